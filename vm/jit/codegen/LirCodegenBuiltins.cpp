// Calls of a few final methods of the builtin pool, written as a direct call of a typed
// helper or a few instructions inline. Which form is taken depends on the method, the
// argument count and what the code writer knows of the argument values: a Number that is
// an int converted, a constant with an exact int value. A receiver that may be null goes
// the general way at run time, which raises the interpreter's error.
#include <cmath>
#include <cstring>

#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/BuiltinType.h"
#include "vm/core/CatchException.h"
#include "vm/core/Traits.h"
#include "vm/core/TraitsBindings.h"
#include "vm/exec/FrameState.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/MethodSignature.h"
#include "vm/exec/OperationHelpers.h"
#include "vm/exec/PoolObject.h"
#include "vm/jit/codegen/BuiltinHelpers.h"
#include "vm/jit/codegen/JitHelpers.h"
#include "vm/jit/codegen/LirCodegen.h"

namespace corvex {
namespace {

using jit::kOther;
constexpr int32_t kUnused = BUILTIN_none;

enum class Owner : uint8_t { None, Global, String, Math };
enum class Inline : uint8_t { None, IsNaN, Length, IntMin, IntMax };

using Helper = const CallDescriptor jit::BuiltinHelperTable::*;

struct Record {
    Owner owner;
    const char* name;
    uint32_t argc;
    // The builtin type asked of the last argument, and of the one before it.
    int32_t types[2];
    Helper helper;
    Inline handler;
};

using T = jit::BuiltinHelperTable;
constexpr int32_t N = BUILTIN_number, I = BUILTIN_int, U = BUILTIN_uint;

// Records of one method and count are consecutive; the first that fits is taken, so the
// narrower index types come first.
const Record kRecords[] = {
    {Owner::None, nullptr, 1, {kUnused, kUnused}, nullptr, Inline::None},
    {Owner::Global, "isNaN", 1, {N, kUnused}, nullptr, Inline::IsNaN},
    {Owner::String, "charCodeAt", 1, {U, kUnused}, &T::String_charCodeAtDU, Inline::None},
    {Owner::String, "charCodeAt", 1, {I, kUnused}, &T::String_charCodeAtDI, Inline::None},
    {Owner::String, "charCodeAt", 1, {N, kUnused}, &T::String_charCodeAtDD, Inline::None},
    {Owner::String, "charAt", 1, {U, kUnused}, &T::String_charAtU, Inline::None},
    {Owner::String, "charAt", 1, {I, kUnused}, &T::String_charAtI, Inline::None},
    {Owner::String, "charAt", 1, {N, kUnused}, &T::String_charAtD, Inline::None},
    {Owner::String, "length", 0, {kUnused, kUnused}, nullptr, Inline::Length},
    {Owner::Math, "acos", 1, {N, kUnused}, &T::Math_acos, Inline::None},
    {Owner::Math, "asin", 1, {N, kUnused}, &T::Math_asin, Inline::None},
    {Owner::Math, "atan", 1, {N, kUnused}, &T::Math_atan, Inline::None},
    {Owner::Math, "ceil", 1, {N, kUnused}, &T::Math_ceil, Inline::None},
    {Owner::Math, "cos", 1, {N, kUnused}, &T::Math_cos, Inline::None},
    {Owner::Math, "exp", 1, {N, kUnused}, &T::Math_exp, Inline::None},
    {Owner::Math, "floor", 1, {N, kUnused}, &T::Math_floor, Inline::None},
    {Owner::Math, "log", 1, {N, kUnused}, &T::Math_log, Inline::None},
    {Owner::Math, "round", 1, {N, kUnused}, &T::Math_round, Inline::None},
    {Owner::Math, "sin", 1, {N, kUnused}, &T::Math_sin, Inline::None},
    {Owner::Math, "sqrt", 1, {N, kUnused}, &T::Math_sqrt, Inline::None},
    {Owner::Math, "tan", 1, {N, kUnused}, &T::Math_tan, Inline::None},
    {Owner::Math, "atan2", 2, {N, N}, &T::Math_atan2, Inline::None},
    {Owner::Math, "pow", 2, {N, N}, &T::Math_pow, Inline::None},
    {Owner::Math, "abs", 1, {N, kUnused}, &T::Math_abs, Inline::None},
    {Owner::Math, "min", 2, {I, I}, nullptr, Inline::IntMin},
    {Owner::Math, "max", 2, {I, I}, nullptr, Inline::IntMax},
    {Owner::Math, "_min", 2, {I, I}, nullptr, Inline::IntMin},
    {Owner::Math, "_max", 2, {I, I}, nullptr, Inline::IntMax},
};
constexpr int32_t kRecordCount = int32_t(sizeof kRecords / sizeof kRecords[0]);
static_assert(kRecordCount == 28);

// An exact int32 value (not -0) of a double constant.
bool exactInt(const LirIns* v, int32_t* out) {
    if (!v->isop(LIR_immd)) return false;
    const double d = v->immD();
    if (!(d >= -2147483648.0 && d <= 2147483647.0) || d != std::trunc(d) || (d == 0 && std::signbit(d))) return false;
    *out = int32_t(d);
    return true;
}

// The int a Number value converts from, or the uint; null when it is neither.
LirIns* intSource(LirIns* v) { return v->isop(LIR_i2d) ? v->oprnd1() : nullptr; }
LirIns* uintSource(LirIns* v) {
    if (v->isop(LIR_ui2d)) return v->oprnd1();
    if (v->isop(LIR_q2d) && v->oprnd1()->isop(LIR_ui2uq)) return v->oprnd1()->oprnd1();
    return nullptr;
}

}  // namespace

struct LirCodegen::BuiltinCallees {
    // The method of each record, once its owner was seen.
    const MethodInfo* methods[kRecordCount] = {};
    bool resolved[4] = {};
};

namespace {

Owner ownerOf(AvmCore* core, const Traits* d) {
    if (!d) return Owner::None;
    if (d == core->builtinTraits(BUILTIN_string)) return Owner::String;
    if (d->kind == TRAITSTYPE_CLASS && d->itraits() && d->itraits() == core->builtinTraits(BUILTIN_math))
        return Owner::Math;
    if (d->kind == TRAITSTYPE_SCRIPT) return Owner::Global;
    return Owner::None;
}

}  // namespace

int32_t LirCodegen::builtinRecordOf(const MethodInfo* callee, uint32_t argc) {
    if (m_core->debugger || !callee || !callee->pool() || !callee->pool()->isBuiltin ||
        !(callee->flags & MethodInfo::FINAL))
        return -1;
    Traits* d = callee->declaringTraits();
    const Owner owner = ownerOf(m_core, d);
    if (owner == Owner::None) return -1;
    if (!m_builtins) m_builtins = m_codeArena.make<BuiltinCallees>();
    if (!m_builtins->resolved[int(owner)]) {
        // The methods by name in the owner's bindings: the pool's method numbers are the
        // builtin block's own.
        m_builtins->resolved[int(owner)] = true;
        const TraitsBindings* b = d->getTraitsBindings();
        for (int32_t r = 1; b && r < kRecordCount; r++) {
            if (kRecords[r].owner != owner) continue;
            const Binding found = b->findBinding(m_core->internConstantStringLatin1(kRecords[r].name));
            const uint32_t kind = bindingKind(found);
            if ((kind == BKIND_METHOD || kind == BKIND_GET || kind == BKIND_GETSET) && bindingId(found) < b->methodCount)
                m_builtins->methods[r] = b->getMethod(bindingId(found));
        }
    }
    for (int32_t r = 1; r < kRecordCount; r++)
        if (m_builtins->methods[r] == callee && kRecords[r].argc == argc) return r;
    return -1;
}

bool LirCodegen::builtinLike(Traits* t, Binding b, const MethodInfo* callee, uint32_t argc) {
    const TraitsBindings* tb = t->getTraitsBindings();
    if (bindingKind(b) != BKIND_METHOD || !tb || bindingId(b) >= tb->methodCount) return false;
    const int32_t named = builtinRecordOf(tb->getMethod(bindingId(b)), argc);
    const int32_t bound = builtinRecordOf(callee, argc);
    return named > 0 && bound > 0 && kRecords[named].handler != Inline::None &&
           kRecords[named].handler == kRecords[bound].handler;
}

uint32_t LirCodegen::valueKindMask(int32_t i) {
    const Traits* t = m_state->value(i).traits;
    const int32_t bt = t ? int32_t(t->builtinType) : int32_t(BUILTIN_any);
    uint32_t mask = 1u << bt;
    LirIns* v = load(i);
    int32_t k = 0;
    if (bt == BUILTIN_int && v->isop(LIR_immi) && v->immI() >= 0) mask |= 1u << BUILTIN_uint;
    if (bt == BUILTIN_number) {
        if (intSource(v)) mask |= 1u << BUILTIN_int;
        if (uintSource(v)) mask |= 1u << BUILTIN_uint;
        if (exactInt(v, &k)) mask |= (1u << BUILTIN_int) | (k >= 0 ? 1u << BUILTIN_uint : 0);
    }
    return mask;
}

LirIns* LirCodegen::loadArgAs(int32_t i, int32_t code) {
    LirIns* v = load(i);
    if (kindAt(i) == Kind::Number) {
        int32_t k = 0;
        if (code == BUILTIN_int && intSource(v)) return intSource(v);
        if (code == BUILTIN_uint && uintSource(v)) return uintSource(v);
        // The program's constant, which the code must not hold as written.
        if ((code == BUILTIN_int || code == BUILTIN_uint) && exactInt(v, &k)) return programImm(k);
        return v;
    }
    if (code == BUILTIN_number) return asDouble(i);
    return v;
}

template <class F>
void LirCodegen::joinNullPath(int32_t receiver, LirIns* self, LirIns* toSlow, LirIns* value, Kind k, F slow) {
    const Repr before = m_memory[size_t(receiver)];
    store(receiver, value);
    LirIns* done = m_w->emitBranch(LIR_j, nullptr, nullptr);
    toSlow->setBranchTarget(m_w->emit0(LIR_label));
    // The null receiver's path starts from the receiver as it was.
    takeBack(receiver, self, before);
    store(receiver, unboxTo(slow(), k));
    if (done) done->setBranchTarget(m_w->emit0(LIR_label));
    // The value depends on the path taken; the cell holds it.
    forget(receiver);
}

bool LirCodegen::trySpecialisedBuiltinCall(uint32_t argc, int32_t dispId, MethodInfo* callee) {
    const int32_t first = builtinRecordOf(callee, argc);
    if (first < 0 || argc == 0) return false;
    const int32_t sp = m_state->sp();
    const int32_t receiver = sp - int32_t(argc);
    int32_t chosen = -1;
    for (int32_t r = first; r < kRecordCount && std::strcmp(kRecords[r].name, kRecords[first].name) == 0 && kRecords[r].argc == argc;
         r++) {
        bool fits = true;
        for (uint32_t j = 0; j < argc && fits; j++) fits = (valueKindMask(sp - int32_t(j)) >> kRecords[r].types[j]) & 1;
        if (fits) {
            chosen = r;
            break;
        }
    }
    if (chosen < 0) return false;
    const Record& rec = kRecords[chosen];
    Traits* resultType = callee->getMethodSignature()->returnType;
    const Kind rk = kindOf(resultType);
    const bool nullable = m_mayBeNull == receiver;
    switch (rec.handler) {
        case Inline::IsNaN: {
            if (nullable || rk != Kind::Boolean) return false;
            LirIns* v = load(sp);
            // An int or uint converted is never NaN.
            store(receiver, intSource(v) || uintSource(v) ? imm(0) : op2(LIR_eqi, op2(LIR_eqd, v, v), imm(0)));
            return true;
        }
        case Inline::IntMin:
        case Inline::IntMax: {
            if (nullable || rk != Kind::Number) return false;
            LirIns* a = loadArgAs(sp - 1, BUILTIN_int);
            LirIns* b = loadArgAs(sp, BUILTIN_int);
            LirIns* pick = op2(rec.handler == Inline::IntMin ? LIR_lti : LIR_gti, b, a);
            store(receiver, m_w->emit1(LIR_i2d, emitChoose(m_w, pick, b, a, m_useCmov)));
            return true;
        }
        case Inline::Length:
        case Inline::None: break;
    }
    const CallDescriptor& d = jit::builtinHelpers().*rec.helper;
    const bool withReceiver = d.argCount() == int32_t(argc) + 1;
    // The helper's result must be the form the call's result type is held in.
    const LirType held = reprOf(rk) == Repr::Double ? LirType::Double : reprOf(rk) == Repr::Int ? LirType::Int32
                                                                                                  : LirType::Int64;
    if (lirResultType(callOpcodeFor(d.resultCode())) != held) return false;
    if (!withReceiver && nullable) return false;
    // Everything both paths use is read before they part.
    LirIns* args[2] = {};
    for (uint32_t j = 0; j < argc; j++) args[j] = loadArgAs(sp - int32_t(j), rec.types[j]);
    if (!withReceiver) {
        LirIns* r = argc == 1 ? call(d, {args[0]}) : call(d, {args[1], args[0]});
        store(receiver, r);
        return true;
    }
    if (kindAt(receiver) != Kind::Other) return false;
    LirIns* self = load(receiver);
    LirIns* p = op2(LIR_andq, self, immq(~uint64_t(kAtomTagMask)));
    // The general call of a null receiver raises the interpreter's error before it looks at
    // the arguments: a dead end, after which the helper's result is the value.
    if (nullable)
        leaveWhen(true, op2(LIR_eqq, p, immq(0)), [&](LirWriter* w) {
            w->emitStore(LIR_stq, self, m_args, 0, kOther);
            callOn(w, cold(jit::helpers().callMethod),
                   {m_env, w->emitImmInt(dispId, false), w->emitImmInt(0, false), m_args});
        });
    store(receiver, argc == 1 ? call(d, {p, args[0]}) : call(d, {p, args[1], args[0]}));
    return true;
}

bool LirCodegen::inlineStringLength(int32_t receiver, const Multiname* name, Traits* type) {
    Traits* t = m_state->value(receiver).traits;
    if (!t || t->builtinType != BUILTIN_string || kindOf(type) != Kind::Int || kindAt(receiver) != Kind::Other)
        return false;
    Binding b = BKIND_NONE;
    if (catchException(m_core, [&] { b = getBinding(m_toplevel, t, name); })) return false;
    if (bindingKind(b) != BKIND_GET && bindingKind(b) != BKIND_GETSET) return false;
    const TraitsBindings* tb = t->getTraitsBindings();
    if (!tb || bindingId(b) >= tb->methodCount) return false;
    const int32_t rec = builtinRecordOf(tb->getMethod(bindingId(b)), 0);
    if (rec < 0 || kRecords[rec].handler != Inline::Length) return false;
    LirIns* self = load(receiver);
    LirIns* p = op2(LIR_andq, self, immq(~uint64_t(kAtomTagMask)));
    const bool nullable = m_mayBeNull == receiver;
    LirIns* toSlow = nullable ? m_w->emitBranch(LIR_jt, op2(LIR_eqq, p, immq(0)), nullptr) : nullptr;
    // A string's length never changes.
    LirIns* length = m_w->emitLoad(LIR_ldi, p, int32_t(String::lengthOffset()), kOther, LoadQualifier::Const);
    if (!toSlow) {
        store(receiver, length);
        return true;
    }
    joinNullPath(receiver, self, toSlow, length, Kind::Int, [&] {
        return call(jit::helpers().getProperty, {m_env, self, immq(reinterpret_cast<uint64_t>(name))});
    });
    return true;
}

}  // namespace corvex
