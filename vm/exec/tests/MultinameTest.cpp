/*
 * Checks how qualified names are stored in a lookup table, printed, matched and counted by the
 * collector. The fixture builds interned namespaces and turns a name into text; the table tests
 * put values under such namespaces and look them up by one namespace, by a set or by name alone.
 * The ownership tests copy names into NameBox, a collected object whose trace method marks what
 * its names point to and whose destructor gives the counts back. The stress test keeps a plain C++
 * record beside the box and compares the two after a collection.
 */
#include "vm/exec/Multiname.h"

#include <random>
#include <string>
#include <vector>

#include "vm/core/tests/VMTestCore.h"

namespace corvex {
namespace {

class MultinameTest : public VMTest {
protected:
    // Interned, so that two calls with one URI and version can stand for the same namespace; the
    // matching test builds pkg("a") twice and expects a match.
    Namespace* pkg(const char* uri, int32_t api = 0) {
        return core->internNamespace(
            Namespace::create(gc.get(), undefinedAtom, core->internStringLatin1(uri), Namespace::NS_Public, api));
    }
    std::string printed(const Multiname& m, int form = 0) {
        StringBuilder sb(gc.get());
        TextWriter w(core);
        w.setSink(&sb);
        m.print(w, form);
        return sb.c_str();
    }
};

TEST_F(MultinameTest, VersionsAndAmbiguity) {
    MultinameHashtable* t = MultinameHashtable::create(gc.get(), 8, false);
    String* x = core->internStringLatin1("x");
    t->put(x, pkg("p", 5), 42);
    // A value put under version 5 is seen from version 7 but not from version 3, where the lookup
    // gives 0 for nothing found.
    EXPECT_EQ(t->get(x, pkg("p", 7)), 42u);
    EXPECT_EQ(t->get(x, pkg("p", 3)), 0u);

    String* y = core->internStringLatin1("y");
    Namespace* a = pkg("a");
    Namespace* b = pkg("b");
    t->put(y, a, 1);
    t->put(y, b, 2);
    NamespaceSet* both = NamespaceSet::create(gc.get(), 2);
    both->setNsAt(0, a);
    both->setNsAt(1, b);
    // y has the value 1 in a and 2 in b, so a lookup through both cannot choose. In the second
    // table both hold 9, and equal values are no conflict.
    EXPECT_EQ(t->getMulti(y, both)->value, MultinameHashtable::kAmbiguous);
    MultinameHashtable* same = MultinameHashtable::create(gc.get(), 8, false);
    same->put(y, a, 9);
    same->put(y, b, 9);
    EXPECT_EQ(same->getMulti(y, both)->value, 9u);
    NamespaceSet* none = NamespaceSet::create(gc.get(), 0);
    EXPECT_EQ(t->getMulti(y, none)->value, 0u);
    Multiname m(both, y);
    EXPECT_EQ(t->getMultiname(m), MultinameHashtable::kAmbiguous);
}

TEST_F(MultinameTest, GrowthAndIteration) {
    MultinameHashtable* t = MultinameHashtable::create(gc.get(), 8, false);
    Namespace* pub = core->getPublicNamespace();
    for (int k = 0; k < 6; k++) t->put(core->internInt(k), pub, uintptr_t(k + 100));
    // By the rule quoted below, the sixth put computed (5 + 1) x 5 = 30, still under 32, so the
    // table kept its 8 places.
    EXPECT_EQ(t->capacity(), 8);
    t->put(core->internInt(6), pub, 106);  // (6 + 1) x 5 >= 32
    EXPECT_EQ(t->capacity(), 16);
    int seen = 0;
    // Index 0 both starts the walk and ends it, so no entry is reported at 0.
    for (int i = t->next(0); i; i = t->next(i)) {
        EXPECT_EQ(t->valueAt(i), t->get(t->keyAt(i), pub));
        seen++;
    }
    EXPECT_EQ(seen, 7);
    Namespace* found = nullptr;
    EXPECT_EQ(t->getName(core->internInt(3), &found), 103u);
    EXPECT_EQ(found, pub);
}

TEST_F(MultinameTest, PrintedFormsAndMatching) {
    NamespaceSet* set = NamespaceSet::create(gc.get(), 2);
    set->setNsAt(0, core->getPublicNamespace());
    set->setNsAt(1, pkg("a"));
    EXPECT_TRUE(set->containsPublic());
    Multiname attr(set, core->internStringLatin1("x"));
    attr.flags |= Multiname::ATTR;
    EXPECT_EQ(printed(attr), "@{public,a}::x");
    Multiname rt;
    rt.flags = Multiname::RTNS;
    rt.name = core->internStringLatin1("x");
    EXPECT_EQ(printed(rt), "[]::x");
    Multiname any;
    EXPECT_EQ(printed(any), "*::*");
    Multiname q(pkg("kestrel.display"), core->internStringLatin1("Sprite"));
    EXPECT_EQ(printed(q), "kestrel.display::Sprite");

    Multiname other(pkg("a"), core->internStringLatin1("x"));
    Multiname pattern(set, core->internStringLatin1("x"));
    EXPECT_TRUE(pattern.matches(&other));
    EXPECT_FALSE(attr.matches(&other));  // attribute flags differ
    EXPECT_TRUE(any.matches(&other));
}

// Multinames inside a collected object, traced exactly.
struct NameBox : GCFinalizedObject {
    static constexpr int kCount = 32;
    // Exact tracing hands the marking to gcTrace and the finalizer flag lets the destructor run,
    // so these flags and the two overrides belong together.
    static constexpr uint32_t kFlags = GCAllocFlags::Zero | GCAllocFlags::ContainsPointers |
                                       GCAllocFlags::Finalized | GCAllocFlags::ExactlyTraced;
    Multiname names[kCount];
    static NameBox* make(GC* gc) { return new (gc, kFlags) NameBox; }
    // Both pointers of a name must be marked, and ns holds either a namespace or a set. The
    // unnamed size is ignored because the 32 names are marked in one call.
    bool gcTrace(GC* gc, size_t) override {
        for (const Multiname& m : names) {
            gc->markItem(m.name);
            gc->markItem(m.ns);
        }
        return false;
    }
    ~NameBox() override {
        for (Multiname& m : names) m.clear();
    }
};

TEST_F(MultinameTest, CopyIntoCollectedObjectCountsAndClearReleases) {
    NameBox* box = NameBox::make(gc.get());
    String* name = str("local");
    Namespace* ns = Namespace::create(gc.get(), undefinedAtom, str("uri"), Namespace::NS_Public, 0);
    NamespaceSet* set = NamespaceSet::create(gc.get(), ns);
    // Taken after the set is made, so whatever creation added is already in the baseline and later
    // changes come from the copies alone.
    const uint32_t nsBase = ns->refCount();

    Multiname onStack;
    onStack.setMultiname(Multiname(ns, name));  // not in a collected object: nothing counted
    EXPECT_EQ(name->refCount(), 0u);
    EXPECT_EQ(ns->refCount(), nsBase);

    box->names[0].setMultiname(onStack);
    EXPECT_EQ(box->names[0].name, name);
    EXPECT_EQ(box->names[0].ns, ns);
    EXPECT_EQ(box->names[0].flags, uint32_t(Multiname::QNAME));
    EXPECT_EQ(name->refCount(), 1u);
    EXPECT_EQ(ns->refCount(), nsBase + 1);
    box->names[1].setMultiname(box->names[0]);
    EXPECT_EQ(name->refCount(), 2u);

    // A set replaces the namespace: the namespace is released, the set is not counted.
    box->names[0].setMultiname(Multiname(set, name));
    EXPECT_EQ(box->names[0].getNsset(), set);
    // names[0] dropped its count on ns and names[1] still has one. name stays at 2 because the
    // replacement uses the same string.
    EXPECT_EQ(ns->refCount(), nsBase + 1);
    EXPECT_EQ(name->refCount(), 2u);
    box->names[0].clear();
    box->names[1].clear();
    EXPECT_EQ(name->refCount(), 0u);
    EXPECT_EQ(ns->refCount(), nsBase);
    EXPECT_EQ(box->names[1].name, nullptr);
    EXPECT_EQ(box->names[1].flags, 0u);
}

TEST_F(MultinameTest, NamespaceSizeIsTheRecordWhateverItsStrings) {
    String* uri = str("http://example.org/some/long/uri");
    Namespace* ns = Namespace::create(gc.get(), undefinedAtom, uri, Namespace::NS_Public, 0);
    EXPECT_EQ(ns->bytesUsed(), 40u);
    String* prefix = core->internStringLatin1("ex");
    Namespace* prefixed = Namespace::create(gc.get(), prefix->toAtom(), uri, Namespace::NS_Public, 0);
    EXPECT_EQ(prefixed->bytesUsed(), 40u);
    Namespace* shortUri = Namespace::create(gc.get(), undefinedAtom, str("u"), Namespace::NS_Public, 0);
    EXPECT_EQ(shortUri->bytesUsed(), 40u);
}

// Under the collector's stress setting, copies into a collected object go on while
// incremental marking runs; nothing the object holds may be lost.
TEST_F(MultinameTest, CopiesKeepNamesAliveUnderStress) {
    GCConfig config;
    config.initialSize = 1;
    make(config);
    gc->policy.setStressStep(512);
    // The box is reached through a registered heap cell, so a root keeps it alive and not the
    // chance of a pointer on the stack.
    NameBox** holder = new NameBox*[1];
    GCRoot* root = new GCRoot(gc.get(), holder, sizeof(NameBox*));
    holder[0] = NameBox::make(gc.get());
    NameBox* box = holder[0];
    struct Expect {
        std::string name, uri;
        bool set = false;
    };
    std::vector<Expect> expect(NameBox::kCount);
    std::mt19937 rng(11);
    int markingSteps = 0;
    for (int step = 0; step < 40000; step++) {
        const size_t i = rng() % NameBox::kCount;
        switch (rng() % 3) {
            case 0:
            case 1: {
                const bool asSet = rng() % 2;
                // The step number makes the strings distinct, so a string freed and reused would
                // show up as wrong text in the final check.
                Expect e{"n" + std::to_string(step), "u" + std::to_string(step), asSet};
                String* name = str(e.name.c_str());
                if (asSet) {
                    // Set members are not counted: like the reader's, they are interned.
                    Namespace* ns = core->internNamespace(core->newPublicNamespace(str(e.uri.c_str())));
                    box->names[i].setMultiname(Multiname(NamespaceSet::create(gc.get(), ns), name));
                } else {
                    Namespace* ns =
                        Namespace::create(gc.get(), undefinedAtom, str(e.uri.c_str()), Namespace::NS_Public, 0);
                    box->names[i].setMultiname(Multiname(ns, name));
                }
                expect[i] = e;
                break;
            }
            default: {
                const size_t j = rng() % NameBox::kCount;
                // i and j can be equal, so copying a name onto itself must leave it intact.
                box->names[i].setMultiname(box->names[j]);
                expect[i] = expect[j];
                break;
            }
        }
        core->newStringLatin1("garbage garbage garbage garbage");
        // Adds 1 for a step that ends while marking is under way; the later bound of 1000 shows
        // that copies really overlapped with it.
        markingSteps += gc->isMarking();
    }
    EXPECT_GT(markingSteps, 1000);
    gc->collect(false);
    for (size_t i = 0; i < size_t(NameBox::kCount); i++) {
        const Multiname& m = box->names[i];
        // An empty record means the slot was not written, or was last copied from such a slot.
        if (expect[i].name.empty()) {
            EXPECT_EQ(m.name, nullptr);
            continue;
        }
        ASSERT_NE(m.name, nullptr);
        EXPECT_EQ(text(m.name), expect[i].name);
        EXPECT_EQ(m.getNsset() != nullptr, expect[i].set);
        ASSERT_NE(m.getNamespace(0), nullptr);
        EXPECT_EQ(text(m.getNamespace(0)->getURI()), expect[i].uri);
    }
    // The root goes first, because it still refers to the memory that holder owns.
    delete root;
    delete[] holder;
}

}  // namespace
}  // namespace corvex
