#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kestrel/render/DisplayList.h"
#include "kestrel/render/displaylist/ActionList.h"
#include "kestrel/render/displaylist/TimelineRegistry.h"
#include "kestrel/render/tests/PlayMovie.h"
#include "kestrel/swf/ScriptThread.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

using swftest::SwfBuilder;

namespace {

// Distinct timeline addresses; never dereferenced by the lists.
ScriptThread* T(int i)
{
    static std::vector<std::unique_ptr<ScriptThread>> made;
    // Growing the vector moves only the unique_ptrs, so pointers handed out earlier stay valid and
    // a given index yields the same address in all tests.
    while (int(made.size()) <= i)
        made.push_back(std::make_unique<ScriptThread>(nullptr));
    return made[size_t(i)].get();
}

std::vector<ScriptThread*> Targets(const ActionList& l)
{
    std::vector<ScriptThread*> out;
    for (ActionNode* n = l.head; n; n = n->next)
        out.push_back(n->target);
    return out;
}

// The blocks differ only in their target, which is enough for Targets to show the order.
void Fill(ActionList& l, std::initializer_list<int> targets)
{
    for (int t : targets) {
        ActionList::Block b;
        b.target = T(t);
        l.Append(b);
    }
}

TEST(ActionList, MoveAndPrepend)
{
    struct Case {
        std::initializer_list<int> source;
        // With true, a matching first node stays in the source: moving T(1) out of 1 1 2 1 leaves
        // 1 2 and moves two nodes instead of three.
        bool keepHead;
        std::vector<ScriptThread*> left, moved;
    } cases[] = {
        {{1, 1, 2, 1}, false, {T(2)}, {T(1), T(1), T(1)}},
        {{1, 1, 2, 1}, true, {T(1), T(2)}, {T(1), T(1)}},
        {{2, 3}, false, {T(2), T(3)}, {}},
        {{1}, false, {}, {T(1)}},
    };
    for (auto& c : cases) {
        ActionList src, dst;
        Fill(src, c.source);
        src.MoveActionsOf(T(1), dst, c.keepHead);
        EXPECT_EQ(Targets(src), c.left);
        EXPECT_EQ(Targets(dst), c.moved);
        // The tails stay right: appending lands at the end.
        ActionList::Block b;
        // T(9) occurs in no case, so finding it last proves the append. After the case {1} the
        // source is empty, and a tail still pointing at the moved node would lose the new block.
        b.target = T(9);
        src.Append(b);
        EXPECT_EQ(Targets(src).back(), T(9));
    }
    ActionList empty, source;
    Fill(source, {4, 5});
    // Prepending to an empty list has to set the tail as well as the head; the second prepend
    // below must leave that tail on T(5).
    empty.PrependFrom(source);
    EXPECT_EQ(Targets(empty), (std::vector<ScriptThread*>{T(4), T(5)}));
    EXPECT_EQ(empty.tail->target, T(5));
    EXPECT_EQ(source.head, nullptr);
    ActionList front;
    Fill(front, {6});
    empty.PrependFrom(front);
    EXPECT_EQ(Targets(empty), (std::vector<ScriptThread*>{T(6), T(4), T(5)}));
    empty.PopAndDestroy();
    empty.PopAndDestroy();
    empty.PopAndDestroy();
    EXPECT_EQ(empty.tail, nullptr);
}

TEST(ActionList, ClosedListsAndNeutralisedNodes)
{
    ActionList l;
    Fill(l, {1, 2, 1});
    l.ForgetTarget(T(1));
    EXPECT_EQ(l.Count(), 3); // the nodes stay, empty
    EXPECT_TRUE(l.head->IsNeutralised());
    EXPECT_EQ(l.head->eventIndex, -1);
    EXPECT_EQ(l.head->next->target, T(2));
    // Closing refuses new blocks but keeps the ones already queued, so the count stays at 3.
    l.closed = true;
    ActionList::Block b;
    b.target = T(3);
    EXPECT_FALSE(l.Append(b));
    EXPECT_EQ(l.Count(), 3);
}

TEST(TimelineRegistry, CompactsWhenAThirdIsEmpty)
{
    // Ten slots with 7 live have 3 empty, a third rounded down, and are packed to 7; with 8 live
    // only 2 are empty and all 10 slots stay.
    for (int live : {7, 8}) {
        TimelineRegistry r;
        for (int i = 0; i < 10; ++i)
            r.Register(T(i));
        for (int i = live; i < 10; ++i)
            r.Unregister(T(i));
        r.Compact();
        EXPECT_EQ(r.SlotCount(), live == 7 ? 7 : 10);
        EXPECT_EQ(r.LiveCount(), live);
    }
}

TEST(TimelineRegistry, WalksSurviveRemovals)
{
    TimelineRegistry r;
    for (int i = 0; i < 6; ++i)
        r.Register(T(i));
    std::vector<ScriptThread*> seen;
    {
        // Both walks hold the registry open. The outer one goes from the last slot down, so the
        // slots emptied while it stands at T(5) are skipped and T(1) comes next.
        TimelineRegistry::ReverseIterator outer(r);
        TimelineRegistry::ReverseIterator inner(r);
        while (ScriptThread* t = outer.Next()) {
            seen.push_back(t);
            if (t == T(5)) {
                // A removal during the walk: the slot empties, indexes stay.
                r.Unregister(T(2));
                r.Unregister(T(3));
                r.Unregister(T(4));
            }
        }
        EXPECT_EQ(r.SlotCount(), 6);
        inner.End();
        EXPECT_EQ(r.SlotCount(), 6); // still held by the outer walk
    }
    EXPECT_EQ(seen, (std::vector<ScriptThread*>{T(5), T(1), T(0)}));
    // Leaving the scope destroyed the outer walk, the last holder, and only then were the three
    // empty slots dropped, without a call to Compact here.
    EXPECT_EQ(r.SlotCount(), 3);
    EXPECT_EQ(r.LiveCount(), 3);
    // A timeline whose slot holds another is not removed by a stale entry.
    r.Unregister(T(4));
    EXPECT_EQ(r.LiveCount(), 3);
}

// Removing a sprite forgets its timeline: its queued blocks stay, empty.
TEST(TimelineRegistry, RemovedSpritesLeaveNoQueuedWork)
{
    SwfBuilder inner;
    inner.ShowFrame().ShowFrame().End();
    SwfBuilder b(6);
    b.DefineSprite(2, inner).PlaceObject2(1, 2).ShowFrame().RemoveObject2(1).ShowFrame().End();
    auto p = playtest::Play(b.Build());
    SObject* sprite = p->Root()->ChildAtDepth(1);
    ASSERT_NE(sprite, nullptr);
    // Taken while the sprite exists; after the frame advances the pointer serves only as a key to
    // look up and is not dereferenced.
    ScriptThread* timeline = sprite->ownThread;
    EXPECT_TRUE(p->list.Timelines().Contains(timeline));
    // Version 6 clips queue one empty initialisation block; the movie's completed load then
    // queues the Load event of its root.
    ASSERT_EQ(p->list.frameActions.Count(), 2);
    EXPECT_EQ(p->list.frameActions.head->target, timeline);
    EXPECT_EQ(p->list.frameActions.head->length, DisplayList::kWholeBlock);
    EXPECT_EQ(p->list.frameActions.head->next->target, p->movie.get());
    // Runs the second frame, whose tag removes depth 1. Both blocks stay queued, so the count
    // below is still 2.
    p->list.AdvanceFrame();
    EXPECT_EQ(p->Root()->firstChild, nullptr);
    EXPECT_FALSE(p->list.Timelines().Contains(timeline));
    ASSERT_EQ(p->list.frameActions.Count(), 2);
    EXPECT_TRUE(p->list.frameActions.head->IsNeutralised());

    // Version 5 clips get no initialisation.
    SwfBuilder old(5);
    old.DefineSprite(2, inner).PlaceObject2(1, 2).ShowFrame().End();
    auto q = playtest::Play(old.Build());
    // Zero also means that no Load event of the root was queued, unlike in the version 6 movie.
    EXPECT_EQ(q->list.frameActions.Count(), 0);
}

} // namespace

namespace {

TEST(TimelineRegistry, ChainWalksMovePastRemovedNodes)
{
    TimelineChain chain;
    // Push adds at the front, so pushing from 4 down to 0 gives ascending order.
    for (int i = 4; i >= 0; --i)
        chain.Push(T(i)); // 0 1 2 3 4
    std::vector<ScriptThread*> seen;
    {
        TimelineChain::Iterator walk(chain);
        TimelineChain::Iterator other(chain);
        seen.push_back(walk.Next()); // 0; the walk stands on 1
        // The walk already stands on this node, so the removal has to move it on to T(2);
        // otherwise it would continue from an unlinked node.
        chain.Remove(T(1));
        EXPECT_FALSE(chain.Remove(T(1)));
        while (ScriptThread* t = walk.Next())
            seen.push_back(t);
        // Ending a walk twice is allowed, and an ended walk yields null although nodes remain in
        // the chain.
        other.End();
        other.End();
        EXPECT_EQ(other.Next(), nullptr);
    }
    EXPECT_EQ(seen, (std::vector<ScriptThread*>{T(0), T(2), T(3), T(4)}));
    EXPECT_EQ(chain.Count(), 4);
}

} // namespace
