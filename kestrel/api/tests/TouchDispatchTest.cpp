// Touches and gestures of the window as a movie's script events: which events each contact
// sends to the objects under it, with its number, primary flag and stage point; gestures to the
// object under their centre; and the input mode the movie chose deciding which of them it gets.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/TouchDispatch.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/KeptClipboard.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/api/tests/support/SpriteBoxes.h"

namespace {

using namespace kestrel_api_test;
using kestrel_api::GestureInput;
using kestrel_api::TouchInput;

// Code that adds `handler` as the document's listener of each type.
std::string Listen(const std::vector<const char*>& types, const char* handler)
{
    std::string code;
    for (const char* type : types)
        code += std::string("        getlocal0\n        pushstring \"") + type +
                "\"\n        getlocal0\n        getproperty " + handler + "\n        callpropvoid addEventListener, 2\n";
    return code;
}

// The document covers (0, 0)-(100, 100), asks for the input mode `mode` and traces what it
// reads back, and traces each touch, gesture and mouse press it hears.
std::string Ctor(const char* mode)
{
    return FilledSquare() + R"(        getlex "kestrel.ui"::Multitouch
        pushstring ")" +
           mode + R"("
        setproperty inputMode
        findpropstrict trace
        pushstring "mode "
        getlex "kestrel.ui"::Multitouch
        getproperty inputMode
        add
        callpropvoid trace, 1
)" + Listen({"touchBegin", "touchMove", "touchEnd", "touchTap", "touchOver", "touchOut"}, "touched") +
           Listen({"gestureZoom", "gesturePan", "gestureRotate", "gestureSwipe", "gesturePressAndTap", "gestureTwoFingerTap"},
                  "gestured") +
           Listen({"mouseDown"}, "pressed");
}

// One trace line of a value: " " + getlocal1.property.
std::string Part(const char* property)
{
    return std::string("        pushstring \" \"\n        add\n        getlocal1\n        getproperty ") + property +
           "\n        add\n";
}

const std::string kMembers = std::string(R"(    method touched(e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        getlocal1
        getproperty type
)") + Part("touchPointID") + Part("isPrimaryTouchPoint") + Part("stageX") + Part("stageY") +
                             Part("isTouchPointCanceled") + R"(        callpropvoid trace, 1
        returnvoid
    }
    method gestured(e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        getlocal1
        getproperty type
)" + Part("phase") + Part("stageX") + Part("stageY") +
                             R"(        callpropvoid trace, 1
        returnvoid
    }
    method clip(e:*) : void {
        getlocal0
        pushscope
        getlex "kestrel.system"::System
        getlocal1
        getproperty type
        callpropvoid setClipboard, 1
        returnvoid
    }
    method pressed(e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        pushstring "mouseDown"
        callpropvoid trace, 1
        returnvoid
    }
)";

TouchInput Contact(TouchInput::Kind kind, int32_t id, double x, double y, bool primary = false)
{
    return TouchInput{.kind = kind, .id = id, .primary = primary, .x = x, .y = y};
}

GestureInput Gesture(const char* type, const char* phase, double x, double y)
{
    return GestureInput{.type = type, .phase = phase, .x = x, .y = y};
}

using Lines = std::vector<std::string>;

struct TouchMovie {
    // A movie asking for `mode` on a window whose touch screen offers `capabilities`; `more`
    // runs at the end of its constructor.
    TouchMovie(const char* mode, uint8_t capabilities, const std::string& more = "")
    {
        m.host.SetTouchCapabilities(capabilities);
        MovieSpec spec;
        spec.source = DocumentSource(Ctor(mode) + more, kMembers);
        m.Load(BuildMovie(spec));
    }
    Lines Take()
    {
        Lines l = m.lines;
        m.lines.clear();
        return l;
    }
    Movie m;
};

constexpr uint8_t kBoth = PlayerAvmCore::kTouchPoints | PlayerAvmCore::kGestures;

// A contact sends its events to the object under it: over and begin as it goes down, over and
// out as it passes between objects, move, then end, a tap when it ends where it began, and out.
TEST(TouchDispatch, AContactsEventsGoToTheObjectsUnderIt)
{
    TouchMovie t("touchPoint", kBoth);
    ASSERT_EQ(t.Take(), Lines{"mode touchPoint"});
    struct Step {
        const char* name;
        TouchInput input;
        Lines lines;
    } steps[] = {
        {"down on the document", Contact(TouchInput::kBegin, 4, 10, 20, true),
         {"touchOver 4 true 10 20 false", "touchBegin 4 true 10 20 false"}},
        {"moved on it", Contact(TouchInput::kMove, 4, 12, 22, true), {"touchMove 4 true 12 22 false"}},
        {"up on it", Contact(TouchInput::kEnd, 4, 12, 22, true),
         {"touchEnd 4 true 12 22 false", "touchTap 4 true 12 22 false", "touchOut 4 true 12 22 false"}},
        {"a second finger off the document", Contact(TouchInput::kBegin, 5, 200, 200), {}},
        {"comes onto it", Contact(TouchInput::kMove, 5, 50, 50), {"touchOver 5 false 50 50 false", "touchMove 5 false 50 50 false"}},
        {"and is called off there", Contact(TouchInput::kCancel, 5, 50, 50),
         {"touchEnd 5 false 50 50 true", "touchOut 5 false 50 50 true"}},
        {"a contact never begun", Contact(TouchInput::kMove, 9, 50, 50), {}},
        {"one that ends elsewhere", Contact(TouchInput::kBegin, 6, 30, 30),
         {"touchOver 6 false 30 30 false", "touchBegin 6 false 30 30 false"}},
        {"taps nothing", Contact(TouchInput::kEnd, 6, 300, 300), {}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        t.m.host.DeliverTouch(s.input);
        EXPECT_EQ(t.Take(), s.lines);
    }
    // Touches are not mouse events, and gestures do not come in this mode.
    EXPECT_FALSE(t.m.host.DeliverGesture(Gesture("gestureZoom", "begin", 10, 10)));
    EXPECT_EQ(t.Take(), Lines{});
}

// A gesture's events go to the object under its centre as it began, to its end.
TEST(TouchDispatch, AGesturesEventsGoToTheObjectItBeganOn)
{
    TouchMovie t("gesture", kBoth);
    ASSERT_EQ(t.Take(), Lines{"mode gesture"});
    t.m.host.DeliverGesture(Gesture("gestureZoom", "begin", 40, 50));
    t.m.host.DeliverGesture(Gesture("gestureZoom", "update", 200, 200));
    t.m.host.DeliverGesture(Gesture("gestureZoom", "end", 200, 200));
    t.m.host.DeliverGesture(Gesture("gestureSwipe", "all", 300, 300));
    t.m.host.DeliverGesture(Gesture("gesturePressAndTap", "all", 5, 6));
    t.m.host.DeliverGesture(Gesture("gestureTwoFingerTap", "all", 7, 8));
    EXPECT_EQ(t.Take(), (Lines{"gestureZoom begin 40 50", "gestureZoom update 200 200", "gestureZoom end 200 200",
                               "gesturePressAndTap all 5 6", "gestureTwoFingerTap all 7 8"}));
    // Contacts do not come in this mode.
    t.m.host.DeliverTouch(Contact(TouchInput::kBegin, 1, 10, 10, true));
    EXPECT_EQ(t.Take(), Lines{});
}

// Without a touch screen the movie's mode stays "none" and neither touches nor gestures come.
TEST(TouchDispatch, WithoutATouchScreenNothingComes)
{
    TouchMovie t("touchPoint", 0);
    EXPECT_EQ(t.Take(), Lines{"mode none"});
    EXPECT_FALSE(t.m.host.DeliverTouch(Contact(TouchInput::kBegin, 1, 10, 10, true)));
    EXPECT_FALSE(t.m.host.DeliverGesture(Gesture("gestureZoom", "begin", 10, 10)));
    EXPECT_EQ(t.Take(), Lines{});
}

// A touch screen taken away takes the movie's touches with it; the mode it chose comes back
// with the screen.
TEST(TouchDispatch, TheChosenModeHoldsWhileATouchScreenIsThere)
{
    TouchMovie t("touchPoint", kBoth);
    ASSERT_EQ(t.Take(), Lines{"mode touchPoint"});
    struct Step {
        uint8_t capabilities;
        uint8_t mode;
        bool delivered;
    } steps[] = {{0, 0, false}, {kBoth, PlayerAvmCore::kTouchPoints, true}};
    for (const Step& s : steps) {
        SCOPED_TRACE(int(s.capabilities));
        t.m.host.SetTouchCapabilities(s.capabilities);
        EXPECT_EQ(t.m.host.core()->effectiveInputMode(), s.mode);
        t.m.host.DeliverTouch(Contact(TouchInput::kBegin, 1, 10, 10));
        t.m.host.DeliverTouch(Contact(TouchInput::kEnd, 1, 10, 10));
        EXPECT_EQ(t.Take().size(), s.delivered ? 5u : 0u);
    }
}

// A finger going down or up, and a gesture beginning or ending, is the user's: what only the
// user may do (setting the clipboard) is allowed while it is told, not while a finger moves.
TEST(TouchDispatch, PressesAndReleasesAreTheUsers)
{
    KeptClipboard clipboard;
    struct Case {
        const char* mode;
        std::vector<const char*> types;
        std::function<void(PlayerScriptHost&)> input;
        const char* set;  // what the listener set, "" for nothing
    } cases[] = {
        {"touchPoint", {"touchBegin"}, [](PlayerScriptHost& h) { h.DeliverTouch(Contact(TouchInput::kBegin, 1, 10, 10)); },
         "touchBegin"},
        {"touchPoint", {"touchBegin", "touchMove"},
         [](PlayerScriptHost& h) {
             h.DeliverTouch(Contact(TouchInput::kBegin, 1, 10, 10));
             h.DeliverTouch(Contact(TouchInput::kMove, 1, 20, 20));
         },
         "touchBegin"},
        {"touchPoint", {"touchEnd"},
         [](PlayerScriptHost& h) {
             h.DeliverTouch(Contact(TouchInput::kBegin, 1, 10, 10));
             h.DeliverTouch(Contact(TouchInput::kEnd, 1, 20, 20));
         },
         "touchEnd"},
        {"gesture", {"gestureZoom"}, [](PlayerScriptHost& h) { h.DeliverGesture(Gesture("gestureZoom", "update", 10, 10)); },
         ""},
        {"gesture", {"gestureZoom"}, [](PlayerScriptHost& h) { h.DeliverGesture(Gesture("gestureZoom", "begin", 10, 10)); },
         "gestureZoom"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.types.back());
        clipboard.text.clear();
        TouchMovie t(c.mode, kBoth, Listen(c.types, "clip"));
        c.input(t.m.host);
        EXPECT_EQ(clipboard.text, c.set);
    }
}

}  // namespace

namespace {

using kestrel_api::PointerInput;

// Sprites A (10, 10) and B (60, 10), 20 x 20, start a drag by the contact that begins on them
// (its number plus `shift`, with `lock` and `bounds`); T (200, 0, 50 x 50) is something to drop
// them on. The stage traces where A and B are and what they were dragged over at each touch
// move and end and each pointer move; a press of the pointer moves T away and stops the drag
// of contact `stopId`.
const std::string kDragCtor = R"(        getlex "kestrel.ui"::Multitouch
        pushstring "touchPoint"
        setproperty inputMode
        getlocal0
        pushfalse
        setproperty lock
        getlocal0
        pushnull
        setproperty bounds
        getlocal0
        pushint 0
        setproperty shift
        getlocal0
        pushint 0
        setproperty stopId
)" + Box(1, "A", 10, 10, 20, 20) + Box(2, "B", 60, 10, 20, 20) + Box(3, "T", 200, 0, 50, 50) +
                              R"(        getlocal1
        pushstring "touchBegin"
        getlocal0
        getproperty drag
        callpropvoid addEventListener, 2
        getlocal2
        pushstring "touchBegin"
        getlocal0
        getproperty drag
        callpropvoid addEventListener, 2
)" + [] {
    std::string s;
    for (const char* type : {"touchMove", "touchEnd", "mouseMove", "mouseDown"})
        s += std::string("        getlocal0\n        getproperty stage\n        pushstring \"") + type +
             "\"\n        getlocal0\n        getproperty " + (std::string(type) == "mouseDown" ? "letGo" : "show") +
             "\n        callpropvoid addEventListener, 2\n";
    return s;
}();

const std::string kDragMembers = kBoxMethod + R"(    var lock
    var bounds
    var shift
    var stopId
    method drag(e:*) : void {
        getlocal0
        pushscope
        getlocal1
        getproperty currentTarget
        getlocal1
        getproperty touchPointID
        getlocal0
        getproperty shift
        add
        getlocal0
        getproperty lock
        getlocal0
        getproperty bounds
        callpropvoid startTouchDrag, 3
        returnvoid
    }
    method letGo(e:*) : void {
        getlocal0
        pushscope
        getlocal0
        pushstring "T"
        callproperty getChildByName, 1
        pushshort 400
        setproperty x
        getlocal0
        pushstring "A"
        callproperty getChildByName, 1
        getlocal0
        getproperty stopId
        callpropvoid stopTouchDrag, 1
        getlocal0
        pushstring "stopped"
        callpropvoid report, 1
        returnvoid
    }
    method at(name:String) : String {
        getlocal0
        pushscope
        getlocal0
        getlocal1
        callproperty getChildByName, 1
        coerce_a
        setlocal2
        getlocal2
        getproperty dropTarget
        coerce_a
        setlocal3
        getlocal1
        pushstring ":"
        add
        getlocal2
        getproperty x
        add
        pushstring ","
        add
        getlocal2
        getproperty y
        add
        pushstring ">"
        add
        getlocal3
        iffalse none
        getlocal3
        getproperty name
        jump named
    none:
        pushstring "-"
    named:
        add
        returnvalue
    }
    method show(e:*) : void {
        getlocal0
        pushscope
        getlocal0
        getlocal1
        getproperty type
        callpropvoid report, 1
        returnvoid
    }
    method report(what:String) : void {
        getlocal0
        pushscope
        findpropstrict trace
        getlocal1
        getlocal0
        pushstring "A"
        callproperty at, 1
        getlocal0
        pushstring "B"
        callproperty at, 1
        callpropvoid trace, 3
        returnvoid
    }
)";

struct DragStep {
    bool touch = true;
    TouchInput contact;
    PointerInput pointer;
};

DragStep Finger(TouchInput::Kind kind, int32_t id, double x, double y) { return {true, Contact(kind, id, x, y), {}}; }

DragStep Mouse(PointerInput::Kind kind, double x, double y) { return {false, {}, Pointer(kind, x, y)}; }

// A sprite dragged by a touch keeps to that touch alone, as the pointer's drag keeps to the
// pointer (the grab offset, lockCenter, bounds in whole pixels), until the touch ends or its
// drag is stopped; then it names what it was dropped on, each dragged sprite its own.
TEST(TouchDispatch, ATouchDragsTheSpriteItBeganOn)
{
    using T = TouchInput;
    using P = PointerInput;
    struct Case {
        const char* what;
        std::string setup;
        std::vector<DragStep> steps;
        Lines expected;
    } cases[] = {
        {"it follows its touch, not the pointer nor another touch, and ends with it",
         "",
         {Finger(T::kBegin, 1, 15, 15), Mouse(P::kMove, 100, 100), Finger(T::kBegin, 2, 150, 150),
          Finger(T::kMove, 2, 160, 160), Finger(T::kMove, 1, 215, 25), Finger(T::kEnd, 1, 35, 45),
          Finger(T::kBegin, 1, 150, 100), Finger(T::kMove, 1, 160, 100)},
         {"mouseMove A:10,10>- B:60,10>-", "touchMove A:10,10>- B:60,10>-", "touchMove A:210,20>T B:60,10>-",
          "touchEnd A:30,40>- B:60,10>-", "touchMove A:30,40>- B:60,10>-"}},
        {"lockCenter puts its origin under the touch",
         "        getlocal0\n        pushtrue\n        setproperty lock\n",
         {Finger(T::kBegin, 1, 15, 15), Finger(T::kMove, 1, 100, 50)},
         {"touchMove A:100,50>- B:60,10>-"}},
        {"bounds hold it, and the touch keeps its place on it coming back",
         "        getlocal0\n        findpropstrict \"kestrel.geom\"::Rectangle\n        pushbyte 0\n"
         "        pushbyte 0\n        pushbyte 50\n        pushdouble 40.7\n"
         "        constructprop \"kestrel.geom\"::Rectangle, 4\n        setproperty bounds\n",
         {Finger(T::kBegin, 1, 15, 15), Finger(T::kMove, 1, 200, 200), Finger(T::kMove, 1, 30, 30)},
         {"touchMove A:50,40>- B:60,10>-", "touchMove A:25,25>- B:60,10>-"}},
        {"stopping another touch's drag leaves it",
         "        getlocal0\n        pushint 2\n        setproperty stopId\n",
         {Finger(T::kBegin, 1, 15, 15), Finger(T::kBegin, 2, 150, 150), Mouse(P::kLeftDown, 300, 300),
          Finger(T::kMove, 1, 25, 25)},
         {"stopped A:10,10>- B:60,10>-", "touchMove A:20,20>- B:60,10>-"}},
        {"stopped, it learns what it is over now and stays",
         "        getlocal0\n        pushint 1\n        setproperty stopId\n",
         {Finger(T::kBegin, 1, 15, 15), Finger(T::kMove, 1, 215, 25), Mouse(P::kLeftDown, 300, 300),
          Finger(T::kMove, 1, 30, 30), Finger(T::kEnd, 1, 30, 30)},
         {"touchMove A:210,20>T B:60,10>-", "stopped A:210,20>- B:60,10>-", "touchMove A:210,20>- B:60,10>-",
          "touchEnd A:210,20>- B:60,10>-"}},
        {"a touch that is not under way drags nothing, nor does it once it comes",
         "        getlocal0\n        pushint 5\n        setproperty shift\n",
         {Finger(T::kBegin, 1, 15, 15), Finger(T::kMove, 1, 100, 100), Finger(T::kBegin, 6, 150, 150),
          Finger(T::kMove, 6, 160, 160)},
         {"touchMove A:10,10>- B:60,10>-", "touchMove A:10,10>- B:60,10>-"}},
        {"two touches drag two sprites at once",
         "",
         {Finger(T::kBegin, 1, 15, 15), Finger(T::kBegin, 2, 65, 15), Finger(T::kMove, 2, 215, 15),
          Finger(T::kMove, 1, 115, 115), Finger(T::kEnd, 2, 125, 125), Finger(T::kEnd, 1, 15, 115)},
         {"touchMove A:10,10>- B:210,10>T", "touchMove A:110,110>- B:210,10>T", "touchEnd A:110,110>- B:120,120>A",
          "touchEnd A:10,110>- B:120,120>A"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Movie m;
        m.host.SetTouchCapabilities(kBoth);
        MovieSpec spec;
        spec.source = DocumentSource(kDragCtor + c.setup, kDragMembers);
        m.Load(BuildMovie(spec));
        for (const DragStep& s : c.steps)
            s.touch ? m.host.DeliverTouch(s.contact) : m.host.DeliverPointer(s.pointer);
        EXPECT_EQ(m.lines, c.expected) << Joined(m.lines);
    }
}

}  // namespace
