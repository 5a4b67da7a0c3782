// Small PNG files for the tests of image loads, written with zlib.
#pragma once

#include <cstdint>
#include <vector>

namespace swftest {

// An opaque 8-bit RGB image of one colour.
std::vector<uint8_t> SolidPng(uint32_t width, uint32_t height, uint8_t r = 200, uint8_t g = 40, uint8_t b = 20);

}  // namespace swftest
