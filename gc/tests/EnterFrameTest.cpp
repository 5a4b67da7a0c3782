/*
 * Checks how frames register with the heap, how they nest, and how the objects linked to a frame
 * are unwound. A null heap field marks an unregistered frame, and the heap's enter count shows how
 * many frames are registered. The current frame is the innermost registered one, not simply the
 * innermost on the stack.
 */
#include "gc/EnterFrame.h"
#include "gc/GCHeap.h"
#include "gc/tests/HeapFixture.h"

#include <gtest/gtest.h>

#include <vector>

using namespace corvex;

namespace {

using EnterFrameTest = HeapFixture;

// Logs its own address when unwound, so a test can compare the order of calls. With removeSelf it
// also unlinks itself in the middle of the walk, which breaks a walk that relies on the current
// object's link afterwards.
class Unwinder : public AbortUnwindObject {
public:
    explicit Unwinder(std::vector<Unwinder*>* order, bool removeSelf = false) : order_(order), removeSelf_(removeSelf) {}
    void unwind() override {
        order_->push_back(this);
        if (removeSelf_) frame->removeAbortUnwindObject(this);
    }

private:
    std::vector<Unwinder*>* order_;
    bool removeSelf_;
};

TEST_F(EnterFrameTest, NestedFrameStaysUnregistered) {
    EXPECT_EQ(EnterFrame::current(), nullptr);
    {
        EnterFrame outer;
        EXPECT_EQ(outer.heap, heap);
        EXPECT_EQ(heap->getEnterCount(), 1u);
        EXPECT_EQ(EnterFrame::current(), &outer);
        {
            EnterFrame inner;
            // The inner frame remembers the outer one but adds nothing to the count, so its end
            // must not lower the count either.
            EXPECT_EQ(inner.heap, nullptr);
            EXPECT_EQ(inner.previous, &outer);
            EXPECT_EQ(heap->getEnterCount(), 1u);
            EXPECT_EQ(EnterFrame::current(), &outer);
        }
        EXPECT_EQ(EnterFrame::current(), &outer);
    }
    EXPECT_EQ(heap->getEnterCount(), 0u);
    EXPECT_EQ(EnterFrame::current(), nullptr);
}

TEST_F(EnterFrameTest, FrameInsideSuspensionRegistersAndInheritsCollector) {
    // An arbitrary non-null value; this test only compares the pointer.
    GC* fakeCollector = reinterpret_cast<GC*>(0x1000);
    EnterFrame outer;
    outer.setActiveGC(fakeCollector);
    {
        EnterFrameSuspension suspension;
        EXPECT_TRUE(outer.suspended);
        EnterFrame inner;
        EXPECT_EQ(inner.heap, heap);
        EXPECT_EQ(inner.gc, fakeCollector);
        // Suspending the outer frame does not unregister it, so both frames count.
        EXPECT_EQ(heap->getEnterCount(), 2u);
        EXPECT_EQ(EnterFrame::current(), &inner);
    }
    EXPECT_FALSE(outer.suspended);
    EXPECT_EQ(EnterFrame::current(), &outer);
    EXPECT_EQ(heap->getEnterCount(), 1u);
}

TEST_F(EnterFrameTest, UnwindWalksWholeListEvenWhenObjectsRemoveThemselves) {
    EnterFrame frame;
    std::vector<Unwinder*> order;
    Unwinder a(&order), b(&order, true), c(&order);
    frame.addAbortUnwindObject(&a);
    frame.addAbortUnwindObject(&b);
    frame.addAbortUnwindObject(&c);  // head: c, b, a
    // Linking b a second time would corrupt the list, for example by making it a cycle.
    frame.addAbortUnwindObject(&b);  // already linked: no change
    {
        EnterFrameSuspension s;
        EnterFrame other;
        other.addAbortUnwindObject(&a);     // linked to another frame: no change
        other.removeAbortUnwindObject(&a);  // likewise
        EXPECT_EQ(a.frame, &frame);
    }
    frame.unwindAbortObjects();
    // New objects go in at the head, so unwinding runs from the latest to the earliest.
    EXPECT_EQ(order, (std::vector<Unwinder*>{&c, &b, &a}));
    for (Unwinder* u : {&a, &b, &c}) EXPECT_EQ(u->frame, nullptr);
    EXPECT_EQ(frame.abortUnwindList, nullptr);
}

TEST_F(EnterFrameTest, NoHeapMeansNoRegistration) {
    // With the instance gone, a frame must still construct, and it leaves its heap field null.
    GCHeap::destroyInstance();
    EXPECT_TRUE(GCHeap::mustNotEnterInstance());
    EnterFrame frame;
    EXPECT_EQ(frame.heap, nullptr);
}

}  // namespace
