// The user's edits of an ActionScript 3 text field, as the window hands keys and typed text to
// the view: "textInput" before the text goes in, which a listener may cancel, and "change" after.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/testing/ScratchFolder.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/platform/mac/MoviePlayback.h"
#include "kestrel/platform/mac/PlatformPlayer.h"
#include "kestrel/platform/mac/ScriptedDisplayList.h"
#include "kestrel/platform/mac/PlatformMenu.h"
#include "kestrel/platform/mac/PlayerCommands.h"
#include "kestrel/platform/mac/View.h"
#include "kestrel/platform/mac/tests/PrivateDisplay.h"
#include "kestrel/platform/mac/tests/ViewedMovie.h"
#include "kestrel/player/tests/PlayerTestSupport.h"

namespace {

using kestrel::testing::ScratchFolder;

// An input field over the stage's top left corner (100 x 100 pixels) that traces its
// "textInput" events (cancelling an "x", and taking the keyboard away from the field on a "q")
// and its "change" events with the text.
std::vector<uint8_t> EditedFieldMovie()
{
    const std::string ctor = R"(        findpropstrict "kestrel.text"::TextField
        constructprop "kestrel.text"::TextField, 0
        coerce_a
        setlocal1
        getlocal1
        pushstring "input"
        setproperty type
        getlocal1
        pushstring "textInput"
        getlocal0
        getproperty onInput
        callpropvoid addEventListener, 2
        getlocal1
        pushstring "change"
        getlocal0
        getproperty onChange
        callpropvoid addEventListener, 2
        getlocal0
        getlocal1
        callpropvoid addChild, 1
)";
    const std::string members = R"(    method onInput(e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        pushstring "input"
        getlocal1
        getproperty text
        callpropvoid trace, 2
        getlocal1
        getproperty text
        pushstring "q"
        ifne kept
        getlocal0
        getproperty stage
        pushnull
        setproperty focus
    kept:
        getlocal1
        getproperty text
        pushstring "x"
        ifne typed
        getlocal1
        callpropvoid preventDefault, 0
    typed:
        returnvoid
    }
    method onChange(e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        pushstring "change"
        getlocal1
        getproperty target
        getproperty text
        callpropvoid trace, 2
        returnvoid
    }
)";
    kestrel_api_test::MovieSpec spec;
    spec.source = kestrel_api_test::DocumentSource(ctor, members);
    return kestrel_api_test::BuildMovie(spec);
}

// A field over the stage's top left corner whose first line is an "event:go" link and whose
// forty lines do not fit; it traces its "link" events with their text and its "scroll" events
// with scrollV.
std::vector<uint8_t> LinkedFieldMovie()
{
    std::string html = "<a href=\\\"event:go\\\">linklinklinklinklinklink</a>";
    for (int i = 2; i <= 40; ++i)
        html += "<br>line " + std::to_string(i);
    const std::string ctor = R"(        findpropstrict "kestrel.text"::TextField
        constructprop "kestrel.text"::TextField, 0
        coerce_a
        setlocal1
        getlocal1
        pushfalse
        setproperty selectable
        getlocal1
        pushtrue
        setproperty multiline
        getlocal1
        pushstring ")" + html + R"("
        setproperty htmlText
        getlocal1
        pushstring "link"
        getlocal0
        getproperty onLink
        callpropvoid addEventListener, 2
        getlocal1
        pushstring "scroll"
        getlocal0
        getproperty onScroll
        callpropvoid addEventListener, 2
        getlocal0
        getlocal1
        callpropvoid addChild, 1
)";
    const std::string members =
        kestrel_api_test::TracingListener("onLink", "link",
                                          "        getlocal1\n        getproperty text\n"
                                          "        getlocal1\n        getproperty bubbles\n",
                                          2) +
        kestrel_api_test::TracingListener("onScroll", "scroll",
                                          "        getlocal1\n        getproperty target\n"
                                          "        getproperty scrollV\n",
                                          1);
    kestrel_api_test::MovieSpec spec;
    spec.source = kestrel_api_test::DocumentSource(ctor, members);
    return kestrel_api_test::BuildMovie(spec);
}

class TextFieldEvents : public PlayerTest {
protected:
    virtual std::vector<uint8_t> FieldMovie() { return EditedFieldMovie(); }
    void SetUp() override
    {
        PlayerTest::SetUp();
        ASSERT_TRUE(dir_.made());
        const std::vector<uint8_t> bytes = FieldMovie();
        std::ofstream(dir_ / "field.swf", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        ASSERT_EQ(movie_.Open(globals.get(), gc.get(), dir_ / "field.swf",
                              [this](const std::string& line) { lines_.push_back(line); }),
                  "");
        view_ = movie_.view.get();
        MoviePlayback* playback = movie_.playback.get();
        view_->textFieldEdited = [playback](SObject* node) { playback->Scripts().TextFieldEdited(node); };
        view_->textFieldHasScript = [playback](SObject* node) {
            return playback->Scripts().List().HasTextFieldObject(node);
        };
        view_->textFieldInput = [playback](SObject* node, const std::u16string& text) {
            return playback->Scripts().List().TextInput(node, text);
        };
        view_->typedIntoScriptFocus = [playback](const std::u16string& text) {
            return playback->Scripts().List().TypedIntoFocus(text);
        };
        view_->textFieldScrolled = [playback](SObject* node) { playback->Scripts().TextFieldScrolled(node); };
        view_->textFieldLink = [playback](SObject* node, const std::string& url, const std::string& window) {
            playback->Scripts().FollowTextFieldLink(node, url, window);
        };
    }
    void TearDown() override
    {
        movie_.Close();
        PlayerTest::TearDown();
    }
    void Type(char16_t c)
    {
        KestrelKey key;
        key.charCode = c;
        view_->HandleKeyPress(&key, false, nullptr);
    }
    ScratchFolder dir_;
    shelltest::ViewedMovie movie_;
    coreplayer::View* view_ = nullptr;
    std::vector<std::string> lines_;
};

TEST_F(TextFieldEvents, TypedTextIsAnnouncedAndMayBeRefused)
{
    // A press in the field gives it the keyboard.
    view_->HandleMouseDown(20, 20, 0);
    view_->HandleMouseUp(20, 20, 0);
    ASSERT_NE(view_->FocusedTextFieldNode(), nullptr) << kestrel_api_test::Joined(lines_);
    lines_.clear();
    Type(u'a');
    Type(u'x');
    view_->InsertText(u"bc");
    // Backspace is an edit, not typed text.
    KestrelKey back;
    back.charCode = kKeyBackspace;
    back.special = true;
    view_->HandleKeyPress(&back, false, nullptr);
    EXPECT_EQ(lines_, (std::vector<std::string>{"input a", "change a", "input x", "input bc", "change abc",
                                                "change ab"}))
        << kestrel_api_test::Joined(lines_);
}

// Text a listener of its "textInput" took the keyboard away for still goes in, but the field,
// no longer the focus, reports no change of it.
TEST_F(TextFieldEvents, InsertedTextTellsOfTheChangeOnlyWhileTheFieldIsTheFocus)
{
    view_->HandleMouseDown(20, 20, 0);
    view_->HandleMouseUp(20, 20, 0);
    SObject* node = view_->FocusedTextFieldNode();
    ASSERT_NE(node, nullptr) << kestrel_api_test::Joined(lines_);
    lines_.clear();
    EXPECT_TRUE(view_->InsertText(u"a"));
    EXPECT_TRUE(view_->InsertText(u"q"));
    EXPECT_EQ(view_->FocusedTextFieldNode(), nullptr);
    EXPECT_EQ(lines_, (std::vector<std::string>{"input a", "change a", "input q"})) << kestrel_api_test::Joined(lines_);
    EXPECT_EQ(node->TextField()->TextLength(), 2);
}

// A right click on a field that does not have the keys gives them to it, the caret going to
// the character under the pointer; on the field that has them it changes nothing.
TEST_F(TextFieldEvents, ARightClickFocusesTheFieldAtTheCharacterUnderThePointer)
{
    view_->HandleMouseDown(20, 20, 0);
    view_->HandleMouseUp(20, 20, 0);
    SObject* node = view_->FocusedTextFieldNode();
    ASSERT_NE(node, nullptr);
    Type(u'a');
    Type(u'b');
    EditText* field = node->TextField();
    ASSERT_EQ(field->caretIndex, 2);
    view_->FocusTextField(nullptr);
    ASSERT_EQ(view_->FocusedTextFieldNode(), nullptr);
    EXPECT_TRUE(view_->HandleRightMouseDown(1, 5, 0));
    EXPECT_EQ(view_->FocusedTextFieldNode(), node);
    EXPECT_EQ(field->selectionStart, 0);
    EXPECT_EQ(field->caretIndex, 0);
    field->SetSelection(0, 2);
    EXPECT_FALSE(view_->HandleRightMouseDown(1, 5, 0));
    EXPECT_EQ(field->SelectionMin(), 0);
    EXPECT_EQ(field->SelectionMax(), 2);
}

// A zoomed-in stage that records how it is dragged.
class DraggedScreen : public coreplayer::ViewScreen {
public:
    void SetTargetCanvas(Canvas*) override {}
    void InvalidateAll() override {}
    void UpdateScreen() override {}
    int CollectDirtyRects(SRECT*) override { return 0; }
    void ClearDirtyRects() override {}
    bool CanPan() const override { return true; }
    void Pan(int32_t, int32_t) override { ++pans; }
    int pans = 0;
};

// A press on empty stage drags a zoomed-in stage about, except while an editable field has the
// keys: then the drag is left to the field.
TEST_F(TextFieldEvents, NoPanningWhileAnEditableFieldHasTheKeys)
{
    DraggedScreen screen;
    coreplayer::View view(movie_.player.get(), &screen);
    view.displayList = movie_.playback->List();
    view.runActions = [this] { movie_.playback->Scripts().RunActions(); };
    auto drag = [&view](int32_t x, int32_t y) {
        view.HandleMouseDown(x, y, 0);
        view.HandleMouseMove(x + 30, y + 20, false, false);
        view.HandleMouseUp(x + 30, y + 20, 0);
    };
    drag(300, 300);
    EXPECT_GT(screen.pans, 0);
    view.HandleMouseDown(20, 20, 0);
    view.HandleMouseUp(20, 20, 0);
    SObject* node = view.FocusedTextFieldNode();
    ASSERT_NE(node, nullptr);
    ASSERT_TRUE(node->TextField()->IsEditable());
    // The movie's scripts keep the field focused when the stage is pressed, as a cancelled
    // "mouseFocusChange" does.
    auto& change = view.displayList->script3Focus.pointerFocusChange;
    change = [was = change](SObject* to) { return to == nullptr || (was && was(to)); };
    screen.pans = 0;
    drag(300, 300);
    EXPECT_EQ(view.FocusedTextFieldNode(), node);
    EXPECT_EQ(screen.pans, 0);
}

// A right click over the field that has the keys brings up its edit commands as the field
// allows them: with text selected, Cut and Copy too.
TEST_F(TextFieldEvents, TheFieldsContextMenuOffersWhatTheFieldAllows)
{
    // The menu's items are the toolkit's.
    if (!shelltest::PrivateDisplay::Installed()) GTEST_SKIP() << "Xvfb is not installed";
    shelltest::PrivateDisplay display;
    ASSERT_TRUE(display.Ready());
    view_->HandleMouseDown(20, 20, 0);
    view_->HandleMouseUp(20, 20, 0);
    ASSERT_NE(view_->FocusedTextFieldNode(), nullptr);
    Type(u'a');
    Type(u'b');
    ContextMenuClick click;
    click.text = view_->ContextTextAt(20, 20, nullptr, nullptr);
    ASSERT_EQ(click.text, coreplayer::View::kContextEditableText);
    // Cut, Copy and Select All, by their enabled states.
    auto states = [&] {
        auto menu = BuildContextMenuForClick(movie_.player.get(), view_, click);
        std::vector<std::string> out;
        for (int32_t at : {0, 1, 5})
            out.push_back(menu->GetItemAt(at)->GetLabel() + (menu->GetItemAt(at)->IsEnabled() ? "" : " (off)"));
        return out;
    };
    EXPECT_EQ(states(), (std::vector<std::string>{"Cut (off)", "Copy (off)", "Select All"}));
    EXPECT_TRUE(view_->PerformEditCommand(kEditSelectAll));
    EXPECT_EQ(states(), (std::vector<std::string>{"Cut", "Copy", "Select All"}));
}

// A sprite of the document that holds the keys and traces the code of each "textInput".
std::vector<uint8_t> FocusedSpriteMovie()
{
    const std::string ctor = R"(        findpropstrict "kestrel.display"::Sprite
        constructprop "kestrel.display"::Sprite, 0
        coerce_a
        setlocal1
        getlocal0
        getlocal1
        callpropvoid addChild, 1
        getlocal1
        pushstring "textInput"
        getlocal0
        getproperty onText
        callpropvoid addEventListener, 2
        getlocal0
        getproperty stage
        getlocal1
        setproperty focus
)";
    kestrel_api_test::MovieSpec spec;
    spec.source = kestrel_api_test::DocumentSource(
        ctor, kestrel_api_test::TracingListener("onText", "typed",
                                                "        getlocal1\n        getproperty text\n        pushbyte 0\n"
                                                "        callproperty charCodeAt, 1\n",
                                                1));
    return kestrel_api_test::BuildMovie(spec);
}

class ScriptFocusTyping : public TextFieldEvents {
protected:
    std::vector<uint8_t> FieldMovie() override { return FocusedSpriteMovie(); }
};

// Characters typed while a sprite holds the keys reach it as "textInput"; Enter and Space too,
// other special keys and command combinations do not.
TEST_F(ScriptFocusTyping, TypedCharactersReachTheObjectThatHoldsTheKeys)
{
    ASSERT_EQ(view_->FocusedTextFieldNode(), nullptr);
    lines_.clear();
    Type(u'a');
    KestrelKey enter;
    enter.charCode = kKeyEnter;
    enter.special = true;
    view_->HandleKeyPress(&enter, false, nullptr);
    KestrelKey commandB;
    commandB.charCode = 'b';
    commandB.command = true;
    view_->HandleKeyPress(&commandB, false, nullptr);
    KestrelKey left;
    left.charCode = kKeyLeft;
    left.special = true;
    view_->HandleKeyPress(&left, false, nullptr);
    Type(u' ');
    EXPECT_EQ(lines_, (std::vector<std::string>{"typed 97", "typed 13", "typed 32"})) << kestrel_api_test::Joined(lines_);
}

// A sprite of the document that holds the keys; the document hears the edit events that
// bubble up from it, with their type, phase and whether they can be cancelled.
std::vector<uint8_t> EditCommandsMovie(uint8_t version)
{
    std::string ctor = R"(        findpropstrict "kestrel.display"::Sprite
        constructprop "kestrel.display"::Sprite, 0
        coerce_a
        setlocal1
        getlocal0
        getlocal1
        callpropvoid addChild, 1
        getlocal0
        getproperty stage
        getlocal1
        setproperty focus
)";
    for (const char* type : {"cut", "copy", "paste", "clear", "selectAll"})
        ctor += std::string("        getlocal0\n        pushstring \"") + type +
                "\"\n        getlocal0\n        getproperty onEdit\n        callpropvoid addEventListener, 2\n";
    kestrel_api_test::MovieSpec spec;
    spec.version = version;
    spec.source = kestrel_api_test::DocumentSource(
        ctor, kestrel_api_test::TracingListener("onEdit", "edit",
                                                "        getlocal1\n        getproperty type\n"
                                                "        getlocal1\n        getproperty eventPhase\n"
                                                "        getlocal1\n        getproperty cancelable\n",
                                                3));
    return kestrel_api_test::BuildMovie(spec);
}

class ScriptFocusEditCommands : public TextFieldEvents {
protected:
    std::vector<uint8_t> FieldMovie() override { return EditCommandsMovie(version_); }
    uint8_t version_ = 10;
};

class OlderScriptFocusEditCommands : public ScriptFocusEditCommands {
protected:
    OlderScriptFocusEditCommands() { version_ = 9; }
};

// The Edit menu's commands reach the object that holds the keys as events that bubble and can
// be cancelled, in movies from version 10; all of them apply while it holds the keys.
TEST_F(ScriptFocusEditCommands, TheEditCommandsReachTheObjectThatHoldsTheKeys)
{
    MoviePlayback* playback = movie_.playback.get();
    // Code may read the general clipboard while a paste is dispatched, and only then.
    CorePlayer* player = view_->player;
    ASSERT_NE(player, nullptr);
    std::vector<std::string> readable;
    view_->editCommandToScriptFocus = [playback, player, &readable](const char* type) {
        if (player->ClipboardReadable()) readable.push_back(type);
        return playback->Scripts().List().EditCommandToFocus(type);
    };
    ASSERT_EQ(view_->FocusedTextFieldNode(), nullptr);
    EXPECT_EQ(view_->EditMenuState(), 2 | 4 | 8 | 16 | 32);
    lines_.clear();
    for (int32_t key : {kEditCut, kEditCopy, kEditPaste, kEditClear, kEditSelectAll})
        EXPECT_TRUE(view_->PerformEditCommand(key));
    // The desktop's shortcuts stand for the commands; other Control keys are none.
    KestrelKey controlV;
    controlV.charCode = 'v';
    controlV.control = true;
    view_->HandleKeyPress(&controlV, false, nullptr);
    KestrelKey controlB = controlV;
    controlB.charCode = 'b';
    view_->HandleKeyPress(&controlB, false, nullptr);
    EXPECT_EQ(lines_, (std::vector<std::string>{"edit cut 3 true", "edit copy 3 true", "edit paste 3 true",
                                                "edit clear 3 true", "edit selectAll 3 true", "edit paste 3 true"}))
        << kestrel_api_test::Joined(lines_);
    EXPECT_EQ(readable, (std::vector<std::string>{"paste", "paste"}));
    EXPECT_FALSE(player->ClipboardReadable());
}

TEST_F(OlderScriptFocusEditCommands, MoviesBeforeVersion10HearNoEditCommands)
{
    MoviePlayback* playback = movie_.playback.get();
    view_->editCommandToScriptFocus = [playback](const char* type) {
        return playback->Scripts().List().EditCommandToFocus(type);
    };
    EXPECT_EQ(view_->EditMenuState(), 0);
    lines_.clear();
    view_->PerformEditCommand(kEditPaste);
    EXPECT_EQ(lines_, std::vector<std::string>{}) << kestrel_api_test::Joined(lines_);
}

class LinkedTextFieldEvents : public TextFieldEvents {
protected:
    std::vector<uint8_t> FieldMovie() override { return LinkedFieldMovie(); }
};

TEST_F(LinkedTextFieldEvents, AnEventLinkIsHeardAsLinkAndTheWheelAsScroll)
{
    // The text was set before anyone listened.
    EXPECT_EQ(lines_, (std::vector<std::string>{})) << kestrel_api_test::Joined(lines_);
    view_->HandleMouseDown(10, 6, 0);
    view_->HandleMouseUp(10, 6, 0);
    EXPECT_EQ(lines_, (std::vector<std::string>{"link go true"})) << kestrel_api_test::Joined(lines_);
    lines_.clear();
    // Three lines down, back to the top, and nothing where the wheel changes nothing.
    view_->HandleMouseWheel(-3, 20, 20);
    EXPECT_EQ(lines_, (std::vector<std::string>{"scroll 4"})) << kestrel_api_test::Joined(lines_);
    view_->HandleMouseWheel(300, 20, 20);
    view_->HandleMouseWheel(3, 20, 20);
    EXPECT_EQ(lines_, (std::vector<std::string>{"scroll 4", "scroll 1"})) << kestrel_api_test::Joined(lines_);
}

} // namespace
