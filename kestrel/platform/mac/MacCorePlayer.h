#pragma once
// The desktop layer of the player right above the core: the process-wide registry of live
// players that callbacks consult after a modal run or a hand-off to the main thread, the
// cursor's hidden state and the idle service.
#include "kestrel/player/CorePlayer.h"

class MacCorePlayer : public CorePlayer {
public:
    MacCorePlayer(PlatformGlobals* globals, GC* gc, CorePlayer* parent);
    ~MacCorePlayer() override;

    // True from construction to shutdown; false for a pointer never registered. Entries are
    // kept, so a player destroyed since answers false until another takes its address.
    static bool IsPlayerAlive(const CorePlayer* player);

    const char* GetPlatformName() override { return "mac/"; }
    void Shutdown() override;

    // Between frames: work that arrived from other threads.
    void ProcessIdle();
    // Any thread: the main loop serves the player's message queue soon.
    void RequestAsyncService() override;

    virtual void HideCursor();
    virtual void UnhideCursor();
    virtual void RestoreArrowCursor();

    bool cursorHidden = false;
    bool customCursorActive = false;
    bool modalRunActive = false;
    bool showScriptExceptionDialogs = true;

protected:
    // The window layer shows a cursor shape (the PlatformPlayerBase cursor types) or hides it.
    virtual void ShowNativeCursor(int type) { (void)type; }

private:
    bool registered_ = false;
};
