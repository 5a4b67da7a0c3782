/*
 * Checks the array object by driving it through stores, deletes, length changes and element
 * operations, and comparing its storage form and contents with worked-out results. The array under
 * test keeps its elements either in a list, which starts at some index and may have holes, or in a
 * hash table once the list would be too thinly filled. Many tests read that form back through the
 * list's start, its length and the simple length, then print the elements with "_" for a hole. The
 * later tests cover the class-side creators, arrays of sealed types, the entry points for compiled
 * code and the work with the collector. The fixture supplies the shared core, collector and array
 * class, and a test that needs another collector configuration remakes them before it creates its
 * arrays.
 */
#include "vm/builtins/ArrayObject.h"

#include "vm/builtins/ArrayClass.h"

#include <functional>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "gc/GCRoot.h"
#include "vm/builtins/String.h"
#include "vm/builtins/tests/ArrayTestBase.h"
#include "vm/core/AtomHashtable.h"
#include "vm/core/Traits.h"
#include "vm/core/VTable.h"
#include "vm/core/tests/EarlySizeObserver.h"
#include "vm/core/tests/NativeTestVTable.h"

namespace corvex {
namespace {

class ArrayObjectTest : public ArrayTestBase {};

// ---- the density rule and the length rules, as sequences of stores, deletes and
// length changes

struct Step {
    enum Kind { kStore, kDelete, kLength } kind;
    // For a kLength step this is the new length, not an index.
    uint32_t index;
};
Step store(uint32_t i) { return {Step::kStore, i}; }
Step del(uint32_t i) { return {Step::kDelete, i}; }
Step len(uint32_t n) { return {Step::kLength, n}; }

// One row of the table test: the starting elements, the steps applied in order, and the storage
// expected after the last step.
struct Sequence {
    const char* what;
    uint32_t initial;  // elements 0 .. initial - 1 first
    std::vector<Step> steps;
    bool dense;
    // Sparse rows carry -1 here, which is not compared.
    int32_t denseStart;  // when dense
    // Entries in the list counted from denseStart, holes included, so it can be far below the
    // length. A single store at 1000 gives a list of 1 and a length of 1001. It is 0 for sparse
    // rows.
    uint32_t listLength;
    uint32_t length;
    // Equals the length in the rows that end as a simple array, that is with a list from index 0
    // without holes that reaches the length. It is 0 in the others.
    uint32_t simpleLength;
};

TEST_F(ArrayObjectTest, StoreDeleteAndLengthSequences) {
    // The rows sit on both sides of the density rule. A list of 32 entries with 2 present stays a
    // list, while 34 entries with 2 present become a table. Size alone does not decide: 40 entries
    // stay a list while full, and the row ends sparse after 32 deletes leave 8 of them.
    const Sequence cases[] = {
        {"append at the end keeps it simple", 3, {store(3), store(4)}, true, 0, 5, 5, 5},
        {"index 31 after index 0 stays dense", 1, {store(31)}, true, 0, 32, 32, 0},
        {"index 33 after index 0 goes sparse", 1, {store(33)}, false, -1, 0, 34, 0},
        {"first store at 1000 starts the run there", 0, {store(1000)}, true, 1000, 1, 1001, 0},
        {"a store far below the run goes sparse", 0, {store(1000), store(100)}, false, -1, 0, 1001, 0},
        {"length 0 to 100 on an empty array only sets the length", 0, {len(100)}, true, 0, 0, 100, 0},
        {"length 100 on ten elements goes sparse", 10, {len(100)}, false, -1, 0, 100, 0},
        {"length 30 on ten elements extends with holes", 10, {len(30)}, true, 0, 30, 30, 0},
        {"shrinking a simple array keeps it simple", 10, {len(4)}, true, 0, 4, 4, 4},
        {"shrinking below the run empties it", 0, {store(10), store(11), len(5)}, true, 0, 0, 5, 0},
        {"index 0xFFFFFFFF goes sparse and leaves the length", 3, {store(0xFFFFFFFF)}, false, -1, 0, 3, 0},
        {"index 0x80000000 goes sparse and sets the length", 3, {store(0x80000000)}, false, -1, 0, 0x80000001, 0},
        {"a hole clears simple", 3, {del(1)}, true, 0, 3, 3, 0},
        {"deleting every element resets the run", 3, {del(0), del(1), del(2)}, true, 0, 0, 3, 0},
        {"a store after that starts a new run inside the length", 5, {del(0), del(1), del(2), del(3), del(4), store(2)},
         true, 2, 1, 5, 0},
        {"a gap clears simple", 3, {store(5)}, true, 0, 6, 6, 0},
        {"length growth clears simple", 3, {len(5)}, true, 0, 5, 5, 0},
        {"a holey list of more than 32 goes sparse on delete", 40, {del(0), del(1), del(2), del(3), del(4), del(5), del(6),
                                                                   del(7), del(8), del(9), del(10), del(11), del(12),
                                                                   del(13), del(14), del(15), del(16), del(17), del(18),
                                                                   del(19), del(20), del(21), del(22), del(23), del(24),
                                                                   del(25), del(26), del(27), del(28), del(29), del(30),
                                                                   del(31)},
         false, -1, 0, 40, 0},
        {"sparse arrays stay sparse", 1, {store(100), del(100), store(1)}, false, -1, 0, 101, 0},
        {"sparse length cuts drop the keys above", 1, {store(100), store(0x10000005), len(50)}, false, -1, 0, 50, 0},
    };
    for (const Sequence& c : cases) {
        SCOPED_TRACE(c.what);
        // A row that starts with no elements uses empty(). filled(n) gives the elements 100, 101
        // and so on, so its contents can be told from most stored values.
        ArrayObject* a = c.initial ? filled(c.initial) : empty();
        for (const Step& s : c.steps) {
            switch (s.kind) {
                // The value is the low 16 bits of the index, which fit a small integer for the
                // highest indices too. Index 0x80000000 stores 0 and 0xFFFFFFFF stores 65535.
                case Step::kStore: a->setUintProperty(s.index, num(int32_t(s.index & 0xFFFF))); break;
                case Step::kDelete: EXPECT_TRUE(a->delUintProperty(s.index)); break;
                case Step::kLength: a->setLength(s.index); break;
            }
            // Run after each step, so a broken state in the middle of a sequence is caught even
            // when a later step would hide it.
            checkInvariants(a);
        }
        EXPECT_EQ(a->isDense(), c.dense);
        if (c.dense) {
            // Compared only for list storage, since a sparse array has no run that starts
            // anywhere.
            EXPECT_EQ(a->getDenseStart(), c.denseStart);
        }
        EXPECT_EQ(a->denseLength(), c.listLength);
        EXPECT_EQ(a->getLength(), c.length);
        EXPECT_EQ(a->getSimpleLength(), c.simpleLength);
        // What was stored is still there, wherever it lives.
        for (const Step& s : c.steps) {
            // Skips what a later step deleted or cut off. Index 0xFFFFFFFF is let through
            // separately because it is never below the length, yet its element stays stored.
            if (s.kind == Step::kStore && (s.index < a->getLength() || s.index == 0xFFFFFFFF) &&
                a->hasUintProperty(s.index)) {
                EXPECT_EQ(a->getUintProperty(s.index), num(int32_t(s.index & 0xFFFF)));
            }
        }
    }
}

// A store below the run moves it down as far as the list's free room reaches, so that
// a descending run of stores moves the list only now and then.
TEST_F(ArrayObjectTest, StoresBelowTheRunUseTheFreeRoom) {
    ArrayObject* a = empty();
    a->setUintProperty(1000, num(1));
    // Ten below the run's start. The list has to grow downwards, and how far it goes depends on
    // its free room, so the checks below accept any start up to 990.
    a->setUintProperty(990, num(2));
    ASSERT_TRUE(a->isDense());
    EXPECT_LE(a->getDenseStart(), 990);
    // Wherever the start ends up, the run must still finish at index 1000. A start of 985, for
    // example, would need a list of 16 entries.
    EXPECT_EQ(uint32_t(a->getDenseStart()) + a->denseLength(), 1001u);
    EXPECT_EQ(a->getUintProperty(990), num(2));
    EXPECT_EQ(a->getUintProperty(1000), num(1));
    checkInvariants(a);
    int32_t start = a->getDenseStart();
    // With a start below 990, the slots between are already holes in the list, so a store at the
    // lowest of them fills a hole and must not move the start again.
    if (start < 990) {
        a->setUintProperty(uint32_t(start), num(3));
        EXPECT_EQ(a->getDenseStart(), start);
    }
    // Never below index 0.
    ArrayObject* b = empty();
    b->setUintProperty(3, num(3));
    b->setUintProperty(1, num(1));
    // The store at 1 takes the start down to 0, so index 0 is a hole inside the list. The same
    // room further up could have reached lower indices.
    EXPECT_EQ(b->getDenseStart(), 0);
    EXPECT_EQ(elements(b), "_,1,_,3");
    checkInvariants(b);
}

TEST_F(ArrayObjectTest, SparseFormKeysAndLengthCuts) {
    ArrayObject* a = filled(2);
    // Forces the table form without touching the length, which stays 2 because this index lies
    // past the highest one that counts towards it.
    a->setUintProperty(0xFFFFFFFF, num(1));
    ASSERT_FALSE(a->isDense());
    // Indices up to 2^28 - 1 are integer keys, higher ones their decimal text.
    a->setUintProperty(0x0FFFFFFF, num(2));
    a->setUintProperty(0x10000000, num(3));
    // The keys are looked up in the table directly, because the array's own lookups would hide
    // which form a key has.
    AtomHashtable* table = a->getTable();
    EXPECT_TRUE(table->contains(num(0)));
    EXPECT_TRUE(table->contains(num(1)));
    EXPECT_TRUE(table->contains(num(0x0FFFFFFF)));
    EXPECT_TRUE(table->contains(name("268435456")));
    EXPECT_TRUE(table->contains(name("4294967295")));
    // Both name forms reach the elements.
    EXPECT_EQ(a->getAtomProperty(name("268435456")), num(3));
    EXPECT_EQ(a->getAtomProperty(core->uintToAtom(0x10000000)), num(3));
    EXPECT_EQ(a->getAtomProperty(name("1")), num(101));
    EXPECT_EQ(a->getUintProperty(0xFFFFFFFF), num(1));
    // One more than the highest index that counts, 0x10000000. The entry at 0xFFFFFFFF adds
    // nothing.
    EXPECT_EQ(a->getLength(), 0x10000001u);
    // Cuts from 0x10000001 to 1, so both key forms above the cut have to go: the integers 1 and
    // 0x0FFFFFFF and the text "268435456".
    a->setLength(1);
    EXPECT_EQ(a->getLength(), 1u);
    EXPECT_EQ(elements(a), "100");
    EXPECT_FALSE(table->contains(num(1)));
    EXPECT_FALSE(table->contains(num(0x0FFFFFFF)));
    EXPECT_FALSE(table->contains(name("268435456")));
    // 0xFFFFFFFF is no index of the length: the cut keeps it.
    EXPECT_EQ(a->getUintProperty(0xFFFFFFFF), num(1));
}

// ---- names

TEST_F(ArrayObjectTest, IndexNamesLengthAndOtherNames) {
    ArrayObject* a = filled(3);
    EXPECT_EQ(a->getAtomProperty(name("2")), num(102));
    EXPECT_EQ(a->getAtomProperty(name("length")), num(3));
    // Only the canonical decimal text names an element. "02" has a leading zero, so it does not
    // reach element 2.
    EXPECT_EQ(a->getAtomProperty(name("02")), undefinedAtom);
    a->setAtomProperty(name("02"), num(7));  // a plain dynamic property
    EXPECT_EQ(a->getLength(), 3u);
    EXPECT_EQ(a->getAtomProperty(name("02")), num(7));
    // A write to "length" by name truncates like setLength: elements 1 and 2 are dropped.
    a->setAtomProperty(name("length"), num(1));
    EXPECT_EQ(elements(a), "100");
    // The length is 1 at this point, so a store at 4 leaves holes at 1 to 3 and makes the length
    // 5.
    a->setAtomProperty(name("4"), num(9));
    EXPECT_EQ(elements(a), "100,_,_,_,9");
    EXPECT_TRUE(a->hasAtomProperty(name("4")));
    EXPECT_FALSE(a->hasAtomProperty(name("3")));
    EXPECT_TRUE(a->getAtomPropertyIsEnumerable(name("4")));
    EXPECT_TRUE(a->deleteAtomProperty(name("4")));
    EXPECT_FALSE(a->hasUintProperty(4));
    // Deleting the last element leaves a hole at the end and does not shorten the array.
    EXPECT_EQ(a->getLength(), 5u);
    uint32_t i;
    // The limit depends on the form of the name. As a number, 0xFFFFFFFF is accepted, but as text
    // the highest index is 4294967294.
    EXPECT_TRUE(ArrayObject::isIndexName(core->uintToAtom(0xFFFFFFFF), &i));
    EXPECT_FALSE(ArrayObject::isIndexName(name("4294967295"), &i));
    EXPECT_TRUE(ArrayObject::isIndexName(name("4294967294"), &i));
    EXPECT_EQ(i, 0xFFFFFFFEu);
    EXPECT_FALSE(ArrayObject::isIndexName(core->intToAtom(-1), &i));
    EXPECT_FALSE(ArrayObject::isIndexName(name("1.0"), &i));
}

TEST_F(ArrayObjectTest, HolesReadThroughThePrototype) {
    // The prototype holds a value at the index that the array leaves empty, so a read that falls
    // through can be told from one that stops at the hole.
    ScriptObject* proto = keep(::new (gc->allocExtra(Traits::kPlainObjectSize, 16, ScriptObject::kAllocFlags))
                                   ScriptObject(objectVT, nullptr));
    proto->setUintProperty(1, num(55));
    ArrayObject* a = keep(ArrayObject::create(arrayVT, proto, 0, true));
    a->setUintProperty(0, num(1));
    a->setUintProperty(2, num(3));
    // The read passes on to the prototype, while the existence check below looks at the array's
    // own elements and so reports false.
    EXPECT_EQ(a->getUintProperty(1), num(55));
    EXPECT_FALSE(a->hasUintProperty(1));
    // Past the length and missing on the prototype as well, so the lookup ends in undefined.
    EXPECT_EQ(a->getUintProperty(5), undefinedAtom);
}

// The element paths the interpreter takes without a call answer only where the general
// ones would give the same: a used entry read; a store of a value without a reference
// over an entry without a count. Holes, indexes outside the list, references and the sparse
// form are left to getUintProperty and storeElement.
TEST_F(ArrayObjectTest, InListElementPathsLeaveHolesReferencesAndTheTableToTheGeneralOnes) {
    ArrayObject* a = keep(ArrayObject::create(arrayVT, nullptr, 0, true));
    a->setUintProperty(0, num(1));
    a->setUintProperty(1, trueAtom);
    a->setUintProperty(3, num(3));  // a hole at 2
    const Atom text = name("text");
    a->setUintProperty(4, text);
    a->setUintProperty(5, core->doubleToAtom(0.5));
    // Taken before the loop and compared after it: replacing a used entry or refusing a store must
    // not change the number of used entries.
    const uint32_t used = a->getDenseUsed();
    struct Case {
        const char* what;
        uint32_t index;
        Atom value;
        bool stores;
    };
    // The rows run in order on one array. The first puts 7 at index 0, so the later refused stores
    // there must leave 7. A Number may be overwritten but not stored this way: as a new value it
    // is a reference, while as an old entry it has no count to release.
    const Case cases[] = {
        {"an int over an int", 0, num(7), true},
        {"a Boolean over a Boolean", 1, falseAtom, true},
        {"undefined over an int", 3, undefinedAtom, true},
        {"an int over a hole", 2, num(9), false},
        {"a string over an int", 0, text, false},
        {"an int over a string", 4, num(1), false},
        {"a Number over an int", 0, core->doubleToAtom(0.5), false},
        {"an int over a Number", 5, num(6), true},
        {"past the list", 6, num(1), false},
        {"far past the list", 0xFFFFFFFFu, num(1), false},
    };
    for (const Case& c : cases) {
        Atom before = 0;
        // False for the hole and for the indexes past the list. There is then no earlier value to
        // compare, and a refused store is checked by its result alone.
        const bool had = a->loadUsedWithin(c.index, &before);
        EXPECT_EQ(a->storeUnreferencedWithin(c.index, c.value), c.stores) << c.what;
        Atom after = 0;
        if (c.stores) {
            EXPECT_TRUE(a->loadUsedWithin(c.index, &after)) << c.what;
            EXPECT_EQ(after, c.value) << c.what;
        } else if (had) {
            EXPECT_TRUE(a->loadUsedWithin(c.index, &after)) << c.what;
            EXPECT_EQ(after, before) << c.what;
        }
    }
    Atom v = 0;
    EXPECT_FALSE(a->loadUsedWithin(2, &v));
    // Undefined stored by a row is a used entry, unlike the hole at 2, so the load succeeds and
    // delivers it.
    EXPECT_TRUE(a->loadUsedWithin(3, &v));
    EXPECT_EQ(v, undefinedAtom);
    EXPECT_EQ(a->getDenseUsed(), used);
    EXPECT_EQ(a->getLength(), 6u);
    // Five elements spread over 1001 indexes are too thin for a list. Both inline paths must
    // refuse from now on, and the general read still finds the 7.
    a->setUintProperty(1000, num(0));  // the table from here on
    ASSERT_FALSE(a->isDense());
    EXPECT_FALSE(a->loadUsedWithin(0, &v));
    EXPECT_FALSE(a->storeUnreferencedWithin(0, num(1)));
    EXPECT_EQ(a->getUintProperty(0), num(7));
}

// ---- enumeration

TEST_F(ArrayObjectTest, EnumerationGivesElementsInOrderThenProperties) {
    ArrayObject* a = empty();
    a->setUintProperty(3, num(30));
    a->setUintProperty(5, num(50));
    a->setAtomProperty(name("x"), num(1));
    std::vector<std::string> seen;
    // An index of 0 both starts the enumeration and marks its end, so the loop stops on 0.
    for (int32_t i = a->nextNameIndex(0); i; i = a->nextNameIndex(i)) {
        Atom k = a->nextName(i);
        Atom v = a->nextValue(i);
        // Element names arrive as integer atoms and other names as strings, so the key is turned
        // into text in two ways.
        std::string key = atomIsIntptr(k) ? std::to_string(atomGetIntptr(k)) : text(core->string(k));
        seen.push_back(key + "=" + std::to_string(atomGetIntptr(v)));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"3=30", "5=50", "x=1"}));
    a->setUintProperty(1000, num(7));  // sparse now: everything in table order
    ASSERT_FALSE(a->isDense());
    size_t count = 0;
    for (int32_t i = a->nextNameIndex(0); i; i = a->nextNameIndex(i)) count++;
    // The elements 3, 5 and 1000 plus the property x. Only the number is checked, since table
    // order is not fixed here.
    EXPECT_EQ(count, 4u);
}

// ---- element operations

TEST_F(ArrayObjectTest, PushPopAndUnshiftAroundHoles) {
    Atom x = num(-1), y = num(-2);
    {
        ArrayObject* a = empty();
        // Sets the length without making list entries. The store at 2 then starts a run there, and
        // the push at 5 has to fill 3 and 4 with holes first.
        a->setLength(5);
        a->setUintProperty(2, num(2));
        EXPECT_EQ(a->push(&x, 1), 6u);
        EXPECT_EQ(elements(a), "_,_,2,_,_,-1");
        EXPECT_FALSE(a->isSimpleArray());
        checkInvariants(a);
    }
    {
        // A list of 32 with one element: two more would make it 34 with 3 present.
        ArrayObject* a = filled(32);
        // Leaves one element at index 0 while the list keeps its 32 entries, the largest size at
        // which so few elements remain in a list.
        for (uint32_t i = 1; i < 32; i++) a->delUintProperty(i);
        Atom two[] = {x, y};
        EXPECT_EQ(a->push(two, 2), 34u);
        EXPECT_FALSE(a->isDense());
        EXPECT_EQ(a->getUintProperty(32), x);
        EXPECT_EQ(a->getUintProperty(33), y);
    }
    {
        ArrayObject* a = empty();
        a->setUintProperty(3, num(3));
        // The run moves from 3 to 4 and index 0 gets the new value, with the indexes between them
        // becoming holes in the list.
        EXPECT_EQ(a->unshift(&x, 1), 5u);
        EXPECT_EQ(elements(a), "-1,_,_,_,3");
        checkInvariants(a);
    }
    {
        ArrayObject* a = empty();
        a->setLength(5);
        a->setUintProperty(2, num(2));
        // The run ends at index 2 and the length is 5, so two pops find nothing at 4 and 3 and
        // only shorten the array. The third takes the element at 2 and empties the list, which
        // resets the start to 0.
        EXPECT_EQ(a->pop(), undefinedAtom);
        EXPECT_EQ(a->getLength(), 4u);
        EXPECT_EQ(a->pop(), undefinedAtom);
        EXPECT_EQ(a->getLength(), 3u);
        EXPECT_EQ(a->pop(), num(2));
        EXPECT_EQ(a->getLength(), 2u);
        EXPECT_EQ(a->denseLength(), 0u);
        EXPECT_EQ(a->getDenseStart(), 0);
        checkInvariants(a);
    }
    {
        // Simple arrays stay simple through pushes, pops and unshifts.
        ArrayObject* a = filled(2);
        a->push(&x, 1);
        a->unshift(&y, 1);
        EXPECT_EQ(a->pop(), x);
        EXPECT_TRUE(a->isSimpleArray());
        EXPECT_EQ(elements(a), "-2,100,101");
        checkInvariants(a);
        EXPECT_EQ(empty()->pop(), undefinedAtom);
    }
    {
        // Sparse arrays take the element store; a sparse array at the top length
        // stores at 0xFFFFFFFF without changing it.
        ArrayObject* a = filled(1);
        a->setUintProperty(0xFFFFFFFE, num(5));
        EXPECT_EQ(a->getLength(), 0xFFFFFFFFu);
        // The length cannot grow past 0xFFFFFFFF, so the push returns it unchanged and the value
        // lands on an index that the length does not cover.
        EXPECT_EQ(a->push(&x, 1), 0xFFFFFFFFu);
        EXPECT_EQ(a->getUintProperty(0xFFFFFFFF), x);
        // The pop takes index 0xFFFFFFFE, the last one below the length, not the value just
        // pushed.
        EXPECT_EQ(a->pop(), num(5));
        EXPECT_EQ(a->getLength(), 0xFFFFFFFEu);
        ArrayObject* b = filled(2);
        b->setUintProperty(100, num(100));
        EXPECT_EQ(b->unshift(&x, 1), 102u);
        // Only the front is compared, because holes follow up to the element that moved from 100
        // to 101.
        EXPECT_EQ(elements(b).substr(0, 10), "-1,100,101");
        EXPECT_EQ(b->getUintProperty(101), num(100));
    }
}

TEST_F(ArrayObjectTest, InsertAtAndRemoveAt) {
    Atom x = num(-1);
    auto abc = [&] { return filled(3); };
    ArrayObject* a = abc();
    // A negative position counts from the end: 3 - 1 = 2, so the value goes in before the last
    // element and not after it.
    a->insertAt(-1, x);
    EXPECT_EQ(elements(a), "100,101,-1,102");
    EXPECT_TRUE(a->isSimpleArray());
    a = abc();
    // Positions out of range are clamped when inserting: 10 becomes 3, the end, and -10 further
    // down becomes 0.
    a->insertAt(10, x);
    EXPECT_EQ(elements(a), "100,101,102,-1");
    a = abc();
    a->insertAt(-10, x);
    EXPECT_EQ(elements(a), "-1,100,101,102");
    checkInvariants(a);
    a = abc();
    EXPECT_EQ(a->removeAt(-1), num(102));
    EXPECT_EQ(elements(a), "100,101");
    // Unlike insertAt, removal does not clamp a position past the end. It returns undefined and
    // leaves the array alone.
    EXPECT_EQ(a->removeAt(5), undefinedAtom);
    EXPECT_EQ(elements(a), "100,101");
    EXPECT_EQ(empty()->removeAt(0), undefinedAtom);
    checkInvariants(a);
    // Outside the run: the generic path over the element operations.
    ArrayObject* s = filled(2);
    s->setUintProperty(500, num(5));
    // The length was 501 and becomes 502, with the element at 500 moving to 501. The removal below
    // moves it back.
    s->insertAt(1, x);
    EXPECT_EQ(s->getLength(), 502u);
    EXPECT_EQ(s->getUintProperty(1), x);
    EXPECT_EQ(s->getUintProperty(2), num(101));
    EXPECT_EQ(s->getUintProperty(501), num(5));
    EXPECT_EQ(s->removeAt(0), num(100));
    EXPECT_EQ(s->getUintProperty(500), num(5));
    EXPECT_EQ(s->getLength(), 501u);
}

TEST_F(ArrayObjectTest, ReverseShiftConcatAndUnshiftFastPaths) {
    {
        ArrayObject* a = empty();
        a->setUintProperty(3, num(3));
        a->setUintProperty(4, num(4));
        // Reversal mirrors the run within the length. Two entries from 3 in a length of 5 start at
        // 5 - (3 + 2) = 0, and in a length of 10, as for b, at 10 - 5 = 5.
        ASSERT_TRUE(a->tryReverse());
        EXPECT_EQ(elements(a), "4,3,_,_,_");
        ArrayObject* b = empty();
        b->setUintProperty(3, num(3));
        b->setUintProperty(4, num(4));
        b->setLength(10);
        ASSERT_TRUE(b->tryReverse());
        EXPECT_EQ(elements(b), "_,_,_,_,_,4,3,_,_,_");
        checkInvariants(b);
    }
    {
        ArrayObject* a = empty();
        a->setUintProperty(2, num(2));
        Atom out = 0;
        // Index 0 lies before the run, so undefined comes out and no entry leaves the list. The
        // run's start just drops from 2 to 1.
        ASSERT_TRUE(a->tryShift(&out));
        EXPECT_EQ(out, undefinedAtom);
        EXPECT_EQ(a->getDenseStart(), 1);
        EXPECT_EQ(elements(a), "_,2");
        ArrayObject* b = filled(3);
        ASSERT_TRUE(b->tryShift(&out));
        EXPECT_EQ(out, num(100));
        EXPECT_TRUE(b->isSimpleArray());
        checkInvariants(b);
    }
    {
        ArrayObject* r = empty();
        ASSERT_TRUE(r->tryConcat(filled(2)));
        ASSERT_TRUE(r->tryConcat(filled(1)));
        EXPECT_TRUE(r->isSimpleArray());
        EXPECT_EQ(elements(r), "100,101,100");
        ArrayObject* holey = filled(3);
        holey->delUintProperty(1);
        ASSERT_TRUE(r->tryConcat(holey));
        EXPECT_TRUE(r->isDense());
        EXPECT_FALSE(r->isSimpleArray());
        EXPECT_EQ(elements(r), "100,101,100,100,_,102");
        checkInvariants(r);
        ArrayObject* far = empty();
        far->setUintProperty(200, num(1));
        // Appending 201 indexes with one element to six with five would give 207 indexes with 6
        // present. The call returns false, but the receiver has already changed to the table, so a
        // caller may not assume an untouched storage form after a refusal.
        EXPECT_FALSE(r->tryConcat(far));
        EXPECT_FALSE(r->isDense());  // too holey together: sparse, contents kept
        EXPECT_EQ(elements(r), "100,101,100,100,_,102");
    }
    {
        ArrayObject* a = filled(2);
        ASSERT_TRUE(a->tryUnshift(filled(3)));
        EXPECT_EQ(elements(a), "100,101,102,100,101");
        EXPECT_TRUE(a->isSimpleArray());
        checkInvariants(a);
        ArrayObject* from = empty();
        from->setUintProperty(1, num(7));
        from->setLength(3);
        // The source counts with its full length of 3, so the holes at 0 and 2 are inserted as
        // well and the result is no longer simple.
        ASSERT_TRUE(a->tryUnshift(from));
        EXPECT_EQ(elements(a), "_,7,_,100,101,102,100,101");
        EXPECT_FALSE(a->isSimpleArray());
        checkInvariants(a);
        // An array is not accepted as its own source.
        EXPECT_FALSE(a->tryUnshift(a));
    }
}

TEST_F(ArrayObjectTest, SpliceFastPath) {
    Atom x = num(-1), y = num(-2);
    // The temporary vector lives until the end of this full expression, so the pointer is valid
    // for the duration of the call.
    ArrayObject* xy = keep(arrayClass->newArrayFromAtoms(std::vector<Atom>{x, y}.data(), 2));
    ArrayObject* a = filled(4);
    // The arguments are the position, the number to insert, the number to delete, the source array
    // and the offset into it. The result holds the deleted elements.
    ArrayObject* removed = a->trySplice(1, 2, 2, xy, 0);
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(elements(removed), "101,102");
    EXPECT_TRUE(removed->isSimpleArray());
    EXPECT_EQ(removed->getDelegate(), arrayClass->prototypePtr());
    EXPECT_EQ(elements(a), "100,-1,-2,103");
    EXPECT_TRUE(a->isSimpleArray());
    checkInvariants(a);
    checkInvariants(removed);
    // More inserted than deleted, from an offset; fewer than asked when from runs out.
    removed = a->trySplice(4, 5, 0, xy, 1);
    EXPECT_EQ(elements(removed), "");
    EXPECT_EQ(elements(a), "100,-1,-2,103,-2");
    checkInvariants(a);
    // Everything out.
    removed = a->trySplice(0, 0, 5, xy, 2);
    EXPECT_EQ(elements(removed), "100,-1,-2,103,-2");
    EXPECT_EQ(a->getLength(), 0u);
    EXPECT_EQ(a->getDenseStart(), 0);
    checkInvariants(a);
    // A holey argument leaves a holey array; a holey source gives a holey result.
    ArrayObject* holey = filled(3);
    holey->delUintProperty(1);
    ArrayObject* b = filled(3);
    ASSERT_NE(b->trySplice(0, 3, 0, holey, 0), nullptr);
    EXPECT_EQ(elements(b), "100,_,102,100,101,102");
    EXPECT_FALSE(b->isSimpleArray());
    removed = b->trySplice(0, 0, 2, xy, 2);
    EXPECT_EQ(elements(removed), "100,_");
    EXPECT_FALSE(removed->isSimpleArray());
    checkInvariants(removed);
    checkInvariants(b);
    // Shapes it does not serve: nothing changes.
    ArrayObject* run = empty();
    run->setUintProperty(5, num(5));
    // The run covers index 5 alone. Refused in turn are a position before the run, a deletion of
    // two where one is left, the array as its own source, and a null source. Null as the result
    // means the splice was not done, not that nothing was deleted.
    EXPECT_EQ(run->trySplice(2, 0, 1, xy, 0), nullptr);
    EXPECT_EQ(run->trySplice(5, 0, 2, xy, 0), nullptr);
    EXPECT_EQ(run->trySplice(5, 0, 0, run, 0), nullptr);
    EXPECT_EQ(run->trySplice(5, 0, 0, nullptr, 0), nullptr);
    EXPECT_EQ(elements(run), "_,_,_,_,_,5");
    ArrayObject* sparse = filled(1);
    sparse->setUintProperty(1000, x);
    // A sparse array is refused both as the source and as the receiver.
    EXPECT_EQ(a->trySplice(0, 1, 0, sparse, 0), nullptr);
    EXPECT_EQ(sparse->trySplice(0, 1, 0, xy, 0), nullptr);
}

TEST_F(ArrayObjectTest, ClassMakesArraysAndInstances) {
    Atom v[] = {num(1), num(2)};
    ArrayObject* a = keep(arrayClass->newArrayFromAtoms(v, 2));
    EXPECT_TRUE(a->isSimpleArray());
    EXPECT_EQ(elements(a), "1,2");
    EXPECT_EQ(a->getDelegate(), arrayClass->prototypePtr());
    // The argument reserves room and is not a length, so the array starts out empty.
    ArrayObject* b = keep(arrayClass->newArray(10));
    EXPECT_TRUE(b->isSimpleArray());
    EXPECT_EQ(b->getLength(), 0u);
    // The prototype is an empty array, not simple.
    ArrayObject* proto = arrayClass->prototypePtr()->asArrayObject();
    ASSERT_NE(proto, nullptr);
    EXPECT_FALSE(proto->isSimpleArray());
    EXPECT_EQ(proto->getLength(), 0u);
    ArrayObject* simple = keep(ArrayClass::createSimpleInstance(arrayClass)->asArrayObject());
    EXPECT_TRUE(simple->isSimpleArray());
    // Instances for subclasses are not simple even when new, unlike those of the Array class
    // itself.
    ArrayObject* sub = keep(ArrayClass::createSubclassInstance(arrayClass)->asArrayObject());
    EXPECT_FALSE(sub->isSimpleArray());
    EXPECT_EQ(sub->getDenseStart(), 0);
    ArrayObject* sealed = keep(ArrayClass::createSealedInstance(arrayClass)->asArrayObject());
    EXPECT_EQ(sealed->getDenseStart(), 0);
}

// Class objects pick the array creators by their instance type.
TEST_F(ArrayObjectTest, ClassObjectsChooseTheArrayCreators) {
    EXPECT_EQ(arrayClass->createInstanceProc(), &ArrayClass::createSimpleInstance);
    // Builds a class object around the given instance vtable. The creator passed in is the
    // subclass one each time, so a different answer from createInstanceProc() comes from the
    // instance type.
    auto classFor = [&](VTable* ivtable) {
        VTable* cvt = keep(newNativeTestVTable(core, holder->toplevel, uint16_t(sizeof(ClassClosure)), "Sub$"));
        // Attached before the class object is constructed, so that the instance type is there when
        // the creator is picked.
        cvt->ivtable = ivtable;
        return keep(::new (ClassClosure::allocClassObject(cvt, sizeof(ClassClosure)))
                        ClassClosure(cvt, ArrayClass::createSubclassInstance));
    };
    EXPECT_EQ(classFor(subclassVT)->createInstanceProc(), &ArrayClass::createSubclassInstance);
    // Content of the newest version: ordinary storage for sealed subclasses too.
    ASSERT_TRUE(core->currentBugCompatibility()->isSet(BugCompatibility::kSealedArraySubclassStorage));
    ClassClosure* sealed = classFor(sealedVT);
    EXPECT_EQ(sealed->createInstanceProc(), &ArrayClass::createSubclassInstance);
    ArrayObject* a = keep(sealed->createInstanceProc()(sealed)->asArrayObject());
    // This start value marks storage that belongs to a sealed type instead of giving a real index.
    EXPECT_EQ(a->getDenseStart(), ArrayObject::kSealedStorage);
    // Older content: the sealed creator.
    BugCompatibility* record = core->currentBugCompatibility();
    // The record is the one the core is using, so the flags are saved and put back. A failing
    // EXPECT does not leave the function, so the restoring line still runs.
    const uint32_t flags = record->flags;
    record->flags &= ~BugCompatibility::kSealedArraySubclassStorage;
    EXPECT_EQ(classFor(sealedVT)->createInstanceProc(), &ArrayClass::createSealedInstance);
    record->flags = flags;
}

// ---- types other than Array

TEST_F(ArrayObjectTest, SealedArraysAndSealedStorage) {
    Atom x = num(-1);
    // An instance made for older content: its own methods work, the property
    // operations see a sealed object.
    SealedArrayObject* s = keep(SealedArrayObject::create(sealedVT, nullptr));
    EXPECT_EQ(s->getDenseStart(), 0);
    EXPECT_EQ(s->push(&x, 1), 1u);
    EXPECT_EQ(s->getLength(), 1u);
    // The element was stored by push, yet reading it by index raises a ReferenceError, because
    // property access treats the object as sealed.
    CaughtError e = catchScriptError(core, [&] { s->getUintProperty(0); });
    EXPECT_EQ(e.classNumber, Toplevel::kReferenceErrorClass);
    EXPECT_EQ(e.id, 1069);
    e = catchScriptError(core, [&] { s->setUintProperty(0, x); });
    EXPECT_EQ(e.classNumber, Toplevel::kReferenceErrorClass);
    EXPECT_EQ(e.id, 1056);
    EXPECT_FALSE(s->hasUintProperty(0));
    EXPECT_FALSE(s->delUintProperty(0));
    // Ignored without an error: the length stays 1 and the pop below still finds the element.
    s->setLength(0);
    EXPECT_EQ(s->getLength(), 1u);
    EXPECT_EQ(s->pop(), x);
    s->push(&x, 1);
    ArrayObject* xs = filled(2);
    ASSERT_NE(s->trySplice(1, 2, 0, xs, 0), nullptr);
    EXPECT_EQ(s->getLength(), 3u);
    // Inserting worked above, but deleting an element raises the same error 1069 as an indexed
    // read.
    e = catchScriptError(core, [&] { s->trySplice(0, 0, 1, xs, 0); });
    EXPECT_EQ(e.classNumber, Toplevel::kReferenceErrorClass);
    EXPECT_EQ(e.id, 1069);

    // The plain type for a non-dynamic class: storage that may not grow.
    ArrayObject* a = keep(ArrayObject::create(sealedVT, nullptr, 0, false));
    EXPECT_EQ(a->getDenseStart(), ArrayObject::kSealedStorage);
    // Push and unshift raise error 1056, while the length change after them is ignored silently
    // and pop gives undefined.
    e = catchScriptError(core, [&] { a->push(&x, 1); });
    EXPECT_EQ(e.id, 1056);
    e = catchScriptError(core, [&] { a->unshift(&x, 1); });
    EXPECT_EQ(e.id, 1056);
    a->setLength(10);
    EXPECT_EQ(a->getLength(), 0u);
    EXPECT_EQ(a->pop(), undefinedAtom);
}

TEST_F(ArrayObjectTest, LengthPropertyOfExactArraysAndPrintedForm) {
    ArrayObject* a = filled(4);
    EXPECT_EQ(a->getLengthProperty(), 4u);
    a->setLengthProperty(2);
    EXPECT_EQ(elements(a), "100,101");
    std::string printed;
    // Collects the printed text. Both overloads are needed, since the writer may pass terminated
    // text or text with a length.
    struct Sink : OutputStream {
        std::string* out;
        void write(const char* t) override { *out += t; }
        void write(const char* t, size_t n) override { out->append(t, n); }
    } sink;
    sink.out = &printed;
    TextWriter w(core);
    w.setStream(&sink);
    a->print(w);
    EXPECT_EQ(printed.substr(0, 3), "[]@");
    // What follows "[]@" is the array's address in hexadecimal, so it is parsed in base 16 and
    // compared with the pointer.
    EXPECT_EQ(std::stoull(printed.substr(3), nullptr, 16), reinterpret_cast<uintptr_t>(a));
}

// ---- entry points of compiled code

TEST_F(ArrayObjectTest, CompiledCodeEntryPoints) {
    ArrayObject* a = filled(3);
    EXPECT_EQ(ArrayObject_getIntProperty(a, 1), num(101));
    EXPECT_EQ(ArrayObject_getUintProperty(a, 2), num(102));
    EXPECT_EQ(ArrayObject_getDoubleProperty(a, 2.0), num(102));
    // Negative zero is equal to zero and must reach element 0, not a separate name.
    EXPECT_EQ(ArrayObject_getDoubleProperty(a, -0.0), num(100));
    // Neither -1 nor 1.5 is an index, so both become named properties and leave length and
    // simplicity alone. The double 3.0 is a whole number and appends element 3.
    ArrayObject_setIntProperty(a, -1, num(1));
    ArrayObject_setDoubleProperty(a, 1.5, num(2));
    ArrayObject_setDoubleProperty(a, 3.0, num(3));
    ArrayObject_setUintProperty(a, 4, num(4));
    EXPECT_EQ(a->getAtomProperty(name("-1")), num(1));
    EXPECT_EQ(ArrayObject_getIntProperty(a, -1), num(1));
    EXPECT_EQ(ArrayObject_getDoubleProperty(a, 1.5), num(2));
    EXPECT_EQ(elements(a), "100,101,102,3,4");
    EXPECT_TRUE(a->isSimpleArray());
    EXPECT_EQ(a->getSimpleLength(), 5u);
    // Compiled code reads below simpleLength from the list without a call.
    const AtomList* list = reinterpret_cast<const AtomList*>(reinterpret_cast<const char*>(a) +
                                                             ArrayObject::offsetOfDenseList());
    EXPECT_EQ(list->get(3), num(3));
    EXPECT_EQ(*reinterpret_cast<const uint32_t*>(reinterpret_cast<const char*>(a) + ArrayObject::offsetOfSimpleLength()),
              5u);
}

// ---- the collector

// Stores fresh strings, held by nothing else, while the array is already marked.
TEST_F(ArrayObjectTest, StoresIntoAMarkedArrayReachTheCollector) {
    remake(GCConfig::kIncremental);
    ArrayObject* a = filled(4);
    ArrayObject* sparse = filled(2);
    sparse->setUintProperty(1000, num(0));
    gc->collect(false);
    gc->startIncrementalMark();
    const AtomList* list =
        reinterpret_cast<const AtomList*>(reinterpret_cast<const char*>(a) + ArrayObject::offsetOfDenseList());
    // Marks in slices until the list's storage and the table's storage are both done. The marker
    // has no reason of its own to visit them again, so a value stored from here on survives only
    // if the store itself tells the collector.
    while (!GC::isMarked(list->storage()) || !GC::isMarked(sparse->getTable()->storage()))
        gc->incrementalMarkSlice();
    std::vector<GCWeakReference*> refs;
    // Kept out of line so that the string pointers live in a frame that is gone before marking
    // finishes, and do not linger in the test's own frame.
    [&]() __attribute__((noinline)) {
        auto fresh = [&](int i) {
            String* s = core->newStringLatin1(("fresh " + std::to_string(i)).c_str());
            // A weak reference shows later whether the string survived without keeping it alive.
            refs.push_back(gc->getWeakReference(s));
            return s->toAtom();
        };
        a->setUintProperty(1, fresh(1));    // inside the run
        a->setUintProperty(4, fresh(2));    // appended
        Atom two[] = {fresh(3), fresh(4)};
        a->unshift(two, 2);                 // moved
        a->insertAt(3, fresh(5));
        sparse->setUintProperty(5, fresh(6));  // into the table
    }();
    gc->finishIncrementalMark(false, true);
    for (GCWeakReference* w : refs) EXPECT_NE(w->get(), nullptr);
    // From 100,101,102,103 the store at 1 replaces 101 and the append adds "fresh 2". The unshift
    // then puts "fresh 3" and "fresh 4" in front, and the insert at 3 places "fresh 5" before
    // "fresh 1".
    EXPECT_EQ(elements(a), "fresh 3,fresh 4,100,fresh 5,fresh 1,102,103,fresh 2");
    EXPECT_EQ(text(core->string(sparse->getUintProperty(5))), "fresh 6");
}

// A collection at every allocation: the list, its moves and the switch to the table
// must keep every element.
TEST_F(ArrayObjectTest, ElementsSurviveACollectionAtEveryAllocation) {
    remake(GCConfig::kGreedy);
    ArrayObject* a = empty();
    auto str = [&](int i) { return core->newStringLatin1(std::to_string(i).c_str())->toAtom(); };
    for (int i = 0; i < 40; i++) {
        Atom v = str(i);
        a->push(&v, 1);
    }
    // Each value goes to the front, so the first one, 0, ends at index 9 and -9 at index 0. The 40
    // pushed values then begin at index 10, which is how the loops at the end compute their
    // indexes.
    for (int i = 0; i < 10; i++) {
        Atom v = str(-i);
        a->unshift(&v, 1);
    }
    a->setUintProperty(1000, str(1000));  // sparse now
    ASSERT_FALSE(a->isDense());
    // One more collection after the switch, so that the elements must also be reachable through
    // the table.
    gc->collect(false);
    for (int i = 0; i < 40; i++) EXPECT_EQ(text(core->string(a->getUintProperty(uint32_t(10 + i)))), std::to_string(i));
    for (int i = 0; i < 10; i++) EXPECT_EQ(text(core->string(a->getUintProperty(uint32_t(9 - i)))), std::to_string(-i));
    EXPECT_EQ(text(core->string(a->getUintProperty(1000))), "1000");
}

// An observer that asks for the size while the array is still being made hears of its
// blocks once it is complete.
TEST_F(ArrayObjectTest, EarlySizeQueryIsAnsweredAfterConstruction) {
    // The first block it hears of is the array's own; the list's comes next, while the
    // array is being made.
    EarlySizeObserver observer(1);
    gc->setMemoryObserver(&observer);
    // Asking for room for 100 elements makes the list allocate its block while the array is still
    // under construction.
    ArrayObject* a = keep(ArrayObject::create(arrayVT, nullptr, 100, true));
    // Unhooked before the checks, because the observer is a local object and should hear of
    // nothing but this creation.
    gc->setMemoryObserver(nullptr);
    EXPECT_TRUE(observer.asked);
    // The unfinished array reports no size. Once complete, it is announced exactly once as
    // resized, and its real size then covers the object and the room for 100 atoms.
    EXPECT_EQ(observer.earlySize, 0u);
    EXPECT_EQ(observer.resized, std::vector<const void*>{a});
    ASSERT_FALSE(observer.blocks.empty());
    EXPECT_EQ(observer.blocks[0].first, a);
    EXPECT_GT(a->bytesUsed(), sizeof(ArrayObject) + 100 * sizeof(Atom));
}

}  // namespace
}  // namespace corvex
