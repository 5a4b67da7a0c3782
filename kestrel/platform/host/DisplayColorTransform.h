#pragma once
// The display's colour profile and a transform from sRGB to it, over Little CMS. On an X
// desktop the profile of the main display is the root window's "_ICC_PROFILE" (what colour
// managers put there); without one the desktop applies no profile.
#include <cstdint>
#include <memory>
#include <vector>

// The ICC profile of the main display; empty when there is no display or it names none.
std::vector<uint8_t> MainDisplayColorProfile();

class DisplayColorTransform {
public:
    // From sRGB to the profile in `icc`, with the rendering intent of its header and the best
    // precision; null when the profile cannot be read or has no RGB output.
    static std::unique_ptr<DisplayColorTransform> FromSRGBTo(const std::vector<uint8_t>& icc);
    ~DisplayColorTransform();
    DisplayColorTransform(const DisplayColorTransform&) = delete;
    DisplayColorTransform& operator=(const DisplayColorTransform&) = delete;

    // 8-bit premultiplied pixels in the order red, green, blue, alpha, converted in place.
    void ConvertRGBA(uint8_t* pixels, int32_t rowBytes, int32_t width, int32_t height) const;

private:
    explicit DisplayColorTransform(void* transform) : transform_(transform) {}
    void* transform_;
};
