// The allocation tracer's records, on a machine whose call stack the test gives:
// strings the machine makes, and reports the test makes as the collector would.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/debugger/telemetry/MemoryTelemetrySampler.h"
#include "kestrel/debugger/telemetry/tests/ScriptedSampler.h"

namespace {

using Records = std::vector<std::string>;

// Addresses of things the collector would report; never looked into.
const void* const kItem = reinterpret_cast<const void*>(uintptr_t(0x7f0000010000));
const void* const kBlock = reinterpret_cast<const void*>(uintptr_t(0x7f0000020000));

std::string Id(const void* p) {
    char b[40];
    std::snprintf(b, sizeof b, "d:%.17g", double(reinterpret_cast<uintptr_t>(p)));
    return b;
}

std::string NewObject(uint64_t time, const void* p, size_t size, uint32_t stack, const std::string& type) {
    return tlmtest::ValueRecord(".memory.newObject", ".memory.objectAllocation{time=" + std::to_string(time) + ",id=" +
                                                         Id(p) + ",size=" + std::to_string(size) +
                                                         ",stackid=" + std::to_string(stack) + ",type='" + type + "'}");
}

std::string DeleteObject(uint64_t time, const void* p) {
    return tlmtest::ValueRecord(".memory.deleteObject",
                                ".memory.deallocation{time=" + std::to_string(time) + ",id=" + Id(p) + "}");
}

class MemoryTelemetrySamplerTest : public tlmtest::ScriptedSamplerTest<MemoryTelemetrySampler> {
protected:
    void SetUp() override {
        ScriptedSamplerTest::SetUp();
        session->now = 500;
    }
    corvex::MemoryObserver* Observer() { return gc->getMemoryObserver(); }
    Records Flushed() {
        sampler->FlushMemoryEvents();
        return (*sent)();
    }
};

TEST_F(MemoryTelemetrySamplerTest, CreatedStringsGoOutWithTheirSizeTypeAndAStackSentOnce) {
    ASSERT_EQ(Observer(), static_cast<corvex::MemoryObserver*>(sampler.get()));
    EXPECT_EQ(2, Observer()->kind());
    // Before the traces start nothing is recorded.
    str("before");
    sampler->StartAllocationTraces(session.get());
    EXPECT_EQ(Records{}, Flushed());
    sampler->frames = {5, 6};
    corvex::String* a = str("first");
    corvex::String* b = str("second");
    // No code runs, so no toplevel names the class.
    EXPECT_EQ((Records{NewObject(500, a, a->bytesUsed(), 1, "[class String]"),
                       NewObject(500, b, b->bytesUsed(), 1, "[class String]"),
                       tlmtest::ValueRecord(".sampler.methodNameMap", "b'm5|m6|'"),
                       tlmtest::ValueRecord(".memory.stackIdMap", "<uint fixed:2,1,2>")}),
              Flushed());
    // Only what is new goes out: the new method's name and the new stack.
    sampler->frames = {7, 5};
    corvex::String* c = str("third");
    EXPECT_EQ((Records{NewObject(500, c, c->bytesUsed(), 2, "[class String]"),
                       tlmtest::ValueRecord(".sampler.methodNameMap", "b'm7|'"),
                       tlmtest::ValueRecord(".memory.stackIdMap", "<uint fixed:2,3,1>")}),
              Flushed());
    // Without script code on the stack the stack id is 0 and nothing is stored.
    sampler->frames.clear();
    corvex::String* d = str("fourth");
    EXPECT_EQ(Records{NewObject(500, d, d->bytesUsed(), 0, "[class String]")}, Flushed());
    EXPECT_EQ(2u, sampler->StackCount());
}

TEST_F(MemoryTelemetrySamplerTest, ADeepStackIsStoredWithItsInnermostFramesAndAMarker) {
    sampler->StartAllocationTraces(session.get());
    for (uint32_t i = 1; i <= 140; i++) sampler->frames.push_back(i);
    str("deep");
    std::string ids = "<uint fixed:128";
    for (uint32_t i = 1; i <= 127; i++) ids += "," + std::to_string(i);
    ids += ",4294967295>";
    const Records records = Flushed();
    ASSERT_EQ(3u, records.size());
    EXPECT_EQ(tlmtest::ValueRecord(".memory.stackIdMap", ids), records[2]);
}

TEST_F(MemoryTelemetrySamplerTest, AnObjectReleasedBeforeTheFlushGoesOutWithTheReleasedSizeThenItsRelease) {
    sampler->StartAllocationTraces(session.get());
    Observer()->onNewObject(kItem, MemoryTelemetrySampler::kStringType);
    session->now = 900;
    Observer()->onDeallocation(kItem, 48);
    EXPECT_EQ(Records{}, (*sent)());
    EXPECT_EQ((Records{NewObject(500, kItem, 48, 0, "[class String]"), DeleteObject(900, kItem)}), Flushed());
    // Gone: a second release is nobody's.
    Observer()->onDeallocation(kItem, 48);
    EXPECT_EQ(Records{}, Flushed());
}

TEST_F(MemoryTelemetrySamplerTest, AllocationsFromTheThresholdUpAreInternalObjects) {
    const void* small = kItem;
    const void* large = kBlock;
    const struct Case {
        const char* name;
        bool objectTraces;
        Records created;
    } cases[] = {
        {"both traces", true, {NewObject(500, large, 1024, 0, "[Internal Object]")}},
        // Remembered, not announced; the release still is.
        {"all-allocation traces alone", false, {}},
    };
    for (const Case& c : cases) {
        sampler->StartAllGCTraces(session.get(), 1024);
        if (c.objectTraces) sampler->StartAllocationTraces(session.get());
        Observer()->onAllocation(small, 1023);
        Observer()->onAllocation(large, 1024);
        EXPECT_EQ(c.created, Flushed()) << c.name;
        Observer()->onDeallocation(small, 1023);
        Observer()->onDeallocation(large, 1024);
        EXPECT_EQ(Records{DeleteObject(500, large)}, Flushed()) << c.name;
        sampler->Stop();
        EXPECT_FALSE(sampler->AllGCTracesActive()) << c.name;
    }
}

TEST_F(MemoryTelemetrySamplerTest, AGrowingBlockOfAnAnnouncedObjectUpdatesItsSize) {
    sampler->StartAllocationTraces(session.get());
    corvex::String* owner = str("owner");
    Flushed();
    // Blocks are taken for an object only once its creation went out.
    Observer()->onTableAttached(owner, kBlock);
    session->now = 700;
    Observer()->onTableResized(kBlock);
    EXPECT_EQ(Records{tlmtest::ValueRecord(".memory.updateObject", ".memory.reallocation{time=700,id=" + Id(owner) +
                                                                      ",size=" + std::to_string(owner->bytesUsed()) +
                                                                      ",stackid=0}")},
              (*sent)());
    // A released block no longer speaks for its owner.
    Observer()->onDeallocation(kBlock, 64);
    Observer()->onTableResized(kBlock);
    EXPECT_EQ(Records{}, Flushed());
}

TEST_F(MemoryTelemetrySamplerTest, AnAttributionWindowCountsWhatItsAllocationsKeep) {
    sampler->StartAllocationTraces(session.get());
    uint64_t counter = 0;
    sampler->BeginAttribution(&counter);
    Observer()->onAllocation(kItem, 100);
    Observer()->onAllocation(kBlock, 50);
    Observer()->onDeallocation(kItem, 100);
    sampler->EndAttribution();
    Observer()->onAllocation(kItem, 100);
    EXPECT_EQ(50u, counter);
    EXPECT_EQ(Records{}, Flushed());
}

TEST_F(MemoryTelemetrySamplerTest, RestartedTracesStoreTheirStacksAgain) {
    sampler->frames = {1};
    sampler->StartAllocationTraces(session.get());
    str("one");
    Flushed();
    sampler->StopAllocationTraces();
    EXPECT_EQ(nullptr, sampler->Events());
    sampler->StartAllocationTraces(session.get());
    corvex::String* s = str("two");
    // The stack is stored anew under the next id, so the receiver's map stays in step.
    EXPECT_EQ((Records{NewObject(500, s, s->bytesUsed(), 2, "[class String]"),
                       tlmtest::ValueRecord(".memory.stackIdMap", "<uint fixed:1,1>")}),
              Flushed());
}

}  // namespace
