/*
 * Sits in the writer chain and watches the instructions go past while passing them on. Each write
 * first checks the values the instruction is about to read, against the stack as it stands before
 * the instruction; instructionVerified then looks at the stack after it and marks a slot that has
 * just received the array. Property reads are settled by qualifies, which the owner of the tracker
 * has to ask. The shared state is one byte per frame slot and a count of those set. Once the
 * analysis is disabled nothing here enables it again, but forwarding goes on.
 */
#include "vm/exec/RestArrayUseTracker.h"

#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/MethodSignature.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/Namespace.h"
#include "vm/exec/OpcodeInfo.h"
#include "vm/exec/PoolObject.h"

namespace corvex {

// Local 0 is the receiver and the parameters follow it, so with two parameters the array lives in
// local 3.
RestArrayUseTracker::RestArrayUseTracker(CodeWriter* next, MethodInfo* info, const MethodSignature* ms,
                                         StackTop stackTop)
    : CodeWriter(next),
      core(info->pool()->core),
      info(info),
      pool(info->pool()),
      frameSize(ms->frameSize),
      restLocal(ms->paramCount + 1),
      stackTop(stackTop) {
    const uint32_t f = info->flags;
    const bool hasArray =
        (f & MethodInfo::NEED_REST) || ((f & MethodInfo::NEED_ARGUMENTS) && (f & MethodInfo::ALL_UNTYPED));
    // A frame the verifier refuses gets no marks of that size.
    if (!hasArray || core->debugger || frameSize <= 0 || frameSize >= MethodSignature::kFrameSizeLimit) return;
    // An early return above leaves the tracker disabled with no marks at all, so every index then
    // reads as unmarked.
    enabled = true;
    marks.assign(size_t(frameSize), 0);
}

// The enabled flag is kept on purpose: a method ruled out in an earlier pass stays ruled out.
// Marks left over from that pass would refer to stack contents that no longer exist.
void RestArrayUseTracker::startPass(CodeWriter* chain) {
    next = chain;
    marks.assign(marks.size(), 0);
    liveMarks = 0;
}

// Indices outside the frame answer false, so callers may probe below the top without a check of
// their own.
bool RestArrayUseTracker::isMarked(int32_t index) const {
    return index >= 0 && index < int32_t(marks.size()) && marks[size_t(index)];
}

void RestArrayUseTracker::setMark(int32_t index) {
    // A slot that is already marked returns early, so liveMarks stays equal to the number of set
    // bytes. The block and branch checks look only at that count.
    if (index < 0 || index >= int32_t(marks.size()) || marks[size_t(index)]) return;
    marks[size_t(index)] = 1;
    liveMarks++;
}

void RestArrayUseTracker::clearMark(int32_t index) {
    if (!isMarked(index)) return;
    marks[size_t(index)] = 0;
    liveMarks--;
}

// ---- operands

RestArrayUseTracker::Operands RestArrayUseTracker::operandsAt(const uint8_t* pc, uint32_t opcode, Operands given) {
    if (!pc || *pc != opcode) return given;
    // Nothing is read past an instruction without operands: it may end the code.
    if (opcodeInfo[opcode].operandCount <= 0) return {};
    uint32_t imm30 = 0, imm30b = 0;
    int32_t imm24 = 0, imm8 = 0;
    AvmCore::readOperands(&pc, &imm30, &imm24, &imm30b, &imm8);
    // For a callproperty of name 5 with two arguments this gives {5, 2}: the name index first, the
    // argument count second.
    return {imm30, imm30b};
}

// Each run-time part is one more value on the stack, so the answer is 0, 1 or 2. An index outside
// the pool counts as having none and is not parsed.
int32_t RestArrayUseTracker::runtimeNameParts(uint32_t multinameIndex) const {
    if (multinameIndex == 0 || multinameIndex >= uint32_t(pool->multinameCount)) return 0;
    Multiname m;
    pool->parseMultiname(m, multinameIndex);
    return ((m.flags & Multiname::RTNS) ? 1 : 0) + ((m.flags & Multiname::RTNAME) ? 1 : 0);
}

// Once something else may be stored in the array's local, a later getlocal of it no longer means
// the array, so such a write ends the analysis.
bool RestArrayUseTracker::writesRestLocal(uint32_t opcode, const Operands& operands) const {
    const uint32_t rest = uint32_t(restLocal);
    switch (opcode) {
        case OP_setlocal:
        case OP_kill:
        case OP_inclocal:
        case OP_declocal:
        case OP_inclocal_i:
        case OP_declocal_i:
            return operands.first == rest;
        case OP_setlocal0:
        case OP_setlocal1:
        case OP_setlocal2:
        case OP_setlocal3:
            // The short forms are numbered in sequence: setlocal2 gives 2, which matches when the
            // method has one parameter.
            return opcode - OP_setlocal0 == rest;
        // hasnext2 updates both of its locals, the object and the index.
        case OP_hasnext2:
            return operands.first == rest || operands.second == rest;
        default:
            return false;
    }
}

// The count is 64 bits wide because operands come straight from the code, and doubling a large one
// would overflow 32 bits.
int64_t RestArrayUseTracker::valuesRead(uint32_t opcode, const Operands& operands) const {
    const int64_t argc = operands.second;
    switch (opcode) {
        // A value popped or stored elsewhere leaves its slot: were the array among them,
        // its mark would pass to whatever is pushed there next.
        case OP_pop:
        case OP_setlocal:
        case OP_setlocal0:
        case OP_setlocal1:
        case OP_setlocal2:
        case OP_setlocal3:
        case OP_throw:
        case OP_dxnslate:
        case OP_iftrue:
        case OP_iffalse:
        case OP_lookupswitch:
        case OP_pushwith:
        // dup leaves its value where it is but still counts as a read: the copy would hold the
        // array in a slot without a mark.
        case OP_dup:
        case OP_pushscope:
        case OP_li8:
        case OP_li16:
        case OP_li32:
        case OP_lf32:
        case OP_lf64:
        case OP_returnvalue:
        case OP_sxi1:
        case OP_sxi8:
        case OP_sxi16:
        case OP_newclass:
        case OP_getslot:
        case OP_setglobalslot:
        case OP_convert_s:
        case OP_esc_xelem:
        case OP_esc_xattr:
        case OP_convert_i:
        case OP_convert_u:
        case OP_convert_d:
        case OP_convert_b:
        case OP_convert_o:
        case OP_checkfilter:
        case OP_coerce:
        case OP_coerce_b:
        case OP_coerce_a:
        case OP_coerce_i:
        case OP_coerce_d:
        case OP_coerce_s:
        case OP_astype:
        case OP_coerce_u:
        case OP_coerce_o:
        case OP_negate:
        case OP_increment:
        case OP_decrement:
        case OP_typeof:
        case OP_not:
        case OP_bitnot:
        case OP_increment_i:
        case OP_decrement_i:
        case OP_negate_i:
            return 1;
        case OP_ifnlt:
        case OP_ifnle:
        case OP_ifngt:
        case OP_ifnge:
        case OP_nextname:
        case OP_hasnext:
        case OP_nextvalue:
        // swap counts for a similar reason, since the marks do not move along with the values.
        case OP_swap:
        case OP_si8:
        case OP_si16:
        case OP_si32:
        case OP_sf32:
        case OP_sf64:
        case OP_setslot:
        case OP_astypelate:
        case OP_add_i:
        case OP_subtract_i:
        case OP_multiply_i:
            return 2;
        case OP_getsuper:
        case OP_getdescendants:
        case OP_deleteproperty:
            // The receiver plus any run-time name parts; a deleteproperty whose name comes from
            // the stack reads 2.
            return 1 + runtimeNameParts(operands.first);
        case OP_setsuper:
        case OP_setproperty:
        case OP_initproperty:
            // As above, with the value to be stored on top.
            return 2 + runtimeNameParts(operands.first);
        case OP_call:
            // The function and its receiver lie below the arguments, so a call with 3 arguments
            // reads 5 values.
            return int64_t(operands.first) + 2;
        case OP_construct:
        case OP_constructsuper:
        case OP_applytype:
            return int64_t(operands.first) + 1;
        case OP_callmethod:
        case OP_callstatic:
            return argc + 1;
        case OP_callsuper:
        case OP_callproperty:
        case OP_constructprop:
        case OP_callproplex:
        case OP_callsupervoid:
        case OP_callpropvoid:
            return argc + 1 + runtimeNameParts(operands.first);
        case OP_newobject:
            // Each property takes a name and a value.
            return 2 * int64_t(operands.first);
        case OP_newarray:
            return operands.first;
        case OP_findpropstrict:
        case OP_findproperty:
            return runtimeNameParts(operands.first);
        default:
            // These two range tests depend on the numbering of the opcodes: the comparing branches
            // and the binary operators each form a run.
            if (opcode >= OP_ifeq && opcode <= OP_ifstrictne) return 2;
            if (opcode >= OP_add && opcode <= OP_in) return 2;
            // Opcodes not covered above count as reading nothing. getproperty is among them,
            // because qualifies deals with its marks.
            return 0;
    }
}

// ---- the analysis

void RestArrayUseTracker::consume(int32_t top, uint32_t opcode, const Operands& operands) {
    if (!enabled) return;
    // This comes before the liveMarks test because overwriting the local matters even when the
    // array is nowhere on the stack.
    if (writesRestLocal(opcode, operands)) {
        disable();
        return;
    }
    if (liveMarks == 0) return;
    const int64_t count = valuesRead(opcode, operands);
    // With the top at 7, a callproperty with two arguments and a plain name reads three values, in
    // slots 7, 6 and 5. The bound on top - i stops an oversized count at the start of the frame.
    for (int64_t i = 0; i < count && top - i >= 0; i++) {
        if (isMarked(int32_t(top - i))) {
            disable();
            return;
        }
    }
}

void RestArrayUseTracker::verified(int32_t top, uint32_t opcode, const Operands& operands) {
    if (!enabled) return;
    // Both the general and the short form of getlocal push the array, which is then in the new top
    // slot.
    if ((opcode == OP_getlocal && operands.first == uint32_t(restLocal)) ||
        (opcode >= OP_getlocal0 && opcode <= OP_getlocal3 && int32_t(opcode - OP_getlocal0) == restLocal)) {
        setMark(top);
    } else if (isBranchOpcode(int(opcode)) || opcode == OP_throw || opcode == OP_returnvoid ||
               opcode == OP_returnvalue) {
        // Marks are followed through straight-line code only, so the array may not still be on the
        // stack when control leaves it.
        if (liveMarks) disable();
    }
}

void RestArrayUseTracker::enterBlock() {
    if (enabled && liveMarks) disable();
}

namespace {

bool namesPublicly(const Multiname& m) {
    // For a namespace set one public member is enough. A namespace supplied at run time is unknown
    // here and counts as not public.
    if (m.flags & Multiname::NSSET) {
        const NamespaceSet* set = m.getNsset();
        return set && set->containsPublic();
    }
    if (m.flags & Multiname::RTNS) return false;
    const Namespace* ns = m.getNamespace();
    return ns && ns->isPublic();
}

}  // namespace

bool RestArrayUseTracker::qualifies(int32_t top, const Multiname& name, int32_t n) {
    if (!enabled) return false;
    const int32_t parts = ((name.flags & Multiname::RTNS) ? 1 : 0) + ((name.flags & Multiname::RTNAME) ? 1 : 0);
    // Here the array itself serves as the name or namespace of the read, as in o[rest], which
    // needs the real object.
    if (parts > 0 && (isMarked(top) || (parts == 2 && isMarked(top - 1)))) {
        disable();
        return false;
    }
    // With n = 1 the receiver is the top itself; with one run-time name part n is 2 and the
    // receiver lies one below.
    const int32_t receiver = top - (n - 1);
    if (!isMarked(receiver)) return false;
    // The read pops the receiver and its result may land in the same slot, so a mark left here
    // would wrongly follow the result.
    clearMark(receiver);
    // An attribute read (rest.@length, rest.@[i]) is no element or length read.
    bool ok = false;
    if (!(name.flags & Multiname::ATTR) && namesPublicly(name)) {
        // A name taken from the stack is accepted whatever its value will be, as in rest[i]. A
        // fixed name qualifies only if it is "length".
        if (name.flags & Multiname::RTNAME) ok = true;
        else ok = name.name && name.name->equalsLatin1("length");
    }
    if (!ok) disable();
    return ok && enabled;
}

// ---- the writer operations

bool RestArrayUseTracker::qualifies(const FrameState* state, const Multiname& name, int32_t n) {
    return enabled && qualifies(stackTop(state), name, n);
}

void RestArrayUseTracker::write(const FrameState* state, const uint8_t* pc, uint32_t opcode, Traits* type) {
    // This has to run before the call is forwarded, while the top of the stack is still the first
    // value the instruction reads.
    if (enabled) consume(stackTop(state), opcode, operandsAt(pc, opcode, {}));
    next->write(state, pc, opcode, type);
}

void RestArrayUseTracker::writeWithOperand(const FrameState* state, const uint8_t* pc, uint32_t opcode,
                                           uint32_t operand, Traits* type) {
    // The operand passed in is used when the opcode was rewritten and the bytes at pc describe
    // another instruction.
    if (enabled) consume(stackTop(state), opcode, operandsAt(pc, opcode, {operand, 0}));
    next->writeWithOperand(state, pc, opcode, operand, type);
}

void RestArrayUseTracker::writeWithTwoOperands(const FrameState* state, const uint8_t* pc, uint32_t opcode,
                                               uint32_t operand1, uint32_t operand2, Traits* type) {
    if (enabled) consume(stackTop(state), opcode, operandsAt(pc, opcode, {operand1, operand2}));
    next->writeWithTwoOperands(state, pc, opcode, operand1, operand2, type);
}

void RestArrayUseTracker::writeDirectCall(const FrameState* state, const uint8_t* pc, uint32_t opcode,
                                          MethodInfo* callee, int32_t id, uint32_t argc, Traits* returnType) {
    if (enabled) {
        Operands operands = operandsAt(pc, opcode, {uint32_t(id), argc});
        // The argument count given by the caller overrides whatever was read from the code, since
        // it decides how many slots are checked.
        operands.second = argc;
        consume(stackTop(state), opcode, operands);
    }
    next->writeDirectCall(state, pc, opcode, callee, id, argc, returnType);
}

void RestArrayUseTracker::instructionVerified(const FrameState* state, const uint8_t* pc, uint32_t opcode) {
    // No operands are passed with this call, so a getlocal finds its local number only through the
    // code at pc.
    if (enabled) verified(stackTop(state), opcode, operandsAt(pc, opcode, {}));
    next->instructionVerified(state, pc, opcode);
}

void RestArrayUseTracker::beginBlock(const FrameState* state) {
    enterBlock();
    next->beginBlock(state);
}

}  // namespace corvex
