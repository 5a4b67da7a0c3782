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
    // The content view on the screen; the view rectangle's size when a presenter scales it onto
    // the full screen.
    void GetDisplayRect(SRECT* out) override;
    void InvalidateRect(const SRECT* r) override;
    bool CaptureStage(coreplayer::StageCaptureRequest* request) override;
    void GetSurfaceRect(SRECT* out, SPOINT* origin) override;
    // The pointer's place over the content view, kept inside it.
    void SyncMousePosition() override;
    // Full screen with a view rectangle, the letterbox bars of the stage shown at its own aspect
    // are taken off.
    void MapScreenPoint(int32_t packed, SPOINT* out) override;
    bool EndComposition(bool commit) override;
    bool SetNativeComposition(bool on) override
    {
        nativeComposition = on;
        return true;
    }
    bool IsNativeComposition() override { return nativeComposition; }
    void CompositionSelectionChanged(int32_t start, int32_t end) override;
    DisplayContext* CreateDisplayContext(int32_t kind, int32_t mode, DisplaySize* size,
                                         DisplaySize* screenSize) override;
    void RefreshDisplay() override;
    // A memory canvas like the frame's; null when its pixels cannot be had.
    Canvas* CreateCaptureCanvas(uint32_t format, int32_t width, int32_t height, uint32_t flags) override;
    // The hardware H.264 decoder while the view may use the hardware; none for other codecs.
    KestrelVideo::VideoCodec* CreateVideoDecoder(int32_t codec) override;
    bool SetIMEEnabled(bool on) override;
    const char* GetIMEConversionMode() override;
    bool SetIMEConversionMode(const char* mode) override;
    bool SetIMECompositionString(const char* text) override;
    bool DoIMEConversion() override;

    // A key going down that no input method took, as the window saw it. True when the player's
    // handlers consumed it; `heard` (when given) tells whether the key reached them at all.
    bool HandleKeyDownEvent(const HostKeyEvent& event, bool* heard = nullptr);
    // A key going up. True when the player took it.
    bool HandleKeyUp(const HostKeyEvent& event);
    // A modifier key going down or up: it reaches the player only when it changes the modifiers
    // held (Shift, Control, Command) or the Caps Lock, so the second key of a pair, or a repeat,
    // says nothing. True when the player was told; false for a key that changed nothing.
    bool HandleFlagsChanged(const HostKeyEvent& event);
    // The modifier state (PlatformPlayerBase's kModifierFlag bits) goes to the player, which
    // tells the movie of what changed. True.
    bool ModifierStateChanged(uint16_t flags);
    // The keys that still reach the movie in full screen while the keyboard is kept from it:
    // Tab, Space and the arrows. None while the user lets the movie have the keyboard and the
    // input method, a text field or a script object has the keys.
    bool IsNavigationKey(const KestrelKey& key);
    // A key in full screen before it goes the usual way: Escape (or Control with Caps Lock)
    // leaves full screen, a navigation key goes to the movie. True when the key goes no further
    // (a movie kept from the keyboard hears no other key).
    bool HandleNavigationKeyDown(const KestrelKey& key);
    // True when the key was a navigation key, the movie having heard it go up.
    bool HandleNavigationKeyUp(const KestrelKey& key);
    // A character typed for a movie of version 5 or lower that is not ASCII: such movies read
    // text in the system code page, so each of its bytes there goes down and is pressed as a key
    // of its own (on a repeat, those with Control held are left out). False, nothing sent, when
    // the code page has no form of it. `consumed` tells whether a handler took a byte.
    bool DispatchOldMovieCharacter(uint32_t character, int32_t macKey, uint32_t modifiers, bool repeat,
                                   bool* consumed);
    // A window point (content-view pixels) in the player's view coordinates.
    void GlobalToLocal(double x, double y, int32_t* outX, int32_t* outY) const;

    PlatformPlayerBase* Player() const;
    // Full screen with the keyboard available to the movie (text input works there).
    bool fullScreenInteractive = false;
    bool nativeComposition = false;
    // The modifiers (kModifier bits) the held modifier keys and the lock made at the last change.
    uint32_t lastModifierFlags = 0;
    // The stage's area (pixels) while a presenter scales it onto the full screen; empty (xmin
    // 0x7FFFFFF) while frames are drawn at the window's size.
    SRECT viewRect = EmptyRect();
    bool HasViewRect() const { return viewRect.xmin != EmptyRect().xmin; }
    // Full screen presented by scaling the view rectangle.
    bool ScalesViewRect() const { return fullScreen && HasViewRect(); }
    // The content view's top-left corner on the screen (device pixels) as the display server
    // has it; (0, 0) without a window.
    SPOINT ContentOrigin() const;
    PlayerWindow* HostWindow() const;
    MacWindowController* Controller() const { return controller_; }
    // The window is gone: the client no longer reaches it.
    void DetachController() { controller_ = nullptr; }

private:
    DisplayContext* CreateOpenGLContext(DisplaySize size, DisplaySize screenSize);
    bool DispatchKey(const HostKeyEvent& event, bool down, bool* heard);
    // The modifiers the held modifier keys and the lock make.
    uint32_t HeldModifierFlags() const;

    MacWindowController* controller_;
    FILE* verboseOut_;
    std::string described_;
    bool glRefused_ = false;
    // The modifier keys held, bit k - kFirstModifierKey for desktop key number k.
    uint16_t heldModifierKeys_ = 0;
    // Caps Lock is on, as its key's presses turned it.
    bool capsLocked_ = false;
};

// The desktop key number of a key event (-1 for a key the player has no number for).
int32_t MacKeyOfEvent(const HostKeyEvent& event);
// The player's modifier state (PlatformPlayerBase's kModifierFlag bits) of kModifier bits.
uint16_t PlayerModifierFlags(uint32_t modifiers);
// Modifier keys change the modifier state; the option keys alone make no key events.
bool IsMacModifierKey(int32_t macKey);
bool IsOptionKey(int32_t macKey);
// The player's key of a key event going down or up, with the modifiers that hold after it;
// false for keys the player makes no key events of.
bool KestrelKeyOfEvent(const HostKeyEvent& event, bool down, int32_t version, KestrelKey* key, uint32_t* modifiers);
