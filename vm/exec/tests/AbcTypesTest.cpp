// The type and body sections: classes, scripts and bodies read back into traits with
// their methods bound, and each structural fault refused with its own id.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "vm/core/ClassClosure.h"
#include "vm/core/Domain.h"
#include "vm/core/Sampler.h"
#include "vm/core/TextWriter.h"
#include "vm/core/Traits.h"
#include "vm/core/tests/TestErrorClasses.h"
#include "vm/core/tests/VMTestCore.h"
#include "vm/exec/AbcParser.h"
#include "vm/exec/CodeBuffer.h"
#include "vm/exec/DomainMgr.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/MethodSignature.h"
#include "vm/exec/NativeInitializer.h"
#include "vm/exec/PoolObject.h"
#include "vm/exec/tests/AbcWriter.h"
#include "vm/exec/tests/ToplevelVMTest.h"

namespace corvex {
namespace {

using test::AbcWriter;
using test::TraitsWriter;

constexpr uint8_t kSealed = 0x01, kFinalClass = 0x02, kInterface = 0x04;

// The block with the count byte at offset of the one occurrence of pattern raised past
// the block's end.
std::vector<uint8_t> withLongCount(std::vector<uint8_t> bytes, const std::vector<uint8_t>& pattern, size_t offset) {
    auto at = std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end());
    EXPECT_NE(at, bytes.end());
    if (at == bytes.end()) return bytes;
    EXPECT_EQ(std::search(at + 1, bytes.end(), pattern.begin(), pattern.end()), bytes.end());
    EXPECT_LT(bytes.end() - at, 0x7F);
    at[long(offset)] = 0x7F;
    return bytes;
}

class AbcTypesTest : public ToplevelVMTest {
protected:
    // Reads the block as one of the program's own (native tables given) or as a movie's.
    // The id of the VerifyError that refuses it, 0 when it is read (pool then set).
    int32_t read(const std::vector<uint8_t>& bytes, bool builtin, const NativeClassInfo* classes = nullptr,
                 const NativeMethodInfo* methods = nullptr, Domain* domain = nullptr, int32_t api = 0) {
        pool = nullptr;
        // Each read of the program's own block starts from a core without a root class.
        if (builtin) core->setBuiltinTraits(BUILTIN_object, nullptr);
        if (!domain) domain = Domain::create(core, nullptr);
        CodeBuffer* code = CodeBuffer::copyOf(gc.get(), bytes.data(), bytes.size());
        NativeInitializer natives(core, nullptr, bytes.data(), bytes.size(), 16, 16);
        if (classes) natives.fillClasses(classes);
        if (methods) natives.fillMethods(methods);
        Toplevel* toplevel = holder->toplevel;
        PoolObject** out = &pool;
        NativeInitializer* n = builtin ? &natives : nullptr;
        CaughtError e = catchScriptError(core, [&] { *out = AbcParser::decodeAbc(core, code, toplevel, domain, n, api); });
        if (!e.thrown) return 0;
        EXPECT_EQ(e.classNumber, Toplevel::kVerifyErrorClass);
        return e.id;
    }
    std::string name(Traits* t) { return t && t->name() ? text(t->name()) : std::string("(none)"); }

    // The named classes, each over the first (which has no base), and a script that
    // defines them all: a block of the program's own classes.
    static std::vector<uint8_t> rootedClasses(AbcWriter& w, const std::vector<uint32_t>& names) {
        TraitsWriter defs;
        for (uint32_t i = 0; i < names.size(); i++) {
            AbcWriter::Class c;
            c.name = names[i];
            c.super = i ? names[0] : 0;
            c.iinit = w.addMethod(AbcWriter::Method());
            c.cinit = w.addMethod(AbcWriter::Method());
            w.addClass(c);
            defs.klass(names[i], i);
        }
        AbcWriter::Script script;
        script.init = w.addMethod(AbcWriter::Method());
        script.traits = defs.list();
        w.addScript(script);
        return w.finish();
    }

    // A builtin block of Object, int, Foo, Vector, Vector$object and Vector$int, its
    // classes made the core's builtin traits: the domain of later blocks' vector types.
    // The pool read stays in builtinPool.
    Domain* vectorPrelude() {
        AbcWriter w;
        uint32_t pub = w.addNamespace(0x16, w.addString(""));
        uint32_t vec = w.addNamespace(0x16, w.addString("__AS3__.vec"));
        const char* classNames[] = {"Object", "int", "Foo"};
        const char* vectorNames[] = {"Vector", "Vector$object", "Vector$int"};
        std::vector<uint32_t> names;
        for (const char* c : classNames) names.push_back(w.qname(pub, w.addString(c)));
        for (const char* c : vectorNames) names.push_back(w.qname(vec, w.addString(c)));
        Domain* root = Domain::create(core, nullptr);
        EXPECT_EQ(read(rootedClasses(w, names), true, nullptr, nullptr, root), 0);
        builtinPool = pool;
        if (!pool) return nullptr;
        vectorItraits(1)->builtinType = BUILTIN_int;
        core->setBuiltinTraits(BUILTIN_int, vectorItraits(1));
        core->setBuiltinTraits(BUILTIN_vector, vectorItraits(3));
        core->setBuiltinTraits(BUILTIN_vectorObject, vectorItraits(4));
        core->setBuiltinTraits(BUILTIN_vectorInt, vectorItraits(5));
        return root;
    }
    Traits* vectorItraits(int i) { return builtinPool->classes.get(uint32_t(i))->itraits(); }
    PoolObject* builtinPool = nullptr;

    // A builtin block: the root class with a slot and a final getter, an interface with
    // a method, a script that defines both, and bodies with exceptions and activations.
    struct Sample {
        AbcWriter w;
        uint32_t objectName, ifaceName, xName, getName, gName, metaName, excName;
    };
    static Sample sample() {
        Sample s;
        AbcWriter& w = s.w;
        uint32_t pub = w.addNamespace(0x16, w.addString(""));
        s.objectName = w.qname(pub, w.addString("Object"));
        s.ifaceName = w.qname(pub, w.addString("IThing"));
        s.xName = w.qname(pub, w.addString("x"));
        s.getName = w.qname(pub, w.addString("size"));
        s.gName = w.qname(pub, w.addString("g"));
        s.excName = w.qname(pub, w.addString("e"));
        uint32_t meta = w.addString("Meta");
        s.metaName = w.addMetadata(meta, {});
        for (int i = 0; i < 8; i++) {
            AbcWriter::Method m;
            if (i == 6) m.flags = MethodInfo::NEED_ACTIVATION;
            w.addMethod(m);
        }
        // m0 Object iinit, m1 Object cinit, m2 getter, m3 static method, m4 IThing iinit,
        // m5 IThing cinit, m6 script init, m7 interface method
        AbcWriter::Class object;
        object.name = s.objectName;
        object.iinit = 0;
        object.instanceTraits = TraitsWriter().slot(s.xName, 1).method(s.getName, 2, 2, 0x10).list();
        object.cinit = 1;
        object.classTraits = TraitsWriter().method(s.gName, 3).list();
        w.addClass(object);
        AbcWriter::Class iface;
        iface.name = s.ifaceName;
        iface.flags = kInterface | kSealed;
        iface.iinit = 4;
        iface.instanceTraits = TraitsWriter().method(s.gName, 7).list();
        iface.cinit = 5;
        w.addClass(iface);
        AbcWriter::Script script;
        script.init = 6;
        script.traits = TraitsWriter().klass(s.objectName, 0, 0, {s.metaName}).klass(s.ifaceName, 1).slot(s.gName).list();
        w.addScript(script);
        AbcWriter::Body getter;
        getter.method = 2;
        getter.code = {0xD0, 0x30, 0x47};
        getter.exceptions = {{0, 2, 2, 0, s.excName}};
        getter.traits = TraitsWriter().slot(s.excName, 1).list();
        w.addBody(getter);
        AbcWriter::Body init;
        init.method = 6;
        w.addBody(init);
        AbcWriter::Body plain;
        plain.method = 0;
        w.addBody(plain);
        return s;
    }

    PoolObject* pool = nullptr;
};

TEST_F(AbcTypesTest, BuiltinBlockReadsBackIntoTraits) {
    Sample s = sample();
    NativeClassInfo classes[] = {{nullptr, 0, 0, 0, 56, 48, 1, 1, 1}, {nullptr, -1, 0, 0, 0, 0, 0, 0, 0}};
    ASSERT_EQ(read(s.w.finish(), true, classes), 0);
    ASSERT_EQ(pool->classes.length(), 2u);
    ASSERT_EQ(pool->scripts.length(), 1u);

    Traits* objectClass = pool->classes.get(0);
    Traits* object = objectClass->itraits();
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(core->builtinTraits(BUILTIN_object), object);
    EXPECT_EQ(object->builtinType, BUILTIN_object);
    EXPECT_EQ(name(object), "Object");
    EXPECT_EQ(name(objectClass), "Object$");
    EXPECT_EQ(object->kind, TRAITSTYPE_INSTANCE);
    EXPECT_EQ(objectClass->kind, TRAITSTYPE_CLASS);
    EXPECT_EQ(object->base(), nullptr);
    // The native layout and flags of class 0.
    EXPECT_EQ(object->sizeofInstance, 56);
    EXPECT_EQ(object->offsetofSlots, 48);
    EXPECT_TRUE(object->flags & Traits::kRestricted);
    EXPECT_TRUE(object->flags & Traits::kAbstract);
    EXPECT_TRUE(objectClass->flags & Traits::kCustomConstruct);
    EXPECT_TRUE(object->isDynamic());
    EXPECT_FALSE(object->isFinal());
    EXPECT_TRUE(objectClass->isFinal());

    MethodInfo* iinit = pool->methods.get(0);
    MethodInfo* cinit = pool->methods.get(1);
    MethodInfo* getter = pool->methods.get(2);
    MethodInfo* statik = pool->methods.get(3);
    EXPECT_EQ(object->init(), iinit);
    EXPECT_EQ(iinit->declaringTraits(), object);
    EXPECT_FALSE(iinit->flags & MethodInfo::STATIC_INIT);
    EXPECT_EQ(objectClass->init(), cinit);
    EXPECT_EQ(cinit->declaringTraits(), objectClass);
    EXPECT_TRUE(cinit->flags & MethodInfo::STATIC_INIT);
    EXPECT_EQ(getter->declaringTraits(), object);
    EXPECT_TRUE(getter->flags & MethodInfo::IS_GETTER);
    EXPECT_TRUE(getter->flags & MethodInfo::FINAL);
    EXPECT_TRUE(getter->flags & MethodInfo::HAS_DECLARER);
    EXPECT_EQ(statik->declaringTraits(), objectClass);
    // Methods of a final traits list are final.
    EXPECT_TRUE(statik->flags & MethodInfo::FINAL);
    // Display names from the declaring traits and the trait names.
    EXPECT_EQ(text(getter->getMethodName()), "Object/get size");
    EXPECT_EQ(text(statik->getMethodName()), "Object$/g");
    EXPECT_EQ(text(iinit->getMethodName()), "Object");
    EXPECT_EQ(text(cinit->getMethodName()), "Object$cinit");
    EXPECT_TRUE(cinit->isInitializer());
    core->config.methodNames = false;
    EXPECT_EQ(text(getter->getMethodName()), "MethodInfo-2");
    core->config.methodNames = true;
    EXPECT_FALSE(statik->isInitializer());

    Traits* iface = pool->classes.get(1)->itraits();
    EXPECT_EQ(iface->kind, TRAITSTYPE_INTERFACE);
    EXPECT_FALSE(iface->isDynamic());
    EXPECT_EQ(pool->methods.get(7)->declaringTraits(), iface);
    // Class 1 has no native information: the plain sizes and the plain class objects.
    EXPECT_EQ(iface->sizeofInstance, Traits::kPlainObjectSize);
    EXPECT_EQ(pool->classes.get(1)->classObjectCreator, &ClassClosure::createClassClosure);

    Traits* script = pool->scripts.get(0);
    MethodInfo* scriptInit = pool->methods.get(6);
    EXPECT_EQ(script->kind, TRAITSTYPE_SCRIPT);
    EXPECT_EQ(name(script), "global");
    EXPECT_EQ(script->base(), object);
    EXPECT_EQ(script->init(), scriptInit);
    EXPECT_TRUE(scriptInit->flags & MethodInfo::STATIC_INIT);
    EXPECT_EQ(text(scriptInit->getMethodName()), "global$init");
    // A class trait's metadata in a script's traits goes to the instance traits.
    ASSERT_NE(object->metadataPosition, nullptr);
    EXPECT_TRUE(pool->hasMetadataName(object->metadataPosition, core->internStringLatin1("Meta")));
    EXPECT_EQ(objectClass->metadataPosition, nullptr);

    // Bodies: positions, exceptions, activations.
    EXPECT_NE(getter->bodyPosition, nullptr);
    EXPECT_TRUE(getter->flags & MethodInfo::HAS_EXCEPTIONS);
    Traits* activation = getter->activationTraits();
    ASSERT_NE(activation, nullptr);
    EXPECT_EQ(activation->kind, TRAITSTYPE_ACTIVATION);
    EXPECT_EQ(name(activation), "Object/get size");
    EXPECT_EQ(activation->base(), nullptr);
    // NEED_ACTIVATION without traits gets empty activation traits; a plain body none.
    EXPECT_NE(scriptInit->activationTraits(), nullptr);
    EXPECT_NE(iinit->bodyPosition, nullptr);
    EXPECT_EQ(iinit->activationTraits(), nullptr);
    EXPECT_FALSE(iinit->flags & MethodInfo::HAS_EXCEPTIONS);
    EXPECT_EQ(cinit->bodyPosition, nullptr);
}

// With the core's setting, display names call the vector specializations by their class
// names; other element types and the names the methods themselves carry keep their text.
TEST_F(AbcTypesTest, VectorSpecializationsNamedByClassInDisplayNames) {
    AbcWriter w;
    uint32_t pub = w.addNamespace(0x16, w.addString(""));
    uint32_t vec = w.addNamespace(0x16, w.addString("__AS3__.vec"));
    uint32_t object = w.qname(pub, w.addString("Object"));
    uint32_t method = w.qname(pub, w.addString("Vector.<int>"));
    const char* typeNames[] = {"Vector.<Number>", "Vector.<int>", "Vector.<uint>", "Vector.<*>", "Vector.<Foo>"};
    std::vector<uint32_t> names = {object};
    for (const char* t : typeNames) names.push_back(w.qname(vec, w.addString(t)));
    TraitsWriter defs;
    std::vector<uint32_t> methods;
    for (uint32_t i = 0; i < names.size(); i++) {
        AbcWriter::Class c;
        c.name = names[i];
        c.super = i ? object : 0;
        c.iinit = w.addMethod(AbcWriter::Method());
        c.cinit = w.addMethod(AbcWriter::Method());
        // The root declares none: the others would override it.
        methods.push_back(i ? w.addMethod(AbcWriter::Method()) : 0);
        if (i) c.instanceTraits = TraitsWriter().method(method, methods.back()).list();
        w.addClass(c);
        defs.klass(names[i], i);
    }
    AbcWriter::Script script;
    script.init = w.addMethod(AbcWriter::Method());
    script.traits = defs.list();
    w.addScript(script);
    ASSERT_EQ(read(w.finish(), true), 0);

    const struct {
        uint32_t classIndex;
        const char* typeName;   // the method's display name without the setting
        const char* className;  // and with it
    } cases[] = {
        {1, "__AS3__.vec::Vector.<Number>/Vector.<int>", "__AS3__.vec::Vector$double/Vector.<int>"},
        {2, "__AS3__.vec::Vector.<int>/Vector.<int>", "__AS3__.vec::Vector$int/Vector.<int>"},
        {3, "__AS3__.vec::Vector.<uint>/Vector.<int>", "__AS3__.vec::Vector$uint/Vector.<int>"},
        {4, "__AS3__.vec::Vector.<*>/Vector.<int>", "__AS3__.vec::Vector$object/Vector.<int>"},
        {5, "__AS3__.vec::Vector.<Foo>/Vector.<int>", "__AS3__.vec::Vector.<Foo>/Vector.<int>"},
    };
    for (const auto& c : cases) {
        MethodInfo* m = pool->methods.get(methods[c.classIndex]);
        core->config.vectorClassNames = false;
        EXPECT_EQ(text(m->getMethodName()), c.typeName);
        core->config.vectorClassNames = true;
        EXPECT_EQ(text(m->getMethodName()), c.className);
    }
    // Initializers are named by their traits alone.
    Traits* intVector = pool->classes.get(2);
    EXPECT_EQ(text(intVector->itraits()->init()->getMethodName()), "__AS3__.vec::Vector$int");
    EXPECT_EQ(text(intVector->init()->getMethodName()), "__AS3__.vec::Vector$int$cinit");
    core->config.vectorClassNames = false;
    EXPECT_EQ(text(intVector->init()->getMethodName()), "__AS3__.vec::Vector.<int>$cinit");
}

// The same block, broken in one place each.
TEST_F(AbcTypesTest, FaultsOfTheTypeSectionsHaveTheirIds) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool builtin;
        int32_t id;
    };
    std::vector<Case> cases;
    auto change = [&](const char* what, bool builtin, int32_t id, auto edit) {
        Sample s = sample();
        edit(s);
        cases.push_back({what, s.w.finish(), builtin, id});
    };
    auto same = [](Sample&) {};
    change("the sample", true, 0, same);
    // Only the program's own block may define the root class; a movie's block that
    // names a base needs it to exist.
    change("an unknown base", true, 1014, [](Sample& s) {
        AbcWriter::Class c;
        c.name = s.ifaceName;
        c.super = s.xName;
        s.w.addClass(c);
    });
    change("a second root class", true, 1107, [](Sample& s) {
        AbcWriter::Class c;
        c.name = s.ifaceName;
        s.w.addClass(c);
    });
    change("iinit of one class is cinit of another", true, 1071, [](Sample& s) {
        AbcWriter::Class c;
        c.name = s.ifaceName;
        c.flags = kInterface;
        c.iinit = 1;  // Object's cinit, bound later: the cinit is then refused
        s.w.addClass(c);
    });
    change("script init already bound", true, 1071, [](Sample& s) {
        AbcWriter::Script script;
        script.init = 0;
        s.w.addScript(script);
    });
    change("a method bound by two traits lists", true, 1107, [](Sample& s) {
        AbcWriter::Script script;
        script.init = s.w.addMethod(AbcWriter::Method());
        script.traits = TraitsWriter().method(s.gName, 2).list();
        s.w.addScript(script);
    });
    change("trait kind 5", true, 1045, [](Sample& s) {
        AbcWriter::Script script;
        script.init = s.w.addMethod(AbcWriter::Method());
        script.traits = TraitsWriter().method(s.gName, 0, 5).list();
        s.w.addScript(script);
    });
    change("class trait past the class count", true, 1060, [](Sample& s) {
        AbcWriter::Script script;
        script.init = s.w.addMethod(AbcWriter::Method());
        script.traits = TraitsWriter().klass(s.gName, 2).list();
        s.w.addScript(script);
    });
    change("class trait before its class_info", true, 1059, [](Sample& s) {
        AbcWriter::Class c;
        c.name = s.ifaceName;
        c.flags = kInterface;
        c.iinit = s.w.addMethod(AbcWriter::Method());
        c.cinit = s.w.addMethod(AbcWriter::Method());
        c.instanceTraits = TraitsWriter().klass(s.gName, 0).list();
        s.w.addClass(c);
    });
    // Object comes from the same block, so explicit slot ids count: one that lands on
    // Object's slot x redefines it, one just past it is the next slot.
    auto scriptSlots = [&](const char* what, int32_t id, uint32_t slotId) {
        change(what, true, id, [slotId](Sample& s) {
            AbcWriter::Script script;
            script.init = s.w.addMethod(AbcWriter::Method());
            uint32_t y = s.w.qname(s.w.addNamespace(0x16, s.w.addString("")), s.w.addString("y"));
            script.traits = TraitsWriter().slot(s.excName, slotId).slot(y).list();
            s.w.addScript(script);
        });
    };
    scriptSlots("a script slot id inside Object's slots", 1053, 1);
    scriptSlots("a script slot id past Object's slots", 0, 2);
    change("a class slot id inside Object's slots", true, 1053, [](Sample& s) {
        AbcWriter::Class c;
        c.name = s.w.qname(s.w.addNamespace(0x16, s.w.addString("")), s.w.addString("Sub"));
        c.super = s.objectName;
        c.iinit = s.w.addMethod(AbcWriter::Method());
        c.cinit = s.w.addMethod(AbcWriter::Method());
        c.instanceTraits = TraitsWriter().slot(s.excName, 1).list();
        s.w.addClass(c);
    });
    change("metadata index past the count", true, 1107, [](Sample& s) {
        AbcWriter::Script script;
        script.init = s.w.addMethod(AbcWriter::Method());
        script.traits = TraitsWriter().slot(s.gName, 0, 0, 0, 0, false, {5}).list();
        s.w.addScript(script);
    });
    change("method index past the count", true, 1027, [](Sample& s) {
        AbcWriter::Script script;
        script.init = 99;
        s.w.addScript(script);
    });
    change("code length 0", true, 1043, [](Sample& s) {
        AbcWriter::Body b;
        b.method = 3;
        b.code = {};
        s.w.addBody(b);
    });
    change("a duplicate body", true, 1121, [](Sample& s) {
        AbcWriter::Body b;
        b.method = 2;
        s.w.addBody(b);
    });
    change("a body for an interface method", true, 1122, [](Sample& s) {
        AbcWriter::Body b;
        b.method = 7;
        s.w.addBody(b);
    });
    change("exception name past the multinames", true, 1032, [](Sample& s) {
        AbcWriter::Body b;
        b.method = 3;
        b.exceptions = {{0, 1, 1, 0, 500}};
        s.w.addBody(b);
    });
    for (const Case& c : cases) EXPECT_EQ(read(c.bytes, c.builtin), c.id) << c.what;
    // Bindings are held weakly and rebuilt when collected; a collection at every
    // allocation must not change any answer.
    GCConfig greedy;
    greedy.mode = GCConfig::kGreedy;
    make(greedy);
    holder = new TestToplevelHolder(core);
    for (const Case& c : cases) EXPECT_EQ(read(c.bytes, c.builtin), c.id) << c.what << " (collecting greedily)";
}

// A movie's block in a child domain builds on the classes of the program's own block.
TEST_F(AbcTypesTest, ClassesWithBasesAndInterfaces) {
    Domain* root = Domain::create(core, nullptr);
    ASSERT_EQ(read(sample().w.finish(), true, nullptr, nullptr, root), 0);
    PoolObject* builtin = pool;
    Traits* object = core->builtinTraits(BUILTIN_object);
    Traits* thing = builtin->classes.get(1)->itraits();

    struct Names {
        AbcWriter w;
        uint32_t pub, object, thing, a, b, j, c, x1, x2, either;
    };
    auto names = [] {
        Names n;
        n.pub = n.w.addNamespace(0x16, n.w.addString(""));
        n.object = n.w.qname(n.pub, n.w.addString("Object"));
        n.thing = n.w.qname(n.pub, n.w.addString("IThing"));
        n.a = n.w.qname(n.pub, n.w.addString("A"));
        n.b = n.w.qname(n.pub, n.w.addString("B"));
        n.j = n.w.qname(n.pub, n.w.addString("J"));
        n.c = n.w.qname(n.pub, n.w.addString("C"));
        uint32_t x = n.w.addString("X");
        uint32_t p1 = n.w.addNamespace(0x16, n.w.addString("p1"));
        uint32_t p2 = n.w.addNamespace(0x16, n.w.addString("p2"));
        n.x1 = n.w.qname(p1, x);
        n.x2 = n.w.qname(p2, x);
        n.either = n.w.multiname(x, n.w.addNamespaceSet({p1, p2}));
        return n;
    };
    // Adds a class with fresh init methods.
    auto addClass = [](AbcWriter& w, uint32_t name, uint32_t super, uint8_t flags, std::vector<uint32_t> interfaces) {
        AbcWriter::Class c;
        c.name = name;
        c.super = super;
        c.flags = flags;
        c.interfaces = interfaces;
        c.iinit = w.addMethod(AbcWriter::Method());
        c.cinit = w.addMethod(AbcWriter::Method());
        return w.addClass(c);
    };

    Names n = names();
    addClass(n.w, n.a, n.object, 0, {n.thing});
    addClass(n.w, n.b, n.a, kFinalClass, {});
    addClass(n.w, n.j, 0, kInterface, {n.thing});
    addClass(n.w, n.c, n.object, kSealed, {n.j});
    addClass(n.w, n.x1, n.object, 0, {});
    addClass(n.w, n.x2, n.object, 0, {});
    AbcWriter::Method typed;
    typed.params = {n.thing, n.b};
    typed.returnType = n.c;
    uint32_t typedMethod = n.w.addMethod(typed);
    AbcWriter::Method ambiguous;
    ambiguous.params = {n.either};
    uint32_t ambiguousMethod = n.w.addMethod(ambiguous);
    AbcWriter::Script script;
    script.init = n.w.addMethod(AbcWriter::Method());
    script.traits = TraitsWriter().klass(n.a, 0).klass(n.b, 1).method(n.c, typedMethod).method(n.x1, ambiguousMethod).list();
    n.w.addScript(script);
    Domain* child = Domain::create(core, root);
    // Read at the api version the builtin definitions carry, so that they are visible.
    ASSERT_EQ(read(n.w.finish(), false, nullptr, nullptr, child, 76), 0);

    Traits* a = pool->classes.get(0)->itraits();
    Traits* b = pool->classes.get(1)->itraits();
    Traits* j = pool->classes.get(2)->itraits();
    Traits* c = pool->classes.get(3)->itraits();
    EXPECT_EQ(a->base(), object);
    EXPECT_EQ(b->base(), a);
    EXPECT_TRUE(b->isFinal());
    EXPECT_TRUE(a->isSubtypeOf(thing));
    EXPECT_TRUE(b->isSubtypeOf(thing));
    EXPECT_TRUE(j->isSubtypeOf(thing));
    // Through the interface's own interfaces.
    EXPECT_TRUE(c->isSubtypeOf(j));
    EXPECT_TRUE(c->isSubtypeOf(thing));
    EXPECT_FALSE(c->isDynamic());
    EXPECT_TRUE(a->isDynamic());
    // The class object's base is the Class type, which this core does not have.
    EXPECT_EQ(pool->classes.get(0)->base(), nullptr);

    // Types of signatures resolve through the domains and the pool's own classes.
    Toplevel* toplevel = holder->toplevel;
    MethodInfo* m = pool->methods.get(typedMethod);
    ASSERT_EQ(catchScriptError(core, [&] { m->resolveSignature(toplevel); }).id, 0);
    MethodSignature* sig = m->getMethodSignature();
    EXPECT_EQ(sig->paramTraits(1), thing);
    EXPECT_EQ(sig->paramTraits(2), b);
    EXPECT_EQ(sig->returnType, c);
    EXPECT_FALSE(m->flags & MethodInfo::ALL_UNTYPED);
    // X is defined in both namespaces of the set.
    MethodInfo* am = pool->methods.get(ambiguousMethod);
    CaughtError e = catchScriptError(core, [&] { am->resolveSignature(toplevel); });
    EXPECT_EQ(e.classNumber, Toplevel::kReferenceErrorClass);
    EXPECT_EQ(e.id, 1008);

    // Class faults of the bases and interfaces.
    struct Case {
        const char* what;
        int32_t id;
        uint32_t super;
        uint8_t flags;
        bool thingAsInterface;
        bool aAsInterface;
    };
    const Case cases[] = {
        {"extends a final class", 1103, 1, 0, false, false},
        {"extends an interface", 1110, 2, 0, false, false},
        {"implements a class", 1111, 3, 0, false, true},
        {"an interface with a base", 1110, 3, kInterface, false, false},
        {"a plain subclass", 0, 3, 0, true, false},
    };
    for (const Case& k : cases) {
        Names w = names();
        const uint32_t supers[] = {0, w.b, w.thing, w.object};
        std::vector<uint32_t> interfaces;
        if (k.thingAsInterface) interfaces.push_back(w.thing);
        if (k.aAsInterface) interfaces.push_back(w.a);
        addClass(w.w, w.a, w.object, 0, {});
        addClass(w.w, w.b, w.a, kFinalClass, {});
        addClass(w.w, w.c, supers[k.super], k.flags, interfaces);
        EXPECT_EQ(read(w.w.finish(), false, nullptr, nullptr, Domain::create(core, root), 76), k.id) << k.what;
    }

    // An interface count past the block's end: the interfaces are read in order, and the
    // first that is no interface is what the class is refused for.
    Names w = names();
    addClass(w.w, w.a, w.object, 0, {});
    addClass(w.w, w.c, w.object, 0, {w.a, w.a});
    std::vector<uint8_t> bytes = w.w.finish();
    const std::vector<uint8_t> entry = {uint8_t(w.c), uint8_t(w.object), 0, 2, uint8_t(w.a), uint8_t(w.a)};
    EXPECT_EQ(read(withLongCount(bytes, entry, 3), false, nullptr, nullptr, Domain::create(core, root), 76), 1111);
}

// A body whose exception count runs past the block's end is refused for its first bad
// handler.
TEST_F(AbcTypesTest, LongExceptionListsReportTheirFirstBadHandler) {
    AbcWriter w;
    AbcWriter::Body b;
    b.method = w.addMethod(AbcWriter::Method());
    b.code = {0x47};
    b.exceptions = {{0, 1, 1, 0, 99}};
    w.addBody(b);
    const std::vector<uint8_t> handler = {0x47, 1, 0, 1, 1, 0, 99};
    EXPECT_EQ(read(withLongCount(w.finish(), handler, 1), false), 1032);
}

// Class objects are made by the core alone: nothing extends Class, and only the program's
// own blocks extend Function. The refusal names the class and is dumped with its base.
TEST_F(AbcTypesTest, ClassIsNoBaseAndFunctionOnlyInTheProgramsOwnBlocks) {
    AbcWriter lib;
    uint32_t pub = lib.addNamespace(0x16, lib.addString(""));
    std::vector<uint32_t> libNames;
    for (const char* c : {"Object", "Class", "Function"}) libNames.push_back(lib.qname(pub, lib.addString(c)));
    Domain* root = Domain::create(core, nullptr);
    ASSERT_EQ(read(rootedClasses(lib, libNames), true, nullptr, nullptr, root), 0);
    Traits* object = core->builtinTraits(BUILTIN_object);
    core->setBuiltinTraits(BUILTIN_class, pool->classes.get(1)->itraits());
    core->setBuiltinTraits(BUILTIN_function, pool->classes.get(2)->itraits());

    // One class A over the named base, in a block of its own.
    auto block = [](const char* baseName) {
        AbcWriter w;
        uint32_t ns = w.addNamespace(0x16, w.addString(""));
        AbcWriter::Class c;
        c.name = w.qname(ns, w.addString("A"));
        c.super = w.qname(ns, w.addString(baseName));
        c.iinit = w.addMethod(AbcWriter::Method());
        c.cinit = w.addMethod(AbcWriter::Method());
        w.addClass(c);
        AbcWriter::Script script;
        script.init = w.addMethod(AbcWriter::Method());
        script.traits = TraitsWriter().klass(c.name, 0).list();
        w.addScript(script);
        return w.finish();
    };
    struct Case {
        const char* base;
        bool builtin;
        int32_t id;
    };
    const Case cases[] = {
        {"Class", false, 1103},
        {"Class", true, 1103},
        {"Function", false, 1103},
        {"Function", true, 0},
        {"Object", false, 0},
    };
    for (const Case& k : cases) {
        StringBuilder sb(gc.get());
        core->console.setSink(&sb);
        core->config.verbose = AvmCore::kVerboseParse;
        const int32_t id = read(block(k.base), k.builtin, nullptr, nullptr, Domain::create(core, root), 76);
        core->config.verbose = 0;
        core->console.setSink(nullptr);
        if (k.builtin) core->setBuiltinTraits(BUILTIN_object, object);
        EXPECT_EQ(id, k.id) << k.base << (k.builtin ? " in a builtin block" : " in a loaded block");
        const std::string refusal = std::string("A can't extend final class ") + k.base + "\n";
        EXPECT_EQ(std::string(sb.c_str()).find(refusal) != std::string::npos, k.id == 1103) << k.base << "\n" << sb.c_str();
    }
}

// Vector.<T> over builtin traits set up from a block of our own, as the core would take
// them from its class library.
TEST_F(AbcTypesTest, ParameterizedVectorTypes) {
    Domain* root = vectorPrelude();
    ASSERT_NE(root, nullptr);
    auto itraits = [&](int i) { return vectorItraits(i); };
    Traits* foo = itraits(2);

    AbcWriter l;
    uint32_t lpub = l.addNamespace(0x16, l.addString(""));
    uint32_t lvec = l.addNamespace(0x16, l.addString("__AS3__.vec"));
    uint32_t vector = l.qname(lvec, l.addString("Vector"));
    uint32_t ofInt = l.typeName(vector, l.qname(lpub, l.addString("int")));
    uint32_t ofAny = l.typeName(vector, 0);
    uint32_t fooName = l.qname(lpub, l.addString("Foo"));
    uint32_t ofFoo = l.typeName(vector, fooName);
    uint32_t ofFooAgain = l.typeName(vector, fooName);
    uint32_t ofMissing = l.typeName(vector, l.qname(lpub, l.addString("Missing")));
    uint32_t fooOfInt = l.typeName(fooName, ofInt - 1);
    ASSERT_EQ(read(l.finish(), false, nullptr, nullptr, Domain::create(core, root), 76), 0);
    Toplevel* toplevel = holder->toplevel;
    auto resolve = [&](uint32_t index, Traits** out) {
        return catchScriptError(core, [&] { *out = pool->resolveTypeName(index, toplevel, false); }).id;
    };
    Traits* t = nullptr;
    ASSERT_EQ(resolve(ofInt, &t), 0);
    EXPECT_EQ(t, itraits(5));
    ASSERT_EQ(resolve(ofAny, &t), 0);
    EXPECT_EQ(t, itraits(4));
    ASSERT_EQ(resolve(ofFoo, &t), 0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(text(t->name()), "Vector.<Foo>");
    EXPECT_EQ(t->parameter(), foo);
    Traits* again = nullptr;
    ASSERT_EQ(resolve(ofFooAgain, &again), 0);
    EXPECT_EQ(again, t);
    EXPECT_EQ(resolve(ofMissing, &t), 1014);
    // Only Vector takes a parameter.
    EXPECT_EQ(resolve(fooOfInt, &t), 1014);
}

// Each level of a nested vector type is named by the whole name of the level below it:
// resolving a deep chain costs the square of its depth, so a chain deeper than any program
// writes is refused instead of taking minutes and gigabytes.
TEST_F(AbcTypesTest, DeeplyNestedVectorTypesAreRefused) {
    Domain* root = vectorPrelude();
    ASSERT_NE(root, nullptr);
    struct Case {
        uint32_t depth;
        int32_t id;
    };
    const Case cases[] = {{1, 0}, {32, 0}, {33, 1107}, {1000, 1107}};
    for (const Case& k : cases) {
        AbcWriter l;
        uint32_t lpub = l.addNamespace(0x16, l.addString(""));
        uint32_t lvec = l.addNamespace(0x16, l.addString("__AS3__.vec"));
        uint32_t vector = l.qname(lvec, l.addString("Vector"));
        uint32_t last = l.qname(lpub, l.addString("Foo"));
        for (uint32_t i = 0; i < k.depth; i++) last = l.typeName(vector, last);
        ASSERT_EQ(read(l.finish(), false, nullptr, nullptr, Domain::create(core, root), 76), 0);
        Traits* t = nullptr;
        EXPECT_EQ(catchScriptError(core, [&] { t = pool->resolveTypeName(last, holder->toplevel, false); }).id, k.id)
            << "depth " << k.depth;
        if (k.id == 0) {
            ASSERT_NE(t, nullptr);
            // Vector.<__AS3__.vec::Vector.< ... Foo>>
            EXPECT_EQ(text(t->name()).substr(0, 8), "Vector.<") << "depth " << k.depth;
        }
    }
}

// The reader's dump of the type and body sections.
TEST_F(AbcTypesTest, ParseDumpOfTypesAndBodies) {
    std::vector<uint8_t> block = sample().w.finish();
    StringBuilder sb(gc.get());
    core->console.setSink(&sb);
    core->config.verbose = AvmCore::kVerboseParse;
    ASSERT_EQ(read(block, true), 0);
    core->config.verbose = 0;
    const std::string dump = sb.c_str();
    for (const char* line : {
             "class_count=2\n",
             ":instance[0] Object interface_count=0 iinit_index=0\n",
             "        trait_count=2\n",
             "            slot name=x slot_id=1 value_index=0 type=*\n",
             "            getter name=size disp_id=0 (ignored) method_index=2 attr=final\n",
             ":class[1] ::IThing cinit_index=5\n",
             "script_count=1\n",
             ":script[0] init_index=6\n",
             "            class name=Object slot_id=0 type=Object$\n",
             "            [Meta]\n",
             "bodies_count=3\n",
             ":method[2] max_stack=1 local_count=1 init_scope_depth=0 max_scope_depth=1 code_length=3 exception_count=1\n",
             "            exception[0] from=0 to=2 target=2 type=",
         })
        EXPECT_NE(dump.find(line), std::string::npos) << line << "\nin:\n" << dump;
}

// A body for a native method: the method comes from the native tables.
TEST_F(AbcTypesTest, NativeMethodsTakeNoBody) {
    AbcWriter w;
    AbcWriter::Method m;
    m.flags = MethodInfo::NATIVE;
    w.addMethod(m);
    w.addMethod(AbcWriter::Method());
    AbcWriter::Script script;
    script.init = 1;
    w.addScript(script);
    AbcWriter::Body b;
    b.method = 0;
    w.addBody(b);
    NativeMethodInfo methods[] = {{nullptr, nullptr, 0}, {nullptr, nullptr, -1}};
    EXPECT_EQ(read(w.finish(), true, nullptr, methods), 1067);
}

// A movie's block may define interfaces and scripts of its own without any base.
TEST_F(AbcTypesTest, LoadedBlockWithInterfacesAndScripts) {
    AbcWriter w;
    uint32_t pub = w.addNamespace(0x16, w.addString("pkg"));
    uint32_t iname = w.qname(pub, w.addString("IA"));
    uint32_t fname = w.qname(pub, w.addString("f"));
    for (int i = 0; i < 4; i++) w.addMethod(AbcWriter::Method());
    AbcWriter::Class c;
    c.name = iname;
    c.flags = kInterface | kSealed | kFinalClass;
    c.iinit = 0;
    c.cinit = 1;
    w.addClass(c);
    AbcWriter::Script script;
    script.init = 2;
    script.traits = TraitsWriter().klass(iname, 0).method(fname, 3).list();
    w.addScript(script);
    AbcWriter::Body body;
    body.method = 2;
    w.addBody(body);
    ASSERT_EQ(read(w.finish(), false), 0);
    Traits* ia = pool->classes.get(0)->itraits();
    EXPECT_TRUE(ia->isInterface());
    EXPECT_TRUE(ia->isFinal());
    EXPECT_EQ(text(ia->ns()->getURI()), "pkg");
    EXPECT_EQ(pool->methods.get(3)->declaringTraits(), pool->scripts.get(0));
    EXPECT_EQ(core->builtinTraits(BUILTIN_object), nullptr);
}

// A method with a declarer keeps its display name once made, but only while an enabled
// sampler may ask for it again and again; otherwise each request builds it.
TEST_F(AbcTypesTest, DisplayNamesAreKeptWhileASamplerIsEnabled) {
    Sample s = sample();
    ASSERT_EQ(read(s.w.finish(), true), 0);
    MethodInfo* getter = pool->methods.get(2);
    const struct {
        bool sampler, enabled;
        bool kept;
    } cases[] = {{false, false, false}, {true, false, false}, {true, true, true}};
    for (const auto& c : cases) {
        if (c.sampler && !core->sampler) core->sampler = core->createSampler();
        if (core->sampler) core->sampler->configure(c.enabled, false);
        String* first = getter->getMethodName();
        String* second = getter->getMethodName();
        EXPECT_EQ(text(first), "Object/get size");
        EXPECT_EQ(text(second), "Object/get size");
        EXPECT_EQ(first == second, c.kept) << c.sampler << c.enabled;
    }
    // The long form is never taken from the kept one.
    EXPECT_NE(getter->getMethodName(true), getter->getMethodName());
}

// Every cut of a block that uses each type section refuses it cleanly.
TEST_F(AbcTypesTest, EveryTruncationIsRefused) {
    std::vector<uint8_t> block = sample().w.finish();
    ASSERT_EQ(read(block, true), 0);
    for (size_t n = 0; n < block.size(); n++)
        EXPECT_EQ(read(std::vector<uint8_t>(block.begin(), block.begin() + long(n)), true), 1107) << "cut at " << n;
}

// Signatures parsed from the method descriptions and bodies.
TEST_F(AbcTypesTest, SignaturesOfUntypedMethods) {
    AbcWriter w;
    uint32_t five = w.addInt(5);
    uint32_t text = w.addString("s");
    AbcWriter::Method m0;  // three parameters, the last two optional
    m0.params = {0, 0, 0};
    m0.flags = MethodInfo::HAS_OPTIONAL;
    m0.options = {{five, CONSTANT_Int}, {text, CONSTANT_Utf8}};
    w.addMethod(m0);
    AbcWriter::Method m1;  // a rest parameter
    m1.flags = MethodInfo::NEED_REST;
    w.addMethod(m1);
    AbcWriter::Method m2;  // a default of a kind no constant has
    m2.params = {0};
    m2.flags = MethodInfo::HAS_OPTIONAL;
    m2.options = {{1, 0x02}};
    w.addMethod(m2);
    w.addMethod(AbcWriter::Method());  // m3: its body's scope depths are reversed
    AbcWriter::Method m4;  // a typed parameter
    m4.params = {w.qname(w.addNamespace(0x16, w.addString("")), w.addString("Nowhere"))};
    w.addMethod(m4);
    AbcWriter::Script script;
    script.init = 1;
    script.traits = TraitsWriter().method(w.qname(1, text), 0).list();
    w.addScript(script);
    AbcWriter::Body b0;
    b0.method = 0;
    b0.maxStack = 4;
    b0.localCount = 5;
    b0.initScopeDepth = 1;
    b0.maxScopeDepth = 3;
    w.addBody(b0);
    AbcWriter::Body b3;
    b3.method = 3;
    b3.initScopeDepth = 3;
    b3.maxScopeDepth = 2;
    w.addBody(b3);
    // The block reader does not look at the scope depths.
    ASSERT_EQ(read(w.finish(), false), 0);

    MethodInfo* method = pool->methods.get(0);
    Toplevel* toplevel = holder->toplevel;
    ASSERT_EQ(catchScriptError(core, [&] { method->resolveSignature(toplevel); }).id, 0);
    MethodSignature* sig = method->getMethodSignature();
    EXPECT_TRUE(method->flags & MethodInfo::RESOLVED);
    EXPECT_TRUE(method->flags & MethodInfo::ALL_UNTYPED);
    EXPECT_EQ(sig->paramCount, 3);
    EXPECT_EQ(sig->optionalCount, 2);
    EXPECT_FALSE(sig->isOptional(1));
    EXPECT_TRUE(sig->isOptional(2));
    EXPECT_EQ(sig->defaultValue(0), core->intToAtom(5));
    EXPECT_EQ(sig->defaultValue(1), pool->getString(int32_t(text))->toAtom());
    EXPECT_EQ(sig->paramTraits(0), pool->scripts.get(0));
    EXPECT_EQ(sig->paramTraits(1), nullptr);
    EXPECT_EQ(sig->returnType, nullptr);
    EXPECT_EQ(sig->maxStack, 4);
    EXPECT_EQ(sig->localCount, 5);
    EXPECT_EQ(sig->scopeDepth, 2);
    EXPECT_EQ(sig->frameSize, 11);
    EXPECT_EQ(sig->argumentBytes, 32);
    EXPECT_EQ(sig->code[0], 0x47);
    EXPECT_FALSE(sig->allowsExtraArgs);
    // Held by the cache: asked again, the same signature.
    EXPECT_EQ(method->getMethodSignature(), sig);

    MethodInfo* rest = pool->methods.get(1);
    MethodSignature* restSig = nullptr;
    ASSERT_EQ(catchScriptError(core, [&] { restSig = rest->getMethodSignature(); }).id, 0);
    EXPECT_TRUE(restSig->allowsExtraArgs);
    EXPECT_EQ(restSig->paramCount, 0);
    EXPECT_TRUE(rest->flags & MethodInfo::ALL_UNTYPED);

    auto resolveFails = [&](uint32_t index) {
        MethodInfo* m = pool->methods.get(index);
        return catchScriptError(core, [&] { m->resolveSignature(toplevel); }).id;
    };
    EXPECT_EQ(resolveFails(2), 1107);  // an illegal default kind for an untyped parameter
    EXPECT_EQ(resolveFails(3), 1107);  // a negative scope depth
    EXPECT_EQ(resolveFails(4), 1014);  // a type no loaded block defines
    EXPECT_FALSE(pool->methods.get(3)->flags & MethodInfo::RESOLVED);
}

// Boxing native argument words by declared type.
TEST_F(AbcTypesTest, BoxingArgumentsByType) {
    Traits* intTraits = Traits::newTraits(core, nullptr, nullptr, 32, 0, nullptr, TRAITSTYPE_INSTANCE);
    intTraits->builtinType = BUILTIN_int;
    Traits* boolTraits = Traits::newTraits(core, nullptr, nullptr, 32, 0, nullptr, TRAITSTYPE_INSTANCE);
    boolTraits->builtinType = BUILTIN_boolean;
    Traits* numberTraits = Traits::newTraits(core, nullptr, nullptr, 32, 0, nullptr, TRAITSTYPE_INSTANCE);
    numberTraits->builtinType = BUILTIN_number;
    MethodSignature* sig = MethodSignature::create(gc.get(), 3, 0);
    sig->setParamTraits(gc.get(), 1, intTraits);
    sig->setParamTraits(gc.get(), 2, boolTraits);
    sig->setParamTraits(gc.get(), 3, numberTraits);
    double half = 0.5;
    uintptr_t halfWord;
    std::memcpy(&halfWord, &half, sizeof half);
    uintptr_t args[5] = {undefinedAtom, uintptr_t(uint32_t(-7)), 1, halfWord, trueAtom};
    Atom out[5];
    sig->boxArgs(core, 4, args, out);
    EXPECT_EQ(out[0], undefinedAtom);
    EXPECT_EQ(out[1], core->intToAtom(-7));
    EXPECT_EQ(out[2], trueAtom);
    ASSERT_TRUE(atomIsDouble(out[3]));
    EXPECT_EQ(atomGetDouble(out[3]), 0.5);
    EXPECT_EQ(out[4], trueAtom);  // past the declared parameters: an atom already
}

}  // namespace
}  // namespace corvex
