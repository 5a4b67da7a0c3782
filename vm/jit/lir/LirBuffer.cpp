/*
 * Lays instructions end to end in arena chunks, each with its operand words below an eight-byte
 * header, so that an instruction's pointer is the address of its header. The emit methods take
 * room through make, which clears it and sets the header, and then fill in the operand words. Skip
 * instructions tie the chunks together, and previousIns follows them when a reader walks
 * backwards.
 */
#include "vm/jit/lir/LirBuffer.h"

#include <cstring>

#include "base/DebugAssert.h"

namespace corvex {

LirBuffer::LirBuffer(Arena* a) : arena(a) {
    m_next = reinterpret_cast<uintptr_t>(arena->allocate(kChunkBytes));
    m_limit = m_next + kChunkBytes;
}

// linkHeader is the header address of the last instruction in the old chunk. The skip takes the
// first 16 bytes of the new one, its header at chunk + 8, which leaves 7984 bytes for
// instructions.
void LirBuffer::newChunk(uintptr_t linkHeader) {
    uintptr_t chunk = reinterpret_cast<uintptr_t>(arena->allocate(kChunkBytes));
    // Every chunk but the first starts with a skip back to the previous chunk's last instruction.
    auto* skip = reinterpret_cast<LirIns*>(chunk + 8);
    skip->initHeader(LIR_skip);
    skip->setOprnd(1, reinterpret_cast<LirIns*>(linkHeader));
    m_next = chunk + 16;
    m_limit = chunk + kChunkBytes;
    insCount += 1;
}

uintptr_t LirBuffer::makeRoom(size_t n) {
    // Instructions end with their header, so m_next - 8 is the last one written. At offset 7984, a
    // request for 24 bytes would reach 8008 and goes to a new chunk, while one for 16 ends at 8000
    // and still fits. The room is not checked again after the change, so n must not exceed 7984.
    if (m_next + n > m_limit) newChunk(m_next - 8);
    uintptr_t result = m_next;
    m_next += n;
    insCount += 1;
    // An instruction that fills the chunk exactly: the next chunk starts now.
    if (m_next >= m_limit) newChunk(m_next - 8);
    return result;
}

LirIns* LirBufferWriter::make(LirOpcode op, size_t bytes) {
    uintptr_t start = m_buffer->makeRoom(bytes);
    // Operand words that an emit method leaves unset read as zero.
    std::memset(reinterpret_cast<void*>(start), 0, bytes);
    auto* ins = reinterpret_cast<LirIns*>(start + bytes - 8);
    ins->initHeader(op);
    return ins;
}

LirIns* LirBufferWriter::makeImm(LirOpcode op, size_t bytes, bool blind) {
    LirIns* ins = make(op, bytes);
    // The flag needs both the caller's request and the configuration bit, which is looked up again
    // for each constant.
    if (blind && blinding()) ins->setFlag(LirIns::kBlindBit, true);
    return ins;
}

LirIns* LirBufferWriter::emit0(LirOpcode op) { return make(op, 8); }

LirIns* LirBufferWriter::emit1(LirOpcode op, LirIns* a) {
    LirIns* ins = make(op, 16);
    ins->setOprnd(1, a);
    return ins;
}

LirIns* LirBufferWriter::emit1Direct(LirOpcode op, LirIns* a) { return LirBufferWriter::emit1(op, a); }

LirIns* LirBufferWriter::emit2(LirOpcode op, LirIns* a, LirIns* b) {
    LirIns* ins = make(op, 24);
    ins->setOprnd(1, a);
    ins->setOprnd(2, b);
    return ins;
}

LirIns* LirBufferWriter::emit3(LirOpcode op, LirIns* a, LirIns* b, LirIns* c) {
    LirIns* ins = make(op, 32);
    ins->setOprnd(1, a);
    ins->setOprnd(2, b);
    ins->setOprnd(3, c);
    return ins;
}

LirIns* LirBufferWriter::emit4(LirOpcode op, LirIns* a, LirIns* b, LirIns* c, LirIns* d) {
    LirIns* ins = make(op, 40);
    ins->setOprnd(1, a);
    ins->setOprnd(2, b);
    ins->setOprnd(3, c);
    ins->setOprnd(4, d);
    return ins;
}

LirIns* LirBufferWriter::emitGuard(LirOpcode op, LirIns* cond, GuardRecord* gr) {
    // The guard record sits in an operand slot as a bare pointer, so code that walks operands must
    // not treat it as an instruction.
    return LirBufferWriter::emit2(op, cond, reinterpret_cast<LirIns*>(gr));
}

LirIns* LirBufferWriter::emitOverflowGuard(LirOpcode op, LirIns* a, LirIns* b, GuardRecord* gr) {
    return LirBufferWriter::emit3(op, a, b, reinterpret_cast<LirIns*>(gr));
}

LirIns* LirBufferWriter::emitBranch(LirOpcode op, LirIns* cond, LirIns* target) {
    return LirBufferWriter::emit2(op, cond, target);
}

LirIns* LirBufferWriter::emitOverflowBranch(LirOpcode op, LirIns* a, LirIns* b, LirIns* target) {
    return LirBufferWriter::emit3(op, a, b, target);
}

LirIns* LirBufferWriter::emitParam(int32_t index, int32_t kind) {
    LirIns* ins = make(LIR_paramq, 16);
    // Index 2 with kind 1 is kept as 0x102.
    ins->setWord(1, uint64_t(uint8_t(index)) | uint64_t(uint8_t(kind)) << 8);
    if (kind == LirIns::kParamSaved && index >= 0 && index < LirBuffer::kSavedParams) m_buffer->savedParams[index] = ins;
    return ins;
}

LirIns* LirBufferWriter::emitImmInt(int32_t v, bool blind) {
    LirIns* ins = makeImm(LIR_immi, 16, blind);
    // The unsigned cast keeps the upper half zero: -1 is stored as 0xFFFFFFFF.
    ins->setWord(1, uint32_t(v));
    return ins;
}

LirIns* LirBufferWriter::emitImmQuad(uint64_t v, bool blind) {
    LirIns* ins = makeImm(LIR_immq, 16, blind);
    ins->setWord(1, v);
    return ins;
}

LirIns* LirBufferWriter::emitImmFloat(float v, bool blind) {
    LirIns* ins = makeImm(LIR_immf, 16, blind);
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    ins->setWord(1, bits);
    return ins;
}

LirIns* LirBufferWriter::emitImmFloat4(const float* v, bool blind) {
    LirIns* ins = makeImm(LIR_immf4, 24, blind);
    std::memcpy(reinterpret_cast<char*>(ins) - 16, v, 16);
    return ins;
}

LirIns* LirBufferWriter::emitImmDouble(double v, bool blind) {
    LirIns* ins = makeImm(LIR_immd, 16, blind);
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    ins->setWord(1, bits);
    return ins;
}

static uint64_t accessWord(int32_t disp, AccessSet set) {
    // The displacement takes the low 16 bits, so -8 becomes 0xFFF8, and the access set starts at
    // bit 16. emitLoad adds its qualifier at bits 24 and 25, so the compact set must stay below
    // bit 24.
    return uint64_t(uint16_t(disp)) | uint64_t(compactAccessSet(set)) << 16;
}

LirIns* LirBufferWriter::emitLoad(LirOpcode op, LirIns* base, int32_t disp, AccessSet set, LoadQualifier q) {
    if (!fitsInt16(disp)) {
        // The displacement is now part of the base, so the second call passes 0 and goes no
        // deeper.
        return emitLoad(op, addLargeDisplacement(this, base, disp), 0, set, q);
    }
    LirIns* ins = make(op, 24);
    ins->setOprnd(1, base);
    ins->setWord(2, accessWord(disp, set) | uint64_t(uint8_t(q) & 3) << 24);
    return ins;
}

LirIns* LirBufferWriter::emitStore(LirOpcode op, LirIns* value, LirIns* base, int32_t disp, AccessSet set) {
    if (!fitsInt16(disp)) {
        return emitStore(op, value, addLargeDisplacement(this, base, disp), 0, set);
    }
    LirIns* ins = make(op, 32);
    ins->setOprnd(1, value);
    ins->setOprnd(2, base);
    ins->setWord(3, accessWord(disp, set));
    return ins;
}

LirIns* LirBufferWriter::emitCall(const CallDescriptor* ci, LirIns** args) {
    int n = ci->argArrayLength();
    auto** copy = static_cast<LirIns**>(m_buffer->arena->allocate(sizeof(LirIns*) * (n ? n : 1)));
    // The instruction keeps a pointer to its arguments, so they are copied into the arena and the
    // caller may reuse its array.
    for (int i = 0; i < n; ++i) copy[i] = args[i];
    LirIns* ins = make(callOpcodeFor(ci->resultCode()), 24);
    ins->setOprnd(1, ci);
    ins->setOprnd(2, copy);
    return ins;
}

LirIns* LirBufferWriter::emitAlloc(int32_t bytes) {
    LirIns* ins = make(LIR_allocp, 16);
    // The size is kept in units of four bytes, rounded up: 10 bytes give 3. The 64-bit sum cannot
    // overflow near the largest int32_t.
    ins->setWord(1, uint32_t((int64_t(bytes) + 3) / 4));
    return ins;
}

LirIns* LirBufferWriter::emitJumpTable(LirIns* index, uint32_t count) {
    LirIns** targets = m_buffer->arena->allocateArray<LirIns*>(count ? count : 1);
    LirIns* ins = make(LIR_jtbl, 32);
    ins->setOprnd(1, index);
    ins->setOprnd(2, targets);
    ins->setWord(3, count);
    return ins;
}

LirIns* LirBufferWriter::emitComment(const char* text) {
    size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(m_buffer->arena->allocate(n));
    std::memcpy(copy, text, n);
    return emit1(LIR_comment, reinterpret_cast<LirIns*>(copy));
}

LirIns* LirBufferWriter::emitSkip(LirIns* previous) {
    LirIns* ins = make(LIR_skip, 16);
    ins->setOprnd(1, previous);
    return ins;
}

LirIns* LirBufferWriter::emitSwizzle(LirIns* a, uint8_t selector) {
    LirIns* ins = make(LIR_swzf4, 24);
    ins->setOprnd(1, a);
    ins->setWord(2, selector);
    return ins;
}

LirIns* addLargeDisplacement(LirWriter* w, LirIns* base, int32_t disp) {
    bool blind = disp < -4096 || disp > 4095;
    // Sign extension lets the 64-bit add move the base down for a negative displacement. emitLoad
    // and emitStore come here with displacements beyond 16 bits, so they ask for blinding each
    // time.
    return w->emit2(LIR_addq, base, w->emitImmQuad(uint64_t(int64_t(disp)), blind));
}

// A skip's link may lead to another skip, hence the loop. ins must have an instruction before it.
LirIns* previousIns(const LirIns* ins) {
    LirIns* prev = ins->rawPrevious();
    while (prev->opcode() == LIR_skip) prev = prev->skipLink();
    return prev;
}

LirIns* LirBufferReader::read() {
    LirIns* current = m_current;
    m_current = previousIns(current);
    return current;
}

}  // namespace corvex
