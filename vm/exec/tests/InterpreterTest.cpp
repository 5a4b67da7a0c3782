// Method bodies of our own, verified and run through the interpreter's entries: value
// and arithmetic opcodes at their int/double edges, branches and loops, handlers that
// catch errors raised by opcodes, and the argument-count check and coercions.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "vm/builtins/String.h"
#include "vm/core/CodeContext.h"
#include "vm/core/Domain.h"
#include "vm/core/DomainEnv.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Sampler.h"
#include "vm/core/ScopeChain.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/VTable.h"
#include "vm/exec/AbcEnv.h"
#include "vm/exec/CodeWriter.h"
#include "vm/exec/Interpreter.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/MethodSignature.h"
#include "vm/exec/PoolObject.h"
#include "vm/exec/Verifier.h"
#include "vm/core/tests/TestDebugger.h"
#include "vm/exec/tests/AbcWriter.h"
#include "vm/exec/tests/BodyBytes.h"
#include "vm/exec/tests/PreludeBlock.h"
#include "vm/exec/tests/ToplevelVMTest.h"
#include "vm/exec/tests/TraitsBindingsFixture.h"

namespace corvex {
namespace {

using test::AbcWriter;
using test::Code;
using test::concat;
using test::kAny;
using test::RV;
using test::s24;

using namespace basicprelude;

// Constant pool indexes the bodies use.
enum : uint8_t { kIntMax = 1, kIntMin = 2, kIntBig = 3 };                                  // ints
enum : uint8_t { kUintMax = 1 };                                                           // uints
enum : uint8_t { kHalf = 1, kMinusZero = 2, kTwo53 = 3, kHuge = 4, kInf = 5, kOnePt5 = 6 };  // doubles
enum : uint8_t { kStrA = 1, kStr12 = 2, kNameE = 3 };  // strings; kNameE is also multiname 1 "e"
// The multiname of a prelude class.
constexpr uint32_t typeName(PreludeClass c) { return 2 + c; }

struct InterpreterBody {
    Code code;
    uint32_t maxStack = 8, localCount = 4, maxScopeDepth = 2;
    std::vector<AbcWriter::Exception> exceptions;
    uint8_t flags = 0;
    std::vector<uint32_t> params;  // prelude classes, kAny for *
    uint32_t returnType = kAny;
    std::vector<std::pair<uint32_t, uint8_t>> options;
};

Code branch(uint8_t op, int32_t offset) {
    Code out = {op};
    Code operand = s24(offset);
    out.insert(out.end(), operand.begin(), operand.end());
    return out;
}

class InterpreterTest : public ToplevelVMTest {
protected:
    void SetUp() override {
        ToplevelVMTest::SetUp();
        roots = new KeptObjects(gc.get());
    }
    void TearDown() override {
        delete roots;
        roots = nullptr;
        ToplevelVMTest::TearDown();
    }

    // The block: the prelude classes, and one script whose initializer has the body.
    // The environment runs it; null when the block is refused.
    MethodEnv* load(const InterpreterBody& body) {
        AbcWriter w;
        w.addInt(0x7FFFFFFF);
        w.addInt(INT32_MIN);
        w.addInt(1 << 30);
        w.addUint(0xFFFFFFFFu);
        for (double d : {0.5, -0.0, 9007199254740992.0, 1e300, double(INFINITY), 1.5}) w.addDouble(d);
        w.addString("a");
        w.addString("12");
        w.addString("e");
        uint32_t pub = w.addNamespace(0x16, w.addString(""));
        EXPECT_EQ(w.qname(pub, kNameE), 1u);
        std::vector<uint32_t> names =
            writePreludeClasses(w, pub, std::vector<const char*>(std::begin(kClassNames), std::end(kClassNames)));
        AbcWriter::Method m;
        m.flags = body.flags;
        for (uint32_t p : body.params) m.params.push_back(p == kAny ? 0 : names[p]);
        m.returnType = body.returnType == kAny ? 0 : names[body.returnType];
        m.options = body.options;
        AbcWriter::Script script;
        script.init = w.addMethod(m);
        w.addScript(script);
        AbcWriter::Body b;
        b.method = script.init;
        b.maxStack = body.maxStack;
        b.localCount = body.localCount;
        b.maxScopeDepth = body.maxScopeDepth;
        b.code = body.code;
        b.exceptions = body.exceptions;
        w.addBody(b);
        std::vector<uint8_t> bytes = w.finish();

        Toplevel* toplevel = holder->toplevel;
        CaughtError e;
        pool = decodePreludeBlock(core, toplevel, bytes, kBuiltinCodes, kClassCount, &e);
        EXPECT_FALSE(e.thrown) << e.message;
        if (e.thrown) return nullptr;
        roots->objects.push_back(pool);

        MethodInfo* init = pool->scripts.get(0)->init();
        e = verifyForInterpreter(core, toplevel, init);
        EXPECT_FALSE(e.thrown) << e.message;
        if (e.thrown) return nullptr;
        EXPECT_EQ(e.message, "");

        Traits* scriptTraits = pool->scripts.get(0);
        AbcEnv* abcEnv = AbcEnv::create(gc.get(), pool, codeContext);
        VTable* vt = VTable::create(core, scriptTraits, nullptr, toplevel);
        Traits* none[] = {nullptr};
        ScopeChain* scope = ScopeChain::create(gc.get(), vt, abcEnv,
                                               ScopeTypeChain::createFromTraitsArray(gc.get(), scriptTraits, none),
                                               nullptr, core->getPublicNamespace());
        MethodEnv* env = MethodEnv::create(gc.get(), init, scope);
        for (void* o : {static_cast<void*>(abcEnv), static_cast<void*>(vt), static_cast<void*>(scope),
                        static_cast<void*>(env)})
            roots->objects.push_back(o);
        return env;
    }

    // Runs the environment's method with the given arguments and receiver (undefined
    // unless a case sets it).
    struct Outcome {
        Atom result = 0;
        CaughtError error;
    };
    Outcome call(MethodEnv* env, std::vector<Atom> args) {
        Outcome o;
        std::vector<Atom> argv = {receiver};
        argv.insert(argv.end(), args.begin(), args.end());
        Atom* a = argv.data();
        int32_t argc = int32_t(args.size());
        Atom* result = &o.result;
        o.error = catchScriptError(core, [&] { *result = env->coerceEnter(argc, a); });
        return o;
    }

    // The kind and value of an atom, as the tables write them.
    std::string describe(Atom a) {
        switch (atomKind(a)) {
            case kIntptrType:
                return "int " + std::to_string(atomGetIntptr(a));
            case kDoubleType: {
                double d = atomGetDouble(a);
                if (std::isnan(d)) return "double NaN";
                if (d == 0 && std::signbit(d)) return "double -0";
                char buf[64];
                snprintf(buf, sizeof buf, "double %.17g", d);
                return buf;
            }
            case kStringType:
                return isNull(a) ? "null string" : "string " + std::string(StringUTF8Buffer(stringOf(a)).c_str());
            case kBooleanType:
                return a == trueAtom ? "true" : "false";
            case kSpecialType:
                return "undefined";
            default:
                return isNull(a) ? "null" : "object";
        }
    }
    static String* stringOf(Atom a) { return reinterpret_cast<String*>(atomPtr(a)); }

    std::string run(const Code& code, std::vector<Atom> args = {}) {
        InterpreterBody b;
        b.code = code;
        b.params.assign(args.size(), kAny);
        return run(b, args);
    }
    std::string run(const InterpreterBody& b, std::vector<Atom> args) {
        MethodEnv* env = load(b);
        if (!env) return "not loaded";
        return outcome(env, args);
    }
    std::string outcome(MethodEnv* env, std::vector<Atom> args) {
        Outcome o = call(env, args);
        if (o.error.thrown) return "error " + std::to_string(o.error.classNumber) + " " + std::to_string(o.error.id);
        return describe(o.result);
    }
    // A loop whose backward branch is taken twice: run with a countdown of 10 towards
    // replacement, without and with an interrupt pending, it gives result each time,
    // delivers the interrupt once and counts two turns.
    void expectLoopPollsAndCounts(const InterpreterBody& loop, const char* result) {
        for (const bool interrupted : {false, true}) {
            SCOPED_TRACE(interrupted);
            MethodEnv* env = load(loop);
            ASSERT_NE(env, nullptr);
            env->method()->osrCountdown = 10;
            core->noteCountdownArmed();
            core->interrupts.clear();
            if (interrupted) core->raiseInterrupt(7);
            EXPECT_EQ(outcome(env, {}), result);
            EXPECT_EQ(core->interrupts.size(), interrupted ? 1u : 0u);
            EXPECT_EQ(env->method()->osrCountdown, 8);
            core->clearInterrupt();
        }
    }
    static std::string typeError(int32_t id) { return "error " + std::to_string(Toplevel::kTypeErrorClass) + " " + std::to_string(id); }

    Atom dbl(double d) { return core->allocDouble(d); }

    KeptObjects* roots = nullptr;
    Atom receiver = undefinedAtom;
    PoolObject* pool = nullptr;
    CodeContext* codeContext = nullptr;  // gives the block's environment its domain environment
};

const Code kGet1 = {0xD1}, kGet2 = {0xD2};

struct InterpreterCase {
    const char* what;
    Code code;
    std::vector<Atom> args;  // filled per case where needed
    std::string expected;
};

TEST_F(InterpreterTest, ValueAndArithmeticOpcodes) {
    const Atom maxInt = atomFromIntptr(kAtomMaxInt), minInt = atomFromIntptr(kAtomMinInt);
    const std::vector<InterpreterCase> cases = {
        {"pushbyte -1", {0x24, 0xFF, RV}, {}, "int -1"},
        {"pushshort 0xFFFF", {0x25, 0xFF, 0xFF, 0x03, RV}, {}, "int -1"},
        {"pushint max", {0x2D, kIntMax, RV}, {}, "int 2147483647"},
        {"pushuint max", {0x2E, kUintMax, RV}, {}, "int 4294967295"},
        {"pushdouble", {0x2F, kHalf, RV}, {}, "double 0.5"},
        {"pushstring", {0x2C, kStrA, RV}, {}, "string a"},
        {"pushnan", {0x28, RV}, {}, "double NaN"},
        {"swap", {0x24, 1, 0x24, 2, 0x2B, 0x29, RV}, {}, "int 2"},
        {"dup add", {0x24, 3, 0x2A, 0xA0, RV}, {}, "int 6"},
        {"negate 0", {0x24, 0, 0x90, RV}, {}, "double -0"},
        {"negate -2^53", concat(kGet1, {0x90, RV}), {minInt}, "double 9007199254740992"},
        {"negate 5", {0x24, 5, 0x90, RV}, {}, "int -5"},
        {"increment 2^53-1", concat(kGet1, {0x91, RV}), {maxInt}, "double 9007199254740992"},
        {"decrement -2^53", concat(kGet1, {0x93, RV}), {minInt}, "double -9007199254740992"},
        // -(2^53 - 1) steps down to the range's floor, still an integer.
        {"decrement -(2^53-1)", concat(kGet1, {0x93, RV}), {atomFromIntptr(-kAtomMaxInt)}, "int -9007199254740992"},
        {"declocal -(2^53-1)", concat(kGet1, {0xD6, 0x94, 2, 0xD2, RV}), {atomFromIntptr(-kAtomMaxInt)}, "int -9007199254740992"},
        {"decrement -(2^53-1) stored", concat(kGet1, {0x93, 0xD6, 0xD2, RV}), {atomFromIntptr(-kAtomMaxInt)}, "int -9007199254740992"},
        {"increment string", {0x2C, kStr12, 0x91, RV}, {}, "int 13"},
        {"inclocal", concat(kGet1, {0xD6, 0x92, 2, 0xD2, RV}), {atomFromIntptr(4)}, "int 5"},
        // A step stored at once into a register, as i = i + 1 is written untyped.
        {"increment stored", {0x24, 1, 0xD1, 0x91, 0xD6, 0xD2, 0xA0, RV}, {atomFromIntptr(4)}, "int 6"},
        {"decrement stored by index", concat(kGet1, {0x93, 0x63, 3, 0x62, 3, RV}), {atomFromIntptr(-7)}, "int -8"},
        {"increment 2^53-1 stored", concat(kGet1, {0x91, 0xD6, 0xD2, RV}), {maxInt}, "double 9007199254740992"},
        {"decrement -2^53 stored", concat(kGet1, {0x93, 0x63, 3, 0x62, 3, RV}), {minInt}, "double -9007199254740992"},
        {"add overflow", concat(kGet1, kGet1, {0xA0, RV}), {maxInt}, "double 18014398509481982"},
        {"add to 2^53-1", concat(kGet1, {0x24, 0, 0xA0, RV}), {maxInt}, "int 9007199254740991"},
        {"add past 2^53-1", concat(kGet1, {0x24, 1, 0xA0, RV}), {maxInt}, "double 9007199254740992"},
        {"add below -2^53", concat(kGet1, {0x24, uint8_t(-2), 0xA0, RV}), {minInt}, "double -9007199254740994"},
        {"subtract to -2^53", concat(kGet1, {0x24, 0, 0xA1, RV}), {minInt}, "int -9007199254740992"},
        {"subtract below -2^53", concat(kGet1, {0x24, 2, 0xA1, RV}), {minInt}, "double -9007199254740994"},
        {"subtract past 2^53-1", concat(kGet1, {0x24, uint8_t(-1), 0xA1, RV}), {maxInt}, "double 9007199254740992"},
        {"add int double", {0x24, 1, 0x2F, kHalf, 0xA0, RV}, {}, "double 1.5"},
        {"add string", {0x2C, kStrA, 0x24, 7, 0xA0, RV}, {}, "string a7"},
        {"subtract", {0x24, 1, 0x24, 3, 0xA1, RV}, {}, "int -2"},
        {"multiply", {0x24, 6, 0x24, 7, 0xA2, RV}, {}, "int 42"},
        // Numbers read inline; anything else converted, and each result boxed or made an int.
        {"multiply -5 * 0", {0x24, uint8_t(-5), 0x24, 0, 0xA2, RV}, {}, "double -0"},
        {"multiply doubles to an int", {0x2F, kOnePt5, 0x24, 2, 0xA2, RV}, {}, "int 3"},
        {"multiply past 2^53", concat(kGet1, {0x24, 2, 0xA2, RV}), {maxInt}, "double 18014398509481982"},
        {"multiply string", {0x2C, kStr12, 0x24, 2, 0xA2, RV}, {}, "int 24"},
        {"multiply NaN by 0", {0x28, 0x24, 0, 0xA2, RV}, {}, "double NaN"},
        {"subtract -0 - 0", {0x2F, kMinusZero, 0x24, 0, 0xA1, RV}, {}, "double -0"},
        {"subtract doubles to an int", {0x2F, kOnePt5, 0x2F, kHalf, 0xA1, RV}, {}, "int 1"},
        {"subtract from a string", {0x2C, kStr12, 0x2F, kHalf, 0xA1, RV}, {}, "double 11.5"},
        {"divide to a half", {0x24, 7, 0x24, 2, 0xA3, RV}, {}, "double 3.5"},
        {"divide to an int", {0x24, 6, 0x24, 3, 0xA3, RV}, {}, "int 2"},
        {"divide 2^53-1 by -1", concat(kGet1, {0x24, uint8_t(-1), 0xA3, RV}), {maxInt}, "double -9007199254740991"},
        {"divide 0 by -1", {0x24, 0, 0x24, uint8_t(-1), 0xA3, RV}, {}, "double -0"},
        {"divide by zero", {0x24, 1, 0x24, 0, 0xA3, RV}, {}, "double inf"},
        {"divide 1/-0", {0x24, 1, 0x2F, kMinusZero, 0xA3, RV}, {}, "double -inf"},
        {"modulo sign", {0x24, uint8_t(-7), 0x24, 3, 0xA4, RV}, {}, "int -1"},
        {"modulo -6 % 3", {0x24, uint8_t(-6), 0x24, 3, 0xA4, RV}, {}, "double -0"},
        {"modulo by 0", {0x24, 5, 0x24, 0, 0xA4, RV}, {}, "double NaN"},
        // Integer remainders on both sides of 2^31, where the division changes its width.
        {"modulo 2^31-1 % 10", concat(kGet1, kGet2, {0xA4, RV}), {atomFromIntptr(2147483647), atomFromIntptr(10)}, "int 7"},
        {"modulo 2^31 % 10", concat(kGet1, kGet2, {0xA4, RV}), {atomFromIntptr(2147483648), atomFromIntptr(10)}, "int 8"},
        {"modulo by 2^32", concat(kGet1, kGet2, {0xA4, RV}), {atomFromIntptr(4294967301), atomFromIntptr(4294967296)}, "int 5"},
        {"modulo 7 % 2^31", concat(kGet1, kGet2, {0xA4, RV}), {atomFromIntptr(7), atomFromIntptr(2147483648)}, "int 7"},
        {"modulo 2^53-1 % 2^31-1", concat(kGet1, kGet2, {0xA4, RV}), {maxInt, atomFromIntptr(2147483647)}, "int 4194303"},
        {"modulo -2^31 % -1", concat(kGet1, kGet2, {0xA4, RV}), {atomFromIntptr(-2147483648), atomFromIntptr(-1)}, "double -0"},
        {"modulo -2^53 % -1", concat(kGet1, kGet2, {0xA4, RV}), {minInt, atomFromIntptr(-1)}, "double -0"},
        {"modulo 10 % -3", concat(kGet1, kGet2, {0xA4, RV}), {atomFromIntptr(10), atomFromIntptr(-3)}, "int 1"},
        {"modulo -2^31 % 7", concat(kGet1, kGet2, {0xA4, RV}), {atomFromIntptr(-2147483648), atomFromIntptr(7)}, "int -2"},
        {"modulo doubles", {0x2F, kOnePt5, 0x2F, kHalf, 0xA4, RV}, {}, "int 0"},
        {"increment_i max", {0x2D, kIntMax, 0xC0, RV}, {}, "int -2147483648"},
        {"decrement_i min", {0x2D, kIntMin, 0xC1, RV}, {}, "int 2147483647"},
        {"increment_i double", {0x2F, kOnePt5, 0xC0, RV}, {}, "int 2"},
        {"negate_i min", {0x2D, kIntMin, 0xC4, RV}, {}, "int -2147483648"},
        {"add_i wraps", {0x2D, kIntMax, 0x24, 1, 0xC5, RV}, {}, "int -2147483648"},
        {"multiply_i wraps", {0x2D, kIntBig, 0x24, 4, 0xC7, RV}, {}, "int 0"},
        {"add_i of NaN", {0x28, 0x24, 1, 0xC5, RV}, {}, "int 1"},
        {"lshift by 33", {0x24, 1, 0x24, 33, 0xA5, RV}, {}, "int 2"},
        {"urshift -1 by 0", {0x24, uint8_t(-1), 0x24, 0, 0xA7, RV}, {}, "int 4294967295"},
        {"rshift -8 by 1", {0x24, uint8_t(-8), 0x24, 1, 0xA6, RV}, {}, "int -4"},
        {"bitnot", {0x24, 0, 0x97, RV}, {}, "int -1"},
        {"bitxor", {0x24, 6, 0x24, 3, 0xAA, RV}, {}, "int 5"},
        {"sxi1", {0x24, 3, 0x50, RV}, {}, "int -1"},
        {"sxi8", {0x25, 0xFF, 0x01, 0x51, RV}, {}, "int -1"},
        {"sxi16", {0x2E, kUintMax, 0x52, RV}, {}, "int -1"},
        {"convert_i of 1e300", {0x2F, kHuge, 0x73, RV}, {}, "int 0"},
        {"convert_i of uint max", {0x2E, kUintMax, 0x73, RV}, {}, "int -1"},
        {"convert_u of -1", {0x24, uint8_t(-1), 0x74, RV}, {}, "int 4294967295"},
        {"convert_u of NaN", {0x28, 0x74, RV}, {}, "int 0"},
        {"convert_d of int", {0x24, 3, 0x75, RV}, {}, "int 3"},
        {"convert_d of string", {0x2C, kStr12, 0x75, RV}, {}, "int 12"},
        {"convert_b of 0", {0x24, 0, 0x76, RV}, {}, "false"},
        {"convert_b of NaN", {0x28, 0x76, RV}, {}, "false"},
        {"convert_b of string", {0x2C, kStrA, 0x76, RV}, {}, "true"},
        {"convert_s of undefined", {0x21, 0x70, RV}, {}, "string undefined"},
        {"coerce_s of undefined", {0x21, 0x85, RV}, {}, "null string"},
        {"coerce_s of -0", {0x2F, kMinusZero, 0x85, RV}, {}, "string 0"},
        {"coerce_o of undefined", {0x21, 0x89, RV}, {}, "null"},
        {"convert_o of null", {0x20, 0x77, RV}, {}, typeError(1009)},
        {"convert_o of undefined", {0x21, 0x77, RV}, {}, typeError(1010)},
        {"typeof int", {0x24, 1, 0x95, RV}, {}, "string number"},
        {"typeof undefined", {0x21, 0x95, RV}, {}, "string undefined"},
        {"not", {0x24, 0, 0x96, RV}, {}, "true"},
        {"equals int double", {0x24, 1, 0x2F, kOnePt5, 0xAB, RV}, {}, "false"},
        {"equals string int", {0x2C, kStr12, 0x24, 12, 0xAB, RV}, {}, "true"},
        {"strictequals string int", {0x2C, kStr12, 0x24, 12, 0xAC, RV}, {}, "false"},
        {"equals NaN NaN", {0x28, 0x28, 0xAB, RV}, {}, "false"},
        {"lessthan NaN", {0x28, 0x24, 1, 0xAD, RV}, {}, "false"},
        {"greaterequals NaN", {0x28, 0x24, 1, 0xB0, RV}, {}, "false"},
        {"lessequals", {0x24, 2, 0x24, 2, 0xAE, RV}, {}, "true"},
        {"greaterthan strings", {0x2C, kStrA, 0x2C, kStr12, 0xAF, RV}, {}, "true"},
        // The right side of the late type tests must be a class.
        {"istypelate of an int", {0x24, 1, 0x24, 2, 0xB3, RV}, {}, typeError(1009)},
        {"astypelate of a string", {0x24, 1, 0x2C, kStrA, 0x87, RV}, {}, typeError(1009)},
        {"istypelate of null", {0x24, 1, 0x20, 0xB3, RV}, {}, typeError(1009)},
        {"astypelate of undefined", {0x24, 1, 0x21, 0x87, RV}, {}, typeError(1010)},
        {"instanceof an int", {0x24, 1, 0x24, 2, 0xB1, RV}, {}, typeError(1040)},
        {"kill", {0x24, 9, 0xD6, 0x08, 2, 0xD2, RV}, {}, "undefined"},
        {"throw", {0x24, 9, 0x03}, {}, "error -1 0"},
    };
    for (const InterpreterCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(c.code, c.args), c.expected);
    }
}

TEST_F(InterpreterTest, BranchesAndLoops) {
    // sum = 0; i = 10; while (i > 0) { sum += i; i-- } return sum
    Code loop = {0x24, 0, 0xD5, 0x24, 10, 0xD6};
    loop = concat(loop, branch(0x10, 7), {0x09, 0xD1, 0xD2, 0xA0, 0xD5, 0xC3, 2});
    loop = concat(loop, {0xD2, 0x24, 0}, concat(branch(0x17, -14), {0xD1, RV}));
    EXPECT_EQ(run(loop), "int 55");

    // <a> <b> <branch +3> pushbyte 0 returnvalue; pushbyte 1 returnvalue
    struct BranchCase {
        const char* what;
        Code operands;
        uint8_t op;
        bool taken;
    } const cases[] = {
        {"ifnlt NaN", {0x28, 0x24, 1}, 0x0C, true},     {"iflt NaN", {0x28, 0x24, 1}, 0x15, false},
        {"ifnge NaN", {0x24, 1, 0x28}, 0x0F, true},     {"ifge NaN", {0x24, 1, 0x28}, 0x18, false},
        {"ifngt 1 2", {0x24, 1, 0x24, 2}, 0x0E, true},  {"ifgt 2 1", {0x24, 2, 0x24, 1}, 0x17, true},
        {"ifle 2 2", {0x24, 2, 0x24, 2}, 0x16, true},   {"ifnle 3 2", {0x24, 3, 0x24, 2}, 0x0D, true},
        {"iflt doubles", {0x2F, kHalf, 0x2F, kOnePt5}, 0x15, true},
        {"iflt strings", {0x2C, kStr12, 0x2C, kStrA}, 0x15, true},
        {"ifeq 1 1.0", {0x24, 1, 0x2C, kStrA, 0x29, 0x24, 1, 0x75}, 0x13, true},
        {"ifeq NaN NaN", {0x28, 0x28}, 0x13, false},    {"ifne NaN NaN", {0x28, 0x28}, 0x14, true},
        {"ifeq 12 '12'", {0x24, 12, 0x2C, kStr12}, 0x13, true},
        {"ifstricteq 12 '12'", {0x24, 12, 0x2C, kStr12}, 0x19, false},
        {"ifstrictne 12 '12'", {0x24, 12, 0x2C, kStr12}, 0x1A, true},
        {"ifstricteq null undefined", {0x20, 0x21}, 0x19, false},
        {"ifeq null undefined", {0x20, 0x21}, 0x13, true},
        {"iftrue string", {0x2C, kStrA}, 0x11, true},   {"iffalse 0", {0x24, 0}, 0x12, true},
        {"iftrue -0", {0x2F, kMinusZero}, 0x11, false},
    };
    for (const BranchCase& c : cases) {
        SCOPED_TRACE(c.what);
        Code code = concat(c.operands, branch(c.op, 3), {0x24, 0, RV, 0x24, 1, RV});
        EXPECT_EQ(run(code), c.taken ? "int 1" : "int 0");
    }
}

TEST_F(InterpreterTest, LookupswitchTakesTheCaseOrTheDefault) {
    // 0 getlocal1; 1 lookupswitch default 12, cases 15 and 18 (relative to the opcode);
    // 12 pushbyte 10 rv; 15 pushbyte 20 rv; 18 pushbyte 30 rv
    Code code = concat({0xD1}, branch(0x1B, 11), {1});
    code = concat(code, concat(s24(14), s24(17)), {0x24, 10, RV, 0x24, 20, RV, 0x24, 30, RV});
    ASSERT_EQ(code.size(), 21u);
    InterpreterBody b;
    b.code = code;
    b.params = {kInt};
    MethodEnv* env = load(b);
    ASSERT_NE(env, nullptr);
    const std::pair<Atom, const char*> cases[] = {
        {atomFromIntptr(0), "int 20"},   {atomFromIntptr(1), "int 30"},  {atomFromIntptr(2), "int 10"},
        {atomFromIntptr(-1), "int 10"},  {atomFromIntptr(INT32_MIN), "int 10"},
        // The int parameter's coercion makes the index.
        {dbl(1.75), "int 30"},           {core->nanAtom(), "int 20"},    {dbl(4294967297.0), "int 30"},
        // An integer atom is taken as it is: its low 32 bits index.
        {atomFromIntptr((int64_t(1) << 32) + 1), "int 30"},
    };
    for (const auto& [index, expected] : cases) {
        SCOPED_TRACE(describe(index));
        EXPECT_EQ(outcome(env, {index}), expected);
    }
}

TEST_F(InterpreterTest, HandlersCatchErrorsThrownByOpcodes) {
    // 0 pushbyte 5; 2 setlocal2; 3 pushbyte 1; 5 getlocal1; 6 getproperty e; 8 returnvalue;
    // 9 (target) pop; 10 getlocal2; 11 returnvalue
    const Code code = {0x24, 5, 0xD6, 0x24, 1, 0xD1, 0x66, 1, RV, 0x29, 0xD2, RV};
    struct HandlerCase {
        const char* what;
        std::vector<AbcWriter::Exception> handlers;
        std::string expected;
    } const cases[] = {
        {"covered, locals kept", {{5, 8, 9, 0, 0}}, "int 5"},
        {"range ends before the throw", {{0, 6, 9, 0, 0}}, typeError(1009)},
        {"range starts after the throw", {{8, 9, 9, 0, 0}}, typeError(1009)},
        {"wrong type first, then any", {{0, 8, 9, typeName(kString), 0}, {0, 8, 9, 0, 0}}, "int 5"},
        {"only the wrong type", {{0, 8, 9, typeName(kString), 0}}, typeError(1009)},
    };
    for (const HandlerCase& c : cases) {
        SCOPED_TRACE(c.what);
        InterpreterBody b;
        b.code = code;
        b.params = {kAny};
        b.exceptions = c.handlers;
        EXPECT_EQ(run(b, {nullObjectAtom}), c.expected);
    }

    // A thrown value reaches the handler as the only stack entry; a handler of its type
    // takes it, and a value the handler does not accept goes on to the caller.
    // 0 getlocal1; 1 throw; 2 (target) returnvalue
    InterpreterBody thrower;
    thrower.code = {0xD1, 0x03, RV};
    thrower.params = {kAny};
    thrower.exceptions = {{0, 2, 2, typeName(kString), 0}};
    MethodEnv* env = load(thrower);
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(outcome(env, {core->internStringLatin1("x")->toAtom()}), "string x");
    EXPECT_EQ(outcome(env, {atomFromIntptr(3)}), "error -1 0");
    // The frame is whole again after both: a second run behaves the same.
    EXPECT_EQ(outcome(env, {core->internStringLatin1("y")->toAtom()}), "string y");

    // With any verbose output on, taking a handler says so on the console; a value that
    // finds no handler says nothing.
    Capture console;
    core->setConsoleStream(&console);
    core->config.verbose = 0x04000000;
    EXPECT_EQ(outcome(env, {core->internStringLatin1("z")->toAtom()}), "string z");
    EXPECT_EQ(outcome(env, {atomFromIntptr(3)}), "error -1 0");
    core->config.verbose = 0;
    core->setConsoleStream(nullptr);
    EXPECT_EQ(console.text.rfind("enter ", 0), 0u) << console.text;
    const std::string tail = "() catch String\n";
    ASSERT_GE(console.text.size(), tail.size());
    EXPECT_EQ(console.text.substr(console.text.size() - tail.size()), tail) << console.text;
    EXPECT_EQ(console.text.find("enter ", 1), std::string::npos) << console.text;
}

TEST_F(InterpreterTest, ArgumentCountIsChecked) {
    // function (a:int, b:int = 2147483647): returns b
    InterpreterBody b;
    b.code = {0xD2, RV};
    b.params = {kInt, kInt};
    b.flags = 0x08;
    b.options = {{kIntMax, 0x03}};
    const std::string argError = "error " + std::to_string(Toplevel::kArgumentErrorClass) + " 1063";
    MethodEnv* env = load(b);
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(outcome(env, {}), argError);
    EXPECT_EQ(outcome(env, {atomFromIntptr(1)}), "int 2147483647");
    EXPECT_EQ(outcome(env, {atomFromIntptr(1), atomFromIntptr(2)}), "int 2");
    EXPECT_EQ(outcome(env, {atomFromIntptr(1), atomFromIntptr(2), atomFromIntptr(3)}), argError);
    // Extra arguments are taken when the method ignores them.
    b.flags |= 0x10;
    env = load(b);
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(outcome(env, {atomFromIntptr(1), atomFromIntptr(2), atomFromIntptr(3)}), "int 2");
    EXPECT_EQ(outcome(env, {}), argError);
}

TEST_F(InterpreterTest, ArgumentsAreCoercedToTheirDeclaredTypes) {
    struct CoercionCase {
        PreludeClass type;
        Atom value;
        const char* expected;
    };
    const Atom str12 = core->internStringLatin1("12")->toAtom(), strA = core->internStringLatin1("a")->toAtom();
    const CoercionCase cases[] = {
        {kInt, str12, "int 12"},          {kInt, dbl(-1.5), "int -1"},          {kInt, undefinedAtom, "int 0"},
        // Integers at both ends of the int range and just outside it.
        {kInt, atomFromIntptr(INT32_MAX), "int 2147483647"},
        {kInt, atomFromIntptr(int64_t(INT32_MAX) + 1), "int -2147483648"},
        {kInt, atomFromIntptr(INT32_MIN), "int -2147483648"},
        {kInt, atomFromIntptr(int64_t(INT32_MIN) - 1), "int 2147483647"},
        {kInt, atomFromIntptr(int64_t(1) << 52), "int 0"},
        {kInt, atomFromIntptr(-(int64_t(1) << 52) - 3), "int -3"},
        {kInt, dbl(2.0), "int 2"},
        {kUint, atomFromIntptr(-1), "int 4294967295"},                          {kUint, dbl(3.0), "int 3"},
        {kNumber, atomFromIntptr(7), "int 7"},  {kNumber, strA, "double NaN"},  {kNumber, dbl(-0.0), "double -0"},
        {kBoolean, strA, "true"},         {kBoolean, atomFromIntptr(0), "false"},
        {kObject, undefinedAtom, "null"}, {kObject, str12, "string 12"},
        {kString, atomFromIntptr(5), "string 5"},                               {kString, undefinedAtom, "null string"},
        {kString, nullObjectAtom, "null string"},
    };
    for (const CoercionCase& c : cases) {
        SCOPED_TRACE(std::string(kClassNames[c.type]) + " <- " + describe(c.value));
        InterpreterBody b;
        b.code = {0xD1, RV};
        b.params = {c.type};
        EXPECT_EQ(run(b, {c.value}), c.expected);
    }
}

TEST_F(InterpreterTest, ResultIsCoercedToTheReturnType) {
    const std::pair<PreludeClass, const char*> cases[] = {
        {kInt, "int 1"}, {kString, "string 1.5"}, {kBoolean, "true"}, {kUint, "int 1"}, {kNumber, "double 1.5"}};
    for (const auto& [type, expected] : cases) {
        SCOPED_TRACE(kClassNames[type]);
        InterpreterBody b;
        b.code = {0x2F, kOnePt5, RV};
        b.returnType = type;
        EXPECT_EQ(run(b, {}), expected);
    }
}

TEST_F(InterpreterTest, BackwardBranchesPollInterrupts) {
    // i = 3; do { i-- } while (i > 0); return i
    InterpreterBody loop;
    loop.code = concat({0x24, 3, 0xD5, 0x09, 0xC3, 1, 0xD1, 0x24, 0}, branch(0x17, -10), {0xD1, RV});
    // A forward jump polls nothing.
    InterpreterBody forward;
    forward.code = concat(branch(0x10, 0), {0x24, 1, RV});
    struct PollCase {
        const char* what;
        const InterpreterBody* body;
        bool nonInterruptible;
        int32_t reason;
        size_t interrupts;
        bool stillPending;
        std::string result;
    } const cases[] = {
        {"backward branch", &loop, false, 7, 1, false, "int 0"},
        {"non-interruptible method", &loop, true, 7, 0, true, "int 0"},
        {"forward branch", &forward, false, 7, 0, true, "int 1"},
        // Builtin code still answers safepoint requests; there is nothing to deliver.
        {"safepoint in builtin code", &loop, true, AvmCore::kSafepointInterrupt, 0, false, "int 0"},
    };
    for (const PollCase& c : cases) {
        SCOPED_TRACE(c.what);
        MethodEnv* env = load(*c.body);
        ASSERT_NE(env, nullptr);
        if (c.nonInterruptible) env->method()->flags |= MethodInfo::NON_INTERRUPTIBLE;
        core->interrupts.clear();
        core->raiseInterrupt(c.reason);
        EXPECT_EQ(outcome(env, {}), c.result);
        EXPECT_EQ(core->interrupts.size(), c.interrupts);
        // An interrupt that was not handled stays pending.
        EXPECT_EQ(core->interruptReason() != 0, c.stillPending);
        core->clearInterrupt();
    }
}

TEST_F(InterpreterTest, OnlyBackwardBranchesCountTowardsReplacement) {
    // i = 3; do { i-- } while (i > 0); return i: two backward branches taken.
    InterpreterBody jumps;
    jumps.code = concat({0x24, 3, 0xD5, 0x09, 0xC3, 1, 0xD1, 0x24, 0}, branch(0x17, -10), {0xD1, RV});
    // The same loop closed by a lookupswitch whose default goes back to the label and whose
    // case 0 leaves: two backward switches taken.
    InterpreterBody switches;
    switches.code = concat(concat({0x24, 3, 0xD5, 0x09, 0xC3, 1, 0xD1, 0x1B}, s24(-4)),
                           concat(concat({0}, s24(8)), {0xD1, RV}));
    // A countdown goes down to 0 and no further; one at 0 or below stays.
    const struct {
        const char* what;
        const InterpreterBody* body;
        int32_t start, left;
    } cases[] = {{"jumps", &jumps, 10, 8},        {"jumps", &jumps, 3, 1},  {"jumps", &jumps, 2, 0},
                 {"jumps", &jumps, 1, 0},         {"jumps", &jumps, 0, 0},  {"jumps", &jumps, -3, -3},
                 {"lookupswitch", &switches, 10, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " from " + std::to_string(c.start));
        MethodEnv* env = load(*c.body);
        ASSERT_NE(env, nullptr);
        // Set as the execution policy sets it, which tells the core that loops count.
        env->method()->osrCountdown = c.start;
        core->noteCountdownArmed();
        EXPECT_EQ(outcome(env, {}), "int 0");
        EXPECT_EQ(env->method()->osrCountdown, c.left);
    }
}

TEST_F(InterpreterTest, BackwardBranchesPollBeforeTheyCountTowardsReplacement) {
    // i = 3; do { i-- } while (i > 0); return i: two backward branches taken, the
    // interrupt raised before the first.
    InterpreterBody jumps;
    jumps.code = concat({0x24, 3, 0xD5, 0x09, 0xC3, 1, 0xD1, 0x24, 0}, branch(0x17, -10), {0xD1, RV});
    const struct {
        int32_t start, atInterrupt, left;
    } cases[] = {
        {10, 10, 8},
        // Reaching zero asks once; the count then stays at zero instead of wrapping round
        // after 2^31 more turns and asking again.
        {1, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        MethodEnv* env = load(jumps);
        ASSERT_NE(env, nullptr);
        env->method()->osrCountdown = c.start;
        core->noteCountdownArmed();
        std::vector<int32_t> seen;
        core->onInterrupt = [&](int32_t) { seen.push_back(env->method()->osrCountdown); };
        core->interrupts.clear();
        core->raiseInterrupt(7);
        EXPECT_EQ(outcome(env, {}), "int 0");
        core->onInterrupt = nullptr;
        EXPECT_EQ(seen, std::vector<int32_t>{c.atInterrupt});
        EXPECT_EQ(env->method()->osrCountdown, c.left);
    }
}

// Number results that the next instruction (or the one after a push of a local or a
// byte) takes as an operand of add, subtract, multiply or divide: every run gives what
// each instruction alone would, down to the atom's kind, -0 and the string concatenation
// of add.
TEST_F(InterpreterTest, RunsOfNumberResultsGiveWhatEachInstructionWould) {
    const Atom maxInt = atomFromIntptr(kAtomMaxInt);
    const Atom d15 = dbl(1.5), d01 = dbl(0.1), d02 = dbl(0.2), d03 = dbl(0.3);
    const Code r3 = {0x2F, kOnePt5, 0x24, 2, 0xA2}, minusZero = {0x2F, kMinusZero, 0x24, 1, 0xA2};
    const std::vector<InterpreterCase> cases = {
        {"a * b + a", {0xD1, 0xD2, 0xA2, 0xD1, 0xA0, RV}, {d15, dbl(2.5)}, "double 5.25"},
        {"sums in order", {0xD1, 0xD2, 0xA0, 0xD3, 0xA0, RV}, {d01, d02, d03}, "double 0.60000000000000009"},
        {"sum of products", {0xD1, 0xD1, 0xA2, 0xD2, 0xD2, 0xA2, 0xA0, RV}, {d15, dbl(0.5)}, "double 2.5"},
        {"ending on an int", {0x2F, kOnePt5, 0x24, 2, 0xA2, 0x24, 1, 0xA0, RV}, {}, "int 4"},
        {"+0 times -5 is -0", {0x2F, kHalf, 0x2F, kHalf, 0xA1, 0x24, uint8_t(-5), 0xA2, RV}, {}, "double -0"},
        {"-0 minus 0 is -0", {0x2F, kMinusZero, 0x24, 1, 0xA2, 0x24, 0, 0xA1, RV}, {}, "double -0"},
        {"divide by -0", {0x24, 1, 0x2F, kMinusZero, 0x2F, kHalf, 0xA2, 0xA3, RV}, {}, "double -inf"},
        {"a string below", {0x2C, kStrA, 0x2F, kOnePt5, 0x2F, kHalf, 0xA2, 0xA0, RV}, {}, "string a0.75"},
        {"a string pushed after", {0x2F, kOnePt5, 0x24, 2, 0xA2, 0x2C, kStrA, 0xA0, RV}, {}, "string 3a"},
        {"undefined pushed after", {0x2F, kOnePt5, 0x2F, kHalf, 0xA0, 0xD1, 0xA0, RV}, {undefinedAtom}, "double NaN"},
        {"an int past 32 bits below", concat(kGet1, {0x2F, kOnePt5, 0x2F, kHalf, 0xA0, 0xA0, RV}), {maxInt},
         "double 9007199254740992"},
        {"an int past 32 bits pushed", {0x2F, kOnePt5, 0x2F, kHalf, 0xA1, 0xD1, 0xA1, RV}, {maxInt},
         "int -9007199254740990"},
        {"a register by its index", {0x2F, kOnePt5, 0x2F, kHalf, 0xA3, 0x62, 1, 0xA2, RV}, {d15}, "double 4.5"},
        {"then modulo", {0x2F, kOnePt5, 0x24, 3, 0xA2, 0x24, 2, 0xA4, RV}, {}, "double 0.5"},
        {"huge times huge", {0x2F, kHuge, 0x2F, kHuge, 0xA2, 0x2F, kHuge, 0xA1, RV}, {}, "double inf"},
        // Two pushes and the instruction combining them: r op (a op b).
        {"difference of products", {0xD1, 0xD1, 0xA2, 0xD2, 0xD2, 0xA2, 0xA1, RV}, {d15, dbl(0.5)}, "int 2"},
        {"r / (1 - a)", {0x2F, kOnePt5, 0x24, 1, 0xA2, 0x24, 1, 0xD1, 0xA1, 0xA3, RV}, {d15}, "int -3"},
        {"x * x < y * 2", {0xD1, 0xD1, 0xA2, 0xD2, 0x24, 2, 0xA2, 0xAD, RV}, {d15, dbl(0.5)}, "false"},
        {"x * x + y * y <= 4", {0xD1, 0xD1, 0xA2, 0xD2, 0xD2, 0xA2, 0xA0, 0x24, 4, 0xAE, RV}, {d15, dbl(0.5)}, "true"},
        {"r + a * undefined", {0x2F, kOnePt5, 0x24, 2, 0xA2, 0xD1, 0xD2, 0xA2, 0xA0, RV}, {d15, undefinedAtom}, "double NaN"},
        {"r + a % b", {0x2F, kOnePt5, 0x24, 2, 0xA2, 0xD1, 0xD2, 0xA4, 0xA0, RV}, {atomFromIntptr(7), atomFromIntptr(4)}, "int 6"},
        {"r - (a - b) with ints", {0x24, 5, 0x2F, kHalf, 0xA2, 0xD1, 0xD2, 0xA1, 0xA1, RV}, {atomFromIntptr(-3), atomFromIntptr(2)},
         "double 7.5"},
        {"r + 0.5 - 2^53", {0x24, 3, 0x2F, kHalf, 0xA2, 0x2F, kHalf, 0xA0, 0x2F, kTwo53, 0xA1, RV}, {}, "double -9007199254740990"},
        {"r * -1 (a short)", {0x2F, kOnePt5, 0x24, 3, 0xA2, 0x25, 0xFF, 0xFF, 0x03, 0xA2, RV}, {}, "double -4.5"},
        // Relational tests end a run with a boolean; NaN fails each.
        {"x * x <= 4", {0xD1, 0xD1, 0xA2, 0x24, 4, 0xAE, RV}, {dbl(2.0000001)}, "false"},
        {"x * x <= 4 at 4", {0xD1, 0xD1, 0xA2, 0x24, 4, 0xAE, RV}, {dbl(-2.0)}, "true"},
        {"a < x * 2", {0xD1, 0x2F, kHalf, 0x24, 2, 0xA2, 0xAD, RV}, {dbl(0.5)}, "true"},
        {"a > x - 1", {0xD1, 0x2F, kHalf, 0x24, 1, 0xA1, 0xAF, RV}, {dbl(-0.5)}, "false"},
        {"NaN >= 1", {0x28, 0x24, 1, 0xA0, 0x24, 1, 0xB0, RV}, {}, "false"},
        {"a string below a test", {0x2C, kStr12, 0x2F, kHalf, 0x24, 2, 0xA2, 0xAF, RV}, {}, "true"},
        // A result below more pushes than two before the step that takes it, which leave
        // the run: r is 3, or -0.
        {"r / (a * a + b * b)", concat(r3, {0xD1, 0xD1, 0xA2, 0xD2, 0xD2, 0xA2, 0xA0, 0xA3, RV}), {d15, dbl(0.5)},
         "double 1.2"},
        {"-0 / (a * a + b * b)", concat(minusZero, {0xD1, 0xD1, 0xA2, 0xD2, 0xD2, 0xA2, 0xA0, 0xA3, RV}),
         {d15, dbl(0.5)}, "double -0"},
        {"r < a * a + b", concat(r3, {0xD1, 0xD1, 0xA2, 0xD2, 0xA0, 0xAD, RV}), {d15, dbl(0.5)}, "false"},
        {"r + (a < b * a)", concat(r3, {0xD1, 0xD2, 0xD1, 0xA2, 0xAD, 0xA0, RV}), {d15, dbl(0.5)}, "int 3"},
        {"-0 - (a < b * a)", concat(minusZero, {0xD1, 0xD2, 0xD1, 0xA2, 0xAD, 0xA1, RV}), {d15, dbl(0.5)},
         "double -0"},
        {"r + (a + b * undefined)", concat(r3, {0xD1, 0xD2, 0xD3, 0xA2, 0xA0, 0xA0, RV}), {d15, dbl(0.5), undefinedAtom},
         "double NaN"},
        {"r + (a * a + a string)", concat(r3, {0xD1, 0xD1, 0xA2, 0x2C, kStrA, 0xA0, 0xA0, RV}), {d15}, "string 32.25a"},
        {"r / (a * (b + a * b))", concat(r3, {0xD1, 0xD2, 0xD1, 0xD2, 0xA2, 0xA0, 0xA2, 0xA3, RV}), {d15, dbl(0.5)},
         "double 1.6000000000000001"},
    };
    for (const InterpreterCase& c : cases) {
        SCOPED_TRACE(c.what);
        InterpreterBody b;
        b.code = c.code;
        b.params.assign(c.args.size(), kAny);
        EXPECT_EQ(run(b, c.args), c.expected);
    }
}

// The line after a run stored into a register, started as a run of its own where a double
// is pushed first, gives what each instruction would: integers, strings, undefined and big
// integers leave the instructions to themselves, and the register just written reads back
// its new value. Each case runs in the plain frame and in one with a handler.
TEST_F(InterpreterTest, TheLineAfterAStoredRunGivesWhatEachInstructionWould) {
    const Atom d25 = dbl(2.5), d05 = dbl(0.5), d3 = dbl(3), d75 = dbl(7.5);
    const Atom intMax = atomFromIntptr(INT32_MAX), one = atomFromIntptr(1);
    // r4 = a1 * 0.5: a run (a1 a double) stored into register 4.
    const Code stored = {0xD1, 0x2F, kHalf, 0xA2, 0x63, 4};
    const std::vector<InterpreterCase> cases = {
        {"two pushes", concat(stored, {0xD2, 0xD3, 0xA1, RV}), {d3, d25, d05}, "int 2"},
        {"the register just stored", concat(stored, {0x62, 4, 0x24, 3, 0xA0, RV}), {d3}, "double 4.5"},
        {"three pushes", concat(stored, {0x62, 4, 0xD2, 0xD3, 0xA2, 0xA0, RV}), {d3, d25, d05}, "double 2.75"},
        {"a double by an int", concat(stored, {0xD2, 0x24, 3, 0xA4, RV}), {d3, d75}, "double 1.5"},
        {"two ints", concat(stored, {0xD2, 0xD3, 0xA0, RV}), {d3, intMax, one}, "int 2147483648"},
        {"two ints under a third push", concat(stored, {0xD2, 0xD2, 0xD3, 0xA0, 0xA0, RV}), {d3, intMax, one},
         "int 4294967295"},
        {"an int first", concat(stored, {0xD2, 0x2F, kHalf, 0xA0, RV}), {d3, atomFromIntptr(kAtomMaxInt)},
         "double 9007199254740992"},
        {"an int past 32 bits second", concat(stored, {0x62, 4, 0xD2, 0xA1, RV}), {d3, atomFromIntptr(kAtomMaxInt)},
         "double -9007199254740990"},
        {"undefined first", concat(stored, {0xD2, 0xD3, 0xA2, RV}), {d3, undefinedAtom, d05}, "double NaN"},
        {"undefined second", concat(stored, {0x62, 4, 0xD2, 0xA2, RV}), {d3, undefinedAtom}, "double NaN"},
        {"a string", concat(stored, {0x2C, kStrA, 0xD2, 0xA0, RV}), {d3, d05}, "string a0.5"},
        {"a string as the third push", concat(stored, {0xD2, 0xD3, 0x2C, kStrA, 0xA0, 0xA0, RV}), {d3, d25, d05},
         "string 2.50.5a"},
        {"three pushes and a comparison", concat(stored, {0x62, 4, 0xD2, 0xD3, 0xAD, RV}), {d3, d05, d25}, "true"},
        {"a copy of the register", concat(stored, {0x62, 4, 0x63, 5, 0x62, 5, RV}), {d3}, "double 1.5"},
        {"a line after the next", concat(stored, {0xD2, 0xD3, 0xA2, 0x63, 5, 0x62, 5, 0x62, 4, 0xA0, RV}),
         {d3, d25, d05}, "double 2.75"},
    };
    for (const InterpreterCase& c : cases) {
        for (const bool handler : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (handler ? " with a handler" : ""));
            InterpreterBody b;
            b.code = c.code;
            b.localCount = 6;
            b.params.assign(3, kAny);
            if (handler) {
                // Covers the body; its target returns the thrown value.
                const uint32_t end = uint32_t(b.code.size());
                b.code.push_back(RV);
                b.exceptions = {{0, end, end, 0, 0}};
            }
            std::vector<Atom> args = c.args;
            args.resize(3, undefinedAtom);
            EXPECT_EQ(run(b, args), c.expected);
        }
    }

    // A loop of such lines on registers that keep their own cells, as a numeric loop
    // body: four times r2 = r2 * 1.5 and r3 = r3 + r2 * 0.5, then r3 + r2 + 0.
    InterpreterBody loop;
    loop.params = {kAny};
    loop.localCount = 5;
    loop.code = concat({0xD1, 0xD6, 0x2F, kOnePt5, 0xD7, 0x24, 4, 0x63, 4, 0x09,
                        0xD2, 0x2F, kOnePt5, 0xA2, 0xD6, 0xD3, 0xD2, 0x2F, kHalf, 0xA2, 0xA0, 0xD7,
                        0xC3, 4, 0x62, 4, 0x24, 0},
                       branch(0x17, -23), {0xD3, 0xD2, 0xA0, 0x24, 0, 0xA0, RV});
    ASSERT_EQ(frameNumberRegisters(loop.code.data(), uint32_t(loop.code.size())) & 0b1100, 0b1100u);
    double r2 = 0.75, r3 = 1.5;
    for (int i = 0; i < 4; i++) {
        r2 = r2 * 1.5;
        r3 = r3 + r2 * 0.5;
    }
    char expected[64];
    std::snprintf(expected, sizeof expected, "double %.17g", r3 + r2 + 0);
    const Atom arg = dbl(0.75);
    MethodEnv* env = load(loop);
    ASSERT_NE(env, nullptr);
    for (int call = 0; call < 2; call++) {
        SCOPED_TRACE(call);
        EXPECT_EQ(outcome(env, {arg}), expected);
        EXPECT_EQ(describe(arg), "double 0.75");
        EXPECT_EQ(*pool->doubles.get(kOnePt5), 1.5);
        EXPECT_EQ(*pool->doubles.get(kHalf), 0.5);
    }
}

// An iflt just after a pushint compares an integer below the constant at once; any other
// value takes the comparison's general path. The value under the two stays in place.
TEST_F(InterpreterTest, AnIfltAfterAPushintComparesAsAlone) {
    // 7, arg; pushint 2^30; iflt skips "+ 100": 7 when taken, 107 when not.
    const Code code = concat({0x24, 7, 0xD1, 0x2D, kIntBig}, branch(0x15, 3), {0x24, 100, 0xA0, RV});
    const struct {
        const char* what;
        Atom arg;
        const char* expected;
    } cases[] = {
        {"a small int", atomFromIntptr(5), "int 7"},
        {"the constant itself", atomFromIntptr(1 << 30), "int 107"},
        {"one above", atomFromIntptr((1 << 30) + 1), "int 107"},
        {"the least int atom", atomFromIntptr(kAtomMinInt), "int 7"},
        {"an int atom past 32 bits", atomFromIntptr(int64_t(1) << 40), "int 107"},
        {"a double below", dbl(0.5), "int 7"},
        {"NaN", dbl(std::nan("")), "int 107"},
        {"undefined", undefinedAtom, "int 107"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InterpreterBody b;
        b.code = code;
        b.params = {kAny};
        MethodEnv* env = load(b);
        ASSERT_NE(env, nullptr);
        EXPECT_EQ(outcome(env, {c.arg}), c.expected);
    }
    // A loop closed by the two polls and counts at its backward branch: i from 2^30 - 3
    // while i < 2^30, two backward branches taken.
    InterpreterBody loop;
    loop.code = concat({0x2D, kIntBig, 0x24, 3, 0xA1, 0xD5, 0x09, 0xC2, 1, 0xD1, 0x2D, kIntBig}, branch(0x15, -10),
                       {0xD1, RV});
    expectLoopPollsAndCounts(loop, "int 1073741824");
}

// A comparison whose result an iftrue or iffalse takes at once branches as the two
// instructions would one after the other, at every kind of operand, and a backward one
// polls and counts as any backward branch.
TEST_F(InterpreterTest, AComparisonAndTheBranchAfterItGiveWhatEachWould) {
    const uint8_t kEquals = 0xAB, kStrictEquals = 0xAC;
    const uint8_t kLessThan = 0xAD, kLessEquals = 0xAE, kGreaterThan = 0xAF, kGreaterEquals = 0xB0;
    const uint8_t kIfTrue = 0x11, kIfFalse = 0x12;
    // <a> <b> <test> <branch +3> pushbyte 0 returnvalue; pushbyte 1 returnvalue
    const struct {
        const char* what;
        Code operands;
        uint8_t test;
        bool result;
    } cases[] = {
        {"1 < 2", {0x24, 1, 0x24, 2}, kLessThan, true},
        {"2 < 2", {0x24, 2, 0x24, 2}, kLessThan, false},
        {"2 <= 2", {0x24, 2, 0x24, 2}, kLessEquals, true},
        {"3 > 2", {0x24, 3, 0x24, 2}, kGreaterThan, true},
        {"1 >= 2", {0x24, 1, 0x24, 2}, kGreaterEquals, false},
        {"NaN < 1", {0x28, 0x24, 1}, kLessThan, false},
        {"NaN >= 1", {0x28, 0x24, 1}, kGreaterEquals, false},
        {"0.5 < 1.5", {0x2F, kHalf, 0x2F, kOnePt5}, kLessThan, true},
        {"'12' < 'a'", {0x2C, kStr12, 0x2C, kStrA}, kLessThan, true},
        {"'12' > 2", {0x2C, kStr12, 0x24, 2}, kGreaterThan, true},
        {"undefined <= 0", {0x21, 0x24, 0}, kLessEquals, false},
        {"12 == '12'", {0x24, 12, 0x2C, kStr12}, kEquals, true},
        {"12 === '12'", {0x24, 12, 0x2C, kStr12}, kStrictEquals, false},
        {"NaN == NaN", {0x28, 0x28}, kEquals, false},
        {"null == undefined", {0x20, 0x21}, kEquals, true},
        {"null === undefined", {0x20, 0x21}, kStrictEquals, false},
        {"2 === 2", {0x24, 2, 0x24, 2}, kStrictEquals, true},
    };
    for (const auto& c : cases) {
        for (const uint8_t op : {kIfTrue, kIfFalse}) {
            SCOPED_TRACE(std::string(c.what) + (op == kIfTrue ? " iftrue" : " iffalse"));
            Code code = concat(concat(c.operands, {c.test}), branch(op, 3), {0x24, 0, RV, 0x24, 1, RV});
            EXPECT_EQ(run(code), c.result == (op == kIfTrue) ? "int 1" : "int 0");
            // After a dup, as a || b leaves it: a taken branch keeps the result, returned
            // at the target; one not taken drops it and returns 0.
            code = concat(concat(c.operands, {c.test, 0x2A}), branch(op, 3), {0x29, 0x24, 0, RV});
            EXPECT_EQ(run(code), c.result != (op == kIfTrue) ? "int 0" : c.result ? "true" : "false");
        }
        // The result stays a value of its own where no branch takes it.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(concat(c.operands, {c.test, RV})), c.result ? "true" : "false");
    }

    // An iffalse that is a jump's target takes the value the jump brings, not a test's:
    // pushtrue; jump L; pushbyte 2; pushbyte 1; lessthan; L: iffalse +3; 0; 1.
    EXPECT_EQ(run(concat(concat({0x26}, branch(0x10, 5)), concat({0x24, 2, 0x24, 1, kLessThan},
                                                                   concat(branch(kIfFalse, 3), {0x24, 0, RV, 0x24, 1, RV})))),
              "int 0");

    // i = 3; do { i-- } while (0 < i); return i.
    InterpreterBody loop;
    loop.code = concat({0x24, 3, 0xD5, 0x09, 0xC3, 1, 0x24, 0, 0xD1, kLessThan}, branch(kIfTrue, -11), {0xD1, RV});
    expectLoopPollsAndCounts(loop, "int 0");
}

// A register keeps Numbers in cells of its own only while every read of it is used up by
// an instruction that makes a new value; any other use of a read, or a read that the
// walk cannot follow, leaves the register to new cells.
TEST(InterpreterFrameNumbers, ARegisterKeepsItsCellsOnlyWhileNoReadLetsItGo) {
    const struct {
        const char* what;
        Code code;
        uint64_t kept, notKept;  // registers that must be kept, and that must not
    } cases[] = {
        {"a sum stored back", {0xD1, 0xD2, 0xA0, 0xD5}, 0b110, 0},
        {"a product under a sum", {0xD1, 0xD2, 0xD3, 0xA2, 0xA0, 0xD5}, 0b1110, 0},
        {"a register by its index", {0x62, 5, 0x24, 1, 0xA0, 0xD5}, 1 << 5, 0},
        {"a comparison branch", concat({0xD1, 0xD2}, branch(0x15, 0)), 0b110, 0},
        {"a convert_d before the sum", {0xD1, 0x75, 0xD2, 0xA0, 0xD5}, 0b110, 0},
        {"stored into another register", {0xD1, 0xD6}, 1 << 2, 0b10},
        {"converted, then stored", {0xD1, 0x75, 0xD6}, 0, 0b10},
        {"returned", {0xD1, RV}, 0, 0b10},
        {"duplicated", {0xD1, 0x2A, 0xA0, 0xD6}, 0, 0b10},
        {"on the stack at a branch", concat({0xD1, 0xD2, 0xD3}, branch(0x11, 0), {0xA0, 0xD5}), 1 << 3, 0b110},
        {"enumerated", {0x32, 1, 2, 0x29}, 0, 0b110},
        {"at the code's end", {0xD1}, 0, 0b10},
        // Unreachable bytes that a reading from the start would decode as a pushbyte,
        // taking the read as its operand, hide nothing.
        {"after a byte no path reaches", concat(branch(0x10, 1), {0x24, 0xD1, 0xD6}), 0, 0b10},
        {"a register past 62", {0x62, 63, 0x24, 1, 0xA0}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t kept = frameNumberRegisters(c.code.data(), uint32_t(c.code.size()));
        EXPECT_EQ(kept & c.kept, c.kept);
        EXPECT_EQ(kept & c.notKept, 0u);
        EXPECT_EQ(kept >> 63, 0u);
    }
}

// A register that keeps its own cells gives the Numbers that new cells would, and never
// writes into a cell it did not make: the pool's constant it started with, nor the
// caller's argument, in a later call as in the first.
TEST_F(InterpreterTest, RegistersThatKeepTheirCellsChangeNoOtherValue) {
    const Atom arg = dbl(0.5);
    // r1 = arg; r2 = 1.5; four times: r2 = r2 * 1.5 + r1 * 0.5 and r1 = r1 * 3; the
    // result is r2 + r1 + 0 (a sum, so that neither register's read is returned).
    InterpreterBody b;
    b.params = {kAny};
    b.localCount = 4;
    b.code = concat({0x2F, kOnePt5, 0xD6, 0x24, 4, 0xD7, 0x09,
                     0xD2, 0x2F, kOnePt5, 0xA2, 0xD1, 0x2F, kHalf, 0xA2, 0xA0, 0xD6,
                     0xD1, 0x24, 3, 0xA2, 0xD5, 0xC3, 3, 0xD3, 0x24, 0},
                    branch(0x17, -25), {0xD2, 0xD1, 0xA0, 0x24, 0, 0xA0, RV});
    ASSERT_NE(frameNumberRegisters(b.code.data(), uint32_t(b.code.size())) & 0b110, 0u);
    // What the loop gives, worked out here in the same order.
    double r1 = 0.5, r2 = 1.5;
    for (int i = 0; i < 4; i++) {
        r2 = r2 * 1.5 + r1 * 0.5;
        r1 = r1 * 3;
    }
    char expected[64];
    std::snprintf(expected, sizeof expected, "double %.17g", r2 + r1 + 0);
    MethodEnv* env = load(b);
    ASSERT_NE(env, nullptr);
    for (int call = 0; call < 2; call++) {
        SCOPED_TRACE(call);
        EXPECT_EQ(outcome(env, {arg}), expected);
        EXPECT_EQ(describe(arg), "double 0.5");
        EXPECT_EQ(*pool->doubles.get(kOnePt5), 1.5);
    }
}

// While a sampler samples, a loop's backward branch answers its request for a sample
// (which clears it); once it stops, a loop's turn has nothing to poll again.
TEST_F(InterpreterTest, BackwardBranchesSampleWhileASamplerSamples) {
    // i = 3; do { i-- } while (i > 0); return i
    InterpreterBody loop;
    loop.code = concat({0x24, 3, 0xD5, 0x09, 0xC3, 1, 0xD1, 0x24, 0}, branch(0x17, -10), {0xD1, RV});
    MethodEnv* env = load(loop);
    ASSERT_NE(env, nullptr);
    Sampler* s = core->sampler = core->createSampler();
    s->setTickThreadEnabled(false);
    s->initSampling();
    s->startSampling();
    ASSERT_TRUE(s->isSampling());
    s->takeSampleFlag = 1;
    EXPECT_EQ(outcome(env, {}), "int 0");
    EXPECT_EQ(s->takeSampleFlag.load(), 0);
    s->stopSampling();
    EXPECT_FALSE(core->loopPollPending());
    core->sampler = nullptr;
    delete s;
}

// A register operand of two bytes (150) is read whole and the next instruction starts
// after both, for each instruction that takes one and for a Number run that reads or
// stores such a register.
TEST_F(InterpreterTest, RegisterOperandsOfTwoBytesAreSteppedPastWhole) {
    const Code set150 = {0x63, 0x96, 0x01}, get150 = {0x62, 0x96, 0x01};
    const Code five = concat({0x24, 5}, set150);
    const struct {
        const char* what;
        Code code;
        const char* expected;
    } cases[] = {
        {"setlocal, getlocal", concat({five, get150, {RV}}), "int 5"},
        {"inclocal_i", concat({five, {0xC2, 0x96, 0x01}, get150, {RV}}), "int 6"},
        {"declocal_i", concat({five, {0xC3, 0x96, 0x01}, get150, {RV}}), "int 4"},
        {"inclocal", concat({five, {0x92, 0x96, 0x01}, get150, {RV}}), "int 6"},
        {"declocal", concat({five, {0x94, 0x96, 0x01}, get150, {RV}}), "int 4"},
        {"kill", concat({five, {0x08, 0x96, 0x01}, get150, {RV}}), "undefined"},
        {"a Number run stored", concat({{0x2F, kOnePt5, 0x2F, kHalf, 0xA0}, set150, get150, {RV}}), "int 2"},
        {"a Number run reading it", concat({five, {0x2F, kOnePt5, 0x2F, kHalf, 0xA0}, get150, {0xA2, RV}}), "int 10"},
        {"a short of three bytes", concat({{0x25, 0x80, 0x80, 0x02}, set150, get150, {RV}}), "int -32768"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InterpreterBody b;
        b.code = c.code;
        b.localCount = 160;
        EXPECT_EQ(run(b, {}), c.expected);
    }
}

TEST(InterpreterOperands, HandlersReadOperandsOnlyForTheirOwnOpcode) {
    static const uint8_t code[4] = {0x24, 5, 0x2C, 1};
    const struct {
        uint32_t dispatched, own;
        const uint8_t* expected;
    } cases[] = {
        {0x24, 0x24, code + 1}, {0x2C, 0x2C, code + 1}, {0x2C, 0x24, nullptr},
        {0x24, 0x2C, nullptr},  {0x00, 0xF3, nullptr},  {0xFF, 0x01, nullptr},
        {0x01, 0xFF, nullptr},  {0xF3, 0xF3, code + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.dispatched) + " in " + std::to_string(c.own));
        EXPECT_EQ(operandAddress(code + 1, c.dispatched, c.own), c.expected);
    }
}

TEST_F(InterpreterTest, ScopeCallAndSlotOpcodes) {
    const Atom strA = core->internStringLatin1("a")->toAtom();
    const std::vector<InterpreterCase> cases = {
        // With no outer scopes the first pushed scope is the global scope.
        {"global scope", {0xD1, 0x30, 0x64, RV}, {strA}, "string a"},
        // Popped back to no scope, the global scope is the next one pushed.
        {"global scope of a later with", {0xD1, 0x30, 0x1D, 0x2C, kStr12, 0x1C, 0x64, RV}, {strA}, "string 12"},
        {"getscopeobject", {0xD1, 0x30, 0x65, 0, RV}, {strA}, "string a"},
        {"pushscope null", {0xD1, 0x30, 0x47}, {nullObjectAtom}, typeError(1009)},
        {"pushwith undefined", {0xD1, 0x1C, 0x47}, {undefinedAtom}, typeError(1010)},
        {"call on undefined", {0xD1, 0x20, 0x41, 0, RV}, {undefinedAtom}, typeError(1006)},
        {"construct on a number", {0xD1, 0x42, 0, RV}, {atomFromIntptr(1)}, typeError(1007)},
        {"callproperty on null", {0xD1, 0x46, 1, 0, RV}, {nullObjectAtom}, typeError(1009)},
        {"setproperty on undefined", {0xD1, 0x24, 1, 0x61, 1, 0x47}, {undefinedAtom}, typeError(1010)},
    };
    for (const InterpreterCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(c.code, c.args), c.expected);
    }
}

// The call's entry pushes a first getlocal0 pushscope of an object itself; any other
// receiver takes pushscope's own checks.
TEST_F(InterpreterTest, AFirstPushOfTheReceiverAsScopeChecksItsValue) {
    const Atom strA = core->internStringLatin1("a")->toAtom();
    const struct {
        const char* what;
        Atom receiver;
        Code code;
        std::string expected;
    } cases[] = {
        {"undefined", undefinedAtom, {0xD0, 0x30, 0x47}, typeError(1010)},
        {"null", nullObjectAtom, {0xD0, 0x30, 0x47}, typeError(1009)},
        {"an int as scope", atomFromIntptr(5), {0xD0, 0x30, 0x65, 0, RV}, "int 5"},
        {"an int as global scope", atomFromIntptr(5), {0xD0, 0x30, 0x64, RV}, "int 5"},
        {"a string as scope", strA, {0xD0, 0x30, 0x65, 0, RV}, "string a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        receiver = c.receiver;
        EXPECT_EQ(run(c.code), c.expected);
    }
}

TEST_F(InterpreterTest, VerboseTraceShowsFramesAndAShortenedDeepStack) {
    for (int depth : {21, 22}) {
        SCOPED_TRACE(depth);
        InterpreterBody b;
        b.maxStack = 22;
        for (int i = 0; i < depth; i++) b.code.insert(b.code.end(), {0x24, uint8_t(i)});
        b.code.push_back(RV);
        MethodEnv* env = load(b);
        ASSERT_NE(env, nullptr);
        Capture console;
        core->setConsoleStream(&console);
        core->config.verbose |= 0x10000000;
        const std::string result = outcome(env, {});
        core->config.verbose = 0;
        core->setConsoleStream(nullptr);
        EXPECT_EQ(result, "int " + std::to_string(depth - 1));
        const std::string& t = console.text;
        EXPECT_EQ(t.compare(0, 7, "interp "), 0) << t;
        EXPECT_NE(t.find("\nexit "), std::string::npos);
        // The first line: the receiver and the locals, no scopes, an empty stack.
        EXPECT_NE(t.find("                          [undefined undefined undefined undefined] {} ()\n  0:"),
                  std::string::npos)
            << t;
        const size_t last = t.rfind("] {} (");
        ASSERT_NE(last, std::string::npos);
        const std::string stack = t.substr(last + 6, t.find(')', last) - last - 6);
        if (depth == 22)
            EXPECT_EQ(stack.compare(0, 7, "...1: 1"), 0) << stack;
        else
            EXPECT_EQ(stack.compare(0, 2, "0 "), 0) << stack;
        EXPECT_EQ(stack.substr(stack.size() - 3), " " + std::to_string(depth - 1));
    }
}

TEST_F(InterpreterTest, VerboseTraceNamesTheSourceLineUnderADebugger) {
    // debugfile "a"; debugline 7; pushbyte 1; returnvalue
    InterpreterBody b;
    b.code = {0xF1, kStrA, 0xF0, 7, 0x24, 1, RV};
    for (bool withDebugger : {false, true}) {
        SCOPED_TRACE(withDebugger);
        MethodEnv* env = load(b);
        ASSERT_NE(env, nullptr);
        Capture console;
        core->setConsoleStream(&console);
        core->debugger = withDebugger ? TestDebugger::create(core) : nullptr;
        core->config.verbose |= 0x10000000;
        const std::string result = outcome(env, {});
        core->config.verbose = 0;
        core->debugger = nullptr;
        core->setConsoleStream(nullptr);
        EXPECT_EQ(result, "int 1");
        // The instructions after debugline carry the place; nothing does without a debugger.
        const bool marked = console.text.find("  [a:7] 4:") != std::string::npos;
        EXPECT_EQ(marked, withDebugger) << console.text;
    }
}

struct MemoryContext : CodeContext {
    DomainEnv* env = nullptr;
    DomainEnv* domainEnv() const override { return env; }
    BugCompatibility* bugCompatibility() const override { return nullptr; }
};

TEST_F(InterpreterTest, DomainMemoryIsRangeChecked) {
    MemoryContext context;
    context.env = DomainEnv::create(core, Domain::create(core, nullptr), nullptr);
    roots->objects.push_back(context.env);
    ASSERT_EQ(context.env->globalMemorySize, DomainEnv::kScratchSize);
    codeContext = &context;
    const Code at1016 = {0x25, 0xF8, 0x07}, at1020 = {0x25, 0xFC, 0x07}, at1021 = {0x25, 0xFD, 0x07},
               at1022 = {0x25, 0xFE, 0x07}, at1023 = {0x25, 0xFF, 0x07}, atMinus1 = {0x24, 0xFF};
    const std::string rangeError = "error " + std::to_string(Toplevel::kRangeErrorClass) + " 1506";
    const std::vector<InterpreterCase> cases = {
        {"si32 li32 at size - 4", concat(concat({0x2D, kIntMin}, at1020, {0x3C}), at1020, {0x37, RV}), {},
         "int -2147483648"},
        {"li32 at size - 3", concat(at1021, {0x37, RV}), {}, rangeError},
        {"li8 at -1", concat(atMinus1, {0x35, RV}), {}, rangeError},
        {"si8 at -1", concat({0x24, 1}, atMinus1, {0x3A, 0x47}), {}, rangeError},
        {"si16 li16 at size - 2", concat(concat({0x24, 0xFF}, at1022, {0x3B}), at1022, {0x36, RV}), {},
         "int 65535"},
        {"li16 at size - 1", concat(at1023, {0x36, RV}), {}, rangeError},
        {"sf64 lf64 at size - 8", concat(concat({0x2F, kOnePt5}, at1016, {0x3E}), at1016, {0x39, RV}), {},
         "double 1.5"},
        {"sf32 lf32", concat(concat({0x2F, kHalf}, at1020, {0x3D}), at1020, {0x38, RV}), {}, "double 0.5"},
        {"lf64 at size - 7", concat({0x25, 0xF9, 0x07}, {0x39, RV}), {}, rangeError},
    };
    for (const InterpreterCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(c.code, c.args), c.expected);
    }
    codeContext = nullptr;
}

}  // namespace
}  // namespace corvex
