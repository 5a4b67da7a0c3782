/*
 * Passes frame requests to the thread in RunServices through a counter and a signal; the quit
 * command only sets a flag, which the loop's done() has to look at.
 */
#include "kestrel/player/HeadlessPlayer.h"

#include <cstring>

HeadlessPlayer::HeadlessPlayer(PlatformGlobals* globals, corvex::GC* gc, CorePlayer* root) : CorePlayer(globals, gc, root) {}

// The thread stops while this object's operations still exist.
HeadlessPlayer::~HeadlessPlayer() { HeadlessPlayer::Shutdown(); }

void HeadlessPlayer::Shutdown() {
    // Set before the base shuts down, so that code still running meanwhile can see it.
    shuttingDown = true;
    CorePlayer::Shutdown();
}

void HeadlessPlayer::RequestFrameService(TThreadWait* serviceWait) {
    (void)serviceWait;
    requested_.fetch_add(1);
    requests_.Signal();
}

void HeadlessPlayer::HandleFSCommand(const char* command, const char* argument) {
    (void)argument;
    if (command && !std::strcmp(command, "quit")) quit_.store(true);
}
