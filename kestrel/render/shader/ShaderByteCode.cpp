/*
 * Translates shader byte code into a flat list of scalar instructions. Decode reads one record
 * after another and sends it to CodeRecord or Declaration, which check operand kinds and append
 * instructions for single components; declarations are also reported through the On... callbacks
 * as they are met. While decoding, instructions name their operands by sparse slot names built
 * from register numbers. Finish appends the output and end instructions, fills in the header, and
 * has Renumber replace the names by dense numbers. The first error is kept, each function passes
 * false up, and Decode then leaves the program empty.
 */
#include "kestrel/render/shader/ShaderByteCode.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "kestrel/render/shader/ShaderInterpreter.h"

namespace {

// Scalar names used while decoding: register r component c is 4r + c (integer registers,
// bit 15 of the number, land at 0x20000 and up); literal constants and the decoder's
// temporaries live above every register.
constexpr int32_t kIntFlags = 0x20000;
// The highest register name is 4 x 0xFFFF + 3 = 0x3FFFF, so constants start right above it. Each
// takes four names, which leaves room for 0x8000 of them below the temporaries.
constexpr int32_t kConstantBase = 0x40000;
constexpr int32_t kTempBase = 0x60000;
// Temporaries 0 to 15 can hold a whole 4 x 4 product, so the scratch slot for single products has
// to lie beyond them.
constexpr int32_t kProductTemp = kTempBase + 16;
constexpr uint32_t kIntRegisterBit = 0x8000;

inline int32_t Temp(int32_t k) { return kTempBase + k; }

// Slot of row r, column c of a matrix of dimension d starting at `base`: a two by two matrix
// fills one register, larger ones take a register per row.
inline int32_t MatrixElement(int32_t base, int32_t d, int32_t r, int32_t c) {
    // Row 1, column 0 is slot 2 of a 2 x 2 matrix but slot 4 of a 3 x 3 one, whose fourth column
    // stays unused.
    return base + (d == 2 ? 2 * r + c : 4 * r + c);
}

// Which operand kinds an opcode accepts, destination first: kIntFloat is an integer destination
// with a float source. kSame takes two floats or two integers.
enum class Kinds { kSame, kFloatFloat, kIntFloat, kFloatInt, kIntInt, kNone };

// One row serves both register kinds: ElementWise takes intOp for an integer destination and
// floatOp otherwise.
struct ElementOp {
    int16_t floatOp;  // -1: no instruction
    int16_t intOp;
    Kinds kinds;
};

// The element-wise opcodes 0x00 to 0x20 without a matrix kind.
constexpr ElementOp kElementOps[0x21] = {
    {-1, -1, Kinds::kNone},                                    // 0x00 no operation
    {kShaderAdd, kShaderIntAdd, Kinds::kSame},                 // 0x01
    {kShaderSubtract, kShaderIntSubtract, Kinds::kSame},       // 0x02
    {kShaderMultiply, kShaderIntMultiply, Kinds::kSame},       // 0x03
    {kShaderReciprocal, -1, Kinds::kFloatFloat},               // 0x04
    {kShaderDivide, kShaderIntDivide, Kinds::kSame},           // 0x05
    {kShaderAtan2, -1, Kinds::kFloatFloat},                    // 0x06
    {kShaderPow, -1, Kinds::kFloatFloat},                      // 0x07
    {kShaderMod, -1, Kinds::kFloatFloat},                      // 0x08
    {kShaderMin, -1, Kinds::kFloatFloat},                      // 0x09
    {kShaderMax, -1, Kinds::kFloatFloat},                      // 0x0A
    {kShaderStep, -1, Kinds::kFloatFloat},                     // 0x0B
    {kShaderSin, -1, Kinds::kFloatFloat},                      // 0x0C
    {kShaderCos, -1, Kinds::kFloatFloat},                      // 0x0D
    {kShaderTan, -1, Kinds::kFloatFloat},                      // 0x0E
    {kShaderAsin, -1, Kinds::kFloatFloat},                     // 0x0F
    {kShaderAcos, -1, Kinds::kFloatFloat},                     // 0x10
    {kShaderAtan, -1, Kinds::kFloatFloat},                     // 0x11
    {kShaderExp, -1, Kinds::kFloatFloat},                      // 0x12
    {kShaderExp2, -1, Kinds::kFloatFloat},                     // 0x13
    {kShaderLog, -1, Kinds::kFloatFloat},                      // 0x14
    {kShaderLog2, -1, Kinds::kFloatFloat},                     // 0x15
    {kShaderSqrt, -1, Kinds::kFloatFloat},                     // 0x16
    {kShaderRsqrt, -1, Kinds::kFloatFloat},                    // 0x17
    {kShaderAbs, -1, Kinds::kFloatFloat},                      // 0x18
    {kShaderSign, -1, Kinds::kFloatFloat},                     // 0x19
    {kShaderFloor, -1, Kinds::kFloatFloat},                    // 0x1A
    {kShaderCeil, -1, Kinds::kFloatFloat},                     // 0x1B
    {kShaderFract, -1, Kinds::kFloatFloat},                    // 0x1C
    {kShaderMove, kShaderMove, Kinds::kSame},                  // 0x1D
    {-1, kShaderFloatToInt, Kinds::kIntFloat},                 // 0x1E
    {kShaderIntToFloat, -1, Kinds::kFloatInt},                 // 0x1F
    {kShaderMove, -1, Kinds::kFloatFloat},                     // 0x20 without a matrix kind
};

// A mismatch is an error in the byte code, never a conversion; only the opcodes with mixed kinds
// cross between float and integer registers.
bool KindsMatch(Kinds k, bool dInt, bool sInt) {
    switch (k) {
        case Kinds::kSame: return dInt == sInt;
        case Kinds::kFloatFloat: return !dInt && !sInt;
        case Kinds::kIntFloat: return dInt && !sInt;
        case Kinds::kFloatInt: return !dInt && sInt;
        case Kinds::kIntInt: return dInt && sInt;
        case Kinds::kNone: return true;
    }
    return false;
}

// Matrix components of each dimension, in row order.
int32_t MatrixComponents(int32_t d, int32_t out[16]) {
    // The result lists the used slots relative to the matrix start: 0, 1, 2, 3 for dimension 2,
    // and 0, 1, 2, 4, 5, 6, 8, 9, 10 for dimension 3.
    int32_t n = 0;
    for (int32_t r = 0; r < d; ++r)
        for (int32_t c = 0; c < d; ++c) out[n++] = MatrixElement(0, d, r, c);
    return n;
}

}  // namespace

// Zero stands for a type without numeric values and for a number out of range. The maximum of 16
// is what the fixed arrays in ParameterDeclaration and ParameterMetadata are sized for.
int32_t ShaderTypeValueCount(int32_t type) {
    static constexpr int32_t kCounts[17] = {0, 1, 2, 3, 4, 4, 9, 16, 1, 2, 3, 4, 0, 1, 2, 3, 4};
    return type >= 0 && type <= 16 ? kCounts[type] : 0;
}

bool ShaderTypeIsFloat(int32_t type) { return type >= kShaderTypeFloat && type <= kShaderTypeMatrix4; }

const char* ShaderDecodeErrorText(ShaderDecodeError e) {
    switch (e) {
        case ShaderDecodeError::kNone: return "no error";
        case ShaderDecodeError::kEndOfData: return "a record runs past the end of the byte code";
        case ShaderDecodeError::kBadOpcode: return "unknown opcode";
        case ShaderDecodeError::kBadOperands: return "operands of the wrong kind or count";
        case ShaderDecodeError::kBadControlFlow: return "unbalanced if, else or end if";
        case ShaderDecodeError::kTooManyConstants: return "too many literal constants";
        case ShaderDecodeError::kTooLarge: return "program too large";
        case ShaderDecodeError::kBadDeclaration: return "invalid declaration";
        case ShaderDecodeError::kBadTexture: return "texture index without an input slot";
        case ShaderDecodeError::kNoOutput: return "no valid output declared";
        case ShaderDecodeError::kStopped: return "stopped by the owner";
    }
    return "unknown error";
}

// The fields of one 8-byte code record. Bytes 4 to 7 are kept twice, as source register, swizzle
// and texture and as the raw word, because a constant load uses the same bytes for its literal.
struct ShaderByteCodeDecoder::Record {
    uint8_t opcode = 0;
    uint32_t dstReg = 0, srcReg = 0;
    int32_t size = 1;    // source components
    int32_t matrix = 0;  // 0 none, else the dimension 2 to 4
    uint8_t mask = 0;    // destination write mask
    uint8_t swizzle = 0;
    uint8_t texture = 0;
    uint32_t value = 0;  // bytes 4 to 7, most significant first
    bool dInt() const { return (dstReg & kIntRegisterBit) != 0; }
    bool sInt() const { return (srcReg & kIntRegisterBit) != 0; }
    // Four names to a register: integer register 0 has number 0x8000 and so begins at 0x20000,
    // which is kIntFlags.
    int32_t D() const { return int32_t(dstReg) * 4; }
    int32_t S() const { return int32_t(srcReg) * 4; }
    int32_t m(int32_t i) const { return MaskComponent(i, mask); }
    // Two bits a component, the first in the top bits: swizzle 0x1B selects 0, 1, 2, 3 in order.
    int32_t s(int32_t i) const { return (swizzle >> (6 - 2 * i)) & 3; }
};

// Null data counts as empty whatever the size says. The bytes are read in place during Decode, so
// they must stay valid until it returns.
ShaderByteCodeDecoder::ShaderByteCodeDecoder(const uint8_t* data, size_t size) : data_(data), size_(data ? size : 0) {
    program_.reserve(32);
}

ShaderByteCodeDecoder::~ShaderByteCodeDecoder() = default;

int32_t ShaderByteCodeDecoder::ComponentCount(uint32_t mask) { return std::popcount(mask & 0xF); }

// Returns the component of the i-th set mask bit, where bit 3 is component 0. Mask 5 holds
// components 1 and 3, so i = 0 gives 1 and i = 1 gives 3; an i beyond the set bits gives 0.
int32_t ShaderByteCodeDecoder::MaskComponent(int32_t i, uint32_t mask) {
    for (int32_t c = 0; c < 4; ++c)
        if (mask & (8u >> c)) {
            if (i == 0) return c;
            --i;
        }
    return 0;
}

// Most significant byte first. A read that does not fit returns 0, moves to the end and sets
// exhausted_ instead of failing at once, so callers can read several fields and test the flag
// afterwards. pos_ stays at or below size_, so the unsigned subtraction cannot wrap.
uint32_t ShaderByteCodeDecoder::ReadUInt32() {
    if (size_ - pos_ < 4) {
        exhausted_ = true;
        pos_ = size_;
        return 0;
    }
    const uint8_t* p = data_ + pos_;
    pos_ += 4;
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Least significant byte first, unlike ReadUInt32: bytes 0x34 0x12 give 0x1234.
uint16_t ShaderByteCodeDecoder::ReadUInt16LE() {
    if (size_ - pos_ < 2) {
        exhausted_ = true;
        pos_ = size_;
        return 0;
    }
    const uint8_t* p = data_ + pos_;
    pos_ += 2;
    return uint16_t(p[0] | p[1] << 8);
}

uint8_t ShaderByteCodeDecoder::ReadUInt8() {
    if (pos_ >= size_) {
        exhausted_ = true;
        return 0;
    }
    return data_[pos_++];
}

float ShaderByteCodeDecoder::ReadFloat() { return std::bit_cast<float>(ReadUInt32()); }

// Takes a string of known length, cut to the bytes left. The position moves over the whole length
// even when the text is shorter, because a leading UTF-8 byte order mark is dropped and the text
// ends at the first zero byte.
std::string ShaderByteCodeDecoder::ReadString(size_t length) {
    if (size_ - pos_ < length) {
        exhausted_ = true;
        length = size_ - pos_;
    }
    const char* p = reinterpret_cast<const char*>(data_ + pos_);
    pos_ += length;
    size_t start = 0;
    if (length >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) start = 3;
    const void* zero = std::memchr(p + start, 0, length - start);
    size_t end = zero ? size_t(static_cast<const char*>(zero) - p) : length;
    return std::string(p + start, end - start);
}

bool ShaderByteCodeDecoder::ReadCString(std::string* out) {
    // A string without its terminating zero uses up the rest of the data and returns false but
    // does not set exhausted_. Callers that then return true let the record loop end without an
    // error.
    const void* zero = pos_ < size_ ? std::memchr(data_ + pos_, 0, size_ - pos_) : nullptr;
    if (!zero) {
        pos_ = size_;
        return false;
    }
    const char* p = reinterpret_cast<const char*>(data_ + pos_);
    size_t n = size_t(static_cast<const char*>(zero) - p);
    out->assign(p, n);
    pos_ += n + 1;
    return true;
}

// Only the first error is kept, since it is the cause of what follows. Returning false lets
// callers write return Fail(...).
bool ShaderByteCodeDecoder::Fail(ShaderDecodeError e) {
    if (error_ == ShaderDecodeError::kNone) error_ = e;
    return false;
}

bool ShaderByteCodeDecoder::Emit(uint8_t op, int32_t dst, int32_t src, int32_t left, int32_t extra) {
    // The size limit is tested here for whatever is appended after the header, so callers need
    // only pass the false on.
    if (program_.size() >= kMaxInstructions) return Fail(ShaderDecodeError::kTooLarge);
    ShaderInstruction in;
    in.op = op;
    in.dst = dst;
    in.src = src;
    in.left = left;
    in.extra = extra;
    program_.push_back(in);
    return true;
}

// All decoding state is reset first, so a second call starts afresh. The header goes in as a
// placeholder that Finish fills; it also keeps index 0 taken, which lets firstIf_ use 0 for no If.
bool ShaderByteCodeDecoder::Decode() {
    program_.clear();
    program_.push_back(ShaderInstruction{kShaderHeader});
    pos_ = 0;
    exhausted_ = stopped_ = false;
    error_ = ShaderDecodeError::kNone;
    outputIndex_ = -1;
    outputMask_ = 0;
    outputType_ = 0;
    firstIf_ = 0;
    depth_ = maxDepth_ = 0;
    elseSeen_.clear();
    constants_ = textures_ = ordinal_ = 0;
    intConstants_.clear();
    floatConstants_.clear();
    haveParameter_ = false;
    parameterFirst_ = -1;
    parameterSlots_ = 0;

    bool ok = true;
    while (ok && HasMore()) {
        // Marks the start of the record at hand, so a failure can be traced to its record and not
        // to the byte where reading stopped.
        errorOffset_ = pos_;
        const uint32_t a = ReadUInt32(), b = ReadUInt32();
        // Every record is first read as two whole words, so fewer than 8 bytes at this point count
        // as truncated data.
        if (exhausted_) {
            ok = Fail(ShaderDecodeError::kEndOfData);
            break;
        }
        Record r;
        r.opcode = uint8_t(a >> 24);
        // Register numbers are stored low byte first: bytes 02 80 are 0x8002, integer register 2.
        r.dstReg = ((a >> 16) & 0xFF) | ((a >> 8) & 0xFF) << 8;
        const uint8_t fields = uint8_t(a);
        // The byte packs the source count less one in bits 0 and 1, the matrix kind in bits 2 and
        // 3 and the write mask above. 0xF3 is four components under a full mask; 0x08 is a 3 x 3
        // matrix with an empty mask.
        r.size = (fields & 3) + 1;
        const int32_t kind = (fields >> 2) & 3;
        r.matrix = kind ? kind + 1 : 0;
        r.mask = uint8_t(fields >> 4);
        r.srcReg = (b >> 24) | ((b >> 16) & 0xFF) << 8;
        r.swizzle = uint8_t(b >> 8);
        r.texture = uint8_t(b);
        r.value = b;
        if (r.opcode <= 0x3E) {
            ok = CodeRecord(r);
        } else if (r.opcode >= 0xA0 && r.opcode <= 0xA5) {
            // Declarations vary in length and follow their opcode directly, so the position goes
            // back from behind the 8 bytes to the byte after the opcode.
            pos_ -= 7;
            ok = Declaration(r.opcode);
        } else {
            ok = Fail(ShaderDecodeError::kBadOpcode);
        }
        // Some handlers return true after a short read; this turns it into an error. The stop flag
        // comes second, so truncated data is reported ahead of a stop.
        if (ok && exhausted_) ok = Fail(ShaderDecodeError::kEndOfData);
        if (ok && stopped_) ok = Fail(ShaderDecodeError::kStopped);
    }
    if (ok) ok = Finish();
    if (!ok) {
        // A failed decode leaves no partial program behind, not even the header.
        program_.clear();
        program_.shrink_to_fit();
    }
    intConstants_.clear();
    floatConstants_.clear();
    return ok;
}

bool ShaderByteCodeDecoder::CodeRecord(const Record& r) {
    const int32_t n = ComponentCount(r.mask);
    const uint8_t op = r.opcode;
    if (op <= 0x33) {
        if (r.matrix) {
            if (r.dInt() || r.sInt()) return Fail(ShaderDecodeError::kBadOperands);
            return MatrixRecord(r);
        }
        bool good = true;
        // The write mask must select as many components as the source has, with exceptions. Length
        // (0x24) writes one result from a longer source, sampling takes two coordinates, select
        // takes a single condition, and a constant load has no source fields at all.
        if (op == 0x24)
            good = !r.sInt() && n == 1;
        else if (op == 0x32) {
            if (constants_ >= kMaxConstants) return Fail(ShaderDecodeError::kTooManyConstants);
        } else if (op == 0x30 || op == 0x31)
            good = r.size == 2;
        else if (op == 0x33)
            good = r.size == 1;
        else
            good = n == r.size;
        if (!good) return Fail(ShaderDecodeError::kBadOperands);
    }
    if (op <= 0x20 || op == 0x37 || op == 0x39) return ElementWise(r);
    if (op == 0x21 || op == 0x22) return true;  // vector and matrix products need a matrix kind
    if (op >= 0x23 && op <= 0x27) return Geometric(r);
    if ((op >= 0x28 && op <= 0x2B) || op == 0x3B || op == 0x3C) return Compare(r);
    if (op >= 0x2C && op <= 0x2F) {
        if (!r.dInt() || !r.sInt() || r.size != 1) return Fail(ShaderDecodeError::kBadOperands);
        static constexpr uint8_t kLogic[4] = {kShaderNot, kShaderAnd, kShaderOr, kShaderXor};
        return Op(kLogic[op - 0x2C], r.D() + r.m(0), r.S() + r.s(0));
    }
    if (op == 0x30 || op == 0x31) {
        if (r.dInt()) return Fail(ShaderDecodeError::kBadOperands);
        // Input slot 0 is the output; slots 1 to 15 are texture inputs 0 to 14.
        if (r.texture >= kShaderSlots - 1) return Fail(ShaderDecodeError::kBadTexture);
        // The destination is given by the register's first component with the write mask in aux2,
        // so the four components must keep adjacent numbers; Renumber sees to that.
        if (!Emit(kShaderSample, r.D(), r.S() + r.s(0), r.S() + r.s(1))) return false;
        ShaderInstruction& in = program_.back();
        in.aux1 = op == 0x31 ? 1 : 0;
        in.aux2 = r.mask;
        in.aux3 = uint8_t(r.texture + 1);
        // Keeps the highest input used plus one, not the number of different inputs: sampling only
        // texture 3 gives 4. Finish stores it in the header.
        textures_ = std::max<int32_t>(textures_, r.texture + 1);
        return true;
    }
    if (op == 0x32) return LoadConstant(r);
    if (op == 0x33) return Select(r);
    if (op >= 0x34 && op <= 0x36) return ControlFlow(r);
    if (op == 0x38 || op == 0x3A) {
        if (r.dInt() || !r.sInt()) return Fail(ShaderDecodeError::kBadOperands);
        for (int32_t i = 0; i < n; ++i) {
            const int32_t d = r.D() + r.m(i);
            // Xor of a slot with itself makes it zero whatever it held; the comparison then leaves
            // whether the source differs from zero.
            if (!Emit(kShaderXor, d, d, d) ||
                !Op(op == 0x38 ? kShaderFloatNotEqual : kShaderIntNotEqual, d, r.S() + r.s(i)))
                return false;
        }
        return true;
    }
    // 0x3D any, 0x3E all.
    if (!r.dInt() || !r.sInt()) return Fail(ShaderDecodeError::kBadOperands);
    // The mask only tells how many source components are folded together; the one result goes to
    // its first component.
    const int32_t d = r.D() + r.m(0);
    if (!Move(d, r.S() + r.s(0))) return false;
    for (int32_t i = 1; i < n; ++i)
        if (!Op(op == 0x3D ? kShaderOr : kShaderAndIfNonZero, d, r.S() + r.s(i))) return false;
    return true;
}

// Expands one record to one instruction for each masked component, pairing the i-th component of
// the mask with the i-th of the swizzle. Opcodes 0x37 and 0x39 lie outside the table and are raw
// moves into integer registers, so 0x37 keeps a float's bits where 0x1E converts the value.
bool ShaderByteCodeDecoder::ElementWise(const Record& r) {
    ElementOp e{-1, -1, Kinds::kNone};
    if (r.opcode == 0x37)
        e = {-1, kShaderMove, Kinds::kIntFloat};
    else if (r.opcode == 0x39)
        e = {-1, kShaderMove, Kinds::kIntInt};
    else
        e = kElementOps[r.opcode];
    if (!KindsMatch(e.kinds, r.dInt(), r.sInt())) return Fail(ShaderDecodeError::kBadOperands);
    const int16_t op = r.dInt() ? e.intOp : e.floatOp;
    // Once the kinds match, only opcode 0x00 gets here without an instruction, and it emits
    // nothing.
    if (op < 0) return true;
    const int32_t n = ComponentCount(r.mask);
    for (int32_t i = 0; i < n; ++i)
        if (!Op(uint8_t(op), r.D() + r.m(i), r.S() + r.s(i))) return false;
    return true;
}

bool ShaderByteCodeDecoder::MatrixRecord(const Record& r) {
    const uint8_t op = r.opcode;
    const int32_t d = r.matrix;
    int32_t comps[16] = {};
    const int32_t count = MatrixComponents(d, comps);
    const int32_t D = r.D(), S = r.S();
    if (op == 0x21 || op == 0x22) {
        // Destination vector times the source matrix, one result per temporary first.
        if (ComponentCount(r.mask) != d) return Fail(ShaderDecodeError::kBadOperands);
        // Result k is the sum over j of a matrix element times vector component j. The vector is
        // also the destination, so results wait in temporaries until all are formed. For dimension
        // 2 that makes 10 instructions and 2 final moves.
        for (int32_t k = 0; k < d; ++k) {
            for (int32_t j = 0; j < d; ++j) {
                // The two opcodes differ only in how the matrix is walked: 0x21 goes along row k,
                // 0x22 down column k.
                const int32_t mkj = op == 0x21 ? MatrixElement(S, d, k, j) : MatrixElement(S, d, j, k);
                const int32_t v = D + r.m(j);
                // The first product starts the sum in its own temporary; later ones are formed in
                // the scratch slot and added.
                const int32_t t = j == 0 ? Temp(k) : kProductTemp;
                if (!Move(t, mkj) || !Op(kShaderMultiply, t, v)) return false;
                if (j > 0 && !Op(kShaderAdd, Temp(k), kProductTemp)) return false;
            }
        }
        for (int32_t k = 0; k < d; ++k)
            if (!Move(D + r.m(k), Temp(k))) return false;
        return true;
    }
    if (op == 0x28 || op == 0x29) {
        // Compares on a copy, because an operation overwrites its first operand and the matrix
        // must survive. The results fold into x of integer register 0: And for equality, so every
        // element must match, and Or for inequality, so one difference is enough.
        for (int32_t i = 0; i < count; ++i) {
            if (!Move(Temp(0), D + comps[i]) ||
                !Op(op == 0x28 ? kShaderFloatEqual : kShaderFloatNotEqual, Temp(0), S + comps[i]))
                return false;
            if (i == 0 ? !Move(kIntFlags, Temp(0)) : !Op(op == 0x28 ? kShaderAnd : kShaderOr, kIntFlags, Temp(0)))
                return false;
        }
        return true;
    }
    // The remaining matrix operations write the whole matrix, so a record that carries a write
    // mask is malformed.
    if (r.mask != 0) return Fail(ShaderDecodeError::kBadOperands);
    if (op == 0x20) {
        // Every product is formed before the destination changes, so source and destination
        // may be the same registers.
        for (int32_t i = 0; i < d; ++i)
            for (int32_t j = 0; j < d; ++j) {
                // Element (i, j) sums source (i, k) times destination (k, j), so the source is the
                // left factor in these row and column terms. Dimension 4 fills temporaries 0 to
                // 15.
                const int32_t t = Temp(i * d + j);
                for (int32_t k = 0; k < d; ++k) {
                    const int32_t p = k == 0 ? t : kProductTemp;
                    if (!Move(p, MatrixElement(S, d, i, k)) || !Op(kShaderMultiply, p, MatrixElement(D, d, k, j)))
                        return false;
                    if (k > 0 && !Op(kShaderAdd, t, kProductTemp)) return false;
                }
            }
        for (int32_t i = 0; i < d; ++i)
            for (int32_t j = 0; j < d; ++j)
                if (!Move(MatrixElement(D, d, i, j), Temp(i * d + j))) return false;
        return true;
    }
    // These work element against element. Opcode 0x03 is therefore not the matrix product, which
    // is 0x20.
    uint8_t elementOp;
    switch (op) {
        case 0x01: elementOp = kShaderAdd; break;
        case 0x02: elementOp = kShaderSubtract; break;
        case 0x03: elementOp = kShaderMultiply; break;
        case 0x04: elementOp = kShaderReciprocal; break;
        case 0x1D: elementOp = kShaderMove; break;
        default: return Fail(ShaderDecodeError::kBadOperands);
    }
    for (int32_t i = 0; i < count; ++i)
        if (!Op(elementOp, D + comps[i], S + comps[i])) return false;
    return true;
}

bool ShaderByteCodeDecoder::Geometric(const Record& r) {
    const uint8_t op = r.opcode;
    if (r.dInt() || r.sInt()) return Fail(ShaderDecodeError::kBadOperands);
    const int32_t size = r.size, D = r.D(), S = r.S();
    // Normalize, length and distance need at least two components, whereas dot accepts one and
    // becomes a plain multiplication.
    if ((op == 0x23 || op == 0x24 || op == 0x25) && size < 2) return Fail(ShaderDecodeError::kBadOperands);
    if (op == 0x27 && size != 3) return Fail(ShaderDecodeError::kBadOperands);
    // Operations store into their first operand, so a square needs a copy first.
    auto squareInto = [&](int32_t t, int32_t from) { return Move(t, from) && Op(kShaderMultiply, t, from); };
    switch (op) {
        case 0x23: {  // normalize
            // The sum of squares is complete before the destination is written, so both may be the
            // same register. For (3, 4) the sum is 25, the reciprocal root 0.2 and the result
            // (0.6, 0.8).
            if (!squareInto(Temp(0), S + r.s(0))) return false;
            for (int32_t i = 1; i < size; ++i)
                if (!squareInto(Temp(1), S + r.s(i)) || !Op(kShaderAdd, Temp(0), Temp(1))) return false;
            if (!Op(kShaderRsqrt, Temp(0), Temp(0))) return false;
            for (int32_t i = 0; i < size; ++i)
                if (!Move(D + r.m(i), S + r.s(i)) || !Op(kShaderMultiply, D + r.m(i), Temp(0))) return false;
            return true;
        }
        case 0x24: {  // length
            const int32_t d0 = D + r.m(0);
            if (!squareInto(d0, S + r.s(0))) return false;
            for (int32_t i = 1; i < size; ++i)
                if (!squareInto(Temp(0), S + r.s(i)) || !Op(kShaderAdd, d0, Temp(0))) return false;
            return Op(kShaderSqrt, d0, d0);
        }
        case 0x25: {  // distance
            const int32_t d0 = D + r.m(0);
            // The first destination component is both an operand and the place of the result. It
            // is used up first, and the other destination components are read later but never
            // changed. For (1, 2) and (4, 6) the squares 9 and 16 add up to 25, giving 5.
            if (!Op(kShaderSubtract, d0, S + r.s(0)) || !Op(kShaderMultiply, d0, d0)) return false;
            for (int32_t i = 1; i < size; ++i)
                if (!Move(Temp(0), D + r.m(i)) || !Op(kShaderSubtract, Temp(0), S + r.s(i)) ||
                    !Op(kShaderMultiply, Temp(0), Temp(0)) || !Op(kShaderAdd, d0, Temp(0)))
                    return false;
            return Op(kShaderSqrt, d0, d0);
        }
        case 0x26: {  // dot
            const int32_t d0 = D + r.m(0);
            // The running sum replaces the first destination component; further products go
            // through a temporary, so the rest of the destination keeps its values.
            if (!Op(kShaderMultiply, d0, S + r.s(0))) return false;
            for (int32_t i = 1; i < size; ++i)
                if (!Move(Temp(0), D + r.m(i)) || !Op(kShaderMultiply, Temp(0), S + r.s(i)) ||
                    !Op(kShaderAdd, d0, Temp(0)))
                    return false;
            return true;
        }
        default: {  // 0x27 cross
            const int32_t a[3] = {D + r.m(0), D + r.m(1), D + r.m(2)};
            const int32_t b[3] = {S + r.s(0), S + r.s(1), S + r.s(2)};
            // Component c of the result = a[p] b[q] - a[q] b[p], formed in temporaries 4c, 4c + 1.
            static constexpr int32_t kTerms[3][2] = {{1, 2}, {2, 0}, {0, 1}};
            for (int32_t c = 0; c < 3; ++c) {
                const int32_t p = kTerms[c][0], q = kTerms[c][1], t = Temp(4 * c), u = Temp(4 * c + 1);
                if (!Move(t, a[p]) || !Op(kShaderMultiply, t, b[q]) || !Move(u, a[q]) ||
                    !Op(kShaderMultiply, u, b[p]) || !Op(kShaderSubtract, t, u))
                    return false;
            }
            // Every component needs two of the original destination values, so the results are
            // stored only after all three are formed.
            for (int32_t c = 0; c < 3; ++c)
                if (!Move(a[c], Temp(4 * c))) return false;
            return true;
        }
    }
}

// Results never go to the record's destination register, which is the left operand here, but to
// integer register 0. Opcodes 0x28 and 0x29 give one combined answer, the others one flag for each
// component.
bool ShaderByteCodeDecoder::Compare(const Record& r) {
    const uint8_t op = r.opcode;
    if (r.matrix || r.dInt() != r.sInt()) return Fail(ShaderDecodeError::kBadOperands);
    const bool ints = r.dInt();
    const int32_t n = ComponentCount(r.mask), D = r.D(), S = r.S();
    if (op == 0x28 || op == 0x29) {
        // Every destination component against the first selected source component, folded
        // into integer register 0's x.
        const uint8_t cmp = op == 0x28 ? (ints ? kShaderIntEqual : kShaderFloatEqual)
                                       : (ints ? kShaderIntNotEqual : kShaderFloatNotEqual);
        for (int32_t i = 0; i < n; ++i) {
            if (!Move(Temp(0), D + r.m(i)) || !Op(cmp, Temp(0), S + r.s(0))) return false;
            if (i == 0 ? !Move(kIntFlags, Temp(0)) : !Op(op == 0x28 ? kShaderAnd : kShaderOr, kIntFlags, Temp(0)))
                return false;
        }
        return true;
    }
    uint8_t cmp;
    switch (op) {
        case 0x2A: cmp = ints ? kShaderIntLess : kShaderFloatLess; break;
        case 0x2B: cmp = ints ? kShaderIntLessEqual : kShaderFloatLessEqual; break;
        case 0x3B: cmp = ints ? kShaderIntEqual : kShaderFloatEqual; break;
        default: cmp = ints ? kShaderIntNotEqual : kShaderFloatNotEqual; break;
    }
    // Flags are placed by position, not by component: with a mask of z and w they land in x and y
    // of integer register 0.
    for (int32_t k = 0; k < n; ++k)
        if (!Move(kIntFlags + k, D + r.m(k)) || !Op(cmp, kIntFlags + k, S + r.s(k))) return false;
    return true;
}

// Loads a literal, reusing an earlier constant of the same value where there is one. Integer loads
// look up the bit pattern, so an integer load of 0x3F800000 can share the slot of 1.0.
bool ShaderByteCodeDecoder::LoadConstant(const Record& r) {
    const uint32_t value = r.value;
    int32_t slot = -1;
    if (r.dInt()) {
        auto it = intConstants_.find(value);
        if (it != intConstants_.end()) slot = it->second;
    } else if (!std::isnan(std::bit_cast<float>(value))) {
        auto it = floatConstants_.find(value == 0x80000000u ? 0u : value);
        if (it != floatConstants_.end()) slot = it->second;
    }
    if (slot < 0) {
        // The third constant, with constants_ at 2, is named 0x40008. The literal itself travels
        // in the instruction's extra field.
        slot = kConstantBase + 4 * constants_;
        if (!Emit(kShaderConstant, slot, 0, 0, int32_t(value))) return false;
        ++constants_;
        // The first constant of a value is the one later loads find.
        intConstants_.emplace(value, slot);
        if (!std::isnan(std::bit_cast<float>(value))) floatConstants_.emplace(value == 0x80000000u ? 0u : value, slot);
    }
    for (int32_t c = 0; c < 4; ++c)
        if (ShaderMaskHas(r.mask, c) && !Move(r.D() + c, slot)) return false;
    return true;
}

bool ShaderByteCodeDecoder::Select(const Record& r) {
    // Select is the one code record of 16 bytes: two further words name the alternatives, each
    // with its register low byte first, then the swizzle, then the component count less one in the
    // top two bits.
    const uint32_t c = ReadUInt32(), d = ReadUInt32();
    if (exhausted_) return Fail(ShaderDecodeError::kEndOfData);
    const uint32_t aReg = (c >> 24) | ((c >> 16) & 0xFF) << 8, bReg = (d >> 24) | ((d >> 16) & 0xFF) << 8;
    const uint8_t aSwizzle = uint8_t(c >> 8), bSwizzle = uint8_t(d >> 8);
    const int32_t aCount = int32_t((c >> 6) & 3) + 1, bCount = int32_t((d >> 6) & 3) + 1;
    const bool aInt = (aReg & kIntRegisterBit) != 0, bInt = (bReg & kIntRegisterBit) != 0;
    if (!r.sInt() || aCount != bCount || r.dInt() != aInt || r.dInt() != bInt)
        return Fail(ShaderDecodeError::kBadOperands);
    auto sel = [](uint8_t swizzle, int32_t i) { return (swizzle >> (6 - 2 * i)) & 3; };
    // One condition component decides for all result components. The second alternative's slot
    // goes into extra, which Renumber must treat as a slot name here, unlike the extra of a
    // constant.
    for (int32_t j = 0; j < aCount; ++j)
        if (!Emit(kShaderSelect, r.D() + r.m(j), r.S() + r.s(0), int32_t(aReg) * 4 + sel(aSwizzle, j),
                  int32_t(bReg) * 4 + sel(bSwizzle, j)))
            return false;
    return true;
}

bool ShaderByteCodeDecoder::ControlFlow(const Record& r) {
    switch (r.opcode) {
        case 0x34:
            if (!r.sInt()) return Fail(ShaderDecodeError::kBadOperands);
            // Recorded before Emit, when the program size is still the index this If will get.
            if (firstIf_ == 0) firstIf_ = program_.size();
            maxDepth_ = std::max(maxDepth_, ++depth_);
            // One entry for each open If, telling whether its Else has been seen. That catches a
            // second Else, and Finish finds blocks left open by a non-empty list.
            elseSeen_.push_back(0);
            return Emit(kShaderIf, r.S() + r.s(0), 0, 0);
        case 0x35:
            if (elseSeen_.empty() || elseSeen_.back()) return Fail(ShaderDecodeError::kBadControlFlow);
            elseSeen_.back() = 1;
            return Emit(kShaderElse, 0, 0, 0);
        default:
            if (elseSeen_.empty()) return Fail(ShaderDecodeError::kBadControlFlow);
            elseSeen_.pop_back();
            --depth_;
            return Emit(kShaderEndIf, 0, 0, 0);
    }
}

bool ShaderByteCodeDecoder::Declaration(uint8_t opcode) {
    switch (opcode) {
        case 0xA0: {  // kernel metadata
            const uint8_t type = ReadUInt8();
            std::string key, text;
            const bool haveKey = ReadCString(&key);
            if (type == kShaderTypeString) {
                if (ReadCString(&text) && haveKey) OnKernelMetadata(key, 0, &text);
            } else if (type == kShaderTypeInt) {
                const int32_t v = ReadUInt16LE();
                if (haveKey && !exhausted_) OnKernelMetadata(key, v, nullptr);
            } else {
                return Fail(ShaderDecodeError::kBadDeclaration);
            }
            return true;
        }
        case 0xA1: return ParameterDeclaration();
        case 0xA2: return ParameterMetadata();
        case 0xA3: {  // texture input
            // The two bytes are read in this order because each initializer is complete before the
            // next begins.
            const int32_t index = ReadUInt8(), channels = ReadUInt8();
            std::string name;
            if (ReadCString(&name) && !exhausted_) OnInput(name, index, channels);
            return true;
        }
        case 0xA4: {  // kernel name
            // The kernel name has a length in front instead of relying on a terminating zero.
            const size_t length = ReadUInt16LE();
            std::string name = ReadString(length);
            if (!exhausted_) OnKernelName(name);
            return true;
        }
        default: {  // version
            const uint32_t v = ReadUInt32();
            // Stored least significant byte first.
            if (v != 0x01000000u) return Fail(ShaderDecodeError::kBadDeclaration);
            return true;
        }
    }
}

// Handles three cases: the pixel coordinate, the output, and a real parameter. Only a real
// parameter reaches OnParameter, takes an ordinal and sets parameterFirst_.
bool ShaderByteCodeDecoder::ParameterDeclaration() {
    const uint8_t qualifier = ReadUInt8(), type = ReadUInt8();
    const uint32_t reg = ReadUInt16LE();
    const uint8_t mask = ReadUInt8() & 0xF;
    if (type == kShaderTypeString) return Fail(ShaderDecodeError::kBadDeclaration);
    std::string name;
    // A name cut off by the end of the data is passed over before any state changes.
    if (!ReadCString(&name) || exhausted_) return true;
    // Makes this the parameter that following metadata records apply to. With parameterFirst_ at
    // -1, a default value given for the coordinate or the output changes no instruction.
    haveParameter_ = true;
    parameter_ = name;
    parameterFirst_ = -1;
    parameterSlots_ = 0;
    const int32_t base = int32_t(reg) * 4;
    if (name == "_OutCoord") {
        if (qualifier != 1 || type != kShaderTypeFloat2) return Fail(ShaderDecodeError::kBadDeclaration);
        // The coordinate is produced by instructions of its own. Y is added only when the mask has
        // a second component.
        if (!Emit(kShaderCoordX, base + MaskComponent(0, mask), 0, 0)) return false;
        if (ComponentCount(mask) >= 2 && !Emit(kShaderCoordY, base + MaskComponent(1, mask), 0, 0)) return false;
        return true;
    }
    if (qualifier == 2) {
        // Only noted here, as the output instruction must follow all the code; Finish adds it. A
        // later output declaration replaces this one.
        outputIndex_ = base;
        outputMask_ = mask;
        outputType_ = type;
        return true;
    }
    // The callback learns the index of the parameter's first constant before it is appended, so
    // nothing may be emitted between here and the loop below.
    const int32_t first = int32_t(program_.size());
    OnParameter(name, mask, type, first, ordinal_++);
    if (stopped_) return Fail(ShaderDecodeError::kStopped);
    int32_t slots[16] = {};
    int32_t n = 0;
    if (type == kShaderTypeMatrix2 || type == kShaderTypeMatrix3 || type == kShaderTypeMatrix4) {
        n = MatrixComponents(type - kShaderTypeMatrix2 + 2, slots);
    } else {
        n = ShaderTypeValueCount(type);
        for (int32_t i = 0; i < n; ++i) slots[i] = MaskComponent(i, mask);
    }
    // One constant for each value, consecutive in the program even where the slots have gaps:
    // value 3 of a 3 x 3 matrix is instruction first + 3 but slot base + 4. ParameterMetadata
    // relies on this to place defaults.
    for (int32_t i = 0; i < n; ++i)
        if (!Emit(kShaderConstant, base + slots[i], 1, 0)) return false;
    parameterFirst_ = first;
    parameterSlots_ = n;
    return true;
}

bool ShaderByteCodeDecoder::ParameterMetadata() {
    const int32_t type = ReadUInt8();
    std::string key;
    const bool haveKey = ReadCString(&key);
    if (type == kShaderTypeString) {
        std::string text;
        if (ReadCString(&text) && haveKey && haveParameter_ && !exhausted_)
            OnParameterMetadataString(parameter_, key, text);
        return true;
    }
    const int32_t count = ShaderTypeValueCount(type);
    if (count == 0) return true;
    float floats[16] = {};
    int32_t ints[16] = {};
    const bool isFloat = ShaderTypeIsFloat(type);
    // The values are read before any test, so the position passes the whole record even when it is
    // then ignored.
    for (int32_t i = 0; i < count; ++i) {
        if (isFloat)
            floats[i] = ReadFloat();
        else
            ints[i] = ReadUInt16LE();
    }
    if (exhausted_ || !haveParameter_ || !haveKey) return true;
    // A default value is reported twice, here with a null key and again below with its key. In
    // between it is patched into the parameter's constants, in the same order in which they were
    // emitted.
    if (key == "defaultValue") {
        OnParameterMetadataValues(parameter_, type, isFloat ? floats : nullptr, isFloat ? nullptr : ints, count,
                                  nullptr);
        // Values beyond the parameter's own slots would overwrite the instructions after them.
        if (parameterFirst_ >= 0)
            for (int32_t k = 0; k < std::min(count, parameterSlots_); ++k)
                program_[size_t(parameterFirst_ + k)].extra = isFloat ? std::bit_cast<int32_t>(floats[k]) : ints[k];
    }
    // The first report may have led to a stop, so the flag is tested before the second.
    if (stopped_) return Fail(ShaderDecodeError::kStopped);
    OnParameterMetadataValues(parameter_, type, isFloat ? floats : nullptr, isFloat ? nullptr : ints, count, &key);
    return true;
}

// Runs once all records are read. It requires every If to be closed and an output whose type has
// one to four float components.
bool ShaderByteCodeDecoder::Finish() {
    if (!elseSeen_.empty()) return Fail(ShaderDecodeError::kBadControlFlow);
    if (outputIndex_ < 0 || outputType_ < 1 || outputType_ > 4) return Fail(ShaderDecodeError::kNoOutput);
    if (!Emit(kShaderOutput, outputIndex_, 0, 0)) return false;
    program_.back().aux2 = outputMask_;
    if (!Emit(kShaderEnd, 0, 0, 0)) return false;
    ShaderInstruction& header = program_[0];
    // Taken after the end instruction is in place, so the count includes the header and the end.
    header.dst = int32_t(program_.size());
    header.src = outputType_;
    header.extra = textures_;
    // The first If carries the greatest nesting depth of the program in src, which Renumber leaves
    // alone for that operation.
    if (firstIf_) program_[firstIf_].src = maxDepth_;
    // Must come last, because the output register's slots need numbers too.
    Renumber();
    return true;
}

void ShaderByteCodeDecoder::Renumber() {
    // Every slot an instruction names, each sampled and output register with all four of
    // its components so that they stay adjacent.
    std::vector<int32_t> used;
    used.reserve(program_.size() * 3);
    // Numbers follow the sorted order of the names, so four neighbouring names that are all listed
    // get four neighbouring numbers.
    auto four = [&used](int32_t s) {
        for (int32_t k = 0; k < 4; ++k) used.push_back(s + k);
    };
    for (const ShaderInstruction& in : program_) {
        // Operations below 128 name a slot in each of dst, src and left. The others use these
        // fields in their own ways, so each is listed by hand.
        if (in.op < 128) {
            used.push_back(in.dst);
            used.push_back(in.src);
            used.push_back(in.left);
            continue;
        }
        switch (in.op) {
            case kShaderConstant:
            case kShaderCoordX:
            case kShaderCoordY:
            case kShaderIf: used.push_back(in.dst); break;
            case kShaderSample:
                used.push_back(in.src);
                used.push_back(in.left);
                four(in.dst);
                break;
            case kShaderOutput: four(in.dst); break;
            case kShaderSelect:
                used.push_back(in.src);
                used.push_back(in.left);
                used.push_back(in.extra);
                four(in.dst);
                break;
            default: break;
        }
    }
    // Slots 0 to 3, 0x20000 and 0x40000 become 0 to 3, 4 and 5.
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    // Finds the position of a name in the sorted list. A name that was not collected above would
    // silently get its neighbour's number, so both switches must cover the same fields for every
    // operation.
    auto number = [&used](int32_t& s) { s = int32_t(std::lower_bound(used.begin(), used.end(), s) - used.begin()); };
    for (ShaderInstruction& in : program_) {
        if (in.op < 128) {
            number(in.dst);
            number(in.src);
            number(in.left);
            continue;
        }
        switch (in.op) {
            case kShaderConstant:
                // The extra field holds the constant's value and must not be renumbered. The 1
                // that marked a parameter's constant in src is cleared.
                number(in.dst);
                in.src = 0;
                break;
            case kShaderCoordX:
            case kShaderCoordY:
            case kShaderIf:
            case kShaderOutput: number(in.dst); break;
            case kShaderSample:
                number(in.dst);
                number(in.src);
                number(in.left);
                break;
            case kShaderSelect:
                number(in.dst);
                number(in.src);
                number(in.left);
                number(in.extra);
                break;
            default: break;
        }
    }
    // The header tells how many distinct slots the program uses; they are numbered from 0 to one
    // less than this.
    program_[0].left = int32_t(used.size());
}
