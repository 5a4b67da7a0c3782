// kestrel.ui.Mouse, MouseCursorData, Keyboard and Multitouch from script, and the pointer
// state they leave for the view.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kestrel/api/tests/support/BitmapScript.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"

namespace {

using namespace kestrel_api_test;
using namespace kestrel_api_test::bitmap_script;

// Runs short scripts against the pointer and input classes and compares what they trace, or reads
// the state they leave on the host. The helpers return assembly text for single steps, which the
// tests join into a script body. ExpectPointer turns the body into a movie, loads it and compares
// the traced lines. A test that needs certain host settings makes the Movie first, sets its host
// and hands it over, because the script runs during the load. The animated cursor is tested
// directly, without a movie.
std::string Mouse(const char* member) { return "        getlex \"kestrel.ui\"::Mouse\n        getproperty " + std::string(member) + "\n"; }
std::string MouseCall(const char* method, const std::string& arguments, int count)
{
    // The object goes on the stack first and the arguments after it. The count must equal the
    // number of values that the arguments push, or the call would take the wrong ones.
    return "        getlex \"kestrel.ui\"::Mouse\n" + arguments + "        callproperty " + method + ", " +
           std::to_string(count) + "\n";
}
std::string MouseVoid(const char* method, const std::string& arguments, int count)
{
    // Unlike callproperty, callpropvoid leaves no result on the stack, so this form stands alone
    // as a statement while MouseCall's result is there for Trace to use.
    return "        getlex \"kestrel.ui\"::Mouse\n" + arguments + "        callpropvoid " + method + ", " +
           std::to_string(count) + "\n";
}
std::string SetCursor(const char* name)
{
    return "        getlex \"kestrel.ui\"::Mouse\n" + Str(name) + "        setproperty cursor\n";
}

// Local 1: a MouseCursorData whose data holds bitmaps of the given sizes (local 3 each in
// turn), with that hot spot; local 2: the vector.
std::string CursorData(const std::vector<std::pair<int, int>>& sizes, double hotX, double hotY)
{
    // The cursor data object is made first and stays in local 1 for the caller, who passes it on
    // to registerCursor.
    std::string s = Store(1, Construct("\"kestrel.ui\"::MouseCursorData", "", 0));
    // applytype gives the vector its element type, BitmapData. It starts empty, and with no sizes
    // it stays so.
    s += Store(2, "        getlex \"__AS3__.vec\"::Vector\n        getlex \"kestrel.display\"::BitmapData\n"
                  "        applytype 1\n        construct 0\n");
    // Local 3 can be reused because each bitmap is pushed to the vector before the next one is
    // made. The colour is opaque green.
    for (auto [w, h] : sizes)
        s += New(3, w, h, true, 0xFF00FF00) + Void(2, "push", Local("getlocal", 3), 1);
    // The vector is assigned after it has been filled, so the cursor data is given all the images
    // at once.
    s += Local("getlocal", 1) + Local("getlocal", 2) + "        setproperty data\n";
    s += Local("getlocal", 1) + Pt(hotX, hotY) + "        setproperty hotSpot\n";
    return s;
}

// One script with the lines it should trace; what is merely the label shown when the comparison
// fails.
struct PointerCase {
    const char* what;
    std::string body;
    // A last line ending in "..." need only start with the rest (an error and its stack).
    std::vector<std::string> lines;
};

// Builds the movie, loads it and compares its trace from the first line on.
void ExpectPointer(const PointerCase& c, Movie* keep = nullptr)
{
    MovieSpec spec;
    spec.source = DocumentSource(c.body);
    Movie local;
    // Without keep the movie is local and ends with this call. With keep the caller can prepare
    // the host beforehand and read its state afterwards.
    Movie& m = keep ? *keep : local;
    m.Load(BuildMovie(spec));
    // The whole trace is joined so that a failure shows everything the script printed, not just
    // the line that differs.
    std::string all;
    for (const std::string& l : m.lines)
        all += l + "\n";
    // More lines than expected are accepted, as an error is followed by its stack. Fewer would
    // make the loop read past the end, so that ends the test.
    ASSERT_GE(m.lines.size(), c.lines.size()) << c.what << "\n" << all;
    for (size_t i = 0; i < c.lines.size(); ++i) {
        const std::string& want = c.lines[i];
        // Cutting three characters from "accepted values...." removes the dots and leaves the
        // message's own full stop, so that still has to match. Searching backwards from position 0
        // finds the text only at the start of the line.
        if (want.size() > 3 && want.compare(want.size() - 3, 3, "...") == 0)
            EXPECT_EQ(m.lines[i].rfind(want.substr(0, want.size() - 3), 0), 0u) << c.what << "\n" << all;
        else
            EXPECT_EQ(m.lines[i], want) << c.what << "\n" << all;
    }
}

TEST(Pointer, CursorNamesAndRegisteredCursors)
{
    // A hot spot of 31, 31 is accepted with images of 16 by 16 and 8 by 4, while 32 and 31.5 are
    // refused, so the limit does not follow the size of the image. Unregistering the cursor in use
    // puts it back to "auto", and doing it again returns false. A negative frame rate reads back
    // as 0.
    const PointerCase cases[] = {
        {"named shapes", Trace(Mouse("cursor")) + SetCursor("hand") + Trace(Mouse("cursor")) + SetCursor("ibeam") +
                             Trace(Mouse("cursor")) + Trace(Mouse("supportsCursor")),
         {"auto", "hand", "ibeam", "true"}},
        {"names are exact", SetCursor("Arrow"),
         {"ArgumentError: Error #2008: Parameter cursor must be one of the accepted values...."}},
        {"a registered cursor, then gone",
         CursorData({{16, 16}, {8, 4}}, 31, 31) + MouseVoid("registerCursor", Str("mine") + Local("getlocal", 1), 2) +
             Trace(Mouse("cursor")) + SetCursor("mine") + Trace(Mouse("cursor")) +
             Trace(MouseCall("unregisterCursor", Str("mine"), 1)) + Trace(Mouse("cursor")) +
             Trace(MouseCall("unregisterCursor", Str("mine"), 1)),
         {"auto", "mine", "true", "auto", "false"}},
        {"a hot spot outside the image", CursorData({{16, 16}}, 32, 0) + MouseVoid("registerCursor", Str("a") + Local("getlocal", 1), 2),
         {"ArgumentError: Error #2008: Parameter hotSpot must be one of the accepted values...."}},
        {"a hot spot past the last pixel", CursorData({{16, 16}}, 0, 31.5) + MouseVoid("registerCursor", Str("a") + Local("getlocal", 1), 2),
         {"ArgumentError: Error #2008: Parameter hotSpot must be one of the accepted values...."}},
        {"an image too wide", CursorData({{33, 8}}, 0, 0) + MouseVoid("registerCursor", Str("a") + Local("getlocal", 1), 2),
         {"ArgumentError: Error #2004: One of the parameters is invalid...."}},
        {"no images", CursorData({}, 0, 0) + MouseVoid("registerCursor", Str("a") + Local("getlocal", 1), 2),
         {"ArgumentError: Error #2008: Parameter cursorData must be one of the accepted values...."}},
        {"no data registers nothing",
         Store(1, Construct("\"kestrel.ui\"::MouseCursorData", "", 0)) +
             MouseVoid("registerCursor", Str("a") + Local("getlocal", 1), 2) + Trace(Str("done")),
         {"done"}},
        {"null cursor data", MouseVoid("registerCursor", Str("a") + Null(), 2),
         {"TypeError: Error #2007: Parameter cursorData must be non-null...."}},
        {"frame rates", Store(1, Construct("\"kestrel.ui\"::MouseCursorData", "", 0)) +
                            Local("getlocal", 1) + bitmap_script::Num(-5) + "        setproperty frameRate\n" + Trace(Get(1, "frameRate")),
         {"0"}},
    };
    // Every case gets a movie of its own, so a cursor registered in one is unknown in the next.
    for (const PointerCase& c : cases)
        ExpectPointer(c);
}

// What the view reads: hidden, and the registered cursor's images with its hot spot.
TEST(Pointer, ThePointerStateIsTheDisplayLists)
{
    // Declared here and not left to ExpectPointer, because the pointer state is read after the
    // script has run.
    Movie m;
    ExpectPointer({"hide and a custom cursor",
            MouseVoid("hide", "", 0) + CursorData({{2, 3}}, 1, 2) +
                MouseVoid("registerCursor", Str("dot") + Local("getlocal", 1), 2) + SetCursor("dot") +
                Trace(Str("ok")),
            {"ok"}},
           &m);
    const ScriptPointer& p = m.host.scriptPointer;
    EXPECT_TRUE(p.hidden);
    // The kind and the pointer to the custom cursor are asserted before the fields behind them are
    // read.
    ASSERT_EQ(p.kind, ScriptPointer::kCustom);
    ASSERT_TRUE(p.custom);
    EXPECT_EQ(p.custom->hotX, 1);
    EXPECT_EQ(p.custom->hotY, 2);
    // The script sets no frame rate, and the interval is then 1000 ms.
    EXPECT_EQ(p.custom->frameInterval, 1000);
    ASSERT_EQ(p.custom->frames.size(), 1u);
    EXPECT_EQ(p.custom->frames[0].width, 2);
    EXPECT_EQ(p.custom->frames[0].height, 3);
    // The image is 2 by 3, so it has 6 pixels, all in the colour that CursorData gives its
    // bitmaps.
    EXPECT_EQ(p.custom->frames[0].pixels, std::vector<uint32_t>(6, 0xFF00FF00));
}

// While the player keeps the pointer shown, a hide only waits; a show clears what waits.
TEST(Pointer, AHideWaitsWhileThePlayerKeepsThePointer)
{
    Movie m;
    // Set before the load, since the script calls hide while loading.
    m.host.playerKeepsMouseShown = [] { return true; };
    ExpectPointer({"hide kept", MouseVoid("hide", "", 0) + Trace(Str("ok")), {"ok"}}, &m);
    EXPECT_FALSE(m.host.scriptPointer.hidden);
    EXPECT_TRUE(m.host.scriptPointer.hidePending);
    m.host.playerKeepsMouseShown = nullptr;
}

// An animated cursor shows each of its images for its interval in turn, over and over.
TEST(Pointer, AnAnimatedCursorShowsItsImagesInTurn) {
    ScriptCursor c;
    c.frameInterval = 40;
    // With no images the index is still 0, so a caller must check for an empty list before using
    // it.
    EXPECT_EQ(c.FrameAt(1000), 0u) << "no images";
    c.frames.resize(1);
    EXPECT_EQ(c.FrameAt(1000), 0u) << "one image";
    c.frames.resize(3);
    // Three images of 40 ms make a cycle of 120 ms. At 39 ms the first is still shown, 40 begins
    // the second, 119 is the last moment of the third and 120 starts over. A time before 0 gives
    // the first image.
    const struct {
        int64_t ms;
        size_t frame;
    } steps[] = {{0, 0}, {39, 0}, {40, 1}, {119, 2}, {120, 0}, {-5, 0}};
    for (const auto& s : steps) EXPECT_EQ(c.FrameAt(s.ms), s.frame) << s.ms;
    // With steps of 1 ms, 4 ms means four steps, and 4 modulo 3 images is 1. An interval of 0 used
    // as it is would divide by zero.
    c.frameInterval = 0;
    EXPECT_EQ(c.FrameAt(4), 1u) << "an interval of 0 counts as 1 ms";
}

TEST(Pointer, KeyboardAndMultitouch)
{
    auto staticGet = [](const char* cls, const char* member) {
        return std::string("        getlex \"kestrel.ui\"::") + cls + "\n        getproperty " + member + "\n";
    };
    // Two kinds of refusal are told apart. A mode that exists but is not offered is ignored
    // without an error and still reads "none", while an unknown name such as "pen" throws 2008.
    const PointerCase cases[] = {
        {"keyboard", Trace(staticGet("Keyboard", "capsLock")) + Trace(staticGet("Keyboard", "physicalKeyboardType")) +
                         Trace(staticGet("Keyboard", "A")) + Trace(staticGet("Keyboard", "F1")) +
                         Trace(staticGet("Keyboard", "NUMPAD_ENTER")),
         {"false", "alphanumeric", "65", "112", "108"}},
        // Without touch input a mode other than "none" is not taken.
        {"touch", "        getlex \"kestrel.ui\"::Multitouch\n" + Str("gesture") + "        setproperty inputMode\n" +
                      Trace(staticGet("Multitouch", "inputMode")) + Trace(staticGet("Multitouch", "supportsTouchEvents")) +
                      Trace(staticGet("Multitouch", "maxTouchPoints")) + Trace(staticGet("Multitouch", "supportedGestures")),
         {"none", "false", "0", "null"}},
        {"a bad mode", "        getlex \"kestrel.ui\"::Multitouch\n" + Str("pen") + "        setproperty inputMode\n",
         {"ArgumentError: Error #2008: Parameter inputMode must be one of the accepted values...."}},
    };
    for (const PointerCase& c : cases)
        ExpectPointer(c);
}

// What the machine has is the host's to say: the keyboard type (letter keys first, then a
// keypad, else none), a keyboard on the screen, and the touch screen (a finger, a stylus, else
// none; a window's touch device is a finger's).
TEST(Pointer, MachineAnswersAreTheHosts)
{
    const std::string keyboardType =
        Trace("        getlex \"kestrel.ui\"::Keyboard\n        getproperty physicalKeyboardType\n");
    const std::string virtualKeyboard =
        Trace("        getlex \"kestrel.ui\"::Keyboard\n        getproperty hasVirtualKeyboard\n");
    const std::string touchscreen =
        Trace("        getlex \"kestrel.system\"::Capabilities\n        getproperty touchscreenType\n");
    using Host = PlayerScriptHost;
    // Keyboard value 1 stands for letter keys and 2 for a keypad; with 3 both are there and the
    // letter keys win. A touch screen value of 3 is outside the known ones and reads as "none".
    // Setting touch points makes the screen a finger's, but gestures alone do not.
    const struct {
        // A reference to one of the scripts above, which live until the end of the test.
        const std::string& read;
        std::function<void(Host&)> set;
        const char* answer;
    } machines[] = {
        {keyboardType, [](Host& h) { h.keyboardTypes = 0; }, "none"},
        {keyboardType, [](Host& h) { h.keyboardTypes = 1; }, "alphanumeric"},
        {keyboardType, [](Host& h) { h.keyboardTypes = 2; }, "keypad"},
        {keyboardType, [](Host& h) { h.keyboardTypes = 3; }, "alphanumeric"},
        {virtualKeyboard, [](Host& h) { h.hasVirtualKeyboard = false; }, "false"},
        {virtualKeyboard, [](Host& h) { h.hasVirtualKeyboard = true; }, "true"},
        {touchscreen, [](Host& h) { h.touchscreenType = 0; }, "none"},
        {touchscreen, [](Host& h) { h.touchscreenType = 1; }, "finger"},
        {touchscreen, [](Host& h) { h.touchscreenType = 2; }, "stylus"},
        {touchscreen, [](Host& h) { h.touchscreenType = 3; }, "none"},
        {touchscreen, [](Host& h) { h.SetTouchCapabilities(PlayerAvmCore::kTouchPoints); }, "finger"},
        {touchscreen, [](Host& h) { h.SetTouchCapabilities(PlayerAvmCore::kGestures); }, "none"},
    };
    for (const auto& k : machines) {
        // A new movie for each row, so the settings of one machine do not carry over to the next.
        Movie m;
        k.set(m.host);
        // The answer serves both as the label and as the one expected line.
        ExpectPointer({k.answer, k.read, {k.answer}}, &m);
    }
}

// A window whose touch device offers touch points, or gestures too, has its modes taken and
// its support told; a mode the device does not offer is still refused.
TEST(Pointer, MultitouchFollowsTheTouchDevice)
{
    auto multitouch = [](const char* member) {
        return "        getlex \"kestrel.ui\"::Multitouch\n        getproperty " + std::string(member) + "\n";
    };
    auto setMode = [](const char* mode) {
        return "        getlex \"kestrel.ui\"::Multitouch\n" + Str(mode) + "        setproperty inputMode\n";
    };
    // Five reads in a fixed order, which the expected lines below must follow.
    const std::string report = Trace(multitouch("inputMode")) + Trace(multitouch("supportsTouchEvents")) +
                               Trace(multitouch("supportsGestureEvents")) + Trace(multitouch("maxTouchPoints")) +
                               Trace(multitouch("supportedGestures"));
    // With capability 1 the gesture mode is refused, which the extra read after it shows as
    // "none", and "touchPoint" is then taken. With 3 both are offered, so gesture mode stays and
    // the supported gestures are listed instead of null.
    const struct {
        uint8_t capabilities;
        PointerCase c;
    } devices[] = {
        {1, {"touch points only", setMode("gesture") + Trace(multitouch("inputMode")) + setMode("touchPoint") + report,
             {"none", "touchPoint", "true", "false", "5", "null"}}},
        {3, {"touch points and gestures", setMode("gesture") + report,
             {"gesture", "true", "true", "5",
              "gestureSwipe,gestureZoom,gesturePan,gestureRotate,gestureTwoFingerTap,gesturePressAndTap"}}},
    };
    for (const auto& d : devices) {
        Movie m;
        // The device is described before the load, because the script reads it while loading.
        m.host.SetTouchCapabilities(d.capabilities);
        ExpectPointer(d.c, &m);
    }
}

// The Capabilities class reads the player's report; a movie of a player that reports the
// platform too gets its values (see the headless player's test).
TEST(Pointer, CapabilitiesReadThePlayersReport)
{
    auto caps = [](const char* member) {
        return std::string("        getlex \"kestrel.system\"::Capabilities\n        getproperty ") + member + "\n";
    };
    // No host setting is changed first, so these are the values that the harness's host reports by
    // itself.
    ExpectPointer({"capabilities",
                   Trace(caps("playerType")) + Trace(caps("version")) + Trace(caps("hasTLS")) + Trace(caps("screenDPI")) +
                       Trace(caps("touchscreenType")),
                   {"StandAlone", "MAC 32,0,0,371", "true", "72", "none"}});
}

// The stage's mouseLock: refused outside full screen, asked of the view in it, let go with it.
TEST(Pointer, MouseLockOnlyInFullScreen)
{
    const std::string lock = "        getlocal0\n        getproperty stage\n        getproperty mouseLock\n";
    // The handler runs on entering and on leaving full screen. It asks for the lock only on
    // entering, but traces the lock's state both times.
    const std::string members = "    method onFull(e:*) : void {\n        getlocal0\n        pushscope\n"
                                "        getlocal1\n        getproperty fullScreen\n        iffalse report\n"
                                "        getlocal0\n        getproperty stage\n        pushtrue\n"
                                "        setproperty mouseLock\n    report:\n" +
                                Trace(lock) + "        returnvoid\n    }\n";
    // The listener is added before the lock is asked for. Outside full screen that request throws
    // and ends the constructor, so anything placed after it would not run.
    const std::string ctor = Trace(lock) + "        getlocal0\n        getproperty stage\n" + Str("fullScreen") +
                             "        getlocal0\n        getproperty onFull\n        callpropvoid addEventListener, 2\n"
                             "        getlocal0\n        getproperty stage\n        pushtrue\n"
                             "        setproperty mouseLock\n";
    MovieSpec spec;
    spec.source = DocumentSource(ctor, members);
    // This constructor loads the movie, so the first trace and the refused request are over before
    // the next line.
    Movie m(BuildMovie(spec));
    int changes = 0;
    // Hooked up after the load, so the counter sees nothing but the two changes of full screen.
    m.host.scriptPointer.changed = [&] { ++changes; };
    EXPECT_FALSE(m.host.scriptPointer.locked);
    // Entering sends the event, and the handler takes the lock, which is the first change.
    m.host.FullScreenChanged(true);
    EXPECT_TRUE(m.host.scriptPointer.locked);
    EXPECT_EQ(changes, 1);
    // Leaving releases the lock without any request from the script, and the view must be told of
    // that too. The handler already reads "false".
    m.host.FullScreenChanged(false);
    EXPECT_FALSE(m.host.scriptPointer.locked);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(m.lines, (std::vector<std::string>{"false",
                                                 "Error: Error #3707: Property can not be set in non full screen mode.",
                                                 "\tat Main()", "true", "false"}))
        << Joined(m.lines);
}

} // namespace

// A host may start its movies in an input mode (the desktop player starts them in gesture
// input): it reads as that mode while the touch device offers it, as none otherwise, and a
// script still changes it only to a mode the device offers.
TEST(Pointer, AHostsInitialInputModeHoldsWhileTheTouchDeviceOffersIt)
{
    const std::string inputMode = Trace("        getlex \"kestrel.ui\"::Multitouch\n        getproperty inputMode\n");
    // Tries to change the mode. Whether that worked is seen from the second read of inputMode.
    const std::string toTouchPoints =
        "        getlex \"kestrel.ui\"::Multitouch\n" + Str("touchPoint") + "        setproperty inputMode\n";
    // Each pair of lines is the mode before and after the script asks for "touchPoint". A device
    // with gestures alone keeps "gesture" both times. With touch points alone the initial gesture
    // mode reads "none", and the request is then taken. With no capabilities both reads give
    // "none".
    const struct {
        uint8_t initial;
        uint8_t capabilities;
        std::vector<std::string> lines;
    } hosts[] = {
        {PlayerAvmCore::kGestures, 3, {"gesture", "touchPoint"}},
        {PlayerAvmCore::kGestures, PlayerAvmCore::kGestures, {"gesture", "gesture"}},
        {PlayerAvmCore::kGestures, PlayerAvmCore::kTouchPoints, {"none", "touchPoint"}},
        {PlayerAvmCore::kGestures, 0, {"none", "none"}},
        {0, 3, {"none", "touchPoint"}},
    };
    for (const auto& h : hosts) {
        Movie m;
        // Both settings are made before the load, so the script's first read already sees the
        // initial mode weighed against the device.
        m.host.SetInitialInputMode(h.initial);
        m.host.SetTouchCapabilities(h.capabilities);
        ExpectPointer({"initial mode", inputMode + toTouchPoints + inputMode, h.lines}, &m);
    }
}
