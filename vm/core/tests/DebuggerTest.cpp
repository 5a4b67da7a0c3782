// The debugger's parts that need no running code: line bit sets, source records, the
// call-stack walks, the hooks without frames, and the core's debugger set-up hooks.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "vm/core/CallStackEntry.h"
#include "vm/core/DebugAbcRecord.h"
#include "vm/core/DebugFrameView.h"
#include "vm/core/Debugger.h"
#include "vm/core/LineBitSet.h"
#include "vm/core/tests/TestDebugger.h"
#include "vm/core/tests/VMTestCore.h"
#include "vm/exec/PoolObject.h"

namespace corvex {
namespace {

// Large sets take their words from the process heap, which the fixture sets up.
class LineBitSetTest : public VMTest {};

TEST_F(LineBitSetTest, GrowsByDoublingAndReadsUnsetBeyondItsEnd) {
    LineBitSet bits;
    EXPECT_EQ(bits.capacityWords(), 4);
    for (int32_t line : {0, 63, 64, 255}) {
        bits.set(line);
        EXPECT_TRUE(bits.get(line)) << line;
    }
    EXPECT_EQ(bits.capacityWords(), 4);
    // Reading past the end, or at a negative line, answers false and must not grow the set: the
    // capacity after set(300) is 8, not something sized for 1 << 30.
    EXPECT_FALSE(bits.get(256));
    EXPECT_FALSE(bits.get(1 << 30));
    EXPECT_FALSE(bits.get(-1));
    bits.set(300);
    EXPECT_EQ(bits.capacityWords(), 8);
    // The inline words moved along.
    for (int32_t line : {0, 63, 64, 255, 300}) EXPECT_TRUE(bits.get(line)) << line;
    for (int32_t line : {1, 299, 301, 511}) EXPECT_FALSE(bits.get(line)) << line;
    bits.set(5000);
    EXPECT_EQ(bits.capacityWords(), 128);
    EXPECT_TRUE(bits.get(300));
    bits.clear(300);
    // Clearing a line beyond the end and setting a negative one are both ignored; the bit at 5000
    // survives them.
    bits.clear(100000);
    bits.set(-5);
    EXPECT_FALSE(bits.get(300));
    EXPECT_TRUE(bits.get(5000));
}

class DebuggerCoreTest : public VMTest {
protected:
    void SetUp() override {
        VMTest::SetUp();
        // The debugger is attached to the core by hand here, without going through
        // initBuiltinPool.
        debugger = TestDebugger::create(core);
        core->debugger = debugger;
    }
    TestDebugger* debugger = nullptr;
};

TEST_F(DebuggerCoreTest, SourceRecordsTakeBreakpointsOnlyOnLinesWithCode) {
    DebugAbcRecord* abc = DebugAbcRecord::create(core, str("block"), 99);
    // fileRecord creates a record on first use and returns the same one for the same name later,
    // so three calls leave a count of 2. findFile only looks up, and answers null for an unknown
    // or null name.
    DebugSourceRecord* a = abc->fileRecord(str("a.as"));
    EXPECT_EQ(abc->fileRecord(str("a.as")), a) << "one record per name";
    DebugSourceRecord* b = abc->fileRecord(str("b.as"));
    EXPECT_EQ(abc->fileCount(), 2);
    EXPECT_EQ(abc->fileAt(1), b);
    EXPECT_EQ(abc->fileAt(-1), nullptr);
    EXPECT_EQ(abc->findFile(str("c.as")), nullptr);
    EXPECT_EQ(abc->findFile(nullptr), nullptr);
    EXPECT_EQ(abc->size(), 99);
    a->addLineWithCode(3);
    a->addLineWithCode(7);
    a->addLineWithCode(400);
    EXPECT_TRUE(debugger->setBreakpointIn(a, 3));
    EXPECT_TRUE(debugger->setBreakpointIn(a, 7));
    EXPECT_TRUE(debugger->setBreakpointIn(a, 400));
    EXPECT_FALSE(debugger->setBreakpointIn(a, 5));
    EXPECT_FALSE(debugger->setBreakpointIn(b, 3));
    EXPECT_TRUE(a->hasBreakpoint(400));
    EXPECT_FALSE(a->hasBreakpoint(5));
    EXPECT_TRUE(debugger->clearBreakpointIn(a, 3));
    // The result tells whether a breakpoint was there, so clearing the same line twice fails the
    // second time.
    EXPECT_FALSE(debugger->clearBreakpointIn(a, 3));
    EXPECT_FALSE(a->hasBreakpoint(3));
    EXPECT_EQ(a->methodCount(), 0);
    EXPECT_EQ(a->methodAt(0), nullptr);
}

TEST_F(DebuggerCoreTest, HooksWithoutAFrameDoNothingAndFramesAreCountedUpTo500) {
    debugger->debugLine(3);
    debugger->debugFile(str("x.as"));
    EXPECT_TRUE(debugger->stops.empty());
    EXPECT_EQ(debugger->watchChecks, 0);
    EXPECT_EQ(debugger->getFrame(0), nullptr);
    EXPECT_EQ(debugger->countFrames(), 0);
    debugger->requestStepInto();
    EXPECT_TRUE(debugger->stepRequest().active);
    // With no frames on the stack the step request records depth 0, and a step into has no frame
    // to return to, shown as -1.
    EXPECT_EQ(debugger->stepRequest().frameDepth, 0);
    EXPECT_EQ(debugger->stepRequest().returnDepth, -1);

    String* name = core->internStringLatin1("[frame]");
    // The entries link themselves into the core's call stack when constructed. They are popped
    // from the back at the end so that the innermost frame leaves first.
    std::vector<std::unique_ptr<CallStackEntry>> frames;
    for (int i = 0; i < 600; i++) frames.push_back(std::make_unique<CallStackEntry>(core, name));
    // Counting stops at kMaxFrames although 600 entries exist. The step requests below still work
    // with the true depth: stepping out waits for 599, one frame fewer, and stepping over for 600.
    EXPECT_EQ(debugger->countFrames(), Debugger::kMaxFrames);
    debugger->requestStepOut();
    EXPECT_EQ(debugger->stepRequest().returnDepth, 599);
    EXPECT_EQ(debugger->stepRequest().frameDepth, 600);
    debugger->requestStepOver();
    EXPECT_EQ(debugger->stepRequest().returnDepth, 600);
    // A pseudo frame shows no method.
    DebugFrameView* view = debugger->getFrame(599);
    // Frames past the counting limit can still be fetched: 599 is the outermost of the 600, and
    // 600 is null.
    ASSERT_NE(view, nullptr);
    // The outputs start with values the calls should not leave behind, so the checks show that a
    // refused query still writes undefined and a count of 0.
    Atom self = 0;
    EXPECT_FALSE(view->thisObject(&self));
    EXPECT_EQ(self, undefinedAtom);
    Atom* values = nullptr;
    int32_t count = -1;
    EXPECT_FALSE(view->arguments(&values, &count));
    EXPECT_FALSE(view->locals(&values, &count));
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(view->setArgument(0, undefinedAtom));
    EXPECT_FALSE(view->setLocal(0, undefinedAtom));
    String* methodName = nullptr;
    EXPECT_FALSE(view->methodName(&methodName));
    DebugSourceRecord* src = nullptr;
    int32_t line = -1;
    EXPECT_FALSE(view->sourceLocation(&src, &line));
    EXPECT_EQ(debugger->getFrame(600), nullptr);
    while (!frames.empty()) frames.pop_back();
}

// Line changes of pseudo frames: the stop rules apart from breakpoints.
TEST_F(DebuggerCoreTest, LineChangesStopForStepsAndWatchpoints) {
    String* name = core->internStringLatin1("[frame]");
    // The entry becomes the current frame while it is in scope, so debugFile and debugLine below
    // act on it; `inner` does the same until its block ends.
    CallStackEntry outer(core, name);
    debugger->debugFile(str("f.as"));
    EXPECT_EQ(text(outer.file), "f.as");
    debugger->debugLine(5);
    debugger->debugLine(5);
    EXPECT_EQ(debugger->watchChecks, 1) << "the same line again is no change";
    debugger->requestStepOver();
    {
        CallStackEntry inner(core, name);
        debugger->debugLine(8);
        EXPECT_TRUE(debugger->stops.empty()) << "deeper frames do not stop a step over";
    }
    // Back in the stepping frame after a return: the line is reported once more.
    outer.line = -1;
    debugger->debugLine(5);
    EXPECT_TRUE(debugger->stops.empty());
    EXPECT_EQ(outer.line, 5);
    debugger->debugLine(6);
    ASSERT_EQ(debugger->stops.size(), 1u);
    EXPECT_EQ(debugger->stops[0].line, 6);
    // The stop uses up the request, so the next stop needs a reason of its own.
    EXPECT_FALSE(debugger->stepRequest().active);
    debugger->watch = [] { return true; };
    debugger->debugLine(7);
    EXPECT_EQ(debugger->stops.size(), 2u);
}

// An embedding core that attaches its debugger and an auxiliary object.
class AttachingCore : public TestCore {
public:
    class Aux : public Auxiliary {
    public:
        explicit Aux(bool* destroyed) : m_destroyed(destroyed) {}
        // Writes through a pointer owned by the test, so the flag has to outlive the core that
        // destroys this object.
        ~Aux() override { *m_destroyed = true; }
        bool* m_destroyed;
    };
    AttachingCore(GC* gc, bool withDebugger, bool* auxDestroyed)
        : TestCore(gc), m_withDebugger(withDebugger), m_auxDestroyed(auxDestroyed) {}
    Debugger* createDebugger(int32_t level) override {
        // Returning null is how an embedding core declines a debugger; the set-up then goes on
        // without one.
        return m_withDebugger ? TestDebugger::create(this, level) : nullptr;
    }
    Auxiliary* createAuxiliary() override { return new Aux(m_auxDestroyed); }

private:
    bool m_withDebugger;
    bool* m_auxDestroyed;
};

TEST_F(DebuggerCoreTest, TheBuiltinPoolSetUpMakesDebuggerSamplerAndAuxiliary) {
    for (bool withDebugger : {true, false}) {
        SCOPED_TRACE(withDebugger);
        // The fixture's core goes first, so that only one core at a time uses the collector.
        // `auxDestroyed` is declared before the replacement is made and is still alive when that
        // core is deleted.
        delete core;
        bool auxDestroyed = false;
        core = new AttachingCore(gc.get(), withDebugger, &auxDestroyed);
        core->initBuiltinPool(4);
        EXPECT_NE(core->auxiliary(), nullptr);
        EXPECT_EQ(core->debugger != nullptr, withDebugger);
        // The sampler comes and goes with the debugger, while the auxiliary object is made in both
        // rounds.
        EXPECT_EQ(core->sampler != nullptr, withDebugger);
        if (withDebugger) {
            // The level given to initBuiltinPool arrives in createDebugger and from there in the
            // debugger. Method debug infos are gathered only when a debugger exists.
            EXPECT_EQ(core->debugger->traceLevel(), 4);
            EXPECT_GT(core->builtinPool()->methodDebugInfos.length(), 0u);
        } else {
            EXPECT_EQ(core->builtinPool()->methodDebugInfos.length(), 0u);
        }
        delete core;
        core = nullptr;
        // Deleting the core must delete the auxiliary object that createAuxiliary returned.
        EXPECT_TRUE(auxDestroyed);
        // A plain core is put back for the next round, for the checks after the loop and for the
        // fixture's tear-down.
        core = new TestCore(gc.get());
    }
    // The base core attaches nothing.
    core->initBuiltinPool(1);
    EXPECT_EQ(core->debugger, nullptr);
    EXPECT_EQ(core->sampler, nullptr);
    EXPECT_EQ(core->auxiliary(), nullptr);
}

}  // namespace
}  // namespace corvex
