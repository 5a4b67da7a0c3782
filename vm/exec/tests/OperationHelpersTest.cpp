#include "vm/exec/OperationHelpers.h"

#include <cmath>
#include <cstring>
#include <string>

#include "vm/core/Toplevel.h"
#include "vm/core/tests/ProbeObject.h"
#include "vm/exec/tests/ScriptObjectFixture.h"

namespace corvex {
namespace {

// Builtin classes whose prototypes hold what primitives find, and the core's builtin
// types taken from the block's types of the same names.
class OperationHelpersTest : public ScriptObjectTest {
protected:
    void SetUp() override {
        ScriptObjectTest::SetUp();
        toplevel = holder->toplevel;
        for (int32_t n : {Toplevel::kStringClass, Toplevel::kNumberClass, Toplevel::kBooleanClass,
                          Toplevel::kNamespaceClass}) {
            TestErrorClass* c = newTestErrorClass(core, toplevel, n);
            c->setPrototype(dyn());
            toplevel->builtinClasses()->setClass(n, c);
        }
        const std::pair<const char*, BuiltinType> builtins[] = {
            {"int", BUILTIN_int},         {"uint", BUILTIN_uint},     {"Number", BUILTIN_number},
            {"Boolean", BUILTIN_boolean}, {"String", BUILTIN_string}, {"Object", BUILTIN_object},
            {"Namespace", BUILTIN_namespace}};
        for (const auto& [n, code] : builtins) core->setBuiltinTraits(code, typeOf(pool, n));
        voidType = plain(pool, nullptr);
        voidType->builtinType = BUILTIN_void;
        foo = named("Foo", object);
        subFoo = named("SubFoo", foo);
    }
    void TearDown() override {
        if (core)
            for (int32_t code = 1; code <= 25; code++) core->setBuiltinTraits(code, nullptr);
        ScriptObjectTest::TearDown();
    }
    Traits* named(const char* n, Traits* base) {
        Traits* t = type(pool, base, {});
        t->setName(core->internStringLatin1(n), core->getPublicNamespace());
        resolve(t);
        return t;
    }
    ScriptObject* prototypeOf(int32_t classNumber) { return toplevel->builtinClass(classNumber)->prototypePtr(); }
    VTable* instanceVTableOf(int32_t classNumber) { return toplevel->builtinClass(classNumber)->vtable()->ivtable; }
    // A class object whose type counts as Class.
    TestErrorClass* classObject() {
        TestErrorClass* c = newTestErrorClass(core, toplevel, 0);
        keep(c);
        c->setPrototype(dyn());
        core->setBuiltinTraits(BUILTIN_class, c->traits());
        return c;
    }

    Toplevel* toplevel = nullptr;
    Traits* voidType = nullptr;
    Traits* foo = nullptr;
    Traits* subFoo = nullptr;
};

// ---- the vtable, prototype and traits of any value

TEST_F(OperationHelpersTest, PrimitivesReachTheirClasses) {
    Namespace* ns = core->newNamespace(key("urn:a"), Namespace::NS_Public);
    ScriptObject* o = dyn();
    struct Case {
        const char* what;
        Atom value;
        int32_t classNumber;
        Traits* traits;
    } const cases[] = {
        {"int", core->intToAtom(3), Toplevel::kNumberClass, typeOf(pool, "Number")},
        {"double", core->doubleToAtom(0.5), Toplevel::kNumberClass, typeOf(pool, "Number")},
        {"boolean", falseAtom, Toplevel::kBooleanClass, typeOf(pool, "Boolean")},
        {"string", s("x"), Toplevel::kStringClass, typeOf(pool, "String")},
        {"namespace", ns->toAtom(), Toplevel::kNamespaceClass, typeOf(pool, "Namespace")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(toVTable(toplevel, c.value), instanceVTableOf(c.classNumber));
        EXPECT_EQ(toplevel->toPrototype(c.value), prototypeOf(c.classNumber));
        EXPECT_EQ(toplevel->toTraits(c.value), c.traits);
    }
    ScriptObject* child = dyn(o);
    EXPECT_EQ(toVTable(toplevel, child->toAtom()), child->vtable());
    EXPECT_EQ(toplevel->toPrototype(child->toAtom()), o);
    EXPECT_EQ(toplevel->toTraits(child->toAtom()), dynamicType);
    for (auto f : {+[](Toplevel* t, Atom a) { toVTable(t, a); }, +[](Toplevel* t, Atom a) { t->toPrototype(a); },
                   +[](Toplevel* t, Atom a) { t->toTraits(a); }}) {
        expectError(fails([&] { f(toplevel, undefinedAtom); }), Toplevel::kTypeErrorClass, 1010);
        expectError(fails([&] { f(toplevel, nullObjectAtom); }), Toplevel::kTypeErrorClass, 1009);
        expectError(fails([&] { f(toplevel, nullStringAtom); }), Toplevel::kTypeErrorClass, 1009);
    }
}

// ---- calls and construction through a binding

TEST_F(OperationHelpersTest, CallPropertyByBindingDispatchesOnTheKind) {
    Traits* t = type(pool, object, {TraitSpec::slot(name("n"), name("Number")), TraitSpec::slot(name("any"), 0)});
    t->flags |= Traits::kDynamic;
    TraitsBindings* b = resolve(t);
    ScriptObject* o = make(t);
    VTable* vt = o->vtable();
    Callable* f = callable(core->intToAtom(7));
    o->coerceAndSetSlot(bindingId(lookup(b, pool, "any")), f->toAtom());
    o->coerceAndSetSlot(bindingId(lookup(b, pool, "n")), core->intToAtom(3));
    o->setAtomProperty(key("dyn"), f->toAtom());
    prototypeOf(Toplevel::kStringClass)->setAtomProperty(key("f"), f->toAtom());

    Multiname any = publicName("any"), n = publicName("n"), dynName = publicName("dyn"), fName = publicName("f");
    const Atom base = o->toAtom();
    Atom argv[2] = {base, oneIntAtom};

    EXPECT_EQ(callPropertyByBinding(toplevel, base, &any, 1, argv, vt, lookup(b, pool, "any")), core->intToAtom(7));
    EXPECT_EQ(f->receiver, base);
    EXPECT_EQ(f->lastArgc, 1);
    // A function read from a slot takes the receiver slot as the caller left it: null from
    // callproplex.
    argv[0] = nullObjectAtom;
    EXPECT_EQ(callPropertyByBinding(toplevel, base, &any, 1, argv, vt, lookup(b, pool, "any")), core->intToAtom(7));
    EXPECT_EQ(f->receiver, nullObjectAtom);
    expectError(fails([&] { callPropertyByBinding(toplevel, base, &n, 0, argv, vt, lookup(b, pool, "n")); }),
                Toplevel::kTypeErrorClass, 1006);
    expectError(fails([&] { callPropertyByBinding(toplevel, base, &n, 0, argv, vt, makeBinding(0, BKIND_SET)); }),
                Toplevel::kReferenceErrorClass, 1077);
    // No binding: the object's own call by name, or the class prototype of a primitive.
    // An object's own call by name puts its receiver back, also over a null one.
    f->receiver = 0;
    EXPECT_EQ(callPropertyByBinding(toplevel, base, &dynName, 0, argv, vt, BKIND_NONE), core->intToAtom(7));
    EXPECT_EQ(f->receiver, base);
    const Atom text = s("text");
    argv[0] = text;
    EXPECT_EQ(callPropertyByBinding(toplevel, text, &fName, 0, argv, toVTable(toplevel, text), BKIND_NONE),
              core->intToAtom(7));
    EXPECT_EQ(f->receiver, text);
    argv[0] = nullObjectAtom;
    EXPECT_EQ(callPropertyByBinding(toplevel, text, &fName, 0, argv, toVTable(toplevel, text), BKIND_NONE),
              core->intToAtom(7));
    EXPECT_EQ(f->receiver, nullObjectAtom);
    expectError(fails([&] { callPropertyByBinding(toplevel, text, &n, 0, argv, vt, BKIND_NONE); }),
                Toplevel::kTypeErrorClass, 1006);
    expectError(fails([&] { callPropertyByBinding(toplevel, undefinedAtom, &n, 0, argv, vt, BKIND_NONE); }),
                Toplevel::kTypeErrorClass, 1010);
}

TEST_F(OperationHelpersTest, ConstructPropNeedsAClassOrFunction) {
    TestErrorClass* cls = classObject();
    Traits* t = type(pool, object, {TraitSpec::slot(name("C"), 0), TraitSpec::slot(name("p"), 0)});
    t->flags |= Traits::kDynamic;
    TraitsBindings* b = resolve(t);
    ScriptObject* o = make(t);
    ScriptObject* plainObject = dyn();
    o->coerceAndSetSlot(bindingId(lookup(b, pool, "C")), cls->toAtom());
    o->coerceAndSetSlot(bindingId(lookup(b, pool, "p")), plainObject->toAtom());
    o->setAtomProperty(key("D"), cls->toAtom());
    o->setAtomProperty(key("x"), oneIntAtom);
    VTable* vt = o->vtable();
    auto construct = [&](const char* n) {
        Multiname m = publicName(n);
        Atom argv[3] = {o->toAtom(), s("message"), core->intToAtom(42)};
        return constructprop(toplevel, &m, 2, argv, vt);
    };
    for (const char* n : {"C", "D"}) {
        SCOPED_TRACE(n);
        const Atom made = construct(n);
        ASSERT_EQ(atomKind(made), kObjectType);
        auto* e = dynamic_cast<TestErrorObject*>(static_cast<ScriptObject*>(atomPtr(made)));
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->id, 42);
    }
    expectError(fails([&] { construct("x"); }), Toplevel::kTypeErrorClass, 1007);
    expectError(fails([&] { construct("missing"); }), Toplevel::kTypeErrorClass, 1007);
    // Without the old behaviour a slot must hold a class or a function; with it,
    // whatever the slot holds is constructed, and a plain object refuses.
    BugCompatibility* bugs = core->currentBugCompatibility();
    const uint32_t saved = bugs->flags;
    bugs->flags = saved & ~0x2u;
    expectError(fails([&] { construct("p"); }), Toplevel::kTypeErrorClass, 1115);
    bugs->flags = saved | 0x2;
    expectError(fails([&] { construct("p"); }), Toplevel::kTypeErrorClass, 1007);
    bugs->flags = saved;
}

TEST_F(OperationHelpersTest, GetBindingRefusesAmbiguousSets) {
    Traits* t = nullptr;
    PoolObject* p = nullptr;
    Namespace *one = nullptr, *two = nullptr;
    {
        // A block of its own, with the same name in two namespaces.
        w = AbcWriter();
        publicNs = 0;
        names.clear();
        const uint32_t nsOne = w.addNamespace(0x16, w.addString("pkg:one"));
        const uint32_t nsTwo = w.addNamespace(0x16, w.addString("pkg:two"));
        name("f", nsOne);
        name("f", nsTwo);
        name("g", nsTwo);
        p = finishPool();
        t = type(p, object, {TraitSpec::slot(name("f", nsOne), 0), TraitSpec::slot(name("f", nsTwo), 0),
                              TraitSpec::slot(name("g", nsTwo), 0)});
        resolve(t);
        one = nsOf(p, nsOne);
        two = nsOf(p, nsTwo);
    }
    String* f = nameString(p, "f", 0);
    String* g = core->internStringLatin1("g");
    NamespaceSet* both = NamespaceSet::create(gc.get(), 2);
    both->setNsAt(0, one);
    both->setNsAt(1, two);
    Multiname ambiguous(both, f);
    expectError(fails([&] { getBinding(toplevel, t, &ambiguous); }), Toplevel::kTypeErrorClass, 1008);
    expectError(fails([&] { getBinding2(toplevel, t, &ambiguous); }), Toplevel::kTypeErrorClass, 1008);
    Traits* declarer = nullptr;
    expectError(fails([&] { toplevel->getBindingAndDeclarer(t, &ambiguous, &declarer); }), Toplevel::kTypeErrorClass,
                1008);
    Multiname once(both, g);
    EXPECT_EQ(bindingKind(getBinding(toplevel, t, &once)), uint32_t(BKIND_VAR));
    EXPECT_EQ(bindingKind(toplevel->getBindingAndDeclarer(t, &once, &declarer)), uint32_t(BKIND_VAR));
    EXPECT_EQ(declarer, t);
    Multiname single(one, f);
    EXPECT_EQ(bindingKind(getBinding(toplevel, t, &single)), uint32_t(BKIND_VAR));
    // Names that a binding cannot answer.
    Multiname attr(one, f);
    attr.flags |= Multiname::ATTR;
    Multiname runtime(one, f);
    runtime.flags |= Multiname::RTNS;
    Multiname anyName(one, nullptr);
    for (const Multiname* m : {&attr, &runtime, &anyName}) EXPECT_EQ(getBinding(toplevel, t, m), 0u);
    EXPECT_EQ(getBinding(toplevel, nullptr, &single), 0u);
}

// ---- coercions and type tests

TEST_F(OperationHelpersTest, CoerceAtomByType) {
    ScriptObject* aFoo = make(foo);
    ScriptObject* aSub = make(subFoo);
    ScriptObject* other = sealed();
    Traits* intT = typeOf(pool, "int");
    Traits* uintT = typeOf(pool, "uint");
    Traits* numberT = typeOf(pool, "Number");
    Traits* stringT = typeOf(pool, "String");
    Traits* objectT = typeOf(pool, "Object");
    Traits* boolT = typeOf(pool, "Boolean");
    struct Case {
        const char* what;
        Atom value;
        Traits* type;
        Atom expected;
    } const cases[] = {
        {"undefined to void", undefinedAtom, voidType, undefinedAtom},
        {"undefined to Object", undefinedAtom, objectT, nullObjectAtom},
        {"undefined to String", undefinedAtom, stringT, nullStringAtom},
        {"undefined to int", undefinedAtom, intT, zeroIntAtom},
        {"null to a class", nullStringAtom, foo, nullObjectAtom},
        {"undefined to a class", undefinedAtom, foo, nullObjectAtom},
        {"text to int", s("12"), intT, core->intToAtom(12)},
        {"-1 to uint", core->intToAtom(-1), uintT, core->uintToAtom(0xFFFFFFFFu)},
        {"int stays for Number", core->intToAtom(7), numberT, core->intToAtom(7)},
        {"string to Boolean", s("x"), boolT, trueAtom},
        {"anything to the any type", s("x"), nullptr, 0},
        {"an instance", aFoo->toAtom(), foo, aFoo->toAtom()},
        {"a subclass instance", aSub->toAtom(), foo, aSub->toAtom()},
        {"a string to Object", s("x"), objectT, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Atom r = coerceAtom(toplevel, c.value, c.type);
        EXPECT_EQ(r, c.expected ? c.expected : c.value);
        EXPECT_TRUE(istype(r, c.type) || isNull(r) || r == undefinedAtom);
    }
    EXPECT_EQ(textOf(coerceAtom(toplevel, core->intToAtom(42), stringT)), "42");
    expectError(fails([&] { coerceAtom(toplevel, other->toAtom(), foo); }), Toplevel::kTypeErrorClass, 1034);
    expectError(fails([&] { coerceAtom(toplevel, s("Foo"), foo); }), Toplevel::kTypeErrorClass, 1034);
    expectError(fails([&] { coerceAtom(toplevel, aFoo->toAtom(), subFoo); }), Toplevel::kTypeErrorClass, 1034);

    // The tags that prove their type without a conversion.
    EXPECT_TRUE(acceptsUnchanged(s("x"), stringT));
    EXPECT_TRUE(acceptsUnchanged(s("x"), objectT));
    EXPECT_TRUE(acceptsUnchanged(core->intToAtom(1), numberT));
    EXPECT_FALSE(acceptsUnchanged(core->intToAtom(1), intT));
    EXPECT_TRUE(acceptsUnchanged(undefinedAtom, voidType));
    EXPECT_FALSE(acceptsUnchanged(aFoo->toAtom(), foo));

    EXPECT_TRUE(istype(aSub->toAtom(), foo));
    EXPECT_FALSE(istype(aFoo->toAtom(), subFoo));
    EXPECT_TRUE(istype(core->intToAtom(3), intT));
    EXPECT_FALSE(istype(core->doubleToAtom(3.5), intT));
}

// ---- the + operator

TEST_F(OperationHelpersTest, AddFollowsTheOperandKinds) {
    Probe* five = newProbe(gc.get(), core->intToAtom(5), str("five"));
    Probe* word = newProbe(gc.get(), s("w"), str("word"));
    Probe* date = newProbe(gc.get(), core->intToAtom(0), str("Tue"));
    date->traits()->builtinType = BUILTIN_date;
    keep(five);
    keep(word);
    keep(date);
    const Atom big = core->doubleToAtom(9007199254740991.0);  // 2^53 - 1
    struct Case {
        const char* what;
        Atom a, b;
        const char* expected;
    } const cases[] = {
        {"string and int", s("1"), core->intToAtom(2), "12"},
        {"int and string", core->intToAtom(1), s("2"), "12"},
        {"ints", core->intToAtom(2), core->intToAtom(3), "5"},
        {"int and double", core->intToAtom(1), core->doubleToAtom(0.5), "1.5"},
        {"booleans add as numbers", trueAtom, trueAtom, "2"},
        {"null and int", nullObjectAtom, core->intToAtom(1), "1"},
        {"undefined and int", undefinedAtom, core->intToAtom(1), "NaN"},
        {"object with a number", five->toAtom(), core->intToAtom(1), "6"},
        {"object with a string", word->toAtom(), core->intToAtom(1), "w1"},
        {"a date joins as text", date->toAtom(), core->intToAtom(1), "Tue1"},
        {"string and null", s("a"), nullObjectAtom, "anull"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(textOf(op_add(core, c.a, c.b)), c.expected);
        EXPECT_EQ(textOf(op_add_a_aa(core, c.a, c.b)), c.expected);
    }
    const Atom sum = op_add(core, big, core->intToAtom(1));
    EXPECT_EQ(AvmCore::number(sum), 9007199254740992.0);
    const Atom intSum = op_add(core, core->intToAtom(int32_t(0x7FFFFFFF)), oneIntAtom);
    EXPECT_TRUE(atomIsIntptr(intSum));
    EXPECT_EQ(atomGetIntptr(intSum), int64_t(0x80000000u));

    EXPECT_EQ(textOf(op_add_a_ai(core, s("x"), 3)), "x3");
    EXPECT_EQ(textOf(op_add_a_ia(core, 3, s("x"))), "3x");
    EXPECT_EQ(textOf(op_add_a_ai(core, core->doubleToAtom(0.5), 3)), "3.5");
    EXPECT_EQ(textOf(op_add_a_ia(core, -3, five->toAtom())), "2");
    EXPECT_EQ(textOf(op_add_a_ad(core, s("x"), 0.25)), "x0.25");
    EXPECT_EQ(textOf(op_add_a_da(core, s("x"), 0.25)), "0.25x");
    EXPECT_EQ(textOf(op_add_a_ad(core, core->intToAtom(1), 0.25)), "1.25");
    EXPECT_EQ(textOf(op_add_a_da(core, word->toAtom(), 2.5)), "2.5w");
}

// ---- domain memory

TEST_F(OperationHelpersTest, DomainMemoryAccessors) {
    alignas(8) uint8_t memory[16] = {};
    // Unaligned on purpose.
    uint8_t* at = memory + 1;
    mop_si8(at, 0x1FF);
    EXPECT_EQ(mop_lix8(at), -1);
    EXPECT_EQ(mop_liz8(at), 255);
    mop_si16(at, 0x18001);
    EXPECT_EQ(mop_lix16(at), -32767);
    EXPECT_EQ(mop_liz16(at), 0x8001);
    mop_si32(at, -5);
    EXPECT_EQ(mop_li32(at), -5);
    EXPECT_EQ(mop_liz8(at), 0xFB);
    EXPECT_EQ(mop_sf32(at, 0.1), double(0.1f));
    EXPECT_EQ(mop_lf32(at), double(0.1f));
    EXPECT_EQ(mop_sf64(at, 0.1), 0.1);
    EXPECT_EQ(mop_lf64(at), 0.1);
    EXPECT_EQ(memory[0], 0);
    EXPECT_EQ(memory[9], 0);
}

// ---- the toplevel's access by binding and its operators

TEST_F(OperationHelpersTest, ToplevelGetAndSetByBindingKind) {
    Traits* t = type(pool, object,
                     {TraitSpec::slot(name("v"), name("int")), TraitSpec::constant(name("k"), name("int")),
                      TraitSpec::setter(name("s"), 0), TraitSpec::method(name("m"), 1)});
    t->flags |= Traits::kDynamic;
    resolve(t);
    ScriptObject* o = make(t);
    VTable* vt = o->vtable();
    const Atom base = o->toAtom();
    Multiname v = publicName("v"), k = publicName("k"), setterOnly = publicName("s"), m = publicName("m"),
              d = publicName("d"), len = publicName("len");

    toplevel->setproperty(base, &v, s("5"), vt);
    EXPECT_EQ(toplevel->getproperty(base, &v, vt), core->intToAtom(5));
    EXPECT_EQ(toplevel->getproperty(base, &k, vt), zeroIntAtom);
    toplevel->setproperty(base, &d, s("dynamic"), vt);
    EXPECT_EQ(textOf(toplevel->getproperty(base, &d, vt)), "dynamic");
    expectError(fails([&] { toplevel->setproperty(base, &k, oneIntAtom, vt); }), Toplevel::kReferenceErrorClass, 1074);
    expectError(fails([&] { toplevel->getproperty(base, &setterOnly, vt); }), Toplevel::kReferenceErrorClass, 1077);
    expectError(fails([&] { toplevel->setproperty(base, &m, oneIntAtom, vt); }), Toplevel::kReferenceErrorClass, 1037);
    // A method read as a value (its closure) needs resolved method environments: the
    // method closure tests read them.

    // Primitives: their class prototype answers public names; nothing is stored on them.
    prototypeOf(Toplevel::kStringClass)->setAtomProperty(key("len"), core->intToAtom(3));
    const Atom text = s("abc");
    VTable* stringVT = toVTable(toplevel, text);
    EXPECT_EQ(toplevel->getproperty(text, &len, stringVT), core->intToAtom(3));
    EXPECT_EQ(toplevel->getpublicproperty(text, core->internStringLatin1("len")), core->intToAtom(3));
    expectError(fails([&] { toplevel->getproperty(text, &d, stringVT); }), Toplevel::kReferenceErrorClass, 1069);
    expectError(fails([&] { toplevel->setproperty(text, &d, oneIntAtom, stringVT); }), Toplevel::kReferenceErrorClass,
                1056);
    expectError(fails([&] { toplevel->getproperty(undefinedAtom, &d, stringVT); }), Toplevel::kTypeErrorClass, 1010);

    toplevel->setpublicproperty(base, core->internStringLatin1("v"), core->intToAtom(8));
    EXPECT_EQ(toplevel->getpublicproperty(base, core->internStringLatin1("v")), core->intToAtom(8));

    // Has: any binding but the reserved kind, else the dynamic chain.
    for (const Multiname* n : {&v, &k, &setterOnly, &m, &d}) EXPECT_TRUE(toplevel->hasproperty(base, n, vt));
    EXPECT_FALSE(toplevel->hasproperty(base, &len, vt));
    EXPECT_TRUE(toplevel->hasproperty(text, &len, stringVT));
    EXPECT_FALSE(toplevel->hasproperty(text, &d, stringVT));
}

TEST_F(OperationHelpersTest, InInstanceofAndClassTypes) {
    TestErrorClass* cls = classObject();
    ScriptObject* instance = dyn(cls->prototypePtr());
    ScriptObject* stranger = dyn();
    prototypeOf(Toplevel::kStringClass)->setAtomProperty(key("len"), oneIntAtom);
    Traits* t = type(pool, object, {TraitSpec::slot(name("v"), name("int"))});
    t->flags |= Traits::kDynamic;
    resolve(t);
    ScriptObject* o = make(t);
    o->setUintProperty(3, oneIntAtom);
    o->setAtomProperty(key("d"), oneIntAtom);

    struct InCase {
        const char* what;
        Atom name, obj;
        bool expected;
    } const inCases[] = {
        {"declared", key("v"), o->toAtom(), true},
        {"dynamic", s("d"), o->toAtom(), true},
        {"index", core->intToAtom(3), o->toAtom(), true},
        {"index as text", s("3"), o->toAtom(), true},
        {"missing index", core->intToAtom(4), o->toAtom(), false},
        {"through the prototype", key("d"), dyn(o)->toAtom(), true},
        {"a string's prototype", key("len"), s("abc"), true},
        {"not on a string", key("length0"), s("abc"), false},
    };
    for (const InCase& c : inCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(toplevel->in(c.name, c.obj), c.expected ? trueAtom : falseAtom);
    }
    expectError(fails([&] { toplevel->in(key("d"), nullObjectAtom); }), Toplevel::kTypeErrorClass, 1009);

    EXPECT_EQ(toplevel->instanceof(instance->toAtom(), cls->toAtom()), trueAtom);
    EXPECT_EQ(toplevel->instanceof(dyn(instance)->toAtom(), cls->toAtom()), trueAtom);
    EXPECT_EQ(toplevel->instanceof(stranger->toAtom(), cls->toAtom()), falseAtom);
    EXPECT_EQ(toplevel->instanceof(nullObjectAtom, cls->toAtom()), falseAtom);
    expectError(fails([&] { toplevel->instanceof(undefinedAtom, cls->toAtom()); }), Toplevel::kTypeErrorClass, 1010);
    expectError(fails([&] { toplevel->instanceof(instance->toAtom(), stranger->toAtom()); }),
                Toplevel::kTypeErrorClass, 1040);

    EXPECT_EQ(toplevel->toClassITraits(cls->toAtom()), cls->vtable()->ivtable->traits);
    // Only an object that is no class gets the operator's own error; undefined is 1010 and
    // every other primitive, null as much as a number, a string or a Boolean, is 1009.
    const std::pair<Atom, int32_t> notClasses[] = {
        {nullObjectAtom, 1009},       {undefinedAtom, 1010},          {core->intToAtom(1), 1009},
        {s("Object"), 1009},          {stranger->toAtom(), 1041},     {trueAtom, 1009},
        {core->doubleToAtom(2.5), 1009},
    };
    for (const auto& c : notClasses) {
        SCOPED_TRACE(c.second);
        const Atom value = c.first;
        expectError(fails([&] { toplevel->toClassITraits(value); }), Toplevel::kTypeErrorClass, c.second);
    }

    Atom argv[2] = {0, oneIntAtom};
    expectError(fails([&] { toplevel->applyType(core->intToAtom(1), 1, argv); }), Toplevel::kTypeErrorClass, 1127);
    expectError(fails([&] { toplevel->applyType(stranger->toAtom(), 1, argv); }), Toplevel::kTypeErrorClass, 1127);
    expectError(fails([&] { toplevel->throwNotAFunction(); }), Toplevel::kTypeErrorClass, 1006);
}

}  // namespace
}  // namespace corvex
