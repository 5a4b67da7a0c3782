#pragma once
// Small rules the text field's sources share.
#include <algorithm>
#include <chrono>
#include <cstdint>

#include "core/SRECT.h"

namespace fieldinternal {

constexpr int32_t kEmptyCoordinate = 0x7FFFFFF;

inline bool RectIsEmpty(const SRECT& r) { return r.xmin == kEmptyCoordinate || r.xmin > r.xmax || r.ymin > r.ymax; }

inline bool IsLineBreak(uint16_t c) { return c == 13 || c == 10; }

inline int64_t MonotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace fieldinternal
