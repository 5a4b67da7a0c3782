/*
 * Rewrites an AGAL program into an equal layout of tokens, replacing those that the chosen option
 * bits name with sequences of other tokens. RewriteAgalProgram copies the header, writes start
 * values for some varyings, then offers each token to RewriteToken and copies it unchanged when no
 * option applies. Replacements keep intermediate values in hidden temporaries counted from
 * firstScratch. All tokens leave through one Writer, which also remembers what the address
 * register holds from one token to the next. Emitted tokens are not offered again, so a token gets
 * at most one kind of replacement in a run.
 */
#include "kestrel/stage3d/agal/AgalRewriter.h"

namespace kestrel_stage3d {

namespace {

// A swizzle holds two bits per component with x lowest: 0xE4 is 3,2,1,0 from the top, the
// identity, and 0xA4 is 2,2,1,0, which repeats z in place of w.
constexpr uint32_t kSwizzleXyzw = 0xE4;
constexpr uint32_t kSwizzleXyzz = 0xA4;

uint32_t Destination(uint32_t type, uint32_t index, uint32_t mask) {
    return (index & 0xFFFF) | (mask & 0xF) << 16 | (type & 0xFF) << 24;
}
uint64_t Source(uint32_t type, uint32_t index, uint32_t swizzle) {
    return uint64_t(index & 0xFFFF) | uint64_t(swizzle & 0xFF) << 24 | uint64_t(type & 0xFF) << 32;
}
uint64_t WithSwizzle(uint64_t source, uint32_t swizzle) {
    // Clears the old swizzle byte first, since an OR alone would mix the two selections.
    return (source & ~(uint64_t(0xFF) << 24)) | uint64_t(swizzle & 0xFF) << 24;
}
// The source one register further on: a direct read moves its register, an indirect one its
// constant base.
uint64_t NextRows(uint64_t source, uint32_t rows) {
    if (AgalSourceIsIndirect(source)) {
        // The offset is a signed byte in bits 16 to 23; the cast back to a byte keeps the sum from
        // spilling into the swizzle above it. A base offset of 10 becomes 13 for row 3.
        const uint64_t offset = uint64_t(uint8_t(AgalSourceOffset(source) + int32_t(rows)));
        return (source & ~(uint64_t(0xFF) << 16)) | offset << 16;
    }
    // For a direct read the register number itself moves: constant 5 becomes constant 7 for row 2.
    const uint64_t index = uint64_t((AgalSourceIndex(source) + rows) & 0xFFFF);
    return (source & ~uint64_t(0xFFFF)) | index;
}

bool IsReplicated(uint32_t swizzle) { return swizzle == 0x00 || swizzle == 0x55 || swizzle == 0xAA || swizzle == 0xFF; }
bool IsTwoSourceToken(uint32_t op) { return AgalIsTwoSource(op) && !AgalIsOperandless(op); }
// Whether a direct source reads the register a destination writes.
bool ReadsRegister(uint64_t source, uint32_t destination) {
    return !AgalSourceIsIndirect(source) && AgalSourceTypeByte(source) == AgalDestTypeByte(destination) &&
           AgalSourceIndex(source) == AgalDestIndex(destination);
}
// The source with its index register replaced by the address register's x.
uint64_t ThroughAddressRegister(uint64_t source) {
    // Only the index register's type, component and number are cleared. The constant's own type,
    // its offset, the swizzle and the indirect flag in bit 63 stay, and a component of 0 selects
    // x.
    constexpr uint64_t kIndexFields = uint64_t(0xFF) << 40 | uint64_t(0xFF) << 48 | uint64_t(0xFFFF);
    return (source & ~kIndexFields) | uint64_t(kAgalAddressRegister) << 40;
}

// Appends tokens to the output and tracks the address register's copy. Every token has to go
// through Token, because a write that bypassed it would leave copyValid set for a value that has
// changed.
class Writer {
public:
    explicit Writer(std::vector<uint8_t>* out) : out_(out) {}
    void Token(uint32_t opcode, uint32_t destination, uint64_t source1, uint64_t source2) {
        // A write to the register whose component the address register holds makes the copy stale.
        if (copyValid && !AgalHasNoDestination(opcode) && AgalDestTypeByte(destination) == copiedType &&
            AgalDestIndex(destination) == copiedIndex && (AgalDestMaskByte(destination) >> copiedComponent & 1))
            copyValid = false;
        Put32(opcode);
        Put32(destination);
        Put64(source1);
        Put64(source2);
    }

private:
    void Put32(uint32_t x) {
        // Low byte first, the order in which ReadAgalToken takes the bytes apart, so the result
        // can be read as a program again.
        for (int i = 0; i < 4; ++i) out_->push_back(uint8_t(x >> (8 * i)));
    }
    void Put64(uint64_t x) {
        Put32(uint32_t(x));
        Put32(uint32_t(x >> 32));
    }
    std::vector<uint8_t>* out_;

public:
    // The index register component the address register holds, while no token wrote it since.
    bool copyValid = false;
    uint32_t copiedType = 0, copiedIndex = 0, copiedComponent = 0;
};

// Only m44 has four rows; m33 and m43 both have three.
uint32_t MatrixRows(uint32_t op) { return op == kAgalM44 ? 4 : 3; }

// Whether a matrix token is lowered under the options given.
bool LowersMatrix(const AgalToken& t, uint64_t options) {
    if (options & kRewriteMatrices) return true;
    const uint32_t rows = MatrixRows(t.opcode);
    const uint32_t rowMask = (1u << rows) - 1;
    // Here only a token that writes all its rows is lowered: the mask must be 0xF for m44 and 0x7
    // for the other two.
    if ((options & kRewriteMatricesAt26) && (AgalDestMaskByte(t.destination) & 0xF) == rowMask) return true;
    if (options & kRewriteMatricesAt25) {
        const uint32_t type = AgalDestTypeByte(t.destination);
        const uint32_t index = AgalDestIndex(t.destination);
        const bool readsItself = !AgalSourceIsIndirect(t.source1) && AgalSourceTypeByte(t.source1) == type &&
                                 AgalSourceIndex(t.source1) == index;
        // The matrix occupies consecutive registers from its second source on. An m44 reading from
        // temporary 2 covers 2 to 5, so a destination of temporary 4 overlaps its rows and the
        // token is lowered.
        const uint32_t first = AgalSourceIndex(t.source2);
        const bool readsItsRows = !AgalSourceIsIndirect(t.source2) && AgalSourceTypeByte(t.source2) == type &&
                                  index >= first && index < first + rows;
        return readsItself || readsItsRows;
    }
    return false;
}

// The registers a token may route its values through.
struct Scratch {
    // The first of the hidden temporaries in use. The comparison and cross product swizzle
    // rewrites also take index + 1, so two registers have to be free from here.
    uint32_t index;
    uint32_t Dest(uint32_t mask = 0xF, uint32_t offset = 0) const {
        return Destination(kAgalHiddenTemporary, index + offset, mask);
    }
    uint64_t Read(uint32_t swizzle = kSwizzleXyzw, uint32_t offset = 0) const {
        return Source(kAgalHiddenTemporary, index + offset, swizzle);
    }
};

constexpr uint32_t kInlineZero = 0x00;  // inline constant row 0 .xxxx
constexpr uint32_t kInlineOne = 0x55;   // inline constant row 0 .yyyy

// The token with its first source moved into scratch first (bits 14, 18, 21 and 36).
void FirstSourceThroughScratch(const AgalToken& t, Writer& w, const Scratch& s) {
    w.Token(kAgalMov, s.Dest(), t.source1, 0);
    // The copy has already applied the source's swizzle, so the token reads it back in plain
    // order; a conditional reads x alone, repeated in all four places.
    const bool scalar = AgalIsIf(t.opcode) || t.opcode == kAgalKil;
    w.Token(t.opcode, t.destination, s.Read(scalar ? 0x00 : kSwizzleXyzw), t.source2);
}

// Writes the replacement of one token under the first option that applies to it; false when
// none does.
bool RewriteToken(const AgalToken& t, uint64_t options, Writer& w, const Scratch& s) {
    const uint32_t op = t.opcode;
    const uint32_t mask = AgalDestMaskByte(t.destination) & 0xF;
    const bool twoSource = IsTwoSourceToken(op);
    const bool hasDestination = !AgalHasNoDestination(op);
    const uint32_t type1 = AgalSourceTypeByte(t.source1), type2 = AgalSourceTypeByte(t.source2);
    const auto on = [&](uint64_t bit) { return (options & bit) != 0; };

    // Moves the index component into the address register and reads through that. When both
    // sources are indirect, only the first is changed. An index that is already the address
    // register is left to the later rules.
    if (on(kRewriteIndexCopy)) {
        const bool first = AgalSourceIsIndirect(t.source1) && !AgalIsOperandless(op);
        const bool second = !first && twoSource && op != kAgalTex && AgalSourceIsIndirect(t.source2);
        const uint64_t indirect = first ? t.source1 : t.source2;
        if ((first || second) && AgalSourceIndexTypeByte(indirect) != kAgalAddressRegister) {
            const uint32_t indexType = AgalSourceIndexTypeByte(indirect), index = AgalSourceIndex(indirect);
            const uint32_t component = AgalSourceIndexComponent(indirect) & 3;
            // Consecutive tokens indexed by the same component share one move; another register or
            // component needs a new one.
            if (!(w.copyValid && w.copiedType == indexType && w.copiedIndex == index && w.copiedComponent == component)) {
                w.Token(kAgalMov, Destination(kAgalAddressRegister, 0, 0x1),
                        Source(indexType, index, ReplicateComponent(uint8_t(component))), 0);
                w.copyValid = true;
                w.copiedType = indexType;
                w.copiedIndex = index;
                w.copiedComponent = component;
            }
            // The copy is recorded before this token goes out, since the token may overwrite its
            // own index register. With a move into temporary 0.x indexed by temporary 0.x, Token
            // then clears copyValid and the next such read copies again.
            w.Token(op, t.destination, first ? ThroughAddressRegister(t.source1) : t.source1,
                    second ? ThroughAddressRegister(t.source2) : t.source2);
            return true;
        }
    }
    if ((on(kRewriteIndirectFirst) && twoSource && AgalSourceIsIndirect(t.source1)) ||
        (on(kRewriteTwoAttributes) && twoSource && type1 == kAgalAttribute && type2 == kAgalAttribute) ||
        (on(kRewriteTwoVaryings) && twoSource && type1 == kAgalVarying && type2 == kAgalVarying) ||
        (on(kRewriteTwoConstants) && twoSource && type1 == kAgalConstant && type2 == kAgalConstant)) {
        FirstSourceThroughScratch(t, w, s);
        return true;
    }
    // Not equal is the larger of a < b and b < a; equal is the smaller of a >= b and b >= a. For 2
    // and 3, the two slt results are 1 and 0, so sne gives 1, while the sge results 0 and 1 make
    // seq give 0. Both halves are computed before the destination is written, so it may be one of
    // the sources.
    if (on(kRewriteCompare) && (op == kAgalSne || op == kAgalSeq)) {
        const uint32_t step = op == kAgalSne ? kAgalSlt : kAgalSge;
        w.Token(step, s.Dest(), t.source1, t.source2);
        w.Token(step, s.Dest(0xF, 1), t.source2, t.source1);
        w.Token(op == kAgalSne ? kAgalMax : kAgalMin, t.destination, s.Read(), s.Read(kSwizzleXyzw, 1));
        return true;
    }
    const uint32_t destType = AgalDestTypeByte(t.destination);
    // A plain unswizzled move is left alone because it is the very form that this rewrite ends
    // with; without the exception, another run over the result would keep adding moves.
    if (hasDestination && ((on(kRewriteOutputWrite) && destType == kAgalOutput) ||
                           (on(kRewriteDepthWrite) && destType == kAgalDepthOutput)) &&
        !(op == kAgalMov && AgalSourceSwizzle(t.source1) == kSwizzleXyzw)) {
        // Scalar results need only one component of scratch.
        const bool replicated = op != kAgalTex && IsReplicated(AgalSourceSwizzle(t.source1)) &&
                                (!twoSource || IsReplicated(AgalSourceSwizzle(t.source2)));
        w.Token(op, s.Dest(replicated ? 0x1 : mask), t.source1, t.source2);
        w.Token(kAgalMov, t.destination, s.Read(replicated ? 0x00 : kSwizzleXyzw), 0);
        return true;
    }
    const bool scalarOp = op == kAgalRcp || op == kAgalSqt || op == kAgalRsq || op == kAgalPow || op == kAgalLog ||
                          op == kAgalExp;
    // A token whose sources already repeat one component passes through. Otherwise one token is
    // written per component in the mask.
    if (on(kRewriteScalarOps) && scalarOp &&
        !(IsReplicated(AgalSourceSwizzle(t.source1)) && (op != kAgalPow || IsReplicated(AgalSourceSwizzle(t.source2))))) {
        for (uint32_t c = 0; c < 4; ++c) {
            if (!(mask >> c & 1))
                continue;
            const auto alone = [&](uint64_t source) {
                // Picks the component that lane c would have read: swizzle 0xE4 at c = 1 gives 1,
                // repeated as 0x55.
                return WithSwizzle(source, ReplicateComponent(uint8_t(AgalSourceSwizzle(source) >> (2 * c) & 3)));
            };
            const uint32_t dest = (t.destination & ~(uint32_t(0xF) << 16)) | (1u << c) << 16;
            w.Token(op, dest, alone(t.source1), op == kAgalPow ? alone(t.source2) : t.source2);
        }
        return true;
    }
    // The root is the reciprocal of the reciprocal root: 16 gives 0.25, then 4. Scratch is written
    // under the destination's mask, so the second token uses just the components the first one
    // set.
    if (on(kRewriteSquareRoot) && op == kAgalSqt) {
        w.Token(kAgalRsq, s.Dest(mask), t.source1, 0);
        w.Token(kAgalRcp, t.destination, s.Read(), 0);
        return true;
    }
    // The reciprocal goes to scratch, not to the destination, because the destination may be the
    // dividend that the multiplication still has to read.
    if (on(kRewriteDivide) && op == kAgalDiv) {
        w.Token(kAgalRcp, s.Dest(), t.source2, 0);
        w.Token(kAgalMul, t.destination, t.source1, s.Read());
        return true;
    }
    // For pow only an exponent in the destination register counts, for crs either source. The
    // result is finished in scratch, and the move then writes it under the original mask.
    if ((on(kRewritePowInPlace) && op == kAgalPow && ReadsRegister(t.source2, t.destination)) ||
        (on(kRewriteCrossInPlace) && op == kAgalCrs &&
         (ReadsRegister(t.source1, t.destination) || ReadsRegister(t.source2, t.destination)))) {
        w.Token(op, s.Dest(mask), t.source1, t.source2);
        w.Token(kAgalMov, t.destination, s.Read(), 0);
        return true;
    }
    if (on(kRewriteCrossSwizzle) && op == kAgalCrs &&
        (AgalSourceSwizzle(t.source1) != kSwizzleXyzw || AgalSourceSwizzle(t.source2) != kSwizzleXyzw)) {
        // Only a swizzled source is moved. Each has its own scratch register, since the cross
        // product needs both copies at the same time.
        uint64_t a = t.source1, b = t.source2;
        if (AgalSourceSwizzle(a) != kSwizzleXyzw) {
            w.Token(kAgalMov, s.Dest(), a, 0);
            a = s.Read();
        }
        if (AgalSourceSwizzle(b) != kSwizzleXyzw) {
            w.Token(kAgalMov, s.Dest(0xF, 1), b, 0);
            b = s.Read(kSwizzleXyzw, 1);
        }
        w.Token(op, t.destination, a, b);
        return true;
    }
    // Scratch x holds the squared length, then its reciprocal root, which scales the source. For
    // (3, 0, 4) that is 25, then 0.2, then (0.6, 0, 0.8).
    if (on(kRewriteNormalize) && op == kAgalNrm) {
        w.Token(kAgalDp3, s.Dest(0x1), t.source1, t.source1);
        w.Token(kAgalRsq, s.Dest(0x1), s.Read(0x00), 0);
        w.Token(kAgalMul, t.destination, t.source1, s.Read(0x00));
        return true;
    }
    if (op == kAgalNrm && on(kRewritePartialNormalize) && mask <= 6) {
        w.Token(kAgalNrm, s.Dest(0x7), WithSwizzle(t.source1, kSwizzleXyzz), 0);
        w.Token(kAgalMov, t.destination, s.Read(AgalSourceSwizzle(t.source1)), 0);
        return true;
    }
    // Limits to 1 first, then to 0: 1.5 gives 1 and -2 gives 0. Moving the constant 1 into scratch
    // keeps min from having two constant operands when the source is itself a constant.
    if (on(kRewriteSaturate) && op == kAgalSat) {
        w.Token(kAgalMov, s.Dest(), Source(kAgalInlineConstant, 0, kInlineOne), 0);
        w.Token(kAgalMin, s.Dest(), t.source1, s.Read());
        w.Token(kAgalMax, t.destination, s.Read(), Source(kAgalInlineConstant, 0, kInlineZero));
        return true;
    }
    // The replacement reads a hidden temporary, so this test also stops a later run from rewriting
    // it again.
    if (on(kRewriteKill) && op == kAgalKil && type1 != kAgalHiddenTemporary) {
        w.Token(kAgalMov, s.Dest(), t.source1, 0);
        w.Token(kAgalKil, 0, s.Read(0x00), 0);
        return true;
    }
    if (AgalIsMatrix(op) && LowersMatrix(t, options)) {
        // One dot product per row into the scratch register's component of that row. m43
        // is a 4-column matrix of 3 rows, as the token translator's m4x3 reads it.
        const uint32_t rows = MatrixRows(op);
        const uint32_t dot = op == kAgalM33 ? kAgalDp3 : kAgalDp4;
        for (uint32_t i = 0; i < rows; ++i)
            w.Token(dot, s.Dest(1u << i), t.source1, NextRows(t.source2, i));
        // With three rows nothing was written to scratch w, so the move repeats z there. Until
        // this move the destination is untouched, which lets it be the vector or one of the matrix
        // rows.
        w.Token(kAgalMov, t.destination, s.Read(op == kAgalM44 ? kSwizzleXyzw : kSwizzleXyzz), 0);
        return true;
    }
    if (op == kAgalTex) {
        // Samples all four components into scratch and applies the mask in the move. This comes
        // before the coordinate rule, so a token that needs both gets only this one in the run.
        if (on(kRewriteTexMask) && mask != 0xF) {
            w.Token(op, s.Dest(), t.source1, t.source2);
            w.Token(kAgalMov, t.destination, s.Read(), 0);
            return true;
        }
        if ((on(kRewriteTexSwizzle) && AgalSourceSwizzle(t.source1) != kSwizzleXyzw) ||
            (on(kRewriteTexConstant) && type1 == kAgalConstant)) {
            // The move applies the coordinate's swizzle and takes it out of the constants, so the
            // sample reads a temporary in plain order.
            w.Token(kAgalMov, s.Dest(), t.source1, 0);
            w.Token(op, t.destination, s.Read(), t.source2);
            return true;
        }
    }
    return false;
}

}  // namespace

// Answers false only for a scratch index that is too high, with out left empty; a program shorter
// than its header also leaves out empty but answers true. The code must not lie in out's own
// storage, which is cleared and refilled while the code is read. Past these checks usage is used
// without a null test.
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
        // All four components are zeroed whichever of them the mask names. These moves stand ahead
        // of the program's own tokens and bypass the options.
        w.Token(kAgalMov, Destination(kAgalVarying, uint32_t(v), 0xF), Source(kAgalInlineConstant, 0, 0x00), 0);
        // Cleared so that another run with the same usage does not add the moves again.
        usage->varyingConditionalMask[v] = 0;
    }

    const Scratch s{scratch};
    // Bytes after the last full token are dropped: a length of 60 leaves 53 after the header,
    // which is 2 tokens and 5 bytes not copied.
    const size_t tokens = AgalTokenCount(length);
    for (size_t k = 0; k < tokens; ++k) {
        const AgalToken t = ReadAgalToken(code, k);
        if (!RewriteToken(t, options, w, s))
            w.Token(t.opcode, t.destination, t.source1, t.source2);
    }
    return true;
}

}  // namespace kestrel_stage3d
