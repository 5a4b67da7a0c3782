// What workers hand each other: cross-isolate values, shared properties and the
// message queue ring.
#include "vm/builtins/ItemQueue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "vm/builtins/Aggregate.h"
#include "vm/builtins/tests/PlainIsolate.h"
#include "vm/builtins/CrossIsolateValue.h"
#include "vm/core/tests/TestErrorClasses.h"
#include "vm/core/tests/VMTestCore.h"

namespace corvex {
namespace {

class WorkerMessagingTest : public VMTest {
protected:
    void SetUp() override {
        VMTest::SetUp();
        holder.reset(new TestToplevelHolder(core));
        t = holder->toplevel;
    }
    void TearDown() override {
        holder.reset();
        VMTest::TearDown();
    }
    // The value as the receiving side gets it; null when nothing was made.
    Atom carry(Atom a) {
        CrossIsolateValue* v = CrossIsolateValue::fromPrimitive(a);
        if (!v) return 0;
        Atom result = v->toAtom(t);
        delete v;
        return result;
    }
    static int64_t intOf(CrossIsolateValue* v) { return atomGetIntptr(v->toAtom(nullptr)); }

    std::unique_ptr<TestToplevelHolder> holder;
    Toplevel* t = nullptr;
};

TEST_F(WorkerMessagingTest, PrimitivesArriveAsTheSameValues) {
    EXPECT_EQ(carry(trueAtom), trueAtom);
    EXPECT_EQ(carry(falseAtom), falseAtom);
    EXPECT_EQ(carry(atomFromIntptr(-7)), atomFromIntptr(-7));
    EXPECT_EQ(carry(atomFromIntptr(kAtomMaxInt)), atomFromIntptr(kAtomMaxInt));
    Atom fraction = carry(core->allocDouble(1.5));
    ASSERT_TRUE(atomIsDouble(fraction));
    EXPECT_EQ(atomGetDouble(fraction), 1.5);
    // A double that holds an int arrives as an int; negative zero stays a double.
    EXPECT_EQ(carry(core->allocDouble(3.0)), atomFromIntptr(3));
    Atom negativeZero = carry(core->allocDouble(-0.0));
    ASSERT_TRUE(atomIsDouble(negativeZero));
    EXPECT_TRUE(std::signbit(atomGetDouble(negativeZero)));
    // Undefined makes nothing (strings and objects travel serialized: the object
    // encoding tests of the booted world carry them).
    EXPECT_EQ(CrossIsolateValue::fromPrimitive(undefinedAtom), nullptr);
}

TEST_F(WorkerMessagingTest, SharedPropertiesStoreReplaceAndDelete) {
    PlainIsolateFactory factory;
    FixedHeapRef<Aggregate> aggregate(newFixed<Aggregate>(&factory));
    FixedHeapRef<Isolate> isolate(aggregate->newIsolate(nullptr));
    auto key = [](const char* k) { return reinterpret_cast<const uint8_t*>(k); };
    EXPECT_EQ(isolate->getSharedProperty(key("a"), 1, t), undefinedAtom);
    isolate->setSharedProperty(key("a"), 1, CrossIsolateValue::fromPrimitive(atomFromIntptr(5)));
    isolate->setSharedProperty(key("ab"), 2, CrossIsolateValue::fromPrimitive(trueAtom));
    // Every read makes a value again; the entry stays.
    EXPECT_EQ(isolate->getSharedProperty(key("a"), 1, t), atomFromIntptr(5));
    EXPECT_EQ(isolate->getSharedProperty(key("a"), 1, t), atomFromIntptr(5));
    EXPECT_EQ(isolate->getSharedProperty(key("ab"), 2, t), trueAtom);
    // A key is exactly the bytes given.
    EXPECT_EQ(isolate->getSharedProperty(key("abc"), 2, t), trueAtom);
    isolate->setSharedProperty(key("a"), 1, CrossIsolateValue::fromPrimitive(atomFromIntptr(6)));
    EXPECT_EQ(isolate->getSharedProperty(key("a"), 1, t), atomFromIntptr(6));
    EXPECT_EQ(isolate->sharedPropertyCount(), 2);
    // Undefined deletes.
    isolate->setSharedProperty(key("a"), 1, CrossIsolateValue::fromPrimitive(undefinedAtom));
    EXPECT_EQ(isolate->getSharedProperty(key("a"), 1, t), undefinedAtom);
    EXPECT_EQ(isolate->sharedPropertyCount(), 1);
    // A stop request drops them all.
    isolate->interrupt();
    EXPECT_EQ(isolate->sharedPropertyCount(), 0);
    aggregate->isolateExit(isolate.get());
    aggregate->waitAllDone();
}

TEST_F(WorkerMessagingTest, QueueKeepsOrderAcrossWrapAndGrowth) {
    ItemQueue q;
    CrossIsolateValue* v = nullptr;
    EXPECT_TRUE(q.isEmpty());
    EXPECT_EQ(q.size(), 0);
    EXPECT_FALSE(q.dequeue(&v));
    int next = 0, expected = 0;
    auto push = [&] { q.enqueue(CrossIsolateValue::fromPrimitive(atomFromIntptr(next++))); };
    auto pop = [&] {
        ASSERT_TRUE(q.dequeue(&v));
        EXPECT_EQ(intOf(v), expected++);
        delete v;
    };
    for (int i = 0; i < 10; i++) push();
    for (int i = 0; i < 6; i++) pop();
    // 4 queued from slot 6: the next 12 wrap around to a full ring.
    for (int i = 0; i < 12; i++) push();
    EXPECT_EQ(q.size(), 16);
    EXPECT_EQ(q.capacity(), 16);
    EXPECT_FALSE(q.isEmpty());
    push();  // the 17th grows the ring
    EXPECT_EQ(q.capacity(), 32);
    EXPECT_EQ(q.size(), 17);
    for (int i = 0; i < 20; i++) push();
    EXPECT_EQ(q.capacity(), 48);
    while (!q.isEmpty()) pop();
    EXPECT_EQ(expected, next);
    EXPECT_EQ(q.size(), 0);
    // Values still queued go with the queue.
    for (int i = 0; i < 3; i++) push();
}

}  // namespace
}  // namespace corvex
