/*
 * Checks the growable lists that the VM keeps in collected memory: plain data, atoms, counted
 * pointers and weak references. Each list is a small header pointing to separate storage, and much
 * of what is tested is the bond between the two: when storage is replaced, what unused slots
 * contain and how a stored length is checked against its guard. Edits must also keep reference
 * counts, the collector's marking and a memory observer in step. Several tests read the raw
 * storage, because stale slots past the length don't show through get().
 */
#include "vm/core/ListImpl.h"

#include <cstdio>
#include <functional>
#include <vector>

#include "base/VMPlatform.h"
#include "vm/core/tests/VMTestCore.h"

namespace corvex {
namespace {

// Lets the tests compare whole lists in one expectation, by copying entries through get() into a
// vector.
class ListTest : public VMTest {
protected:
    std::vector<Atom> atoms(const AtomList& l) {
        std::vector<Atom> v;
        for (uint32_t i = 0; i < l.length(); i++) v.push_back(l.get(i));
        return v;
    }
    Atom i(int v) { return core->intToAtom(v); }
};

TEST_F(ListTest, CapacityAndGrowth) {
    DataList<int32_t> a(gc.get(), 0);
    EXPECT_GE(a.capacity(), 4u);
    EXPECT_EQ(a.length(), 0u);
    const int32_t init[] = {7, 8, 9};
    // With initial values the count is the length as well; without them, as for a above, it is
    // just a capacity and the list starts empty.
    DataList<int32_t> b(gc.get(), 3, init);
    EXPECT_EQ(b.length(), 3u);
    EXPECT_EQ(b.get(2), 9);
    AtomList l(gc.get(), 4);
    const uint32_t first = l.capacity();
    // The bound is inclusive, so the last turn adds one entry more than fits. The new capacity
    // must leave a quarter spare: were first 4, five entries would need at least 5 + 5 / 4 = 6
    // slots.
    for (uint32_t k = 0; k <= first; k++) l.add(i(int(k)));
    EXPECT_GE(l.capacity(), first + 1 + (first + 1) / 4);
    for (uint32_t k = 0; k <= first; k++) EXPECT_EQ(l.get(k), i(int(k)));
    l.clear();
    EXPECT_EQ(l.capacity(), 4u);  // large storage goes back at once
    DataList<double> d(gc.get(), 2);
    // Writing past the end extends the list to index + 1 and fills the gap with zeros, here
    // entries 2 to 4 as well as the two before them.
    d.set(5, 1.5);
    EXPECT_EQ(d.length(), 6u);
    EXPECT_EQ(d.get(3), 0.0);
    EXPECT_EQ(d.get(5), 1.5);
}

TEST_F(ListTest, AtomListEditing) {
    AtomList l(gc.get(), 4);
    l.add(i(1));
    l.add(i(2));
    l.setLength(5);
    EXPECT_EQ(atoms(l), (std::vector<Atom>{i(1), i(2), nullObjectAtom, nullObjectAtom, nullObjectAtom}));
    l.setLength(2);
    l.insert(10, i(3), 3);  // past the end: appended
    EXPECT_EQ(atoms(l), (std::vector<Atom>{i(1), i(2), i(3), i(3), i(3)}));

    AtomList s(gc.get(), 4);
    for (int v : {1, 2, 3, 4}) s.add(i(v));
    // The arguments are position, entries to insert, entries to delete and their source. Deleting
    // 2 and 3 moves 4 from slot 3 to slot 1, and slots 2 and 3 must then be zeroed so that no old
    // atom lingers past the length.
    s.splice(1, 0, 2, nullptr);
    EXPECT_EQ(atoms(s), (std::vector<Atom>{i(1), i(4)}));
    EXPECT_EQ(s.storage()->entries()[2], 0u);
    EXPECT_EQ(s.storage()->entries()[3], 0u);
    AtomList t(gc.get(), 4);
    for (int v : {1, 2, 3}) t.add(i(v));
    const Atom xyz[] = {i(7), i(8), i(9)};
    // One entry makes way for three, so the tail entry 3 has to move from slot 2 to slot 4 before
    // the new ones are written.
    t.splice(1, 3, 1, xyz);
    EXPECT_EQ(atoms(t), (std::vector<Atom>{i(1), i(7), i(8), i(9), i(3)}));
    t.reverse();
    EXPECT_EQ(atoms(t), (std::vector<Atom>{i(3), i(9), i(8), i(7), i(1)}));
    EXPECT_EQ(t.removeAt(1), i(9));
    EXPECT_EQ(atoms(t), (std::vector<Atom>{i(3), i(8), i(7), i(1)}));
    EXPECT_EQ(t.removeLast(), i(1));

    // Counted references follow the entries.
    String* s1 = str("held");
    l.add(s1->toAtom());
    EXPECT_EQ(s1->refCount(), 1u);
    // Shortening the list has to release the counts of the entries it cuts off, not merely lower
    // the length.
    l.setLength(0);
    EXPECT_EQ(s1->refCount(), 0u);
}

TEST_F(ListTest, DataListSpliceAndSearch) {
    DataList<uint32_t> l(gc.get(), 4);
    for (uint32_t v : {1u, 2u, 3u}) l.add(v);
    const uint32_t xyz[] = {7, 8, 9};
    l.splice(1, 3, 1, xyz);
    std::vector<uint32_t> got;
    for (uint32_t k = 0; k < l.length(); k++) got.push_back(l.get(k));
    EXPECT_EQ(got, (std::vector<uint32_t>{1, 7, 8, 9, 3}));
    EXPECT_EQ(l.indexOf(9), 3);
    EXPECT_EQ(l.indexOf(42), -1);
    // Inserts the value 5 twice, giving 1, 5, 5, 7, 8, 9, 3.
    l.insert(1, 5, 2);
    EXPECT_EQ(l.get(1), 5u);
    EXPECT_EQ(l.get(3), 7u);
    UnmanagedPointerList<int*> p(gc.get());
    int x = 0;
    p.add(&x);
    EXPECT_EQ(p.get(0), &x);
    EXPECT_EQ(p.indexOf(&x), 0);
}

TEST_F(ListTest, ReferenceCountedAndWeakLists) {
    RCList<String*> rc(gc.get());
    String* a = str("a-string");
    rc.add(a);
    // Each entry holds a count of its own, so the same string added twice counts 2 and one removal
    // gives back just one.
    rc.add(a);
    EXPECT_EQ(a->refCount(), 2u);
    EXPECT_EQ(rc.indexOf(a), 0);
    rc.removeAt(0);
    EXPECT_EQ(a->refCount(), 1u);
    rc.clear();
    EXPECT_EQ(a->refCount(), 0u);

    // Weak entries: the list keeps none of them alive.
    // The stack is not scanned below: the root holds the list's storage and two targets.
    void** kept = new void*[3]();
    GCRoot* root = new GCRoot(gc.get(), kept, sizeof(void*) * 3);
    WeakRefList<String*> weak(gc.get());
    kept[2] = weak.storage();
    // Counted as a collected holder would count them, so the reaper leaves them too.
    kept[0] = str("first one");
    static_cast<String*>(kept[0])->incrementRef();
    weak.add(static_cast<String*>(kept[0]));
    // Nothing but the weak list refers to this string, so it is the one entry expected to go. The
    // third then moves from index 2 to 1, keeping its order.
    weak.add(str("dropped one"));
    kept[1] = str("third one");
    static_cast<String*>(kept[1])->incrementRef();
    weak.add(static_cast<String*>(kept[1]));
    gc->collect(false);
    gc->collect(false);
    EXPECT_EQ(weak.removeCollectedItems(), 1u);
    ASSERT_EQ(weak.length(), 2u);
    EXPECT_EQ(weak.get(0), kept[0]);
    EXPECT_EQ(weak.get(1), kept[1]);
    // The root goes first, as it refers to the array freed next.
    delete root;
    delete[] kept;
}

// gcTrace does one step of the storage per cursor value and returns true while more remain. In
// equal steps, 250 entries fitting in one and 600 taking three put a step at 250 to 299 entries:
// 250, 250 and 100 for the smallest. A list that ends exactly on a step must not ask for an empty
// one more.
TEST_F(ListTest, StorageTracesInSteps) {
    AtomList big(gc.get(), 600);
    big.setLength(600);
    TracedListData* d = big.storage();
    EXPECT_TRUE(d->gcTrace(gc.get(), 0));
    EXPECT_TRUE(d->gcTrace(gc.get(), 1));
    EXPECT_FALSE(d->gcTrace(gc.get(), 2));
    AtomList exact(gc.get(), 250);
    exact.setLength(250);
    EXPECT_FALSE(exact.storage()->gcTrace(gc.get(), 0));
    AtomList empty(gc.get(), 4);
    EXPECT_FALSE(empty.storage()->gcTrace(gc.get(), 0));
}

TEST_F(ListTest, IntactGuardsNeverFire) {
    DataList<int32_t> l(gc.get(), 4);
    for (int k = 0; k < 1000; k++) l.add(k);
    // Writes the length without its guard, leaving the two at odds. No checked access may come
    // between this and the next line, which stores both.
    l.storeLengthField(10);
    l.setLengthNoClear(10);  // the guard made to agree again
    EXPECT_EQ(l.length(), 10u);
    l.setLength(134217727 / 1024);
    EXPECT_EQ(l.length(), 131071u);
}

// A memory profiler hears of every new storage of a list, by the list's header: growth,
// the clear of a large list and a new capacity; a list without storage changes is quiet.
TEST_F(ListTest, NewStorageIsToldToTheMemoryObserver) {
    struct Observer : MemoryObserver {
        int kind() override { return kSamplerKind; }
        void onAllocation(const void*, size_t) override {}
        void onDeallocation(const void*, size_t) override {}
        void onNewObject(const void*, uintptr_t) override {}
        void onTableResized(const void* subject) override { resized.push_back(subject); }
        void onTableAttached(const void*, const void*) override {}
        void onCategorizedAllocation(const void*, const char*, size_t) override {}
        std::vector<const void*> resized;
    } observer;
    // Both lists get their first storage before the observer is set, so that isn't reported.
    // Inside this test the name hides the fixture's atoms().
    AtomList atoms(gc.get(), 4);
    DataList<int32_t> ints(gc.get(), 4);
    DataList<double> unreported(nullptr, 4);
    gc->setMemoryObserver(&observer);
    struct Case {
        const char* name;
        std::function<void()> change;
        std::vector<const void*> told;
    } cases[] = {
        {"room left", [&] { atoms.add(i(1)); ints.add(1); }, {}},
        {"filled up", [&] { atoms.setLength(atoms.capacity()); }, {}},
        {"growth", [&] { atoms.add(i(3)); }, {&atoms}},
        {"clear of a large list", [&] { atoms.clear(); }, {&atoms}},
        {"clear of a small list", [&] { atoms.add(i(2)); atoms.clear(); }, {}},
        {"new capacity", [&] { ints.setCapacity(100); }, {&ints}},
        {"same capacity", [&] { ints.setCapacity(ints.capacity()); }, {}},
        {"data list growth", [&] { ints.setLength(1000); }, {&ints}},
        {"without a collector", [&] { unreported.setLength(1000); }, {}},
    };
    // The cases run in order and share the lists: "growth" reallocates because "filled up" has
    // just used the last slot.
    for (const Case& c : cases) {
        observer.resized.clear();
        c.change();
        EXPECT_EQ(observer.resized, c.told) << c.name;
    }
    // The observer lives on this test's stack, so the collector must let go of it before the test
    // returns.
    gc->setMemoryObserver(nullptr);
}

// The weak list's entries are weak references: a search is by their targets.
TEST_F(ListTest, AWeakListFindsItsEntriesByTarget) {
    void** kept = new void*[3]();
    GCRoot* root = new GCRoot(gc.get(), kept, sizeof(void*) * 3);
    WeakRefList<String*> weak(gc.get());
    kept[2] = weak.storage();
    String* a = str("first target");
    String* b = str("second target");
    kept[0] = a;
    kept[1] = b;
    weak.add(a);
    weak.add(b);
    EXPECT_EQ(weak.indexOf(a), 0);
    EXPECT_EQ(weak.indexOf(b), 1);
    EXPECT_EQ(weak.indexOf(str("not there")), -1);
    delete root;
    delete[] kept;
}

// Entries deleted at the end, where no move covers them, leave zero slots as every other
// removal of a splice does.
TEST_F(ListTest, ASpliceAtTheEndLeavesZeroSlots) {
    AtomList l(gc.get(), 8);
    for (int v : {1, 2, 3, 4}) l.add(i(v));
    l.splice(2, 0, 2, nullptr);
    EXPECT_EQ(atoms(l), (std::vector<Atom>{i(1), i(2)}));
    EXPECT_EQ(l.storage()->entries()[2], 0u);
    EXPECT_EQ(l.storage()->entries()[3], 0u);
    const Atom x[] = {i(9)};
    l.add(i(3));
    // The list is 1, 2, 3 here. The 9 overwrites slot 1, and slot 2, deleted without a
    // replacement, must read zero.
    l.splice(1, 1, 2, x);
    EXPECT_EQ(atoms(l), (std::vector<Atom>{i(1), i(9)}));
    EXPECT_EQ(l.storage()->entries()[2], 0u);
}

// A splice may take its new entries from another list of the same kind, from any entry on.
TEST_F(ListTest, ASpliceTakesItsEntriesFromAnotherList) {
    AtomList to(gc.get(), 4), from(gc.get(), 4);
    for (int v : {1, 2, 3}) to.add(i(v));
    for (int v : {7, 8, 9}) from.add(i(v));
    // Takes two entries of the source from its index 1 on, 8 and 9, in place of the 2.
    to.splice(1, 2, 1, from, 1);
    EXPECT_EQ(atoms(to), (std::vector<Atom>{i(1), i(8), i(9), i(3)}));
    EXPECT_EQ(atoms(from), (std::vector<Atom>{i(7), i(8), i(9)}));
    String* held = str("in both lists");
    from.add(held->toAtom());
    // Copies the source's last entry to the front. The string then has one count from each list.
    to.splice(0, 1, 0, from, 3);
    EXPECT_EQ(held->refCount(), 2u);

    DataList<double> d(gc.get(), 4), e(gc.get(), 4);
    for (double v : {1.0, 2.0}) d.add(v);
    for (double v : {5.0, 6.0}) e.set(e.length(), v);
    d.splice(2, 2, 0, e, 0);
    std::vector<double> got;
    for (uint32_t k = 0; k < d.length(); k++) got.push_back(d.get(k));
    EXPECT_EQ(got, (std::vector<double>{1.0, 2.0, 5.0, 6.0}));
}

// A counted list appends null without turning its marked storage grey again.
TEST_F(ListTest, ANullAppendedDuringMarkingLeavesTheStorageMarked) {
    void** kept = new void*[1]();
    GCRoot* root = new GCRoot(gc.get(), kept, sizeof(void*));
    RCList<String*> rc(gc.get());
    kept[0] = rc.storage();
    gc->startIncrementalMark();
    while (gc->isMarking() && !GC::isMarked(rc.storage())) gc->incrementalMarkSlice();
    // The test means something only while marking is under way with the storage already marked, so
    // both are required before the first add.
    ASSERT_TRUE(gc->isMarking());
    ASSERT_TRUE(GC::isMarked(rc.storage()));
    rc.add(nullptr);
    EXPECT_TRUE(GC::isMarked(rc.storage()));
    String* s = str("counted");
    // A marked storage has been traced already. Unless it turns grey again, the collector could
    // miss a string stored in it now.
    rc.add(s);
    EXPECT_FALSE(GC::isMarked(rc.storage())) << "a real entry is seen by the collector";
    gc->collect(false);
    delete root;
    delete[] kept;
}

using ListDeathTest = ListTest;

// Each length has a guard word beside it, and an access that finds the two disagreeing ends the
// process. The bodies run in a child process, so the damage doesn't touch this one's heap.
TEST_F(ListDeathTest, CorruptedLengthEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            AtomList l(gc.get(), 4);
            l.add(core->intToAtom(1));
            l.storeLengthField(3);  // the header overwritten, the guard word not
            l.length();
        },
        "Corrupt list storage: traced list");
    EXPECT_DEATH(
        {
            DataList<double> d(gc.get(), 4);
            d.add(1.0);
            *d.guardWord() ^= 0x40;  // the storage overwritten
            d.get(0);
        },
        "Corrupt list storage: data list");
}

// A death test matches its pattern against the child's stderr, so each body first sends the log
// there.
TEST_F(ListDeathTest, ALengthPastTheLimitIsTheTooLargeAbort) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            setLogHandler([](const char* text) { fputs(text, stderr); });
            DataList<int32_t> l(gc.get(), 4);
            l.setLength(kListMaxLength + 1);
        },
        "too-large object");
    EXPECT_DEATH(
        {
            setLogHandler([](const char* text) { fputs(text, stderr); });
            AtomList l(gc.get(), 4);
            l.setLengthNoClear(kListMaxLength + 1);
        },
        "too-large object");
}

}  // namespace
}  // namespace corvex
