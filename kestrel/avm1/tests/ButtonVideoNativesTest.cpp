/*
 * Builds a small movie in memory with one button and two placements of one video, plays it, and
 * compares what its script traced with the expected text. Script is composed from Code fragments,
 * which emit actions when the movie is assembled, so one fragment can be reused in many scripts.
 * The table-driven tests make a new player for each case, because a script's writes stay in the
 * movie it ran in. Where traced text alone would not settle a point, the tests also look at the
 * display object, the display list's focus and mouse state, or the interpreter's handler mask.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/render/SObject.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace {

using namespace avm1test;
using swftest::ButtonRecord;
using swftest::Matrix;
using swftest::SwfBuilder;
using swftest::Writer;

using Player = MoviePlayer<>;

constexpr uint16_t kTagDefineVideoStream = 60;
// These are bits, so one record can serve several states: kOver | kDown is 0x6, which shows the
// same shape for both.
constexpr uint8_t kUp = 0x1, kOver = 0x2, kDown = 0x4, kHit = 0x8;
// Script counts depths from -16384, so a button placed here answers getDepth with 10 - 16384 =
// -16374. The tests also use this depth to find the button's display object.
constexpr int32_t kButtonDepth = 10;

// A movie of `version` with button 20 placed as "btn" at (30, 40) pixels on display depth 10,
// and video 30 (deblocking 2, smoothing off) placed twice, as "vid" and "vid2"; `script`
// runs on the first frame, after which the movie stops.
std::vector<uint8_t> ButtonVideoMovie(uint8_t version, const Code& script) {
    SwfBuilder swf(version);
    swf.DefineShape(1, {0, 400, 0, 400}).DefineShape(2, {0, 400, 0, 400});
    // Each record gives states, character and depth. Shape 1 is drawn for up, and shape 2 for over
    // and down. The hit record is the area that reacts to the pointer and is not drawn.
    swf.DefineButton2(20, false, {{kUp, 1, 1, {}}, {uint8_t(kOver | kDown), 2, 2, {}}, {kHit, 1, 3, {}}}, {});
    // The fields are the id, the frame count, width, height, flags and codec. In the flags, bit 0
    // is smoothing and the bits above it are deblocking, so 2 << 1 is 4: deblocking 2 with
    // smoothing off. The frame count is 0, so the definition brings no pictures of its own.
    swf.Tag(kTagDefineVideoStream, Writer().U16(30).U16(0).U16(160).U16(120).U8(2 << 1).U8(2).bytes);
    Matrix m;
    // Matrix offsets are in twips, 20 to a pixel: 600 / 20 = 30 and 800 / 20 = 40, the _x and _y
    // the script reads.
    m.tx = 600;
    m.ty = 800;
    const std::string btn = "btn", vid = "vid", vid2 = "vid2";
    swf.PlaceObject2(kButtonDepth, 20, &m, &btn);
    swf.PlaceObject2(12, 30, nullptr, &vid);
    // This is a second placement of the same character 30, not a second definition. It lets a test
    // write through one instance and read through the other.
    swf.PlaceObject2(13, 30, nullptr, &vid2);
    ActionAssembler a;
    script(a);
    a.Op(kActionStop);
    swf.DoAction(a.Bytes()).ShowFrame();
    return swf.Build();
}

// Yields the native function at this class and index of the table. The tests invoke it through
// "call", so the first argument they pass there becomes the receiver.
Code Native(int32_t cls, int32_t index) { return Global("ASnative", {I(cls), I(index)}); }
Code Tracer(const char* text) { return Fn({}, Out(S(text))); }
// Traces `text`, then each argument (a clip by its path).
Code ArgTracer(const char* text, std::vector<std::string> params = {"x"}) {
    std::vector<Code> body = {Out(S(text))};
    // The name is captured by value, since the fragment runs later, when the function's body is
    // assembled, and a reference to the loop's element could be gone by then.
    for (const std::string& p : params) body.push_back([p](ActionAssembler& a) { a.GetVar(p.c_str()).Trace(); });
    return Fn(params, Seq(body));
}

TEST(ButtonNatives, ButtonsAreButtonObjectsWithTheirProperties) {
    struct PropertyCase {
        const char* name;
        Code script;
        const char* expect;
    };
    const Code btn = Var("btn");
    // The less obvious expectations: tabIndex 3.9 is cut to 3, and writing undefined unsets it.
    // The grid's 3.5 and 10.56 read back as the whole pixels 3 and 10, and the result is a new
    // Rectangle even though a plain object was assigned. A button made with new Button passes
    // instanceof, but it has no display object to store a tabIndex in or take a depth from, so
    // both read undefined.
    const std::vector<PropertyCase> cases = {
        {"a Button, not a MovieClip",
         Seq({Out(Op2(btn, Var("Button"), kActionInstanceOf)), Out(Op2(btn, Var("MovieClip"), kActionInstanceOf)),
              Out(TypeOf(btn))}),
         "true\nfalse\nobject\n"},
        {"display properties as clips have them",
         Seq({Out(Get(btn, S("_x"))), Out(Get(btn, S("_y"))), Put(btn, S("_x"), I(50)), Out(Get(btn, S("_x"))),
              Out(Get(btn, S("_name"))), Out(Get(btn, S("_target")))}),
         "30\n40\n50\nbtn\n/btn\n"},
        {"no frames of its own",
         Seq({Out(Get(btn, S("_currentframe"))), Out(Get(btn, S("_totalframes"))), Out(Get(btn, S("_framesloaded"))),
              Out(Get(btn, S("_droptarget")))}),
         "undefined\nundefined\nundefined\nundefined\n"},
        {"the prototype's switches", Seq({Out(Get(btn, S("enabled"))), Out(Get(btn, S("useHandCursor")))}),
         "true\ntrue\n"},
        {"getDepth in script depths", Out(Call(btn, "getDepth")), "-16374\n"},
        {"tabIndex: unset, truncated, unset again",
         Seq({Out(Get(btn, S("tabIndex"))), Put(btn, S("tabIndex"), D(3.9)), Out(Get(btn, S("tabIndex"))),
              Put(btn, S("tabIndex"), U), Out(Get(btn, S("tabIndex")))}),
         "undefined\n3\nundefined\n"},
        {"blendMode and cacheAsBitmap",
         Seq({Out(Get(btn, S("blendMode"))), Put(btn, S("blendMode"), S("multiply")), Out(Get(btn, S("blendMode"))),
              Out(Get(btn, S("cacheAsBitmap"))), Put(btn, S("cacheAsBitmap"), B(true)),
              Out(Get(btn, S("cacheAsBitmap")))}),
         "normal\nmultiply\nfalse\ntrue\n"},
        {"filters start empty", Out(Length(Get(btn, S("filters")))), "0\n"},
        {"scale9Grid: unset, set in pixels, taken away",
         Seq({Out(Get(btn, S("scale9Grid"))),
              Put(btn, S("scale9Grid"), Obj({{"x", I(2)}, {"y", D(3.5)}, {"width", D(10.56)}, {"height", I(12)}})),
              Let("g", Get(btn, S("scale9Grid"))),
              Out(Op2(Var("g"), Get(Get(Var("kestrel"), S("geom")), S("Rectangle")), kActionInstanceOf)),
              Out(Joined(Arr({Get(Var("g"), S("x")), Get(Var("g"), S("y")), Get(Var("g"), S("width")),
                              Get(Var("g"), S("height"))}))),
              Put(btn, S("scale9Grid"), N), Out(Get(btn, S("scale9Grid")))}),
         "undefined\ntrue\n2|3|10|12\nundefined\n"},
        {"a button made by script is a Button without a display object",
         Seq({Let("b", New("Button", {})), Put(Var("b"), S("tabIndex"), I(5)), Out(Get(Var("b"), S("tabIndex"))),
              Out(Op2(Var("b"), Var("Button"), kActionInstanceOf)), Out(Call(Var("b"), "getDepth"))}),
         "undefined\ntrue\nundefined\n"},
        {"a plain getDepth call on another object answers nothing",
         Out(Call(Get(Get(Var("Button"), S("prototype")), S("getDepth")), "call", {Obj({})})), "undefined\n"},
    };
    for (const PropertyCase& c : cases) {
        // The first frame runs while the player is constructed, so the traced text is complete on
        // the next line.
        Player p(ButtonVideoMovie(8, c.script));
        EXPECT_EQ(p.out, c.expect) << c.name;
    }
}

// The grid belongs to buttons of version 8 movies: code of version 8 asking a button of an
// older movie reads nothing and sets nothing.
TEST(ButtonNatives, TheGridIsThatOfAButtonOfAVersion8Movie) {
    const Code btn = Var("btn");
    // This is run as a separate block instead of inside the movie, so that the code's version can
    // stay at 8 while the movie's version changes.
    const Code script = Seq({Put(btn, S("scale9Grid"), Obj({{"x", I(2)}, {"y", I(3)}, {"width", I(10)}, {"height", I(12)}})),
                             Out(TypeOf(Get(btn, S("scale9Grid"))))});
    const struct {
        uint8_t movieVersion;
        const char* expect;
        bool gridSet;
    } cases[] = {{8, "object\n", true}, {7, "undefined\n", false}};
    for (const auto& c : cases) {
        Player p(ButtonVideoMovie(c.movieVersion, Seq({})));
        ActionAssembler a;
        script(a);
        // The 8 is the version the code runs as, whatever c.movieVersion is. For the version 7
        // movie this gives version 8 code acting on an older button.
        ASSERT_TRUE(p.runner.Interp().RunBlock(a.Bytes().data(), int32_t(a.Bytes().size()), 8, p.movie.get()));
        EXPECT_EQ(p.out, c.expect) << int(c.movieVersion);
        ASSERT_NE(p.At(kButtonDepth), nullptr);
        // Looks at the stored grid itself: an undefined read in script would not show whether the
        // write had been dropped or merely hidden.
        EXPECT_EQ(!p.At(kButtonDepth)->Aux().scale9Grid.IsEmpty(), c.gridSet) << int(c.movieVersion);
    }
}

// The button's handlers trace their names; the pointer's steps (over the button or not, the
// button down or not) then run the queued events.
TEST(ButtonNatives, PointerTransitionsCallTheButtonsHandlers) {
    // One sample of the pointer. Events come from the change between one sample and the next, so
    // the order of the steps matters.
    struct Step {
        bool over;
        bool down;
    };
    struct EventCase {
        const char* name;
        Code setup;
        std::vector<Step> steps;
        const char* expect;
    };
    const Code btn = Var("btn");
    const Code handlers =
        Seq({Put(btn, S("onRollOver"), Tracer("rollOver")), Put(btn, S("onRollOut"), Tracer("rollOut")),
             Put(btn, S("onPress"), Tracer("press")), Put(btn, S("onRelease"), Tracer("release")),
             Put(btn, S("onReleaseOutside"), Tracer("releaseOutside")), Put(btn, S("onDragOut"), Tracer("dragOut")),
             Put(btn, S("onDragOver"), Tracer("dragOver"))});
    // In the drag case, leaving with the button held gives dragOut, coming back gives dragOver,
    // and letting go outside gives releaseOutside in place of release and rollOut. With
    // trackAsMenu the button is let go as soon as the pointer leaves it, so the last step, where
    // the mouse button comes up outside, finds nothing pressed and traces nothing after dragOut.
    const std::vector<EventCase> cases = {
        {"over, press, release, out",
         handlers,
         {{true, false}, {true, true}, {true, false}, {false, false}},
         "rollOver\npress\nrelease\nrollOut\n"},
        {"dragged out, back and released outside",
         handlers,
         {{true, false}, {true, true}, {false, true}, {true, true}, {false, true}, {false, false}},
         "rollOver\npress\ndragOut\ndragOver\ndragOut\nreleaseOutside\n"},
        {"disabled: nothing",
         Seq({handlers, Put(btn, S("enabled"), B(false))}),
         {{true, false}, {true, true}, {true, false}},
         ""},
        {"enabled again",
         Seq({handlers, Put(btn, S("enabled"), B(false)), Put(btn, S("enabled"), B(true))}),
         {{true, false}, {true, true}},
         "rollOver\npress\n"},
        {"trackAsMenu: leaving while down releases it",
         Seq({handlers, Put(btn, S("trackAsMenu"), B(true))}),
         {{true, false}, {true, true}, {false, true}, {false, false}},
         "rollOver\npress\ndragOut\n"},
    };
    for (const EventCase& c : cases) {
        Player p(ButtonVideoMovie(8, c.setup));
        SObject* button = p.At(kButtonDepth);
        ASSERT_NE(button, nullptr) << c.name;
        p.out.clear();
        for (const Step& s : c.steps) {
            // A null target means that the pointer is over no button. TrackButton queues the
            // handlers' events and RunQueued executes them. Doing both for each step makes the
            // trace follow the steps one by one.
            p.list.TrackButton(s.over ? button : nullptr, s.down);
            p.runner.RunQueued();
        }
        EXPECT_EQ(p.out, c.expect) << c.name;
    }
}

TEST(ButtonNatives, TrackAsMenuOfTheScriptObjectDecidesTheDragOut) {
    // The same moves are made for both settings: over, press, then out with the button held. An
    // ordinary button stays captured in kButtonOutDown, waiting for a return or a release outside,
    // while a menu button drops to kButtonIdle. The state changes inside TrackButton, so no queued
    // script has to run first.
    for (bool menu : {false, true}) {
        Player p(ButtonVideoMovie(8, Put(Var("btn"), S("trackAsMenu"), B(menu))));
        SObject* button = p.At(kButtonDepth);
        ASSERT_NE(button, nullptr);
        p.list.TrackButton(button, false);
        p.list.TrackButton(button, true);
        p.list.TrackButton(nullptr, true);
        EXPECT_EQ(p.list.mouseTrack.state, menu ? SObject::kButtonIdle : SObject::kButtonOutDown) << menu;
    }
}

TEST(ButtonNatives, FocusChangesTellBothSidesAndSelectionsListeners) {
    const Code btn = Var("btn");
    // Traced through: the first setFocus tells the button it was null before, then tells the
    // listener null and the button, and returns true. Focusing the same button again returns true
    // but calls no handler. Clearing the focus tells the button that it went to null, then tells
    // the listener the button and null. In both moves the clip's own handler comes before the
    // listener.
    const Code script =
        Seq({Put(btn, S("onSetFocus"), ArgTracer("set, was")), Put(btn, S("onKillFocus"), ArgTracer("killed, now")),
             Let("l", Obj({})), Put(Var("l"), S("onSetFocus"), ArgTracer("selection", {"a", "b"})),
             Do(Call(Var("Selection"), "addListener", {Var("l")})), Out(Call(Var("Selection"), "setFocus", {btn})),
             Out(Call(Var("Selection"), "getFocus")), Out(Call(Var("Selection"), "setFocus", {btn})),
             Out(Call(Var("Selection"), "setFocus", {N}))});
    Player p(ButtonVideoMovie(8, script));
    EXPECT_EQ(p.out,
              "set, was\nnull\nselection\nnull\n_level0.btn\ntrue\n_level0.btn\ntrue\n"
              "killed, now\nnull\nselection\n_level0.btn\nnull\ntrue\n");
}

// Selection.setFocus moves the one focus of the list: the script objects of an ActionScript 3
// movie beside it hear where it went from and to, after this movie's own handlers.
TEST(ButtonNatives, SelectionsFocusMovesAreHeardByTheOtherLanguage) {
    Player p(ButtonVideoMovie(8, Put(Var("btn"), S("onSetFocus"), Tracer("set"))));
    SObject* button = p.At(kButtonDepth);
    ASSERT_NE(button, nullptr);
    std::vector<std::pair<SObject*, SObject*>> moves;
    std::vector<std::string> heardAfter;
    // Keeps a copy of the text traced so far at each move, which is how the order of the calls is
    // checked: "set\n" at the first move shows that the button's handler had run and setFocus had
    // not yet returned.
    p.list.script3Focus.moved = [&](SObject* from, SObject* to) {
        moves.emplace_back(from, to);
        heardAfter.push_back(p.out);
    };
    const std::string out = RunOnMainTimeline(
        p,
        Seq({Out(Call(Var("Selection"), "setFocus", {Var("btn")})), Out(Call(Var("Selection"), "setFocus", {Var("btn")})),
             Out(Call(Var("Selection"), "setFocus", {N}))}),
        8);
    EXPECT_EQ(out, "set\ntrue\ntrue\ntrue\n");
    // There were three setFocus calls but two moves, since focusing the button that already has
    // the focus moves nothing.
    EXPECT_EQ(moves, (std::vector<std::pair<SObject*, SObject*>>{{nullptr, button}, {button, nullptr}}));
    EXPECT_EQ(heardAfter, (std::vector<std::string>{"set\n", "set\ntrue\ntrue\n"}));
    // The callback refers to the local vectors, which are destroyed before the player because they
    // were declared after it. Clearing it keeps a late focus move from reaching them.
    p.list.script3Focus.moved = nullptr;
}

// Movies before version 6 give the focus to the first button of the clip named, and name a
// focused button by the clip that holds it; the main timeline is no such clip: null.
TEST(ButtonNatives, AnOlderMoviesButtonOnTheMainTimelineIsNotNamed) {
    Player p(ButtonVideoMovie(5, Seq({Out(Call(Var("Selection"), "setFocus", {S("_level0")})),
                                      Out(Call(Var("Selection"), "getFocus"))})));
    EXPECT_EQ(p.out, "true\nnull\n");
    // Script got null from getFocus, so the list is asked directly: the focus did reach the
    // button, and it is just the name that is withheld.
    ASSERT_NE(p.list.keyboardFocus, nullptr);
    EXPECT_EQ(p.list.keyboardFocus->kind, kCharButton);
}

// A clip that the losing side's onKillFocus removes takes no focus: it hears nothing and the
// listeners hear that the focus went nowhere.
TEST(ButtonNatives, AFocusTakerRemovedByOnKillFocusTakesNoFocus) {
    const Code btn = Var("btn"), other = Var("other");
    // The listener is added after the button takes the focus, so it hears of the second move
    // alone. focusEnabled is needed because an empty clip would not otherwise accept the focus.
    // The missing "set, was" in the expected text shows that the removed clip heard nothing.
    const Code script =
        Seq({Let("other", Call(Var("this"), "createEmptyMovieClip", {S("other"), I(5)})),
             Put(other, S("focusEnabled"), B(true)), Put(other, S("onSetFocus"), ArgTracer("set, was")),
             Put(btn, S("onKillFocus"), Fn({}, Seq({Out(S("killed")), Do(Call(other, "removeMovieClip"))}))),
             Let("l", Obj({})), Put(Var("l"), S("onSetFocus"), ArgTracer("selection", {"a", "b"})),
             Do(Call(Var("Selection"), "setFocus", {btn})), Do(Call(Var("Selection"), "addListener", {Var("l")})),
             Do(Call(Var("Selection"), "setFocus", {other})), Out(Call(Var("Selection"), "getFocus"))});
    Player p(ButtonVideoMovie(8, script));
    EXPECT_EQ(p.out, "killed\nselection\n_level0.btn\nnull\nnull\n");
}

// Hiding a clip takes the focus away when it is on the clip or below it: the holder hears
// that it lost it, and what stays shown keeps it.
TEST(ButtonNatives, HidingAClipTakesTheFocusOnOrBelowIt) {
    struct HideCase {
        const char* name;
        Code focus;
        Code hide;
        const char* expect;
        bool focused;
    };
    const Code btn = Var("btn"), c = Var("c"), field = Get(Var("c"), S("t"));
    const Code setup = Seq({Let("c", Call(Var("this"), "createEmptyMovieClip", {S("c"), I(5)})),
                            Do(Call(c, "createTextField", {S("t"), I(1), I(0), I(0), I(100), I(20)})),
                            Put(btn, S("onKillFocus"), ArgTracer("killed, now"))});
    // The last traced line is what getFocus answers after the hide step. Just the button case
    // traces more, as the button has an onKillFocus that reports null as the new holder. A write
    // of 0 to _visible hides like false, while NaN leaves the clip as it was.
    const std::vector<HideCase> cases = {
        {"the parent of the focused text field", field, Put(c, S("_visible"), B(false)), "null\n", false},
        {"the focused text field itself", field, Put(field, S("_visible"), I(0)), "null\n", false},
        {"the focused button, which hears of it", btn, Put(btn, S("_visible"), B(false)),
         "killed, now\nnull\nnull\n", false},
        {"another clip", field, Put(btn, S("_visible"), B(false)), "_level0.c.t\n", true},
        {"shown again", field, Put(c, S("_visible"), B(true)), "_level0.c.t\n", true},
        {"NaN changes nothing", field, Put(c, S("_visible"), D(NAN)), "_level0.c.t\n", true},
    };
    for (const HideCase& hc : cases) {
        Player p(ButtonVideoMovie(8, Seq({setup, Do(Call(Var("Selection"), "setFocus", {hc.focus})), hc.hide,
                                          Out(Call(Var("Selection"), "getFocus"))})));
        EXPECT_EQ(p.out, hc.expect) << hc.name;
        EXPECT_EQ(p.list.keyboardFocus != nullptr, hc.focused) << hc.name;
        // When the focus is lost, the list's tabFocus must be empty too, not just keyboardFocus.
        if (!hc.focused)
            EXPECT_EQ(p.list.tabFocus, nullptr) << hc.name;
    }
}

TEST(VideoNatives, VideosShareTheirCharactersRenderFlags) {
    struct VideoCase {
        const char* name;
        Code script;
        const char* expect;
    };
    const Code vid = Var("vid"), vid2 = Var("vid2");
    // The flags live in the character, so a write through vid is read through vid2. Deblocking is
    // cut to a whole number and clamped: 12 gives 7, -1 and NaN give 0, and 4.8 gives 4. In the
    // native table each property takes a getter and then a setter: 36 and 37 are smoothing, 38 and
    // 39 deblocking. A receiver that is no video gets undefined.
    const std::vector<VideoCase> cases = {
        {"a Video", Seq({Out(Op2(vid, Var("Video"), kActionInstanceOf)), Out(Get(vid, S("_name")))}), "true\nvid\n"},
        {"the definition's flags", Seq({Out(Get(vid, S("deblocking"))), Out(Get(vid, S("smoothing")))}), "2\nfalse\n"},
        {"deblocking clamped to 0..7 and shared",
         Seq({Put(vid, S("deblocking"), I(12)), Out(Get(vid, S("deblocking"))), Out(Get(vid2, S("deblocking"))),
              Put(vid, S("deblocking"), I(-1)), Out(Get(vid, S("deblocking"))), Put(vid, S("deblocking"), D(NAN)),
              Out(Get(vid, S("deblocking"))), Put(vid, S("deblocking"), D(4.8)), Out(Get(vid2, S("deblocking")))}),
         "7\n7\n0\n0\n4\n"},
        {"smoothing keeps deblocking",
         Seq({Put(vid, S("smoothing"), B(true)), Out(Get(vid2, S("smoothing"))), Out(Get(vid, S("deblocking"))),
              Put(vid, S("smoothing"), I(0)), Out(Get(vid, S("smoothing")))}),
         "true\n2\nfalse\n"},
        {"no frame source: no size, clear and attachVideo change nothing",
         Seq({Out(Get(vid, S("width"))), Out(Get(vid, S("height"))), Do(Call(vid, "clear")),
              Do(Call(vid, "attachVideo", {Obj({})})), Do(Call(vid, "attachVideo", {N})), Put(vid, S("width"), I(5)),
              Out(Get(vid, S("width"))), Out(Get(vid, S("deblocking")))}),
         "undefined\nundefined\nundefined\n2\n"},
        // The accessors are the table's pairs from 32: width, height, smoothing, deblocking.
        {"the accessors through the table",
         Seq({Do(Call(Native(667, 39), "call", {vid, I(12)})), Out(Call(Native(667, 38), "call", {vid})),
              Out(Get(vid2, S("deblocking"))), Do(Call(Native(667, 37), "call", {vid, B(true)})),
              Out(Call(Native(667, 36), "call", {vid2})), Out(TypeOf(Call(Native(667, 32), "call", {vid}))),
              Out(TypeOf(Call(Native(667, 38), "call", {Obj({})})))}),
         "7\n7\ntrue\nundefined\nundefined\n"},
        {"a plain object is no video", Out(Call(Get(Get(Var("Video"), S("prototype")), S("clear")), "call", {Obj({})})),
         "undefined\n"},
    };
    for (const VideoCase& c : cases) {
        Player p(ButtonVideoMovie(8, c.script));
        EXPECT_EQ(p.out, c.expect) << c.name;
    }
}

}  // namespace

namespace {

// The class name the player shows for the objects of buttons, videos and text fields (the
// debugger's views and the serializers read it) is their own class's.
TEST(ButtonNatives, ButtonsVideosAndTextFieldsAreNamedByTheirClass) {
    Player p(ButtonVideoMovie(8, Do(Call(Var("_root"), "createTextField", {S("tf"), I(5), I(0), I(0), I(50), I(20)}))));
    avm1::Interpreter& in = p.runner.Interp();
    for (const auto& [name, cls] : std::vector<std::pair<const char*, const char*>>{
             {"btn", "Button"}, {"vid", "Video"}, {"tf", "TextField"}}) {
        ScriptThread* clip = p.Clip(name);
        ASSERT_NE(clip, nullptr) << name;
        // The name is read from the script object tied to the clip, not from the clip itself, so
        // that object has to exist first.
        avm1::ScriptObject* o = in.ClipObject(clip);
        ASSERT_NE(o, nullptr) << name;
        EXPECT_EQ(o->GetCachedClassName().AsString()->ToUTF8(), cls) << name;
    }
}

}  // namespace

namespace {

// Handlers a clip's object defines count only for the events its kind of display object takes:
// a sprite every one, a button no timeline or data event, a text field or video not the key
// events either; a press is every kind's.
TEST(ButtonNatives, TheKindOfDisplayObjectChoosesTheEventsItsHandlersGet) {
    std::vector<Code> script = {Do(Call(Var("_root"), "createTextField", {S("tf"), I(5), I(0), I(0), I(50), I(20)})),
                                Do(Call(Var("_root"), "createEmptyMovieClip", {S("mc"), I(6)}))};
    // Every clip gets the same four handlers, so a difference in the masks below can come just
    // from the kind of display object. Each handler traces its clip and its own name, which shows
    // exactly which ones ran.
    for (const char* clip : {"btn", "tf", "vid", "mc"})
        for (const char* handler : {"onEnterFrame", "onKeyDown", "onData", "onPress"})
            script.push_back(Put(Var(clip), S(handler), Fn({}, Out([text = std::string(clip) + " " + handler](ActionAssembler& a) {
                                     a.Str(text);
                                 }))));
    Player p(ButtonVideoMovie(8, Seq(script)));
    // One bit per event, as ClipHandlerMask returns them. The sprite's expected mask is 2 + 64 +
    // 256 + 1024 = 1346, the button's is 64 + 1024 = 1088, and the text field's and the video's
    // are 1024.
    constexpr uint32_t kEnterFrame = 1u << 1, kKeyDown = 1u << 6, kData = 1u << 8, kPress = 1u << 10;
    const std::vector<std::pair<const char*, uint32_t>> expected = {
        {"mc", kEnterFrame | kKeyDown | kData | kPress},
        {"btn", kKeyDown | kPress},
        {"tf", kPress},
        {"vid", kPress},
    };
    for (const auto& [name, mask] : expected) {
        ScriptThread* clip = p.Clip(name);
        ASSERT_NE(clip, nullptr) << name;
        EXPECT_EQ(p.runner.Interp().ClipHandlerMask(clip), mask) << name;
    }
    // Frames go by: only the sprite's handler runs.
    p.out.clear();
    // Two frames give two lines from the sprite. The button, text field and video have an
    // onEnterFrame as well, and their silence shows that the mask decides what is called and not
    // just what is reported.
    p.Frames(2);
    EXPECT_EQ(p.out, "mc onEnterFrame\nmc onEnterFrame\n");
}

}  // namespace
