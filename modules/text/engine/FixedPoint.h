#pragma once
// The engine's 16.16 and 5.11 products and quotients. Products and quotients are formed in
// 64 bits and saturate at the 32-bit bounds; a signed result rounds half toward positive
// infinity.
#include "modules/text/engine/EngineTypes.h"

namespace fontengine {

// Sums of coordinates that a damaged font may push past 32 bits wrap instead of overflowing;
// the scan converter refuses what lands out of range.
constexpr int32_t WrapAdd(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
constexpr int32_t WrapSub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }
// A result formed in 64 bits, cut to its low 32 bits as the sums above wrap.
constexpr int32_t Wrap32(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }

// |v| as an unsigned 64-bit value (exact for the most negative value too).
constexpr uint64_t Magnitude64(int64_t v) { return v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v); }

// Inline: the glyph loader scales every point with it and the interpreter's interpolation
// every untouched one.
inline Fixed16 FixedMul16(Fixed16 a, Fixed16 b) {
    const int64_t p = int64_t(a) * b;
    if (p > 0x7FFFFFFFFFFFll) return Fixed16(0x7FFFFFFF);
    if (p < -0x7FFFFFFFFFFFll) return Fixed16(int32_t(0x80000000u));
    return Fixed16((p + 0x8000) >> 16);
}
Fixed16 FixedDiv16(Fixed16 a, Fixed16 b);
// a * b / c with a 64-bit product; c = 2048.0 (the common 2048-unit grid) is a shift.
Fixed16 FixedMulDiv16(int32_t a, int32_t b, int32_t c);

Fixed11 Fixed11Mul(Fixed11 a, Fixed11 b);
Fixed11 Fixed11Div(Fixed11 a, Fixed11 b);
Fixed11 Fixed11MulDiv(int32_t a, int32_t b, int32_t c);

// Design units to Fixed11 and back ((v + 1024) >> 11, arithmetic).
constexpr Fixed11 UnitsToFixed11(int32_t units) { return Fixed11(uint32_t(units) << 11); }
constexpr int32_t RoundFixed11(Fixed11 value) { return int32_t((int64_t(value) + 1024) >> 11); }

}  // namespace fontengine
