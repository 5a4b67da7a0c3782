#pragma once
// The view client of a player window: how the player's view reaches the window it is shown in
// (its size, invalidation, the presenter made for it) and the raw key path from the window.
#include <cstdio>
#include <string>

#include "kestrel/platform/mac/View.h"

class MacWindowController;
class PlayerWindow;
class PlatformPlayerBase;
struct HostKeyEvent;

class MacViewClientWindowed : public coreplayer::ViewClient {
public:
    // `verboseOut`, when not null, hears one line naming each new presenter.
    MacViewClientWindowed(MacWindowController* controller, FILE* verboseOut);

    bool IsWindowActive() override;
    bool IsFullScreen() override { return fullScreen; }
    bool IsFullScreenInteractive() override { return fullScreenInteractive; }
    // Switches the window to or from full screen; false without a window.
    bool SetFullScreen(bool on, bool interactive) override;
    void SetPointerLock(bool locked) override;
    void GetClientRect(SRECT* out) override;
    void GetDisplayRect(SRECT* out) override { GetClientRect(out); }
    void InvalidateRect(const SRECT* r) override;
    DisplayContext* CreateDisplayContext(int32_t kind, int32_t mode, DisplaySize* size,
                                         DisplaySize* screenSize) override;
    void RefreshDisplay() override;
    bool SetIMEEnabled(bool on) override;
    const char* GetIMEConversionMode() override;
    bool SetIMEConversionMode(const char* mode) override;

    // A key going down that no input method took, as the window saw it. True when the player
    // took it.
    bool HandleKeyDownEvent(const HostKeyEvent& event);
    // A key going up. True when the player took it.
    bool HandleKeyUp(const HostKeyEvent& event);
    // A modifier key going down or up. True when the player took it.
    bool HandleFlagsChanged(const HostKeyEvent& event);
    // A window point (content-view pixels) in the player's view coordinates.
    void GlobalToLocal(double x, double y, int32_t* outX, int32_t* outY) const;

    PlatformPlayerBase* Player() const;
    // Full screen with the keyboard available to the movie (text input works there).
    bool fullScreenInteractive = false;
    MacWindowController* Controller() const { return controller_; }
    // The window is gone: the client no longer reaches it.
    void DetachController() { controller_ = nullptr; }

private:
    PlayerWindow* HostWindow() const;
    DisplayContext* CreateOpenGLContext(DisplaySize size, DisplaySize screenSize);
    bool DispatchKey(const HostKeyEvent& event, bool down);

    MacWindowController* controller_;
    FILE* verboseOut_;
    std::string described_;
    bool glRefused_ = false;
};

// The desktop key number of a key event (-1 for a key the player has no number for).
int32_t MacKeyOfEvent(const HostKeyEvent& event);
// Modifier keys change the modifier state; the option keys alone make no key events.
bool IsModifierKey(int32_t macKey);
bool IsOptionKey(int32_t macKey);
// The player's key of a key event going down or up, with the modifiers that hold after it;
// false for keys the player makes no key events of.
bool KestrelKeyOfEvent(const HostKeyEvent& event, bool down, int32_t version, KestrelKey* key, uint32_t* modifiers);
