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
    DomainEnv* domainEnv;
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
bool lessThan(Atom a, Atom b) {
    if (bothInts(a, b)) return ival(a) < ival(b);
    if (bothDoubles(a, b)) return atomGetDouble(a) < atomGetDouble(b);
    return AvmCore::compare(a, b) == trueAtom;
}
bool lessEquals(Atom a, Atom b) {
    if (bothInts(a, b)) return ival(a) <= ival(b);
    if (bothDoubles(a, b)) return atomGetDouble(a) <= atomGetDouble(b);
    return AvmCore::compare(b, a) == falseAtom;
}
bool greaterThan(Atom a, Atom b) {
    if (bothInts(a, b)) return ival(a) > ival(b);
    if (bothDoubles(a, b)) return atomGetDouble(a) > atomGetDouble(b);
    return AvmCore::compare(b, a) == trueAtom;
}
bool greaterEquals(Atom a, Atom b) {
    if (bothInts(a, b)) return ival(a) >= ival(b);
    if (bothDoubles(a, b)) return atomGetDouble(a) >= atomGetDouble(b);
    return AvmCore::compare(a, b) == falseAtom;
}
bool isEqual(AvmCore* core, Atom a, Atom b) {
    if (bothInts(a, b)) return a == b;
    if (bothDoubles(a, b)) return atomGetDouble(a) == atomGetDouble(b);
    return core->equals(a, b) == trueAtom;
}
bool isStrictEqual(Atom a, Atom b) {
    if (bothInts(a, b)) return a == b;
    if (bothDoubles(a, b)) return atomGetDouble(a) == atomGetDouble(b);
    return AvmCore::stricteq(a, b) == trueAtom;
}

inline bool toBool(Atom a) {
    if (atomKind(a) == kBooleanType) return a == trueAtom;
    if (atomKind(a) == kIntptrType) return a != zeroIntAtom;
    return AvmCore::boolean(a);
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
    DomainEnv* d = act->domainEnv;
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

// The multiname of pool entry index. Without run-time parts it is the pool's own;
// otherwise scratch, completed from the parts that lie just below the top `above`
// stack entries (namespace, then name); the parts are taken off the stack and the
// entries above them move down. A QName as the name brings its own namespace: a
// namespace part beneath it is ignored.
const Multiname* operandName(Activation* act, uint32_t index, Atom*& sp, int32_t above, Multiname* scratch) {
    const Multiname* m = act->pool->getPrecomputedMultiname(index);
    const int32_t parts = runtimeParts(m);
    if (parts == 0) return m;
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

// The index operation of the fast paths: a run-time name alone (no run-time namespace),
// an integer name in [0, 2^32) on an object. The name lies below the top `above`
// entries, the object below it; index receives the name.
bool indexAccess(Activation* act, uint32_t nameIndex, const Atom* sp, int32_t above, uint32_t* index) {
    const Multiname* m = act->pool->getPrecomputedMultiname(nameIndex);
    if ((m->flags & (Multiname::RTNAME | Multiname::RTNS)) != Multiname::RTNAME) return false;
    const Atom name = sp[-above], obj = sp[-above - 1];
    if (atomKind(name) != kIntptrType || ival(name) < 0 || ival(name) > int64_t(0xFFFFFFFFu)) return false;
    if (!isObjectAtom(obj)) return false;
    *index = uint32_t(ival(name));
    return true;
}

// A run-time name alone whose object value a dictionary takes as its key unconverted.
// The name lies below the top `above` entries, the object below it.
bool dictionaryAccess(Activation* act, uint32_t nameIndex, const Atom* sp, int32_t above) {
    const Multiname* m = act->pool->getPrecomputedMultiname(nameIndex);
    if ((m->flags & (Multiname::RTNAME | Multiname::RTNS)) != Multiname::RTNAME) return false;
    return ScriptObject::isDictionaryLookup(sp[-above], sp[-above - 1]);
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

// A property read by name. The binding of a pool's own multiname comes from the
// core's binding cache, and a slot it names is read in place.
Atom getNamedProperty(Activation* act, Atom obj, const Multiname* name, VTable* vt, bool poolName) {
    Toplevel* toplevel = act->toplevel;
    if (!poolName) return toplevel->getproperty(obj, name, vt);
    const PoolNameBinding b = poolNameBinding(act, vt->traits, name);
    if (b.slotOffset != LookupCache::kNoSlot && isObjectAtom(obj))
        return static_cast<ScriptObject*>(atomPtr(obj))->getSlotAtomAt(b.slotOffset, b.slotKind, act->core);
    return toplevel->getproperty_b(obj, name, vt, b.binding);
}

// A property write by name, as getNamedProperty reads.
void setNamedProperty(Activation* act, Atom obj, const Multiname* name, Atom value, VTable* vt, bool poolName) {
    Toplevel* toplevel = act->toplevel;
    if (!poolName) return toplevel->setproperty(obj, name, value, vt);
    const PoolNameBinding b = poolNameBinding(act, vt->traits, name);
    if (bindingKind(b.binding) == BKIND_VAR && b.slotOffset != LookupCache::kNoSlot && isObjectAtom(obj))
        return static_cast<ScriptObject*>(atomPtr(obj))->coerceAndSetSlotAt(b.slotOffset, b.slotKind, b.slotType, value);
    toplevel->setproperty_b(obj, name, value, vt, b.binding);
}

inline Traits* scopeTraits(Activation* act, Atom scope) {
    return isObjectAtom(scope) ? static_cast<ScriptObject*>(atomPtr(scope))->traits() : act->toplevel->toTraits(scope);
}

// The scope search of findproperty, findpropstrict and getlex. For a pool's own
// multiname, where the last search of this environment ended is kept with what it
// depended on (the local scopes' types, the name tables) and taken again while those
// hold.
Atom findName(Activation* act, const Multiname* name, bool strict, bool poolName) {
    MethodEnv* env = act->env;
    const int32_t depth = act->scopeDepth;
    if (!poolName || act->withBase || depth > ScopeFindCache::kGuards)
        return env->findproperty(env->scope(), act->scopeBase, depth, name, strict, act->withBase);
    ScopeFindCache& cache = act->core->scopeFindCache();
    if (const ScopeFindCache::Entry* e = cache.find(env, name); e && e->depth == depth) {
        bool holds = true;
        for (int32_t i = 0; i < depth && holds; i++) holds = scopeTraits(act, act->scopeBase[i]) == e->guards[i];
        if (holds) {
            switch (e->kind) {
                case ScopeFindOrigin::kLocal:
                    return act->scopeBase[e->index];
                case ScopeFindOrigin::kOuter:
                    return env->scope()->getScope(e->index);
                case ScopeFindOrigin::kScript:
                    if (e->generation == nameTablesGeneration())
                        return static_cast<ScriptEnv*>(e->script)->ensureInitialized()->toAtom();
                    break;
                default:
                    break;
            }
        }
    }
    // Taken before the search: a script initializer that the search runs may change
    // the tables the answer came from.
    const uint64_t generation = nameTablesGeneration();
    ScopeFindOrigin origin;
    const Atom found = env->findproperty(env->scope(), act->scopeBase, depth, name, strict, nullptr, &origin);
    if (origin.kind != ScopeFindOrigin::kUnknown) {
        ScopeFindCache::Entry& e = cache.claim(env, name);
        e.depth = depth;
        e.kind = origin.kind;
        e.index = origin.index;
        e.script = origin.script;
        for (int32_t i = 0; i < depth; i++) e.guards[i] = scopeTraits(act, act->scopeBase[i]);
        e.generation = generation;
    }
    return found;
}

ScriptObject* objectOf(Activation* act, Atom a) {
    if (isNullOrUndefined(a)) act->env->nullcheckfail(a);
    return static_cast<ScriptObject*>(atomPtr(a));
}

// A backward lookupswitch polls like any backward branch but never leads to replacement:
// mayReplace is false for it.
void backwardBranchChecks(Activation* act, intptr_t targetOffset, bool mayReplace = true) {
    act->currentOffset = targetOffset;
    AvmCore* core = act->core;
    if (mayReplace && act->method->osrCountdown > 0 && --act->method->osrCountdown == 0)
        core->execMgr()->hotLoop(act->env, act->sig, act->codeStart + targetOffset);
    if (core->sampler) core->sampler->sampleCheck();
    // Builtin code stops at safepoints too; other reasons wait for script code.
    int32_t reason = core->interruptReason();
    if (reason != 0 && (act->interruptible || reason == AvmCore::kSafepointInterrupt))
        core->handleInterruptInScript(act->toplevel, act->interruptible);
}

// Dispatches from pc with an empty operand stack (or holding one caught value) until
// the body returns; the result is not yet coerced to the return type.
Atom dispatch(Activation* act, const uint8_t* pc, const Atom* initialValue, const uint8_t** returnPc) {
    AvmCore* const core = act->core;
    Toplevel* const toplevel = act->toplevel;
    MethodEnv* const env = act->env;
    PoolObject* const pool = act->pool;
    Atom* const locals = act->locals;
    Atom* const scopeBase = act->scopeBase;
    const uint8_t* const codeStart = act->codeStart;
    Atom* sp = act->stackBase - 1;
    if (initialValue) *++sp = *initialValue;

    const bool verbose = act->codeEnd != nullptr;
    for (;;) {
        const uint8_t* const opPc = pc;
        act->currentOffset = opPc - codeStart;
        if (verbose)
            printInterpreterOperands(pool, codeStart, act->codeEnd, pc, locals, sp, act->scopeDepth, scopeBase,
                                     act->sig->scopeDepth);
        const uint8_t op = *pc++;
        switch (op) {
            case 0x01:  // bkpt
            case 0x02:  // nop
            case 0x09:  // label
            case 0x82:  // coerce_a
            case 0xF3:  // timestamp
                break;
            case 0xEF: {  // debug: type, name, register, extra
                pc += 1;
                readU32(pc);
                pc += 1;
                readU32(pc);
                break;
            }
            case 0xF0: {  // debugline
                const uint32_t line = readU32(pc);
                if (Debugger* d = core->debugger) d->debugLine(int32_t(line));
                break;
            }
            case 0xF1: {  // debugfile
                const uint32_t index = readU32(pc);
                if (Debugger* d = core->debugger; d && index > 0 && index < uint32_t(pool->stringCount))
                    d->debugFile(pool->getString(int32_t(index)));
                break;
            }
            case 0xF2:  // bkptline
                readU32(pc);
                break;
            case 0x08:  // kill
                locals[readU32(pc)] = undefinedAtom;
                break;
            case 0x20: *++sp = nullObjectAtom; break;
            case 0x21: *++sp = undefinedAtom; break;
            case 0x24: *++sp = atomFromIntptr(int8_t(*pc++)); break;
            case 0x25: *++sp = atomFromIntptr(int16_t(uint16_t(readU32(pc)))); break;
            case 0x26: *++sp = trueAtom; break;
            case 0x27: *++sp = falseAtom; break;
            case 0x28: *++sp = core->nanAtom(); break;
            case 0x29: sp--; break;
            case 0x2A: sp[1] = sp[0]; sp++; break;
            case 0x2B: { Atom t = sp[0]; sp[0] = sp[-1]; sp[-1] = t; break; }
            case 0x2C: *++sp = pool->getString(int32_t(readU32(pc)))->toAtom(); break;
            case 0x2D: *++sp = core->intToAtom(pool->ints.get(readU32(pc))); break;
            case 0x2E: *++sp = core->uintToAtom(pool->uints.get(readU32(pc))); break;
            case 0x2F: *++sp = Atom(reinterpret_cast<uintptr_t>(pool->doubles.get(readU32(pc)))) | kDoubleType; break;
            case 0x31: *++sp = pool->namespaces.get(readU32(pc))->toAtom(); break;
            case 0x62: *++sp = locals[readU32(pc)]; break;
            case 0x63: locals[readU32(pc)] = *sp--; break;
            case 0xD0: case 0xD1: case 0xD2: case 0xD3: *++sp = locals[op - 0xD0]; break;
            case 0xD4: case 0xD5: case 0xD6: case 0xD7: locals[op - 0xD4] = *sp--; break;

            // ---- arithmetic
            case 0x90: {  // negate
                Atom v = *sp;
                if (atomKind(v) == kIntptrType && v != zeroIntAtom && ival(v) != kAtomMinInt)
                    *sp = atomFromIntptr(-ival(v));
                else
                    *sp = core->doubleToAtom(-AvmCore::number(v));
                break;
            }
            case 0x91: *sp = incremented(core, *sp, 1); break;
            case 0x93: *sp = incremented(core, *sp, -1); break;
            case 0x92: { Atom* r = &locals[readU32(pc)]; *r = incremented(core, *r, 1); break; }
            case 0x94: { Atom* r = &locals[readU32(pc)]; *r = incremented(core, *r, -1); break; }
            case 0xA0: {  // add
                Atom a = sp[-1], b = sp[0];
                sp--;
                if (bothInts(a, b)) {
                    int64_t s = ival(a) + ival(b);
                    if (atomIsValidIntptrValue(s)) { *sp = atomFromIntptr(s); break; }
                } else if (bothNumbers(a, b)) {
                    *sp = core->doubleToAtom(numberOf(a) + numberOf(b));
                    break;
                }
                *sp = op_add(core, a, b);
                break;
            }
            case 0xA1: {  // subtract
                Atom a = sp[-1], b = sp[0];
                sp--;
                if (bothInts(a, b)) {
                    int64_t s = ival(a) - ival(b);
                    if (atomIsValidIntptrValue(s)) { *sp = atomFromIntptr(s); break; }
                }
                double x = AvmCore::number(a);
                *sp = core->doubleToAtom(x - AvmCore::number(b));
                break;
            }
            case 0xA2: case 0xA3: case 0xA4: {  // multiply, divide, modulo
                Atom a = sp[-1], b = sp[0];
                sp--;
                if (op == 0xA4 && bothInts(a, b) && b != zeroIntAtom) {
                    int64_t r = ival(a) % ival(b);
                    // The remainder keeps the dividend's sign, also when it is zero.
                    if (r == 0 && ival(a) < 0) { *sp = core->doubleToAtom(-0.0); break; }
                    *sp = atomFromIntptr(r);
                    break;
                }
                double x = AvmCore::number(a);
                double y = AvmCore::number(b);
                double r = op == 0xA2 ? x * y : op == 0xA3 ? x / y : std::fmod(x, y);
                *sp = core->doubleToAtom(r);
                break;
            }
            case 0xC0: *sp = int32Atom(int64_t(toInt32(*sp)) + 1); break;
            case 0xC1: *sp = int32Atom(int64_t(toInt32(*sp)) - 1); break;
            case 0xC2: { Atom* r = &locals[readU32(pc)]; *r = int32Atom(int64_t(toInt32(*r)) + 1); break; }
            case 0xC3: { Atom* r = &locals[readU32(pc)]; *r = int32Atom(int64_t(toInt32(*r)) - 1); break; }
            case 0xC4: *sp = int32Atom(-int64_t(toInt32(*sp))); break;
            case 0xC5: case 0xC6: case 0xC7: {  // add_i, subtract_i, multiply_i
                int32_t x = toInt32(sp[-1]);
                int32_t y = toInt32(sp[0]);
                sp--;
                int64_t r = op == 0xC5 ? int64_t(x) + y : op == 0xC6 ? int64_t(x) - y : int64_t(x) * y;
                *sp = int32Atom(r);
                break;
            }

            // ---- bits
            case 0x97: *sp = int32Atom(~toInt32(*sp)); break;
            case 0xA5: case 0xA6: case 0xA7: case 0xA8: case 0xA9: case 0xAA: {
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
                break;
            }
            case 0x50: *sp = atomFromIntptr((toInt32(*sp) & 1) ? -1 : 0); break;
            case 0x51: *sp = atomFromIntptr(int8_t(uint8_t(toInt32(*sp)))); break;
            case 0x52: *sp = atomFromIntptr(int16_t(uint16_t(toInt32(*sp)))); break;

            // ---- comparisons
            case 0x96: *sp = toBool(*sp) ? falseAtom : trueAtom; break;
            case 0xAB: sp--; *sp = isEqual(core, sp[0], sp[1]) ? trueAtom : falseAtom; break;
            case 0xAC: sp--; *sp = AvmCore::stricteq(sp[0], sp[1]); break;
            case 0xAD: sp--; *sp = lessThan(sp[0], sp[1]) ? trueAtom : falseAtom; break;
            case 0xAE: sp--; *sp = lessEquals(sp[0], sp[1]) ? trueAtom : falseAtom; break;
            case 0xAF: sp--; *sp = greaterThan(sp[0], sp[1]) ? trueAtom : falseAtom; break;
            case 0xB0: sp--; *sp = greaterEquals(sp[0], sp[1]) ? trueAtom : falseAtom; break;

            // ---- branches
            case 0x10: case 0x11: case 0x12: case 0x0C: case 0x0D: case 0x0E: case 0x0F: case 0x13:
            case 0x14: case 0x15: case 0x16: case 0x17: case 0x18: case 0x19: case 0x1A: {
                const int32_t offset = readS24(pc);
                pc += 3;
                bool taken;
                if (op == 0x10) {
                    taken = true;
                } else if (op == 0x11 || op == 0x12) {
                    taken = toBool(*sp--) == (op == 0x11);
                } else {
                    Atom a = sp[-1], b = sp[0];
                    sp -= 2;
                    switch (op) {
                        case 0x0C: taken = !lessThan(a, b); break;
                        case 0x0D: taken = !lessEquals(a, b); break;
                        case 0x0E: taken = !greaterThan(a, b); break;
                        case 0x0F: taken = !greaterEquals(a, b); break;
                        case 0x15: taken = lessThan(a, b); break;
                        case 0x16: taken = lessEquals(a, b); break;
                        case 0x17: taken = greaterThan(a, b); break;
                        case 0x18: taken = greaterEquals(a, b); break;
                        case 0x13: taken = isEqual(core, a, b); break;
                        case 0x14: taken = !isEqual(core, a, b); break;
                        case 0x19: taken = isStrictEqual(a, b); break;
                        default: taken = !isStrictEqual(a, b); break;
                    }
                }
                if (taken) {
                    pc += offset;
                    if (offset < 0) backwardBranchChecks(act, pc - codeStart);
                }
                break;
            }
            case 0x1B: {  // lookupswitch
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
                break;
            }

            // ---- conversions and types
            case 0x73: case 0x83: *sp = int32Atom(toInt32(*sp)); break;
            case 0x74: case 0x88: {
                Atom v = *sp;
                if (!(atomKind(v) == kIntptrType && ival(v) >= 0 && ival(v) <= 0xFFFFFFFFll))
                    *sp = uint32Atom(uint32_t(toInt32(v)));
                break;
            }
            case 0x75: case 0x84: if (atomKind(*sp) != kDoubleType) *sp = core->numberAtom(*sp); break;
            case 0x76: case 0x81: *sp = toBool(*sp) ? trueAtom : falseAtom; break;
            case 0x70: *sp = core->string(*sp)->toAtom(); break;
            case 0x85: {
                Atom v = *sp;
                if (atomKind(v) != kStringType) *sp = isNullOrUndefined(v) ? nullStringAtom : core->string(v)->toAtom();
                break;
            }
            case 0x77: if (isNullOrUndefined(*sp)) env->nullcheckfail(*sp); break;
            case 0x89: if (*sp == undefinedAtom) *sp = nullObjectAtom; break;
            case 0x71: *sp = core->ToXMLString(*sp)->toAtom(); break;
            case 0x72: *sp = core->EscapeAttributeValue(*sp)->toAtom(); break;
            case 0x95: {  // typeof
                String* s = core->typeof(*sp);
                if (!s) s = core->internConstantStringLatin1(objectTypeofText(core, *sp));
                *sp = s->toAtom();
                break;
            }
            case 0x80: {  // coerce
                Traits* t = typeOperand(act, readU32(pc));
                if (t && !acceptsUnchanged(*sp, t)) *sp = coerceAtom(toplevel, *sp, t);
                break;
            }
            case 0x86: {  // astype
                Traits* t = typeOperand(act, readU32(pc));
                if (!istype(*sp, t)) *sp = nullObjectAtom;
                break;
            }
            case 0xB2: {  // istype
                Traits* t = typeOperand(act, readU32(pc));
                *sp = istype(*sp, t) ? trueAtom : falseAtom;
                break;
            }
            case 0x87: sp--; *sp = astype_late(env, sp[0], sp[1]); break;
            case 0xB3: sp--; *sp = istype(sp[0], toplevel->toClassITraits(sp[1])) ? trueAtom : falseAtom; break;
            case 0xB1: sp--; *sp = instanceof(env, sp[0], sp[1]); break;
            case 0xB4: sp--; *sp = op_in(env, sp[0], sp[1]); break;

            // ---- domain memory
            case 0x35: *sp = atomFromIntptr(mop_liz8(memoryAddress(act, *sp, 1))); break;
            case 0x36: *sp = atomFromIntptr(mop_liz16(memoryAddress(act, *sp, 2))); break;
            case 0x37: *sp = atomFromIntptr(mop_li32(memoryAddress(act, *sp, 4))); break;
            case 0x38: *sp = core->doubleToAtom(mop_lf32(memoryAddress(act, *sp, 4))); break;
            case 0x39: *sp = core->doubleToAtom(mop_lf64(memoryAddress(act, *sp, 8))); break;
            case 0x3A: case 0x3B: case 0x3C: {
                int32_t value = toInt32(sp[-1]);
                const uint32_t width = op == 0x3A ? 1 : op == 0x3B ? 2 : 4;
                uint8_t* at = memoryAddress(act, sp[0], width);
                sp -= 2;
                if (op == 0x3A) mop_si8(at, value);
                else if (op == 0x3B) mop_si16(at, value);
                else mop_si32(at, value);
                break;
            }
            case 0x3D: case 0x3E: {
                double value = AvmCore::number(sp[-1]);
                uint8_t* at = memoryAddress(act, sp[0], op == 0x3D ? 4 : 8);
                sp -= 2;
                if (op == 0x3D) mop_sf32(at, value);
                else mop_sf64(at, value);
                break;
            }

            // ---- scopes
            case 0x30: case 0x1C: {  // pushscope, pushwith
                Atom v = *sp--;
                if (isNullOrUndefined(v)) env->nullcheckfail(v);
                if (act->scopeDepth == 0 && isNullOrUndefined(act->globalScope)) act->globalScope = v;
                if (op == 0x1C && !act->withBase) act->withBase = &scopeBase[act->scopeDepth];
                scopeBase[act->scopeDepth++] = v;
                break;
            }
            case 0x1D:  // popscope
                scopeBase[--act->scopeDepth] = nullObjectAtom;
                if (act->scopeDepth == 0 && env->scope()->getSize() == 0) act->globalScope = nullObjectAtom;
                if (act->withBase >= &scopeBase[act->scopeDepth]) act->withBase = nullptr;
                break;
            case 0x65: *++sp = scopeBase[*pc++]; break;  // getscopeobject
            case 0x67: *++sp = env->scope()->getScope(int32_t(readU32(pc))); break;  // getouterscope
            case 0x64: *++sp = act->globalScope; break;  // getglobalscope
            case 0x06: core->setDxns(act->methodFrame, pool->getString(int32_t(readU32(pc)))); break;  // dxns
            case 0x07: core->setDxnsLate(act->methodFrame, *sp--); break;  // dxnslate

            // ---- slots and properties with names known at compile time
            case 0x6C: {  // getslot
                const uint32_t slot = readU32(pc) - 1;
                *sp = objectOf(act, *sp)->getSlotAtom(slot);
                break;
            }
            case 0x6D: {  // setslot
                const uint32_t slot = readU32(pc) - 1;
                objectOf(act, sp[-1])->coerceAndSetSlot(slot, sp[0]);
                sp -= 2;
                break;
            }
            case 0x6E: {  // getglobalslot
                const uint32_t slot = readU32(pc) - 1;
                *++sp = objectOf(act, act->globalScope)->getSlotAtom(slot);
                break;
            }
            case 0x6F: {  // setglobalslot
                const uint32_t slot = readU32(pc) - 1;
                objectOf(act, act->globalScope)->coerceAndSetSlot(slot, *sp--);
                break;
            }
            case 0x66: case 0x61: case 0x68: {  // getproperty, setproperty, initproperty
                const uint32_t index = readU32(pc);
                const int32_t above = op == 0x66 ? 0 : 1;
                uint32_t i;
                if (op != 0x68 && indexAccess(act, index, sp, above, &i)) {
                    ScriptObject* o = static_cast<ScriptObject*>(atomPtr(sp[-above - 1]));
                    if (op == 0x66) {
                        const Atom value = o->getUintProperty(i);
                        *--sp = value;
                    } else {
                        o->setUintProperty(i, sp[0]);
                        sp -= 3;
                    }
                    break;
                }
                if (dictionaryAccess(act, index, sp, above)) {
                    ScriptObject* o = static_cast<ScriptObject*>(atomPtr(sp[-above - 1]));
                    const Atom key = sp[-above];
                    if (op == 0x66) {
                        const Atom value = o->getAtomProperty(key);
                        *--sp = value;
                    } else {
                        o->setAtomProperty(key, sp[0]);
                        sp -= 3;
                    }
                    break;
                }
                Multiname scratch;
                const Multiname* name = operandName(act, index, sp, above, &scratch);
                Atom obj = sp[-above];
                VTable* vt = toVTable(toplevel, obj);
                if (op == 0x66) {
                    *sp = getNamedProperty(act, obj, name, vt, name != &scratch);
                } else {
                    if (op == 0x61) setNamedProperty(act, obj, name, sp[0], vt, name != &scratch);
                    else env->initproperty(obj, name, sp[0], vt);
                    sp -= 2;
                }
                break;
            }
            case 0x6A: {  // deleteproperty
                const uint32_t index = readU32(pc);
                uint32_t i;
                if (indexAccess(act, index, sp, 0, &i)) {
                    sp--;
                    *sp = static_cast<ScriptObject*>(atomPtr(*sp))->delUintProperty(i) ? trueAtom : falseAtom;
                    break;
                }
                if ((pool->getPrecomputedMultiname(index)->flags & Multiname::RTNAME) && isXMLList(*sp))
                    toplevel->throwTypeError1(1119, core->traitsToString(toplevel->toTraits(*sp)));
                if (dictionaryAccess(act, index, sp, 0)) {
                    const Atom key = *sp--;
                    *sp = static_cast<ScriptObject*>(atomPtr(*sp))->deleteAtomProperty(key) ? trueAtom : falseAtom;
                    break;
                }
                Multiname scratch;
                const Multiname* name = operandName(act, index, sp, 0, &scratch);
                *sp = env->delproperty(*sp, name);
                break;
            }
            case 0x59: {  // getdescendants
                Multiname scratch;
                const Multiname* name = operandName(act, readU32(pc), sp, 0, &scratch);
                *sp = env->getdescendants(*sp, name);
                break;
            }
            case 0x78: env->checkfilter(*sp); break;  // checkfilter
            case 0x04: case 0x05: {  // getsuper, setsuper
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
                break;
            }

            // ---- names
            case 0x5D: case 0x5E: {  // findpropstrict, findproperty
                Multiname scratch;
                const Multiname* name = operandName(act, readU32(pc), sp, 0, &scratch);
                const Atom found = findName(act, name, op == 0x5D, name != &scratch);
                *++sp = found;
                break;
            }
            case 0x60: {  // getlex
                Multiname scratch;
                const Multiname* name = operandName(act, readU32(pc), sp, 0, &scratch);
                const Atom holder = findName(act, name, true, name != &scratch);
                *++sp = getNamedProperty(act, holder, name, toVTable(toplevel, holder), name != &scratch);
                break;
            }
            case 0x5F: {  // finddef
                const uint32_t index = readU32(pc);
                AbcEnv* abcEnv = env->abcEnv();
                FinddefTable* cache = abcEnv ? abcEnv->finddefTable() : nullptr;
                ScriptObject* found = cache ? cache->get(index) : nullptr;
                if (!found) {
                    found = env->finddef(pool->getPrecomputedMultiname(index));
                    if (cache && index < cache->count()) cache->set(index, found);
                }
                *++sp = found->toAtom();
                break;
            }

            // ---- enumeration
            case 0x1F: sp--; *sp = atomFromIntptr(env->hasnext(sp[0], toInt32(sp[1]))); break;  // hasnext
            case 0x1E: sp--; *sp = env->nextname(sp[0], toInt32(sp[1])); break;                // nextname
            case 0x23: sp--; *sp = env->nextvalue(sp[0], toInt32(sp[1])); break;               // nextvalue
            case 0x32: {  // hasnext2
                const uint32_t objectRegister = readU32(pc);
                const uint32_t indexRegister = readU32(pc);
                Atom obj = locals[objectRegister];
                int32_t index = toInt32(locals[indexRegister]);
                *++sp = env->hasnextproto(&obj, &index) ? trueAtom : falseAtom;
                locals[objectRegister] = obj;
                locals[indexRegister] = atomFromIntptr(index);
                break;
            }

            // ---- calls and construction; the result replaces the receiver
            case 0x46: case 0x4C: case 0x4F: case 0x4A: {  // callproperty, callproplex, callpropvoid, constructprop
                const uint32_t index = readU32(pc);
                const int32_t argc = int32_t(readU32(pc));
                Multiname scratch;
                const Multiname* name = operandName(act, index, sp, argc, &scratch);
                Atom* argv = sp - argc;
                VTable* vt = toVTable(toplevel, argv[0]);
                Atom result;
                if (op == 0x4A) {
                    result = constructprop(toplevel, name, argc, argv, vt);
                } else {
                    const Binding b = name != &scratch ? poolNameBinding(act, vt->traits, name).binding
                                                       : getBinding(toplevel, vt->traits, name);
                    const Atom receiver = argv[0];
                    if (op == 0x4C) argv[0] = nullObjectAtom;
                    result = callPropertyByBinding(toplevel, receiver, name, argc, argv, vt, b);
                }
                sp = argv;
                if (op == 0x4F) sp--;
                else *sp = result;
                break;
            }
            case 0x45: case 0x4E: {  // callsuper, callsupervoid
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
                break;
            }
            case 0x43: {  // callmethod
                const uint32_t index = readU32(pc);
                const int32_t argc = int32_t(readU32(pc));
                Atom* argv = sp - argc;
                MethodEnv* callee = toVTable(toplevel, argv[0])->method(index - 1);
                if (!callee) notRunnable(act, op);
                sp = argv;
                *sp = callee->coerceEnter(argc, argv);
                break;
            }
            case 0x44: {  // callstatic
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
                break;
            }
            case 0x41: case 0x42: {  // call, construct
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
                break;
            }
            case 0x49: {  // constructsuper
                const int32_t argc = int32_t(readU32(pc));
                Atom* argv = sp - argc;
                argv[0] = superReceiver(act, argv[0]);
                VTable* base = env->vtable()->base;
                if (!base || !base->init) notRunnable(act, op);
                base->init->coerceEnter(argc, argv);
                sp = argv - 1;
                break;
            }
            case 0x53: {  // applytype
                const int32_t argc = int32_t(readU32(pc));
                Atom* params = sp - argc + 1;
                sp -= argc;
                *sp = op_applytype(env, *sp, argc, params);
                break;
            }

            // ---- object creation
            case 0x55: {  // newobject
                const int32_t count = int32_t(readU32(pc));
                ScriptObject* o = env->op_newobject(sp, count);
                sp -= 2 * count - 1;
                *sp = o->toAtom();
                break;
            }
            case 0x56: {  // newarray
                const int32_t count = int32_t(readU32(pc));
                Atom* first = sp - count + 1;
                ArrayClass* arrayClass = static_cast<ArrayClass*>(toplevel->builtinClass(Toplevel::kArrayClass));
                ArrayObject* array = arrayClass->newArrayFromAtoms(first, count);
                sp = first;
                *sp = array->toAtom();
                break;
            }
            case 0x40:  // newfunction
                *++sp = env->newfunction(pool->methods.get(readU32(pc)), scopeBase)->toAtom();
                break;
            case 0x57: *++sp = env->newActivation()->toAtom(); break;  // newactivation
            case 0x58: {  // newclass
                Traits* classTraits = pool->classes.get(readU32(pc));
                Atom base = *sp;
                Traits* classType = core->builtinTraits(BUILTIN_class);
                if (classType && !acceptsUnchanged(base, classType)) base = coerceAtom(toplevel, base, classType);
                ClassClosure* baseClass = isNull(base) ? nullptr : static_cast<ClassClosure*>(atomPtr(base));
                *sp = env->newclass(classTraits, baseClass, env->scope(), scopeBase)->toAtom();
                break;
            }
            case 0x5A:  // newcatch
                *++sp = env->newcatch(act->method->handlerTable()->exceptions[readU32(pc)].scopeTraits)->toAtom();
                break;

            // ---- leaving
            case 0x03:  // throw
                core->throwAtom(*sp);
            case 0x47:  // returnvoid
                *returnPc = opPc;
                return undefinedAtom;
            case 0x48:  // returnvalue
                *returnPc = opPc;
                return *sp;
            default:
                // The verifier refuses every other opcode.
                notRunnable(act, op);
        }
    }
}

// The first handler covering the current offset that accepts the exception; otherwise
// the exception goes on to the next outer try record.
const ExceptionHandler* findHandlerOrRethrow(Activation* act, Exception* e) {
    int32_t index;
    if (const ExceptionHandler* h = act->core->findExceptionHandler(act->method, act->currentOffset, e, &index))
        return h;
    act->core->throwException(e);
}

// Runs dispatch under the try record when the method has handlers, resuming at each
// caught exception's handler.
Atom runGuarded(Activation* act, const uint8_t** returnPc) {
    ExceptionHandlerTable* table = act->method->handlerTable();
    if (!table) return dispatch(act, act->codeStart, nullptr, returnPc);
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

Atom interpretMethod(MethodEnv* env, int32_t argc, Atom* argv) {
    return interpretMethod(env, env->method()->getMethodSignature(), argc, argv);
}

Atom interpretMethod(MethodEnv* env, MethodSignature* sig, int32_t argc, Atom* argv) {
    MethodInfo* method = env->method();
    PoolObject* pool = method->pool();
    AvmCore* core = pool->core;
    Toplevel* toplevel = env->toplevel();
    const bool verbose = core->isVerbose(kVerboseInterp) && core->isVerbose(kVerboseInterp, method);
    if (verbose) {
        core->console.write("interp ");
        method->print(core->console);
        core->console.write("\n");
    }

    core->stackCheck(toplevel);

    const size_t atomBytes = size_t(sig->frameSize) * sizeof(Atom);
    const size_t recordBytes = sizeof(Activation) + (core->debugger ? sizeof(CallStackEntry) : 0) + 16;
    const size_t blockBytes = atomBytes + recordBytes;
    GC::AllocaMark mark{nullptr, nullptr};
    void* block = blockBytes <= kMaxStackFrameBytes ? alloca(blockBytes)
                                                    : GC::allocaPush(core->getGC(), blockBytes, mark);
    Atom* frame = static_cast<Atom*>(block);
    char* records = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(frame) + atomBytes + 15) & ~uintptr_t(15));
    // Every field is set below: zeroing the record first costs more than the call.
    Activation* act = new (records) Activation;
    act->codeEnd = nullptr;
    act->currentOffset = 0;
    act->withBase = nullptr;
    act->callStackEntry = nullptr;
    act->resumeValue = 0;
    act->resumeWithValue = false;
    act->env = env;
    act->method = method;
    act->sig = sig;
    act->pool = pool;
    act->core = core;
    act->toplevel = toplevel;
    AbcEnv* abcEnv = env->abcEnv();
    act->domainEnv = abcEnv ? abcEnv->domainEnv() : nullptr;
    act->codeStart = sig->code;
    if (verbose) act->codeEnd = sig->code + sig->codeLength;
    act->interruptible = !(method->flags & MethodInfo::NON_INTERRUPTIBLE);
    act->locals = frame;
    act->scopeBase = frame + sig->localCount;
    act->stackBase = act->scopeBase + sig->scopeDepth;
    act->resumePc = sig->code;

    if (core->sampleCheck()) core->takeSample();
    MethodFrame methodFrame;
    methodFrame.enter(core, env);
    act->methodFrame = &methodFrame;
    act->globalScope = initialGlobalScope(env);
    act->scopeDepth = 0;

    const int32_t paramCount = sig->paramCount;
    const int32_t n = argc < paramCount ? argc : paramCount;
    for (int32_t i = 0; i <= n; i++) frame[i] = argv[i];
    if ((method->flags & MethodInfo::HAS_OPTIONAL) && argc < paramCount) {
        const int32_t firstOptional = paramCount - sig->optionalCount;
        for (int32_t i = argc + 1; i <= paramCount; i++) frame[i] = sig->defaultValue(i - 1 - firstOptional);
    }
    for (int32_t i = paramCount + 1; i < sig->localCount; i++) frame[i] = undefinedAtom;
    // The rest or arguments array takes the register after the parameters.
    if (paramCount + 1 < sig->localCount) {
        if (method->flags & MethodInfo::NEED_REST)
            frame[paramCount + 1] = env->createRest(argv, argc)->toAtom();
        else if (method->flags & MethodInfo::NEED_ARGUMENTS)
            frame[paramCount + 1] = env->createArguments(argv, argc)->toAtom();
    }
    for (int32_t i = 0; i < sig->scopeDepth; i++) act->scopeBase[i] = nullObjectAtom;

    if (core->debugger) {
        act->callStackEntry = new (records + sizeof(Activation)) CallStackEntry(core, nullptr);
        env->debugEnter(act->callStackEntry, frame, nullptr, &act->currentOffset);
    }

    const uint8_t* returnPc = nullptr;
    Atom result = runGuarded(act, &returnPc);
    if (!method->handlerTable()) {
        if (Traits* t = sig->returnType) {
            act->currentOffset = returnPc - act->codeStart;
            result = coerceArgument(core, result, t, toplevel);
        }
    }
    if (act->callStackEntry) env->debugExit(act->callStackEntry);
    if (verbose) {
        core->console.write("exit ");
        method->print(core->console);
        core->console.write("\n");
    }
    if (core->sampleCheck()) core->takeSample();
    methodFrame.exit(core);
    if (mark.gc) GC::allocaRestore(mark.gc, mark.top);
    return result;
}

}  // namespace corvex
