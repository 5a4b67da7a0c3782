#pragma once
// Running an interpreter over a rectangle of its output: whole groups of four pixels per row
// first, then one narrower group for the columns left over.
#include <cstdint>

class ShaderInterpreter;

// `rows` rows of `width` pixels into the output of table entry 0, whose first pixel is at
// `first` (`pixelBytes` apart); slot 0's lanes start at the pixel centre (x, y) and step one
// pixel right and one row down.
void RunShaderRect(ShaderInterpreter* it, uint8_t* first, int32_t pixelBytes, float x, float y, int32_t width,
                   int32_t rows);
