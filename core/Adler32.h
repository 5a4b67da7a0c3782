#pragma once
#include <cstddef>
#include <cstdint>

// The Adler-32 check value that ends a zlib stream, carried on from adler (1 for a new stream)
// over n more bytes. Summed sixteen bytes at a time: zlib's own sum takes a byte at a time, and
// is most of an inflate of image data. Readers that sum here turn zlib's off
// (inflateValidate(&z, 0)) and compare with the stream's last four bytes themselves.
uint32_t Adler32(uint32_t adler, const uint8_t* p, size_t n);
