#pragma once
// The host's stand-in for drawing a decoder's surface-backed picture as a texture: the packed
// 4:2:2 picture (bytes U Y0 V Y1, '2vuy') becomes a texture whose texels carry Cr, Y and Cb in
// red, green and blue, as a YCbCr 4:2:2 texture samples on the platform the decoders were made
// for. Mesa has no such texture format, so the host spreads each pair's chroma over both of its
// pixels while it hands the rows to GL (one pass, in place of the driver's copy).
#include <cstdint>

namespace KestrelVideo {
class VDAImage;
}

// The surface behind a decoded picture; null for a picture that has none.
void* SurfaceOfImage(KestrelVideo::VDAImage* image);
// Uploads the surface into level 0 of the texture bound to `target` (width x height texels of
// internal format GL_RGB8). 0 on success, else the GL error or -1 for a surface that is not a
// packed 4:2:2 picture of at least that size.
int32_t TexImageSurface2D(uint32_t target, int32_t width, int32_t height, void* surface);
