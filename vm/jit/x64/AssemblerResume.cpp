// Lowering of the interrupt check's resumable branch: brsavpc saves where to resume and
// leaves for its label, pushstate and popstate keep every general register around the work
// done there, and restorepc resumes after the brsavpc. Sequences are written last
// instruction first, as all code is.
#include "base/DebugAssert.h"
#include "vm/jit/x64/Assembler.h"

namespace corvex {

namespace {

// The registers pushstate saves in push order; rbx stands in rsp's place, which is not
// saved (popstate's pops must not move the stack pointer).
constexpr int kStateOrder[16] = {RAX, RCX, RDX, RBX, RBX, RBP, RSI, RDI, R8, R9, R10, R11, R12, R13, R14, R15};
constexpr int32_t kStatePad = 32;
// What a taken brsavpc leaves on the stack: its pad and the pushed resume address.
constexpr int8_t kSavedWords = 16;
// The bytes between the pushed address and the addq that resumes: je rel8 and the far jump.
constexpr int8_t kResumeDistance = 16;

}  // namespace

void Assembler::lowerSavePc(LirIns* ins) {
    LirIns* label = ins->branchTarget();
    LabelState* s = labelState(label);
    // The label lies below (it is placed first in the backward walk).
    if (!s || !s->address) return decline(ins);
    RegisterState saved = s->regs;
    mergeUnion(saved);
    uint8_t* target = labelState(label)->address;
    // In execution order: subq rsp, 8; cmpl c, 0; call next (pushes the address of the je);
    // je resume; jmp target (the 14-byte far form); resume: addq rsp, 16.
    ensureRoom(48);
    alu64Imm8(X64Alu::Add, RSP, kSavedWords);
    uint8_t* resume = m_code;
    farJump(target, "jmp");
    // A skip within this sequence, of a fixed length: short even under the long-branch
    // switch, which is about reaches into other code.
    const bool longBranches = m_longBranches;
    m_longBranches = false;
    jcc(X64Cond::E, resume);
    m_longBranches = longBranches;
    KESTREL_DEBUG_ASSERT(resume - m_code == kResumeDistance);
    callNext();
    const int rc = getRegisterFor(ins->condition(), regs::kGeneral & regs::kManaged);
    alu32Imm8(X64Alu::Cmp, rc, 0);
    alu64Imm8(X64Alu::Sub, RSP, 8);
}

void Assembler::lowerRestorePc() {
    // In execution order: addq [rsp], 16 (the pushed address, moved past je and the far
    // jump onto the brsavpc's addq); jmp [rsp].
    dropAllRegisters();
    jmpStackTop();
    addqMemImm8(0, RSP, kResumeDistance);
}

void Assembler::lowerPushState() {
    // In execution order: the sixteen pushes, then subq rsp, 32.
    alu64Imm(X64Alu::Sub, RSP, kStatePad);
    for (int i = 15; i >= 0; --i) push(kStateOrder[i]);
}

void Assembler::lowerPopState() {
    // In execution order: addq rsp, 32, then the pops in the reverse order of the pushes.
    for (int i = 0; i < 16; ++i) pop(kStateOrder[i]);
    alu64Imm(X64Alu::Add, RSP, kStatePad);
}

}  // namespace corvex
