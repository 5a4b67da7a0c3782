/*
 * Connects a player's view with the desktop window that shows it: geometry, presenter, full
 * screen, input methods and keyboard. The window, its content view and the player are looked up
 * through the controller and the view at each call, so most methods have an answer ready for when
 * one of them is absent. Presenters are made with OpenGL first and the software canvas as the
 * fallback. Key events are turned into desktop key numbers, then into player keys, and sent to the
 * view inside a user input scope. Modifier keys are tracked in a set of held keys that lasts from
 * one event to the next, so their events must arrive in order.
 */
#include "kestrel/platform/mac/MacViewClientWindowed.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include <glib.h>

#include "gc/FixedMalloc.h"
#include "host/PlatformText.h"
#include "kestrel/media/video/VDAVideoCodec.h"
#include "kestrel/platform/host/Canvas.h"
#include "kestrel/platform/host/KeySymbols.h"
#include "kestrel/platform/host/PlayerWindow.h"
#include "kestrel/platform/mac/MacWindowController.h"
#include "kestrel/platform/mac/OpenGLDisplayContext.h"
#include "kestrel/platform/mac/PlatformPlayerBase.h"
#include "kestrel/platform/mac/QZContentView.h"
#include "kestrel/platform/mac/QZWindow.h"
#include "kestrel/platform/mac/SoftwareDisplayContext.h"

namespace {

// The modifier bit a modifier key holds (the event's state is that before the key changed).
uint32_t ModifierOfKey(int32_t macKey)
{
    switch (macKey) {
    case 56: case 60: return kModifierShift;
    case 59: case 62: return kModifierControl;
    case 54: case 55: return kModifierCommand;
    case 57: return kModifierCapsLock;
    // Zero also tells callers that the key is no modifier; the Option keys 58 and 61 end here, as
    // does -1 for an unknown key.
    default: return 0;
    }
}
constexpr int32_t kMacKeyZ = 6;
// The desktop key numbers of the modifier keys (option among them, which holds no modifier here).
constexpr int32_t kFirstModifierKey = 54, kLastModifierKey = 62;
constexpr int32_t kMacCapsLockKey = 57;
// One bit per physical key, so the left and right keys of a modifier are told apart: key 54 gives
// bit 0, key 56 the value 4, key 62 bit 8. The key must lie in 54 to 62, or the shift falls
// outside the 16 bits.
uint16_t ModifierKeyBit(int32_t macKey) { return uint16_t(1u << (macKey - kFirstModifierKey)); }

} // namespace

// Accepts the same keys for which ModifierOfKey gives a bit; the two ranges of knowledge must be
// changed together.
bool IsMacModifierKey(int32_t macKey) { return macKey >= 54 && macKey <= 62 && macKey != 58 && macKey != 61; }
bool IsOptionKey(int32_t macKey) { return macKey == 58 || macKey == 61; }

// Tries the event's base symbol first and its actual symbol second. The result is negative when
// neither has a desktop key number, which callers must check before using it as a key.
int32_t MacKeyOfEvent(const HostKeyEvent& event)
{
    int32_t macKey = MacKeyFromKeySymbol(event.baseKeysym);
    return macKey >= 0 ? macKey : MacKeyFromKeySymbol(event.keysym);
}

MacViewClientWindowed::MacViewClientWindowed(MacWindowController* controller, FILE* verboseOut)
    : controller_(controller), verboseOut_(verboseOut)
{
}

PlayerWindow* MacViewClientWindowed::HostWindow() const
{
    QZ_QZWindow* window = controller_ ? controller_->Window() : nullptr;
    return window ? window->Host() : nullptr;
}

// Null without a view, and also when the view's player is of another class, because the cast is
// checked at run time.
PlatformPlayerBase* MacViewClientWindowed::Player() const
{
    return view ? dynamic_cast<PlatformPlayerBase*>(view->player) : nullptr;
}

bool MacViewClientWindowed::IsWindowActive() { return controller_ && controller_->IsKeyWindow(); }

namespace {

// Screen coordinates travel as 16-bit values in the desktop's mouse records.
int32_t Short(int32_t v) { return static_cast<int16_t>(v); }

} // namespace

// Without a window, the result is the point as SPOINT's own initialization leaves it.
SPOINT MacViewClientWindowed::ContentOrigin() const
{
    SPOINT origin;
    if (PlayerWindow* window = HostWindow()) window->ContentOrigin(&origin.x, &origin.y);
    return origin;
}

void MacViewClientWindowed::GetClientRect(SRECT* out)
{
    PlayerWindow* window = HostWindow();
    if (!window) {
        *out = EmptyRect();
        return;
    }
    // With a scaled view rectangle the client area is measured in the view's units and moved to
    // start at zero: a rectangle from 100 to 500 gives 0 to 400.
    if (ScalesViewRect()) {
        *out = SRECT::Make(0, viewRect.xmax - viewRect.xmin, 0, viewRect.ymax - viewRect.ymin);
        return;
    }
    int32_t w = 0, h = 0;
    window->GetContentSize(&w, &h);
    *out = SRECT::Make(0, w, 0, h);
}

// Gives the view's own size when the view rectangle is scaled, otherwise the window's place on the
// screen rather than a rectangle starting at zero.
void MacViewClientWindowed::GetDisplayRect(SRECT* out)
{
    PlayerWindow* window = HostWindow();
    if (window && ScalesViewRect()) {
        *out = SRECT::Make(0, viewRect.xmax - viewRect.xmin, 0, viewRect.ymax - viewRect.ymin);
        return;
    }
    if (!window) {
        *out = EmptyRect();
        return;
    }
    // Asked at every present: the window's place as the toolkit last heard of it, without asking
    // the display server.
    SRECT onScreen;
    // The controller needs no check here, since HostWindow returns a window only when there is a
    // controller.
    controller_->GetWindowRect(&onScreen);
    *out = SRECT::Make(Short(onScreen.xmin), Short(onScreen.xmax), Short(onScreen.ymin), Short(onScreen.ymax));
}

// Fills in the content area's screen rectangle, and the pixels if they are wanted. True means that
// the rectangle was set; it does not vouch for the pixels.
bool MacViewClientWindowed::CaptureStage(coreplayer::StageCaptureRequest* request)
{
    PlayerWindow* window = HostWindow();
    if (!window || !request) return false;
    int32_t w = 0, h = 0;
    window->GetContentSize(&w, &h);
    const SPOINT origin = ContentOrigin();
    request->screenRect = SRECT::Make(Short(origin.x), Short(origin.x + w), Short(origin.y), Short(origin.y + h));
    if (request->wantPixels) {
        // The frame presented last may not be painted yet.
        window->DisplayNow();
        // The request takes over the captured canvas and drops one it held before. The rectangle
        // has to be set by now, as the capture reads it.
        request->pixels.reset(CaptureScreenArea(view, &request->screenRect));
    }
    return true;
}

// Measures the content area in window pixels even when the view rectangle is scaled, unlike
// GetClientRect. The origin is optional and is zeroed even without a window.
void MacViewClientWindowed::GetSurfaceRect(SRECT* out, SPOINT* origin)
{
    if (origin) *origin = SPOINT{};
    PlayerWindow* window = HostWindow();
    if (!window) {
        *out = EmptyRect();
        return;
    }
    int32_t w = 0, h = 0;
    window->GetContentSize(&w, &h);
    *out = SRECT::Make(0, w, 0, h);
}

void MacViewClientWindowed::SyncMousePosition()
{
    PlayerWindow* window = HostWindow();
    int32_t x = 0, y = 0;
    SPOINT origin;
    // The view's pixels start at the content view's corner, not the screen's.
    if (!view || !window || !window->ContentOrigin(&origin.x, &origin.y) || !window->PointerPosition(&x, &y)) return;
    SRECT client;
    GetClientRect(&client);
    // A pointer outside the window is held at the nearest edge: with the pointer at 900, the
    // content starting at 50 and a client width of 800, the difference of 850 becomes 800.
    view->mouse.x = std::clamp(x - origin.x, client.xmin, client.xmax);
    view->mouse.y = std::clamp(y - origin.y, client.ymin, client.ymax);
}

// Turns a packed screen point into content coordinates and, when the view rectangle is scaled, on
// into view units by undoing the centred fit.
void MacViewClientWindowed::MapScreenPoint(int32_t packed, SPOINT* out)
{
    const SPOINT origin = ContentOrigin();
    // x is in the upper 16 bits and y in the lower, both signed so that points left of or above
    // the screen's origin survive: 0xFFF60014 unpacks to x -10, y 20.
    out->x = int32_t(static_cast<int16_t>(uint32_t(packed) >> 16)) - origin.x;
    out->y = int32_t(static_cast<int16_t>(uint32_t(packed) & 0xFFFF)) - origin.y;
    PlayerWindow* window = HostWindow();
    const int32_t vw = viewRect.xmax - viewRect.xmin, vh = viewRect.ymax - viewRect.ymin;
    // Without a usable scale the point stays in content pixels; the size test also keeps the
    // divisions below from dividing by zero.
    if (!window || !ScalesViewRect() || vw <= 0 || vh <= 0) return;
    int32_t cw = 0, ch = 0;
    window->GetContentSize(&cw, &ch);
    const float sy = float(ch) / float(vh), sx = float(cw) / float(vw);
    auto nearest = [](float v) { return int32_t(std::rint(v)); };
    // The smaller scale is the one that fits. A 400 by 200 view in 800 by 600 content has sx 2 and
    // sy 3, so the picture is 400 high with bars of 100 above and below; content point (400, 300)
    // becomes (200, 100), the view's centre.
    if (sy > sx) {
        out->y -= (ch - nearest(float(vh) * sx)) / 2;
        out->x = nearest(float(out->x) / sx);
        out->y = nearest(float(out->y) / sx);
    } else {
        // Here the bars are at the sides: a 400 by 200 view in 1000 by 400 content has sy 2 and
        // bars of 100, so x 500 becomes (500 - 100) / 2 = 200. A point in a bar maps outside the
        // view and is not clamped.
        out->x = nearest(float(out->x - (cw - nearest(float(vw) * sy)) / 2) / sy);
        out->y = nearest(float(out->y) / sy);
    }
}

void MacViewClientWindowed::InvalidateRect(const SRECT* r)
{
    // The rectangle's edges become a corner and a size: xmin 10 and xmax 30 give x 10, width 20.
    if (controller_) controller_->InvalidateRect(r->xmin, r->ymin, r->xmax - r->xmin, r->ymax - r->ymin);
}

DisplayContext* MacViewClientWindowed::CreateDisplayContext(int32_t kind, int32_t, DisplaySize* size,
                                                            DisplaySize* screenSize)
{
    PlayerWindow* window = HostWindow();
    // A window not shown yet gets its presenter when it is: OpenGL needs its X window.
    if (!window || !window->CanDraw()) return nullptr;
    // OpenGL when it can be had, the memory canvas painted by the toolkit otherwise.
    DisplayContext* made = nullptr;
    // Any other kind, or a view that does not allow acceleration, goes straight to the software
    // presenter without marking OpenGL as refused.
    if (view && view->AccelerationAllowed() && kind >= 0 && kind <= 2) made = CreateOpenGLContext(*size, *screenSize);
    if (!made) {
        auto context = std::make_unique<SoftwareDisplayContext>(view, window, *size);
        // The unfinished context is destroyed on this return; a context that is returned belongs
        // to the caller.
        if (!context->GetCanvas() || !context->GetCanvas()->IsValid()) return nullptr;
        made = context.release();
    }
    // Contexts are made again on changes such as full screen, so the presenter is reported only
    // when its description differs from the last one.
    if (verboseOut_ && made->Describe() != described_) {
        described_ = made->Describe();
        std::fprintf(verboseOut_, "presenter: %s\n", described_.c_str());
        std::fflush(verboseOut_);
    }
    return made;
}

DisplayContext* MacViewClientWindowed::CreateOpenGLContext(DisplaySize size, DisplaySize screenSize)
{
    if (glRefused_) return nullptr;
    PlayerWindow* window = HostWindow();
    std::string why;
    coreplayer::View* owner = view;
    // The callbacks hold copies of the view and window pointers, not this object. Their null
    // checks do not notice a destroyed view, so the view has to outlive the context.
    auto context = std::make_unique<NSOpenGLDisplayContext>(
        view, size, screenSize, [window, &why] { return window->CreateGLContext(&why); },
        [owner] { return owner && owner->Client() && owner->Client()->IsFullScreen(); });
    context->telemetrySession = [owner] { return owner ? owner->TelemetrySession() : nullptr; };
    context->renderMode = [owner] { return owner ? owner->GetRenderMode() : 0; };
    context->movieBackground = [owner] { return MovieBackground(owner ? owner->player : nullptr); };
    if (context->InitializeGL()) return context.release();
    // Once refused, the window stays with the software presenter.
    glRefused_ = true;
    if (verboseOut_) std::fprintf(verboseOut_, "presenter: no OpenGL (%s)\n", why.c_str());
    return nullptr;
}

// Switches the window, then tells the view and has its display context brought up to date. The
// result is false without a view even though the window has been switched by then.
bool MacViewClientWindowed::SetFullScreen(bool on, bool interactive)
{
    if (!controller_) return false;
    // Runs while fullScreen still holds the old state, so the player hears of the end only if full
    // screen was really on.
    if (!on && fullScreen && view && view->player) view->player->FullScreenEnded();
    // The context is made anew or resized for the other window whatever its size says.
    if (DisplayContext* context = view ? view->GetDisplayContext() : nullptr) context->SetCanvasFlags(true, false);
    controller_->SetFullScreenWindow(!on);
    fullScreen = on;
    // Leaving full screen clears the interactive mode whatever the caller passed.
    fullScreenInteractive = on && interactive;
    if (view) view->OnFullScreenChanged(on, false);
    return view && view->EnsureDisplayContext(true);
}

void MacViewClientWindowed::SetPointerLock(bool locked)
{
    if (PlayerWindow* window = HostWindow()) window->SetPointerLock(locked);
}

namespace {

QZ_QZContentView* ContentViewOf(MacWindowController* controller)
{
    QZ_QZWindow* window = controller ? controller->Window() : nullptr;
    return window ? window->getQZContentView() : nullptr;
}

} // namespace

bool MacViewClientWindowed::SetIMEEnabled(bool on)
{
    // Recorded before the content view is looked up, so the setting changes even when the call
    // returns false.
    imeEnabled = on;
    QZ_QZContentView* content = ContentViewOf(controller_);
    return content && content->SetInputMethodEnabled(on);
}

const char* MacViewClientWindowed::GetIMEConversionMode()
{
    QZ_QZContentView* content = ContentViewOf(controller_);
    return content ? content->ConversionMode() : "UNKNOWN";
}

bool MacViewClientWindowed::SetIMEConversionMode(const char* mode)
{
    QZ_QZContentView* content = ContentViewOf(controller_);
    return content && content->SetConversionMode(mode);
}

bool MacViewClientWindowed::SetIMECompositionString(const char* text)
{
    QZ_QZContentView* content = ContentViewOf(controller_);
    return content && content->SetCompositionString(text);
}

bool MacViewClientWindowed::DoIMEConversion()
{
    QZ_QZContentView* content = ContentViewOf(controller_);
    return content && content->DoConversion();
}

void MacViewClientWindowed::RefreshDisplay()
{
    if (view && view->EnsureDisplayContext(true)) view->FinishPresent();
}

Canvas* MacViewClientWindowed::CreateCaptureCanvas(uint32_t format, int32_t width, int32_t height, uint32_t flags)
{
    // The caller owns the canvas from here on.
    return SoftwareDisplayContext::MakeCanvas(view, DisplaySize{width, height}, format, flags).release();
}

KestrelVideo::VideoCodec* MacViewClientWindowed::CreateVideoDecoder(int32_t codec)
{
    // Null tells the caller that this platform makes no decoder for the codec.
    if (codec != int32_t(KestrelVideo::kCodecH264)) return nullptr;
    return KestrelVideo::CreateVDAVideoCodec(view && view->AccelerationAllowed());
}

bool MacViewClientWindowed::EndComposition(bool commit)
{
    QZ_QZContentView* content = ContentViewOf(controller_);
    // The content view's argument has the opposite sense, hence the negation.
    return content && content->endComposition(!commit);
}

void MacViewClientWindowed::CompositionSelectionChanged(int32_t start, int32_t end)
{
    // The content view takes a start and a length: a selection from 3 to 7 is passed as 3 and 4.
    if (QZ_QZContentView* content = ContentViewOf(controller_))
        content->compositionSelectionChanged(QZ_QZContentView::Range{start, end - start});
}

void MacViewClientWindowed::GlobalToLocal(double x, double y, int32_t* outX, int32_t* outY) const
{
    // The content view's pixels are the view's: the stage is fitted into them by the display list.
    *outX = int32_t(std::floor(x));
    *outY = int32_t(std::floor(y));
}

bool MacViewClientWindowed::HandleKeyDownEvent(const HostKeyEvent& event, bool* heard)
{
    return DispatchKey(event, true, heard);
}

bool MacViewClientWindowed::HandleKeyUp(const HostKeyEvent& event) { return DispatchKey(event, false, nullptr); }

// Builds the modifier bits from the physical keys held. With both Shift keys down, releasing key
// 56 leaves the bit of key 60, so Shift stays on. Caps Lock comes from the lock's state instead,
// because its key is up again while the lock is on.
uint32_t MacViewClientWindowed::HeldModifierFlags() const
{
    uint32_t flags = capsLocked_ ? kModifierCapsLock : 0;
    for (int32_t k = kFirstModifierKey; k <= kLastModifierKey; ++k)
        if (k != kMacCapsLockKey && (heldModifierKeys_ & ModifierKeyBit(k))) flags |= ModifierOfKey(k);
    return flags;
}

uint16_t PlayerModifierFlags(uint32_t modifiers)
{
    // Control and Command both make the player's control key (102), so either holds it.
    uint16_t flags = 0;
    if (modifiers & (kModifierCommand | kModifierControl)) flags |= PlatformPlayerBase::kModifierFlagCommand;
    if (modifiers & kModifierShift) flags |= PlatformPlayerBase::kModifierFlagShift;
    if (modifiers & kModifierCapsLock) flags |= PlatformPlayerBase::kModifierFlagCapsLock;
    return flags;
}

bool MacViewClientWindowed::ModifierStateChanged(uint16_t flags)
{
    if (PlatformPlayerBase* player = Player()) player->ModifierFlagsChanged(flags);
    return true;
}

// Updates the set of held keys and tells the player when the resulting modifiers differ from the
// last ones. Keys that hold no modifier here, Option among them, go to DispatchKey.
bool MacViewClientWindowed::HandleFlagsChanged(const HostKeyEvent& event)
{
    const int32_t macKey = MacKeyOfEvent(event);
    if (!ModifierOfKey(macKey)) return DispatchKey(event, event.down, nullptr);
    if (event.down) {
        // Releases the window never saw (it had lost the keyboard) are forgotten: a key is up
        // before its own press, and the toolkit's state tells which modifiers are held. Caps
        // Lock's state bit is the lock's, not the key's.
        if (!event.repeat) heldModifierKeys_ &= uint16_t(~ModifierKeyBit(macKey));
        // If Shift's release was lost and Command is pressed with no modifier in the event's
        // state, this drops Shift's bit, so Command alone is reported.
        for (int32_t k = kFirstModifierKey; k <= kLastModifierKey; ++k) {
            const uint32_t modifier = ModifierOfKey(k);
            if (modifier && modifier != kModifierCapsLock && !(event.modifiers & modifier))
                heldModifierKeys_ &= uint16_t(~ModifierKeyBit(k));
        }
        // This must come before the new key is added. After a lost release of the same key, the
        // old and new flags would otherwise be equal and the press would be dropped below.
        if (HeldModifierFlags() != lastModifierFlags) {
            lastModifierFlags = HeldModifierFlags();
            // The movie never heard of those releases either: it hears the press anew.
            if (PlatformPlayerBase* player = Player()) player->modifierFlags = PlayerModifierFlags(lastModifierFlags);
        }
        heldModifierKeys_ |= ModifierKeyBit(macKey);
        // The state that comes with Caps Lock's press is the lock's before the press turns it.
        if (macKey == kMacCapsLockKey && !event.repeat) capsLocked_ = !(event.modifiers & kModifierCapsLock);
    } else {
        // For Caps Lock this alters no flag, as HeldModifierFlags ignores that key's bit; the lock
        // stays as its press left it.
        heldModifierKeys_ &= uint16_t(~ModifierKeyBit(macKey));
    }
    const uint32_t flags = HeldModifierFlags();
    // A repeat, or the second key of a pair, changes nothing and is reported as not taken.
    if (flags == lastModifierFlags) return false;
    lastModifierFlags = flags;
    return ModifierStateChanged(PlayerModifierFlags(flags));
}

// Builds the player's key from a toolkit event. On false neither output has been written. The
// event's modifiers are from before the change, so the key's own bit is added on a press and
// removed on a release.
bool KestrelKeyOfEvent(const HostKeyEvent& event, bool down, int32_t version, KestrelKey* key, uint32_t* modifiers)
{
    const int32_t macKey = MacKeyOfEvent(event);
    if (macKey < 0 || IsOptionKey(macKey)) return false;
    const uint32_t own = ModifierOfKey(macKey);
    *modifiers = down ? event.modifiers | own : event.modifiers & ~own;
    KestrelKeyFromValues(key, int32_t(event.character), macKey, *modifiers, version);
    return true;
}

// Sends a key to the view and returns whether it was taken. The separate heard flag says whether a
// press was handed to the movie at all, taken or not.
bool MacViewClientWindowed::DispatchKey(const HostKeyEvent& event, bool down, bool* heard)
{
    if (heard) *heard = false;
    PlatformPlayerBase* player = Player();
    if (!view || !player) return false;
    KestrelKey key;
    uint32_t modifiers = 0;
    if (!KestrelKeyOfEvent(event, down, player->rootMovie ? player->rootMovie->Version() : 0, &key, &modifiers))
        return false;
    const int32_t macKey = MacKeyOfEvent(event);
    bool consumed = false;
    // Tried before the ordinary path, since a character sent as bytes must not be sent a second
    // time as one key.
    if (down && DispatchOldMovieCharacter(event.character, macKey, modifiers, event.repeat, &consumed)) {
        if (heard) *heard = true;
        return consumed;
    }
    // Lives until the function returns, so the view's handlers and the full screen callback all
    // run as the user's input.
    CorePlayer::UserInputScope byUser(player);
    if (!down) {
        view->HandleKeyUp(&key);
        return true;
    }
    // A held key with control repeats nothing.
    if (event.repeat && key.control) return false;
    if (heard) *heard = true;
    bool suppress = false;
    // The press below is called on the left of its "||", so it is sent even when the view has
    // already taken the key going down.
    consumed = view->HandleKeyDown(&key, &suppress);
    // Modifier keys go down and up without a press; command-Z stays with the menus.
    if (!IsMacModifierKey(macKey) && !(macKey == kMacKeyZ && key.command))
        consumed = view->HandleKeyPress(&key, false, nullptr) || consumed;
    // Escape leaves full screen unless the movie keeps every key for itself.
    if (key.charCode == kKeyEscape && key.special && !player->trapAllKeys && fullScreen && player->onFullScreen)
        player->onFullScreen(false, false);
    // A modifier going down changed the keyboard's state, taken or not.
    return consumed || IsMacModifierKey(macKey);
}

// Sends a non-ASCII character to an older movie as the bytes of the system's encoding. True means
// the character was handled here, with consumed telling whether the view took any of it; false
// sends the caller on to the ordinary path.
bool MacViewClientWindowed::DispatchOldMovieCharacter(uint32_t character, int32_t macKey, uint32_t modifiers,
                                                      bool repeat, bool* consumed)
{
    *consumed = false;
    CorePlayer* player = view ? view->player : nullptr;
    const int32_t version = player && player->rootMovie ? player->rootMovie->Version() : 0;
    if (!player || character < 0x80 || version > coreplayer::View::kOldIMEModeVersion) return false;
    char utf8[8] = {};
    // A character takes at most six bytes of UTF-8, so the zeroed buffer of eight keeps a
    // terminating zero.
    if (g_unichar_to_utf8(gunichar(character), utf8) <= 0) return false;
    char* bytes = PlatformConvertToSystemEncodingExact(utf8, false);
    // A character with no form in the system's encoding falls back to the ordinary path. The
    // converted text is this function's to free, on this exit and on the last.
    if (!bytes || !*bytes) {
        corvex::FixedMalloc::freeData(bytes);
        return false;
    }
    CorePlayer::UserInputScope byUser(player);
    // The bytes are Mac Roman ones only where the system code page is of the Latin family.
    const char* mode = PlatformSystemCodePageIsDoubleByte() ? nullptr : GetIMEConversionMode();
    // Each byte becomes a key of its own: the bytes 0x82 0xA0 send 130, then 160. The cast to
    // uint8_t keeps them from turning negative where char is signed. Both handlers stand left of
    // "||", so later bytes are sent even after an earlier one was taken.
    for (const char* b = bytes; *b; ++b) {
        KestrelKey key;
        KestrelKeyFromValues(&key, int32_t(uint8_t(*b)), macKey < 0 ? kNoKeyNumber : macKey, modifiers, version,
                             mode);
        if (repeat && key.control) continue;
        bool suppress = false;
        *consumed = view->HandleKeyDown(&key, &suppress) || *consumed;
        *consumed = view->HandleKeyPress(&key, false, nullptr) || *consumed;
    }
    corvex::FixedMalloc::freeData(bytes);
    return true;
}

// True for Tab, Space and the arrows, unless the movie has full keyboard use and something is
// there to receive typed text.
bool MacViewClientWindowed::IsNavigationKey(const KestrelKey& key)
{
    CorePlayer* player = view ? view->player : nullptr;
    if (!player) return false;
    // Once the user let the movie have the keyboard, whatever takes typed text gets these keys too.
    if (player->UsesFullScreenKeyboardPermission() && !player->FullScreenKeyboardRestricted() &&
        (IsIMEEnabled() || view->FocusedTextFieldNode() || view->ScriptFocusObject()))
        return false;
    // The arrows and Tab must be marked special, so a typed character with the same code does not
    // count; Space counts either way.
    if (!key.special && key.charCode != kKeySpace) return false;
    switch (key.charCode) {
    case kKeyTab: case kKeySpace: case kKeyUp: case kKeyDown: case kKeyLeft: case kKeyRight: return true;
    default: return false;
    }
}

// Decides what a key does under restricted keyboard use: leave full screen, move the focus, or be
// kept from the movie. True means that the key ends here, false that the caller may pass it on.
bool MacViewClientWindowed::HandleNavigationKeyDown(const KestrelKey& key)
{
    CorePlayer* player = view ? view->player : nullptr;
    if (!player) return false;
    const bool leaves = key.special && (key.charCode == kKeyEscape || (key.charCode == kKeyCapsLock && key.control));
    int32_t markStart = 0, markEnd = 0;
    // While text is being composed, Escape does not leave full screen; an empty marked range does
    // not count as composing.
    const bool composing = view->GetMarkedRange(&markStart, &markEnd) && markEnd > markStart;
    if (leaves && !composing) {
        auto* platform = dynamic_cast<PlatformPlayerBase*>(player);
        if (fullScreen && platform && platform->onFullScreen) platform->onFullScreen(false, false);
        return true;
    }
    if (IsNavigationKey(key)) {
        CorePlayer::UserInputScope byUser(player);
        bool suppress = false;
        view->HandleKeyDown(&key, &suppress);
        // The focus moves, and a focused button is pressed, on the key's press.
        view->HandleKeyPress(&key, false, nullptr);
        return true;
    }
    // Any other key is swallowed here without reaching the view, unless the movie uses the
    // keyboard permission and is not restricted.
    return !player->UsesFullScreenKeyboardPermission() || player->FullScreenKeyboardRestricted();
}

bool MacViewClientWindowed::HandleNavigationKeyUp(const KestrelKey& key)
{
    if (!IsNavigationKey(key)) return false;
    // IsNavigationKey is false without a view or player, so both exist from here on.
    CorePlayer::UserInputScope byUser(view->player);
    view->HandleKeyUp(&key);
    return true;
}
