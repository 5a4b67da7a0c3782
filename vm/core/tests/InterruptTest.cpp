/*
 * Drives the core's interrupt handling, its chain of method frames and its sample hook, with the
 * fixture's core recording what reaches the embedder. A raised reason occupies one pending slot
 * until a handling call delivers it to core->interrupts, moves it to a deferred slot or, for a
 * safepoint request, consumes it. The tests therefore check three places after each step: the
 * pending reason, the deferred one and the list of deliveries. Frames link themselves in front of
 * core->currentMethodFrame on entry and have to leave in reverse order, which the frame tests
 * follow.
 */
#include <thread>

#include "vm/core/AvmCoreHelpers.h"
#include "vm/core/CodeContext.h"
#include "vm/core/MethodFrame.h"
#include "vm/core/SampleHook.h"
#include "vm/core/tests/VMTestCore.h"

namespace corvex {
namespace {

class InterruptTest : public VMTest {
protected:
    // Never dereferenced: the core only hands it to its embedder.
    Toplevel* const toplevel = reinterpret_cast<Toplevel*>(uintptr_t(0x1000));
    // A limit above every stack address, so that every check fails.
    static constexpr uintptr_t kAlwaysFails = ~uintptr_t(0) - 64;
    // These two stand for reasons the embedder is told about: each delivery appends its number to
    // core->interrupts. A safepoint request is the core's own business and leaves no entry there.
    static constexpr int32_t kTimeout = 1;
    static constexpr int32_t kTerminate = 2;
    static constexpr int32_t kSafepoint = AvmCore::kSafepointInterrupt;
};

// Two limits are in play: the real one and the one that checks compare against. While a reason is
// pending, a new limit reaches only the real one, so 0x2000 shows there while checks still see
// 0x1000; handling the reason brings the two together.
TEST_F(InterruptTest, PendingReasonKeepsTheCurrentLimit) {
    core->setStackLimit(0x1000);
    core->raiseInterrupt(kTimeout);
    core->setStackLimit(0x2000);
    EXPECT_EQ(core->realStackLimit(), 0x2000u);
    EXPECT_EQ(core->stackLimit(), 0x1000u);
    core->handleInterrupt(toplevel);
    EXPECT_EQ(core->interrupts, std::vector<int32_t>{kTimeout});
    EXPECT_EQ(core->lastToplevel, toplevel);
    // Once the reason is consumed the limit set meanwhile is the one checked against.
    EXPECT_EQ(core->stackLimit(), 0x2000u);
    // With nothing pending, a new limit takes effect for checks at once.
    core->setStackLimit(0x3000);
    EXPECT_EQ(core->stackLimit(), 0x3000u);
    EXPECT_EQ(core->stackOverflows, 0);
}

TEST_F(InterruptTest, FailedCheckWithoutReasonIsAStackOverflow) {
    // A check fails when the stack address lies below the limit. No address is below 0, so this
    // one passes.
    core->setStackLimit(0);
    core->stackCheck(toplevel);
    EXPECT_EQ(core->stackOverflows, 0);
    core->setStackLimit(kAlwaysFails);
    core->stackCheck(nullptr);  // no toplevel: nothing to raise the error in
    EXPECT_EQ(core->stackOverflows, 0);
    core->stackCheck(toplevel);
    EXPECT_EQ(core->stackOverflows, 1);
    EXPECT_TRUE(core->interrupts.empty());
    // With a reason pending, the same failing check delivers the reason instead.
    core->raiseInterrupt(kTerminate);
    // The limit is still the failing one, so the check takes the same path as before, but a
    // pending reason wins over the overflow: the count stays at 1 and the reason is consumed.
    core->stackCheck(toplevel);
    EXPECT_EQ(core->stackOverflows, 1);
    EXPECT_EQ(core->interrupts, std::vector<int32_t>{kTerminate});
    EXPECT_EQ(core->interruptReason(), 0);
}

// A reason raised while a safepoint request is pending waits behind it and is delivered
// when the request is handled, in script code through either entry.
TEST_F(InterruptTest, ReasonRaisedDuringSafepointRequestIsDeferred) {
    struct Case {
        const char* name;
        bool inScript;
        bool interruptible;
        std::vector<int32_t> delivered;
        int32_t deferredAfter;
    } cases[] = {
        {"stack check", false, true, {kTimeout}, 0},
        {"poll in script", true, true, {kTimeout}, 0},
        {"poll in builtin code", true, false, {}, kTimeout},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core->interrupts.clear();
        // The safepoint request has to come first: it fills the pending slot, so the timeout
        // raised next goes to the deferred one. In builtin code the request is consumed and the
        // timeout stays deferred, since nothing may be delivered there.
        core->raiseInterrupt(kSafepoint);
        core->raiseInterrupt(kTimeout);
        EXPECT_EQ(core->interruptReason(), kSafepoint);
        EXPECT_EQ(core->deferredInterruptReason(), kTimeout);
        if (c.inScript) core->handleInterruptInScript(toplevel, c.interruptible);
        else core->handleInterrupt(toplevel);
        EXPECT_EQ(core->interrupts, c.delivered);
        EXPECT_EQ(core->interruptReason(), 0);
        EXPECT_EQ(core->deferredInterruptReason(), c.deferredAfter);
        core->clearInterrupt();
    }
    EXPECT_EQ(core->stackOverflows, 0);
}

TEST_F(InterruptTest, SafepointRequestAloneAndOverAWaitingReason) {
    core->raiseInterrupt(kSafepoint);
    core->handleInterrupt(toplevel);
    EXPECT_TRUE(core->interrupts.empty());  // nothing for the embedder
    EXPECT_EQ(core->stackOverflows, 0);
    // A safepoint request arriving on top of a waiting reason does not wipe it out.
    core->raiseInterrupt(kTerminate);
    // The reverse order of the test above. The request takes over the pending slot, yet the single
    // delivery afterwards is kTerminate, so the earlier reason was kept aside.
    core->raiseInterrupt(kSafepoint);
    EXPECT_EQ(core->interruptReason(), kSafepoint);
    core->handleInterruptInScript(toplevel, true);
    EXPECT_EQ(core->interrupts, std::vector<int32_t>{kTerminate});
}

// A loop's turn polls one word, which shows an interrupt raised by another thread, a
// sampler that samples (counted, as samplers may overlap) and a countdown armed anywhere.
TEST_F(InterruptTest, ALoopsPollSeesEachReasonToLookCloser) {
    EXPECT_FALSE(core->loopPollPending());
    // The join makes the result certain: the raise has finished before this thread polls.
    std::thread([this] { core->raiseInterrupt(kTimeout); }).join();
    EXPECT_TRUE(core->loopPollPending());
    core->handleInterruptInScript(toplevel, true);
    EXPECT_FALSE(core->loopPollPending());
    // Two samplers start and one stops, which leaves a count of 1 and the poll still pending. The
    // second stop brings it to 0.
    core->noteSampling(true);
    core->noteSampling(true);
    core->noteSampling(false);
    EXPECT_TRUE(core->loopPollPending());
    core->noteSampling(false);
    EXPECT_FALSE(core->loopPollPending());
    // An armed countdown makes the loop look closer without being an interrupt, so the pending
    // reason stays 0 and nothing more is delivered.
    core->noteCountdownArmed();
    EXPECT_TRUE(core->loopPollPending());
    EXPECT_EQ(core->interruptReason(), 0);
    EXPECT_EQ(core->interrupts, std::vector<int32_t>{kTimeout});
}

TEST_F(InterruptTest, BuiltinCodeDefersWithoutThrowing) {
    core->raiseInterrupt(kTimeout);
    core->handleInterruptInScript(toplevel, false);
    EXPECT_TRUE(core->interrupts.empty());
    EXPECT_EQ(core->interruptReason(), 0);
    EXPECT_EQ(core->deferredInterruptReason(), kTimeout);
    // kTimeout is still deferred when this reason arrives. The next interruptible poll delivers
    // kTerminate alone and empties the deferred slot, so the older reason is replaced, not queued.
    core->raiseInterrupt(kTerminate);
    core->handleInterruptInScript(toplevel, true);
    EXPECT_EQ(core->interrupts, std::vector<int32_t>{kTerminate});
    EXPECT_EQ(core->deferredInterruptReason(), 0);
    core->handleInterruptInScript(toplevel, true);  // nothing pending: nothing delivered
    EXPECT_EQ(core->interrupts.size(), 1u);
}

TEST_F(InterruptTest, ActiveCoreBelongsToTheEnteringThread) {
    EXPECT_EQ(AvmCore::getActiveCore(), core);
    // Starts out non-null so that the null seen below must have been written by the thread.
    AvmCore* activeElsewhere = core;
    std::thread([&] { activeElsewhere = AvmCore::getActiveCore(); }).join();
    EXPECT_EQ(activeElsewhere, nullptr);
}

// Hands back the pointer it was given and owns nothing, so a test chooses the fixes that a frame's
// context leads to.
struct MovieContext : CodeContext {
    explicit MovieContext(BugCompatibility* b) : fixes(b) {}
    BugCompatibility* bugCompatibility() const override { return fixes; }
    BugCompatibility* fixes;
};

TEST_F(InterruptTest, CodeContextFramesGiveContextAndFixes) {
    BugCompatibility* builtin = core->builtinBugCompatibility();
    EXPECT_EQ(core->codeContext(), nullptr);
    EXPECT_EQ(core->currentBugCompatibility(), builtin);
    MovieContext old(core->createBugCompatibility(3));
    MovieContext current(core->createBugCompatibility(12));
    MethodFrame outer, inner, empty;
    outer.enter(core, &old);
    EXPECT_TRUE(outer.isCodeContextFrame());
    EXPECT_FALSE(outer.isMethodFrame());
    EXPECT_EQ(core->currentBugCompatibility()->flags, 0xEEDFu);
    inner.enter(core, &current);
    EXPECT_EQ(inner.next(), &outer);
    EXPECT_EQ(core->codeContext(), &current);
    EXPECT_EQ(core->currentBugCompatibility()->flags, 0x3FFFFFu);
    // The cast picks the overload for code contexts, as a bare nullptr would fit the one for
    // method environments too. The frame is linked, but the search for a context passes over it to
    // inner's.
    empty.enter(core, static_cast<CodeContext*>(nullptr));  // carries nothing: skipped
    EXPECT_TRUE(empty.carriesNothing());
    EXPECT_EQ(core->codeContext(), &current);
    empty.exit(core);
    inner.exit(core);
    EXPECT_EQ(core->codeContext(), &old);
    outer.exit(core);
    EXPECT_EQ(core->currentMethodFrame, nullptr);
    EXPECT_EQ(core->currentBugCompatibility(), builtin);
}

TEST_F(InterruptTest, FrameWordEncoding) {
    // An address used only as a value. Its low bits are zero, which leaves them free for the marks
    // a frame keeps in the same word.
    MethodEnv* env = reinterpret_cast<MethodEnv*>(uintptr_t(0x5000));
    Namespace* dxns = core->getPublicNamespace();
    MovieContext cc(nullptr);
    MethodFrame method, thunk, context;
    method.enter(core, env);
    thunk.enterWithDxns(core, env, dxns);
    context.enter(core, &cc);
    struct {
        const MethodFrame& f;
        bool isMethod, carriesDxns;
        MethodEnv* env;
        Namespace* dxns;
        CodeContext* cc;
    } cases[] = {
        {method, true, false, env, nullptr, nullptr},
        {thunk, true, true, env, dxns, nullptr},
        {context, false, false, nullptr, nullptr, &cc},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.f.isMethodFrame(), c.isMethod);
        EXPECT_EQ(c.f.isCodeContextFrame(), !c.isMethod);
        EXPECT_EQ(c.f.carriesDxns(), c.carriesDxns);
        EXPECT_EQ(c.f.env(), c.env);
        EXPECT_EQ(c.f.dxns(), c.dxns);
        EXPECT_EQ(c.f.codeContext(), c.cc);
    }
    // The environment's address 0x5000 with bit 2 set, the mark of a frame that carries a dxns
    // namespace. env() has to mask that bit off again to return 0x5000.
    EXPECT_EQ(thunk.word(), 0x5002u);
    EXPECT_EQ(context.next(), &thunk);
    EXPECT_EQ(thunk.next(), &method);
    context.exit(core);
    thunk.exit(core);
    method.exit(core);
    EXPECT_EQ(core->currentMethodFrame, nullptr);
}

TEST_F(InterruptTest, SampleHook) {
    struct Hook : SampleHook {
        void sample() override { samples++; }
        int samples = 0;
    } hook;
    core->takeSample();  // no hook: nothing
    // A request made without a hook is dropped, not saved: the check is still false once a hook is
    // installed.
    core->requestSample();
    core->setSampleHook(&hook);
    EXPECT_FALSE(core->sampleCheck());
    core->requestSample();
    EXPECT_TRUE(core->sampleCheck());
    core->takeSample();
    EXPECT_EQ(hook.samples, 1);
    core->clearSampleCheck();
    EXPECT_FALSE(core->sampleCheck());
    // Compiled code's entry to the same operation.
    takeSampleWrapper(core);
    EXPECT_EQ(hook.samples, 2);
    // The hook is a local object, so it is taken out before it goes. Both entries then have to
    // cope with having none.
    core->setSampleHook(nullptr);
    core->takeSample();
    takeSampleWrapper(core);
    EXPECT_EQ(hook.samples, 2);
}

}  // namespace
}  // namespace corvex
