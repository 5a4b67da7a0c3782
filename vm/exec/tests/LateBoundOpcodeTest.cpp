// Method bodies of our own that reach properties by names known only at run time, walk
// objects with the enumeration opcodes, search the scope chain, and build arrays: run
// through the interpreter on dynamic objects, arrays and primitives made for each case.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/QNameClass.h"
#include "vm/builtins/QNameObject.h"
#include "vm/builtins/String.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/ScopeChain.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/VTable.h"
#include "vm/core/tests/NativeTestVTable.h"
#include "vm/exec/AbcEnv.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/Namespace.h"
#include "vm/exec/PoolObject.h"
#include "vm/exec/tests/AbcWriter.h"
#include "vm/exec/tests/BodyBytes.h"
#include "vm/exec/tests/PreludeBlock.h"
#include "vm/exec/tests/ToplevelVMTest.h"

namespace corvex {
namespace {

using test::AbcWriter;
using test::Code;
using test::concat;
using test::RV;
using test::s24;

using namespace basicprelude;

// String constants, in pool order; each also names a public QName multiname (same index).
enum : uint8_t { kX = 1, kY, kZ, kNope, kEmpty, kShout, kNameCount = kShout };
// load() adds these strings and then their QNames in this order, so entry i gets index i + 1 in
// both pools and matches the enum. A new name needs the same place in both lists, and kNameCount
// has to stay equal to the last one.
const char* const kNames[] = {"x", "y", "z", "nope", "", "shout"};
// Multinames after the QNames of the names above.
enum : uint8_t {
    // These follow the six QNames directly and so are 7 to 10. The bodies embed them as single
    // bytes, which ties them to the order of the addMultiname calls in load().
    kRtName = kNameCount + 1,  // MultinameL over {public}
    kRtQNameL,                 // namespace and name at run time
    kRtQNameX,                 // namespace at run time, name "x"
    kAttrX,                    // @x
};
// Namespace constant 1: the public namespace.
constexpr uint8_t kPublicNs = 1;


// The values a case runs on.
enum Arg { kObj, kArray, kStr, kNs, kNull, kNum, kQNameX };

// The code of one method together with the header values that load() writes for it.
struct LateBoundBody {
    Code code;
    uint8_t flags = 0;
    int32_t params = -1;  // untyped parameters; -1: one per argument of the case
    // Local 0 is the receiver and the parameters start at local 1. Five leaves room for the text
    // and the index that the enumeration loops keep in locals 2 and 3.
    uint32_t localCount = 5;
};

// Arguments are named by kind and built anew for each run, so a case may change or delete
// properties without touching the next one. The outcome is compared in the text form that run()
// gives.
struct LateBoundCase {
    const char* what;
    LateBoundBody body;
    std::vector<Arg> args;
    std::string expected;
};

// Runs each body as the initializer of a script of its own: load() writes the block, decodes and
// verifies it and builds the class objects around it, and run() then makes the arguments and calls
// it. The pointers below are filled in by load(), so makeArg, newObject and resolvedVTable work
// only after it.
class LateBoundOpcodeTest : public ToplevelVMTest {
protected:
    void SetUp() override {
        ToplevelVMTest::SetUp();
        // keep() stores into this list, so it has to exist before the first load.
        roots = new KeptObjects(gc.get());
    }
    void TearDown() override {
        // The list was made with the collector of the base fixture, so it is given up before the
        // base tears down.
        delete roots;
        roots = nullptr;
        ToplevelVMTest::TearDown();
    }

    // Keeps an object alive for the rest of the test, since a pointer in the fixture is not relied
    // on to do so. Reference-counted types also get a count of their own. The object is returned,
    // so calls can be wrapped around an allocation.
    template <class T>
    T* keep(T* o) {
        if constexpr (std::is_base_of_v<RCObject, T>) o->incrementRef();
        roots->objects.push_back(o);
        return o;
    }

    // A block of the prelude classes and one script whose initializer has the body;
    // then a world of class objects for it. Null when the block is refused.
    MethodEnv* load(const LateBoundBody& body, uint32_t params) {
        AbcWriter w;
        for (const char* n : kNames) w.addString(n);
        // The first namespace added gets index 1, the value that kPublicNs has fixed.
        uint32_t pub = w.addNamespace(0x16, kEmpty);
        for (uint32_t i = 1; i <= kNameCount; i++) w.qname(pub, i);
        uint32_t publicSet = w.addNamespaceSet({pub});
        // Each returned index is compared with its enum value. One more multiname added above
        // would shift them all, and the bodies would then name the wrong things.
        EXPECT_EQ(w.addMultiname(0x1B, {publicSet}), uint32_t(kRtName));
        EXPECT_EQ(w.addMultiname(0x11, {}), uint32_t(kRtQNameL));
        EXPECT_EQ(w.addMultiname(0x0F, {kX}), uint32_t(kRtQNameX));
        EXPECT_EQ(w.addMultiname(0x0D, {pub, kX}), uint32_t(kAttrX));
        // The prelude adds names of its own, so it comes after the multinames with fixed indexes.
        writePreludeClasses(w, pub, std::vector<const char*>(std::begin(kClassNames), std::end(kClassNames)));
        AbcWriter::Method m;
        m.flags = body.flags;
        // A type of 0 leaves a parameter untyped, so the atoms of a case arrive without being
        // coerced.
        m.params.assign(params, 0);
        AbcWriter::Script script;
        script.init = w.addMethod(m);
        w.addScript(script);
        AbcWriter::Body b;
        b.method = script.init;
        // The stack and scope depths are ceilings for every body of this file; a case that needs
        // more has to raise them.
        b.maxStack = 8;
        b.localCount = body.localCount;
        b.maxScopeDepth = 3;
        b.code = body.code;
        w.addBody(b);
        std::vector<uint8_t> bytes = w.finish();

        // A toplevel of its own per block: its class table holds this block's types.
        delete holder;
        holder = new TestToplevelHolder(core);
        toplevel = holder->toplevel;
        CaughtError e;
        pool = decodePreludeBlock(core, toplevel, bytes, kBuiltinCodes, kClassCount, &e);
        EXPECT_FALSE(e.thrown) << e.message;
        // The failure is already recorded by now; null lets run() answer "not loaded" instead of
        // going on with a broken block.
        if (e.thrown) return nullptr;
        keep(pool);

        MethodInfo* init = pool->scripts.get(0)->init();
        // Verification comes before an environment exists, so a body that is refused is reported
        // here and not run.
        e = verifyForInterpreter(core, toplevel, init);
        EXPECT_FALSE(e.thrown) << e.message;
        EXPECT_EQ(e.message, "");
        if (e.thrown) return nullptr;

        Traits* scriptTraits = pool->scripts.get(0);
        // chainFor() puts abcEnv into the chains it makes, so this has to be set before the first
        // chain is built.
        abcEnv = keep(AbcEnv::create(gc.get(), pool, nullptr));
        VTable* vt = keep(VTable::create(core, scriptTraits, nullptr, toplevel));
        ScopeChain* scope = keep(chainFor(vt));
        MethodEnv* env = keep(MethodEnv::create(gc.get(), init, scope));
        // Uses the pool, the toplevel and abcEnv of this block, and supplies what the argument
        // values are made from.
        makeWorld();
        return env;
    }

    // A scope chain that holds no scopes: an environment made with it has null scope values. The
    // bodies find names through the scopes that they push themselves.
    ScopeChain* chainFor(VTable* vt) {
        Traits* none[] = {nullptr};
        return ScopeChain::create(gc.get(), vt, abcEnv, ScopeTypeChain::createFromTraitsArray(gc.get(), vt->traits, none),
                                  nullptr, core->getPublicNamespace());
    }
    // Resolving the signatures takes a scope chain too, so one is made for the vtable, and both
    // are kept.
    VTable* resolvedVTable(Traits* t) {
        VTable* vt = keep(VTable::create(core, t, nullptr, toplevel));
        vt->resolveSignatures(keep(chainFor(vt)));
        return vt;
    }

    // Plain objects of the block's (dynamic) Object type; String and Number class
    // objects whose prototypes hold "shout"; the Array class, of native types.
    void makeWorld() {
        // Set first, because newObject() in the loop below needs it for the prototypes.
        objectVT = resolvedVTable(pool->classes.get(kObject)->itraits());
        // Reading a property of a primitive goes to the prototype of its class. The two prototypes
        // hold different texts under "shout", so a case can tell which class answered.
        for (auto [number, type] : {std::pair{Toplevel::kStringClass, kString}, {Toplevel::kNumberClass, kNumber}}) {
            VTable* cvt = keep(newNativeTestVTable(core, toplevel, uint16_t(sizeof(ClassClosure)), "Primitive$"));
            // The instance vtable is that of the block's own String or Number type, which is why
            // these classes have to be rebuilt for every block.
            cvt->ivtable = resolvedVTable(pool->classes.get(type)->itraits());
            ClassClosure* c = keep(new (gc.get(), ClassClosure::kAllocFlags) ClassClosure(cvt));
            ScriptObject* proto = newObject(nullptr);
            set(proto, "shout", str(number == Toplevel::kStringClass ? "string proto" : "number proto"));
            c->setPrototype(proto);
            toplevel->builtinClasses()->setClass(number, c);
        }
        Traits* object = keep(Traits::newTraits(core, nullptr, nullptr, Traits::kPlainObjectSize, 0, nullptr,
                                                TRAITSTYPE_INSTANCE));
        object->totalSize = Traits::kPlainObjectSize;
        // This type comes from no block that could resolve it, so its size and its resolved flag
        // are set by hand.
        object->flags |= Traits::kResolved;
        Traits* array = keep(Traits::newTraits(core, nullptr, object, uint16_t(sizeof(ArrayObject)), 0, nullptr,
                                               TRAITSTYPE_INSTANCE));
        array->flags |= Traits::kDynamic | Traits::kResolved;
        array->builtinType = BUILTIN_array;
        // Rounds the end of the native object up to a multiple of 8 and places the table for
        // dynamic properties there: a size of 84 would give 88. The total then covers 16 bytes
        // from that offset.
        array->hashTableOffset = (uint32_t(sizeof(ArrayObject)) + 7) & ~7u;
        array->totalSize = array->hashTableOffset + 16;
        core->setBuiltinTraits(BUILTIN_array, array);
        VTable* arrayVT = keep(VTable::create(core, array, keep(VTable::create(core, object, nullptr, toplevel)),
                                              toplevel));
        VTable* cvt = keep(newNativeTestVTable(core, toplevel, uint16_t(sizeof(ArrayClass)), "Array$"));
        // This is the vtable that links the class to its instances, and through it to the array
        // traits built above.
        cvt->ivtable = arrayVT;
        arrayClass = keep(new (gc.get(), ArrayClass::kAllocFlags) ArrayClass(cvt));
        toplevel->builtinClasses()->setClass(Toplevel::kArrayClass, arrayClass);

        VTable* qnameVT = keep(newNativeTestVTable(core, toplevel, uint16_t(sizeof(QNameObject)), "QName"));
        qnameVT->traits->builtinType = BUILTIN_qName;
        VTable* qnameCVT = keep(newNativeTestVTable(core, toplevel, uint16_t(sizeof(QNameClass)), "QName$"));
        qnameCVT->ivtable = qnameVT;
        // Not entered in the class table: makeArg() hands it to QNameObject::create itself.
        qnameClass = keep(new (gc.get(), QNameClass::kAllocFlags) QNameClass(qnameCVT));
    }

    Atom str(const char* s) { return core->internStringLatin1(s)->toAtom(); }
    // A null prototype ends the lookup chain at the object itself.
    ScriptObject* newObject(ScriptObject* proto) { return keep(ClassClosure::newObjectOf(objectVT, proto)); }
    void set(ScriptObject* o, const char* name, Atom value) { o->setAtomProperty(str(name), value); }

    // {x: 1, z: "zed"} over a prototype {y: 2}.
    Atom makeArg(Arg a) {
        switch (a) {
            case kObj: {
                // "y" exists on the prototype alone, so a case that finds it has shown that the
                // chain was followed.
                ScriptObject* proto = newObject(nullptr);
                set(proto, "y", atomFromIntptr(2));
                ScriptObject* o = newObject(proto);
                set(o, "x", atomFromIntptr(1));
                set(o, "z", str("zed"));
                return o->toAtom();
            }
            case kArray: {
                Atom values[] = {atomFromIntptr(10), atomFromIntptr(20), atomFromIntptr(30)};
                return keep(arrayClass->newArrayFromAtoms(values, 3))->toAtom();
            }
            case kStr: return str("abc");
            case kNs: return core->getPublicNamespace()->toAtom();
            case kNull: return nullObjectAtom;
            case kQNameX: {
                // The same namespace and name as the QName constant kX, so a lookup with this
                // object has to reach the property "x".
                Multiname x(core->getPublicNamespace(), core->internStringLatin1("x"));
                return keep(QNameObject::create(qnameClass, x))->toAtom();
            }
            // kNum ends up here and gives the integer 7, which the rest cases look for by value.
            default: return atomFromIntptr(7);
        }
    }

    // The kind is part of the text, so the integer 1 and the string 1 differ as "int 1" and
    // "string 1".
    std::string describe(Atom a) {
        switch (atomKind(a)) {
            case kIntptrType: return "int " + std::to_string(atomGetIntptr(a));
            case kStringType:
                return isNull(a) ? "null string"
                                 : "string " + std::string(StringUTF8Buffer(static_cast<String*>(atomPtr(a))).c_str());
            case kBooleanType: return a == trueAtom ? "true" : "false";
            case kSpecialType: return "undefined";
            case kNamespaceType: return "namespace";
            case kDoubleType: return "double " + std::to_string(atomGetDouble(a));
            default: {
                // Null is sorted out before the cast, as the lines below call into the object.
                if (isNull(a)) return "null";
                ScriptObject* o = static_cast<ScriptObject*>(atomPtr(a));
                // Arrays are objects too, so this test has to come before the general answer. The
                // length is all that is shown of an array.
                if (ArrayObject* array = o->asArrayObject()) return "array of " + std::to_string(array->getLength());
                return "object";
            }
        }
    }

    std::string run(const LateBoundBody& body, const std::vector<Arg>& args) {
        MethodEnv* env = load(body, body.params < 0 ? uint32_t(args.size()) : uint32_t(body.params));
        if (!env) return "not loaded";
        // Slot 0 is the receiver, here undefined; the arguments of the case start at slot 1 and
        // arrive in local 1 onward.
        std::vector<Atom> argv = {undefinedAtom};
        // The arguments are made after load(), because they are built on the vtables and classes
        // that it has just replaced.
        for (Arg a : args) argv.push_back(makeArg(a));
        Atom result = 0;
        Atom* out = &result;
        Atom* a = argv.data();
        const int32_t argc = int32_t(args.size());
        CaughtError e = catchScriptError(core, [&] { *out = env->coerceEnter(argc, a); });
        // An error is reduced to its class number and its id, so a read from null shows as "error
        // 24 1009", the form that typeError() builds.
        if (e.thrown) return "error " + std::to_string(e.classNumber) + " " + std::to_string(e.id);
        return describe(result);
    }
    void runAll(const std::vector<LateBoundCase>& cases) {
        for (const LateBoundCase& c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(run(c.body, c.args), c.expected);
        }
    }

    // The class number has to be the one run() prints for a TypeError; referenceError() does the
    // same for its class.
    static std::string typeError(int32_t id) { return "error 24 " + std::to_string(id); }
    static std::string referenceError(int32_t id) { return "error 21 " + std::to_string(id); }

    KeptObjects* roots = nullptr;
    // Belongs to the holder that load() deletes and replaces, so this pointer is good until the
    // next load. The pool and the classes below likewise describe the latest block.
    Toplevel* toplevel = nullptr;
    PoolObject* pool = nullptr;
    AbcEnv* abcEnv = nullptr;
    VTable* objectVT = nullptr;
    ArrayClass* arrayClass = nullptr;
    QNameClass* qnameClass = nullptr;
};

// getlocal1 <operands> <op> <name>, returnvalue
Code access(Code operands, uint8_t op, uint8_t name) { return concat({{0xD1}, operands, {op, name, RV}}); }
// The operands are pool indexes and not the text or namespace itself.
const Code kPushX = {0x2C, kX}, kPushNs = {0x31, kPublicNs};
// The signed value travels as its two's complement byte, so -1 is stored as FF.
Code pushByte(int8_t v) { return {0x24, uint8_t(v)}; }

// Parts of a name that are known at run time are pushed after the object, the namespace before the
// name. An index of -1 is no array index and is looked up as a name, which gives undefined.
// Writing element 5 of a three-element array makes its length 6. A missing name is undefined on a
// dynamic object but an error on a string, and calling one is an error of its own.
TEST_F(LateBoundOpcodeTest, PropertiesByRunTimeNames) {
    runAll({
        {"name from the stack", {access(kPushX, 0x66, kRtName)}, {kObj}, "int 1"},
        {"name found on the prototype", {access({0x2C, kY}, 0x66, kRtName)}, {kObj}, "int 2"},
        {"missing dynamic name", {access({0x2C, kNope}, 0x66, kRtName)}, {kObj}, "undefined"},
        {"integer index", {access(pushByte(1), 0x66, kRtName)}, {kArray}, "int 20"},
        {"negative integer takes the name path", {access(pushByte(-1), 0x66, kRtName)}, {kArray}, "undefined"},
        {"namespace from the stack", {access(kPushNs, 0x66, kRtQNameX)}, {kObj}, "int 1"},
        {"namespace and name from the stack", {access(concat({kPushNs, kPushX}), 0x66, kRtQNameL)}, {kObj},
         "int 1"},
        {"a number as a namespace", {{0xD1, 0xD2, 0x66, kRtQNameX, RV}}, {kObj, kNum}, typeError(1080)},
        {"a QName as the name", {{0xD1, 0xD2, 0x66, kRtName, RV}}, {kObj, kQNameX}, "int 1"},
        {"set by name then read", {concat({{0xD1}, {0x2C, kY}, pushByte(5), {0x61, kRtName}, {0xD1, 0x66, kY, RV}})},
         {kObj}, "int 5"},
        {"set by index grows the array",
         {concat({{0xD1}, pushByte(5), pushByte(9), {0x61, kRtName}, {0xD1, RV}})}, {kArray}, "array of 6"},
        {"init on a dynamic object", {concat({{0xD1}, pushByte(7), {0x68, kX}, {0xD1, 0x66, kX, RV}})}, {kObj},
         "int 7"},
        {"init by run-time name", {concat({{0xD1}, kPushX, pushByte(8), {0x68, kRtName}, {0xD1, 0x66, kX, RV}})},
         {kObj}, "int 8"},
        {"string prototype", {access({0x2C, kShout}, 0x66, kRtName)}, {kStr}, "string string proto"},
        {"number prototype", {{0xD1, 0x66, kShout, RV}}, {kNum}, "string number proto"},
        {"missing on a string", {{0xD1, 0x66, kNope, RV}}, {kStr}, referenceError(1069)},
        {"index on a string", {access(pushByte(0), 0x66, kRtName)}, {kStr}, referenceError(1069)},
        {"write to a string", {concat({{0xD1}, kPushX, pushByte(1), {0x61, kRtName, 0x47}})}, {kStr},
         referenceError(1056)},
        {"read from null", {access(kPushX, 0x66, kRtName)}, {kNull}, typeError(1009)},
        {"call of a missing name", {concat({{0xD1}, {0x2C, kNope}, {0x46, kRtName, 0, RV}})}, {kObj}, typeError(1006)},
    });
}

// Some cases throw away the result of the delete and look again, since an answer of true would not
// prove that the property is gone. An array element deleted by index reads as undefined
// afterwards.
TEST_F(LateBoundOpcodeTest, DeleteByRunTimeNames) {
    const Code kHasX = {0x2C, kX, 0xD1, 0xB4};  // "x" in local1
    runAll({
        {"delete a dynamic property", {concat({access(kPushX, 0x6A, kRtName)})}, {kObj}, "true"},
        {"deleted is gone", {concat({{0xD1}, kPushX, {0x6A, kRtName, 0x29}, kHasX, {RV}})}, {kObj}, "false"},
        {"delete by index", {concat({{0xD1}, pushByte(1), {0x6A, kRtName, 0x29, 0xD1}, pushByte(1),
                                     {0x66, kRtName, RV}})},
         {kArray}, "undefined"},
        {"delete by QName", {{0xD1, 0xD2, 0x6A, kRtName, 0x29, 0xD1, 0x66, kX, RV}}, {kObj, kQNameX}, "undefined"},
        {"delete on a string", {access(kPushX, 0x6A, kRtName)}, {kStr}, referenceError(1120)},
        {"delete on null", {access(kPushX, 0x6A, kRtName)}, {kNull}, typeError(1009)},
    });
}

// acc = ""; i = 0; while (hasnext2(local1, i)) acc += <step>; return acc
Code forIn(const Code& step) {
    // Builds the loop that the enumeration cases share: local 1 is the object, local 2 the text so
    // far and local 3 the position. hasnext2 updates locals 1 and 3 itself, and local 1 may move
    // on to a prototype, so a step has to read through it each time.
    Code body = concat({{0xD1}, {0x82, 0xD5}, {0x2C, kEmpty, 0xD6}, pushByte(0), {0xD7}});
    // The step runs with the text already on the stack and has to leave exactly one value above it
    // to be added.
    Code loop = concat({{0x09, 0xD2}, step, {0xA0, 0xD6}});
    // Jumps over the loop to the hasnext2 test first, so an object with nothing to enumerate
    // leaves the text empty and the step does not run.
    body = concat({body, {0x10}, s24(int32_t(loop.size())), loop});
    // hasnext2 1 3; iftrue back to the label
    Code tail = {0x32, 1, 3, 0x11};
    // Branch offsets count from the end of the instruction, so the way back spans the loop, the
    // four tail bytes and the three-byte operand. With kName the loop is 7 bytes, which gives -(7
    // + 4 + 3) = -14 and lands on the label.
    const int32_t back = -int32_t(loop.size() + tail.size() + 3);
    return concat({body, tail, s24(back), {0xD2, RV}});
}
// Both fragments push the object and then the position, in the registers that hasnext2 has just
// updated.
const Code kName = {0xD1, 0xD3, 0x1E}, kValue = {0xD1, 0xD3, 0x23};

TEST_F(LateBoundOpcodeTest, EnumerationWalksOwnThenPrototypeProperties) {
    // The with-the-names step deletes "z" as it goes.
    const Code deleteZ = concat({{0xD1}, {0x2C, kZ}, {0x6A, kRtName, 0x29}});
    // i = 0; while ((i = hasnext(local1, i)) != 0) acc += nextname
    Code oneRegister = concat({{0x2C, kEmpty, 0xD6}, pushByte(0), {0xD7}});
    Code step = {0xD2, 0xD1, 0xD3, 0x1E, 0xA0, 0xD6};
    // The position that hasnext returns is needed twice, once for local 3 and once for the branch,
    // which ends the loop at 0.
    Code check = {0xD1, 0xD3, 0x1F, 0x2A, 0xD7, 0x11};
    // Here the label is not part of step, so the jump forward adds one byte for it. The way back
    // is step, check, the label and the three-byte operand: 6 + 6 + 4 = 16.
    oneRegister = concat({oneRegister, {0x10}, s24(int32_t(step.size() + 1)), {0x09}, step, check,
                          s24(-int32_t(step.size() + check.size() + 4)), {0xD2, RV}});
    // The one-register form stays on the object and gives "xz", while hasnext2 goes on to the
    // prototype and gives "xzy". Deleting "z" during the walk has to leave it out without losing
    // the "y" that follows. The position counts from 1, so nextvalue at 0 finds undefined.
    runAll({
        {"names, own first", {forIn(kName)}, {kObj}, "string xzy"},
        {"values", {forIn(kValue)}, {kObj}, "string 1zed2"},
        {"array elements", {forIn(kValue)}, {kArray}, "string 102030"},
        {"array indexes", {forIn(kName)}, {kArray}, "string 012"},
        {"deleted while walking", {forIn(concat({deleteZ, kName}))}, {kObj}, "string xy"},
        {"null has nothing", {forIn(kName)}, {kNull}, "string "},
        {"a string walks its prototype", {forIn(kName)}, {kStr}, "string shout"},
        {"namespace", {oneRegister}, {kNs}, "string uriprefix"},
        {"one-register form", {oneRegister}, {kObj}, "string xz"},
        {"nextname of null", {{0x20, 0x24, 1, 0x1E, RV}}, {}, typeError(1009)},
        {"nextvalue at index 0", {{0x20, 0x24, 0, 0x23, RV}}, {}, "undefined"},
    });
}

// Each body first pushes its object as the outermost scope, where it serves as the global object;
// the cases expecting true compare what was found with that object. When nothing matches,
// findpropstrict and getlex raise 1065, whereas findproperty answers with the global object. In
// the with cases the string is found to have "shout" through its class prototype.
TEST_F(LateBoundOpcodeTest, ScopeSearches) {
    const Code pushObj = {0xD1, 0x30};
    runAll({
        {"findpropstrict finds nothing", {concat({pushObj, {0x5D, kNope, RV}})}, {kObj}, referenceError(1065)},
        {"global dynamic property", {concat({pushObj, {0x5D, kX, 0x64, 0xAC, RV}})}, {kObj}, "true"},
        {"property of the global's prototype", {concat({pushObj, {0x60, kY, RV}})}, {kObj}, "int 2"},
        {"getlex", {concat({pushObj, {0x60, kZ, RV}})}, {kObj}, "string zed"},
        {"getlex of nothing", {concat({pushObj, {0x60, kNope, RV}})}, {kObj}, referenceError(1065)},
        {"findproperty falls back to the global", {concat({pushObj, {0x5E, kNope, 0x64, 0xAC, RV}})}, {kObj},
         "true"},
        {"an attribute found nowhere", {concat({pushObj, {0x5E, kAttrX, RV}})}, {kObj}, "undefined"},
        {"run-time name", {concat({pushObj, kPushX, {0x5D, kRtName, 0x64, 0xAC, RV}})}, {kObj}, "true"},
        // A with scope over the global scope answers first; popping it clears it.
        {"with scope", {concat({pushObj, {0xD2, 0x1C, 0x5D, kShout, RV}})}, {kObj, kStr}, "string abc"},
        {"with scope popped", {concat({pushObj, {0xD2, 0x1C, 0x1D, 0x5E, kShout, 0x64, 0xAC, RV}})},
         {kObj, kStr}, "true"},
    });
}

TEST_F(LateBoundOpcodeTest, ArraysRestAndArguments) {
    LateBoundBody rest;
    rest.flags = 0x04;  // needs a rest array
    // One declared parameter against up to three arguments: the extra ones are what the rest array
    // has to collect. The array arrives in the local after the parameters, local 2.
    rest.params = 1;
    rest.code = {0xD2, RV};
    LateBoundBody restElement = rest;
    // Element 1 of the rest is the third argument of the call, since the first went to the
    // declared parameter.
    restElement.code = concat({{0xD2}, pushByte(1), {0x66, kRtName, RV}});
    LateBoundBody arguments;
    arguments.flags = 0x01;  // needs an arguments array
    arguments.params = 1;
    // The array is again in local 2, but it holds all the arguments, the declared one included:
    // three arguments give a length of 3, where the rest array gives 2.
    arguments.code = {0xD2, RV};
    LateBoundBody argument = arguments;
    argument.code = concat({{0xD2}, pushByte(0), {0x66, kRtName, RV}});
    runAll({
        {"newarray", {concat({pushByte(4), pushByte(5), {0x56, 2, RV}})}, {}, "array of 2"},
        {"newarray element", {concat({pushByte(4), pushByte(5), {0x56, 2}, pushByte(1), {0x66, kRtName, RV}})}, {},
         "int 5"},
        {"empty newarray", {{0x56, 0, RV}}, {}, "array of 0"},
        {"rest of three", rest, {kNum, kStr, kNull}, "array of 2"},
        {"rest element", restElement, {kNum, kStr, kNum}, "int 7"},
        {"rest of one is empty", rest, {kNum}, "array of 0"},
        {"arguments count", arguments, {kNum, kStr, kNull}, "array of 3"},
        {"arguments element", argument, {kStr, kNum}, "string abc"},
    });
}

// Remembers the default XML namespace its callers run with.
class DxnsProbe : public ScriptObject {
public:
    using ScriptObject::ScriptObject;
    // Records the namespace during the call, as a copied string, because the test looks at it
    // after the caller has returned. "none" stands for a missing namespace or URI.
    Atom call(int32_t, Atom*) override {
        Namespace* ns = core()->dxns();
        seen = ns && ns->getURI() ? StringUTF8Buffer(ns->getURI()).c_str() : "none";
        return undefinedAtom;
    }
    std::string seen;
};

TEST_F(LateBoundOpcodeTest, DefaultXmlNamespaceReachesCallees) {
    // <set the namespace>; getlocal1; pushnull; call 0; pop; returnvoid
    const Code callProbe = {0xD1, 0x20, 0x41, 0, 0x29, 0x47};
    // The first body names the namespace by a string constant, the second takes it from local 2,
    // so the expected texts differ: "shout" and the argument "abc".
    const struct {
        const char* what;
        Code code;
        std::string expected;
    } cases[] = {
        {"dxns", concat({{0x06, kShout}, callProbe}), "shout"},
        {"dxnslate", concat({{0xD2, 0x07}, callProbe}), "abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LateBoundBody body;
        body.flags = 0x40;  // sets the default XML namespace
        body.code = c.code;
        MethodEnv* env = load(body, 2);
        ASSERT_NE(env, nullptr);
        VTable* vt = keep(newNativeTestVTable(core, toplevel, uint16_t(sizeof(DxnsProbe)), "Probe"));
        // Made after load(), since its vtable belongs to the toplevel that load() has just
        // created.
        DxnsProbe* probe = keep(new (gc.get(), ScriptObject::kAllocFlags) DxnsProbe(vt, nullptr));
        Atom argv[] = {undefinedAtom, probe->toAtom(), str("abc")};
        CaughtError e = catchScriptError(core, [&] { env->coerceEnter(2, argv); });
        EXPECT_FALSE(e.thrown) << e.message;
        // The probe is a separate callee, so this shows that the setting reached beyond the method
        // that made it.
        EXPECT_EQ(probe->seen, c.expected);
    }
}

TEST_F(LateBoundOpcodeTest, ScopeValuesListTheChainInnermostFirst) {
    // The body merely returns and is not run here; what counts is its environment. Its chain holds
    // no scopes, and getScopeValues then answers null and not an empty array.
    MethodEnv* env = load(LateBoundBody{{0x47}}, 0);
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(env->getScopeValues(), nullptr);
    VTable* vt = env->vtable();
    // The last type is the extra entry a chain may carry beyond its size.
    Traits* types[] = {objectVT->traits, objectVT->traits, objectVT->traits, nullptr};
    ScopeChain* chain = keep(ScopeChain::create(gc.get(), vt, abcEnv,
                                                ScopeTypeChain::createFromTraitsArray(gc.get(), vt->traits, types),
                                                nullptr, core->getPublicNamespace()));
    // Two calls make two objects with equal contents, so the comparisons below check which object
    // is where.
    const Atom outer = makeArg(kObj), inner = makeArg(kObj);
    // Scope 0 is the outermost. The array lists them the other way round, so the object set at 1
    // is expected as its element 0.
    chain->setScope(gc.get(), 0, outer);
    chain->setScope(gc.get(), 1, inner);
    ArrayObject* values = keep(MethodEnv::create(gc.get(), env->method(), chain))->getScopeValues();
    ASSERT_NE(values, nullptr);
    keep(values);
    EXPECT_EQ(values->getLength(), 2u);
    EXPECT_EQ(values->getUintProperty(0), inner);
    EXPECT_EQ(values->getUintProperty(1), outer);
}

}  // namespace
}  // namespace corvex
