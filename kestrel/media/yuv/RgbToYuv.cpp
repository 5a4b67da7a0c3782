// Camera images into YUV 4:2:0 planes for the Sorenson encoder.
#include <algorithm>
#include <cstring>

#include "kestrel/media/yuv/ColorConverter.h"
#include "kestrel/media/yuv/RgbToYuvTables.h"

namespace codecs {

namespace {

// The half follows each weight's sign, so truncation toward zero rounds to nearest: rToU[1] is
// -38.445 cut to -38. White sums to 16763 + 32910 + 6391 = 56064 for luma, which is 219 * 256 and
// becomes 235 once shifted and offset.
RgbToYuvTables MakeTables() {
    RgbToYuvTables t{};
    for (int v = 0; v < 256; ++v) {
        t.rToY[v] = static_cast<int32_t>(65.738 * v + 0.5);
        t.gToY[v] = static_cast<int32_t>(129.057 * v + 0.5);
        t.bToY[v] = static_cast<int32_t>(25.064 * v + 0.5);
        t.rToU[v] = static_cast<int32_t>(-37.945 * v - 0.5);
        t.gToU[v] = static_cast<int32_t>(-74.494 * v - 0.5);
        t.bToU[v] = static_cast<int32_t>(112.439 * v + 0.5);
        t.rToV[v] = static_cast<int32_t>(112.439 * v + 0.5);
        t.gToV[v] = static_cast<int32_t>(-94.154 * v - 0.5);
        t.bToV[v] = static_cast<int32_t>(-18.285 * v - 0.5);
    }
    return t;
}

// Made once under the language's initialisation guard, so that a decoder opened on one thread
// never races the encoder's reads on another.
const RgbToYuvTables& Tables() {
    static const RgbToYuvTables tables = MakeTables();
    return tables;
}

struct Rgb {
    int32_t r, g, b;
};

template <int kBytes>
Rgb PixelAt(const uint8_t* row, int32_t x) {
    const uint8_t* p = row + x * kBytes;
    return {p[2], p[1], p[0]};
}

// Works in blocks of two by two pixels, each giving one U and one V sample. The planes are written
// packed, with rows of width and width / 2 bytes. A larger image is cropped on the right and at
// the bottom, a smaller one is padded, and an empty size writes nothing.
template <int kBytes>
void Convert(const InputImage* image, int32_t width, int32_t height, const PlaneSet& planes) {
    const RgbToYuvTables& t = Tables();
    const int32_t iw = std::min(image->width, width);
    // Compared in 64 bits because the image height is unsigned and the target height signed.
    const int32_t ih = static_cast<int32_t>(std::min<int64_t>(image->height, height));
    if (iw <= 0 || ih <= 0 || width <= 0 || height <= 0) return;
    const int32_t cw = width / 2;
    auto source = [&](int32_t j) {
        // Row j counts from the top of the picture: in a bottom-up image of 4 rows, j = 0 reads
        // row 3 in memory.
        const int64_t row = image->bottomUp ? int64_t(image->height) - 1 - j : j;
        return image->pixels + row * image->stride;
    };
    auto luma = [&](const Rgb& p) {
        return static_cast<uint8_t>(((t.rToY[p.r] + t.gToY[p.g] + t.bToY[p.b]) >> 8) + 16);
    };
    for (int32_t r = 0; r < height; r += 2) {
        uint8_t* y0 = planes.Y + int64_t(r) * width;
        uint8_t* y1 = r + 1 < height ? y0 + width : nullptr;
        uint8_t* u = planes.U + int64_t(r / 2) * cw;
        uint8_t* v = planes.V + int64_t(r / 2) * cw;
        // ih is at least 1, so r is at least 2 here and the pair above has been written.
        if (r >= ih) {
            // Row pairs beyond the image repeat the last converted pair and chroma row.
            std::memcpy(y0, y0 - 2 * int64_t(width), size_t(width));
            if (y1) std::memcpy(y1, y1 - 2 * int64_t(width), size_t(width));
            if (r / 2 < height / 2) {
                std::memcpy(u, u - cw, size_t(cw));
                std::memcpy(v, v - cw, size_t(cw));
            }
            continue;
        }
        // An odd last image row stands in for its missing neighbour.
        const uint8_t* s0 = source(r);
        const uint8_t* s1 = source(std::min(r + 1, ih - 1));
        int32_t c = 0;
        for (; c < iw; c += 2) {
            // An odd image width pairs its last column with itself.
            const int32_t c1 = std::min(c + 1, iw - 1);
            const Rgb a = PixelAt<kBytes>(s0, c), b = PixelAt<kBytes>(s0, c1);
            const Rgb d = PixelAt<kBytes>(s1, c), e = PixelAt<kBytes>(s1, c1);
            y0[c] = luma(a);
            if (c + 1 < width) y0[c + 1] = luma(b);
            if (y1) {
                y1[c] = luma(d);
                if (c + 1 < width) y1[c + 1] = luma(e);
            }
            // An odd target width leaves its last column without a chroma sample: width 5 has 2
            // samples, and c = 4 would need a third.
            if (c / 2 < cw) {
                const int32_t rr = (a.r + b.r + d.r + e.r) >> 2;
                const int32_t gg = (a.g + b.g + d.g + e.g) >> 2;
                const int32_t bb = (a.b + b.b + d.b + e.b) >> 2;
                // The shift rounds negative sums down: pure red gives -9676, then -38, then 90.
                u[c / 2] = static_cast<uint8_t>(((t.rToU[rr] + t.gToU[gg] + t.bToU[bb]) >> 8) + 128);
                v[c / 2] = static_cast<uint8_t>(((t.rToV[rr] + t.gToV[gg] + t.bToV[bb]) >> 8) + 128);
            }
        }
        // Columns beyond the image repeat the last converted column.
        for (; c < width; ++c) {
            // c is even and at least 2 on entry, since the loop above also fills the column after
            // an odd last one. So c - 1 and c / 2 - 1 are already written.
            y0[c] = y0[c - 1];
            if (y1) y1[c] = y1[c - 1];
            if (c % 2 == 0 && c / 2 < cw) {
                u[c / 2] = u[c / 2 - 1];
                v[c / 2] = v[c / 2 - 1];
            }
        }
    }
}

}  // namespace

void RgbToYuvTablesFill() { (void)Tables(); }

const RgbToYuvTables& RgbToYuvTablesGet() { return Tables(); }

// The entry point alone fixes the pixel size; image->kind is not looked at, so the caller has to
// match the two.
void ConvertRGBToYUV420(const void*, const InputImage* image, int32_t width, int32_t height, const PlaneSet& planes) {
    Convert<3>(image, width, height, planes);
}

void ConvertRGB32ToYUV420(const void*, const InputImage* image, int32_t width, int32_t height, const PlaneSet& planes) {
    Convert<4>(image, width, height, planes);
}

}  // namespace codecs
