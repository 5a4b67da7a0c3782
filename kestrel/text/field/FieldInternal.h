#pragma once
// Small rules the text field's sources share.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/SRECT.h"
#include "core/TextEncoding.h"

namespace fieldinternal {

constexpr int32_t kEmptyCoordinate = 0x7FFFFFF;

inline bool RectIsEmpty(const SRECT& r) { return r.xmin == kEmptyCoordinate || r.xmin > r.xmax || r.ymin > r.ymax; }

// UTF-8 as UTF-16 units. A sequence cut short at the end (a text kept to a byte limit) ends
// the text: the zero unit the conversion stops with is no character of it.
inline std::u16string Utf8ToUnits(std::string_view bytes)
{
    std::vector<uint16_t> units(bytes.size() + 1);
    const int32_t n = UTF8ToUTF16N(bytes.data(), int32_t(bytes.size()), units.data(), int32_t(units.size()));
    const auto end = units.begin() + std::max(n, 0);
    return std::u16string(units.begin(), std::find(units.begin(), end, uint16_t(0)));
}

inline bool IsLineBreak(uint16_t c) { return c == 13 || c == 10; }

inline int64_t MonotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace fieldinternal
