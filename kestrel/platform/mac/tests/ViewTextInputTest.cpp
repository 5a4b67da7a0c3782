// What the input method asks the view about a focused classic text field: the text around the
// composition, where the field shows its characters (for the candidate window), and where text
// goes that a field which cannot be typed into does not take.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "kestrel/platform/mac/View.h"
#include "kestrel/platform/mac/tests/MovieView.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/render/RenderWalk.h"
#include "kestrel/render/SObject.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/support/FontWriter.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"
#include "kestrel/text/field/EditText.h"

namespace {

// A 200 x 150 movie: an input field "hello" over (10, 10)-(160, 40) pixels and a read-only
// field "abc" over (10, 60)-(160, 90), in an embedded font of square small letters; a movie of
// `version`.
std::vector<uint8_t> TwoFieldsMovie(int32_t version)
{
    swftest::SwfBuilder swf(version, {0, 4000, 0, 3000});
    swf.Tag(stagDefineFont2, swftest::DefineFont2Body(swftest::SmallLettersFont()));
    swftest::PlaceLettersField(swf, 2, 0, "hello", 200, 200);
    swftest::PlaceLettersField(swf, 3, 0x0008, "abc", 200, 1200);  // read-only
    swf.ShowFrame().End();
    return swf.Build();
}

// The script object's side of text input, recording what reaches it.
class RecordingTextClient : public coreplayer::TextInputClient {
public:
    bool InsertText(const std::u16string& text) override
    {
        inserted.push_back(text);
        return true;
    }
    void SetMarkedText(const std::u16string&, int32_t, int32_t) override {}
    void ConfirmComposition(const std::u16string&, bool) override {}
    bool FirstRect(int32_t, int32_t, SRECT*) override { return false; }
    bool MarkedRange(int32_t*, int32_t*) override { return false; }
    bool SelectedRange(int32_t*, int32_t*, bool*) override { return false; }
    void SetSelectedRange(int32_t, int32_t) override {}
    bool Substring(int32_t, int32_t, std::u16string* out) override
    {
        *out = u"from the script object";
        return true;
    }
    int32_t MovieVersion() const override { return 8; }
    std::vector<std::u16string> inserted;
};

class ViewTextInput : public MovieViewTest {
protected:
    virtual int32_t Version() const { return 8; }
    void SetUp() override
    {
        PlayerTest::SetUp();
        OpenMovie(TwoFieldsMovie(Version()), "fields.swf");
        ForEachInSubtree(playback_->List()->Root(), [this](SObject* n) {
            if (EditText* f = n->TextField()) (f->IsReadOnly() ? readOnly_ : input_) = n;
            return true;
        });
        ASSERT_NE(input_, nullptr);
        ASSERT_NE(readOnly_, nullptr);
        view_->textInputClient = &script_;
    }
    void TearDown() override
    {
        if (view_) view_->textInputClient = nullptr;
        MovieViewTest::TearDown();
    }
    SObject* input_ = nullptr;
    SObject* readOnly_ = nullptr;
    RecordingTextClient script_;
};

TEST_F(ViewTextInput, TheFocusedFieldGivesItsOwnText)
{
    ASSERT_TRUE(view_->FocusTextField(input_));
    const struct {
        int32_t start, end;
        bool found;
        std::u16string text;
    } cases[] = {
        {1, 4, true, u"ell"},
        {0, 5, true, u"hello"},
        {2, 2, true, u""},
        {3, 99, true, u"lo"},   // cut at the text's end
        {99, 120, true, u""},  // past the end: nothing
        {4, 1, false, u""},    // the wrong way round
    };
    for (const auto& c : cases) {
        std::u16string out = u"old";
        const bool found = view_->GetSubstring(c.start, c.end, &out);
        EXPECT_EQ(found, c.found) << c.start << ".." << c.end;
        if (c.found) EXPECT_EQ(out, c.text) << c.start << ".." << c.end;
    }
}

// The indexes are the field's own: a soft break counts there but is not given, and a line end
// comes as a line feed.
TEST_F(ViewTextInput, TheFocusedFieldsTextLeavesOutSoftBreaks) {
    ASSERT_TRUE(view_->FocusTextField(input_));
    EditText* field = input_->TextField();
    field->flags |= EditText::kHtml | EditText::kMultiline;
    field->SetText(u"ab<sbr>cd<br>ef", true);
    ASSERT_EQ(field->TextLength(), 8);
    const struct {
        int32_t start, end;
        std::u16string text;
    } cases[] = {
        {0, 8, u"abcd\nef"},
        {1, 4, u"bc"},
        {3, 7, u"cd\ne"},
        {2, 3, u""},
    };
    for (const auto& c : cases) {
        std::u16string out;
        EXPECT_TRUE(view_->GetSubstring(c.start, c.end, &out)) << c.start << ".." << c.end;
        EXPECT_EQ(out, c.text) << c.start << ".." << c.end;
    }
}

TEST_F(ViewTextInput, TheFirstRectangleIsWhereTheFocusedFieldShowsTheCharacters)
{
    ASSERT_TRUE(view_->FocusTextField(input_));
    SRECT caret, first, second;
    ASSERT_TRUE(view_->GetFirstRect(0, 0, &caret));
    ASSERT_TRUE(view_->GetFirstRect(0, 1, &first));
    ASSERT_TRUE(view_->GetFirstRect(1, 2, &second));
    // In stage twips, inside the field placed at (200, 200) twips, one line high.
    for (const SRECT& r : {caret, first, second}) {
        EXPECT_GE(r.xmin, 200);
        EXPECT_LE(r.xmax, 3200);
        EXPECT_GE(r.ymin, 200);
        EXPECT_LE(r.ymax, 800);
        EXPECT_GT(r.ymax, r.ymin);
    }
    // The caret has no width; each character follows the one before.
    EXPECT_EQ(caret.xmin, caret.xmax);
    EXPECT_EQ(caret.xmin, first.xmin);
    EXPECT_GT(first.xmax, first.xmin);
    EXPECT_GE(second.xmin, first.xmax);
    // A position past the text has no box; nor is there one without a focused field.
    SRECT none;
    EXPECT_FALSE(view_->GetFirstRect(40, 41, &none));
    EXPECT_TRUE(none.IsEmpty());
    view_->FocusTextField(nullptr);
    EXPECT_FALSE(view_->GetFirstRect(0, 1, &none));
    EXPECT_TRUE(none.IsEmpty());
}

TEST_F(ViewTextInput, TextAReadOnlyFieldDoesNotTakeGoesToTheScriptObject)
{
    ASSERT_TRUE(view_->FocusTextField(readOnly_));
    EXPECT_TRUE(view_->InsertText(u"zz"));
    EXPECT_EQ(script_.inserted, (std::vector<std::u16string>{u"zz"}));
    EXPECT_EQ(readOnly_->TextField()->GetText(), u"abc");
    // The field that can be typed into takes it itself.
    ASSERT_TRUE(view_->FocusTextField(input_));
    EXPECT_TRUE(view_->InsertText(u"y"));
    EXPECT_EQ(script_.inserted.size(), 1u);
    EXPECT_NE(input_->TextField()->GetText().find(u'y'), std::u16string::npos);
}

// A client whose own text editor takes the key presses keeps them from the focused field.
TEST_F(ViewTextInput, AClientsKeyPressHookKeepsTheKeyFromTheField)
{
    struct Hooked : coreplayer::ViewClient {
        explicit Hooked(bool* takes) : takes(takes) {}
        bool KeyPressHook() override { return *takes; }
        bool* takes;
    };
    bool takes = true;
    view_->SetViewClient(std::make_unique<Hooked>(&takes));
    ASSERT_TRUE(view_->FocusTextField(input_));
    input_->TextField()->SetSelection(0, 0);
    KestrelKey z;
    z.charCode = 'z';
    EXPECT_FALSE(view_->HandleKeyPress(&z, false, nullptr));
    EXPECT_EQ(input_->TextField()->GetText(), u"hello");
    takes = false;
    EXPECT_TRUE(view_->HandleKeyPress(&z, false, nullptr));
    EXPECT_EQ(input_->TextField()->GetText(), u"zhello");
    view_->SetViewClient(nullptr);
}

// A press in the focused field outside the text being composed ends the input method's
// composition with that text, once; a press inside tells the input method where it landed.
TEST_F(ViewTextInput, APressOutsideTheCompositionEndsItWithTheComposedText)
{
    struct Composer : coreplayer::ViewClient {
        bool IsNativeComposition() override { return false; }
        bool EndComposition(bool commit) override
        {
            ends.push_back(commit);
            return false;  // no window: the view finishes it
        }
        void CompositionSelectionChanged(int32_t start, int32_t end) override { places.emplace_back(start, end); }
        std::vector<bool> ends;
        std::vector<std::pair<int32_t, int32_t>> places;
    };
    auto owned = std::make_unique<Composer>();
    Composer* composer = owned.get();
    view_->SetViewClient(std::move(owned));
    view_->textInputClient = nullptr;
    ASSERT_TRUE(view_->FocusTextField(input_));
    EditText* field = input_->TextField();
    field->SetSelection(0, 0);
    ASSERT_TRUE(view_->SetMarkedText(u"ka", 2, 2));
    ASSERT_EQ(field->GetText(), u"kahello");
    // At the field's left edge: the start of the composed text.
    view_->HandleMouseDown(11, 25, 0);
    view_->HandleMouseUp(11, 25, 0);
    EXPECT_EQ(composer->places, (std::vector<std::pair<int32_t, int32_t>>{{0, 0}}));
    EXPECT_TRUE(composer->ends.empty());
    ASSERT_NE(view_->markedText, nullptr);
    // Past the text's end.
    view_->HandleMouseDown(150, 25, 0);
    view_->HandleMouseUp(150, 25, 0);
    EXPECT_EQ(composer->ends, std::vector<bool>{true});
    EXPECT_EQ(view_->markedText, nullptr);
    EXPECT_EQ(field->compositionStart, field->compositionEnd);
    EXPECT_EQ(field->GetText(), u"kahello");
    EXPECT_EQ(field->caretIndex, 7);
    // The input method's next composition starts afresh at the caret.
    ASSERT_TRUE(view_->SetMarkedText(u"n", 1, 1));
    EXPECT_EQ(field->GetText(), u"kahellon");
    view_->SetViewClient(nullptr);
}

// The runs the input method underlines reach the focused field with the composed text, and go
// with the composition.
TEST_F(ViewTextInput, TheInputMethodsRunsReachTheFocusedField)
{
    view_->textInputClient = nullptr;
    ASSERT_TRUE(view_->FocusTextField(input_));
    EditText* field = input_->TextField();
    field->SetSelection(0, 0);
    coreplayer::CompositionClause converting;
    converting.start = 0;
    converting.end = 1;
    converting.thick = true;
    converting.isClause = true;
    coreplayer::CompositionClause marked;
    marked.start = 1;
    marked.end = 2;
    view_->compositionClauses = {converting, marked};
    ASSERT_TRUE(view_->SetMarkedText(u"ka", 2, 2));
    ASSERT_EQ(field->compositionRuns.size(), 2u);
    EXPECT_EQ(field->compositionRuns[0].end, 1);
    EXPECT_TRUE(field->compositionRuns[0].thick && field->compositionRuns[0].isClause);
    EXPECT_EQ(field->compositionRuns[1].start, 1);
    EXPECT_FALSE(field->compositionRuns[1].isClause);
    view_->FinishComposition(true);
    EXPECT_TRUE(field->compositionRuns.empty());
    EXPECT_EQ(field->GetText(), u"kahello");
}

// A second press in a field counts as a double click (selecting the word) within the system's
// double-click time only.
TEST_F(ViewTextInput, ADoubleClickInAFieldFollowsTheSystemsDoubleClickTime)
{
    view_->textInputClient = nullptr;
    ASSERT_TRUE(mkdir((dir_ / "gtk-3.0").c_str(), 0700) == 0);
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    const std::string before = saved ? saved : "";
    setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
    const struct {
        const char* setting;
        int32_t pauseMs;
        bool word;
    } cases[] = {{"10", 100, false}, {"60000", 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        std::ofstream(dir_ / "gtk-3.0/settings.ini") << "[Settings]\ngtk-double-click-time=" << c.setting << "\n";
        coreplayer::View view(player_.get(), nullptr);
        view.displayList = playback_->List();
        EditText* field = input_->TextField();
        field->SetSelection(0, 0);
        view.HandleMouseDown(30, 25, 0);
        view.HandleMouseUp(30, 25, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(c.pauseMs));
        view.HandleMouseDown(30, 25, 0);
        view.HandleMouseUp(30, 25, 0);
        EXPECT_EQ(field->SelectionMax() - field->SelectionMin(), c.word ? 5 : 0);
        view.FocusTextField(nullptr);
    }
    if (saved)
        setenv("XDG_CONFIG_HOME", before.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

// Enter in a field that it leaves as it is: news of an edit from version 9 on, nothing before.
class ViewTextInputVersion9 : public ViewTextInput {
protected:
    int32_t Version() const override { return 9; }
};

void PressEnterInTheField(coreplayer::View& view, SObject* field, int* edits)
{
    view.textFieldEdited = [edits](SObject*) { ++*edits; };
    ASSERT_TRUE(view.FocusTextField(field));
    KestrelKey enter;
    enter.charCode = kKeyEnter;
    enter.special = true;
    view.HandleKeyPress(&enter, false, nullptr);
    EXPECT_EQ(field->TextField()->GetText(), u"hello");
    view.textFieldEdited = nullptr;
}

TEST_F(ViewTextInput, EnterInAnUnchangedFieldIsNoEditBeforeVersion9)
{
    int edits = 0;
    PressEnterInTheField(*view_, input_, &edits);
    EXPECT_EQ(edits, 0);
}

TEST_F(ViewTextInputVersion9, EnterInAnUnchangedFieldIsAnEditFromVersion9)
{
    int edits = 0;
    PressEnterInTheField(*view_, input_, &edits);
    EXPECT_EQ(edits, 1);
}

} // namespace
