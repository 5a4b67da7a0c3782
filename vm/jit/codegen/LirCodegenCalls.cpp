// Calls the verifier bound by dispatch id, made in the native convention: the arguments
// go into the call area in the words the callee's code takes (int, uint and Boolean
// zero-extended, Number as a double, typed objects as bare pointers) and the result comes
// back in its own form, so neither side boxes what the types already fix. The receiver's
// own vtable gives the method environment, as for the interpreter's call.
#include <bit>
#include <cstdint>

#include "vm/builtins/FunctionObject.h"
#include "vm/core/AvmCore.h"
#include "vm/core/BuiltinType.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/MethodFrame.h"
#include "vm/core/ScopeChain.h"
#include "vm/core/ScriptObject.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/VTable.h"
#include "vm/exec/AbcEnv.h"
#include "vm/exec/ExecMgr.h"
#include "vm/exec/FrameState.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/MethodSignature.h"
#include "vm/exec/OpcodeInfo.h"
#include "vm/exec/OperationHelpers.h"
#include "vm/jit/codegen/BindingCache.h"
#include "vm/jit/codegen/JitHelpers.h"
#include "vm/jit/codegen/LirCodegen.h"
#include "vm/jit/codegen/NativeWords.h"
#include "vm/jit/codegen/RoutineCall.h"
#include "vm/jit/lir/LirCseFilter.h"

namespace corvex {
namespace {

using jit::kOther;

// The method at dispId of a value that is not an object (a String, a Namespace): its
// class's, of the toplevel's class objects.
MethodEnv* valueMethodEnv(Toplevel* toplevel, Atom receiver, int32_t dispId) noexcept {
    return toVTable(toplevel, receiver)->methods()[dispId];
}
// A null receiver raises the interpreter's error here.
MethodEnv* boundMethodEnv(MethodEnv* env, Atom receiver, int32_t dispId) noexcept {
    if (!isObjectAtom(receiver)) return valueMethodEnv(env->toplevel(), receiver, dispId);
    return static_cast<ScriptObject*>(atomPtr(receiver))->vtable()->methods()[dispId];
}
// A number's or Boolean's methods are those of its class's instances (every number's
// those of Number), as the interpreter finds them.
MethodEnv* primitiveMethodEnv(Toplevel* toplevel, int32_t classNumber, int32_t dispId) noexcept {
    return toplevel->builtinClass(classNumber)->vtable()->ivtable->methods()[dispId];
}
// The class method that answers the interface method iface for the receiver, or null
// (not an object, or no table answers): the late-bound call then decides, as before.
MethodEnv* interfaceMethodEnv(MethodEnv* env, Atom receiver, MethodInfo* iface) noexcept {
    if (!isObjectAtom(receiver)) return nullptr;
    return env->core()->execMgr()->findInterfaceMethod(static_cast<ScriptObject*>(atomPtr(receiver))->vtable(), iface);
}

// A method that keeps no native entry (every method runs in the interpreter) is reached
// through its invoker, with the words boxed and the result unboxed, as the manager's own
// native callers do.
uintptr_t throughInvoker(MethodEnv* env, int32_t argc, uintptr_t* ap) noexcept {
    MethodSignature* ms = env->method()->getMethodSignature();
    Atom* argv = reinterpret_cast<Atom*>(ap);
    ms->boxArgs(env->core(), argc, ap, argv);
    return ExecMgr::unboxAtom(env->coerceEnter(argc, argv), ms->returnType);
}
double numberThroughInvoker(MethodEnv* env, int32_t argc, uintptr_t* ap) noexcept {
    Atom* argv = reinterpret_cast<Atom*>(ap);
    env->method()->getMethodSignature()->boxArgs(env->core(), argc, ap, argv);
    return AvmCore::number(env->coerceEnter(argc, argv));
}
void* entryOf(MethodEnv* callee, int32_t number) noexcept {
    if (void* impl = callee->method()->impl) return impl;
    return number ? reinterpret_cast<void*>(&numberThroughInvoker) : reinterpret_cast<void*>(&throughInvoker);
}

const CallDescriptor kBoundMethodEnv =
    jit::routineCall(&boundMethodEnv, kCallQuad, {kCallQuad, kCallQuad, kCallInt32}, false, "boundMethodEnv");
const CallDescriptor kValueMethodEnv =
    jit::routineCall(&valueMethodEnv, kCallQuad, {kCallQuad, kCallQuad, kCallInt32}, false, "valueMethodEnv");
const CallDescriptor kPrimitiveMethodEnv = jit::routineCall(&primitiveMethodEnv, kCallQuad,
                                                           {kCallQuad, kCallInt32, kCallInt32}, false,
                                                           "primitiveMethodEnv");
const CallDescriptor kInterfaceMethodEnv =
    jit::routineCall(&interfaceMethodEnv, kCallQuad, {kCallQuad, kCallQuad, kCallQuad}, false, "interfaceMethodEnv");
const CallDescriptor kEntryOf = jit::routineCall(&entryOf, kCallQuad, {kCallQuad, kCallInt32}, true, "entryOf");
// The callee's entry (env, argc, area), reached through the target given first.
const CallDescriptor& unboxedEntry(bool number) {
    static const CallDescriptor words{0, callSignature(kCallQuad, {kCallQuad, kCallInt32, kCallQuad, kCallQuad}, false),
                                      kAccessAll, "acalli"};
    static const CallDescriptor doubles{
        0, callSignature(kCallDouble, {kCallQuad, kCallInt32, kCallQuad, kCallQuad}, false), kAccessAll,
        "dcalli"};
    return number ? doubles : words;
}

// The callee's direct entry (env, argc, then the entries) for count entries, those whose
// bit is set in doubles passed as doubles, reached through the target given first.
const CallDescriptor& directEntryCall(bool number, int32_t count, uint32_t doubles) {
    constexpr int32_t kShapes = 1 << ExecMgr::kDirectWords;
    struct Table {
        CallDescriptor d[2][ExecMgr::kDirectWords][kShapes];
    };
    static const Table table = [] {
        Table t{};
        for (int r = 0; r < 2; r++) {
            for (int32_t n = 1; n <= ExecMgr::kDirectWords; n++) {
                for (uint32_t shape = 0; shape < uint32_t(kShapes); shape++) {
                    // In array order: the entries last first, the count, the environment, the target.
                    uint32_t signature = ((r ? kCallDouble : kCallQuad) & 7) |
                                         (CallDescriptor::kOrdinaryConvention << CallDescriptor::kConventionShift);
                    int i = 0;
                    for (int32_t e = n - 1; e >= 0; e--)
                        signature |= ((shape & (1u << e)) ? kCallDouble : kCallQuad) << (3 + 3 * i++);
                    signature |= (kCallInt32 & 7) << (3 + 3 * i++);
                    signature |= (kCallQuad & 7) << (3 + 3 * i++);
                    signature |= (kCallQuad & 7) << (3 + 3 * i++);
                    t.d[r][n - 1][shape] = CallDescriptor{0, signature, kAccessAll, r ? "direct_call_d" : "direct_call"};
                }
            }
        }
        return t;
    }();
    return table.d[number ? 1 : 0][count - 1][doubles & uint32_t(kShapes - 1)];
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
int32_t implOffset() { return int32_t(offsetof(MethodInfo, impl)); }
int32_t directImplOffset() { return int32_t(offsetof(MethodInfo, directImpl)); }
#pragma GCC diagnostic pop

}  // namespace

MethodSignature* LirCodegen::unboxedCallSignature(int32_t receiver, uint32_t argc, MethodInfo* callee,
                                                  bool strings) {
    MethodSignature* sig = boundSignature(receiver, argc, callee, strings);
    return sig && argumentsHeldAsTaken(receiver, argc, sig) ? sig : nullptr;
}

bool LirCodegen::argumentsHeldAsTaken(int32_t receiver, uint32_t argc, const MethodSignature* sig) const {
    // The verifier coerced every argument to its parameter's type; the frame must hold it so.
    for (int32_t i = 1; i <= int32_t(argc); i++) {
        const Traits* p = i <= sig->paramCount ? sig->paramTraits(i) : nullptr;
        if (kindOf(p) != kindAt(receiver + i) || (p && p->builtinType == BUILTIN_null)) return false;
    }
    return true;
}

MethodSignature* LirCodegen::boundSignature(int32_t receiver, uint32_t argc, MethodInfo* callee, bool strings) {
    const Traits* t = m_state->value(receiver).traits;
    // Receivers whose every value is a script object with a vtable of its own (or, where
    // the caller finds the vtable, a string).
    if (!callee || !t || !jit::travelsAsPointer(t) || kindAt(receiver) != Kind::Other) return nullptr;
    if (((t->builtinType == BUILTIN_string || t->builtinType == BUILTIN_namespace) && !strings) ||
        t->builtinType == BUILTIN_null)
        return nullptr;
    MethodSignature* sig = callee->getMethodSignature();
    if (!sig || !takesCount(sig, argc)) return nullptr;
    // A method whose receiver is a bare pointer has overrides and implementations that
    // take it so too (their types are subtypes); one taking an atom may have overrides
    // that do not.
    if (!jit::travelsAsPointer(sig->paramTraits(0))) return nullptr;
    return sig;
}

bool LirCodegen::takesCount(const MethodSignature* sig, uint32_t argc) {
    return sig->acceptsArgumentCount(int32_t(argc)) && sig->argumentBytes <= 8 * (sig->paramCount + 1);
}

LirIns* LirCodegen::unboxedBoundCall(int32_t receiver, int32_t dispId, uint32_t argc, MethodInfo* callee) {
    const Traits* t = m_state->value(receiver).traits;
    if (t->isInterface()) return nullptr;
    if (kindAt(receiver) != Kind::Other) return primitiveBoundCall(receiver, dispId, argc, callee);
    const bool string = t->builtinType == BUILTIN_string || t->builtinType == BUILTIN_namespace;
    MethodSignature* sig = unboxedCallSignature(receiver, argc, callee, true);
    if (!sig) return nullptr;
    // The receiver's vtable entry and the callee's entry are read inline (a string's vtable,
    // its toplevel's, by the helper); a null receiver takes the helper, which raises the error.
    const std::vector<LirIns*> values = entryValues(receiver, argc);
    LirIns* r = values[0];
    leaveIfNull(receiver, r, [&](LirWriter* w) {
        callOn(w, cold(kBoundMethodEnv), {m_env, r, w->emitImmInt(dispId, false)});
    });
    LirIns* env = string ? call(kValueMethodEnv, {loadEnvToplevel(), r, imm(dispId)}) : vtableMethodEnv(r, dispId);
    return enterBound(values, sig, env, exactCallee(t, callee));
}

MethodInfo* LirCodegen::exactCallee(const Traits* t, MethodInfo* callee) {
    // No value of the type has another class (a final class, a script's global), or no class
    // may override the method: every receiver's table holds the callee itself there.
    if (!callee || !t || t->isInterface()) return nullptr;
    const bool exact = t->isFinal() || t->kind == TRAITSTYPE_SCRIPT;
    return exact || (callee->flags & MethodInfo::FINAL) ? callee : nullptr;
}

LirIns* LirCodegen::primitiveBoundCall(int32_t receiver, int32_t dispId, uint32_t argc, MethodInfo* bound) {
    const Traits* t = m_state->value(receiver).traits;
    if (!bound || kindOf(t) != kindAt(receiver)) return nullptr;
    // A value of a final class that is never null nor an object: the method that runs is
    // the one its class gives at dispId, known here with its signature.
    const int32_t classNumber = kindOf(t) == Kind::Boolean ? Toplevel::kBooleanClass : Toplevel::kNumberClass;
    Traits* owner = m_core->builtinTraits(classNumber == Toplevel::kBooleanClass ? BUILTIN_boolean : BUILTIN_number);
    const TraitsBindings* tb = owner ? owner->getTraitsBindings() : nullptr;
    MethodSignature* boundSig = bound->getMethodSignature();
    if (!tb || dispId < 0 || uint32_t(dispId) >= tb->methodCount || !boundSig) return nullptr;
    MethodInfo* callee = tb->getMethod(uint32_t(dispId));
    MethodSignature* sig = callee ? callee->getMethodSignature() : nullptr;
    if (!sig || !takesCount(sig, argc) || !argumentsHeldAsTaken(receiver, argc, sig)) return nullptr;
    std::vector<LirIns*> values = entryValues(receiver, argc);
    Traits* self = sig->paramTraits(0);
    values[0] = convert(values[0], kindAt(receiver), kindOf(self), self);
    LirIns* env = call(kPrimitiveMethodEnv, {loadEnvToplevel(), imm(classNumber), imm(dispId)});
    // The result in the form the bound method's type has the frame hold it (an int's
    // valueOf is its class's, a Number).
    Traits* held = boundSig->returnType;
    LirIns* v = enterBound(values, sig, env);
    return kindOf(sig->returnType) == kindOf(held) ? v : convert(v, kindOf(sig->returnType), kindOf(held), held);
}

std::vector<LirIns*> LirCodegen::entryValues(int32_t receiver, uint32_t argc) {
    std::vector<LirIns*> values;
    for (int32_t i = 0; i <= int32_t(argc); i++) values.push_back(load(receiver + i));
    return values;
}

void LirCodegen::leaveIfNull(int32_t entry, LirIns* r, const std::function<void(LirWriter*)>& raise) {
    if (mayBeNull(entry)) leaveWhen(true, jit::isNullAtom(m_w, r), raise);
}

void LirCodegen::leaveWhen(bool when, LirIns* cond, const std::function<void(LirWriter*)>& raise) {
    // The dead end is written past the chain's stages, so that what they know holds on
    // after it.
    LirIns* stay = m_w->emitBranch(when ? LIR_jf : LIR_jt, cond, nullptr);
    raise(m_plain);
    m_plain->emit0(LIR_unreachable);
    if (stay) stay->setBranchTarget(m_plain->emit0(LIR_label));
}

LirIns* LirCodegen::vtableMethodEnv(LirIns* receiver, int32_t dispId) {
    // Every value of the receiver's type is an object atom (null was left for a dead end).
    int32_t vtableDisp = 0;
    LirIns* p = jit::objectFieldBase(receiver, int32_t(ScriptObject::vtableOffset()), &vtableDisp);
    LirIns* vt = m_w->emitLoad(LIR_ldq, p, vtableDisp, kOther, LoadQualifier::Normal);
    return m_w->emitLoad(LIR_ldq, vt, int32_t(sizeof(VTable)) + 8 * dispId, kOther, LoadQualifier::Normal);
}

bool LirCodegen::functionValueCall(int32_t f, int32_t argc) {
    if (!m_caches || argc + 1 > ExecMgr::kDirectWords || !m_core->execMgr()->mayCompileLater()) return false;
    jit::BindingCache* c = m_caches->make(jit::BindingCache::Kind::CallValue, nullptr);
    std::vector<LirIns*> values;
    for (int32_t i = 0; i < argc + 2; i++) values.push_back(boxed(f + i));
    LirIns* cache = immq(reinterpret_cast<uint64_t>(c));
    // The cache changes as calls keep other callees: every field is read at every use.
    const auto field = [&](int32_t offset) {
        return m_w->emitLoad(LIR_ldq, cache, offset, kOther, LoadQualifier::Volatile);
    };
    // The two paths meet in the scratch cell, so that the result is one value the frame
    // need not store.
    LirIns* result = joinInScratch(
        LIR_stq, LIR_ldq,
        [&](std::vector<LirIns*>* slow) {
            const auto unless = [&](LirIns* condition) {
                slow->push_back(m_w->emitBranch(LIR_jf, condition, nullptr));
            };
            // A non-null object, tested by two branches rather than one of a combined test
            // (which the assembler would make in flags turned into words and back).
            const auto unlessObject = [&](LirIns* a) {
                unless(op2(LIR_eqq, op2(LIR_andq, a, immq(kAtomTagMask)), immq(kObjectType)));
                unless(op2(LIR_geuq, a, immq(8)));
            };
            // The function the cache kept: its environment, code and global receiver are the
            // cache's (a plain function's never change).
            unless(op2(LIR_eqq, values[0], field(jit::kCacheFunctionOffset)));
            LirIns* calleeEnv = field(jit::kCacheTargetOffset);
            // Null and undefined become the global receiver the cache kept (0 when none).
            LirIns* receiver = nullptr;
            if (values[1]->isop(LIR_immq) && values[1]->immQ() <= undefinedAtom) {
                // Known here to be one of them, as for a plain call: the kept receiver is an
                // object atom or 0.
                receiver = field(jit::kCacheReceiverOffset);
                unless(op2(LIR_geuq, receiver, immq(8)));
            } else {
                receiver = emitChoose(m_w, op2(LIR_leuq, values[1], immq(undefinedAtom)),
                                      field(jit::kCacheReceiverOffset), values[1], m_useCmov);
                unlessObject(receiver);
            }
            const int32_t count = 4 + argc;
            auto** array = static_cast<LirIns**>(m_codeArena.allocate(sizeof(LirIns*) * size_t(count)));
            for (int32_t i = 0; i <= argc; i++) array[argc - i] = i == 0 ? receiver : values[size_t(i + 1)];
            array[argc + 1] = imm(argc);
            array[argc + 2] = calleeEnv;
            array[argc + 3] = field(jit::kCacheCodeOffset);
            return passingOn(calleeEnv, [&] { return emitCallIn(m_w, directEntryCall(false, argc + 1, 0), array); });
        },
        [&]() -> LirIns* {
            for (int32_t i = 0; i < argc + 2; i++) m_w->emitStore(LIR_stq, values[size_t(i)], m_args, 8 * i, kOther);
            return call(jit::helpers().callValueKept, {cache, m_env, countImm(argc), m_args});
        });
    store(f, result);
    m_pendingCell = f;
    return true;
}

LirIns* LirCodegen::passingOn(LirIns* calleeEnv, const std::function<LirIns*()>& emit) {
    // Builtin code passes nothing on: its record's word stays 0.
    if (!m_frameRecord || (m_method->flags & MethodInfo::NON_INTERRUPTIBLE)) return emit();
    if (m_lateRecord) {
        linkBeforeCall();
        m_linkedForCall = true;
    }
    // Plain loads, which the stores take in place (an or and an and in memory).
    const auto word = [&] {
        return m_w->emitLoad(LIR_ldq, m_frameRecord, MethodFrame::kPassOnOffset, kOther, LoadQualifier::Normal);
    };
    // Between calls the word is the record's own bit alone: each call takes it back when it
    // returns, and a catch when it threw.
    m_w->emitStore(LIR_stq, op2(LIR_orq, word(), calleeEnv), m_frameRecord, MethodFrame::kPassOnOffset, kOther);
    LirIns* result = emit();
    // The word goes back to the record's own bit once the call returned, so that a later entry
    // of the callee from native code finds nothing passed on. A callee that links its record
    // takes it back there too (it calls on); one that links it late and returns without a call
    // leaves it to this store, the one store for all its return paths.
    m_w->emitStore(LIR_stq, op2(LIR_andq, word(), immq(MethodFrame::kPassesOn)), m_frameRecord,
                   MethodFrame::kPassOnOffset, kOther);
    return result;
}

LirIns* LirCodegen::enterBound(int32_t receiver, uint32_t argc, MethodSignature* sig, LirIns* env) {
    return enterBound(entryValues(receiver, argc), sig, env);
}

LirIns* LirCodegen::enterBound(const std::vector<LirIns*>& values, MethodSignature* sig, LirIns* env,
                               MethodInfo* known) {
    const uint32_t argc = uint32_t(values.size() - 1);
    // A callee known here has its entries read from its own record, whose address the code
    // holds: the call's target waits on no load of the receiver's table.
    LirIns* knownInfo = known ? immq(reinterpret_cast<uint64_t>(known)) : nullptr;
    const int32_t number = kindOf(sig->returnType) == Kind::Number ? 1 : 0;
    // A callee that builds a rest array or an arguments object reads its arguments from an
    // area: its direct entry would only copy the registers into one before entering it.
    const bool area = !(sig->entryShape & MethodSignature::kPlainFill);
    if (m_core->execMgr()->mayCompileLater() && !area && takesDirectWords(sig, int32_t(argc))) {
        // Every environment has a direct entry, the method's own or one that leads to it.
        LirIns* direct =
            knownInfo
                ? m_w->emitLoad(LIR_ldq, knownInfo, directImplOffset(), kOther, LoadQualifier::Normal)
                : m_w->emitLoad(LIR_ldq, env, int32_t(MethodEnv::directEntryOffset()), kOther, LoadQualifier::Normal);
        return directCall(values, sig, env, direct);
    }
    LirIns* mi = knownInfo
                     ? knownInfo
                     : m_w->emitLoad(LIR_ldq, env, int32_t(MethodEnv::methodOffset()), kOther, LoadQualifier::Normal);
    LirIns* impl = m_w->emitLoad(LIR_ldq, mi, implOffset(), kOther, LoadQualifier::Normal);
    // Every method of a vtable has an entry: its traits were resolved before any object had
    // the vtable, and resolving a method installs its first-call entry, which later gives
    // way only to another entry (compiled, native or the interpreter's). Only the pure
    // interpreter mode leaves methods without one; there, as entryOf has it, a callee is
    // reached through its invoker.
    if (m_core->execMgr()->mayCompileLater()) return unboxedCall(values, sig, env, impl);
    LirIns* invoker = immq(reinterpret_cast<uint64_t>(number ? reinterpret_cast<void*>(&numberThroughInvoker)
                                                             : reinterpret_cast<void*>(&throughInvoker)));
    LirIns* target = emitChoose(m_w, op2(LIR_eqq, impl, immq(0)), invoker, impl, m_useCmov);
    return unboxedCall(values, sig, env, target);
}

bool LirCodegen::unboxedInterfaceCall(const uint8_t* pc, int32_t receiver, uint32_t argc, MethodInfo* callee,
                                      const Multiname* name) {
    MethodSignature* sig = unboxedCallSignature(receiver, argc, callee);
    if (!sig) return false;
    const int32_t n = int32_t(argc);
    interfaceCall(receiver, argc, sig, callee, *pc != OP_callpropvoid, [&] {
        return call(jit::helpers().callInterface,
                    {m_env, immq(reinterpret_cast<uint64_t>(callee)), immq(reinterpret_cast<uint64_t>(name)), countImm(n),
                     outgoingArgs(receiver, n + 1), imm(*pc == OP_callproplex ? 1 : 0)});
    });
    return true;
}

void LirCodegen::interfaceCall(int32_t receiver, uint32_t argc, MethodSignature* sig, MethodInfo* callee, bool keep,
                               const std::function<LirIns*()>& late) {
    // Both paths read the entries as they are before the branch.
    const std::vector<LirIns*> values = entryValues(receiver, argc);
    LirIns* receiverValue = values[0];
    const Repr receiverForm = m_memory[size_t(receiver)];
    LirIns* calleeEnv = call(kInterfaceMethodEnv, {m_env, receiverValue, immq(reinterpret_cast<uint64_t>(callee))});
    LirIns* toLate = m_w->emitBranch(LIR_jt, op2(LIR_eqq, calleeEnv, immq(0)), nullptr);
    LirIns* v = unboxedCall(values, sig, calleeEnv);
    if (keep) {
        store(receiver, v);
        // The late path starts from the receiver as it was.
        takeBack(receiver, receiverValue, receiverForm);
    }
    LirIns* done = m_w->emitBranch(LIR_j, nullptr, nullptr);
    toLate->setBranchTarget(m_w->emit0(LIR_label));
    LirIns* r = late();
    if (keep) store(receiver, unboxTo(r, kindOf(sig->returnType)));
    done->setBranchTarget(m_w->emit0(LIR_label));
    // The result depends on the path taken; the cell holds it in the result's form.
    if (keep) forget(receiver);
}

bool LirCodegen::staticCall(const uint8_t* pc, MethodInfo* callee, int32_t methodId, uint32_t argc) {
    const int32_t receiver = m_state->sp() - int32_t(argc);
    // The verifier coerced the receiver and the arguments to the callee's types.
    MethodSignature* sig = unboxedCallSignature(receiver, argc, callee);
    // (The table's entry within a 32-bit displacement.)
    if (!sig || sizeof(AbcEnv) + 8 * uint64_t(methodId) > uint64_t(INT32_MAX)) return false;
    m_handledPc = pc;
    const int32_t offset = int32_t(pc - m_ms->code);
    const std::vector<LirIns*> values = entryValues(receiver, argc);
    LirIns* r = values[0];
    leaveIfNull(receiver, r, [&](LirWriter* w) {
        w->emitStore(LIR_stq, r, m_args, 0, kOther);
        callOn(w, cold(jit::helpers().callStatic), {m_env, w->emitImmInt(methodId, false), w->emitImmInt(0, false), m_args,
                                                    w->emitImmInt(offset, false)});
    });
    // env -> scope chain -> pool environment -> its method table: none changes while the
    // method runs. A method without an environment there cannot be called.
    LirIns* env = m_w->emitLoad(LIR_ldq, loadEnvAbcEnv(), int32_t(sizeof(AbcEnv)) + 8 * methodId, kOther, LoadQualifier::Const);
    leaveWhen(true, op2(LIR_eqq, env, immq(0)), [&](LirWriter* w) {
        callOn(w, cold(jit::helpers().notRunnable),
               {m_env, w->emitImmInt(OP_callstatic, false), w->emitImmInt(offset, false)});
    });
    store(receiver, enterBound(values, sig, env));
    return true;
}

bool LirCodegen::takesDirectWords(const MethodSignature* sig, int32_t argc) {
    if (argc >= ExecMgr::kDirectWords) return false;
    return std::popcount(ExecMgr::directDoubles(sig, argc)) <= ExecMgr::kDirectDoubles;
}

LirIns* LirCodegen::directCall(const std::vector<LirIns*>& values, MethodSignature* sig, LirIns* calleeEnv,
                               LirIns* target) {
    const int32_t n = int32_t(values.size()) - 1;
    const Traits* rt = sig->returnType;
    LirIns* words[ExecMgr::kDirectWords] = {};
    for (int32_t i = 0; i <= n; i++) {
        const Traits* p = i <= sig->paramCount ? sig->paramTraits(i) : nullptr;
        LirIns* v = values[size_t(i)];
        switch (kindOf(p)) {
            case Kind::Other: words[i] = jit::nativeWordOfAtom(m_w, v, p); break;
            case Kind::Number: words[i] = v; break;
            default: words[i] = m_w->emit1(LIR_ui2uq, v); break;
        }
    }
    const CallDescriptor& d = directEntryCall(kindOf(rt) == Kind::Number, n + 1, ExecMgr::directDoubles(sig, n));
    // The LIR keeps the last argument first: the words from the last, then the count, the
    // environment and the target.
    const int32_t count = 4 + n;
    auto** array = static_cast<LirIns**>(m_codeArena.allocate(sizeof(LirIns*) * size_t(count)));
    for (int32_t i = 0; i <= n; i++) array[n - i] = words[i];
    array[n + 1] = imm(n);
    array[n + 2] = calleeEnv;
    array[n + 3] = target;
    return resultOfNativeWord(passingOn(calleeEnv, [&] { return emitCallIn(m_w, d, array); }), rt);
}

LirIns* LirCodegen::resultOfNativeWord(LirIns* word, const Traits* rt) {
    switch (kindOf(rt)) {
        case Kind::Int:
        case Kind::Uint: return m_w->emit1(LIR_q2i, word);
        // Any word but zero is true.
        case Kind::Boolean: return op2(LIR_eqi, op2(LIR_eqq, word, immq(0)), imm(0));
        case Kind::Number: return word;
        case Kind::Other: break;
    }
    return jit::atomOfNativeWord(m_w, word, rt);
}

LirIns* LirCodegen::unboxedCall(const std::vector<LirIns*>& values, MethodSignature* sig, LirIns* calleeEnv,
                                LirIns* target) {
    const int32_t n = int32_t(values.size()) - 1;
    const Traits* rt = sig->returnType;
    if (!target) target = call(kEntryOf, {calleeEnv, imm(kindOf(rt) == Kind::Number ? 1 : 0)});
    for (int32_t i = 0; i <= n; i++) {
        const Traits* p = i <= sig->paramCount ? sig->paramTraits(i) : nullptr;
        LirIns* v = values[size_t(i)];
        switch (kindOf(p)) {
            case Kind::Int:
            case Kind::Uint:
            case Kind::Boolean: v = m_w->emit1(LIR_ui2uq, v); break;
            case Kind::Number: break;
            case Kind::Other: v = jit::nativeWordOfAtom(m_w, v, p); break;
        }
        m_w->emitStore(v->type() == LirType::Double ? LIR_std : LIR_stq, v, m_args, 8 * i, kOther);
    }
    LirIns* word = passingOn(calleeEnv, [&] {
        return call(unboxedEntry(kindOf(rt) == Kind::Number), {target, calleeEnv, imm(n), m_args});
    });
    m_w->emit1(LIR_liveq, m_args);
    return resultOfNativeWord(word, rt);
}

}  // namespace corvex
