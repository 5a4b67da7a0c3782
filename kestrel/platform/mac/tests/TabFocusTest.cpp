// Keyboard navigation of an ActionScript 1 and 2 movie as the window hands keys to the view:
// Tab and Shift+Tab walk the buttons, clips and fields in tab order, the focused object's
// highlight shows, and Enter or Space press a focused button.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/testing/ScratchFolder.h"
#include "kestrel/api/DisplayObjectObject.h"
#include "kestrel/api/InputDispatch.h"
#include "kestrel/api/PlayerScriptHost.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/platform/mac/View.h"
#include "kestrel/platform/mac/tests/TabMovie.h"
#include "kestrel/platform/mac/tests/ViewedMovie.h"
#include "kestrel/player/tests/PlayerTestSupport.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/support/FontWriter.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"
#include "kestrel/text/field/EditText.h"
#include "tools/swfshot/tests/SceneFixture.h"
#include "vm/builtins/String.h"

namespace {

namespace tabcode = avm1test;
using kestrel::testing::ScratchFolder;
using shelltest::AddTabButton;
using shelltest::kTabSquareShape;
using shelltest::PlaceTabObject;
using shelltest::ThreeButtonMovie;

class TabFocus : public PlayerTest {
protected:
    void Open(const std::vector<uint8_t>& bytes) {
        ASSERT_TRUE(dir_.made());
        std::ofstream(dir_ / "tab.swf", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        ASSERT_EQ(movie_.Open(globals.get(), gc.get(), dir_ / "tab.swf",
                              [this](const std::string& line) { lines_.push_back(line); }),
                  "");
        view_ = movie_.view.get();
        lines_.clear();
    }
    void TearDown() override {
        movie_.Close();
        PlayerTest::TearDown();
    }
    // A key goes down, is pressed and goes up, as the window delivers it.
    void Key(int32_t code, bool special, bool shift = false) {
        KestrelKey key;
        key.charCode = code;
        key.special = special;
        key.shift = shift;
        bool suppress = false;
        view_->HandleKeyDown(&key, &suppress);
        if (!suppress) view_->HandleKeyPress(&key, false, nullptr);
        view_->HandleKeyUp(&key);
    }
    void Tab(bool shift = false) { Key(kKeyTab, true, shift); }
    // As Key, answering whether the press was taken.
    bool Press(int32_t code, bool special) {
        KestrelKey key;
        key.charCode = code;
        key.special = special;
        bool suppress = false;
        view_->HandleKeyDown(&key, &suppress);
        const bool taken = !suppress && view_->HandleKeyPress(&key, false, nullptr);
        view_->HandleKeyUp(&key);
        return taken;
    }
    // A left click as the window hands it over: to the view, then to the movie's scripts.
    void Click(int32_t x, int32_t y) {
        using Input = kestrel_api::PointerInput;
        PlayerScriptHost& scripts = movie_.playback->Scripts().List();
        Input input;
        input.x = x;
        input.y = y;
        input.timeMs = clickTimeMs_ += 1000;
        view_->HandleMouseDown(x, y, 0);
        input.kind = Input::kLeftDown;
        scripts.DeliverPointer(input);
        view_->HandleMouseUp(x, y, 0);
        input.kind = Input::kLeftUp;
        scripts.DeliverPointer(input);
    }
    DisplayList& List() const { return *movie_.playback->List(); }
    // The name of what holds the focus, "" for nothing.
    std::string Focused() const {
        const SObject* n = List().keyboardFocus;
        if (!n) return "";
        // An object of a script movie goes by its script name.
        const kestrel_api::DisplayObjectObject* o = movie_.playback->Scripts().List().FocusObject();
        if (o && o->name()) return corvex::StringUTF8Buffer(o->name()).c_str();
        return n->name;
    }
    std::string Lines() const {
        std::string all;
        for (const std::string& l : lines_) all += l + "\n";
        return all;
    }

    ScratchFolder dir_;
    shelltest::ViewedMovie movie_;
    coreplayer::View* view_ = nullptr;
    std::vector<std::string> lines_;
    uint64_t clickTimeMs_ = 0;
};

TEST_F(TabFocus, TabWalksTheButtonsByPositionAndWrapsBothWays) {
    Open(ThreeButtonMovie(tabcode::Seq({})));
    // Rows first, then columns: a (0, 0), b (100, 0), c (0, 50), whatever their depths.
    const char* forward[] = {"a", "b", "c", "a"};
    for (const char* expected : forward) {
        Tab();
        EXPECT_EQ(Focused(), expected);
        // The highlight is drawn around the focused button.
        ASSERT_NE(List().focusRectNode, nullptr);
        EXPECT_EQ(List().focusRectNode, List().keyboardFocus);
        EXPECT_FALSE(List().focusRect.IsEmpty());
        EXPECT_EQ(List().focusRect.xmin, List().keyboardFocus->GetFocusBounds(false).xmin);
    }
    Tab(true);
    EXPECT_EQ(Focused(), "c");
    Tab(true);
    EXPECT_EQ(Focused(), "b");
    EXPECT_EQ(Lines(), "focus undefined a\nfocus a b\nfocus b c\nfocus c a\nfocus a c\nfocus c b\n");
}

TEST_F(TabFocus, TabIndexesDecideTheOrderAndLeaveOutTheRest) {
    using namespace tabcode;
    Open(ThreeButtonMovie(Seq({Put(Var("a"), S("tabIndex"), I(3)), Put(Var("c"), S("tabIndex"), I(1))})));
    const char* expected[] = {"c", "a", "c", "a"};
    for (const char* name : expected) {
        Tab();
        EXPECT_EQ(Focused(), name);
    }
    Tab(true);
    EXPECT_EQ(Focused(), "c");
}

TEST_F(TabFocus, EnterAndSpacePressTheFocusedButton) {
    struct Row {
        const char* what;
        tabcode::Code script;
        const char* lines;
    } rows[] = {
        {"highlight shown", tabcode::Seq({}), "release a\nrelease b\n"},
        // Without the highlight the keys press nothing.
        {"_focusrect off", tabcode::Put(tabcode::Var("_root"), tabcode::S("_focusrect"), tabcode::B(false)), ""},
        {"the button's own setting",
         tabcode::Seq({tabcode::Put(tabcode::Var("_root"), tabcode::S("_focusrect"), tabcode::B(false)),
                       tabcode::Put(tabcode::Var("a"), tabcode::S("_focusrect"), tabcode::B(true))}),
         "release a\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Open(ThreeButtonMovie(tabcode::Seq(
            {tabcode::Do(tabcode::Call(tabcode::Var("Selection"), "removeListener", {tabcode::Var("l")})), r.script})));
        Key(kKeyEnter, true);  // nothing has the focus yet
        Tab();
        Key(kKeyEnter, true);
        Tab();
        Key(kKeySpace, false);
        EXPECT_EQ(Lines(), r.lines);
        TearDown();
        SetUp();
    }
}

// A focus handler that traces `text` followed by the name of the object it is given.
tabcode::Code TabFocusTracer(const char* text) {
    using namespace tabcode;
    return Fn({"x"}, Out([text](swftest::ActionAssembler& a) {
                  a.Str(text).GetVar("x").Str("_name").Op(kActionGetMember).Op(kActionAdd2);
              }));
}

TEST_F(TabFocus, TheButtonsHearTheFocusLeaveAndArrive) {
    using namespace tabcode;
    auto tracer = TabFocusTracer;
    Open(ThreeButtonMovie(Seq({Put(Var("a"), S("onKillFocus"), tracer("a lost to ")),
                               Put(Var("b"), S("onSetFocus"), tracer("b took from "))})));
    Tab();
    lines_.clear();
    Tab();
    EXPECT_EQ(Lines(), "a lost to b\nb took from a\nfocus a b\n");
}

TEST_F(TabFocus, ArrowsMoveToTheNearestObjectThatWayInLineFirst) {
    using namespace tabcode;
    // b (100, 0), c (0, 50) and a (100, 150): below b, a is in line and c nearer beside it.
    Open(ThreeButtonMovie(Seq({Put(Var("a"), S("_x"), I(100)), Put(Var("a"), S("_y"), I(150))})));
    Key(kKeyDown, true);  // no focus yet: the arrows do nothing
    EXPECT_EQ(Focused(), "");
    Tab();
    ASSERT_EQ(Focused(), "b");
    struct Step {
        int32_t key;
        const char* focused;
    } steps[] = {{kKeyDown, "a"}, {kKeyLeft, "c"}, {kKeyUp, "b"}, {kKeyRight, "b"}, {kKeyDown, "a"}};
    for (const Step& st : steps) {
        Key(st.key, true);
        EXPECT_EQ(Focused(), st.focused) << st.key;
        EXPECT_EQ(List().focusRectNode, List().keyboardFocus);
    }
}

// A clip "s" holding button "in", an input field "t" below it and a read-only field "r"
// below that; `script` runs first.
std::vector<uint8_t> ClipAndFieldsMovie(const tabcode::Code& script) {
    swftest::SwfBuilder b = shelltest::TabStage();
    AddTabButton(b, 21, "in");
    swftest::SwfBuilder inner(8);
    PlaceTabObject(inner, 1, 21, "in", 10, 10);
    inner.ShowFrame();
    b.DefineSprite(30, inner);
    for (uint16_t id : {31, 32}) {
        swftest::EditTextSpec field;
        field.id = id;
        field.bounds = {0, 2000, 0, 400};
        field.flags = id == 31 ? 0x0080 : 0x0088;  // text; read only
        field.height = 240;
        field.text = "hello";
        b.Tag(stagDefineEditText, swftest::DefineEditTextBody(field));
    }
    PlaceTabObject(b, 1, 30, "s", 0, 0);
    PlaceTabObject(b, 2, 31, "t", 0, 100);
    PlaceTabObject(b, 3, 32, "r", 0, 150);
    swftest::ActionAssembler a;
    script(a);
    a.Op(tabcode::kActionStop);
    b.DoAction(a.Bytes()).ShowFrame();
    return b.Build();
}

TEST_F(TabFocus, ClipsAndInputFieldsTakeTheFocusWhereTheyMay) {
    Open(ClipAndFieldsMovie(tabcode::Seq({})));
    Tab();
    EXPECT_EQ(Focused(), "in");
    Tab();
    ASSERT_EQ(Focused(), "t");
    // A field reached by keys takes the keys with all of its text selected, and shows no
    // highlight of its own.
    EXPECT_EQ(view_->FocusedTextFieldNode(), List().keyboardFocus);
    const EditText* field = List().keyboardFocus->TextField();
    EXPECT_EQ(field->SelectionMin(), 0);
    EXPECT_EQ(field->SelectionMax(), 5);
    EXPECT_TRUE(List().focusRect.IsEmpty());
    // The read-only field is passed over; Tab leaves the input field.
    Tab();
    EXPECT_EQ(Focused(), "in");
}

TEST_F(TabFocus, AClipCanHideItsChildrenOrTakeTheFocusItself) {
    using namespace tabcode;
    struct Row {
        const char* what;
        Code script;
        const char* first;
    } rows[] = {
        {"tabChildren false", Put(Var("s"), S("tabChildren"), B(false)), "t"},
        {"tabEnabled true", Put(Var("s"), S("tabEnabled"), B(true)), "s"},
        {"a tab index of its own", Put(Var("s"), S("tabIndex"), I(2)), "s"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Open(ClipAndFieldsMovie(r.script));
        Tab();
        EXPECT_EQ(Focused(), r.first);
        TearDown();
        SetUp();
    }
}

TEST_F(TabFocus, NothingToFocusLeavesTheKeyToTheMovie) {
    using namespace tabcode;
    Open(ThreeButtonMovie(Seq({Put(Var("a"), S("tabEnabled"), B(false)), Put(Var("b"), S("tabEnabled"), B(false)),
                               Put(Var("c"), S("_visible"), B(false))})));
    Tab();
    EXPECT_EQ(Focused(), "");
    EXPECT_EQ(List().tabFocus, nullptr);
    EXPECT_TRUE(List().focusRect.IsEmpty());
}

// The object in register 1 listens for `type` with the document's method `method`.
std::string TabListenerCode(const char* type, const char* method) {
    return std::string("        getlocal1\n        pushstring \"") + type +
           "\"\n        getlocal0\n        getproperty " + method + "\n        callpropvoid addEventListener, 2\n";
}

// Three sprites in button mode, "one" at (0, 0), "two" at (100, 0) and "three" at (0, 50),
// tracing their "focusIn", "focusOut" and "click"; the stage traces "keyFocusChange" and
// prevents every move toward "two". `moreCtor` ends the document's constructor.
// A 20 by 20 pixel sprite `name` at (x, y) in its parent, in register 1, tracing its "focusIn"
// and "focusOut" (and with `click` its "click"); `settings` runs on it before it is added to
// the object in register `parent`.
std::string FocusSpriteCode(const char* name, int x, int y, const std::string& settings, bool click = false,
                            int parent = 0) {
    auto listen = TabListenerCode;
    return std::string(
               "        findpropstrict \"kestrel.display\"::Sprite\n"
               "        constructprop \"kestrel.display\"::Sprite, 0\n        coerce_a\n        setlocal1\n"
               "        getlocal1\n        pushstring \"") +
           name + "\"\n        setproperty name\n" + settings + "        getlocal1\n        pushshort " +
           std::to_string(x) + "\n        setproperty x\n" + "        getlocal1\n        pushshort " +
           std::to_string(y) + "\n        setproperty y\n" +
           "        getlocal1\n        getproperty graphics\n        pushbyte 0\n        callpropvoid beginFill, "
           "1\n"
           "        getlocal1\n        getproperty graphics\n        pushbyte 0\n        pushbyte 0\n"
           "        pushbyte 20\n        pushbyte 20\n        callpropvoid drawRect, 4\n" +
           listen("focusIn", "onIn") + listen("focusOut", "onOut") + (click ? listen("click", "onClick") : "") +
           "        getlocal " + std::to_string(parent) + "\n        getlocal1\n        callpropvoid addChild, 1\n";
}

// Code that sets the Boolean property `name` of the object in register 1.
std::string FocusFlagCode(const char* name, bool value) {
    return std::string("        getlocal1\n        ") + (value ? "pushtrue" : "pushfalse") + "\n        setproperty " +
           name + "\n";
}

std::vector<uint8_t> ScriptButtonsMovie(const std::string& moreCtor = "") {
    auto sprite = [](const char* name, int x, int y) {
        return FocusSpriteCode(name, x, y, FocusFlagCode("buttonMode", true), true);
    };
    const std::string ctor =
        sprite("one", 0, 0) + sprite("two", 100, 0) + sprite("three", 0, 50) +
        "        getlocal0\n        getproperty stage\n        pushstring \"keyFocusChange\"\n"
        "        getlocal0\n        getproperty onChange\n        callpropvoid addEventListener, 2\n" +
        moreCtor;
    // The name of the object in register 1's property `p`, "null" for none.
    auto nameOf = [](const char* p, const char* label = "none") {
        return std::string("        getlocal1\n        getproperty ") + p + "\n        dup\n        iffalse " + label +
               "\n        getproperty name\n    " + label + ":\n";
    };
    const std::string members =
        kestrel_api_test::TracingListener("onIn", "in",
                                          "        getlocal1\n        getproperty target\n"
                                          "        getproperty name\n" +
                                              nameOf("relatedObject"),
                                          2) +
        kestrel_api_test::TracingListener("onOut", "out",
                                          "        getlocal1\n        getproperty target\n"
                                          "        getproperty name\n" +
                                              nameOf("relatedObject"),
                                          2) +
        kestrel_api_test::TracingListener("onClick", "click",
                                          "        getlocal1\n        getproperty target\n"
                                          "        getproperty name\n        getlocal0\n"
                                          "        getproperty stage\n        getproperty focus\n"
                                          "        getproperty name\n",
                                          2) +
        "    method onChange(e:*) : void {\n        getlocal0\n        pushscope\n        findpropstrict trace\n" +
        kestrel_api_test::Str("change") + nameOf("relatedObject") +
        "        getlocal1\n        getproperty shiftKey\n        getlocal1\n        getproperty cancelable\n"
        "        callpropvoid trace, 4\n" +
        nameOf("relatedObject", "none2") +
        "        pushstring \"two\"\n"
        "        ifne keep\n        getlocal1\n        callpropvoid preventDefault, 0\n    keep:\n"
        "        returnvoid\n    }\n";
    kestrel_api_test::MovieSpec spec;
    spec.source = kestrel_api_test::DocumentSource(ctor, members);
    return kestrel_api_test::BuildMovie(spec);
}

TEST_F(TabFocus, ScriptsHearTheFocusMoveAndMayKeepIt) {
    Open(ScriptButtonsMovie());
    ASSERT_EQ(Lines(), "");
    Tab();
    EXPECT_EQ(Lines(), "change one false true\nin one null\n");
    lines_.clear();
    // The move toward "two" is prevented: the focus and its highlight stay.
    Tab();
    EXPECT_EQ(Lines(), "change two false true\n");
    ASSERT_NE(List().keyboardFocus, nullptr);
    EXPECT_FALSE(List().focusRect.IsEmpty());
    lines_.clear();
    Tab(true);
    EXPECT_EQ(Lines(), "change three true true\nout one three\nin three one\n");
    lines_.clear();
    Key(kKeyEnter, true);
    EXPECT_EQ(Lines(), "click three three\n");
}

TEST_F(TabFocus, TheStagesSettingDecidesTheHighlightOfObjectsThatLeaveItToTheMovie) {
    Open(
        ScriptButtonsMovie("        getlocal0\n        getproperty stage\n        pushfalse\n"
                           "        setproperty stageFocusRect\n"));
    Tab();
    ASSERT_NE(List().keyboardFocus, nullptr);
    EXPECT_TRUE(List().focusRect.IsEmpty());
}

TEST_F(TabFocus, APressTakesTheHighlightAwayAndTabGoesOnFromTheFocus) {
    Open(ThreeButtonMovie(tabcode::Seq({})));
    Tab();
    ASSERT_FALSE(List().focusRect.IsEmpty());
    view_->HandleMouseDown(190, 190, 0);
    view_->HandleMouseUp(190, 190, 0);
    EXPECT_TRUE(List().focusRect.IsEmpty());
    EXPECT_EQ(List().focusRectNode, nullptr);
    Tab();
    EXPECT_EQ(Focused(), "b");
    EXPECT_FALSE(List().focusRect.IsEmpty());
}

// In a movie before version 9 the pointer's coming to a button, or leaving the stage from one,
// takes the keyboard's highlight away; a move that changes no button leaves it.
TEST_F(TabFocus, ThePointerOverAButtonTakesTheHighlightAway) {
    Open(ThreeButtonMovie(tabcode::Seq({})));
    Tab();
    ASSERT_FALSE(List().focusRect.IsEmpty());
    view_->HandleMouseMove(150, 150, false, false);
    EXPECT_FALSE(List().focusRect.IsEmpty()) << "no button under the pointer: nothing changed";
    view_->HandleMouseMove(110, 10, false, false);
    EXPECT_TRUE(List().focusRect.IsEmpty());
    EXPECT_EQ(List().focusRectNode, nullptr);
    EXPECT_EQ(Focused(), "a") << "the focus stays where it was";
    Tab();
    ASSERT_FALSE(List().focusRect.IsEmpty());
    view_->HandleMouseExit(true);
    EXPECT_TRUE(List().focusRect.IsEmpty());
}

TEST_F(TabFocus, TheHighlightMovesWithItsButton) {
    Open(ThreeButtonMovie(tabcode::Seq({})));
    Tab();
    SObject* a = List().keyboardFocus;
    ASSERT_NE(a, nullptr);
    const SRECT before = List().focusRect;
    a->matrix.tx += 150 * 20;
    a->Modify();
    List().FollowFocusHighlight();
    EXPECT_EQ(List().focusRect, a->GetFocusBounds(false));
    EXPECT_NE(List().focusRect, before);
    // Tab goes on from where the button is now: after (150, 0) comes c at (0, 50), not b.
    Tab();
    EXPECT_EQ(Focused(), "c");
}

// A click on a field moves the focus as Tab does: the field and the object it leaves hear of
// it, as do the Selection listeners.
TEST_F(TabFocus, AClickedFieldTakesTheFocusWithTheFocusHandlers) {
    using namespace tabcode;
    Open(ClipAndFieldsMovie(
        Seq({shelltest::TraceSelectionMoves(), Put(Var("t"), S("onSetFocus"), TabFocusTracer("t took from ")),
             Put(Var("t"), S("onKillFocus"), TabFocusTracer("t lost to "))})));
    Tab();
    ASSERT_EQ(Focused(), "in");
    lines_.clear();
    view_->HandleMouseDown(50, 110, 0);
    view_->HandleMouseUp(50, 110, 0);
    EXPECT_EQ(Focused(), "t");
    EXPECT_EQ(view_->FocusedTextFieldNode(), List().keyboardFocus);
    EXPECT_TRUE(List().keyboardFocus->TextField()->HasFocus());
    EXPECT_EQ(Lines(), "t took from in\nfocus in t\n");
    // Tab goes on from the clicked field.
    Tab();
    EXPECT_EQ(Focused(), "in");
    view_->HandleMouseDown(50, 110, 0);
    view_->HandleMouseUp(50, 110, 0);
    lines_.clear();
    // A press beside any field takes the focus away.
    view_->HandleMouseDown(150, 190, 0);
    view_->HandleMouseUp(150, 190, 0);
    EXPECT_EQ(Focused(), "");
    EXPECT_EQ(Lines(), "t lost to undefined\nfocus t undefined\n");
}

// Input fields "field" at (0, 100) and "two" at (0, 150), 100 by 20 pixels, that trace their
// "focusIn" and "focusOut"; the stage traces "mouseFocusChange" as it does "keyFocusChange".
std::string ScriptFieldsCtor() {
    auto field = [](const char* name, int y) {
        auto listen = TabListenerCode;
        return std::string(
                   "        findpropstrict \"kestrel.text\"::TextField\n"
                   "        constructprop \"kestrel.text\"::TextField, 0\n        coerce_a\n        setlocal1\n"
                   "        getlocal1\n        pushstring \"input\"\n        setproperty type\n"
                   "        getlocal1\n        pushstring \"") +
               name + "\"\n        setproperty name\n" + "        getlocal1\n        pushshort " + std::to_string(y) +
               "\n        setproperty y\n" +
               "        getlocal1\n        pushbyte 100\n        setproperty width\n"
               "        getlocal1\n        pushbyte 20\n        setproperty height\n" +
               listen("focusIn", "onIn") + listen("focusOut", "onOut") +
               "        getlocal0\n        getlocal1\n        callpropvoid addChild, 1\n";
    };
    return field("field", 100) + field("two", 150) +
           "        getlocal0\n        getproperty stage\n        pushstring \"mouseFocusChange\"\n"
           "        getlocal0\n        getproperty onChange\n        callpropvoid addEventListener, 2\n";
}

TEST_F(TabFocus, AClickedFieldOfAScriptMovieSendsTheFocusEventsAndMayBeRefused) {
    Open(ScriptButtonsMovie(ScriptFieldsCtor()));
    view_->HandleMouseDown(50, 110, 0);
    view_->HandleMouseUp(50, 110, 0);
    EXPECT_EQ(Lines(), "change field false true\nin field null\n");
    SObject* field = view_->FocusedTextFieldNode();
    ASSERT_NE(field, nullptr);
    lines_.clear();
    // The stage's listener keeps the focus from "two": the field keeps it.
    view_->HandleMouseDown(50, 160, 0);
    view_->HandleMouseUp(50, 160, 0);
    EXPECT_EQ(Lines(), "change two false true\n");
    EXPECT_EQ(view_->FocusedTextFieldNode(), field);
    EXPECT_TRUE(field->TextField()->HasFocus());
    lines_.clear();
    view_->HandleMouseDown(150, 190, 0);
    view_->HandleMouseUp(150, 190, 0);
    EXPECT_EQ(Lines(), "change null false true\nout field null\n");
    EXPECT_EQ(view_->FocusedTextFieldNode(), nullptr);
}

// The window's activation: the focus and its highlight go while another window is active and
// come back after, the scripts hearing of both moves.
TEST_F(TabFocus, TheFocusLeavesWithTheWindowsActivationAndComesBack) {
    Open(ThreeButtonMovie(tabcode::Seq({})));
    Tab();
    ASSERT_EQ(Focused(), "a");
    lines_.clear();
    view_->WindowActivated(false);
    EXPECT_EQ(Focused(), "");
    EXPECT_TRUE(List().focusRect.IsEmpty());
    view_->WindowActivated(true);
    EXPECT_EQ(Focused(), "a");
    EXPECT_FALSE(List().focusRect.IsEmpty());
    EXPECT_EQ(Lines(), "focus a undefined\nfocus undefined a\n");
    // Tab goes on from where it was.
    Tab();
    EXPECT_EQ(Focused(), "b");
    // A focus the pointer took shows no highlight when it comes back.
    view_->HandleMouseDown(190, 190, 0);
    view_->HandleMouseUp(190, 190, 0);
    view_->WindowActivated(false);
    view_->WindowActivated(true);
    EXPECT_EQ(Focused(), "b");
    EXPECT_TRUE(List().focusRect.IsEmpty());
}

// The settings dialogs keep the focus aside from inside the player's frame; the window's own
// deactivation and return while a dialog is up leave it aside, and the dialogs' end gives it back
// once with its highlight.
TEST_F(TabFocus, TheSettingsDialogsKeepTheFocusAsideAcrossTheWindowsActivation) {
    Open(ThreeButtonMovie(tabcode::Seq({})));
    Tab();
    ASSERT_EQ(Focused(), "a");
    ASSERT_TRUE(view_->MoveFocusForSettingsDialog(true));
    EXPECT_EQ(Focused(), "");
    EXPECT_TRUE(List().focusRect.IsEmpty());
    view_->WindowActivated(false);
    view_->WindowActivated(true);
    EXPECT_EQ(Focused(), "") << "the window's return does not give the content its focus under a dialog";
    EXPECT_TRUE(view_->MoveFocusForSettingsDialog(false));
    EXPECT_EQ(Focused(), "a");
    EXPECT_FALSE(List().focusRect.IsEmpty());
    Tab();
    EXPECT_EQ(Focused(), "b");
}

TEST_F(TabFocus, AFocusedFieldLetsGoOfTheKeysWhileTheSettingsDialogsAreUp) {
    Open(ClipAndFieldsMovie(tabcode::Seq({})));
    view_->HandleMouseDown(50, 110, 0);
    view_->HandleMouseUp(50, 110, 0);
    ASSERT_EQ(Focused(), "t");
    SObject* t = List().keyboardFocus;
    ASSERT_TRUE(view_->MoveFocusForSettingsDialog(true));
    EXPECT_EQ(view_->FocusedTextFieldNode(), nullptr);
    EXPECT_FALSE(t->TextField()->HasFocus());
    ASSERT_TRUE(view_->MoveFocusForSettingsDialog(false));
    EXPECT_EQ(view_->FocusedTextFieldNode(), t);
    EXPECT_TRUE(t->TextField()->HasFocus());
    EXPECT_TRUE(List().focusRect.IsEmpty()) << "a field the pointer focused comes back without a highlight";
}

TEST_F(TabFocus, AFocusedFieldGetsTheKeysBackWithTheWindowsActivation) {
    Open(ClipAndFieldsMovie(tabcode::Seq({})));
    view_->HandleMouseDown(50, 110, 0);
    view_->HandleMouseUp(50, 110, 0);
    ASSERT_EQ(Focused(), "t");
    SObject* t = List().keyboardFocus;
    view_->WindowActivated(false);
    EXPECT_EQ(view_->FocusedTextFieldNode(), nullptr);
    EXPECT_FALSE(t->TextField()->HasFocus());
    // Another activation without a focus to give back changes nothing.
    view_->WindowActivated(true);
    ASSERT_EQ(view_->FocusedTextFieldNode(), t);
    EXPECT_TRUE(t->TextField()->HasFocus());
    view_->WindowActivated(true);
    EXPECT_EQ(view_->FocusedTextFieldNode(), t);
    // The keys go to it again.
    Key('x', false);
    EXPECT_NE(t->TextField()->TextLength(), 5);
}

// Buttons "a" (0, 0), "b" (100, 0) and "c" (0, 50) on a stopped first frame; the second frame
// removes "a" and, with `replace`, puts a button "a2" in its place.
std::vector<uint8_t> ReplacedButtonMovie(bool replace) {
    swftest::SwfBuilder b = shelltest::TabStage();
    AddTabButton(b, 21, "a");
    AddTabButton(b, 22, "b");
    PlaceTabObject(b, 1, 21, "c", 0, 50);
    PlaceTabObject(b, 2, 22, "b", 100, 0);
    PlaceTabObject(b, 3, 21, "a", 0, 0);
    swftest::ActionAssembler a;
    a.Op(tabcode::kActionStop);
    b.DoAction(a.Bytes()).ShowFrame();
    b.RemoveObject2(3);
    if (replace) PlaceTabObject(b, 4, 22, "a2", 0, 0);
    b.ShowFrame();
    return b.Build();
}

TEST_F(TabFocus, AFocusWhoseObjectLeavesGoesToTheOneInItsPlaceOrOn) {
    struct Row {
        bool replace;
        const char* focused;
    } rows[] = {{true, "a2"}, {false, "b"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.focused);
        Open(ReplacedButtonMovie(r.replace));
        Tab();
        ASSERT_EQ(Focused(), "a");
        movie_.playback->GotoFrame(1);
        EXPECT_EQ(Focused(), r.focused);
        ASSERT_NE(List().focusRectNode, nullptr);
        EXPECT_EQ(List().focusRectNode, List().keyboardFocus);
        EXPECT_EQ(List().focusRect, List().keyboardFocus->GetFocusBounds(false));
        TearDown();
        SetUp();
    }
    // A focus the pointer took stays gone.
    Open(ReplacedButtonMovie(true));
    Tab();
    view_->HandleMouseDown(190, 190, 0);
    view_->HandleMouseUp(190, 190, 0);
    movie_.playback->GotoFrame(1);
    EXPECT_EQ(Focused(), "");
}

// Beside the buttons and fields of ScriptButtonsMovie(ScriptFieldsCtor()): a plain sprite
// "plain" at (150, 100), "asked" at (150, 150) with tabEnabled set, a sprite in button mode
// "deaf" at (150, 50) that takes no pointer input, and "inner", a sprite in button mode at
// (50, 50) in a sprite whose children stay out of the tab order; a button "btn" at (100, 50)
// whose states are one square.
std::string ClickTargetsCtor() {
    auto listen = TabListenerCode;
    const std::string button =
        "        findpropstrict \"kestrel.display\"::Shape\n"
        "        constructprop \"kestrel.display\"::Shape, 0\n        coerce_a\n        setlocal3\n"
        "        getlocal3\n        getproperty graphics\n        pushbyte 0\n        callpropvoid beginFill, 1\n"
        "        getlocal3\n        getproperty graphics\n        pushbyte 0\n        pushbyte 0\n"
        "        pushbyte 20\n        pushbyte 20\n        callpropvoid drawRect, 4\n"
        "        findpropstrict \"kestrel.display\"::SimpleButton\n        getlocal3\n        getlocal3\n"
        "        getlocal3\n        getlocal3\n        constructprop \"kestrel.display\"::SimpleButton, 4\n"
        "        coerce_a\n        setlocal1\n        getlocal1\n        pushstring \"btn\"\n        setproperty name\n"
        "        getlocal1\n        pushbyte 100\n        setproperty x\n"
        "        getlocal1\n        pushbyte 50\n        setproperty y\n" +
        listen("focusIn", "onIn") + listen("focusOut", "onOut") +
        "        getlocal0\n        getlocal1\n        callpropvoid addChild, 1\n";
    return ScriptFieldsCtor() + button + FocusSpriteCode("plain", 150, 100, "") +
           FocusSpriteCode("asked", 150, 150, FocusFlagCode("tabEnabled", true)) +
           FocusSpriteCode("deaf", 150, 50, FocusFlagCode("buttonMode", true) + FocusFlagCode("mouseEnabled", false)) +
           "        findpropstrict \"kestrel.display\"::Sprite\n"
           "        constructprop \"kestrel.display\"::Sprite, 0\n        coerce_a\n        setlocal2\n"
           "        getlocal2\n        pushbyte 50\n        setproperty x\n"
           "        getlocal2\n        pushbyte 50\n        setproperty y\n"
           "        getlocal2\n        pushfalse\n        setproperty tabChildren\n"
           "        getlocal0\n        getlocal2\n        callpropvoid addChild, 1\n" +
           FocusSpriteCode("inner", 0, 0, FocusFlagCode("buttonMode", true), false, 2);
}

// A press on an object of a script movie moves the focus as Tab does, to objects that Tab may
// stop at: the holder hears "mouseFocusChange" first and may keep the focus; anything else
// pressed takes the focus away. No highlight shows.
TEST_F(TabFocus, AClickOnAnObjectOfAScriptMovieMovesTheFocusWhereItMay) {
    Open(ScriptButtonsMovie(ClickTargetsCtor()));
    struct Row {
        const char* what;
        int32_t x, y;
        const char* lines;
        const char* focused;
    } rows[] = {
        {"a button-mode sprite", 10, 10, "change one false true\nin one null\nclick one one\n", "one"},
        {"the same again", 10, 10, "click one one\n", "one"},
        {"a move the stage's listener prevents", 110, 10, "change two false true\nclick two one\n", "one"},
        {"a plain sprite", 160, 110, "change null false true\nout one null\n", ""},
        {"a sprite with tabEnabled", 160, 160, "change asked false true\nin asked null\n", "asked"},
        {"through a sprite without pointer input", 160, 60, "change null false true\nout asked null\n", ""},
        {"a button", 110, 60, "change btn false true\nin btn null\n", "btn"},
        {"another button-mode sprite", 10, 60,
         "change three false true\nout btn three\nin three btn\nclick three three\n", "three"},
        {"a sprite whose parent keeps its children out", 60, 60, "change null false true\nout three null\n", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        lines_.clear();
        Click(r.x, r.y);
        EXPECT_EQ(Lines(), r.lines);
        EXPECT_EQ(Focused(), r.focused);
        EXPECT_TRUE(List().focusRect.IsEmpty());
    }
    // Tab goes on from the object that last had the focus, with its highlight.
    lines_.clear();
    Tab();
    EXPECT_EQ(Lines(), "change btn false true\nin btn null\n");
    EXPECT_EQ(Focused(), "btn");
    EXPECT_FALSE(List().focusRect.IsEmpty());
}

// While a highlight shows, the keys stay with the focused object: the press is taken, except
// that what is typed (Enter and Space on an object that is no button among it) goes on to a
// later script movie's focused object.
TEST_F(TabFocus, KeysWhileAHighlightShowsStayWithTheFocusedObject) {
    Open(ThreeButtonMovie(tabcode::Seq({})));
    EXPECT_FALSE(Press('x', false));
    Tab();
    ASSERT_EQ(Focused(), "a");
    EXPECT_TRUE(Press('x', false));
    EXPECT_TRUE(Press(kKeyEscape, true));
    // Two special codes of the core's own pass the focus by.
    EXPECT_FALSE(Press(77, true));
    EXPECT_FALSE(Press(81, true));
    EXPECT_TRUE(Press(76, true));
    EXPECT_TRUE(Press(81, false));
    EXPECT_EQ(Focused(), "a");
    // The player may ask for a key to be passed over: it moves nothing.
    movie_.player->skipNextKey = true;
    Tab();
    EXPECT_EQ(Focused(), "a");
    EXPECT_FALSE(movie_.player->skipNextKey);
    Click(190, 190);
    EXPECT_FALSE(Press('x', false));
    TearDown();
    SetUp();

    // A clip that is no button takes Enter without being pressed.
    Open(ClipAndFieldsMovie(tabcode::Put(tabcode::Var("s"), tabcode::S("tabEnabled"), tabcode::B(true))));
    Tab();
    ASSERT_EQ(Focused(), "s");
    lines_.clear();
    EXPECT_TRUE(Press(kKeyEnter, true));
    EXPECT_EQ(Lines(), "");
    TearDown();
    SetUp();

    Open(ScriptButtonsMovie(FocusSpriteCode("asked", 150, 150, FocusFlagCode("tabEnabled", true))));
    Tab();
    Tab(true);
    ASSERT_EQ(Focused(), "asked");
    lines_.clear();
    EXPECT_FALSE(Press(kKeyEnter, true));
    EXPECT_FALSE(Press(kKeySpace, true));
    EXPECT_FALSE(Press('x', false));
    EXPECT_TRUE(Press(kKeyEscape, true));
    Tab();
    ASSERT_EQ(Focused(), "one");
    lines_.clear();
    EXPECT_TRUE(Press(kKeyEnter, true));
    EXPECT_EQ(Lines(), "click one one\n");
}

}  // namespace
