// Strings the code can make or compare without the general helpers: the String of a typed
// number or Boolean, and compares of a char code (or a one-character string) with a
// constant, which become int compares of the code where an index out of range answers the
// same (an int twin gives 0 there, the Number NaN and the string "", and no constant the
// rewrite takes compares with these as with 0).
#include <cstdint>
#include <vector>

#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/BuiltinType.h"
#include "vm/core/Traits.h"
#include "vm/exec/FrameState.h"
#include "vm/jit/codegen/BuiltinHelpers.h"
#include "vm/jit/codegen/FrameValueTracker.h"
#include "vm/jit/codegen/JitHelpers.h"
#include "vm/jit/codegen/LirCodegen.h"
#include "vm/jit/lir/LirCseFilter.h"

namespace corvex {
namespace {

bool holds(LirOpcode op, int32_t a, int32_t b) {
    switch (op) {
        case LIR_lti: return a < b;
        case LIR_lei: return a <= b;
        case LIR_gti: return a > b;
        case LIR_gei: return a >= b;
        default: return a == b;
    }
}

bool isCall(const LirIns* v, const CallDescriptor* d) { return isCallOpcode(v->opcode()) && v->callInfo() == d; }

bool isCharCodeCall(const LirIns* v) {
    const jit::BuiltinHelperTable& t = jit::builtinHelpers();
    return isCall(v, &t.String_charCodeAtDI) || isCall(v, &t.String_charCodeAtDU) || isCall(v, &t.String_charCodeAtDD);
}

bool isCharAtCall(const LirIns* v) {
    const jit::BuiltinHelperTable& t = jit::builtinHelpers();
    return isCall(v, &t.String_charAtI) || isCall(v, &t.String_charAtU) || isCall(v, &t.String_charAtD);
}

// The code unit of a constant string of one unit other than 0, or -1.
int32_t singleUnitOf(const LirIns* v) {
    if (!v->isop(LIR_immq) || atomKind(Atom(v->immQ())) != kStringType || Atom(v->immQ()) == nullStringAtom) return -1;
    const String* s = static_cast<const String*>(atomPtr(Atom(v->immQ())));
    if (s->length() != 1) return -1;
    const int32_t unit = int32_t(s->charAt(0));
    return unit ? unit : -1;
}

bool isStringType(const Traits* t) { return t && t->builtinType == BUILTIN_string; }

}  // namespace

LirIns* LirCodegen::replaceWithIntTwin(LirIns* v) {
    if (!isCallOpcode(v->opcode())) return nullptr;
    const CallDescriptor* twin = jit::intTwinOf(v->callInfo());
    if (!twin) return nullptr;
    // A twin made before a label may not be on every path into it.
    auto found = m_intTwins.find(v);
    if (found != m_intTwins.end() && found->second.labels == m_tracker->labelCount()) return found->second.twin;
    LirIns* t = call(*twin, {v->callArg(0), v->callArg(1)});
    m_intTwins[v] = {t, m_tracker->labelCount()};
    return t;
}

LirIns* LirCodegen::charCodeCompare(int32_t a, int32_t b, LirOpcode op) {
    const Kind ka = kindAt(a), kb = kindAt(b);
    if ((ka == Kind::Number && kb == Kind::Int) || (ka == Kind::Int && kb == Kind::Number)) {
        const bool callFirst = ka == Kind::Number;
        LirIns* c = load(callFirst ? a : b);
        LirIns* k = load(callFirst ? b : a);
        if (!isCharCodeCall(c) || !k->isop(LIR_immi)) return nullptr;
        // The twin's 0 out of range must compare false, as NaN does.
        const int32_t n = k->immI();
        if (callFirst ? holds(op, 0, n) : holds(op, n, 0)) return nullptr;
        LirIns* t = replaceWithIntTwin(c);
        if (!t) return nullptr;
        return callFirst ? op2(op, t, k) : op2(op, k, t);
    }
    if (ka != Kind::Other || kb != Kind::Other || !isStringType(m_state->value(a).traits) ||
        !isStringType(m_state->value(b).traits))
        return nullptr;
    // The empty string out of range is below every string of one unit, as 0 is below its
    // code; two strings of one unit compare as their codes.
    LirIns* va = load(a);
    LirIns* vb = load(b);
    const bool callFirst = isCharAtCall(va);
    LirIns* c = callFirst ? va : vb;
    const int32_t unit = singleUnitOf(callFirst ? vb : va);
    if (!isCharAtCall(c) || unit < 0) return nullptr;
    LirIns* t = replaceWithIntTwin(c);
    if (!t) return nullptr;
    LirIns* k = programImm(unit);
    return callFirst ? op2(op, t, k) : op2(op, k, t);
}

namespace {

bool isNullType(const Traits* t) { return t && t->builtinType == BUILTIN_null; }

}  // namespace

LirIns* LirCodegen::typedEquality(int32_t a, int32_t b) {
    if (kindAt(a) != Kind::Other || kindAt(b) != Kind::Other) return nullptr;
    const Traits* s = m_state->value(a).traits;
    const Traits* t = m_state->value(b).traits;
    // null against a value that is never undefined: whether that value is one of the nulls
    // (a typed null cell may hold any of them), for == and === alike.
    if (isNullType(s) || isNullType(t)) {
        const Traits* other = isNullType(s) ? t : s;
        if (!isStringType(other) && !truthIsNotNull(other)) return nullptr;
        return op2(LIR_ltuq, load(isNullType(s) ? b : a), immq(undefinedAtom));
    }
    if (isStringType(s) && isStringType(t)) return call(jit::helpers().stringEquals, {load(a), load(b)});
    // Values of the other class types equal one another only as the same object, and a
    // Namespace only as null; two Namespaces are equal by their URI.
    const auto byIdentity = [](const Traits* x) {
        return truthIsNotNull(x) && x->builtinType != BUILTIN_namespace && x->builtinType != BUILTIN_null;
    };
    const auto isNamespace = [](const Traits* x) { return x && x->builtinType == BUILTIN_namespace; };
    if (!byIdentity(t) || (!byIdentity(s) && !isNamespace(s))) return nullptr;
    // The pointers without their tags, so that the nulls are one value.
    const uint64_t pointer = ~uint64_t(kAtomTagMask);
    return op2(LIR_eqq, op2(LIR_andq, load(a), immq(pointer)), op2(LIR_andq, load(b), immq(pointer)));
}

LirIns* LirCodegen::typedToString(int32_t i, bool coerce) {
    LirIns* core = immq(reinterpret_cast<uint64_t>(m_core));
    switch (kindAt(i)) {
        case Kind::Int: return call(jit::helpers().intToString, {core, load(i)});
        case Kind::Uint: return call(jit::helpers().uintToString, {core, load(i)});
        case Kind::Number: return call(jit::helpers().doubleToString, {core, load(i)});
        case Kind::Boolean:
            // The core's own strings, which live as long as it.
            return emitChoose(m_w, op2(LIR_eqi, load(i), imm(0)),
                              immq(m_core->constantString(AvmCore::kFalseString)->toAtom()),
                              immq(m_core->constantString(AvmCore::kTrueString)->toAtom()), m_useCmov);
        case Kind::Other: break;
    }
    // A String is itself; only convert_s makes "null" of null.
    if (isStringType(m_state->value(i).traits) && (coerce || !mayBeNull(i))) return load(i);
    return nullptr;
}

void LirCodegen::atomToString(int32_t i, bool coerce) {
    const uint64_t core = reinterpret_cast<uint64_t>(m_core);
    const CallDescriptor& helper = coerce ? jit::helpers().coerceToString : jit::helpers().convertToString;
    LirIns* a = load(i);
    if (a->isop(LIR_immq) || !m_inlinePaths) return store(i, call(helper, {immq(core), a}));
    // A String atom is its own String (but for convert_s the null String, which becomes
    // "null"): only other values take the helper. What the paths compute stays apart.
    if (m_cse) m_cse->suspendDepth++;
    std::vector<LirIns*> slow;
    LirIns* tag = op2(LIR_andq, a, immq(kAtomTagMask));
    slow.push_back(m_w->emitBranch(LIR_jf, op2(LIR_eqq, tag, immq(kStringType)), nullptr));
    if (!coerce && mayBeNull(i))
        slow.push_back(m_w->emitBranch(LIR_jt, op2(LIR_eqq, a, immq(nullStringAtom)), nullptr));
    LirIns* done = m_w->emitBranch(LIR_j, nullptr, nullptr);
    LirIns* slowLabel = m_w->emit0(LIR_label);
    for (LirIns* b : slow)
        if (b) b->setBranchTarget(slowLabel);
    store(i, call(cold(helper), {immq(core), a}));
    if (done) done->setBranchTarget(m_w->emit0(LIR_label));
    // The cell holds what the path taken left in it.
    forget(i);
    if (m_cse) m_cse->suspendDepth--;
}

}  // namespace corvex
