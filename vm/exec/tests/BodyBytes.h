// Method bodies written as bytes in the bytecode tests: the byte string, an s24 branch operand
// and joins of parts.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace corvex::test {

using Code = std::vector<uint8_t>;

// A parameter or result type of "*".
inline constexpr uint32_t kAny = ~0u;
inline constexpr uint8_t RV = 0x48;  // returnvalue

// The operand of a branch: the target less the end of the instruction.
inline Code s24(int32_t offset) {
    return {uint8_t(offset & 0xFF), uint8_t((offset >> 8) & 0xFF), uint8_t((offset >> 16) & 0xFF)};
}

inline Code concat(std::initializer_list<Code> parts) {
    Code out;
    for (const Code& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
inline Code concat(const Code& a, const Code& b) { return concat({a, b}); }
inline Code concat(const Code& a, const Code& b, const Code& c) { return concat({a, b, c}); }

}  // namespace corvex::test
