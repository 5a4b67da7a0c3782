/*
 * Decodes a packed settings record and resolves its "default" values against the movie and the
 * player.
 */
#include "kestrel/text/render/TextRenderSettings.h"

#include <cstring>

TextRenderSettings TextRenderSettings::Parse(const uint8_t* bytes, int64_t length)
{
    TextRenderSettings s;
    // The grid fit keeps its default of 7 here.
    if (!bytes || length <= 0) {
        s.antiAliasType = kNormal;
        return s;
    }
    // A first byte of 0x48 gives type 1 and grid fit 1.
    s.antiAliasType = bytes[0] >> 6;
    s.gridFitType = bytes[0] >> 3 & 7;
    // Once a value is cut short the rest are 0.
    auto floatAt = [&](int64_t at, float* out) {
        if (at + 4 > length)
            return false;
        const uint32_t bits = uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
                              uint32_t(bytes[at + 3]) << 24;
        std::memcpy(out, &bits, sizeof bits);
        return true;
    };
    // Sharpness is read only after thickness succeeded: 7 bytes hold thickness (bytes 1 to 4) but
    // leave sharpness at 0.
    if (floatAt(1, &s.thickness))
        floatAt(5, &s.sharpness);
    return s;
}

int32_t TextRenderSettings::ResolveAntiAliasType(int32_t movieOverride, int32_t movieVersion) const
{
    if (movieOverride != kUnsetDefault)
        return movieOverride;
    if (antiAliasType != kByVersion)
        return antiAliasType;
    // Version 7 gives normal, version 8 advanced.
    return movieVersion > 7 ? kAdvanced : kNormal;
}

int32_t TextRenderSettings::ResolveGridFitType(int32_t defaultGridFit) const
{
    if (gridFitType != kGridDefault)
        return gridFitType;
    return defaultGridFit == kUnsetDefault ? kGridPixel : defaultGridFit;
}
