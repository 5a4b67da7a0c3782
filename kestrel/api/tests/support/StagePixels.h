// Pixels of the tests' movies and images: the stage drawn once into a canvas of its size, and
// a PNG file read by libpng, both as four bytes a pixel in rows.
#pragma once

#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/SRECT.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/StageRenderer.h"

namespace kestrel_api_test {

// The test movies' stage, in pixels.
inline constexpr int32_t kTestStageWidth = 550, kTestStageHeight = 400;

// Empty when the canvas cannot be made.
inline std::vector<uint8_t> StageFrame(Movie& m)
{
    CGBitmapCanvas canvas(nullptr, kTestStageWidth, kTestStageHeight, kCanvasPremultiplied32, 0);
    if (!canvas.CreateBacking())
        return {};
    StageRenderer r(&m.host);
    r.SetCanvas(&canvas);
    r.SetStageCamera(SRECT::Make(0, kTestStageWidth * 20, 0, kTestStageHeight * 20),
                     SRECT::Make(0, kTestStageWidth, 0, kTestStageHeight), 2, StageRenderer::kExactFit);
    r.UpdateScreen();
    if (!canvas.LockBits(nullptr))
        return {};
    const uint8_t* bits = canvas.GetBits();
    std::vector<uint8_t> pixels;
    for (int32_t y = 0; y < kTestStageHeight; ++y)
        pixels.insert(pixels.end(), bits + size_t(y) * size_t(canvas.GetRowBytes()),
                      bits + size_t(y) * size_t(canvas.GetRowBytes()) + size_t(kTestStageWidth) * 4);
    canvas.UnlockBits(true);
    return pixels;
}

// The image as straight RGBA rows.
inline bool ReadPng(const std::vector<uint8_t>& file, uint32_t* w, uint32_t* h, std::vector<uint8_t>* rgba)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size()))
        return false;
    image.format = PNG_FORMAT_RGBA;
    rgba->resize(PNG_IMAGE_SIZE(image));
    *w = image.width;
    *h = image.height;
    return png_image_finish_read(&image, nullptr, rgba->data(), 0, nullptr) != 0;
}

// hb-view's drawing of a text in a font file at a size (pixels, no margin, transparent
// ground), read into *rgba; false when hb-view or the file fails. `features` is hb-view's list;
// `options` more of its options.
inline bool HbViewText(const std::string& font, int size, const std::string& text, const std::string& features,
                       const std::string& folder, uint32_t* w, uint32_t* h, std::vector<uint8_t>* rgba,
                       const std::string& options = "")
{
    const std::string png = folder + "/reference.png";
    std::string command = "hb-view --font-file=" + font + " --font-size=" + std::to_string(size) + " " + options;
    if (!features.empty())
        command += " --features=" + features;
    command += " --margin=0 --background=00000000 -O png -o " + png + " '" + text + "'";
    if (std::system(command.c_str()) != 0)
        return false;
    std::ifstream in(png, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return ReadPng(file, w, h, rgba);
}

// How far a pixel of a stage frame is from the frame's first pixel (its background), 0 to 255.
inline int32_t StageInk(const std::vector<uint8_t>& frame, int32_t x, int32_t y)
{
    const uint8_t* p = frame.data() + (size_t(y) * kTestStageWidth + size_t(x)) * 4;
    int32_t c = 0;
    for (int k = 0; k < 4; ++k)
        c = std::max(c, std::abs(int32_t(p[k]) - int32_t(frame[size_t(k)])));
    return c;
}

}  // namespace kestrel_api_test
