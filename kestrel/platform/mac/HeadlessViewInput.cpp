#include "kestrel/platform/mac/HeadlessViewInput.h"

#include <cmath>
#include <optional>

#include "kestrel/platform/host/KeySymbols.h"
#include "kestrel/platform/mac/MacViewClientWindowed.h"
#include "kestrel/platform/mac/ScriptedDisplayList.h"
#include "kestrel/platform/mac/View.h"
#include "kestrel/platform/mac/ViewScriptLinks.h"
#include "kestrel/player/CorePlayer.h"

KestrelKey KestrelKeyOfScriptKey(const kestrel_api::KeyInput& input, int32_t version, int32_t* desktopKey)
{
    // The first desktop key of that script key code, one of the numeric keypad's when the input
    // names that location.
    constexpr int32_t kNoKey = 127;
    int32_t found = kNoKey;
    for (int32_t k = 0; k < kNoKey && input.keyCode != 0; ++k) {
        if (VirtualKeyCodeOf(k) != int32_t(input.keyCode))
            continue;
        KestrelKey probe;
        KestrelKeyFromValues(&probe, int32_t(input.charCode), k, 0, version);
        const bool numpad = probe.keyLocation == kKeyLocationNumpad;
        if (numpad == (input.keyLocation == uint32_t(kKeyLocationNumpad))) {
            found = k;
            break;
        }
        if (found == kNoKey)
            found = k;
    }
    uint32_t modifiers = 0;
    if (input.modifiers & kestrel_api::kInputShift)
        modifiers |= kModifierShift;
    if (input.modifiers & kestrel_api::kInputControl)
        modifiers |= kModifierControl;
    if (input.modifiers & kestrel_api::kInputAlt)
        modifiers |= kModifierOption;
    KestrelKey key;
    KestrelKeyFromValues(&key, int32_t(input.charCode), found, modifiers, version);
    key.down = input.down;
    if (desktopKey)
        *desktopKey = found;
    return key;
}

bool IsUserInput(const ScriptedInput& input)
{
    using Pointer = kestrel_api::PointerInput;
    if (!input.change.empty())
        return false;
    return input.key || (input.pointer.kind >= Pointer::kLeftDown && input.pointer.kind <= Pointer::kMiddleUp);
}

HeadlessViewInput::HeadlessViewInput(CorePlayer* player, ScriptedDisplayList& scripts)
    : player_(player), view_(std::make_unique<coreplayer::View>(player, nullptr))
{
    // As the window's document wires its view.
    view_->displayList = &scripts.List();
    LinkViewToScripts(*view_, scripts);
}

HeadlessViewInput::~HeadlessViewInput() = default;

void HeadlessViewInput::Deliver(const ScriptedInput& input)
{
    coreplayer::View& view = *view_;
    // The move to a button's point counts with the button, as in a window.
    std::optional<CorePlayer::UserInputScope> byUser;
    if (IsUserInput(input))
        byUser.emplace(player_);
    if (input.key) {
        const int32_t version = player_->rootMovie ? player_->rootMovie->Version() : 0;
        int32_t desktopKey = 0;
        KestrelKey key = KestrelKeyOfScriptKey(input.keyInput, version, &desktopKey);
        if (!input.keyInput.down) {
            view.HandleKeyUp(&key);
            return;
        }
        bool suppress = false;
        view.HandleKeyDown(&key, &suppress);
        // Modifier keys go down and up without a press.
        if (!IsMacModifierKey(desktopKey))
            view.HandleKeyPress(&key, false, nullptr);
        return;
    }
    using Pointer = kestrel_api::PointerInput;
    const Pointer& p = input.pointer;
    // The view's pixels are the stage's: the headless player shows the stage unscaled.
    const int32_t x = int32_t(std::lround(p.x)), y = int32_t(std::lround(p.y));
    // A window moves the pointer to where a button changes before it tells the change.
    if (p.kind != Pointer::kLeftUp && p.kind != Pointer::kWheel && p.kind != Pointer::kLeave)
        view.HandleMouseMove(x, y, false, false);
    // The button changes by the input's kind, from kLeftDown to kMiddleUp.
    using Change = bool (coreplayer::View::*)(int32_t, int32_t, uint32_t);
    static constexpr Change kChanges[] = {
        &coreplayer::View::HandleMouseDown,      &coreplayer::View::HandleMouseUp,
        &coreplayer::View::HandleRightMouseDown, &coreplayer::View::HandleRightMouseUp,
        &coreplayer::View::HandleMiddleMouseDown, &coreplayer::View::HandleMiddleMouseUp,
    };
    if (p.kind >= Pointer::kLeftDown && p.kind <= Pointer::kMiddleUp)
        (view.*kChanges[p.kind - Pointer::kLeftDown])(x, y, 0);
    else if (p.kind == Pointer::kWheel)
        view.HandleMouseWheel(p.delta, x, y);
    else if (p.kind == Pointer::kLeave)
        view.HandleMouseExit(true);
}
