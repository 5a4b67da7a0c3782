#pragma once
// The desktop layer of the player right above the core: the process-wide registry of live
// players that callbacks consult after a modal run or a hand-off to the main thread, the
// cursor's hidden state and the idle service.
#include <optional>
#include <string>

#include "kestrel/player/CorePlayer.h"

class MacCorePlayer : public CorePlayer {
public:
    MacCorePlayer(PlatformGlobals* globals, corvex::GC* gc, CorePlayer* parent);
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

    // The player's questions to the user, as modal dialogs on the desktop; without a display
    // the core's own answers stand.
    // A script ran too long: true aborts it (unless the user says No).
    bool AskAbortScript() override;
    // A local movie reached for the Internet: 2 when the user chose Settings, else 1.
    int32_t ShowSecurityDialog(const char* application, const char* location, bool flag) override;
    // An uncaught script error; Dismiss All stops further reports for this player.
    void ShowScriptExceptionDialog(const char* message);
    // Where the debugger runs ("localhost" or the address typed); none when not connecting.
    // The choice of showing the question at launch is kept in the debugger settings.
    std::optional<std::string> AskDebuggerHost();
    void ShowDebuggerConnectFailed();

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
