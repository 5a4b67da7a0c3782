// Methods of our own blocks run through their environments with nothing installed by
// hand: the first call verifies and installs, failures repeat, natives get native
// entries; the run-mode settings, the generic call and apply, and interface dispatch
// through the vtables' interface method tables.
#include <cmath>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/CodeContext.h"
#include "vm/core/SampleHook.h"
#include "vm/core/ScriptObject.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/ScopeChain.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/VTable.h"
#include "vm/exec/AbcEnv.h"
#include "vm/exec/CodeWriter.h"
#include "vm/exec/DomainMgr.h"
#include "vm/exec/ExecMgr.h"
#include "vm/exec/ImtResolver.h"
#include "vm/exec/JitCompiler.h"
#include "vm/exec/Interpreter.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/MethodSignature.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/PoolObject.h"
#include "vm/exec/tests/AbcWriter.h"
#include "vm/exec/tests/BodyBytes.h"
#include "vm/exec/tests/PreludeBlock.h"
#include "vm/exec/tests/ToplevelVMTest.h"
#include "vm/exec/tests/TraitsBindingsFixture.h"

namespace corvex {
namespace {

using test::AbcWriter;
using test::TraitsWriter;
using test::Code;
using test::kAny;
using test::RV;

using namespace basicprelude;

// One method that load() writes into a block. A row sets just what matters to its test, and the
// defaults give an untyped method without parameters whose body is the single byte 0x47.
struct TestMethod {
    // Positions in the name list that writePrelude() returns. load() turns kAny into multiname 0,
    // which stands for the untyped * in a signature.
    std::vector<uint32_t> params;  // prelude classes, kAny for *
    uint32_t returnType = kAny;
    uint8_t flags = 0;
    Code code = {0x47};
    // Copied into the method body. The four locals hold the receiver and up to three arguments,
    // and the frame-size rows further down add these numbers up, so changing a default moves their
    // limits.
    uint32_t maxStack = 4, localCount = 4;
    // Makes load() set the NATIVE flag and write no body. The entry then comes from the natives
    // table, which is matched by method number.
    bool native = false;
    std::vector<AbcWriter::Exception> exceptions = {};
};

// What the native entries saw.
struct NativeCall {
    // Stays -1 until a native runs, so a test can show that a call was turned away before it
    // reached the native.
    int32_t argc = -1;
    // The argument area as the native received it: the receiver in word 0, then the arguments from
    // word 1 on.
    std::vector<uintptr_t> words;
};
// Shared by the native entries, which are plain functions and have no fixture to write to. SetUp()
// resets it for every test.
NativeCall lastNative;

// add(a:int, s:String):int — a plus the length of s.
uintptr_t nativeAdd(MethodEnv*, int32_t argc, uintptr_t* ap) noexcept {
    lastNative.argc = argc;
    // argc does not count the receiver in ap[0], so argc + 1 words are copied.
    lastNative.words.assign(ap, ap + argc + 1);
    const String* s = reinterpret_cast<const String*>(ap[2]);
    // A null string counts as -1, which sets it apart from an empty one: 1 with null gives 0.
    // Going through uint32_t leaves the upper half of the returned word zero even for a negative
    // sum.
    return uintptr_t(uint32_t(int32_t(ap[1]) + (s ? s->length() : -1)));
}
// half(x:Number):Number
double nativeHalf(MethodEnv*, int32_t argc, uintptr_t* ap) noexcept {
    lastNative.argc = argc;
    double d;
    // The word carries the bits of the double. Copying them keeps the value, where a cast from the
    // integer word would convert it to another number.
    std::memcpy(&d, &ap[1], sizeof d);
    return d / 2;
}

// Builds a block from TestMethod rows, decodes it, links its script and enters the methods through
// their environments. A test sets config, scriptSlots and extraNames first, calls load(), then
// uses enter() or run(), which turn a script error into an Outcome instead of letting it escape.
class ExecMgrTest : public ToplevelVMTest {
protected:
    void SetUp() override {
        // The base goes first because gc, core and holder, which the next lines use, come from it.
        ToplevelVMTest::SetUp();
        roots = new KeptObjects(gc.get());
        core->setConsoleStream(&console);
        toplevel = holder->toplevel;
        lastNative = NativeCall();
    }
    void TearDown() override {
        // The stream is a member of this fixture, so the core must drop it before the fixture goes
        // away. The test for null covers a set-up that did not get as far as a core.
        if (core) core->setConsoleStream(nullptr);
        // roots was built on the collector, so it is deleted before the base takes the collector
        // down.
        delete roots;
        roots = nullptr;
        ToplevelVMTest::TearDown();
    }
    template <class T>
    T* keep(T* o) {
        // Objects listed here stay held until TearDown(). Tests hold the pools, vtables and script
        // objects they create through this list, not through their C++ locals.
        roots->objects.push_back(o);
        return o;
    }

    // The prelude classes and their names (multinames) in w.
    std::vector<uint32_t> writePrelude(AbcWriter& w, uint32_t pub) {
        return writePreludeClasses(w, pub, std::vector<const char*>(std::begin(kClassNames), std::end(kClassNames)));
    }

    // A decoding error is reported as a test failure but does not stop the test, and the result
    // may then be null. load() answers that with an empty list, which is why many tests check the
    // number of environments before indexing.
    PoolObject* decode(const std::vector<uint8_t>& bytes, const NativeMethodInfo* natives = nullptr) {
        CaughtError e;
        PoolObject* p = decodePreludeBlock(core, toplevel, bytes, kBuiltinCodes, kClassCount, &e, natives);
        EXPECT_FALSE(e.thrown) << e.message;
        if (p) keep(p);
        return p;
    }

    // A vtable for traits linked in a scope of its own; its method environments.
    VTable* link(Traits* t, VTable* base, AbcEnv* abcEnv) {
        // The order is fixed by what each step takes: the scope chain needs the vtable, and
        // resolving the signatures needs the scope. base is null for a vtable without a parent.
        VTable* vt = keep(VTable::create(core, t, base, toplevel));
        // The list holds nothing but a null entry, so the scope type chain gets no outer traits.
        Traits* none[] = {nullptr};
        ScopeChain* scope = keep(ScopeChain::create(gc.get(), vt, abcEnv,
                                                    ScopeTypeChain::createFromTraitsArray(gc.get(), t, none),
                                                    nullptr, core->getPublicNamespace()));
        vt->resolveSignatures(scope);
        return vt;
    }
    static MethodEnv* envOf(VTable* vt, MethodInfo* m) {
        // Searches by method identity and skips empty places in the table. The answer is null when
        // this vtable has no environment for m; the same method linked twice has a different
        // environment in each vtable.
        for (uint32_t i = 0; i < vt->methodCount; i++)
            if (vt->methods()[i] && vt->methods()[i]->method() == m) return vt->methods()[i];
        return nullptr;
    }

    // A block whose script declares the methods t0..tn; their environments, in order.
    std::vector<MethodEnv*> load(const std::vector<TestMethod>& methods, const NativeMethodInfo* natives = nullptr) {
        AbcWriter w;
        uint32_t pub = w.addNamespace(0x16, w.addString(""));
        // The prelude's names are written first and the extra names straight after them, before
        // any method or slot name. That order fixes the index a test can put into its code by
        // hand.
        std::vector<uint32_t> names = writePrelude(w, pub);
        // Names the methods' code refers to: multinames kClassCount + 1 on.
        for (const std::string& n : extraNames) w.qname(pub, w.addString(n));
        AbcWriter::Script script;
        // Added before the test's own methods, and after the twelve of the prelude, so it is
        // method 12 and t0 is 13. The numbers in the natives tables depend on this order.
        script.init = w.addMethod(AbcWriter::Method());
        TraitsWriter traits;
        std::vector<uint32_t> ids;
        for (size_t k = 0; k < methods.size(); k++) {
            const TestMethod& t = methods[k];
            AbcWriter::Method m;
            m.flags = uint8_t(t.flags | (t.native ? uint32_t(MethodInfo::NATIVE) : 0u));
            // Index 0 means untyped; the other parameters go through the names of the prelude
            // classes.
            for (uint32_t p : t.params) m.params.push_back(p == kAny ? 0 : names[p]);
            m.returnType = t.returnType == kAny ? 0 : names[t.returnType];
            m.name = w.addString("t" + std::to_string(k));
            ids.push_back(w.addMethod(m));
            // The trait name is also what the policy trace prints, as in global/t0(), so tests
            // that compare console text depend on this naming.
            traits.method(w.qname(pub, w.addString("t" + std::to_string(k))), ids.back());
        }
        // A default value is an index into the constant pool that its kind selects. Kind 0 leaves
        // the index at 0, which declares the slot without a value of its own.
        for (const SlotSpec& slot : scriptSlots) {
            uint32_t value = 0;
            if (slot.valueKind == 0x03) value = w.addInt(slot.intValue);
            if (slot.valueKind == 0x01) value = w.addString(slot.text);
            traits.slot(w.qname(pub, w.addString(slot.name)), 0, slot.type == kAny ? 0 : names[slot.type], value,
                        slot.valueKind);
        }
        script.traits = traits.list();
        w.addScript(script);
        AbcWriter::Body init;
        // The script initializer gets a body with the writer's defaults, since it is not native
        // and tests run it through scriptVT->init.
        init.method = script.init;
        w.addBody(init);
        for (size_t k = 0; k < methods.size(); k++) {
            // A native has its entry from the table instead of a body.
            if (methods[k].native) continue;
            AbcWriter::Body b;
            b.method = ids[k];
            b.maxStack = methods[k].maxStack;
            b.localCount = methods[k].localCount;
            // Two scope entries count towards the frame: with 4 locals and a stack of 2042 the
            // frame has exactly 2048 slots.
            b.maxScopeDepth = 2;
            b.code = methods[k].code;
            b.exceptions = methods[k].exceptions;
            w.addBody(b);
        }
        pool = decode(w.finish(), natives);
        std::vector<MethodEnv*> envs;
        if (!pool) return envs;
        // Linked here without a code context. Tests that need methods to be replaceable link the
        // same pool again through linkReplaceable().
        abcEnv = keep(AbcEnv::create(gc.get(), pool, nullptr));
        VTable* vt = scriptVT = link(pool->scripts.get(0), nullptr, abcEnv);
        // Method numbers in the pool are those the writer gave out, so the environments come back
        // in the order of the rows.
        for (uint32_t id : ids) envs.push_back(envOf(vt, pool->methods.get(id)));
        return envs;
    }

    // What a call left behind. After a script error result keeps its initial 0, so check
    // error.thrown before trusting the result.
    struct Outcome {
        Atom result = 0;
        CaughtError error;
    };
    template <class F>
    Outcome run(F f) {
        Outcome o;
        Atom* result = &o.result;
        // The result is stored from inside the callback through a pointer into o, because
        // catchScriptError() itself hands back the error and not the value.
        o.error = catchScriptError(core, [&] { *result = f(); });
        return o;
    }
    Outcome enter(MethodEnv* env, std::vector<Atom> args) {
        // Slot 0 is the receiver, undefined here, and is not part of the count: enter(env, {2,
        // "40"}) passes three atoms with argc 2.
        std::vector<Atom> argv = {undefinedAtom};
        argv.insert(argv.end(), args.begin(), args.end());
        return run([&] { return env->coerceEnter(int32_t(args.size()), argv.data()); });
    }
    // A result that is no integer atom becomes -999, which no test expects, so a wrong kind of
    // result shows up as a failed comparison.
    static int32_t intOf(const Outcome& o) { return atomIsIntptr(o.result) ? int32_t(atomGetIntptr(o.result)) : -999; }
    Atom str(const char* s) { return core->internStringLatin1(s)->toAtom(); }

    // Slots the script declares after its methods.
    struct SlotSpec {
        std::string name;
        uint32_t type;
        uint8_t valueKind;  // 0 none, 0x03 int, 0x01 string
        int32_t intValue;
        std::string text;
    };
    // Read by load(), so it has to be filled before that call, as does extraNames.
    std::vector<SlotSpec> scriptSlots;
    std::vector<std::string> extraNames;
    // Set by load() to the vtable it linked. linkReplaceable() returns its vtable and leaves this
    // one alone.
    VTable* scriptVT = nullptr;

    // Owned by the fixture: created in SetUp() and deleted in TearDown().
    KeptObjects* roots = nullptr;
    Capture console;
    Toplevel* toplevel = nullptr;
    // The block loaded last. A second load() in one test replaces pool and abcEnv, while
    // environments from the first stay usable because keep() holds their objects.
    PoolObject* pool = nullptr;
    AbcEnv* abcEnv = nullptr;

    // Code whose compatibility flags allow replacement: its methods count their calls.
    struct OsrContext : CodeContext {
        OsrContext() { bugs.flags = ExecMgr::kOsrCompatibility; }
        // The const method has to give out a mutable pointer to a member of this object, hence the
        // const_cast.
        BugCompatibility* bugCompatibility() const override { return const_cast<BugCompatibility*>(&bugs); }
        BugCompatibility bugs;
    };
    // Links the loaded script as code that allows replacement (not builtin code, whose
    // methods are never replaced) under context.
    VTable* linkReplaceable(OsrContext& context) {
        // Works on the pool that load() left, so load() must run first. The environments load()
        // returned belong to the earlier vtable; look up new ones with envOf() in the vtable
        // returned here. The MethodInfo objects are shared by both, so flags and countdowns are
        // too.
        pool->isBuiltin = false;
        // The environment is given the address of context, so a test keeps its context alive for
        // as long as it calls the methods.
        abcEnv = keep(AbcEnv::create(gc.get(), pool, &context));
        return link(pool->scripts.get(0), nullptr, abcEnv);
    }
};

// getlocal1 getlocal2 add returnvalue
const Code kAddArgs = {0xD1, 0xD2, 0xA0, RV};

// With no compiler set, both the mixed and the compile-all mode try to compile, fail and settle on
// the interpreter. Interpret-all reaches the interpreter without a failed attempt, which shows in
// the JIT_FAILED flag and in impl staying null.
TEST_F(ExecMgrTest, FirstCallVerifiesInstallsAndTracesOneDecision) {
    struct ModeCase {
        uint32_t runMode;
        const char* decision;  // the line that preparing writes
        bool hasImpl;
    };
    for (const ModeCase& c : {ModeCase{ExecMgr::kMixed, "execpolicy interp global/t0() method-jit-failed\n", true},
                              ModeCase{ExecMgr::kInterpretAll, "jit-available\n", false},
                              ModeCase{ExecMgr::kCompileAll, "execpolicy interp global/t0() method-jit-failed\n", true}}) {
        SCOPED_TRACE(c.runMode);
        // Set before load(), because loading already writes a policy line, checked below.
        core->config.runMode = c.runMode;
        core->config.verbose = AvmCore::kVerboseExecPolicy;
        // Each mode gets a newly loaded block, since the flags and entries that a first call sets
        // stay on the MethodInfo.
        std::vector<MethodEnv*> envs = load({TestMethod{{kInt, kInt}, kAny, 0, kAddArgs}});
        ASSERT_EQ(envs.size(), 1u);
        MethodInfo* m = envs[0]->method();
        // Loading alone neither verifies nor installs anything.
        EXPECT_EQ(m->flags & (MethodInfo::INTERP_IMPL | MethodInfo::VERIFY_FAILED), 0u);
        EXPECT_NE(console.text.find("execpolicy OSR=0 ("), std::string::npos);
        // Drops what loading wrote, so that the position checks below see just the output of the
        // call.
        console.text.clear();

        Outcome o = enter(envs[0], {core->intToAtom(2), str("40")});
        ASSERT_FALSE(o.error.thrown) << o.error.message;
        EXPECT_EQ(intOf(o), 42);  // the string was coerced to int on the way in
        EXPECT_TRUE(m->flags & MethodInfo::INTERP_IMPL);
        EXPECT_EQ(m->impl != nullptr, c.hasImpl);
        EXPECT_EQ(bool(m->flags & MethodInfo::JIT_FAILED), c.runMode != ExecMgr::kInterpretAll);
        EXPECT_EQ(m->invoker, reinterpret_cast<void*>(&invokeInterpCoerce));
        // One decision line, and no second one on the next call.
        EXPECT_EQ(console.text.find("execpolicy"), 0u);
        EXPECT_NE(console.text.find(c.decision), std::string::npos) << console.text;
        // The decision line begins at 0, so a search from 1 would find a second one. The same
        // search after the next call shows that the decision is not made again.
        EXPECT_EQ(console.text.find("execpolicy", 1), std::string::npos) << console.text;
        EXPECT_EQ(intOf(enter(envs[0], {core->intToAtom(1), core->intToAtom(1)})), 2);
        EXPECT_EQ(console.text.find("execpolicy", 1), std::string::npos);
        console.text.clear();
    }
}

// An initializer's entry gives the receiver's slots their declared defaults first.
TEST_F(ExecMgrTest, InitializerEntriesStoreSlotDefaults) {
    // One slot for each rule on defaults: an explicit int, a Number without a value, an explicit
    // string, an untyped slot and an Object.
    scriptSlots = {{"a", kInt, 0x03, 5, ""},
                   {"b", kNumber, 0, 0, ""},
                   {"c", kString, 0x01, 0, "x"},
                   {"d", kAny, 0, 0, ""},
                   {"e", kObject, 0, 0, ""}};
    // No methods of its own: the block has just the script initializer, which is reached through
    // the vtable.
    load({});
    MethodEnv* init = scriptVT->init;
    ASSERT_TRUE(init);
    ScriptObject* global = ClassClosure::newObjectOf(scriptVT, nullptr);
    // Counts the reference this test holds through the receiver atom and the list of kept objects.
    global->incrementRef();
    keep(global);
    Atom receiver[] = {global->toAtom()};
    // The count is 0 because the receiver in slot 0 is not an argument.
    Outcome o = run([&] { return init->coerceEnter(0, receiver); });
    ASSERT_FALSE(o.error.thrown) << o.error.message;
    EXPECT_EQ(init->method()->invoker, reinterpret_cast<void*>(&initInvokeInterp));
    // Without a declared value the type decides: Number b reads as NaN, the untyped d as undefined
    // and Object e as null. a and c read as the 5 and the "x" declared for them.
    EXPECT_EQ(global->getSlotAtom(0), core->intToAtom(5));
    EXPECT_TRUE(std::isnan(AvmCore::number(global->getSlotAtom(1))));
    // Interning "x" again yields the same String, so the atoms can be compared directly.
    EXPECT_EQ(global->getSlotAtom(2), core->internStringLatin1("x")->toAtom());
    EXPECT_EQ(global->getSlotAtom(3), undefinedAtom);
    EXPECT_EQ(global->getSlotAtom(4), nullObjectAtom);
}

TEST_F(ExecMgrTest, VerifyErrorOnEveryCall) {
    // pop on an empty stack
    std::vector<MethodEnv*> envs = load({TestMethod{{}, kAny, 0, {0x29, 0x47}}});
    // The second round shows that a failed verification leaves no entry behind that would let the
    // next call run the body.
    for (int call = 0; call < 2; call++) {
        Outcome o = enter(envs[0], {});
        ASSERT_TRUE(o.error.thrown);
        EXPECT_EQ(o.error.classNumber, Toplevel::kVerifyErrorClass);
        EXPECT_EQ(o.error.id, 1024);
        MethodInfo* m = envs[0]->method();
        // VERIFY_FAILED records the failure, while INTERP_IMPL stays clear, so the method still
        // counts as not prepared.
        EXPECT_TRUE(m->flags & MethodInfo::VERIFY_FAILED);
        EXPECT_FALSE(m->flags & MethodInfo::INTERP_IMPL);

    }
}

// A body may name a class that a block loaded later defines: the calls before fail to
// verify, and the first call after runs it like any method that verified at once.
TEST_F(ExecMgrTest, AVerifyErrorForAClassNotYetDefinedLastsOnlyUntilItIs) {
    extraNames = {"Later"};
    // The first extra name has index kClassCount + 1. It is written as a single operand byte,
    // which holds for indexes below 128; a larger one would need the longer variable-length form.
    const uint8_t later = uint8_t(kClassCount + 1);
    // pushnull coerce Later returnvalue
    std::vector<MethodEnv*> envs = load({TestMethod{{}, kAny, 0, {0x20, 0x80, later, RV}}});
    ASSERT_EQ(envs.size(), 1u);
    MethodInfo* m = envs[0]->method();
    Outcome before = enter(envs[0], {});
    ASSERT_TRUE(before.error.thrown);
    EXPECT_EQ(before.error.classNumber, Toplevel::kVerifyErrorClass);
    EXPECT_EQ(before.error.id, 1014);
    EXPECT_TRUE(m->flags & MethodInfo::VERIFY_FAILED);

    Multiname name;
    // Parses the very multiname the body refers to, so the definition is added under the name and
    // namespace that the verifier looks up.
    pool->parseMultiname(name, later);
    // Binds the name to Object's instance traits, which has the effect of a later block defining
    // the class. The pushed null passes the coercion to it and comes back as null.
    core->domainMgr()->addNamedTraits(pool, name.name, name.getNamespace(), pool->classes.get(kObject)->itraits());
    Outcome after = enter(envs[0], {});
    ASSERT_FALSE(after.error.thrown) << after.error.message;
    EXPECT_EQ(after.result, nullObjectAtom);
    // The verification that succeeds also clears the mark of the one that failed.
    EXPECT_EQ(m->flags & MethodInfo::VERIFY_FAILED, 0u);
    EXPECT_TRUE(m->flags & MethodInfo::INTERP_IMPL);
}

TEST_F(ExecMgrTest, NativesGetNativeEntriesAndTheGenericInvoker) {
    // Methods 0-11 are the prelude's, 12 the script's initializer.
    static const NativeMethodInfo natives[] = {{&nativeAdd, nullptr, 13},
                                               {reinterpret_cast<NativeThunk>(reinterpret_cast<void*>(&nativeHalf)), nullptr, 14},
                                               {nullptr, nullptr, -1}};
    // Declared types decide the conversion before the native runs: the first argument reaches it
    // as a raw int and the second as a String pointer, neither as an atom.
    TestMethod add{{kInt, kString}, kInt};
    add.native = true;
    // nativeHalf is in the table under a cast, as it returns a double where the table's type
    // returns a word. The 3.5 below comes out right only if it is called as a function returning a
    // double.
    TestMethod half{{kNumber}, kNumber};
    half.native = true;
    std::vector<MethodEnv*> envs = load({add, half}, natives);
    ASSERT_EQ(envs.size(), 2u);
    MethodInfo* m = envs[0]->method();
    // Already set by loading, before any call has been made.
    EXPECT_TRUE(m->extraFlags & MethodInfo::UNBOXED_IMPL);

    // 5.75 is cut to 5 and the number 123 becomes the string "123", so both arguments change their
    // form on the way in.
    Outcome o = enter(envs[0], {core->allocDouble(5.75), core->intToAtom(123)});
    ASSERT_FALSE(o.error.thrown) << o.error.message;
    EXPECT_EQ(intOf(o), 8);  // 5 + "123".length
    EXPECT_EQ(lastNative.argc, 2);
    // The plain integer 5, not the atom for 5.
    EXPECT_EQ(lastNative.words[1], 5u);
    EXPECT_EQ(m->impl, reinterpret_cast<void*>(&nativeAdd));
    // First call through the first-time invoker, the second settles on the generic one.
    EXPECT_EQ(m->invoker, reinterpret_cast<void*>(&ExecMgr::compileInvoker));
    EXPECT_EQ(intOf(enter(envs[0], {core->intToAtom(1), nullStringAtom})), 0);  // null string: length -1
    EXPECT_EQ(m->invoker, reinterpret_cast<void*>(&ExecMgr::invokeGeneric));

    // The integer atom 7 reaches the native as the double 7.0; the result is boxed.
    o = enter(envs[1], {core->intToAtom(7)});
    ASSERT_FALSE(o.error.thrown);
    ASSERT_EQ(atomKind(o.result), kDoubleType);
    EXPECT_EQ(atomGetDouble(o.result), 3.5);
    o = enter(envs[1], {core->intToAtom(8)});
    // 8 / 2 is the double 4.0, and boxing turns it into the integer atom that intOf() accepts.
    EXPECT_EQ(intOf(o), 4);  // integral doubles box as integers

    // The count check applies before the native runs.
    lastNative = NativeCall();
    o = enter(envs[0], {core->intToAtom(1)});
    EXPECT_EQ(o.error.classNumber, Toplevel::kArgumentErrorClass);
    EXPECT_EQ(o.error.id, 1063);
    // lastNative was reset just before, so -1 shows that the one-argument call ended before
    // nativeAdd was entered.
    EXPECT_EQ(lastNative.argc, -1);
}

// Code standing in for compiled code that takes its words in registers.
uintptr_t directCodeStandIn(MethodEnv*, int32_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, double, double,
                            double, double) {
    // A value that none of the sums below gives, so seeing it proves that the direct code was
    // entered. The parameters must agree with DirectEntry, through which the function is called:
    // five words, receiver included, then four doubles.
    return 999;
}
// Takes its arguments from an area in memory, like a native entry. Its 998 tells it apart from the
// 999 of the register version.
uintptr_t areaEntryStandIn(MethodEnv*, int32_t, uintptr_t*) { return 998; }

// Compiled callers take a method's direct entry, which every installation of an entry sets
// with it: before the first call it prepares the method, later it reaches whatever impl is
// now (the interpreter, a native), and only code made for it is entered straight.
TEST_F(ExecMgrTest, TheDirectEntryFollowsEveryEntryInstalled) {
    // The native is the second row of load(), so its method number is 14 here and not 13.
    static const NativeMethodInfo natives[] = {{&nativeAdd, nullptr, 14}, {nullptr, nullptr, -1}};
    TestMethod add{{kInt, kString}, kInt};
    add.native = true;
    std::vector<MethodEnv*> envs = load({TestMethod{{kInt, kInt}, kInt, 0, kAddArgs}, add}, natives);
    ASSERT_EQ(envs.size(), 2u);
    auto direct = [&](MethodEnv* env, uintptr_t a, uintptr_t b) {
        // Read again on every call, so the lambda follows whatever was installed last. The
        // receiver and the two arguments fill three of the five words, and the rest and the
        // doubles are zero.
        void* entry = env->method()->directImpl;
        Outcome o =
            run([&] { return Atom(reinterpret_cast<DirectEntry>(entry)(env, 2, uintptr_t(undefinedAtom), a, b, 0, 0, 0, 0, 0, 0)); });
        EXPECT_FALSE(o.error.thrown) << o.error.message;
        // Both methods declare int, so result carries a raw machine word here and not an atom. The
        // low 32 bits are the value.
        return int32_t(uint32_t(o.result));
    };
    MethodInfo* m = envs[0]->method();
    ASSERT_TRUE(m->directImpl);
    EXPECT_EQ(direct(envs[0], 2, 40), 42);  // prepared on the way
    EXPECT_TRUE(m->flags & MethodInfo::INTERP_IMPL);
    EXPECT_EQ(direct(envs[0], 1, 2), 3);

    MethodSignature* ms = m->getMethodSignature();
    // jitCode and the DIRECT_CODE flag are set before setJit(), which then enters that code
    // straight: the answer is 999 and not the 998 of the entry passed to it.
    m->jitCode = reinterpret_cast<void*>(&directCodeStandIn);
    m->extraFlags |= MethodInfo::DIRECT_CODE;
    core->execMgr()->setJit(m, reinterpret_cast<void*>(&areaEntryStandIn));
    EXPECT_EQ(direct(envs[0], 1, 2), 999);
    // Back in the interpreter: the code is no longer entered.
    core->execMgr()->setInterp(m, ms, false);
    EXPECT_EQ(direct(envs[0], 1, 2), 3);
    // Without the flag, the same installation goes through the area entry, and the call gives 998.
    m->extraFlags &= uint8_t(~MethodInfo::DIRECT_CODE);
    core->execMgr()->setJit(m, reinterpret_cast<void*>(&areaEntryStandIn));
    EXPECT_EQ(direct(envs[0], 1, 2), 998);
    // A failed compile also resets the direct entry. The interpreter adds 5 and 6, which shows
    // that the words reach it through the adapter.
    core->execMgr()->jitFailed(m, ms, toplevel);
    EXPECT_EQ(direct(envs[0], 5, 6), 11);

    // A native's words reach it as they came.
    String* abc = core->internStringLatin1("abc");
    // The string is passed as a bare pointer, which is the native form of a String parameter: 5
    // plus the length 3 gives 8.
    EXPECT_EQ(direct(envs[1], 5, reinterpret_cast<uintptr_t>(abc)), 8);
    EXPECT_EQ(lastNative.argc, 2);
    ASSERT_EQ(lastNative.words.size(), 3u);
    EXPECT_EQ(lastNative.words[2], reinterpret_cast<uintptr_t>(abc));
    // Replaces a native that has already been called, and the direct entry moves along with it.
    core->execMgr()->setNative(envs[1]->method(), reinterpret_cast<void*>(&areaEntryStandIn));
    EXPECT_EQ(direct(envs[1], 5, reinterpret_cast<uintptr_t>(abc)), 998);
}

// Bound calls take the direct entry their environment keeps: while the method's may still
// change, one that calls the method's current entry (either result type), and the method's
// own from the first call that finds it compiled or native; a new environment of such a
// method starts with it.
TEST_F(ExecMgrTest, AnEnvironmentKeepsItsMethodsDirectEntryOnceItIsFinal) {
    // The native is the third row this time, hence method 15.
    static const NativeMethodInfo natives[] = {{&nativeAdd, nullptr, 15}, {nullptr, nullptr, -1}};
    TestMethod add{{kInt, kString}, kInt};
    add.native = true;
    std::vector<MethodEnv*> envs = load(
        {TestMethod{{kInt, kInt}, kInt, 0, kAddArgs}, TestMethod{{kNumber, kNumber}, kNumber, 0, kAddArgs}, add},
        natives);
    ASSERT_EQ(envs.size(), 3u);
    // Reads the entry from the environment at its published offset, without going through a method
    // that could update it.
    auto kept = [](MethodEnv* env) {
        return *reinterpret_cast<void**>(reinterpret_cast<char*>(env) + MethodEnv::directEntryOffset());
    };
    auto words = [&](MethodEnv* env, uintptr_t a, uintptr_t b) {
        // Fetched before the call, since the call itself may put the final entry in its place. The
        // next use of the lambda reads the new one.
        void* entry = kept(env);
        Outcome o = run([&] {
            return Atom(reinterpret_cast<DirectEntry>(entry)(env, 2, uintptr_t(undefinedAtom), a, b, 0, 0, 0, 0, 0, 0));
        });
        EXPECT_FALSE(o.error.thrown) << o.error.message;
        return int32_t(uint32_t(o.result));
    };
    MethodEnv* ints = envs[0];
    MethodInfo* m = ints->method();
    // Before the first call the environment has an entry of its own that differs from the
    // method's.
    EXPECT_NE(kept(ints), m->directImpl);
    EXPECT_EQ(words(ints, 2, 40), 42);  // prepared on the way, into the interpreter
    EXPECT_EQ(words(ints, 1, 2), 3);
    // Being interpreted is not final, because compiled code may still take over. The environment
    // therefore goes on using its intermediate entry.
    EXPECT_NE(kept(ints), m->directImpl);
    m->jitCode = reinterpret_cast<void*>(&directCodeStandIn);
    m->extraFlags |= MethodInfo::DIRECT_CODE;
    core->execMgr()->setJit(m, reinterpret_cast<void*>(&areaEntryStandIn));
    // This call still starts from the intermediate entry, finds the method compiled and stores the
    // method's direct entry in the environment. The next call uses that one without the detour.
    EXPECT_EQ(words(ints, 1, 2), 999);
    EXPECT_EQ(kept(ints), reinterpret_cast<void*>(&directCodeStandIn));
    EXPECT_EQ(words(ints, 1, 2), 999);
    // An environment made once the method is final needs no first call to get the direct entry.
    EXPECT_EQ(kept(MethodEnv::create(gc.get(), m, ints->scope())), reinterpret_cast<void*>(&directCodeStandIn));

    // A Number comes back in its own register, the arguments as they came.
    MethodEnv* numbers = envs[1];
    // Kept outside the Outcome, which can carry just an atom. The callback returns undefined
    // merely to satisfy run().
    double sum = 0;
    Outcome o = run([&] {
        // The two Number arguments travel in the double parameters while the argument words stay
        // zero: 1.5 + 2.25 gives 3.75.
        sum = reinterpret_cast<DirectEntryFPR>(kept(numbers))(numbers, 2, uintptr_t(undefinedAtom), 0, 0, 0, 0, 1.5,
                                                               2.25, 0, 0);
        return undefinedAtom;
    });
    ASSERT_FALSE(o.error.thrown) << o.error.message;
    EXPECT_EQ(sum, 3.75);

    // A native's entry is final once installed.
    String* abc = core->internStringLatin1("abc");
    // The first call gives 5 + 3 = 8 and the second 1 + 3 = 4. After them the environment holds
    // the same entry as the method.
    EXPECT_EQ(words(envs[2], 5, reinterpret_cast<uintptr_t>(abc)), 8);
    EXPECT_EQ(words(envs[2], 1, reinterpret_cast<uintptr_t>(abc)), 4);
    EXPECT_EQ(kept(envs[2]), envs[2]->method()->directImpl);
}

TEST_F(ExecMgrTest, NativeCallsTakeASampleOnBothSidesWhenOneIsAskedFor) {
    static const NativeMethodInfo natives[] = {{&nativeAdd, nullptr, 13}, {nullptr, nullptr, -1}};
    TestMethod add{{kInt, kString}, kInt};
    add.native = true;
    std::vector<MethodEnv*> envs = load({add}, natives);
    ASSERT_EQ(envs.size(), 1u);
    // Counts samples. The hook is a local object, so the core is told to forget it at the end of
    // the test.
    struct Counter : SampleHook {
        void sample() override { samples++; }
        int samples = 0;
    } hook;
    core->setSampleHook(&hook);
    // The round without a request shows that a native call takes no sample by itself. In the other
    // round one request yields two samples, one before the native and one after it.
    for (bool asked : {false, true}) {
        SCOPED_TRACE(asked);
        hook.samples = 0;
        if (asked) core->requestSample();
        Outcome o = enter(envs[0], {core->intToAtom(1), nullStringAtom});
        ASSERT_FALSE(o.error.thrown) << o.error.message;
        EXPECT_EQ(hook.samples, asked ? 2 : 0);
    }
    core->setSampleHook(nullptr);
}

TEST_F(ExecMgrTest, InterpretAllGivesNativesTheGenericInvoker) {
    core->config.runMode = ExecMgr::kInterpretAll;
    static const NativeMethodInfo natives[] = {{&nativeAdd, nullptr, 13}, {nullptr, nullptr, -1}};
    TestMethod add{{kInt, kString}, kInt};
    add.native = true;
    std::vector<MethodEnv*> envs = load({add}, natives);
    EXPECT_EQ(intOf(enter(envs[0], {core->intToAtom(1), str("ab")})), 3);
    // The generic invoker is in place after a single call, without the intermediate compileInvoker
    // that the mixed mode shows after the first.
    EXPECT_EQ(envs[0]->method()->invoker, reinterpret_cast<void*>(&ExecMgr::invokeGeneric));
}

TEST_F(ExecMgrTest, RunModeAndOsrSettings) {
    // One pair of settings with the configuration expected from it.
    struct Row {
        int32_t as3jit, as3osr;
        uint32_t runMode, threshold;
        bool osrEnabled;
    };
    // For the first setting 2 compiles everything and 0 interprets everything, while 1, 7 and -3
    // give the mixed mode. For the second, -1 leaves replacement on with threshold 0, 5 becomes
    // the threshold, and 0 switches replacement off.
    const Row rows[] = {
        {2, -1, ExecMgr::kCompileAll, 0, true}, {0, -1, ExecMgr::kInterpretAll, 0, true},
        {1, -1, ExecMgr::kMixed, 0, true},      {7, 5, ExecMgr::kMixed, 5, true},
        {-3, 0, ExecMgr::kMixed, 0, false},
    };
    for (const Row& r : rows) {
        // Folds both settings into one number for the failure message: 7 and 5 print as 705.
        SCOPED_TRACE(r.as3jit * 100 + r.as3osr);
        // A fresh configuration per row, so that no setting carries over from the row before.
        AvmCore::Config c;
        ExecMgr::applyJitSetting(c, r.as3jit);
        ExecMgr::applyOsrSetting(c, r.as3osr);
        EXPECT_EQ(c.runMode, r.runMode);
        EXPECT_EQ(c.osrThreshold, r.threshold);
        EXPECT_EQ(c.osrEnabled, r.osrEnabled);
    }

    // A threshold arms new methods in mixed mode only.
    struct Arm {
        uint32_t runMode;
        bool enabled;
        int32_t countdown;
    };
    for (const Arm& a : {Arm{ExecMgr::kMixed, true, 3}, Arm{ExecMgr::kMixed, false, 0},
                         Arm{ExecMgr::kInterpretAll, true, 0}, Arm{ExecMgr::kCompileAll, true, 0}}) {
        core->config.runMode = a.runMode;
        core->config.osrEnabled = a.enabled;
        core->config.osrThreshold = 3;
        // The countdown is set while the block loads, so the configuration has to be complete by
        // now. The method is not called here.
        std::vector<MethodEnv*> envs = load({TestMethod{}});
        MethodInfo* m = envs[0]->method();
        EXPECT_EQ(m->osrCountdown, a.countdown);
        EXPECT_EQ(bool(m->extraFlags & MethodInfo::OSR_ARMED), a.countdown != 0);
    }
}

// A compiler whose code for every method answers 42 and counts its runs.
struct CountingCompiler : JitCompiler {
    // Static because compiled() is a plain entry without a compiler object to reach. Tests reset
    // it before they start counting.
    static inline int runs = 0;
    static uintptr_t compiled(MethodEnv*, int32_t, uintptr_t*) {
        runs++;
        // A boxed atom, so this code fits methods with an untyped return, which is what the tests
        // give it.
        return atomFromIntptr(42);
    }
    void* compileMethod(ExecMgr*, MethodInfo*, MethodSignature*, Toplevel*, AbcEnv*) override {
        // Hands out the same code for whatever method is asked for, without reading its body.
        return reinterpret_cast<void*>(&compiled);
    }
};

// A compiler that verifies through a writer of its own and records what the chain saw.
struct ChainCompiler : JitCompiler {
    // Counts the start, the end and the cleanup of a pass, and takes the rest of its behaviour
    // from EmptyWriter.
    struct Writer : EmptyWriter {
        void writePrologue(const FrameState*, const uint8_t*, VerifierInfo*) override { prologues++; }
        void writeEpilogue(const FrameState*) override { epilogues++; }
        void cleanup() override { cleanups++; }
        int prologues = 0, epilogues = 0, cleanups = 0;
    };
    void* compileMethod(ExecMgr* mgr, MethodInfo* m, MethodSignature* ms, Toplevel* toplevel,
                        AbcEnv* abcEnv) override {
        // Clears the counts, so after a call the writer tells about the method compiled last.
        writer = Writer();
        mgr->verifyMethod(m, ms, toplevel, abcEnv, &writer);
        return nullptr;  // declined: the interpreter runs it
    }
    Writer writer;
};

// The caller's chain sees only the emitting pass; a failed verification hands it cleanup
// exactly once, a successful one never.
TEST_F(ExecMgrTest, TheCallersChainIsCleanedUpOnceAfterAFailedVerification) {
    ChainCompiler compiler;
    core->execMgr()->setCompiler(&compiler);
    // Makes the first call of each method go through the compiler.
    core->config.runMode = ExecMgr::kCompileAll;
    std::vector<MethodEnv*> envs =
        load({TestMethod{{}, kAny, 0, {0x24, 9, RV}}, TestMethod{{}, kAny, 0, {0x29, 0x47}}});
    // The compiler verified the method but returned no code, so this 9 comes from the interpreter.
    EXPECT_EQ(intOf(enter(envs[0], {})), 9);
    // One prologue and one epilogue, although verification may look at the code more than once:
    // passes that emit nothing do not reach the caller's writer.
    EXPECT_EQ(compiler.writer.prologues, 1);
    EXPECT_EQ(compiler.writer.epilogues, 1);
    EXPECT_EQ(compiler.writer.cleanups, 0);

    Outcome o = enter(envs[1], {});
    ASSERT_TRUE(o.error.thrown);
    EXPECT_EQ(o.error.id, 1024);
    EXPECT_EQ(compiler.writer.cleanups, 1);
    // The compiler is a local of this test, so the core must not keep a pointer to it.
    core->execMgr()->setCompiler(nullptr);
}

// The call that brings the countdown to zero is itself the first to run compiled, through
// either convention's counting entry.
TEST_F(ExecMgrTest, ThePromotingCallRunsTheCodeItBrought) {
    // Has to be set before load(), which gives new methods their countdown from it.
    core->config.osrThreshold = 3;
    OsrContext context;
    CountingCompiler compiler;
    core->execMgr()->setCompiler(&compiler);
    for (const bool atoms : {true, false}) {
        SCOPED_TRACE(atoms ? "invoker" : "impl");
        // Loaded again for each convention, because promotion changes the method for good.
        std::vector<MethodEnv*> envs = load({TestMethod{{}, kAny, 0, {0x24, 9, RV}}});
        MethodEnv* env = envOf(linkReplaceable(context), envs[0]->method());
        MethodInfo* m = env->method();
        // The first call prepares the method with its counting entries, and counts.
        EXPECT_EQ(intOf(enter(env, {})), 9);
        CountingCompiler::runs = 0;
        std::vector<int32_t> results;
        for (int i = 0; i < 3; i++) {
            if (atoms) {
                results.push_back(intOf(enter(env, {})));
            } else {
                // An argument area with nothing but the receiver.
                uintptr_t ap[1] = {uintptr_t(undefinedAtom)};
                Atom a = 0;
                // impl is read on every turn, since the promoting call replaces it. If the call
                // throws, a stays 0 and the list gets -999.
                run([&] { return a = Atom(reinterpret_cast<NativeEntry>(m->impl)(env, 0, ap)); });
                results.push_back(atomIsIntptr(a) ? int32_t(atomGetIntptr(a)) : -999);
            }
        }
        // The preparing call took the countdown from 3 to 2. The first turn takes it to 1 and is
        // interpreted, the second takes it to 0 and already runs the compiled code, and the third
        // stays there, which makes two compiled runs.
        EXPECT_EQ(results, (std::vector<int32_t>{9, 42, 42}));
        EXPECT_EQ(CountingCompiler::runs, 2);
        EXPECT_TRUE(m->flags & MethodInfo::JIT_IMPL);
    }
    core->execMgr()->setCompiler(nullptr);
}

// Initializers run once and are interpreted. With a compiler that takes the other methods at
// their first call, an initializer is armed to move into compiled code at its loop; not without
// a compiler, nor in the other run modes, nor where its block gave it a countdown of its own.
TEST_F(ExecMgrTest, InitializersAreArmedForTheirLoopsUnderTheFirstCallCompiler) {
    CountingCompiler compiler;
    OsrContext context;
    struct Case {
        const char* what;
        bool compiler;
        uint32_t runMode;
        // 0 means that the block sets no countdown for the initializer.
        int32_t ownCountdown;
        // The countdown expected before the call counts itself, with 0 for an initializer that is
        // not armed.
        int32_t countdown;
    } const cases[] = {
        {"first-call compiler", true, ExecMgr::kMixed, 0, ExecMgr::kInitializerLoopTurns},
        {"no compiler", false, ExecMgr::kMixed, 0, 0},
        {"interpret all", true, ExecMgr::kInterpretAll, 0, 0},
        {"countdown of its own", true, ExecMgr::kMixed, 7, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        core->config.runMode = c.runMode;
        // The compiler is chosen before the block is loaded and called, as its presence is what
        // decides about arming.
        core->execMgr()->setCompiler(c.compiler ? &compiler : nullptr);
        load({});
        VTable* vt = linkReplaceable(context);
        MethodEnv* init = vt->init;
        ASSERT_TRUE(init);
        MethodInfo* m = init->method();
        ASSERT_TRUE(m->flags & MethodInfo::STATIC_INIT);
        // Sets the countdown and its flag together, as arming does, before the first call can add
        // a countdown of its own.
        if (c.ownCountdown) {
            m->osrCountdown = c.ownCountdown;
            m->extraFlags |= MethodInfo::OSR_ARMED;
        }
        ScriptObject* global = ClassClosure::newObjectOf(vt, nullptr);
        global->incrementRef();
        keep(global);
        Atom receiver[] = {global->toAtom()};
        const Outcome o = run([&] { return init->coerceEnter(0, receiver); });
        ASSERT_FALSE(o.error.thrown) << o.error.message;
        // The call counted once.
        EXPECT_EQ(m->osrCountdown, c.countdown ? c.countdown - 1 : 0);
        EXPECT_EQ(bool(m->extraFlags & MethodInfo::OSR_ARMED), c.countdown != 0);
        // Interpreted all the same.
        EXPECT_TRUE(m->flags & MethodInfo::INTERP_IMPL);
    }
    core->execMgr()->setCompiler(nullptr);
    core->config.runMode = ExecMgr::kMixed;
}

// The first call compiles a method unless everything is interpreted, its frame (locals,
// scopes and stack) holds more than 2048 slots, it has a countdown it may be replaced at (it
// starts interpreted and counts), or it is an initializer; compile-everything compiles all.
// A method with handlers is never replaced, so its countdown does not keep it interpreted.
TEST_F(ExecMgrTest, TheFirstCallCompilesUnlessTheFrameTheCountdownOrTheInitializerSaysNo) {
    CountingCompiler compiler;
    OsrContext context;
    // pushbyte 9; returnvalue; (handler) returnvalue
    const Code guarded = {0x24, 9, RV, RV};
    // The range from offset 0 to 2 covers the push with its operand, and the handler begins at
    // offset 3, the second return.
    const std::vector<AbcWriter::Exception> handler = {{0, 2, 3, 0, 0}};
    // One situation per row and whether the first call compiles in it. The limit is hit from both
    // sides: 4 + 2 + 2042 = 2048 slots still compile, 2043 on the stack makes 2049 and is
    // interpreted.
    struct Case {
        const char* what;
        uint32_t runMode;
        uint32_t threshold;
        uint32_t maxStack;  // the frame: 4 locals, 2 scope entries and this
        bool handlers, initializer;
        bool compiled;
    } const cases[] = {
        {"a frame of 2048 slots", ExecMgr::kMixed, 0, 2042, false, false, true},
        {"a frame of 2049 slots", ExecMgr::kMixed, 0, 2043, false, false, false},
        {"2049 slots, compiling everything", ExecMgr::kCompileAll, 0, 2043, false, false, true},
        {"a countdown", ExecMgr::kMixed, 5, 4, false, false, false},
        {"a countdown and handlers", ExecMgr::kMixed, 5, 4, true, false, true},
        {"interpreting everything", ExecMgr::kInterpretAll, 0, 4, false, false, false},
        {"an initializer", ExecMgr::kMixed, 0, 4, false, true, false},
        {"an initializer, compiling everything", ExecMgr::kCompileAll, 0, 4, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        core->config.runMode = c.runMode;
        core->config.osrThreshold = c.threshold;
        core->execMgr()->setCompiler(&compiler);
        TestMethod t{{}, kAny, 0, c.handlers ? guarded : Code{0x24, 9, RV}};
        t.maxStack = c.maxStack;
        if (c.handlers) t.exceptions = handler;
        std::vector<MethodEnv*> envs = load({t});
        ASSERT_EQ(envs.size(), 1u);
        VTable* vt = linkReplaceable(context);
        // load() returns no environment for the initializer, so that one is taken from the vtable.
        MethodEnv* env = c.initializer ? vt->init : envOf(vt, envs[0]->method());
        ASSERT_TRUE(env);
        MethodInfo* m = env->method();
        CountingCompiler::runs = 0;
        Atom receiver = undefinedAtom;
        // An initializer writes slot defaults into its receiver, so it needs a real global object.
        // The plain method is content with undefined.
        if (c.initializer) {
            ScriptObject* global = ClassClosure::newObjectOf(vt, nullptr);
            global->incrementRef();
            keep(global);
            receiver = global->toAtom();
        }
        Atom argv[] = {receiver};
        const Outcome o = run([&] { return env->coerceEnter(0, argv); });
        ASSERT_FALSE(o.error.thrown) << o.error.message;
        EXPECT_EQ(bool(m->flags & MethodInfo::JIT_IMPL), c.compiled);
        // One run and not zero: the call that had the method compiled also executes the result.
        // Exactly one of the flags JIT_IMPL and INTERP_IMPL is set afterwards.
        EXPECT_EQ(CountingCompiler::runs, c.compiled ? 1 : 0);
        EXPECT_EQ(bool(m->flags & MethodInfo::INTERP_IMPL), !c.compiled);
    }
    // Puts back the compiler, the run mode and the threshold that the rows changed.
    core->execMgr()->setCompiler(nullptr);
    core->config.runMode = ExecMgr::kMixed;
    core->config.osrThreshold = 0;
}

// Where a failed compile is fatal, the call throws "JIT failed" rather than interpreting,
// on every try: the method keeps its first-call entries.
TEST_F(ExecMgrTest, AFatalCompileFailureThrowsOnEveryCall) {
    // No compiler is set, so each attempt to compile fails, and this setting turns the failure
    // into an error.
    core->config.jitFailureFatal = true;
    core->config.verbose = AvmCore::kVerboseExecPolicy;
    std::vector<MethodEnv*> envs = load({TestMethod{{}, kAny, 0, {0x24, 9, RV}}});
    // Drops what loading wrote, since the text is compared as a whole after the loop.
    console.text.clear();
    for (int call = 0; call < 2; call++) {
        const Outcome o = enter(envs[0], {});
        EXPECT_TRUE(o.error.thrown);
        EXPECT_EQ(o.error.classNumber, Toplevel::kErrorClass);
        EXPECT_NE(o.error.message.find("JIT failed"), std::string::npos) << o.error.message;
    }
    EXPECT_EQ(console.text, "execpolicy die global/t0()\nexecpolicy die global/t0()\n");
    // Neither mark is set, so the next call finds the method as unprepared as the first did and
    // tries again. That is why the trace holds the same line twice.
    EXPECT_FALSE(envs[0]->method()->flags & (MethodInfo::JIT_FAILED | MethodInfo::INTERP_IMPL));
    core->config.jitFailureFatal = false;
}

TEST_F(ExecMgrTest, HotCallsCountDownAndFallBackWithoutACompiler) {
    // The countdown is given out at load, so the threshold comes first.
    core->config.osrThreshold = 3;
    core->config.verbose = AvmCore::kVerboseExecPolicy;
    OsrContext context;
    // t1: sum = 0; i = 10; while (i > 0) { sum += i; i-- } return sum — the loop
    // header is at offset 10.
    const Code loop = {0x24, 0,    0xD5, 0x24, 10,   0xD6, 0x10, 7, 0, 0,    0x09, 0xD1, 0xD2,
                       0xA0, 0xD5, 0xC3, 2,    0xD2, 0x24, 0,    0x17, 0xF2, 0xFF, 0xFF, 0xD1, RV};
    std::vector<MethodEnv*> envs = load({TestMethod{{}, kAny, 0, {0x24, 9, RV}}, TestMethod{{}, kAny, 0, loop}});
    VTable* vt = linkReplaceable(context);
    MethodEnv* env = envOf(vt, envs[0]->method());
    MethodInfo* m = env->method();
    EXPECT_EQ(intOf(enter(env, {})), 9);
    // The first call left the counting invoker in place, not the plain one, because the method has
    // a countdown.
    EXPECT_EQ(m->invoker, reinterpret_cast<void*>(&hotInvokeInterpCoerce));
    EXPECT_FALSE(m->flags & MethodInfo::JIT_FAILED);
    EXPECT_EQ(m->osrCountdown, 2);  // the first call counted
    EXPECT_EQ(intOf(enter(env, {})), 9);
    // The second call takes the countdown from 2 to 1, which does not yet ask for a compile.
    EXPECT_EQ(console.text.find("hot-call"), std::string::npos);
    console.text.clear();
    EXPECT_EQ(intOf(enter(env, {})), 9);
    // The third call reaches 0 and asks for compiled code. Without a compiler that fails, and the
    // same call is carried out by the interpreter.
    EXPECT_EQ(console.text, "execpolicy jit hot-call global/t0()\nexecpolicy interp global/t0() method-jit-failed\n");
    EXPECT_TRUE(m->flags & MethodInfo::JIT_FAILED);
    // From here on calls are no longer counted, as the failure is not tried again.
    EXPECT_EQ(m->invoker, reinterpret_cast<void*>(&invokeInterp));
    EXPECT_EQ(intOf(enter(env, {})), 9);
    // The console still holds the two lines from before. The search starts behind the first
    // mention of hot-call, so a hit would mean a second attempt.
    EXPECT_EQ(console.text.find("hot-call", 30), std::string::npos);

    // The call counts once, the loop's backward branches the rest: the second one asks
    // for the replacement, which fails for good; the loop runs on.
    MethodEnv* looping = envOf(vt, envs[1]->method());
    console.text.clear();
    // The call takes the countdown from 3 to 2 and two backward branches take it to 0, in the
    // middle of the loop. The failed replacement must leave the locals intact, which the full sum
    // 10 + 9 + ... + 1 = 55 shows.
    EXPECT_EQ(intOf(enter(looping, {})), 55);
    EXPECT_NE(console.text.find("execpolicy jit hot-loop global/t1() osr_pc=10\n"
                                "execpolicy interp global/t1() method-jit-failed\n"),
              std::string::npos)
        << console.text;
    EXPECT_TRUE(looping->method()->flags & MethodInfo::JIT_FAILED);
    EXPECT_EQ(looping->method()->osrCountdown, 0);
    EXPECT_EQ(intOf(enter(looping, {})), 55);
}

// A call already on its way through a counting entry when something else compiled the
// method (a loop of another activation): the call that brings the countdown to zero runs
// in the method's entries of now, not in the interpreter.
TEST_F(ExecMgrTest, ACountingEntryRunsCodeCompiledMeanwhile) {
    // With 2, the preparing call leaves a countdown of 1, so the very next counted call is the one
    // that brings it to zero.
    core->config.osrThreshold = 2;
    OsrContext context;
    std::vector<MethodEnv*> envs = load({TestMethod{{}, kAny, 0, {0x24, 9, RV}}});
    VTable* vt = linkReplaceable(context);
    MethodEnv* env = envOf(vt, envs[0]->method());
    MethodInfo* m = env->method();
    EXPECT_EQ(intOf(enter(env, {})), 9);
    ASSERT_EQ(m->invoker, reinterpret_cast<void*>(&hotInvokeInterpCoerce));
    ASSERT_EQ(m->osrCountdown, 1);
    // An entry in the atom convention whose 42 cannot be taken for the body's 9.
    struct Compiled {
        static Atom invoke(MethodEnv*, int32_t, Atom*) { return atomFromIntptr(42); }
    };
    // Sets by hand what a compile elsewhere would change: the flags and the invoker, but not the
    // countdown.
    m->flags = (m->flags | MethodInfo::JIT_IMPL) & ~uint32_t(MethodInfo::INTERP_IMPL);
    m->invoker = reinterpret_cast<void*>(&Compiled::invoke);
    Atom argv[] = {undefinedAtom};
    // Calls the old counting entry directly, as a caller would that had fetched it before the
    // change. It has to look at the method again instead of going on to the interpreter.
    EXPECT_EQ(intOf(run([&] { return hotInvokeInterpCoerce(env, 0, argv); })), 42);
    EXPECT_EQ(m->osrCountdown, 0);
    core->config.osrThreshold = 0;
}

TEST_F(ExecMgrTest, CallAndApply) {
    // t0(a:int, b:String = ...) returns a + b; t1(...rest) is a native-free untyped method
    std::vector<MethodEnv*> envs = load({TestMethod{{kInt, kString}, kAny, 0, kAddArgs}});
    static const NativeMethodInfo natives[] = {{&nativeAdd, nullptr, 13}, {nullptr, nullptr, -1}};
    TestMethod add{{kInt, kString}, kInt};
    add.native = true;
    MethodEnv* interp = envs[0];
    ExecMgr* mgr = core->execMgr();
    // Converted by each method's declared types: 4.5 becomes the int 4, and 2 becomes the string
    // "2". The interpreted method joins them as text, the native adds 4 and the length 1.
    Atom args[] = {core->allocDouble(4.5), core->intToAtom(2)};
    Outcome o = run([&] { return mgr->call(interp, undefinedAtom, 2, args); });
    ASSERT_FALSE(o.error.thrown) << o.error.message;
    ASSERT_EQ(atomKind(o.result), kStringType);  // 4 + "2"
    EXPECT_EQ(std::string(StringUTF8Buffer(reinterpret_cast<String*>(atomPtr(o.result))).c_str()), "42");
    // Both parameters are required, so one argument ends in the count error, as does none.
    o = run([&] { return mgr->call(interp, undefinedAtom, 1, args); });
    EXPECT_EQ(o.error.id, 1063);
    // A null argument pointer goes with a count of 0.
    o = run([&] { return mgr->call(interp, undefinedAtom, 0, nullptr); });
    EXPECT_EQ(o.error.id, 1063);

    // This load() replaces pool and abcEnv. interp from the block before is still called further
    // down.
    MethodEnv* native = load({add}, natives)[0];
    o = run([&] { return mgr->call(native, undefinedAtom, 2, args); });
    EXPECT_EQ(intOf(o), 5);  // 4 + "2".length
    o = run([&] { return mgr->call(native, undefinedAtom, 1, args); });
    EXPECT_EQ(o.error.id, 1063);

    // apply reads the elements of an array.
    Traits* objectT = Traits::newTraits(core, nullptr, nullptr, Traits::kPlainObjectSize, 0, nullptr, TRAITSTYPE_INSTANCE);
    Traits* arrayT = keep(Traits::newTraits(core, nullptr, keep(objectT), uint16_t(sizeof(ArrayObject)), 0, nullptr,
                                            TRAITSTYPE_INSTANCE));
    // The builtin type, the flags and the sizes are filled in before the vtable is created from
    // these traits.
    arrayT->builtinType = BUILTIN_array;
    arrayT->flags |= Traits::kDynamic | Traits::kResolved;
    // The hash table for dynamic properties follows the object, rounded up to a multiple of 8: a
    // size of 84 would put it at 88. The total size must include the 16 bytes added for it.
    arrayT->hashTableOffset = (uint32_t(sizeof(ArrayObject)) + 7) & ~7u;
    arrayT->totalSize = arrayT->hashTableOffset + 16;
    // Registered before the first array is created.
    core->setBuiltinTraits(BUILTIN_array, arrayT);
    VTable* arrayVT = keep(VTable::create(core, arrayT, nullptr, toplevel));
    // One list serves two arrays: the count passed below cuts the first to 10 and "abc" and lets
    // the second have the 99 too.
    Atom elements[] = {core->intToAtom(10), str("abc"), core->intToAtom(99)};
    ArrayObject* two = keep(ArrayObject::createFromAtoms(arrayVT, nullptr, elements, 2, true));
    ArrayObject* three = keep(ArrayObject::createFromAtoms(arrayVT, nullptr, elements, 3, true));
    ArrayObject* none = keep(ArrayObject::create(arrayVT, nullptr, 0, true));
    // Counts the references that this test holds to the arrays.
    two->incrementRef();
    three->incrementRef();
    none->incrementRef();
    EXPECT_EQ(two->getLengthProperty(), 2u);
    o = run([&] { return mgr->apply(native, undefinedAtom, two); });
    // The elements become the arguments in order: 10 plus the length of "abc" gives 13.
    EXPECT_EQ(intOf(o), 13) << o.error.message;
    // Three elements are too many for two parameters and an empty array gives too few. Both end in
    // the same count error.
    EXPECT_EQ(run([&] { return mgr->apply(native, undefinedAtom, three); }).error.id, 1063);
    EXPECT_EQ(run([&] { return mgr->apply(native, undefinedAtom, none); }).error.id, 1063);
    o = run([&] { return mgr->apply(interp, undefinedAtom, two); });
    ASSERT_FALSE(o.error.thrown) << o.error.message;
    EXPECT_EQ(std::string(StringUTF8Buffer(reinterpret_cast<String*>(atomPtr(o.result))).c_str()), "10abc");
}

// Argument buffers beyond the machine-stack limit come from the collector's side stack
// and are given back.
TEST_F(ExecMgrTest, ManyExtraArgumentsUseTheSideStack) {
    // Number 13, as the native is the sole method of this block.
    static const NativeMethodInfo natives[] = {{&nativeAdd, nullptr, 13}, {nullptr, nullptr, -1}};
    TestMethod add{{kInt, kString}, kInt, 0x10 /* ignores extra arguments */};
    add.native = true;
    MethodEnv* native = load({add}, natives)[0];
    // 602 arguments for two declared parameters. The first two give 1 + 3 = 4, and the other 600
    // are extra.
    std::vector<Atom> args(602, core->intToAtom(1));
    args[1] = str("xyz");
    // Remembered so that the end of the test can show the side stack back at the same height.
    char* top = gc->allocaTop();
    Outcome o = run([&] { return core->execMgr()->call(native, undefinedAtom, 602, args.data()); });
    ASSERT_FALSE(o.error.thrown) << o.error.message;
    EXPECT_EQ(intOf(o), 4);
    EXPECT_EQ(lastNative.argc, 602);
    // The receiver shifts the arguments by one word, so word 601 is args[600]. It is compared with
    // the atom for 1, while a declared int would arrive as the plain number.
    EXPECT_EQ(lastNative.words[601], core->intToAtom(1));  // extra arguments stay atoms
    EXPECT_EQ(gc->allocaTop(), top);
}

// Interface I: m0..m7, get p, set p. C implements I; D extends C and overrides m3.
class InterfaceTableTest : public ExecMgrTest {
protected:
    // Eight plain methods, then the getter at position 8 and the setter at position 9.
    static constexpr uint32_t kIfaceMembers = 10;
    // Method numbers follow from the order of writing. The prelude takes 0 to 11 and I's two
    // initializers 12 and 13, so its members start at 14. C has 24 and 25 for initializers and its
    // members from 26, D has 36 and 37, and its m3 is 38. An extra method shifts what follows.
    static constexpr uint32_t kIfaceFirst = 14, kCFirst = 26, kDm3 = 38;

    void loadClasses() {
        AbcWriter w;
        uint32_t pub = w.addNamespace(0x16, w.addString(""));
        std::vector<uint32_t> names = writePrelude(w, pub);
        auto qn = [&](const std::string& n) { return w.qname(pub, w.addString(n)); };
        uint32_t iName = qn("I"), cName = qn("C"), dName = qn("D");
        std::vector<uint32_t> members;
        for (int k = 0; k < 8; k++) members.push_back(qn("m" + std::to_string(k)));
        uint32_t p = qn("p");
        auto addMethods = [&](uint32_t first, bool bodies, uint8_t base) {
            TraitsWriter t;
            for (uint32_t k = 0; k < kIfaceMembers; k++) {
                AbcWriter::Method m;
                if (k == 9) m.params = {0};
                // Checks that the constants above still match the order of writing.
                EXPECT_EQ(w.addMethod(m), first + k);
                // The kind is 1 for a method. Position 8 gives 2 for the getter and position 9
                // gives 3 for the setter, both under the name p.
                t.method(k < 8 ? members[k] : p, first + k, k < 8 ? 1 : uint8_t(k - 6));
                if (!bodies) continue;
                AbcWriter::Body b;
                b.method = first + k;
                b.maxStack = 1;
                // The setter needs a local for the value besides the receiver.
                b.localCount = 2;
                b.code = k == 9 ? Code{0x47} : Code{0x24, uint8_t(base + k), RV};
                bodyList.push_back(b);
            }
            return t.list();
        };
        AbcWriter::Class i;
        i.name = iName;
        i.flags = 0x04;
        i.iinit = w.addMethod(AbcWriter::Method());
        i.cinit = w.addMethod(AbcWriter::Method());
        i.instanceTraits = addMethods(kIfaceFirst, false, 0);
        w.addClass(i);
        AbcWriter::Class c;
        c.name = cName;
        c.super = names[kObject];
        c.flags = 0x01;
        c.interfaces = {iName};
        c.iinit = w.addMethod(AbcWriter::Method());
        c.cinit = w.addMethod(AbcWriter::Method());
        c.instanceTraits = addMethods(kCFirst, true, 0);
        w.addClass(c);
        AbcWriter::Class d;
        d.name = dName;
        d.super = cName;
        d.flags = 0x01;
        d.iinit = w.addMethod(AbcWriter::Method());
        d.cinit = w.addMethod(AbcWriter::Method());
        // Added after D's two initializers, which is what makes it method 38.
        EXPECT_EQ(w.addMethod(AbcWriter::Method()), kDm3);
        // Uses the same name as C's m3, with 0x20 marking the trait as an override.
        d.instanceTraits = TraitsWriter().method(members[3], kDm3, 1, 0x20).list();
        AbcWriter::Body override;
        override.method = kDm3;
        override.maxStack = 1;
        override.localCount = 1;
        // 103 differs from the 3 that C's m3 answers.
        override.code = {0x24, 103, RV};
        bodyList.push_back(override);
        w.addClass(d);
        AbcWriter::Script script;
        script.init = w.addMethod(AbcWriter::Method());
        script.traits = TraitsWriter().klass(iName, 6).klass(cName, 7).klass(dName, 8).list();
        w.addScript(script);
        // The remaining methods of C, D and the script get default bodies. I's members and
        // initializers have none.
        for (uint32_t m : {c.iinit, c.cinit, d.iinit, d.cinit, script.init}) {
            AbcWriter::Body b;
            b.method = m;
            bodyList.push_back(b);
        }
        for (const AbcWriter::Body& b : bodyList) w.addBody(b);
        pool = decode(w.finish());
        ASSERT_TRUE(pool);
        abcEnv = keep(AbcEnv::create(gc.get(), pool, nullptr));
        // From the base down, since link() takes the parent's finished vtable: Object, then C,
        // then D.
        VTable* objectVT = link(pool->classes.get(kObject)->itraits(), nullptr, abcEnv);
        cvt = link(pool->classes.get(7)->itraits(), objectVT, abcEnv);
        dvt = link(pool->classes.get(8)->itraits(), cvt, abcEnv);
    }
    MethodInfo* method(uint32_t id) { return pool->methods.get(id); }

    // Collected while the methods are written and added to the block together at the end.
    std::vector<AbcWriter::Body> bodyList;
    VTable* cvt = nullptr;
    VTable* dvt = nullptr;
};

TEST_F(InterfaceTableTest, DispatchThroughSlotsConflictTablesAndInheritedSlots) {
    loadClasses();
    ExecMgr* mgr = core->execMgr();
    // The subclass first: its slots come from the base, overrides put in place.
    for (VTable* vt : {dvt, cvt}) {
        for (uint32_t k = 0; k < kIfaceMembers; k++) {
            SCOPED_TRACE(k);
            // Takes the interface's own method and returns the environment that vt answers it
            // with.
            MethodEnv* env = mgr->findInterfaceMethod(vt, method(kIfaceFirst + k));
            ASSERT_TRUE(env);
            // D differs from C in m3 alone. The other members lead to C's methods from D too.
            const uint32_t expected = vt == dvt && k == 3 ? kDm3 : kCFirst + k;
            EXPECT_EQ(env->method(), method(expected));
            // It must be the environment in vt's own method table, not another one for the same
            // method.
            EXPECT_EQ(env, envOf(vt, method(expected)));
            // The accessors are looked up but not called.
            if (k < 8) {
                EXPECT_EQ(intOf(enter(env, {})), vt == dvt && k == 3 ? 103 : int32_t(k));
            }
        }
    }
    // Each slot holds the one environment of its only method, or a conflict table that
    // the subclass shares.
    uint32_t perSlot[VTable::kInterfaceTableSize] = {};
    // An interface method belongs to the slot given by its MethodInfo address modulo 7, the number
    // of slots. How the ten spread depends on the addresses, so the test counts them instead of
    // expecting fixed slots.
    for (uint32_t k = 0; k < kIfaceMembers; k++) perSlot[reinterpret_cast<uintptr_t>(method(kIfaceFirst + k)) % 7]++;
    bool conflict = false;
    for (uint32_t s = 0; s < VTable::kInterfaceTableSize; s++) {
        SCOPED_TRACE(s);
        ImtThunk* c = ImtThunk::asThunk(cvt->interfaceTable[s]);
        ImtThunk* d = ImtThunk::asThunk(dvt->interfaceTable[s]);
        // No member falls into this slot, so the lookups above did not change it and the resolver
        // is still there.
        if (perSlot[s] == 0) {
            ASSERT_TRUE(c && d);
            EXPECT_EQ(c->kind, ImtThunk::kResolver);
        } else if (perSlot[s] == 1) {
            // asThunk() gives null for an environment, so null means that the slot leads straight
            // to the method.
            EXPECT_FALSE(c);
            EXPECT_FALSE(d);
        } else {
            conflict = true;
            ASSERT_TRUE(c);
            EXPECT_EQ(c->kind, ImtThunk::kConflictTable);
            // The table was grown by exactly the members that share the slot, without duplicates.
            EXPECT_EQ(static_cast<ImtConflictTable*>(c)->count(), perSlot[s]);
            EXPECT_EQ(cvt->interfaceTable[s], dvt->interfaceTable[s]);
        }
    }
    EXPECT_TRUE(conflict);  // ten methods in seven slots
}

// Atom arguments to the native representation of declared types, with the type check.
TEST_F(InterfaceTableTest, ArgumentsUnboxByDeclaredType) {
    loadClasses();
    Traits* c = pool->classes.get(7)->itraits();
    Traits* d = pool->classes.get(8)->itraits();
    // An instance of each class, so that the type check can be tried in both directions.
    ScriptObject* cObj = keep(ClassClosure::newObjectOf(cvt, nullptr));
    ScriptObject* dObj = keep(ClassClosure::newObjectOf(dvt, nullptr));
    cObj->incrementRef();
    dObj->incrementRef();
    // Supplies the environment in which the conversion runs. The method itself is not called.
    MethodEnv* env = envOf(cvt, method(kCFirst));
    auto type = [&](int32_t code) { return core->builtinTraits(code); };
    // The bits of a double as a word, the form in which a Number argument is passed.
    auto word = [](double v) {
        uintptr_t w;
        std::memcpy(&w, &v, sizeof w);
        return w;
    };
    String* three = core->internStringLatin1("3.5");
    struct Row {
        const char* what;
        Atom a;
        // Null stands for an untyped parameter, which keeps its atom.
        Traits* t;
        uintptr_t expected;
        int32_t error;  // 0: none
    };
    // Null has two forms: a parameter typed Object gets the null atom, while a String or a class
    // gets the bare pointer 0. For numbers, "3.5" becomes 3 as an int but the bits of 3.5 as a
    // Number, and -1 as a uint fills 32 bits with the upper half of the word clear.
    const Row rows[] = {
        {"untyped keeps the atom", undefinedAtom, nullptr, undefinedAtom, 0},
        {"undefined to Object is null", undefinedAtom, type(BUILTIN_object), nullObjectAtom, 0},
        {"undefined to String is no string", undefinedAtom, type(BUILTIN_string), 0, 0},
        {"number to String", core->intToAtom(7), type(BUILTIN_string),
         reinterpret_cast<uintptr_t>(core->internStringLatin1("7")), 0},
        {"string to int", three->toAtom(), type(BUILTIN_int), 3, 0},
        {"-1 to uint", core->intToAtom(-1), type(BUILTIN_uint), 0xFFFFFFFFu, 0},
        {"integer to Number", core->intToAtom(7), type(BUILTIN_number), word(7.0), 0},
        {"string to Number", three->toAtom(), type(BUILTIN_number), word(3.5), 0},
        {"empty string to Boolean", core->internStringLatin1("")->toAtom(), type(BUILTIN_boolean), 0, 0},
        {"anything to void", core->intToAtom(1), type(BUILTIN_void), 0, 0},
        {"subclass instance to its base", dObj->toAtom(), c, reinterpret_cast<uintptr_t>(dObj), 0},
        {"null to a class", nullObjectAtom, d, 0, 0},
        {"base instance to a subclass", cObj->toAtom(), d, 0, 1034},
        {"string to a class", three->toAtom(), c, 0, 1034},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        uintptr_t got = 0;
        uintptr_t* out = &got;
        CaughtError e = catchScriptError(core, [&] { *out = ExecMgr::coerceUnbox(env, r.a, r.t); });
        if (r.error) {
            EXPECT_EQ(e.classNumber, Toplevel::kTypeErrorClass);
            EXPECT_EQ(e.id, r.error);
        } else {
            ASSERT_FALSE(e.thrown) << e.message;
            // Strings are compared by content, as a conversion may create a new one. A null string
            // falls through to the comparison of the words.
            if (r.t && r.t->builtinType == BUILTIN_string && got) {
                EXPECT_TRUE(reinterpret_cast<String*>(got)->equals(reinterpret_cast<String*>(r.expected)));
            } else {
                EXPECT_EQ(got, r.expected);
            }
        }
    }
}

// Interface members in the interfaces' own namespaces, which the class declares under
// the same names, also ones it inherits from a base that declares no interface. I:
// a0..a3, get v, set v; J: b0..b3. B: a0. C extends B implements I, J. D extends C:
// overrides a2 and b1.
class InterfaceNamespaceTest : public ExecMgrTest {
protected:
    // One interface member. The name alone is not unique, because the getter and the setter of v
    // share it.
    struct Member {
        const char* name;
        uint8_t kind;  // 1 method, 2 getter, 3 setter
        int8_t value;  // what C's method answers
    };
    void loadClasses() {
        AbcWriter w;
        uint32_t pub = w.addNamespace(0x16, w.addString(""));
        std::vector<uint32_t> names = writePrelude(w, pub);
        // One namespace per interface, named after it. The members are declared in these, the
        // class names in pub.
        const uint32_t iNs = w.addNamespace(0x08, w.addString("I"));
        const uint32_t jNs = w.addNamespace(0x08, w.addString("J"));
        // Follows the order of the joined list: positions 0 to 5 are I's six members, 6 to 9 are
        // J's four.
        auto nsOf = [&](size_t member) { return member < 6 ? iNs : jNs; };
        auto qn = [&](uint32_t ns, const std::string& n) { return w.qname(ns, w.addString(n)); };
        const Member iMembers[] = {{"a0", 1, 0}, {"a1", 1, 1}, {"a2", 1, 2}, {"a3", 1, 3}, {"v", 2, 4}, {"v", 3, 0}};
        const Member jMembers[] = {{"b0", 1, 10}, {"b1", 1, 11}, {"b2", 1, 12}, {"b3", 1, 13}};
        std::vector<AbcWriter::Body> bodies;
        // The setter's value is not used: its body returns nothing and needs a second local for
        // its argument.
        auto body = [&](uint32_t method, const Member& m) {
            AbcWriter::Body b;
            b.method = method;
            b.maxStack = 1;
            b.localCount = m.kind == 3 ? 2 : 1;
            b.code = m.kind == 3 ? Code{0x47} : Code{0x24, uint8_t(m.value), RV};
            bodies.push_back(b);
        };
        auto addMember = [&](const Member& m) {
            AbcWriter::Method d;
            if (m.kind == 3) d.params = {0};
            return w.addMethod(d);
        };
        // The interfaces: members without bodies.
        auto addInterface = [&](const char* name, uint32_t ns, const Member* members, size_t count) {
            AbcWriter::Class c;
            c.name = qn(pub, name);
            c.flags = 0x04;
            c.iinit = w.addMethod(AbcWriter::Method());
            c.cinit = w.addMethod(AbcWriter::Method());
            TraitsWriter t;
            for (size_t k = 0; k < count; k++) {
                const uint32_t id = addMember(members[k]);
                ifaceMethods.push_back(id);
                t.method(qn(ns, members[k].name), id, members[k].kind);
            }
            c.instanceTraits = t.list();
            w.addClass(c);
            // The caller needs the name again, for the classes that implement the interface and
            // for the script's traits.
            return c;
        };
        AbcWriter::Class i = addInterface("I", iNs, iMembers, std::size(iMembers));
        AbcWriter::Class j = addInterface("J", jNs, jMembers, std::size(jMembers));
        // The one list whose positions index ifaceMethods, implementers and overrides alike.
        std::vector<Member> all(std::begin(iMembers), std::end(iMembers));
        all.insert(all.end(), std::begin(jMembers), std::end(jMembers));
        // B answers a0; C the rest, all public.
        AbcWriter::Class b;
        b.name = qn(pub, "B");
        b.super = names[kObject];
        b.flags = 0x01;
        b.iinit = w.addMethod(AbcWriter::Method());
        b.cinit = w.addMethod(AbcWriter::Method());
        // B takes position 0, so the loop for C continues at 1 and implementers stays aligned with
        // the members.
        implementers.push_back(addMember(all[0]));
        body(implementers.back(), all[0]);
        // Declared under I's namespace although B names no interface. C has to find it by
        // inheritance when it answers I.
        b.instanceTraits = TraitsWriter().method(qn(iNs, all[0].name), implementers.back()).list();
        w.addClass(b);
        AbcWriter::Class c;
        c.name = qn(pub, "C");
        c.super = b.name;
        c.flags = 0x01;
        c.interfaces = {i.name, j.name};
        c.iinit = w.addMethod(AbcWriter::Method());
        c.cinit = w.addMethod(AbcWriter::Method());
        TraitsWriter ct;
        for (size_t k = 1; k < all.size(); k++) {
            implementers.push_back(addMember(all[k]));
            body(implementers.back(), all[k]);
            ct.method(qn(nsOf(k), all[k].name), implementers.back(), all[k].kind);
        }
        c.instanceTraits = ct.list();
        w.addClass(c);
        AbcWriter::Class d;
        d.name = qn(pub, "D");
        d.super = c.name;
        d.flags = 0x01;
        d.iinit = w.addMethod(AbcWriter::Method());
        d.cinit = w.addMethod(AbcWriter::Method());
        TraitsWriter dt;
        // Position 2 is a2 and position 7 is b1, one member from each interface.
        for (size_t k : {size_t(2), size_t(7)}) {
            // Adds 100 to tell D's answers from C's: 102 for a2 and 111 for b1. Both still fit the
            // signed byte that holds the value.
            const Member m{all[k].name, 1, int8_t(all[k].value + 100)};
            overrides[k] = addMember(m);
            body(overrides[k], m);
            dt.method(qn(nsOf(k), m.name), overrides[k], 1, 0x20);
        }
        d.instanceTraits = dt.list();
        w.addClass(d);
        AbcWriter::Script script;
        script.init = w.addMethod(AbcWriter::Method());
        // The new classes are numbered from here in the order in which they were added: I, J, B,
        // C, D.
        const uint32_t first = kClassCount;
        script.traits = TraitsWriter()
                            .klass(i.name, first)
                            .klass(j.name, first + 1)
                            .klass(b.name, first + 2)
                            .klass(c.name, first + 3)
                            .klass(d.name, first + 4)
                            .list();
        w.addScript(script);
        // Default bodies for the initializers of the three classes and of the script. The
        // interfaces' initializers get none.
        for (uint32_t m : {b.iinit, b.cinit, c.iinit, c.cinit, d.iinit, d.cinit, script.init}) {
            AbcWriter::Body empty;
            empty.method = m;
            bodies.push_back(empty);
        }
        for (const AbcWriter::Body& body : bodies) w.addBody(body);
        members = all;
        pool = decode(w.finish());
        ASSERT_TRUE(pool);
        abcEnv = keep(AbcEnv::create(gc.get(), pool, nullptr));
        VTable* objectVT = link(pool->classes.get(kObject)->itraits(), nullptr, abcEnv);
        // Linking resolves signatures and can throw a script error. Catching it here reports its
        // number and text as a plain test failure.
        CaughtError e = catchScriptError(core, [&] {
            VTable* bvt = link(pool->classes.get(first + 2)->itraits(), objectVT, abcEnv);
            cvt = link(pool->classes.get(first + 3)->itraits(), bvt, abcEnv);
            dvt = link(pool->classes.get(first + 4)->itraits(), cvt, abcEnv);
        });
        ASSERT_FALSE(e.thrown) << e.id << " " << e.message;
    }
    MethodInfo* method(uint32_t id) { return pool->methods.get(id); }

    // Every member of both interfaces reaches the method the class answers it with.
    void expectEveryMemberDispatches() {
        for (VTable* vt : {dvt, cvt}) {
            for (size_t k = 0; k < members.size(); k++) {
                SCOPED_TRACE(std::string(vt == dvt ? "D " : "C ") + members[k].name + " kind " +
                             std::to_string(members[k].kind));
                MethodEnv* env = core->execMgr()->findInterfaceMethod(vt, method(ifaceMethods[k]));
                ASSERT_TRUE(env);
                // Applies to D alone, and there to the two positions in overrides.
                const bool overridden = vt == dvt && overrides.count(k);
                EXPECT_EQ(env->method(), method(overridden ? overrides[k] : implementers[k]));
                // The setter returns no value to compare, so for it the lookup is the whole check.
                if (members[k].kind != 3)
                    EXPECT_EQ(intOf(enter(env, {})), members[k].value + (overridden ? 100 : 0));
            }
        }
    }

    std::vector<Member> members;
    std::vector<uint32_t> ifaceMethods;  // by member
    std::vector<uint32_t> implementers;  // by member
    std::map<size_t, uint32_t> overrides;  // D's, by member
    VTable* cvt = nullptr;
    VTable* dvt = nullptr;
};

TEST_F(InterfaceNamespaceTest, MembersOfInterfaceNamespacesReachThePublicMethods) {
    loadClasses();
    expectEveryMemberDispatches();
}

// Every member of both interfaces takes one entry of its slot, the getter and the setter of v
// two entries of their own: the slots' direct entries and conflict tables hold them all.
TEST_F(InterfaceNamespaceTest, EveryMemberTakesOneEntryOfItsSlot) {
    loadClasses();
    // The lookups come first because a slot is filled when one of its members is looked up. Before
    // that it holds the resolver, which the count below leaves out.
    expectEveryMemberDispatches();
    size_t entries = 0;
    for (uint32_t s = 0; s < VTable::kInterfaceTableSize; s++) {
        ImtThunk* t = ImtThunk::asThunk(cvt->interfaceTable[s]);
        // No thunk means a direct environment, which is one entry. A conflict table adds as many
        // as it holds.
        if (!t) entries += 1;
        else if (t->kind == ImtThunk::kConflictTable) entries += static_cast<ImtConflictTable*>(t)->count();
    }
    // Ten in total. A smaller sum would mean that two members, such as the two accessors of v, had
    // been merged, a larger one that a member was entered twice.
    EXPECT_EQ(entries, members.size());
}

TEST_F(InterfaceTableTest, ConflictTableSortsAndFinds) {
    ImtConflictTable* t = keep(ImtConflictTable::create(gc.get(), 40));
    // The keys are distinct, as 37 and 41 share no factor and i stays below 41, and they come out
    // of order: 3, 262, 234 for the first three. The value stored with each is its i.
    for (uint32_t i = 0; i < 40; i++) t->entries()[i] = {uintptr_t((i * 37) % 41) * 7 + 3, i};
    t->sort();
    for (uint32_t i = 1; i < 40; i++) EXPECT_LT(t->entries()[i - 1].iid, t->entries()[i].iid);
    // Sorting has to move each value along with its key, otherwise find() would return another
    // entry's i.
    for (uint32_t i = 0; i < 40; i++) EXPECT_EQ(t->find(uintptr_t((i * 37) % 41) * 7 + 3), i);
}

TEST_F(InterfaceTableTest, InterpretAllInstallsNoTables) {
    // Set before loadClasses(), because linking the vtables is where the slots get their first
    // content.
    core->config.runMode = ExecMgr::kInterpretAll;
    loadClasses();
    for (void* slot : cvt->interfaceTable) EXPECT_EQ(slot, nullptr);
    // With no tables installed the lookup has nothing to go through and answers null, even though
    // C does implement the member.
    EXPECT_EQ(core->execMgr()->findInterfaceMethod(cvt, method(kIfaceFirst)), nullptr);
}

}  // namespace
}  // namespace corvex
