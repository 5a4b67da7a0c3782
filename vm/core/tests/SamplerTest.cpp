#include "vm/core/Sampler.h"

#include "vm/core/tests/VMTestCore.h"

namespace corvex {
namespace {

struct Quiet : MemoryObserver {
    int kind() override { return 2; }
    void onAllocation(const void*, size_t) override {}
    void onDeallocation(const void*, size_t) override {}
    void onNewObject(const void*, uintptr_t) override {}
    void onTableResized(AtomHashtable*) override {}
    void onTableAttached(const void*, AtomHashtable*) override {}
    void onCategorizedAllocation(const void*, const char*, size_t) override {}
};

class SamplerTest : public VMTest {};

TEST_F(SamplerTest, AttachKeepsTheFirstObserver) {
    Quiet a, b;
    MemoryObserver::attach(nullptr);  // empty slot: nothing changes
    EXPECT_EQ(MemoryObserver::current(), nullptr);
    MemoryObserver::attach(&a);
    MemoryObserver::attach(&b);
    EXPECT_EQ(MemoryObserver::current(), &a);
    MemoryObserver::attach(nullptr);
    MemoryObserver::attach(&b);
    EXPECT_EQ(MemoryObserver::current(), &b);
    MemoryObserver::attach(nullptr);
}

TEST_F(SamplerTest, NewSamplerRegistersWhenTheSlotIsEmpty) {
    Sampler* s = core->createSampler();
    EXPECT_EQ(MemoryObserver::current(), static_cast<MemoryObserver*>(s));
    EXPECT_EQ(MemoryObserver::current()->kind(), 1);
    EXPECT_EQ(s->getNextObjectId(), 1u);
    EXPECT_EQ(s->getSampleCount(), 0u);
    EXPECT_FALSE(s->isSampling());
    EXPECT_TRUE(s->enabled);
    EXPECT_EQ(s->getObjectIds().capacity(), 1024u);
    EXPECT_TRUE(s->getObjectIds().hasSlots());
    EXPECT_EQ(s->getObjectSampleSlots().liveCount(), 0u);
    EXPECT_EQ(s->pseudoFrameNameCount(), 0u);
    delete s;
    EXPECT_EQ(MemoryObserver::current(), nullptr);
}

TEST_F(SamplerTest, SamplerLeavesAnEarlierObserverInPlace) {
    Quiet telemetry;
    MemoryObserver::attach(&telemetry);
    core->sampler = core->createSampler();  // complete, but not registered
    EXPECT_EQ(MemoryObserver::current(), &telemetry);
    EXPECT_EQ(core->sampler->getObjectIds().capacity(), 1024u);
    delete core->sampler;
    core->sampler = nullptr;
    EXPECT_EQ(MemoryObserver::current(), &telemetry);
    MemoryObserver::attach(nullptr);
}

TEST_F(SamplerTest, CoreTeardownDetachesItsSampler) {
    core->sampler = core->createSampler();
    EXPECT_EQ(MemoryObserver::current(), static_cast<MemoryObserver*>(core->sampler));
    delete core;
    core = nullptr;
    EXPECT_EQ(MemoryObserver::current(), nullptr);
}

TEST(PointerTableTest, ResizeRulesAndProbing) {
    PointerTable t(16);
    t.resize(false);
    EXPECT_EQ(t.capacity(), 16u);
    for (uintptr_t k = 1; k <= 40; k++) t.put(k * 8, k);
    EXPECT_GE(t.capacity(), 64u);
    for (uintptr_t k = 1; k <= 40; k++) EXPECT_EQ(t.get(k * 8), k);
    for (uintptr_t k = 1; k <= 38; k++) EXPECT_TRUE(t.remove(k * 8));
    EXPECT_FALSE(t.remove(8));
    const uint32_t before = t.capacity();
    t.resize(true);  // five times the live entries are below the capacity: half
    EXPECT_EQ(t.capacity(), before / 2);
    EXPECT_EQ(t.get(39 * 8), 39u);
    EXPECT_EQ(t.get(40 * 8), 40u);
    EXPECT_EQ(t.liveCount(), 2u);
}

}  // namespace
}  // namespace corvex
