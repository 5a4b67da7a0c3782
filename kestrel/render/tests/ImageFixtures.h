#pragma once
// Image files written by the tests from their own pixels with the reference
// libraries (libpng, giflib, libjpeg), and those libraries' own decodes of
// the same files, premultiplied as the player stores pixels.
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <zlib.h>

#include <algorithm>
#include <string>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>

#include "kestrel/render/bitmap/PixelBuffer.h"

namespace fixtures {

using Bytes = std::vector<uint8_t>;

// Deterministic noise for pixel data.
inline uint32_t Noise(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

// The player's premultiplication of a straight-alpha pixel.
inline uint32_t Premultiply(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    if (a == 0) return 0;
    if (a == 255) return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
    return uint32_t(a) << 24 | uint32_t(r * a >> 8) << 16 | uint32_t(g * a >> 8) << 8 | uint32_t(b * a >> 8);
}

// Every pixel of a 32-bit buffer, row by row.
inline std::vector<uint32_t> Pixels32(const PixelBuffer& b) {
    std::vector<uint32_t> out;
    const uint8_t* bits = b.GetBits();
    if (!bits || b.Format() != kPixel32) return out;
    for (int32_t y = 0; y < b.Height(); ++y)
        for (int32_t x = 0; x < b.Width(); ++x) {
            uint32_t p;
            std::memcpy(&p, bits + int64_t(y) * b.RowBytes() + 4 * x, 4);
            out.push_back(p);
        }
    return out;
}

struct PngSpec {
    int width = 1, height = 1;
    int colourType = PNG_COLOR_TYPE_RGBA;
    int depth = 8;
    bool interlaced = false;
    int paletteSize = 0;          // indexed images
    int transparentEntries = 0;   // tRNS for indexed images
    bool colourKey = false;       // tRNS for grey and RGB images
    bool smooth = false;          // gradients with a little noise instead of noise
    bool noisyLowBytes = false;   // 16-bit samples get a low byte of their own
    int filters = PNG_ALL_FILTERS;  // the row filters the writer may choose from
    uint32_t seed = 1;
};

inline void PngWriteToVector(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
inline void PngNoFlush(png_structp) {}

inline int PngChannels(int colourType) {
    switch (colourType) {
        case PNG_COLOR_TYPE_RGB: return 3;
        case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
        case PNG_COLOR_TYPE_RGBA: return 4;
        default: return 1;
    }
}

// A PNG of noise in the given layout. 16-bit samples repeat their byte
// (v * 257) unless `noisyLowBytes`, and the colour key is chosen among the
// image's own colours.
inline Bytes WritePng(const PngSpec& s) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, PngWriteToVector, PngNoFlush);
    png_set_IHDR(png, info, png_uint_32(s.width), png_uint_32(s.height), s.depth, s.colourType,
                 s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, 0, s.filters);
    uint32_t state = s.seed;
    const int maxSample = (1 << (s.depth > 8 ? 8 : s.depth)) - 1;
    if (s.colourType == PNG_COLOR_TYPE_PALETTE) {
        std::vector<png_color> pal(size_t(s.paletteSize));
        for (auto& c : pal) c = png_color{uint8_t(Noise(state)), uint8_t(Noise(state)), uint8_t(Noise(state))};
        png_set_PLTE(png, info, pal.data(), s.paletteSize);
        if (s.transparentEntries) {
            std::vector<png_byte> alpha(size_t(s.transparentEntries));
            for (size_t i = 0; i < alpha.size(); ++i) alpha[i] = i == 0 ? 0 : uint8_t(Noise(state));
            png_set_tRNS(png, info, alpha.data(), s.transparentEntries, nullptr);
        }
    }
    const int channels = PngChannels(s.colourType);
    const size_t rowBytes = (size_t(s.width) * channels * s.depth + 7) / 8;
    std::vector<Bytes> rows(size_t(s.height), Bytes(rowBytes));
    // Samples drawn from a few values so that the key colour recurs.
    std::vector<int> samples;
    for (int y = 0; y < s.height; ++y) {
        for (int i = 0; i < s.width * channels; ++i) {
            int v = int(Noise(state) % uint32_t(maxSample + 1));
            if (s.smooth) v = ((i / channels + y) * maxSample / (s.width + s.height) + int(Noise(state) % 8)) & maxSample;
            if (s.colourKey && (Noise(state) & 3) == 0) v = maxSample / 3;
            if (s.colourType == PNG_COLOR_TYPE_PALETTE) v = int(Noise(state) % uint32_t(std::min(s.paletteSize, maxSample + 1)));
            if (s.depth == 16) {
                rows[size_t(y)][size_t(i) * 2] = uint8_t(v);
                rows[size_t(y)][size_t(i) * 2 + 1] = s.noisyLowBytes ? uint8_t(Noise(state)) : uint8_t(v);
            } else if (s.depth == 8) {
                rows[size_t(y)][size_t(i)] = uint8_t(v);
            } else {
                size_t bit = size_t(i) * s.depth;
                rows[size_t(y)][bit / 8] |= uint8_t(v << (8 - s.depth - int(bit % 8)));
            }
        }
    }
    if (s.colourKey) {
        png_color_16 key{};
        int v = maxSample / 3;
        int wide = s.depth == 16 ? v * 257 : v;
        key.gray = png_uint_16(wide);
        key.red = key.green = key.blue = png_uint_16(wide);
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    png_write_info(png, info);
    std::vector<png_bytep> ptrs;
    for (auto& r : rows) ptrs.push_back(r.data());
    png_write_image(png, ptrs.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

struct PngReadState {
    const Bytes* data;
    size_t at;
};
inline void PngReadFromVector(png_structp png, png_bytep out, png_size_t n) {
    auto* s = static_cast<PngReadState*>(png_get_io_ptr(png));
    if (s->at + n > s->data->size()) png_error(png, "short");
    std::memcpy(out, s->data->data() + s->at, n);
    s->at += n;
}

// libpng's decode into 8-bit RGBA (or BGRA) rows: palettes, low depths and
// tRNS expanded, 16-bit samples by their high byte, grey widened to RGB.
inline bool LibpngDecode(const Bytes& file, std::vector<uint8_t>& pixels, uint32_t* width, uint32_t* height,
                         bool bgr = false) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    PngReadState state{&file, 0};
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &state, PngReadFromVector);
    png_read_info(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    if (bgr) png_set_bgr(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    pixels.resize(size_t(w) * h * 4);
    std::vector<png_bytep> rows(h);
    for (png_uint_32 y = 0; y < h; ++y) rows[y] = pixels.data() + size_t(y) * w * 4;
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    *width = w;
    *height = h;
    return true;
}

// libpng's decode as premultiplied 0xAARRGGBB.
inline std::vector<uint32_t> ReferencePng(const Bytes& file) {
    std::vector<uint8_t> rgba;
    uint32_t w = 0, h = 0;
    std::vector<uint32_t> out;
    if (!LibpngDecode(file, rgba, &w, &h)) return out;
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) out.push_back(Premultiply(rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]));
    return out;
}

// A PNG written chunk by chunk, for files the reference writer refuses.
inline void PutBig32(Bytes& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}
inline void AppendChunk(Bytes& out, const char* type, const Bytes& data, bool badCrc = false) {
    PutBig32(out, uint32_t(data.size()));
    size_t at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    uint32_t crc = uint32_t(crc32(0, out.data() + at, uInt(data.size() + 4)));
    PutBig32(out, badCrc ? ~crc : crc);
}
inline Bytes PngSignature() { return Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}; }
inline Bytes Ihdr(uint32_t w, uint32_t h, uint8_t depth, uint8_t type, uint8_t interlace = 0) {
    Bytes d;
    PutBig32(d, w);
    PutBig32(d, h);
    d.insert(d.end(), {depth, type, 0, 0, interlace});
    return d;
}
inline Bytes Deflate(const Bytes& raw) {
    uLongf n = compressBound(uLong(raw.size()));
    Bytes out(n);
    compress2(out.data(), &n, raw.data(), uLong(raw.size()), 9);
    out.resize(n);
    return out;
}

// A bitmap tag with a long header: code, length, character id 1, then the
// body; `claimedExtra` makes the header claim more than is present.
inline Bytes BitmapTag(int code, const Bytes& body, int32_t claimedExtra = 0) {
    Bytes t;
    uint16_t word = uint16_t(code << 6 | 0x3F);
    uint32_t len = uint32_t(body.size() + 2 + size_t(claimedExtra));
    t.insert(t.end(), {uint8_t(word), uint8_t(word >> 8), uint8_t(len), uint8_t(len >> 8), uint8_t(len >> 16),
                       uint8_t(len >> 24), 1, 0});
    t.insert(t.end(), body.begin(), body.end());
    return t;
}

// The body of a lossless bitmap tag: format, size, colour count (for
// `colours` >= 0) and the compressed table and rows.
inline Bytes LosslessBody(uint8_t format, uint16_t w, uint16_t h, const Bytes& packed, int colours = -1) {
    Bytes body{format, uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8)};
    if (colours >= 0) body.push_back(uint8_t(colours - 1));
    Bytes z = Deflate(packed);
    body.insert(body.end(), z.begin(), z.end());
    return body;
}

// --- GIF -----------------------------------------------------------------

inline int GifWriteToVector(GifFileType* gif, const GifByteType* data, int n) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + n);
    return n;
}

struct GifSpec {
    int screenWidth = 4, screenHeight = 4;
    int left = 0, top = 0, width = 4, height = 4;
    int colourBits = 3;       // table of 2^bits entries
    bool localTable = false;  // the table goes with the image instead of the screen
    bool interlaced = false;
    int transparent = -1;
    int background = 0;
    uint32_t seed = 7;
};

// A GIF of one noise image; `indices` receives the image's pixels (row by row).
inline Bytes WriteGif(const GifSpec& s, std::vector<uint8_t>* indices = nullptr) {
    Bytes out;
    int err = 0;
    GifFileType* gif = EGifOpen(&out, GifWriteToVector, &err);
    if (!gif) return {};
    uint32_t state = s.seed;
    int n = 1 << s.colourBits;
    ColorMapObject* map = GifMakeMapObject(n, nullptr);
    for (int i = 0; i < n; ++i)
        map->Colors[i] = GifColorType{uint8_t(Noise(state)), uint8_t(Noise(state)), uint8_t(Noise(state))};
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, s.screenWidth, s.screenHeight, s.colourBits, s.background, s.localTable ? nullptr : map);
    if (s.transparent >= 0) {
        uint8_t gce[4] = {1, 0, 0, uint8_t(s.transparent)};
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, gce);
    }
    EGifPutImageDesc(gif, s.left, s.top, s.width, s.height, s.interlaced, s.localTable ? map : nullptr);
    std::vector<uint8_t> image(size_t(s.width) * s.height);
    for (auto& v : image) v = uint8_t(Noise(state) % uint32_t(n));
    std::vector<int> order;
    if (s.interlaced) {
        static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
        for (int p = 0; p < 4; ++p)
            for (int y = kStart[p]; y < s.height; y += kStep[p]) order.push_back(y);
    } else {
        for (int y = 0; y < s.height; ++y) order.push_back(y);
    }
    for (int y : order) EGifPutLine(gif, image.data() + size_t(y) * s.width, s.width);
    EGifCloseFile(gif, &err);
    GifFreeMapObject(map);
    if (indices) *indices = image;
    return out;
}

inline int GifReadFromVector(GifFileType* gif, GifByteType* out, int n) {
    auto* s = static_cast<PngReadState*>(gif->UserData);
    size_t k = std::min(size_t(n), s->data->size() - s->at);
    std::memcpy(out, s->data->data() + s->at, k);
    s->at += k;
    return int(k);
}

// giflib's decode of the first image: the screen filled with the background
// index and the image's indices placed on it.
inline std::vector<uint8_t> ReferenceGif(const Bytes& file, int* width = nullptr, int* height = nullptr) {
    PngReadState state{&file, 0};
    int err = 0;
    GifFileType* gif = DGifOpen(&state, GifReadFromVector, &err);
    if (!gif) return {};
    std::vector<uint8_t> screen;
    if (DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0) {
        screen.assign(size_t(gif->SWidth) * gif->SHeight, uint8_t(gif->SBackGroundColor));
        const SavedImage& im = gif->SavedImages[0];
        for (int y = 0; y < im.ImageDesc.Height; ++y)
            for (int x = 0; x < im.ImageDesc.Width; ++x) {
                int px = im.ImageDesc.Left + x, py = im.ImageDesc.Top + y;
                if (px < gif->SWidth && py < gif->SHeight)
                    screen[size_t(py) * gif->SWidth + px] = im.RasterBits[size_t(y) * im.ImageDesc.Width + x];
            }
        if (width) *width = gif->SWidth;
        if (height) *height = gif->SHeight;
    }
    DGifCloseFile(gif, &err);
    return screen;
}

// --- JPEG ----------------------------------------------------------------

// A JPEG of smooth noise, or of one level when `flat` is 0-255: components
// 1 (grey), 3 (YCbCr from RGB) or 4 (CMYK).
// The JPEG with its first Huffman table's code counts raised past 256 codes: the fatal error
// of a table no decoder can build.
inline Bytes WithOverfullHuffmanTable(Bytes file) {
    for (size_t i = 0; i + 6 < file.size(); ++i)
        if (file[i] == 0xFF && file[i + 1] == 0xC4) {
            file[i + 5] = 200;
            file[i + 6] = 200;
            break;
        }
    return file;
}

// `lumaTable`, when given, replaces quantisation table 0 with its 64 entries as they are (up to
// 32767: sixteen-bit tables).
inline Bytes WriteJpeg(int width, int height, int components, int quality = 80, uint32_t seed = 3, int flat = -1,
                       const unsigned int* lumaTable = nullptr) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = JDIMENSION(width);
    c.image_height = JDIMENSION(height);
    c.input_components = components;
    c.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    if (lumaTable) jpeg_add_quant_table(&c, 0, lumaTable, 100, FALSE);
    jpeg_start_compress(&c, TRUE);
    uint32_t state = seed;
    Bytes row(size_t(width) * components);
    while (c.next_scanline < c.image_height) {
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = flat >= 0 ? uint8_t(flat) : uint8_t((i * 7 + c.next_scanline * 5) + (Noise(state) & 31));
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes out(mem, mem + size);
    free(mem);
    return out;
}

// libjpeg's own decode at 1/scale, as opaque 0xAARRGGBB (CMYK through the
// player's multiply).
inline std::vector<uint32_t> ReferenceJpeg(const Bytes& file, int scale, int* width, int* height) {
    jpeg_decompress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, file.data(), file.size());
    jpeg_read_header(&c, TRUE);
    c.scale_num = 8;
    c.scale_denom = unsigned(8 * scale);
    if (c.jpeg_color_space == JCS_YCbCr) c.out_color_space = JCS_RGB;
    jpeg_start_decompress(&c);
    *width = int(c.output_width);
    *height = int(c.output_height);
    std::vector<uint32_t> out;
    Bytes row(size_t(c.output_width) * c.output_components);
    while (c.output_scanline < c.output_height) {
        JSAMPROW r = row.data();
        jpeg_read_scanlines(&c, &r, 1);
        for (JDIMENSION x = 0; x < c.output_width; ++x) {
            const uint8_t* p = &row[size_t(x) * c.output_components];
            if (c.output_components == 1) {
                out.push_back(0xFF000000u | uint32_t(p[0]) * 0x010101u);
            } else if (c.output_components == 3) {
                out.push_back(0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
            } else {
                auto ch = [k = uint32_t(p[3])](uint32_t v) { return (v * k + (v * k) / 256 + 1) >> 8; };
                out.push_back(0xFF000000u | ch(p[0]) << 16 | ch(p[1]) << 8 | ch(p[2]));
            }
        }
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    return out;
}

}  // namespace fixtures
