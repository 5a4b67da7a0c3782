// Shrinking a picture in place, so that the picture allocator can hand a pooled picture out
// again for a smaller request: exact halvings first (cheap, and sharper than one big step),
// then one bilinear step to the size asked for.
#include <cstring>
#include <vector>

#include "mediaengine/decode/SoftwareVideoFrame.h"

namespace {

// One plane's samples: its first byte, stride and size.
struct Plane {
    uint8_t* data;
    int32_t stride;
    int32_t width;
    int32_t height;
};

// Pairs are averaged 16 output bytes at a time rounding up, the bytes past the last whole
// block truncating, as the vector code the halvings were made for does.
constexpr int32_t kBlockBytes = 16;

uint8_t Average(int32_t a, int32_t b, int32_t at, int32_t blocked) {
    return uint8_t(at < blocked ? (a + b + 1) >> 1 : (a + b) >> 1);
}

void HalveBoth(const Plane& p, int32_t w, int32_t h) {
    for (int32_t r = 0; r < h; ++r) {
        const uint8_t* a = p.data + int64_t(2 * r) * p.stride;
        const uint8_t* b = a + p.stride;
        uint8_t* out = p.data + int64_t(r) * p.stride;
        for (int32_t c = 0; c < w; ++c)
            out[c] = uint8_t((a[2 * c] + a[2 * c + 1] + b[2 * c] + b[2 * c + 1]) >> 2);
    }
}

void HalveWidth(const Plane& p, int32_t w, int32_t h) {
    const int32_t blocked = w / kBlockBytes * kBlockBytes;
    for (int32_t r = 0; r < h; ++r) {
        uint8_t* row = p.data + int64_t(r) * p.stride;
        for (int32_t c = 0; c < w; ++c) row[c] = Average(row[2 * c], row[2 * c + 1], c, blocked);
    }
}

void HalveHeight(const Plane& p, int32_t w, int32_t h) {
    const int32_t blocked = w / kBlockBytes * kBlockBytes;
    for (int32_t r = 0; r < h; ++r) {
        const uint8_t* a = p.data + int64_t(2 * r) * p.stride;
        const uint8_t* b = a + p.stride;
        uint8_t* out = p.data + int64_t(r) * p.stride;
        for (int32_t c = 0; c < w; ++c) out[c] = Average(a[c], b[c], c, blocked);
    }
}

// Bilinear from w x h to tw x th (each no larger), 16.16 steps, 8-bit weights. The source rows
// are read from a copy: a side that keeps its size steps by less than a row and would read
// rows already written.
void Resample(const Plane& p, int32_t w, int32_t h, int32_t tw, int32_t th, std::vector<uint8_t>& copy) {
    if (tw <= 0 || th <= 0 || w <= 0 || h <= 0) return;
    copy.resize(size_t(w) * size_t(h));
    for (int32_t r = 0; r < h; ++r) std::memcpy(copy.data() + int64_t(r) * w, p.data + int64_t(r) * p.stride, size_t(w));
    const int64_t stepX = (int64_t(w - 1) << 16) / tw;
    const int64_t stepY = (int64_t(h - 1) << 16) / th;
    for (int32_t i = 0; i < th; ++i) {
        const int64_t y = stepY * i;
        const int32_t y0 = int32_t(y >> 16);
        const int32_t wy = int32_t((y >> 8) & 0xFF);
        const uint8_t* r0 = copy.data() + int64_t(y0) * w;
        const uint8_t* r1 = y0 + 1 < h ? r0 + w : r0;
        uint8_t* out = p.data + int64_t(i) * p.stride;
        for (int32_t j = 0; j < tw; ++j) {
            const int64_t x = stepX * j;
            const int32_t x0 = int32_t(x >> 16);
            const int32_t x1 = x0 + 1 < w ? x0 + 1 : x0;
            const int32_t wx = int32_t((x >> 8) & 0xFF);
            if (wy == 0) {
                out[j] = uint8_t((r0[x0] * (256 - wx) + r0[x1] * wx) >> 8);
            } else {
                const int32_t top = r0[x0] * (256 - wx) + r0[x1] * wx;
                const int32_t bottom = r1[x0] * (256 - wx) + r1[x1] * wx;
                out[j] = uint8_t((top * (256 - wy) + bottom * wy) >> 16);
            }
        }
    }
}

}  // namespace

bool SoftwareVideoFrame::Resize(int32_t width, int32_t height) {
    if (width < 0 || height < 0 || width > width_ || height > height_ || (width & 1) || (height & 1)) return false;
    if (width == 0 || height == 0) {
        FreeStorage();
        width_ = height_ = 0;
        displayWidth_ = displayHeight_ = 0;
        return true;
    }
    // Planes attached from a decoder stay as the decoder made them.
    if (planes_.y && !storage_) return false;
    const PicturePlanes* planes = Lock();
    if (!planes) return false;
    std::vector<Plane> full{{planes->y, planes->lumaStride, width_, height_}};
    if (planes->alpha) full.push_back({planes->alpha, planes->alphaStride, width_, height_});
    std::vector<Plane> half{{planes->cb, planes->chromaStride, (width_ + 1) / 2, (height_ + 1) / 2},
                            {planes->cr, planes->chromaStride, (width_ + 1) / 2, (height_ + 1) / 2}};
    int32_t w = width_, h = height_;
    auto halve = [&](void (*op)(const Plane&, int32_t, int32_t), int32_t nw, int32_t nh) {
        for (const Plane& p : full) op(p, nw, nh);
        for (const Plane& p : half) op(p, nw / 2, nh / 2);
        w = nw;
        h = nh;
    };
    auto halfEven = [](int32_t v) { return (v / 2) & ~1; };
    while (halfEven(w) >= width && halfEven(h) >= height) halve(HalveBoth, halfEven(w), halfEven(h));
    while (halfEven(w) >= width) halve(HalveWidth, halfEven(w), h);
    while (halfEven(h) >= height) halve(HalveHeight, w, halfEven(h));
    if (w != width || h != height) {
        std::vector<uint8_t> copy;
        for (const Plane& p : full) Resample(p, w, h, width, height, copy);
        for (const Plane& p : half) Resample(p, (w + 1) / 2, (h + 1) / 2, width / 2, height / 2, copy);
    }
    width_ = width;
    height_ = height;
    displayWidth_ = width;
    displayHeight_ = height;
    Unlock();
    return true;
}
