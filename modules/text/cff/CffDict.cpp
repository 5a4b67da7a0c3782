// The one DICT interpreter of the Top DICT, the Font DICTs and the Private DICTs, with the
// real-number operand.
#include "modules/text/cff/CffFont.h"
#include "modules/text/engine/FixedPoint.h"

namespace fontengine {

namespace cffdict {
namespace {

constexpr uint32_t kMantissaLimit = 214748364;  // digits are taken while the mantissa stays below
// Bounds the exponent digits and also the mantissa once a positive exponent is multiplied in. An
// exponent within it can take one more digit without leaving 32 bits, so ParseReal may test after
// multiplying.
constexpr uint32_t kExponentLimit = 214748363;
// Nothing is lost below this: the largest mantissa, about 2.1e8, times 2^32 is about 9.2e17, so
// dividing by 10^18 already leaves 0.
constexpr int kMinimumExponent = -18;

// Operators share the first byte with operands. 28, 29 and 30 introduce numbers and are handled
// before the operator switch; 12 makes the next byte an EscapedOperator.
enum DictOperator : uint32_t {
    kVersion = 0,
    kWeight = 4,
    kFontBBox = 5,
    kBlueValues = 6,
    kOtherBlues = 7,
    kFamilyBlues = 8,
    kFamilyOtherBlues = 9,
    kStdHW = 10,
    kStdVW = 11,
    kEscape = 12,
    kUniqueID = 13,
    kXUID = 14,
    kCharset = 15,
    kEncoding = 16,
    kCharStrings = 17,
    kPrivate = 18,
    kSubrs = 19,
    kDefaultWidthX = 20,
    kNominalWidthX = 21,
    kShortInt = 28,
    kLongInt = 29,
    kReal = 30,
};

enum EscapedOperator : uint32_t {
    kNotice2 = 0,
    kIsFixedPitch = 1,
    kItalicAngle = 2,
    kUnderlinePosition = 3,
    kUnderlineThickness = 4,
    kPaintType = 5,
    kCharstringType = 6,
    kFontMatrix = 7,
    kStrokeWidth = 8,
    kBlueScale = 9,
    kBlueShift = 10,
    kBlueFuzz = 11,
    kStemSnapH = 12,
    kStemSnapV = 13,
    kForceBold = 14,
    kOneOperand15 = 15,
    kLenIV = 16,
    kLanguageGroup = 17,
    kExpansionFactor = 18,
    kInitialRandomSeed = 19,
    kSyntheticBase = 20,
    kPostScript = 21,
    kBaseFontName = 22,
    kBaseFontBlend = 23,
    kReserved24 = 24,
    kROS = 30,
    kCIDFontVersion = 31,
    kCIDFontRevision = 32,
    kCIDFontType = 33,
    kCIDCount = 34,
    kUIDBase = 35,
    kFDArray = 36,
    kFDSelect = 37,
    kFontName = 38,
    kChameleon = 39,
    kIgnored40 = 40,
    kIgnored41 = 41,
};

// Rounds v / 2^k to nearest, halves toward positive infinity, with v a magnitude.
int64_t RoundShift(uint64_t v, int k, bool negative) {
    // k must be at least 1. With k = 2, v = 6 stands for 1.5: the positive case gives (6 + 2) >> 2
    // = 2, the negative one -((6 - 2 + 3) >> 2) = -1.
    const uint64_t half = uint64_t(1) << (k - 1);
    if (!negative) return int64_t((v + half) >> k);
    // Returning here also keeps the unsigned v - half below from wrapping.
    if (v <= half) return 0;
    return -int64_t((v - half + (uint64_t(1) << k) - 1) >> k);
}

// mantissa * 10^exponent (exponent <= 0) pushed with the kind its value needs.
void PushRealValue(OperandStack* stack, uint32_t mantissa, int32_t exponent, bool negative) {
    if (exponent < kMinimumExponent || mantissa == 0) {
        stack->PushFixed(0);
        return;
    }
    // From here v is the magnitude with 32 fraction bits. The mantissa is below 2^28, so the shift
    // cannot overflow 64 bits.
    uint64_t v = uint64_t(mantissa) << 32;
    int32_t e = -exponent;
    // Dividing in steps truncates to the same result as one division by the whole power. An
    // exponent of -7 divides by 100000 once and then by 100.
    for (; e >= 5; e -= 5) v /= 100000;
    static constexpr uint32_t kPowers[] = {1, 10, 100, 1000, 10000};
    v /= kPowers[e];
    // Magnitudes from about 32768 up become integers, those below 2 with bits that 16.16 would
    // lose become 2.30 fractions, the rest 16.16. So 0.5 is pushed as fixed 0x8000, while 0.001
    // gives v = 4294967 and the fraction (4294967 + 2) >> 2 = 0x10624E.
    const uint64_t integerFrom = negative ? 0x7FFFFFFF0001ull : 0x7FFFFFFF8001ull;
    // Up to these bounds the value rounded to 2.30 stays within 0x7FFFFFFF; a positive 0x1FFFFFFFE
    // would round to 0x80000000.
    const uint64_t fractUpTo = negative ? 0x1FFFFFFFBull : 0x1FFFFFFFDull;
    if (v >= integerFrom)
        stack->PushInt(int32_t(RoundShift(v, 32, negative)));
    else if (v <= fractUpTo && (v & 0xFFFF) != 0)
        stack->PushFract(int32_t(RoundShift(v, 2, negative)));
    else
        stack->PushFixed(int32_t(RoundShift(v, 16, negative)));
}

// Up to limit values from the bottom of the stack, turned from deltas into absolute values.
uint32_t ReadDeltaArray(OperandStack* stack, int32_t* out, uint32_t limit, bool evenCount) {
    // Operands above the limit stay unread, so out needs room for limit values. Nothing is popped
    // here; ParseDict clears the stack afterwards.
    uint32_t n = stack->Count() < limit ? stack->Count() : limit;
    // Blue zones are pairs of edges, so an odd last value is dropped: five operands give four.
    if (evenCount) n &= ~1u;
    int32_t previous = 0;
    for (uint32_t i = 0; i < n; ++i) {
        // Each operand is the distance from the value before it: -15, 15, 450, 12 becomes -15, 0,
        // 450, 462.
        out[i] = WrapAdd(previous, stack->GetFixed(i));
        previous = out[i];
    }
    return n;
}

}  // namespace
}  // namespace cffdict

// Walks the packed nibbles, high half first, collecting an integer mantissa and a power of ten
// that follows the decimal point. The bytes 1A 5B 3F read 1.5E3: mantissa 15 with exponent -1,
// plus 3 gives 2, and 1500 is pushed.
bool ParseReal(CffDataCursor* cursor, uint64_t end, OperandStack* stack) {
    using namespace cffdict;
    EngineStatus* status = cursor->status;
    uint32_t mantissa = 0;
    int64_t exponent = 0;
    bool negative = false, seenPoint = false, inExponent = false, exponentNegative = false, overflowed = false;
    uint32_t exponentValue = 0;
    int nibbleIndex = 0;
    auto fail = [&]() {
        SetEngineStatus(status, cffstatus::kBadReal);
        return false;
    };
    for (;;) {
        // Tested before each byte, so a number without its closing 0xF nibble cannot run on into
        // the data after the DICT.
        if (cursor->position >= end) return fail();
        const uint32_t byte = cursor->ReadU8();
        if (StatusFailed(status)) return false;
        for (int half = 0; half < 2; ++half, ++nibbleIndex) {
            const uint32_t n = half == 0 ? byte >> 4 : byte & 0xF;
            if (n <= 9) {
                if (inExponent) {
                    exponentValue = exponentValue * 10 + n;
                    if (exponentValue > kExponentLimit) return fail();
                } else if (!overflowed && uint64_t(mantissa) * 10 + n < kMantissaLimit) {
                    mantissa = mantissa * 10 + n;
                    if (seenPoint) --exponent;
                } else {
                    // The first digit that does not fit rounds the mantissa and later ones are
                    // ignored, though digits before the point still raise the exponent.
                    // 3.14159265358 stops at 31415926, and the next 5 makes it 31415927 with
                    // exponent -7.
                    if (!overflowed && n > 4) ++mantissa;
                    overflowed = true;
                    if (!seenPoint) ++exponent;
                }
            } else if (n == 0xA) {
                if (seenPoint || inExponent) return fail();
                seenPoint = true;
            } else if (n == 0xB || n == 0xC) {
                if (inExponent) return fail();
                inExponent = true;
                exponentNegative = n == 0xC;
            } else if (n == 0xD) {
                return fail();
            } else if (n == 0xE) {
                // A minus is accepted only as the very first nibble; nibbleIndex counts across
                // bytes.
                if (nibbleIndex != 0) return fail();
                negative = true;
            } else {
                // 0xF ends the number.
                exponent += exponentNegative ? -int64_t(exponentValue) : int64_t(exponentValue);
                if (exponent > 0x7FFFFFFF || exponent < -0x7FFFFFFF) return fail();
                // A zero mantissa never reaches the limit, so without this test 0E200000000 would
                // run the loop 200 million times. A nonzero one ends it within a few rounds.
                if (mantissa != 0) {
                    for (; exponent > 0; --exponent) {
                        if (uint64_t(mantissa) * 10 > kExponentLimit) return fail();
                        mantissa *= 10;
                    }
                }
                PushRealValue(stack, mantissa, exponent > 0 ? 0 : int32_t(exponent), negative);
                return !StatusFailed(status);
            }
        }
    }
}

// Runs one DICT as a small stack program: numbers are pushed, and an operator takes them and
// stores the result in the font's fields. Fields whose operators are absent keep their values, so
// callers set defaults beforehand. isPrivate matters just for Subrs. The font's cursor is moved,
// and failure shows in status alone.
void CffFont::ParseDict(uint64_t start, uint32_t size, bool isPrivate) {
    using namespace cffdict;
    if (StatusFailed(status)) return;
    OperandStack* stack = OperandStack::Create(allocator, status);
    if (stack == nullptr) {
        SetEngineStatus(status, cffstatus::kDictStack);
        return;
    }
    const uint64_t end = start + size;
    cursor.position = start;
    // These offsets count from the start of the CFF table. A negative operand turns into a large
    // unsigned one, so it lands far beyond the start rather than before it.
    auto absolute = [&](int32_t v) { return tableBase + uint64_t(uint32_t(v)); };
    while (cursor.position < end && !StatusFailed(status)) {
        const uint32_t b0 = cursor.ReadU8();
        if (b0 >= 32 && b0 <= 246) {
            stack->PushInt(int32_t(b0) - 139);
            continue;
        }
        if (b0 >= 247 && b0 <= 250) {
            // Two bytes hold 108 to 1131: 247 0 is 108, and 250 255 is 3 * 256 + 255 + 108 = 1131.
            stack->PushInt(int32_t(b0 - 247) * 256 + int32_t(cursor.ReadU8()) + 108);
            continue;
        }
        if (b0 >= 251 && b0 <= 254) {
            stack->PushInt(-int32_t(b0 - 251) * 256 - int32_t(cursor.ReadU8()) - 108);
            continue;
        }
        if (b0 == kShortInt) {
            // The 16-bit cast brings back the sign: 0xD8F0 is -10000, not 55536.
            stack->PushInt(int16_t(uint16_t(cursor.ReadU16())));
            continue;
        }
        if (b0 == kLongInt) {
            stack->PushInt(int32_t(cursor.ReadU32()));
            continue;
        }
        if (b0 == kReal) {
            // The result can be ignored, as a failure sets the status that ends the loop.
            ParseReal(&cursor, end, stack);
            continue;
        }
        // An operator: its operands come off the top, last first.
        switch (b0) {
            case kVersion:
            case 1:
            case 2:
            case 3:
            case kWeight:
                stack->PopInt();
                break;
            case kFontBBox:
                for (int i = 3; i >= 0; --i) fontBBox[i] = stack->PopFixed();
                break;
            case kBlueValues:
                blues.blueCount = ReadDeltaArray(stack, blues.blueValues, CffBlues::kMaxBlueValues, true);
                break;
            case kOtherBlues:
                blues.otherCount = ReadDeltaArray(stack, blues.otherBlues, CffBlues::kMaxOtherBlues, true);
                break;
            case kFamilyBlues:
                blues.familyCount = ReadDeltaArray(stack, blues.familyBlues, CffBlues::kMaxBlueValues, true);
                break;
            case kFamilyOtherBlues:
                blues.familyOtherCount = ReadDeltaArray(stack, blues.familyOtherBlues, CffBlues::kMaxOtherBlues, true);
                break;
            case kStdHW:
                stdHW = stack->PopFixed();
                break;
            case kStdVW:
                stdVW = stack->PopFixed();
                break;
            case kUniqueID:
            case kXUID:
            case kCharset:
            case kEncoding:
                break;
            case kCharStrings:
                charStringsOffset = absolute(stack->PopInt());
                hasCharStrings = true;
                break;
            case kPrivate: {
                // The operands are size, then offset, so the offset is on top and must be popped
                // first.
                const int32_t offset = stack->PopInt();
                privateSize = uint32_t(stack->PopInt());
                privateOffset = absolute(offset);
                hasPrivate = true;
                break;
            }
            case kSubrs:
                // Unlike the other offsets, this one counts from the start of the Private DICT
                // itself. Elsewhere the operator is ignored and its operand is cleared with the
                // stack.
                if (isPrivate) {
                    localSubrsOffset = start + uint64_t(uint32_t(stack->PopInt()));
                    hasLocalSubrs = true;
                }
                break;
            case kDefaultWidthX:
                defaultWidthX = stack->PopFixed();
                break;
            case kNominalWidthX:
                nominalWidthX = stack->PopFixed();
                break;
            case kEscape: {
                const uint32_t b1 = cursor.ReadU8();
                switch (b1) {
                    case kNotice2:
                    case kIsFixedPitch:
                    case kPaintType:
                    case kPostScript:
                    case kBaseFontName:
                    case kFontName:
                    case kCIDFontRevision:
                    case kCIDCount:
                    case kUIDBase:
                        stack->PopInt();
                        break;
                    case kItalicAngle:
                        italicAngle = stack->PopFixed();
                        break;
                    case kUnderlinePosition:
                        underlinePosition = stack->PopFixed();
                        break;
                    case kUnderlineThickness:
                        underlineThickness = stack->PopFixed();
                        break;
                    case kStrokeWidth:
                        strokeWidth = stack->PopFixed();
                        break;
                    case kCIDFontVersion:
                        stack->PopFixed();
                        break;
                    case kCharstringType:
                        charstringType = stack->PopInt();
                        if (charstringType != 2 && charstringType != 3)
                            SetEngineStatus(status, cffstatus::kCharstringType);
                        break;
                    case kFontMatrix:
                        // In a Font DICT these replace the Top DICT's matrix, which SelectFontDict
                        // puts in place first.
                        for (int i = 5; i >= 0; --i) fontMatrix[i] = stack->PopFract();
                        break;
                    case kBlueScale: {
                        const int32_t v = stack->PopFixed();
                        // A negative value is ignored and the scale already in force stays.
                        if (v >= 0) blueScale = v;
                        break;
                    }
                    case kBlueShift:
                        blueShift = stack->PopFixed();
                        break;
                    case kBlueFuzz:
                        blueFuzz = stack->PopFixed();
                        break;
                    case kStemSnapH:
                        blues.stemSnapHCount = ReadDeltaArray(stack, blues.stemSnapH, CffBlues::kMaxStemSnap, false);
                        break;
                    case kStemSnapV:
                        blues.stemSnapVCount = ReadDeltaArray(stack, blues.stemSnapV, CffBlues::kMaxStemSnap, false);
                        break;
                    case kForceBold:
                    case kExpansionFactor:
                    case kInitialRandomSeed:
                    case kIgnored40:
                    case kIgnored41:
                        break;
                    case kOneOperand15:
                    case kBaseFontBlend:
                        stack->Drop(stack->Count() > 0 ? 1 : 0);
                        break;
                    case kLenIV:
                        if (stack->PopInt() != -1) SetEngineStatus(status, cffstatus::kLenIV);
                        break;
                    case kLanguageGroup:
                        languageGroup = stack->PopInt();
                        break;
                    case kSyntheticBase:
                    case kChameleon:
                        SetEngineStatus(status, cffstatus::kSyntheticOrChameleon);
                        break;
                    case kReserved24:
                        SetEngineStatus(status, cffstatus::kOperator12_24);
                        break;
                    case kROS:
                        stack->PopInt();
                        stack->PopInt();
                        stack->PopInt();
                        // Makes Open leave the Private DICTs to SelectFontDict, which finds them
                        // through the Font DICTs.
                        isCid = true;
                        break;
                    case kCIDFontType:
                        if (stack->PopInt() != 0) SetEngineStatus(status, cffstatus::kCidFontType);
                        break;
                    case kFDArray:
                        fdArrayOffset = absolute(stack->PopInt());
                        hasFdArray = true;
                        break;
                    case kFDSelect:
                        fdSelectOffset = absolute(stack->PopInt());
                        hasFdSelect = true;
                        break;
                    default:
                        SetEngineStatus(status, cffstatus::kUnknownEscape);
                        break;
                }
                break;
            }
            default:
                SetEngineStatus(status, cffstatus::kReservedOperator);
                break;
        }
        // Operands left over, among them those ReadDeltaArray read without popping, must not reach
        // the next operator.
        stack->Clear();
    }
    // The loop tests the end just before each operator or operand, so a number begun in the last
    // bytes can read beyond it: a 29 as the last byte takes four more.
    if (!StatusFailed(status) && cursor.position > end) SetEngineStatus(status, cffstatus::kDictPastEnd);
    // Every path after a successful Create comes through here; a return inside the loop would leak
    // the stack.
    OperandStack::Destroy(stack);
}

}  // namespace fontengine
