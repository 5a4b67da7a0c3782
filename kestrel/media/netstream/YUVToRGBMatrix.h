// The nine coefficients of a YUV-to-RGB matrix for a colour standard, for frames shown on
// planes and video textures and for the display-object decompressors. Rows B, G, R; columns
// Y, Cb, Cr.
#pragma once
#include <cstdint>

// Index 1 BT.709, 2 SMPTE 240M, 3 FCC, any other BT.601; indexes 0 to 3 also convert from that
// standard's primaries to the display's.
void ComputeYUVToRGBMatrix(uint32_t index, bool fullRange, float out[9]);
