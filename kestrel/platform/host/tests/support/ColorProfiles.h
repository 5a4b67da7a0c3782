#pragma once
// Display profiles for the colour-correction tests, made with Little CMS, and what a display of
// the linear one gets for an sRGB colour (from sRGB's own transfer function).
#include <lcms2.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace colortest {

inline std::vector<uint8_t> SavedProfile(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// A display with sRGB's primaries whose curves are straight lines: it gets linear light.
inline std::vector<uint8_t> LinearDisplayProfile() {
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* curves[3] = {linear, linear, linear};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(linear);
    return SavedProfile(p);
}

inline double SrgbToLinear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

// 0xRRGGBB as the linear display gets it.
inline uint32_t InLinearLight(uint32_t rgb) {
    uint32_t out = 0;
    for (int shift : {16, 8, 0})
        out |= uint32_t(std::lround(SrgbToLinear(((rgb >> shift) & 0xFF) / 255.0) * 255.0)) << shift;
    return out;
}

}  // namespace colortest
