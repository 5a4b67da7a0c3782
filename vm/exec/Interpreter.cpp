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
#include <cstddef>
#include <cstring>
#include <new>
#include <typeinfo>

#include "gc/GC.h"
#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/QNameObject.h"
#include "vm/builtins/FunctionObject.h"
#include "vm/builtins/String.h"
#include "vm/builtins/StringMethods.h"
#include "vm/builtins/VectorObject.h"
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
#include "vm/core/PlainObjectAccess.h"
#include "vm/core/Sampler.h"
#include "vm/core/ScopeChain.h"
#include "vm/core/ScriptObject.h"
#include "vm/core/StringClass.h"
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
#include "vm/exec/NameSites.h"
#include "vm/exec/Namespace.h"
#include "vm/exec/OpcodeInfo.h"
#include "vm/exec/OperationHelpers.h"
#include "vm/exec/PoolObject.h"
#include "vm/exec/SlotAccess.h"
#include "vm/core/ErrorIds.h"

namespace corvex {
namespace {

// The verbose option's word "interp".
constexpr uint32_t kVerboseInterp = 0x10000000;
// Frames up to this many bytes live on the machine stack.
constexpr size_t kMaxStackFrameBytes = 4000;

// What one activation keeps in memory, so that the catching path finds it after a jump.
// An activation that the dispatch loop enters itself (its own frame) has neither handlers
// nor a debugger's call-stack entry, the only readers of currentOffset, codeEnd and
// callStackEntry: it leaves them unset.
struct Activation {
    // Every field is set by the entry: zeroing the record first costs more than the call.
    Activation() : methodFrame(MethodFrame::Unset{}) {}
    MethodEnv* env;
    MethodInfo* method;
    MethodSignature* sig;
    PoolObject* pool;
    AvmCore* core;
    Toplevel* toplevel;
    const uint8_t* codeStart;
    const uint8_t* codeEnd;  // only known while the verbose trace is on
    Atom* scopeBase;  // the registers (localsOf) end here; the operand stack follows the scopes
    intptr_t currentOffset;
    Atom globalScope;
    int32_t scopeDepth;
    // The lowest scope-stack entry that is a with scope; null when there is none.
    Atom* withBase;
    // The method's table of kept answers, made before its first run: one load for the
    // handlers that take them, with no test for a table not made yet.
    NameSiteTable* sites;
    // Its biasedIndex(), so that a place's index is one load from the record.
    uintptr_t siteIndex;
    // The types of the lowest scope-stack entries below scopeDepth, taken when they are
    // pushed, for the guards of the kept scope searches (a value's type never changes);
    // a with scope's is withScopeMark(), which no kept search has.
    Traits* scopeTypes[NameSite::kGuards];
    // The activation's record in the core's chain of running code.
    MethodFrame methodFrame;
    CallStackEntry* callStackEntry;
    // Where dispatch resumes and what it starts with after a caught exception; for an
    // activation of the loop's own, where it resumes after the call it is making.
    const uint8_t* resumePc;
    Atom resumeValue;
    bool resumeWithValue;
    // For an activation of the loop's own: the one whose call the loop entered it for
    // (null for the one the loop was entered with), and, while it makes such a call
    // itself, the operand-stack slot that receives the callee's result and the top of
    // its operand stack after the call.
    Activation* caller;
    Atom* resultSlot;
    Atom* resumeSp;
    // The arguments of a call whose rest or arguments array the entry left out (set only
    // then): the reads read them where the caller left them, until one needs the array.
    Atom* leftOutArgv;
    int32_t leftOutArgc;
    uint32_t leftOutLength;
};
static_assert(sizeof(Activation) % sizeof(Atom) == 0 && alignof(Activation) == alignof(Atom));

// An activation of the loop's own lives in a block of the machine stack that starts
// with this header. The block of the activation that a call of it enters is taken
// once per depth and kept for the next call at that depth: the loop cannot give
// machine stack back before it returns. A block is taken anew only when a callee needs
// more than the kept one holds, and the new one keeps the blocks below, so a loop keeps
// at most a few blocks per depth. A block taken later lies lower on the machine stack,
// so a deeper activation's block may lie above its caller's; the stack check on each
// block entered still covers the lowest, the last one taken. Two callees that take turns
// at a depth (a loop calling two closures) each keep a record there: the loop's own entry
// keeps the one called before the last in a block aside, which has no blocks below it.
struct FrameBlock {
    FrameBlock* child;
    size_t childBytes;
    FrameBlock* asideChild;
    size_t asideChildBytes;
};
static_assert(sizeof(FrameBlock) % 16 == 0);

[[gnu::always_inline]] inline FrameBlock* blockOf(Activation* act) { return reinterpret_cast<FrameBlock*>(act) - 1; }
// Bytes fresh from the machine stack as a block that keeps no child block yet.
[[gnu::always_inline]] inline FrameBlock* freshBlock(void* bytes) {
    FrameBlock* block = static_cast<FrameBlock*>(bytes);
    block->child = nullptr;
    block->childBytes = 0;
    block->asideChild = nullptr;
    block->asideChildBytes = 0;
    return block;
}

// The blocks below left moved under entered, which takes left's place at its depth, so
// that a depth keeps two blocks and not two for every one above: their records take the
// entered block's activation as their caller, the only field of a kept record that
// depends on it.
[[gnu::noinline]] void moveBlocksBelow(FrameBlock* left, FrameBlock* entered) {
    FrameBlock* const below = left->child;
    FrameBlock* const belowAside = left->asideChild;
    Activation* const caller = reinterpret_cast<Activation*>(entered + 1);
    entered->child = below;
    entered->childBytes = left->childBytes;
    entered->asideChild = belowAside;
    entered->asideChildBytes = left->asideChildBytes;
    if (below) reinterpret_cast<Activation*>(below + 1)->caller = caller;
    if (belowAside) reinterpret_cast<Activation*>(belowAside + 1)->caller = caller;
    left->child = nullptr;
    left->childBytes = 0;
    left->asideChild = nullptr;
    left->asideChildBytes = 0;
}
// The child block of parent and the one aside exchanged, so that the next call looks at
// the one aside first. Leaves that take turns move nothing below them.
[[gnu::always_inline]] inline void exchangeChildBlocks(FrameBlock* parent) {
    FrameBlock* const left = parent->child;
    FrameBlock* const entered = parent->asideChild;
    const size_t leftBytes = parent->childBytes;
    parent->child = entered;
    parent->childBytes = parent->asideChildBytes;
    parent->asideChild = left;
    parent->asideChildBytes = leftBytes;
    if ((reinterpret_cast<uintptr_t>(left->child) | reinterpret_cast<uintptr_t>(left->asideChild)) != 0) [[unlikely]]
        moveBlocksBelow(left, entered);
}

// An activation's registers follow its record in the same block, so that a register's
// address is a constant offset from the record's: one load fewer for each access.
[[gnu::always_inline]] inline Atom* localsOf(Activation* act) { return reinterpret_cast<Atom*>(act + 1); }

// The register of a rest or arguments array that the verifier found read only by length
// and index (MethodInfo::LAZY_REST) holds this word until a read needs the array, as in
// compiled code. No instruction but those reads ever sees it: the verifier leaves the
// array in whenever one could.
constexpr Atom kLeftOutArray = 0;

// The register of the rest or arguments array, which follows the parameters.
[[gnu::always_inline]] inline Atom* arrayRegister(Activation* act) { return localsOf(act) + act->sig->paramCount + 1; }

// The left-out array of act made into its register, where no read made it yet.
[[gnu::noinline]] Atom makeLeftOutArray(Activation* act) {
    Atom* cell = arrayRegister(act);
    if (*cell == kLeftOutArray) {
        MethodEnv* env = act->env;
        Atom* argv = act->leftOutArgv;
        const int32_t argc = int32_t(act->leftOutArgc);
        *cell = ((act->method->flags & MethodInfo::NEED_REST) ? env->createRest(argv, argc)
                                                              : env->createArguments(argv, argc))
                    ->toAtom();
    }
    return *cell;
}

// An element of act's left-out array at an integer index among the arguments; 0 (which
// no value is) for any other index, or once a read made the array. By value, so that the
// dispatch loop's frame keeps no cell for it where the sanitizers pad every such cell.
[[gnu::always_inline]] inline Atom leftOutIntElement(Activation* act, Atom index) {
    const uint32_t length = act->leftOutLength;
    if (atomKind(index) != kIntptrType || uint64_t(atomGetIntptr(index)) >= length || *arrayRegister(act) != kLeftOutArray)
        return 0;
    // The array's values are the last `length` arguments.
    return act->leftOutArgv[1 + act->leftOutArgc - int32_t(length) + int32_t(atomGetIntptr(index))];
}

// A getproperty of an element whose receiver (below the name's run-time parts, the top
// `parts` values) is a left-out array, which the verifier allows only for reads of its
// length and of elements by a public name, when the dispatch loop's own tests for an
// integer index and the length did not answer: an element among the arguments (an
// integral Number index), stored in the receiver's place (true: the caller pops the
// index); else the array made and put in the receiver's place, for the general path to
// read it (false). sp is passed by value: a reference would keep the loop's in memory.
[[gnu::noinline]] bool readLeftOutArray(Activation* act, const Multiname* m, Atom* sp, int32_t parts) {
    Atom value;
    if (*arrayRegister(act) == kLeftOutArray && parts == 1 && !(m->flags & (Multiname::ATTR | Multiname::RTNS)) &&
        act->env->leftOutArrayElement(sp[0], act->leftOutArgc, act->leftOutArgv, &value)) {
        sp[-1] = value;
        return true;
    }
    sp[-parts] = makeLeftOutArray(act);
    return false;
}

// ---- frame numbers
//
// A Number stored into a register takes a new cell each time (cells are never shared),
// which in a loop on untyped Number registers is most of the collector's work. A
// register whose every read is used up by an instruction that makes a new value of it
// (a sum, a product, a comparison) before anything else can see it never lets its cell
// go anywhere: such a register keeps its Numbers in cells of its own, which only the
// frame numbers' allocator makes, and its next Number is written into the cell it holds.
// The collector still sees every cell in the register, as before.

// Whether the copy that a register read left on top of the operand stack, the
// instructions from p on running in a straight line, is used up by an instruction
// that makes a new value of it before the stack lets it go any other way. Instructions
// that only pass the copy on (convert_d of a Number) keep following it; a branch while
// it is on the stack, or any instruction not known here, gives false.
bool readIsUsedUp(const uint8_t* p, const uint8_t* end) {
    // Values pushed over the copy since the read.
    uint32_t above = 0;
    for (int steps = 0; steps < 64 && p < end; steps++) {
        const uint8_t op = *p;
        uint32_t imm30 = 0, imm30b = 0;
        int32_t imm24 = 0, imm8 = 0;
        AvmCore::readOperands(&p, end, &imm30, &imm24, &imm30b, &imm8);
        if (p > end) return false;
        switch (op) {
            case OP_getlocal0: case OP_getlocal1: case OP_getlocal2: case OP_getlocal3: case OP_getlocal:
            case OP_pushbyte: case OP_pushshort: case OP_pushint: case OP_pushuint: case OP_pushdouble:
            case OP_pushnan: case OP_pushtrue: case OP_pushfalse: case OP_pushnull: case OP_pushundefined:
            case OP_pushstring:
                above++;
                break;
            case OP_add: case OP_subtract: case OP_multiply: case OP_divide: case OP_modulo:
            case OP_lshift: case OP_rshift: case OP_urshift: case OP_bitand: case OP_bitor: case OP_bitxor:
            case OP_equals: case OP_strictequals: case OP_lessthan: case OP_lessequals: case OP_greaterthan:
            case OP_greaterequals: case OP_add_i: case OP_subtract_i: case OP_multiply_i:
                if (above <= 1) return true;
                above--;
                break;
            case OP_negate: case OP_increment: case OP_decrement: case OP_increment_i: case OP_decrement_i:
            case OP_negate_i: case OP_bitnot: case OP_not: case OP_convert_i: case OP_convert_u:
            case OP_coerce_i: case OP_coerce_u: case OP_convert_b: case OP_coerce_b:
                if (above == 0) return true;
                break;
            case OP_convert_d: case OP_coerce_d: case OP_coerce_a: case OP_label: case OP_nop: case OP_debugline:
                break;
            case OP_ifeq: case OP_ifne: case OP_iflt: case OP_ifle: case OP_ifgt: case OP_ifge:
            case OP_ifnlt: case OP_ifnle: case OP_ifngt: case OP_ifnge: case OP_ifstricteq: case OP_ifstrictne:
                return above <= 1;
            case OP_iftrue: case OP_iffalse:
                return above == 0;
            default:
                return false;
        }
    }
    return false;
}

// The register bit of index, for the registers below 63; 0 for the others.
uint64_t registerBit(uint32_t index) { return index < 63 ? uint64_t(1) << index : 0; }

}  // namespace

uint64_t frameNumberRegisters(const uint8_t* code, uint32_t length) {
    // Every byte is taken as the start of an instruction, so that bytes no path reaches
    // cannot hide a read: a byte of an operand that looks like a read only ever costs a
    // register its own cells.
    uint64_t kept = ~uint64_t(0);
    const uint8_t* const end = code + length;
    for (const uint8_t* at = code; at < end; at++) {
        const uint8_t op = *at;
        const bool read = op == OP_getlocal || uint32_t(op - OP_getlocal0) < 4;
        if (!read && op != OP_hasnext2) continue;
        const uint8_t* p = at;
        uint32_t imm30 = 0, imm30b = 0;
        int32_t imm24 = 0, imm8 = 0;
        AvmCore::readOperands(&p, end, &imm30, &imm24, &imm30b, &imm8);
        if (op == OP_hasnext2) {
            // Its registers hold what it enumerates.
            kept &= ~(registerBit(imm30) | registerBit(imm30b));
            continue;
        }
        const uint32_t index = op == OP_getlocal ? imm30 : uint32_t(op - OP_getlocal0);
        if (p > end || !readIsUsedUp(p, end)) kept &= ~registerBit(index);
    }
    return kept & ~MethodInfo::kFrameNumbersUnknown;
}

namespace {

// The new cell of a Number stored into register index: one of the register's own
// where it keeps them. Out of the loop, which keeps only the write into a kept cell.
[[gnu::noinline]] void boxNumberRegister(AvmCore* core, Activation* act, uint32_t index, double r) {
    uint64_t kept = act->method->frameNumbers;
    if (kept & MethodInfo::kFrameNumbersUnknown)
        kept = act->method->frameNumbers = frameNumberRegisters(act->sig->code, act->sig->codeLength);
    localsOf(act)[index] = index < 63 && ((kept >> index) & 1) ? core->allocFrameDouble(r) : core->allocDouble(r);
}

// A Number result stored into register index: an integer atom where the value is one;
// else, for a register that keeps its own cells, into the cell it holds when it holds
// one, or into a new one of them; else a new cell. Only in an activation of the loop's
// own (kOwnFrame), which a debugger never sees into (one that can read and write the
// registers goes through the other entry), and one without handlers (kArmed), whose
// loop the extra path made slower at every call.
// Inlined where the build optimizes; left a call where it does not, as there each inlined
// copy keeps slots of its own in the loop's frame, which deep recursion feels.
template <bool kOwnFrame, bool kArmed>
#if defined(__OPTIMIZE__)
[[gnu::always_inline]]
#endif
inline void setNumberRegister(AvmCore* core, Activation* act, uint32_t index, double r) {
    Atom* const cell = localsOf(act) + index;
    if (const Atom a = AvmCore::integerAtomOf(r)) {
        *cell = a;
        return;
    }
    if constexpr (!kOwnFrame || kArmed) {
        *cell = core->allocDouble(r);
        return;
    }
    // While the registers are not worked out, no bit below 63 is set.
    const uint64_t kept = act->method->frameNumbers;
    if (index < 63 && ((kept >> index) & 1)) {
        if (core->isFrameDouble(*cell)) {
            // A store, not a copy from r's address: under the sanitizers that would give r a
            // slot of its own in the loop's frame, which deep recursion feels.
            *static_cast<double*>(atomPtr(*cell)) = r;
            return;
        }
        boxNumberRegister(core, act, index, r);
        return;
    }
    if (kept & MethodInfo::kFrameNumbersUnknown) [[unlikely]] {
        boxNumberRegister(core, act, index, r);
        return;
    }
    *cell = core->allocDouble(r);
}

// Both tags tested in one: a tag less the integer tag is 0 modulo 8 for the integer tag only.
inline bool bothInts(Atom a, Atom b) { return (((a - kIntptrType) | (b - kIntptrType)) & kAtomTagMask) == 0; }
// The sum or difference of two integer atoms as an integer atom, made on the tagged words
// ((x << 3 | tag) + (y << 3 | tag) - tag is (x + y) << 3 | tag, without overflow as
// both values have 54 bits); false when the result is outside the integer atom's range.
inline bool taggedIntSum(Atom a, Atom b, bool subtract, Atom* out) {
    const Atom r = subtract ? a - b + kIntptrType : a + b - kIntptrType;
    if (((int64_t(r) << 7) >> 7) != int64_t(r)) return false;
    *out = r;
    return true;
}
inline bool bothDoubles(Atom a, Atom b) { return atomKind(a) == kDoubleType && atomKind(b) == kDoubleType; }
inline int64_t ival(Atom a) { return atomGetIntptr(a); }
inline bool bothNumbers(Atom a, Atom b) { return atomIsNumber(a) && atomIsNumber(b); }
inline double numberOf(Atom a) { return atomKind(a) == kIntptrType ? double(ival(a)) : atomGetDouble(a); }
// A U30 operand read at at, the handler's operand address through the mask, with pc
// stepped past it apart: the next instruction's address then waits only for a rare
// operand of more than one byte, not for the opcode's load that the mask compares.
[[gnu::always_inline]] inline uint32_t readOperandU32(const uint8_t*& pc, const uint8_t* at) {
    const uint32_t first = *at;
    if (first < 0x80) [[likely]] {
        pc += 1;
        return first;
    }
    const uint8_t* after = at;
    const uint32_t value = readU32(after);
    pc += after - at;
    return value;
}
// The value that the instruction at `at` pushes when it is a push of a register, a byte,
// a short, an int or a double constant, and the instruction after it; false for any other.
// Operands are read through the mask as the handlers read them (the asm hides that the
// opcode is known here).
[[gnu::always_inline]] inline bool peekPush(const uint8_t* at, Activation* act, Atom& v, const uint8_t*& after) {
    const uint32_t op = *at;
    uint32_t seen = op;
    // Tested in the order numeric bodies use them: a body with more than four registers
    // reads most of them by index.
    if (op == OP_getlocal) {
        asm("" : "+r"(seen));
        const uint8_t* operand = operandAddress(at + 1, seen, OP_getlocal);
        after = at + 1;
        v = localsOf(act)[readOperandU32(after, operand)];
    } else if (op - OP_getlocal0 < 4) {
        v = localsOf(act)[op - OP_getlocal0];
        after = at + 1;
    } else if (op == OP_pushbyte) {
        v = atomFromIntptr(int8_t(at[1]));
        after = at + 2;
    } else if (op == OP_pushdouble) {
        asm("" : "+r"(seen));
        const uint8_t* operand = operandAddress(at + 1, seen, OP_pushdouble);
        after = at + 1;
        v = Atom(reinterpret_cast<uintptr_t>(act->pool->doubles.get(readOperandU32(after, operand)))) | kDoubleType;
    } else if (op == OP_pushshort) {
        asm("" : "+r"(seen));
        const uint8_t* operand = operandAddress(at + 1, seen, OP_pushshort);
        after = at + 1;
        v = atomFromIntptr(int16_t(uint16_t(readOperandU32(after, operand))));
    } else if (op == OP_pushint) {
        asm("" : "+r"(seen));
        const uint8_t* operand = operandAddress(at + 1, seen, OP_pushint);
        after = at + 1;
        v = atomFromIntptr(act->pool->ints.get(readOperandU32(after, operand)));
    } else {
        return false;
    }
    return true;
}
// Whether an operand may join a run of unboxed Number results (see chainNumber).
inline bool joinsNumberRun(Atom a) {
    return atomKind(a) == kDoubleType || (atomKind(a) == kIntptrType && ival(a) == int32_t(ival(a)));
}
// lessthan, lessequals, greaterthan or greaterequals of two Numbers (NaN fails each).
inline bool numberTest(uint32_t op, double x, double y) {
    switch (op) {
        case OP_lessthan: return x < y;
        case OP_lessequals: return x <= y;
        case OP_greaterthan: return x > y;
        default: return x >= y;
    }
}
// add, subtract, multiply, divide or modulo of two Numbers (the opcodes from OP_add on).
constexpr uint32_t kNumberSteps = 5;
inline double numberStep(uint32_t op, double x, double y) {
    switch (op) {
        case OP_add: return x + y;
        case OP_subtract: return x - y;
        case OP_multiply: return x * y;
        case OP_divide: return x / y;
        default: return AvmCore::modulo(x, y);
    }
}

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

// Whether incremented(v, delta) stays an integer atom: no conversion, no new cell. A
// decrement stays one from -(2^53 - 1) on, its result -2^53 being the range's floor.
inline bool intIncrements(Atom v, int32_t delta) {
    return atomKind(v) == kIntptrType && (delta > 0 ? ival(v) < kAtomMaxInt : ival(v) >= -kAtomMaxInt);
}

Atom incremented(AvmCore* core, Atom v, int32_t delta) {
    if (atomKind(v) == kIntptrType) {
        int64_t i = ival(v);
        if (delta > 0 ? i < kAtomMaxInt : i >= -kAtomMaxInt) return atomFromIntptr(i + delta);
        return core->doubleToAtom(double(i) + delta);
    }
    if (atomKind(v) == kDoubleType) return core->doubleToAtom(atomGetDouble(v) + delta);
    return core->doubleToAtom(AvmCore::number(v) + delta);
}

inline int32_t toInt32(Atom a) {
    if (atomKind(a) == kIntptrType) return int32_t(uint32_t(uint64_t(ival(a))));
    return AvmCore::integer(a);
}

// The type a multiname operand names; null for the any type.
Traits* typeOperand(Activation* act, uint32_t index) {
    return act->pool->resolveTypeName(index, act->toplevel, false);
}

// The global scope an activation starts with: outer scope 0, when there is one.
Atom initialGlobalScope(MethodEnv* env) { return env->scope()->outerScopeOrNull(); }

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
// closures), at opPc: the body stops with VerifyError 1011.
[[noreturn]] void notRunnable(Activation* act, uint8_t op, const uint8_t* opPc) {
    AvmCore* core = act->core;
    act->currentOffset = opPc - act->sig->code;
    act->toplevel->throwVerifyError3(ErrorId::kIllegalOpcode, act->method->getMethodName(), core->intToString(op),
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
    scratch->setMultiname(*m);
    act->env->initMultinameLate(*scratch, (m->flags & Multiname::RTNS) ? first[0] : 0,
                                (m->flags & Multiname::RTNAME) ? first[parts - 1] : 0);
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

// The site of an element access of the general path's index form: a run-time name alone
// (indexAccess) whose value is an int in [0, 2^32), on an object. Gives the address past
// the name's operand, which starts at operand; null where the general path decides.
[[gnu::always_inline]] inline const uint8_t* indexSite(Activation* act, const uint8_t* operand, Atom obj, Atom name) {
    if (!isObjectAtom(obj) || uint64_t(ival(name)) > 0xFFFFFFFFu) return nullptr;
    const Multiname* m = act->pool->getPrecomputedMultiname(readU32(operand));
    if ((m->flags & (Multiname::RTNAME | Multiname::RTNS)) != Multiname::RTNAME) return nullptr;
    return operand;
}

// An element within the length of a Vector of int, uint or Number, boxed as its
// getUintProperty boxes it, or a used element of an Array's list, without the calls;
// false for every other object or index.
[[gnu::always_inline]] inline bool elementWithin(AvmCore* core, ScriptObject* o, uint32_t i, Atom* out) {
    switch (o->traits()->builtinType) {
        case BUILTIN_array:
            return static_cast<ArrayObject*>(o)->loadUsedWithin(i, out);
        case BUILTIN_vectorInt: {
            int32_t v;
            if (!static_cast<IntVectorObject*>(o)->entryWithin(i, &v)) return false;
            *out = core->intToAtom(v);
            return true;
        }
        case BUILTIN_vectorDouble: {
            double v;
            if (!static_cast<DoubleVectorObject*>(o)->entryWithin(i, &v)) return false;
            *out = core->doubleToAtom(v);
            return true;
        }
        case BUILTIN_vectorUint: {
            uint32_t v;
            if (!static_cast<UIntVectorObject*>(o)->entryWithin(i, &v)) return false;
            *out = core->uintToAtom(v);
            return true;
        }
        default:
            return false;
    }
}

// A store of a number within the length of a Vector of int, uint or Number, converted as
// its setUintProperty converts it (which can run no code for a number), or of a value
// without a reference over a used element of an Array's list that holds no count; false
// for every other object, index or value.
[[gnu::always_inline]] inline bool storeElementWithin(ScriptObject* o, uint32_t i, Atom value) {
    switch (o->traits()->builtinType) {
        case BUILTIN_array:
            return static_cast<ArrayObject*>(o)->storeUnreferencedWithin(i, value);
        case BUILTIN_vectorInt:
            return atomKind(value) == kIntptrType &&
                   static_cast<IntVectorObject*>(o)->storeWithin(i, int32_t(uint32_t(uint64_t(atomGetIntptr(value)))));
        case BUILTIN_vectorDouble:
            return atomIsNumber(value) && static_cast<DoubleVectorObject*>(o)->storeWithin(i, numberOf(value));
        case BUILTIN_vectorUint:
            return atomKind(value) == kIntptrType &&
                   static_cast<UIntVectorObject*>(o)->storeWithin(i, uint32_t(uint64_t(atomGetIntptr(value))));
        default:
            return false;
    }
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

// The place of the instruction at site in the activation's method: what it keeps; the
// table's empty place, which never holds, for an instruction without one.
[[gnu::always_inline]] inline NameSite* keptSite(Activation* act, const uint8_t* site) {
    return act->sites->atOperands(act->siteIndex, site + 1);
}

// The place that the instruction at site fills, the method's table made first (with its
// length: the opcode and one U30 operand); null for an instruction without one.
NameSite* placeToKeep(Activation* act, const uint8_t* site) {
    NameSiteTable* table = act->sites;
    NameSite* s = table->at(site);
    if (!table->isPlace(s)) return nullptr;
    const uint8_t* next = site + 1;
    readU32(next);
    s->length = uint8_t(next - site);
    return s;
}

// Keeps, for the property instruction at site, the slot its name binds in objects of
// vtable vt.
void keepPropertySlot(Activation* act, const uint8_t* site, const VTable* vt, const PoolNameBinding& b) {
    const uint64_t generation = nameTablesGeneration();
    if (NameSite* s = placeToKeep(act, site)) {
        s->key = vt;
        s->generation = generation;
        s->slotOffset = b.slotOffset;
        s->slotKind = int16_t(b.slotKind);
        s->slotType = b.slotType;
    }
}

// Keeps, for the slot instruction at site, where slot index (from 0) of o lies in objects
// of o's vtable.
void keepSlotOf(Activation* act, const uint8_t* site, ScriptObject* o, uint32_t index) {
    const TraitsBindings* b = o->traits()->getTraitsBindings();
    if (!b || b->mode != TraitsBindings::kFull || index >= b->slotCount) return;
    // The offsets count from the object's start (its slotBase), as the kept readers do.
    keepPropertySlot(act, site, o->vtable(),
                     {Binding(0), b->getSlotOffset(index), b->getSlotKind(index), b->getSlotType(index)});
}

// The slot the property instruction whose operands lie at operands kept for objects of
// o's vtable, or null.
[[gnu::always_inline]] inline NameSite* keptPropertySlot(Activation* act, const uint8_t* operands,
                                                         const ScriptObject* o) {
    NameSite* s = act->sites->atOperands(act->siteIndex, operands);
    return s->key == o->vtable() && s->generation == nameTablesGeneration() ? s : nullptr;
}

// The address after a kept instruction (or run of them) of length bytes at at. The
// common length, that of operands below 128, comes from a predicted branch rather than
// from the place's load, so that the next instruction's dispatch and operands need not
// wait for that load.
template <uint32_t kCommon>
[[gnu::always_inline]] inline const uint8_t* pastKept(const uint8_t* at, uint32_t length) {
    const uint8_t* next = at + kCommon;
    if (length == kCommon) [[likely]] {
        // Keeps the compiler from folding the branch back into the sum.
        asm("" : "+r"(next));
        return next;
    }
    return at + length;
}

// The slot instructions' kept reads and writes, and the search of a slot by its index
// that keeps it. Left calls where the build does not optimize, as there each inlined copy
// takes room of its own in the loop's frame, which deep recursion feels.
#if defined(__OPTIMIZE__)
#define KEPT_SLOT_INLINE [[gnu::always_inline]] inline
#else
#define KEPT_SLOT_INLINE [[gnu::noinline]]
#endif
// The place of the slot instruction at site, when holder is an object of the vtable it
// kept a slot for; else null.
KEPT_SLOT_INLINE const NameSite* keptSlotPlace(Activation* act, const uint8_t* site, Atom holder) {
    return isObjectAtom(holder) ? keptPropertySlot(act, site + 1, static_cast<ScriptObject*>(atomPtr(holder)))
                                 : nullptr;
}
KEPT_SLOT_INLINE Atom keptSlotValue(const NameSite* e, Atom holder, AvmCore* core) {
    ScriptObject* o = static_cast<ScriptObject*>(atomPtr(holder));
    Atom value;
    return slotValueWithoutCall(o, e->slotOffset, e->slotKind, &value) ? value
                                                                        : slotValue(o, e->slotOffset, e->slotKind, core);
}
KEPT_SLOT_INLINE void setKeptSlotValue(const NameSite* e, Atom holder, Atom value) {
    setSlotValue(static_cast<ScriptObject*>(atomPtr(holder)), e->slotOffset, e->slotKind, e->slotType, value);
}
#undef KEPT_SLOT_INLINE

ScriptObject* objectOf(Activation* act, Atom a);

// Slot index (from 0) of holder read, or written with value, found from the index, and
// kept for the slot instruction at site.
[[gnu::noinline]] Atom slotBySearch(Activation* act, const uint8_t* site, Atom holder, uint32_t index, bool write,
                                    Atom value) {
    ScriptObject* o = objectOf(act, holder);
    keepSlotOf(act, site, o, index);
    if (!write) return o->getSlotAtom(index);
    o->coerceAndSetSlot(index, value);
    return value;
}

// Keeps, for the property instruction at site, that its name (a pool's own) binds
// nothing in objects of vtable vt, which are plain like obj: their own table answers.
void keepOwnDynamic(Activation* act, const uint8_t* site, const VTable* vt, Atom obj, const Multiname* name) {
    Atom key;
    if (!static_cast<ScriptObject*>(atomPtr(obj))->isPlainDynamic() || !ScriptObject::plainKeyOf(name, &key)) return;
    const uint64_t generation = nameTablesGeneration();
    if (NameSite* s = placeToKeep(act, site)) {
        s->key = vt;
        s->generation = generation;
        s->slotOffset = vt->traits->hashTableOffset;
        s->slotKind = NameSite::kOwnDynamic;
        s->slotType = nullptr;
        s->ownKey = key;
        s->ownIndex = 0;
        s->ownCapacityCode = -1;
    }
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
        if (site) keepPropertySlot(act, site, vt, b);
        return slotValue(static_cast<ScriptObject*>(atomPtr(obj)), b.slotOffset, b.slotKind, act->core);
    }
    // A String's length without the native call: String is final, so that a getter of that
    // name its traits bind is the builtin one.
    if (atomKind(obj) == kStringType && !isNull(obj) && b.binding != kAmbiguousBinding &&
        (bindingKind(b.binding) == BKIND_GET || bindingKind(b.binding) == BKIND_GETSET) &&
        !(name->flags & Multiname::ATTR) &&
        name->name == act->core->constantString(AvmCore::kLengthString))
        return atomFromIntptr(static_cast<String*>(atomPtr(obj))->length());
    if (site && bindingKind(b.binding) == BKIND_NONE && isObjectAtom(obj)) keepOwnDynamic(act, site, vt, obj, name);
    return toplevel->getproperty_b(obj, name, vt, b.binding);
}

// A property write by name, as getNamedProperty reads.
void setNamedProperty(Activation* act, Atom obj, const Multiname* name, Atom value, VTable* vt, bool poolName,
                      const uint8_t* site = nullptr) {
    Toplevel* toplevel = act->toplevel;
    if (!poolName) return toplevel->setproperty(obj, name, value, vt);
    const PoolNameBinding b = poolNameBinding(act, vt->traits, name);
    if (bindingKind(b.binding) == BKIND_VAR && b.slotOffset != LookupCache::kNoSlot && isObjectAtom(obj)) {
        if (site) keepPropertySlot(act, site, vt, b);
        return setSlotValue(static_cast<ScriptObject*>(atomPtr(obj)), b.slotOffset, b.slotKind, b.slotType, value);
    }
    if (site && bindingKind(b.binding) == BKIND_NONE && isObjectAtom(obj)) keepOwnDynamic(act, site, vt, obj, name);
    toplevel->setproperty_b(obj, name, value, vt, b.binding);
}

inline Atom objectAtom(ScriptObject* o) { return Atom(reinterpret_cast<uintptr_t>(o)) | kObjectType; }

// A call by a plain public name on the string argv[0], with one number argument, of the
// function String's prototype itself holds under that name when it is the one the prototype
// started with for charCodeAt or charAt: what that function gives (it converts its receiver,
// a string already, and calls the method of the same name, which takes the number as it
// is), in *result, without its activation. False for every other call, also when a script
// replaced or removed the function, which takes the general path. Not with a debugger,
// which may show the function's frame.
[[gnu::noinline]] bool stringPrototypeCall(Activation* act, const Multiname* name, int32_t argc, const Atom* argv,
                                           Atom* result) {
    AvmCore* core = act->core;
    Atom key;
    if (argc != 1 || !atomIsNumber(argv[1]) || core->debugger || !ScriptObject::plainKeyOf(name, &key)) return false;
    StringClass* cls = static_cast<StringClass*>(act->toplevel->builtinClass(Toplevel::kStringClass));
    ScriptObject* proto = cls->prototypePtr();
    if (!proto || !proto->isPlainDynamic()) return false;
    const Atom* value = proto->plainOwnValue(proto->traits()->hashTableOffset, key);
    if (!value || !isObjectAtom(*value)) return false;
    FunctionObject* fn = FunctionObject::plain(core->builtinTraits(BUILTIN_function), static_cast<ScriptObject*>(atomPtr(*value)));
    if (!fn) return false;
    String* s = static_cast<String*>(atomPtr(argv[0]));
    const double index = atomKind(argv[1]) == kIntptrType ? double(atomGetIntptr(argv[1])) : atomGetDouble(argv[1]);
    switch (cls->prototypeCallOf(fn->callEnv()->method())) {
        case StringClass::kCharCodeAtCall:
            *result = core->doubleToAtom(String_charCodeAtDD(s, index));
            return true;
        case StringClass::kCharAtCall:
            *result = String_charAtD(s, index)->toAtom();
            return true;
        default:
            return false;
    }
}

// The guard type of a with scope: never a type, so that no kept search holds while a
// with scope lies below the depths it guards (and none is kept above them).
inline Traits* withScopeMark() {
    alignas(16) static const char mark = 0;
    return reinterpret_cast<Traits*>(const_cast<char*>(&mark));
}

// Whether the scope search of a name instruction may be kept: a pool's own multiname,
// no with scope (whose answer depends on values) and few enough scopes to guard.
[[gnu::always_inline]] inline bool keepsScopeFind(Activation* act, const Multiname* name) {
    return !(name->flags & (Multiname::RTNS | Multiname::RTNAME)) && !act->withBase &&
           act->scopeDepth <= NameSite::kGuards;
}

// Whether the kept search of the name instruction of s holds: kept in this environment
// under the current generation, the scopes it looked at by type still of those types.
// The empty place never holds (no environment is null).
// keptSearchCurrent tests the first two, keptGuardsHold the last, which a place with a
// plain holder need not test.
[[gnu::always_inline]] inline bool keptSearchCurrent(Activation* act, const NameSite* s) {
    return s->key == act->env && s->generation == nameTablesGeneration();
}
[[gnu::always_inline]] inline bool keptGuardsHold(Activation* act, const NameSite* s) {
    if (s->guardCount) [[unlikely]] {
        for (int32_t i = s->guardFrom; i < s->guardFrom + s->guardCount; i++)
            if (act->scopeTypes[i] != s->guards[i]) return false;
    }
    return true;
}
[[gnu::always_inline]] inline bool keptSearchHolds(Activation* act, const NameSite* s) {
    return keptSearchCurrent(act, s) && keptGuardsHold(act, s);
}

// The object a kept search that holds answers with. Makes no call, so that the name
// instructions publish their offset only when they search.
[[gnu::always_inline]] inline Atom keptSearchAnswer(Activation* act, const NameSite* s) {
    if (s->holder) return objectAtom(s->holder);
    if (s->origin == ScopeFindOrigin::kLocal) return act->scopeBase[s->originIndex];
    return act->env->scope()->getScope(s->originIndex);
}

// The object whose kept slot getlex reads, when its kept search holds: a script's global
// object, or a scope's object of the vtable the slot was kept for (null otherwise). A
// holder that binds no slot has kNoSlotKind, which no reader takes.
[[gnu::always_inline]] inline ScriptObject* keptHolderObject(Activation* act, const NameSite* s) {
    if (s->holder) return s->holder;
    const Atom holder = keptSearchAnswer(act, s);
    if (!isObjectAtom(holder)) return nullptr;
    ScriptObject* o = static_cast<ScriptObject*>(atomPtr(holder));
    return o->vtable() == s->holderVTable ? o : nullptr;
}

// The scope search of findproperty, findpropstrict and getlex. With a site (the
// instruction's address; only where keepsScopeFind holds), where the search ended is
// kept in the instruction's place with what it depended on.
Atom findName(Activation* act, const Multiname* name, bool strict, const uint8_t* site) {
    MethodEnv* env = act->env;
    const int32_t depth = act->scopeDepth;
    if (!site) return env->findproperty(env->scope(), act->scopeBase, depth, name, strict, act->withBase);
    // Taken before the search: a script initializer that the search runs may change
    // the tables the answer came from.
    const uint64_t generation = nameTablesGeneration();
    ScopeFindOrigin origin;
    const Atom found = env->findproperty(env->scope(), act->scopeBase, depth, name, strict, nullptr, &origin);
    // An outer scope's object is as fixed as a script's global: the environment's scope
    // chain never changes, and the place holds for this environment only.
    ScriptObject* const holder = origin.kind == ScopeFindOrigin::kScript ? origin.script->global()
                                 : origin.kind == ScopeFindOrigin::kOuter && isObjectAtom(found)
                                     ? static_cast<ScriptObject*>(atomPtr(found))
                                     : nullptr;
    if (origin.kind != ScopeFindOrigin::kUnknown && (holder || origin.kind != ScopeFindOrigin::kScript)) {
        if (NameSite* s = placeToKeep(act, site)) {
            s->key = env;
            s->generation = generation;
            s->holder = holder;
            s->plainHolder = depth == origin.firstTypeLookedAt ? holder : nullptr;
            s->origin = uint8_t(origin.kind);
            s->originIndex = origin.index;
            s->guardFrom = uint8_t(origin.firstTypeLookedAt);
            s->guardCount = uint8_t(depth - origin.firstTypeLookedAt);
            for (int32_t i = origin.firstTypeLookedAt; i < depth; i++) s->guards[i] = act->scopeTypes[i];
            s->holderVTable = nullptr;
            s->slotOffset = NameSite::kNoSlot;
            s->slotKind = NameSite::kNoSlotKind;
            s->pairedHolder = nullptr;
            s->pairLength = 0;
            s->pairConsumes = false;
            s->updateLength = 0;
        }
    }
    return found;
}

// The step that the opcode op adds to a value read from a slot of kind kind when the
// result is written back to the slot, as stepSlotValue makes it: 1 or -1, else 0. An
// int slot wraps any integer result as increment_i does; a Number slot takes
// increment and decrement exactly; an untyped slot takes all four (stepSlotValue
// declines a value that is no integer).
inline int32_t slotUpdateStep(uint8_t op, int32_t kind) {
    const bool wraps = op == OP_increment_i || op == OP_decrement_i;
    if (kind == SLOT_number && wraps) return 0;
    if (kind != SLOT_int && kind != SLOT_number && kind != SLOT_atom) return 0;
    if (op == OP_increment || op == OP_increment_i) return 1;
    if (op == OP_decrement || op == OP_decrement_i) return -1;
    return 0;
}

// A kept search of findproperty or findpropstrict at site with a plain holder, followed
// by a getlex of the same name (index: the multiname's), keeps the slot the name binds in
// the holder too, so that the search's place answers both instructions: the getlex
// searches as the instruction before it just did, from the same scopes, and finds the
// same script or outer scope (which defines the name, so strict or not makes no
// difference). A pair followed by a step of the value and its write back keeps the
// step as well. The verbose trace shows every instruction, so its loop keeps no pairs.
[[gnu::noinline]] void keepPairedRead(Activation* act, const Multiname* name, const uint8_t* site, uint32_t index) {
    NameSite* s = keptSite(act, site);
    if (!s || s->key != act->env || !s->plainHolder) return;
    // The instruction after it: a search is never a body's last.
    const uint8_t* next = site + s->length;
    const uint8_t* end = next + 1;
    bool consumes = *next == OP_getproperty;
    if (*next == OP_findproperty || *next == OP_findpropstrict) {
        // A second search of the same name finds the same holder, and a getproperty of
        // the same name after it reads that one as a getlex would: the three leave the
        // holder and the value, as a search and a getlex do (a top-level x = x + ...).
        if (readU32(end) != index || *end != OP_getproperty) return;
        end++;
        consumes = false;
    } else if (*next != OP_getlex && *next != OP_getproperty) {
        // A getproperty of the same name reads the holder just pushed as the getlex would.
        return;
    }
    if (readU32(end) != index) return;
    ScriptObject* holder = s->plainHolder;
    const PoolNameBinding b = poolNameBinding(act, holder->vtable()->traits, name);
    // Only the kinds that may read without a call: the others would always take the
    // getlex apart after the test.
    if (b.slotOffset == LookupCache::kNoSlot ||
        (b.slotKind != SLOT_atom && b.slotKind != SLOT_int && b.slotKind != SLOT_number))
        return;
    s->slotOffset = b.slotOffset;
    s->slotKind = int16_t(b.slotKind);
    s->pairLength = uint8_t(end - site);
    s->pairConsumes = consumes;
    s->updateStep = bindingKind(b.binding) == BKIND_VAR && !s->pairConsumes ? slotUpdateStep(*end, b.slotKind) : 0;
    s->updateWraps = *end == OP_increment_i || *end == OP_decrement_i;
    s->updateLength = 0;
    if (s->updateStep) {
        // The setproperty after the step writes the same name of the holder the search
        // pushed, so the same slot: a variable's, written without a call. Nothing in
        // the four instructions can throw, so running them as one shows no difference.
        const uint8_t* set = end + 1;
        const uint8_t* after = set + 1;
        if (*set == OP_setproperty && readU32(after) == index) s->updateLength = uint8_t(after - site);
    }
    s->pairedHolder = holder;
    s->plainHolder = nullptr;
}

// getlex of a name that keepsScopeFind allows, when its place gave no value without a
// call: the kept slot read with one, or the kept search's object or the search, and the
// slot the name binds in the object found kept for next time.
[[gnu::noinline]] Atom getlexSearch(Activation* act, const Multiname* name, const uint8_t* site) {
    NameSite* kept = keptSite(act, site);
    const bool searchKept = kept && keptSearchHolds(act, kept);
    if (searchKept && kept->slotOffset != NameSite::kNoSlot)
        if (ScriptObject* o = keptHolderObject(act, kept))
            return slotValue(o, kept->slotOffset, kept->slotKind, act->core);
    const Atom holder = searchKept ? keptSearchAnswer(act, kept) : findName(act, name, true, site);
    VTable* vt = vtableOf(act->toplevel, holder);
    if (isObjectAtom(holder)) {
        const PoolNameBinding b = poolNameBinding(act, vt->traits, name);
        ScriptObject* o = static_cast<ScriptObject*>(atomPtr(holder));
        // Looked up again: the search may have made the table or run code that filled
        // the place anew.
        NameSite* s = keptSite(act, site);
        if (s && s->key == act->env && b.slotOffset != LookupCache::kNoSlot && (!s->holder || s->holder == o)) {
            s->holderVTable = vt;
            s->slotOffset = b.slotOffset;
            s->slotKind = int16_t(b.slotKind);
        }
    }
    return getNamedProperty(act, holder, name, vt, true);
}

// The offset of a branch whose operands start at p, just after its opcode: on a
// little-endian machine one 4-byte load from the opcode on (all within the body),
// shifted down past the opcode, sign-extending bit 23.
[[gnu::always_inline]] inline int32_t branchOffset(const uint8_t* p) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint32_t word;
    std::memcpy(&word, reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(p) - 1), sizeof word);
    return int32_t(word) >> 8;
#else
    return readS24(p);
#endif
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
// The target's offset is published (kPublish) only here, where the poll may throw or
// sample and the replacement leave: a branch itself does neither.
template <bool kPublish>
[[gnu::noinline]] bool pollAtBackwardBranch(Activation* act, const uint8_t* target, bool mayReplace, Atom* result) {
    if constexpr (kPublish) act->currentOffset = target - act->codeStart;
    AvmCore* core = act->core;
    if (core->sampler) core->sampler->sampleCheck();
    // Builtin code stops at safepoints too; other reasons wait for script code.
    // Read here rather than stored at every entry: polls are rare next to calls.
    const bool interruptible = !(act->method->flags & MethodInfo::NON_INTERRUPTIBLE);
    int32_t reason = core->interruptReason();
    if (reason != 0 && (interruptible || reason == AvmCore::kSafepointInterrupt))
        core->handleInterruptInScript(act->toplevel, interruptible);
    if (mayReplace && act->method->osrCountdown > 0 && --act->method->osrCountdown == 0) {
        if (result) *result = undefinedAtom;
        // Compiled code entered here has no arguments to read a left-out array from.
        if ((act->method->flags & (MethodInfo::NEED_REST | MethodInfo::NEED_ARGUMENTS)) &&
            act->sig->paramCount + 1 < act->sig->localCount &&
            *arrayRegister(act) == kLeftOutArray)
            makeLeftOutArray(act);
        return core->execMgr()->hotLoopOsr(act->env, localsOf(act), act->sig, target, result);
    }
    return false;
}

// A turn of a loop with nothing to poll (no interrupt, no sampling sampler and no method
// of the core counting down, the common case) tests one word.
// Once a method of the core counts down, every turn polls: with nothing else to poll, a
// countdown that does not reach 0 here (or ended before) is taken without the call.
template <bool kPublish>
[[gnu::always_inline]] inline bool backwardBranchChecks(Activation* act, const uint8_t* target, bool mayReplace = true,
                                                        Atom* result = nullptr) {
    if (const uint64_t poll = act->core->loopPollWord()) [[unlikely]] {
        if (poll == AvmCore::kLoopPollCountdownsOnly) {
            int32_t& countdown = act->method->osrCountdown;
            if (!mayReplace || countdown != 1) {
                if constexpr (kPublish) act->currentOffset = target - act->codeStart;
                if (mayReplace && countdown > 1) countdown--;
                return false;
            }
        }
        return pollAtBackwardBranch<kPublish>(act, target, mayReplace, result);
    }
    return false;
}

// Whether coerceArgument keeps a as it is, for the commonest cases (an untyped
// declaration, an int that fits, a number for Number); false leaves it to decide.
[[gnu::always_inline]] inline bool keptUncoerced(Atom a, Traits* t) {
    if (!t) return true;
    const int32_t type = t->builtinType;
    if (type == BUILTIN_int) return isInt32Atom(a);
    return type == BUILTIN_number && atomIsNumber(a);
}

// keptUncoerced for a result, by the kinds of return type the signature's entry shape
// tells apart: untyped, int and Number; false for every other type.
[[gnu::always_inline]] inline bool keptUncoercedResult(Atom a, uint8_t shape) {
    if (shape & MethodSignature::kReturnsUntyped) return true;
    if (shape & MethodSignature::kReturnsInt) return isInt32Atom(a);
    return (shape & MethodSignature::kReturnsNumber) && atomIsNumber(a);
}

[[gnu::always_inline]] inline Atom coercedValue(AvmCore* core, Atom a, Traits* t, Toplevel* toplevel) {
    return keptUncoerced(a, t) ? a : coerceArgument(core, a, t, toplevel);
}

// What an entry of env's method with the core's innermost frame its caller was passed on
// (MethodFrame): kPassesOn when the call came from a site that passes the time limit on,
// never for builtin code.
// The caller's word is taken back to its own bit (a call entered consumes what it was passed).
[[gnu::always_inline]] inline uintptr_t entryPassOn(AvmCore* core, const MethodEnv* env, const MethodInfo* method) {
    MethodFrame* caller = core->currentMethodFrame;
    if (!caller || !caller->passedOnTo(env)) return 0;
    caller->passOnToNone();
    return method->flags & MethodInfo::NON_INTERRUPTIBLE ? uintptr_t(0) : uintptr_t(MethodFrame::kPassesOn);
}

// A call from act that enters env: passed on what act was passed (MethodFrame).
template <class Call>
[[gnu::always_inline]] inline Atom callPassingOn(Activation* act, const MethodEnv* env, Call call) {
    act->methodFrame.passOnTo(env);
    const Atom result = call();
    act->methodFrame.passOnToNone();
    return result;
}

// The frame record and registers of an activation of env's method in block (the record,
// then atomBytes of registers, then the debugger's call-stack entry where there is a
// debugger): everything before its first instruction. *stackBase receives the operand
// stack's base, *start the first instruction to run. kOwnFrame: for the dispatch loop's
// own entry, which has no verbose trace, no debugger and no handlers, and leaves the
// fields only they read unset; caller is the activation whose call the loop runs this
// one for (null: the loop's entry). Without kBind (only with kOwnFrame) block holds the
// record of the last activation of the same method and environment under the same
// caller, whose fields that depend on nothing else still hold.
template <bool kOwnFrame, bool kBind = true>
[[gnu::always_inline]] inline Activation* setUpActivation(void* block, size_t atomBytes, MethodEnv* env,
                                                          MethodInfo* method, AvmCore* core, Toplevel* toplevel,
                                                          MethodSignature* sig, int32_t argc, Atom* argv, bool verbose,
                                                          Debugger* debugger, Atom** stackBase, const uint8_t** start,
                                                          Activation* caller = nullptr) {
    static_assert(kOwnFrame || kBind);
    // Read once: the stores into the frame below could otherwise alias them.
    const uint8_t* const code = sig->code;
    const int32_t localCount = sig->localCount;
    const int32_t scopeDepth = sig->scopeDepth;
    const int32_t paramCount = sig->paramCount;
    Activation* act = kBind ? new (block) Activation : static_cast<Activation*>(block);
    Atom* frame = localsOf(act);
    if constexpr (!kOwnFrame) {
        act->codeEnd = verbose ? code + sig->codeLength : nullptr;
        act->currentOffset = 0;
        act->callStackEntry = nullptr;
    }
    act->withBase = nullptr;
    Atom* const scopeBase = frame + localCount;
    if constexpr (kBind) {
        if constexpr (kOwnFrame) act->caller = caller;
        act->env = env;
        act->method = method;
        act->sig = sig;
        act->pool = method->pool();
        act->core = core;
        act->toplevel = toplevel;
        act->scopeBase = scopeBase;
        act->sites = method->madeNameSites(code, sig->codeLength);
        act->siteIndex = act->sites->biasedIndex();
    }
    // Only the publishing of offsets reads it; set for the loop's own entry too, whose
    // activations an armed run (ArmedRun) may go on with. A kept record has it already.
    if constexpr (kBind) act->codeStart = code;
    *stackBase = scopeBase + scopeDepth;

    if (core->sampleCheck()) core->takeSample();
    act->methodFrame.enterLinked(core->currentMethodFrame, env);
    Atom globalScope = initialGlobalScope(env);
    int32_t depth = 0;
    *start = code;
    // Most bodies start by pushing their receiver as their first scope (the signature
    // tells): done here for an object receiver, as pushscope does it at depth 0, without
    // its two dispatches. A trace or a debugger sees the two steps.
    if ((kOwnFrame || (!verbose && !debugger)) && (sig->entryShape & MethodSignature::kPushesReceiver) &&
        isObjectAtom(argv[0])) {
        const Atom receiver = argv[0];
        if (isNullOrUndefined(globalScope)) globalScope = receiver;
        act->scopeTypes[0] = static_cast<ScriptObject*>(atomPtr(receiver))->traits();
        scopeBase[0] = receiver;
        depth = 1;
        *start = code + 2;
    }
    act->globalScope = globalScope;
    act->scopeDepth = depth;
    // Filled before the calls below (the rest array, the defaults), so that the depth
    // need not be kept across them.
    if (scopeDepth > depth) {
        scopeBase[depth] = nullObjectAtom;
        for (int32_t i = depth + 1; i < scopeDepth; i++) {
            scopeBase[i] = nullObjectAtom;
            asm("");
        }
    }

    const int32_t n = argc < paramCount ? argc : paramCount;
    // The frames' loops run a few turns: kept plain (the empty statement keeps them
    // from being vectorized, whose set-up costs more than the copying).
    // The first two parameters, the common case, are copied outside the loop.
    frame[0] = argv[0];
    if (n > 0) {
        frame[1] = argv[1];
        if (n > 1) {
            frame[2] = argv[2];
            for (int32_t i = 3; i <= n; i++) {
                frame[i] = argv[i];
                asm("");
            }
        }
    }
    for (int32_t i = paramCount + 1; i < localCount; i++) {
        frame[i] = undefinedAtom;
        asm("");
    }
    // The defaults fill registers apart from the ones above. Fewer arguments than
    // parameters pass the count check only with optional ones (tested all the same).
    if (argc < paramCount) [[unlikely]] {
        if (method->flags & MethodInfo::HAS_OPTIONAL) {
            const int32_t firstOptional = paramCount - sig->optionalCount;
            for (int32_t i = argc + 1; i <= paramCount; i++) frame[i] = sig->defaultValue(i - 1 - firstOptional);
        }
    }
    // Without a rest array or an arguments object (the common case) one test decides.
    if (!(sig->entryShape & MethodSignature::kPlainFill)) [[unlikely]] {
        const uint32_t flags = method->flags;
        // The rest or arguments array takes the register after the parameters.
        if (paramCount + 1 < localCount && (flags & (MethodInfo::NEED_REST | MethodInfo::NEED_ARGUMENTS))) {
            // A debugger shows the array: it is made for every activation it may look at.
            if ((flags & MethodInfo::LAZY_REST) && !debugger) {
                frame[paramCount + 1] = kLeftOutArray;
                act->leftOutArgv = argv;
                act->leftOutArgc = argc;
                // A rest array holds the arguments past the parameters, an arguments array
                // all of them (as MethodEnv::leftOutArrayLength counts).
                const int32_t skipped = (flags & MethodInfo::NEED_REST) ? paramCount : 0;
                act->leftOutLength = argc > skipped ? uint32_t(argc - skipped) : 0;
            } else if (flags & MethodInfo::NEED_REST)
                frame[paramCount + 1] = env->createRest(argv, argc)->toAtom();
            else
                frame[paramCount + 1] = env->createArguments(argv, argc)->toAtom();
        }
    }

    if (!kOwnFrame && debugger) {
        act->callStackEntry = new (reinterpret_cast<char*>(frame) + atomBytes) CallStackEntry(core, nullptr);
        env->debugEnter(act->callStackEntry, frame, nullptr, &act->currentOffset);
    }

    return act;
}

// Leaves an activation that the dispatch loop entered itself: the result's coercion to
// the return type, then what the entry set up, in the order of the general entry. The
// loop of another entry publishes the offset of the return instruction at returnPc (null:
// already published) for its entry's own steps, the coercion's fault among them; an
// activation of the loop's own has no handler that could ask for it.
template <bool kOwnFrame>
[[gnu::always_inline]] inline Atom leaveLoop(Activation* act, Atom result, const uint8_t* returnPc) {
    if constexpr (kOwnFrame) {
        AvmCore* core = act->core;
        MethodSignature* sig = act->sig;
        if (!keptUncoercedResult(result, sig->entryShape))
            result = coerceArgument(core, result, sig->returnType, act->toplevel);
        if (core->sampleCheck()) [[unlikely]]
            core->takeSample();
        act->methodFrame.exitLinked(core->currentMethodFrame);
    } else if (returnPc) {
        act->currentOffset = returnPc - act->codeStart;
    }
    return result;
}

Atom runActivationApart(MethodEnv* env, Toplevel* toplevel, MethodSignature* sig, int32_t argc, Atom* argv);

// A run of the loop's own that activations with handlers take part in (the armed loop):
// one try record guards the whole run rather than one per call, so that entering such an
// activation costs what any call in the loop costs, and a caught exception comes back to
// the run's entry, which goes on with the catching activation in a fresh armed loop. The
// jump back leaves the machine stack as it was when the try record was linked, so every
// activation that may catch, and every activation above it, lies where the jump keeps it:
// in a reserve that the entry took before linking the record, or in a block of the loop
// above the entry (for a run that went on from the loop's own entry, whose blocks its
// callees may take again). A block that neither can give is taken from the armed loop's
// frame, for an activation without handlers only, and the calls below it take none from
// the reserve; a callee with handlers there starts an armed run of its own.
struct ArmedRun {
    uint8_t* low;
    uint8_t* high;
    uint8_t* next;  // the reserve's first free byte
    // The first block of the run's chain: its root's.
    FrameBlock* first;
    // For a run that goes on with a caller's chain: the call it starts with (taken by the
    // loop's first step).
    MethodEnv* calleeEnv;
    Toplevel* calleeToplevel;
    MethodSignature* calleeSig;
    int32_t calleeArgc;
    Atom* calleeArgv;
    // Where the next armed loop starts: the activation, its instruction and the caught
    // value it starts with.
    Activation* resumeAct;
    const uint8_t* resumePc;
    Atom resumeValue;
    bool resumeWithValue;
};
// About a hundred activations of a few registers each.
constexpr size_t kArmedReserveBytes = 32 * 1024;

// A block for a callee whose caller's block is parent, from the run's reserve: null when
// the reserve is full or parent lies below it (in an armed loop's frame).
[[gnu::always_inline]] inline FrameBlock* takeArmedBlock(ArmedRun* run, FrameBlock* parent, size_t bytes) {
    const size_t rounded = (bytes + 15) & ~size_t(15);
    if (reinterpret_cast<uint8_t*>(parent) < run->low || size_t(run->high - run->next) < rounded) return nullptr;
    FrameBlock* block = freshBlock(run->next);
    run->next += rounded;
    return block;
}

// caller null: an armed run whose root is the activation of the call (env, toplevel, sig,
// argc, argv), which the loop's own entry would have run apart. Else an armed run that
// goes on with caller, whose loop of its own was about to make that call at callerPc; it
// returns what the root of caller's chain returns.
Atom runArmed(Activation* caller, const uint8_t* callerPc, MethodEnv* env, Toplevel* toplevel, MethodSignature* sig,
              int32_t argc, Atom* argv);

// A call of an interpreted method whose signature and toplevel the call site kept, and
// whose argument count it checked once: the activation, after the coercions of the
// declared parameters for the method of the coercing entry.
Atom interpretKeptCall(MethodEnv* env, Toplevel* toplevel, MethodSignature* sig, int32_t argc, Atom* argv);
Atom interpretKeptCallCoerce(MethodEnv* env, Toplevel* toplevel, MethodSignature* sig, int32_t argc, Atom* argv);
typedef Atom (*KeptCallEntry)(MethodEnv* env, Toplevel* toplevel, MethodSignature* sig, int32_t argc, Atom* argv);
void coerceArgumentsFrom(int32_t first, int32_t n, Atom* argv, MethodSignature* sig, Toplevel* toplevel);
[[gnu::always_inline]] inline Atom enterLoop(MethodEnv* env, Toplevel* toplevel, MethodSignature* sig, int32_t argc,
                                             Atom* argv);

// Arguments 1 to n (n >= 1: the declared parameters a call fills) coerced in place.
[[gnu::always_inline]] inline void coerceFilledParameters(Toplevel* toplevel, MethodSignature* sig, int32_t n,
                                                          Atom* argv) {
    // The first parameter, the common case, outside the loop.
    if (!keptUncoerced(argv[1], sig->paramTraits(1))) return coerceArgumentsFrom(1, n, argv, sig, toplevel);
    for (int32_t i = 2; i <= n; i++)
        if (!keptUncoerced(argv[i], sig->paramTraits(i))) return coerceArgumentsFrom(i, n, argv, sig, toplevel);
}

// How many declared parameters of sig's method a call with argc arguments fills.
inline int32_t filledParameters(MethodSignature* sig, int32_t argc) {
    return argc < sig->paramCount ? argc : sig->paramCount;
}

// The kinds of a kept call site's checked parameters 1 to n (Entry::paramKinds): two bits
// each from the lowest, for the types keptUncoerced decides; kParamOther for every type it
// does not, and for all of them when n has more than the word holds.
uint32_t keptParameterKinds(MethodSignature* sig, int32_t n) {
    if (n > 16) return ~uint32_t(0);
    uint32_t kinds = 0;
    for (int32_t i = n; i >= 1; i--) {
        Traits* t = sig->paramTraits(i);
        const uint32_t kind = !t                                 ? PropertySiteCache::kParamAny
                              : t->builtinType == BUILTIN_int    ? PropertySiteCache::kParamInt
                              : t->builtinType == BUILTIN_number ? PropertySiteCache::kParamNumber
                                                                 : PropertySiteCache::kParamOther;
        kinds = kinds << 2 | kind;
    }
    return kinds;
}

// The declared parameters of a kept call coerced in place, checked by the kinds the site
// keeps (as keptUncoerced does by the types) without reading the signature; from the
// first argument the kinds do not keep, the signature's coercions. Untyped parameters
// after the last typed one have no bits left to test.
[[gnu::always_inline]] inline void coerceKeptParameters(const PropertySiteCache::Entry* e, Atom* argv) {
    uint32_t kinds = e->paramKinds;
    if (!kinds) return;
    // One int parameter, the commonest typed call, in one test.
    if (kinds == PropertySiteCache::kParamInt) {
        if (!isInt32Atom(argv[1])) coerceArgumentsFrom(1, e->checkedParams, argv, e->signature, e->toplevel);
        return;
    }
    for (int32_t i = 1; kinds; i++, kinds >>= 2) {
        const uint32_t kind = kinds & 3;
        if (kind == PropertySiteCache::kParamAny) continue;
        if (kind == PropertySiteCache::kParamInt ? isInt32Atom(argv[i])
                                                 : kind == PropertySiteCache::kParamNumber && atomIsNumber(argv[i]))
            continue;
        return coerceArgumentsFrom(i, e->checkedParams, argv, e->signature, e->toplevel);
    }
}

// The declared parameters of a call of sig's method coerced in place.
[[gnu::always_inline]] inline void coerceArguments(Toplevel* toplevel, MethodSignature* sig, int32_t argc,
                                                   Atom* argv) {
    if (const int32_t n = filledParameters(sig, argc); n > 0) coerceFilledParameters(toplevel, sig, n, argv);
}

// The count of parameters a kept call site's direct entry checks (Entry::checkedParams),
// or -1 when it is too large to keep, which leaves the site without a direct entry.
inline int32_t keptCheckCount(MethodSignature* sig, int32_t argc, bool coerces) {
    if (!coerces) return 0;
    const int32_t n = filledParameters(sig, argc);
    return n <= 0xFFFF ? n : -1;
}

// Takes the callee fields of the kept method of site again after its method's entry
// changed (its first call installs the real one): the signature and toplevel of an
// interpreted method, when the site's argument count is accepted. Null when the entry
// went meanwhile.
[[gnu::noinline]] const PropertySiteCache::Entry* keepCallee(AvmCore* core, const uint8_t* site, VTable* guard,
                                                             MethodEnv* callee, int32_t argc) {
    MethodInfo* m = callee->method();
    const void* invoker = m->invoker;
    const bool coerces = invoker == reinterpret_cast<const void*>(&invokeInterpCoerce);
    void* direct = nullptr;
    MethodSignature* sig = nullptr;
    Toplevel* toplevel = nullptr;
    int32_t checked = 0;
    if ((coerces || invoker == reinterpret_cast<const void*>(&invokeInterp)) && (m->flags & MethodInfo::RESOLVED)) {
        MethodSignature* s = m->getMethodSignature();
        if (s->acceptsArgumentCount(argc) && (checked = keptCheckCount(s, argc, coerces)) >= 0) {
            direct = coerces ? reinterpret_cast<void*>(&interpretKeptCallCoerce)
                             : reinterpret_cast<void*>(&interpretKeptCall);
            sig = s;
            toplevel = callee->toplevel();
        } else {
            checked = 0;
        }
    }
    PropertySiteCache& cache = core->propertySiteCache();
    cache.keepCallee(site, callee, invoker, direct, sig, toplevel, uint16_t(checked),
                     checked ? keptParameterKinds(sig, checked) : 0);
    const PropertySiteCache::Entry* e = cache.find(site, guard);
    return e && e->method == callee && e->invoker == invoker ? e : nullptr;
}

// target as a plain function (not a method closure), or null: an object of Function's
// instance type (method closures have a class of their own) whose native class is
// FunctionObject itself (other natives may have that type too). The native class is
// compared without a call, through the objects' type records.
[[gnu::always_inline]] inline FunctionObject* plainFunction(AvmCore* core, ScriptObject* target) {
    return FunctionObject::plain(core->builtinTraits(BUILTIN_function), target);
}

// The environment of calls of target with argc arguments when target is a plain
// function whose method the interpreter runs, whose signature takes argc arguments and
// whose declared receiver type (none, or Object) takes every object as it is: the
// steps of the function's call entry and of the method's entry that hold for all such
// calls, so that the caller enters the activation itself, with *direct the kept entry
// that coerces the declared parameters when the method's entry does. Null for every
// other call, which takes the general path with its conversions and errors. Each call
// still gives its receiver through receiverOrGlobal, and takes the general path for a
// receiver that is no object.
MethodEnv* interpretedFunctionCallee(AvmCore* core, ScriptObject* target, int32_t argc, MethodSignature** sig,
                                     KeptCallEntry* direct) {
    FunctionObject* fn = plainFunction(core, target);
    if (!fn) return nullptr;
    MethodEnv* env = fn->callEnv();
    MethodInfo* m = env->method();
    const void* invoker = m->invoker;
    const bool coerces = invoker == reinterpret_cast<const void*>(&invokeInterpCoerce);
    if (!coerces && invoker != reinterpret_cast<const void*>(&invokeInterp)) return nullptr;
    if (!(m->flags & MethodInfo::RESOLVED)) return nullptr;
    MethodSignature* s = m->getMethodSignature();
    if (!s->acceptsArgumentCount(argc) || keptCheckCount(s, argc, coerces) < 0) return nullptr;
    if (Traits* rt = s->paramTraits(0))
        if (rt->builtinType != BUILTIN_object) return nullptr;
    *sig = s;
    *direct = coerces ? &interpretKeptCallCoerce : &interpretKeptCall;
    return env;
}

// The callee fields of the call instruction at site for calls of the plain function fn,
// taken again: an entry with the direct one where interpretedFunctionCallee allows it,
// else one that sends the calls the general way without asking again until the
// method's entry changes. The guard is the function's environment rather than the
// function: a function object may be freed as soon as nothing counts it, and another
// take its place, while environments go only in a sweep, before which the kept
// entries are emptied.
[[gnu::noinline]] const PropertySiteCache::Entry* keepFunctionCall(AvmCore* core, const uint8_t* site,
                                                                   FunctionObject* fn, int32_t argc) {
    MethodSignature* sig = nullptr;
    KeptCallEntry direct = nullptr;
    MethodEnv* env = fn->callEnv();
    const bool interpreted = interpretedFunctionCallee(core, fn, argc, &sig, &direct) != nullptr;
    const int32_t checked = interpreted ? keptCheckCount(sig, argc, direct == &interpretKeptCallCoerce) : 0;
    // An environment's scopes are set when its chain is made, so the global receiver
    // stays what it is now.
    const Atom global = fn->receiverOrGlobal(undefinedAtom);
    PropertySiteCache& cache = core->propertySiteCache();
    cache.keepFunctionCall(site, env, env, env->method()->invoker, reinterpret_cast<void*>(direct), sig,
                           interpreted ? env->toplevel() : nullptr, uint16_t(checked),
                           checked ? keptParameterKinds(sig, checked) : 0, isObjectAtom(global) ? global : 0, fn);
    return cache.find(site, env);
}

// The place of the call instruction at site in the activation's method (a CallSite in
// a place's bytes); the empty place, which never holds, for one without.
[[gnu::always_inline]] inline const CallSite* keptCall(Activation* act, const uint8_t* site) {
    return reinterpret_cast<const CallSite*>(keptSite(act, site));
}

// Fills the place of the call instruction at site (argc arguments, length bytes) with
// the plain function it is about to enter directly by e, the entry the general path
// found for it.
[[gnu::noinline]] void keepCallSite(Activation* act, const uint8_t* site, Atom function,
                                    const PropertySiteCache::Entry* e, int32_t argc, uint16_t length) {
    NameSite* place = keptSite(act, site);
    if (!act->sites->isPlace(place)) return;
    CallSite* c = reinterpret_cast<CallSite*>(place);
    c->function = function;
    c->generation = keptCallsGeneration();
    c->entry = *e;
    c->entry.argc = argc;
    c->entry.length = length;
}

// Argument i of a parameter pack, by value.
template <size_t I, typename T, typename... Rest>
[[gnu::always_inline]] inline auto packArgument([[maybe_unused]] T first, [[maybe_unused]] Rest... rest) {
    if constexpr (I == 0) return first;
    else return packArgument<I - 1>(rest...);
}

// Dispatches from pc with an empty operand stack (or holding one caught value) until
// the body returns; the result is not yet coerced to the return type, and the current
// offset is that of the return instruction (or of the branch target where on-stack
// replacement finished the method), for the coercion's faults. Made twice: with
// the verbose trace, and without it for the common case, where the per-instruction
// test and its register go.
//
// With kOwnFrame the loop is the entry of a call (its arguments env, toplevel, sig, argc,
// argv): it sets the activation up in its own frame and leaves it at the return, so a
// call runs through one function and one prologue. Activations that the debugger, the
// verbose trace or handlers take part in go to the general entry.
template <bool kVerbose, bool kOwnFrame, bool kArmed, typename... Args>
Atom dispatchLoop(Args... args) {
    static_assert(kOwnFrame || !kArmed);
    // Offsets are published for the handler search by the loop of another entry and by
    // the armed loop, whose activations may have handlers.
    constexpr bool kPublishes = !kOwnFrame || kArmed;
    Activation* act;
    const uint8_t* pc;
    const Atom* initialValue;
    Atom* stackBase;
    // The armed run this loop goes on with (kArmed only).
    [[maybe_unused]] ArmedRun* run = nullptr;
    if constexpr (kOwnFrame && !kArmed) {
        static_assert(!kVerbose);
        // Taken from the pack one by one: a tuple of them was stored on the machine
        // stack at every call.
        MethodEnv* const env = packArgument<0>(args...);
        Toplevel* const toplevel = packArgument<1>(args...);
        MethodSignature* const sig = packArgument<2>(args...);
        const int32_t argc = packArgument<3>(args...);
        Atom* const argv = packArgument<4>(args...);
        MethodInfo* method = env->method();
        // The toplevel's core is the pool's, one load nearer.
        AvmCore* entryCore = toplevel->core();
        // A frame too large for the machine stack goes apart as well, so that the loop
        // keeps no mark of the collector's stack to restore.
        const size_t atomBytes = size_t(sig->frameSize) * sizeof(Atom);
        const size_t blockBytes = atomBytes + sizeof(Activation) + 16;
        // The debugger, the trace and handlers tested in one branch.
        if ((reinterpret_cast<uintptr_t>(entryCore->debugger) | reinterpret_cast<uintptr_t>(method->handlerTable()) |
             (entryCore->config.verbose & kVerboseInterp)) != 0 ||
            blockBytes > kMaxStackFrameBytes) {
            if ((reinterpret_cast<uintptr_t>(entryCore->debugger) | (entryCore->config.verbose & kVerboseInterp)) ==
                    0 &&
                blockBytes <= kMaxStackFrameBytes)
                return runArmed(nullptr, nullptr, env, toplevel, sig, argc, argv);
            return runActivationApart(env, toplevel, sig, argc, argv);
        }
        // The core's stack check, made on this frame's own address, which the prologue
        // has at hand.
        if (reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < entryCore->stackLimit()) [[unlikely]]
            entryCore->handleInterrupt(toplevel);
        const uintptr_t passOn = entryPassOn(entryCore, env, method);
        if (passOn) entryCore->pollAtPassedOnEntry(toplevel);
        FrameBlock* block = freshBlock(alloca(blockBytes + sizeof(FrameBlock)));
        act = setUpActivation<true>(block + 1, atomBytes, env, method, entryCore, toplevel, sig, argc, argv, false,
                                    nullptr, &stackBase, &pc);
        act->methodFrame.setPassOn(passOn);
        initialValue = nullptr;
    } else {
        act = packArgument<0>(args...);
        pc = packArgument<1>(args...);
        initialValue = packArgument<2>(args...);
        stackBase = act->scopeBase + act->sig->scopeDepth;
        if constexpr (kArmed) run = packArgument<3>(args...);
    }
    // The record's fields are read where they are used: copied into local variables,
    // they would be spilled to the machine stack at every entry, as the register
    // pressure of the handlers keeps few of them in registers; references to them held
    // one register or stack slot per field as well (the core alone is worth a copy).
    AvmCore* const core = act->core;
    Atom* sp = stackBase - 1;
    if (initialValue) *++sp = *initialValue;
    // The result of a method that on-stack replacement finished in compiled code.
    Atom replaced;

    // Every opcode's handler, for the jump at the end of each handler.
    static const void* const kHandlers[256] = {
        &&opDefault, &&op01, &&op02, &&op03, &&op04, &&op04, &&op06, &&op07,
        &&op08, &&op09, &&opDefault, &&opDefault, &&op0C, &&op0D, &&op0E, &&op0F,
        &&op10, &&op11, &&op12, &&op13, &&op14, &&op15, &&op16, &&op17,
        &&op18, &&op19, &&op1A, &&op1B, &&op1C, &&op1D, &&op1E, &&op1F,
        &&op20, &&op21, &&opDefault, &&op23, &&op24, &&op25, &&op26, &&op27,
        &&op28, &&op29, &&op2A, &&op2B, &&op2C, &&op2D, &&op2E, &&op2F,
        &&op30, &&op31, &&op32, &&opDefault, &&opDefault, &&op35, &&op36, &&op37,
        &&op38, &&op39, &&op3A, &&op3A, &&op3A, &&op3D, &&op3D, &&opDefault,
        &&op40, &&op41, &&op41, &&op43, &&op44, &&op45, &&op46, &&op47,
        &&op48, &&op49, &&op46, &&opDefault, &&op46, &&opDefault, &&op45, &&op46,
        &&op50, &&op51, &&op52, &&op53, &&opDefault, &&op55, &&op56, &&op57,
        &&op58, &&op59, &&op5A, &&opDefault, &&opDefault, &&op5D, &&op5D, &&op5F,
        &&op60, &&op61, &&op62, &&op63, &&op64, &&op65, &&op66, &&op67,
        &&op68, &&opDefault, &&op6A, &&opDefault, &&op6C, &&op6D, &&op6E, &&op6F,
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
        &&opD0, &&opD1, &&opD2, &&opD3, &&opD4, &&opD5, &&opD6, &&opD7,
        &&opDefault, &&opDefault, &&opDefault, &&opDefault, &&opDefault, &&opDefault, &&opDefault, &&opDefault,
        &&opDefault, &&opDefault, &&opDefault, &&opDefault, &&opDefault, &&opDefault, &&opDefault, &&opDefault,
        &&opDefault, &&opDefault, &&opDefault, &&opDefault, &&opDefault, &&opDefault, &&opDefault, &&opEF,
        &&opF0, &&opF1, &&opF2, &&opF3, &&opDefault, &&opDefault, &&opDefault, &&opDefault,
        &&opDefault, &&opDefault, &&opDefault, &&opDefault, &&opDefault, &&opDefault, &&opDefault, &&opDefault,
    };
    constexpr bool verbose = kVerbose;
    // The address of the dispatched instruction. The loop of another entry sets it at
    // every dispatch for PUBLISH; the loop's own entry publishes nothing, and only the
    // handlers that use it set it, through SITE, first thing.
    const uint8_t* opPc = nullptr;
    uint32_t op;
    // The multiname operand of a property instruction, for the general path that its
    // handler's fast path leaves to.
    uint32_t propertyIndex;
    // The constant of a pushint that the iflt after it compares with (see lessThanConstant).
    Atom pushedConstant;
    // The Number result that chainNumber boxes, or carries into the next instructions.
    double numberResult;
    // The result of a comparison that the iftrue or iffalse after it takes (testBranch).
    bool testResult;
    // The call that enterCallee makes: the callee with the toplevel and signature its
    // site kept, and the arguments (the declared parameters coerced); the caller's
    // record holds the slot that receives the result and the stack's top after the call.
    MethodEnv* calleeEnv;
    Toplevel* calleeToplevel;
    MethodSignature* calleeSig;
    int32_t calleeArgc;
    Atom* calleeArgv;
    // The result that leaveActivation returns.
    Atom returned;
// A handler that may throw, allocate or call out first publishes the offset of its
// instruction, for the handler search and the debugger; handlers that can do none of
// these skip the store (some only on their fast paths).
// Only the handler search and the debugger read the offset, and neither takes part in an
// activation of the loop's own (kOwnFrame): there the store goes.
#define PUBLISH (!kPublishes ? void() : void(act->currentOffset = opPc - act->codeStart))
#define SITE (!kPublishes ? void(opPc = pc - 1) : void())
// The instruction's address for a handler's fast path, before it moves pc: a value the
// register allocator may keep apart from opPc.
#define HERE (!kPublishes ? pc - 1 : opPc)
// A handler of one opcode reads its inline operands through OPERANDS(own opcode): see
// operandAddress.
#define OPERANDS(own) pc = operandAddress(pc, op, own)
// The same for a handler whose operand is one U30, read through the mask while pc steps
// past it apart (see readOperandU32).
#define OPERAND_U30(own) readOperandU32(pc, operandAddress(pc, op, own))
// Each handler ends by dispatching the next instruction itself: one indirect jump per
// handler rather than one shared by all.
#define NEXT                                                                                                          \
    do {                                                                                                              \
        if constexpr (kPublishes) opPc = pc;                                                                          \
        if (verbose)                                                                                                  \
            printInterpreterOperands(act->pool, act->codeStart, act->codeEnd, pc, localsOf(act), sp, act->scopeDepth, \
                                     act->scopeBase, act->sig->scopeDepth);                                           \
        op = *pc++;                                                                                                   \
        if constexpr (kOwnFrame) asm("" : "+r"(act));                                                                 \
        goto* kHandlers[op];                                                                                          \
    } while (0)
// Each taken backward branch polls (sampling, interrupts, replacement). The offset is
// read at the operands' address through the mask; pc steps past them apart, so that a
// branch not taken does not wait for the mask.
#define BRANCH_IF(operands, cond)                                                           \
    do {                                                                                    \
        const int32_t offset = branchOffset(operands);                                      \
        pc += 3;                                                                            \
        if (cond) {                                                                         \
            pc += offset;                                                                   \
            if (offset < 0 && backwardBranchChecks<kPublishes>(act, pc, true, &replaced)) { \
                if constexpr (kOwnFrame) {                                                  \
                    returned = replaced;                                                    \
                    goto leaveActivation;                                                   \
                }                                                                           \
                act->currentOffset = pc - act->codeStart;                                   \
                return leaveLoop<kOwnFrame>(act, replaced, nullptr);                        \
            }                                                                               \
            /* A loop's head is a label, which does nothing: stepped over without its */   \
            /* dispatch where no trace or debugger sees the steps. */                       \
            if constexpr (kOwnFrame && !kVerbose)                                           \
                if (offset < 0 && *pc == OP_label) pc++;                                    \
        }                                                                                   \
        NEXT;                                                                               \
    } while (0)
// The result of a comparison: an iftrue or iffalse just after it takes the result
// unboxed (testBranch), without the result's push and the branch's own dispatch (the
// trace shows every instruction, so there each runs alone).
#define TEST_RESULT(result)                                                              \
    do {                                                                                 \
        testResult = (result);                                                           \
        if constexpr (!kVerbose) {                                                       \
            const uint32_t following = *pc;                                              \
            if (following - OP_iftrue < 2) goto testBranch;                              \
            if (following == OP_dup && uint32_t(pc[1]) - OP_iftrue < 2) goto testDupBranch; \
        }                                                                                \
        *sp = testResult ? trueAtom : falseAtom;                                         \
        NEXT;                                                                            \
    } while (0)
    // An armed run that goes on with a caller's chain starts with the call that caller
    // was about to make.
    if constexpr (kArmed) {
        if (run->calleeEnv) {
            calleeEnv = run->calleeEnv;
            calleeToplevel = run->calleeToplevel;
            calleeSig = run->calleeSig;
            calleeArgc = run->calleeArgc;
            calleeArgv = run->calleeArgv;
            run->calleeEnv = nullptr;
            goto enterCallee;
        }
    }
    // The first instruction dispatches as every later one does; the switch below only
    // names the handlers.
    NEXT;
    for (;;) {
        switch (op) {
            case OP_bkpt: op01:
            case OP_nop: op02:
            case OP_label: op09:
            case OP_coerce_a: op82:
            case OP_timestamp: opF3:
                NEXT;
            case OP_debug: opEF: {  // debug: type, name, register, extra
                pc += 1;
                readU32(pc);
                pc += 1;
                readU32(pc);
                NEXT;
            }
            case OP_debugline: opF0: PUBLISH; {
                const uint32_t line = OPERAND_U30(OP_debugline);
                if (Debugger* d = core->debugger) d->debugLine(int32_t(line));
                NEXT;
            }
            case OP_debugfile: opF1: PUBLISH; {
                const uint32_t index = OPERAND_U30(OP_debugfile);
                if (Debugger* d = core->debugger; d && index > 0 && index < uint32_t(act->pool->stringCount))
                    d->debugFile(act->pool->getString(int32_t(index)));
                NEXT;
            }
            case OP_bkptline: opF2:
                readU32(pc);
                NEXT;
            case OP_kill: op08:
                localsOf(act)[OPERAND_U30(OP_kill)] = undefinedAtom;
                NEXT;
            case OP_pushnull: op20: *++sp = nullObjectAtom; NEXT;
            case OP_pushundefined: op21: *++sp = undefinedAtom; NEXT;
            case OP_pushbyte: op24: *++sp = atomFromIntptr(int8_t(*operandAddress(pc, op, OP_pushbyte))); pc++; NEXT;
            case OP_pushshort: op25: *++sp = atomFromIntptr(int16_t(uint16_t(OPERAND_U30(OP_pushshort)))); NEXT;
            case OP_pushtrue: op26: *++sp = trueAtom; NEXT;
            case OP_pushfalse: op27: *++sp = falseAtom; NEXT;
            case OP_pushnan: op28: *++sp = core->nanAtom(); NEXT;
            case OP_pop: op29: sp--; NEXT;
            case OP_dup: op2A: sp[1] = sp[0]; sp++; NEXT;
            case OP_swap: op2B: { Atom t = sp[0]; sp[0] = sp[-1]; sp[-1] = t; NEXT; }
            case OP_pushstring: op2C: PUBLISH; *++sp = act->pool->getString(int32_t(OPERAND_U30(OP_pushstring)))->toAtom(); NEXT;
            case OP_pushint: op2D: {
                const Atom value = core->intToAtom(act->pool->ints.get(OPERAND_U30(OP_pushint)));
                // A loop's test against a constant (i < n): with an integer below it, the
                // iflt after it compares at once, without the push and the dispatch. The
                // trace shows each of the two instructions.
                if (!kVerbose && *pc == OP_iflt && atomKind(*sp) == kIntptrType) {
                    pushedConstant = value;
                    goto lessThanConstant;
                }
                *++sp = value;
                NEXT;
            }
            case OP_pushuint: op2E: *++sp = core->uintToAtom(act->pool->uints.get(OPERAND_U30(OP_pushuint))); NEXT;
            case OP_pushdouble: op2F: *++sp = Atom(reinterpret_cast<uintptr_t>(act->pool->doubles.get(OPERAND_U30(OP_pushdouble)))) | kDoubleType; NEXT;
            case OP_pushnamespace: op31: PUBLISH; *++sp = act->pool->namespaces.get(OPERAND_U30(OP_pushnamespace))->toAtom(); NEXT;
            case OP_getlocal: op62: *++sp = localsOf(act)[OPERAND_U30(OP_getlocal)]; NEXT;
            case OP_setlocal: op63: localsOf(act)[OPERAND_U30(OP_setlocal)] = *sp--; NEXT;
            // One handler each: the register's offset is then a constant.
            case OP_getlocal0: opD0: *++sp = localsOf(act)[0]; NEXT;
            case OP_getlocal1: opD1: *++sp = localsOf(act)[1]; NEXT;
            case OP_getlocal2: opD2: *++sp = localsOf(act)[2]; NEXT;
            case OP_getlocal3: opD3: *++sp = localsOf(act)[3]; NEXT;
            case OP_setlocal0: opD4: localsOf(act)[0] = *sp--; NEXT;
            case OP_setlocal1: opD5: localsOf(act)[1] = *sp--; NEXT;
            case OP_setlocal2: opD6: localsOf(act)[2] = *sp--; NEXT;
            case OP_setlocal3: opD7: localsOf(act)[3] = *sp--; NEXT;

            // ---- arithmetic
            case OP_negate: op90: PUBLISH; {
                Atom v = *sp;
                if (atomKind(v) == kIntptrType && v != zeroIntAtom && ival(v) != kAtomMinInt)
                    *sp = atomFromIntptr(-ival(v));
                else
                    *sp = core->doubleToAtom(-AvmCore::number(v));
                NEXT;
            }
            // An integer steps inline; anything else through incremented, which may call.
            case OP_increment: op91: {
                if (intIncrements(*sp, 1)) {
                    *sp += Atom(1) << 3;
                    goto storedStep;
                }
                PUBLISH;
                *sp = incremented(core, *sp, 1);
                NEXT;
            }
            case OP_decrement: op93: {
                if (intIncrements(*sp, -1)) {
                    *sp -= Atom(1) << 3;
                    goto storedStep;
                }
                PUBLISH;
                *sp = incremented(core, *sp, -1);
                NEXT;
            }
            // An integer stepped by increment or decrement that a store into a register
            // takes at once, as an untyped i = i + 1 is written: the store goes without
            // its dispatch. The trace shows each instruction.
            storedStep: {
                if constexpr (!kVerbose) {
                    uint32_t next = *pc;
                    if (next - OP_setlocal0 < 4) {
                        localsOf(act)[next - OP_setlocal0] = *sp--;
                        pc++;
                        NEXT;
                    }
                    if (next == OP_setlocal) {
                        asm("" : "+r"(next));
                        const uint8_t* operand = operandAddress(pc + 1, next, OP_setlocal);
                        pc++;
                        localsOf(act)[readOperandU32(pc, operand)] = *sp--;
                        NEXT;
                    }
                }
                NEXT;
            }
            case OP_inclocal: op92: {
                Atom* r = &localsOf(act)[OPERAND_U30(OP_inclocal)];
                if (intIncrements(*r, 1)) {
                    *r += Atom(1) << 3;
                    NEXT;
                }
                PUBLISH;
                *r = incremented(core, *r, 1);
                NEXT;
            }
            case OP_declocal: op94: {
                Atom* r = &localsOf(act)[OPERAND_U30(OP_declocal)];
                if (intIncrements(*r, -1)) {
                    *r -= Atom(1) << 3;
                    NEXT;
                }
                PUBLISH;
                *r = incremented(core, *r, -1);
                NEXT;
            }
            case OP_add: opA0: {
                Atom a = sp[-1], b = sp[0];
                sp--;
                if (bothInts(a, b) && taggedIntSum(a, b, false, sp)) NEXT;
                PUBLISH;
                if (bothNumbers(a, b)) {
                    numberResult = numberOf(a) + numberOf(b);
                    goto chainNumber;
                }
                *sp = op_add(core, a, b);
                NEXT;
            }
            case OP_subtract: opA1: {
                Atom a = sp[-1], b = sp[0];
                sp--;
                if (bothInts(a, b) && taggedIntSum(a, b, true, sp)) NEXT;
                PUBLISH;
                if (bothNumbers(a, b)) {
                    numberResult = numberOf(a) - numberOf(b);
                    goto chainNumber;
                }
                double x = AvmCore::number(a);
                numberResult = x - AvmCore::number(b);
                goto chainNumber;
            }
            case OP_multiply: opA2: {
                // Two ints whose product is an int other than a zero that may be -0 multiply
                // inline, giving the int atom the Number product would.
                if (int64_t p; bothInts(sp[-1], sp[0]) && !__builtin_mul_overflow(ival(sp[-1]), ival(sp[0]), &p) &&
                               p == int64_t(int32_t(p)) && p != 0) {
                    sp--;
                    *sp = atomFromIntptr(p);
                    NEXT;
                }
                PUBLISH;
                // Numbers' values read inline; anything else converts, the left operand first.
                const double x = atomIsNumber(sp[-1]) ? numberOf(sp[-1]) : AvmCore::number(sp[-1]);
                const double y = atomIsNumber(sp[0]) ? numberOf(sp[0]) : AvmCore::number(sp[0]);
                sp--;
                numberResult = x * y;
                goto chainNumber;
            }
            case OP_divide: opA3: PUBLISH; {
                const double x = atomIsNumber(sp[-1]) ? numberOf(sp[-1]) : AvmCore::number(sp[-1]);
                const double y = atomIsNumber(sp[0]) ? numberOf(sp[0]) : AvmCore::number(sp[0]);
                sp--;
                numberResult = x / y;
                goto chainNumber;
            }
            // A Number result that the next instruction takes at once, or after one push of
            // a register or a constant, or after two pushes and the instruction combining them, as
            // an operand of add, subtract, multiply or divide goes on unboxed: only the last
            // result of such a run takes a cell, none when a relational test (lessthan to
            // greaterequals) ends it. Operands join only
            // when they give the same value as the instruction would: doubles and integers
            // within 32 bits (an integer beyond them, added to another, is exact where the
            // double sum would round). The trace shows every instruction, so it boxes each.
            chainNumber: {
                double r = numberResult;
                if constexpr (!kVerbose) {
                    for (;;) {
                        const uint32_t next = *pc;
                        if (next - OP_add < kNumberSteps) {
                            const Atom a = sp[-1];
                            if (!joinsNumberRun(a)) break;
                            r = numberStep(next, numberOf(a), r);
                            sp--;
                            pc++;
                            continue;
                        }
                        // A register read by its index, the commonest push of a numeric
                        // body, goes straight to the pushes; of the rest a store ends most
                        // runs: tested before the pushes' longer tests.
                        if (next == OP_getlocal) [[likely]] {
                        } else if (next - OP_setlocal0 < 4 || next == OP_setlocal) {
                            break;
                        } else if (next - OP_lessthan < 4) {
                            const Atom a = sp[-1];
                            if (!joinsNumberRun(a)) break;
                            *--sp = numberTest(next, numberOf(a), r) ? trueAtom : falseAtom;
                            pc++;
                            NEXT;
                        }
                        Atom v;
                        const uint8_t* after;
                        if (!peekPush(pc, act, v, after) || !joinsNumberRun(v)) break;
                        double y = numberOf(v);
                        uint32_t then = *after;
                        if (then - OP_add >= kNumberSteps && then - OP_lessthan >= 4) {
                            // Two pushes and two instructions: r op2 (v op1 w), as in x*x + y*y.
                            Atom w;
                            const uint8_t* last;
                            if (!peekPush(after, act, w, last) || !joinsNumberRun(w)) break;
                            const uint32_t first = last[0];
                            then = last[1];
                            if (first - OP_add >= kNumberSteps ||
                                (then - OP_add >= kNumberSteps && then - OP_lessthan >= 4))
                                break;
                            y = numberStep(first, y, numberOf(w));
                            after = last + 1;
                        }
                        if (then - OP_lessthan < 4) {
                            *sp = numberTest(then, r, y) ? trueAtom : falseAtom;
                            pc = after + 1;
                            NEXT;
                        }
                        r = numberStep(then, r, y);
                        pc = after + 1;
                    }
                    // A run stored into a local at once, as x = x + dx * f: the cell goes
                    // there without the push and the store's dispatch.
                    uint32_t next = *pc;
                    if (next - OP_setlocal0 < 4) {
                        setNumberRegister<kOwnFrame, kArmed>(core, act, next - OP_setlocal0, r);
                        sp--;
                        pc++;
                        goto numberStatement;
                    }
                    if (next == OP_setlocal) {
                        asm("" : "+r"(next));
                        const uint8_t* operand = operandAddress(pc + 1, next, OP_setlocal);
                        pc++;
                        const uint32_t local = readOperandU32(pc, operand);
                        setNumberRegister<kOwnFrame, kArmed>(core, act, local, r);
                        sp--;
                        goto numberStatement;
                    }
                }
                *sp = core->doubleToAtom(r);
                NEXT;
            }
            // What follows a run stored into a local, as the next line of a numeric loop's
            // body: a push of a double followed by another push starts a run of its own,
            // the double its first result, so that the instructions combining them are not
            // dispatched either, which in a long straight body is the loop's cost.
            numberStatement: __attribute__((unused)); {
                Atom v;
                const uint8_t* after;
                if (!peekPush(pc, act, v, after) || atomKind(v) != kDoubleType) NEXT;
                const uint32_t then = *after;
                if (then != OP_getlocal && then - OP_getlocal0 >= 4 && then != OP_pushbyte && then != OP_pushdouble) NEXT;
                sp++;
                numberResult = atomGetDouble(v);
                pc = after;
                goto chainNumber;
            }
            case OP_modulo: opA4: {
                Atom a = sp[-1], b = sp[0];
                sp--;
                if (bothInts(a, b) && b != zeroIntAtom) {
                    const int64_t x = ival(a), y = ival(b);
                    // Operands in [0, 2^31), the common case, are divided in 32 bits: the
                    // 64-bit division takes several times as long on common processors.
                    const int64_t r = ((uint64_t(x) | uint64_t(y)) >> 31) == 0
                                          ? int64_t(uint32_t(x) % uint32_t(y))
                                          : x % y;
                    // The remainder keeps the dividend's sign, also when it is zero.
                    if (r == 0 && x < 0) {
                        PUBLISH;
                        *sp = core->doubleToAtom(-0.0);
                        NEXT;
                    }
                    *sp = atomFromIntptr(r);
                    NEXT;
                }
                PUBLISH;
                const double x = AvmCore::number(a);
                const double y = AvmCore::number(b);
                numberResult = AvmCore::modulo(x, y);
                goto chainNumber;
            }
            case OP_increment_i: opC0: if (atomKind(*sp) != kIntptrType) PUBLISH; *sp = int32Atom(int64_t(toInt32(*sp)) + 1); NEXT;
            case OP_decrement_i: opC1: if (atomKind(*sp) != kIntptrType) PUBLISH; *sp = int32Atom(int64_t(toInt32(*sp)) - 1); NEXT;
            case OP_inclocal_i: opC2: {
                Atom* r = &localsOf(act)[OPERAND_U30(OP_inclocal_i)];
                if (atomKind(*r) != kIntptrType) PUBLISH;
                *r = int32Atom(int64_t(toInt32(*r)) + 1);
                NEXT;
            }
            case OP_declocal_i: opC3: {
                Atom* r = &localsOf(act)[OPERAND_U30(OP_declocal_i)];
                if (atomKind(*r) != kIntptrType) PUBLISH;
                *r = int32Atom(int64_t(toInt32(*r)) - 1);
                NEXT;
            }
            case OP_negate_i: opC4: PUBLISH; *sp = int32Atom(-int64_t(toInt32(*sp))); NEXT;
            case OP_add_i: case OP_subtract_i: case OP_multiply_i: opC5: PUBLISH; {  // add_i, subtract_i, multiply_i
                int32_t x = toInt32(sp[-1]);
                int32_t y = toInt32(sp[0]);
                sp--;
                int64_t r = op == OP_add_i ? int64_t(x) + y : op == OP_subtract_i ? int64_t(x) - y : int64_t(x) * y;
                *sp = int32Atom(r);
                NEXT;
            }

            // ---- bits
            case OP_bitnot: op97: PUBLISH; *sp = int32Atom(~toInt32(*sp)); NEXT;
            case OP_lshift: case OP_rshift: case OP_urshift: case OP_bitand: case OP_bitor: case OP_bitxor: opA5: PUBLISH; {
                int32_t x = toInt32(sp[-1]);
                int32_t y = toInt32(sp[0]);
                sp--;
                switch (op) {
                    case OP_lshift: *sp = int32Atom(int32_t(uint32_t(x) << (y & 31))); break;
                    case OP_rshift: *sp = int32Atom(x >> (y & 31)); break;
                    case OP_urshift: *sp = uint32Atom(uint32_t(x) >> (y & 31)); break;
                    case OP_bitand: *sp = int32Atom(x & y); break;
                    case OP_bitor: *sp = int32Atom(x | y); break;
                    default: *sp = int32Atom(x ^ y); break;
                }
                NEXT;
            }
            case OP_sxi1: op50: PUBLISH; *sp = atomFromIntptr((toInt32(*sp) & 1) ? -1 : 0); NEXT;
            case OP_sxi8: op51: PUBLISH; *sp = atomFromIntptr(int8_t(uint8_t(toInt32(*sp)))); NEXT;
            case OP_sxi16: op52: PUBLISH; *sp = atomFromIntptr(int16_t(uint16_t(toInt32(*sp)))); NEXT;

            // ---- comparisons
            case OP_not: op96: *sp = toBool(*sp) ? falseAtom : trueAtom; NEXT;
            case OP_equals: opAB: PUBLISH; sp--; TEST_RESULT(isEqual(core, sp[0], sp[1]));
            case OP_strictequals: opAC: PUBLISH; sp--; TEST_RESULT(AvmCore::stricteq(sp[0], sp[1]) == trueAtom);
            case OP_lessthan: opAD: PUBLISH; sp--; TEST_RESULT(lessThan(sp[0], sp[1]));
            case OP_lessequals: opAE: PUBLISH; sp--; TEST_RESULT(lessEquals(sp[0], sp[1]));
            case OP_greaterthan: opAF: PUBLISH; sp--; TEST_RESULT(greaterThan(sp[0], sp[1]));
            case OP_greaterequals: opB0: PUBLISH; sp--; TEST_RESULT(greaterEquals(sp[0], sp[1]));

            // ---- branches
// Two integers, the common case, are compared as their tagged words (one tag, so the
// words are ordered as the values), each path branching on its own result.
#define COMPARE_BRANCH_IF(own, intTest, test)                          \
    do {                                                               \
        const uint8_t* const operands = operandAddress(pc, op, own);   \
        const Atom a = sp[-1], b = sp[0];                              \
        sp -= 2;                                                       \
        if (bothInts(a, b)) {                                          \
            const int64_t x = int64_t(a), y = int64_t(b);              \
            BRANCH_IF(operands, intTest);                              \
        }                                                              \
        PUBLISH;                                                       \
        BRANCH_IF(operands, test);                                     \
    } while (0)
            // The iftrue or iffalse at pc after a comparison, its result in testResult
            // and on the stack still the test's slot. Only those two opcodes give the
            // operands' mask all ones. The trace's loop never comes here.
            testBranch: __attribute__((unused)); {
                const uint32_t branch = *pc++;
                const uint8_t* const operands = operandAddress(pc, (branch - OP_iftrue) >> 1, 0);
                sp--;
                BRANCH_IF(operands, testResult != (branch == OP_iffalse));
            }
            // The same after a dup, as a || b and a && b leave the first value where it decides.
            testDupBranch: __attribute__((unused)); {
                *sp = testResult ? trueAtom : falseAtom;
                const uint32_t branch = pc[1];
                pc += 2;
                const uint8_t* const operands = operandAddress(pc, (branch - OP_iftrue) >> 1, 0);
                BRANCH_IF(operands, testResult != (branch == OP_iffalse));
            }
            case OP_jump: op10: BRANCH_IF(operandAddress(pc, op, OP_jump), true);
            case OP_iftrue: op11: { const bool t = toBool(*sp--); BRANCH_IF(operandAddress(pc, op, OP_iftrue), t); }
            case OP_iffalse: op12: { const bool t = toBool(*sp--); BRANCH_IF(operandAddress(pc, op, OP_iffalse), !t); }
            case OP_ifnlt: op0C: COMPARE_BRANCH_IF(OP_ifnlt, !(x < y), !lessThan(a, b));
            case OP_ifnle: op0D: COMPARE_BRANCH_IF(OP_ifnle, !(x <= y), !lessEquals(a, b));
            case OP_ifngt: op0E: COMPARE_BRANCH_IF(OP_ifngt, !(x > y), !greaterThan(a, b));
            case OP_ifnge: op0F: COMPARE_BRANCH_IF(OP_ifnge, !(x >= y), !greaterEquals(a, b));
            case OP_ifeq: op13: COMPARE_BRANCH_IF(OP_ifeq, x == y, isEqual(core, a, b));
            case OP_ifne: op14: COMPARE_BRANCH_IF(OP_ifne, x != y, !isEqual(core, a, b));
            case OP_iflt: op15: COMPARE_BRANCH_IF(OP_iflt, x < y, lessThan(a, b));
            // The iflt after a pushint of the integer y, x the integer below it, as
            // COMPARE_BRANCH_IF compares two integers (a backward branch's checks publish
            // its target, as the iflt's own would).
            lessThanConstant: {
                // The opcode as read through an address the compiler cannot see through:
                // it would otherwise put in the constant the pushint tested, and the
                // operands' mask would no longer depend on the byte.
                const uint8_t* opAt = pc++;
                asm("" : "+r"(opAt));
                op = *opAt;
                asm("" : "+r"(op));
                const uint8_t* const operands = operandAddress(pc, op, OP_iflt);
                const int64_t x = int64_t(*sp--), y = int64_t(pushedConstant);
                BRANCH_IF(operands, x < y);
            }
            case OP_ifle: op16: COMPARE_BRANCH_IF(OP_ifle, x <= y, lessEquals(a, b));
            case OP_ifgt: op17: COMPARE_BRANCH_IF(OP_ifgt, x > y, greaterThan(a, b));
            case OP_ifge: op18: COMPARE_BRANCH_IF(OP_ifge, x >= y, greaterEquals(a, b));
            case OP_ifstricteq: op19: COMPARE_BRANCH_IF(OP_ifstricteq, x == y, isStrictEqual(a, b));
            case OP_ifstrictne: op1A: COMPARE_BRANCH_IF(OP_ifstrictne, x != y, !isStrictEqual(a, b));
#undef COMPARE_BRANCH_IF
#undef BRANCH_IF
#undef TEST_RESULT
            case OP_lookupswitch: op1B: SITE; PUBLISH; OPERANDS(OP_lookupswitch); {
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
                if (offset <= 0) backwardBranchChecks<kPublishes>(act, pc, false);
                NEXT;
            }

            // ---- conversions and types
            case OP_convert_i: case OP_coerce_i: op73: PUBLISH; *sp = int32Atom(toInt32(*sp)); NEXT;
            case OP_convert_u: case OP_coerce_u: op74: PUBLISH; {
                Atom v = *sp;
                if (!(atomKind(v) == kIntptrType && ival(v) >= 0 && ival(v) <= 0xFFFFFFFFll))
                    *sp = uint32Atom(uint32_t(toInt32(v)));
                NEXT;
            }
            case OP_convert_d: case OP_coerce_d: op75:
                if (!atomIsNumber(*sp)) {
                    PUBLISH;
                    *sp = core->numberAtom(*sp);
                }
                NEXT;
            case OP_convert_b: case OP_coerce_b: op76: *sp = toBool(*sp) ? trueAtom : falseAtom; NEXT;
            case OP_convert_s: op70: PUBLISH; *sp = core->string(*sp)->toAtom(); NEXT;
            case OP_coerce_s: op85: PUBLISH; {
                Atom v = *sp;
                if (atomKind(v) != kStringType) *sp = isNullOrUndefined(v) ? nullStringAtom : core->string(v)->toAtom();
                NEXT;
            }
            case OP_convert_o: op77: PUBLISH; if (isNullOrUndefined(*sp)) act->env->nullcheckfail(*sp); NEXT;
            case OP_coerce_o: op89: PUBLISH; if (*sp == undefinedAtom) *sp = nullObjectAtom; NEXT;
            case OP_esc_xelem: op71: PUBLISH; *sp = core->ToXMLString(*sp)->toAtom(); NEXT;
            case OP_esc_xattr: op72: PUBLISH; *sp = core->EscapeAttributeValue(*sp)->toAtom(); NEXT;
            case OP_typeof: op95: PUBLISH; *sp = op_typeof(core, *sp); NEXT;
            case OP_coerce: op80: PUBLISH; {
                Traits* t = typeOperand(act, OPERAND_U30(OP_coerce));
                if (t && !acceptsUnchanged(*sp, t)) *sp = coerceAtom(act->toplevel, *sp, t);
                NEXT;
            }
            case OP_astype: op86: PUBLISH; {
                Traits* t = typeOperand(act, OPERAND_U30(OP_astype));
                if (!istype(*sp, t)) *sp = nullObjectAtom;
                NEXT;
            }
            case OP_istype: opB2: PUBLISH; {
                Traits* t = typeOperand(act, OPERAND_U30(OP_istype));
                *sp = istype(*sp, t) ? trueAtom : falseAtom;
                NEXT;
            }
            case OP_astypelate: op87: PUBLISH; sp--; *sp = astype_late(act->env, sp[0], sp[1]); NEXT;
            case OP_istypelate: opB3: PUBLISH; sp--; *sp = istype(sp[0], act->toplevel->toClassITraits(sp[1])) ? trueAtom : falseAtom; NEXT;
            case OP_instanceof: opB1: PUBLISH; sp--; *sp = instanceof(act->env, sp[0], sp[1]); NEXT;
            case OP_in: opB4: PUBLISH; sp--; *sp = op_in(act->env, sp[0], sp[1]); NEXT;

            // ---- domain memory
            case OP_li8: op35: PUBLISH; *sp = atomFromIntptr(mop_liz8(memoryAddress(act, *sp, 1))); NEXT;
            case OP_li16: op36: PUBLISH; *sp = atomFromIntptr(mop_liz16(memoryAddress(act, *sp, 2))); NEXT;
            case OP_li32: op37: PUBLISH; *sp = atomFromIntptr(mop_li32(memoryAddress(act, *sp, 4))); NEXT;
            case OP_lf32: op38: PUBLISH; *sp = core->doubleToAtom(mop_lf32(memoryAddress(act, *sp, 4))); NEXT;
            case OP_lf64: op39: PUBLISH; *sp = core->doubleToAtom(mop_lf64(memoryAddress(act, *sp, 8))); NEXT;
            case OP_si8: case OP_si16: case OP_si32: op3A: PUBLISH; {
                int32_t value = toInt32(sp[-1]);
                const uint32_t width = op == OP_si8 ? 1 : op == OP_si16 ? 2 : 4;
                uint8_t* at = memoryAddress(act, sp[0], width);
                sp -= 2;
                if (op == OP_si8) mop_si8(at, value);
                else if (op == OP_si16) mop_si16(at, value);
                else mop_si32(at, value);
                NEXT;
            }
            case OP_sf32: case OP_sf64: op3D: PUBLISH; {
                double value = AvmCore::number(sp[-1]);
                uint8_t* at = memoryAddress(act, sp[0], op == OP_sf32 ? 4 : 8);
                sp -= 2;
                if (op == OP_sf32) mop_sf32(at, value);
                else mop_sf64(at, value);
                NEXT;
            }

            // ---- scopes
            case OP_pushscope: op30: {
                // An object, the common case, is tested once for both the check and its
                // type; only the failing check and a primitive's type call out.
                const Atom v = *sp--;
                Traits* type;
                if (isObjectAtom(v)) [[likely]] {
                    type = static_cast<ScriptObject*>(atomPtr(v))->traits();
                } else {
                    PUBLISH;
                    if (isNullOrUndefined(v)) act->env->nullcheckfail(v);
                    type = act->toplevel->toTraits(v);
                }
                const int32_t depth = act->scopeDepth;
                if (depth == 0 && isNullOrUndefined(act->globalScope)) act->globalScope = v;
                if (depth < NameSite::kGuards) act->scopeTypes[depth] = type;
                act->scopeBase[depth] = v;
                act->scopeDepth = depth + 1;
                NEXT;
            }
            case OP_pushwith: op1C: {
                Atom v = *sp--;
                // Only the failing check calls out.
                if (!isObjectAtom(v)) {
                    PUBLISH;
                    if (isNullOrUndefined(v)) act->env->nullcheckfail(v);
                }
                const int32_t depth = act->scopeDepth;
                if (depth == 0 && isNullOrUndefined(act->globalScope)) act->globalScope = v;
                if (!act->withBase) act->withBase = &act->scopeBase[depth];
                if (depth < NameSite::kGuards) act->scopeTypes[depth] = withScopeMark();
                act->scopeBase[depth] = v;
                act->scopeDepth = depth + 1;
                NEXT;
            }
            case OP_popscope: op1D:
                act->scopeBase[--act->scopeDepth] = nullObjectAtom;
                if (act->scopeDepth == 0 && act->env->scope()->getSize() == 0) act->globalScope = nullObjectAtom;
                if (act->withBase >= &act->scopeBase[act->scopeDepth]) act->withBase = nullptr;
                NEXT;
            case OP_getscopeobject: op65: *++sp = act->scopeBase[*operandAddress(pc, op, OP_getscopeobject)]; pc++; NEXT;
            case OP_getouterscope: op67: PUBLISH; *++sp = act->env->scope()->getScope(int32_t(OPERAND_U30(OP_getouterscope))); NEXT;
            case OP_getglobalscope: op64: *++sp = act->globalScope; NEXT;
            case OP_dxns: op06: PUBLISH; OPERANDS(OP_dxns); core->setDxns(&act->methodFrame, act->pool->getString(int32_t(readU32(pc)))); NEXT;
            case OP_dxnslate: op07: PUBLISH; core->setDxnsLate(&act->methodFrame, *sp--); NEXT;

            // ---- slots and properties with names known at compile time
            // The slot that the instruction found for objects of this type before, read
            // or written in place; the first time, and for the other values, the slot found
            // from its index and kept.
            case OP_getslot: op6C: case OP_getglobalslot: op6E: {  // getslot, getglobalslot
                SITE;
                PUBLISH;
                const Atom holder = op == OP_getslot ? *sp : act->globalScope;
                if (op == OP_getglobalslot) sp++;
                if (const NameSite* e = keptSlotPlace(act, opPc, holder)) {
                    *sp = keptSlotValue(e, holder, core);
                    pc = pastKept<2>(opPc, e->length);
                    NEXT;
                }
                OPERANDS(op == OP_getslot ? OP_getslot : OP_getglobalslot);
                *sp = slotBySearch(act, opPc, holder, readU32(pc) - 1, false, 0);
                NEXT;
            }
            case OP_setslot: op6D: case OP_setglobalslot: op6F: {  // setslot, setglobalslot
                SITE;
                PUBLISH;
                const Atom holder = op == OP_setslot ? sp[-1] : act->globalScope;
                const Atom value = *sp;
                sp -= op == OP_setslot ? 2 : 1;
                if (const NameSite* e = keptSlotPlace(act, opPc, holder)) {
                    setKeptSlotValue(e, holder, value);
                    pc = pastKept<2>(opPc, e->length);
                    NEXT;
                }
                OPERANDS(op == OP_setslot ? OP_setslot : OP_setglobalslot);
                slotBySearch(act, opPc, holder, readU32(pc) - 1, true, value);
                NEXT;
            }
            // The slot this instruction found in objects of this type before. Only an
            // instruction whose name has no run-time parts keeps one, so the entry's
            // presence says the object lies where this reads it. A read or write that
            // needs no call takes it without publishing the instruction's offset.
            case OP_setproperty: op61: {
                // A write that needs no call takes its kept slot without decoding the
                // operand; one whose value needs a conversion publishes its offset first.
                ScriptObject* o = nullptr;
                NameSite* e = nullptr;
                if (isObjectAtom(sp[-1])) {
                    o = static_cast<ScriptObject*>(atomPtr(sp[-1]));
                    e = keptPropertySlot(act, pc, o);
                    if (e && e->slotKind == NameSite::kOwnDynamic) {
                        // A property the object has already: replaced in place. A new
                        // one takes the full path, which may grow the table.
                        if (Atom* v = o->plainOwnValue(e->slotOffset, e->ownKey, &e->ownIndex, &e->ownCapacityCode)) {
                            o->setPlainOwnValue(e->slotOffset, v, sp[0]);
                            pc = pastKept<2>(HERE, e->length);
                            sp -= 2;
                            NEXT;
                        }
                        e = nullptr;
                    } else if (e && setSlotValueWithoutCall(o, e->slotOffset, e->slotKind, sp[0])) {
                        pc = pastKept<2>(HERE, e->length);
                        sp -= 2;
                        NEXT;
                    }
                } else if (atomKind(sp[-1]) == kIntptrType) {
                    // An int index on an object: the element path of propertyByName, without
                    // its other tests (a kept slot needs an object as the name's value).
                    if (const uint8_t* after = indexSite(act, operandAddress(pc, op, OP_setproperty), sp[-2], sp[-1])) {
                        SITE;
                        propertyIndex = uint32_t(ival(sp[-1]));
                        pc = after;
                        goto elementByIndex;
                    }
                }
                SITE;
                OPERANDS(OP_setproperty);
                propertyIndex = readU32(pc);
                if (e) {
                    PUBLISH;
                    o->coerceAndSetSlotAt(e->slotOffset, e->slotKind, e->slotType, sp[0]);
                    sp -= 2;
                    NEXT;
                }
                goto propertyByName;
            }
            // An object first: a read by name of a kept slot or own property is the commoner
            // case.
            case OP_getproperty: op66: {
                if (isObjectAtom(sp[0])) [[likely]] {
                    ScriptObject* o = static_cast<ScriptObject*>(atomPtr(sp[0]));
                    NameSite* e = keptPropertySlot(act, pc, o);
                    if (e && e->slotKind == NameSite::kOwnDynamic) {
                        // An own property; any other name goes up the prototype chain.
                        if (const Atom v =
                                o->plainOwnAtom(e->slotOffset, e->ownKey, &e->ownIndex, &e->ownCapacityCode)) {
                            pc = pastKept<2>(HERE, e->length);
                            *sp = v;
                            NEXT;
                        }
                    } else if (e) {
                        Atom value;
                        if (!slotValueWithoutCall(o, e->slotOffset, e->slotKind, &value)) {
                            PUBLISH;
                            value = slotValue(o, e->slotOffset, e->slotKind, core);
                        }
                        pc = pastKept<2>(HERE, e->length);
                        *sp = value;
                        NEXT;
                    }
                } else if (atomKind(sp[0]) == kIntptrType) {
                    // An int index on an object, as for setproperty.
                    if (const uint8_t* after = indexSite(act, operandAddress(pc, op, OP_getproperty), sp[-1], sp[0])) {
                        SITE;
                        propertyIndex = uint32_t(ival(sp[0]));
                        pc = after;
                        goto elementByIndex;
                    }
                    // An element of a rest array the entry left out, among the arguments.
                    if (sp[-1] == kLeftOutArray) {
                        const uint8_t* operand = operandAddress(pc, op, OP_getproperty);
                        if (runtimeParts(act->pool->getPrecomputedMultiname(readU32(operand))) == 1) {
                            if (const Atom value = leftOutIntElement(act, sp[0])) {
                                pc = operand;
                                *--sp = value;
                                NEXT;
                            }
                        }
                    }
                }
                SITE;
                OPERANDS(OP_getproperty);
                propertyIndex = readU32(pc);
                goto propertyByName;
            }
            case OP_initproperty: op68:
                SITE;
                OPERANDS(OP_initproperty);
                propertyIndex = readU32(pc);
            propertyByName: PUBLISH; {
                const uint32_t index = propertyIndex;
                const int32_t above = op == OP_getproperty ? 0 : 1;
                const Multiname* m = act->pool->getPrecomputedMultiname(index);
                uint32_t i;
                if (op != OP_initproperty && indexAccess(m, sp, above, &i)) {
                    propertyIndex = i;
                    goto elementByIndex;
                }
                if (op == OP_getproperty) {
                    const int32_t parts = runtimeParts(m);
                    if (sp[-parts] == kLeftOutArray) [[unlikely]] {
                        Atom value;
                        if (parts == 1 && (value = leftOutIntElement(act, sp[0])) != 0) {
                            *--sp = value;
                            NEXT;
                        }
                        if (parts == 0 && !(m->flags & Multiname::ATTR) &&
                            m->name == core->constantString(AvmCore::kLengthString) &&
                            *arrayRegister(act) == kLeftOutArray) {
                            *sp = atomFromIntptr(act->leftOutLength);
                            NEXT;
                        }
                        if (readLeftOutArray(act, m, sp, parts)) {
                            sp--;
                            NEXT;
                        }
                        goto propertyByName;
                    }
                }
                if (dictionaryAccess(m, sp, above)) {
                    ScriptObject* o = static_cast<ScriptObject*>(atomPtr(sp[-above - 1]));
                    const Atom key = sp[-above];
                    if (op == OP_getproperty) {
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
                VTable* vt = vtableOf(act->toplevel, obj);
                if (op == OP_getproperty) {
                    *sp = getNamedProperty(act, obj, name, vt, name != &scratch, opPc);
                } else {
                    if (op == OP_setproperty) setNamedProperty(act, obj, name, sp[0], vt, name != &scratch, opPc);
                    else act->env->initproperty(obj, name, sp[0], vt);
                    sp -= 2;
                }
                NEXT;
            }
            // An element of an object by the index in propertyIndex: a getproperty's (the
            // object under the index) or a setproperty's (under the index and the value).
            elementByIndex: PUBLISH; {
                const uint32_t i = propertyIndex;
                if (op == OP_getproperty) {
                    ScriptObject* o = static_cast<ScriptObject*>(atomPtr(sp[-1]));
                    Atom value;
                    if (!elementWithin(core, o, i, &value)) value = o->getUintProperty(i);
                    *--sp = value;
                } else {
                    ScriptObject* o = static_cast<ScriptObject*>(atomPtr(sp[-2]));
                    if (!storeElementWithin(o, i, sp[0])) o->setUintProperty(i, sp[0]);
                    sp -= 3;
                }
                NEXT;
            }
            case OP_deleteproperty: op6A: PUBLISH; OPERANDS(OP_deleteproperty); {
                const uint32_t index = readU32(pc);
                const Multiname* m = act->pool->getPrecomputedMultiname(index);
                uint32_t i;
                if (indexAccess(m, sp, 0, &i)) {
                    sp--;
                    *sp = static_cast<ScriptObject*>(atomPtr(*sp))->delUintProperty(i) ? trueAtom : falseAtom;
                    NEXT;
                }
                // A primitive receiver has no property to delete, whatever names it: that is its error.
                if ((m->flags & Multiname::RTNAME) && isXMLList(*sp) && isObjectAtom(sp[-1]))
                    act->toplevel->throwTypeError1(ErrorId::kDeleteUnsupportedType, core->traitsToString(act->toplevel->toTraits(*sp)));
                if (dictionaryAccess(m, sp, 0)) {
                    const Atom key = *sp--;
                    *sp = static_cast<ScriptObject*>(atomPtr(*sp))->deleteAtomProperty(key) ? trueAtom : falseAtom;
                    NEXT;
                }
                Multiname scratch;
                const Multiname* name = operandName(act, index, sp, 0, &scratch);
                *sp = act->env->delproperty(*sp, name);
                NEXT;
            }
            case OP_getdescendants: op59: PUBLISH; OPERANDS(OP_getdescendants); {
                Multiname scratch;
                const Multiname* name = operandName(act, readU32(pc), sp, 0, &scratch);
                *sp = act->env->getdescendants(*sp, name);
                NEXT;
            }
            case OP_checkfilter: op78: PUBLISH; act->env->checkfilter(*sp); NEXT;
            case OP_getsuper: case OP_setsuper: op04: PUBLISH; {  // getsuper, setsuper
                const int32_t above = op == OP_getsuper ? 0 : 1;
                Multiname scratch;
                const Multiname* name = operandName(act, readU32(pc), sp, above, &scratch);
                Atom* receiver = sp - above;
                *receiver = superReceiver(act, *receiver);
                if (op == OP_getsuper) {
                    *sp = act->env->getsuper(*sp, name);
                } else {
                    act->env->setsuper(sp[-1], name, sp[0]);
                    sp -= 2;
                }
                NEXT;
            }

            // ---- names
            case OP_findpropstrict: case OP_findproperty: op5D: {  // findpropstrict, findproperty
                // Only an instruction that keepsScopeFind allowed has a kept search.
                // Taking it makes no call and decodes no operand.
                if (const NameSite* e = keptSite(act, HERE); keptSearchCurrent(act, e)) {
                    if (ScriptObject* holder = e->plainHolder) [[likely]] {
                        pc = pastKept<2>(HERE, e->length);
                        *++sp = objectAtom(holder);
                        NEXT;
                    }
                    // The getlex of the same name just after answered here as well,
                    // when its slot reads without a call.
                    if (ScriptObject* holder = e->pairedHolder) {
                        if constexpr (!kVerbose) {
                            if (const uint32_t length = e->updateLength;
                                length &&
                                stepSlotValue(holder, e->slotOffset, e->slotKind, e->updateStep, e->updateWraps)) {
                                pc = pastKept<7>(HERE, length);
                                NEXT;
                            }
                        }
                        Atom value;
                        if (!kVerbose && slotValueWithoutCall(holder, e->slotOffset, e->slotKind, &value)) {
                            pc = pastKept<4>(HERE, e->pairLength);
                            if (!e->pairConsumes) *++sp = objectAtom(holder);
                            *++sp = value;
                            NEXT;
                        }
                        *++sp = objectAtom(holder);
                        pc = pastKept<2>(HERE, e->length);
                        NEXT;
                    }
                    if (keptGuardsHold(act, e)) {
                        pc = pastKept<2>(HERE, e->length);
                        *++sp = keptSearchAnswer(act, e);
                        NEXT;
                    }
                }
                SITE;
                const uint32_t index = readU32(pc);
                PUBLISH;
                const Multiname* m = act->pool->getPrecomputedMultiname(index);
                if (keepsScopeFind(act, m)) {
                    const Atom found = findName(act, m, op == OP_findpropstrict, opPc);
                    if constexpr (!kVerbose) keepPairedRead(act, m, opPc, index);
                    *++sp = found;
                    NEXT;
                }
                Multiname scratch;
                const Multiname* name = operandName(act, index, sp, 0, &scratch);
                const Atom found = findName(act, name, op == OP_findpropstrict, nullptr);
                *++sp = found;
                NEXT;
            }
            case OP_getlex: op60: {
                // The kept search, and the slot the name binds in the object found, while
                // they hold: a top-level name is then its place's load, the environment,
                // generation and scope guards, and a slot read, decoding no operand and
                // publishing the offset only for a read that calls. Only an instruction
                // that keepsScopeFind allowed has a kept search.
                if (const NameSite* e = keptSite(act, HERE); keptSearchCurrent(act, e)) {
                    ScriptObject* o = e->plainHolder;
                    if (!o && keptGuardsHold(act, e)) o = keptHolderObject(act, e);
                    Atom value;
                    if (o && slotValueWithoutCall(o, e->slotOffset, e->slotKind, &value)) {
                        pc = pastKept<2>(HERE, e->length);
                        *++sp = value;
                        NEXT;
                    }
                }
                SITE;
                OPERANDS(OP_getlex);
                const uint32_t index = readU32(pc);
                PUBLISH;
                const Multiname* m = act->pool->getPrecomputedMultiname(index);
                if (keepsScopeFind(act, m)) {
                    const Atom value = getlexSearch(act, m, opPc);
                    *++sp = value;
                    NEXT;
                }
                Multiname scratch;
                const Multiname* name = operandName(act, index, sp, 0, &scratch);
                const Atom holder = findName(act, name, true, nullptr);
                *++sp = getNamedProperty(act, holder, name, vtableOf(act->toplevel, holder), name != &scratch);
                NEXT;
            }
            case OP_finddef: op5F: PUBLISH;
                *++sp = finddef_cache(act->env, OPERAND_U30(OP_finddef))->toAtom();
                NEXT;

            // ---- enumeration
            case OP_hasnext: op1F: PUBLISH; sp--; *sp = atomFromIntptr(act->env->hasnext(sp[0], toInt32(sp[1]))); NEXT;
            case OP_nextname: op1E: PUBLISH; sp--; *sp = act->env->nextname(sp[0], toInt32(sp[1])); NEXT;
            case OP_nextvalue: op23: PUBLISH; sp--; *sp = act->env->nextvalue(sp[0], toInt32(sp[1])); NEXT;
            case OP_hasnext2: op32: PUBLISH; OPERANDS(OP_hasnext2); {
                const uint32_t objectRegister = readU32(pc);
                const uint32_t indexRegister = readU32(pc);
                Atom obj = localsOf(act)[objectRegister];
                int32_t index = toInt32(localsOf(act)[indexRegister]);
                *++sp = act->env->hasnextproto(&obj, &index) ? trueAtom : falseAtom;
                localsOf(act)[objectRegister] = obj;
                localsOf(act)[indexRegister] = atomFromIntptr(index);
                NEXT;
            }

            // ---- calls and construction; the result replaces the receiver
            case OP_callproperty: case OP_callproplex: case OP_callpropvoid: case OP_constructprop: op46: SITE; PUBLISH; {  // callproperty, callproplex, callpropvoid, constructprop
                // The method this instruction called on objects of this vtable before,
                // found before the operands are decoded: the entry knows their count.
                if (const PropertySiteCache::Entry* e = core->propertySiteCache().atSite(opPc);
                    e && op != OP_constructprop && isObjectAtom(sp[-e->argc]) &&
                    e->guard == static_cast<ScriptObject*>(atomPtr(sp[-e->argc]))->vtable()) {
                    const int32_t argc = e->argc;
                    VTable* vt = static_cast<ScriptObject*>(atomPtr(sp[-argc]))->vtable();
                    pc = pastKept<3>(HERE, e->length);
                    Atom* argv = sp - argc;
                    MethodEnv* callee = e->method;
                    if (e->invoker != callee->method()->invoker) e = keepCallee(core, opPc, vt, callee, argc);
                    act->resultSlot = argv;
                    act->resumeSp = op == OP_callpropvoid ? argv - 1 : argv;
                    if (e && e->direct) {
                        // The kept entries' steps, without their call: the loop enters
                        // the callee's activation itself.
                        coerceKeptParameters(e, argv);
                        calleeEnv = callee;
                        calleeToplevel = e->toplevel;
                        calleeSig = e->signature;
                        calleeArgc = argc;
                        calleeArgv = argv;
                        goto enterCallee;
                    }
                    *act->resultSlot = callPassingOn(act, callee, [&] { return callee->coerceEnter(argc, argv); });
                    sp = act->resumeSp;
                    NEXT;
                }
                const uint32_t index = readU32(pc);
                const int32_t argc = int32_t(readU32(pc));
                const uint32_t length = uint32_t(pc - opPc);
                Multiname scratch;
                const Multiname* name = operandName(act, index, sp, argc, &scratch);
                Atom* argv = sp - argc;
                VTable* vt = vtableOf(act->toplevel, argv[0]);
                Atom result;
                if (op == OP_constructprop) {
                    result = constructprop(act->toplevel, name, argc, argv, vt);
                } else {
                    const Binding b = name != &scratch ? poolNameBinding(act, vt->traits, name).binding
                                                       : getBinding(act->toplevel, vt->traits, name);
                    const Atom receiver = argv[0];
                    if (bindingKind(b) == BKIND_METHOD) {
                        // A method gets its receiver, also from callproplex.
                        MethodEnv* method = vt->methods()[bindingId(b)];
                        if (name != &scratch && vt->linked && isObjectAtom(receiver))
                            core->propertySiteCache().keepMethod(opPc, vt, method, argc, uint16_t(length));
                        result = callPassingOn(act, method, [&] { return method->coerceEnter(argc, argv); });
                    } else if (bindingKind(b) == BKIND_NONE && op != OP_callproplex && atomKind(receiver) == kStringType &&
                               !isNull(receiver) && name != &scratch &&
                               stringPrototypeCall(act, name, argc, argv, &result)) {
                        // The builtin charCodeAt or charAt of the prototype, without its call.
                    } else {
                        if (op == OP_callproplex) argv[0] = nullObjectAtom;
                        // A function held in a slot is called as script calls it.
                        const MethodEnv* held = nullptr;
                        if ((bindingKind(b) == BKIND_VAR || bindingKind(b) == BKIND_CONST) && isObjectAtom(receiver))
                            if (ScriptObject* f =
                                    static_cast<ScriptObject*>(atomPtr(receiver))->getSlotObject(bindingId(b)))
                                if (FunctionObject* fn = plainFunction(core, f)) held = fn->callEnv();
                        result = callPassingOn(act, held, [&] {
                            return callPropertyByBinding(act->toplevel, receiver, name, argc, argv, vt, b);
                        });
                    }
                }
                sp = argv;
                if (op == OP_callpropvoid) sp--;
                else *sp = result;
                NEXT;
            }
            case OP_callsuper: case OP_callsupervoid: op45: PUBLISH; {  // callsuper, callsupervoid
                const uint32_t index = readU32(pc);
                const int32_t argc = int32_t(readU32(pc));
                Multiname scratch;
                const Multiname* name = operandName(act, index, sp, argc, &scratch);
                Atom* argv = sp - argc;
                argv[0] = superReceiver(act, argv[0]);
                const Atom result = act->env->callsuper(name, argc, argv);
                sp = argv;
                if (op == OP_callsupervoid) sp--;
                else *sp = result;
                NEXT;
            }
            case OP_callmethod: op43: SITE; PUBLISH; OPERANDS(OP_callmethod); {
                const uint32_t index = readU32(pc);
                const int32_t argc = int32_t(readU32(pc));
                Atom* argv = sp - argc;
                MethodEnv* callee = toVTable(act->toplevel, argv[0])->method(index - 1);
                if (!callee) notRunnable(act, op, opPc);
                sp = argv;
                *sp = callPassingOn(act, callee, [&] { return callee->coerceEnter(argc, argv); });
                NEXT;
            }
            case OP_callstatic: op44: SITE; PUBLISH; OPERANDS(OP_callstatic); {
                const uint32_t index = readU32(pc);
                const int32_t argc = int32_t(readU32(pc));
                Atom* argv = sp - argc;
                if (isNullOrUndefined(argv[0])) act->env->nullcheckfail(argv[0]);
                MethodEnv* callee = act->env->abcEnv()->getMethod(index);
                if (!callee) notRunnable(act, op, opPc);
                // The callee may rely on its declared receiver type.
                if (Traits* rt = callee->method()->getMethodSignature()->paramTraits(0))
                    if (!acceptsUnchanged(argv[0], rt)) argv[0] = coerceAtom(act->toplevel, argv[0], rt);
                sp = argv;
                *sp = callPassingOn(act, callee, [&] { return callee->coerceEnter(argc, argv); });
                NEXT;
            }
// The entry of a call of a plain function by its kept entry E (the function at F, ARGC
// arguments from ARGV) with the receiver RECEIVER: the entry's steps without its call,
// as for callproperty.
#define ENTER_KEPT_FUNCTION(E, F, ARGV, ARGC, RECEIVER) \
    do {                                                \
        (ARGV)[0] = (RECEIVER);                         \
        coerceKeptParameters((E), (ARGV));              \
        act->resultSlot = (F);                          \
        act->resumeSp = (F);                            \
        calleeEnv = (E)->method;                        \
        calleeToplevel = (E)->toplevel;                 \
        calleeSig = (E)->signature;                     \
        calleeArgc = (ARGC);                            \
        calleeArgv = (ARGV);                            \
        goto enterCallee;                               \
    } while (0)
            case OP_call: case OP_construct: op41: SITE; PUBLISH; {  // call, construct
                // The plain function this instruction entered last, met again under the
                // same generation: its entry from the place at once, found before the
                // operand is decoded, with only the receiver to take. Anything else (an
                // empty place, another value, a method's entry changed, a receiver that
                // is no object) goes the general way below.
                if (op == OP_call) {
                    const CallSite* c = keptCall(act, HERE);
                    const PropertySiteCache::Entry* e = &c->entry;
                    Atom* const f = sp - e->argc - 1;
                    if (*f == c->function && c->generation == keptCallsGeneration() &&
                        e->invoker == e->method->method()->invoker) [[likely]] {
                        Atom* const argv = f + 1;
                        Atom receiver = argv[0];
                        if (isNullOrUndefined(receiver))
                            receiver = e->globalReceiver;
                        else if (!isObjectAtom(receiver))
                            receiver = 0;
                        if (receiver) [[likely]] {
                            pc = pastKept<2>(HERE, e->length);
                            ENTER_KEPT_FUNCTION(e, f, argv, e->argc, receiver);
                        }
                    }
                }
                const int32_t argc = int32_t(readU32(pc));
                Atom* argv = sp - argc;
                Atom* f = op == OP_call ? argv - 1 : argv;
                if (atomKind(*f) != kObjectType || isNull(*f)) {
                    if (op == OP_call) act->toplevel->throwTypeError1(ErrorId::kNotAFunction, core->internConstantStringLatin1("value"));
                    act->toplevel->throwTypeError(ErrorId::kNotAConstructorValue);
                }
                ScriptObject* target = static_cast<ScriptObject*>(atomPtr(*f));
                Atom result;
                if (op != OP_call) {
                    result = target->construct(argc, argv);
                } else {
                    // What this instruction found the last time it called a plain function
                    // of this environment: at once when it was this one.
                    const PropertySiteCache::Entry* e = core->propertySiteCache().atSite(opPc);
                    FunctionObject* fn;
                    if (e && e->function == target) [[likely]] {
                        fn = static_cast<FunctionObject*>(target);
                        if (e->invoker != e->method->method()->invoker) e = keepFunctionCall(core, opPc, fn, argc);
                    } else {
                        fn = plainFunction(core, target);
                        e = nullptr;
                        if (fn) {
                            MethodEnv* env = fn->callEnv();
                            e = core->propertySiteCache().find(opPc, env);
                            if (!e || e->invoker != env->method()->invoker) e = keepFunctionCall(core, opPc, fn, argc);
                        }
                    }
                    // The receiver as receiverOrGlobal gives it, the global one kept (0 when
                    // it is no object); 0 as well for any other receiver but an object.
                    Atom receiver = 0;
                    if (e && e->direct) {
                        receiver = argv[0];
                        if (isNullOrUndefined(receiver))
                            receiver = e->globalReceiver;
                        else if (!isObjectAtom(receiver))
                            receiver = 0;
                    }
                    if (receiver) {
                        keepCallSite(act, opPc, *f, e, argc, uint16_t(pc - opPc));
                        ENTER_KEPT_FUNCTION(e, f, argv, argc, receiver);
                    } else {
                        result =
                            callPassingOn(act, fn ? fn->callEnv() : nullptr, [&] { return target->call(argc, argv); });
                    }
                }
                sp = f;
                *sp = result;
                NEXT;
            }
#undef ENTER_KEPT_FUNCTION
            case OP_constructsuper: op49: SITE; PUBLISH; OPERANDS(OP_constructsuper); {
                const int32_t argc = int32_t(readU32(pc));
                Atom* argv = sp - argc;
                argv[0] = superReceiver(act, argv[0]);
                VTable* base = act->env->vtable()->base;
                if (!base || !base->init) notRunnable(act, op, opPc);
                base->init->coerceEnter(argc, argv);
                sp = argv - 1;
                NEXT;
            }
            case OP_applytype: op53: PUBLISH; OPERANDS(OP_applytype); {
                const int32_t argc = int32_t(readU32(pc));
                Atom* params = sp - argc + 1;
                sp -= argc;
                *sp = op_applytype(act->env, *sp, argc, params);
                NEXT;
            }

            // ---- object creation
            case OP_newobject: op55: PUBLISH; OPERANDS(OP_newobject); {
                const int32_t count = int32_t(readU32(pc));
                ScriptObject* o = act->env->op_newobject(sp, count);
                sp -= 2 * count - 1;
                *sp = o->toAtom();
                NEXT;
            }
            case OP_newarray: op56: PUBLISH; OPERANDS(OP_newarray); {
                const int32_t count = int32_t(readU32(pc));
                Atom* first = sp - count + 1;
                ArrayClass* arrayClass = static_cast<ArrayClass*>(act->toplevel->builtinClass(Toplevel::kArrayClass));
                ArrayObject* array = arrayClass->newArrayFromAtoms(first, count);
                sp = first;
                *sp = array->toAtom();
                NEXT;
            }
            case OP_newfunction: op40: PUBLISH; OPERANDS(OP_newfunction);
                *++sp = act->env->newfunction(act->pool->methods.get(readU32(pc)), act->scopeBase)->toAtom();
                NEXT;
            case OP_newactivation: op57: PUBLISH; *++sp = act->env->newActivation()->toAtom(); NEXT;
            case OP_newclass: op58: PUBLISH; OPERANDS(OP_newclass); {
                Traits* classTraits = act->pool->classes.get(readU32(pc));
                Atom base = *sp;
                Traits* classType = core->builtinTraits(BUILTIN_class);
                if (classType && !acceptsUnchanged(base, classType)) base = coerceAtom(act->toplevel, base, classType);
                ClassClosure* baseClass = isNull(base) ? nullptr : static_cast<ClassClosure*>(atomPtr(base));
                *sp = act->env->newclass(classTraits, baseClass, act->env->scope(), act->scopeBase)->toAtom();
                NEXT;
            }
            case OP_newcatch: op5A: PUBLISH; OPERANDS(OP_newcatch);
                *++sp = act->env->newcatch(act->method->handlerTable()->exceptions[readU32(pc)].scopeTraits)->toAtom();
                NEXT;

            // ---- leaving
            case OP_throw: op03: PUBLISH;
                core->throwAtom(*sp);
            case OP_returnvoid: op47:
                returned = undefinedAtom;
                goto leaveActivation;
            case OP_returnvalue: op48:
                returned = *sp;
                goto leaveActivation;
            leaveActivation:
                // The result's coercion may throw, covered by the method's handlers.
                if constexpr (kArmed) act->currentOffset = opPc - act->codeStart;
                returned = leaveLoop<kOwnFrame>(act, returned, kOwnFrame ? nullptr : opPc);
                if constexpr (kOwnFrame) {
                    // Back in the activation whose call the loop entered this one for.
                    if (Activation* caller = act->caller) {
                        act = caller;
                        *caller->resultSlot = returned;
                        sp = caller->resumeSp;
                        pc = caller->resumePc;
                        NEXT;
                    }
                }
                return returned;
// The steps of the entry once the callee's block is chosen: the core's stack check, on
// the block's address (the blocks of deeper activations lie lower), and what the caller
// passes on of what it was passed (builtins take nothing); then the record set up by
// SET_UP and the callee's first instruction. Written out for a kept record and a bound
// one apart, so that which of the two it is need not be kept across the steps.
#define ENTER_CALLEE(KEPT, SET_UP)                                                                             \
    do {                                                                                                       \
        if (reinterpret_cast<uintptr_t>(block) < core->stackLimit()) [[unlikely]]                              \
            core->handleInterrupt(calleeToplevel);                                                             \
        const uintptr_t passOn = act->methodFrame.passesOn() && !(method->flags & MethodInfo::NON_INTERRUPTIBLE) \
                                     ? uintptr_t(MethodFrame::kPassesOn)                                        \
                                     : 0;                                                                      \
        if (passOn) core->pollAtPassedOnEntry(calleeToplevel);                                                 \
        /* A kept record takes the word at once, which then need not wait in a register. */                    \
        if (KEPT) last->methodFrame.setPassOn(passOn);                                                         \
        act->resumePc = pc;                                                                                    \
        act = SET_UP;                                                                                          \
        if (!(KEPT)) act->methodFrame.setPassOn(passOn);                                                       \
        sp = stackBase - 1;                                                                                    \
        NEXT;                                                                                                  \
    } while (0)
            // A call of an interpreted method whose site kept its entry's steps. The loop
            // of another entry calls the loop's own entry; the loop's own entry runs the
            // callee itself: the callee's activation goes in a block of this loop's
            // machine stack, and the caller's state waits in its record until the callee
            // returns, so the call makes no native call and the return none. The steps
            // are those of the loop's own entry, in its order.
            enterCallee:
                if constexpr (!kOwnFrame) {
                    act->methodFrame.passOnTo(calleeEnv);
                    *act->resultSlot = enterLoop(calleeEnv, calleeToplevel, calleeSig, calleeArgc, calleeArgv);
                    act->methodFrame.passOnToNone();
                    sp = act->resumeSp;
                    NEXT;
                } else {
                    MethodInfo* const method = calleeEnv->method();
                    const size_t atomBytes = size_t(calleeSig->frameSize) * sizeof(Atom);
                    FrameBlock* const parent = blockOf(act);
                    FrameBlock* block = parent->child;
                    Activation* last = block ? reinterpret_cast<Activation*>(block + 1) : nullptr;
                    // The commonest call at a depth calls the method of the call before
                    // it there, which left what depends on the method in the block: the
                    // method's handlers and frame size were tested for it. The next
                    // commonest calls the one before that, whose record waits aside.
                    bool again = last && last->env == calleeEnv && last->sig == calleeSig;
                    if constexpr (!kArmed) {
                        if (!again && block) {
                            if (FrameBlock* const aside = parent->asideChild) {
                                Activation* const kept = reinterpret_cast<Activation*>(aside + 1);
                                if (kept->env == calleeEnv && kept->sig == calleeSig) {
                                    exchangeChildBlocks(parent);
                                    block = aside;
                                    last = kept;
                                    again = true;
                                }
                            }
                        }
                    }
                    const size_t blockBytes = atomBytes + sizeof(Activation) + 16;
                    if (again) [[likely]] {
                        if ((reinterpret_cast<uintptr_t>(core->debugger) | (core->config.verbose & kVerboseInterp)) !=
                            0) [[unlikely]]
                            goto callApart;
                        ENTER_CALLEE(true, (setUpActivation<true, false>(last, atomBytes, calleeEnv, method, core,
                                                                   calleeToplevel, calleeSig, calleeArgc, calleeArgv,
                                                                   false, nullptr, &stackBase, &pc)));
                    } else {
                        if ((reinterpret_cast<uintptr_t>(core->debugger) | (core->config.verbose & kVerboseInterp)) !=
                                0 ||
                            blockBytes > kMaxStackFrameBytes)
                            goto callApart;
                        // A callee with handlers runs in an armed loop: this one's, or
                        // the rest of this loop's run goes on in one.
                        if constexpr (!kArmed) {
                            if (method->handlerTable()) goto armedRest;
                        }
                        const size_t bytes = blockBytes + sizeof(FrameBlock);
                        // The record of another callee stays aside (an armed run keeps one).
                        if constexpr (!kArmed) {
                            if (block && last->env) {
                                if (parent->asideChildBytes < bytes) {
                                    FrameBlock* const aside = freshBlock(alloca(bytes));
                                    reinterpret_cast<Activation*>(aside + 1)->env = nullptr;
                                    parent->asideChild = aside;
                                    parent->asideChildBytes = bytes;
                                }
                                block = parent->asideChild;
                                exchangeChildBlocks(parent);
                            }
                        }
                        if (parent->childBytes < bytes) {
                            // The larger block takes over the blocks kept for the depths
                            // below: given fresh ones, calls of a small and then a large
                            // method at every depth would take new blocks for the whole
                            // recursion below each large one, as many as there are calls.
                            FrameBlock* larger = kArmed ? takeArmedBlock(run, parent, bytes) : nullptr;
                            if (!larger) {
                                if (kArmed && method->handlerTable()) goto armedApart;
                                larger = freshBlock(alloca(bytes));
                            }
                            if (block) {
                                *larger = *block;
                                // The record kept below names the old block's activation
                                // as its caller: bound again at its next call.
                                if (larger->childBytes) reinterpret_cast<Activation*>(larger->child + 1)->env = nullptr;
                                if (larger->asideChildBytes)
                                    reinterpret_cast<Activation*>(larger->asideChild + 1)->env = nullptr;
                            }
                            block = larger;
                            parent->child = block;
                            parent->childBytes = bytes;
                        } else if (kArmed && method->handlerTable() &&
                                   reinterpret_cast<uint8_t*>(block) < run->low) {
                            goto armedApart;
                        }
                        ENTER_CALLEE(false, (setUpActivation<true>(block + 1, atomBytes, calleeEnv, method, core,
                                                                   calleeToplevel, calleeSig, calleeArgc, calleeArgv,
                                                                   false, nullptr, &stackBase, &pc, act)));
                    }
#undef ENTER_CALLEE
                callApart:
                    act->methodFrame.passOnTo(calleeEnv);
                    *act->resultSlot = runActivationApart(calleeEnv, calleeToplevel, calleeSig, calleeArgc, calleeArgv);
                    act->methodFrame.passOnToNone();
                    sp = act->resumeSp;
                    NEXT;
                armedApart:
                    act->methodFrame.passOnTo(calleeEnv);
                    *act->resultSlot = runArmed(nullptr, nullptr, calleeEnv, calleeToplevel, calleeSig, calleeArgc,
                                                calleeArgv);
                    act->methodFrame.passOnToNone();
                    sp = act->resumeSp;
                    NEXT;
                armedRest: __attribute__((unused));
                    if constexpr (!kArmed)
                        return runArmed(act, pc, calleeEnv, calleeToplevel, calleeSig, calleeArgc, calleeArgv);
                    NEXT;
                }
            default: opDefault:
                SITE;
                PUBLISH;
                // The verifier refuses every other opcode.
                notRunnable(act, op, opPc);
        }
        // Every handler ends in NEXT or leaves; one that ended its case instead goes on
        // with the next instruction all the same.
        NEXT;
    }
#undef NEXT
#undef OPERANDS
#undef SITE
#undef HERE
#undef PUBLISH
}

// The loop on an activation set up by its caller.
template <bool kVerbose>
[[gnu::always_inline]] inline Atom runLoop(Activation* act, const uint8_t* pc, const Atom* initialValue) {
    return dispatchLoop<kVerbose, false, false, Activation*, const uint8_t*, const Atom*>(act, pc, initialValue);
}

// The loop as the entry of a call.
[[gnu::always_inline]] inline Atom enterLoop(MethodEnv* env, Toplevel* toplevel, MethodSignature* sig, int32_t argc,
                                             Atom* argv) {
    return dispatchLoop<false, true, false, MethodEnv*, Toplevel*, MethodSignature*, int32_t, Atom*>(env, toplevel, sig,
                                                                                                    argc, argv);
}

// The verbose trace is on exactly when the activation knows its code's end.
inline Atom dispatch(Activation* act, const uint8_t* pc, const Atom* initialValue) {
    return act->codeEnd ? runLoop<true>(act, pc, initialValue) : runLoop<false>(act, pc, initialValue);
}

// The first handler covering the current offset that accepts the exception; otherwise
// the exception goes on to the next outer try record. Kept out of runGuarded, whose frame
// every guarded call adds to the stack that an overflow's error is built on.
const ExceptionHandler* findHandlerOrRethrow(Activation* act, Exception* e) {
    int32_t index;
    return act->core->findExceptionHandlerOrRethrow(act->method, act->currentOffset, e, &index);
}

// Runs dispatch under the try record (for a method with handlers), resuming at each
// caught exception's handler.
Atom runGuarded(Activation* act) {
    ExceptionFrame ef;
    ef.beginTry(act->core);
    for (;;) {
        if (fsetjmp(ef.jmpbuf) == 0) {
            Atom result =
                dispatch(act, act->resumePc, act->resumeWithValue ? &act->resumeValue : nullptr);
            // The return coercion runs still covered by the method's own handlers.
            if (!keptUncoercedResult(result, act->sig->entryShape))
                result = coerceArgument(act->core, result, act->sig->returnType, act->toplevel);
            ef.endTry();
            return result;
        }
        ef.beginCatch();
        Exception* e = act->core->exceptionInFlight;
        const ExceptionHandler* h = findHandlerOrRethrow(act, e);
        // The call the throw came out of is over.
        act->methodFrame.passOnToNone();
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

// The activation in block.
[[gnu::always_inline]] inline Activation* activationOfBlock(FrameBlock* block) {
    return reinterpret_cast<Activation*>(block + 1);
}

// The activation whose method frame is f.
[[gnu::always_inline]] inline Activation* activationOf(MethodFrame* f) {
    return reinterpret_cast<Activation*>(reinterpret_cast<char*>(f) - offsetof(Activation, methodFrame));
}

// The activation of the run that catches e, with its handler in *h, or null. first is the
// innermost method frame from the reserve up at the throw (found before the jump: the
// frames below the reserve are dead once it lands). Those below are of native code and other
// loops the run called, and of its own activations in blocks of an armed loop's frame, which
// have no handlers (a callee with handlers there starts an armed run of its own); first is
// the run's innermost activation in the reserve or in a block of the loop above the entry,
// and the search goes out from it to the run's root.
Activation* armedCatcher(AvmCore* core, MethodFrame* first, Exception* e, const ExceptionHandler** h) {
    if (!first) return nullptr;
    for (Activation* a = activationOf(first); a; a = a->caller) {
        if (!a->method->handlerTable()) continue;
        int32_t index;
        if ((*h = core->findExceptionHandler(a->method, a->currentOffset, e, &index))) return a;
    }
    return nullptr;
}

[[gnu::noinline]] Atom runArmed(Activation* caller, const uint8_t* callerPc, MethodEnv* env, Toplevel* toplevel,
                                MethodSignature* sig, int32_t argc, Atom* argv) {
    ArmedRun run;
    AvmCore* const core = toplevel->core();
    run.low = static_cast<uint8_t*>(alloca(kArmedReserveBytes));
    run.high = run.low + kArmedReserveBytes;
    run.next = run.low;
    if (reinterpret_cast<uintptr_t>(run.low) < core->stackLimit()) [[unlikely]]
        core->handleInterrupt(toplevel);
    run.calleeEnv = nullptr;
    run.resumeWithValue = false;
    if (caller) {
        Activation* root = caller;
        while (root->caller) root = root->caller;
        run.first = blockOf(root);
        run.calleeEnv = env;
        run.calleeToplevel = toplevel;
        run.calleeSig = sig;
        run.calleeArgc = argc;
        run.calleeArgv = argv;
        run.resumeAct = caller;
        run.resumePc = callerPc;
    } else {
        // The steps of the loop's own entry, in its order.
        MethodInfo* method = env->method();
        const uintptr_t passOn = entryPassOn(core, env, method);
        if (passOn) core->pollAtPassedOnEntry(toplevel);
        const size_t atomBytes = size_t(sig->frameSize) * sizeof(Atom);
        // The root's block is the reserve's first (the callers keep it under kMaxStackFrameBytes).
        FrameBlock* block = freshBlock(run.low);
        run.next = run.low + ((atomBytes + sizeof(Activation) + 16 + sizeof(FrameBlock) + 15) & ~size_t(15));
        run.first = block;
        Atom* stackBase;
        run.resumeAct = setUpActivation<true>(block + 1, atomBytes, env, method, core, toplevel, sig, argc, argv, false,
                                              nullptr, &stackBase, &run.resumePc);
        run.resumeAct->methodFrame.setPassOn(passOn);
    }
    ExceptionFrame ef;
    ef.beginTry(core);
    // The record puts back the frames outside the run's root, which is linked already.
    ef.savedMethodFrame = activationOfBlock(run.first)->methodFrame.next();
    ef.frameFloor = run.low;
    for (;;) {
        if (fsetjmp(ef.jmpbuf) == 0) {
            const Atom result = dispatchLoop<false, true, true, Activation*, const uint8_t*, const Atom*, ArmedRun*>(
                run.resumeAct, run.resumePc, run.resumeWithValue ? &run.resumeValue : nullptr, &run);
            ef.endTry();
            return result;
        }
        AvmCore* const c = ef.core;
        ef.beginCatch();
        Exception* e = c->exceptionInFlight;
        const ExceptionHandler* h = nullptr;
        Activation* act = armedCatcher(c, ef.frameAtFloor, e, &h);
        if (!act) c->throwException(e);
        // The blocks below the reserve went with the jump.
        for (FrameBlock* b = run.first; b->child; b = b->child)
            if (reinterpret_cast<uint8_t*>(b->child) < run.low) {
                b->child = nullptr;
                b->childBytes = 0;
                break;
            }
        // As the handler of a guarded activation starts (runGuarded).
        act->methodFrame.passOnToNone();
        act->scopeDepth = 0;
        act->withBase = nullptr;
        for (int32_t i = 0; i < act->sig->scopeDepth; i++) act->scopeBase[i] = nullObjectAtom;
        act->globalScope = initialGlobalScope(act->env);
        run.resumeAct = act;
        run.resumePc = act->codeStart + h->target;
        run.resumeValue = e->atom;
        run.resumeWithValue = true;
        ef.beginTry(c);
        ef.savedMethodFrame = activationOfBlock(run.first)->methodFrame.next();
        // The activations from the catching one out are running again.
        c->currentMethodFrame = &act->methodFrame;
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

// The coercion of arguments 1 to n from the first one that keptUncoerced does not
// decide. Apart from the entry, so that the entry's check makes no call.
[[gnu::noinline]] void coerceArgumentsFrom(int32_t first, int32_t n, Atom* argv, MethodSignature* sig,
                                           Toplevel* toplevel) {
    AvmCore* core = toplevel->core();
    for (int32_t i = first; i <= n; i++) argv[i] = coercedValue(core, argv[i], sig->paramTraits(i), toplevel);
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
    const uintptr_t passOn = entryPassOn(core, env, method);
    if (passOn) core->pollAtPassedOnEntry(toplevel);

    Debugger* const debugger = core->debugger;

    const size_t atomBytes = size_t(sig->frameSize) * sizeof(Atom);
    const size_t recordBytes = sizeof(Activation) + (debugger ? sizeof(CallStackEntry) : 0) + 16;
    const size_t blockBytes = atomBytes + recordBytes;
    GC::AllocaMark mark{nullptr, nullptr};
    void* block = blockBytes <= kMaxStackFrameBytes ? alloca(blockBytes)
                                                    : GC::allocaPush(core->getGC(), blockBytes, mark);
    Atom* stackBase;
    const uint8_t* code;
    Activation* act = setUpActivation<false>(block, atomBytes, env, method, core, toplevel, sig, argc, argv, verbose,
                                             debugger, &stackBase, &code);
    act->methodFrame.setPassOn(passOn);
    Atom result;
    if (method->handlerTable()) {
        act->resumePc = code;
        act->resumeValue = 0;
        act->resumeWithValue = false;
        result = runGuarded(act);
    } else {
        // The trace's choice is known here: the record need not be read for it.
        result = verbose ? runLoop<true>(act, code, nullptr) : runLoop<false>(act, code, nullptr);
        if (Traits* t = sig->returnType) result = coercedValue(core, result, t, toplevel);
    }
    if (debugger) env->debugExit(act->callStackEntry);
    if (verbose) {
        core->console.write("exit ");
        method->print(core->console);
        core->console.write("\n");
    }
    if (core->sampleCheck()) core->takeSample();
    act->methodFrame.exitLinked(core->currentMethodFrame);
    if (mark.gc) GC::allocaRestore(mark.gc, mark.top);
    return result;
}


// The general activation for the loop's own entry: the debugger, the verbose trace and
// handlers need the frame apart from the dispatch loop.
[[gnu::noinline]] Atom runActivationApart(MethodEnv* env, Toplevel* toplevel, MethodSignature* sig, int32_t argc,
                                         Atom* argv) {
    return runActivation(env, toplevel, sig, argc, argv);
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
    return enterLoop(env, toplevel, sig, argc, argv);
}

namespace {

// The coercions from the first argument that the entry's check does not keep, then the
// activation. Apart, and entered by a jump, so that the entry saves no registers.
[[gnu::noinline]] Atom coerceArgumentsAndEnter(int32_t first, MethodEnv* env, Toplevel* toplevel,
                                               MethodSignature* sig, int32_t argc, Atom* argv) {
    coerceArgumentsFrom(first, argc < sig->paramCount ? argc : sig->paramCount, argv, sig, toplevel);
    return enterLoop(env, toplevel, sig, argc, argv);
}

// The declared parameters coerced in place, then the activation.
[[gnu::always_inline]] inline Atom runCoercedActivation(MethodEnv* env, Toplevel* toplevel, MethodSignature* sig,
                                                        int32_t argc, Atom* argv) {
    const int32_t n = argc < sig->paramCount ? argc : sig->paramCount;
    for (int32_t i = 1; i <= n; i++)
        if (!keptUncoerced(argv[i], sig->paramTraits(i)))
            return coerceArgumentsAndEnter(i, env, toplevel, sig, argc, argv);
    return enterLoop(env, toplevel, sig, argc, argv);
}

Atom interpretKeptCall(MethodEnv* env, Toplevel* toplevel, MethodSignature* sig, int32_t argc, Atom* argv) {
    return enterLoop(env, toplevel, sig, argc, argv);
}

Atom interpretKeptCallCoerce(MethodEnv* env, Toplevel* toplevel, MethodSignature* sig, int32_t argc, Atom* argv) {
    return runCoercedActivation(env, toplevel, sig, argc, argv);
}

}  // namespace

void PreparedCall::prepare() {
    m_prepared = true;
    MethodSignature* sig = nullptr;
    KeptCallEntry direct = nullptr;
    AvmCore* core = m_function->core();
    if (FunctionObject* fn = FunctionObject::plain(core->builtinTraits(BUILTIN_function), m_function)) {
        if (void* code = ExecMgr::atomWordsCode(fn->callEnv()->method(), m_argc)) {
            const Atom receiver = fn->receiverOrGlobal(m_thisArg);
            if (!isObjectAtom(receiver)) return;
            m_env = fn->callEnv();
            m_receiver = receiver;
            m_code = code;
            return;
        }
    }
    MethodEnv* env = interpretedFunctionCallee(core, m_function, m_argc, &sig, &direct);
    if (!env) return;
    const Atom receiver = static_cast<FunctionObject*>(m_function)->receiverOrGlobal(m_thisArg);
    if (!isObjectAtom(receiver)) return;
    m_env = env;
    m_invoker = env->method()->invoker;
    m_sig = sig;
    m_toplevel = env->toplevel();
    m_receiver = receiver;
    m_coerces = direct == &interpretKeptCallCoerce;
}

Atom PreparedCall::call(Atom* argv) {
    // Compiled code stays what it is; the sampler, when it asks, sees the call the long way.
    if (m_code && !m_env->core()->sampleCheck()) {
        argv[0] = m_receiver;
        return ExecMgr::callAtomWords(m_code, m_env, m_argc, argv);
    }
    if (m_env && !m_code && m_env->method()->invoker == m_invoker) {
        argv[0] = m_receiver;
        if (m_coerces) coerceArguments(m_toplevel, m_sig, m_argc, argv);
        return enterLoop(m_env, m_toplevel, m_sig, m_argc, argv);
    }
    argv[0] = m_thisArg;
    const Atom result = m_function->call(m_argc, argv);
    // The first call has given the method its entry.
    if (!m_prepared) prepare();
    return result;
}

Atom invokeInterpCoerce(MethodEnv* env, int32_t argc, Atom* argv) {
    Toplevel* toplevel = env->toplevel();
    MethodSignature* sig = env->method()->resolvedSignature(toplevel);
    if (!sig->acceptsArgumentCount(argc)) env->argcError(argc);
    return runCoercedActivation(env, toplevel, sig, argc, argv);
}

}  // namespace corvex
