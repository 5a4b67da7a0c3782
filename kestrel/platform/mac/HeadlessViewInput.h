#pragma once
// The input script's pointer and keys for what a window's view serves: the buttons of
// ActionScript 1 and 2 movies, their Mouse and Key objects and the clips' mouse and key events,
// handed to a view without a window as the window hands its events over.
#include <cstdint>
#include <memory>

#include "kestrel/platform/mac/KestrelKey.h"
#include "kestrel/platform/mac/ScriptInput.h"

class CorePlayer;
class ScriptedDisplayList;

namespace coreplayer {
class View;
}

// The player's key record of an input script's key (its character, script key code, location
// and modifiers) for a movie of `version`, with the desktop key number it stands for in
// `desktopKey` (127 when no desktop key has that script key code).
KestrelKey KestrelKeyOfScriptKey(const kestrel_api::KeyInput& input, int32_t version, int32_t* desktopKey);

// Whether an input script's input is the user's own, as a window counts its events: keys and
// button changes are; moves, the wheel and leaving are not. The person who runs the player
// writes the script, so it stands for the user.
bool IsUserInput(const ScriptedInput& input);

class HeadlessViewInput {
public:
    // `player` and `scripts` outlive this.
    HeadlessViewInput(CorePlayer* player, ScriptedDisplayList& scripts);
    ~HeadlessViewInput();
    HeadlessViewInput(const HeadlessViewInput&) = delete;
    HeadlessViewInput& operator=(const HeadlessViewInput&) = delete;

    // A pointer or key input (no player change) as the window would hand it to its view, inside
    // the user's input where the window counts it so.
    void Deliver(const ScriptedInput& input);

private:
    CorePlayer* player_;
    std::unique_ptr<coreplayer::View> view_;
};
