/*
 * Turns input from two sources into the records scripts receive: a text of timed inputs, and the
 * window's own mouse, touch, gesture and key events. ParseInputScript reads the text line by line
 * and stops at the first bad line, while the converters take one host event at a time. The
 * converters share ScriptModifiers, so modifier keys map alike for them. Touches and gestures are
 * placed through the caller's toStage function and dropped when it refuses their point; mouse
 * events come with stage coordinates already worked out. A converter that returns false leaves its
 * output untouched.
 */
#include "kestrel/platform/mac/ScriptInput.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "kestrel/platform/host/KeySymbols.h"

using kestrel_api::PointerInput;

namespace {

struct PointerWord {
    const char* word;
    PointerInput::Kind kind;
};
// The words a script line may use for the pointer, matched exactly and in lower case.
constexpr PointerWord kPointerWords[] = {
    {"move", PointerInput::kMove},         {"down", PointerInput::kLeftDown},
    {"up", PointerInput::kLeftUp},         {"rightdown", PointerInput::kRightDown},
    {"rightup", PointerInput::kRightUp},   {"middledown", PointerInput::kMiddleDown},
    {"middleup", PointerInput::kMiddleUp}, {"wheel", PointerInput::kWheel},
    {"leave", PointerInput::kLeave},
};

// Takes a word only if the whole of it is a finite number within plus or minus 1e7, so "12x" and
// "inf" fail. `out` is written on success alone.
bool Number(const std::string& word, double* out)
{
    if (word.empty())
        return false;
    char* end = nullptr;
    // strtod reports a range error through errno and does not clear it on success, so a stale
    // value would reject a good number.
    errno = 0;
    double v = std::strtod(word.c_str(), &end);
    if (*end || errno || !std::isfinite(v) || std::fabs(v) > 1e7)
        return false;
    *out = v;
    return true;
}

// Like Number, for decimal integers with both limits included: "010" is 10, and "0x10" fails
// because reading stops at the x.
bool Whole(const std::string& word, long low, long high, long* out)
{
    if (word.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(word.c_str(), &end, 10);
    if (*end || errno || v < low || v > high)
        return false;
    *out = v;
    return true;
}

} // namespace

// Appends to `inputs` as it goes, so the entries of the good lines before a bad one remain there
// when this returns false. The line "3 down 10 20 shift" becomes a left press at (10, 20) in frame
// 3 with Shift held.
bool ParseInputScript(const std::string& text, std::vector<ScriptedInput>* inputs, std::string* error)
{
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    int lastFrame = 1;
    auto fail = [&](const std::string& why) {
        *error = "line " + std::to_string(number) + ": " + why;
        return false;
    };
    while (std::getline(lines, line)) {
        // Counted before blank and comment lines are skipped, so that the number in an error
        // matches the text.
        ++number;
        // A comment starts at the first hash sign wherever it stands, even inside a word.
        if (size_t hash = line.find('#'); hash != std::string::npos)
            line.resize(hash);
        std::istringstream in(line);
        std::vector<std::string> words;
        for (std::string w; in >> w;)
            words.push_back(w);
        if (words.empty())
            continue;
        ScriptedInput input;
        long frame = 0;
        // The upper limit fits an int, so the casts below lose nothing.
        if (!Whole(words[0], 1, 1000000000, &frame))
            return fail("a frame number (1 or more) comes first");
        // An equal frame is allowed: several inputs may fall in one frame and keep the order of
        // their lines.
        if (frame < lastFrame)
            return fail("frame " + std::to_string(frame) + " comes after frame " + std::to_string(lastFrame));
        lastFrame = int(frame);
        input.frame = int(frame);
        if (words.size() < 2)
            return fail("what happens is missing");
        const std::string& what = words[1];
        // The words after the arguments name held modifier keys.
        size_t next = 2;
        uint32_t modifiers = 0;
        // Stops with `next` on the first word it does not know, which the callers then name in
        // their error. Repeating a modifier changes nothing.
        auto takeModifiers = [&]() -> bool {
            for (; next < words.size(); ++next) {
                if (words[next] == "shift")
                    modifiers |= kestrel_api::kInputShift;
                else if (words[next] == "ctrl")
                    modifiers |= kestrel_api::kInputControl;
                else if (words[next] == "alt")
                    modifiers |= kestrel_api::kInputAlt;
                else
                    return false;
            }
            return true;
        };
        if (what == "resize" || what == "throttle") {
            long width = 0, height = 0;
            if (what == "resize" &&
                (words.size() != 4 || !Whole(words[2], 1, 100000, &width) || !Whole(words[3], 1, 100000, &height)))
                return fail("resize takes a width and a height");
            // A rate of 0 is accepted; a negative one is not.
            if (what == "throttle" && (words.size() != 3 || !Number(words[2], &input.rate) || input.rate < 0))
                return fail("throttle takes a frame rate");
            input.change = what;
            input.width = int32_t(width);
            input.height = int32_t(height);
            inputs->push_back(input);
            continue;
        }
        if (what == "fullscreen" || what == "normal" || what == "pause" || what == "resume") {
            if (words.size() != 2)
                return fail(what + " takes nothing more");
            input.change = what;
            inputs->push_back(input);
            continue;
        }
        if (what == "keydown" || what == "keyup") {
            long charCode = 0, keyCode = 0, location = 0;
            if (words.size() < 4 || !Whole(words[2], 0, 0xFFFF, &charCode) || !Whole(words[3], 0, 255, &keyCode))
                return fail(what + " takes a character code and a key code");
            next = 4;
            // The location is optional. After "5 keydown 97 65", a 1 is taken as the location,
            // while "shift" fails as a number and is left for takeModifiers. A 4 is out of range,
            // so it ends up there too and is reported as an unknown word.
            if (next < words.size() && Whole(words[next], 0, 3, &location))
                ++next;
            if (!takeModifiers())
                return fail("unknown word " + words[next]);
            input.key = true;
            input.keyInput.down = what == "keydown";
            input.keyInput.charCode = uint32_t(charCode);
            input.keyInput.keyCode = uint32_t(keyCode);
            input.keyInput.keyLocation = uint32_t(location);
            input.keyInput.modifiers = modifiers;
            inputs->push_back(input);
            continue;
        }
        const PointerWord* found = nullptr;
        for (const PointerWord& p : kPointerWords)
            if (what == p.word)
                found = &p;
        if (!found)
            return fail("unknown input " + what);
        PointerInput& p = input.pointer;
        p.kind = found->kind;
        // A leave has no point, so its modifiers may follow the word directly, at index 2.
        if (p.kind != PointerInput::kLeave) {
            if (words.size() < 4 || !Number(words[2], &p.x) || !Number(words[3], &p.y))
                return fail(what + " takes a point: X Y");
            next = 4;
        }
        // A wheel's delta comes after the point, as a whole number, and its modifiers start one
        // word later than for the other pointer inputs.
        if (p.kind == PointerInput::kWheel) {
            long delta = 0;
            if (words.size() < 5 || !Whole(words[4], -1000, 1000, &delta))
                return fail("wheel takes a point and a delta");
            p.delta = int32_t(delta);
            next = 5;
        }
        if (!takeModifiers())
            return fail("unknown word " + words[next]);
        p.modifiers = modifiers;
        inputs->push_back(input);
    }
    return true;
}

uint32_t ScriptModifiers(uint32_t hostModifiers)
{
    uint32_t m = 0;
    if (hostModifiers & kModifierShift)
        m |= kestrel_api::kInputShift;
    // Control and Command both count as the script's control key; holding the two together gives
    // the same single bit.
    if (hostModifiers & (kModifierControl | kModifierCommand))
        m |= kestrel_api::kInputControl;
    if (hostModifiers & kModifierOption)
        m |= kestrel_api::kInputAlt;
    return m;
}

bool ScriptPointerOf(const HostMouseEvent& event, double stageX, double stageY, uint64_t timeMs,
                     kestrel_api::PointerInput* out)
{
    // Indexed by button - 1, which the range check below makes valid: button 3 pressed gives
    // kDowns[2], the right button.
    static constexpr PointerInput::Kind kDowns[] = {PointerInput::kLeftDown, PointerInput::kMiddleDown,
                                                    PointerInput::kRightDown};
    static constexpr PointerInput::Kind kUps[] = {PointerInput::kLeftUp, PointerInput::kMiddleUp, PointerInput::kRightUp};
    PointerInput p;
    switch (event.kind) {
    case HostMouseEvent::kDown:
    case HostMouseEvent::kUp:
        if (event.button < 1 || event.button > 3)
            return false;
        p.kind = (event.kind == HostMouseEvent::kDown ? kDowns : kUps)[event.button - 1];
        break;
    case HostMouseEvent::kMove: p.kind = PointerInput::kMove; break;
    case HostMouseEvent::kWheel:
        p.kind = PointerInput::kWheel;
        p.delta = event.wheelDelta;
        break;
    case HostMouseEvent::kLeave: p.kind = PointerInput::kLeave; break;
    // Scripts get no record of the pointer entering the window.
    case HostMouseEvent::kEnter: return false;
    }
    p.x = stageX;
    p.y = stageY;
    // A held pointer has no place, only its movement.
    if (event.locked) {
        // The stage position set above is replaced by zeros, and the movement is passed on
        // unconverted.
        p.x = p.y = 0;
        p.movementX = event.movementX;
        p.movementY = event.movementY;
    }
    p.modifiers = ScriptModifiers(event.modifiers);
    p.timeMs = timeMs;
    *out = p;
    return true;
}

bool ScriptTouchOf(const HostTouchEvent& event, const WindowToStagePoint& toStage, kestrel_api::TouchInput* out)
{
    using T = kestrel_api::TouchInput;
    // Indexed by the event's kind, so the order here must follow the host's enumeration; the
    // gesture tables below depend on theirs in the same way.
    static constexpr T::Kind kKinds[] = {T::kBegin, T::kMove, T::kEnd, T::kCancel};
    T t;
    if (!toStage(event.x, event.y, &t.x, &t.y))
        return false;
    t.kind = kKinds[event.kind];
    t.id = event.id;
    t.primary = event.primary;
    t.modifiers = ScriptModifiers(event.modifiers);
    t.timestamp = event.timeMs;
    *out = t;
    return true;
}

bool ScriptGestureOf(const HostGestureEvent& event, const WindowToStagePoint& toStage, kestrel_api::GestureInput* out)
{
    static constexpr const char* kTypes[] = {"gestureZoom",  "gestureRotate",      "gesturePan",
                                             "gestureSwipe", "gesturePressAndTap", "gestureTwoFingerTap"};
    static constexpr const char* kPhases[] = {"begin", "update", "end", "all"};
    kestrel_api::GestureInput g;
    if (!toStage(event.x, event.y, &g.x, &g.y))
        return false;
    g.type = kTypes[event.kind];
    g.phase = kPhases[event.phase];
    // The host gives one scale, which serves both axes.
    g.scaleX = g.scaleY = event.scale;
    g.rotation = event.rotation;
    g.modifiers = ScriptModifiers(event.modifiers);
    // A move in the window's pixels is one in the stage's as its ends are.
    double endX = 0, endY = 0;
    // The offset is found by converting both ends and subtracting, so that any shift between
    // window and stage cancels out. Where two window pixels make one stage pixel, a pan from 100
    // by 40 runs from 50 to 70, an offset of 20. If the end cannot be converted, the offsets are
    // left as they were.
    if (event.kind == HostGestureEvent::kPan && toStage(event.x + event.offsetX, event.y + event.offsetY, &endX, &endY)) {
        g.offsetX = endX - g.x;
        g.offsetY = endY - g.y;
    }
    // A swipe's offsets are its direction.
    if (event.kind == HostGestureEvent::kSwipe) {
        g.offsetX = event.directionX;
        g.offsetY = event.directionY;
    }
    // A tap point that cannot be converted falls back to the gesture's own point and does not drop
    // the event.
    if (event.kind == HostGestureEvent::kPressAndTap && !toStage(event.tapX, event.tapY, &g.tapX, &g.tapY))
        g.tapX = g.x, g.tapY = g.y;
    *out = g;
    return true;
}

kestrel_api::KeyInput ScriptKeyOf(const KestrelKey& key, bool down, uint32_t hostModifiers)
{
    kestrel_api::KeyInput k;
    k.down = down;
    int32_t ch = key.charCode;
    // Special keys carry a symbol in charCode, not a character. Those with a control code or a
    // space are translated, such as Enter to 13; the rest give 0 and are known to the script by
    // their key code.
    if (key.special) {
        switch (ch) {
        case kKeyBackspace: ch = 8; break;
        case kKeyTab: ch = 9; break;
        case kKeyEnter: ch = 13; break;
        case kKeyEscape: ch = 27; break;
        case kKeySpace: ch = 32; break;
        case kKeyDeleteForward: ch = 127; break;
        default: ch = 0; break;
        }
    }
    // Negative values become 0 before the cast, where -1 would turn into 4294967295.
    k.charCode = uint32_t(std::max(ch, 0));
    k.keyCode = uint32_t(std::max(key.keyCode, 0));
    k.keyLocation = uint32_t(std::max(key.keyLocation, 0));
    k.modifiers = ScriptModifiers(hostModifiers);
    return k;
}
