#include "kestrel/stage3d/agal/AgalRewriter.h"

namespace kestrel_stage3d {

namespace {

constexpr uint32_t kSwizzleXyzw = 0xE4;
constexpr uint32_t kSwizzleXyzz = 0xA4;

uint32_t Destination(uint32_t type, uint32_t index, uint32_t mask) {
    return (index & 0xFFFF) | (mask & 0xF) << 16 | (type & 0xFF) << 24;
}
uint64_t Source(uint32_t type, uint32_t index, uint32_t swizzle) {
    return uint64_t(index & 0xFFFF) | uint64_t(swizzle & 0xFF) << 24 | uint64_t(type & 0xFF) << 32;
}
uint64_t WithSwizzle(uint64_t source, uint32_t swizzle) {
    return (source & ~(uint64_t(0xFF) << 24)) | uint64_t(swizzle & 0xFF) << 24;
}
// The source one register further on: a direct read moves its register, an indirect one its
// constant base.
uint64_t NextRows(uint64_t source, uint32_t rows) {
    if (AgalSourceIsIndirect(source)) {
        const uint64_t offset = uint64_t(uint8_t(AgalSourceOffset(source) + int32_t(rows)));
        return (source & ~(uint64_t(0xFF) << 16)) | offset << 16;
    }
    const uint64_t index = uint64_t((AgalSourceIndex(source) + rows) & 0xFFFF);
    return (source & ~uint64_t(0xFFFF)) | index;
}

class Writer {
public:
    explicit Writer(std::vector<uint8_t>* out) : out_(out) {}
    void Token(uint32_t opcode, uint32_t destination, uint64_t source1, uint64_t source2) {
        Put32(opcode);
        Put32(destination);
        Put64(source1);
        Put64(source2);
    }

private:
    void Put32(uint32_t x) {
        for (int i = 0; i < 4; ++i) out_->push_back(uint8_t(x >> (8 * i)));
    }
    void Put64(uint64_t x) {
        Put32(uint32_t(x));
        Put32(uint32_t(x >> 32));
    }
    std::vector<uint8_t>* out_;
};

uint32_t MatrixRows(uint32_t op) { return op == kAgalM44 ? 4 : 3; }

// Whether a matrix token is lowered under the options given.
bool LowersMatrix(const AgalToken& t, uint64_t options) {
    if (options & kRewriteMatrices) return true;
    const uint32_t rows = MatrixRows(t.opcode);
    const uint32_t rowMask = (1u << rows) - 1;
    if ((options & kRewriteMatricesAt26) && (AgalDestMaskByte(t.destination) & 0xF) == rowMask) return true;
    if (options & kRewriteMatricesAt25) {
        const uint32_t type = AgalDestTypeByte(t.destination);
        const uint32_t index = AgalDestIndex(t.destination);
        const bool readsItself = !AgalSourceIsIndirect(t.source1) && AgalSourceTypeByte(t.source1) == type &&
                                 AgalSourceIndex(t.source1) == index;
        const uint32_t first = AgalSourceIndex(t.source2);
        const bool readsItsRows = !AgalSourceIsIndirect(t.source2) && AgalSourceTypeByte(t.source2) == type &&
                                  index >= first && index < first + rows;
        return readsItself || readsItsRows;
    }
    return false;
}

}  // namespace

bool RewriteAgalProgram(const uint8_t* code, size_t length, uint64_t options, std::vector<uint8_t>* out,
                        ProgramUsage* usage, uint16_t firstScratch) {
    out->clear();
    if (firstScratch > kAgalMaxFirstScratch) return false;
    if (length < kAgalHeaderSize) return true;
    out->assign(code, code + kAgalHeaderSize);
    Writer w(out);
    const uint32_t scratch = firstScratch;

    // Varyings written only under a condition start as 0, so that the branch not taken leaves
    // a defined value.
    for (int32_t v = 0; v < kAgalMaxVaryings; ++v) {
        if (!usage->varyingConditionalMask[v]) continue;
        w.Token(kAgalMov, Destination(kAgalVarying, uint32_t(v), 0xF), Source(kAgalInlineConstant, 0, 0x00), 0);
        usage->varyingConditionalMask[v] = 0;
    }

    const size_t tokens = AgalTokenCount(length);
    for (size_t k = 0; k < tokens; ++k) {
        const AgalToken t = ReadAgalToken(code, k);
        const uint32_t mask = AgalDestMaskByte(t.destination) & 0xF;
        if (AgalIsMatrix(t.opcode) && LowersMatrix(t, options)) {
            // One dot product per row into the scratch register's component of that row. m43
            // is a 4-column matrix of 3 rows, as the token translator's m4x3 reads it.
            const uint32_t rows = MatrixRows(t.opcode);
            const uint32_t dot = t.opcode == kAgalM33 ? kAgalDp3 : kAgalDp4;
            for (uint32_t i = 0; i < rows; ++i)
                w.Token(dot, Destination(kAgalHiddenTemporary, scratch, 1u << i), t.source1, NextRows(t.source2, i));
            w.Token(kAgalMov, t.destination,
                    Source(kAgalHiddenTemporary, scratch, t.opcode == kAgalM44 ? kSwizzleXyzw : kSwizzleXyzz), 0);
            continue;
        }
        if (t.opcode == kAgalNrm && (options & kRewritePartialNormalize) && mask <= 6) {
            w.Token(kAgalNrm, Destination(kAgalHiddenTemporary, scratch, 0x7), WithSwizzle(t.source1, kSwizzleXyzz), 0);
            w.Token(kAgalMov, t.destination, Source(kAgalHiddenTemporary, scratch, AgalSourceSwizzle(t.source1)), 0);
            continue;
        }
        w.Token(t.opcode, t.destination, t.source1, t.source2);
    }
    return true;
}

}  // namespace kestrel_stage3d
