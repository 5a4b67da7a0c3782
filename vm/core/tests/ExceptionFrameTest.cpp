/*
 * Tests the core's try frames, which rest on fsetjmp. beginTry links an ExceptionFrame at the head
 * of the list in core->exceptionFrame, and a throw jumps to the innermost one. The catching side
 * then calls beginCatch, after which the method frame, call stack and side-stack top are back at
 * their values from beginTry; when nothing is thrown, endTry has to be called instead. Later tests
 * cover what a throw tells the debugger and telemetry, and what the collector keeps alive for
 * exceptions and handler tables.
 */
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "gc/Telemetry.h"

#include "gc/tests/GCTestSupport.h"
#include "vm/core/CallStackEntry.h"
#include "vm/core/CatchException.h"
#include "vm/core/CodeContext.h"
#include "vm/core/ExceptionFrame.h"
#include "vm/core/StackTrace.h"
#include "vm/core/ExceptionHandlerTable.h"
#include "vm/core/MethodFrame.h"
#include "vm/core/tests/TestDebugger.h"
#include "vm/core/tests/VMTestCore.h"

namespace corvex {
namespace {

class ExceptionFrameTest : public VMTest {};

struct PlainContext : CodeContext {
    BugCompatibility* bugCompatibility() const override { return nullptr; }
};

String* frameName(AvmCore* core, const char* name) { return core->internConstantStringLatin1(name); }

// Several C frames below the try region, each pushing the per-call state a real call
// would: a method frame, a call-stack entry and side-stack memory (enough to need new
// segments), then a throw from the deepest one.
void descendAndThrow(AvmCore* core, CodeContext* cc, int depth, Atom value);
// Called through a pointer so that every level is a real C frame.
void (*volatile descend)(AvmCore*, CodeContext*, int, Atom) = descendAndThrow;

void descendAndThrow(AvmCore* core, CodeContext* cc, int depth, Atom value) {
    MethodFrame frame;
    frame.enter(core, cc);
    CallStackEntry entry(core, frameName(core, "[below]"));  // skipped by the throw
    GC::AllocaMark mark;
    // The whole block is written, so its memory must really be there. A call with depth 4 runs
    // five levels, 4 down to 0, and has pushed 15000 bytes by the throw.
    memset(GC::allocaPush(core->getGC(), 3000, mark), 0xAB, 3000);
    if (depth > 0) descend(core, cc, depth - 1, value);
    else core->throwAtom(value);
    frame.exit(core);  // never reached: the throw skips it
}

TEST_F(ExceptionFrameTest, ACppExceptionThroughACatchRegionTakesTheRegionsFrameAlong) {
    PlainContext cc;
    // The lambda below pushes a method frame and 256 bytes and pops neither, so these three values
    // show whether catchException cleans up while the C++ exception passes through it.
    ExceptionFrame* const frames = core->exceptionFrame;
    MethodFrame* const methodFrames = core->currentMethodFrame;
    char* const allocaTop = gc->allocaTop();
    EXPECT_THROW(catchException(core,
                                [&] {
                                    MethodFrame inner;
                                    inner.enter(core, &cc);
                                    GC::AllocaMark mark;
                                    GC::allocaPush(gc.get(), 256, mark);
                                    throw std::runtime_error("not a script exception");
                                }),
                 std::runtime_error);
    // If the region's frame stayed linked, core->exceptionFrame would point into a C frame that is
    // gone, and the next throw would jump there.
    EXPECT_EQ(core->exceptionFrame, frames);
    EXPECT_EQ(core->currentMethodFrame, methodFrames);
    EXPECT_EQ(gc->allocaTop(), allocaTop);
    // A script exception thrown after it lands in a frame that still lives.
    String* thrown = str("after");
    Exception* e = catchException(core, [&] { core->throwAtom(thrown->toAtom()); });
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->atom, thrown->toAtom());
}

TEST_F(ExceptionFrameTest, ThrowLandsInInnermostFrameAndCatchRestoresState) {
    PlainContext cc;
    String* thrown = str("thrown from below");
    GC::AllocaMark mark;
    GC::allocaPush(gc.get(), 64, mark);
    char* const outerTop = gc->allocaTop();

    MethodFrame outerMethod;
    outerMethod.enter(core, &cc);
    CallStackEntry outerEntry(core, frameName(core, "[outer]"));

    volatile int reachedOuterCatch = 0;
    ExceptionFrame outer;
    outer.beginTry(core);
    // fsetjmp gives 0 when called directly and nonzero when a throw jumps back to it, so the else
    // branch is the catch handler.
    if (fsetjmp(outer.jmpbuf) == 0) {
        MethodFrame innerMethod;
        innerMethod.enter(core, &cc);
        CallStackEntry innerEntry(core, frameName(core, "[inner]"));
        GC::AllocaMark innerMark;
        GC::allocaPush(gc.get(), 200, innerMark);
        char* const innerTop = gc->allocaTop();

        ExceptionFrame inner;
        inner.beginTry(core);
        EXPECT_EQ(core->exceptionFrame, &inner);
        EXPECT_EQ(inner.prevFrame, &outer);
        EXPECT_EQ(inner.catchAction, 4);
        EXPECT_EQ(core->stackBaseInits, 1);  // only the outermost frame asks
        if (fsetjmp(inner.jmpbuf) == 0) {
            descend(core, &cc, 4, thrown->toAtom());
            ADD_FAILURE() << "the throw returned";
            inner.endTry();
        } else {
            // The five levels below were left by the jump, so none of their exit calls ran. The
            // core must still be back at the state of inner.beginTry: innerMethod, innerEntry and
            // innerTop, 200 bytes included.
            inner.beginCatch();
            EXPECT_EQ(core->exceptionFrame, &outer);
            EXPECT_EQ(core->currentMethodFrame, &innerMethod);
            EXPECT_EQ(core->callStack, &innerEntry);
            EXPECT_EQ(gc->allocaTop(), innerTop);
            ASSERT_NE(core->exceptionInFlight, nullptr);
            EXPECT_EQ(core->exceptionInFlight->atom, thrown->toAtom());
            EXPECT_EQ(core->recoveryChecks, std::vector<int32_t>{4});
            // Pass it on to the next frame out.
            core->throwException(core->exceptionInFlight);
        }
        ADD_FAILURE() << "the rethrow returned";
        outer.endTry();
    } else {
        // The rethrow also skipped innerMethod's exit and the pop of the 200 bytes, so the checks
        // below expect the values from before outer.beginTry.
        outer.beginCatch();
        reachedOuterCatch = 1;
    }
    EXPECT_EQ(reachedOuterCatch, 1);
    EXPECT_EQ(core->exceptionFrame, nullptr);
    EXPECT_EQ(core->currentMethodFrame, &outerMethod);
    EXPECT_EQ(core->callStack, &outerEntry);
    EXPECT_EQ(gc->allocaTop(), outerTop);
    EXPECT_EQ(core->exceptionInFlight->atom, thrown->toAtom());
    EXPECT_EQ(core->stackBaseInits, 1);
    // The catch does not undo what was pushed before outer.beginTry, so the test pops the method
    // frame and the 64 bytes itself.
    outerMethod.exit(core);
    EXPECT_EQ(core->currentMethodFrame, nullptr);
    GC::allocaPopTo(gc.get(), mark.top);
}

TEST_F(ExceptionFrameTest, EndTryUnlinksAndRestoresOnTheNormalWay) {
    ExceptionFrame never;
    never.endTry();  // never entered: the core is left alone
    EXPECT_EQ(core->exceptionFrame, nullptr);
    EXPECT_EQ(never.catchAction, 0);

    PlainContext cc;
    char* const top = gc->allocaTop();
    ExceptionFrame outer;
    outer.beginTry(core);
    ExceptionFrame inner;
    inner.beginTry(core);
    if (fsetjmp(inner.jmpbuf) == 0) {
        MethodFrame left;  // pushed and not popped: the frame's endTry drops it
        left.enter(core, &cc);
        GC::AllocaMark m;
        GC::allocaPush(gc.get(), 5000, m);  // a segment of its own
        core->callStack = reinterpret_cast<CallStackEntry*>(uintptr_t(9 * 16));  // only compared
        // Goes back to the state at inner.beginTry, which here means no method frame and the
        // side-stack top from before the 5000 bytes.
        inner.endTry();
    } else {
        ADD_FAILURE() << "nothing was thrown";
    }
    EXPECT_EQ(core->exceptionFrame, &outer);
    EXPECT_EQ(core->currentMethodFrame, nullptr);
    EXPECT_EQ(gc->allocaTop(), top);
    EXPECT_EQ(core->callStack, reinterpret_cast<CallStackEntry*>(uintptr_t(9 * 16)));  // endTry leaves the call stack alone
    EXPECT_EQ(inner.core, core);
    outer.endTry();
    EXPECT_EQ(core->exceptionFrame, nullptr);
    EXPECT_TRUE(core->recoveryChecks.empty());
    core->callStack = nullptr;
}

TEST_F(ExceptionFrameTest, ExceptionRecordHoldsTheValueCounted) {
    String* s = str("value");
    Exception* e = Exception::create(core, s->toAtom());
    EXPECT_EQ(e->atom, s->toAtom());
    // The record's atom is the one counted reference; the local pointer s adds none.
    EXPECT_EQ(s->refCount(), 1u);
    EXPECT_EQ(e->flags, 0);
    // Current content keeps a trace of its method frames: none run here.
    ASSERT_NE(e->stackTrace, nullptr);
    EXPECT_EQ(e->stackTrace->depth(), 0);
    Exception* n = Exception::create(core, nullObjectAtom);
    EXPECT_EQ(n->atom, nullObjectAtom);
}

// Records what the throw reports to a debugger and answers with a set value.
struct ReportingDebugger : TestDebugger {
    using TestDebugger::TestDebugger;
    static ReportingDebugger* create(AvmCore* core) {
        return new (core->getGC(), kAllocFlags) ReportingDebugger(core, 0);
    }
    bool onException(Exception*, bool willBeCaught) override {
        reports.push_back(willBeCaught);
        return answer;
    }
    std::vector<bool> reports;
    bool answer = true;
};

struct RecordingTelemetry : Telemetry {
    uint64_t sessionTime() override { return 0; }
    void WriteSpan(const char*, uint64_t, uint64_t, uint64_t) override {}
    void WriteValue(const char* name, const char* text) override { values.push_back(std::string(name) + "=" + text); }
    std::vector<std::string> values;
};

// Throws value inside try records whose catch kinds are given from the outermost in;
// what was in flight when the outermost caught it.
Exception* throwInside(AvmCore* core, const std::vector<int32_t>& kinds, size_t level, Atom value) {
    // throwAtom does not return, so kinds[level] below is not read past the end.
    if (level == kinds.size()) core->throwAtom(value);
    ExceptionFrame frame;
    frame.beginTry(core);
    // Has to follow beginTry, which sets the kind to 4 and would overwrite a value stored earlier.
    frame.catchAction = kinds[level];
    if (fsetjmp(frame.jmpbuf) == 0) {
        throwInside(core, kinds, level + 1, value);
        frame.endTry();
        return nullptr;
    }
    frame.beginCatch();
    // Records inside the outermost pass the exception on, so kinds {4, 4} throw it twice, once
    // from the bottom and once from level 1. The debugger still gets a single report, as that case
    // expects.
    if (level > 0) core->throwException(core->exceptionInFlight);
    return core->exceptionInFlight;
}

TEST_F(ExceptionFrameTest, DebuggerHearsWhetherAThrowWillBeCaught) {
    // The search for a catcher goes from the innermost record out. For {1, 4}, the 4 has no method
    // to ask and the 1 catches everything; with reportCaught off, a caught exception gives no
    // report and no flag. For {1, 2, 4}, the search stops at 2, so the report says not caught
    // although 1 lies outside it.
    struct Case {
        const char* what;
        std::vector<int32_t> kinds;  // outermost first
        bool reportCaught;
        bool answer;
        std::vector<bool> reports;
        bool seen;  // the flag left on the exception
    } const cases[] = {
        // A record of a method with handlers but no running method to ask: not caught.
        {"only method records", {4, 4}, false, true, {false}, true},
        {"a record that catches everything outside", {1, 4}, false, true, {}, false},
        {"caught, reported on request", {0, 4}, true, true, {true}, true},
        {"a record that lets it through stops the walk", {1, 2, 4}, false, true, {false}, true},
        {"a debugger that declines", {4}, false, false, {false}, false},
    };
    for (const Case& c : cases) {
        ReportingDebugger* d = ReportingDebugger::create(core);
        d->answer = c.answer;
        core->debugger = d;
        core->reportCaughtExceptions = c.reportCaught;
        Exception* e = throwInside(core, c.kinds, 0, core->intToAtom(5));
        // Cleared before the checks, because a failing ASSERT_NE returns from the test at once and
        // would leave the core with this debugger.
        core->debugger = nullptr;
        core->reportCaughtExceptions = false;
        ASSERT_NE(e, nullptr) << c.what;
        EXPECT_EQ(d->reports, c.reports) << c.what;
        EXPECT_EQ((e->flags & Exception::kSeenByDebugger) != 0, c.seen) << c.what;
    }
}

TEST_F(ExceptionFrameTest, TelemetryHearsOfThrownValues) {
    PlainContext cc;
    RecordingTelemetry session;
    core->telemetry = &session;
    MethodFrame frame;
    frame.enter(core, &cc);
    // Thrown before enabled is set to 1, so it adds no value; the same throw after that gives the
    // single one expected below.
    throwInside(core, {1}, 0, core->intToAtom(5));
    session.enabled = 1;
    throwInside(core, {1}, 0, core->intToAtom(5));
    Exception* quiet = Exception::create(core, str("x")->toAtom());
    // The session is on when this one is thrown, so the flag alone keeps it out of values.
    quiet->flags |= Exception::kSuppressTelemetry;
    ExceptionFrame outer;
    outer.beginTry(core);
    if (fsetjmp(outer.jmpbuf) == 0) core->throwException(quiet);
    outer.beginCatch();
    frame.exit(core);
    core->telemetry = nullptr;
    // Only while the session is on, and a frame without a method names nothing.
    EXPECT_EQ(session.values, std::vector<std::string>{".as.exception=5\n"});
}

// Counts its finalizations.
struct Probe : GCFinalizedObject {
    static int destroyed;
    ~Probe() override { destroyed++; }
    static Probe* make(GC* gc) { return new (gc, GCAllocFlags::Zero | GCAllocFlags::Finalized) Probe; }
};
int Probe::destroyed = 0;

// Not inlined, so the pointer to the probe stays in a C frame that has ended, which clobberStack
// can overwrite before the collection.
__attribute__((noinline)) void makeUnreachableProbe(GC* gc) { Probe::make(gc); }

__attribute__((noinline)) GCWeakReference* throwAndCatch(AvmCore* core) {
    ExceptionFrame ef;
    ef.beginTry(core);
    if (fsetjmp(ef.jmpbuf) == 0) {
        core->throwAtom(core->newStringLatin1("kept while in flight")->toAtom());
    }
    ef.beginCatch();
    // A weak reference does not keep the exception alive, so the test holds no strong pointer of
    // its own when it collects.
    return core->getGC()->getWeakReference(core->exceptionInFlight);
}

TEST_F(ExceptionFrameTest, ExceptionInFlightStaysAlive) {
    GCWeakReference* caught = throwAndCatch(core);
    clobberStack();
    gc->collect(false);
    gc->collect(false);
    ASSERT_NE(caught->get(), nullptr);
    EXPECT_EQ(caught->get(), core->exceptionInFlight);
    EXPECT_EQ(text(core->string(core->exceptionInFlight->atom)), "kept while in flight");
}

TEST_F(ExceptionFrameTest, ThrowWithoutFrameEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(core->throwAtom(core->intToAtom(5)), "no exception frame");
}

// 250 records a call: a table of 250 is done in one call, one of 251 in two.
TEST_F(ExceptionFrameTest, HandlerTablesAreTracedTwoHundredFiftyRecordsACall) {
    // results holds gcTrace's answers for cursors 0, 1, 2 and so on, where true asks for another
    // call. 600 records take steps of 250, 250 and 100, hence true, true, false; an empty table is
    // done after one call.
    const struct {
        int32_t count;
        std::vector<bool> results;
    } cases[] = {
        {0, {false}},
        {ExceptionHandlerTable::kTraceStep, {false}},
        {ExceptionHandlerTable::kTraceStep + 1, {true, false}},
        {600, {true, true, false}},
    };
    for (const auto& c : cases) {
        ExceptionHandlerTable* table = ExceptionHandlerTable::create(gc.get(), c.count);
        std::vector<bool> results;
        for (size_t cursor = 0; cursor < c.results.size(); cursor++) results.push_back(table->gcTrace(gc.get(), cursor));
        EXPECT_EQ(results, c.results) << c.count;
    }
}

// Every record of a long table is traced, across several tracing steps.
TEST_F(ExceptionFrameTest, HandlerTableKeepsAllItsTypesAlive) {
    const int32_t count = 2 * ExceptionHandlerTable::kTraceStep + 100;
    ExceptionHandlerTable** holder = new ExceptionHandlerTable*[1];
    GCRoot* root = new GCRoot(gc.get(), holder, sizeof(void*));
    ExceptionHandlerTable* table = ExceptionHandlerTable::create(gc.get(), count);
    holder[0] = table;
    EXPECT_EQ(table->exception_count, count);
    Probe::destroyed = 0;
    for (int32_t i = 0; i < count; i++) {
        // Two probes a record make 1200, kept alive through the table. The stores go through the
        // write barrier so that a collection under way learns of them.
        GC::writeBarrier(gc.get(), table, &table->exceptions[i].traits, Probe::make(gc.get()));
        GC::writeBarrier(gc.get(), table, &table->exceptions[i].scopeTraits, Probe::make(gc.get()));
        table->exceptions[i].from = i;
    }
    // A control: if the collector freed nothing at all, the probes in the table would survive too,
    // so one loose probe has to die.
    makeUnreachableProbe(gc.get());
    clobberStack();
    gc->collect(false);
    gc->collect(false);
    EXPECT_EQ(Probe::destroyed, 1);  // only the one nothing refers to
    EXPECT_EQ(ExceptionHandlerTable::create(gc.get(), 0)->exception_count, 0);
    // The root goes first, because it still points at the holder array.
    delete root;
    delete[] holder;
}

}  // namespace
}  // namespace corvex
