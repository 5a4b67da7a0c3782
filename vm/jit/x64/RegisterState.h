// Which LIR value lives in which register, and the 4-byte stack slots below the frame pointer.
// The assembler walks the LIR backwards, so a value gets its register at its last use and
// gives it up at its definition.
#pragma once

#include <cstdint>

#include "vm/jit/lir/LirIns.h"

namespace corvex {

using RegisterSet = uint32_t;

namespace regs {
constexpr RegisterSet kGeneral = 0x0000FFFFu;
constexpr RegisterSet kXmm = 0xFFFF0000u;
// Every register but rsp (stack pointer) and rbp (frame pointer).
constexpr RegisterSet kManaged = ~((1u << 4) | (1u << 5));
constexpr RegisterSet kCalleeSaved = 0xF008u;  // rbx, r12-r15
// Every register but rsp can be a memory operand's base (r12 takes a SIB byte, as rsp would).
constexpr RegisterSet kBaseCapable = 0xFFEFu;
// Registers whose low byte a store can name without a REX prefix trap.
constexpr RegisterSet kByteStorable = 0xFF0Fu;
constexpr int kArgRegisters[6] = {7, 6, 2, 1, 8, 9};       // rdi, rsi, rdx, rcx, r8, r9
constexpr int kSavedRegisters[5] = {3, 12, 13, 14, 15};    // rbx, r12-r15
inline RegisterSet bit(int r) { return 1u << r; }
inline int lowest(RegisterSet s) { return __builtin_ctz(s); }
}  // namespace regs

class Assembler;

struct RegisterState {
    LirIns* active[32] = {};
    int32_t usePriority[32] = {};
    RegisterSet free = 0;
    RegisterSet managed = 0;
    int32_t priorityCounter = 0;
    Assembler* owner = nullptr;

    void init(Assembler* a) {
        *this = RegisterState();
        owner = a;
        free = managed = regs::kManaged;
    }
    void add(LirIns* value, int r);
    // A register of allowed for value, evicting a victim when none is free.
    int allocate(LirIns* value, RegisterSet allowed);
    void retire(int r);  // forgets r's value, no code
    RegisterSet activeSet() const { return managed & ~free; }
};

struct SpillSlots {
    static constexpr int kSlots = 4096;
    uint32_t highest = 0;
    LirIns* owner[kSlots] = {};

    // Highest index of a run reserved for value, or 0 when the area is full.
    int reserve(LirIns* value);
    static int slotsFor(const LirIns* value);
};

// Registers a value prefers, by its opcode (empty when it has no preference).
RegisterSet resultRegisterHint(const LirIns* value);

}  // namespace corvex
