// Early binding in the verifier, seen through a recording writer: small methods over a
// block of our own (a class with slots, constants, methods, getters and setters; a
// dynamic class; an interface; a global function; Math and String with their fast
// forms) with the calls written and the types that result, and the cases that must stay
// in their general form.
#include <map>
#include <string>
#include <vector>

#include "vm/core/Domain.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/TraitsBindings.h"
#include "vm/exec/AbcParser.h"
#include "vm/exec/CodeBuffer.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/MethodSignature.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/NativeInitializer.h"
#include "vm/exec/OperationHelpers.h"
#include "vm/exec/PoolObject.h"
#include "vm/exec/tests/AbcWriter.h"
#include "vm/exec/tests/RecordingWriter.h"
#include "vm/exec/tests/ToplevelVMTest.h"

namespace corvex {
namespace {

using test::AbcWriter;
using test::Recorder;
using test::TraitSpec;
using test::TraitsWriter;

// Each value is used as an index into kBindingClassNames, as the class index in the block and as
// the index into pool->classes. The values up to kMath also index kBindingBuiltinCodes, so the
// three lists must keep the same order. A base class must come before its subclass, as Foo does
// before Sub.
enum ClassIndex : uint32_t { kObject, kInt, kUint, kNumber, kBoolean, kString, kClass, kFunction, kNamespace,
                             kMath, kFoo, kDyn, kIFace, kSub, kClassCount };
const char* const kBindingClassNames[] = {"Object", "int", "uint", "Number", "Boolean", "String", "Class",
                                   "Function", "Namespace", "Math", "Foo", "Dyn", "IFace", "Sub"};
// Stops at Math: the loop in load() runs over the length of this array, so Foo, Dyn, IFace and Sub
// get no builtin code.
const int32_t kBindingBuiltinCodes[] = {BUILTIN_object, BUILTIN_int, BUILTIN_uint, BUILTIN_number, BUILTIN_boolean,
                                 BUILTIN_string, BUILTIN_class, BUILTIN_function, BUILTIN_namespace, BUILTIN_math};

// The bodies of the three methods a test verifies.
struct Bodies {
    // 0x47 is returnvoid. Each body defaults to that single instruction, so a test replaces just
    // the ones it verifies.
    std::vector<uint8_t> script = {0x47};
    std::vector<uint8_t> fooInit = {0x47};
    std::vector<uint8_t> fooRun = {0x47};
    std::vector<uint8_t> subRun = {0x47};
};

// getlocal0 pushscope; the script's local scope is its global object.
const std::vector<uint8_t> kEnterScope = {0xD0, 0x30};
// The script makes Foo: getlocal0 pushscope getscopeobject 0 getslot 1 (Object$) dup
// pushscope newclass Foo pop popscope popscope returnvoid
const std::vector<uint8_t> kMakeFoo = {0xD0, 0x30, 0x65, 0x00, 0x6C, 0x01, 0x2A, 0x30,
                                       0x58, uint8_t(kFoo), 0x29, 0x1D, 0x1D, 0x47};

// Tests call load() first and verify() after it. Many load twice: the first load fixes the
// multiname indexes and dispatch ids, which go into the bytecode and expected strings, and the
// second reads the real bodies. This works because load() adds names and traits in the same order
// each time, whatever the bodies hold.
class VerifierBindingTest : public ToplevelVMTest {
protected:
    // A public name's multiname index, made on first use.
    uint32_t mn(const std::string& name) {
        auto it = names.find(name);
        if (it != names.end()) return it->second;
        // Once load() has finished there is no writer, so a name that was not added can no longer
        // get an index. The test fails here instead of using a null writer.
        if (!w) {
            ADD_FAILURE() << name << " is not in the block";
            return 0;
        }
        const uint32_t index = w->qname(pub, w->addString(name));
        names[name] = index;
        return index;
    }
    // Adds a signature to the block being written and returns its method index. The return type
    // and parameters are multiname indexes, and a return type of 0 means any type. It needs w, so
    // it can run only while load() is writing.
    uint32_t method(uint32_t returnType, std::vector<uint32_t> params = {}, uint8_t flags = 0) {
        AbcWriter::Method m;
        m.returnType = returnType;
        m.params = std::move(params);
        m.flags = flags;
        return w->addMethod(m);
    }

    // Reads the block; the script's initializer takes a Foo, an IFace and a Dyn.
    bool load(const Bodies& bodies) {
        AbcWriter writer;
        // The writer lives on this stack frame. The member points to it just while the block is
        // being written and is cleared after finish().
        w = &writer;
        names.clear();
        pub = w->addNamespace(0x16, w->addString(""));
        other = w->addNamespace(0x16, w->addString("other"));
        for (const char* c : kBindingClassNames) mn(c);
        // Foo gets a second x in this namespace, a Boolean beside the public int. Through
        // xInEither both match, which is what the last test needs.
        const uint32_t otherX = w->qname(other, w->addString("x"));
        const uint32_t either = w->addNamespaceSet({pub, other});
        xInEither = w->multiname(w->addString("x"), either);
        // This name also matches in two namespaces, but there the two definitions sit in two
        // different scripts instead of in one class.
        sharedInEither = w->multiname(w->addString("shared"), either);
        const uint32_t otherShared = w->qname(other, w->addString("shared"));
        const uint32_t t_int = mn("int"), t_num = mn("Number"), t_str = mn("String");

        uint32_t fooInit = 0, fooRun = 0, subRun = 0;
        TraitsWriter defs;
        for (uint32_t i = 0; i < kClassCount; i++) {
            AbcWriter::Class c;
            c.name = mn(kBindingClassNames[i]);
            // Object and IFace have no base. Sub extends Foo, which gives the super tests a base
            // type with members.
            c.super = i == kObject || i == kIFace ? 0 : i == kSub ? mn("Foo") : mn("Object");
            // In the class flags 0x01 is sealed and 0x04 is interface. Dyn has neither, so
            // undeclared names on it are legal and must be looked up at run time.
            c.flags = i == kDyn ? 0 : i == kIFace ? 0x05 : 0x01;
            c.iinit = method(0);
            c.cinit = method(0);
            std::vector<TraitSpec> instance, statics;
            switch (i) {
                // The two forms differ in the type of the start index, Number against int. A call
                // whose arguments are exactly String and int takes the underscore form; a Number
                // argument keeps the general one.
                case kString:
                    instance = {TraitSpec::method(mn("indexOf"), method(t_int, {t_str, t_num})),
                                TraitSpec::method(mn("_indexOf"), method(t_int, {t_str, t_int}))};
                    break;
                // The 0x04 flag gives max a rest array in place of declared parameters, so its
                // arguments are coerced to any type. The underscore form takes two Numbers, and
                // int arguments are accepted for it as well.
                case kMath:
                    statics = {TraitSpec::method(mn("max"), method(t_num, {}, 0x04)),
                               TraitSpec::method(mn("_max"), method(t_num, {t_num, t_num}))};
                    break;
                case kFoo:
                    // The method index is kept so that a body can be attached once all classes are
                    // written.
                    fooInit = c.iinit;
                    // x and k come first and so take the zero-based slots 0 and 1. The expected
                    // getslot 0 and setslot 1 depend on this order, so new slots belong after
                    // them.
                    instance = {TraitSpec::slot(mn("x"), t_int), TraitSpec::constant(mn("k"), t_str),
                                TraitSpec::slot(otherX, mn("Boolean")),
                                TraitSpec::method(mn("m"), method(t_str, {t_int})),
                                TraitSpec::getter(mn("g"), method(t_num)),
                                TraitSpec::setter(mn("g"), method(0, {t_num})),
                                TraitSpec::method(mn("run"), fooRun = method(0))};
                    // A static, so it lives on the class object Foo$ and is found through the
                    // outer scope chain, not through an instance.
                    statics = {TraitSpec::slot(mn("count"), t_int)};
                    break;
                case kDyn:
                    instance = {TraitSpec::slot(mn("x"), t_int)};
                    break;
                case kIFace:
                    instance = {TraitSpec::method(mn("im"), method(t_int))};
                    break;
                case kSub:
                    // Sub declares neither g nor m, so getsuper and callsuper resolve them in Foo.
                    instance = {TraitSpec::method(mn("sub"), subRun = method(0))};
                    break;
                default:
                    break;
            }
            c.instanceTraits = instance;
            c.classTraits = statics;
            w->addClass(c);
            // Slot ids in the block start at 1, while the recorded writes count from 0. Foo is
            // class 10, is stored in slot 11 and appears as getslot 10. The bytes 0x6C 0x01 read
            // slot 1, which is Object$.
            defs.klass(mn(kBindingClassNames[i]), i, i + 1);
        }
        AbcWriter::Script script;
        script.init = method(0, {mn("Foo"), mn("IFace"), mn("Dyn")});
        script.traits = defs.list();
        // A method trait on the script itself makes gf a global function, called with the global
        // object as its receiver.
        script.traits.push_back(TraitSpec::method(mn("gf"), method(t_int, {t_int})));
        script.traits.push_back(TraitSpec::slot(mn("shared"), t_int));
        w->addScript(script);
        // A second script defines "shared" in the other namespace.
        AbcWriter::Script second;
        second.init = method(0);
        second.traits = {TraitSpec::slot(otherShared, t_int)};
        w->addScript(second);
        // These limits fix the frame layout that the expected strings use: locals first, then
        // scopes, then the stack. The script's initializer has 5 locals and 3 scopes, so its stack
        // starts at 5 + 3 = 8. The Foo and Sub methods have 1 local, so theirs starts at 1 + 3 =
        // 4. Changing a count here shifts every frame index in the expectations.
        auto body = [&](uint32_t m, const std::vector<uint8_t>& code, uint32_t localCount) {
            AbcWriter::Body b;
            b.method = m;
            b.maxStack = 6;
            b.localCount = localCount;
            b.maxScopeDepth = 3;
            b.code = code;
            w->addBody(b);
        };
        body(script.init, bodies.script, 5);
        body(second.init, {0x47}, 1);
        body(fooInit, bodies.fooInit, 1);
        body(fooRun, bodies.fooRun, 1);
        body(subRun, bodies.subRun, 1);
        // Names the tests use must exist before the pool is written.
        for (const char* n : {"nobody", "shared"}) mn(n);
        std::vector<uint8_t> bytes = w->finish();
        // From here on mn() answers from the names already collected.
        w = nullptr;

        // An earlier load in the same test leaves its types registered in the core. They are
        // cleared before decoding so that the new block is not tied to the old Object, int or
        // String.
        for (int32_t code = BUILTIN_array; code <= BUILTIN_xml; code++) core->setBuiltinTraits(code, nullptr);
        // Null on the first load. On later loads it is the first block's Class, which must be in
        // place before the new class types are decoded.
        core->setBuiltinTraits(BUILTIN_class, classType);
        Domain* domain = Domain::create(core, nullptr);
        CodeBuffer* buffer = CodeBuffer::copyOf(gc.get(), bytes.data(), bytes.size());
        NativeInitializer natives(core, nullptr, bytes.data(), bytes.size(), 16, 16);
        Toplevel* toplevel = holder->toplevel;
        PoolObject** out = &pool;
        // A decoding error becomes a test failure with its id and message. The pool member then
        // still holds its previous value, so callers must stop when load() returns false.
        CaughtError e = catchScriptError(core, [&] {
            *out = AbcParser::decodeAbc(core, buffer, toplevel, domain, &natives, 0);
        });
        EXPECT_FALSE(e.thrown) << e.id << " " << e.message;
        if (e.thrown) return false;
        for (uint32_t i = 0; i < sizeof kBindingBuiltinCodes / sizeof kBindingBuiltinCodes[0]; i++) {
            // From the second load on, the Class of the first block stays registered, and the one
            // just decoded must not replace it.
            if (i == kClass && classType) continue;
            itraits(i)->builtinType = uint8_t(kBindingBuiltinCodes[i]);
            core->setBuiltinTraits(kBindingBuiltinCodes[i], itraits(i));
        }
        if (!classType) {
            // Resolved now, while its Object is the builtin one.
            classType = itraits(kClass);
            classType->resolveSignatures(toplevel);
        }
        // These are the types of the class objects, such as Math$ with its static methods. They
        // are registered separately from the instance types set above, which come from itraits().
        const std::pair<int32_t, uint32_t> classTraits[] = {
            {AvmCore::kMathClassTraits, kMath},     {AvmCore::kIntClassTraits, kInt},
            {AvmCore::kUintClassTraits, kUint},     {AvmCore::kNumberClassTraits, kNumber},
            {AvmCore::kStringClassTraits, kString}, {AvmCore::kBooleanClassTraits, kBoolean}};
        for (const auto& [which, i] : classTraits) core->setBuiltinClassTraits(which, pool->classes.get(i));
        // The indexes returned by the writer are also the positions in the pool's method list, so
        // the methods can be fetched directly.
        scriptInit = pool->scripts.get(0)->init();
        fooInitMethod = pool->methods.get(fooInit);
        fooRunMethod = pool->methods.get(fooRun);
        subRunMethod = pool->methods.get(subRun);
        return true;
    }
    // The instance type of a class. The entry in pool->classes is the type of the class object, so
    // Foo comes from here and Foo$ from the list itself.
    Traits* itraits(uint32_t i) { return pool->classes.get(i)->itraits(); }

    // The VerifyError id (or TypeError id), 0 when the body verified.
    int32_t verify(MethodInfo* m, CodeWriter* chain = nullptr) {
        // A chain writer, when given, receives what the verifier writes. The error class and
        // message are refreshed on each call, so they describe the latest run only.
        CaughtError e = test::runVerifier(core, holder->toplevel, m, chain);
        lastClass = e.thrown ? e.classNumber : -1;
        lastMessage = e.message;
        return e.thrown ? e.id : 0;
    }

    // The dispatch id of a public method or the zero-based slot of a public variable.
    uint32_t idOf(Traits* t, const char* name) {
        t->resolveSignatures(holder->toplevel);
        Multiname m;
        pool->parseMultiname(m, mn(name));
        // The kind of the binding is dropped here, so the caller has to know whether the number is
        // a method's dispatch id or a slot.
        return bindingId(getBinding(holder->toplevel, t, &m));
    }
    static std::string str(uint32_t v) { return std::to_string(v); }

    // Everything written for the instructions from offset 'from' up to the last one.
    static std::vector<std::string> writtenFrom(const Recorder& r, int32_t from, int32_t last) {
        std::vector<std::string> out;
        bool on = false;
        for (const std::string& c : r.calls) {
            // The recorder marks the start of each instruction, and those marks switch collecting
            // on and off. The instruction at 'last' is therefore excluded: from 2 to 4 gives the
            // writes of the instructions at 2 and 3. If 'last' is never reached, collecting runs
            // to the end.
            if (c == "before " + std::to_string(from)) on = true;
            if (c == "before " + std::to_string(last)) on = false;
            if (on && c.rfind("before ", 0) != 0 && c.rfind("verified ", 0) != 0) out.push_back(c);
        }
        return out;
    }

    AbcWriter* w = nullptr;
    std::map<std::string, uint32_t> names;
    uint32_t pub = 0, other = 0, xInEither = 0, sharedInEither = 0;
    // Class from the first block loaded: the base of the class types of later blocks.
    Traits* classType = nullptr;
    PoolObject* pool = nullptr;
    MethodInfo* scriptInit = nullptr;
    MethodInfo* fooInitMethod = nullptr;
    MethodInfo* fooRunMethod = nullptr;
    MethodInfo* subRunMethod = nullptr;
    int32_t lastClass = -1;
    std::string lastMessage;
};

// In the script's initializer, after getlocal0 pushscope: the global object is the only
// local scope, no outer chain. Locals: 1 Foo, 2 IFace, 3 Dyn; the stack starts at frame
// index 8.
TEST_F(VerifierBindingTest, ScriptCodeBindsNamesSlotsAccessorsAndCalls) {
    // Names are fixed by the first load; ids follow from the bindings.
    ASSERT_TRUE(load(Bodies()));
    // These come from the first load and stay valid for the loads in the loop below.
    const uint32_t x = mn("x"), k = mn("k"), g = mn("g"), m = mn("m"), nobody = mn("nobody"), im = mn("im"),
                   gf = mn("gf"), shared = sharedInEither, foo = mn("Foo"), intName = mn("int"),
                   indexOf = mn("indexOf");
    // A script has a type of its own, so the global function's id is looked up in the script as a
    // method's id is in a class.
    const std::string mId = str(idOf(itraits(kFoo), "m")), gfId = str(idOf(pool->scripts.get(0), "gf"));
    const std::string indexOfId = str(idOf(itraits(kString), "indexOf"));
    const std::string fastIndexOfId = str(idOf(itraits(kString), "_indexOf"));
    const std::string scriptName = Recorder::name(pool->scripts.get(0));
    // Names go into the bytecode as a single byte. Operands there use a variable-length form in
    // which the high bit announces another byte, so an index must stay below 128.
    auto b = [](uint32_t v) { return uint8_t(v); };
    struct Case {
        const char* what;
        std::vector<uint8_t> code;  // after getlocal0 pushscope; returnvoid follows
        // Offsets count from the start of the whole body, and the two bytes of kEnterScope put the
        // first byte of 'code' at 2. In the first case getlex is at 2, its operand at 3 and pop at
        // 4, hence 2 and 4.
        int32_t from, to;           // the offsets whose writes are compared
        std::vector<std::string> written;
        // A trailing exclamation mark means the value is known not to be null. The type is taken
        // before the instruction at 'to' runs, which is why that offset is usually the final pop.
        std::string top;  // the top's type at 'to', when given
    };
    // Frame index 8 is the receiver when it is the first value pushed, and its arguments follow
    // from 9. When a name binds, the expected writes show a null check if needed, coercions to the
    // declared types and a slot access or direct call. When it does not, the operation keeps its
    // name and the result is untyped. A conversion such as int(x) makes no call: it converts the
    // argument and drops the class object beneath it, or pops both when the result is unused.
    const Case cases[] = {
        {"getlex of a class this script defines", {0x60, b(foo), 0x29}, 2, 4,
         {"write 2 getglobalscope", "operand 2 getslot " + str(kFoo) + " Foo$"}, "Foo$"},
        {"findpropstrict of a name no one defines", {0x5D, b(nobody), 0x29}, 2, 4,
         {"operand 2 findpropglobalstrict " + str(nobody)}, "Object!"},
        {"findproperty of a name no one defines", {0x5E, b(nobody), 0x29}, 2, 4,
         {"operand 2 findpropglobal " + str(nobody)}, "Object!"},
        {"findpropstrict of a name two scripts define in its namespaces", {0x5D, b(shared), 0x29}, 2, 4,
         {"operand 2 findpropglobalstrict " + str(shared)}, "Object!"},
        {"a with scope stops the search", {0xD1, 0x1C, 0x5D, b(x), 0x29, 0x1D}, 4, 6,
         {"operand 4 findpropstrict " + str(x) + " Object"}, "Object!"},
        {"a local scope that binds the name", {0xD1, 0x30, 0x5D, b(x), 0x29, 0x1D}, 4, 6,
         {"operand 4 getscopeobject 1"}, "Foo!"},
        {"a variable slot is read", {0xD1, 0x66, b(x), 0x29}, 3, 5,
         {"nullcheck 8", "operand 3 getslot 0 int"}, "int!"},
        {"a getter is called", {0xD1, 0x66, b(g), 0x29}, 3, 5,
         {"nullcheck 8", "coerce 8 Foo", "two 3 getproperty " + str(g) + " 1 Number"}, "Number!"},
        {"a variable slot is written", {0xD1, 0x24, 5, 0x61, b(x)}, 5, 7,
         {"nullcheck 8", "coerce 9 int", "two 5 setslot 0 8 int"}, ""},
        {"a setter is called", {0xD1, 0x24, 5, 0x61, b(g)}, 5, 7,
         {"nullcheck 8", "coerce 9 Number", "coerce 8 Foo", "two 5 setproperty " + str(g) + " 2"}, ""},
        {"a constant written from outside its initializer", {0xD1, 0x2C, 1, 0x61, b(k)}, 5, 7,
         {"nullcheck 8", "two 5 setproperty " + str(k) + " 2 String"}, ""},
        {"a declared slot of a dynamic class", {0xD3, 0x66, b(x), 0x29}, 3, 5,
         {"nullcheck 8", "operand 3 getslot 0 int"}, "int!"},
        {"an undeclared name of a dynamic class", {0xD3, 0x66, b(nobody), 0x29}, 3, 5,
         {"nullcheck 8", "two 3 getproperty " + str(nobody) + " 1"}, "*"},
        {"a property of null", {0x20, 0x66, b(x), 0x29}, 3, 5,
         {"nullcheck 8", "two 3 getproperty " + str(x) + " 1"}, "*"},
        {"a call on undefined", {0x21, 0x46, b(m), 0, 0x29}, 3, 6,
         {"nullcheck 8", "two 3 callproperty " + str(m) + " 0"}, "*"},
        {"a method with its arguments", {0xD1, 0x24, 1, 0x46, b(m), 1, 0x29}, 5, 8,
         {"nullcheck 8", "coerce 9 int", "coerce 8 Foo", "direct 5 callmethod " + mId + " 1 String"}, "String"},
        {"a method with one argument too many", {0xD1, 0x24, 1, 0x24, 2, 0x46, b(m), 2, 0x29}, 7, 10,
         {"nullcheck 8", "two 7 callproperty " + str(m) + " 2"}, "*"},
        {"callpropvoid drops the result", {0xD1, 0x24, 1, 0x4F, b(m), 1}, 5, 8,
         {"nullcheck 8", "coerce 9 int", "coerce 8 Foo", "direct 5 callmethod " + mId + " 1 String",
          "write 5 pop"}, ""},
        {"a method of an interface", {0xD2, 0x46, b(im), 0, 0x29}, 3, 6,
         {"nullcheck 8", "coerce 8 IFace", "direct 3 callproperty 0 0 int"}, "int!"},
        {"a call of a variable that is no class", {0xD1, 0x24, 1, 0x46, b(x), 1, 0x29}, 5, 8,
         {"nullcheck 8", "two 5 callproperty " + str(x) + " 1"}, "*"},
        {"int called as a conversion", {0x5D, b(intName), 0xD1, 0x46, b(intName), 1, 0x29}, 2, 8,
         {"write 2 getglobalscope", "write 4 getlocal1", "write 5 convert_i int", "dropunder 5 1"}, "int!"},
        {"int called for nothing", {0x5D, b(intName), 0xD1, 0x4F, b(intName), 1}, 2, 8,
         {"write 2 getglobalscope", "write 4 getlocal1", "write 5 convert_i int", "write 5 pop", "write 5 pop"},
         ""},
        {"a class of script code called as a coercion", {0x5D, b(foo), 0xD3, 0x46, b(foo), 1, 0x29}, 2, 8,
         {"write 2 getglobalscope", "write 4 getlocal3", "write 5 coerce Foo", "dropunder 5 1"}, "Foo"},
        {"a global function", {0x5D, b(gf), 0x24, 3, 0x46, b(gf), 1, 0x29}, 2, 9,
         {"write 2 getglobalscope", "write 4 pushbyte int", "coerce 9 int", "coerce 8 " + scriptName,
          "direct 6 callmethod " + gfId + " 1 int"}, "int!"},
        {"String's fast form for exact argument types", {0x2C, 1, 0x2C, 1, 0x24, 0, 0x46, b(indexOf), 2, 0x29},
         2, 11,
         {"write 2 pushstring String", "write 4 pushstring String", "write 6 pushbyte int", "coerce 9 String",
          "coerce 10 int", "coerce 8 String", "direct 8 callmethod " + fastIndexOfId + " 2 int"}, "int!"},
        {"String's general form for other types", {0x2C, 1, 0x2C, 1, 0x28, 0x46, b(indexOf), 2, 0x29}, 2, 10,
         {"write 2 pushstring String", "write 4 pushstring String", "write 6 pushnan Number", "coerce 9 String",
          "coerce 10 Number", "coerce 8 String", "direct 7 callmethod " + indexOfId + " 2 int"}, "int!"},
        {"constructprop of a class", {0x5D, b(foo), 0x4A, b(foo), 0, 0x29}, 2, 7,
         {"write 2 getglobalscope", "two 4 constructprop " + str(foo) + " 0 Foo$"}, "Foo!"},
        {"constructprop of an unknown name", {0x5D, b(nobody), 0x4A, b(nobody), 0, 0x29}, 2, 7,
         {"operand 2 findpropglobalstrict " + str(nobody), "two 4 constructprop " + str(nobody) + " 0"}, "*"},
    };
    for (const Case& c : cases) {
        // Bytecode is part of the block, so every case needs a fresh load with its own script
        // body.
        Bodies bodies;
        bodies.script = kEnterScope;
        bodies.script.insert(bodies.script.end(), c.code.begin(), c.code.end());
        bodies.script.push_back(0x47);
        ASSERT_TRUE(load(bodies));
        Recorder r;
        ASSERT_EQ(verify(scriptInit, &r), 0) << c.what << ": " << lastMessage;
        EXPECT_EQ(writtenFrom(r, c.from, c.to), c.written) << c.what;
        // An empty top marks cases that leave nothing on the stack to compare.
        if (!c.top.empty()) {
            EXPECT_EQ(r.tops[c.to], c.top) << c.what;
        }
    }
}

TEST_F(VerifierBindingTest, MathWithNumbersCallsItsFastForm) {
    ASSERT_TRUE(load(Bodies()));
    const uint32_t math = mn("Math"), max = mn("max");
    const std::string fastMax = str(idOf(pool->classes.get(kMath), "_max"));
    const std::string restMax = str(idOf(pool->classes.get(kMath), "max"));
    struct Case {
        const char* what;
        // Decides whether the value read from Math's slot may be null. In a builtin block it may
        // not, so the null check before the call disappears.
        bool builtinBlock;
        // Each push must take two bytes. The arguments then fill offsets 4 to 7, the call sits at
        // 8 and the pop at 11, which the comparisons below rely on.
        std::vector<uint8_t> args;  // two pushes
        std::vector<std::string> written;
    };
    // getlex Math <args> callproperty max 2 pop
    const Case cases[] = {
        {"two ints, Math read from the builtin block", true, {0x24, 1, 0x24, 2},
         {"write 2 getglobalscope", "operand 2 getslot " + str(kMath) + " Math$", "write 4 pushbyte int",
          "write 6 pushbyte int", "coerce 9 Number", "coerce 10 Number", "coerce 8 Math$",
          "direct 8 callmethod " + fastMax + " 2 Number"}},
        {"Math read from another block may be null", false, {0x24, 1, 0x24, 2},
         {"write 2 getglobalscope", "operand 2 getslot " + str(kMath) + " Math$", "write 4 pushbyte int",
          "write 6 pushbyte int", "nullcheck 8", "coerce 9 Number", "coerce 10 Number", "coerce 8 Math$",
          "direct 8 callmethod " + fastMax + " 2 Number"}},
        {"a String argument takes the general form", true, {0x24, 1, 0x2C, 1},
         {"write 2 getglobalscope", "operand 2 getslot " + str(kMath) + " Math$", "write 4 pushbyte int",
          "write 6 pushstring String", "coerce 9 *", "coerce 10 *", "coerce 8 Math$", "direct 8 callmethod " + restMax + " 2 Number"}},
    };
    for (const Case& c : cases) {
        Bodies bodies;
        bodies.script = kEnterScope;
        bodies.script.insert(bodies.script.end(), {0x60, uint8_t(math)});
        bodies.script.insert(bodies.script.end(), c.args.begin(), c.args.end());
        bodies.script.insert(bodies.script.end(), {0x46, uint8_t(max), 2, 0x29, 0x47});
        ASSERT_TRUE(load(bodies));
        // Set after load(), which makes a new pool for each case, and before verify(), which reads
        // it.
        pool->isBuiltin = c.builtinBlock;
        Recorder r;
        ASSERT_EQ(verify(scriptInit, &r), 0) << c.what << ": " << lastMessage;
        EXPECT_EQ(writtenFrom(r, 2, 11), c.written) << c.what;
        // Offset 4 is the first argument push, so the top there is still the Math class object
        // from getlex.
        EXPECT_EQ(r.tops[4], c.builtinBlock ? "Math$!" : "Math$") << c.what;
        // Both forms declare Number as their return type, so the choice between them does not
        // change the type of the result.
        EXPECT_EQ(r.tops[11], "Number!") << c.what;
    }
}

// A Foo method sees this as its local scope and [global, Object$, Foo$] as its outer
// chain.
TEST_F(VerifierBindingTest, ClassCodeFindsNamesInScopesOuterChainAndScripts) {
    ASSERT_TRUE(load(Bodies()));
    const uint32_t x = mn("x"), count = mn("count"), gf = mn("gf"), nobody = mn("nobody");
    const std::string scriptName = Recorder::name(pool->scripts.get(0));
    // One case for each place a name can be found, nearest first: the method's own scope, the
    // outer chain, the script's definitions, and last the search by name at run time. In
    // getouterscope 2 the number is the position of Foo$ in the outer chain.
    struct Case {
        const char* what;
        uint32_t name;
        std::string written;
        std::string top;
    };
    const Case cases[] = {
        {"an instance slot of this", x, "operand 2 getscopeobject 0", "Foo!"},
        {"a static slot of the class", count, "operand 2 getouterscope 2 Foo$", "Foo$!"},
        {"a function of the script", gf, "operand 2 finddef " + str(gf) + " " + scriptName, scriptName + "!"},
        {"a name no one defines", nobody, "operand 2 findpropglobalstrict " + str(nobody), "Object!"},
    };
    for (const Case& c : cases) {
        Bodies bodies;
        bodies.script = kMakeFoo;
        // getlocal0 pushscope findpropstrict <name> pop returnvoid
        bodies.fooRun = {0xD0, 0x30, 0x5D, uint8_t(c.name), 0x29, 0x47};
        ASSERT_TRUE(load(bodies));
        // The script must be verified before Foo's method. Its newclass instruction records the
        // scopes open at that point, and the verifier needs them as the outer chain of the method.
        ASSERT_EQ(verify(scriptInit), 0) << lastMessage;
        Recorder r;
        ASSERT_EQ(verify(fooRunMethod, &r), 0) << c.what << ": " << lastMessage;
        EXPECT_EQ(writtenFrom(r, 2, 4), std::vector<std::string>{c.written}) << c.what;
        EXPECT_EQ(r.tops[4], c.top) << c.what;
    }
}

TEST_F(VerifierBindingTest, SuperReadsAndCallsTakeTheBaseTypesBindings) {
    ASSERT_TRUE(load(Bodies()));
    const uint32_t g = mn("g"), m = mn("m");
    // The script below opens three scopes at once, for the global object, Object$ and Foo$. That
    // is the full scope depth load() declares, so a deeper nesting would need a larger limit
    // there.
    Bodies bodies;
    // The script makes Foo and then Sub in Foo$'s scope: getlocal0 pushscope
    // getscopeobject 0 getslot 1 (Object$) dup pushscope newclass Foo dup pushscope
    // newclass Sub pop popscope popscope popscope returnvoid
    bodies.script = {0xD0, 0x30, 0x65, 0x00, 0x6C, 0x01, 0x2A, 0x30, 0x58, uint8_t(kFoo),
                     0x2A, 0x30, 0x58, uint8_t(kSub), 0x29, 0x1D, 0x1D, 0x1D, 0x47};
    // getlocal0 pushscope; getlocal0 getsuper g pop; getlocal0 pushbyte 1 callsuper m 1 pop;
    // returnvoid
    bodies.subRun = {0xD0, 0x30, 0xD0, 0x04, uint8_t(g), 0x29, 0xD0, 0x24, 1, 0x45, uint8_t(m), 1, 0x29, 0x47};
    ASSERT_TRUE(load(bodies));
    // Verifying the script hands Sub its outer chain, so this has to come before subRun.
    ASSERT_EQ(verify(scriptInit), 0) << lastMessage;
    Recorder r;
    ASSERT_EQ(verify(subRunMethod, &r), 0) << lastMessage;
    // Frame: local 0, scopes 1-3, the stack from 4.
    EXPECT_EQ(writtenFrom(r, 2, 5),
              (std::vector<std::string>{"write 2 getlocal0", "coerce 4 Foo", "two 3 getsuper " + str(g) + " 1 Foo"}));
    // The type comes from Foo's getter g, although the read itself stays a getsuper by name. No
    // null check is written, as the receiver is this.
    EXPECT_EQ(r.tops[5], "Number!");
    EXPECT_EQ(writtenFrom(r, 6, 12), (std::vector<std::string>{"write 6 getlocal0", "write 7 pushbyte int",
                                                              "coerce 4 Foo", "two 9 callsuper " + str(m) + " 1 Foo"}));
    // The return type of Foo's m. Unlike a Number, a String result may be null, so it carries no
    // exclamation mark.
    EXPECT_EQ(r.tops[12], "String");
}

TEST_F(VerifierBindingTest, OnlyTheDeclaringInitializerSetsAConstant) {
    ASSERT_TRUE(load(Bodies()));
    const uint32_t k = mn("k");
    Bodies bodies;
    // The script has to create Foo, since the initializer verified below takes its outer chain
    // from that newclass.
    bodies.script = kMakeFoo;
    // getlocal0 pushscope; getlocal0 pushstring "a" initproperty k; getlocal0 pushstring "a"
    // setproperty k; popscope returnvoid
    bodies.fooInit = {0xD0, 0x30, 0xD0, 0x2C, 1, 0x68, uint8_t(k), 0xD0, 0x2C, 1, 0x61, uint8_t(k), 0x1D, 0x47};
    ASSERT_TRUE(load(bodies));
    ASSERT_EQ(verify(scriptInit), 0) << lastMessage;
    Recorder r;
    ASSERT_EQ(verify(fooInitMethod, &r), 0) << lastMessage;
    // Frame: local 0, scopes 1-3, the stack from 4.
    const std::vector<std::string> expected = {"write 2 getlocal0", "write 3 pushstring String", "coerce 5 String",
                                               "two 5 setslot 1 4 String", "write 7 getlocal0",
                                               "write 8 pushstring String",
                                               "two 10 setproperty " + str(k) + " 2 String"};
    // The same value goes to the same constant twice. The initproperty at offset 5 becomes a
    // direct write to slot 1, while the setproperty at 10 keeps its general form even inside Foo's
    // own initializer. Offset 12 is the popscope that ends the range.
    EXPECT_EQ(writtenFrom(r, 2, 12), expected);
    // initproperty from the script's code is no initializer of Foo's.
    bodies.script = kEnterScope;
    // Local 1 is the Foo passed to the script, so the type and the constant are the same as before
    // and just the calling method differs.
    bodies.script.insert(bodies.script.end(), {0xD1, 0x2C, 1, 0x68, uint8_t(k), 0x47});
    ASSERT_TRUE(load(bodies));
    Recorder s;
    ASSERT_EQ(verify(scriptInit, &s), 0) << lastMessage;
    // Only the property write matters here: it must stay an initproperty by name and not become a
    // setslot.
    EXPECT_EQ(s.only("two"), std::vector<std::string>{"two 5 initproperty " + str(k) + " 2 String"});
}

TEST_F(VerifierBindingTest, ANameBoundDifferentlyInItsNamespacesIsATypeError) {
    // This load supplies the index of xInEither, which is written into the body before the second
    // load.
    ASSERT_TRUE(load(Bodies()));
    Bodies bodies;
    bodies.script = kEnterScope;
    // getlocal1 getproperty {public, other}::x pop returnvoid
    bodies.script.insert(bodies.script.end(), {0xD1, 0x66, uint8_t(xInEither), 0x29, 0x47});
    ASSERT_TRUE(load(bodies));
    // Foo binds x as an int slot in one namespace and as a Boolean slot in the other, so the
    // verifier cannot choose one. This differs from the name shared by two scripts, which is
    // simply left to a search at run time.
    EXPECT_EQ(verify(scriptInit), 1008);
    // verify() returns the id of whatever error was thrown, so the class is checked separately to
    // tell a TypeError from a VerifyError.
    EXPECT_EQ(lastClass, Toplevel::kTypeErrorClass) << lastMessage;
}

}  // namespace
}  // namespace corvex
