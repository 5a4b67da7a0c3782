#pragma once
// What the caption view tests share: Debian's DejaVu Sans and a style set in it.
#include <filesystem>

#include "modules/text/view/TextStyle.h"

namespace textview::viewtest {

inline constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

inline bool HaveDejaVu() { return std::filesystem::exists(kDejaVuSans); }

// DejaVu Sans at a size, wrapping at the box.
inline TextStyle Sans(double size, uint32_t direction = 0) {
    TextStyle s;
    s.fontFamilies = u"DejaVu Sans";
    s.fontSize = size;
    s.wrap = 0;
    s.direction = direction;
    return s;
}

}  // namespace textview::viewtest
