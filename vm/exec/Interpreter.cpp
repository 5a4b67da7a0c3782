// The dispatch loop. The verifier has accepted the body, so stack and scope depths,
// register and pool indexes, branch targets and opcodes are not checked here; only
// value-dependent checks are made (null receivers, types, domain-memory bounds).
//
// A script error unwinds by a long jump into this activation's try record. Everything
// the catching path needs lives in the Activation record in memory; the dispatch
// function keeps pc and sp in registers, which is safe because the catching path
// resets both.
#include "vm/exec/Interpreter.h"

#include <alloca.h>

#include <cmath>
#include <cstring>
#include <new>

#include "gc/GC.h"
#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/QNameObject.h"
#include "vm/builtins/FunctionObject.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/CallStackEntry.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/Debugger.h"
#include "vm/core/DomainEnv.h"
#include "vm/core/ExceptionFrame.h"
#include "vm/core/ExceptionHandlerTable.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/MethodFrame.h"
#include "vm/core/ObjectKinds.h"
#include "vm/core/Sampler.h"
#include "vm/core/ScopeChain.h"
#include "vm/core/ScriptObject.h"
#include "vm/core/TextWriter.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/VTable.h"
#include "vm/exec/AbcBytes.h"
#include "vm/exec/AbcEnv.h"
#include "vm/exec/ExecMgr.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/MethodSignature.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/Namespace.h"
#include "vm/exec/OperationHelpers.h"
#include "vm/exec/PoolObject.h"

namespace corvex {
namespace {

// The verbose option's word "interp".
constexpr uint32_t kVerboseInterp = 0x10000000;
// Frames up to this many bytes live on the machine stack.
constexpr size_t kMaxStackFrameBytes = 4000;

// What one activation keeps in memory, so that the catching path finds it after a jump.
struct Activation {
    MethodEnv* env;
    MethodInfo* method;
    MethodSignature* sig;
    PoolObject* pool;
    AvmCore* core;
    Toplevel* toplevel;
    const uint8_t* codeStart;
    const uint8_t* codeEnd;  // only known while the verbose trace is on
    Atom* locals;
    Atom* scopeBase;
    Atom* stackBase;
    intptr_t currentOffset;
    Atom globalScope;
    int32_t scopeDepth;
    // The lowest scope-stack entry that is a with scope; null when there is none.
    Atom* withBase;
    MethodFrame* methodFrame;
    bool interruptible;
    CallStackEntry* callStackEntry;
    // Where dispatch resumes and what it starts with after a caught exception.
    const uint8_t* resumePc;
    Atom resumeValue;
    bool resumeWithValue;
};

inline bool bothInts(Atom a, Atom b) { return atomKind(a) == kIntptrType && atomKind(b) == kIntptrType; }
inline bool bothDoubles(Atom a, Atom b) { return atomKind(a) == kDoubleType && atomKind(b) == kDoubleType; }
inline int64_t ival(Atom a) { return atomGetIntptr(a); }
inline bool bothNumbers(Atom a, Atom b) { return atomIsNumber(a) && atomIsNumber(b); }
inline double numberOf(Atom a) { return atomKind(a) == kIntptrType ? double(ival(a)) : atomGetDouble(a); }

Atom int32Atom(int64_t v) { return atomFromIntptr(int32_t(uint32_t(uint64_t(v)))); }
Atom uint32Atom(uint64_t v) { return atomFromIntptr(int64_t(uint32_t(v))); }

// The relational tests: 1 holds, 0 fails; NaN makes every test fail.
inline bool lessThan(Atom a, Atom b) {
    if (bothInts(a, b)) return ival(a) < ival(b);
    if (bothDoubles(a, b)) return atomGetDouble(a) < atomGetDouble(b);
    return AvmCore::compare(a, b) == trueAtom;
}
inline bool lessEquals(Atom a, Atom b) {
    if (bothInts(a, b)) return ival(a) <= ival(b);
    if (bothDoubles(a, b)) return atomGetDouble(a) <= atomGetDouble(b);
    return AvmCore::compare(b, a) == falseAtom;
}
inline bool greaterThan(Atom a, Atom b) {
    if (bothInts(a, b)) return ival(a) > ival(b);
    if (bothDoubles(a, b)) return atomGetDouble(a) > atomGetDouble(b);
    return AvmCore::compare(b, a) == trueAtom;
}
inline bool greaterEquals(Atom a, Atom b) {
    if (bothInts(a, b)) return ival(a) >= ival(b);
    if (bothDoubles(a, b)) return atomGetDouble(a) >= atomGetDouble(b);
    return AvmCore::compare(a, b) == falseAtom;
}
inline bool isEqual(AvmCore* core, Atom a, Atom b) {
    if (bothInts(a, b)) return a == b;
    if (bothDoubles(a, b)) return atomGetDouble(a) == atomGetDouble(b);
    return core->equals(a, b) == trueAtom;
}
inline bool isStrictEqual(Atom a, Atom b) {
    if (bothInts(a, b)) return a == b;
    if (bothDoubles(a, b)) return atomGetDouble(a) == atomGetDouble(b);
    return AvmCore::stricteq(a, b) == trueAtom;
}

inline bool toBool(Atom a) {
    if (atomKind(a) == kBooleanType) return a == trueAtom;
    if (atomKind(a) == kIntptrType) return a != zeroIntAtom;
    return AvmCore::boolean(a);
}

// Whether incremented(v, delta) stays an integer atom: no conversion, no new cell.
inline bool intIncrements(Atom v, int32_t delta) {
    return atomKind(v) == kIntptrType && (delta > 0 ? ival(v) < kAtomMaxInt : ival(v) > -kAtomMaxInt);
}

Atom incremented(AvmCore* core, Atom v, int32_t delta) {
    if (atomKind(v) == kIntptrType) {
        int64_t i = ival(v);
        if (delta > 0 ? i < kAtomMaxInt : i > -kAtomMaxInt) return atomFromIntptr(i + delta);
        return core->doubleToAtom(double(i) + delta);
    }
    if (atomKind(v) == kDoubleType) return core->doubleToAtom(atomGetDouble(v) + delta);
    return core->doubleToAtom(AvmCore::number(v) + delta);
}

inline int32_t toInt32(Atom a) {
    if (atomKind(a) == kIntptrType) return int32_t(uint32_t(uint64_t(ival(a))));
    return AvmCore::integer(a);
}

// typeof of a non-null object: what its traits say.
const char* objectTypeofText(AvmCore* core, Atom a) {
    const Traits* t = static_cast<ScriptObject*>(atomPtr(a))->traits();
    if (t->builtinType == BUILTIN_xml || t->builtinType == BUILTIN_xmlList) return "xml";
    const Traits* function = core->builtinTraits(BUILTIN_function);
    return function && t->isSubtypeOf(function) ? "function" : "object";
}

// The type a multiname operand names; null for the any type.
Traits* typeOperand(Activation* act, uint32_t index) {
    return act->pool->resolveTypeName(index, act->toplevel, false);
}

// The global scope an activation starts with: outer scope 0, when there is one.
Atom initialGlobalScope(MethodEnv* env) {
    ScopeChain* scope = env->scope();
    return scope->getSize() > 0 ? scope->getScope(0) : nullObjectAtom;
}

// The domain memory address for an access of width bytes, range-checked.
uint8_t* memoryAddress(Activation* act, Atom address, uint32_t width) {
    const uint32_t addr = uint32_t(toInt32(address));
    AbcEnv* abcEnv = act->env->abcEnv();
    DomainEnv* d = abcEnv ? abcEnv->domainEnv() : nullptr;
    if (!d) mop_rangeCheckFailed(act->env);
    d->checkGlobalMemory();
    if (addr > d->globalMemorySize - width) mop_rangeCheckFailed(act->env);
    return d->globalMemoryBase + addr;
}

// Opcodes the verifier accepts but this interpreter does not run yet (function
// closures): the body stops with VerifyError 1011.
[[noreturn]] void notRunnable(Activation* act, uint8_t op) {
    AvmCore* core = act->core;
    act->toplevel->throwVerifyError3(1011, act->method->getMethodName(), core->intToString(op),
                                     core->intToString(int32_t(act->currentOffset)));
}

inline int32_t runtimeParts(const Multiname* m) {
    return ((m->flags & Multiname::RTNS) ? 1 : 0) + ((m->flags & Multiname::RTNAME) ? 1 : 0);
}

// Completes the multiname m, which has run-time parts, in scratch from the parts that
// lie just below the top `above` stack entries (namespace, then name); the parts are
// taken off the stack and the entries above them move down. A QName as the name brings
// its own namespace: a namespace part beneath it is ignored.
const Multiname* completeName(Activation* act, const Multiname* m, Atom*& sp, int32_t above, Multiname* scratch) {
    const int32_t parts = runtimeParts(m);
    Atom* first = sp - above - parts + 1;
    Atom* part = first + parts - 1;
    scratch->setMultiname(*m);
    if (m->flags & Multiname::RTNAME) {
        if (QNameObject* q = QNameObject::fromAtom(*part)) {
            q->copyTo(*scratch);
        } else {
            scratch->name = act->core->intern(*part);
            scratch->flags &= ~Multiname::RTNAME;
        }
        part--;
    }
    if (scratch->flags & Multiname::RTNS) {
        scratch->ns = act->env->internRtns(*part);
        scratch->flags &= ~(Multiname::RTNS | Multiname::NSSET);
    }
    std::memmove(first, first + parts, size_t(above) * sizeof(Atom));
    sp -= parts;
    return scratch;
}

// The multiname of pool entry index: the pool's own when it has no run-time parts,
// else scratch completed by completeName.
inline const Multiname* operandName(Activation* act, uint32_t index, Atom*& sp, int32_t above, Multiname* scratch) {
    const Multiname* m = act->pool->getPrecomputedMultiname(index);
    if (!(m->flags & (Multiname::RTNS | Multiname::RTNAME))) return m;
    return completeName(act, m, sp, above, scratch);
}

// The index operation of the fast paths: a run-time name alone (no run-time namespace),
// an integer name in [0, 2^32) on an object. The name lies below the top `above`
// entries, the object below it; index receives the name.
inline bool indexAccess(const Multiname* m, const Atom* sp, int32_t above, uint32_t* index) {
    if ((m->flags & (Multiname::RTNAME | Multiname::RTNS)) != Multiname::RTNAME) return false;
    const Atom name = sp[-above], obj = sp[-above - 1];
    if (atomKind(name) != kIntptrType || ival(name) < 0 || ival(name) > int64_t(0xFFFFFFFFu)) return false;
    if (!isObjectAtom(obj)) return false;
    *index = uint32_t(ival(name));
    return true;
}

// A run-time name alone whose object value a dictionary takes as its key unconverted.
// The name lies below the top `above` entries, the object below it.
inline bool dictionaryAccess(const Multiname* m, const Atom* sp, int32_t above) {
    if ((m->flags & (Multiname::RTNAME | Multiname::RTNS)) != Multiname::RTNAME) return false;
    return ScriptObject::isDictionaryLookup(sp[-above], sp[-above - 1]);
}

// The vtable of a value; objects, the common case, without a call.
inline VTable* vtableOf(Toplevel* toplevel, Atom a) {
    return isObjectAtom(a) ? static_cast<ScriptObject*>(atomPtr(a))->vtable() : toVTable(toplevel, a);
}

// The receiver of a super access, null-checked and made a value of the base type of
// the method's declaring type.
Atom superReceiver(Activation* act, Atom receiver) {
    if (isNullOrUndefined(receiver)) act->env->nullcheckfail(receiver);
    Traits* declarer = act->method->declaringTraitsOrScopeTraits();
    Traits* base = declarer ? declarer->base() : nullptr;
    if (base && !acceptsUnchanged(receiver, base)) return coerceAtom(act->toplevel, receiver, base);
    return receiver;
}

// The binding of a pool's own multiname: a hit in the core's binding cache is taken
// here without a call.
inline PoolNameBinding poolNameBinding(Activation* act, Traits* t, const Multiname* name) {
    if (const LookupCache::Entry* e = act->core->bindingCache().find(t, name))
        return {Binding(e->value), e->slotOffset, e->slotKind, e->slotType};
    return getPoolNameBinding(act->toplevel, t, name);
}

// The stored value at a slot's byte offset as it lies (offsets count from the object's
// start), for readers that box it themselves, and its store for writers that converted
// it already (never a reference kind: no write barrier).
template <class T>
inline T slotWord(const ScriptObject* o, uint32_t offset) {
    T v;
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(o) + offset, sizeof v);
    return v;
}
template <class T>
inline void setSlotWord(ScriptObject* o, uint32_t offset, T v) {
    std::memcpy(reinterpret_cast<uint8_t*>(o) + offset, &v, sizeof v);
}

// A slot read, with the kinds that need no conversion (any, int, uint, boolean) inline.
// A Number that is integral within the integer atom's range reads as an integer atom,
// as the arithmetic makes them, rather than as a new cell.
[[gnu::always_inline]] inline Atom slotValue(ScriptObject* o, uint32_t offset, int32_t kind, AvmCore* core) {
    switch (kind) {
        case SLOT_atom:
            return slotWord<Atom>(o, offset);
        case SLOT_int:
            return atomFromIntptr(slotWord<int32_t>(o, offset));
        case SLOT_uint:
            return atomFromIntptr(int64_t(slotWord<uint32_t>(o, offset)));
        case SLOT_boolean:
            return Atom(slotWord<uint32_t>(o, offset)) << 3 | kBooleanType;
        case SLOT_number: {
            const double d = slotWord<double>(o, offset);
            if (d >= double(kAtomMinInt) && d <= double(kAtomMaxInt)) {
                const int64_t i = int64_t(d);
                if (double(i) == d && (i != 0 || !std::signbit(d))) return atomFromIntptr(i);
            }
            return core->doubleToAtom(d);
        }
        default:
            return o->getSlotAtomAt(offset, kind, core);
    }
}

// A slot write; a number into a Number or int slot is stored inline.
[[gnu::always_inline]] inline void setSlotValue(ScriptObject* o, uint32_t offset, int32_t kind, Traits* type, Atom value) {
    if (kind == SLOT_number) {
        if (atomKind(value) == kIntptrType) return setSlotWord<double>(o, offset, double(ival(value)));
        if (atomKind(value) == kDoubleType) return setSlotWord<double>(o, offset, atomGetDouble(value));
    } else if (kind == SLOT_int && atomKind(value) == kIntptrType && ival(value) == int32_t(ival(value))) {
        return setSlotWord<int32_t>(o, offset, int32_t(ival(value)));
    }
    o->coerceAndSetSlotAt(offset, kind, type, value);
}

// A property read by name. The binding of a pool's own multiname comes from the
// core's binding cache, and a slot it names is read in place; with a site (the
// instruction's address), the slot is kept for that instruction and the object's type.
Atom getNamedProperty(Activation* act, Atom obj, const Multiname* name, VTable* vt, bool poolName,
                      const uint8_t* site = nullptr) {
    Toplevel* toplevel = act->toplevel;
    if (!poolName) return toplevel->getproperty(obj, name, vt);
    const PoolNameBinding b = poolNameBinding(act, vt->traits, name);
    if (b.slotOffset != LookupCache::kNoSlot && isObjectAtom(obj)) {
        if (site) act->core->propertySiteCache().keep(site, vt->traits, b.slotOffset, b.slotKind, b.slotType);
        return slotValue(static_cast<ScriptObject*>(atomPtr(obj)), b.slotOffset, b.slotKind, act->core);
    }
    return toplevel->getproperty_b(obj, name, vt, b.binding);
}

// A property write by name, as getNamedProperty reads.
void setNamedProperty(Activation* act, Atom obj, const Multiname* name, Atom value, VTable* vt, bool poolName,
                      const uint8_t* site = nullptr) {
    Toplevel* toplevel = act->toplevel;
    if (!poolName) return toplevel->setproperty(obj, name, value, vt);
    const PoolNameBinding b = poolNameBinding(act, vt->traits, name);
    if (bindingKind(b.binding) == BKIND_VAR && b.slotOffset != LookupCache::kNoSlot && isObjectAtom(obj)) {
        if (site) act->core->propertySiteCache().keep(site, vt->traits, b.slotOffset, b.slotKind, b.slotType);
        return setSlotValue(static_cast<ScriptObject*>(atomPtr(obj)), b.slotOffset, b.slotKind, b.slotType, value);
    }
    toplevel->setproperty_b(obj, name, value, vt, b.binding);
}

[[gnu::always_inline]] inline Traits* scopeTraits(Activation* act, Atom scope) {
    return isObjectAtom(scope) ? static_cast<ScriptObject*>(atomPtr(scope))->traits() : act->toplevel->toTraits(scope);
}

inline Atom objectAtom(ScriptObject* o) { return Atom(reinterpret_cast<uintptr_t>(o)) | kObjectType; }

// Whether the scope search of a name instruction may be kept: a pool's own multiname,
// no with scope (whose answer depends on values) and few enough scopes to guard.
[[gnu::always_inline]] inline bool keepsScopeFind(Activation* act, const Multiname* name) {
    return !(name->flags & (Multiname::RTNS | Multiname::RTNAME)) && !act->withBase &&
           act->scopeDepth <= ScopeFindCache::kGuards;
}

// The kept search of the name instruction at site, when the local scopes still have
// the types it found them with; null otherwise.
[[gnu::always_inline]] inline const ScopeFindCache::Entry* keptScopeFind(Activation* act, const uint8_t* site) {
    const ScopeFindCache::Entry* e = act->core->scopeFindCache().find(act->env, site);
    const int32_t depth = act->scopeDepth;
    if (!e || e->depth != depth) return nullptr;
    // At most kGuards of them: unrolled, the common shallow depths first.
    static_assert(ScopeFindCache::kGuards == 3);
    if (depth > 0) {
        if (scopeTraits(act, act->scopeBase[0]) != e->guards[0]) return nullptr;
        if (depth > 1) {
            if (scopeTraits(act, act->scopeBase[1]) != e->guards[1]) return nullptr;
            if (depth > 2 && scopeTraits(act, act->scopeBase[2]) != e->guards[2]) return nullptr;
        }
    }
    return e;
}

// The object a kept search answers with now; 0 when the name must be searched again
// (the name tables changed since).
[[gnu::always_inline]] inline Atom keptScopeObject(Activation* act, const ScopeFindCache::Entry* e) {
    // Tests rather than a table jump: top-level names, the commonest, first.
    const int32_t kind = e->kind;
    if (kind == ScopeFindOrigin::kScript) {
        if (e->generation != nameTablesGeneration()) return 0;
        ScriptEnv* script = static_cast<ScriptEnv*>(e->script);
        ScriptObject* global = script->global();
        // A script whose initializer has not run (or failed) runs it now.
        return objectAtom(global ? global : script->ensureInitialized());
    }
    if (kind == ScopeFindOrigin::kLocal) return act->scopeBase[e->index];
    if (kind == ScopeFindOrigin::kOuter) return act->env->scope()->getScope(e->index);
    return 0;
}

// The scope search of findproperty, findpropstrict and getlex. With a site (the
// instruction's address; only where keepsScopeFind holds), where the search ended is
// kept for that instruction and environment with what it depended on.
Atom findName(Activation* act, const Multiname* name, bool strict, const uint8_t* site) {
    MethodEnv* env = act->env;
    const int32_t depth = act->scopeDepth;
    if (!site) return env->findproperty(env->scope(), act->scopeBase, depth, name, strict, act->withBase);
    // Taken before the search: a script initializer that the search runs may change
    // the tables the answer came from.
    const uint64_t generation = nameTablesGeneration();
    ScopeFindOrigin origin;
    const Atom found = env->findproperty(env->scope(), act->scopeBase, depth, name, strict, nullptr, &origin);
    if (origin.kind != ScopeFindOrigin::kUnknown) {
        ScopeFindCache::Entry& e = act->core->scopeFindCache().claim(env, site);
        e.depth = depth;
        e.kind = origin.kind;
        e.index = origin.index;
        e.script = origin.script;
        for (int32_t i = 0; i < depth; i++) e.guards[i] = scopeTraits(act, act->scopeBase[i]);
        e.generation = generation;
    }
    return found;
}

// getlex of a name that keepsScopeFind allows, when its kept search does not hold or
// does not end in a known slot: the search, and what it found kept for next time.
[[gnu::noinline]] Atom getlexSearch(Activation* act, const Multiname* name, const uint8_t* site,
                                    const ScopeFindCache::Entry* e) {
    if (e) {
        if (const Atom holder = keptScopeObject(act, e))
            return getNamedProperty(act, holder, name, vtableOf(act->toplevel, holder), true);
    }
    const Atom holder = findName(act, name, true, site);
    VTable* vt = vtableOf(act->toplevel, holder);
    if (isObjectAtom(holder)) {
        const PoolNameBinding b = poolNameBinding(act, vt->traits, name);
        // Looked up again: the search may have run code that took the entry's place.
        ScopeFindCache::Entry* kept = act->core->scopeFindCache().find(act->env, site);
        if (kept && b.slotOffset != LookupCache::kNoSlot) {
            kept->holderTraits = vt->traits;
            kept->slotOffset = b.slotOffset;
            kept->slotKind = b.slotKind;
        }
    }
    return getNamedProperty(act, holder, name, vt, true);
}

ScriptObject* objectOf(Activation* act, Atom a) {
    if (isNullOrUndefined(a)) act->env->nullcheckfail(a);
    return static_cast<ScriptObject*>(atomPtr(a));
}

// A backward lookupswitch polls like any backward branch but never leads to replacement:
// mayReplace is false for it. The sample and the interrupt come before the countdown, so
// a loop that an interrupt ends does not count its last turn. The countdown stops at
// zero rather than running on below it: wrapped round, it would ask a second time.
// True when the method was replaced and finished in compiled code, its result in *result.
[[gnu::noinline]] void pollAtBackwardBranch(Activation* act) {
    AvmCore* core = act->core;
    if (core->sampler) core->sampler->sampleCheck();
    // Builtin code stops at safepoints too; other reasons wait for script code.
    int32_t reason = core->interruptReason();
    if (reason != 0 && (act->interruptible || reason == AvmCore::kSafepointInterrupt))
        core->handleInterruptInScript(act->toplevel, act->interruptible);
}

[[gnu::always_inline]] inline bool backwardBranchChecks(Activation* act, intptr_t targetOffset, bool mayReplace = true,
                                                        Atom* result = nullptr) {
    act->currentOffset = targetOffset;
    AvmCore* core = act->core;
    if (core->sampler || core->interruptReason() != 0) pollAtBackwardBranch(act);
    if (mayReplace && act->method->osrCountdown > 0 && --act->method->osrCountdown == 0)
        return core->execMgr()->hotLoopOsr(act->env, act->locals, act->sig, act->codeStart + targetOffset, result);
    return false;
}

// Dispatches from pc with an empty operand stack (or holding one caught value) until
// the body returns; the result is not yet coerced to the return type. Made twice: with
// the verbose trace, and without it for the common case, where the per-instruction
// test and its register go.
template <bool kVerbose>
Atom dispatchLoop(Activation* act, const uint8_t* pc, const Atom* initialValue, const uint8_t** returnPc) {
    AvmCore* const core = act->core;
    Toplevel* const toplevel = act->toplevel;
    MethodEnv* const env = act->env;
    PoolObject* const pool = act->pool;
    Atom* const locals = act->locals;
    Atom* const scopeBase = act->scopeBase;
    const uint8_t* const codeStart = act->codeStart;
    Atom* sp = act->stackBase - 1;
    if (initialValue) *++sp = *initialValue;
    // The result of a method that on-stack replacement finished in compiled code.
    Atom replaced = undefinedAtom;

    // Every opcode's handler, for the jump at the end of each handler.
    static const void* const kHandlers[256] = {
        &&opDefault, &&op01, &&op02, &&op03, &&op04, &&op04, &&op06, &&op07,
        &&op08, &&op09, &&opDefault, &&opDefault, &&op0C, &&op0D, &&op0E, &&op0F,
        &&op10, &&op11, &&op12, &&op13, &&op14, &&op15, &&op16, &&op17,
        &&op18, &&op19, &&op1A, &&op1B, &&op30, &&op1D, &&op1E, &&op1F,
        &&op20, &&op21, &&opDefault, &&op23, &&op24, &&op25, &&op26, &&op27,
        &&op28, &&op29, &&op2A, &&op2B, &&op2C, &&op2D, &&op2E, &&op2F,
        &&op30, &&op31, &&op32, &&opDefault, &&opDefault, &&op35, &&op36, &&op37,
        &&op38, &&op39, &&op3A, &&op3A, &&op3A, &&op3D, &&op3D, &&opDefault,
        &&op40, &&op41, &&op41, &&op43, &&op44, &&op45, &&op46, &&op47,
        &&op48, &&op49, &&op46, &&opDefault, &&op46, &&opDefault, &&op45, &&op46,
        &&op50, &&op51, &&op52, &&op53, &&opDefault, &&op55, &&op56, &&op57,
        &&op58, &&op59, &&op5A, &&opDefault, &&opDefault, &&op5D, &&op5D, &&op5F,
        &&op60, &&op66, &&op62, &&op63, &&op64, &&op65, &&op66, &&op67,
        &&op66, &&opDefault, &&op6A, &&opDefault, &&op6C, &&op6D, &&op6E, &&op6F,
        &&op70, &&op71, &&op72, &&op73, &&op74, &&op75, &&op76, &&op77,
        &&op78, &&opDefault, &&opDefault, &&opDefault, &&opDefault, &&opDefault, &&opDefault, &&opDefault,
        &&op80, &&op76, &&op82, &&op73, &&op75, &&op85, &&op86, &&op87,
        &&op74, &&op89, &&opDefault, &&opDefault, &&opDefault, &&opDefault, &&opDefault, &&opDefault,
        &&op90, &&op91, &&op92, &&op93, &&op94, &&op95, &&op96, &&op97,
        &&opDefault, &&opDefault, &&opDefault, &&opDefault, &&opDefault, &&opDefault, &&opDefault, &&opDefault,
        &&opA0, &&opA1, &&opA2, &&opA3, &&opA4, &&opA5, &&opA5, &&opA5,
        &&opA5, &&opA5, &&opA5, &&opAB, &&opAC, &&opAD, &&opAE, &&opAF,
        &&opB0, &&opB1, &&opB2, &&opB3, &&opB4, &&opDefault, &&opDefault, &&opDefault,
        &&opDefault, &&opDefault, &&opDefault, &&opDefault, &&opDefault, &&opDefault, &&opDefault, &&opDefault,
        &&opC0, &&opC1, &&opC2, &&opC3, &&opC4, &&opC5, &&opC5, &&opC5,
        &&opDefault, &&opDefault, &&opDefault, &&opDefault, &&opDefault, &&opDefault, &&opDefault, &&opDefault,
        &&opD0, &&opD0, &&opD0, &&opD0, &&opD4, &&opD4, &&opD4, &&opD4,
        &&opDefault, &&opDefault, &&opDefault, &&opDefault, &&opDefault, &&opDefault, &&opDefault, &&opDefault,
        &&opDefault, &&opDefault, &&opDefault, &&opDefault, &&opDefault, &&opDefault, &&opDefault, &&opDefault,
        &&opDefault, &&opDefault, &&opDefault, &&opDefault, &&opDefault, &&opDefault, &&opDefault, &&opEF,
        &&opF0, &&opF1, &&opF2, &&opF3, &&opDefault, &&opDefault, &&opDefault, &&opDefault,
        &&opDefault, &&opDefault, &&opDefault, &&opDefault, &&opDefault, &&opDefault, &&opDefault, &&opDefault,
    };
    constexpr bool verbose = kVerbose;
    const uint8_t* opPc;
    uint32_t op;
// A handler that may throw, allocate or call out first publishes the offset of its
// instruction, for the handler search, the debugger and the sampler; handlers that
// can do none of these skip the store (some only on their fast paths).
#define PUBLISH (act->currentOffset = opPc - codeStart)
// A handler of one opcode reads its inline operands through OPERANDS(own opcode): see
// operandAddress.
#define OPERANDS(own) pc = operandAddress(pc, op, own)
// Each handler ends by dispatching the next instruction itself: one indirect jump per
// handler rather than one shared by all.
#define NEXT                                                                                                     \
    do {                                                                                                         \
        opPc = pc;                                                                                               \
        if (verbose)                                                                                             \
            printInterpreterOperands(pool, codeStart, act->codeEnd, pc, locals, sp, act->scopeDepth, scopeBase, \
                                     act->sig->scopeDepth);                                                      \
        op = *pc++;                                                                                              \
        goto* kHandlers[op];                                                                                     \
    } while (0)
    // The first instruction dispatches as every later one does; the switch below only
    // names the handlers.
    NEXT;
    for (;;) {
        switch (op) {
            case 0x01: op01: // bkpt
            case 0x02: op02: // nop
            case 0x09: op09: // label
            case 0x82: op82: // coerce_a
            case 0xF3: opF3: // timestamp
                NEXT;
            case 0xEF: opEF: {  // debug: type, name, register, extra
                pc += 1;
                readU32(pc);
                pc += 1;
                readU32(pc);
                NEXT;
            }
            case 0xF0: opF0: PUBLISH; OPERANDS(0xF0); {  // debugline
                const uint32_t line = readU32(pc);
                if (Debugger* d = core->debugger) d->debugLine(int32_t(line));
                NEXT;
            }
            case 0xF1: opF1: PUBLISH; OPERANDS(0xF1); {  // debugfile
                const uint32_t index = readU32(pc);
                if (Debugger* d = core->debugger; d && index > 0 && index < uint32_t(pool->stringCount))
                    d->debugFile(pool->getString(int32_t(index)));
                NEXT;
            }
            case 0xF2: opF2: // bkptline
                readU32(pc);
                NEXT;
            case 0x08: op08: OPERANDS(0x08); // kill
                locals[readU32(pc)] = undefinedAtom;
                NEXT;
            case 0x20: op20: *++sp = nullObjectAtom; NEXT;
            case 0x21: op21: *++sp = undefinedAtom; NEXT;
            case 0x24: op24: OPERANDS(0x24); *++sp = atomFromIntptr(int8_t(*pc++)); NEXT;
            case 0x25: op25: OPERANDS(0x25); *++sp = atomFromIntptr(int16_t(uint16_t(readU32(pc)))); NEXT;
            case 0x26: op26: *++sp = trueAtom; NEXT;
            case 0x27: op27: *++sp = falseAtom; NEXT;
            case 0x28: op28: *++sp = core->nanAtom(); NEXT;
            case 0x29: op29: sp--; NEXT;
            case 0x2A: op2A: sp[1] = sp[0]; sp++; NEXT;
            case 0x2B: op2B: { Atom t = sp[0]; sp[0] = sp[-1]; sp[-1] = t; NEXT; }
            case 0x2C: op2C: PUBLISH; OPERANDS(0x2C); *++sp = pool->getString(int32_t(readU32(pc)))->toAtom(); NEXT;
            case 0x2D: op2D: OPERANDS(0x2D); *++sp = core->intToAtom(pool->ints.get(readU32(pc))); NEXT;
            case 0x2E: op2E: OPERANDS(0x2E); *++sp = core->uintToAtom(pool->uints.get(readU32(pc))); NEXT;
            case 0x2F: op2F: OPERANDS(0x2F); *++sp = Atom(reinterpret_cast<uintptr_t>(pool->doubles.get(readU32(pc)))) | kDoubleType; NEXT;
            case 0x31: op31: PUBLISH; OPERANDS(0x31); *++sp = pool->namespaces.get(readU32(pc))->toAtom(); NEXT;
            case 0x62: op62: OPERANDS(0x62); *++sp = locals[readU32(pc)]; NEXT;
            case 0x63: op63: OPERANDS(0x63); locals[readU32(pc)] = *sp--; NEXT;
            case 0xD0: case 0xD1: case 0xD2: case 0xD3: opD0: *++sp = locals[op - 0xD0]; NEXT;
            case 0xD4: case 0xD5: case 0xD6: case 0xD7: opD4: locals[op - 0xD4] = *sp--; NEXT;

            // ---- arithmetic
            case 0x90: op90: PUBLISH; {  // negate
                Atom v = *sp;
                if (atomKind(v) == kIntptrType && v != zeroIntAtom && ival(v) != kAtomMinInt)
                    *sp = atomFromIntptr(-ival(v));
                else
                    *sp = core->doubleToAtom(-AvmCore::number(v));
                NEXT;
            }
            case 0x91: op91: if (!intIncrements(*sp, 1)) PUBLISH; *sp = incremented(core, *sp, 1); NEXT;
            case 0x93: op93: if (!intIncrements(*sp, -1)) PUBLISH; *sp = incremented(core, *sp, -1); NEXT;
            case 0x92: op92: OPERANDS(0x92); {
                Atom* r = &locals[readU32(pc)];
                if (!intIncrements(*r, 1)) PUBLISH;
                *r = incremented(core, *r, 1);
                NEXT;
            }
            case 0x94: op94: OPERANDS(0x94); {
                Atom* r = &locals[readU32(pc)];
                if (!intIncrements(*r, -1)) PUBLISH;
                *r = incremented(core, *r, -1);
                NEXT;
            }
            case 0xA0: opA0: {  // add
                Atom a = sp[-1], b = sp[0];
                sp--;
                if (bothInts(a, b)) {
                    int64_t s = ival(a) + ival(b);
                    if (atomIsValidIntptrValue(s)) { *sp = atomFromIntptr(s); NEXT; }
                }
                PUBLISH;
                if (bothNumbers(a, b)) {
                    *sp = core->doubleToAtom(numberOf(a) + numberOf(b));
                    NEXT;
                }
                *sp = op_add(core, a, b);
                NEXT;
            }
            case 0xA1: opA1: {  // subtract
                Atom a = sp[-1], b = sp[0];
                sp--;
                if (bothInts(a, b)) {
                    int64_t s = ival(a) - ival(b);
                    if (atomIsValidIntptrValue(s)) { *sp = atomFromIntptr(s); NEXT; }
                }
                PUBLISH;
                double x = AvmCore::number(a);
                *sp = core->doubleToAtom(x - AvmCore::number(b));
                NEXT;
            }
            case 0xA2: opA2: PUBLISH; {  // multiply
                const double x = AvmCore::number(sp[-1]);
                const double y = AvmCore::number(sp[0]);
                sp--;
                *sp = core->doubleToAtom(x * y);
                NEXT;
            }
            case 0xA3: opA3: PUBLISH; {  // divide
                const double x = AvmCore::number(sp[-1]);
                const double y = AvmCore::number(sp[0]);
                sp--;
                *sp = core->doubleToAtom(x / y);
                NEXT;
            }
            case 0xA4: opA4: {  // modulo
                Atom a = sp[-1], b = sp[0];
                sp--;
                if (bothInts(a, b) && b != zeroIntAtom) {
                    int64_t r = ival(a) % ival(b);
                    // The remainder keeps the dividend's sign, also when it is zero.
                    if (r == 0 && ival(a) < 0) {
                        PUBLISH;
                        *sp = core->doubleToAtom(-0.0);
                        NEXT;
                    }
                    *sp = atomFromIntptr(r);
                    NEXT;
                }
                PUBLISH;
                double x = AvmCore::number(a);
                double y = AvmCore::number(b);
                *sp = core->doubleToAtom(std::fmod(x, y));
                NEXT;
            }
            case 0xC0: opC0: if (atomKind(*sp) != kIntptrType) PUBLISH; *sp = int32Atom(int64_t(toInt32(*sp)) + 1); NEXT;
            case 0xC1: opC1: if (atomKind(*sp) != kIntptrType) PUBLISH; *sp = int32Atom(int64_t(toInt32(*sp)) - 1); NEXT;
            case 0xC2: opC2: OPERANDS(0xC2); {
                Atom* r = &locals[readU32(pc)];
                if (atomKind(*r) != kIntptrType) PUBLISH;
                *r = int32Atom(int64_t(toInt32(*r)) + 1);
                NEXT;
            }
            case 0xC3: opC3: OPERANDS(0xC3); {
                Atom* r = &locals[readU32(pc)];
                if (atomKind(*r) != kIntptrType) PUBLISH;
                *r = int32Atom(int64_t(toInt32(*r)) - 1);
                NEXT;
            }
            case 0xC4: opC4: PUBLISH; *sp = int32Atom(-int64_t(toInt32(*sp))); NEXT;
            case 0xC5: case 0xC6: case 0xC7: opC5: PUBLISH; {  // add_i, subtract_i, multiply_i
                int32_t x = toInt32(sp[-1]);
                int32_t y = toInt32(sp[0]);
                sp--;
                int64_t r = op == 0xC5 ? int64_t(x) + y : op == 0xC6 ? int64_t(x) - y : int64_t(x) * y;
                *sp = int32Atom(r);
                NEXT;
            }

            // ---- bits
            case 0x97: op97: PUBLISH; *sp = int32Atom(~toInt32(*sp)); NEXT;
            case 0xA5: case 0xA6: case 0xA7: case 0xA8: case 0xA9: case 0xAA: opA5: PUBLISH; {
                int32_t x = toInt32(sp[-1]);
                int32_t y = toInt32(sp[0]);
                sp--;
                switch (op) {
                    case 0xA5: *sp = int32Atom(int32_t(uint32_t(x) << (y & 31))); break;
                    case 0xA6: *sp = int32Atom(x >> (y & 31)); break;
                    case 0xA7: *sp = uint32Atom(uint32_t(x) >> (y & 31)); break;
                    case 0xA8: *sp = int32Atom(x & y); break;
                    case 0xA9: *sp = int32Atom(x | y); break;
                    default: *sp = int32Atom(x ^ y); break;
                }
                NEXT;
            }
            case 0x50: op50: PUBLISH; *sp = atomFromIntptr((toInt32(*sp) & 1) ? -1 : 0); NEXT;
            case 0x51: op51: PUBLISH; *sp = atomFromIntptr(int8_t(uint8_t(toInt32(*sp)))); NEXT;
            case 0x52: op52: PUBLISH; *sp = atomFromIntptr(int16_t(uint16_t(toInt32(*sp)))); NEXT;

            // ---- comparisons
            case 0x96: op96: *sp = toBool(*sp) ? falseAtom : trueAtom; NEXT;
            case 0xAB: opAB: PUBLISH; sp--; *sp = isEqual(core, sp[0], sp[1]) ? trueAtom : falseAtom; NEXT;
            case 0xAC: opAC: PUBLISH; sp--; *sp = AvmCore::stricteq(sp[0], sp[1]); NEXT;
            case 0xAD: opAD: PUBLISH; sp--; *sp = lessThan(sp[0], sp[1]) ? trueAtom : falseAtom; NEXT;
            case 0xAE: opAE: PUBLISH; sp--; *sp = lessEquals(sp[0], sp[1]) ? trueAtom : falseAtom; NEXT;
            case 0xAF: opAF: PUBLISH; sp--; *sp = greaterThan(sp[0], sp[1]) ? trueAtom : falseAtom; NEXT;
            case 0xB0: opB0: PUBLISH; sp--; *sp = greaterEquals(sp[0], sp[1]) ? trueAtom : falseAtom; NEXT;

            // ---- branches
            // Each taken backward branch polls (sampling, interrupts, replacement).
#define BRANCH_IF(cond)                                                    \
    do {                                                                   \
        const int32_t offset = readS24(pc);                                \
        pc += 3;                                                           \
        if (cond) {                                                        \
            pc += offset;                                                  \
            if (offset < 0 && backwardBranchChecks(act, pc - codeStart, true, &replaced)) { \
                *returnPc = pc;                                            \
                return replaced;                                           \
            }                                                              \
        }                                                                  \
        NEXT;                                                              \
    } while (0)
#define COMPARE_BRANCH_IF(test)              \
    do {                                     \
        const Atom a = sp[-1], b = sp[0];    \
        sp -= 2;                             \
        if (!bothInts(a, b)) PUBLISH;        \
        BRANCH_IF(test);                     \
    } while (0)
            case 0x10: op10: OPERANDS(0x10); BRANCH_IF(true);  // jump
            case 0x11: op11: OPERANDS(0x11); { const bool t = toBool(*sp--); BRANCH_IF(t); }  // iftrue
            case 0x12: op12: OPERANDS(0x12); { const bool t = toBool(*sp--); BRANCH_IF(!t); }  // iffalse
            case 0x0C: op0C: OPERANDS(0x0C); COMPARE_BRANCH_IF(!lessThan(a, b));  // ifnlt
            case 0x0D: op0D: OPERANDS(0x0D); COMPARE_BRANCH_IF(!lessEquals(a, b));  // ifnle
            case 0x0E: op0E: OPERANDS(0x0E); COMPARE_BRANCH_IF(!greaterThan(a, b));  // ifngt
            case 0x0F: op0F: OPERANDS(0x0F); COMPARE_BRANCH_IF(!greaterEquals(a, b));  // ifnge
            case 0x13: op13: OPERANDS(0x13); COMPARE_BRANCH_IF(isEqual(core, a, b));  // ifeq
            case 0x14: op14: OPERANDS(0x14); COMPARE_BRANCH_IF(!isEqual(core, a, b));  // ifne
            case 0x15: op15: OPERANDS(0x15); COMPARE_BRANCH_IF(lessThan(a, b));  // iflt
            case 0x16: op16: OPERANDS(0x16); COMPARE_BRANCH_IF(lessEquals(a, b));  // ifle
            case 0x17: op17: OPERANDS(0x17); COMPARE_BRANCH_IF(greaterThan(a, b));  // ifgt
            case 0x18: op18: OPERANDS(0x18); COMPARE_BRANCH_IF(greaterEquals(a, b));  // ifge
            case 0x19: op19: OPERANDS(0x19); COMPARE_BRANCH_IF(isStrictEqual(a, b));  // ifstricteq
            case 0x1A: op1A: OPERANDS(0x1A); COMPARE_BRANCH_IF(!isStrictEqual(a, b));  // ifstrictne
#undef COMPARE_BRANCH_IF
#undef BRANCH_IF
            case 0x1B: op1B: PUBLISH; OPERANDS(0x1B); {  // lookupswitch
                Atom v = *sp--;
                int32_t index;
                if (atomKind(v) == kIntptrType) {
                    index = int32_t(uint32_t(uint64_t(ival(v))));
                } else {
                    double d = atomGetDouble(v);
                    index = (d >= -2147483648.0 && d < 2147483648.0) ? int32_t(d) : INT32_MIN;
                }
                const int32_t defaultOffset = readS24(pc);
                pc += 3;
                const uint32_t count = readU32(pc);
                const int32_t offset = uint32_t(index) <= count ? readS24(pc + 3 * uint32_t(index)) : defaultOffset;
                pc = opPc + offset;
                if (offset <= 0) backwardBranchChecks(act, pc - codeStart, false);
                NEXT;
            }

            // ---- conversions and types
            case 0x73: case 0x83: op73: PUBLISH; *sp = int32Atom(toInt32(*sp)); NEXT;
            case 0x74: case 0x88: op74: PUBLISH; {
                Atom v = *sp;
                if (!(atomKind(v) == kIntptrType && ival(v) >= 0 && ival(v) <= 0xFFFFFFFFll))
                    *sp = uint32Atom(uint32_t(toInt32(v)));
                NEXT;
            }
            case 0x75: case 0x84: op75:
                if (!atomIsNumber(*sp)) {
                    PUBLISH;
                    *sp = core->numberAtom(*sp);
                }
                NEXT;
            case 0x76: case 0x81: op76: *sp = toBool(*sp) ? trueAtom : falseAtom; NEXT;
            case 0x70: op70: PUBLISH; *sp = core->string(*sp)->toAtom(); NEXT;
            case 0x85: op85: PUBLISH; {
                Atom v = *sp;
                if (atomKind(v) != kStringType) *sp = isNullOrUndefined(v) ? nullStringAtom : core->string(v)->toAtom();
                NEXT;
            }
            case 0x77: op77: PUBLISH; if (isNullOrUndefined(*sp)) env->nullcheckfail(*sp); NEXT;
            case 0x89: op89: PUBLISH; if (*sp == undefinedAtom) *sp = nullObjectAtom; NEXT;
            case 0x71: op71: PUBLISH; *sp = core->ToXMLString(*sp)->toAtom(); NEXT;
            case 0x72: op72: PUBLISH; *sp = core->EscapeAttributeValue(*sp)->toAtom(); NEXT;
            case 0x95: op95: PUBLISH; {  // typeof
                String* s = core->typeof(*sp);
                if (!s) s = core->internConstantStringLatin1(objectTypeofText(core, *sp));
                *sp = s->toAtom();
                NEXT;
            }
            case 0x80: op80: PUBLISH; OPERANDS(0x80); {  // coerce
                Traits* t = typeOperand(act, readU32(pc));
                if (t && !acceptsUnchanged(*sp, t)) *sp = coerceAtom(toplevel, *sp, t);
                NEXT;
            }
            case 0x86: op86: PUBLISH; OPERANDS(0x86); {  // astype
                Traits* t = typeOperand(act, readU32(pc));
                if (!istype(*sp, t)) *sp = nullObjectAtom;
                NEXT;
            }
            case 0xB2: opB2: PUBLISH; OPERANDS(0xB2); {  // istype
                Traits* t = typeOperand(act, readU32(pc));
                *sp = istype(*sp, t) ? trueAtom : falseAtom;
                NEXT;
            }
            case 0x87: op87: PUBLISH; sp--; *sp = astype_late(env, sp[0], sp[1]); NEXT;
            case 0xB3: opB3: PUBLISH; sp--; *sp = istype(sp[0], toplevel->toClassITraits(sp[1])) ? trueAtom : falseAtom; NEXT;
            case 0xB1: opB1: PUBLISH; sp--; *sp = instanceof(env, sp[0], sp[1]); NEXT;
            case 0xB4: opB4: PUBLISH; sp--; *sp = op_in(env, sp[0], sp[1]); NEXT;

            // ---- domain memory
            case 0x35: op35: PUBLISH; *sp = atomFromIntptr(mop_liz8(memoryAddress(act, *sp, 1))); NEXT;
            case 0x36: op36: PUBLISH; *sp = atomFromIntptr(mop_liz16(memoryAddress(act, *sp, 2))); NEXT;
            case 0x37: op37: PUBLISH; *sp = atomFromIntptr(mop_li32(memoryAddress(act, *sp, 4))); NEXT;
            case 0x38: op38: PUBLISH; *sp = core->doubleToAtom(mop_lf32(memoryAddress(act, *sp, 4))); NEXT;
            case 0x39: op39: PUBLISH; *sp = core->doubleToAtom(mop_lf64(memoryAddress(act, *sp, 8))); NEXT;
            case 0x3A: case 0x3B: case 0x3C: op3A: PUBLISH; {
                int32_t value = toInt32(sp[-1]);
                const uint32_t width = op == 0x3A ? 1 : op == 0x3B ? 2 : 4;
                uint8_t* at = memoryAddress(act, sp[0], width);
                sp -= 2;
                if (op == 0x3A) mop_si8(at, value);
                else if (op == 0x3B) mop_si16(at, value);
                else mop_si32(at, value);
                NEXT;
            }
            case 0x3D: case 0x3E: op3D: PUBLISH; {
                double value = AvmCore::number(sp[-1]);
                uint8_t* at = memoryAddress(act, sp[0], op == 0x3D ? 4 : 8);
                sp -= 2;
                if (op == 0x3D) mop_sf32(at, value);
                else mop_sf64(at, value);
                NEXT;
            }

            // ---- scopes
            case 0x30: case 0x1C: op30: PUBLISH; {  // pushscope, pushwith
                Atom v = *sp--;
                if (isNullOrUndefined(v)) env->nullcheckfail(v);
                const int32_t depth = act->scopeDepth;
                if (depth == 0 && isNullOrUndefined(act->globalScope)) act->globalScope = v;
                if (op == 0x1C && !act->withBase) act->withBase = &scopeBase[depth];
                scopeBase[depth] = v;
                act->scopeDepth = depth + 1;
                NEXT;
            }
            case 0x1D: op1D: // popscope
                scopeBase[--act->scopeDepth] = nullObjectAtom;
                if (act->scopeDepth == 0 && env->scope()->getSize() == 0) act->globalScope = nullObjectAtom;
                if (act->withBase >= &scopeBase[act->scopeDepth]) act->withBase = nullptr;
                NEXT;
            case 0x65: op65: OPERANDS(0x65); *++sp = scopeBase[*pc++]; NEXT;  // getscopeobject
            case 0x67: op67: PUBLISH; OPERANDS(0x67); *++sp = env->scope()->getScope(int32_t(readU32(pc))); NEXT;  // getouterscope
            case 0x64: op64: *++sp = act->globalScope; NEXT;  // getglobalscope
            case 0x06: op06: PUBLISH; OPERANDS(0x06); core->setDxns(act->methodFrame, pool->getString(int32_t(readU32(pc)))); NEXT;  // dxns
            case 0x07: op07: PUBLISH; core->setDxnsLate(act->methodFrame, *sp--); NEXT;  // dxnslate

            // ---- slots and properties with names known at compile time
            case 0x6C: op6C: PUBLISH; OPERANDS(0x6C); {  // getslot
                const uint32_t slot = readU32(pc) - 1;
                *sp = objectOf(act, *sp)->getSlotAtom(slot);
                NEXT;
            }
            case 0x6D: op6D: PUBLISH; OPERANDS(0x6D); {  // setslot
                const uint32_t slot = readU32(pc) - 1;
                objectOf(act, sp[-1])->coerceAndSetSlot(slot, sp[0]);
                sp -= 2;
                NEXT;
            }
            case 0x6E: op6E: PUBLISH; OPERANDS(0x6E); {  // getglobalslot
                const uint32_t slot = readU32(pc) - 1;
                *++sp = objectOf(act, act->globalScope)->getSlotAtom(slot);
                NEXT;
            }
            case 0x6F: op6F: PUBLISH; OPERANDS(0x6F); {  // setglobalslot
                const uint32_t slot = readU32(pc) - 1;
                objectOf(act, act->globalScope)->coerceAndSetSlot(slot, *sp--);
                NEXT;
            }
            case 0x66: case 0x61: case 0x68: op66: PUBLISH; {  // getproperty, setproperty, initproperty
                const uint32_t index = readU32(pc);
                const int32_t above = op == 0x66 ? 0 : 1;
                // The slot this instruction found in objects of this type before. Only
                // an instruction whose name has no run-time parts keeps one, so the
                // entry's presence says the object lies where this reads it.
                if (op != 0x68 && isObjectAtom(sp[-above])) {
                    ScriptObject* o = static_cast<ScriptObject*>(atomPtr(sp[-above]));
                    if (const PropertySiteCache::Entry* e = core->propertySiteCache().find(opPc, o->traits())) {
                        if (op == 0x66) {
                            *sp = slotValue(o, e->slotOffset, e->slotKind, core);
                        } else {
                            setSlotValue(o, e->slotOffset, e->slotKind, e->slotType, sp[0]);
                            sp -= 2;
                        }
                        NEXT;
                    }
                }
                const Multiname* m = pool->getPrecomputedMultiname(index);
                uint32_t i;
                if (op != 0x68 && indexAccess(m, sp, above, &i)) {
                    ScriptObject* o = static_cast<ScriptObject*>(atomPtr(sp[-above - 1]));
                    if (op == 0x66) {
                        const Atom value = o->getUintProperty(i);
                        *--sp = value;
                    } else {
                        o->setUintProperty(i, sp[0]);
                        sp -= 3;
                    }
                    NEXT;
                }
                if (dictionaryAccess(m, sp, above)) {
                    ScriptObject* o = static_cast<ScriptObject*>(atomPtr(sp[-above - 1]));
                    const Atom key = sp[-above];
                    if (op == 0x66) {
                        const Atom value = o->getAtomProperty(key);
                        *--sp = value;
                    } else {
                        o->setAtomProperty(key, sp[0]);
                        sp -= 3;
                    }
                    NEXT;
                }
                Multiname scratch;
                const Multiname* name = operandName(act, index, sp, above, &scratch);
                Atom obj = sp[-above];
                VTable* vt = vtableOf(toplevel, obj);
                if (op == 0x66) {
                    *sp = getNamedProperty(act, obj, name, vt, name != &scratch, opPc);
                } else {
                    if (op == 0x61) setNamedProperty(act, obj, name, sp[0], vt, name != &scratch, opPc);
                    else env->initproperty(obj, name, sp[0], vt);
                    sp -= 2;
                }
                NEXT;
            }
            case 0x6A: op6A: PUBLISH; OPERANDS(0x6A); {  // deleteproperty
                const uint32_t index = readU32(pc);
                const Multiname* m = pool->getPrecomputedMultiname(index);
                uint32_t i;
                if (indexAccess(m, sp, 0, &i)) {
                    sp--;
                    *sp = static_cast<ScriptObject*>(atomPtr(*sp))->delUintProperty(i) ? trueAtom : falseAtom;
                    NEXT;
                }
                if ((m->flags & Multiname::RTNAME) && isXMLList(*sp))
                    toplevel->throwTypeError1(1119, core->traitsToString(toplevel->toTraits(*sp)));
                if (dictionaryAccess(m, sp, 0)) {
                    const Atom key = *sp--;
                    *sp = static_cast<ScriptObject*>(atomPtr(*sp))->deleteAtomProperty(key) ? trueAtom : falseAtom;
                    NEXT;
                }
                Multiname scratch;
                const Multiname* name = operandName(act, index, sp, 0, &scratch);
                *sp = env->delproperty(*sp, name);
                NEXT;
            }
            case 0x59: op59: PUBLISH; OPERANDS(0x59); {  // getdescendants
                Multiname scratch;
                const Multiname* name = operandName(act, readU32(pc), sp, 0, &scratch);
                *sp = env->getdescendants(*sp, name);
                NEXT;
            }
            case 0x78: op78: PUBLISH; env->checkfilter(*sp); NEXT;  // checkfilter
            case 0x04: case 0x05: op04: PUBLISH; {  // getsuper, setsuper
                const int32_t above = op == 0x04 ? 0 : 1;
                Multiname scratch;
                const Multiname* name = operandName(act, readU32(pc), sp, above, &scratch);
                Atom* receiver = sp - above;
                *receiver = superReceiver(act, *receiver);
                if (op == 0x04) {
                    *sp = env->getsuper(*sp, name);
                } else {
                    env->setsuper(sp[-1], name, sp[0]);
                    sp -= 2;
                }
                NEXT;
            }

            // ---- names
            case 0x5D: case 0x5E: op5D: PUBLISH; {  // findpropstrict, findproperty
                const uint32_t index = readU32(pc);
                // Only an instruction that keepsScopeFind allowed has a kept search; a
                // with scope pushed since makes it void.
                if (!act->withBase)
                    if (const ScopeFindCache::Entry* e = keptScopeFind(act, opPc))
                        if (const Atom found = keptScopeObject(act, e)) {
                            *++sp = found;
                            NEXT;
                        }
                const Multiname* m = pool->getPrecomputedMultiname(index);
                if (keepsScopeFind(act, m)) {
                    const Atom found = findName(act, m, op == 0x5D, opPc);
                    *++sp = found;
                    NEXT;
                }
                Multiname scratch;
                const Multiname* name = operandName(act, index, sp, 0, &scratch);
                const Atom found = findName(act, name, op == 0x5D, nullptr);
                *++sp = found;
                NEXT;
            }
            case 0x60: op60: PUBLISH; OPERANDS(0x60); {  // getlex
                const uint32_t index = readU32(pc);
                // The kept search, and the slot the name binds in the object found, while
                // they hold: a top-level name is then one probe, the scope guards and a
                // slot read. Only an instruction that keepsScopeFind allowed has one.
                const ScopeFindCache::Entry* e = act->withBase ? nullptr : keptScopeFind(act, opPc);
                if (e && e->slotOffset != ScopeFindCache::kNoSlot) {
                    if (const Atom holder = keptScopeObject(act, e); holder && isObjectAtom(holder)) {
                        ScriptObject* o = static_cast<ScriptObject*>(atomPtr(holder));
                        if (o->traits() == e->holderTraits) {
                            *++sp = slotValue(o, e->slotOffset, e->slotKind, core);
                            NEXT;
                        }
                    }
                }
                const Multiname* m = pool->getPrecomputedMultiname(index);
                if (keepsScopeFind(act, m)) {
                    const Atom value = getlexSearch(act, m, opPc, e);
                    *++sp = value;
                    NEXT;
                }
                Multiname scratch;
                const Multiname* name = operandName(act, index, sp, 0, &scratch);
                const Atom holder = findName(act, name, true, nullptr);
                *++sp = getNamedProperty(act, holder, name, vtableOf(toplevel, holder), name != &scratch);
                NEXT;
            }
            case 0x5F: op5F: PUBLISH; OPERANDS(0x5F); {  // finddef
                const uint32_t index = readU32(pc);
                AbcEnv* abcEnv = env->abcEnv();
                FinddefTable* cache = abcEnv ? abcEnv->finddefTable() : nullptr;
                ScriptObject* found = cache ? cache->get(index) : nullptr;
                if (!found) {
                    found = env->finddef(pool->getPrecomputedMultiname(index));
                    if (cache && index < cache->count()) cache->set(index, found);
                }
                *++sp = found->toAtom();
                NEXT;
            }

            // ---- enumeration
            case 0x1F: op1F: PUBLISH; sp--; *sp = atomFromIntptr(env->hasnext(sp[0], toInt32(sp[1]))); NEXT;  // hasnext
            case 0x1E: op1E: PUBLISH; sp--; *sp = env->nextname(sp[0], toInt32(sp[1])); NEXT;                // nextname
            case 0x23: op23: PUBLISH; sp--; *sp = env->nextvalue(sp[0], toInt32(sp[1])); NEXT;               // nextvalue
            case 0x32: op32: PUBLISH; OPERANDS(0x32); {  // hasnext2
                const uint32_t objectRegister = readU32(pc);
                const uint32_t indexRegister = readU32(pc);
                Atom obj = locals[objectRegister];
                int32_t index = toInt32(locals[indexRegister]);
                *++sp = env->hasnextproto(&obj, &index) ? trueAtom : falseAtom;
                locals[objectRegister] = obj;
                locals[indexRegister] = atomFromIntptr(index);
                NEXT;
            }

            // ---- calls and construction; the result replaces the receiver
            case 0x46: case 0x4C: case 0x4F: case 0x4A: op46: PUBLISH; {  // callproperty, callproplex, callpropvoid, constructprop
                const uint32_t index = readU32(pc);
                const int32_t argc = int32_t(readU32(pc));
                // The method this instruction called on objects of this vtable before.
                if (op != 0x4A && isObjectAtom(sp[-argc])) {
                    VTable* vt = static_cast<ScriptObject*>(atomPtr(sp[-argc]))->vtable();
                    if (const PropertySiteCache::Entry* e = core->propertySiteCache().find(opPc, vt)) {
                        Atom* argv = sp - argc;
                        const Atom result = e->method->coerceEnter(argc, argv);
                        sp = argv;
                        if (op == 0x4F) sp--;
                        else *sp = result;
                        NEXT;
                    }
                }
                Multiname scratch;
                const Multiname* name = operandName(act, index, sp, argc, &scratch);
                Atom* argv = sp - argc;
                VTable* vt = vtableOf(toplevel, argv[0]);
                Atom result;
                if (op == 0x4A) {
                    result = constructprop(toplevel, name, argc, argv, vt);
                } else {
                    const Binding b = name != &scratch ? poolNameBinding(act, vt->traits, name).binding
                                                       : getBinding(toplevel, vt->traits, name);
                    const Atom receiver = argv[0];
                    if (bindingKind(b) == BKIND_METHOD) {
                        // A method gets its receiver, also from callproplex.
                        MethodEnv* method = vt->methods()[bindingId(b)];
                        if (name != &scratch && vt->linked && isObjectAtom(receiver))
                            core->propertySiteCache().keepMethod(opPc, vt, method);
                        result = method->coerceEnter(argc, argv);
                    } else {
                        if (op == 0x4C) argv[0] = nullObjectAtom;
                        result = callPropertyByBinding(toplevel, receiver, name, argc, argv, vt, b);
                    }
                }
                sp = argv;
                if (op == 0x4F) sp--;
                else *sp = result;
                NEXT;
            }
            case 0x45: case 0x4E: op45: PUBLISH; {  // callsuper, callsupervoid
                const uint32_t index = readU32(pc);
                const int32_t argc = int32_t(readU32(pc));
                Multiname scratch;
                const Multiname* name = operandName(act, index, sp, argc, &scratch);
                Atom* argv = sp - argc;
                argv[0] = superReceiver(act, argv[0]);
                const Atom result = env->callsuper(name, argc, argv);
                sp = argv;
                if (op == 0x4E) sp--;
                else *sp = result;
                NEXT;
            }
            case 0x43: op43: PUBLISH; OPERANDS(0x43); {  // callmethod
                const uint32_t index = readU32(pc);
                const int32_t argc = int32_t(readU32(pc));
                Atom* argv = sp - argc;
                MethodEnv* callee = toVTable(toplevel, argv[0])->method(index - 1);
                if (!callee) notRunnable(act, op);
                sp = argv;
                *sp = callee->coerceEnter(argc, argv);
                NEXT;
            }
            case 0x44: op44: PUBLISH; OPERANDS(0x44); {  // callstatic
                const uint32_t index = readU32(pc);
                const int32_t argc = int32_t(readU32(pc));
                Atom* argv = sp - argc;
                if (isNullOrUndefined(argv[0])) env->nullcheckfail(argv[0]);
                MethodEnv* callee = env->abcEnv()->getMethod(index);
                if (!callee) notRunnable(act, op);
                // The callee may rely on its declared receiver type.
                if (Traits* rt = callee->method()->getMethodSignature()->paramTraits(0))
                    if (!acceptsUnchanged(argv[0], rt)) argv[0] = coerceAtom(act->toplevel, argv[0], rt);
                sp = argv;
                *sp = callee->coerceEnter(argc, argv);
                NEXT;
            }
            case 0x41: case 0x42: op41: PUBLISH; {  // call, construct
                const int32_t argc = int32_t(readU32(pc));
                Atom* argv = sp - argc;
                Atom* f = op == 0x41 ? argv - 1 : argv;
                if (atomKind(*f) != kObjectType || isNull(*f)) {
                    if (op == 0x41) toplevel->throwTypeError1(1006, core->internConstantStringLatin1("value"));
                    toplevel->throwTypeError(1007);
                }
                ScriptObject* target = static_cast<ScriptObject*>(atomPtr(*f));
                Atom result = op == 0x41 ? target->call(argc, argv) : target->construct(argc, argv);
                sp = f;
                *sp = result;
                NEXT;
            }
            case 0x49: op49: PUBLISH; OPERANDS(0x49); {  // constructsuper
                const int32_t argc = int32_t(readU32(pc));
                Atom* argv = sp - argc;
                argv[0] = superReceiver(act, argv[0]);
                VTable* base = env->vtable()->base;
                if (!base || !base->init) notRunnable(act, op);
                base->init->coerceEnter(argc, argv);
                sp = argv - 1;
                NEXT;
            }
            case 0x53: op53: PUBLISH; OPERANDS(0x53); {  // applytype
                const int32_t argc = int32_t(readU32(pc));
                Atom* params = sp - argc + 1;
                sp -= argc;
                *sp = op_applytype(env, *sp, argc, params);
                NEXT;
            }

            // ---- object creation
            case 0x55: op55: PUBLISH; OPERANDS(0x55); {  // newobject
                const int32_t count = int32_t(readU32(pc));
                ScriptObject* o = env->op_newobject(sp, count);
                sp -= 2 * count - 1;
                *sp = o->toAtom();
                NEXT;
            }
            case 0x56: op56: PUBLISH; OPERANDS(0x56); {  // newarray
                const int32_t count = int32_t(readU32(pc));
                Atom* first = sp - count + 1;
                ArrayClass* arrayClass = static_cast<ArrayClass*>(toplevel->builtinClass(Toplevel::kArrayClass));
                ArrayObject* array = arrayClass->newArrayFromAtoms(first, count);
                sp = first;
                *sp = array->toAtom();
                NEXT;
            }
            case 0x40: op40: PUBLISH; OPERANDS(0x40); // newfunction
                *++sp = env->newfunction(pool->methods.get(readU32(pc)), scopeBase)->toAtom();
                NEXT;
            case 0x57: op57: PUBLISH; *++sp = env->newActivation()->toAtom(); NEXT;  // newactivation
            case 0x58: op58: PUBLISH; OPERANDS(0x58); {  // newclass
                Traits* classTraits = pool->classes.get(readU32(pc));
                Atom base = *sp;
                Traits* classType = core->builtinTraits(BUILTIN_class);
                if (classType && !acceptsUnchanged(base, classType)) base = coerceAtom(toplevel, base, classType);
                ClassClosure* baseClass = isNull(base) ? nullptr : static_cast<ClassClosure*>(atomPtr(base));
                *sp = env->newclass(classTraits, baseClass, env->scope(), scopeBase)->toAtom();
                NEXT;
            }
            case 0x5A: op5A: PUBLISH; OPERANDS(0x5A); // newcatch
                *++sp = env->newcatch(act->method->handlerTable()->exceptions[readU32(pc)].scopeTraits)->toAtom();
                NEXT;

            // ---- leaving
            case 0x03: op03: PUBLISH; // throw
                core->throwAtom(*sp);
            case 0x47: op47: PUBLISH; // returnvoid
                *returnPc = opPc;
                return undefinedAtom;
            case 0x48: op48: PUBLISH; // returnvalue
                *returnPc = opPc;
                return *sp;
            default: opDefault:
                PUBLISH;
                // The verifier refuses every other opcode.
                notRunnable(act, op);
        }
        // Every handler ends in NEXT or leaves; one that ended its case instead goes on
        // with the next instruction all the same.
        NEXT;
    }
#undef NEXT
#undef OPERANDS
}

// The verbose trace is on exactly when the activation knows its code's end.
inline Atom dispatch(Activation* act, const uint8_t* pc, const Atom* initialValue, const uint8_t** returnPc) {
    return act->codeEnd ? dispatchLoop<true>(act, pc, initialValue, returnPc)
                        : dispatchLoop<false>(act, pc, initialValue, returnPc);
}

// The first handler covering the current offset that accepts the exception; otherwise
// the exception goes on to the next outer try record.
const ExceptionHandler* findHandlerOrRethrow(Activation* act, Exception* e) {
    int32_t index;
    if (const ExceptionHandler* h = act->core->findExceptionHandler(act->method, act->currentOffset, e, &index))
        return h;
    act->core->throwException(e);
}

// Runs dispatch under the try record (for a method with handlers), resuming at each
// caught exception's handler.
Atom runGuarded(Activation* act, const uint8_t** returnPc) {
    ExceptionFrame ef;
    ef.beginTry(act->core);
    for (;;) {
        if (fsetjmp(ef.jmpbuf) == 0) {
            Atom result =
                dispatch(act, act->resumePc, act->resumeWithValue ? &act->resumeValue : nullptr, returnPc);
            // The return coercion runs still covered by the method's own handlers.
            if (Traits* t = act->sig->returnType) {
                act->currentOffset = *returnPc - act->codeStart;
                result = coerceArgument(act->core, result, t, act->toplevel);
            }
            ef.endTry();
            return result;
        }
        ef.beginCatch();
        Exception* e = act->core->exceptionInFlight;
        const ExceptionHandler* h = findHandlerOrRethrow(act, e);
        if (act->callStackEntry) act->core->callStack = act->callStackEntry;
        act->scopeDepth = 0;
        act->withBase = nullptr;
        for (int32_t i = 0; i < act->sig->scopeDepth; i++) act->scopeBase[i] = nullObjectAtom;
        act->globalScope = initialGlobalScope(act->env);
        act->resumePc = act->codeStart + h->target;
        act->resumeValue = e->atom;
        act->resumeWithValue = true;
        ef.beginTry(act->core);
    }
}

}  // namespace

void printInterpreterOperands(PoolObject* pool, const uint8_t* codeStart, const uint8_t* codeEnd, const uint8_t* pc,
                              Atom* locals, Atom* sp, int32_t scopeDepth, Atom* scopeBase, int32_t maxScopeDepth) {
    AvmCore* core = pool->core;
    TextWriter& w = core->console;
    w.write("                          [");
    for (Atom* p = locals; p < scopeBase; p++) {
        if (p != locals) w.writeChar(' ');
        w.writeAtom(*p);
    }
    w.write("] {");
    for (int32_t i = 0; i < scopeDepth; i++) {
        if (i) w.writeChar(' ');
        w.writeAtom(scopeBase[i]);
    }
    w.write("} (");
    Atom* first = scopeBase + maxScopeDepth;
    if (sp - first > 20) {
        w.write("...").writeInt(int32_t(sp - first - 20)).write(": ");
        first = sp - 20;
    }
    for (Atom* p = first; p <= sp; p++) {
        if (p != first) w.writeChar(' ');
        w.writeAtom(*p);
    }
    w.write(")\n  ");
    // Where the source is known, the line the instruction belongs to.
    if (core->debugger && core->callStack && core->callStack->file) {
        w.writeChar('[');
        w.writeString(core->callStack->file);
        w.writeChar(':').writeInt(core->callStack->line).write("] ");
    }
    const int32_t offset = int32_t(pc - codeStart);
    w.writeInt(offset).writeChar(':');
    core->printInstruction(w, pc, codeEnd, *pc, offset, pool);
    w.writeChar('\n');
}

namespace {

// coerceArgument, with the commonest cases that keep the value (an untyped
// declaration, an int that fits, a number for Number) decided here.
[[gnu::always_inline]] inline Atom coercedValue(AvmCore* core, Atom a, Traits* t, Toplevel* toplevel) {
    if (!t) return a;
    const int32_t type = t->builtinType;
    if (type == BUILTIN_int && atomIsIntptr(a) && atomGetIntptr(a) == int32_t(atomGetIntptr(a))) return a;
    if (type == BUILTIN_number && atomIsNumber(a)) return a;
    return coerceArgument(core, a, t, toplevel);
}

// One activation of env's method, inlined into each entry so that a call runs through
// one function before the dispatch loop.
[[gnu::always_inline]] inline Atom runActivation(MethodEnv* env, Toplevel* toplevel, MethodSignature* sig, int32_t argc,
                                                 Atom* argv) {
    MethodInfo* method = env->method();
    PoolObject* pool = method->pool();
    AvmCore* core = pool->core;
    const bool verbose = core->isVerbose(kVerboseInterp) && core->isVerbose(kVerboseInterp, method);
    if (verbose) {
        core->console.write("interp ");
        method->print(core->console);
        core->console.write("\n");
    }

    core->stackCheck(toplevel);

    // Read once: the stores into the frame below could otherwise alias them.
    const uint32_t flags = method->flags;
    const uint8_t* const code = sig->code;
    const int32_t localCount = sig->localCount;
    const int32_t scopeDepth = sig->scopeDepth;
    const int32_t paramCount = sig->paramCount;
    Debugger* const debugger = core->debugger;

    const size_t atomBytes = size_t(sig->frameSize) * sizeof(Atom);
    const size_t recordBytes = sizeof(Activation) + (debugger ? sizeof(CallStackEntry) : 0) + 16;
    const size_t blockBytes = atomBytes + recordBytes;
    GC::AllocaMark mark{nullptr, nullptr};
    void* block = blockBytes <= kMaxStackFrameBytes ? alloca(blockBytes)
                                                    : GC::allocaPush(core->getGC(), blockBytes, mark);
    Atom* frame = static_cast<Atom*>(block);
    char* records = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(frame) + atomBytes + 15) & ~uintptr_t(15));
    // Every field is set below: zeroing the record first costs more than the call.
    Activation* act = new (records) Activation;
    act->codeEnd = verbose ? code + sig->codeLength : nullptr;
    act->currentOffset = 0;
    act->withBase = nullptr;
    act->callStackEntry = nullptr;
    act->env = env;
    act->method = method;
    act->sig = sig;
    act->pool = pool;
    act->core = core;
    act->toplevel = toplevel;
    act->codeStart = code;
    act->interruptible = !(flags & MethodInfo::NON_INTERRUPTIBLE);
    Atom* const scopeBase = frame + localCount;
    act->locals = frame;
    act->scopeBase = scopeBase;
    act->stackBase = scopeBase + scopeDepth;

    if (core->sampleCheck()) core->takeSample();
    MethodFrame methodFrame;
    methodFrame.enterLinked(core->currentMethodFrame, env);
    act->methodFrame = &methodFrame;
    act->globalScope = initialGlobalScope(env);
    act->scopeDepth = 0;

    const int32_t n = argc < paramCount ? argc : paramCount;
    // The frames' loops run a few turns: kept plain (the empty statement keeps them
    // from being vectorized, whose set-up costs more than the copying).
    frame[0] = argv[0];
    for (int32_t i = 1; i <= n; i++) {
        frame[i] = argv[i];
        asm("");
    }
    if ((flags & MethodInfo::HAS_OPTIONAL) && argc < paramCount) {
        const int32_t firstOptional = paramCount - sig->optionalCount;
        for (int32_t i = argc + 1; i <= paramCount; i++) frame[i] = sig->defaultValue(i - 1 - firstOptional);
    }
    for (int32_t i = paramCount + 1; i < localCount; i++) {
        frame[i] = undefinedAtom;
        asm("");
    }
    // The rest or arguments array takes the register after the parameters.
    if (paramCount + 1 < localCount && (flags & (MethodInfo::NEED_REST | MethodInfo::NEED_ARGUMENTS))) {
        if (flags & MethodInfo::NEED_REST)
            frame[paramCount + 1] = env->createRest(argv, argc)->toAtom();
        else
            frame[paramCount + 1] = env->createArguments(argv, argc)->toAtom();
    }
    for (int32_t i = 0; i < scopeDepth; i++) {
        scopeBase[i] = nullObjectAtom;
        asm("");
    }

    if (debugger) {
        act->callStackEntry = new (records + sizeof(Activation)) CallStackEntry(core, nullptr);
        env->debugEnter(act->callStackEntry, frame, nullptr, &act->currentOffset);
    }

    const uint8_t* returnPc = nullptr;
    Atom result;
    if (method->handlerTable()) {
        act->resumePc = code;
        act->resumeValue = 0;
        act->resumeWithValue = false;
        result = runGuarded(act, &returnPc);
    } else {
        result = dispatch(act, code, nullptr, &returnPc);
        if (Traits* t = sig->returnType) {
            act->currentOffset = returnPc - code;
            result = coercedValue(core, result, t, toplevel);
        }
    }
    if (act->callStackEntry) env->debugExit(act->callStackEntry);
    if (verbose) {
        core->console.write("exit ");
        method->print(core->console);
        core->console.write("\n");
    }
    if (core->sampleCheck()) core->takeSample();
    methodFrame.exitLinked(core->currentMethodFrame);
    if (mark.gc) GC::allocaRestore(mark.gc, mark.top);
    return result;
}

}  // namespace

Atom interpretMethod(MethodEnv* env, int32_t argc, Atom* argv) {
    return runActivation(env, env->toplevel(), env->method()->getMethodSignature(), argc, argv);
}

Atom interpretMethod(MethodEnv* env, MethodSignature* sig, int32_t argc, Atom* argv) {
    return runActivation(env, env->toplevel(), sig, argc, argv);
}

Atom invokeInterp(MethodEnv* env, int32_t argc, Atom* argv) {
    Toplevel* toplevel = env->toplevel();
    MethodSignature* sig = env->method()->resolvedSignature(toplevel);
    if (!sig->acceptsArgumentCount(argc)) env->argcError(argc);
    return runActivation(env, toplevel, sig, argc, argv);
}

Atom invokeInterpCoerce(MethodEnv* env, int32_t argc, Atom* argv) {
    Toplevel* toplevel = env->toplevel();
    MethodSignature* sig = env->method()->resolvedSignature(toplevel);
    if (!sig->acceptsArgumentCount(argc)) env->argcError(argc);
    AvmCore* core = toplevel->core();
    const int32_t n = argc < sig->paramCount ? argc : sig->paramCount;
    for (int32_t i = 1; i <= n; i++) argv[i] = coercedValue(core, argv[i], sig->paramTraits(i), toplevel);
    return runActivation(env, toplevel, sig, argc, argv);
}

}  // namespace corvex
