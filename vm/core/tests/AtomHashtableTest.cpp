/*
 * Checks the atom hash table through a collected owner object: growth, removal, enumeration and
 * reference counts. Each test allocates an Owner, calls initialize() on its table and then works
 * on the table directly. The tests fix the points callers depend on: removed entries keep their
 * slots until a rehash, enumeration indices start at 1 with 0 as the end, and stored strings are
 * counted until destroy().
 */
#include "vm/core/AtomHashtable.h"

#include <algorithm>
#include <vector>

#include "vm/core/tests/VMTestCore.h"

namespace corvex {
namespace {

class AtomHashtableTest : public VMTest {
protected:
    // A table embedded in a collected owner, as script objects hold theirs.
    struct Owner : GCFinalizedObject {
        AtomHashtable table;
        bool gcTrace(GC* gc, size_t) override {
            table.gcTrace(gc);
            return false;
        }
    };
    // The memory comes zeroed from the collector and is constructed in place. The table has no
    // storage until the test calls initialize().
    Owner* owner() {
        return ::new (gc->alloc(sizeof(Owner), GCAllocFlags::Zero | GCAllocFlags::ContainsPointers |
                                                   GCAllocFlags::Finalized | GCAllocFlags::ExactlyTraced)) Owner();
    }
    Atom i(int v) { return core->intToAtom(v); }
};

TEST_F(AtomHashtableTest, SizingAndGrowth) {
    Owner* o = owner();
    o->table.initialize(gc.get(), 0);
    EXPECT_EQ(o->table.capacity(), 4u);
    o->table.add(i(1), i(10));
    EXPECT_EQ(o->table.capacity(), 8u);  // 5 x (1 + 1) >= 2 x 4: full at once
    // Growing from 8 to room for 100 keys takes several rehashes, and the lookups that follow
    // prove that none of them lost a key.
    for (int k = 2; k <= 100; k++) o->table.add(i(k), i(k * 10));
    for (int k = 1; k <= 100; k++) EXPECT_EQ(o->table.get(i(k)), i(k * 10));
    EXPECT_EQ(o->table.get(i(101)), undefinedAtom);
    EXPECT_FALSE(o->table.add(i(5), i(55)));  // replaced, not added
    EXPECT_EQ(o->table.get(i(5)), i(55));
    EXPECT_EQ(o->table.count(), 100);
}

TEST_F(AtomHashtableTest, RemovalKeepsSlotsUntilRehash) {
    Owner* o = owner();
    o->table.initialize(gc.get(), 16);
    const uint32_t cap = o->table.capacity();
    String* key = str("k");
    o->table.add(key->toAtom(), i(1));
    o->table.add(i(7), i(2));
    EXPECT_EQ(o->table.remove(key->toAtom()), i(1));
    EXPECT_EQ(o->table.remove(key->toAtom()), undefinedAtom);
    EXPECT_TRUE(o->table.hasDeletedItems());
    EXPECT_EQ(o->table.count(), 2);  // deleting never lowers the count
    // The key takes a new slot instead of its deleted one, so the count goes from 2 to 3 although
    // only two keys are live.
    o->table.add(key->toAtom(), i(3));
    EXPECT_EQ(o->table.count(), 3);
    EXPECT_EQ(o->table.get(key->toAtom()), i(3));
    // Churning keys rehashes at the same capacity while deletions are present.
    for (int k = 0; k < 200; k++) {
        // Each round uses up a slot and leaves it deleted. Unless rehashing dropped those entries,
        // 200 rounds would outgrow the table and the capacity check below would fail.
        o->table.add(i(1000 + k), i(k));
        o->table.remove(i(1000 + k));
    }
    EXPECT_EQ(o->table.capacity(), cap);
    EXPECT_EQ(o->table.get(i(7)), i(2));
}

TEST_F(AtomHashtableTest, EnumerationOrderAndDontEnum) {
    Owner* o = owner();
    o->table.initialize(gc.get(), 8);
    o->table.setFlags(AtomHashtable::kDontEnumSupport);
    String* a = core->internStringLatin1("alpha");
    String* b = core->internStringLatin1("beta");
    o->table.add(a->toAtom(), i(1));
    o->table.add(i(3), i(2));
    o->table.add(b->toAtom(), i(3));
    o->table.add(i(9), i(4));
    o->table.setEnumerable(b->toAtom(), false);
    EXPECT_FALSE(o->table.getEnumerable(b->toAtom()));
    EXPECT_EQ(o->table.get(a->toAtom()), i(1));
    std::vector<Atom> keys;
    // Passing 0 starts the walk and a returned 0 ends it, so 0 is not the index of an entry.
    for (int idx = o->table.next(0); idx; idx = o->table.next(idx)) {
        keys.push_back(o->table.keyAt(idx));
        EXPECT_EQ(o->table.valueAt(idx), o->table.get(o->table.keyAt(idx)));
    }
    ASSERT_EQ(keys.size(), 3u);  // int keys first, the DontEnum key skipped
    // Only the kinds are checked, so the order of 3 and 9 between themselves is left open.
    EXPECT_EQ(atomKind(keys[0]), kIntptrType);
    EXPECT_EQ(atomKind(keys[1]), kIntptrType);
    EXPECT_EQ(keys[2], a->toAtom());
    // An index past the end is answered with a null key and an undefined value.
    EXPECT_EQ(o->table.keyAt(99), nullStringAtom);
    EXPECT_EQ(o->table.valueAt(99), undefinedAtom);
    o->table.setEnumerable(b->toAtom(), true);
    EXPECT_TRUE(o->table.getEnumerable(b->toAtom()));
}

TEST_F(AtomHashtableTest, EnumerationSurvivesDeletingTheCurrentKey) {
    // Each walk deletes the entries named by a mask as it reaches them: every key is still
    // visited once, int keys first.
    for (int mask : {0, 1, 2, 4, 7, 15}) {
        Owner* o = owner();
        o->table.initialize(gc.get(), 8);
        String* a = core->internStringLatin1("a");
        const Atom keys[] = {i(1), i(2), i(3), a->toAtom()};
        for (Atom k : keys) o->table.add(k, i(0));
        std::vector<Atom> seen;
        for (int idx = o->table.next(0); idx; idx = o->table.next(idx)) {
            Atom k = o->table.keyAt(idx);
            // Before the push, seen.size() is the position of the current key. Mask 4 therefore
            // deletes the third key visited and 15 deletes all four. The same index then goes to
            // next(), so a removal must not move the entries still ahead.
            if (mask & (1 << seen.size())) o->table.remove(k);
            seen.push_back(k);
        }
        ASSERT_EQ(seen.size(), 4u) << "mask " << mask;
        for (Atom k : keys) EXPECT_NE(std::find(seen.begin(), seen.end(), k), seen.end()) << "mask " << mask;
        EXPECT_EQ(seen[3], a->toAtom()) << "mask " << mask;
    }
}

TEST_F(AtomHashtableTest, CountsFollowStoresAndDestroy) {
    Owner* o = owner();
    o->table.initialize(gc.get(), 4);
    String* k = str("key");
    String* v = str("value");
    o->table.add(k->toAtom(), v->toAtom());
    // A new string starts at 0, so this one count is the table's own, for the key as well as for
    // the value.
    EXPECT_EQ(k->refCount(), 1u);
    EXPECT_EQ(v->refCount(), 1u);
    o->table.destroy();
    EXPECT_EQ(k->refCount(), 0u);
    EXPECT_EQ(v->refCount(), 0u);
    EXPECT_EQ(o->table.storage(), nullptr);
    EXPECT_EQ(o->table.capacity(), 0u);
}

}  // namespace
}  // namespace corvex
