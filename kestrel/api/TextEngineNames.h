// What the script text engine's natives share: the constant strings of their enumerations
// (indexes among the player's constant strings), the rows that read them, and the layout
// engine's unit.
#pragma once

#include <cstdint>
#include <climits>
#include <string>

#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerToplevel.h"
#include "vm/builtins/String.h"

namespace kestrel_api::textengine {

using Row = PlayerToplevel::EnumConstantRow;

enum : uint32_t {
    kComplete = 17, kIdeographicTop = 122, kIdeographicCenter = 123, kIdeographicBottom = 124, kRoman = 125,
    kAscent = 126, kDescent = 127, kUseDominantBaseline = 128, kAny = 129, kLining = 130, kOldStyle = 131,
    kProportional = 132, kTabular = 133, kMinimum = 139, kCommon = 140, kUncommon = 141, kExotic = 142,
    kRotate0 = 147, kRotate90 = 148, kRotate180 = 149, kRotate270 = 150, kTitle = 151, kCaps = 152,
    kSmallCaps = 153, kUppercase = 154, kLowercase = 155, kCapsAndSmallCaps = 156, kValid = 157,
    kPossiblyInvalid = 158, kInvalid = 159, kStatic = 160, kSuccess = 174, kEmergency = 175,
    kInsufficientWidth = 176, kEmbeddedCff = 181, kCff = 182, kHorizontalStem = 183, kAll = 193, kNone = 194,
    kBold = 252, kItalic = 253, kOn = 255, kOff = 256, kDefault = 257, kNormal = 258, kAuto = 277, kDevice = 282,
};

// Quarter turns: 1 is "rotate270" and 3 "rotate90".
inline constexpr Row kLineRotations[] = {{kRotate0, 0}, {kRotate270, 1}, {kRotate180, 2}, {kRotate90, 3}, {0, 0}};
inline constexpr Row kBaselines[] = {{kIdeographicTop, 0}, {kIdeographicCenter, 1}, {kIdeographicBottom, 2},
                                     {kRoman, 3},          {kAscent, 4},           {kDescent, 5},
                                     {kUseDominantBaseline, 6}, {0, 0}};
// The same names but "useDominantBaseline".
inline constexpr int32_t kBaselineZeroCount = 6;

// Every width and position of the layout engine is in 1/2048 pixel.
inline constexpr double kLayoutUnits = 2048.0;
// The text attribute word of a glyph record that carries its run's rendering (the bits of
// TextLineGlyph); word 0 is the colour.
inline constexpr int kRenderingAttribute = 1;
// The word of an inline graphic's record that names it: one more than its index among the
// block's graphic elements.
inline constexpr int kGraphicAttribute = 2;
// The word of a glyph record that holds the face its format asked for: a glyph drawn in any
// other face was set in a fallback font.
inline constexpr int kRequestedFontAttribute = 3;
// NaN counts as 0; values past the integer range stop at its ends.
inline int32_t ToLayoutUnits(double pixels)
{
    const double v = pixels * kLayoutUnits + 0.5;
    if (!(v == v))
        return 0;
    return v >= 2147483647.0 ? INT32_MAX : v <= -2147483648.0 ? INT32_MIN : int32_t(v);
}

// The constant string of a code; null for a code no row has.
inline corvex::String* NameOf(PlayerAvmCore* core, const Row* rows, int32_t code)
{
    for (; rows->constant; ++rows)
        if (rows->value == code)
            return core->getConstantString(rows->constant);
    return nullptr;
}

inline std::u16string Utf16Of(const corvex::String* s)
{
    std::u16string out;
    if (!s)
        return out;
    out.reserve(size_t(s->length()));
    for (int32_t i = 0; i < s->length(); ++i)
        out.push_back(char16_t(s->charAt(i)));
    return out;
}

}  // namespace kestrel_api::textengine
