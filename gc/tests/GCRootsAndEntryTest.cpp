#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "base/VMPlatform.h"
#include "gc/EnterFrame.h"
#include "gc/GCPageMap.h"
#include "gc/OSPages.h"
#include "gc/ScriptValueVisitedSet.h"
#include "gc/tests/GCTestSupport.h"

using namespace corvex;

namespace {

const uint32_t kPointers = GCAllocFlags::ContainsPointers;


}  // namespace

TEST_F(GCTest, RootObjectsCoverTheirWholeBlock) {
    GCEnterScope enter(gc.get());
    struct Holder : GCRoot {
        explicit Holder(GC* gc) : GCRoot(gc) {}
        char pad[200];
        void* held = nullptr;
    };
    Holder* holder = new Holder(gc.get());
    GCWeakReference* w;
    isolated([&] {
        holder->held = gc->alloc(64, 0);
        w = gc->getWeakReference(holder->held);
    });
    gc->collect();
    EXPECT_TRUE(alive(w));
    delete holder;
    clobberStack();
    gc->collect();
    EXPECT_FALSE(alive(w));
}

// An exactly traced root object records its block as a conservative one does; only the
// tracing differs.
TEST_F(GCTest, ExactlyTracedRootObjectsRecordTheirWholeBlock) {
    struct Traced : GCRoot {
        explicit Traced(GC* gc) : GCRoot(gc, ExactTag()) {}
        char pad[200];
    };
    struct Scanned : GCRoot {
        explicit Scanned(GC* gc) : GCRoot(gc) {}
        char pad[200];
    };
    Traced* traced = new Traced(gc.get());
    Scanned* scanned = new Scanned(gc.get());
    EXPECT_EQ(traced->getStart(), static_cast<const void*>(traced));
    EXPECT_GE(traced->size(), sizeof(Traced));
    EXPECT_EQ(traced->size(), scanned->size());
    delete scanned;
    delete traced;
}

// A weak reference the table has no room for is handed out dead, never as one the table
// would not clear when its object dies.
TEST_F(GCTest, WeakReferencesBeyondAFullTableAreDead) {
    GCEnterScope enter(gc.get());
    struct Holder : GCRoot {
        explicit Holder(GC* gc) : GCRoot(gc) {}
        void* held[64] = {};
    };
    Holder* holder = new Holder(gc.get());
    std::vector<GCWeakReference*> refs;
    ScriptValueVisitedSet::slotAllocator = [](size_t, size_t) -> void* { return nullptr; };
    for (void*& h : holder->held) {
        h = gc->alloc(32, 0);
        refs.push_back(gc->getWeakReference(h));
    }
    ScriptValueVisitedSet::slotAllocator = std::calloc;
    std::vector<GCWeakReference*> dead;
    for (size_t i = 0; i < refs.size(); i++) {
        if (refs[i]->get() == holder->held[i])
            continue;
        EXPECT_EQ(refs[i]->get(), nullptr) << i;
        dead.push_back(refs[i]);
        // Asked again once the table can grow, the object gets a live reference of its own.
        GCWeakReference* again = gc->getWeakReference(holder->held[i]);
        EXPECT_EQ(again->get(), holder->held[i]) << i;
        EXPECT_EQ(gc->getWeakReference(holder->held[i]), again) << i;
    }
    ASSERT_FALSE(dead.empty());
    EXPECT_LT(dead.size(), refs.size());
    gc->collect();
    for (size_t i = 0; i < refs.size(); i++)
        EXPECT_EQ(gc->getWeakReference(holder->held[i])->get(), holder->held[i]) << i;
    delete holder;
}

TEST_F(GCTest, RootDestroyedWhileItsRangeIsHalfScanned) {
    makeGC(mode(GCConfig::kIncremental));
    GCEnterScope enter(gc.get());
    // A range of many pieces: the first slice scans the first piece and leaves
    // the rest on the mark stack; destroying the root cancels those pieces.
    const size_t words = 4096;
    void** range = static_cast<void**>(calloc(words, sizeof(void*)));
    GCRoot* root = new GCRoot(gc.get(), range, words * sizeof(void*));
    for (size_t i = 0; i < words; i += 64) range[i] = gc->alloc(32, kPointers);
    gc->startIncrementalMark();
    ASSERT_TRUE(gc->isMarking());
    delete root;
    memset(range, 0xFF, words * sizeof(void*));   // nothing may read this any more
    free(range);
    gc->finishIncrementalMark(false, true);
    EXPECT_FALSE(gc->isMarking());
}

TEST_F(GCTest, SideStackSegmentsAreRootsAndComeBack) {
    GCEnterScope enter(gc.get());
    GC::AllocaMark small, big;
    void** a = static_cast<void**>(GC::allocaPush(gc.get(), 64, small));
    void** b = static_cast<void**>(GC::allocaPush(gc.get(), 5000, big));   // a segment of its own
    EXPECT_FALSE(b >= a && b < a + 125);
    GCWeakReference *wa, *wb;
    isolated([&] {
        a[0] = gc->alloc(40, 0);
        b[600] = gc->alloc(40, 0);
        wa = gc->getWeakReference(a[0]);
        wb = gc->getWeakReference(b[600]);
    });
    gc->collect();
    EXPECT_TRUE(alive(wa));
    EXPECT_TRUE(alive(wb));
    GC::allocaPopTo(gc.get(), big.top);   // releases the 5000-byte segment
    a[0] = nullptr;
    GC::allocaPopTo(gc.get(), small.top);
    clobberStack();
    gc->collect();
    EXPECT_FALSE(alive(wa));
    EXPECT_FALSE(alive(wb));
}

// A size near the top of the range must not wrap while it is rounded up to whole words.
TEST_F(GCTest, SideStackPushOfAHugeSizeAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (size_t size : {size_t(0xFFFFFFF9u), ~size_t(0), ~size_t(0) - 6}) {
        EXPECT_DEATH(
            {
                corvex::setLogHandler([](const char* text) { fputs(text, stderr); });
                GCEnterScope enter(gc.get());
                GC::AllocaMark mark;
                GC::allocaPush(gc.get(), size, mark);
            },
            "too-large object")
            << size;
    }
}

TEST_F(GCTest, EnteringIsPerThreadAndNested) {
    EXPECT_EQ(GC::getCurrentGC(), nullptr);
    {
        GCEnterScope outer(gc.get());
        EXPECT_EQ(GC::getCurrentGC(), gc.get());
        EXPECT_TRUE(GC::enter(gc.get(), nullptr, false, true));   // re-entry on the owner thread
        std::atomic<int> tried{0};
        std::thread other([&] {
            GCEnterScope attempt(gc.get(), 1);   // try only: fails while we own it
            tried = GC::getCurrentGC() == gc.get() ? 2 : 1;
        });
        other.join();
        EXPECT_EQ(tried.load(), 1);
        GC::leave(gc.get(), false, gc.get());
        EXPECT_EQ(GC::getCurrentGC(), gc.get());
    }
    EXPECT_EQ(GC::getCurrentGC(), nullptr);
    std::thread later([&] {
        GCEnterScope attempt(gc.get(), 1);
        EXPECT_EQ(GC::getCurrentGC(), gc.get());
    });
    later.join();
}

TEST_F(GCTest, BlockingWithTheStackRegisteredLetsAnotherThreadCollect) {
    GCEnterScope enter(gc.get());
    GCWeakReference* w;
    void* volatile onStack = gc->alloc(48, 0);   // only this frame refers to it
    w = gc->getWeakReference(onStack);
    struct Ctx {
        GC* gc;
        bool collected;
    } ctx{gc.get(), false};
    gc->callWithStackRoot(
        [](void* data) {
            Ctx* c = static_cast<Ctx*>(data);
            std::thread other([c] {
                GCEnterScope enter(c->gc);   // the owner left: this succeeds
                c->gc->collect();
                c->collected = true;
            });
            other.join();
        },
        &ctx);
    EXPECT_TRUE(ctx.collected);
    EXPECT_EQ(GC::getCurrentGC(), gc.get());
    EXPECT_TRUE(alive(w));
    EXPECT_NE(onStack, nullptr);
}

// Handing the collector to another thread gives up every level this thread holds and takes
// them all back; meanwhile the other thread collects with this stack as a root, and this
// thread, outside, enters for real when it must.
TEST_F(GCTest, LeavingDuringAWaitHandsOverEveryLevelAndKeepsTheStackAlive) {
    auto triedFromAnotherThread = [this] {
        bool entered = false;
        std::thread other([&] {
            GCEnterScope attempt(gc.get(), 1);
            entered = GC::getCurrentGC() == gc.get();
        });
        other.join();
        return entered;
    };
    GCWeakReference* w;
    {
        GCEnterScope enter(gc.get());
        ASSERT_TRUE(GC::enter(gc.get(), nullptr, false, false));
        ASSERT_TRUE(GC::enter(gc.get(), nullptr, false, false));
        void* volatile onStack = gc->alloc(48, 0);  // only this frame refers to it
        w = gc->getWeakReference(onStack);
        struct Ctx {
            GC* gc;
            GCWeakReference* garbage = nullptr;
            bool outside = false, collected = false, enteredHere = false;
        } ctx{gc.get()};
        GC::leaveDuring(
            gc.get(),
            [](void* data) {
                Ctx* c = static_cast<Ctx*>(data);
                c->outside = GC::getCurrentGC() == nullptr;
                std::thread other([c] {
                    GCEnterScope enter(c->gc);  // not held any more: this succeeds
                    isolated([c] { c->garbage = c->gc->getWeakReference(c->gc->alloc(48, 0)); });
                    c->gc->collect();
                    c->collected = !alive(c->garbage);
                });
                other.join();
                GCEnterScope again(c->gc);
                c->enteredHere = GC::getCurrentGC() == c->gc;
            },
            &ctx);
        EXPECT_TRUE(ctx.outside);
        EXPECT_TRUE(ctx.collected);
        EXPECT_TRUE(ctx.enteredHere);
        EXPECT_EQ(GC::getCurrentGC(), gc.get());
        EXPECT_TRUE(alive(w));
        EXPECT_NE(onStack, nullptr);
        // All three levels came back: two leaves still leave it held.
        GC::leave(gc.get(), false, gc.get());
        GC::leave(gc.get(), false, gc.get());
        EXPECT_FALSE(triedFromAnotherThread());
    }
    EXPECT_TRUE(triedFromAnotherThread());
    EXPECT_EQ(GC::getCurrentGC(), nullptr);

    // A thread that holds nothing still has its stack seen while it waits.
    struct Ctx {
        GC* gc;
        bool collected = false;
    } ctx{gc.get()};
    {
        GCEnterScope enter(gc.get());
        isolated([&] { w = gc->getWeakReference(gc->alloc(48, 0)); });
    }
    void* volatile held = w->get();
    GC::leaveDuring(
        gc.get(),
        [](void* data) {
            Ctx* c = static_cast<Ctx*>(data);
            std::thread other([c] {
                GCEnterScope enter(c->gc);
                c->gc->collect();
                c->collected = true;
            });
            other.join();
        },
        &ctx);
    EXPECT_TRUE(ctx.collected);
    EXPECT_TRUE(alive(w));
    EXPECT_NE(held, nullptr);
}

namespace {
// A core whose stack base is the high end of the stack of the thread that set it up.
struct StackCore : GCAttachedCore {
    void initStackBase() override { base = reinterpret_cast<uintptr_t>(getThreadStackBase()); }
    uintptr_t getStackBase() override { return base; }
    void setStackBase(uintptr_t b) override { base = b; }
    std::atomic<uintptr_t> base{0x5000};
};
uintptr_t threadStack() { return reinterpret_cast<uintptr_t>(getThreadStackBase()); }
}  // namespace

TEST_F(GCTest, AttachedCoreStackBaseFollowsTheEnteringThread) {
    StackCore core;
    gc->setAttachedCore(&core);
    {
        GCEnterScope outer(gc.get());
        EXPECT_EQ(core.base.load(), threadStack());
        core.base = 0x7000;   // a nested enter and leave keep what the core has now
        EXPECT_TRUE(GC::enter(gc.get(), nullptr, false, false));
        GC::leave(gc.get(), false, gc.get());
        EXPECT_EQ(core.base.load(), 0x7000u);

        struct Ctx {
            GC* gc;
            StackCore* core;
            uintptr_t whileBlocked, otherThreads, otherAfter;
        } ctx{gc.get(), &core, 0, 0, 0};
        gc->callWithStackRoot(
            [](void* data) {
                Ctx* c = static_cast<Ctx*>(data);
                c->whileBlocked = c->core->base;   // given back while blocked
                std::thread other([c] {
                    {
                        GCEnterScope enter(c->gc);
                        c->otherThreads = threadStack();
                        c->otherAfter = c->core->base;
                    }
                });
                other.join();
            },
            &ctx);
        EXPECT_EQ(ctx.whileBlocked, 0x5000u);
        EXPECT_EQ(ctx.otherAfter, ctx.otherThreads);
        EXPECT_NE(ctx.otherThreads, threadStack());
        EXPECT_EQ(core.base.load(), threadStack());   // fitted again on re-entry
    }
    EXPECT_EQ(core.base.load(), 0x5000u);

    // Attached while inside: nothing was saved for it, so leaving leaves it alone.
    StackCore late;
    {
        GCEnterScope enter(gc.get());
        gc->setAttachedCore(&late);
        late.base = 0x9000;
    }
    EXPECT_EQ(late.base.load(), 0x9000u);
    gc->setAttachedCore(nullptr);
    { GCEnterScope enter(gc.get()); }
    EXPECT_EQ(late.base.load(), 0x9000u);
}

TEST_F(GCTest, RequestedCollectionRunsAtTheOutermostLeave) {
    gc->requestCollection();
    uint32_t before = gc->policy.incrementCount();
    (void)before;
    struct Watch : GCCallback {
        using GCCallback::GCCallback;
        void postsweep() override { sweeps++; }
        int sweeps = 0;
    } watch(gc.get());
    {
        GCEnterScope enter(gc.get());   // runs it on entering
        EXPECT_EQ(watch.sweeps, 1);
        gc->requestCollection();
        EXPECT_EQ(watch.sweeps, 1);
    }
    EXPECT_EQ(watch.sweeps, 2);   // and again on leaving
}

TEST_F(GCTest, FreeMemoryRequestCollectsOnlyWhenTheGCIsFree) {
    struct Watch : GCCallback {
        using GCCallback::GCCallback;
        void postsweep() override { sweeps++; }
        std::atomic<int> sweeps{0};
    } watch(gc.get());
    gc->memoryStatusChange(kMemoryNormal, kMemoryFreeRequest);
    EXPECT_EQ(watch.sweeps.load(), 1);
    GCEnterScope enter(gc.get());
    std::thread other([&] { gc->memoryStatusChange(kMemoryNormal, kMemoryFreeRequest); });
    other.join();
    EXPECT_EQ(watch.sweeps.load(), 1);   // busy on this thread: not waited for
}

TEST_F(GCTest, WeakReferenceReadBeforeTheSweepRevivesItsObject) {
    GCEnterScope enter(gc.get());
    struct Reader : GCCallback {
        using GCCallback::GCCallback;
        void presweep() override {
            if (weak) revived = weak->get();
        }
        GCWeakReference* weak = nullptr;
        void* revived = nullptr;
    } reader(gc.get());
    isolated([&] {
        void** obj = static_cast<void**>(gc->alloc(32, kPointers));
        obj[1] = gc->alloc(100, 0);   // reached through the revived object
        reader.weak = gc->getWeakReference(obj);
    });
    gc->collect();
    ASSERT_NE(reader.revived, nullptr);
    EXPECT_NE(static_cast<void**>(reader.revived)[1], nullptr);
    EXPECT_EQ(state(static_cast<void**>(reader.revived)[1]), kGCStateUnmarked);
    reader.weak = nullptr;
    reader.revived = nullptr;
}

TEST_F(GCTest, MoveAndReverseSlots) {
    GCEnterScope enter(gc.get());
    uint64_t* o = static_cast<uint64_t*>(gc->alloc(64, kPointers));
    auto fill = [&] {
        for (int i = 0; i < 8; i++) o[i] = 100 + i;
    };
    fill();
    GC::moveSlots(gc.get(), o, 0, 16, 3, true);   // down: bytes 24-39 cleared
    EXPECT_EQ(o[0], 102u);
    EXPECT_EQ(o[2], 104u);
    EXPECT_EQ(o[3], 0u);
    EXPECT_EQ(o[4], 0u);
    EXPECT_EQ(o[5], 105u);
    fill();
    GC::moveSlots(gc.get(), o, 16, 0, 3, true);   // up: bytes 0-15 cleared
    EXPECT_EQ(o[0], 0u);
    EXPECT_EQ(o[1], 0u);
    EXPECT_EQ(o[2], 100u);
    EXPECT_EQ(o[4], 102u);
    fill();
    GC::reverseSlots(gc.get(), o, 8, 4);
    EXPECT_EQ(o[1], 104u);
    EXPECT_EQ(o[4], 101u);
    EXPECT_EQ(o[0], 100u);
}

TEST_F(GCTest, BarrierDuringMarkingRequeuesOnlyMarkedContainers) {
    makeGC(mode(GCConfig::kIncremental));
    GCEnterScope enter(gc.get());
    void** container = static_cast<void**>(gc->alloc(32, kPointers));
    GCRoot root(gc.get(), &container, sizeof container);
    gc->startIncrementalMark();
    while (gcStateOf(container) != kGCStateMarked) gc->incrementalMarkSlice();
    GCWeakReference* w;
    isolated([&] {
        void* fresh = gc->alloc(32, kPointers);
        w = gc->getWeakReference(fresh);
        GC::writeBarrier(gc.get(), container, &container[2], fresh);
    });
    EXPECT_EQ(state(container), kGCStateQueued);
    gc->finishIncrementalMark(false, true);
    EXPECT_TRUE(alive(w));
}

TEST_F(GCTest, FreeingAQueuedObjectWaitsForTheSweep) {
    makeGC(mode(GCConfig::kNonIncremental));   // marking starts without pushing roots
    GCEnterScope enter(gc.get());
    struct Fin : GCFinalizedObject {
        uint64_t data[4] = {1, 2, 3, 4};
    };
    Fin* f = new (gc.get(), kPointers) Fin;
    GCRoot root(gc.get(), &f, sizeof f);
    gc->startIncrementalMark();
    gc->markItem(f);
    ASSERT_EQ(state(f), kGCStateQueued);
    void* vtable = *reinterpret_cast<void**>(f);
    gc->free(f);
    EXPECT_EQ(state(f), kGCStateQueued);
    EXPECT_EQ(*reinterpret_cast<void**>(f), vtable);   // vtable kept, fields cleared
    EXPECT_EQ(f->data[0], 0u);
    gc->finishIncrementalMark(false, true);
}

TEST_F(GCTest, DependentMemoryStartsCollectionWorkOnlyInsideTheCollector) {
    makeGC(mode(GCConfig::kIncremental));
    const int32_t budget = gc->policy.counter;
    // Outside: booked, no work.
    gc->signalDependentAlloc(size_t(budget) + 4096, 0);
    EXPECT_FALSE(gc->isMarking());
    EXPECT_LT(gc->policy.counter, 0);
    const uint64_t booked = gc->policy.dependentTotal;
    EXPECT_GE(booked, uint64_t(budget) + 4096);
    {
        // Inside, the next allocation does the work the bytes called for.
        GCEnterScope enter(gc.get());
        gc->alloc(32, 0);
        EXPECT_TRUE(gc->isMarking());
        gc->finishIncrementalMark(false, true);
    }
    gc->signalDependentFree(size_t(budget) + 4096, 0);
    EXPECT_EQ(gc->policy.dependentTotal, booked - (uint64_t(budget) + 4096));
    {
        GCEnterScope enter(gc.get());
        gc->signalDependentAlloc(size_t(std::max(gc->policy.counter, 0)) + 4096, 0);
        EXPECT_TRUE(gc->isMarking());
        gc->finishIncrementalMark(false, true);
    }
}

TEST_F(GCTest, PolicyBudgetsFollowTheDefaults) {
    makeGC(GCConfig());
    // 256 pages at a load factor of 2.5: 60% of a megabyte before marking starts.
    EXPECT_EQ(gc->policy.counter, 629145 - 8);   // less the shared empty weak reference
    GCEnterScope enter(gc.get());
    gc->collectIfImminent(1.0);   // never: the used fraction cannot exceed 1
    EXPECT_FALSE(gc->isMarking());
}

TEST(GCPageMapTest, SingleLeafThenTree) {
    if (!GCHeap::instance()) {
        GCHeapSettings settings;
        GCHeap::createInstance(settings);
    }
    GCHeap* heap = GCHeap::instance();
    GCPageMap map;
    map.init();
    const uintptr_t chunk = uintptr_t(0x7000) << 27;
    map.setPages(heap, chunk + 5 * 4096, 1, GCPageMap::kSmall);
    EXPECT_TRUE(map.singleLeafMode);
    EXPECT_EQ(map.tablePages, 2u);   // one leaf, no tables
    map.setPages(heap, chunk + 9 * 4096, 3, GCPageMap::kLargeFirst);
    map.clearPages(chunk + 10 * 4096, 2);
    map.setPages(heap, chunk + 10 * 4096, 2, GCPageMap::kLargeRest);
    EXPECT_EQ(map.typeOf(chunk + 5 * 4096 + 17), GCPageMap::kSmall);
    EXPECT_EQ(map.typeOf(chunk + 10 * 4096), GCPageMap::kLargeRest);
    EXPECT_EQ(map.typeOf(chunk + 6 * 4096), GCPageMap::kNone);
    // Another chunk converts the map; the first leaf keeps its bits.
    map.setPages(heap, chunk + (uintptr_t(3) << 27), 1, GCPageMap::kSmall);
    EXPECT_FALSE(map.singleLeafMode);
    EXPECT_EQ(map.tablePages, 2u + 2u + 2u);   // second leaf, one middle and one bottom table
    EXPECT_EQ(map.typeOf(chunk + 5 * 4096), GCPageMap::kSmall);
    EXPECT_EQ(map.typeOf(chunk + (uintptr_t(3) << 27)), GCPageMap::kSmall);
    map.clearPages(uintptr_t(0x100) << 27, 4);   // a chunk without a leaf: nothing happens
    map.destroy(heap);

    // A first range whose end runs into the next chunk needs the tree at once.
    map.init();
    const uintptr_t last = chunk + (uintptr_t(1) << 27) - 4096;
    map.setPages(heap, last, 1, GCPageMap::kSmall);
    EXPECT_FALSE(map.singleLeafMode);
    EXPECT_EQ(map.tablePages, 2u + 2u + 1u + 1u);   // both chunks' leaves, one middle and one bottom table
    EXPECT_EQ(map.typeOf(last), GCPageMap::kSmall);
    EXPECT_EQ(map.typeOf(last + 4096), GCPageMap::kNone);
    map.destroy(heap);
}

TEST_F(GCTest, OutOfMemoryAbortLeavesTheCollectorThroughItsScope) {
    EXPECT_EXIT(
        {
            GCHeap* heap = GCHeap::instance();
            heap->settings().outOfMemoryExitCode = 0;   // unwind instead of ending the process
            GCHeap::enterLockAcquire();
            EnterFrame frame;
            GCHeap::enterLockRelease();
            if (setjmp(frame.jmpbuf) == 0) {
                GCEnterScope enter(gc.get());
                void* head = nullptr;
                GCRoot root(gc.get(), &head, sizeof head);
                gc->startIncrementalMark();
                if (!gc->isMarking()) _exit(2);
                heap->settings().heapLimit = heap->getTotalHeapSize() + 16;
                for (;;) {   // grows until the heap aborts
                    void** p = static_cast<void**>(gc->alloc(3000, GCAllocFlags::ContainsPointers));
                    *p = head;
                    head = p;
                }
            }
            // Back at the entry point: the collection was abandoned and the
            // collector released.
            bool released = !gc->isMarking() && !gc->isSweeping() && GC::getCurrentGC() == nullptr;
            std::thread other([&] {
                GCEnterScope attempt(gc.get(), 1);
                released = released && GC::getCurrentGC() == gc.get();
            });
            other.join();
            _exit(released ? 7 : 3);
        },
        ::testing::ExitedWithCode(7), "");
}
