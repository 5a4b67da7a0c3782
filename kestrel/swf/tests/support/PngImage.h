// Small PNG files for the tests of image loads, written with zlib.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace swftest {

// An opaque 8-bit RGB image of one colour.
std::vector<uint8_t> SolidPng(uint32_t width, uint32_t height, uint8_t r = 200, uint8_t g = 40, uint8_t b = 20);
// An opaque 8-bit RGB image whose pixel (x, y) is rgb(x, y), as 0xRRGGBB.
std::vector<uint8_t> RgbPng(uint32_t width, uint32_t height, const std::function<uint32_t(uint32_t x, uint32_t y)>& rgb);

}  // namespace swftest
