#pragma once
// The font names a caption paragraph tries for a generic family, in order.
#include <cstdint>

namespace textview {

struct FontName {
    const char16_t* units;
    uint32_t length;
};

struct FamilyFontNames {
    uint32_t count;
    FontName names[2];
};

// family 0 serif, 1 sans, 2 casual, 3 fantasy, 4 monospace; any other family has no names. A
// Japanese locale (one beginning with "ja") puts the Japanese face first.
FamilyFontNames FontNamesForFamily(int32_t family, const char16_t* locale, uint32_t localeLength);

}  // namespace textview
