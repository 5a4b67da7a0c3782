#pragma once
// The desktop layer of the player right above the core: the process-wide registry of live
// players that callbacks consult after a modal run or a hand-off to the main thread, the
// cursor's hidden state and the idle service.
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "kestrel/platform/host/SandboxProbe.h"
#include "kestrel/player/CorePlayer.h"

class DisplayContext;
class DisplaySleepInhibitor;
class Stage3DPlaneWatcher;
class MacCorePlayer;
class MeasureTextHashTable;

// The last layer of every entry from the window system into a player: on the thread that made
// the player, the view's OpenGL context is made current for the rest of the entry, so that GPU
// work inside finds it. Nothing is done for other threads, a software context or a player that
// is halted or going away.
class MacPlayerEntryScope {
public:
    explicit MacPlayerEntryScope(MacCorePlayer* player);
    MacPlayerEntryScope(const MacPlayerEntryScope&) = delete;
    MacPlayerEntryScope& operator=(const MacPlayerEntryScope&) = delete;
};

class MacCorePlayer : public CorePlayer {
public:
    MacCorePlayer(PlatformGlobals* globals, corvex::GC* gc, CorePlayer* parent);
    ~MacCorePlayer() override;
    std::unique_ptr<PlatformClipboard> CreatePlatformClipboard(uint8_t kind) override;
    std::unique_ptr<PlatformProductManager> CreatePlatformProductManager() override;

    // True from construction to shutdown; false for a pointer never registered. Entries are
    // kept, so a player destroyed since answers false until another takes its address.
    static bool IsPlayerAlive(const CorePlayer* player);
    // The live player the calling thread has entered (an entry frame with its collector); null
    // outside every entry.
    static MacCorePlayer* EnteredPlayer();

    // Runs `work` as every entry from the window system into the player must: a player whose
    // heap aborted is deleted instead (`this` is gone when that happens); the entry is skipped
    // while the heap must not be entered; an out-of-memory abort inside ends it silently with
    // the collector and the deferred frees put back. True when the work ran to its end.
    template <class F> bool GuardedEntry(F work);
    // The same from a callback of the player's own window or menus: a player whose heap
    // aborted is left to the next main-loop pass to delete, since deleting it now would take
    // the calling window with it.
    template <class F> bool WindowEntry(F work);

    // The display context of the view the player shows; null without one.
    virtual DisplayContext* EntryDisplayContext() const { return nullptr; }
    // The player's cache of measured text sizes; null without one (or after the shutdown).
    virtual MeasureTextHashTable* TextMeasureCache() { return nullptr; }
    // Whether the calling thread is the one that made the player (the main thread).
    bool OnPlayerThread() const { return std::this_thread::get_id() == playerThread_; }

    const char* GetPlatformName() override { return "mac/"; }
    // A desktop sandbox refuses the player a name of its own in the system's semaphores.
    bool IsSandboxed() override { return NamedSemaphoreRefused("SandboxingDetectionTest"); }
    // A Stage3D layer of the player's view presented through OpenGL gets the OpenGL back end;
    // `view` is the player's own when null.
    // The display's colour correction, unless `disabled`: 2 with `out` set when the main
    // display's profile gives a transform, else 1 and none.
    int32_t CreateColorCorrector(std::unique_ptr<ColorCorrector>* out, bool disabled);
    int32_t GetColorProfile(std::unique_ptr<ColorCorrector>* profile) override {
        return CreateColorCorrector(profile, false);
    }
    kestrel_stage3d::Context3DBackend* CreateContext3DBackend(void* view, int32_t mode, int32_t profile, bool* retry,
                                                              int32_t index) override;
    void Shutdown() override;

    // Between frames: work that arrived from other threads.
    void ProcessIdle();
    // Any thread: the main loop serves the player's message queue soon.
    void RequestAsyncService() override;

    // The player's questions to the user, as modal dialogs on the desktop; without a display
    // the core's own answers stand.
    // A script ran too long: true aborts it (unless the user says No).
    bool RunModalAlert() override;
    bool CanAskCrossDomainRead() override;
    bool CanShowSettingsPanel() override;
    bool RunSettingsPanel(SettingsPanelState& state) override;
    bool AskCrossDomainRead(const std::string& accessor, const std::string& provider, bool* remember) override;
    bool CanAskProductDownload() override;
    bool AskProductDownload(const std::string& product) override;
    // A local movie reached for the Internet: 2 when the user chose Settings, else 1.
    int32_t ShowSecurityDialog(const char* application, const char* location, bool flag) override;
    // The settings movies' open chooser, on the desktop.
    std::optional<std::vector<std::string>> ChooseLocalPaths(int32_t kind, const std::string& folder) override;
    // A local-with-file movie asks to open a page: the user says whether it opens; no
    // display, no page.
    bool AskLocalNavigation(const std::string& movieURL, const std::string& url) override;
    // Pages go to the desktop's web browser (mail links to its mail program).
    bool NavigateToURL(const std::string& url, const std::string& query, const std::string& window) override;
    // The interface language: the chosen one, else the system's.
    std::string GetUserLanguage() override;
    // An uncaught script error; Dismiss All stops further reports for this player.
    void ShowScriptExceptionDialog(const char* message);
    // Where the debugger runs ("localhost" or the address typed); none when not connecting.
    // The choice of showing the question at launch is kept in the debugger settings.
    std::optional<std::string> AskDebuggerHost();
    std::optional<std::string> PromptDebuggerHost() override { return AskDebuggerHost(); }
    void ShowDebuggerConnectFailed() override;

    // The display stays awake while media play: the desktop's screen saver is inhibited from
    // Prevent to Allow (once however often asked); shutting down gives it back.
    bool CanControlDisplaySleep() override { return true; }
    void PreventDisplaySleep() override;
    void AllowDisplaySleep() override;
    bool DisplaySleepPrevented() const;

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
    // Made on the first request.
    std::unique_ptr<DisplaySleepInhibitor> displaySleep_;
    // The Stage3D planes of the view's presenter; made with the first.
    std::unique_ptr<Stage3DPlaneWatcher> stage3DPlanes_;
    bool registered_ = false;
    std::thread::id playerThread_ = std::this_thread::get_id();
};

template <class F> bool MacCorePlayer::GuardedEntry(F work)
{
    if (ShouldAbort()) {
        AbortAndDelete();
        return false;
    }
    return Entered([&] {
        MacPlayerEntryScope scope(this);
        work();
    });
}

template <class F> bool MacCorePlayer::WindowEntry(F work)
{
    if (ShouldAbort()) {
        // The frame source's callout deletes it.
        RequestFrameService(nullptr);
        return false;
    }
    return GuardedEntry(work);
}
