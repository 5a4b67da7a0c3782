#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include <string>

#include "gc/EnterFrame.h"
#include "gc/FixedMalloc.h"
#include "gc/MemoryObserver.h"
#include "gc/RCObject.h"
#include "base/VMPlatform.h"
#include "gc/tests/GCTestSupport.h"

using namespace corvex;

namespace {

int gFinalized = 0;

// A finalized object traced conservatively (no exact bit).
struct Plain : GCFinalizedObject {
    Plain* next = nullptr;
    uint64_t magic = 0x1234;
    ~Plain() override {
        gFinalized++;
        magic = 0;
    }
};

// An exactly traced object with a few fields.
struct Exact : GCFinalizedObject {
    void* fields[3] = {};
    bool gcTrace(GC* gc, size_t) override {
        for (void* f : fields) gc->markItem(f);
        return false;
    }
    ~Exact() override { gFinalized++; }
};

struct Counted : RCObject {
    static int destroyed;
    ~Counted() override { destroyed++; }
};
int Counted::destroyed = 0;

const uint32_t kPlainFlags = GCAllocFlags::ContainsPointers;
const uint32_t kExactFlags = GCAllocFlags::ContainsPointers | GCAllocFlags::ExactlyTraced;
const uint32_t kCountedFlags = GCAllocFlags::RefCounted | GCAllocFlags::ContainsPointers;

// Helpers that keep their pointers off the caller's frame.
__attribute__((noinline)) GCWeakReference* makeUnreachable(GC* gc) {
    Plain* p = new (gc, kPlainFlags) Plain;
    return gc->getWeakReference(p);
}


}  // namespace

TEST_F(GCTest, UnreachableObjectsAreFinalizedOnceAndWeakRefsClear) {
    GCEnterScope enter(gc.get());
    gFinalized = 0;
    GCWeakReference* dead = makeUnreachable(gc.get());
    Plain* kept = new (gc.get(), kPlainFlags) Plain;
    GCWeakReference* live = gc->getWeakReference(kept);
    EXPECT_EQ(gc->getWeakReference(kept), live);
    GCRoot root(gc.get(), &kept, sizeof kept);
    clobberStack();
    gc->collect();
    EXPECT_EQ(gFinalized, 1);
    EXPECT_FALSE(alive(dead));
    EXPECT_EQ(live->get(), kept);
    EXPECT_EQ(kept->magic, 0x1234u);
    gc->collect();
    EXPECT_EQ(gFinalized, 1);
}

TEST_F(GCTest, ConservativeStackReferencesKeepObjectsAlive) {
    GCEnterScope enter(gc.get());
    gFinalized = 0;
    Plain* volatile direct = new (gc.get(), kPlainFlags) Plain;
    Plain* target = new (gc.get(), kPlainFlags) Plain;
    // Only an interior address of the second object stays on the stack.
    char* volatile interior = reinterpret_cast<char*>(target) + 12;
    GCWeakReference* w = gc->getWeakReference(target);
    target = nullptr;
    direct->next = new (gc.get(), kPlainFlags) Plain;   // reached through the first
    for (int i = 0; i < 3; i++) gc->collect();
    EXPECT_EQ(gFinalized, 0);
    EXPECT_EQ(direct->magic, 0x1234u);
    EXPECT_EQ(direct->next->magic, 0x1234u);
    EXPECT_EQ(w->get(), interior - 12);
}

// The next tests check what a word of the heap marks, so their collections leave the machine
// stack out: what a compiler leaves in a dead frame would keep objects alive that nothing else
// holds. Roots hold what the test itself keeps, the weak references included (they are
// collected objects themselves).
TEST_F(GCTest, ConservativeHeapWordsRespectObjectStarts) {
    GCEnterScope enter(gc.get());
    // Heap words mark an object only through its start or start + 8.
    void** holder = static_cast<void**>(gc->alloc(64, kPlainFlags));
    GCWeakReference* weak[2] = {};
    GCRoot root(gc.get(), &holder, sizeof holder);
    GCRoot weakRoot(gc.get(), weak, sizeof weak);
    char* a = static_cast<char*>(gc->alloc(64, kPlainFlags));
    char* b = static_cast<char*>(gc->alloc(64, kPlainFlags));
    holder[0] = a + 8;
    holder[1] = b + 16;
    weak[0] = gc->getWeakReference(a);
    weak[1] = gc->getWeakReference(b);
    gc->collect(false);
    EXPECT_TRUE(alive(weak[0]));
    EXPECT_FALSE(alive(weak[1]));
}

TEST_F(GCTest, LargeObjectsMarkOnlyFromTheirStart) {
    GCEnterScope enter(gc.get());
    void** holder = static_cast<void**>(gc->alloc(64, kPlainFlags));
    GCWeakReference* weak[2] = {};
    GCRoot root(gc.get(), &holder, sizeof holder);
    GCRoot weakRoot(gc.get(), weak, sizeof weak);
    char* big = static_cast<char*>(gc->alloc(3 * 4096, kPlainFlags));
    char* big2 = static_cast<char*>(gc->alloc(3 * 4096, kPlainFlags));
    holder[0] = big;
    holder[1] = big2 + 4096;   // second page: not a reference from the heap
    // Found only by scanning the large object piece by piece to its tail.
    void** tail = reinterpret_cast<void**>(big + 3 * 4096 - 8);
    *tail = gc->alloc(16, kPlainFlags);
    weak[0] = gc->getWeakReference(*tail);
    weak[1] = gc->getWeakReference(big2);
    gc->collect(false);
    EXPECT_TRUE(alive(weak[0]));
    EXPECT_FALSE(alive(weak[1]));
}

TEST_F(GCTest, ExactTracersAndRootsKeepWhatTheyMark) {
    GCEnterScope enter(gc.get());
    gFinalized = 0;
    struct Root : GCRoot {
        explicit Root(GC* gc) : GCRoot(gc, ExactTag()) {}
        Exact* held = nullptr;
        bool gcTrace(GC* gc, size_t) override {
            gc->markItem(held);
            return false;
        }
    } root(gc.get());
    GCWeakReference* w;
    isolated([&] {
        root.held = new (gc.get(), kExactFlags) Exact;
        root.held->fields[0] = new (gc.get(), kExactFlags) Exact;
        root.held->fields[1] = gc->alloc(100, 0);
        w = gc->getWeakReference(root.held->fields[1]);
    });
    gc->collect();
    EXPECT_EQ(gFinalized, 0);
    EXPECT_TRUE(alive(w));
    root.held = nullptr;
    clobberStack();
    gc->collect();
    EXPECT_EQ(gFinalized, 2);
    EXPECT_FALSE(alive(w));
}

TEST_F(GCTest, CountedObjectIsReapedUnlessTheStackRefersToIt) {
    GCEnterScope enter(gc.get());
    Counted::destroyed = 0;
    void** holder = static_cast<void**>(gc->alloc(16, kPlainFlags));
    GCRoot root(gc.get(), &holder, sizeof holder);
    Counted* c = new (gc.get(), kCountedFlags) Counted;
    EXPECT_TRUE(c->inZCT());
    GC::writeBarrierRC(&holder[0], c);
    EXPECT_EQ(c->refCount(), 1u);
    EXPECT_FALSE(c->inZCT());
    GC::clearRCField(&holder[0]);
    EXPECT_TRUE(c->inZCT());
    gc->zct.reap(true);   // c is still a local: pinned and kept
    EXPECT_EQ(Counted::destroyed, 0);
    EXPECT_TRUE(c->inZCT());
    EXPECT_FALSE(c->isPinned());
    c = nullptr;
    clobberStack();
    gc->zct.reap(false);
    EXPECT_EQ(Counted::destroyed, 1);
}

TEST_F(GCTest, StickyCountsLeaveTheTableForGood) {
    GCEnterScope enter(gc.get());
    Counted* c = new (gc.get(), kCountedFlags) Counted;
    for (int i = 0; i < 254; i++) c->incrementRef();
    EXPECT_TRUE(c->isSticky());
    for (int i = 0; i < 300; i++) c->decrementRef();
    EXPECT_FALSE(c->inZCT());
}

TEST_F(GCTest, ReleasedAndRetainedAgainLeavesAHole) {
    GCEnterScope enter(gc.get());
    Counted::destroyed = 0;
    Counted* c = new (gc.get(), kCountedFlags) Counted;
    c->incrementRef();
    c->decrementRef();
    c->incrementRef();
    EXPECT_FALSE(c->inZCT());
    gc->zct.reap(false);
    EXPECT_EQ(Counted::destroyed, 0);
    EXPECT_EQ(c->refCount(), 1u);
}

TEST_F(GCTest, DisabledCollectorNeverCollectsOrReaps) {
    makeGC(mode(GCConfig::kDisabled));
    GCEnterScope enter(gc.get());
    Counted::destroyed = 0;
    gFinalized = 0;
    makeUnreachable(gc.get());
    new (gc.get(), kCountedFlags) Counted;
    clobberStack();
    gc->collect();
    gc->zct.reap(false);
    EXPECT_EQ(gFinalized, 0);
    EXPECT_EQ(Counted::destroyed, 0);
}

namespace {

// Holds a counted reference and lets it go when reaped; may ask for a reap of its own
// from inside that destructor.
struct Parent : RCObject {
    static int destroyed;
    static int childrenGoneAfterInnerReap;
    void* child = nullptr;
    bool reapInside = false;
    ~Parent() override {
        destroyed++;
        GC::clearRCField(&child);
        if (!reapInside) return;
        gcOwnerOf(this)->zct.reap(false);
        childrenGoneAfterInnerReap = Counted::destroyed;
    }
};
int Parent::destroyed = 0;
int Parent::childrenGoneAfterInnerReap = -1;

// A finalizer that asks for a reap while the sweep runs.
struct ReapingFinalizer : GCFinalizedObject {
    static int reapedMeanwhile;
    ~ReapingFinalizer() override {
        const int before = Counted::destroyed;
        gcOwnerOf(this)->zct.reap(false);
        reapedMeanwhile += Counted::destroyed - before;
    }
};
int ReapingFinalizer::reapedMeanwhile = 0;

}  // namespace

// What a reaped object's destructor releases is reaped in the same pass; a reap asked for
// from that destructor does nothing.
TEST_F(GCTest, ReleasesOfAReapedObjectAreReapedInTheSamePass) {
    GCEnterScope enter(gc.get());
    Counted::destroyed = Parent::destroyed = 0;
    isolated([&] {
        Parent* p = new (gc.get(), kCountedFlags) Parent;
        Counted* c = new (gc.get(), kCountedFlags) Counted;
        GC::writeBarrierRC(&p->child, c);
        EXPECT_FALSE(c->inZCT());
        p->reapInside = true;
    });
    const uint64_t before = gc->zct.reapedObjects();
    gc->zct.reap(false);
    EXPECT_EQ(Parent::childrenGoneAfterInnerReap, 0);
    EXPECT_EQ(Parent::destroyed, 1);
    EXPECT_EQ(Counted::destroyed, 1);
    EXPECT_EQ(gc->zct.reapedObjects() - before, 2u);
    EXPECT_EQ(gc->zct.size(), 0u);
}

// A finalizer's reap during the sweep leaves the table alone: the object the stack held at
// the reap that opened the collection is still there afterwards.
TEST_F(GCTest, AReapAskedForDuringTheSweepDoesNothing) {
    GCEnterScope enter(gc.get());
    Counted::destroyed = 0;
    ReapingFinalizer::reapedMeanwhile = 0;
    isolated([&] { new (gc.get(), kPlainFlags) ReapingFinalizer; });
    Counted* c = new (gc.get(), kCountedFlags) Counted;
    gc->collect(true);
    EXPECT_EQ(ReapingFinalizer::reapedMeanwhile, 0);
    EXPECT_EQ(Counted::destroyed, 0);
    EXPECT_TRUE(c->inZCT());
}

// Without deferred counting nothing enters the table; the sweep alone frees counted objects.
TEST_F(GCTest, WithoutDeferredCountingOnlyTheSweepFreesCountedObjects) {
    GCConfig config;
    config.drcEnabled = false;
    makeGC(config);
    GCEnterScope enter(gc.get());
    Counted::destroyed = 0;
    isolated([&] {
        Counted* c = new (gc.get(), kCountedFlags) Counted;
        EXPECT_FALSE(c->inZCT());
        c->incrementRef();
        c->decrementRef();
        EXPECT_FALSE(c->inZCT());
    });
    EXPECT_EQ(gc->zct.size(), 0u);
    gc->zct.reap(false);
    EXPECT_EQ(Counted::destroyed, 0);
    clobberStack();
    gc->collect(false);
    EXPECT_EQ(Counted::destroyed, 1);
}

TEST_F(GCTest, FillingTheFirstSegmentForcesAReap) {
    GCEnterScope enter(gc.get());
    Counted::destroyed = 0;
    isolated([&] {
        for (int i = 0; i < 600; i++) new (gc.get(), kCountedFlags) Counted;
    });
    // The 513th zero-count entry found the first segment full and reaped.
    EXPECT_GE(Counted::destroyed, 500);
    EXPECT_LT(gc->zct.size(), 200u);
}

namespace corvex {
struct GCTestAccess {
    static int64_t& freeListAllowance(GC* gc) { return gc->freeListAllowance; }
    static int coalesceCursor(GC* gc) { return gc->coalesceCursor; }
    static const void* sideStackRecord(GC* gc) { return gc->sideStack; }
    static bool stackCleaned(GC* gc) { return gc->stackCleaned; }
    static GCPageMap::PageType pageType(GC* gc, const void* p) { return gc->pageMap.typeOf(uintptr_t(p)); }
    static void chargeFreeListAllowance(GC* gc, int64_t bytes) { gc->chargeFreeListAllowance(bytes); }
    static void limitWorkStacks(GC* gc, size_t segments) {
        gc->markStack.segmentLimit = segments;
        gc->barrierStack.segmentLimit = segments;
    }
    static size_t barrierStackCount(GC* gc) { return gc->barrierStack.count(); }
    static uint8_t* allocBits(GC* gc, uint32_t size, int sizeClass, int partition) {
        return gc->allocBits(size, sizeClass, partition);
    }
    static size_t bitsPageRest(GC* gc) { return size_t(gc->bitsEnd - gc->bitsCursor); }
    // Fills the barrier stack's segment with harmless entries.
    static void fillBarrierStack(GC* gc) {
        while (gc->barrierStack.push(reinterpret_cast<uintptr_t>(gc->emptyWeakRef()))) {}
    }
    // Every page of the collector's range: the page entry that marking reads
    // agrees with the page map and, for a small-object block, with its header.
    // Returns the small-object blocks seen.
    static std::vector<uintptr_t> checkPageEntries(GC* gc) {
        std::vector<uintptr_t> small;
        const GCPageMap& map = gc->pageMap;
        EXPECT_LT(map.high - map.low, uintptr_t(1) << 32);
        for (uintptr_t p = map.low; p < map.high; p += kGCPageSize) {
            GCPageMap::PageType type = gc->pageMap.typeOf(p);
            const GCPageInfo* e = gc->pageInfo.find(p);
            if (!e) {
                EXPECT_EQ(type, GCPageMap::kNone);
                continue;
            }
            EXPECT_EQ(e->type(), unsigned(type)) << std::hex << p;
            if (type != GCPageMap::kSmall) {
                EXPECT_EQ(e->bits, nullptr);
                continue;
            }
            const GCBlock* b = gcBlockOf(reinterpret_cast<void*>(p));
            EXPECT_EQ(e->bits, b->bits);
            EXPECT_EQ(e->itemSize, b->itemSize);
            EXPECT_EQ(p + e->firstItem, uintptr_t(b->firstItem));
            EXPECT_EQ(e->bitsShift(), b->shift);
            EXPECT_EQ(bool(e->flags & GCPageInfo::kPointers), bool(b->containsPointers));
            small.push_back(p);
        }
        return small;
    }
};
}  // namespace corvex

// The dead stack below a scan is cleaned once per cycle, at the outermost leave or enter
// after the scan; a leave with no scan behind it has nothing to clean.
TEST_F(GCTest, OutermostLeaveCleansTheStackOnceAfterAScan) {
    { GCEnterScope enter(gc.get()); }
    EXPECT_FALSE(GCTestAccess::stackCleaned(gc.get()));
    {
        GCEnterScope enter(gc.get());
        gc->collect(true, true);
        {
            GCEnterScope nested(gc.get());
        }
        EXPECT_FALSE(GCTestAccess::stackCleaned(gc.get()));
    }
    EXPECT_TRUE(GCTestAccess::stackCleaned(gc.get()));
    // The next cycle's start makes the stack due again.
    {
        GCEnterScope enter(gc.get());
        gc->collect(false, true);
        EXPECT_FALSE(GCTestAccess::stackCleaned(gc.get()));
    }
    EXPECT_FALSE(GCTestAccess::stackCleaned(gc.get()));   // no scan in that one
}

TEST_F(GCTest, MarkingFinishesThroughRescansWhenTheWorkStacksCannotGrow) {
    GCEnterScope enter(gc.get());
    gFinalized = 0;
    // An exact root queues 3000 large objects at once: more than one segment
    // of the mark stack holds.
    const size_t n = 3000;
    static void** table;
    table = static_cast<void**>(calloc(n, sizeof(void*)));
    struct Root : GCRoot {
        explicit Root(GC* gc) : GCRoot(gc, ExactTag()) {}
        bool gcTrace(GC* gc, size_t) override {
            for (size_t i = 0; i < n; i++) gc->markItem(table[i]);
            return false;
        }
    } root(gc.get());
    for (size_t i = 0; i < n; i++) {
        void** big = static_cast<void**>(gc->alloc(3000, GCAllocFlags::ContainsPointers));
        big[100] = new (gc.get(), kPlainFlags) Plain;
        table[i] = big;
    }
    GCTestAccess::limitWorkStacks(gc.get(), 1);
    uint32_t rescans = gc->getOverflowRescans();
    clobberStack();
    gc->collect(false);
    EXPECT_GT(gc->getOverflowRescans(), rescans);
    EXPECT_EQ(gFinalized, 0);
    for (size_t i = 0; i < n; i++) EXPECT_EQ(static_cast<Plain*>(static_cast<void**>(table[i])[100])->magic, 0x1234u);

    // A store into a marked container when neither stack can take it.
    makeGC(mode(GCConfig::kIncremental));
    GCEnterScope enter2(gc.get());
    void** container = static_cast<void**>(gc->alloc(32, GCAllocFlags::ContainsPointers));
    GCRoot containerRoot(gc.get(), &container, sizeof container);
    gc->startIncrementalMark();
    while (state(container) != kGCStateMarked) gc->incrementalMarkSlice();
    GCTestAccess::limitWorkStacks(gc.get(), 1);
    GCWeakReference* w;
    isolated([&] {
        // Fill both stacks' only segment first.
        for (int i = 0; i < 510; i++) gc->markItem(gc->alloc(16, GCAllocFlags::ContainsPointers));
        GCTestAccess::fillBarrierStack(gc.get());
        void* fresh = gc->alloc(32, GCAllocFlags::ContainsPointers);
        w = gc->getWeakReference(fresh);
        GC::writeBarrier(gc.get(), container, &container[1], fresh);
        EXPECT_EQ(state(container), kGCStateUnmarked);   // dropped: left to the rescan
    });
    rescans = gc->getOverflowRescans();
    gc->finishIncrementalMark(false, true);
    EXPECT_GT(gc->getOverflowRescans(), rescans);
    EXPECT_TRUE(alive(w));
    free(table);
}

TEST_F(GCTest, ReusedPagesAreMarkedByTheirNewKind) {
    makeGC(mode(GCConfig::kNonIncremental));   // no cycle left open by allocation
    GCEnterScope enter(gc.get());
    // Blocks of one size class die and their pages come back as blocks of
    // other classes and as large objects; marking must follow the new kind. Like the tests
    // above, its collections leave the machine stack out: roots hold what it keeps.
    for (int i = 0; i < 3000; i++) gc->alloc(24, kPlainFlags);
    for (int i = 0; i < 300; i++) gc->alloc(200, 0);
    for (int i = 0; i < 10; i++) gc->alloc(3 * 4096, kPlainFlags);
    std::vector<uintptr_t> before = GCTestAccess::checkPageEntries(gc.get());
    gc->collect(false);
    gc->collect(false);
    void** holder = static_cast<void**>(gc->alloc(810 * sizeof(void*), kPlainFlags));
    GCRoot root(gc.get(), &holder, sizeof holder);
    // The weak references are collected objects themselves: a root keeps them.
    std::vector<GCWeakReference*> kept, dropped;
    kept.reserve(410);
    dropped.reserve(400);
    GCRoot keptRoot(gc.get(), kept.data(), 410 * sizeof(void*));
    GCRoot droppedRoot(gc.get(), dropped.data(), 400 * sizeof(void*));
    for (int i = 0; i < 400; i++) {
        // 40-byte items: start + 8 keeps one, start + 16 does not.
        char* a = static_cast<char*>(gc->alloc(40, kPlainFlags));
        char* b = static_cast<char*>(gc->alloc(40, kPlainFlags));
        holder[2 * i] = a + 8;
        holder[2 * i + 1] = b + 16;
        kept.push_back(gc->getWeakReference(a));
        dropped.push_back(gc->getWeakReference(b));
    }
    for (int i = 0; i < 10; i++) {
        char* big = static_cast<char*>(gc->alloc(2 * 4096, kPlainFlags));
        holder[800 + i] = big;
        kept.push_back(gc->getWeakReference(big));
    }
    GCTestAccess::checkPageEntries(gc.get());
    size_t reused = 0;
    for (GCWeakReference* w : kept) {
        uintptr_t page = reinterpret_cast<uintptr_t>(w->get()) & ~uintptr_t(kGCPageSize - 1);
        reused += std::find(before.begin(), before.end(), page) != before.end();
    }
    EXPECT_GT(reused, 0u) << "no page changed its kind: the test shows nothing";
    gc->collect(false);
    for (GCWeakReference* w : kept) EXPECT_TRUE(alive(w));
    for (GCWeakReference* w : dropped) EXPECT_FALSE(alive(w));
    GCTestAccess::checkPageEntries(gc.get());
}

TEST_F(GCTest, SweepStatisticsAreLogged) {
    static std::string logged;
    logged.clear();
    corvex::setLogHandler([](const char* text) { logged += text; });
    GCHeap::instance()->settings().gcStats = true;
    {
        GCEnterScope enter(gc.get());
        isolated([&] {
            for (int i = 0; i < 6; i++) gc->alloc(1968, 0);   // two to a block: three blocks
        });
        gc->collect();
    }
    GCHeap::instance()->settings().gcStats = false;
    corvex::setLogHandler(nullptr);
    EXPECT_NE(logged.find("[mem] sweep-start\n"), std::string::npos);
    EXPECT_NE(logged.find("reclaimed 3 whole pages (12 kb)"), std::string::npos) << logged;
}

// Adds up the bytes it hears of.
struct CountingObserver : corvex::MemoryObserver {
    int kind() override { return 1; }
    void onAllocation(const void*, size_t size) override { allocated += size; }
    void onDeallocation(const void*, size_t size) override { released += size; }
    void onNewObject(const void*, uintptr_t) override {}
    void onTableResized(const void*) override {}
    void onTableAttached(const void*, const void*) override {}
    void onCategorizedAllocation(const void*, const char*, size_t) override {}
    size_t allocated = 0, released = 0;
};

TEST_F(GCTest, ObserverHearsOfAllocationsAndReleases) {
    CountingObserver counter;
    struct Session : Telemetry {
        uint64_t sessionTime() override { return 0; }
        void WriteSpan(const char* name, uint64_t, uint64_t, uint64_t) override { spans += std::string(name) + " "; }
        void WriteValue(const char*, const char*) override {}
        std::string spans;
    } session;
    session.enabled = 1;
    GCEnterScope enter(gc.get());
    gc->setMemoryObserver(&counter);
    gc->setTelemetry(&session);
    isolated([&] {
        for (int i = 0; i < 10; i++) gc->alloc(64, 0);
        gc->alloc(10000, 0);
    });
    EXPECT_EQ(counter.allocated, 10 * 64 + 12240u);
    gc->collect();
    EXPECT_GE(counter.released, 10 * 64 + 12240u);
    gc->setMemoryObserver(nullptr);
    gc->setTelemetry(nullptr);
    EXPECT_NE(session.spans.find(".gc.Mark"), std::string::npos);
    EXPECT_NE(session.spans.find(".gc.Sweep"), std::string::npos);
    EXPECT_NE(session.spans.find(".gc.Collect"), std::string::npos);
}

// Items taken from a free list that is already filled are heard of exactly while an
// observer is attached: the small allocator's quick path asks whether anyone listens.
TEST_F(GCTest, SmallAllocationsAreHeardOfOnlyWhileAnObserverIsAttached) {
    CountingObserver counter;
    GCEnterScope enter(gc.get());
    isolated([&] {
        for (int i = 0; i < 4; i++) gc->alloc(48, 0);  // the list of 48-byte items is filled
        gc->setMemoryObserver(&counter);
        for (int i = 0; i < 10; i++) gc->alloc(48, 0);
        EXPECT_EQ(counter.allocated, 10 * 48u);
        gc->setMemoryObserver(nullptr);
        for (int i = 0; i < 10; i++) gc->alloc(48, 0);
        EXPECT_EQ(counter.allocated, 10 * 48u);
        gc->setMemoryObserver(&counter);
        gc->alloc(48, 0);
        EXPECT_EQ(counter.allocated, 11 * 48u);
        gc->setMemoryObserver(nullptr);
    });
}

TEST_F(GCTest, NonCollectedAllocatorReportsOnlyWhileAnObserverIsAttached) {
    CountingObserver counter;
    FixedMalloc* fm = FixedMalloc::getFixedMalloc(FixedMalloc::kDefault);
    int before = corvex::MemoryObserver::attachedCount.load();
    {
        EnterFrame frame;  // the thread's collector is found through its entry frame
        GCEnterScope enter(gc.get());
        fm->free(fm->alloc(40));
        EXPECT_EQ(counter.allocated, 0u);
        gc->setMemoryObserver(&counter);
        gc->setMemoryObserver(&counter);  // the same slot again counts once
        EXPECT_EQ(corvex::MemoryObserver::attachedCount.load(), before + 1);
        void* small = fm->alloc(40);
        void* large = fm->alloc(5000);
        EXPECT_EQ(counter.allocated, 40u + 8192u);
        fm->free(small);
        fm->free(large);
        EXPECT_EQ(counter.released, 40u + 8192u);
        gc->setMemoryObserver(nullptr);
        EXPECT_EQ(corvex::MemoryObserver::attachedCount.load(), before);
        fm->free(fm->alloc(40));
        EXPECT_EQ(counter.allocated, 40u + 8192u);
        gc->setMemoryObserver(&counter);
    }
    // A collector that goes away with its observer attached leaves the count.
    gc.reset();
    EXPECT_EQ(corvex::MemoryObserver::attachedCount.load(), before);
}

// ---- the small allocator's free lists

// A charge that coalescing cannot cover ends after one full round of the allocators
// instead of coalescing for ever; the allowance then goes below zero.
TEST_F(GCTest, FreeListChargeCoalescesAtMostOneRound) {
    GCEnterScope enter(gc.get());
    const int cursor = GCTestAccess::coalesceCursor(gc.get());
    GCTestAccess::chargeFreeListAllowance(gc.get(), int64_t(1) << 40);
    EXPECT_EQ(GCTestAccess::coalesceCursor(gc.get()), cursor);  // 200 steps: back where it began
    EXPECT_LT(GCTestAccess::freeListAllowance(gc.get()), 0);
}

// A block taken while its allocator has no allowance left is charged for; with the
// collector's allowance gone too, the charge coalesces every allocator, this one included.
// The block is off the allocator's lists by then: coalescing would otherwise release the
// wholly free block whose items are being handed out.
TEST_F(GCTest, BlockTakenWhileChargingStaysInUse) {
    GCEnterScope enter(gc.get());
    void* head = nullptr;
    GCRoot root(gc.get(), &head, sizeof head);
    auto allocLinked = [&] {
        void** p = static_cast<void**>(gc->alloc(48, GCAllocFlags::ContainsPointers));
        *p = head;
        head = p;
        return p;
    };
    GCSmallAllocator* a = gcBlockOf(allocLinked())->alloc;
    while (a->freeList || a->freeBlocks) allocLinked();  // the next item needs a new block
    a->unusedAllowance = 0;
    GCTestAccess::freeListAllowance(gc.get()) = 0;
    std::set<void*> fresh;
    for (uint32_t i = 0; i < a->itemsPerBlock; i++) {
        void** p = allocLinked();
        ASSERT_TRUE(fresh.insert(p).second) << "an item handed out twice";
        ASSERT_EQ(GCTestAccess::pageType(gc.get(), p), GCPageMap::kSmall) << "item of a released block";
    }
}

// The rest of a bits page that is too small for an array goes to a pool once: when no fresh
// page can be had, a second request must not hand the same rest to a pool again, or two
// blocks would share one bits array.
TEST_F(GCTest, BitsPageRestIsPooledOnceWhenNoPageCanBeHad) {
    GCEnterScope enter(gc.get());
    GCHeap* heap = GCHeap::instance();
    constexpr uint32_t kBig = 512;   // the array of the 8-byte class
    while (GCTestAccess::bitsPageRest(gc.get()) < kBig) ASSERT_TRUE(GCTestAccess::allocBits(gc.get(), 8, 39, 0));
    while (GCTestAccess::bitsPageRest(gc.get()) >= kBig) ASSERT_TRUE(GCTestAccess::allocBits(gc.get(), kBig, 0, 0));
    ASSERT_GE(GCTestAccess::bitsPageRest(gc.get()), 256u);   // fits the 16-byte class's array

    const uint64_t limit = heap->settings().heapLimit;
    heap->settings().heapLimit = heap->getTotalHeapSize();
    std::vector<void*> taken;   // every page the heap still has
    while (void* p = heap->allocBlock(6, 1, GCHeap::kExpand | GCHeap::kCanFail)) taken.push_back(p);
    EXPECT_EQ(GCTestAccess::allocBits(gc.get(), kBig, 0, 1), nullptr);
    EXPECT_EQ(GCTestAccess::allocBits(gc.get(), kBig, 0, 1), nullptr);
    for (void* p : taken) heap->freeBlock(6, p);
    heap->settings().heapLimit = limit;

    uint8_t* a = GCTestAccess::allocBits(gc.get(), 256, 1, 0);
    uint8_t* b = GCTestAccess::allocBits(gc.get(), 256, 1, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b) << "one bits array handed out twice";
}

// A second explicit free of the same item is ignored: the item is on the free list once
// and two later allocations get two items.
TEST_F(GCTest, SecondFreeOfAnItemIsIgnored) {
    GCEnterScope enter(gc.get());
    void* a = gc->alloc(40, 0);
    const uint64_t inUse = gc->getBytesInUse();
    gc->free(a);
    const uint64_t afterOne = gc->getBytesInUse();
    EXPECT_LT(afterOne, inUse);
    gc->free(a);
    EXPECT_EQ(gc->getBytesInUse(), afterOne);
    void* b = gc->alloc(40, 0);
    void* c = gc->alloc(40, 0);
    EXPECT_EQ(b, a);
    EXPECT_NE(c, a);
}

// collectIfImminent collects once the budget is used past the given fraction (never less
// than a quarter), and leaves the collector alone below it.
TEST_F(GCTest, CollectIfImminentFollowsTheUsedFraction) {
    GCEnterScope enter(gc.get());
    isolated([&] {
        while (gc->policy.usedFraction() < 0.4) gc->alloc(64, 0);  // garbage, never rooted
    });
    const double used = gc->policy.usedFraction();
    ASSERT_LT(used, 1.0);
    const uint64_t before = gc->getBytesInUse();
    gc->collectIfImminent(0.9);
    EXPECT_EQ(gc->getBytesInUse(), before) << "below the given fraction: no collection";
    EXPECT_EQ(gc->policy.usedFraction(), used);
    gc->collectIfImminent(0.1);  // raised to a quarter, still below what is used
    EXPECT_LT(gc->getBytesInUse(), before / 2) << "the garbage was collected";
    EXPECT_LT(gc->policy.usedFraction(), 0.25);
}

// ---- the collector's own bookkeeping comes from the heap, within its limits

namespace {

// Sees every allocation of the collector's thread, the heap's non-collected allocator included.
class AllocationLog : public corvex::MemoryObserver {
public:
    int kind() override { return 1; }
    void onAllocation(const void* item, size_t size) override { items[item] = size; }
    void onDeallocation(const void* item, size_t) override { items.erase(item); }
    void onNewObject(const void*, uintptr_t) override {}
    void onTableResized(const void*) override {}
    void onTableAttached(const void*, const void*) override {}
    void onCategorizedAllocation(const void*, const char*, size_t) override {}
    std::map<const void*, size_t> items;
};

}  // namespace

TEST_F(GCTest, SideStackAndPinnedListComeFromTheHeap) {
    // Observers are found through the thread's entry into the heap.
    GCHeap::enterLockAcquire();
    EnterFrame frame;
    GCHeap::enterLockRelease();
    GCEnterScope enter(gc.get());
    AllocationLog log;
    gc->setMemoryObserver(&log);
    const auto savedLookup = corvex::MemoryObserver::observerOfCollector.exchange(
        [](GC* g) { return g->getMemoryObserver(); });
    // The new segment's record is one of the heap's allocations.
    GC::AllocaMark mark;
    GC::allocaPush(gc.get(), 5000, mark);  // more than the first segment holds
    const void* record = GCTestAccess::sideStackRecord(gc.get());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(log.items.count(record), 1u) << "side-stack segment record";
    // A reap that pins an object takes its list (room for 256 objects) from the heap.
    const std::map<const void*, size_t> before = log.items;
    Counted* volatile c = new (gc.get(), kCountedFlags) Counted;  // a local: pinned by the reap
    gc->zct.reap(true);
    EXPECT_TRUE(c->inZCT());
    size_t listed = 0;
    for (const auto& [item, size] : log.items)
        if (!before.count(item) && size >= 256 * sizeof(void*)) listed++;
    EXPECT_EQ(listed, 1u) << "pinned list";
    corvex::MemoryObserver::observerOfCollector = savedLookup;
    gc->setMemoryObserver(nullptr);
}


TEST_F(GCTest, SortPassKeepsABlockForItsOnlyLiveItem) {
    makeGC(mode(GCConfig::kNonIncremental));
    GCEnterScope enter(gc.get());
    // Pointer-free items without finalizers are sorted into kept and empty blocks by
    // their state bytes: one live item anywhere in a block, at any item size, keeps it.
    for (size_t size : {size_t(8), size_t(24), size_t(40), size_t(56), size_t(120)}) {
        const size_t perBlock = (kGCPageSize - 64) / size;
        std::vector<GCWeakReference*> kept;
        kept.reserve(8);
        GCRoot keptRoot(gc.get(), kept.data(), 8 * sizeof(void*));
        void* held[8] = {};
        GCRoot heldRoot(gc.get(), held, sizeof held);
        isolated([&] {
            std::vector<char*> items;
            for (size_t i = 0; i < 4 * perBlock; i++) items.push_back(static_cast<char*>(gc->alloc(size, 0)));
            std::sort(items.begin(), items.end());
            // The first, a middle and the last item of the blocks (by address).
            const size_t picks[] = {0, items.size() / 2, items.size() - 1};
            for (size_t k = 0; k < 3; k++) {
                held[k] = items[picks[k]];
                kept.push_back(gc->getWeakReference(items[picks[k]]));
            }
        });
        clobberStack();
        gc->collect(false);
        gc->collect(false);
        for (GCWeakReference* w : kept) EXPECT_TRUE(alive(w)) << size;
        // The cells are usable: the collector did not take them back.
        for (void* h : held) if (h) std::memset(h, 0x5A, size);
        for (size_t i = 0; i < 200; i++) gc->alloc(size, 0);
        for (void* h : held)
            if (h) EXPECT_EQ(static_cast<unsigned char*>(h)[size - 1], 0x5A) << size;
    }
}

TEST_F(GCTest, BlocksEmptiedWhileAllocatingStayForTheNextCycle) {
    // A steady stream of garbage: the collections the budget runs keep the blocks they
    // empty for the next cycle, cleared as fresh ones are; an asked-for collection gives
    // them back to the heap.
    struct Case {
        size_t size;
        uint32_t flags;
    };
    const Case cases[] = {{8, 0}, {40, 0}, {40, kPlainFlags}, {120, kPlainFlags}};
    for (const Case& c : cases) {
        makeGC(mode(GCConfig::kNonIncremental));
        GCEnterScope enter(gc.get());
        std::set<uintptr_t> lastCycle, thisCycle;
        size_t kept = 0, emptied = 0, dirty = 0;
        const uint32_t firstSweep = gc->sweeps();
        isolated([&] {
            while (gc->sweeps() < firstSweep + 6) {
                const uint32_t before = gc->sweeps();
                unsigned char* item = static_cast<unsigned char*>(gc->alloc(c.size, c.flags));
                if (gc->sweeps() != before) {
                    // Judged before this cycle takes any block: what the last one filled.
                    if (before > firstSweep) {
                        for (uintptr_t page : lastCycle) {
                            emptied++;
                            kept += GCTestAccess::pageType(gc.get(), reinterpret_cast<void*>(page)) ==
                                    GCPageMap::kSmall;
                        }
                    }
                    lastCycle.swap(thisCycle);
                    thisCycle.clear();
                }
                thisCycle.insert(reinterpret_cast<uintptr_t>(item) & ~uintptr_t(kGCPageSize - 1));
                for (size_t i = 0; i < c.size; i++) dirty += item[i] != 0;
                std::memset(item, 0xA5, c.size);
            }
        });
        EXPECT_EQ(dirty, 0u) << c.size << " bytes: an item handed out held old contents";
        ASSERT_GT(emptied, 0u) << c.size;
        // A cycle's first item may come from a block taken before its sweep: nearly all stay.
        EXPECT_GE(kept * 10, emptied * 9) << c.size << " bytes: " << kept << " of " << emptied;
        GCTestAccess::checkPageEntries(gc.get());
        clobberStack();
        const uint64_t pagesBefore = gc->policy.getPageCount();
        gc->collect(false);
        EXPECT_LT(gc->policy.getPageCount() * 2, pagesBefore) << c.size;
        GCTestAccess::checkPageEntries(gc.get());
    }
}

namespace {

// What a finalizer makes during the sweep; the test's root keeps it.
Plain* gSpawned = nullptr;

struct BigPlain : Plain {
    char pad[3000];
};

// A finalized object whose destructor makes one of the given kind, of its own size and family.
template <size_t Pad, class Made> struct Spawner : GCFinalizedObject {
    char pad[Pad];
    ~Spawner() override {
        if (!gSpawned) gSpawned = new (GC::getGC(this), kPlainFlags) Made;
    }
};
using SmallSpawner = Spawner<16, Plain>;
using LargeSpawner = Spawner<3016, BigPlain>;
static_assert(sizeof(SmallSpawner) == sizeof(Plain));
static_assert(sizeof(LargeSpawner) == sizeof(BigPlain));

}  // namespace

// A finalizer that allocates while the sweep runs gets a live object, even when the
// allocation takes a fresh block (small) or lands before the sweep's position in the
// list of large objects: the pass still to finish must not finalize and free it.
TEST_F(GCTest, ObjectMadeByAFinalizerDuringTheSweepSurvivesIt) {
    struct Case {
        const char* what;
        void (*fill)(GC* gc);
    };
    const Case cases[] = {
        {"small, blocks full", [](GC* gc) {
             // Exactly two full blocks: the finalizer's allocation, in the first, needs a
             // third, which the pass reaches after the second.
             std::set<const void*> blocks;
             const uint32_t perBlock = uint32_t((4096 - 88) / sizeof(Plain));
             for (uint32_t i = 0; i < 2 * perBlock; i++) blocks.insert(gcBlockOf(new (gc, kPlainFlags) SmallSpawner));
             ASSERT_EQ(blocks.size(), 2u);
         }},
        {"large", [](GC* gc) { new (gc, kPlainFlags) LargeSpawner; }},
    };
    for (const Case& c : cases) {
        makeGC(mode(GCConfig::kNonIncremental));
        GCEnterScope enter(gc.get());
        gSpawned = nullptr;
        gFinalized = 0;
        GCRoot root(gc.get(), &gSpawned, sizeof gSpawned);
        isolated([&] { c.fill(gc.get()); });
        gc->collect(false);
        ASSERT_NE(gSpawned, nullptr) << c.what;
        EXPECT_EQ(gFinalized, 0) << c.what;
        EXPECT_EQ(gSpawned->magic, 0x1234u) << c.what;
        EXPECT_EQ(state(gSpawned), kGCStateUnmarked) << c.what;
        gc->collect(false);   // still held: it stays
        EXPECT_EQ(gFinalized, 0) << c.what;
        EXPECT_EQ(gSpawned->magic, 0x1234u) << c.what;
        gSpawned = nullptr;
    }
}

// A finalizer's allocation during the sweep gives its free list back to the blocks; a
// wholly free block it finds then stays until the sweep ends, since the pass may hold it
// as the next block to visit.
TEST_F(GCTest, AFinalizersAllocationReleasesNoBlockDuringTheSweep) {
    makeGC(mode(GCConfig::kNonIncremental));
    GCEnterScope enter(gc.get());
    gSpawned = nullptr;
    GCRoot root(gc.get(), &gSpawned, sizeof gSpawned);
    const uint32_t perBlock = uint32_t((4096 - 88) / sizeof(Plain));
    const uint32_t flags = kPlainFlags | GCAllocFlags::Finalized;
    GCSmallAllocator* a = gc->smallAllocatorFor(sizeof(Plain), flags, 0);
    isolated([&] {
        // First block: dead spawners. Then two blocks freed item by item, the third's first.
        for (uint32_t i = 0; i < perBlock; i++) new (gc.get(), kPlainFlags) SmallSpawner;
        std::vector<void*> second, third;
        for (uint32_t i = 0; i < perBlock; i++) second.push_back(gc->alloc(sizeof(Plain), flags));
        for (uint32_t i = 0; i < perBlock; i++) third.push_back(gc->alloc(sizeof(Plain), flags));
        ASSERT_NE(gcBlockOf(second[0]), gcBlockOf(third[0]));
        for (void* p : third) gc->free(p);
        for (void* p : second) gc->free(p);
    });
    // Wholly free blocks are kept by the coalescing before the sweep, and no longer once
    // this cycle's count is taken.
    a->blocksPerCycle = 5;
    a->wholeBlocksTaken = 0;
    gc->collectionWork();
    ASSERT_NE(gSpawned, nullptr);
    EXPECT_EQ(gSpawned->magic, 0x1234u);
    GCTestAccess::checkPageEntries(gc.get());
    gSpawned = nullptr;
    gc->collect(false);
    GCTestAccess::checkPageEntries(gc.get());
}

namespace {

// Runs incremental mark slices until every given object is marked.
void markUntil(GC* gc, std::initializer_list<const void*> objects) {
    auto allMarked = [&] {
        for (const void* o : objects)
            if ((gcStateOf(o) & kGCStateMask) != kGCStateMarked) return false;
        return true;
    };
    while (!allMarked()) {
        ASSERT_TRUE(gc->isMarking());
        gc->incrementalMarkSlice();
    }
}

}  // namespace

// Every route to the container (given, through the page map from any page of a large
// object, from an inner address) queues a marked container again; nothing else does.
TEST_F(GCTest, BarriersQueueMarkedContainersWhicheverWayTheyAreFound) {
    makeGC(mode(GCConfig::kIncremental));
    GCEnterScope enter(gc.get());
    constexpr size_t kLarge = 3 * kGCPageSize;
    // A slot on the third page of a large object.
    constexpr size_t kFarSlot = (2 * kGCPageSize + 64) / sizeof(void*);
    enum { kStatic, kCounted, kNullCounted, kMoveLarge, kMoveSmall, kReverseLarge, kAddress, kRepeat, kCount };
    void** objects[kCount];
    objects[kStatic] = static_cast<void**>(gc->alloc(kLarge, kPlainFlags));
    objects[kCounted] = static_cast<void**>(gc->alloc(kLarge, kPlainFlags));
    objects[kNullCounted] = static_cast<void**>(gc->alloc(64, kPlainFlags));
    objects[kMoveLarge] = static_cast<void**>(gc->alloc(kLarge, kPlainFlags));
    objects[kMoveSmall] = static_cast<void**>(gc->alloc(64, kPlainFlags));
    objects[kReverseLarge] = static_cast<void**>(gc->alloc(kLarge, kPlainFlags));
    objects[kAddress] = static_cast<void**>(gc->alloc(kLarge, kPlainFlags));
    objects[kRepeat] = static_cast<void**>(gc->alloc(64, kPlainFlags));
    GCRoot root(gc.get(), objects, sizeof objects);
    Counted::destroyed = 0;
    Counted* old = new (gc.get(), kCountedFlags) Counted;
    GC::writeBarrierRC(&objects[kNullCounted][1], old);
    ASSERT_EQ(old->refCount(), 1u);

    gc->startIncrementalMark();
    markUntil(gc.get(), {objects[kStatic], objects[kCounted], objects[kNullCounted], objects[kMoveLarge],
                         objects[kMoveSmall], objects[kReverseLarge], objects[kAddress], objects[kRepeat]});
    GCWeakReference* storedStatic;
    GCWeakReference* storedRepeat;
    Counted* counted = nullptr;
    isolated([&] {
        void* fresh = gc->alloc(32, kPlainFlags);
        storedStatic = gc->getWeakReference(fresh);
        GC::writeBarrierStatic(&objects[kStatic][kFarSlot], fresh);
        counted = new (gc.get(), kCountedFlags) Counted;
        GC::writeBarrierRC(&objects[kCounted][kFarSlot], counted);
        void* again = gc->alloc(32, kPlainFlags);
        storedRepeat = gc->getWeakReference(again);
        GC::writeBarrier(gc.get(), objects[kRepeat], &objects[kRepeat][1], again);
    });
    EXPECT_EQ(state(objects[kStatic]), kGCStateQueued);
    EXPECT_EQ(state(objects[kCounted]), kGCStateQueued);
    EXPECT_EQ(counted->refCount(), 1u);

    // Null: no barrier, but the old value is still released.
    GC::writeBarrierRC(&objects[kNullCounted][1], nullptr);
    EXPECT_EQ(state(objects[kNullCounted]), kGCStateMarked);
    EXPECT_EQ(old->refCount(), 0u);
    EXPECT_EQ(objects[kNullCounted][1], nullptr);

    // Moving pointers inside a large object may cross the scanned boundary; inside a
    // small one it adds nothing.
    GC::moveSlots(gc.get(), objects[kMoveLarge], 0, 8, 2, false);
    GC::moveSlots(gc.get(), objects[kMoveSmall], 0, 8, 2, false);
    GC::reverseSlots(gc.get(), objects[kReverseLarge], 0, 4);
    EXPECT_EQ(state(objects[kMoveLarge]), kGCStateQueued);
    EXPECT_EQ(state(objects[kMoveSmall]), kGCStateMarked);
    EXPECT_EQ(state(objects[kReverseLarge]), kGCStateQueued);

    // An inner address on a later page finds its object; an address outside the
    // collector's pages is left alone.
    void* notCollected = nullptr;
    GC::barrierForAddress(gc.get(), reinterpret_cast<char*>(objects[kAddress]) + 2 * kGCPageSize + 8);
    GC::barrierForAddress(gc.get(), &notCollected);
    EXPECT_EQ(state(objects[kAddress]), kGCStateQueued);

    // A container already queued is left as it is: nothing is pushed a second time.
    EXPECT_EQ(state(objects[kRepeat]), kGCStateQueued);
    const size_t pushed = GCTestAccess::barrierStackCount(gc.get());
    GC::writeBarrier(gc.get(), objects[kRepeat], &objects[kRepeat][2], nullptr);
    GC::writeBarrierStatic(&objects[kStatic][kFarSlot + 1], objects[kRepeat]);
    EXPECT_EQ(GCTestAccess::barrierStackCount(gc.get()), pushed);
    EXPECT_EQ(state(objects[kRepeat]), kGCStateQueued);

    gc->finishIncrementalMark(false, true);
    EXPECT_TRUE(alive(storedStatic));
    EXPECT_TRUE(alive(storedRepeat));
    GC::clearRCField(&objects[kCounted][kFarSlot]);
}

// Once marking has finished, a store during the presweep callbacks leaves its container
// marked and pushes nothing.
TEST_F(GCTest, AStoreDuringThePresweepLeavesTheContainerMarked) {
    makeGC(mode(GCConfig::kIncremental));
    GCEnterScope enter(gc.get());
    struct Storer : GCCallback {
        using GCCallback::GCCallback;
        void presweep() override {
            GC* g = getGC();
            before = GCTestAccess::barrierStackCount(g);
            GC::writeBarrier(g, container, &container[1], container);
            stateAfter = gcStateOf(container) & kGCStateMask;
            after = GCTestAccess::barrierStackCount(g);
            ran = true;
        }
        void** container = nullptr;
        uint8_t stateAfter = 0xFF;
        size_t before = 0, after = 0;
        bool ran = false;
    } storer(gc.get());
    storer.container = static_cast<void**>(gc->alloc(64, kPlainFlags));
    GCRoot root(gc.get(), &storer.container, sizeof storer.container);
    gc->collect(false);
    ASSERT_TRUE(storer.ran);
    EXPECT_EQ(storer.stateAfter, kGCStateMarked);
    EXPECT_EQ(storer.after, storer.before);
    EXPECT_EQ(storer.container[1], storer.container);
}

// ---- sweeping, finalization and weak references at the edges

namespace {
// A finalized item whose constructor never ran: its vtable pointer is null.
__attribute__((noinline)) void allocUnconstructed(GC* gc) {
    for (int i = 0; i < 4; i++) gc->alloc(sizeof(Plain), kPlainFlags | GCAllocFlags::Finalized);
}
}  // namespace

TEST_F(GCTest, FinalizedItemWithoutAVtableIsFreedWithoutADestructor) {
    GCEnterScope enter(gc.get());
    gFinalized = 0;
    isolated([&] { allocUnconstructed(gc.get()); });
    gc->collect();
    EXPECT_EQ(gFinalized, 0);
}

// A sweep on its own (no collection to finish the lazy sweep after it): with the eager
// setting nothing waits for lazy sweeping; a finalized allocator whose blocks are wholly live
// never waits either, and its marks are gone.
TEST_F(GCTest, SweepLeavesBlocksWaitingOnlyWhenLazy) {
    GCHeapSettings& settings = GCHeap::instance()->settings();
    const bool eager = settings.eagerSweep;
    for (bool eagerSweep : {false, true}) {
        SCOPED_TRACE(eagerSweep);
        makeGC(mode(3));
        settings.eagerSweep = eagerSweep;
        GCEnterScope enter(gc.get());
        std::vector<Plain*> live;   // on the test's heap, not the collector's: a root covers it
        std::vector<void*> mixed(64);
        live.reserve(64);
        GCRoot liveRoot(gc.get(), &live, sizeof live);
        isolated([&] {
            for (int i = 0; i < 64; i++) live.push_back(new (gc.get(), kPlainFlags) Plain);
            for (int i = 0; i < 64; i++) {
                void* p = gc->alloc(40, GCAllocFlags::ContainsPointers);
                mixed[i] = i % 2 ? p : nullptr;   // every other item dies
            }
        });
        GCRoot liveItems(gc.get(), live.data(), live.size() * sizeof(void*));
        GCRoot mixedItems(gc.get(), mixed.data(), mixed.size() * sizeof(void*));
        clobberStack();
        gc->startIncrementalMark();
        gc->finishIncrementalMark(false, false);
        GCSmallAllocator* finalizedAlloc = gcBlockOf(live[0])->alloc;
        GCSmallAllocator* mixedAlloc = gcBlockOf(mixed[1])->alloc;
        EXPECT_EQ(finalizedAlloc->lazySweepBlocks, nullptr);
        for (Plain* p : live) {
            EXPECT_EQ(state(p), kGCStateUnmarked);
            EXPECT_EQ(p->magic, 0x1234u);
        }
        EXPECT_EQ(mixedAlloc->lazySweepBlocks == nullptr, eagerSweep);
        for (int i = 1; i < 64; i += 2) EXPECT_NE(state(mixed[i]), kGCStateFree);
        gc->finishLazySweep();
        for (int i = 1; i < 64; i += 2) EXPECT_EQ(state(mixed[i]), kGCStateUnmarked);
    }
    settings.eagerSweep = eager;
}

// Kept in a word of the test's frame, an address so changed is not seen by the conservative scan.
namespace {
constexpr uintptr_t kHideAddress = 0x5a5a5a5a5a5a5a5aull;
}  // namespace

// A weak reference asked for while the sweep runs, of an object the sweep frees, is the
// shared empty one; one of a live object is its own.
TEST_F(GCTest, WeakReferenceOfADyingObjectDuringTheSweepIsTheEmptyOne) {
    GCEnterScope enter(gc.get());
    struct Asker : GCCallback {
        using GCCallback::GCCallback;
        void presweep() override {
            if (dying) fromSweep = getGC()->getWeakReference(reinterpret_cast<void*>(dying ^ kHideAddress));
            if (living) ofLiving = getGC()->getWeakReference(living);
        }
        uintptr_t dying = 0;
        void* living = nullptr;
        GCWeakReference* fromSweep = nullptr;
        GCWeakReference* ofLiving = nullptr;
    } asker(gc.get());
    void* held = nullptr;
    GCRoot root(gc.get(), &held, sizeof held);
    isolated([&] {
        asker.dying = reinterpret_cast<uintptr_t>(gc->alloc(48, 0)) ^ kHideAddress;
        held = gc->alloc(48, 0);
    });
    asker.living = held;
    gc->collect();
    ASSERT_EQ(asker.fromSweep, gc->emptyWeakRef());
    EXPECT_EQ(asker.fromSweep->get(), nullptr);
    ASSERT_NE(asker.ofLiving, nullptr);
    EXPECT_NE(asker.ofLiving, gc->emptyWeakRef());
    EXPECT_EQ(asker.ofLiving->get(), held);
    asker.dying = 0;
    asker.living = nullptr;
}

// Freeing an object explicitly clears its weak reference at once, small or large.
TEST_F(GCTest, ExplicitFreeClearsTheWeakReference) {
    GCEnterScope enter(gc.get());
    for (size_t size : {size_t(24), size_t(1968), size_t(5000)}) {
        SCOPED_TRACE(size);
        void* p = gc->alloc(size, 0);
        GCWeakReference* w = gc->getWeakReference(p);
        ASSERT_EQ(w->get(), p);
        gc->free(p);
        EXPECT_EQ(w->get(), nullptr);
        void* again = gc->alloc(size, 0);
        if (again == p) EXPECT_NE(gc->getWeakReference(again), w);
        gc->free(again);
    }
}

// A root made without a collector is neither linked nor scanned; its end touches no list.
TEST_F(GCTest, RootWithoutACollectorIsNeverLinked) {
    void* word = nullptr;
    {
        GCRoot loose(nullptr, &word, sizeof word);
        EXPECT_EQ(loose.getGC(), nullptr);
        GCEnterScope enter(gc.get());
        gc->collect();
    }
    GCEnterScope enter(gc.get());
    gc->collect();
}

namespace {
// Dies in partition 1; its destructor makes a large object in partition 0, whose allocator
// has had its sweep by then.
struct LargeMaker : GCFinalizedObject {
    static void* made;
    char pad[5000] = {};
    ~LargeMaker() override { made = GC::getGC(this)->alloc(5000, GCAllocFlags::ContainsPointers, 0); }
};
void* LargeMaker::made = nullptr;

__attribute__((noinline)) void allocLargeMaker(GC* gc) {
    void* m = gc->alloc(sizeof(LargeMaker), kPlainFlags | GCAllocFlags::Finalized, 1);
    ::new (m) LargeMaker;
}
}  // namespace

// A large object made while the sweep runs is kept by the passes still to come, but one
// whose allocator has had its pass is made unmarked: left marked, the next marking would
// take it for scanned and free what only it refers to.
TEST_F(GCTest, LargeObjectMadeAfterItsAllocatorsSweepIsNotLeftMarked) {
    GCEnterScope enter(gc.get());
    LargeMaker::made = nullptr;
    GCRoot madeRoot(gc.get(), &LargeMaker::made, sizeof(void*));
    isolated([&] { allocLargeMaker(gc.get()); });
    gc->collect();
    ASSERT_NE(LargeMaker::made, nullptr);
    EXPECT_EQ(state(LargeMaker::made), kGCStateUnmarked);

    GCWeakReference* w = nullptr;
    isolated([&] {
        void* held = gc->alloc(64, 0);
        static_cast<void**>(LargeMaker::made)[0] = held;   // not marking: no barrier needed
        w = gc->getWeakReference(held);
    });
    gc->collect();
    EXPECT_NE(w->get(), nullptr) << "an object reachable from a rooted large object was freed";
    LargeMaker::made = nullptr;
}
