// The player's sweeps over its streams.
#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/PlayerNetStreams.h"

void CorePlayer::VisitNetStreamsC() {
    if (netStreams) netStreams->EachStream([](NetStream* s) { s->RequestPause(); });
}

void CorePlayer::VisitNetStreamsD() {
    if (netStreams) netStreams->EachStream([](NetStream* s) { s->SuspendForSleep(); });
}

// Every stream, suspended or not, is asked to go on with what its server held off: while the
// player was paused nothing may have drained it.
void CorePlayer::VisitNetStreamsE() {
    if (netStreams)
        netStreams->EachStream([](NetStream* s) {
            s->ResumeAfterSleep();
            s->ResumeTransmit();
        });
}
