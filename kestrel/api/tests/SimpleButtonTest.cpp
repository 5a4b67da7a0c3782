// Buttons of ActionScript 3 movies: made by script or placed from the movie's button
// characters, moved between their states by the pointer, with the mouse events on the way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/api/InputDispatch.h"
#include "kestrel/api/SimpleButtonObject.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/api/tests/support/ScriptSoundCase.h"
#include "core/SRECT.h"
#include "kestrel/render/SObject.h"
#include "kestrel/swf/ScriptThread.h"
#include "vm/builtins/String.h"

using namespace kestrel_api_test;
using kestrel_api::DisplayObjectObject;
using kestrel_api::PointerInput;
using kestrel_api::SimpleButtonObject;

namespace {

// rect(name, w, h) is a named sprite filled with a w x h rectangle, on no parent; log() traces
// the type of the event and disable() turns the event's current target off.
const char kMembers[] = R"(    method rect(name:String, w:Number, h:Number) : * {
        getlocal0
        pushscope
        findpropstrict "kestrel.display"::Sprite
        constructprop "kestrel.display"::Sprite, 0
        coerce_a
        setlocal 4
        getlocal 4
        getlocal1
        setproperty name
        getlocal 4
        getproperty graphics
        pushint 255
        callpropvoid beginFill, 1
        getlocal 4
        getproperty graphics
        pushbyte 0
        pushbyte 0
        getlocal2
        getlocal3
        callpropvoid drawRect, 4
        getlocal 4
        returnvalue
    }
    method disable(e:*) : void {
        getlocal1
        getproperty currentTarget
        pushfalse
        setproperty enabled
        returnvoid
    }
    method log(e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        getlocal1
        getproperty type
        callpropvoid trace, 1
        returnvoid
    }
)";

std::string Rect(const char* name, int w, int h) {
    return "        getlocal0\n        pushstring \"" + std::string(name) + "\"\n        pushshort " +
           std::to_string(w) + "\n        pushshort " + std::to_string(h) + "\n        callproperty rect, 3\n";
}

// A button of four 100 x 100 states at (10, 10), named "btn", on the document, listening for
// the mouse events; `more` runs with the button in register 1.
std::string ScriptButton(const std::string& more = "") {
    std::string s = "        findpropstrict \"kestrel.display\"::SimpleButton\n" + Rect("up", 100, 100) +
                    Rect("over", 100, 100) + Rect("down", 100, 100) + Rect("hit", 100, 100) +
                    "        constructprop \"kestrel.display\"::SimpleButton, 4\n        coerce_a\n        setlocal1\n"
                    "        getlocal1\n        pushstring \"btn\"\n        setproperty name\n"
                    "        getlocal1\n        pushbyte 10\n        setproperty x\n"
                    "        getlocal1\n        pushbyte 10\n        setproperty y\n"
                    "        getlocal0\n        getlocal1\n        callpropvoid addChild, 1\n";
    for (const char* type : {"mouseOver", "mouseOut", "rollOver", "rollOut", "mouseDown", "mouseUp", "click"})
        s += "        getlocal1\n        pushstring \"" + std::string(type) +
             "\"\n        getlocal0\n        getproperty log\n        callpropvoid addEventListener, 2\n";
    return s + more;
}

std::string Utf8(corvex::String* s) {
    if (!s) return "";
    corvex::StringUTF8Buffer b(s);
    return b.c_str();
}

SimpleButtonObject* ButtonOf(Movie& m) {
    DisplayObjectObject* root = m.host.RootClip();
    for (uint32_t i = 0; root && i < root->numChildren(); ++i)
        if (root->childAt(i)->isSimpleButton()) return static_cast<SimpleButtonObject*>(root->childAt(i));
    return nullptr;
}

// What the button shows, as the shown child's name, checked against the display list: the
// button's node holds the child's node and nothing else.
std::string Shown(SimpleButtonObject* b) {
    if (b->numChildren() != 1) return "children " + std::to_string(b->numChildren());
    DisplayObjectObject* c = b->childAt(0);
    if (!b->node || !c->node || b->node->firstChild != c->node || c->node->nextSibling)
        return "not on the display list";
    return "shows " + Utf8(c->name());
}

struct ButtonStep {
    PointerInput::Kind kind;
    double x, y;
    bool frame = false; // a frame goes by instead of an input
};

const ButtonStep kFrame{PointerInput::kMove, 0, 0, true};

// Plays the steps; after each the line of what the button shows joins the trace.
std::vector<std::string> PlaySteps(const std::string& ctor, const std::vector<ButtonStep>& steps) {
    MovieSpec spec;
    spec.source = DocumentSource(ctor, kMembers);
    Movie m(BuildMovie(spec));
    SimpleButtonObject* b = ButtonOf(m);
    if (!b) return {"no button"};
    m.lines.push_back(Shown(b));
    for (const ButtonStep& s : steps) {
        if (s.frame)
            m.Frame();
        else
            m.host.DeliverPointer(Pointer(s.kind, s.x, s.y));
        m.lines.push_back(Shown(b));
    }
    return m.lines;
}

using K = PointerInput;

TEST(SimpleButton, PointerMovesTheButtonBetweenItsStates) {
    struct Case {
        const char* what;
        std::string more;
        std::vector<ButtonStep> steps;
        std::vector<std::string> expected;
    } cases[] = {
        {"over, press, release with a click, out",
         "",
         {{K::kMove, 50, 50}, {K::kLeftDown, 50, 50}, {K::kLeftUp, 50, 50}, {K::kMove, 300, 300}},
         {"shows up", "rollOver", "mouseOver", "shows over", "mouseDown", "shows down", "mouseUp", "click",
          "shows over", "mouseOut", "rollOut", "shows up"}},
        {"pressed and dragged out shows over, dragged back down, released outside up",
         "",
         {{K::kMove, 50, 50},
          {K::kLeftDown, 50, 50},
          {K::kMove, 300, 300},
          {K::kMove, 60, 60},
          {K::kMove, 300, 300},
          {K::kLeftUp, 300, 300}},
         {"shows up", "rollOver", "mouseOver", "shows over", "mouseDown", "shows down", "mouseOut", "rollOut",
          "shows over", "rollOver", "mouseOver", "shows down", "mouseOut", "rollOut", "shows over", "shows up"}},
        {"outside the hit area nothing changes",
         "",
         {{K::kMove, 5, 5}, {K::kLeftDown, 115, 50}},
         {"shows up", "shows up", "shows up"}},
        {"a disabled button gets the events and keeps its state",
         "        getlocal1\n        pushfalse\n        setproperty enabled\n",
         {{K::kMove, 50, 50}, {K::kLeftDown, 50, 50}},
         {"shows up", "rollOver", "mouseOver", "shows up", "mouseDown", "shows up"}},
        {"a button disabled under a still pointer goes up at the next frame",
         "        getlocal1\n        pushstring \"enterFrame\"\n        getlocal0\n        getproperty disable\n"
         "        callpropvoid addEventListener, 2\n",
         {{K::kMove, 50, 50}, kFrame},
         {"shows up", "rollOver", "mouseOver", "shows over", "shows up"}},
        {"a menu button pressed outside goes down when the pointer comes over",
         "        getlocal1\n        pushtrue\n        setproperty trackAsMenu\n",
         {{K::kLeftDown, 300, 300}, {K::kMove, 50, 50}, {K::kMove, 300, 300}},
         {"shows up", "shows up", "rollOver", "mouseOver", "shows down", "mouseOut", "rollOut", "shows up"}},
        {"the hit area is the hit-test state's, not what is shown",
         "        getlocal1\n" + Rect("small", 10, 10) + "        setproperty hitTestState\n",
         {{K::kMove, 50, 50}, {K::kMove, 15, 15}},
         {"shows up", "shows up", "rollOver", "mouseOver", "shows over"}},
    };
    for (const Case& c : cases) EXPECT_EQ(PlaySteps(ScriptButton(c.more), c.steps), c.expected) << c.what;
}

// Over an enabled button the window shows the pointing hand, unless the button declines it.
TEST(SimpleButton, AnEnabledButtonShowsTheHandUnlessItDeclines) {
    const struct {
        const char* what;
        std::string more;
        bool hand;
    } cases[] = {
        {"as made", "", true},
        {"useHandCursor off", "        getlocal1\n        pushfalse\n        setproperty useHandCursor\n", false},
        {"disabled", "        getlocal1\n        pushfalse\n        setproperty enabled\n", false},
    };
    for (const auto& c : cases) {
        MovieSpec spec;
        spec.source = DocumentSource(ScriptButton(c.more), kMembers);
        Movie m(BuildMovie(spec));
        m.host.DeliverPointer(Pointer(K::kMove, 50, 50));
        EXPECT_EQ(m.host.scriptPointer.overHandButton, c.hand) << c.what;
        m.host.DeliverPointer(Pointer(K::kMove, 150, 150));
        EXPECT_FALSE(m.host.scriptPointer.overHandButton) << c.what;
    }
}

TEST(SimpleButton, StateSettersShowTheNewObjectOnlyForTheShownState) {
    // Over state replaced while shown: the new one shows at once; the down and hit-test states
    // replaced while over shows: nothing changes.
    MovieSpec spec;
    spec.source = DocumentSource(ScriptButton(), kMembers);
    Movie m(BuildMovie(spec));
    SimpleButtonObject* b = ButtonOf(m);
    ASSERT_NE(b, nullptr);
    m.host.DeliverPointer(Pointer(K::kMove, 50, 50));
    EXPECT_EQ(Shown(b), "shows over");
    PlayerAvmCore* core = m.host.core();
    DisplayObjectObject* up = b->stateObject(SimpleButtonObject::kUpState);
    ASSERT_TRUE(core->callIntoScript([&] {
        SimpleButtonObject::set_downState(nullptr, b, up);
        SimpleButtonObject::set_hitTestState(nullptr, b, up);
    }));
    EXPECT_EQ(Shown(b), "shows over");
    ASSERT_TRUE(core->callIntoScript([&] { SimpleButtonObject::set_overState(nullptr, b, up); }));
    EXPECT_EQ(Shown(b), "shows up");
    EXPECT_EQ(b->shownState(), SimpleButtonObject::kOver);
}

TEST(SimpleButton, PropertiesAndTheSharedSoundTransform) {
    const std::string ctor = R"(        findpropstrict "kestrel.display"::SimpleButton
        constructprop "kestrel.display"::SimpleButton, 0
        coerce_a
        setlocal1
        findpropstrict "kestrel.display"::SimpleButton
        constructprop "kestrel.display"::SimpleButton, 0
        coerce_a
        setlocal2
        findpropstrict trace
        getlocal1
        getproperty enabled
        getlocal1
        getproperty useHandCursor
        getlocal1
        getproperty trackAsMenu
        getlocal1
        getproperty upState
        callpropvoid trace, 4
        findpropstrict "kestrel.media"::SoundTransform
        pushdouble 0.5
        pushdouble -1
        constructprop "kestrel.media"::SoundTransform, 2
        coerce_a
        setlocal3
        getlocal1
        getlocal3
        setproperty soundTransform
        findpropstrict trace
        getlocal2
        getproperty soundTransform
        getproperty volume
        getlocal2
        getproperty soundTransform
        getproperty pan
        callpropvoid trace, 2
        getlocal1
        pushfalse
        setproperty useHandCursor
        findpropstrict trace
        getlocal1
        getproperty useHandCursor
        callpropvoid trace, 1
        getlocal1
        pushnull
        setproperty soundTransform
)";
    MovieSpec spec;
    spec.source = DocumentSource(ctor, kMembers);
    Movie m(BuildMovie(spec));
    ASSERT_GE(m.lines.size(), 4u);
    EXPECT_EQ(m.lines[0], "true true false null");
    // Kept as the mixer keeps transforms, in whole percent: the pan of -1 gives 141 % left to
    // left, and reads back as 1 - 1.41 squared.
    EXPECT_EQ(m.lines[1], "0.5 -0.9880999999999998");
    EXPECT_EQ(m.lines[2], "false");
    EXPECT_NE(m.lines[3].find("TypeError: Error #2007"), std::string::npos) << m.lines[3];
    EXPECT_NE(m.lines[3].find("sndTransform"), std::string::npos) << m.lines[3];
}

}  // namespace

namespace {

// A DefineShape of a w x h rectangle (twips) with one solid fill.
std::vector<uint8_t> RectShape(uint16_t id, int32_t w, int32_t h) {
    swftest::Writer s;
    s.U16(id).RectRec({0, w, 0, h});
    s.U8(1).U8(0x00).U8(0x20).U8(0x40).U8(0x60);  // one solid fill
    s.U8(0);                                      // no lines
    s.Bits(1, 4).Bits(0, 4);
    // Fill style 1 and a move to (0, 0).
    s.Bits(0, 1).Bits(0b00101, 5).Bits(1, 5).SBits(0, 1).SBits(0, 1).Bits(1, 1);
    const int n = swftest::Writer::SignedBits({w, h, -w, -h});
    auto edge = [&](bool vertical, int32_t d) {
        s.Bits(1, 1).Bits(1, 1).Bits(uint32_t(n - 2), 4).Bits(0, 1).Bits(vertical ? 1 : 0, 1).SBits(d, n);
    };
    edge(false, w);
    edge(true, h);
    edge(false, -w);
    edge(true, -h);
    s.Bits(0, 6).Align();
    return s.bytes;
}

// Shape 1, a square of `side` twips, and sprite 2: that shape at depth 1 for `frames` frames.
void DefineSquareClip(swftest::SwfBuilder& b, int32_t side, int frames) {
    b.Tag(2, RectShape(1, side, side));
    swftest::SwfBuilder inner(43);
    inner.PlaceObject2(1, 1);
    for (int i = 0; i < frames; ++i) inner.ShowFrame();
    b.DefineSprite(2, inner);
}

// A movie whose first frame places button 10 ("b1") at depth 5: its up state has shapes 2 (record
// depth 3) and 1 (depth 1), its over state shape 3, its down state nothing, its hit area shape 1; a
// record naming the button itself sits between them.
std::vector<uint8_t> ButtonMovie(bool trackAsMenu, const std::string& ctor = "") {
    MovieSpec spec;
    spec.source = DocumentSource(ctor, kMembers);
    spec.firstFrame = [trackAsMenu](swftest::SwfBuilder& b) {
        b.Tag(2, RectShape(1, 2000, 2000)).Tag(2, RectShape(2, 1000, 1000)).Tag(2, RectShape(3, 2000, 2000));
        b.DefineButton2(10, trackAsMenu, {{0x01, 2, 3, {}}, {0x01, 10, 2, {}}, {0x09, 1, 1, {}}, {0x02, 3, 1, {}}}, {});
        const std::string name = "b1";
        b.PlaceObject2(5, 10, nullptr, &name);
    };
    return BuildMovie(spec);
}

TEST(SimpleButton, ButtonCharactersOfAMovieBuildTheirStates) {
    Movie m(ButtonMovie(true));
    SimpleButtonObject* b = ButtonOf(m);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Utf8(b->name()), "b1");
    EXPECT_TRUE(b->trackAsMenu);
    // Two records: a Sprite holding both in depth order; the button's own character is skipped.
    DisplayObjectObject* up = b->stateObject(SimpleButtonObject::kUpState);
    ASSERT_NE(up, nullptr);
    ASSERT_EQ(up->numChildren(), 2u);
    EXPECT_EQ(up->childAt(0)->character->id, 1);
    EXPECT_EQ(up->childAt(1)->character->id, 2);
    // One record: that object itself; none: an empty Sprite.
    DisplayObjectObject* over = b->stateObject(SimpleButtonObject::kOverState);
    ASSERT_NE(over, nullptr);
    EXPECT_FALSE(over->isContainer());
    EXPECT_EQ(over->character->id, 3);
    DisplayObjectObject* down = b->stateObject(SimpleButtonObject::kDownState);
    ASSERT_NE(down, nullptr);
    EXPECT_TRUE(down->isContainer());
    EXPECT_EQ(down->numChildren(), 0u);
    ASSERT_NE(b->stateObject(SimpleButtonObject::kHitTestState), nullptr);
    EXPECT_EQ(b->stateObject(SimpleButtonObject::kHitTestState)->character->id, 1);

    // The up state is shown on the display list; the pointer over the hit area shows the over
    // state, pressing the (empty) down state.
    ASSERT_EQ(b->numChildren(), 1u);
    EXPECT_EQ(b->childAt(0), up);
    EXPECT_EQ(b->node->firstChild, up->node);
    m.host.DeliverPointer(Pointer(K::kMove, 50, 50));
    ASSERT_EQ(b->numChildren(), 1u);
    EXPECT_EQ(b->childAt(0), over);
    EXPECT_EQ(b->node->firstChild, over->node);
    m.host.DeliverPointer(Pointer(K::kLeftDown, 50, 50));
    EXPECT_EQ(b->childAt(0), down);
    m.host.DeliverPointer(Pointer(K::kLeftUp, 50, 50));
    EXPECT_EQ(b->childAt(0), over);
    // Outside the hit area (100 x 100 pixels) the up state comes back.
    m.host.DeliverPointer(Pointer(K::kMove, 150, 50));
    EXPECT_EQ(b->childAt(0), up);
    // The timeline's next frames leave the states alone.
    m.Frame();
    m.Frame();
    EXPECT_EQ(b->childAt(0), up);
    EXPECT_EQ(b->node->firstChild, up->node);
}

// A DefineButton's colour transforms are kept apart, one per record in order: the third record
// of button 10 has none left and is drawn as it is.
TEST(SimpleButton, AnOldButtonsRecordsTakeTheirColourTransformsInOrder) {
    MovieSpec spec;
    spec.source = DocumentSource("", kMembers);
    spec.firstFrame = [](swftest::SwfBuilder& b) {
        b.Tag(2, RectShape(1, 2000, 2000)).Tag(2, RectShape(2, 1000, 1000)).Tag(2, RectShape(3, 500, 500));
        b.DefineButton(10, {{0x01, 1, 1, {}}, {0x01, 2, 2, {}}, {0x01, 3, 3, {}}}, {0x00});
        const int16_t half[3] = {128, 128, 128}, quarter[3] = {64, 64, 64};
        swftest::Writer cx;
        cx.U16(10).CxformRec(half, nullptr, false).CxformRec(quarter, nullptr, false);
        b.Tag(23, cx.bytes);
        b.PlaceObject2(5, 10);
    };
    Movie m(BuildMovie(spec));
    SimpleButtonObject* b = ButtonOf(m);
    ASSERT_NE(b, nullptr);
    DisplayObjectObject* up = b->stateObject(SimpleButtonObject::kUpState);
    ASSERT_NE(up, nullptr);
    ASSERT_EQ(up->numChildren(), 3u);
    const int16_t red[3] = {128, 64, 256};
    for (uint32_t i = 0; i < 3; ++i) {
        ASSERT_NE(up->childAt(i)->node, nullptr) << i;
        const ColorTransform& c = up->childAt(i)->node->cxform;
        EXPECT_EQ((c.flags & ColorTransform::kHasMultiply) ? c.multiply[ColorTransform::kRed] : 256, red[i]) << i;
    }
}

// A SimpleButton subclass linked to button 10 (the character of ButtonMovie), made by script
// rather than placed: its states come from the character's records all the same.
TEST(SimpleButton, AScriptMadeButtonOfALinkedClassBuildsTheCharactersStates) {
    const std::string pic = PicScript("\"kestrel.display\"::SimpleButton");
    const std::string ctor = R"(        findpropstrict Pic
        constructprop Pic, 0
        coerce_a
        setlocal1
        getlocal0
        getlocal1
        callpropvoid addChild, 1
        findpropstrict trace
        getlocal1
        getproperty upState
        getproperty numChildren
        getlocal1
        getproperty trackAsMenu
        callpropvoid trace, 2
)";
    MovieSpec spec;
    spec.source = DocumentSource(ctor, kMembers, pic);
    spec.mainClass.clear();
    spec.firstFrame = [](swftest::SwfBuilder& b) {
        b.Tag(2, RectShape(1, 2000, 2000)).Tag(2, RectShape(2, 1000, 1000)).Tag(2, RectShape(3, 2000, 2000));
        b.DefineButton2(10, true, {{0x01, 2, 3, {}}, {0x01, 10, 2, {}}, {0x09, 1, 1, {}}, {0x02, 3, 1, {}}}, {});
        AddSymbolClasses(b, {{10, "Pic"}, {0, "Main"}});
    };
    Movie m(BuildMovie(spec));
    ASSERT_FALSE(m.lines.empty());
    EXPECT_EQ(m.lines[0], "2 true");
    SimpleButtonObject* b = ButtonOf(m);
    ASSERT_NE(b, nullptr);
    DisplayObjectObject* up = b->stateObject(SimpleButtonObject::kUpState);
    ASSERT_NE(up, nullptr);
    ASSERT_EQ(up->numChildren(), 2u);
    EXPECT_EQ(up->childAt(0)->character->id, 1);
    EXPECT_EQ(up->childAt(1)->character->id, 2);
    ASSERT_NE(b->stateObject(SimpleButtonObject::kOverState), nullptr);
    EXPECT_EQ(b->stateObject(SimpleButtonObject::kOverState)->character->id, 3);
    ASSERT_NE(b->stateObject(SimpleButtonObject::kHitTestState), nullptr);
    EXPECT_EQ(b->stateObject(SimpleButtonObject::kHitTestState)->character->id, 1);
    // Shown in its up state; the hit area answers the pointer.
    EXPECT_EQ(b->childAt(0), up);
    m.host.DeliverPointer(Pointer(K::kMove, 50, 50));
    EXPECT_EQ(b->childAt(0), b->stateObject(SimpleButtonObject::kOverState));
}

namespace {

// Button 10 ("b1") over the whole first frame: rolling over plays tone 8 (2000 on both
// sides), pressing tone 7 (1000); the other transitions are empty. `ctor` runs first.
std::vector<uint8_t> SoundingButtonMovie(const std::string& ctor) {
    MovieSpec spec;
    spec.source = DocumentSource(ctor, kMembers);
    spec.firstFrame = [](swftest::SwfBuilder& b) {
        b.Tag(2, RectShape(1, 2000, 2000));
        b.Tag(14, ScriptToneBody(7, ScriptToneLevels(2048, 1000, 1000), true), true);
        b.Tag(14, ScriptToneBody(8, ScriptToneLevels(2048, 2000, 2000), true), true);
        b.DefineButton2(10, false, {{0x0F, 1, 1, {}}}, {});
        swftest::Writer sounds;
        sounds.U16(10).U16(0).U16(8).U8(0).U16(7).U8(0).U16(0);
        b.Tag(17, sounds.bytes);
        const std::string name = "b1";
        b.PlaceObject2(5, 10, nullptr, &name);
    };
    return BuildMovie(spec);
}

}  // namespace

// A button character's sounds play on its transitions: rolling over plays entry 1, pressing
// entry 2; the others are empty here.
TEST(SimpleButton, AButtonCharacterPlaysItsTransitionSounds) {
    ScriptSoundSink sink;
    Movie m(SoundingButtonMovie(""));
    m.host.SetSoundHost(&sink);
    ASSERT_NE(ButtonOf(m), nullptr);
    m.host.DeliverPointer(Pointer(K::kMove, 50, 50));
    EXPECT_EQ(sink.Levels(1)[0], (std::pair<int, int>{2000, 2000}));
    m.host.DeliverPointer(Pointer(K::kLeftDown, 50, 50));
    EXPECT_EQ(sink.Levels(1)[0], (std::pair<int, int>{3000, 3000}));
    m.host.DeliverPointer(Pointer(K::kLeftUp, 50, 50));
    m.host.DeliverPointer(Pointer(K::kMove, 150, 50));
    // The press's tone alone to its end, then nothing more.
    EXPECT_EQ(sink.Levels(2), (std::vector<std::pair<int, int>>{{1000, 1000}, {0, 0}}));
    m.host.SetSoundHost(nullptr);
}

// The player's sound transform for buttons, set through any button (here one the script made),
// is what every button's transition sounds play with: both tones at half volume.
TEST(SimpleButton, TransitionSoundsPlayThroughTheButtonSoundTransform) {
    ScriptSoundSink sink;
    Movie m(SoundingButtonMovie(R"(        findpropstrict "kestrel.display"::SimpleButton
        constructprop "kestrel.display"::SimpleButton, 0
        findpropstrict "kestrel.media"::SoundTransform
        pushdouble 0.5
        constructprop "kestrel.media"::SoundTransform, 1
        setproperty soundTransform
)"));
    m.host.SetSoundHost(&sink);
    ASSERT_NE(ButtonOf(m), nullptr);
    m.host.DeliverPointer(Pointer(K::kMove, 50, 50));
    EXPECT_EQ(sink.Levels(1)[0], (std::pair<int, int>{1000, 1000}));
    m.host.DeliverPointer(Pointer(K::kLeftDown, 50, 50));
    EXPECT_EQ(sink.Levels(1)[0], (std::pair<int, int>{1500, 1500}));
    m.host.SetSoundHost(nullptr);
}

// The focus area of a button is its hit-test state's, whatever it shows; measured for its
// scale-9 grid, it is the up, over and down states'. Here they are 100 (up and over), 300
// (down) and 20 (hit) pixels wide.
TEST(SimpleButton, FocusBoundsAreTheHitTestStates) {
    MovieSpec spec;
    spec.source = DocumentSource("", kMembers);
    spec.firstFrame = [](swftest::SwfBuilder& b) {
        b.Tag(2, RectShape(1, 2000, 2000)).Tag(2, RectShape(3, 6000, 200)).Tag(2, RectShape(4, 400, 400));
        b.DefineButton2(10, false, {{0x03, 1, 1, {}}, {0x04, 3, 2, {}}, {0x08, 4, 3, {}}}, {});
        const std::string name = "b1";
        b.PlaceObject2(5, 10, nullptr, &name);
    };
    Movie m(BuildMovie(spec));
    SimpleButtonObject* b = ButtonOf(m);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b->node, nullptr);
    const SRECT focus = b->node->GetFocusBounds(false);
    // In device units, within the unit of anti-aliasing margin on each side.
    const SRECT hit = m.host.camera.TransformRect(SRECT::Make(0, 400, 0, 400));
    EXPECT_NEAR(focus.xmax - focus.xmin, hit.xmax - hit.xmin, 2);
    const SRECT local = b->node->GetFocusBounds(true);
    EXPECT_EQ((local.xmax - local.xmin) / 20, 300);
    // Pressed, it shows the down state; the focus area stays the hit area.
    m.host.DeliverPointer(Pointer(K::kMove, 10, 10));
    m.host.DeliverPointer(Pointer(K::kLeftDown, 10, 10));
    ASSERT_EQ(b->childAt(0), b->stateObject(SimpleButtonObject::kDownState));
    EXPECT_EQ(b->node->GetFocusBounds(false), focus);
}

// A clip that a state shows starts again from its first frame, playing, each time the state
// comes back: here the over state is a three-frame clip, stopped at its second frame while shown.
TEST(SimpleButton, AStateShownAgainPlaysItsClipsFromTheFirstFrame) {
    MovieSpec spec;
    spec.source = DocumentSource("", kMembers);
    spec.firstFrame = [](swftest::SwfBuilder& b) {
        DefineSquareClip(b, 2000, 3);
        b.DefineButton2(10, false, {{0x09, 1, 1, {}}, {0x02, 2, 1, {}}}, {});
        const std::string name = "b1";
        b.PlaceObject2(5, 10, nullptr, &name);
    };
    Movie m(BuildMovie(spec));
    SimpleButtonObject* b = ButtonOf(m);
    ASSERT_NE(b, nullptr);
    DisplayObjectObject* over = b->stateObject(SimpleButtonObject::kOverState);
    ASSERT_NE(over, nullptr);
    ASSERT_NE(over->timeline, nullptr);
    ASSERT_TRUE(over->isContainer());
    auto frame = [&] { return kestrel_api::DisplayObjectClass::get_currentFrame(nullptr, over); };
    m.host.DeliverPointer(Pointer(K::kMove, 50, 50));
    ASSERT_EQ(b->childAt(0), over);
    m.Frame();
    over->timeline->Stop();
    ASSERT_EQ(frame(), 2);
    m.host.DeliverPointer(Pointer(K::kMove, 150, 50));
    ASSERT_EQ(b->childAt(0), b->stateObject(SimpleButtonObject::kUpState));
    EXPECT_EQ(frame(), 2);
    m.host.DeliverPointer(Pointer(K::kMove, 50, 50));
    ASSERT_EQ(b->childAt(0), over);
    EXPECT_EQ(frame(), 1);
    EXPECT_TRUE(over->timeline->IsPlaying());
    m.Frame();
    EXPECT_EQ(frame(), 2);
}

// A sprite the timeline placed acts as a button once its buttonMode is set.
TEST(SimpleButton, ASpriteInButtonModeActsAsAButton) {
    MovieSpec spec;
    spec.source = DocumentSource("", kMembers);
    spec.firstFrame = [](swftest::SwfBuilder& b) {
        DefineSquareClip(b, 800, 1);
        const std::string name = "s";
        b.PlaceObject2(1, 2, nullptr, &name);
    };
    Movie m(BuildMovie(spec));
    DisplayObjectObject* root = m.host.RootClip();
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->numChildren(), 1u);
    DisplayObjectObject* sprite = root->childAt(0);
    ASSERT_NE(sprite->node, nullptr);
    EXPECT_FALSE(sprite->node->ActsAsButton());
    sprite->buttonMode = true;
    EXPECT_TRUE(sprite->node->ActsAsButton());
}

// A clip in button mode shows the frames its timeline labels "_up", "_over" and "_down" as the
// pointer comes over it, presses, releases and leaves, and stops there; a disabled one stays.
TEST(SimpleButton, AClipInButtonModeShowsItsLabelledFrames) {
    MovieSpec spec;
    spec.source = DocumentSource("", kMembers);
    spec.firstFrame = [](swftest::SwfBuilder& b) {
        b.Tag(2, RectShape(1, 2000, 2000));
        swftest::SwfBuilder inner(43);
        inner.PlaceObject2(1, 1).FrameLabel("_up").ShowFrame().FrameLabel("_over").ShowFrame().FrameLabel("_down");
        inner.ShowFrame();
        b.DefineSprite(2, inner);
        const std::string name = "c";
        b.PlaceObject2(1, 2, nullptr, &name);
    };
    for (bool enabled : {true, false}) {
        Movie m(BuildMovie(spec));
        DisplayObjectObject* root = m.host.RootClip();
        ASSERT_NE(root, nullptr);
        ASSERT_EQ(root->numChildren(), 1u);
        DisplayObjectObject* clip = root->childAt(0);
        ASSERT_NE(clip->timeline, nullptr);
        clip->timeline->GotoFrameAndStop(0);
        clip->buttonMode = true;
        clip->enabled = enabled;
        auto frame = [&] { return kestrel_api::DisplayObjectClass::get_currentFrame(nullptr, clip); };
        const struct {
            PointerInput::Kind kind;
            double x;
            int frame;
        } steps[] = {{K::kMove, 50, 2}, {K::kLeftDown, 50, 3}, {K::kLeftUp, 50, 2}, {K::kMove, 150, 1}};
        for (const auto& step : steps) {
            m.host.DeliverPointer(Pointer(step.kind, step.x, 50));
            EXPECT_EQ(frame(), enabled ? step.frame : 1) << enabled << " " << step.x;
            EXPECT_FALSE(clip->timeline->IsPlaying()) << enabled << " " << step.x;
        }
    }
}

TEST(SimpleButton, TruncatedButtonRecordsAreAnErrorNotACrash) {
    MovieSpec spec;
    spec.source = DocumentSource("", kMembers);
    spec.firstFrame = [](swftest::SwfBuilder& b) {
        b.Tag(2, RectShape(1, 2000, 2000));
        // One whole record and the start of a second, without the closing 0.
        b.Tag(34, {10, 0, 0, 0, 0, 0x01, 1, 0, 1, 0, 0x00, 0x00, 0x01});
        const std::string name = "b1";
        b.PlaceObject2(5, 10, nullptr, &name);
    };
    Movie m(BuildMovie(spec));
    bool reported = false;
    for (const std::string& l : m.lines) reported |= l.find("VerifyError: Error #1107") != std::string::npos;
    EXPECT_TRUE(reported) << (m.lines.empty() ? "" : m.lines.front());
}

}  // namespace
