// The verifier's rule for every opcode: what it checks, how it changes the abstract
// frame state and what it hands the code writers.
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/ExceptionFrame.h"
#include "vm/core/ExceptionHandlerTable.h"
#include "vm/core/ScopeChain.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/TraitsBindings.h"
#include "vm/exec/AbcBytes.h"
#include "vm/exec/DomainMgr.h"
#include "vm/exec/FrameState.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/MethodSignature.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/OpcodeInfo.h"
#include "vm/exec/PoolObject.h"
#include "vm/exec/Verifier.h"
#include "vm/core/ErrorIds.h"

namespace corvex {

// ---- helpers shared by the rules

void Verifier::checkStack(int32_t pop, int32_t push) {
    // Only tests the depth and leaves the state alone; the calling case does the popping and
    // pushing itself. With 3 values on the stack, pop 2 and push 1 leaves 2, which passes if
    // maxStack is 2 or more. The sum is taken in 64 bits so that a large count can't wrap around
    // the limit.
    if (state->stackDepth < pop) verifyFailed(1024);
    if (int64_t(state->stackDepth) - pop + push > ms->maxStack) verifyFailed(1023);
}

// Accepts 0 to localCount - 1. The count is cast to unsigned so that the operand is compared as it
// was read; a huge index fails here instead of turning negative in a later int32_t cast.
void Verifier::checkLocal(uint32_t index) {
    if (index >= uint32_t(ms->localCount)) verifyFailed(1025, core->uintToString(index));
}

// Constant pool indices start at 1, so entry 0 is refused as well as anything from count upwards:
// with a count of 5, the indices 1 to 4 pass. The method and class tables are zero-based and are
// tested separately in their own cases.
void Verifier::checkPoolIndex(uint32_t index, int32_t count) {
    if (index == 0 || index >= uint32_t(count)) verifyFailed(1032, core->uintToString(index), core->intToString(count));
}

// Compares the Traits pointers, so a subtype doesn't pass and neither does an untyped value, whose
// traits are null. Rules that accept a conversion use coerce instead.
void Verifier::checkExactly(const FrameValue& v, Traits* t) {
    if (v.traits != t) verifyFailed(1058, core->traitsToString(v.traits), core->traitsToString(t));
}

// Converts a frame entry in place. The index is an absolute one into the frame, so it can name a
// local as well as a stack value. The coercion is written first, while the state still holds the
// old type that the writer converts from; only then is the entry retyped. The notNull flag is
// carried over unchanged.
void Verifier::coerce(int32_t index, Traits* t) {
    coder->writeCoercion(state, uint32_t(index), t);
    FrameValue& v = state->value(index);
    state->setType(index, t, v.notNull);
}

// Writes a run-time null check only if the entry isn't already known to be non-null, then records
// the fact. A second nullCheck on the same entry therefore writes nothing, until something sets
// the entry again with notNull cleared.
void Verifier::nullCheck(int32_t index) {
    FrameValue& v = state->value(index);
    if (v.notNull) return;
    coder->writeNullCheck(state, uint32_t(index));
    v.notNull = 1;
}

// Retypes an entry with a freshly computed value, taking notNull from the type alone. Cases that
// know more than the type tells, such as typeof with its String that is never null, call setType
// directly with true.
void Verifier::setResult(int32_t index, Traits* t) { state->setType(index, t, isNonNullableType(t)); }

// Turns a multiname index into the type it names, or throws. Callers get no failure value to test.
Traits* Verifier::resolveType(uint32_t index) {
    checkPoolIndex(index, pool->multinameCount);
    // The direct path lets the resolver's exception pass straight through. A verbose verifier has
    // to take it, since the guarded path below would start another verbose run on failure.
    if (verbose || !core->config.traceFailedVerify) return pool->resolveTypeName(index, toplevel, true);
    // A name the domain has no class for fails in the pool's resolver, not here: that
    // failure too leaves the trace of the failed verification on the console.
    Traits* type = nullptr;
    // The exception is caught only to get the verbose run in; afterwards the same exception object
    // is thrown on, so the caller sees the original failure.
    if (Exception* failure = resolveTypeGuarded(index, &type)) {
        rerunVerbose();
        core->throwException(failure);
    }
    return type;
}

// Returns null and fills *type if the name resolves, or returns the exception and leaves *type
// untouched. A throw inside the resolver comes back through fsetjmp as a second, non-zero return.
Exception* Verifier::resolveTypeGuarded(uint32_t index, Traits** type) {
    ExceptionFrame frame;
    frame.beginTry(core);
    // The first pass through fsetjmp returns 0 and runs the resolver. A throw jumps back to this
    // test with another value, skips the block and lands on beginCatch.
    if (fsetjmp(frame.jmpbuf) == 0) {
        *type = pool->resolveTypeName(index, toplevel, true);
        // The normal exit has to take the frame down before returning, because a later throw must
        // not jump into a function that has already returned.
        frame.endTry();
        return nullptr;
    }
    frame.beginCatch();
    return core->exceptionInFlight;
}

// The number of run-time name parts.
int32_t Verifier::readMultiname(uint32_t index, Multiname& m) {
    // The index is tested before the parse, which would otherwise read a pool entry that doesn't
    // exist. The result is 0, 1 or 2 and tells the caller how many extra stack values the name
    // uses up.
    checkPoolIndex(index, pool->multinameCount);
    pool->parseMultiname(m, index);
    return ((m.flags & Multiname::RTNAME) ? 1 : 0) + ((m.flags & Multiname::RTNS) ? 1 : 0);
}

// above: how many stack values lie over the run-time name parts.
void Verifier::checkRuntimeNameParts(const Multiname& m, int32_t above) {
    // Nothing here tests the depth, so the caller must have done checkStack for the name parts and
    // everything above them. With 3 arguments on top, above is 3: a run-time name is at peek(3)
    // and a run-time namespace under it at peek(4). Without a run-time name the namespace moves up
    // to peek(3).
    int32_t i = above;
    if (m.flags & Multiname::RTNAME) {
        // The name must be typed String only for a QNAME; with other kinds a run-time name of any
        // type passes.
        if (m.flags & Multiname::QNAME) checkExactly(state->peek(i), builtin(BUILTIN_string));
        i++;
    }
    if (m.flags & Multiname::RTNS) checkExactly(state->peek(i), builtin(BUILTIN_namespace));
}

// Retypes the receiver as the base class of the class that declares the current method, and
// returns that base for the member lookup. A method without declaring traits, or one whose
// declarer has no base, can't use super and fails with 1035.
Traits* Verifier::superCoercion(int32_t receiverIndex) {
    Traits* declarer = info->declaringTraitsOrScopeTraits();
    Traits* base = declarer ? declarer->base() : nullptr;
    if (!base) verifyFailed(1035, info->getMethodName());
    coerce(receiverIndex, base);
    return base;
}

// Checks the argument count against the callee's signature and converts the arguments and receiver
// in place. The stack must already hold the receiver with argc values above it, since the depth
// isn't tested here.
void Verifier::checkCallArgs(MethodInfo* callee, uint32_t argc) {
    // The signature has to be resolved before it is read; the counts and parameter types below
    // come from it.
    callee->resolveSignature(toplevel);
    MethodSignature* sig = callee->getMethodSignature();
    // With 3 parameters of which 1 is optional, required is 2: 2 or 3 arguments pass, 1 fails, and
    // 4 pass only if the callee allows extra arguments.
    const int32_t required = sig->paramCount - sig->optionalCount;
    if (int64_t(argc) < required || (int64_t(argc) > sig->paramCount && !sig->allowsExtraArgs))
        verifyFailed(1063, callee->getMethodName(), core->intToString(required), core->uintToString(argc));
    // The receiver lies directly under the arguments. With sp at 10 and 3 arguments it is entry 7,
    // and the arguments are entries 8 to 10, so argument i is at receiver + i. Arguments beyond
    // paramCount are coerced to null traits, the untyped value.
    const int32_t receiver = state->sp() - int32_t(argc);
    // First to last: a conversion may run script (valueOf, toString), and a callee converts
    // its arguments in this order when it is entered with atoms.
    for (int32_t i = 1; i <= int32_t(argc); i++)
        coerce(receiver + i, i <= sig->paramCount ? sig->paramTraits(i) : nullptr);
    // Parameter 0 of a signature is the receiver's own type. It is converted after the arguments.
    coerce(receiver, sig->paramTraits(0));
}

// Returns the declared type of a slot that is accessed by number. Traits that are missing, belong
// to another pool or don't allow early binding are refused before their bindings are read.
Traits* Verifier::checkEarlySlot(Traits* t, uint32_t slot) {
    // Only slots this block laid out are open: a base of another block that holds no slots
    // (Object, Class) hides nothing.
    if (!t || t->pool() != pool || !t->allowEarlyBinding()) verifyFailed(1051, core->traitsToString(t));
    // Slot layout and slot types are available only once the signatures are resolved, so this
    // comes before getTraitsBindings.
    t->resolveSignatures(toplevel);
    TraitsBindings* b = t->getTraitsBindings();
    // Slot numbers start at 1 while the bindings count from 0. The subtraction is unsigned, so
    // slot 0 wraps to 4294967295 and fails the same test as a slot that is too high. With 4 slots,
    // 1 to 4 pass.
    if (slot - 1 >= b->slotCount)
        verifyFailed(1026, core->uintToString(slot), core->uintToString(b->slotCount), core->traitsToString(t));
    return b->getSlotType(slot - 1);
}

// The type of the global object: the outer chain's first entry, else the lowest local
// scope entry.
Traits* Verifier::globalScopeType(bool forSetter) {
    // The outer chain is asked first because it lies below the local scopes: as soon as the method
    // has outer scopes, its own first scope isn't the global object.
    if (outerSize() > 0) return declaringScope->entryTraits(0);
    if (state->scopeDepth > 0) return state->scopeValue(0).traits;
    // Setters get their own error number. Neither failure path has a return after it, so the
    // function depends on verifyFailed not coming back.
    if (forSetter) verifyFailed(1114);
    verifyFailed(1019, core->intToString(0));
}

// ---- the rules

bool Verifier::verifyInstruction(const uint8_t* pc, const uint8_t* nextpc, int opcode, const Operands& op) {
    // In the cases of this switch, true means that control doesn't go on to nextpc, and such a
    // case calls instructionVerified itself before it returns. Where a case writes its
    // instruction, it does so before popping or pushing operands, because the writer is handed the
    // state and must find the operands still in place.
    const uint32_t code = uint32_t(opcode);
    Traits* const INT = builtin(BUILTIN_int);
    Traits* const UINT = builtin(BUILTIN_uint);
    Traits* const NUMBER = builtin(BUILTIN_number);
    Traits* const BOOLEAN = builtin(BUILTIN_boolean);
    Traits* const STRING = builtin(BUILTIN_string);
    Traits* const OBJECT = builtin(BUILTIN_object);
    // An untyped value (null traits) counts as not numeric, as does Boolean.
    auto isNumeric = [&](const Traits* t) { return t && (t == INT || t == UINT || t == NUMBER); };
    // Boolean, int, Number, Object, uint and void read through as as Object.
    auto widenForAs = [&](Traits* t) { return t && Traits::isUnboxedOrAtom(t) ? OBJECT : t; };

    switch (opcode) {
        // ---- control flow
        case OP_bkpt:
        case OP_nop:
        case OP_bkptline:
        case OP_timestamp:
            // The debugging and timing opcodes in this group have no effect on the frame and are
            // all written as a plain nop.
            coder->write(state, pc, OP_nop, nullptr);
            return false;
        case OP_label:
            coder->write(state, pc, OP_label, nullptr);
            return false;
        case OP_jump: {
            // Jump offsets count from the instruction after the branch, hence nextpc. Compare
            // lookupswitch, which counts from its own start.
            const uint8_t* target = branchTarget(nextpc, op.imm24);
            coder->writeWithOperand(state, pc, code, uint32_t(op.imm24), nullptr);
            // The current state is merged into the target, so that the code there is verified
            // against what this path leaves behind.
            mergeIntoTarget(pc, target, false);
            coder->instructionVerified(state, pc, code);
            return true;
        }
        case OP_iftrue:
        case OP_iffalse: {
            checkStack(1, 0);
            const uint8_t* target = branchTarget(nextpc, op.imm24);
            coerce(state->sp(), BOOLEAN);
            coder->writeWithOperand(state, pc, code, uint32_t(op.imm24), nullptr);
            // The condition must be popped before the merge. The target is reached after the
            // branch has used it up, and merging earlier would give the target one value too many.
            state->pop();
            mergeIntoTarget(pc, target, false);
            return false;
        }
        case OP_ifnlt:
        case OP_ifnle:
        case OP_ifngt:
        case OP_ifnge:
        case OP_ifeq:
        case OP_ifne:
        case OP_iflt:
        case OP_ifle:
        case OP_ifgt:
        case OP_ifge:
        case OP_ifstricteq:
        case OP_ifstrictne: {
            checkStack(2, 0);
            const uint8_t* target = branchTarget(nextpc, op.imm24);
            // Both operands go to the writer with the types they have; no conversion is written
            // here, unlike iftrue and iffalse with their Boolean. They are popped before the merge
            // for the same reason as there.
            coder->writeWithOperand(state, pc, code, uint32_t(op.imm24), nullptr);
            state->pop(2);
            mergeIntoTarget(pc, target, false);
            return false;
        }
        case OP_lookupswitch: {
            checkStack(1, 0);
            // The index must already be typed int; no coercion is written for it.
            checkExactly(state->peek(), INT);
            coder->write(state, pc, code, nullptr);
            state->pop();
            // Case offsets are relative to the lookupswitch itself.
            mergeIntoTarget(pc, branchTarget(pc, op.imm24), false);
            // Skips the opcode byte and the 3-byte default offset to reach the case count.
            const uint8_t* p = pc + 4;
            // The case count is read without running past the code.
            uint64_t caseCount = 0;
            // The count is a variable-length number with 7 bits in each byte, lowest first, and
            // the top bit set if more follow. The bytes 0x82 0x01 give 2 + (1 << 7) = 130. The
            // loop stops after five bytes even if the fifth still has its top bit set.
            for (int shift = 0; shift < 35; shift += 7) {
                if (p >= codeEnd) verifyFailed(1012);
                const uint8_t b = *p++;
                caseCount |= uint64_t(b & 0x7F) << shift;
                if (!(b & 0x80)) break;
            }
            // The table holds one offset more than the count says, 3 bytes each: a count of 130
            // needs 131 * 3 = 393 bytes. The check must come before the loop, which reads without
            // testing again. Five bytes give at most 35 bits, so the product can't overflow 64
            // bits.
            if (uint64_t(codeEnd - p) < (caseCount + 1) * 3) verifyFailed(1012);
            for (uint64_t i = 0; i <= caseCount; i++, p += 3) mergeIntoTarget(pc, branchTarget(pc, readS24(p)), false);
            coder->instructionVerified(state, pc, code);
            return true;
        }
        case OP_throw:
            // An operand of any type can be thrown. No target is merged here, and the return value
            // says that the next instruction isn't reached from this one.
            checkStack(1, 0);
            coder->write(state, pc, code, nullptr);
            state->pop();
            coder->instructionVerified(state, pc, code);
            return true;
        case OP_returnvoid:
            coder->write(state, pc, code, nullptr);
            coder->instructionVerified(state, pc, code);
            return true;
        case OP_returnvalue:
            checkStack(1, 0);
            // The value is converted to the declared return type before the return is written, so
            // the caller can rely on the signature.
            coerce(state->sp(), ms->returnType);
            coder->write(state, pc, code, nullptr);
            state->pop();
            coder->instructionVerified(state, pc, code);
            return true;

        // ---- constants
        case OP_pushnull:
            checkStack(0, 1);
            coder->write(state, pc, code, builtin(BUILTIN_null));
            // The null constant has a type of its own and is pushed as possibly null, so a later
            // nullCheck on it still writes a run-time check.
            state->push(builtin(BUILTIN_null), false);
            return false;
        case OP_pushundefined:
            checkStack(0, 1);
            coder->write(state, pc, code, builtin(BUILTIN_void));
            state->push(builtin(BUILTIN_void), false);
            return false;
        case OP_pushbyte:
        case OP_pushshort:
            checkStack(0, 1);
            coder->write(state, pc, code, INT);
            state->push(INT, true);
            return false;
        case OP_pushtrue:
        case OP_pushfalse:
            checkStack(0, 1);
            coder->write(state, pc, code, BOOLEAN);
            state->push(BOOLEAN, true);
            return false;
        case OP_pushnan:
            checkStack(0, 1);
            coder->write(state, pc, code, NUMBER);
            state->push(NUMBER, true);
            return false;
        case OP_pushstring:
            checkStack(0, 1);
            checkPoolIndex(op.imm30, pool->stringCount);
            coder->write(state, pc, code, STRING);
            // A string entry can be null in the pool even though its index is valid; notNull is
            // set only if the entry really holds a string. pushnamespace does the same.
            state->push(STRING, pool->getString(int32_t(op.imm30)) != nullptr);
            return false;
        case OP_pushint:
            checkStack(0, 1);
            checkPoolIndex(op.imm30, pool->intCount);
            coder->write(state, pc, code, INT);
            state->push(INT, true);
            return false;
        case OP_pushuint:
            checkStack(0, 1);
            checkPoolIndex(op.imm30, pool->uintCount);
            coder->write(state, pc, code, UINT);
            state->push(UINT, true);
            return false;
        case OP_pushdouble:
            checkStack(0, 1);
            checkPoolIndex(op.imm30, pool->doubleCount);
            coder->write(state, pc, code, NUMBER);
            state->push(NUMBER, true);
            return false;
        case OP_pushnamespace:
            checkStack(0, 1);
            checkPoolIndex(op.imm30, pool->namespaceCount);
            coder->write(state, pc, code, builtin(BUILTIN_namespace));
            state->push(builtin(BUILTIN_namespace), pool->namespaces.get(op.imm30) != nullptr);
            return false;

        // ---- stack and locals
        case OP_pop:
            checkStack(1, 0);
            coder->write(state, pc, code, nullptr);
            state->pop();
            return false;
        case OP_dup: {
            checkStack(1, 2);
            coder->write(state, pc, code, nullptr);
            // The whole frame value is copied, so the duplicate keeps the type and the null
            // knowledge of the original.
            const FrameValue top = state->peek();
            state->push(top);
            return false;
        }
        case OP_swap: {
            checkStack(2, 2);
            coder->write(state, pc, code, nullptr);
            // Must be a copy, not a reference: the next line overwrites the top entry, and a
            // reference would then put the lower value in both places.
            const FrameValue top = state->peek(0);
            state->peek(0) = state->peek(1);
            state->peek(1) = top;
            return false;
        }
        case OP_getlocal:
        case OP_getlocal0:
        case OP_getlocal1:
        case OP_getlocal2:
        case OP_getlocal3: {
            // The short forms carry the register in the opcode itself, so getlocal2 gives
            // OP_getlocal2 - OP_getlocal0 = 2. The result still goes through checkLocal, as a
            // method may have fewer than four locals.
            const uint32_t reg = opcode == OP_getlocal ? op.imm30 : uint32_t(opcode - OP_getlocal0);
            checkStack(0, 1);
            checkLocal(reg);
            coder->write(state, pc, code, nullptr);
            const FrameValue local = state->value(int32_t(reg));
            state->push(local);
            return false;
        }
        case OP_setlocal:
        case OP_setlocal0:
        case OP_setlocal1:
        case OP_setlocal2:
        case OP_setlocal3: {
            const uint32_t reg = opcode == OP_setlocal ? op.imm30 : uint32_t(opcode - OP_setlocal0);
            checkStack(1, 0);
            checkLocal(reg);
            coder->write(state, pc, code, nullptr);
            // A local has no fixed type: it takes over the type and flags of the value stored,
            // whatever it held before.
            state->copyValue(int32_t(reg), state->peek());
            state->pop();
            return false;
        }
        case OP_kill:
            checkLocal(op.imm30);
            coder->write(state, pc, code, nullptr);
            // After kill the local is untyped and may be null, so nothing learned about its
            // earlier value can be used further on.
            state->setType(int32_t(op.imm30), nullptr, false);
            return false;
        case OP_inclocal:
        case OP_declocal:
            checkLocal(op.imm30);
            // The local itself is converted, so an int local is a Number from here on. No retyping
            // is needed after the write, since coerce has already done it.
            coerce(int32_t(op.imm30), NUMBER);
            coder->write(state, pc, code, NUMBER);
            return false;
        case OP_inclocal_i:
        case OP_declocal_i:
            checkLocal(op.imm30);
            coerce(int32_t(op.imm30), INT);
            coder->write(state, pc, code, nullptr);
            return false;
        case OP_hasnext2:
            checkStack(0, 1);
            checkLocal(op.imm30);
            checkLocal(op.imm30b);
            // The two registers must differ: the first loses its type below, while the second has
            // to be an int. A shared register couldn't satisfy both on the next round of a loop.
            if (op.imm30 == op.imm30b) verifyFailed(1124);
            checkExactly(state->value(int32_t(op.imm30b)), INT);
            coder->write(state, pc, code, nullptr);
            // The instruction may store another object in the first register, so its old type and
            // null knowledge are dropped. The index register keeps its int type.
            state->setType(int32_t(op.imm30), nullptr, false);
            state->push(BOOLEAN, true);
            return false;

        // ---- scope stack
        case OP_pushscope:
        case OP_pushwith: {
            checkStack(1, 0);
            // The limit is the scope depth the method declares. It has to be tested before the
            // value is copied, as the new entry is written at scopeBase + scopeDepth.
            if (state->scopeDepth >= ms->scopeDepth) verifyFailed(1017);
            // If the declaring scope lists more entries than it currently holds, the extra ones
            // give the types that this method's own scopes must have. With size 2 and fullsize 4,
            // the pushes at depth 0 and 1 are checked against entries 2 and 3, and a push at depth
            // 2 is free. pushwith isn't checked.
            if (opcode == OP_pushscope && declaringScope && declaringScope->fullsize > declaringScope->size) {
                const int32_t position = declaringScope->size + state->scopeDepth;
                if (position < declaringScope->fullsize) {
                    Traits* expected = declaringScope->entryTraits(position);
                    Traits* t = state->peek().traits;
                    if (!t || !t->isSubtypeOf(expected))
                        verifyFailed(1058, core->traitsToString(t), core->traitsToString(expected));
                }
            }
            // No null value gets onto the scope stack. The check is made on the stack operand
            // before the copy, so the scope entry can be marked non-null.
            nullCheck(state->sp());
            const int32_t entry = state->scopeBase + state->scopeDepth;
            coder->writeWithOperand(state, pc, code, uint32_t(entry), nullptr);
            state->copyValue(entry, state->peek());
            state->pop();
            state->value(entry).notNull = 1;
            if (opcode == OP_pushwith) {
                state->value(entry).isWith = 1;
                // withBase remembers the lowest with scope only; a nested pushwith leaves it
                // alone.
                if (state->withBase == -1) state->withBase = state->scopeDepth;
            }
            state->scopeDepth++;
            return false;
        }
        case OP_popscope:
            if (state->scopeDepth == 0) verifyFailed(1018);
            state->scopeDepth--;
            coder->write(state, pc, code, nullptr);
            // scopeDepth has already been lowered, so it is now the index of the removed entry.
            // With withBase 1 and a depth going from 2 to 1, the with scope itself has gone and
            // the mark is cleared; with withBase 0 it stays. The unset value -1 never matches.
            if (state->withBase >= state->scopeDepth) state->withBase = -1;
            return false;
        case OP_getscopeobject: {
            checkStack(0, 1);
            const int32_t index = op.imm8;
            // Only this method's own scopes can be reached here; the outer ones are read by
            // getouterscope.
            if (index >= state->scopeDepth) verifyFailed(1019, core->intToString(index));
            // The interpreter takes the index from that byte alone and goes on after it: an
            // operand that encodes another number would have it run the rest as code.
            if (op.imm30 != uint32_t(index)) verifyFailed(1107);
            coder->writeWithOperand(state, pc, code, uint32_t(index), nullptr);
            const FrameValue v = state->scopeValue(index);
            state->push(v);
            return false;
        }
        case OP_getglobalscope: {
            checkStack(0, 1);
            coder->write(state, pc, code, nullptr);
            // Picks the same entry as globalScopeType: the outer chain first, then the lowest
            // local scope.
            if (outerSize() > 0) {
                state->push(declaringScope->entryTraits(0), true);
            } else if (state->scopeDepth > 0) {
                const FrameValue v = state->scopeValue(0);
                state->push(v);
            } else {
                verifyFailed(1019, core->intToString(0));
            }
            return false;
        }
        case OP_getouterscope: {
            checkStack(0, 1);
            // A method without outer scopes fails here whatever the index; the next line handles
            // an index past the end of an existing chain.
            if (outerSize() == 0) verifyFailed(1019, core->uintToString(op.imm30));
            if (op.imm30 >= uint32_t(outerSize())) toplevel->throwVerifyError1(ErrorId::kScopeObjectOutOfBounds, core->uintToString(op.imm30));
            Traits* t = declaringScope->entryTraits(int32_t(op.imm30));
            coder->writeWithOperand(state, pc, code, op.imm30, t);
            // The entry can be pushed as non-null, in line with the null check a value passes on
            // its way onto the scope stack.
            state->push(t, true);
            return false;
        }

        // ---- iteration
        case OP_nextname:
        case OP_nextvalue:
            checkStack(2, 1);
            // The index on top must already be an int. The object below it may have any type, and
            // its entry is reused for the result.
            checkExactly(state->peek(), INT);
            coder->write(state, pc, code, nullptr);
            state->pop();
            // A property name or value can be of any type, so the result is untyped.
            setResult(state->sp(), nullptr);
            return false;
        case OP_hasnext:
            checkStack(2, 1);
            checkExactly(state->peek(), INT);
            coder->write(state, pc, code, nullptr);
            state->pop();
            setResult(state->sp(), INT);
            return false;

        // ---- arithmetic, comparison and logic
        case OP_negate:
        case OP_increment:
        case OP_decrement:
            checkStack(1, 1);
            // The operand is converted to Number even if it is an int; the integer variants in the
            // next group keep int arithmetic.
            coerce(state->sp(), NUMBER);
            coder->write(state, pc, code, NUMBER);
            setResult(state->sp(), NUMBER);
            return false;
        case OP_increment_i:
        case OP_decrement_i:
        case OP_negate_i:
        case OP_bitnot:
            checkStack(1, 1);
            coerce(state->sp(), INT);
            coder->write(state, pc, code, nullptr);
            setResult(state->sp(), INT);
            return false;
        case OP_not:
            checkStack(1, 1);
            coerce(state->sp(), BOOLEAN);
            coder->write(state, pc, code, BOOLEAN);
            setResult(state->sp(), BOOLEAN);
            return false;
        case OP_typeof:
            checkStack(1, 1);
            coder->write(state, pc, code, nullptr);
            // The result is a String that is never null, which the type alone wouldn't say; hence
            // setType with true instead of setResult.
            state->setType(state->sp(), STRING, true);
            return false;
        case OP_add: {
            checkStack(2, 1);
            // The result is a String only if one side is a String known not to be null. A nullable
            // one proves nothing, as null + 1 is the number 1. Two numeric sides give Number, int
            // + int included, and everything else is Object, settled at run time.
            const FrameValue& left = state->peek(1);
            const FrameValue& right = state->peek(0);
            Traits* t;
            if ((left.traits == STRING && left.notNull) || (right.traits == STRING && right.notNull))
                t = STRING;
            else if (isNumeric(left.traits) && isNumeric(right.traits))
                t = NUMBER;
            else
                t = OBJECT;
            coder->write(state, pc, code, t);
            state->pop();
            // An addition yields a string or a number or another real value, so the result is
            // non-null even when it is only typed Object.
            state->setType(state->sp(), t, true);
            return false;
        }
        case OP_subtract:
        case OP_multiply:
        case OP_divide:
        case OP_modulo:
            checkStack(2, 1);
            // The left operand is converted before the right one. Conversions can run script, so
            // the order is visible to the program.
            coerce(state->sp() - 1, NUMBER);
            coerce(state->sp(), NUMBER);
            coder->write(state, pc, code, NUMBER);
            state->pop();
            setResult(state->sp(), NUMBER);
            return false;
        case OP_lshift:
        case OP_rshift:
        case OP_bitand:
        case OP_bitor:
        case OP_bitxor:
        case OP_add_i:
        case OP_subtract_i:
        case OP_multiply_i:
        case OP_urshift:
            checkStack(2, 1);
            coerce(state->sp() - 1, INT);
            coerce(state->sp(), INT);
            coder->write(state, pc, code, nullptr);
            state->pop();
            // The operands of urshift are int like those of the others, but its result is
            // unsigned: -1 >>> 0 is 4294967295, which an int can't hold.
            setResult(state->sp(), opcode == OP_urshift ? UINT : INT);
            return false;
        case OP_equals:
        case OP_strictequals:
        case OP_instanceof:
        case OP_istypelate:
            checkStack(2, 1);
            coder->write(state, pc, code, nullptr);
            state->pop();
            setResult(state->sp(), BOOLEAN);
            return false;
        case OP_lessthan:
        case OP_lessequals:
        case OP_greaterthan:
        case OP_greaterequals: {
            checkStack(2, 1);
            Traits* left = state->peek(1).traits;
            Traits* right = state->peek(0).traits;
            // If both types are known and exactly one is numeric, the other side is converted to
            // Number up front: for int < String the String is converted. Two non-numeric operands
            // stay as they are, because two strings are compared as text, and so does a pair with
            // an untyped side.
            if (left && right && isNumeric(left) != isNumeric(right))
                coerce(isNumeric(left) ? state->sp() : state->sp() - 1, NUMBER);
            coder->write(state, pc, code, BOOLEAN);
            state->pop();
            setResult(state->sp(), BOOLEAN);
            return false;
        }
        case OP_istype: {
            checkStack(1, 1);
            Traits* t = resolveType(op.imm30);
            coder->write(state, pc, code, t);
            setResult(state->sp(), BOOLEAN);
            return false;
        }
        case OP_in:
            checkStack(2, 1);
            // The right operand, the object searched, must not be null. The name on the left isn't
            // checked.
            nullCheck(state->sp());
            coder->write(state, pc, code, nullptr);
            state->pop();
            setResult(state->sp(), BOOLEAN);
            return false;

        // ---- conversions and coercions
        case OP_convert_i:
        case OP_coerce_i:
        case OP_convert_u:
        case OP_coerce_u:
        case OP_convert_d:
        case OP_coerce_d:
        case OP_convert_b:
        case OP_coerce_b:
        case OP_coerce_s:
        case OP_coerce_o:
        case OP_coerce_a: {
            checkStack(1, 1);
            // Stays null for coerce_a, which makes the value untyped.
            Traits* t = nullptr;
            switch (opcode) {
                case OP_convert_i:
                case OP_coerce_i: t = INT; break;
                case OP_convert_u:
                case OP_coerce_u: t = UINT; break;
                case OP_convert_d:
                case OP_coerce_d: t = NUMBER; break;
                case OP_convert_b:
                case OP_coerce_b: t = BOOLEAN; break;
                case OP_coerce_s: t = STRING; break;
                case OP_coerce_o: t = OBJECT; break;
                default: break;
            }
            coder->write(state, pc, code, t);
            // Only the type changes; whatever was known about null before the conversion is kept.
            state->setType(state->sp(), t, state->peek().notNull);
            return false;
        }
        case OP_coerce: {
            checkStack(1, 1);
            // Resolving comes before the write, so a name that can't be resolved throws before
            // anything is written for this instruction.
            Traits* t = resolveType(op.imm30);
            coder->write(state, pc, code, t);
            state->setType(state->sp(), t, state->peek().notNull);
            return false;
        }
        case OP_convert_s:
        case OP_esc_xelem:
        case OP_esc_xattr:
            checkStack(1, 1);
            coder->write(state, pc, code, nullptr);
            // These conversions give a real string even for null, which convert_s turns into
            // "null". That is where they differ from coerce_s, which lets null through.
            state->setType(state->sp(), STRING, true);
            return false;
        case OP_convert_o:
        case OP_checkfilter:
            checkStack(1, 1);
            // The type stays as it was; the only thing gained is that the value is known to be
            // non-null afterwards.
            nullCheck(state->sp());
            coder->write(state, pc, code, nullptr);
            return false;
        case OP_astype: {
            checkStack(1, 1);
            Traits* t = resolveType(op.imm30);
            Traits* valueType = state->peek().traits;
            // If the static type is already a subtype, the test can't change the value, and null
            // stays null, so nothing is written. The entry also keeps its narrower type and its
            // notNull flag, which setResult would have given up.
            if (t && valueType && !Traits::isUnboxedOrAtom(t) && !Traits::isUnboxedOrAtom(valueType) &&
                valueType->isSubtypeOf(t))
                return false;
            coder->write(state, pc, code, t);
            // A failed test yields null, which an int or Boolean can't represent, so for such
            // types the result is widened to Object.
            setResult(state->sp(), widenForAs(t));
            return false;
        }
        case OP_astypelate: {
            checkStack(2, 1);
            Traits* classType = state->peek().traits;
            // The right operand is a class object, and itraits gives the type of its instances. If
            // the class isn't known statically, the result is untyped.
            Traits* t = classType && classType->itraits() ? widenForAs(classType->itraits()) : nullptr;
            coder->write(state, pc, code, t);
            state->pop();
            setResult(state->sp(), t);
            return false;
        }

        // ---- domain memory
        case OP_li8:
        case OP_li16: {
            checkStack(1, 1);
            const int fused = opcode == OP_li8 ? OP_sxi8 : OP_sxi16;
            // A load directly followed by the sign extension of the same width is written as one
            // combined opcode; li8 followed by sxi16 takes the plain path. nextpc is compared with
            // codeEnd first, so a load at the very end doesn't read past the code.
            if (nextpc < codeEnd && *nextpc == fused) {
                coerce(state->sp(), INT);
                coder->write(state, pc, opcode == OP_li8 ? OP_lix8 : OP_lix16, nullptr);
                setResult(state->sp(), INT);
                return false;
            }
            [[fallthrough]];
        }
        case OP_li32:
        case OP_sxi1:
        case OP_sxi8:
        case OP_sxi16:
            checkStack(1, 1);
            coerce(state->sp(), INT);
            coder->write(state, pc, code, nullptr);
            setResult(state->sp(), INT);
            return false;
        case OP_lf32:
        case OP_lf64:
            checkStack(1, 1);
            coerce(state->sp(), INT);
            coder->write(state, pc, code, nullptr);
            setResult(state->sp(), NUMBER);
            return false;
        case OP_si8:
        case OP_si16:
        case OP_si32:
        case OP_sf32:
        case OP_sf64:
            checkStack(2, 0);
            // The value to store lies under the address. The float stores take a Number and the
            // others an int; the address on top is an int in both groups.
            coerce(state->sp() - 1, opcode == OP_sf32 || opcode == OP_sf64 ? NUMBER : INT);
            coerce(state->sp(), INT);
            coder->write(state, pc, code, nullptr);
            state->pop(2);
            return false;

        // ---- object creation
        case OP_newobject: {
            // The operand counts name and value pairs. Doubling it in 64 bits keeps a huge count
            // from wrapping to a small one, and the comparison with the stack depth makes the
            // later casts to int32_t fit.
            const int64_t values = 2 * int64_t(op.imm30);
            if (values > state->stackDepth) verifyFailed(1024);
            checkStack(int32_t(values), 1);
            // The values are at the even positions from the top and the names at the odd ones:
            // with two pairs, peek(1) and peek(3) are names. These must already be typed String,
            // while the values may be of any type.
            for (int32_t i = 1; i < int32_t(values); i += 2) checkExactly(state->peek(i), STRING);
            coder->write(state, pc, code, nullptr);
            state->pop(int32_t(values));
            state->push(OBJECT, true);
            return false;
        }
        case OP_newarray:
            // Compared as unsigned before the cast, since an operand above the int32_t range would
            // turn into a negative pop count in checkStack.
            if (op.imm30 > uint32_t(state->stackDepth)) verifyFailed(1024);
            checkStack(int32_t(op.imm30), 1);
            coder->write(state, pc, code, nullptr);
            state->pop(int32_t(op.imm30));
            state->push(builtin(BUILTIN_array), true);
            return false;
        case OP_newfunction:
            checkStack(0, 1);
            // Method indices are zero-based, so index 0 is valid here, unlike in the constant
            // pools.
            if (op.imm30 >= pool->methods.length())
                verifyFailed(1027, core->uintToString(op.imm30), core->uintToString(pool->methods.length()));
            coder->writeWithOperand(state, pc, code, op.imm30, builtin(BUILTIN_function));
            state->push(builtin(BUILTIN_function), true);
            return false;
        case OP_newactivation: {
            checkStack(0, 1);
            // The method must have been flagged as needing an activation object; the activation
            // traits are asked for only after that.
            if (!(info->flags & MethodInfo::NEED_ACTIVATION)) verifyFailed(1113);
            Traits* t = info->activationTraits();
            if (!t) verifyFailed(1107);
            // The activation object's slots have to be laid out before the writer gets its type.
            t->resolveSignatures(toplevel);
            coder->write(state, pc, code, t);
            state->push(t, true);
            return false;
        }
        case OP_newcatch: {
            checkStack(0, 1);
            ExceptionHandlerTable* table = info->handlerTable();
            // A handler that does not exist is a corrupt operand.
            if (!table || op.imm30 >= uint32_t(table->exception_count)) verifyFailed(1107);
            // Each handler has its own scope type, so the pushed object is typed by the handler
            // that the operand selects.
            Traits* t = table->exceptions[op.imm30].scopeTraits;
            coder->write(state, pc, code, t);
            state->push(t, true);
            return false;
        }
        case OP_newclass: {
            checkStack(1, 1);
            if (op.imm30 >= pool->classes.length())
                verifyFailed(1060, core->uintToString(op.imm30), core->uintToString(pool->classes.length()));
            Traits* classTraits = pool->classes.get(op.imm30);
            // The operand is the base class. It is converted to Class, and the new class object,
            // typed with its own class traits, then takes its place on the stack.
            coerce(state->sp(), builtin(BUILTIN_class));
            coder->writeWithOperand(state, pc, code, op.imm30, classTraits);
            state->setType(state->sp(), classTraits, true);
            return false;
        }
        case OP_applytype:
            // One value more than the operand is needed, as the type being applied lies under its
            // arguments. With 2 arguments the depth must be at least 3, so equality fails too. It
            // also keeps the + 1 below from overflowing.
            if (op.imm30 >= uint32_t(state->stackDepth)) verifyFailed(1024);
            checkStack(int32_t(op.imm30) + 1, 1);
            coder->write(state, pc, code, nullptr);
            state->pop(int32_t(op.imm30) + 1);
            // The resulting type is only known at run time, so the value is untyped, yet it is
            // marked non-null.
            state->push(nullptr, true);
            return false;

        // ---- XML and debugging
        case OP_dxns:
            // Setting the default XML namespace is allowed only in methods that carry the matching
            // flag. dxnslate, which takes the namespace from the stack, has the same condition.
            if (!(info->flags & MethodInfo::SETS_DXNS)) verifyFailed(1015, info->getMethodName());
            checkPoolIndex(op.imm30, pool->stringCount);
            coder->write(state, pc, code, nullptr);
            return false;
        case OP_dxnslate:
            checkStack(1, 0);
            if (!(info->flags & MethodInfo::SETS_DXNS)) verifyFailed(1015, info->getMethodName());
            coder->write(state, pc, code, nullptr);
            state->pop();
            return false;
        case OP_debug:
            // The operand is a string index only for kind 1; with another kind it isn't tested as
            // one.
            if (op.imm8 == 1) checkPoolIndex(op.imm30, pool->stringCount);
            coder->write(state, pc, code, nullptr);
            return false;
        case OP_debugline:
            coder->write(state, pc, code, nullptr);
            return false;
        case OP_debugfile:
            checkPoolIndex(op.imm30, pool->stringCount);
            coder->write(state, pc, code, nullptr);
            return false;

        default:
            // Opcodes without a case above are handed on with their operands, and the answer on
            // whether control goes on to the next instruction is passed back unchanged.
            return verifyNamedInstruction(pc, opcode, op);
    }
}

}  // namespace corvex
