// The natives of Object on sealed, dynamic and prototype properties and on primitive
// values, and Object's class object as a function.
#include "vm/builtins/ObjectClass.h"

#include <string>

#include "vm/builtins/String.h"
#include "vm/core/StringClass.h"
#include "vm/exec/tests/ScriptObjectFixture.h"

namespace corvex {
namespace {

class ObjectClassTest : public ScriptObjectTest {
protected:
    // Builds by hand the few classes the natives need: Object's class object first, then the
    // String and Number types that primitives resolve to, then String's class object, whose
    // prototype delegates to Object's. The order matters, since the later steps read objectClass.
    void SetUp() override {
        ScriptObjectTest::SetUp();
        Toplevel* t = holder->toplevel;
        VTable* cvt = newNativeTestVTable(core, t, uint16_t(sizeof(ObjectClass)), "Object$");
        // The vtables and class objects made here are handed to keeper or keep, so they stay alive
        // while the test uses them.
        keeper->objects.push_back(cvt);
        cvt->ivtable = vtableOf(object);
        objectClass = static_cast<ObjectClass*>(ObjectClass::create(cvt));
        keep(objectClass);
        // Primitive strings: a fixed "length" and String's prototype (a plain Object).
        Traits* stringType = type(pool, object, {TraitSpec::constant(name("length"), name("int"))});
        resolve(stringType);
        // Marking the type as BUILTIN_string and registering it with the core is what lets a bare
        // string atom find its fixed length.
        stringType->builtinType = BUILTIN_string;
        stringType->setName(core->internStringLatin1("String"), core->getPublicNamespace());
        core->setBuiltinTraits(BUILTIN_string, stringType);
        Traits* numberType = typeOf(pool, "Number");
        numberType->setName(core->internStringLatin1("Number"), core->getPublicNamespace());
        core->setBuiltinTraits(BUILTIN_number, numberType);
        VTable* scvt = newNativeTestVTable(core, t, uint16_t(sizeof(StringClass)), "String$");
        keeper->objects.push_back(scvt);
        stringClass = StringClass::create(scvt);
        keep(stringClass);
        // Object's prototype here is sealed; String's must take dynamic properties.
        stringClass->setPrototype(dyn(objectClass->prototypePtr()));
        // A sealed type with a fixed x, and a dynamic one with a fixed y.
        withX = type(pool, object, {TraitSpec::slot(name("x"), 0)});
        resolve(withX);
        withY = type(pool, object, {TraitSpec::slot(name("y"), 0)});
        // The dynamic flag is set before resolve, so the resolved type already has it.
        withY->flags |= Traits::kDynamic;
        resolve(withY);
    }
    // A null n is passed on as a null String pointer, not as the text "null"; that conversion is
    // left to the native under test.
    bool hasOwn(Atom obj, const char* n) { return objectClass->_hasOwnProperty(obj, n ? str(n) : nullptr); }
    bool enumerable(Atom obj, const char* n) { return objectClass->_propertyIsEnumerable(obj, str(n)); }

    ObjectClass* objectClass = nullptr;
    ClassClosure* stringClass = nullptr;
    Traits* withX = nullptr;
    Traits* withY = nullptr;
};

TEST_F(ObjectClassTest, OwnPropertiesOfObjects) {
    ScriptObject* proto = dyn();
    proto->setAtomProperty(key("p"), s("inherited"));
    ScriptObject* sealedObj = make(withX, proto);
    ScriptObject* dynamicObj = make(withY, proto);
    dynamicObj->setAtomProperty(key("d"), s("own"));
    // The null-name case finds this entry: a null name is looked up as the text "null", so the
    // case expects true for both answers.
    dynamicObj->setAtomProperty(key("null"), s("named null"));
    dynamicObj->setAtomProperty(key("3"), s("index"));
    struct Case {
        ScriptObject* obj;
        const char* name;  // null: a null name
        bool own;
        bool enumerable;
    };
    // The rows follow one rule: a declared slot is the object's own but not enumerable, a dynamic
    // property is both, and an inherited one is neither. So p is neither for sealedObj, yet both
    // for proto, which holds it.
    const Case cases[] = {
        {sealedObj, "x", true, false},  {sealedObj, "p", false, false}, {sealedObj, "zz", false, false},
        {dynamicObj, "y", true, false}, {dynamicObj, "d", true, true},  {dynamicObj, "p", false, false},
        {dynamicObj, nullptr, true, true}, {dynamicObj, "3", true, true}, {proto, "p", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "<null>");
        EXPECT_EQ(hasOwn(c.obj->toAtom(), c.name), c.own);
        EXPECT_EQ(objectClass->_propertyIsEnumerable(c.obj->toAtom(), c.name ? str(c.name) : nullptr), c.enumerable);
    }

    objectClass->_setPropertyIsEnumerable(dynamicObj->toAtom(), str("d"), false);
    // Clearing the flag hides d from enumeration without removing it, so ownership stays true.
    EXPECT_FALSE(enumerable(dynamicObj->toAtom(), "d"));
    EXPECT_TRUE(hasOwn(dynamicObj->toAtom(), "d"));
    objectClass->_setPropertyIsEnumerable(dynamicObj->toAtom(), str("d"), true);
    EXPECT_TRUE(enumerable(dynamicObj->toAtom(), "d"));

    // A sealed object has nowhere to keep the flag.
    CaughtError e = fails([&] { objectClass->_setPropertyIsEnumerable(sealedObj->toAtom(), str("x"), false); });
    expectError(e, Toplevel::kReferenceErrorClass, 1056);
}

TEST_F(ObjectClassTest, OwnPropertiesOfPrimitives) {
    // A name set on String's prototype is not the string's own.
    stringClass->prototypePtr()->setAtomProperty(key("extra"), s("on the prototype"));
    const Atom text = s("abc");
    EXPECT_TRUE(hasOwn(text, "length"));
    EXPECT_FALSE(hasOwn(text, "extra"));
    EXPECT_FALSE(enumerable(text, "length"));
    EXPECT_FALSE(hasOwn(core->intToAtom(5), "length"));
    // Null and undefined answer false here instead of raising an error, unlike _toString further
    // down.
    EXPECT_FALSE(hasOwn(nullObjectAtom, "length"));
    EXPECT_FALSE(hasOwn(undefinedAtom, "length"));
    EXPECT_FALSE(enumerable(nullObjectAtom, "uri"));

    const Atom ns = core->newNamespace(s("urn:x"))->toAtom();
    // A namespace value reports uri and prefix as enumerable although no dynamic property was set
    // on it; length, which it does not have, is refused.
    EXPECT_TRUE(enumerable(ns, "uri"));
    EXPECT_TRUE(enumerable(ns, "prefix"));
    EXPECT_FALSE(enumerable(ns, "length"));

    // A primitive has no place to keep the flag, so the setter fails with the same error as for a
    // sealed object.
    for (Atom value : {core->intToAtom(5), text, trueAtom, core->doubleToAtom(1.5)}) {
        CaughtError e = fails([&] { objectClass->_setPropertyIsEnumerable(value, str("p"), true); });
        expectError(e, Toplevel::kReferenceErrorClass, 1056);
    }
    CaughtError e = fails([&] { objectClass->_setPropertyIsEnumerable(undefinedAtom, str("p"), true); });
    expectError(e, Toplevel::kReferenceErrorClass, 1056);
}

TEST_F(ObjectClassTest, IsPrototypeOfWalksTheDelegates) {
    ScriptObject* top = dyn();
    ScriptObject* middle = dyn(top);
    ScriptObject* o = dyn(middle);
    EXPECT_TRUE(objectClass->_isPrototypeOf(middle->toAtom(), o->toAtom()));
    EXPECT_TRUE(objectClass->_isPrototypeOf(top->toAtom(), o->toAtom()));
    // The walk starts at the delegate of the second object, so an object is not its own prototype.
    EXPECT_FALSE(objectClass->_isPrototypeOf(o->toAtom(), o->toAtom()));
    EXPECT_FALSE(objectClass->_isPrototypeOf(o->toAtom(), top->toAtom()));
    EXPECT_FALSE(objectClass->_isPrototypeOf(top->toAtom(), nullObjectAtom));
    EXPECT_FALSE(objectClass->_isPrototypeOf(top->toAtom(), undefinedAtom));
    // A primitive starts from its class's prototype, which delegates to Object's.
    const Atom objectProto = objectClass->prototypePtr()->toAtom();
    EXPECT_TRUE(objectClass->_isPrototypeOf(stringClass->prototypePtr()->toAtom(), s("x")));
    EXPECT_TRUE(objectClass->_isPrototypeOf(objectProto, s("x")));
    // A string on the left is not an object that a chain of delegates could contain, so the answer
    // is false even for equal text.
    EXPECT_FALSE(objectClass->_isPrototypeOf(s("x"), s("x")));
}

TEST_F(ObjectClassTest, ToStringForms) {
    Traits* named = type(pool, object, {});
    named->setName(core->internStringLatin1("Foo"), core->getPublicNamespace());
    resolve(named);
    EXPECT_EQ(text(objectClass->_toString(make(named)->toAtom())), "[object Foo]");
    EXPECT_EQ(text(objectClass->_toString(s("abc"))), "[object String]");
    EXPECT_EQ(text(objectClass->_toString(core->doubleToAtom(0.5))), "[object Number]");
    // An integer atom and a double atom report one name, Number, although they are stored
    // differently.
    EXPECT_EQ(text(objectClass->_toString(core->intToAtom(5))), "[object Number]");
    expectError(fails([&] { objectClass->_toString(nullObjectAtom); }), Toplevel::kTypeErrorClass, 1009);
    expectError(fails([&] { objectClass->_toString(undefinedAtom); }), Toplevel::kTypeErrorClass, 1010);
}

TEST_F(ObjectClassTest, ObjectAsAFunction) {
    EXPECT_EQ(holder->toplevel->objectClass(), objectClass);
    EXPECT_EQ(objectClass->prototypePtr()->getDelegate(), nullptr);
    ScriptObject* o = dyn();
    // Slot 0 is the receiver and is not counted: with a count of 1 the argument is argv[1], and
    // with 0 argv[1] is ignored.
    Atom argv[2] = {objectClass->toAtom(), o->toAtom()};
    EXPECT_EQ(objectClass->call(1, argv), o->toAtom());
    EXPECT_EQ(objectClass->construct(1, argv), o->toAtom());
    argv[1] = core->intToAtom(5);
    EXPECT_EQ(objectClass->call(1, argv), core->intToAtom(5));
    for (Atom none : {nullObjectAtom, undefinedAtom}) {
        argv[1] = none;
        Atom made = objectClass->construct(1, argv);
        ASSERT_TRUE(isObjectAtom(made));
        // Null and undefined have no object to give back, so a new one is made, and its delegate
        // shows that it is a plain Object.
        EXPECT_EQ(static_cast<ScriptObject*>(atomPtr(made))->getDelegate(), objectClass->prototypePtr());
    }
    Atom made = objectClass->call(0, argv);
    ASSERT_TRUE(isObjectAtom(made));
    // Two calls without arguments must not share one object.
    EXPECT_NE(made, objectClass->call(0, argv));

    // Once Class exists, the class object delegates to Class's prototype.
    VTable* ccvt = newNativeTestVTable(core, holder->toplevel, uint16_t(sizeof(ClassClosure)), "Class$");
    keeper->objects.push_back(ccvt);
    ClassClosure* classClass = new (gc.get(), ClassClosure::kAllocFlags) ClassClosure(ccvt);
    keep(classClass);
    // Class needs its prototype before initPrototype runs, since that is where Object's class
    // object takes its delegate from.
    classClass->setPrototype(dyn());
    holder->toplevel->setClassClass(classClass);
    objectClass->initPrototype();
    EXPECT_EQ(objectClass->getDelegate(), classClass->prototypePtr());
}

}  // namespace
}  // namespace corvex
