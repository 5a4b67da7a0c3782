#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/render/DisplayList.h"
#include "kestrel/render/tests/PlayMovie.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

using playtest::Play;
using playtest::Tree;
using swftest::ButtonCondition;
using swftest::ButtonRecord;
using swftest::SwfBuilder;

namespace {

constexpr uint8_t kUp = 0x1, kOver = 0x2, kDown = 0x4, kHit = 0x8;
constexpr uint16_t kRollOverBit = 1 << 0, kReleaseBit = 1 << 3, kReleaseOutsideBit = 1 << 6;

// A button at depth 10: shape 1 when up, shape 2 when over or down, shape 3 only when down;
// shape 4 is the hit area and never shown.
SwfBuilder ButtonMovie(bool button2, bool menu = false, uint8_t version = 10)
{
    std::vector<ButtonRecord> records = {
        {kUp, 1, 1, {}}, {uint8_t(kOver | kDown), 2, 2, {}}, {kDown, 3, 3, {}}, {kHit, 4, 4, {}}};
    SwfBuilder b(version);
    b.DefineShape(1, {0, 20, 0, 20}).DefineShape(2, {0, 20, 0, 20}).DefineShape(3, {0, 20, 0, 20}).DefineShape(4, {0, 20, 0, 20});
    if (button2)
        b.DefineButton2(20, menu, records,
                        {{kRollOverBit, {0x06, 0x00}}, {uint16_t(kReleaseBit | kReleaseOutsideBit), {0x07, 0x00}}});
    else
        b.DefineButton(20, records, {0x07, 0x00});
    b.PlaceObject2(10, 20).PlaceObject2(30, 20).ShowFrame().End();
    return b;
}

TEST(Buttons, StatesFollowThePointer)
{
    struct Step {
        const char* what;
        bool overButton;
        bool down;
        uint32_t state;
        const char* shown; // the button's children
        int queued;        // blocks queued so far
    };
    const Step steps[] = {
        {"roll over", true, false, 2, "12:2", 1},
        {"press", true, true, 3, "12:2 13:3", 1},
        {"release", true, false, 2, "12:2", 2},
        {"press again", true, true, 3, "12:2 13:3", 2},
        {"drag out", false, true, 4, "12:2", 2},
        {"drag over", true, true, 3, "12:2 13:3", 2},
        {"drag out again", false, true, 4, "12:2", 2},
        {"release outside", false, false, 1, "11:1", 3},
        {"nothing under the pointer", false, false, 1, "11:1", 3},
    };
    auto p = Play(ButtonMovie(true).Build());
    SObject* button = p->Root()->ChildAtDepth(10);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(Tree(button), "11:1");
    EXPECT_EQ(button->buttonState, SObject::kButtonIdle);
    int base = p->list.frameActions.Count();
    for (const Step& s : steps) {
        p->list.TrackButton(s.overButton ? button : nullptr, s.down);
        EXPECT_EQ(p->list.mouseTrack.state, s.state) << s.what;
        EXPECT_EQ(p->list.mouseTrack.button, s.state == 1 ? nullptr : button) << s.what;
        EXPECT_EQ(Tree(button), s.shown) << s.what;
        EXPECT_EQ(p->list.frameActions.Count() - base, s.queued) << s.what;
    }
    // The queued blocks are the condition actions, for the button's timeline.
    ActionNode* n = p->list.frameActions.head;
    for (int i = 0; i < base; ++i)
        n = n->next;
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->data[0], 0x06);
    EXPECT_EQ(n->target, p->movie.get());
    EXPECT_EQ(n->next->data[0], 0x07);
}

TEST(Buttons, DefineButtonRunsItsActionsOnReleaseOnly)
{
    auto p = Play(ButtonMovie(false).Build());
    SObject* button = p->Root()->ChildAtDepth(10);
    ASSERT_NE(button, nullptr);
    int base = p->list.frameActions.Count();
    p->list.TrackButton(button, false);
    p->list.TrackButton(button, true);
    EXPECT_EQ(p->list.frameActions.Count(), base);
    p->list.TrackButton(button, false);
    EXPECT_EQ(p->list.frameActions.Count(), base + 1);
    EXPECT_EQ(p->list.frameActions.tail->data[0], 0x07);
}

TEST(Buttons, DisabledButtonsShowUpAndRunNothing)
{
    auto p = Play(ButtonMovie(true).Build());
    SObject* button = p->Root()->ChildAtDepth(10);
    ASSERT_NE(button, nullptr);
    p->list.isEnabled = [](const SObject*) { return false; };
    int base = p->list.frameActions.Count();
    p->list.TrackButton(button, false);
    p->list.TrackButton(button, true);
    EXPECT_EQ(Tree(button), "11:1");
    EXPECT_EQ(p->list.frameActions.Count(), base);
    EXPECT_EQ(p->list.mouseTrack.button, nullptr);
}

TEST(Buttons, MovingFromOneButtonToAnother)
{
    auto p = Play(ButtonMovie(true).Build());
    SObject* a = p->Root()->ChildAtDepth(10);
    SObject* b = p->Root()->ChildAtDepth(30);
    ASSERT_TRUE(a && b);
    p->list.TrackButton(a, false);
    EXPECT_TRUE(p->list.TrackButton(b, false));
    EXPECT_EQ(a->buttonState, SObject::kButtonIdle);
    EXPECT_EQ(b->buttonState, SObject::kButtonOverUp);
    EXPECT_EQ(p->list.mouseTrack.button, b);
    EXPECT_EQ(Tree(a), "11:1");
    EXPECT_EQ(Tree(b), "32:2");
}

TEST(Buttons, MenuButtonsTakeThePressAlong)
{
    auto p = Play(ButtonMovie(true, true).Build());
    SObject* a = p->Root()->ChildAtDepth(10);
    SObject* b = p->Root()->ChildAtDepth(30);
    ASSERT_TRUE(a && b);
    // Entering a menu button with the pointer down presses it.
    p->list.TrackButton(a, true);
    EXPECT_EQ(a->buttonState, SObject::kButtonOverDown);
    // Leaving it while down lets it go idle and presses the next one.
    p->list.TrackButton(b, true);
    EXPECT_EQ(a->buttonState, SObject::kButtonIdle);
    EXPECT_EQ(b->buttonState, SObject::kButtonOverDown);
}

TEST(Buttons, SecondPointerDoesNotReleaseAButtonHeldByTheMouse)
{
    auto p = Play(ButtonMovie(true, false, 9).Build());
    SObject* button = p->Root()->ChildAtDepth(10);
    ASSERT_NE(button, nullptr);
    p->list.TrackButton(button, false, 0);
    p->list.TrackButton(button, true, 0); // the mouse holds it down
    p->list.TrackButton(button, false, 1);
    p->list.TrackButton(button, true, 1);
    p->list.TrackButton(button, false, 1); // the second pointer lets go
    EXPECT_EQ(button->buttonState, SObject::kButtonOverDown);
    EXPECT_EQ(Tree(button), "12:2 13:3");
}

// The second pointer's own record is for content of version 9 on; earlier content hears it as
// the mouse.
TEST(Buttons, SecondPointerRecordFromVersion9)
{
    struct Case {
        uint8_t version;
        bool ownRecord;
    } cases[] = {{6, false}, {8, false}, {9, true}, {10, true}};
    for (const Case& c : cases) {
        auto p = Play(ButtonMovie(true, false, c.version).Build());
        SObject* button = p->Root()->ChildAtDepth(10);
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(p->list.TrackButton(button, false, 1)) << int(c.version);
        const auto& used = c.ownRecord ? p->list.secondTrack : p->list.mouseTrack;
        const auto& unused = c.ownRecord ? p->list.mouseTrack : p->list.secondTrack;
        EXPECT_EQ(used.button, button) << int(c.version);
        EXPECT_EQ(used.state, 2u) << int(c.version);
        EXPECT_EQ(unused.button, nullptr) << int(c.version);
        EXPECT_EQ(unused.state, 1u) << int(c.version);
        EXPECT_EQ(button->buttonState, SObject::kButtonOverUp);
    }
}

// A state's records place their children with the filters and blend mode they carry.
TEST(Buttons, RecordsPlaceWithTheirFiltersAndBlendMode)
{
    const std::vector<uint8_t> blur = {1, 1, 0, 0, 4, 0, 0, 0, 4, 0, 0x08}; // one blur, 4 by 4
    constexpr uint8_t kHasFilters = 0x10, kHasBlend = 0x20;
    swftest::Writer definition;
    definition.U16(20).U8(0).U16(0); // id, not a menu, no condition actions
    definition.U8(kUp | kHasFilters | kHasBlend).U16(1).U16(1).MatrixRec({}).CxformRec(nullptr, nullptr, true);
    definition.Raw(blur).U8(3);
    definition.U8(kOver).U16(2).U16(2).MatrixRec({}).CxformRec(nullptr, nullptr, true);
    definition.U8(0);
    SwfBuilder b(10);
    b.DefineShape(1, {0, 20, 0, 20})
        .DefineShape(2, {0, 20, 0, 20})
        .Tag(34, definition.bytes)
        .PlaceObject2(10, 20)
        .ShowFrame()
        .End();
    auto p = Play(b.Build());
    SObject* button = p->Root()->ChildAtDepth(10);
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(p->list.IsHalted());
    SObject* up = button->ChildAtDepth(11);
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(up->blendMode, 3);
    RenderTarget* own = up->Aux().ownRenderTarget;
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->filterRecords, blur);
    EXPECT_TRUE(own->cacheReasons & RenderTarget::kFilters);
    // The over state's record carries none.
    p->list.TrackButton(button, false);
    SObject* over = button->ChildAtDepth(12);
    ASSERT_NE(over, nullptr);
    EXPECT_EQ(over->Aux().ownRenderTarget, nullptr);
    EXPECT_EQ(over->blendMode, 1);
}

// An ActionScript 3 button that is no longer in the list is under no pointer: nothing moves.
TEST(Buttons, Script3ButtonsOutsideTheListAreNotTracked)
{
    for (bool inList : {true, false}) {
        auto p = Play(ButtonMovie(true).Build());
        p->movie->isScript3 = true;
        SObject* button = p->Root()->ChildAtDepth(10);
        ASSERT_NE(button, nullptr);
        if (!inList)
            p->list.RemoveFromParent(button);
        EXPECT_EQ(p->list.TrackButton(button, false), inList);
        EXPECT_EQ(p->list.mouseTrack.button, inList ? button : nullptr);
        EXPECT_EQ(p->list.mouseTrack.state, inList ? 2u : 1u);
        if (!inList)
            p->list.DestroyDetached(button);
    }
}

TEST(Buttons, RemovedButtonIsForgotten)
{
    auto p = Play(ButtonMovie(true).Build());
    SObject* button = p->Root()->ChildAtDepth(10);
    ASSERT_NE(button, nullptr);
    p->list.TrackButton(button, false);
    ASSERT_EQ(p->list.mouseTrack.button, button);
    p->list.RemoveChildAt(p->Root(), 10);
    EXPECT_EQ(p->list.mouseTrack.button, nullptr);
    // The next move finds no button and resets the record.
    EXPECT_FALSE(p->list.TrackButton(nullptr, false));
    EXPECT_EQ(p->list.mouseTrack.state, 1u);
}

} // namespace

namespace {

// Two buttons that show each other: the placement ends, one level down.
TEST(Buttons, ButtonsShowingEachOtherStop)
{
    SwfBuilder b(10);
    b.DefineShape(1, {0, 20, 0, 20})
        .DefineButton2(20, false, {{kUp, 21, 1, {}}, {kOver, 1, 2, {}}}, {})
        .DefineButton2(21, false, {{kUp, 20, 1, {}}}, {})
        .PlaceObject2(10, 20)
        .ShowFrame()
        .End();
    auto p = Play(b.Build());
    SObject* button = p->Root()->ChildAtDepth(10);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(Tree(button), "11:21");
    EXPECT_FALSE(p->list.IsHalted());
    p->list.TrackButton(button, false);
    EXPECT_EQ(Tree(button), "12:1");
}

} // namespace

namespace {

// Button definitions cut short at every length: states and transitions read only what is
// there.
TEST(Buttons, TruncatedDefinitions)
{
    SwfBuilder full(10);
    full.DefineButton2(20, false, {{kUp, 1, 1, {}}, {kOver, 1, 2, {}}},
                       {{kRollOverBit, {0x06, 0x00}}, {kReleaseBit, {0x07, 0x00}}});
    std::vector<uint8_t> tag = full.tags();
    // The tag's header is two bytes (a short body).
    std::vector<uint8_t> body(tag.begin() + 2, tag.end());
    for (size_t cut = 2; cut < body.size(); ++cut) {
        std::vector<uint8_t> part(body.begin(), body.begin() + long(cut));
        for (uint16_t bogusOffset : {uint16_t(0), uint16_t(0xFFFF)}) {
            if (bogusOffset && part.size() >= 5) {
                part[3] = uint8_t(bogusOffset);
                part[4] = uint8_t(bogusOffset >> 8);
            }
            SwfBuilder b(10);
            b.DefineShape(1, {0, 20, 0, 20}).Tag(34, part).PlaceObject2(10, 20).ShowFrame().End();
            auto p = Play(b.Build());
            if (SObject* button = p->Root() ? p->Root()->ChildAtDepth(10) : nullptr) {
                p->list.TrackButton(button, false);
                p->list.TrackButton(button, true);
                p->list.TrackButton(button, false);
                p->list.TrackButton(nullptr, false);
            }
        }
    }
}

} // namespace

namespace {

// Going back to the first frame while the pointer is over a button keeps its state, whether
// the button is kept or made again.
TEST(Buttons, RewindKeepsTheTrackedState)
{
    struct Case {
        uint8_t version;
        bool moves; // the button's placement changes in frame 2
        bool sameNode;
    } cases[] = {{10, false, true}, {10, true, true}, {5, true, false}};
    for (auto& c : cases) {
        swftest::Matrix there;
        there.tx = 400;
        SwfBuilder b(c.version);
        b.DefineShape(1, {0, 20, 0, 20}).DefineShape(2, {0, 20, 0, 20});
        b.DefineButton2(20, false, {{kUp, 1, 1, {}}, {kOver, 2, 1, {}}}, {});
        b.PlaceObject2(10, 20).ShowFrame();
        if (c.moves)
            b.PlaceObject2(10, -1, &there, nullptr, true);
        b.ShowFrame().End();
        auto p = Play(b.Build(), 2);
        SObject* button = p->Root()->ChildAtDepth(10);
        ASSERT_NE(button, nullptr);
        p->list.TrackButton(button, false);
        ASSERT_EQ(Tree(button), "11:2");
        p->list.AdvanceFrame(); // loops back to frame 1
        SObject* now = p->Root()->ChildAtDepth(10);
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(now == button, c.sameNode) << int(c.version);
        EXPECT_EQ(p->list.mouseTrack.button, now) << int(c.version);
        EXPECT_EQ(p->list.mouseTrack.state, uint32_t(SObject::kButtonOverUp));
        EXPECT_EQ(Tree(now), "11:2") << int(c.version);
        EXPECT_EQ(now->matrix.tx, 0);
        p->list.TrackButton(nullptr, false);
        EXPECT_EQ(Tree(now), "11:1");
    }
}

} // namespace

namespace {

// A button removed and placed again at its depth before the pointer moves takes its state.
TEST(Buttons, AButtonPlacedAgainTakesTheTrackedState)
{
    SwfBuilder b(10);
    b.DefineShape(1, {0, 20, 0, 20}).DefineShape(2, {0, 20, 0, 20});
    b.DefineButton2(20, false, {{kUp, 1, 1, {}}, {kOver, 2, 1, {}}}, {});
    b.PlaceObject2(10, 20).ShowFrame().RemoveObject2(10).PlaceObject2(10, 20).ShowFrame().ShowFrame().End();
    auto p = Play(b.Build());
    SObject* button = p->Root()->ChildAtDepth(10);
    ASSERT_NE(button, nullptr);
    p->list.TrackButton(button, false);
    p->list.AdvanceFrame();
    SObject* again = p->Root()->ChildAtDepth(10);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(p->list.mouseTrack.button, again);
    EXPECT_EQ(Tree(again), "11:2");
    p->list.TrackButton(nullptr, false);
    EXPECT_EQ(Tree(again), "11:1");
}

} // namespace

namespace {

// From version 6 a button has a timeline of its own that hears its clip events.
TEST(Buttons, ClipEventsOfButtonsFromVersion6)
{
    for (uint8_t version : {5, 6}) {
        auto p = Play(ButtonMovie(false, false, version).Build());
        SObject* button = p->Root()->ChildAtDepth(10);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->ownThread != nullptr, version >= 6);
        p->list.clipEventHandlers = [button](ScriptThread* t) {
            return t == button->ownThread ? uint32_t(kClipRollOver | kClipRelease) : 0u;
        };
        int base = p->list.frameActions.Count();
        p->list.TrackButton(button, false);
        if (version < 6) {
            EXPECT_EQ(p->list.frameActions.Count(), base);
            continue;
        }
        ASSERT_EQ(p->list.frameActions.Count(), base + 1);
        EXPECT_EQ(p->list.frameActions.tail->target, button->ownThread);
        EXPECT_EQ(p->list.frameActions.tail->eventIndex, 13);
        EXPECT_EQ(p->list.frameActions.tail->data, nullptr);
        p->list.TrackButton(button, true);
        p->list.TrackButton(button, false); // release: the event and the button's action block
        EXPECT_EQ(p->list.frameActions.Count(), base + 3);
        ScriptThread* timeline = button->ownThread;
        p->list.RemoveChildAt(p->Root(), 10);
        // Its queued events stay in the list, neutralised.
        EXPECT_EQ(p->list.frameActions.Count(), base + 3);
        int live = 0;
        for (ActionNode* n = p->list.frameActions.head; n; n = n->next)
            live += n->target == timeline;
        EXPECT_EQ(live, 0);
    }
}

// A transition's condition actions go on the list before the button's own handler of it.
TEST(Buttons, ConditionActionsComeBeforeTheButtonsHandler)
{
    auto p = Play(ButtonMovie(true, false, 6).Build());
    SObject* button = p->Root()->ChildAtDepth(10);
    ASSERT_NE(button, nullptr);
    ASSERT_NE(button->ownThread, nullptr);
    p->list.clipEventHandlers = [button](ScriptThread* t) {
        return t == button->ownThread ? uint32_t(kClipRollOver | kClipRelease) : 0u;
    };
    const int base = p->list.frameActions.Count();
    // Roll over: the record for condition bit 0, then the handler of event 13.
    p->list.TrackButton(button, false);
    ASSERT_EQ(p->list.frameActions.Count(), base + 2);
    ActionNode* n = p->list.frameActions.head;
    for (int i = 0; i < base; ++i)
        n = n->next;
    ASSERT_NE(n, nullptr);
    ASSERT_NE(n->data, nullptr);
    EXPECT_EQ(n->data[0], 0x06);
    ASSERT_NE(n->next, nullptr);
    EXPECT_EQ(n->next->target, button->ownThread);
    EXPECT_EQ(n->next->eventIndex, 13);
}

} // namespace

namespace {

// A clip that acts as a button may be part of another button's over state: rolling from the
// button onto it takes it off the list with that state, and tracking then answers that no
// transition ran for what is under the pointer.
TEST(Buttons, TrackingAnObjectThatTheTransitionRemovedAnswersFalse)
{
    SwfBuilder inner;
    inner.ShowFrame().End();
    SwfBuilder b(10);
    b.DefineShape(1, {0, 20, 0, 20}).DefineSprite(5, inner);
    b.DefineButton2(20, false, {{kUp, 1, 1, {}}, {kOver, 5, 2, {}}, {kHit, 1, 3, {}}}, {});
    b.PlaceObject2(10, 20).ShowFrame().End();
    auto p = Play(b.Build());
    SObject* button = p->Root()->ChildAtDepth(10);
    ASSERT_NE(button, nullptr);
    p->list.TrackButton(button, false);
    SObject* clip = button->ChildAtDepth(12);
    ASSERT_NE(clip, nullptr);
    ASSERT_NE(clip->ownThread, nullptr);
    ScriptThread* clipTimeline = clip->ownThread;
    p->list.clipEventHandlers = [clipTimeline](ScriptThread* t) {
        return t == clipTimeline ? uint32_t(kClipPress) : 0u;
    };
    EXPECT_FALSE(p->list.TrackButton(clip, false));
    EXPECT_EQ(button->buttonState, SObject::kButtonIdle);
    EXPECT_EQ(p->list.mouseTrack.button, nullptr);
    EXPECT_EQ(p->list.mouseTrack.state, SObject::kButtonIdle);
}

} // namespace
