#pragma once
// Input for a movie's scripts from outside: the headless player's input script, and the
// window's pointer and keys turned into the records the script host takes.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kestrel/api/InputDispatch.h"
#include "kestrel/api/TouchDispatch.h"
#include "kestrel/platform/host/PlayerWindow.h"
#include "kestrel/platform/mac/KestrelKey.h"

// One input of an input script: delivered once `frame` (counted from 1) has been played.
struct ScriptedInput {
    int frame = 1;
    bool key = false;
    // A change of the player rather than input: "resize" (to width by height pixels),
    // "fullscreen", "normal", or the throttle states "throttle" (to rate), "pause", "resume".
    std::string change;
    int32_t width = 0;
    int32_t height = 0;
    double rate = 0;
    kestrel_api::PointerInput pointer;
    kestrel_api::KeyInput keyInput;
};

// Reads an input script: one input per line, "FRAME WHAT ARGUMENTS [shift] [ctrl] [alt]",
// '#' to the end of a line is a comment. WHAT is move, down, up, rightdown, rightup,
// middledown or middleup with X Y (stage pixels), wheel with X Y DELTA, leave, or keydown and
// keyup with CHARCODE KEYCODE [LOCATION]; or a change of the player: resize with WIDTH HEIGHT
// (view pixels), fullscreen, normal, throttle with RATE, pause, resume. Frames may not go back. False with `error`
// ("line N: why") for a script that cannot be read.
bool ParseInputScript(const std::string& text, std::vector<ScriptedInput>* inputs, std::string* error);

// The modifier bits of the window's events (KeySymbols.h) as the scripts see them: command
// counts as control.
uint32_t ScriptModifiers(uint32_t hostModifiers);

// The window's mouse event as the scripts' pointer input, at the stage point given; false for
// events the scripts do not get (the pointer entering, buttons past the third).
bool ScriptPointerOf(const HostMouseEvent& event, double stageX, double stageY, uint64_t timeMs,
                     kestrel_api::PointerInput* out);

// A window's point (content-view pixels) as a stage point; false where the stage is not shown.
using WindowToStagePoint = std::function<bool(double x, double y, double* stageX, double* stageY)>;

// The window's touch and gesture events as the scripts' inputs; false where the stage is not.
bool ScriptTouchOf(const HostTouchEvent& event, const WindowToStagePoint& toStage, kestrel_api::TouchInput* out);
bool ScriptGestureOf(const HostGestureEvent& event, const WindowToStagePoint& toStage, kestrel_api::GestureInput* out);

// A key record of the player as the scripts' key input: special keys carry the character a
// script expects of them (13 for Enter, 0 for an arrow).
kestrel_api::KeyInput ScriptKeyOf(const KestrelKey& key, bool down, uint32_t hostModifiers);
