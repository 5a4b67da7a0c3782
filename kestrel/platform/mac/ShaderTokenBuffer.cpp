/*
 * Holds a shader program as a growing array of 32-bit tokens, measures what the program uses, and
 * checks that against limits. Tokens are appended after a version token, while constant
 * definitions are inserted right behind it. AnalyseResources then walks the finished array one
 * instruction at a time and fills a ShaderResourceUsage, which CheckResourceLimits compares with
 * the limits held in the same structure. The first limit broken goes to the error sink, and
 * ShaderLimitMessage turns such an error into text.
 */
#include "kestrel/platform/mac/ShaderTokenBuffer.h"

#include "kestrel/api/PlayerErrorTexts.h"

#include <algorithm>
#include <bitset>
#include <cstring>

using namespace shadertoken;

namespace {

// Slots are split by kind because fragment programs have a limit for each kind besides the one for
// their sum.
struct SlotCost {
    uint8_t alu;
    uint8_t texture;
};

// Instruction slots an opcode takes, by opcode 0-96.
constexpr SlotCost CostOf(uint32_t op)
{
    switch (op) {
    case kNop: case kMov: case kAdd: case kSub: case kMad: case kMul: case kRcp: case kRsq: case kDp3:
    case kDp4: case kMin: case kMax: case kSlt: case kSge: case kExp: case kLog: case kLit: case kDst:
    case kFrc: case kRet: case kSgn: case kAbs: case kElse: case kEndIf: case kBreak: case kMova:
    case kExpP: case kLogP: case kCnd: case kCmp: case kSetP:
        return {1, 0};
    case kLrp: case kM3x2: case kCall: case kEndLoop: case kCrs: case kEndRep: case kBem: case kDp2Add:
    case kDsx: case kDsy:
        return {2, 0};
    case kM4x3: case kM3x3: case kCallNz: case kLoop: case kPow: case kNrm: case kRep: case kIf: case kIfC:
    case kBreakC:
        return {3, 0};
    case kM4x4: case kM3x4: return {4, 0};
    case kBreakP: return {5, 0};
    case kSinCos: return {8, 0};
    case kTexCoord: case kTex: case kTexBem: case kTexBemL: case kTexReg2AR: case kTexReg2GB: case kTexM3x2Pad:
    case kTexM3x2Tex: case kTexM3x3Pad: case kTexM3x3Tex: case 75: case kTexM3x3Spec: case kTexM3x3VSpec:
    case kTexReg2RGB: case kTexDp3Tex: case kTexM3x2Depth: case kTexDp3: case kTexM3x3: case kTexDepth:
        return {0, 1};
    case kTexKill: return {0, 2};
    case kTexLdd: return {0, 3};
    case kTexLdl: return {0, 5};
    // Opcodes not listed, such as kDef and kDcl, take no slots.
    default: return {0, 0};
    }
}

// Which operands of an instruction the analysis marks: a count from the first, and whether
// the third and fourth are looked at when the instruction is long enough.
int OperandsMarked(uint32_t op, bool* longForm)
{
    *longForm = false;
    // The counts include the destination, which comes first. Samplers may be counted too, since
    // the marking ignores register types it does not track.
    switch (op) {
    case kAdd: case kSub: case kMul: case kDp3: case kDp4: case kMin: case kMax: case kSlt: case kSge:
    case kM4x4: case kM4x3: case kM3x4: case kM3x3: case kM3x2: case kPow: case kCrs: case kSetP:
    case kTex: case kTexLdl:
        return 3;
    case kMov: case kRcp: case kRsq: case kExp: case kLog: case kFrc: case kCallNz: case kSgn: case kAbs:
    case kNrm: case kIfC: case kBreakC: case kMova: case kDsx: case kDsy:
        return 2;
    case kMad: case kLrp: case kSinCos: case kCmp: case kDp2Add:
        *longForm = true;
        // The first two operands are marked in any case, the next two only when the instruction
        // has at least three: a kMad of length 4 gets all four marked.
        return 2;
    case kCall: case kLabel: case kRep: case kIf: case kDefB: case kDefI: case kDef: case kBreakP:
    case kTexKill:
        return 1;
    case kDcl: return -1;  // the register is the second token
    default: return 0;
    }
}

}  // namespace

ShaderTokenBuffer::ShaderTokenBuffer() : items_(new uint32_t[kInitialCapacity]()) {}

// Delegates first so that the array exists before the version token is stored at index 0.
ShaderTokenBuffer::ShaderTokenBuffer(uint32_t versionToken, int32_t firstFreeConstant) : ShaderTokenBuffer()
{
    nextConstant = firstFreeConstant;
    items_[count_++] = versionToken;
}

// Moves the tokens to a larger zeroed array. The new capacity must be at least count_, as that
// many tokens are copied; pointers into the old array become invalid.
void ShaderTokenBuffer::Grow(uint32_t newCapacity)
{
    std::unique_ptr<uint32_t[]> grown(new uint32_t[newCapacity]());
    std::memcpy(grown.get(), items_.get(), size_t(count_) * sizeof(uint32_t));
    items_ = std::move(grown);
    capacity_ = newCapacity;
}

void ShaderTokenBuffer::Reserve(uint64_t extra)
{
    if (uint64_t(count_) + extra <= capacity_) return;
    // Rounds up to a multiple of 32 and always leaves room to spare: capacity 64 with 6 extra
    // gives 102, rounded down to 96.
    Grow(uint32_t((capacity_ + extra + 32) & ~uint64_t(31)));
}

void ShaderTokenBuffer::Append(std::initializer_list<uint32_t> tokens)
{
    Reserve(tokens.size());
    for (uint32_t t : tokens) items_[count_++] = t;
}

// Calling it again adds nothing. The flag guards only against a second end token; Append does not
// look at it.
void ShaderTokenBuffer::AppendEnd()
{
    if (endAppended_) return;
    Append({kEndToken});
    endAppended_ = true;
}

// Puts a six-token definition in front of the instructions, so it works even after the end token
// was added. All tokens behind the version token move up by six, which makes indexes taken earlier
// stale, and later definitions land before earlier ones. The caller chooses the register, which is
// returned unchanged.
int32_t ShaderTokenBuffer::InsertConstant(int32_t reg, float x, float y, float z, float w)
{
    constexpr int kDefLength = 6;
    if (uint64_t(count_) + kDefLength > capacity_) Grow((capacity_ + 38) & ~uint32_t(31));
    // Keeps the version token first; an empty buffer has none to step over.
    const int64_t at = count_ > 0 ? 1 : 0;
    // The ranges overlap, so this needs memmove rather than memcpy.
    std::memmove(items_.get() + at + kDefLength, items_.get() + at, size_t(count_ - at) * sizeof(uint32_t));
    const float values[4] = {x, y, z, w};
    items_[at] = InstructionToken(kDef, 5);
    // The register number is merged into the low bits, so it must be small enough not to disturb
    // the fixed upper ones.
    items_[at + 1] = uint32_t(reg) | 0xA00F0000u;
    // Copies the floats' bit patterns, with no conversion to integers.
    std::memcpy(&items_[at + 2], values, sizeof values);
    count_ += kDefLength;
    return reg;
}

// Walks the instructions, adding up slot costs and collecting registers in bit sets, so a register
// used many times counts once. The previous contents of `out` are replaced, and a buffer with at
// most the version token returns early. The result is the token count, not an error code.
int64_t ShaderTokenBuffer::AnalyseResources(ShaderResourceUsage* out) const
{
    *out = ShaderResourceUsage{};
    if (count_ <= 1) return count_;
    constexpr size_t kRegisters = 2048;
    // bitset::set throws for an index of 2048 or more, so register numbers have to stay below
    // that.
    std::bitset<kRegisters> temps, constants, inputs, texWritten;
    auto mark = [&](uint32_t param) {
        const uint32_t n = NumberOf(param);
        switch (TypeOf(param)) {
        case kTemp: temps.set(n); break;
        case kConst: constants.set(n); break;
        case kInput: inputs.set(n); break;
        default: break;
        }
    };
    for (int64_t i = 1; i < count_;) {
        const uint32_t token = items_[i];
        const uint32_t op = OpcodeOf(token);
        int64_t length = LengthOf(token);
        // A comment block carries its length in a 15-bit field of its own.
        if (op == kComment) length = (token >> 16) & 0x7FFF;
        // Limits operand reads to tokens that exist. With 10 tokens, an instruction at 7 claiming
        // 5 operands has only 2 read, and the step to 13 then ends the loop.
        const int64_t params = std::min<int64_t>(length, count_ - i - 1);
        if (op <= kLastCostedOpcode) {
            const SlotCost cost = CostOf(op);
            (*out)[ShaderResourceUsage::kSlots] += cost.alu + cost.texture;
            (*out)[ShaderResourceUsage::kAluSlots] += cost.alu;
            (*out)[ShaderResourceUsage::kTextureSlots] += cost.texture;
            bool longForm = false;
            const int n = OperandsMarked(op, &longForm);
            if (n < 0) {
                if (params >= 2) mark(items_[i + 2]);
            } else {
                for (int k = 0; k < n && k < params; ++k) mark(items_[i + 1 + k]);
                if (longForm && length >= 3)
                    for (int k = 2; k < 4 && k < params; ++k) mark(items_[i + 1 + k]);
            }
            // A texture read through a register an earlier read wrote is one more dependent read.
            if ((op == kTex || op == kTexLdl) && params >= 2) {
                // Reading with r0 as destination and an input as coordinate only records r0. A
                // following read into r1 with r0 as coordinate adds one indirection, and another
                // read into r0 adds one more. Any temporary used as coordinate counts, whoever
                // wrote it.
                const uint32_t dest = items_[i + 1], coord = items_[i + 2];
                if (TypeOf(dest) == kTemp) {
                    if (texWritten.test(NumberOf(dest)))
                        ++(*out)[ShaderResourceUsage::kIndirections];
                    else
                        texWritten.set(NumberOf(dest));
                }
                if (TypeOf(coord) == kTemp) ++(*out)[ShaderResourceUsage::kIndirections];
            } else if (op == kTexKill && params >= 1 && TypeOf(items_[i + 1]) == kTemp) {
                ++(*out)[ShaderResourceUsage::kIndirections];
                texWritten.set(NumberOf(items_[i + 1]));
            }
        }
        // Moves on by at least one token, even for a length of zero, so the walk always ends.
        i += 1 + length;
    }
    (*out)[ShaderResourceUsage::kTemporaries] = int32_t(temps.count());
    (*out)[ShaderResourceUsage::kConstants] = int32_t(constants.count());
    (*out)[ShaderResourceUsage::kInputs] = int32_t(inputs.count());
    return count_;
}

// Stops at the first limit exceeded, so at most one error is reported and the order of the tests
// decides which. A null sink skips the report but not the failure.
bool CheckResourceLimits(const ShaderResourceUsage& u, Stage3DErrorSink* sink, bool vertexProgram)
{
    using E = ShaderResourceUsage;
    auto fail = [&](int32_t id, int32_t limit, int32_t count) {
        if (sink) sink->ReportLimit(id, limit, count, vertexProgram);
        return false;
    };
    if (vertexProgram) {
        if (u[E::kSlots] > u[E::kVertexSlotLimit])
            return fail(kTooManyInstructions, u[E::kVertexSlotLimit], u[E::kSlots]);
        if (u[E::kConstants] > u[E::kVertexConstantLimit])
            return fail(kTooManyConstants, u[E::kVertexConstantLimit], u[E::kConstants]);
    } else {
        if (u[E::kSlots] > u[E::kFragmentSlotLimit])
            return fail(kTooManyInstructions, u[E::kFragmentSlotLimit], u[E::kSlots]);
        if (u[E::kAluSlots] > u[E::kAluLimit]) return fail(kTooManyAluInstructions, u[E::kAluLimit], u[E::kAluSlots]);
        if (u[E::kTextureSlots] > u[E::kTextureLimit])
            return fail(kTooManyTextureInstructions, u[E::kTextureLimit], u[E::kTextureSlots]);
        if (u[E::kConstants] > u[E::kFragmentConstantLimit])
            return fail(kTooManyConstants, u[E::kFragmentConstantLimit], u[E::kConstants]);
    }
    // From here on the tests apply to both kinds of program. The indirection test differs from the
    // others in failing on equality: with a limit of 4, three pass, while four fail and are
    // reported as limit 3, count 4.
    if (u[E::kInputs] > u[E::kInputLimit]) return fail(kTooManyVaryings, u[E::kInputLimit], u[E::kInputs]);
    if (u[E::kTemporaries] > u[E::kTemporaryLimit])
        return fail(kTooManyTemporaries, u[E::kTemporaryLimit], u[E::kTemporaries]);
    // The limit counts the first read, which is no indirection.
    if (u[E::kIndirections] >= u[E::kIndirectionLimit])
        return fail(kTooManyIndirectReads, u[E::kIndirectionLimit] - 1, u[E::kIndirections]);
    // Uses the same error id as the fragment texture test, so the id alone does not tell which of
    // the two failed.
    if (u[E::kSecondTextures] > u[E::kSecondTextureLimit])
        return fail(kTooManyTextureInstructions, u[E::kSecondTextureLimit], u[E::kSecondTextures]);
    return true;
}

// Gives an empty string for ids outside the range of limit errors. The range test relies on those
// ids lying between kTooManyInstructions and kTooManyIndirectReads.
std::string ShaderLimitMessage(int32_t errorId, const std::string& programKind, int32_t limit, int32_t count)
{
    if (errorId < kTooManyInstructions || errorId > kTooManyIndirectReads)
        return std::string();
    // The player's table holds the texts, which a Stage3D program's upload raises too.
    return kestrel_api::FormatPlayerErrorText(errorId, {programKind, std::to_string(limit), std::to_string(count)});
}
