#include <cstring>
#include <vector>

#include "gc/RCObject.h"
#include "gc/tests/GCTestSupport.h"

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

// Reads a weak reference without leaving the object's address in the caller's frame.
__attribute__((noinline)) bool alive(GCWeakReference* w) { return w->get() != nullptr; }

__attribute__((noinline)) void clobberStack() {
    volatile char buffer[16384];
    memset(const_cast<char*>(buffer), 0, sizeof buffer);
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

// Runs f in a frame of its own that is dead (and wiped) by the time the caller
// collects, so that no stale pointer of f's keeps anything alive.
template <class F> __attribute__((noinline)) void inOwnFrame(F f) {
    f();
}
template <class F> void isolated(F f) {
    inOwnFrame(f);
    clobberStack();
}

TEST_F(GCTest, ConservativeHeapWordsRespectObjectStarts) {
    GCEnterScope enter(gc.get());
    // Heap words mark an object only through its start or start + 8.
    void** holder = static_cast<void**>(gc->alloc(64, kPlainFlags));
    GCRoot root(gc.get(), &holder, sizeof holder);
    GCWeakReference *wa, *wb;
    isolated([&] {
        char* a = static_cast<char*>(gc->alloc(64, kPlainFlags));
        char* b = static_cast<char*>(gc->alloc(64, kPlainFlags));
        holder[0] = a + 8;
        holder[1] = b + 16;
        wa = gc->getWeakReference(a);
        wb = gc->getWeakReference(b);
    });
    gc->collect();
    EXPECT_TRUE(alive(wa));
    EXPECT_FALSE(alive(wb));
}

TEST_F(GCTest, LargeObjectsMarkOnlyFromTheirStart) {
    GCEnterScope enter(gc.get());
    void** holder = static_cast<void**>(gc->alloc(64, kPlainFlags));
    GCRoot root(gc.get(), &holder, sizeof holder);
    GCWeakReference *wt, *w2;
    isolated([&] {
        char* big = static_cast<char*>(gc->alloc(3 * 4096, kPlainFlags));
        char* big2 = static_cast<char*>(gc->alloc(3 * 4096, kPlainFlags));
        holder[0] = big;
        holder[1] = big2 + 4096;   // second page: not a reference from the heap
        // Found only by scanning the large object piece by piece to its tail.
        void** tail = reinterpret_cast<void**>(big + 3 * 4096 - 8);
        *tail = gc->alloc(16, kPlainFlags);
        wt = gc->getWeakReference(*tail);
        w2 = gc->getWeakReference(big2);
    });
    gc->collect();
    EXPECT_TRUE(alive(wt));
    EXPECT_FALSE(alive(w2));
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
