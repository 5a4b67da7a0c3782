// The LIR buffer, the writer chain that appends to it, and backward reading.
// Writers are chained towards the buffer (each hands what it keeps to `out`); readers are
// chained away from it (each pulls from `in`) and walk from the last instruction to the first.
#pragma once

#include <cstdint>

#include "vm/jit/Arena.h"
#include "vm/jit/lir/LirIns.h"

namespace corvex {

class LirPrinter;

class LirBuffer {
public:
    static constexpr size_t kChunkBytes = 8000;
    static constexpr int kSavedParams = 5;

    explicit LirBuffer(Arena* arena);

    // Room for an instruction of n bytes; its header lies at the result + n - 8.
    uintptr_t makeRoom(size_t n);

    LirPrinter* printer = nullptr;
    uint32_t insCount = 0;
    uint32_t generatorCode = 0;
    LirIns* stateParam = nullptr;
    LirIns* firstArgParam = nullptr;
    LirIns* varArea = nullptr;
    // A stack area whose word two ways store just before the label where they meet, read
    // by nothing but the load right after that label: the back end may join them in a
    // register and store nothing.
    LirIns* joinCell = nullptr;
    LirIns* savedParams[kSavedParams] = {};
    Arena* arena;

private:
    void newChunk(uintptr_t linkHeader);
    uintptr_t m_next = 0;
    uintptr_t m_limit = 0;
};

// The writer interface. The base class forwards every call unchanged to `out`.
class LirWriter {
public:
    explicit LirWriter(LirWriter* out) : out(out) {}
    virtual ~LirWriter() = default;

    virtual LirIns* emit0(LirOpcode op) { return out->emit0(op); }
    virtual LirIns* emit1(LirOpcode op, LirIns* a) { return out->emit1(op, a); }
    virtual LirIns* emit2(LirOpcode op, LirIns* a, LirIns* b) { return out->emit2(op, a, b); }
    virtual LirIns* emit3(LirOpcode op, LirIns* a, LirIns* b, LirIns* c) { return out->emit3(op, a, b, c); }
    virtual LirIns* emit4(LirOpcode op, LirIns* a, LirIns* b, LirIns* c, LirIns* d) {
        return out->emit4(op, a, b, c, d);
    }
    virtual LirIns* emitGuard(LirOpcode op, LirIns* cond, GuardRecord* gr) { return out->emitGuard(op, cond, gr); }
    virtual LirIns* emitOverflowGuard(LirOpcode op, LirIns* a, LirIns* b, GuardRecord* gr) {
        return out->emitOverflowGuard(op, a, b, gr);
    }
    virtual LirIns* emitBranch(LirOpcode op, LirIns* cond, LirIns* target) { return out->emitBranch(op, cond, target); }
    virtual LirIns* emitOverflowBranch(LirOpcode op, LirIns* a, LirIns* b, LirIns* target) {
        return out->emitOverflowBranch(op, a, b, target);
    }
    virtual LirIns* emitParam(int32_t index, int32_t kind) { return out->emitParam(index, kind); }
    virtual LirIns* emitImmInt(int32_t v, bool blind) { return out->emitImmInt(v, blind); }
    // Like emit1, but no filter of the LIR layer looks at it.
    virtual LirIns* emit1Direct(LirOpcode op, LirIns* a) { return out->emit1Direct(op, a); }
    virtual LirIns* emitImmQuad(uint64_t v, bool blind) { return out->emitImmQuad(v, blind); }
    virtual LirIns* emitImmFloat(float v, bool blind) { return out->emitImmFloat(v, blind); }
    virtual LirIns* emitImmFloat4(const float* v, bool blind) { return out->emitImmFloat4(v, blind); }
    virtual LirIns* emitImmDouble(double v, bool blind) { return out->emitImmDouble(v, blind); }
    virtual LirIns* emitLoad(LirOpcode op, LirIns* base, int32_t disp, AccessSet set, LoadQualifier q) {
        return out->emitLoad(op, base, disp, set, q);
    }
    virtual LirIns* emitStore(LirOpcode op, LirIns* value, LirIns* base, int32_t disp, AccessSet set) {
        return out->emitStore(op, value, base, disp, set);
    }
    virtual LirIns* emitCall(const CallDescriptor* ci, LirIns** args) { return out->emitCall(ci, args); }
    virtual LirIns* emitAlloc(int32_t bytes) { return out->emitAlloc(bytes); }
    virtual LirIns* emitJumpTable(LirIns* index, uint32_t count) { return out->emitJumpTable(index, count); }
    virtual LirIns* emitComment(const char* text) { return out->emitComment(text); }
    virtual LirIns* emitSkip(LirIns* previous) { return out->emitSkip(previous); }
    virtual LirIns* emitSwizzle(LirIns* a, uint8_t selector) { return out->emitSwizzle(a, selector); }

    LirWriter* out;
};

// Appends instructions to a buffer; the bottom of every chain.
class LirBufferWriter : public LirWriter {
public:
    // Bit of the JIT configuration word that switches constant blinding on.
    static constexpr uint32_t kBlindingBit = 1u << 20;

    LirBufferWriter(LirBuffer* buffer, const uint32_t* config) : LirWriter(nullptr), m_buffer(buffer), m_config(config) {}

    LirIns* emit0(LirOpcode op) override;
    LirIns* emit1(LirOpcode op, LirIns* a) override;
    LirIns* emit2(LirOpcode op, LirIns* a, LirIns* b) override;
    LirIns* emit3(LirOpcode op, LirIns* a, LirIns* b, LirIns* c) override;
    LirIns* emit4(LirOpcode op, LirIns* a, LirIns* b, LirIns* c, LirIns* d) override;
    LirIns* emitGuard(LirOpcode op, LirIns* cond, GuardRecord* gr) override;
    LirIns* emitOverflowGuard(LirOpcode op, LirIns* a, LirIns* b, GuardRecord* gr) override;
    LirIns* emitBranch(LirOpcode op, LirIns* cond, LirIns* target) override;
    LirIns* emitOverflowBranch(LirOpcode op, LirIns* a, LirIns* b, LirIns* target) override;
    LirIns* emitParam(int32_t index, int32_t kind) override;
    LirIns* emitImmInt(int32_t v, bool blind) override;
    LirIns* emit1Direct(LirOpcode op, LirIns* a) override;
    LirIns* emitImmQuad(uint64_t v, bool blind) override;
    LirIns* emitImmFloat(float v, bool blind) override;
    LirIns* emitImmFloat4(const float* v, bool blind) override;
    LirIns* emitImmDouble(double v, bool blind) override;
    LirIns* emitLoad(LirOpcode op, LirIns* base, int32_t disp, AccessSet set, LoadQualifier q) override;
    LirIns* emitStore(LirOpcode op, LirIns* value, LirIns* base, int32_t disp, AccessSet set) override;
    LirIns* emitCall(const CallDescriptor* ci, LirIns** args) override;
    LirIns* emitAlloc(int32_t bytes) override;
    LirIns* emitJumpTable(LirIns* index, uint32_t count) override;
    LirIns* emitComment(const char* text) override;
    LirIns* emitSkip(LirIns* previous) override;
    LirIns* emitSwizzle(LirIns* a, uint8_t selector) override;

    LirBuffer* buffer() const { return m_buffer; }

private:
    LirIns* make(LirOpcode op, size_t bytes);
    LirIns* makeImm(LirOpcode op, size_t bytes, bool blind);
    bool blinding() const { return m_config && (*m_config & kBlindingBit) != 0; }
    LirBuffer* m_buffer;
    const uint32_t* m_config;
};

// Whether a value fits a signed immediate or displacement of that width.
inline bool fitsInt8(int64_t v) { return v == int8_t(v); }
inline bool fitsInt16(int64_t v) { return v == int16_t(v); }
inline bool fitsInt32(int64_t v) { return v == int32_t(v); }
// The base of an access whose displacement does not fit the instruction: base + displacement,
// written through w's own operations (the constant blinded when it is not small).
LirIns* addLargeDisplacement(LirWriter* w, LirIns* base, int32_t disp);

// The reader interface.
class LirFilter {
public:
    explicit LirFilter(LirFilter* in) : in(in) {}
    virtual ~LirFilter() = default;
    virtual LirIns* read() = 0;
    virtual LirIns* finalIns() { return in->finalIns(); }
    LirFilter* in;
};

// The previous instruction of ins by the backward reading rule (skips followed).
LirIns* previousIns(const LirIns* ins);

// The basic reader over one buffer, from the last instruction back to `start`.
class LirBufferReader : public LirFilter {
public:
    explicit LirBufferReader(LirIns* last) : LirFilter(nullptr), m_current(last), m_final(last) {}
    LirIns* read() override;
    LirIns* finalIns() override { return m_final; }

private:
    LirIns* m_current;
    LirIns* m_final;
};

}  // namespace corvex
