// Domain memory shared between workers: the compare-and-swap on it, and shared byte
// arrays that change their buffer inside a real safepoint task of the aggregate.
#include "vm/builtins/ConcurrentMemory.h"

#include <gtest/gtest.h>

#include <cstring>

#include "vm/builtins/Aggregate.h"
#include "vm/builtins/tests/PlainIsolate.h"
#include "vm/builtins/ByteArray.h"
#include "vm/core/Domain.h"
#include "vm/core/DomainEnv.h"
#include "vm/core/tests/TestErrorClasses.h"
#include "vm/core/tests/VMTestCore.h"

namespace corvex {
namespace {

class ConcurrentMemoryTest : public VMTest {
protected:
    void SetUp() override {
        VMTest::SetUp();
        holder.reset(new TestToplevelHolder(core));
        t = holder->toplevel;
        kept.reset(new KeptObjects(gc.get()));
    }
    void TearDown() override {
        kept.reset();
        holder.reset();
        VMTest::TearDown();
    }
    DomainEnv* newEnv() {
        DomainEnv* env = DomainEnv::create(core, Domain::create(core, nullptr), nullptr);
        kept->objects.push_back(env);
        return env;
    }
    std::unique_ptr<TestToplevelHolder> holder;
    std::unique_ptr<KeptObjects> kept;
    Toplevel* t = nullptr;
};

TEST_F(ConcurrentMemoryTest, CompareAndSwapInsideTheMemoryOnly) {
    ByteArray memory(t);
    memory.setLength(2048, true);
    DomainEnv* env = newEnv();
    ASSERT_TRUE(memory.addMemoryUser(env));
    int32_t* word = reinterpret_cast<int32_t*>(memory.writableBytes() + 8);
    EXPECT_EQ(ConcurrentMemory::casi32(t, env, 8, 0, 42), 0);
    EXPECT_EQ(*word, 42);
    EXPECT_EQ(ConcurrentMemory::casi32(t, env, 8, 7, 99), 42);  // no match: unchanged
    EXPECT_EQ(*word, 42);
    EXPECT_EQ(ConcurrentMemory::casi32(t, env, 2044, 0, -1), 0);
    for (int32_t address : {2, 2045, 2048, -4, int32_t(0x80000000)}) {
        SCOPED_TRACE(address);
        CaughtError e = catchScriptError(core, [&] { ConcurrentMemory::casi32(t, env, address, 0, 1); });
        EXPECT_EQ(e.classNumber, Toplevel::kRangeErrorClass);
        EXPECT_EQ(e.id, 1506);
    }
    ConcurrentMemory::mfence();
}

// Growing one worker's view of a shared buffer runs as a safepoint task; inside it every
// other view that serves as domain memory learns the new bytes.
TEST_F(ConcurrentMemoryTest, SharedBufferChangesReachEveryDomainMemoryView) {
    PlainIsolateFactory factory;
    FixedHeapRef<Aggregate> aggregate(newFixed<Aggregate>(&factory));
    Isolate* primordial = aggregate->newIsolate(nullptr);
    aggregate->attachCoreUnlocked(core, primordial);
    aggregate->stateTransition(primordial, Isolate::kRunning);
    {
        SafepointScope scope(core);
        ASSERT_TRUE(scope.isRegistered());
        ByteArray a(t);
        a.markShareable();
        a.setLength(2048, true);
        ByteArray b(t, a);  // another worker's view of the same buffer
        DomainEnv* envB = newEnv();
        ASSERT_TRUE(b.addMemoryUser(envB));
        EXPECT_EQ(envB->globalMemoryBase, b.readableBytes());

        a.setLength(1 << 20, true);
        EXPECT_EQ(b.getLength(), uint32_t(1) << 20);
        EXPECT_EQ(envB->globalMemorySize, uint32_t(1) << 20);
        EXPECT_EQ(envB->globalMemoryBase, a.readableBytes());
        b.removeMemoryUser(envB);
    }
    aggregate->requestShutdown();
    aggregate->isolateExit(primordial);
    aggregate->waitAllDone();
    aggregate->detachCore(primordial);
}

}  // namespace
}  // namespace corvex
