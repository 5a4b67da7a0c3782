#include "vm/core/AtomTableObject.h"

#include "vm/core/tests/VMTestCore.h"

namespace corvex {
namespace {

class AtomTableObjectTest : public VMTest {
protected:
    Atom i(int v) { return core->intToAtom(v); }
};

TEST_F(AtomTableObjectTest, StrongTable) {
    AtomTableObject* t = AtomTableObject::create(gc.get(), 2);
    String* k = str("key");
    t->add(k->toAtom(), i(5));
    EXPECT_EQ(t->get(k->toAtom()), i(5));
    EXPECT_TRUE(t->contains(k->toAtom()));
    EXPECT_FALSE(t->weakKeys());
    EXPECT_EQ(t->bytesUsed(), gcSizeOf(t) + t->table.capacity() * 8);
    EXPECT_EQ(t->remove(k->toAtom()), i(5));
    EXPECT_FALSE(t->contains(k->toAtom()));
}

// The stack is not scanned in the collections below: a root holds the tables and the
// objects that must live, each also counted as a collected holder would count it.
TEST_F(AtomTableObjectTest, WeakKeysAndValuesLetTheirObjectsGo) {
    void** roots = new void*[4]();
    GCRoot* root = new GCRoot(gc.get(), roots, sizeof(void*) * 4);
    WeakKeyAtomTable* wk = WeakKeyAtomTable::create(gc.get(), 4);
    WeakValueAtomTable* wv = WeakValueAtomTable::create(gc.get(), 4);
    roots[0] = wk;
    roots[1] = wv;
    String* live = str("live key");
    live->incrementRef();
    roots[2] = live;
    wk->add(live->toAtom(), i(1));
    wk->add(str("dead key")->toAtom(), i(2));
    wk->add(i(42), i(3));  // int keys are kept as they are
    wv->add(i(1), live->toAtom());
    wv->add(i(2), str("dead value")->toAtom());
    EXPECT_EQ(wv->get(i(1)), live->toAtom());
    gc->collect(false);
    gc->collect(false);
    EXPECT_EQ(wk->get(live->toAtom()), i(1));
    EXPECT_EQ(wk->get(i(42)), i(3));
    int entries = 0;
    for (int n = wk->next(0); n; n = wk->next(n)) entries++;
    EXPECT_EQ(entries, 2);  // the dead key was dropped on the walk
    EXPECT_EQ(wv->get(i(1)), live->toAtom());
    EXPECT_EQ(wv->get(i(2)), undefinedAtom);
    EXPECT_FALSE(wv->contains(i(2)));
    EXPECT_TRUE(wk->weakKeys() && wv->weakValues());
    delete root;
    delete[] roots;
}

}  // namespace
}  // namespace corvex
