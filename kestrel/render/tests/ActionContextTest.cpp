#include <gtest/gtest.h>

#include <thread>

#include "gc/RCObject.h"
#include "gc/tests/GCTestSupport.h"

#include "kestrel/render/DisplayList.h"
#include "kestrel/render/displaylist/ActionContext.h"
#include "kestrel/render/displaylist/ActionList.h"

namespace {

TEST(ActionContext, RegisterStackGrowth)
{
    struct Case {
        int32_t held, capacityBefore, reserve, capacityAfter;
    } cases[] = {
        {0, 0, 4, 128},    // from nothing: the minimum
        {10, 128, 300, 310}, // twice 128 is too small
        {10, 256, 300, 512}, // twice is enough
        {10, 128, 100, 128}, // fits
    };
    for (auto& c : cases) {
        ActionScriptStack s;
        if (c.capacityBefore) {
            s.Reserve(c.capacityBefore);
            s.Release(c.capacityBefore);
        }
        ASSERT_EQ(s.Capacity(), c.capacityBefore);
        s.Reserve(c.held);
        int32_t start = s.Reserve(c.reserve);
        EXPECT_EQ(start, c.held);
        EXPECT_EQ(s.Capacity(), c.capacityAfter) << c.held << "+" << c.reserve;
        EXPECT_EQ(*s.At(start + c.reserve - 1), ActionScriptStack::kUndefined);
    }
}

TEST(ActionContext, PushAndPop)
{
    ActionRuns runs;
    auto* outer = new ActionContext(runs, 4);
    runs.SetActionContext(outer);
    EXPECT_EQ(outer->registerStart, 0);
    EXPECT_EQ(runs.registers.Count(), 4);
    EXPECT_EQ(runs.registers.Capacity(), 128);
    *runs.registers.At(2) = 99;
    EXPECT_EQ(outer->GetLocalRegisters(), nullptr);

    auto* inner = new ActionContext(runs, 0);
    EXPECT_EQ(inner->next, outer);
    EXPECT_EQ(inner->registerStart, -1);
    inner->actions = new ActionList; // owned: goes with the context
    runs.SetActionContext(inner);
    EXPECT_EQ(runs.Depth(), 2);
    runs.PopActionContext();
    EXPECT_EQ(runs.Current(), outer);
    runs.PopActionContext();
    EXPECT_EQ(runs.Current(), nullptr);
    EXPECT_EQ(runs.registers.Count(), 0);
    // Returned slots are undefined again.
    runs.registers.Reserve(4);
    EXPECT_EQ(*runs.registers.At(2), ActionScriptStack::kUndefined);
    runs.PopActionContext(); // nothing to pop
    EXPECT_EQ(runs.Depth(), 0);

    // A context that does not own its list (the frame's outermost run) leaves it alone.
    ActionList frameList;
    auto* frame = new ActionContext(runs, 0);
    frame->actions = &frameList;
    frame->ownsActions = 0;
    runs.SetActionContext(frame);
    runs.PopActionContext();
    ActionList::Block b;
    int dummy = 0;
    b.target = reinterpret_cast<ScriptThread*>(&dummy);
    EXPECT_TRUE(frameList.Append(b));
}

TEST(ActionContext, ScratchObjectsAndTryFrames)
{
    ActionRuns runs;
    int made = 0;
    static int object;
    runs.createScratchObject = [&made]() {
        ++made;
        return static_cast<void*>(&object);
    };
    ActionContext allowed(runs, 0), refused(runs, 0);
    refused.mayCreateScratch = 0;
    EXPECT_EQ(allowed.EnsureScratchObject(), &object);
    EXPECT_EQ(allowed.EnsureScratchObject(), &object);
    EXPECT_EQ(refused.EnsureScratchObject(), nullptr);
    EXPECT_EQ(made, 1);
    allowed.ClearValues();
    EXPECT_EQ(allowed.scratchObject, nullptr);

    ActionTryFrame frame;
    frame.offsets[12] = 5;
    frame.catchRegister = 3;
    frame.thrown = 77;
    frame.Reset();
    EXPECT_EQ(frame.offsets[12], 0);
    EXPECT_EQ(frame.catchRegister, -1);
    EXPECT_EQ(frame.thrown, ActionScriptStack::kUndefined);
}

// Contexts that live in the interpreter's records are linked in and out, never destroyed by
// the stack: also when one leaves from below the top, or the stack pops it.
TEST(ActionContext, LinkedContextsStayTheirOwners)
{
    ActionRuns runs;
    ActionContext block, call;
    runs.Link(block);
    auto* system = new ActionContext(runs, 0);
    runs.SetActionContext(system);
    runs.Link(call);
    EXPECT_EQ(runs.Depth(), 3);
    EXPECT_EQ(call.next, system);
    EXPECT_EQ(system->next, &block);
    runs.Unlink(block);
    EXPECT_EQ(runs.Depth(), 2);
    EXPECT_EQ(system->next, nullptr);
    runs.Unlink(call);
    EXPECT_EQ(runs.Current(), system);
    runs.PopActionContext();
    runs.Link(block);
    runs.PopActionContext();
    EXPECT_EQ(runs.Depth(), 0);
    EXPECT_EQ(runs.Current(), nullptr);
}

// Holding a timeline's blocks keeps the head of the frame queue only while a run drains that
// queue (its running block stands there); the interpreter's blocks and calls and a system run
// leave no block of theirs at its head.
TEST(ActionContext, HeldBlocksKeepTheHeadOnlyWhileTheFrameQueueDrains)
{
    int a = 0;
    auto* t = reinterpret_cast<ScriptThread*>(&a);
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        DisplayList list;
        for (int i = 0; i < 2; ++i) {
            ActionList::Block block;
            block.target = t;
            list.frameActions.Append(block);
        }
        ActionContext linked;
        if (run == 0) {
            auto* draining = new ActionContext(list.actionRuns, 0);
            draining->actions = &list.frameActions;
            draining->ownsActions = 0;
            list.actionRuns.SetActionContext(draining);
        } else if (run == 1) {
            list.PushSystemActionContext();
        } else {
            list.actionRuns.Link(linked);
        }
        list.HoldActionsOf(t);
        EXPECT_EQ(run == 0 ? 1 : 0, list.frameActions.Count());
        ASSERT_NE(nullptr, list.HeldActions(t, 0));
        EXPECT_EQ(run == 0 ? 1 : 2, list.HeldActions(t, 0)->Count());
        if (run == 2)
            list.actionRuns.Unlink(linked);
        else
            list.actionRuns.PopActionContext();
    }
}

TEST(ActionContext, ShortStackIsLeftAlone)
{
    ActionScriptStack s;
    s.Reserve(2);
    EXPECT_FALSE(s.Release(3));
    EXPECT_EQ(s.Count(), 2);
}

} // namespace

namespace {

// A timeline that goes leaves nothing to run in the contexts in progress either.
TEST(ActionContext, ForgottenTimelinesLeaveTheRunsToo)
{
    DisplayList list;
    int a = 0, b = 0;
    auto* ta = reinterpret_cast<ScriptThread*>(&a);
    auto* tb = reinterpret_cast<ScriptThread*>(&b);
    auto* run = new ActionContext(list.actionRuns, 0);
    run->actions = new ActionList;
    for (ScriptThread* t : {ta, tb, ta}) {
        ActionList::Block block;
        block.target = t;
        run->actions->Append(block);
    }
    list.actionRuns.SetActionContext(run);
    list.ForgetTimelineActions(ta);
    EXPECT_TRUE(run->actions->head->IsNeutralised());
    EXPECT_EQ(run->actions->head->next->target, tb);
    EXPECT_TRUE(run->actions->tail->IsNeutralised());
}

} // namespace

namespace {

struct Counted : corvex::RCObject {
    static int destroyed;
    ~Counted() override { ++destroyed; }
};
int Counted::destroyed = 0;

class ActionRunsReap : public corvex::GCTest {};

// Objects that lost their last reference during a run go when the outermost run ends, unless
// the run is on the player's worker thread.
TEST_F(ActionRunsReap, OutermostRunEndReapsTheZeroCountTable)
{
    corvex::GCEnterScope enter(gc.get());
    for (bool onWorker : {false, true}) {
        SCOPED_TRACE(onWorker);
        Counted::destroyed = 0;
        ActionRuns runs;
        runs.gc = gc.get();
        if (onWorker)
            runs.workerThread = std::this_thread::get_id();
        runs.SetActionContext(new ActionContext(runs, 0));
        runs.SetActionContext(new ActionContext(runs, 0));
        // Many objects, so that a stale word on the stack pinning one of them cannot hide the reap.
        corvex::isolated([&] {
            for (int i = 0; i < 64; ++i)
                new (gc.get(), corvex::GCAllocFlags::RefCounted | corvex::GCAllocFlags::ContainsPointers) Counted;
        });
        runs.PopActionContext();
        EXPECT_EQ(Counted::destroyed, 0); // a run is still going
        runs.PopActionContext();
        if (onWorker)
            EXPECT_EQ(Counted::destroyed, 0);
        else
            EXPECT_GE(Counted::destroyed, 32);
    }
}

} // namespace
