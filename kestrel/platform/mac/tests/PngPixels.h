// Test helper: the pixels of a PNG file (a window capture, a swfshot frame, a PDF page that
// pdftoppm drew), read through cairo.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pngtest {

// The pixels as 0xRRGGBB, row by row; empty (and 0 x 0) when the file cannot be read.
inline std::vector<uint32_t> PngPixels(const std::string& path, int* width, int* height)
{
    std::vector<uint32_t> pixels;
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    *width = *height = 0;
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        cairo_surface_flush(s);
        *width = cairo_image_surface_get_width(s);
        *height = cairo_image_surface_get_height(s);
        const unsigned char* data = cairo_image_surface_get_data(s);
        const int stride = cairo_image_surface_get_stride(s);
        for (int y = 0; y < *height; ++y)
            for (int x = 0; x < *width; ++x)
                pixels.push_back(reinterpret_cast<const uint32_t*>(data + y * stride)[x] & 0xFFFFFF);
    }
    cairo_surface_destroy(s);
    return pixels;
}

} // namespace pngtest
