// Keyboard navigation between the buttons of a movie: how movies before version 9 and later
// ones differ in where Tab starts, in the highlight, and in asking the scripts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/render/DisplayList.h"
#include "kestrel/render/tests/PlayMovie.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

using playtest::Play;
using swftest::ButtonRecord;
using swftest::Matrix;
using swftest::SwfBuilder;

namespace {

constexpr uint8_t kAllStates = 0x0F;  // up, over, down and hit

// Three buttons of 20 by 20 pixels at (0,0), (100,0) and (0,50), at depths 1 to 3.
std::vector<uint8_t> ThreeButtons(uint8_t version)
{
    SwfBuilder b(version);
    b.DefineShape(1, {0, 400, 0, 400}).DefineButton(20, {{kAllStates, 1, 1, {}}}, {});
    const int32_t places[][2] = {{0, 0}, {2000, 0}, {0, 1000}};
    for (uint16_t i = 0; i < 3; ++i) {
        Matrix m;
        m.tx = places[i][0];
        m.ty = places[i][1];
        b.PlaceObject2(uint16_t(i + 1), 20, &m);
    }
    return b.ShowFrame().End().Build();
}

// The depth of the object Tab moves from, 0 for none.
int32_t FocusDepth(const DisplayList& list) { return list.tabFocus ? list.tabFocus->depth : 0; }

}  // namespace

TEST(TabFocus, TheOrderFollowsTheScreen)
{
    auto p = Play(ThreeButtons(10));
    const std::vector<DisplayList::TabEntry> order = p->list.BuildTabOrder();
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[0].object->depth, 1);
    EXPECT_EQ(order[1].object->depth, 2);
    EXPECT_EQ(order[2].object->depth, 3);
}

// One object with a tab index puts the order on indexes alone, even while that object is
// hidden and so takes no part itself; equal positions keep the display list's order.
TEST(TabFocus, AHiddenIndexedObjectStillSwitchesToIndexes)
{
    auto p = Play(ThreeButtons(10));
    SObject* hidden = p->Root()->ChildAtDepth(2);
    hidden->SetTabIndex(1);
    hidden->flags &= ~uint32_t(SObject::kVisible);
    EXPECT_TRUE(p->list.BuildTabOrder().empty());
    // With a visible indexed object after it, that one alone is in the order.
    p->Root()->ChildAtDepth(3)->SetTabIndex(4);
    const std::vector<DisplayList::TabEntry> order = p->list.BuildTabOrder();
    ASSERT_EQ(order.size(), 1u);
    EXPECT_EQ(order[0].object->depth, 3);
    EXPECT_EQ(order[0].key, 0);
}

// With nothing in the tab order Tab reports the end and drops its own focus and the highlight,
// but the object holding the keyboard focus keeps it.
TEST(TabFocus, AnEmptyOrderLeavesTheKeyboardFocusWhereItIs)
{
    for (uint8_t version : {uint8_t(8), uint8_t(10)}) {
        SCOPED_TRACE(int(version));
        auto p = Play(ThreeButtons(version));
        SObject* first = p->Root()->ChildAtDepth(1);
        p->list.SetTabFocus(first, DisplayList::kFocusByKeys, true);
        for (int depth = 1; depth <= 3; ++depth) p->Root()->ChildAtDepth(depth)->flags &= ~uint32_t(SObject::kVisible);
        int32_t wrapped = 0;
        EXPECT_FALSE(p->list.TabNext(false, &wrapped));
        EXPECT_EQ(wrapped, 1);
        EXPECT_EQ(p->list.tabFocus, nullptr);
        EXPECT_TRUE(p->list.focusRect.IsEmpty());
        EXPECT_EQ(p->list.keyboardFocus, first);
    }
}

// Without a focus, Shift+Tab asked to report a wrap starts from the last object in movies
// before version 9, and reports the wrap at once in later ones (which start from a point
// above and left of every object).
TEST(TabFocus, BackwardWithoutAFocusFollowsTheVersion)
{
    struct Case {
        uint8_t version;
        int32_t wrapped, focus;
    } cases[] = {{8, 0, 3}, {9, -1, 0}, {10, -1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.version));
        auto p = Play(ThreeButtons(c.version));
        int32_t wrapped = 7;
        p->list.TabNext(true, &wrapped);
        EXPECT_EQ(wrapped, c.wrapped);
        EXPECT_EQ(FocusDepth(p->list), c.focus);
    }
}

// A wrap reported at the end keeps the focus; older movies lose the highlight on the way, later
// ones keep it.
TEST(TabFocus, AReportedWrapKeepsTheHighlightFromVersion9)
{
    for (uint8_t version : {uint8_t(8), uint8_t(10)}) {
        SCOPED_TRACE(int(version));
        auto p = Play(ThreeButtons(version));
        for (int i = 0; i < 3; ++i) p->list.TabNext(false);
        ASSERT_EQ(FocusDepth(p->list), 3);
        ASSERT_FALSE(p->list.focusRect.IsEmpty());
        int32_t wrapped = 0;
        EXPECT_FALSE(p->list.TabNext(false, &wrapped));
        EXPECT_EQ(wrapped, 1);
        EXPECT_EQ(FocusDepth(p->list), 3);
        EXPECT_EQ(p->list.focusRect.IsEmpty(), version < 9);
    }
}

// Scripts hear of moves by keys (and may keep the focus) only from version 9.
TEST(TabFocus, ScriptsMayKeepTheFocusFromVersion9)
{
    for (uint8_t version : {uint8_t(8), uint8_t(9)}) {
        SCOPED_TRACE(int(version));
        auto p = Play(ThreeButtons(version));
        int asked = 0;
        p->list.script3Focus.keyFocusChange = [&](SObject*, bool) {
            ++asked;
            return true;  // kept where it is
        };
        const bool moved = p->list.TabNext(false);
        EXPECT_EQ(moved, version < 9);
        EXPECT_EQ(asked, version < 9 ? 0 : 1);
        EXPECT_EQ(FocusDepth(p->list), version < 9 ? 1 : 0);
        // The same for the arrow keys, from a focus on the first button.
        p->list.script3Focus.keyFocusChange = nullptr;
        p->list.SetTabFocus(p->Root()->ChildAtDepth(1), DisplayList::kFocusByKeys, true);
        p->list.script3Focus.keyFocusChange = [&](SObject*, bool) {
            ++asked;
            return true;
        };
        EXPECT_EQ(p->list.ArrowNavigate(DisplayList::kArrowRight), version < 9);
        EXPECT_EQ(FocusDepth(p->list), version < 9 ? 2 : 1);
    }
}

// An arrow key with nothing that way leaves the focus and its highlight where they were.
TEST(TabFocus, AnArrowWithNothingThatWayKeepsTheHighlight)
{
    for (uint8_t version : {uint8_t(8), uint8_t(10)}) {
        SCOPED_TRACE(int(version));
        auto p = Play(ThreeButtons(version));
        p->list.SetTabFocus(p->Root()->ChildAtDepth(2), DisplayList::kFocusByKeys, true);
        const SRECT shown = p->list.focusRect;
        ASSERT_FALSE(shown.IsEmpty());
        EXPECT_FALSE(p->list.ArrowNavigate(DisplayList::kArrowRight));
        EXPECT_EQ(FocusDepth(p->list), 2);
        EXPECT_EQ(p->list.focusRect, shown);
    }
}

// While the player's settings dialog is open the content's focus waits aside and Tab visits
// only the dialog's level (here there is none); closing it gives the focus back, with the
// highlight it had.
TEST(TabFocus, TheSettingsDialogKeepsTheFocusAside)
{
    auto p = Play(ThreeButtons(10));
    SObject* second = p->Root()->ChildAtDepth(2);
    p->list.SetTabFocus(second, DisplayList::kFocusByKeys, true);
    ASSERT_FALSE(p->list.focusRect.IsEmpty());
    p->list.EnterSettingsDialogFocus();
    EXPECT_EQ(FocusDepth(p->list), 0);
    EXPECT_TRUE(p->list.focusRect.IsEmpty());
    EXPECT_TRUE(p->list.BuildTabOrder().empty());
    p->list.EnterSettingsDialogFocus();  // once only: what was kept stays
    p->list.LeaveSettingsDialogFocus();
    EXPECT_EQ(FocusDepth(p->list), 2);
    EXPECT_FALSE(p->list.focusRect.IsEmpty());
    EXPECT_EQ(p->list.BuildTabOrder().size(), 3u);
    // Without a highlight before, the focus comes back without one.
    p->list.HideFocusHighlight();
    p->list.EnterSettingsDialogFocus();
    p->list.LeaveSettingsDialogFocus();
    EXPECT_EQ(FocusDepth(p->list), 2);
    EXPECT_TRUE(p->list.focusRect.IsEmpty());
}
