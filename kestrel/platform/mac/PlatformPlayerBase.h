#pragma once
// The player layer that ties the core to the main thread: the core's CoreLoop thread asks for a
// frame service and this layer signals a main-loop source whose call runs the frame there. It
// also keeps the window-related state and decides the cursor shape.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kestrel/platform/mac/MacCorePlayer.h"

class MeasureTextHashTable;
class MovieControls;
class RunLoopSource;
namespace coreplayer {
class View;
}

class PlatformPlayerBase : public MacCorePlayer {
public:
    // Cursor types of SetCursor.
    enum CursorType : int32_t {
        kCursorDefault = 0,
        kCursorArrow = 1,
        kCursorHand = 2,
        kCursorOpenHand = 3,
        kCursorIBeam = 4,
        kCursorHidden = 5,
        kCursorCustom = 6,
    };

    // Must run on the thread whose main loop serves the player.
    PlatformPlayerBase(PlatformGlobals* globals, corvex::GC* gc, CorePlayer* parent);
    // URLs resolve against the root movie.
    void InitBasePath() override;
    ~PlatformPlayerBase() override;

    void Shutdown() override;
    bool UseCoreLoopThread() override { return true; }
    // Any thread: the main loop runs ServiceFrame soon; several requests give one service.
    void RequestFrameService(TThreadWait* serviceWait) override;
    bool StartPlatformTimer(int32_t interval, int32_t reserved) override
    {
        (void)interval, (void)reserved;
        return true;
    }
    void StopPlatformTimer() override {}
    void RedrawAllViews() override;
    void TrackButtonsAfterFrames() override;
    void HandleFSCommand(const char* command, const char* argument) override
    {
        HandlePlatformFSCommand(command, argument);
    }
    // Answers whether the command was one of the standalone player's.
    bool HandlePlatformFSCommand(const char* command, const char* argument);
    // Where "exec" finds its programs.
    virtual std::string ExecutableFolder() const;

    // The source's call on the main thread.
    void RunLoopSourcePerform();
    // One frame service; the caller runs on the main thread.
    void ServiceFrame();
    // Frame services that ran (for the shell's own bookkeeping).
    int64_t FramesServed() const { return framesServed_; }

    // The cursor type to show for a request, from the mouse and window state; -1 when the
    // request restores the arrow at once.
    int32_t EffectiveCursor(int32_t requested, bool mouseHidden) const;
    bool SetCursor(int32_t type, bool mouseHidden = false);
    // The desktop theme's name of a cursor type's shape; null for the window's own arrow (and
    // for the custom cursor, which is an image).
    static const char* CursorThemeName(int32_t type);
    virtual int32_t RecordedCursor() const { return recordedCursor_; }
    virtual void RecordCursor(int32_t type) { recordedCursor_ = type; }
    virtual bool IsProjector() const { return false; }

    // The keyboard state: the window layer reports each desktop key number going down or up;
    // IsKeyDown answers for a script key code (any key with that code held).
    void SetMacKeyDown(int32_t macKey, bool down);
    bool IsKeyDown(int32_t keyCode) const;
    // Whether the movie may hear of the keyboard now (its keys and their state).
    virtual bool CanReceiveKeys() const { return true; }
    // The modifier state (kModifierFlag bits) changed: the movie hears each of the three
    // modifiers that changed as a key of its own, down when it became held and up when let go;
    // the lock toggling is heard as Caps Lock going down and up. False, nothing heard and the
    // state kept, when nothing changed or the movie may not hear keys now.
    bool ModifierFlagsChanged(uint16_t flags);
    static constexpr uint16_t kModifierFlagCommand = 0x100;
    static constexpr uint16_t kModifierFlagShift = 0x200;
    static constexpr uint16_t kModifierFlagCapsLock = 0x400;
    // The Command key (its left key, desktop key number 55) is held.
    bool IsCommandKeyDown() override { return macKeysDown_[kMacCommandKey]; }
    // The window became the one the keyboard types into, or stopped being it.
    void SetWindowActive(bool active);
    DisplayContext* EntryDisplayContext() const override;
    // The window's view takes the player's new presentation mode.
    void RenderModeChanged() override;
    void ClearViewsForReset() override;
    MeasureTextHashTable* TextMeasureCache() override { return measureText_.get(); }

    void SetView(coreplayer::View* view) { view_ = view; }
    // A dialog takes the input: a pointer the view holds is let go.
    void ModalSuspensionBegan() override;
    coreplayer::View* GetView() const { return view_; }

    bool windowActive = false;
    bool mouseOutsideWindow = true;
    // The modifier state the movie last heard of (kModifierFlag bits).
    uint16_t modifierFlags = 0;
    bool trapAllKeys = false;
    bool quitRequested = false;
    bool showFullMenu = true;
    static constexpr int32_t kScaleShowAll = 0;
    static constexpr int32_t kScaleNoScale = 3;
    int32_t scaleMode = kScaleShowAll;
    // What Show All leaves of a scale mode: an unscaled stage is fitted again, a mode the movie
    // chose (no border, exact fit) stays.
    static int32_t ShowAllScaleMode(int32_t mode) { return mode == kScaleNoScale ? kScaleShowAll : mode; }
    // The edges a movie's stage keeps to (StageRenderer's alignment bits), and the camera's
    // flags of both.
    uint32_t stageAlign = 0;
    uint32_t StageLayout() const { return uint32_t(scaleMode) | stageAlign; }
    // The movie's timeline and camera for the View and Control commands; borrowed, null
    // while no window shows a movie.
    MovieControls* controls = nullptr;
    // The menu's View and Control commands by number (the debugger asks for them too); the
    // window prints (onPrint).
    void DoMenuCommand(int32_t command) override;
    std::function<void()> onPrint;
    // The link a context menu was opened on, for its Open and Copy link location commands:
    // the view point of the click, the URL and its window ("" for none). The window follows
    // it (onOpenLink) as a click on the link would.
    struct ContextLink {
        int32_t x = 0, y = 0;
        std::string url, target;
    } contextLink;
    std::function<void(const ContextLink& link)> onOpenLink;
    // The link is an ActionScript 3 menu's (its request, which onOpenScriptLink opens) rather
    // than a field's.
    bool contextLinkOfScript = false;
    std::function<void()> onOpenScriptLink;
    MenuView GetMenuView() override;
    // The window layer's part of the commands.
    std::function<void()> onQuit;
    std::function<void(bool toggle, bool on)> onFullScreen;
    // Runs after each frame service on the main thread.
    std::function<void()> afterService;

private:
    bool baseShutDown_ = false;
    static constexpr int kMacKeyCount = 128;
    static constexpr int kMacCommandKey = 55;
    bool macKeysDown_[kMacKeyCount] = {};
    std::unique_ptr<RunLoopSource> source_;
    std::unique_ptr<MeasureTextHashTable> measureText_;
    coreplayer::View* view_ = nullptr;
    int32_t recordedCursor_ = -1;
    int64_t framesServed_ = 0;
};
