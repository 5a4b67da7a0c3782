// A focused text field that a seek removes and places again at its depth, bound to the same
// variable, takes back its selection and the focus; the memory lasts only for the seek.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kestrel/render/tests/NodeFixtures.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/support/FontWriter.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"
#include "kestrel/text/field/EditText.h"

using namespace bmptest;

namespace {

// Frame 1 shows field `first` at depth 1, frame 2 removes it, frame 3 places `again` there.
std::vector<uint8_t> FieldMovie(const std::string& firstVariable, const std::string& againVariable)
{
    // Bounds are in twips, 20 to the pixel, in the order x min, x max, y min, y max. The stage of
    // 4000 by 4000 is thus 200 by 200 pixels, the size the tests give ShownMovie, and each field
    // is 150 by 20.
    swftest::SwfBuilder b(8, {0, 4000, 0, 4000});
    // Both fields get the same bounds and text, so the variable name is the one thing that can
    // decide whether the second takes over from the first.
    for (uint16_t id : {2, 3}) {
        swftest::EditTextSpec field;
        field.id = id;
        field.bounds = {0, 3000, 0, 400};
        field.variable = id == 2 ? firstVariable : againVariable;
        field.text = "hello world";
        b.Tag(stagDefineEditText, swftest::DefineEditTextBody(field));
    }
    b.PlaceObject2(1, 2).ShowFrame();
    b.RemoveObject2(1).ShowFrame();
    // Character 3 goes to the depth character 2 has left, so the seek has to make a new node
    // there.
    b.PlaceObject2(1, 3).ShowFrame().End();
    return b.Build();
}

// Gives the first direct child at that depth, without looking into nested clips. A null parent or
// an unused depth gives null, so callers check the result before using it.
SObject* AtDepth(SObject* parent, int32_t depth)
{
    for (SObject* c = parent ? parent->firstChild : nullptr; c; c = c->nextSibling)
        if (c->depth == depth)
            return c;
    return nullptr;
}

TEST(TextFocusMemory, AFieldPlacedAgainDuringASeekTakesBackTheFocusAndSelection)
{
    struct Case {
        const char* what;
        std::string first, again;
        bool restored;
    } cases[] = {
        {"the same variable", "x", "x", true},
        {"the same variable in other letters", "x", "X", true},
        {"another variable", "x", "y", false},
        // An empty name is remembered but never matches.
        {"fields without a variable", "", "", false},
    };
    for (const Case& c : cases) {
        ShownMovie shown(200, 200);
        shown.Load(FieldMovie(c.first, c.again));
        DisplayList& list = shown.stage.list;
        SObject* first = AtDepth(shown.movie->rootObject, 1);
        // A failed ASSERT returns from the whole test, so the cases after it don't run; the EXPECT
        // checks further down let the loop go on.
        ASSERT_NE(nullptr, first) << c.what;
        ASSERT_NE(nullptr, first->TextField()) << c.what;
        // The test sets both sides of the focus by hand: the list's pointer and the field's own
        // notice. The selection is written after that notice, so 2 and 5 are what the seek starts
        // from.
        list.keyboardFocus = first;
        first->TextField()->OnFocusChanged(true);
        first->TextField()->selectionStart = 2;
        first->TextField()->caretIndex = 5;
        // Frames count from zero here: 2 is the third frame, so this single seek runs through both
        // the removal and the new placement.
        shown.movie->GotoFrameAndStop(2);
        SObject* again = AtDepth(shown.movie->rootObject, 1);
        ASSERT_NE(nullptr, again) << c.what;
        // Were the old node kept, it would still hold its focus and selection and the checks below
        // would prove nothing. From here on `first` is only compared as a pointer, not read
        // through.
        ASSERT_NE(first, again) << c.what;
        EditText* field = again->TextField();
        ASSERT_NE(nullptr, field) << c.what;
        if (c.restored) {
            EXPECT_EQ(again, list.keyboardFocus) << c.what;
            EXPECT_EQ(2, field->selectionStart) << c.what;
            EXPECT_EQ(5, field->caretIndex) << c.what;
        } else {
            EXPECT_EQ(nullptr, list.keyboardFocus) << c.what;
            EXPECT_EQ(0, field->selectionStart) << c.what;
        }
        // The memory is gone with the seek.
        EXPECT_TRUE(list.textFocusMemory.variableName.empty()) << c.what;
    }
}

void ExpectEmpty(const TextFocusMemory& m, const char* what)
{
    EXPECT_TRUE(m.variableName.empty()) << what;
    EXPECT_EQ(0, m.depth) << what;
    EXPECT_EQ(0, m.selectionStart) << what;
    EXPECT_EQ(0, m.caretIndex) << what;
    EXPECT_EQ(0, m.scrollH) << what;
    EXPECT_EQ(0, m.scrollV) << what;
    EXPECT_FALSE(m.dragSelecting) << what;
}

TEST(TextFocusMemory, CaptureTakesOnlyAFocusedFieldOfTheMovieAndClearForgetsIt)
{
    ShownMovie shown(200, 200);
    shown.Load(FieldMovie("x", "x"));
    SObject* node = AtDepth(shown.movie->rootObject, 1);
    ASSERT_NE(nullptr, node);
    EditText* field = node->TextField();
    ASSERT_NE(nullptr, field);
    // The four values differ from each other and from zero, so a swapped copy shows up in the
    // checks, and so does a member that Clear leaves alone.
    field->selectionStart = 1, field->caretIndex = 4, field->scrollH = 30, field->scrollV = 2;
    field->dragSelecting = true;

    TextFocusMemory m;
    // The focused node is passed in as an argument, so the display list's keyboardFocus needn't be
    // set for this test.
    m.Capture(node, shown.movie.get());
    EXPECT_EQ("x", m.variableName);
    EXPECT_EQ(1, m.depth);
    EXPECT_EQ(1, m.selectionStart);
    EXPECT_EQ(4, m.caretIndex);
    EXPECT_EQ(30, m.scrollH);
    EXPECT_EQ(2, m.scrollV);
    EXPECT_TRUE(m.dragSelecting);
    m.Clear();
    ExpectEmpty(m, "after Clear");

    // Whatever is not a focused field of the seeking movie leaves an earlier capture no trace.
    struct Case {
        const char* what;
        const SObject* focused;
        const ScriptPlayer* movie;
    } cases[] = {
        {"no focus", nullptr, shown.movie.get()},
        {"a focused clip that is no text field", shown.movie->rootObject, shown.movie.get()},
        {"no movie", node, nullptr},
    };
    for (const Case& c : cases) {
        // Fills the memory first. Without this it would already be empty, and a Capture that
        // merely returned early would pass.
        m.Capture(node, shown.movie.get());
        m.Capture(c.focused, c.movie);
        ExpectEmpty(m, c.what);
    }
}

TEST(TextFocusMemory, TheRestoredScrollIsClampedAndALaterSeekFindsNothingRemembered)
{
    struct Case {
        const char* what;
        std::vector<int> seeks; // frames, each its own seek
        bool restored;
    } cases[] = {
        {"one seek past the removal", {2}, true},
        {"a seek to the removal, then one to the placement", {1, 2}, false},
    };
    for (const Case& c : cases) {
        ShownMovie shown(200, 200);
        shown.Load(FieldMovie("x", "x"));
        DisplayList& list = shown.stage.list;
        SObject* first = AtDepth(shown.movie->rootObject, 1);
        ASSERT_NE(nullptr, first) << c.what;
        EditText* field = first->TextField();
        list.keyboardFocus = first;
        field->OnFocusChanged(true);
        field->caretIndex = 3;
        field->dragSelecting = true;
        // Further than the one line of the field placed again can scroll.
        field->scrollV = 7;
        // With {2} the removal and the placement fall within one seek. With {1, 2} the first seek
        // stops on the removal frame and its memory ends there, so the second places the field
        // with nothing to give back.
        for (int frame : c.seeks) {
            shown.movie->GotoFrameAndStop(frame);
            ExpectEmpty(list.textFocusMemory, c.what);
        }
        SObject* again = AtDepth(shown.movie->rootObject, 1);
        ASSERT_NE(nullptr, again) << c.what;
        ASSERT_NE(first, again) << c.what;
        EditText* placed = again->TextField();
        EXPECT_EQ(c.restored ? again : nullptr, list.keyboardFocus) << c.what;
        EXPECT_EQ(c.restored ? 3 : 0, placed->caretIndex) << c.what;
        EXPECT_EQ(c.restored, placed->dragSelecting) << c.what;
        // For a maximum scroll of 0 the expected value is clamp(7, 0, 0) = 0. The inner max keeps
        // the upper bound from falling below the lower one, which std::clamp requires.
        if (c.restored)
            EXPECT_EQ(std::clamp(7, 0, std::max(0, placed->GetMaxScrollV())), placed->scrollV) << c.what;
        // Holds for both cases, and keeps the check above meaningful: if the new field could
        // scroll to 7 or beyond, an unclamped 7 would pass there too.
        EXPECT_LT(placed->scrollV, 7) << c.what;
    }
}

} // namespace
