// The touch and gesture events as scripts use them (made, cloned, shown, their stage points),
// and the counts of their listeners that tell the window whether to ask for touch input.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kestrel/api/DisplayObjectObject.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/api/tests/support/DocumentMovie.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/Toplevel.h"

using namespace kestrel_api_test;
using kestrel_api::DisplayObjectObject;

namespace {

// Wraps one instruction as an indented line with its newline, so the argument lists below can be
// joined with + and dropped straight into a constructor body.
std::string TouchOp(const std::string& op) { return "        " + op + "\n"; }
const std::string kTouchTrue = TouchOp("pushtrue");
const std::string kTouchFalse = TouchOp("pushfalse");
// The five keys of the gesture and touch events: ctrl, alt, shift, command, control.
const std::string kTouchKeys = kTouchTrue + kTouchFalse + kTouchTrue + kTouchFalse + kTouchTrue;
// The values alternate in the order kTouchKeys pushes them, so an event that swapped two
// neighbouring keys would print a different text.
const char kTouchKeysShown[] = "ctrlKey=true altKey=false shiftKey=true commandKey=false controlKey=true";
// The keys as they show when the constructor gets only a type and each flag keeps its default.
const char kTouchNoKeysShown[] = "ctrlKey=false altKey=false shiftKey=false commandKey=false controlKey=false";

// One construction to try. The code in args must push exactly argCount values, because
// constructprop takes that many off the stack and finds its receiver beneath them.
struct TouchClassRow {
    const char* name;
    std::string args;  // code that pushes the constructor's arguments
    int argCount;
    std::string shown;  // toString of the new event
};

std::string TouchQName(const char* name) { return std::string("\"kestrel.events\"::") + name; }

// Main makes the row's event and traces its toString, then a clone's toString, whether the
// clone is of the class and whether it is another object.
std::vector<std::string> TouchClassPlay(const TouchClassRow& row) {
    const std::string q = TouchQName(row.name);
    // The event stays in local 1 for the whole body. The second trace gets three values: the
    // clone's text, the istypelate result and the strictequals result. Each comes from its own
    // call to clone, so three clones are made and the original must survive all of them unchanged.
    const std::string ctor = "        findpropstrict " + q + "\n" + row.args + "        constructprop " + q + ", " +
                             std::to_string(row.argCount) + "\n        setlocal1\n" +
                             Trace("        getlocal1\n        callproperty toString, 0\n") +
                             "        findpropstrict trace\n"
                             "        getlocal1\n        callproperty clone, 0\n        callproperty toString, 0\n"
                             "        getlocal1\n        callproperty clone, 0\n        getlex " +
                             q +
                             "\n        istypelate\n        getlocal1\n        callproperty clone, 0\n"
                             "        getlocal1\n        strictequals\n        callpropvoid trace, 3\n";
    TestHeap();
    return kestrel_api_test::Play(ctor);
}

TEST(TouchEvents, EachClassIsMadeClonedAndShown) {
    // Each class has a row with a full argument list and a row with only the type. The full rows
    // pass bubbles=false and cancelable=true, the opposite of the defaults in the short rows, so
    // an ignored argument shows up. The stage points are 0 throughout, since none of these events
    // is dispatched. TouchEvent's nineteenth argument, a null, has no place in the text, and the
    // defaults differ by class: localX is NaN for TouchEvent but 0 for the gestures.
    const std::vector<TouchClassRow> rows = {
        {"TouchEvent",
         Str("touchBegin") + kTouchFalse + kTouchTrue + TouchOp("pushbyte 3") + kTouchTrue +
             TouchOp("pushdouble 10.5") + TouchOp("pushbyte 20") + TouchOp("pushbyte 2") + TouchOp("pushbyte 3") +
             TouchOp("pushdouble 0.5") + TouchOp("pushnull") + kTouchKeys + TouchOp("pushint 1000") + Str("pen") +
             TouchOp("pushnull") + kTouchTrue,
         20,
         std::string("[TouchEvent type=\"touchBegin\" bubbles=false cancelable=true eventPhase=2 touchPointID=3 "
                     "isPrimaryTouchPoint=true localX=10.5 localY=20 stageX=0 stageY=0 sizeX=2 sizeY=3 pressure=0.5 "
                     "relatedObject=null ") +
             kTouchKeysShown + " timestamp=1000 touchIntent=\"pen\" isTouchPointCanceled=true]"},
        {"TouchEvent", Str("touchEnd"), 1,
         std::string("[TouchEvent type=\"touchEnd\" bubbles=true cancelable=false eventPhase=2 touchPointID=0 "
                     "isPrimaryTouchPoint=false localX=NaN localY=NaN stageX=0 stageY=0 sizeX=NaN sizeY=NaN "
                     "pressure=NaN relatedObject=null ") +
             kTouchNoKeysShown + " timestamp=NaN touchIntent=null isTouchPointCanceled=false]"},
        {"GestureEvent",
         Str("gestureTwoFingerTap") + kTouchFalse + kTouchTrue + Str("begin") + TouchOp("pushbyte 4") +
             TouchOp("pushbyte 5") + kTouchKeys,
         11,
         std::string("[GestureEvent type=\"gestureTwoFingerTap\" bubbles=false cancelable=true eventPhase=2 "
                     "phase=\"begin\" localX=4 localY=5 stageX=0 stageY=0 ") +
             kTouchKeysShown + "]"},
        {"GestureEvent", Str("gestureTwoFingerTap"), 1,
         std::string("[GestureEvent type=\"gestureTwoFingerTap\" bubbles=true cancelable=false eventPhase=2 "
                     "phase=null localX=0 localY=0 stageX=0 stageY=0 ") +
             kTouchNoKeysShown + "]"},
        {"TransformGestureEvent",
         Str("gestureZoom") + kTouchFalse + kTouchTrue + Str("update") + TouchOp("pushbyte 4") + TouchOp("pushbyte 5") +
             TouchOp("pushdouble 1.5") + TouchOp("pushbyte 2") + TouchOp("pushbyte 30") + TouchOp("pushdouble -3") +
             TouchOp("pushbyte 7") + kTouchKeys + TouchOp("pushdouble 0.25"),
         17,
         std::string("[TransformGestureEvent type=\"gestureZoom\" bubbles=false cancelable=true eventPhase=2 "
                     "phase=\"update\" localX=4 localY=5 stageX=0 stageY=0 scaleX=1.5 scaleY=2 rotation=30 "
                     "offsetX=-3 offsetY=7 ") +
             kTouchKeysShown + " velocity=0.25]"},
        {"TransformGestureEvent", Str("gesturePan"), 1,
         std::string("[TransformGestureEvent type=\"gesturePan\" bubbles=true cancelable=false eventPhase=2 "
                     "phase=null localX=0 localY=0 stageX=0 stageY=0 scaleX=1 scaleY=1 rotation=0 offsetX=0 "
                     "offsetY=0 ") +
             kTouchNoKeysShown + " velocity=0]"},
        {"PressAndTapGestureEvent",
         Str("gesturePressAndTap") + kTouchFalse + kTouchTrue + Str("end") + TouchOp("pushbyte 4") +
             TouchOp("pushbyte 5") + TouchOp("pushbyte 6") + TouchOp("pushbyte 7") + kTouchKeys,
         13,
         std::string("[PressAndTapGestureEvent type=\"gesturePressAndTap\" bubbles=false cancelable=true "
                     "eventPhase=2 phase=\"end\" localX=4 localY=5 stageX=0 stageY=0 tapLocalX=6 tapLocalY=7 "
                     "tapStageX=0 tapStageY=0 ") +
             kTouchKeysShown + "]"},
    };
    for (const TouchClassRow& row : rows) {
        const std::vector<std::string> lines = TouchClassPlay(row);
        // A clone has to print exactly what its original does; "true false" then means it is of
        // the class but not the same object. The whole vector is compared, so a missing or an
        // extra trace line fails too.
        EXPECT_EQ(lines, (std::vector<std::string>{row.shown, row.shown + " true false"})) << row.name << "\n"
                                                                                           << Joined(lines);
    }
}

// A sprite at (100, 50) on the stage hears each event that Main makes and dispatches there; its
// listener traces the stage points, which follow the local ones through the sprite's place.
TEST(TouchEvents, TheStagePointsFollowTheTargetsPlace) {
    const std::string make = [] {
        std::string s;
        // Pushes the sprite first and the new event above it, the order callpropvoid needs for a
        // receiver and its one argument.
        auto dispatch = [&](const char* cls, const std::string& args, int count) {
            s += "        getlocal0\n        getproperty s\n        findpropstrict " + TouchQName(cls) + "\n" + args +
                 "        constructprop " + TouchQName(cls) + ", " + std::to_string(count) +
                 "\n        callpropvoid dispatchEvent, 1\n";
        };
        // 10.04 pixels are 200.8 twips, taken as 200.
        dispatch("TouchEvent",
                 Str("touchBegin") + kTouchFalse + kTouchFalse + TouchOp("pushbyte 1") + kTouchTrue +
                     TouchOp("pushdouble 10.04") + TouchOp("pushbyte 2"),
                 7);
        // Only localX is given, so localY keeps its default of 0 and the stage point is 100 + 5 =
        // 105 by 50 + 0 = 50.
        dispatch("TransformGestureEvent",
                 Str("gestureZoom") + kTouchFalse + kTouchFalse + Str("all") + TouchOp("pushbyte 5"), 5);
        // Two points are mapped here: the gesture's own (5, 6) becomes (105, 56) and the tap's (3,
        // 4) becomes (103, 54).
        dispatch("PressAndTapGestureEvent",
                 Str("gesturePressAndTap") + kTouchFalse + kTouchFalse + Str("all") + TouchOp("pushbyte 5") +
                     TouchOp("pushbyte 6") + TouchOp("pushbyte 3") + TouchOp("pushbyte 4"),
                 8);
        return s;
    }();
    // The same onEvent hears all three types. This code has to run before the dispatches, or
    // nothing would be traced.
    const std::string listen = [] {
        std::string s;
        for (const char* type : {"touchBegin", "gestureZoom", "gesturePressAndTap"})
            s += "        getlocal0\n        getproperty s\n" + Str(type) +
                 "        getlocal0\n        getproperty onEvent\n        callpropvoid addEventListener, 2\n";
        return s;
    }();
    // Main makes the sprite, places it and adds it to itself, then registers the listeners and
    // dispatches last. The events thus meet a sprite that already has its position and its parent.
    const std::string ctor =
        "        getlocal0\n        findpropstrict \"kestrel.display\"::Sprite\n"
        "        constructprop \"kestrel.display\"::Sprite, 0\n        setproperty s\n"
        "        getlocal0\n        getproperty s\n        pushbyte 100\n        setproperty x\n"
        "        getlocal0\n        getproperty s\n        pushbyte 50\n        setproperty y\n"
        "        getlocal0\n        getlocal0\n        getproperty s\n"
        "        callpropvoid addChild, 1\n" +
        listen + make;
    // The tap point is read only where the event has one.
    const std::string tap = "        getlocal1\n        getlex " + TouchQName("PressAndTapGestureEvent") +
                            "\n        istypelate\n        iffalse NOTAP\n" +
                            TraceLabelled("tap",
                                          "        getlocal1\n        getproperty tapStageX\n"
                                          "        getlocal1\n        getproperty tapStageY\n",
                                          2) +
                            "    NOTAP:\n";
    // Members for Main's class: the slot s that the constructor fills, and the listener, which
    // finds the event in local 1. The tap code sits between the first trace and the return, so a
    // tap line directly follows the heard line of its own event.
    const std::string listener = "    var s\n    method onEvent(e:*) : void {\n        getlocal0\n        pushscope\n" +
                                 TraceLabelled("heard",
                                               "        getlocal1\n        getproperty type\n"
                                               "        getlocal1\n        getproperty stageX\n"
                                               "        getlocal1\n        getproperty stageY\n",
                                               3) +
                                 tap + "        returnvoid\n    }\n";
    TestHeap();
    const std::vector<std::string> lines = kestrel_api_test::Play(ctor, listener);
    // For touchBegin, 10.04 pixels are cut to 200 twips, which is 10 pixels, so x is 100 + 10 =
    // 110 and y is 50 + 2 = 52. Only the last event adds a tap line.
    EXPECT_EQ(lines, (std::vector<std::string>{"heard touchBegin 110 52", "heard gestureZoom 105 50",
                                               "heard gesturePressAndTap 105 56", "tap 103 54"}))
        << Joined(lines);
}

// Reads a public member by name through the toplevel. For a method name such as onEvent or stop
// the result is a function object that can be passed as a listener.
corvex::Atom TouchMember(PlayerAvmCore* c, corvex::ScriptObject* o, const char* name) {
    return c->playerToplevel()->getpublicproperty(o->toAtom(), c->internConstantStringLatin1(name));
}

// The cast is unchecked, so the named member must already hold a display object; here that is s,
// which Main's constructor fills.
DisplayObjectObject* TouchMemberObject(PlayerAvmCore* c, corvex::ScriptObject* o, const char* name) {
    return static_cast<DisplayObjectObject*>(corvex::atomPtr(TouchMember(c, o, name)));
}

// Main's constructor registers listeners of its movie: on itself (on the stage) touchTap for
// both phases and mouseDown, on the sprite s (off the stage) touchBegin once, gestureZoom
// twice (the second is no new registration) and proximityOver.
std::string TouchCountedCtor() {
    struct Registration {
        bool onS;
        const char* type;
        // Optional arguments in the order capture, priority. The count field must be 2, for the
        // type and the listener, plus the number of values pushed here.
        const char* more;  // arguments after the listener
        int count;
    };
    // The two touchTap entries differ in phase and so count as two, while mouseDown counts as
    // neither touch nor gesture: Main has 2 touch listeners. On s, touchBegin and proximityOver
    // make 2 touch listeners. The second gestureZoom has the same listener and phase as the first
    // and differs only in priority, so the gesture count stays 1.
    const Registration registrations[] = {
        {false, "touchTap", "        pushtrue\n", 3},
        {false, "touchTap", "", 2},
        {false, "mouseDown", "", 2},
        {true, "touchBegin", "", 2},
        {true, "gestureZoom", "", 2},
        {true, "gestureZoom", "        pushfalse\n        pushbyte 5\n", 4},
        {true, "proximityOver", "", 2},
    };
    // The sprite is stored in s but not added to Main, which leaves its listeners out of the
    // stage's counts at first.
    std::string s =
        "        getlocal0\n        findpropstrict \"kestrel.display\"::Sprite\n"
        "        constructprop \"kestrel.display\"::Sprite, 0\n        setproperty s\n";
    for (const Registration& r : registrations)
        s += std::string("        getlocal0\n") + (r.onS ? "        getproperty s\n" : "") + Str(r.type) +
             "        getlocal0\n        getproperty onEvent\n" + r.more + "        callpropvoid addEventListener, " +
             std::to_string(r.count) + "\n";
    return s;
}

// Weak listeners on Main (on the stage): closures of clips that only `kept` holds.
__attribute__((noinline)) void AddWeakTouchListeners(PlayerAvmCore* c, DisplayObjectObject* root, int n,
                                                     KeptValues& kept) {
    // The function is kept out of line so that its clip pointers live in a frame that is gone by
    // the time the caller collects. Inlined, they could linger in the test's own frame, where the
    // stack scan would find them and keep the clips alive.
    corvex::ClassClosure* clips = c->findClassByName("kestrel.display.MovieClip");
    for (int i = 0; i < n; ++i) {
        corvex::ScriptObject* clip = clips->constructObject();
        // The clip is held before its method is read and registered, because the weak registration
        // will not keep it alive.
        kept.Keep(clip->toAtom());
        // Each clip gives its own stop closure, so the n registrations have n different listeners.
        // One shared listener would be taken as a repeat and counted once.
        corvex::ScriptObject* stop = static_cast<corvex::ScriptObject*>(corvex::atomPtr(TouchMember(c, clip, "stop")));
        // The last argument makes the registration weak; the false before the priority of 0
        // selects the phase without capture.
        root->addEventListener(c->internConstantStringLatin1("touchMove"), stop, false, 0, true);
    }
}

TEST(TouchEvents, TheListenerCountsFollowTheListenersAndTheStage) {
    MovieSpec spec;
    spec.source =
        DocumentSource(TouchCountedCtor(), "    var s\n    method onEvent(e:*) : void {\n        returnvoid\n    }\n");
    TestHeap();
    Movie m(BuildMovie(spec));
    corvex::GCEnterScope entered(&m.gc);
    DisplayObjectObject* root = m.host.RootClip();
    ASSERT_NE(root, nullptr);
    PlayerAvmCore* c = m.host.core();
    // A change and the counts expected after it. The first three are what the objects themselves
    // hold, on the stage or not; the last two are the core's totals, to which only objects on the
    // stage add.
    struct Step {
        const char* what;
        std::function<void(DisplayObjectObject* s, corvex::ScriptObject* listener)> change;
        int rootTouch, sTouch, sGesture, stageTouch, stageGesture;
    };
    // The steps run in order, each starting from the state the one before it left. When s joins
    // the stage, the totals become 2 + 2 = 4 touch and 0 + 1 = 1 gesture; when it leaves they drop
    // back to 2 and 0, though its own counts do not change.
    const std::vector<Step> steps = {
        {"as registered", nullptr, 2, 2, 1, 2, 0},
        {"s goes on the stage", [&](DisplayObjectObject* s, corvex::ScriptObject*) { root->attachChild(s, 0); }, 2, 2,
         1, 4, 1},
        {"s's gesture listener goes",
         [&](DisplayObjectObject* s, corvex::ScriptObject* l) {
             // One removal brings the gesture count from 1 to 0, which also shows that the
             // repeated gestureZoom registration left no second entry behind.
             s->removeEventListener(c->internConstantStringLatin1("gestureZoom"), l, false);
         },
         2, 2, 0, 4, 0},
        {"a listener that was never there",
         [&](DisplayObjectObject* s, corvex::ScriptObject* l) {
             // touchBegin was registered without capture, so asking for the capture phase matches
             // nothing and no count may move.
             s->removeEventListener(c->internConstantStringLatin1("touchBegin"), l, true);
         },
         2, 2, 0, 4, 0},
        {"one on the stage is added",
         [&](DisplayObjectObject* s, corvex::ScriptObject* l) {
             s->addEventListener(c->internConstantStringLatin1("gestureSwipe"), l, false, 0, false);
         },
         2, 2, 1, 4, 1},
        {"s leaves the stage", [&](DisplayObjectObject*, corvex::ScriptObject*) { root->detachChildAt(0); }, 2, 2, 1, 2,
         0},
        // s keeps its node off the stage: what it hears there is counted when it is back, once.
        {"one off the stage is added",
         [&](DisplayObjectObject* s, corvex::ScriptObject* l) {
             s->addEventListener(c->internConstantStringLatin1("touchOut"), l, false, 0, false);
         },
         2, 3, 1, 2, 0},
        {"s comes back", [&](DisplayObjectObject* s, corvex::ScriptObject*) { root->attachChild(s, 0); }, 2, 3, 1, 5,
         1},
        {"s leaves again", [&](DisplayObjectObject*, corvex::ScriptObject*) { root->detachChildAt(0); }, 2, 3, 1, 2, 0},
        {"the movie's listeners go",
         [&](DisplayObjectObject* s, corvex::ScriptObject*) {
             // Each object is cleared by its own call, as s is off the stage here. The touchOut
             // and gestureSwipe listeners, added by the steps and not by the movie's script, stay
             // on s and give its 1 and 1. Main is left with none.
             root->RemoveListenersOfMovie(&m.movie);
             s->RemoveListenersOfMovie(&m.movie);
         },
         0, 1, 1, 0, 0},
    };
    for (const Step& step : steps) {
        // The steps depend on each other, so the test stops at the first one that cannot run.
        ASSERT_TRUE(c->callIntoScript([&] {
            DisplayObjectObject* s = TouchMemberObject(c, root, "s");
            // onEvent is read afresh in every step, and the removal above relies on it matching
            // the listener that the constructor registered.
            corvex::ScriptObject* listener =
                static_cast<corvex::ScriptObject*>(corvex::atomPtr(TouchMember(c, root, "onEvent")));
            if (step.change) step.change(s, listener);
            EXPECT_EQ(root->GetTouchListenerCount(), step.rootTouch) << step.what;
            // No step gives Main a gesture listener, so its count is a fixed 0 and needs no column
            // in the table.
            EXPECT_EQ(root->GetGestureListenerCount(), 0) << step.what;
            EXPECT_EQ(s->GetTouchListenerCount(), step.sTouch) << step.what;
            EXPECT_EQ(s->GetGestureListenerCount(), step.sGesture) << step.what;
        }));
        EXPECT_EQ(c->stageTouchListeners.touch, step.stageTouch) << step.what;
        EXPECT_EQ(c->stageTouchListeners.gesture, step.stageGesture) << step.what;
    }
    // Weak listeners on Main count while their clips are held, whatever the collector does
    // meanwhile; once let go, a collection takes them.
    constexpr int kListeners = 64;
    {
        // The inner scope sets how long the clips are held: they are let go where it closes,
        // before the later collections.
        KeptValues clips(&m.gc);
        ASSERT_TRUE(c->callIntoScript([&] { AddWeakTouchListeners(c, root, kListeners, clips); }));
        // A collection while the clips are held must not cost a single listener. Main had none
        // left after the last step, so the count is exactly 64.
        m.gc.collect();
        int32_t before = 0;
        ASSERT_TRUE(c->callIntoScript([&] { before = root->GetTouchListenerCount(); }));
        EXPECT_EQ(before, kListeners);
        EXPECT_EQ(c->stageTouchListeners.touch, kListeners);
    }
    m.gc.collect();
    m.gc.collect();
    // It starts at the full 64, so a count that was never read would fail the limit of 32 below.
    int32_t after = kListeners;
    ASSERT_TRUE(c->callIntoScript([&] { after = root->GetTouchListenerCount(); }));
    // The stack scan may keep a few clips; most are gone, and the stage's count is the same.
    EXPECT_LE(after, kListeners / 2);
    // This check is exact, unlike the one above. Main is on the stage and s is not, so however
    // many clips survive, the total must equal Main's own count; the touchOut listener still on s
    // adds nothing.
    EXPECT_EQ(c->stageTouchListeners.touch, after);
}

}  // namespace
