// The verifier over small blocks of our own: valid bodies verify and feed the writer
// chain in order, with the types merged where paths join; malformed bodies are refused
// with their own VerifyError ids.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "vm/builtins/String.h"
#include "vm/core/Domain.h"
#include "vm/core/ExceptionHandlerTable.h"
#include "vm/core/ScopeChain.h"
#include "vm/core/TextWriter.h"
#include "vm/core/Traits.h"
#include "vm/core/tests/TestDebugger.h"
#include "vm/exec/AbcParser.h"
#include "vm/exec/CodeBuffer.h"
#include "vm/exec/FrameState.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/MethodSignature.h"
#include "vm/exec/NativeInitializer.h"
#include "vm/exec/OpcodeInfo.h"
#include "vm/exec/PoolObject.h"
#include "vm/exec/Verifier.h"
#include "vm/exec/tests/AbcWriter.h"
#include "vm/exec/tests/BodyBytes.h"
#include "vm/exec/tests/PreludeBlock.h"
#include "vm/exec/tests/RecordingWriter.h"
#include "vm/exec/tests/ToplevelVMTest.h"

namespace corvex {
namespace {

using test::AbcWriter;
using test::Recorder;
using test::TraitsWriter;

// A method body as a test describes it.
struct Body {
    std::vector<uint8_t> code;
    uint32_t maxStack = 4, localCount = 3, initScopeDepth = 0, maxScopeDepth = 3;
    std::vector<AbcWriter::Exception> exceptions;
    uint8_t flags = 0;
    std::vector<uint32_t> params;  // class indexes of the prelude (kAny for *)
    std::vector<uint8_t> fooConstructor;  // a body for Foo's instance initializer
    std::vector<uint8_t> functionBody;    // a body for the first extra method
    const char* functionName = nullptr;   // the name the block gives the first extra method
};

using test::kAny;

// The builtin classes the rules name, and three classes of our own.
enum PreludeClass : uint32_t { kObject, kInt, kUint, kNumber, kBoolean, kString, kArray, kFunction, kClass,
                               kNamespace, kVectorInt, kFoo, kBar, kBaz, kClassCount };
const char* const kClassNames[] = {"Object", "int", "uint", "Number", "Boolean", "String", "Array",
                                   "Function", "Class", "Namespace", "Vector$int", "Foo", "Bar", "Baz"};
const int32_t kBuiltinCodes[] = {BUILTIN_object, BUILTIN_int, BUILTIN_uint, BUILTIN_number, BUILTIN_boolean,
                                 BUILTIN_string, BUILTIN_array, BUILTIN_function, BUILTIN_class, BUILTIN_namespace,
                                 BUILTIN_vectorInt};

class VerifierTest : public ToplevelVMTest {
protected:
    // String 1 is "a"; multiname kQNameE names "e"; the prelude's class names follow,
    // then a run-time name in the public namespace.
    static constexpr uint32_t kStringA = 1;
    static constexpr uint32_t kQNameE = 1;
    static constexpr uint32_t kRuntimeName = 2 + kClassCount;
    static constexpr uint32_t kQNameLength = kRuntimeName + 1;

    // Reads a block of the prelude's classes, defined by one script whose initializer has
    // the body; the initializer is the method verified. Extra methods (no body) follow it.
    MethodInfo* load(const Body& body, int extraMethods = 0) {
        AbcWriter w;
        EXPECT_EQ(w.addString("a"), kStringA);
        uint32_t pub = w.addNamespace(0x16, w.addString(""));
        EXPECT_EQ(w.qname(pub, w.addString("e")), kQNameE);
        std::vector<uint32_t> names;
        for (const char* c : kClassNames) names.push_back(w.qname(pub, w.addString(c)));
        EXPECT_EQ(w.addMultiname(0x1B, {w.addNamespaceSet({pub})}), kRuntimeName);
        EXPECT_EQ(w.qname(pub, w.addString("length")), kQNameLength);
        TraitsWriter defs;
        for (uint32_t i = 0; i < kClassCount; i++) {
            AbcWriter::Class c;
            c.name = names[i];
            c.super = i == kObject ? 0 : i == kBar ? names[kFoo] : names[kObject];
            c.iinit = w.addMethod(AbcWriter::Method());
            c.cinit = w.addMethod(AbcWriter::Method());
            w.addClass(c);
            defs.klass(names[i], i, i + 1);
        }
        AbcWriter::Method m;
        m.flags = body.flags;
        for (uint32_t p : body.params) m.params.push_back(p == kAny ? 0 : names[p]);
        AbcWriter::Script script;
        script.init = w.addMethod(m);
        script.traits = defs.list();
        w.addScript(script);
        uint32_t firstExtra = 0;
        for (int i = 0; i < extraMethods; i++) {
            AbcWriter::Method extra;
            if (i == 0 && body.functionName) extra.name = w.addString(body.functionName);
            const uint32_t id = w.addMethod(extra);
            if (i == 0) firstExtra = id;
        }
        AbcWriter::Body b;
        b.method = script.init;
        b.maxStack = body.maxStack;
        b.localCount = body.localCount;
        b.initScopeDepth = body.initScopeDepth;
        b.maxScopeDepth = body.maxScopeDepth;
        b.code = body.code;
        b.exceptions = body.exceptions;
        w.addBody(b);
        if (!body.fooConstructor.empty()) {
            AbcWriter::Body ctor;
            ctor.method = 2 * kFoo;
            ctor.maxStack = 2;
            ctor.localCount = 1;
            ctor.maxScopeDepth = 2;
            ctor.code = body.fooConstructor;
            w.addBody(ctor);
        }

        if (!body.functionBody.empty() && extraMethods > 0) {
            AbcWriter::Body fb;
            fb.method = firstExtra;
            fb.maxStack = 2;
            fb.localCount = 1;
            fb.maxScopeDepth = 2;
            fb.code = body.functionBody;
            w.addBody(fb);
        }

        std::vector<uint8_t> bytes = w.finish();
        CaughtError e;
        pool = decodePreludeBlock(core, holder->toplevel, bytes, kBuiltinCodes,
                                  sizeof kBuiltinCodes / sizeof kBuiltinCodes[0], &e);
        EXPECT_FALSE(e.thrown) << e.id;
        if (e.thrown) return nullptr;
        return pool->scripts.get(0)->init();
    }
    Traits* itraits(uint32_t i) { return pool->classes.get(i)->itraits(); }

    // The VerifyError id, 0 when the body verified.
    int32_t verify(MethodInfo* m, CodeWriter* chain = nullptr) {
        if (!m) return -1;
        CaughtError e = test::runVerifier(core, holder->toplevel, m, chain);
        if (!e.thrown) return 0;
        EXPECT_EQ(e.classNumber, Toplevel::kVerifyErrorClass) << e.message;
        lastMessage = e.message;
        return e.id;
    }
    int32_t verify(const Body& body, CodeWriter* chain = nullptr) { return verify(load(body), chain); }

    PoolObject* pool = nullptr;
    std::string lastMessage;
};

// ---- valid bodies

TEST_F(VerifierTest, StraightLineCodeFeedsThePass2ChainInOrder) {
    Body b;
    // getlocal0 pushscope pushbyte 1 pushbyte 2 add_i pop returnvoid
    b.code = {0xD0, 0x30, 0x24, 0x01, 0x24, 0x02, 0xC5, 0x29, 0x47};
    Recorder r;
    ASSERT_EQ(verify(b, &r), 0);
    const std::vector<std::string> expected = {
        "prologue",
        "before 0", "write 0 getlocal0", "verified 0 getlocal0",
        "before 1", "operand 1 pushscope 3", "verified 1 pushscope",
        "before 2", "write 2 pushbyte int", "verified 2 pushbyte",
        "before 4", "write 4 pushbyte int", "verified 4 pushbyte",
        "before 6", "coerce 6 int", "coerce 7 int", "write 6 add_i", "verified 6 add_i",
        "before 7", "write 7 pop", "verified 7 pop",
        "before 8", "write 8 returnvoid", "verified 8 returnvoid",
        "epilogue",
    };
    EXPECT_EQ(r.calls, expected);
    EXPECT_EQ(r.blockCount, 0);
}

TEST_F(VerifierTest, BranchesMergeTypesAtTheirTarget) {
    struct Case {
        const char* what;
        std::vector<uint8_t> thenValue, elseValue;
        uint32_t expected;  // class index, kAny for *
        bool notNull;
    };
    const std::vector<uint8_t> aString = {0x2C, kStringA, 0x85}, aNull = {0x20, 0x02},
                               anInt = {0x24, 0x07, 0x02}, aNumber = {0x28, 0x02, 0x02},
                               aUint = {0x24, 0x07, 0x88}, aBoolean = {0x26, 0x02, 0x02},
                               anObject = {0x55, 0x00, 0x02};
    const Case cases[] = {
        {"String and null", aString, aNull, kString, false},
        {"String and String", aString, aString, kString, true},
        {"int and null", anInt, aNull, kAny, false},
        {"int and int", anInt, anInt, kInt, true},
        {"int and String", anInt, aString, kObject, true},
        // Every int and uint is a Number.
        {"int and Number", anInt, aNumber, kNumber, true},
        {"Number and uint", aNumber, aUint, kNumber, true},
        {"int and uint", anInt, aUint, kNumber, true},
        {"int and Boolean", anInt, aBoolean, kObject, true},
        {"Object and null", anObject, aNull, kAny, false},
    };
    for (const Case& k : cases) {
        // pushtrue iffalse ELSE; <then> setlocal1 jump END; ELSE: <else> setlocal1;
        // END: getlocal1 pop returnvoid
        Body b;
        b.code = {0x26, 0x12, 0, 0, 0};
        b.code.insert(b.code.end(), k.thenValue.begin(), k.thenValue.end());
        b.code.insert(b.code.end(), {0xD5, 0x10, 0, 0, 0});
        const size_t elseAt = b.code.size();
        b.code.insert(b.code.end(), k.elseValue.begin(), k.elseValue.end());
        b.code.push_back(0xD5);
        const size_t endAt = b.code.size();
        b.code.insert(b.code.end(), {0xD1, 0x29, 0x47});
        b.code[2] = uint8_t(elseAt - 5);
        const size_t jumpEnd = 5 + k.thenValue.size() + 5;
        b.code[jumpEnd - 3] = uint8_t(endAt - jumpEnd);
        Recorder r;
        ASSERT_EQ(verify(b, &r), 0) << k.what;
        ASSERT_EQ(r.blocks.count(int32_t(endAt)), 1u) << k.what;
        const FrameValue& local = r.blocks[int32_t(endAt)].values[1];
        Traits* want = k.expected == kAny ? nullptr : itraits(k.expected);
        EXPECT_EQ(local.traits, want) << k.what;
        EXPECT_EQ(bool(local.notNull), k.notNull) << k.what;
    }
}

TEST_F(VerifierTest, SubclassesMergeToTheirNearestCommonBase) {
    // Locals 1 and 2 are Bar and Baz parameters, which merge to Object.
    Body b;
    b.params = {kBar, kBaz};
    b.localCount = 4;
    // pushtrue iffalse L; getlocal1 setlocal3 jump E; L: getlocal2 setlocal3; E: returnvoid
    b.code = {0x26, 0x12, 6, 0, 0, 0xD1, 0xD7, 0x10, 2, 0, 0, 0xD2, 0xD7, 0x47};
    Recorder r;
    ASSERT_EQ(verify(b, &r), 0);
    ASSERT_EQ(r.blocks.count(13), 1u);
    EXPECT_EQ(r.blocks[13].values[3].traits, itraits(kObject));
    EXPECT_EQ(r.blocks[13].values[1].traits, itraits(kBar));
}

TEST_F(VerifierTest, ExceptionHandlerTargetsStartWithTheCaughtValue) {
    Body b;
    // 0 getlocal0 1 pushscope 2 pushbyte 1 4 coerce_s 5 pop 6 returnvoid
    // 7 (target) newcatch 0 9 pop 10 pop 11 returnvoid
    b.code = {0xD0, 0x30, 0x24, 0x01, 0x85, 0x29, 0x47, 0x5A, 0x00, 0x29, 0x29, 0x47};
    b.exceptions = {{2, 6, 7, 0, kQNameE}};
    Recorder r;
    MethodInfo* m = load(b);
    ASSERT_EQ(verify(m, &r), 0);
    EXPECT_TRUE(r.reachableExceptions);
    EXPECT_EQ(r.tryFrom, 2);
    EXPECT_EQ(r.tryTo, 6);
    ASSERT_EQ(r.blocks.count(7), 1u);
    EXPECT_TRUE(r.blocks[7].exception);
    EXPECT_EQ(r.blocks[7].stackDepth, 1);
    EXPECT_EQ(r.blocks[7].scopeDepth, 0);
    ExceptionHandlerTable* table = m->handlerTable();
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->exception_count, 1);
    Traits* scope = table->exceptions[0].scopeTraits;
    ASSERT_NE(scope, nullptr);
    EXPECT_EQ(scope->kind, TRAITSTYPE_CATCH);
    EXPECT_EQ(r.only("write 7"), std::vector<std::string>{"write 7 newcatch e"});
    // A second verification reuses the table.
    ASSERT_EQ(verify(m), 0);
    EXPECT_EQ(m->handlerTable(), table);
}

TEST_F(VerifierTest, BodyStartingWithLabelMayBranchBackToItsStart) {
    Body b;
    // 0 label 1 pushfalse 2 iftrue -6 (to 0) 6 returnvoid
    b.code = {0x09, 0x27, 0x11, 0xFA, 0xFF, 0xFF, 0x47};
    Recorder r;
    ASSERT_EQ(verify(b, &r), 0);
    ASSERT_EQ(r.blocks.count(0), 1u);
    EXPECT_TRUE(r.blocks[0].backward);
    EXPECT_EQ(r.calls.front(), "prologue");
    EXPECT_EQ(r.calls[1], "begin 0");
}

TEST_F(VerifierTest, RulesHandTheWritersTypesAndFusedForms) {
    struct Case {
        const char* what;
        std::vector<uint8_t> code;
        std::vector<std::string> writes;  // calls starting with "write"/"operand"/"two"
    };
    const Case cases[] = {
        {"add of a non-null String and an int is a String", {0x2C, kStringA, 0x24, 1, 0xA0, 0x29, 0x47},
         {"write 0 pushstring String", "write 2 pushbyte int", "write 4 add String", "write 5 pop",
          "write 6 returnvoid"}},
        {"add of an int and a Number is a Number", {0x24, 1, 0x28, 0xA0, 0x29, 0x47},
         {"write 0 pushbyte int", "write 2 pushnan Number", "write 3 add Number", "write 4 pop",
          "write 5 returnvoid"}},
        {"add of two untyped values is an Object", {0x20, 0x82, 0x20, 0x82, 0xA0, 0x29, 0x47},
         {"write 0 pushnull null", "write 1 coerce_a", "write 2 pushnull null", "write 3 coerce_a",
          "write 4 add Object", "write 5 pop", "write 6 returnvoid"}},
        {"li8 before sxi8 is written as lix8", {0x24, 0, 0x35, 0x51, 0x29, 0x47},
         {"write 0 pushbyte int", "write 2 lix8", "write 3 sxi8", "write 4 pop", "write 5 returnvoid"}},
        {"jump carries its offset", {0x10, 0, 0, 0, 0x47},
         {"operand 0 jump 0"}},
    };
    for (const Case& k : cases) {
        Body b;
        b.code = k.code;
        Recorder r;
        ASSERT_EQ(verify(b, &r), 0) << k.what;
        std::vector<std::string> writes;
        for (const std::string& c : r.calls)
            if (c.rfind("write ", 0) == 0 || c.rfind("operand ", 0) == 0 || c.rfind("two ", 0) == 0)
                writes.push_back(c);
        if (k.writes.size() == 1)
            writes.resize(1);
        EXPECT_EQ(writes, k.writes) << k.what;
    }
}

TEST_F(VerifierTest, AstypeOfAValueAlreadyOfTheClassEmitsNothing) {
    Body b;
    b.params = {kBar};
    // getlocal1 astype Foo pop getlocal1 astype Baz pop returnvoid
    const uint32_t foo = 2 + kFoo, baz = 2 + kBaz;  // multinames: e, then the classes
    b.code = {0xD1, 0x86, uint8_t(foo), 0x29, 0xD1, 0x86, uint8_t(baz), 0x29, 0x47};
    Recorder r;
    ASSERT_EQ(verify(b, &r), 0);
    EXPECT_EQ(r.only("write 1"), std::vector<std::string>{});
    EXPECT_EQ(r.only("write 5"), std::vector<std::string>{"write 5 astype Baz"});
}

TEST_F(VerifierTest, NewClassRecordsTheScopesOfTheClass) {
    Body b;
    // getlocal0 pushscope getscopeobject 0 getslot 1 (Object$) dup pushscope
    // newclass Foo pop popscope popscope returnvoid
    b.code = {0xD0, 0x30, 0x65, 0x00, 0x6C, 0x01, 0x2A, 0x30, 0x58, uint8_t(kFoo), 0x29, 0x1D, 0x1D, 0x47};
    MethodInfo* m = load(b);
    ASSERT_EQ(verify(m), 0);
    Traits* fooClass = pool->classes.get(kFoo);
    ScopeTypeChain* scope = fooClass->declaringScope();
    ASSERT_NE(scope, nullptr);
    EXPECT_EQ(scope->size, 2);
    EXPECT_EQ(scope->fullsize, 3);
    EXPECT_EQ(scope->entryTraits(0), pool->scripts.get(0));
    EXPECT_EQ(scope->entryTraits(1), pool->classes.get(kObject));
    EXPECT_EQ(scope->entryTraits(2), fooClass);
    ScopeTypeChain* instanceScope = itraits(kFoo)->declaringScope();
    ASSERT_NE(instanceScope, nullptr);
    EXPECT_EQ(instanceScope->size, 3);
    EXPECT_EQ(instanceScope->entryTraits(2), fooClass);
    // The same definition again computes equal scopes.
    ASSERT_EQ(verify(m), 0);
    EXPECT_EQ(fooClass->declaringScope(), scope);
}

TEST_F(VerifierTest, MethodsOfAClassSeeTheScopeItWasMadeIn) {
    struct Case {
        const char* what;
        std::vector<uint8_t> code;
        int32_t id;
    };
    const Case cases[] = {
        // getlocal0 pushscope getouterscope 2 (Foo$) pop getglobalscope pop popscope returnvoid
        {"the outer scopes and the instance", {0xD0, 0x30, 0x67, 0x02, 0x29, 0x64, 0x29, 0x1D, 0x47}, 0},
        {"an outer scope past the chain", {0x67, 0x03, 0x29, 0x47}, 1019},
        // pushnull coerce_a pushscope: the scope the class expects is its instance
        {"an untyped first scope", {0x20, 0x82, 0x30, 0x1D, 0x47}, 1058},
        // findpropstrict e needs no local scope
        {"a lookup through the outer scopes", {0x5D, kQNameE, 0x29, 0x47}, 0},
    };
    for (const Case& k : cases) {
        Body b;
        // The script creates Foo: getlocal0 pushscope getscopeobject 0 getslot 1 (Object$)
        // dup pushscope newclass Foo pop popscope popscope returnvoid
        b.code = {0xD0, 0x30, 0x65, 0x00, 0x6C, 0x01, 0x2A, 0x30, 0x58, uint8_t(kFoo), 0x29, 0x1D, 0x1D, 0x47};
        b.fooConstructor = k.code;
        MethodInfo* script = load(b);
        MethodInfo* ctor = pool->methods.get(2 * kFoo);
        ASSERT_EQ(verify(script), 0) << k.what;
        EXPECT_EQ(verify(ctor), k.id) << k.what << ": " << lastMessage;
        Recorder r;
        if (k.id == 0) {
            ASSERT_EQ(verify(ctor, &r), 0);
            if (k.code[0] == 0xD0) {
                EXPECT_EQ(r.only("operand 2 "), std::vector<std::string>{"operand 2 getouterscope 2 Foo$"});
            }
        }
    }
}

TEST_F(VerifierTest, NewClassNeedsItsBaseClassAsInnermostScope) {
    Body b;
    // getlocal0 pushscope getscopeobject 0 getslot 1 (Object$) newclass Bar pop popscope returnvoid
    b.code = {0xD0, 0x30, 0x65, 0x00, 0x6C, 0x01, 0x58, uint8_t(kBar), 0x29, 0x1D, 0x47};
    EXPECT_EQ(verify(b), 1107);
    // With no scope at all.
    b.code = {0x20, 0x58, uint8_t(kFoo), 0x29, 0x47};
    EXPECT_EQ(verify(b), 1107);
    // One class made in two different scopes.
    const uint8_t foo = uint8_t(kFoo);
    b.code = {0xD0, 0x30, 0x65, 0x00, 0x6C, 0x01, 0x2A, 0x30, 0x58, foo, 0x29,
              0x65, 0x00, 0x6C, 0x01, 0x2A, 0x30, 0x58, foo, 0x29, 0x1D, 0x1D, 0x1D, 0x47};
    EXPECT_EQ(verify(b), 1107);
}

TEST_F(VerifierTest, NewFunctionBindsTheFunctionToItsScope) {
    Body b;
    // getlocal0 pushscope newfunction <m> pop popscope returnvoid; m follows the
    // initializers of the classes and of the script.
    const uint32_t fn = 2 * kClassCount + 1;
    b.code = {0xD0, 0x30, 0x40, uint8_t(fn), 0x29, 0x1D, 0x47};
    MethodInfo* m = load(b, 1);
    ASSERT_EQ(verify(m), 0);
    MethodInfo* function = pool->methods.get(fn);
    EXPECT_TRUE(function->flags & MethodInfo::IS_FUNCTION);
    ScopeTypeChain* scope = function->declaringScope();
    ASSERT_NE(scope, nullptr);
    EXPECT_EQ(scope->size, 1);
    EXPECT_EQ(scope->entryTraits(0), pool->scripts.get(0));
    EXPECT_EQ(scope->traits, itraits(kFunction));
}

// A closure is named after the type of the scope newfunction bound it to.
TEST_F(VerifierTest, FunctionClosuresAreNamedAfterTheirScopeType) {
    const uint32_t fn = 2 * kClassCount + 1;
    const struct {
        const char* recorded;
        const char* displayed;
    } cases[] = {{"inner", "Function/inner"}, {"", "Function/<anonymous>"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.displayed);
        Body b;
        b.code = {0xD0, 0x30, 0x40, uint8_t(fn), 0x29, 0x1D, 0x47};
        b.functionName = c.recorded;
        ASSERT_EQ(verify(load(b, 1)), 0);
        MethodInfo* function = pool->methods.get(fn);
        EXPECT_EQ(function->declaringTraits(), nullptr);
        EXPECT_STREQ(StringUTF8Buffer(function->getMethodName()).c_str(), c.displayed);
    }
}

// Binding a closure to a declaring type fails, and the parse trace names the type of the
// scope it was bound to.
TEST_F(VerifierTest, AClosureCannotBeBoundToADeclarerAgain) {
    const uint32_t fn = 2 * kClassCount + 1;
    Body b;
    b.code = {0xD0, 0x30, 0x40, uint8_t(fn), 0x29, 0x1D, 0x47};
    b.functionName = "inner";
    ASSERT_EQ(verify(load(b, 1)), 0);
    MethodInfo* function = pool->methods.get(fn);
    ScopeTypeChain* scope = function->declaringScope();
    StringBuilder trace(core->getGC());
    core->console.setSink(&trace);
    core->config.verbose = AvmCore::kVerboseParse;
    EXPECT_FALSE(function->setDeclarer(pool->scripts.get(0)));
    core->config.verbose = 0;
    core->console.setSink(nullptr);
    EXPECT_STREQ(trace.c_str(), "WARNING: method Function/inner() was already bound to Function\n");
    EXPECT_EQ(function->declaringScope(), scope);
    EXPECT_EQ(function->declaringTraits(), nullptr);
}

TEST_F(VerifierTest, NewFunctionInAnotherScopeFailsUnlessItIsTheMethodVerified) {
    const uint32_t fn = 2 * kClassCount + 1;
    const uint8_t f = uint8_t(fn);
    // getlocal0 pushscope newfunction <fn> pop popscope returnvoid
    const std::vector<uint8_t> makeIt = {0xD0, 0x30, 0x40, f, 0x29, 0x1D, 0x47};
    {
        // The script makes the function at two scope depths.
        Body b;
        b.code = {0xD0, 0x30, 0x40, f, 0x29, 0xD0, 0x30, 0x40, f, 0x29, 0x1D, 0x1D, 0x47};
        EXPECT_EQ(verify(load(b, 1)), 1107);
    }
    // The function makes itself again, one scope deeper than it was made: its own scope
    // stays, and the verbose trace shows the scope this instruction computed.
    Body b;
    b.code = makeIt;
    b.functionBody = makeIt;
    ASSERT_EQ(verify(load(b, 1)), 0);
    MethodInfo* function = pool->methods.get(fn);
    ScopeTypeChain* declared = function->declaringScope();
    ASSERT_NE(declared, nullptr);
    ASSERT_EQ(declared->size, 1);
    StringBuilder sb(gc.get());
    core->console.setSink(&sb);
    core->config.verbose = Verifier::kVerboseVerify;
    const int32_t id = verify(function);
    core->config.verbose = 0;
    core->console.setSink(nullptr);
    ASSERT_EQ(id, 0) << lastMessage;
    EXPECT_EQ(function->declaringScope(), declared);
    const std::string trace = sb.c_str();
    const size_t at = trace.find("  function-scope = [");
    ASSERT_NE(at, std::string::npos) << trace;
    const std::string printed = trace.substr(at, trace.find('\n', at) - at);
    EXPECT_EQ(printed, "  function-scope = [global Object]") << trace;
}

TEST_F(VerifierTest, LoopStatesWidenUntilTheyHold) {
    Body b;
    // 0 pushbyte 0 2 setlocal1 3 L: label 4 getlocal1 5 pop 6 pushstring "a" 8 setlocal1
    // 9 pushfalse 10 iftrue L 14 returnvoid
    b.code = {0x24, 0x00, 0xD5, 0x09, 0xD1, 0x29, 0x2C, kStringA, 0xD5, 0x27, 0x11, 0xF5, 0xFF, 0xFF, 0x47};
    Recorder r;
    ASSERT_EQ(verify(b, &r), 0);
    ASSERT_EQ(r.blocks.count(3), 1u);
    EXPECT_EQ(r.blocks[3].values[1].traits, itraits(kObject));
    EXPECT_TRUE(r.blocks[3].values[1].notNull);
    EXPECT_TRUE(r.blocks[3].backward);
}

TEST_F(VerifierTest, BlockVerifiedAcrossANewTargetIsVerifiedAgain) {
    StringBuilder sb(gc.get());
    core->console.setSink(&sb);
    core->config.verbose = Verifier::kVerboseVerify;
    Body b;
    // 0 jump R; 4 L: label; 5 jump T; 9 R: nop 10 nop 11 nop 12 T: nop 13 pushfalse
    // 14 iftrue L; 18 returnvoid
    b.code = {0x10, 0x05, 0, 0, 0x09, 0x10, 0x03, 0, 0, 0x02, 0x02, 0x02, 0x02, 0x27, 0x11, 0xF2, 0xFF, 0xFF, 0x47};
    Recorder r;
    const int32_t id = verify(b, &r);
    core->config.verbose = 0;
    core->console.setSink(nullptr);
    ASSERT_EQ(id, 0);
    std::vector<int32_t> starts;
    for (const auto& entry : r.blocks) starts.push_back(entry.first);
    EXPECT_EQ(starts, (std::vector<int32_t>{4, 9, 12}));
    // Block R ends where T starts, which is seen again when T begins.
    EXPECT_EQ(r.only("before 12").size(), 2u);
    EXPECT_EQ(r.only("begin"), (std::vector<std::string>{"begin 4", "begin 9", "begin 12"}));
    const std::string trace = sb.c_str();
    EXPECT_NE(trace.find("RE-QUEUE B9:\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("MERGE FIRST B12:"), std::string::npos) << trace;
    EXPECT_NE(trace.find("\nverify "), std::string::npos) << trace;
}

TEST_F(VerifierTest, CallsAndSlotsCheckTheirOperands) {
    struct Case {
        const char* what;
        std::vector<uint8_t> code;
        int32_t id;
        uint8_t flags = 0;
    };
    const uint8_t extra = uint8_t(2 * kClassCount + 1);
    const Case cases[] = {
        {"constructsuper with no arguments", {0xD0, 0x49, 0x00, 0x47}, 0},
        {"constructsuper with one too many", {0xD0, 0x24, 0x01, 0x49, 0x01, 0x47}, 1063},
        {"callstatic of a method of the block", {0xD0, 0x44, extra, 0x00, 0x29, 0x47}, 0},
        {"callstatic past the methods", {0xD0, 0x44, 0x7F, 0x00, 0x29, 0x47}, 1107},
        {"callstatic with too many arguments", {0xD0, 0x24, 0x01, 0x44, extra, 0x01, 0x29, 0x47}, 1063},
        {"getglobalslot of the global's class slot", {0xD0, 0x30, 0x6E, 0x01, 0x29, 0x1D, 0x47}, 0},
        {"getglobalslot past the slots", {0xD0, 0x30, 0x6E, 0x7F, 0x29, 0x1D, 0x47}, 1026},
        {"setglobalslot with no scope", {0x20, 0x6F, 0x01, 0x47}, 1114},
        {"newobject with a name that is no String", {0x24, 1, 0x24, 1, 0x55, 0x01, 0x29, 0x47}, 1058},
        {"newobject with a String name", {0x2C, kStringA, 0x24, 1, 0x55, 0x01, 0x29, 0x47}, 0},
        {"nextname with an untyped index", {0x20, 0x20, 0x1E, 0x29, 0x47}, 1058},
        {"dxns with its flag", {0x06, kStringA, 0x47}, 0, 0x40},
        {"newactivation with its flag", {0x57, 0x29, 0x47}, 0, 0x02},
        {"callproperty with its receiver", {0xD0, 0x46, kQNameE, 0x00, 0x29, 0x47}, 0},
        {"callproperty short of arguments", {0xD0, 0x46, kQNameE, 0x01, 0x29, 0x47}, 1024},
        {"setproperty with name and value", {0xD0, 0x24, 1, 0x61, kQNameE, 0x47}, 0},
    };
    for (const Case& k : cases) {
        Body b;
        b.code = k.code;
        b.flags = k.flags;
        EXPECT_EQ(verify(load(b, 1)), k.id) << k.what << ": " << lastMessage;
    }
}

// The script of an ordinary block extends Object, which another block (the builtin one)
// declares but which has no slots: the script's own slots are still open to early access.
TEST_F(VerifierTest, EarlySlotAccessPassesOverBasesOfAnotherBlockWithoutSlots) {
    Body prelude;
    prelude.code = {0x47};
    ASSERT_NE(load(prelude), nullptr);
    AbcWriter w;
    const uint32_t pub = w.addNamespace(0x16, w.addString(""));
    AbcWriter::Method m;
    AbcWriter::Script script;
    script.init = w.addMethod(m);
    script.traits = TraitsWriter().slot(w.qname(pub, w.addString("x")), 1).list();
    w.addScript(script);
    AbcWriter::Body b;
    b.method = script.init;
    b.maxStack = 2;
    b.maxScopeDepth = 2;
    b.code = {0xD0, 0x30, 0x6E, 0x01, 0x29, 0xD0, 0x6C, 0x01, 0x29, 0x1D, 0x47};
    w.addBody(b);
    const std::vector<uint8_t> bytes = w.finish();
    PoolObject* user = nullptr;
    CaughtError e = catchScriptError(core, [&] {
        user = AbcParser::decodeAbc(core, CodeBuffer::copyOf(core->getGC(), bytes.data(), bytes.size()),
                                    holder->toplevel, Domain::create(core, nullptr), nullptr, 0);
    });
    ASSERT_FALSE(e.thrown) << e.id;
    Traits* global = user->scripts.get(0);
    ASSERT_NE(global->base(), nullptr);
    ASSERT_NE(global->base()->pool(), user);
    EXPECT_EQ(verify(global->init()), 0) << lastMessage;
}

TEST_F(VerifierTest, NewActivationRecordsTheActivationScope) {
    Body b;
    b.flags = MethodInfo::NEED_ACTIVATION;
    b.code = {0x57, 0x29, 0x47};
    MethodInfo* m = load(b);
    ASSERT_NE(m, nullptr);
    Traits* activation = m->activationTraits();
    ASSERT_NE(activation, nullptr);
    Recorder r;
    ASSERT_EQ(verify(m, &r), 0);
    ASSERT_NE(m->activationScope(), nullptr);
    EXPECT_EQ(m->activationTraits(), activation);
    EXPECT_EQ(activation->declaringScope(), m->activationScope());
    EXPECT_EQ(m->activationScope()->traits, activation);
    EXPECT_EQ(r.only("write 0").size(), 1u);
}

TEST_F(VerifierTest, NumericIndexesIntoTypedVectorsUseTheElementType) {
    Body b;
    b.params = {kVectorInt, kInt};
    b.localCount = 4;
    // getlocal1 getlocal2 getproperty [rt] pop; getlocal1 getlocal2 pushnull setproperty [rt];
    // getlocal1 pushnull getproperty [rt] pop; returnvoid
    const uint8_t rt = uint8_t(kRuntimeName);
    b.code = {0xD1, 0xD2, 0x66, rt, 0x29, 0xD1, 0xD2, 0x20, 0x61, rt, 0xD1, 0x20, 0x66, rt, 0x29, 0x47};
    Recorder r;
    ASSERT_EQ(verify(b, &r), 0);
    const std::string rts = std::to_string(kRuntimeName);
    EXPECT_EQ(r.only("two"), (std::vector<std::string>{"two 2 getproperty " + rts + " 2 int",
                                                       "two 8 setproperty " + rts + " 3",
                                                       "two 12 getproperty " + rts + " 2"}));
    // The stored value is converted to the element type; the receiver is checked once.
    EXPECT_EQ(r.only("coerce"), std::vector<std::string>{"coerce 9 int"});
    EXPECT_EQ(r.only("nullcheck"), (std::vector<std::string>{"nullcheck 7", "nullcheck 7", "nullcheck 7"}));
}

TEST_F(VerifierTest, RestArrayReadOnlyByLengthAndIndexIsNotBuilt) {
    const uint8_t length = uint8_t(kQNameLength), rt = uint8_t(kRuntimeName);
    struct Case {
        const char* what;
        std::vector<uint8_t> code;
        bool lazy;
    };
    const Case cases[] = {
        // getlocal1 getproperty length pop; getlocal1 pushbyte 0 getproperty [rt] pop; returnvoid
        {"length and an element", {0xD1, 0x66, length, 0x29, 0xD1, 0x24, 0x00, 0x66, rt, 0x29, 0x47}, true},
        // getlocal1 setlocal2 returnvoid
        {"the array stored elsewhere", {0xD1, 0xD6, 0x47}, false},
    };
    for (const Case& k : cases) {
        Body b;
        b.flags = MethodInfo::NEED_REST;
        b.code = k.code;
        MethodInfo* m = load(b);
        Recorder r;
        ASSERT_EQ(verify(m, &r), 0) << k.what;
        EXPECT_EQ(bool(m->flags & MethodInfo::LAZY_REST), k.lazy) << k.what;
        if (k.lazy) {
            EXPECT_EQ(r.only("write 1 "), std::vector<std::string>{"write 1 restargc"}) << k.what;
            EXPECT_EQ(r.only("operand 7 "), std::vector<std::string>{"operand 7 restarg " + std::to_string(rt)})
                << k.what;
            // Verified again once a debugger is attached (it shows the array): the mark goes.
            core->debugger = TestDebugger::create(core);
            Recorder again;
            EXPECT_EQ(verify(m, &again), 0) << k.what;
            core->debugger = nullptr;
            EXPECT_FALSE(m->flags & MethodInfo::LAZY_REST) << k.what;
            EXPECT_TRUE(again.only("write 1 restargc").empty()) << k.what;
        }
    }
}

// ---- malformed bodies

TEST_F(VerifierTest, MalformedBodiesAreRefusedWithTheirIds) {
    struct Case {
        const char* what;
        std::vector<uint8_t> code;
        int32_t id;
        uint32_t maxStack = 4, maxScopeDepth = 3;
        uint8_t flags = 0;
    };
    const Case cases[] = {
        {"falls off the end", {0x24, 1, 0x29}, 1020},
        {"last instruction cut", {0x2C}, 1012},
        {"illegal opcode", {0x00, 0x47}, 1011},
        {"removed opcode", {0x24, 1, 0x22, 0x47}, 1011},
        {"stack underflow", {0x29, 0x47}, 1024},
        {"stack overflow", {0x24, 1, 0x24, 1, 0x47}, 1023, 1},
        {"scope underflow", {0x1D, 0x47}, 1018},
        {"scope overflow", {0xD0, 0x30, 0xD0, 0x30, 0x47}, 1017, 4, 1},
        {"bad local index", {0x62, 0x05, 0x29, 0x47}, 1025},
        {"setlocal out of range", {0x24, 1, 0xD7, 0x47}, 1025},
        {"branch out of the code", {0x10, 0x64, 0, 0, 0x47}, 1021},
        {"branch before the code", {0x10, 0xF0, 0xFF, 0xFF, 0x47}, 1021},
        {"backward branch to no block", {0x02, 0x10, 0xFB, 0xFF, 0xFF}, 1021},
        {"branch into an instruction", {0x27, 0x11, 0x01, 0, 0, 0x24, 0x47, 0x29, 0x47}, 1021},
        {"stack depths differ at a join", {0x27, 0x11, 0x02, 0, 0, 0x24, 1, 0x47}, 1030},
        {"scope depths differ at a join", {0x27, 0x11, 0x02, 0, 0, 0xD0, 0x30, 0x47}, 1031},
        {"with and plain scope at a join",
         {0xD0, 0x30, 0x27, 0x11, 0x03, 0, 0, 0x1D, 0xD0, 0x1C, 0x1D, 0x47}, 1068},
        {"lookupswitch on an untyped value", {0x20, 0x1B, 0x08, 0, 0, 0x00, 0x08, 0, 0, 0x47}, 1058},
        {"lookupswitch table past the code", {0x24, 0, 0x1B, 0x05, 0, 0, 0x03, 0x05, 0}, 1012},
        {"hasnext2 with one register twice", {0x32, 0x01, 0x01, 0x29, 0x47}, 1124},
        {"getscopeobject beyond the scopes", {0x65, 0x00, 0x29, 0x47}, 1019},
        {"getouterscope without an outer scope", {0x67, 0x00, 0x29, 0x47}, 1019},
        {"getglobalscope with no scope", {0x64, 0x29, 0x47}, 1019},
        {"newcatch without handlers", {0x5A, 0x00, 0x29, 0x47}, 1107},
        {"pushstring of string 0", {0x2C, 0x00, 0x29, 0x47}, 1032},
        {"pushint past the pool", {0x2D, 0x01, 0x29, 0x47}, 1032},
        {"operand of 2^30", {0x62, 0x80, 0x80, 0x80, 0x80, 0x04, 0x29, 0x47}, 1107},
        {"newactivation without its flag", {0x57, 0x29, 0x47}, 1113},
        {"dxns without its flag", {0x06, kStringA, 0x47}, 1015},
        {"newfunction past the methods", {0x40, 0x7F, 0x29, 0x47}, 1027},
        {"newclass past the classes", {0x20, 0x58, 0x7F, 0x29, 0x47}, 1060},
        {"getslot on an untyped value", {0x20, 0x82, 0x6C, 0x01, 0x29, 0x47}, 1051},
        {"getslot of slot 0", {0xD0, 0x6C, 0x00, 0x29, 0x47}, 1026},
        {"callmethod of dispatch id 0", {0xD0, 0x43, 0x00, 0x00, 0x29, 0x47}, 1072},
        {"callmethod on a known type", {0xD0, 0x43, 0x01, 0x00, 0x29, 0x47}, 1051},
        {"findpropstrict with no scope", {0x5D, kQNameE, 0x29, 0x47}, 1013},
        {"finddef of a run-time name", {0x5F, kRuntimeName, 0x29, 0x47}, 1078},
        {"getlex of a run-time name", {0xD0, 0x30, 0x60, kRuntimeName, 0x29, 0x47}, 1078},
        {"coerce to an unknown multiname", {0x20, 0x80, 0x7F, 0x29, 0x47}, 1032},
        {"getsuper reads through the base type", {0xD0, 0x04, kQNameE, 0x29, 0x47}, 0},
    };
    for (const Case& k : cases) {
        Body b;
        b.code = k.code;
        b.maxStack = k.maxStack;
        b.maxScopeDepth = k.maxScopeDepth;
        b.flags = k.flags;
        EXPECT_EQ(verify(b), k.id) << k.what << ": " << lastMessage;
    }
}

// The interpreter reads getscopeobject's index as the one byte after the opcode and goes
// on after that byte, while the operand is a U30: only an encoding whose first byte is the
// number it encodes keeps the two reading the same instructions.
TEST_F(VerifierTest, GetscopeobjectOperandMustBeTheByteTheInterpreterReads) {
    struct Case {
        const char* what;
        std::vector<uint8_t> operand;
        int32_t id;
    };
    const Case cases[] = {
        {"one byte", {0x05}, 0},
        {"index 129 as its U30, the byte after it a bkpt", {0x81, 0x01}, 0},
        {"a U30 of 1 whose first byte reads as 129", {0x81, 0x00}, 1107},
        {"a long form of 0 whose first byte reads as 128", {0x80, 0x00}, 1107},
        {"a U30 of 385 whose second byte reads as a throw", {0x81, 0x03}, 1107},
        {"past the scopes pushed", {0x81 + 2, 0x01}, 1019},
    };
    constexpr int kScopes = 130;
    for (const Case& k : cases) {
        Body b;
        for (int i = 0; i < kScopes; i++) b.code.insert(b.code.end(), {0xD0, 0x30});
        b.code.push_back(0x65);
        b.code.insert(b.code.end(), k.operand.begin(), k.operand.end());
        b.code.insert(b.code.end(), {0x29, 0x47});
        b.maxScopeDepth = kScopes;
        EXPECT_EQ(verify(b), k.id) << k.what << ": " << lastMessage;
    }
}

// A lookupswitch queues all its targets at once, in whatever order its table gives them;
// each becomes one block, and pass 2 visits them once each, in address order.
TEST_F(VerifierTest, WideLookupswitchMakesOneBlockPerTarget) {
    constexpr int32_t kCases = 4000;
    for (const char* order : {"ascending", "descending", "zigzag"}) {
        Body b;
        // 0 pushbyte 0; 2 lookupswitch default, count, table; then one returnvoid per case.
        b.code = {0x24, 0x00, 0x1B};
        const int32_t tableEnd = 2 + 1 + 3 + 5 + 3 * kCases;
        auto s24 = [&](int32_t v) { b.code.insert(b.code.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)}); };
        s24(tableEnd - 2);
        const uint32_t count = uint32_t(kCases - 1);
        for (int i = 0; i < 4; i++) b.code.push_back(uint8_t((count >> (7 * i)) & 0x7F) | 0x80);
        b.code.push_back(uint8_t(count >> 28));
        for (int32_t i = 0; i < kCases; i++) {
            int32_t target = i;
            if (order[0] == 'd') target = kCases - 1 - i;
            if (order[0] == 'z') target = i % 2 ? kCases - 1 - i / 2 : i / 2;
            s24(tableEnd + target - 2);
        }
        b.code.insert(b.code.end(), size_t(kCases), 0x47);
        Recorder r;
        ASSERT_EQ(verify(b, &r), 0) << order << ": " << lastMessage;
        EXPECT_EQ(r.blockCount, kCases) << order;
        const std::vector<std::string> begins = r.only("begin");
        ASSERT_EQ(begins.size(), size_t(kCases)) << order;
        EXPECT_EQ(begins.front(), "begin " + std::to_string(tableEnd)) << order;
        EXPECT_EQ(begins.back(), "begin " + std::to_string(tableEnd + kCases - 1)) << order;
        EXPECT_TRUE(std::is_sorted(begins.begin(), begins.end(), [](const std::string& a, const std::string& c) {
            return std::stoi(a.substr(6)) < std::stoi(c.substr(6));
        })) << order;
    }
}

TEST_F(VerifierTest, BadExceptionRangesAreRefused) {
    struct Case {
        const char* what;
        AbcWriter::Exception handler;
        int32_t id;
    };
    // 0 pushbyte 1 2 pop 3 returnvoid 4 pop 5 returnvoid
    const Case cases[] = {
        {"target inside its own range", {0, 4, 3, 0, 0}, 1054},
        {"from after to", {3, 2, 4, 0, 0}, 1054},
        {"target past the code", {0, 2, 6, 0, 0}, 1054},
        {"target equal to the end of the range", {0, 4, 4, 0, 0}, 0},
    };
    for (const Case& k : cases) {
        Body b;
        b.code = {0x24, 0x01, 0x29, 0x47, 0x29, 0x47};
        b.exceptions = {k.handler};
        EXPECT_EQ(verify(b), k.id) << k.what << ": " << lastMessage;
    }
}

TEST_F(VerifierTest, FramesWhoseStatesWouldNotFitTheBudgetAreOutOfMemory) {
    // Each branch target keeps a state of the whole frame, 16 bytes a slot. The reader
    // takes frames of up to 2^27 slots, so a few bytes of code could ask for gigabytes.
    struct Case {
        const char* what;
        uint32_t localCount;
        int targets;
        bool fits;
    };
    const Case cases[] = {
        {"one state past the budget", 20u << 20, 0, false},
        {"two million slots, two targets", 2u << 20, 2, true},
        {"two million slots, ten targets", 2u << 20, 10, false},
    };
    for (const Case& k : cases) {
        Body b;
        b.localCount = k.localCount;
        // pushtrue; iffalse +0: a branch whose target is the next instruction.
        for (int i = 0; i < k.targets; i++) b.code.insert(b.code.end(), {0x26, 0x12, 0x00, 0x00, 0x00});
        b.code.push_back(0x47);
        CaughtError e = test::runVerifier(core, holder->toplevel, load(b), nullptr);
        EXPECT_EQ(e.thrown, !k.fits) << k.what;
        if (!e.thrown) continue;
        EXPECT_EQ(e.classNumber, Toplevel::kMemoryErrorClass) << k.what << ": " << e.message;
        EXPECT_EQ(e.id, 1000) << k.what;
    }
}

TEST_F(VerifierTest, HandlerOverCodeOfAMethodWithoutStackIsAStackOverflow) {
    // dxns can throw and needs no stack; the handler's value has no room. The state's
    // stack area is empty then, so nothing of it may be read or written first.
    for (uint32_t maxStack : {0u, 1u}) {
        Body b;
        b.code = {0x06, kStringA, 0x47, 0x29, 0x47};
        b.flags = MethodInfo::SETS_DXNS;
        b.maxStack = maxStack;
        b.exceptions = {{0, 2, 3, 0, 0}};
        EXPECT_EQ(verify(b), maxStack == 0 ? 1023 : 0) << "max stack " << maxStack << ": " << lastMessage;
    }
}

TEST_F(VerifierTest, MessagesNameWhatFailed) {
    struct Case {
        std::vector<uint8_t> code;
        const char* message;
    };
    const Case cases[] = {
        {{0x27, 0x11, 0x02, 0, 0, 0x24, 1, 0x47}, "Error #1030: Stack depth is unbalanced. 1 != 0."},
        {{0x20, 0x1B, 0x08, 0, 0, 0x00, 0x08, 0, 0, 0x47}, "Error #1058: Illegal operand type: null must be int."},
        {{0x62, 0x05, 0x29, 0x47}, "Error #1025: An invalid register 5 was accessed."},
    };
    for (const Case& k : cases) {
        Body b;
        b.code = k.code;
        MethodInfo* m = load(b);
        core->debugger = TestDebugger::create(core);
        verify(m);
        core->debugger = nullptr;
        EXPECT_EQ(lastMessage, k.message);
    }
}

TEST_F(VerifierTest, FailedVerificationIsTracedOnTheConsole) {
    StringBuilder sb(gc.get());
    core->console.setSink(&sb);
    Body b;
    b.code = {0x24, 0x01, 0x29, 0x29, 0x47};
    EXPECT_EQ(verify(b), 1024);
    core->console.setSink(nullptr);
    const std::string trace = sb.c_str();
    EXPECT_NE(trace.find("\ntypecheck "), std::string::npos) << trace;
    EXPECT_NE(trace.find("  2:pop\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("(int[I])"), std::string::npos) << trace;
}

// The entry state needs a register for each parameter and one more for the arguments
// or rest array; the handler table's types are classes and its names plain QNames. The
// register count is read before any state exists, so it is refused without the verbose
// rerun; every other failure, the pool resolver's among them, leaves its trace on the
// console.
TEST_F(VerifierTest, EntryStateAndHandlerTableRefuseWhatDoesNotFit) {
    // 0 pushbyte 1 2 pop 3 returnvoid 4 pop 5 returnvoid
    const std::vector<uint8_t> plain = {0x24, 0x01, 0x29, 0x47, 0x29, 0x47};
    struct Case {
        const char* what;
        std::vector<uint32_t> params;
        uint32_t localCount;
        uint8_t flags;
        std::vector<AbcWriter::Exception> exceptions;
        int32_t id;
        bool traced;
        std::vector<uint8_t> code;
    };
    const Case cases[] = {
        {"parameters fill every register", {kAny, kAny}, 2, 0, {}, 1107, false, plain},
        {"no register for the arguments", {kAny}, 2, MethodInfo::NEED_ARGUMENTS, {}, 1025, true, plain},
        {"no register for the rest", {}, 1, MethodInfo::NEED_REST, {}, 1025, true, plain},
        {"a register for the rest", {}, 2, MethodInfo::NEED_REST, {}, 0, false, plain},
        {"caught type that is no class", {}, 1, 0, {{0, 2, 4, kQNameE, 0}}, 1014, true, plain},
        {"catch variable with a run-time name", {}, 1, 0, {{0, 2, 4, 0, kRuntimeName}}, 1107, true, plain},
        // pushnull coerce e pop returnvoid
        {"coerce to a name that is no class", {}, 1, 0, {}, 1014, true, {0x20, 0x80, kQNameE, 0x29, 0x47}},
    };
    for (const Case& k : cases) {
        Body b;
        b.code = k.code;
        b.params = k.params;
        b.localCount = k.localCount;
        b.flags = k.flags;
        b.exceptions = k.exceptions;
        MethodInfo* m = load(b);
        StringBuilder sb(gc.get());
        core->console.setSink(&sb);
        // With a debugger the messages carry their text.
        core->debugger = TestDebugger::create(core);
        EXPECT_EQ(verify(m), k.id) << k.what << ": " << lastMessage;
        core->debugger = nullptr;
        core->console.setSink(nullptr);
        if (k.id == 1025)
            EXPECT_EQ(lastMessage, "Error #1025: An invalid register " + std::to_string(k.params.size() + 1) +
                                       " was accessed.")
                << k.what;
        const std::string trace = sb.c_str();
        if (k.id) EXPECT_EQ(trace.find("typecheck ") != std::string::npos, k.traced) << k.what << ": " << trace;
    }
}

// The verbose trace shows the outer scope and the entry state once, ahead of the
// type-checking pass; the emit pass only lists its blocks and instructions.
TEST_F(VerifierTest, VerboseTraceShowsTheEntryStateOnce) {
    Body b;
    // 0 getlocal0 1 pushscope 2 pushtrue 3 iffalse +1 (to 8) 7 nop 8 returnvoid
    b.code = {0xD0, 0x30, 0x26, 0x12, 0x01, 0x00, 0x00, 0x02, 0x47};
    MethodInfo* m = load(b);
    ASSERT_NE(m, nullptr);
    StringBuilder sb(gc.get());
    core->console.setSink(&sb);
    CaughtError e = catchScriptError(core, [&] {
        m->resolveSignature(holder->toplevel);
        Verifier v(m, m->getMethodSignature(), holder->toplevel, nullptr, true);
        EmptyWriter empty;
        v.verify(&empty);
    });
    core->console.setSink(nullptr);
    ASSERT_FALSE(e.thrown) << e.message;
    const std::string trace = sb.c_str();
    const size_t typecheck = trace.find("\ntypecheck "), emit = trace.find("\nverify ");
    ASSERT_NE(typecheck, std::string::npos) << trace;
    ASSERT_NE(emit, std::string::npos) << trace;
    const size_t outer = trace.find("  outer-scope = null\n");
    EXPECT_TRUE(outer > typecheck && outer < emit) << trace;
    EXPECT_EQ(trace.find("outer-scope", outer + 3), std::string::npos) << trace;
    const std::string entry = std::string(23, ' ') + "[global~[O] *[A] *[A]] {} ()\n";
    EXPECT_EQ(trace.compare(outer + 21, entry.size(), entry), 0) << trace;
    // The emit pass still shows the block at the branch target.
    EXPECT_NE(trace.find("B8:", emit), std::string::npos) << trace;
}

TEST_F(VerifierTest, MethodWithoutBodyIsNotImplemented) {
    Body b;
    b.code = {0x47};
    MethodInfo* m = load(b, 1);
    ASSERT_NE(m, nullptr);
    MethodInfo* bodiless = pool->methods.get(pool->methods.length() - 1);
    bodiless->setDeclarer(pool->scripts.get(0));
    EXPECT_EQ(verify(bodiless), 1001);
}

TEST_F(VerifierTest, MethodNoTypeOrClosureDeclaresIsNotVerified) {
    Body b;
    b.code = {0x47};
    b.functionBody = {0x47};
    ASSERT_NE(load(b, 1), nullptr);
    // The extra method has a body, but no trait and no newfunction names it.
    MethodInfo* orphan = pool->methods.get(pool->methods.length() - 1);
    ASSERT_NE(orphan->bodyPosition, nullptr);
    EXPECT_EQ(verify(orphan), 1039) << lastMessage;
}

}  // namespace
// Throwing instructions that find the locals as the last one left them give the handlers
// nothing new; a handler whose range starts between them, or locals that changed, still do.
TEST_F(VerifierTest, HandlersSeeTheLocalsOfEveryThrowingInstructionTheyCover) {
    Body b;
    // 0 pushbyte 1 2 setlocal1 3 pushbyte 1 5 pushbyte 2 7 add 8 pop 9 pushbyte 1 11 coerce_s
    // 12 setlocal1 13 pushbyte 1 15 pushbyte 2 17 add 18 pop 19 returnvoid
    // 20 (first handler) pop 21 returnvoid 22 (second handler) pop 23 returnvoid
    b.code = {0x24, 0x01, 0xD5, 0x24, 0x01, 0x24, 0x02, 0xA0, 0x29, 0x24, 0x01, 0x85,
              0xD5, 0x24, 0x01, 0x24, 0x02, 0xA0, 0x29, 0x47, 0x29, 0x47, 0x29, 0x47};
    b.exceptions = {{0, 19, 20, 0, 0}, {9, 12, 22, 0, 0}};
    Recorder r;
    ASSERT_EQ(verify(b, &r), 0) << lastMessage;
    ASSERT_EQ(r.blocks.count(20), 1u);
    EXPECT_EQ(r.blocks[20].values[1].traits, itraits(kObject)) << "an int, then a String";
    ASSERT_EQ(r.blocks.count(22), 1u) << "the second handler starts after the first edge";
    EXPECT_EQ(r.blocks[22].values[1].traits, itraits(kInt));
}

}  // namespace corvex
