/*
 * Checks a script object through its C++ interface: dynamic properties, declared slots, calls and
 * conversions, text forms, memory reports and destruction. The tests take objects of a shared
 * sealed or dynamic type, or declare a type of their own, then often store through one access path
 * and read back through another, so that both must agree on the key and the storage. Errors are
 * caught and compared by class and number. Objects made through the fixture's helpers stay alive
 * until the fixture lets go of them, while the destruction test makes its object by hand to delete
 * it.
 */
#include "vm/core/ScriptObject.h"

#include <cstdio>
#include <string>
#include <vector>

#include "vm/core/AtomHashtable.h"
#include "vm/core/MemoryObserver.h"
#include "vm/exec/tests/ScriptObjectFixture.h"

namespace corvex {
namespace {

// ---- dynamic properties

TEST_F(ScriptObjectTest, IndexLikeNamesShareTheIntegerKey) {
    ScriptObject* o = dyn();
    // Stored by text and read by integer: the canonical index text "7" becomes the integer key 7,
    // so all these ways of asking reach one entry.
    o->setAtomProperty(key("7"), s("seven"));
    EXPECT_EQ(textOf(o->getAtomProperty(core->intToAtom(7))), "seven");
    EXPECT_EQ(textOf(o->getUintProperty(7)), "seven");
    EXPECT_TRUE(o->hasUintProperty(7));
    EXPECT_TRUE(o->hasAtomProperty(key("7")));

    // Not canonical indexes, or too large: keyed by their text.
    for (const char* n : {"07", "7.0", "268435456", "-1", ""}) {
        SCOPED_TRACE(n);
        // Each name stores its own text, so the value read back tells which entry was reached. 07
        // and 7.0 are not how 7 is written, and 268435456 is 2^28, already too large for an
        // integer key.
        o->setAtomProperty(key(n), s(n));
        EXPECT_EQ(textOf(o->getAtomProperty(key(n))), n);
    }
    // Had "07" or "7.0" been taken for the number 7, this entry would have been overwritten.
    EXPECT_EQ(textOf(o->getUintProperty(7)), "seven");
    // 2^28 goes through the interned text.
    EXPECT_EQ(textOf(o->getUintProperty(268435456u)), "268435456");
    // 0xFFFFFFF0 is 4294967280, far past the integer keys, so the integer store and delete must
    // meet the entry that the decimal text names.
    o->setUintProperty(0xFFFFFFF0u, s("big"));
    EXPECT_EQ(textOf(o->getAtomProperty(key("4294967280"))), "big");
    EXPECT_TRUE(o->delUintProperty(0xFFFFFFF0u));
    EXPECT_FALSE(o->hasAtomProperty(key("4294967280")));

    // A name that was never interned cannot be a key.
    o->setAtomProperty(key("70"), zeroIntAtom);
    // The integer key 70 exists, yet a fresh string with the same characters does not find it: the
    // lookup neither interns the text nor reads it as a number.
    EXPECT_FALSE(o->hasAtomProperty(s("70")));
    EXPECT_FALSE(o->hasAtomProperty(nullStringAtom));

    EXPECT_TRUE(o->deleteAtomProperty(key("7")));
    EXPECT_FALSE(o->hasUintProperty(7));
    EXPECT_EQ(o->getUintProperty(7), undefinedAtom);
    // Deleting what is not there still succeeds on a dynamic object.
    EXPECT_TRUE(o->deleteAtomProperty(key("absent")));
    EXPECT_TRUE(o->delUintProperty(12));
}

TEST_F(ScriptObjectTest, SealedObjectsReadOnlyThroughTheirDelegates) {
    // Both objects share this delegate, so a difference between their answers comes from sealed
    // against dynamic and not from what the delegate holds.
    ScriptObject* proto = dyn();
    proto->setAtomProperty(key("p"), s("from proto"));
    proto->setUintProperty(3, s("three"));
    ScriptObject* o = sealed(proto);
    ScriptObject* d = dyn(proto);

    EXPECT_EQ(textOf(o->getAtomProperty(key("p"))), "from proto");
    EXPECT_EQ(textOf(d->getAtomProperty(key("p"))), "from proto");
    // A name found nowhere along the delegates is an error on a sealed object but undefined on a
    // dynamic one.
    expectError(fails([&] { o->getAtomProperty(key("missing")); }), Toplevel::kReferenceErrorClass, 1069);
    EXPECT_EQ(d->getAtomProperty(key("missing")), undefinedAtom);

    // Writes fail with 1056; deletes and tests answer false without an error.
    expectError(fails([&] { o->setAtomProperty(key("p"), zeroIntAtom); }), Toplevel::kReferenceErrorClass, 1056);
    expectError(fails([&] { o->setUintProperty(1, zeroIntAtom); }), Toplevel::kReferenceErrorClass, 1056);
    expectError(fails([&] { o->setAtomPropertyIsEnumerable(key("p"), false); }), Toplevel::kReferenceErrorClass,
                1056);
    EXPECT_FALSE(o->deleteAtomProperty(key("p")));
    EXPECT_FALSE(o->delUintProperty(3));
    // The has tests ask about the object itself: p and 3 can be read through the delegate, but
    // they are not the object's own.
    EXPECT_FALSE(o->hasAtomProperty(key("p")));
    EXPECT_FALSE(o->hasUintProperty(3));
    EXPECT_FALSE(o->getAtomPropertyIsEnumerable(key("p")));
    // Zero ends an enumeration, so a walk over a sealed object stops at once.
    EXPECT_EQ(o->nextNameIndex(0), 0);
    EXPECT_EQ(o->nextName(1), nullStringAtom);
    EXPECT_EQ(o->nextValue(1), undefinedAtom);

    // Index reads: the delegate's value when the index text is interned.
    EXPECT_EQ(textOf(o->getUintProperty(3)), "three");
    // An index whose text was never interned names nothing, and interns nothing.
    String* none = nullptr;
    // What follows depends on this text being new to the intern table, so the test stops here if
    // something has interned it already.
    ASSERT_FALSE(core->findInternedUint32(918273, &none));
    EXPECT_EQ(o->getUintProperty(918273), undefinedAtom);
    EXPECT_FALSE(core->findInternedUint32(918273, &none));
    // Once the text is interned, the same read on the same object becomes a real lookup along the
    // delegates, finds nothing and throws.
    core->internUint32(918273);
    expectError(fails([&] { o->getUintProperty(918273); }), Toplevel::kReferenceErrorClass, 1069);
}

TEST_F(ScriptObjectTest, EnumerationWalksTheTableAndSkipsDontEnum) {
    ScriptObject* o = dyn();
    EXPECT_EQ(o->nextNameIndex(0), 0);
    o->setAtomProperty(key("a"), s("A"));
    // The integer is stored between two text names, so its first place in the walk below cannot
    // come from the order of insertion.
    o->setUintProperty(5, s("five"));
    o->setAtomProperty(key("hidden"), s("H"));
    o->setAtomPropertyIsEnumerable(key("hidden"), false);
    EXPECT_FALSE(o->getAtomPropertyIsEnumerable(key("hidden")));
    EXPECT_TRUE(o->getAtomPropertyIsEnumerable(key("a")));
    // A hidden property is still there.
    EXPECT_TRUE(o->hasAtomProperty(key("hidden")));
    EXPECT_EQ(textOf(o->getAtomProperty(key("hidden"))), "H");

    std::vector<std::string> seen;
    // Zero both starts the walk and ends it; each index that comes back is used for the name and
    // the value and then passed in again.
    int32_t i = 0;
    while ((i = o->nextNameIndex(i)) != 0) seen.push_back(textOf(o->nextName(i)) + "=" + textOf(o->nextValue(i)));
    // Integer keys come first, as integers.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "5=five");
    EXPECT_EQ(seen[1], "a=A");
    // The name keeps its integer kind, which the text comparison above could not tell from a
    // string "5".
    EXPECT_TRUE(atomIsIntptr(o->nextName(1)));
    // Position 3, asked for directly, gives the null string for name and value alike, unlike the
    // undefined value that a sealed object answers.
    EXPECT_EQ(o->nextName(3), nullStringAtom);
    EXPECT_EQ(o->nextValue(3), nullStringAtom);

    o->setAtomPropertyIsEnumerable(key("hidden"), true);
    EXPECT_TRUE(o->getAtomPropertyIsEnumerable(key("hidden")));
}

TEST_F(ScriptObjectTest, MultinamesReachDynamicPropertiesOnlyWhenPublic) {
    ScriptObject* o = dyn();
    o->setAtomProperty(key("x"), s("X"));
    // Its kind is NS_Public too, but its name is pkg, so it is not the public namespace under
    // which dynamic properties are found.
    Namespace* other = core->newNamespace(key("pkg"), Namespace::NS_Public);
    Namespace* pub = core->getPublicNamespace();
    // The public namespace stands second, so a match needs a search of the whole set and not just
    // a look at its first member.
    NamespaceSet* withPublic = NamespaceSet::create(gc.get(), 2);
    withPublic->setNsAt(0, other);
    withPublic->setNsAt(1, pub);
    NamespaceSet* withoutPublic = NamespaceSet::create(gc.get(), other);
    String* x = core->internStringLatin1("x");

    struct Case {
        const char* what;
        Multiname m;
        int32_t getError;  // 0: reaches the property
    };
    Multiname attr(pub, x);
    // Namespace and name would fit here and in the next multiname; the flag alone must keep them
    // from reaching x.
    attr.flags |= Multiname::ATTR;
    Multiname rtname(pub, x);
    rtname.flags |= Multiname::RTNAME;
    Multiname nameless(pub, nullptr);
    const Case cases[] = {{"public", Multiname(pub, x), 0},
                          {"set with public", Multiname(withPublic, x), 0},
                          {"set without public", Multiname(withoutPublic, x), 1081},
                          {"other namespace", Multiname(other, x), 1069},
                          {"attribute", attr, 1069},
                          {"run-time name", rtname, 1069},
                          {"no name", nameless, 1069}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Multiname* m = &c.m;
        if (c.getError == 0) {
            EXPECT_EQ(textOf(o->getMultinameProperty(m)), "X");
            EXPECT_TRUE(o->hasMultinameProperty(m));
            o->setMultinameProperty(m, s("Y"));
            EXPECT_EQ(textOf(o->getAtomProperty(key("x"))), "Y");
            // Puts X back, since the next case reads the property through its own multiname and
            // expects the original value.
            o->setAtomProperty(key("x"), s("X"));
        } else {
            // The failed read tells the cases apart: 1081 for a set that lacks the public
            // namespace, 1069 for the others. A failed write gives 1056 for all of them.
            expectError(fails([&] { o->getMultinameProperty(m); }), Toplevel::kReferenceErrorClass, c.getError);
            expectError(fails([&] { o->setMultinameProperty(m, zeroIntAtom); }), Toplevel::kReferenceErrorClass,
                        1056);
            EXPECT_FALSE(o->hasMultinameProperty(m));
            EXPECT_FALSE(o->deleteMultinameProperty(m));
        }
    }
    Multiname m(pub, x);
    EXPECT_TRUE(o->deleteMultinameProperty(&m));
    EXPECT_FALSE(o->hasAtomProperty(key("x")));
    // A sealed object refuses even a public store, and a delete answers false.
    ScriptObject* closed = sealed();
    expectError(fails([&] { closed->setMultinameProperty(&m, zeroIntAtom); }), Toplevel::kReferenceErrorClass, 1056);
    EXPECT_FALSE(closed->deleteMultinameProperty(&m));
}

// ---- slots

TEST_F(ScriptObjectTest, SlotStoresConvertToTheDeclaredType) {
    // Foo has to be named, resolved and defined in the pool before the type below is resolved,
    // because slot p refers to its type by that name.
    Traits* foo = type(pool, object, {});
    foo->setName(core->internStringLatin1("Foo"), core->getPublicNamespace());
    resolve(foo);
    define(pool, name("Foo"), foo);
    // A type of 0 leaves a slot untyped: any keeps undefined as it is, while x, declared as
    // Object, turns it into null.
    Traits* t = type(pool, object,
                     {TraitSpec::slot(name("i"), name("int")), TraitSpec::slot(name("j"), name("uint")),
                      TraitSpec::slot(name("z"), name("Boolean")), TraitSpec::slot(name("n"), name("Number")),
                      TraitSpec::slot(name("s"), name("String")), TraitSpec::slot(name("e"), name("Namespace")),
                      TraitSpec::slot(name("p"), name("Foo")), TraitSpec::slot(name("any"), 0),
                      TraitSpec::slot(name("x"), name("Object"))});
    TraitsBindings* b = resolve(t);
    auto slot = [&](const char* n) { return bindingId(lookup(b, pool, n)); };
    ScriptObject* o = make(t);
    ScriptObject* aFoo = make(foo);
    ScriptObject* notFoo = sealed();
    Namespace* ns = core->newNamespace(key("urn:x"), Namespace::NS_Public);

    // Some values worked through: -3.9 loses its fraction and gives -3 in the int slot; -1 in the
    // uint slot wraps to 2^32 - 1, which is 4294967295; undefined becomes 0, NaN or null,
    // depending on the slot's type.
    struct Case {
        const char* slot;
        Atom value;
        std::string expected;  // the stored value read back, as text
    } const cases[] = {
        {"i", s("12"), "12"},          {"i", undefinedAtom, "0"},       {"i", core->doubleToAtom(-3.9), "-3"},
        {"j", core->intToAtom(-1), "4294967295"},                       {"z", s("x"), "true"},
        {"z", zeroIntAtom, "false"},   {"n", s("2.5"), "2.5"},          {"n", undefinedAtom, "NaN"},
        {"s", core->intToAtom(42), "42"}, {"s", undefinedAtom, "null"}, {"any", undefinedAtom, "undefined"},
        {"x", undefinedAtom, "null"},  {"x", core->intToAtom(5), "5"},  {"e", ns->toAtom(), "urn:x"},
        {"e", nullObjectAtom, "null"}, {"p", nullObjectAtom, "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.slot) + " <- " + textOf(c.value));
        o->coerceAndSetSlot(slot(c.slot), c.value);
        EXPECT_EQ(textOf(o->getSlotAtom(slot(c.slot))), c.expected);
    }
    // The boxed forms keep their kinds.
    o->coerceAndSetSlot(slot("z"), trueAtom);
    EXPECT_EQ(o->getSlotAtom(slot("z")), trueAtom);
    // The last store to s in the table was undefined. Its text, null, could also have come from a
    // four-letter string, so the atom itself is compared.
    EXPECT_EQ(o->getSlotAtom(slot("s")), nullStringAtom);
    o->coerceAndSetSlot(slot("x"), undefinedAtom);
    EXPECT_EQ(o->getSlotAtom(slot("x")), nullObjectAtom);

    // Object slots take instances of their type only; namespace slots namespaces only.
    o->coerceAndSetSlot(slot("p"), aFoo->toAtom());
    EXPECT_EQ(o->getSlotObject(slot("p")), aFoo);
    EXPECT_EQ(o->getSlotAtom(slot("p")), aFoo->toAtom());
    expectError(fails([&] { o->coerceAndSetSlot(slot("p"), notFoo->toAtom()); }), Toplevel::kTypeErrorClass, 1034);
    expectError(fails([&] { o->coerceAndSetSlot(slot("p"), s("Foo")); }), Toplevel::kTypeErrorClass, 1034);
    expectError(fails([&] { o->coerceAndSetSlot(slot("e"), s("urn:x")); }), Toplevel::kTypeErrorClass, 1034);
    // The two refused stores left the slot as it was: conversion fails before anything is written.
    EXPECT_EQ(o->getSlotObject(slot("p")), aFoo);
    o->coerceAndSetSlot(slot("any"), notFoo->toAtom());
    // getSlotObject() goes by what a slot holds: an object in an untyped slot is returned, while
    // the int slot gives null.
    EXPECT_EQ(o->getSlotObject(slot("any")), notFoo);
    EXPECT_EQ(o->getSlotObject(slot("i")), nullptr);
    // Indexes the type does not have read as nothing.
    EXPECT_EQ(o->getSlotAtom(999), undefinedAtom);
    EXPECT_EQ(o->getSlotObject(999), nullptr);
}

// Stores into slots and the dynamic table while incremental marking runs at every few
// allocations: whatever the object holds must survive.
TEST_F(ScriptObjectTest, StoresKeepTheirValuesAliveUnderStress) {
    Traits* t = type(pool, object, {TraitSpec::slot(name("s"), name("String")), TraitSpec::slot(name("any"), 0)});
    t->flags |= Traits::kDynamic;
    TraitsBindings* b = resolve(t);
    const uint32_t sSlot = bindingId(lookup(b, pool, "s"));
    const uint32_t anySlot = bindingId(lookup(b, pool, "any"));
    ScriptObject* o = make(t);
    // From here on marking advances between the stores, so a string may go into an object that has
    // been marked already; it survives only if the store lets the collector know.
    gc->policy.setStressStep(256);
    for (int step = 0; step < 3000; step++) {
        const std::string v = "v" + std::to_string(step);
        o->coerceAndSetSlot(sSlot, s(v.c_str()));
        o->coerceAndSetSlot(anySlot, s((v + "a").c_str()));
        // Fifty keys are used in turn, so the 3000 steps store to each one sixty times, and the
        // strings they replace become garbage.
        o->setAtomProperty(key(("k" + std::to_string(step % 50)).c_str()), s(v.c_str()));
        // An explicit collection comes at steps 499, 999 and so on up to 2999, six in all.
        if (step % 500 == 499) gc->collect(false);
        ASSERT_EQ(textOf(o->getSlotAtom(sSlot)), v);
        ASSERT_EQ(textOf(o->getSlotAtom(anySlot)), v + "a");
    }
    gc->collect(false);
    for (int k = 0; k < 50; k++) {
        const Atom value = o->getAtomProperty(key(("k" + std::to_string(k)).c_str()));
        // The kind is checked before the text is used. The last string stored under k7, for
        // example, is v2957.
        ASSERT_EQ(atomKind(value), kStringType) << k;
        EXPECT_EQ(textOf(value).substr(0, 1), "v");
    }
}

// ---- calls, conversions and errors

TEST_F(ScriptObjectTest, CallPropertyCallsWithTheObjectAsReceiver) {
    Callable* f = callable(core->intToAtom(99));
    ScriptObject* o = dyn();
    o->setAtomProperty(key("f"), f->toAtom());
    o->setAtomProperty(key("notFn"), core->intToAtom(1));
    Multiname fName = publicName("f");
    // argv[0] is the receiver's place and starts as 0; argc counts just the two atoms after it.
    // The function must nevertheless see o as its receiver.
    Atom argv[3] = {0, zeroIntAtom, oneIntAtom};
    EXPECT_EQ(o->callProperty(&fName, 2, argv), core->intToAtom(99));
    EXPECT_EQ(f->receiver, o->toAtom());
    EXPECT_EQ(f->lastArgc, 2);

    Multiname notFn = publicName("notFn");
    // A value that cannot be called and a missing property end in the same error, since a missing
    // property of a dynamic object reads as undefined, which is not callable either.
    expectError(fails([&] { o->callProperty(&notFn, 0, argv); }), Toplevel::kTypeErrorClass, 1006);
    Multiname nothing = publicName("nothing");
    expectError(fails([&] { o->callProperty(&nothing, 0, argv); }), Toplevel::kTypeErrorClass, 1006);

    // The base operations of a plain object that no plain object supports.
    expectError(fails([&] { o->call(0, argv); }), Toplevel::kTypeErrorClass, 1006);
    expectError(fails([&] { o->construct(0, argv); }), Toplevel::kTypeErrorClass, 1007);
    expectError(fails([&] { o->applyTypeArgs(0, argv); }), Toplevel::kTypeErrorClass, 1127);
    expectError(fails([&] { o->getDescendants(&fName); }), Toplevel::kTypeErrorClass, 1016);
}

TEST_F(ScriptObjectTest, DefaultValueTriesValueOfThenToString) {
    // The functions are shared by the cases and remember their latest receiver, so the receiver
    // check holds only right after the calls on the current object.
    Callable* givesNull = callable(nullObjectAtom);
    Callable* givesText = callable(s("text"));
    Callable* givesFive = callable(core->intToAtom(5));
    ScriptObject* anObject = dyn();
    Callable* givesObject = callable(anObject->toAtom());

    // defaultValue() asks valueOf first and toString() asks toString first, so the first case
    // gives 5 and text. A null does not count as a primitive: when valueOf gives null,
    // defaultValue() goes on to text. When toString gives an object, the string form falls back on
    // valueOf and gives 5.
    struct Case {
        const char* what;
        Callable* valueOf;
        Callable* toString;
        const char* defaultValue;  // null: TypeError 1050
        const char* text;
    } const cases[] = {
        {"valueOf answers", givesFive, givesText, "5", "text"},
        {"valueOf gives null", givesNull, givesText, "text", "text"},
        {"toString gives an object", givesFive, givesObject, "5", "5"},
        {"both give objects", givesObject, givesNull, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptObject* o = dyn();
        o->setAtomProperty(key("valueOf"), c.valueOf->toAtom());
        o->setAtomProperty(key("toString"), c.toString->toAtom());
        if (c.defaultValue) {
            EXPECT_EQ(textOf(o->defaultValue()), c.defaultValue);
            EXPECT_EQ(text(o->toString()), c.text);
            EXPECT_EQ(c.valueOf->receiver, o->toAtom());
        } else {
            expectError(fails([&] { o->defaultValue(); }), Toplevel::kTypeErrorClass, 1050);
            expectError(fails([&] { o->toString(); }), Toplevel::kTypeErrorClass, 1050);
        }
    }
    // Methods found along the delegates serve too.
    ScriptObject* proto = dyn();
    proto->setAtomProperty(key("valueOf"), givesFive->toAtom());
    EXPECT_EQ(sealed(proto)->defaultValue(), core->intToAtom(5));
}

TEST_F(ScriptObjectTest, LengthGoesThroughTheToplevel) {
    ScriptObject* o = dyn();
    o->setAtomProperty(key("length"), s("12"));
    EXPECT_EQ(o->getLengthProperty(), 12u);
    o->setLengthProperty(0xFFFFFFFFu);
    // The largest uint must be stored as a positive number and not as -1, which a signed
    // conversion would make of it.
    EXPECT_EQ(o->getAtomProperty(key("length")), core->uintToAtom(0xFFFFFFFFu));
    EXPECT_EQ(o->getLengthProperty(), 0xFFFFFFFFu);

    // A declared slot named length wins over the dynamic table.
    Traits* t = type(pool, object, {TraitSpec::slot(name("length"), name("uint"))});
    // With this flag the length could also have gone into the table, so its absence there below
    // shows that the slot took it.
    t->flags |= Traits::kDynamic;
    resolve(t);
    ScriptObject* withSlot = make(t);
    withSlot->setLengthProperty(7);
    EXPECT_EQ(withSlot->getLengthProperty(), 7u);
    EXPECT_FALSE(withSlot->hasAtomProperty(key("length")));
}

// ---- text forms and accounting

TEST_F(ScriptObjectTest, TextForms) {
    Traits* foo = type(pool, object, {});
    foo->setName(core->internStringLatin1("Foo"), core->getPublicNamespace());
    resolve(foo);
    ScriptObject* named = make(foo);
    EXPECT_EQ(text(named->toStringTag()), "[object Foo]");

    auto printed = [&](ScriptObject* o) {
        // print() writes to a TextWriter, so its output is led into a builder and read from there.
        // The builder is declared first and so outlives the writer that points to it.
        StringBuilder sb(gc.get());
        TextWriter w(core);
        w.setSink(&sb);
        o->print(w);
        return text(sb.toString(core));
    };
    char address[40];
    // The number after the @ is the object's atom in hexadecimal; the cast makes its type fit %lx.
    std::snprintf(address, sizeof address, "@%lx", static_cast<unsigned long>(named->toAtom()));
    EXPECT_EQ(printed(named), std::string("Foo") + address);
    // sealedType was never given a name, so print() falls back on {} and the tag on null.
    ScriptObject* nameless = sealed();
    std::snprintf(address, sizeof address, "@%lx", static_cast<unsigned long>(nameless->toAtom()));
    EXPECT_EQ(printed(nameless), std::string("{}") + address);
    EXPECT_EQ(text(nameless->toStringTag()), "[object null]");
}

TEST_F(ScriptObjectTest, MemoryAccountingCountsTheTable) {
    ScriptObject* closed = sealed();
    EXPECT_EQ(closed->bytesUsed(), sealedType->totalSize);
    Collected none;
    EXPECT_EQ(closed->visitOwnedBlocks(none), closed);
    EXPECT_TRUE(none.blocks.empty());

    ScriptObject* o = dyn();
    Collected before;
    o->visitOwnedBlocks(before);
    EXPECT_TRUE(before.blocks.empty());
    for (int i = 0; i < 10; i++) o->setUintProperty(uint32_t(i), zeroIntAtom);
    // Taken after the stores, because the figures below depend on the size to which the table has
    // grown by then.
    AtomHashtable* table = o->getTable();
    // Eight bytes for each atom the table has room for, by its capacity and not by the ten
    // properties in use.
    EXPECT_EQ(o->bytesUsed(), dynamicType->totalSize + table->capacity() * 8);
    Collected after;
    o->visitOwnedBlocks(after);
    ASSERT_EQ(after.blocks.size(), 1u);
    EXPECT_EQ(after.blocks[0].first, o);
    EXPECT_EQ(after.blocks[0].second, table->storage());
    // Enumerating adds the cache words.
    o->nextNameIndex(0);
    // The first enumeration step has added two words, sixteen bytes, which capacity() does not
    // count.
    EXPECT_EQ(o->bytesUsed(), dynamicType->totalSize + (table->capacity() + 2) * 8);
}

// A type whose table lives in a table object of its own.
TEST_F(ScriptObjectTest, TablesHeldOutOfLine) {
    Traits* t = type(pool, object, {});
    t->flags |= Traits::kDynamic | Traits::kHashTableOutOfLine;
    resolve(t);
    ScriptObject* o = make(t);
    o->setAtomProperty(key("a"), s("A"));
    // The table object is reached through o, so this collection would free it if that reference
    // were not followed.
    gc->collect(false);
    EXPECT_EQ(textOf(o->getAtomProperty(key("a"))), "A");
    Collected blocks;
    o->visitOwnedBlocks(blocks);
    ASSERT_EQ(blocks.blocks.size(), 1u);
    EXPECT_GT(o->bytesUsed(), t->totalSize);
}

// ---- life cycle

// Records what the collector reports about new objects and their tables.
struct Observer : MemoryObserver {
    int kind() override { return 1; }
    void onAllocation(const void*, size_t) override {}
    void onDeallocation(const void*, size_t) override {}
    void onNewObject(const void* object, uintptr_t typeWord) override { objects.push_back({object, typeWord}); }
    void onTableResized(const void*) override {}
    void onTableAttached(const void* owner, const void* table) override { tables.push_back({owner, table}); }
    void onCategorizedAllocation(const void*, const char*, size_t) override {}
    std::vector<std::pair<const void*, uintptr_t>> objects;
    std::vector<std::pair<const void*, const void*>> tables;
};

TEST_F(ScriptObjectTest, TheObserverHearsOfObjectsAndTables) {
    Observer observer;
    // Set before the object is made, or the report of its creation would be missed.
    gc->setMemoryObserver(&observer);
    ScriptObject* o = dyn();
    ASSERT_FALSE(observer.objects.empty());
    // The latest report is the one compared, so anything reported while the object was being
    // prepared does not matter.
    EXPECT_EQ(observer.objects.back().first, o);
    EXPECT_EQ(observer.objects.back().second, reinterpret_cast<uintptr_t>(o->vtable()));
    // The table comes with the first store, not with the object.
    EXPECT_TRUE(observer.tables.empty());
    o->getAtomProperty(key("nothing"));
    EXPECT_TRUE(observer.tables.empty());
    o->setAtomProperty(key("a"), oneIntAtom);
    ASSERT_EQ(observer.tables.size(), 1u);
    EXPECT_EQ(observer.tables[0].first, o);
    EXPECT_EQ(observer.tables[0].second, o->getTable());

    // With a capacity, a dynamic object's table is made at once, with room for it.
    void* mem = gc->alloc(dynamicType->totalSize, ScriptObject::kAllocFlags);
    // 40 is a number of properties: with a name and a value for each, the table needs room for at
    // least 80 atoms.
    ScriptObject* roomy = ::new (mem) ScriptObject(o->vtable(), nullptr, 40);
    keep(roomy);
    ASSERT_EQ(observer.tables.size(), 2u);
    EXPECT_EQ(observer.tables[1].first, roomy);
    EXPECT_GE(roomy->getTable()->capacity(), 80u);
    EXPECT_TRUE(roomy->getTable()->hasDontEnumSupport());
    // A sealed object has no table to make.
    mem = gc->alloc(sealedType->totalSize, ScriptObject::kAllocFlags);
    keep(::new (mem) ScriptObject(vtableOf(sealedType), nullptr, 40));
    EXPECT_EQ(observer.tables.size(), 2u);
    // The observer is a local, so the collector has to let go of it before this function returns.
    gc->setMemoryObserver(nullptr);
}

TEST_F(ScriptObjectTest, DestructionReleasesWhatTheObjectHolds) {
    Traits* t = type(pool, object, {TraitSpec::slot(name("s"), name("String")), TraitSpec::slot(name("any"), 0)});
    t->flags |= Traits::kDynamic;
    TraitsBindings* b = resolve(t);
    // Made by hand and not by make(), whose extra count and keeper entry would hold on to an
    // object that is deleted here.
    void* mem = gc->alloc(t->totalSize, ScriptObject::kAllocFlags);
    ScriptObject* o = ::new (mem) ScriptObject(vtableOf(t), nullptr);
    String* inSlot = str("in a slot");
    String* inAtomSlot = str("in an atom slot");
    String* inTable = str("in the table");
    // A typed slot, an untyped slot and the table each get a string of their own, so a missed
    // release points at its holder.
    o->coerceAndSetSlot(bindingId(lookup(b, pool, "s")), inSlot->toAtom());
    o->coerceAndSetSlot(bindingId(lookup(b, pool, "any")), inAtomSlot->toAtom());
    o->setAtomProperty(key("t"), inTable->toAtom());
    // The object accounts for the one count of each string; the local pointers add none. After the
    // delete, exactly zero shows that each reference was given up.
    for (String* held : {inSlot, inAtomSlot, inTable}) EXPECT_EQ(held->refCount(), 1u);
    delete o;
    for (String* held : {inSlot, inAtomSlot, inTable}) EXPECT_EQ(held->refCount(), 0u);
}

}  // namespace
}  // namespace corvex
