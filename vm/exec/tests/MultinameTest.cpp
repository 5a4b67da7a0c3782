#include "vm/exec/Multiname.h"

#include "vm/core/tests/VMTestCore.h"

namespace corvex {
namespace {

class MultinameTest : public VMTest {
protected:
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
    EXPECT_EQ(t->capacity(), 8);
    t->put(core->internInt(6), pub, 106);  // (6 + 1) x 5 >= 32
    EXPECT_EQ(t->capacity(), 16);
    int seen = 0;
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
    Multiname q(pkg("flash.display"), core->internStringLatin1("Sprite"));
    EXPECT_EQ(printed(q), "flash.display::Sprite");

    Multiname other(pkg("a"), core->internStringLatin1("x"));
    Multiname pattern(set, core->internStringLatin1("x"));
    EXPECT_TRUE(pattern.matches(&other));
    EXPECT_FALSE(attr.matches(&other));  // attribute flags differ
    EXPECT_TRUE(any.matches(&other));
}

}  // namespace
}  // namespace corvex
