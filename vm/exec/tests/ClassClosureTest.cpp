// Class objects: instance creators, prototypes, construction, conversion calls and the
// builtin class objects of Class and String.
#include "vm/core/ClassClosure.h"

#include "vm/builtins/String.h"
#include "vm/exec/tests/ClassWorld.h"

namespace corvex {
namespace {

class ClassClosureTest : public ClassWorldTest {
protected:
    ScriptObject* objectOf(Atom a) {
        EXPECT_EQ(atomKind(a), kObjectType);
        return static_cast<ScriptObject*>(atomPtr(a));
    }
    // Slot 0 of argv is the receiver and argc leaves it out, so a call with no arguments still
    // needs one slot.
    Atom construct(ClassClosure* c) {
        Atom argv[1] = {nullObjectAtom};
        return c->construct(0, argv);
    }
};

TEST_F(ClassClosureTest, ConstructGoesThroughTheLazyCreatorOnceAndRunsTheInitializer) {
    ClassClosure* a = defineA();
    EXPECT_EQ(a->ivtable()->createInstance, &ClassClosure::lazyCreateInstanceProc);
    EXPECT_EQ(a->createInstanceProc(), &ClassClosure::createScriptObjectProc);
    // Defining the class may already have recorded calls, such as its class initializer's, so the
    // list is emptied to count the construct alone.
    calls().clear();
    Atom argv[3] = {nullObjectAtom, zeroIntAtom, oneIntAtom};
    Atom made = a->construct(2, argv);
    ScriptObject* obj = objectOf(made);
    EXPECT_EQ(obj->vtable(), a->ivtable());
    EXPECT_EQ(obj->getDelegate(), a->prototypePtr());
    // The new object is written to the receiver slot. The recording invoker copied that slot when
    // it was called, and its copy matches too, so the slot was filled before the initializer ran.
    // The undefined that the invoker returns does not replace the object.
    EXPECT_EQ(argv[0], made);
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].env, a->ivtable()->init);
    EXPECT_EQ(calls()[0].argc, 2);
    EXPECT_EQ(calls()[0].receiver, made);
    // From now on instances come straight from the chosen creator.
    EXPECT_EQ(a->ivtable()->createInstance, &ClassClosure::createScriptObjectProc);
    EXPECT_NE(construct(a), made);
    // A second way to make an instance, which must end up with the same instance vtable.
    EXPECT_EQ(objectOf(a->constructObject()->toAtom())->vtable(), a->ivtable());
}

TEST_F(ClassClosureTest, NullPrototypeGivesTheNextInstanceObjectsPrototype) {
    ClassClosure* a = defineA();
    // This first construct installs the direct creator, so finding the lazy one after the store
    // shows that set_prototype put it back. The next instance then goes through the lazy creator
    // again.
    construct(a);
    a->set_prototype(nullObjectAtom);
    EXPECT_EQ(a->get_prototype(), undefinedAtom);
    EXPECT_EQ(a->ivtable()->createInstance, &ClassClosure::lazyCreateInstanceProc);
    ScriptObject* obj = objectOf(construct(a));
    ASSERT_NE(objectClass->prototypePtr(), nullptr);
    EXPECT_EQ(obj->getDelegate(), objectClass->prototypePtr());
    // The fallback is stored in the class as well as used for the instance, so the property stops
    // reading as undefined.
    EXPECT_EQ(a->get_prototype(), objectClass->prototypePtr()->toAtom());
}

TEST_F(ClassClosureTest, PrototypeStoresTakeOnlyObjectsNullAndUndefined) {
    ClassClosure* a = defineA();
    ScriptObject* proto = objectClass->newPlainObject();
    struct Case {
        const char* what;
        Atom value;
        int32_t error;  // 0: stored
        Atom reads;
    } const cases[] = {
        {"number", zeroIntAtom, 1049, 0},
        {"boolean", trueAtom, 1049, 0},
        {"string", core->emptyString()->toAtom(), 1049, 0},
        {"undefined", undefinedAtom, 0, undefinedAtom},
        {"null", nullObjectAtom, 0, undefinedAtom},
        {"object", proto->toAtom(), 0, proto->toAtom()},
    };
    // The rows share one class and run in order. The refused values come first, against the
    // prototype the class was defined with, and must leave it in place. Then undefined and null
    // both read back as undefined, and the object reads back as itself. In refused rows the reads
    // column is not looked at.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Atom before = a->get_prototype();
        Atom value = c.value;
        CaughtError e = fails([&] { a->set_prototype(value); });
        if (c.error) {
            EXPECT_EQ(e.classNumber, Toplevel::kTypeErrorClass);
            EXPECT_EQ(e.id, c.error);
            EXPECT_EQ(a->get_prototype(), before);
        } else {
            EXPECT_FALSE(e.thrown);
            EXPECT_EQ(a->get_prototype(), c.reads);
        }
    }
}

TEST_F(ClassClosureTest, ConstructorPropertyIsTheClassAndNotEnumerable) {
    ClassClosure* a = defineA();
    ScriptObject* proto = a->prototypePtr();
    ASSERT_NE(proto, nullptr);
    Atom name = core->constantString(AvmCore::kConstructorString)->toAtom();
    EXPECT_EQ(proto->getAtomProperty(name), a->toAtom());
    // If it were enumerable, constructor would turn up in for-in loops over instances of the
    // class.
    EXPECT_FALSE(proto->getAtomPropertyIsEnumerable(name));
    // The class's prototype inherits from the base's; the class object from Class's.
    EXPECT_EQ(proto->getDelegate(), objectClass->prototypePtr());
    EXPECT_EQ(a->getDelegate(), toplevel->classClass()->prototypePtr());
}

TEST_F(ClassClosureTest, CallWantsExactlyOneArgument) {
    ClassClosure* a = defineA();
    // The full message text needs an attached debugger, so this comes before the failing calls.
    attachTestDebugger();
    for (int32_t argc : {0, 2}) {
        SCOPED_TRACE(argc);
        Atom argv[3] = {nullObjectAtom, zeroIntAtom, zeroIntAtom};
        CaughtError e = fails([&] { a->call(argc, argv); });
        EXPECT_EQ(e.classNumber, Toplevel::kArgumentErrorClass);
        EXPECT_EQ(e.id, 1112);
        EXPECT_EQ(e.message, "Error #1112: Argument count mismatch on class coercion.  Expected 1, got " +
                                 std::to_string(argc) + ".");
    }
}

TEST_F(ClassClosureTest, TypeTestsFollowTheInstanceTraits) {
    ClassClosure* a = defineA();
    ClassClosure* b = defineClass(kB, a);
    Atom anA = construct(a);
    Atom aB = construct(b);
    struct Case {
        const char* what;
        ClassClosure* cls;
        Atom value;
        bool is;
    } const cases[] = {
        {"B is A", a, aB, true},       {"A is A", a, anA, true},   {"A is B", b, anA, false},
        {"int is A", a, zeroIntAtom, false}, {"null is A", a, nullObjectAtom, false},
        {"undefined is A", a, undefinedAtom, false}, {"A is Object", objectClass, anA, true},
        {"int is Object", objectClass, zeroIntAtom, true},
    };
    // A failed asType gives null rather than false, and a successful one gives the value itself.
    // An int counts as an Object although it is no heap object, while null and undefined are not
    // of type A.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.cls->isType(c.value), c.is);
        EXPECT_EQ(c.cls->asType(c.value), c.is ? c.value : nullObjectAtom);
    }
    // A value whose type is proven passes the call unchanged.
    Atom argv[2] = {nullObjectAtom, aB};
    // Calling a class converts its one argument: a B passed to A comes back as the same atom, with
    // no copy or wrapper.
    EXPECT_EQ(a->call(1, argv), aB);
}

TEST_F(ClassClosureTest, ClassCannotBeConstructedAndStringGivesPrimitives) {
    attachTestDebugger();
    ClassClosure* classClass = toplevel->classClass();
    CaughtError e = fails([&] {
        Atom argv[1] = {nullObjectAtom};
        classClass->construct(0, argv);
    });
    EXPECT_EQ(e.classNumber, Toplevel::kTypeErrorClass);
    EXPECT_EQ(e.id, 1115);
    EXPECT_EQ(e.message, "Error #1115: Class$ is not a constructor.");

    // The fixture boots Object and Class but not String, so it is put together here with the same
    // steps: both vtables, the ivtable link, signatures for the instance side and then the class
    // side, and last the class object made from the class vtable.
    VTable* stringCVT = VTable::create(core, classTraits(kString), classIVT, toplevel);
    VTable* stringIVT = VTable::create(core, instanceTraits(kString), objectIVT, toplevel);
    stringCVT->ivtable = stringIVT;
    stringIVT->resolveSignatures(chainFor(stringIVT, emptyChain(stringIVT->traits)));
    stringCVT->resolveSignatures(chainFor(stringCVT, emptyChain(stringCVT->traits)));
    ClassClosure* stringClass = keep(StringClass::create(stringCVT));
    // Creating the class object also registered it with the toplevel, so the lookup returns this
    // very one.
    EXPECT_EQ(toplevel->builtinClasses()->lazyInitClass(Toplevel::kStringClass), stringClass);
    struct Case {
        int32_t argc;
        Atom arg;
        const char* text;
    } const cases[] = {{1, core->intToAtom(5), "5"}, {0, 0, ""}, {1, undefinedAtom, "undefined"}, {1, trueAtom, "true"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Atom argv[2] = {nullObjectAtom, c.arg};
        Atom called = stringClass->call(c.argc, argv);
        Atom made = stringClass->construct(c.argc, argv);
        for (Atom r : {called, made}) {
            // Both paths must give a string primitive; construct does not wrap it in an object. A
            // wrong kind ends the test here, because the cast on the next line relies on it.
            ASSERT_EQ(atomKind(r), kStringType);
            EXPECT_EQ(text(static_cast<String*>(atomPtr(r))), c.text);
        }
    }
}

TEST_F(ClassClosureTest, TextForms) {
    ClassClosure* a = defineA();
    // The class traits are named A$, as print shows further down; the tag drops the $.
    EXPECT_EQ(text(a->toStringTag()), "[class A]");
    EXPECT_EQ(text(objectClass->toStringTag()), "[class Object]");
    StringBuilder sb(gc.get());
    TextWriter w(core);
    w.setSink(&sb);
    a->print(w);
    EXPECT_EQ(std::string(sb.c_str()), "A$");
}

TEST_F(ClassClosureTest, ForeignSubclassOfAGuardedBaseCannotBeInstantiated) {
    attachTestDebugger();
    ClassClosure* a = defineA();
    Traits* at = instanceTraits(kA);
    // The flag is set on the base's traits and not on the subclasses made below, so refusing them
    // depends on looking at the base.
    at->flags |= Traits::kNoForeignInstances;
    // Another block's subclass of A, and one of A's own block.
    test::AbcWriter other;
    other.addString("other");
    std::vector<uint8_t> otherBytes = other.finish();
    // Toplevel and domain are the same as for the first block, which leaves the pool as the
    // difference between the two rounds.
    PoolObject* foreignPool = AbcParser::decodeAbc(core, CodeBuffer::copyOf(gc.get(), otherBytes.data(), otherBytes.size()),
                                                   toplevel, domain, nullptr, 0);
    roots->objects.push_back(foreignPool);
    for (PoolObject* p : {foreignPool, pool}) {
        SCOPED_TRACE(p == pool ? "same block" : "foreign block");
        // The subclass adds no slots, so it takes its base's instance size and slot offset.
        Traits* sub = Traits::newTraits(core, p, at, at->sizeofInstance, at->offsetofSlots, nullptr, TRAITSTYPE_INSTANCE);
        sub->setName(core->internConstantStringLatin1("Sub"), core->getPublicNamespace());
        roots->objects.push_back(sub);
        sub->resolveSignatures(toplevel);
        VTable* ivt = VTable::create(core, sub, a->ivtable(), toplevel);
        // The class side reuses A's class traits, so the new class object also goes by the name
        // A$, the one in the expected message.
        VTable* cvt = VTable::create(core, classTraits(kA), classIVT, toplevel);
        cvt->ivtable = ivt;
        ClassClosure* cls = keep(::new (ClassClosure::allocClassObject(cvt, sizeof(ClassClosure))) ClassClosure(cvt));
        cls->createDefaultPrototype();
        CaughtError e = fails([&] { construct(cls); });
        if (p == pool) {
            EXPECT_FALSE(e.thrown);
            continue;
        }
        EXPECT_EQ(e.classNumber, Toplevel::kArgumentErrorClass);
        EXPECT_EQ(e.id, 2012);
        EXPECT_EQ(e.message, "Error #2012: A$ class cannot be instantiated.");
        // The other way to make an instance must be refused with the same error.
        e = fails([&] { cls->constructObject(); });
        EXPECT_EQ(e.id, 2012);
    }
}

}  // namespace
}  // namespace corvex

namespace corvex {
namespace {

TEST_F(ClassClosureTest, BuiltinTraitsAreRecordedFromTheBuiltinBlock) {
    EXPECT_EQ(core->builtinTraits(BUILTIN_object), instanceTraits(kObject));
    EXPECT_EQ(core->builtinTraits(BUILTIN_class), instanceTraits(kClass));
    EXPECT_EQ(core->builtinTraits(BUILTIN_string), instanceTraits(kString));
    EXPECT_EQ(instanceTraits(kClass)->builtinType, BUILTIN_class);
    EXPECT_EQ(instanceTraits(kString)->builtinType, BUILTIN_string);
    EXPECT_EQ(core->builtinClassTraits(AvmCore::kObjectClassTraits), classTraits(kObject));
    EXPECT_EQ(core->builtinClassTraits(AvmCore::kClassClassTraits), classTraits(kClass));
    EXPECT_EQ(core->builtinClassTraits(AvmCore::kStringClassTraits), classTraits(kString));
    EXPECT_EQ(core->builtinClassTraits(AvmCore::kMathClassTraits), nullptr);
    // Types the block does not define stay unset.
    EXPECT_EQ(core->builtinTraits(BUILTIN_date), nullptr);
    struct Singleton {
        BuiltinType code;
        const char* name;
    } const singletons[] = {{BUILTIN_null, "null"}, {BUILTIN_void, "void"}};
    // Neither null nor void is a class of the block, yet both have traits of their own, which have
    // no base and are already resolved.
    for (const Singleton& s : singletons) {
        SCOPED_TRACE(s.name);
        Traits* t = core->builtinTraits(s.code);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(text(t->name()), s.name);
        EXPECT_EQ(t->builtinType, s.code);
        EXPECT_EQ(t->kind, TRAITSTYPE_SINGLETON);
        EXPECT_TRUE(t->flags & Traits::kCatchOrSingleton);
        EXPECT_TRUE(t->isResolved());
        EXPECT_EQ(t->base(), nullptr);
    }
    // Classes without a creator of their own make plain class objects.
    EXPECT_EQ(classTraits(kA)->classObjectCreator, &ClassClosure::createClassClosure);
    // Class gets its creator from the native class table that the fixture hands to the parser; A
    // has no row there and so gets the default.
    EXPECT_EQ(classTraits(kClass)->classObjectCreator, &ClassClass::create);
}

}  // namespace
}  // namespace corvex
