/*
 * Follows a method body's control flow over a work list to find its greatest stack and scope
 * heights. computeStackHeights keeps the heights found before each instruction, asks effectOf what
 * the instruction takes and leaves, and passes the result on to branch targets, handlers and the
 * next instruction. An instruction is queued only when first reached, so the walk ends even when
 * the code loops; later arrivals only have to agree. registersUsed is independent of that walk and
 * scans the list in order, so it also counts registers named in unreachable code.
 */
#include "tools/abcasm/StackAnalysis.h"

#include <algorithm>
#include <deque>

#include "tools/abcasm/AsmError.h"
#include "vm/exec/OpcodeInfo.h"

namespace abcasm {

using namespace corvex;

namespace {

struct Effect {
    int64_t pops = 0;
    int64_t pushes = 0;
    int scope = 0;      // change of the scope stack
    bool ends = false;  // control does not reach the next instruction
};

// An absent operand reads as 0, so effectOf then counts no arguments instead of reading past the
// end of values.
int64_t arg(const CodeInstruction& in, size_t i) { return i < in.values.size() ? in.values[i] : 0; }

// Three steps whose order matters: the switch takes the opcodes with their own shape, the ranges
// take the comparisons and binary operators, and the opcode table decides the rest. Pops and
// pushes stay separate because a net change would hide an underflow.
Effect effectOf(const CodeInstruction& in) {
    // Runtime parts of a multiname lie on the stack with the receiver, so they add to the pops.
    // The caller has already refused -1.
    const int64_t rt = in.runtimeNameParts;
    switch (in.opcode) {
        case OP_throw:
        case OP_returnvalue: return {1, 0, 0, true};
        case OP_returnvoid:
        case OP_jump: return {0, 0, 0, true};
        case OP_lookupswitch: return {1, 0, 0, true};
        case OP_iftrue:
        case OP_iffalse:
        case OP_dxnslate:
        case OP_pop:
        case OP_setlocal:
        case OP_setlocal0:
        case OP_setlocal1:
        case OP_setlocal2:
        case OP_setlocal3:
        case OP_setglobalslot: return {1, 0};
        case OP_pushscope:
        case OP_pushwith: return {1, 0, 1};
        case OP_popscope: return {0, 0, -1};
        case OP_dup: return {1, 2};
        case OP_swap: return {2, 2};
        case OP_getsuper:
        case OP_getproperty:
        case OP_deleteproperty:
        case OP_getdescendants: return {1 + rt, 1};
        case OP_setsuper:
        case OP_setproperty:
        case OP_initproperty: return {2 + rt, 0};
        case OP_findpropstrict:
        case OP_findproperty:
        case OP_finddef:
        case OP_getlex: return {rt, 1};
        // The arguments plus the function and its receiver: two arguments pop 4 values and push 1.
        case OP_call: return {arg(in, 0) + 2, 1};
        case OP_construct: return {arg(in, 0) + 1, 1};
        case OP_constructsuper: return {arg(in, 0) + 1, 0};
        // From here to callpropvoid the argument count is operand 1. A callproperty with two
        // arguments and one runtime name part pops 2 + 1 + 1 = 4.
        case OP_callmethod:
        case OP_callstatic: return {arg(in, 1) + 1, 1};
        case OP_callsuper:
        case OP_callproperty:
        case OP_callproplex:
        case OP_constructprop: return {arg(in, 1) + 1 + rt, 1};
        case OP_callsupervoid:
        case OP_callpropvoid: return {arg(in, 1) + 1 + rt, 0};
        case OP_applytype: return {arg(in, 0) + 1, 1};
        // Each property takes a name and a value, so a count of 3 pops 6.
        case OP_newobject: return {2 * arg(in, 0), 1};
        case OP_newarray: return {arg(in, 0), 1};
        case OP_getslot: return {1, 1};
        case OP_setslot: return {2, 0};
        case OP_newclass: return {1, 1};
        case OP_nextname:
        case OP_nextvalue:
        case OP_hasnext:
        case OP_astypelate: return {2, 1};
        case OP_si8:
        case OP_si16:
        case OP_si32:
        case OP_sf32:
        case OP_sf64: return {2, 0};
        default: break;
    }
    // jump, iftrue and iffalse have opcodes inside this range but compare no pair of values, so
    // the switch above must catch them first.
    if (in.opcode >= OP_ifnlt && in.opcode <= OP_ifstrictne) return {2, 0};
    // istype is left out because its type is an operand in the code, not a second stack value.
    if ((in.opcode >= OP_add && in.opcode <= OP_in && in.opcode != OP_istype) ||
        (in.opcode >= OP_add_i && in.opcode <= OP_multiply_i))
        return {2, 1};
    // What is left either pushes one value from nothing, changes the top in place, or
    // leaves the stack alone; the opcode table's usual effect tells which.
    int8_t usual = opcodeInfo[in.opcode].stackEffect;
    // Only the sign of the table's effect is used. An opcode that grows the stack but also needs a
    // value, such as dup, must therefore have its own case above.
    if (usual > 0) return {0, 1};
    // Zero is ambiguous: nop needs nothing, while a conversion replaces the top. The final height
    // is the same, but {1, 1} lets the underflow check catch a conversion on an empty stack. An
    // opcode that touches no stack value belongs in this list.
    if (usual == 0) {
        switch (in.opcode) {
            case OP_bkpt: case OP_nop: case OP_kill: case OP_label: case OP_inclocal: case OP_declocal:
            case OP_inclocal_i: case OP_declocal_i: case OP_dxns: case OP_debug: case OP_debugline:
            case OP_debugfile: case OP_bkptline: case OP_timestamp:
                return {0, 0};
            default:
                return {1, 1};
        }
    }
    return {1, 0};
}

// Heights before an instruction runs. A negative stack doubles as the mark for "not reached", and
// scope means nothing until then.
struct Height {
    int64_t stack = -1;  // -1: not reached
    int64_t scope = 0;
};

[[noreturn]] void fail(const CodeInstruction& in, const std::string& what) {
    throw AsmError(in.file ? *in.file : std::string(), in.line, in.column,
                   what + "; the heights cannot be computed, give .maxstack and .maxscope");
}

}  // namespace

// Empty code gives 0 and 0. Scope heights count from zero at the entry, so scopes that exist
// before it are not included.
StackHeights computeStackHeights(const std::vector<CodeInstruction>& code, const std::vector<CodeHandler>& handlers) {
    StackHeights result;
    if (code.empty()) return result;
    std::vector<Height> at(code.size());
    std::deque<size_t> work;
    // Records the heights at which a path arrives. The first arrival sets them and queues the
    // target; a later one must match exactly and queues nothing. A target past the end is reported
    // at the instruction that leads there, a mismatch at the target itself.
    auto reach = [&](size_t target, int64_t stack, int64_t scope, const CodeInstruction& from) {
        if (target >= code.size()) fail(from, "a path runs past the end of the code");
        Height& h = at[target];
        if (h.stack < 0) {
            h.stack = stack;
            h.scope = scope;
            work.push_back(target);
            return;
        }
        // With getlocal0, iftrue a, pushnull, a: returnvoid, the branch arrives at a with stack 0
        // and the path through pushnull with 1, so the body is refused.
        if (h.stack != stack || h.scope != scope)
            fail(code[target],
                 "paths join here with different heights (stack " + std::to_string(h.stack) + " and " +
                     std::to_string(stack) + ", scope " + std::to_string(h.scope) + " and " + std::to_string(scope) +
                     ")");
    };
    at[0] = {0, 0};
    work.push_back(0);
    int64_t maxStack = 0, maxScope = 0;
    while (!work.empty()) {
        size_t i = work.front();
        work.pop_front();
        const CodeInstruction& in = code[i];
        Height h = at[i];
        // Raw bytes are refused only here, when a path reaches them; unreached ones do not matter.
        if (in.raw) fail(in, "raw bytes on a reachable path");
        if (in.runtimeNameParts < 0) fail(in, "the multiname operand is not an entry of this block");
        // An exception handler starts with the exception alone on the stack and an empty
        // local scope stack.
        for (const CodeHandler& hd : handlers) {
            // The range is half open. Whatever the heights at the covered instruction, the handler
            // is entered with 1 and 0, so repeated arrivals from one range agree, but normal flow
            // into the target must bring those same heights.
            if (i >= hd.from && i < hd.to) {
                maxStack = std::max<int64_t>(maxStack, 1);
                reach(hd.target, 1, 0, in);
            }
        }
        Effect e = effectOf(in);
        // Tests what is taken, not the net change: swap leaves the height alone but is still
        // refused with one value on the stack.
        if (h.stack < e.pops) fail(in, "the operand stack underflows");
        if (h.scope + e.scope < 0) fail(in, "the scope stack underflows");
        int64_t stack = h.stack - e.pops + e.pushes;
        int64_t scope = h.scope + e.scope;
        // This bound also keeps the casts to uint32_t at the end exact.
        if (stack > 0x3FFFFFFF || scope > 0x3FFFFFFF) fail(in, "the stack grows without bound");
        maxStack = std::max({maxStack, h.stack, stack});
        maxScope = std::max({maxScope, h.scope, scope});
        for (size_t t : in.targets) reach(t, stack, scope, in);
        // For the last instruction i + 1 is the code size, so a body that does not end in a
        // return, throw or jump fails in reach.
        if (!e.ends) reach(i + 1, stack, scope, in);
    }
    result.maxStack = uint32_t(maxStack);
    result.maxScope = uint32_t(maxScope);
    return result;
}

uint32_t registersUsed(const std::vector<CodeInstruction>& code) {
    int64_t highest = -1;
    for (const CodeInstruction& in : code) {
        // The operands of raw bytes are not decoded, so registers they use are not counted.
        if (in.raw) continue;
        switch (in.opcode) {
            case OP_getlocal:
            case OP_setlocal:
            case OP_kill:
            case OP_inclocal:
            case OP_declocal:
            case OP_inclocal_i:
            case OP_declocal_i:
                highest = std::max(highest, arg(in, 0));
                break;
            // hasnext2 names two registers, and either may be the higher.
            case OP_hasnext2:
                highest = std::max({highest, arg(in, 0), arg(in, 1)});
                break;
            case OP_getlocal0: case OP_getlocal1: case OP_getlocal2: case OP_getlocal3:
                // The short forms carry the register in the opcode: getlocal3 gives 3, so four
                // registers are needed.
                highest = std::max<int64_t>(highest, in.opcode - OP_getlocal0);
                break;
            case OP_setlocal0: case OP_setlocal1: case OP_setlocal2: case OP_setlocal3:
                highest = std::max<int64_t>(highest, in.opcode - OP_setlocal0);
                break;
            default:
                break;
        }
    }
    return uint32_t(highest + 1);
}

}  // namespace abcasm
