#include "kestrel/render/bitmap/PngDecoder.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "kestrel/render/bitmap/PixelBuffer.h"

namespace {

constexpr uint32_t ChunkType(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 | uint8_t(d);
}
constexpr uint32_t kIHDR = ChunkType('I', 'H', 'D', 'R');
constexpr uint32_t kIDAT = ChunkType('I', 'D', 'A', 'T');
constexpr uint32_t kIEND = ChunkType('I', 'E', 'N', 'D');
constexpr uint32_t kPLTE = ChunkType('P', 'L', 'T', 'E');
constexpr uint32_t kTRNS = ChunkType('t', 'R', 'N', 'S');
constexpr uint32_t kGAMA = ChunkType('g', 'A', 'M', 'A');

constexpr size_t kSignatureBytes = 8;
constexpr uint32_t kHeaderBytes = 13;
constexpr uint32_t kMaxPaletteBytes = 768;
// Decompressed data is taken in windows of this many bytes (or two rows, if more).
constexpr size_t kInflateWindow = 64 * 1024;
// Movies from this version on get a gamma table that leaves near-neutral
// gamma alone.
constexpr int32_t kExactGammaVersion = 13;

enum ColourType : uint8_t { kGrey = 0, kRgb = 2, kIndexed = 3, kGreyAlpha = 4, kRgba = 6 };

// Adam7, with index 0 for a plain image.
constexpr uint32_t kColumnStep[8] = {1, 8, 8, 4, 4, 2, 2, 1};
constexpr uint32_t kFirstColumn[8] = {0, 0, 4, 0, 2, 0, 1, 0};
constexpr uint32_t kRowStep[8] = {1, 8, 8, 8, 4, 4, 2, 2};
constexpr uint32_t kFirstRow[8] = {0, 0, 0, 4, 0, 2, 0, 1};

uint32_t BigEndian32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// A grey sample of a low bit depth widened to 8 bits.
uint8_t ScaleGrey(uint32_t v, uint8_t depth) {
    switch (depth) {
        case 1: return v ? 255 : 0;
        case 2: return uint8_t(v * 0x55);
        case 4: return uint8_t(v * 0x11);
        default: return uint8_t(v);
    }
}

uint8_t Paeth(uint8_t a, uint8_t b, uint8_t c) {
    int p = int(a) + b - c;
    int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    if (pb <= pc) return b;
    return c;
}

// Undoes one row's filter in place; `prev` is the previous row of the same
// pass or null for its first row.
void Unfilter(uint8_t type, uint8_t* row, const uint8_t* prev, size_t n, size_t bpp) {
    switch (type) {
        case 1:
            for (size_t i = bpp; i < n; ++i) row[i] = uint8_t(row[i] + row[i - bpp]);
            break;
        case 2:
            if (prev)
                for (size_t i = 0; i < n; ++i) row[i] = uint8_t(row[i] + prev[i]);
            break;
        case 3:
            for (size_t i = 0; i < n; ++i) {
                unsigned a = i >= bpp ? row[i - bpp] : 0, b = prev ? prev[i] : 0;
                row[i] = uint8_t(row[i] + ((a + b) >> 1));
            }
            break;
        case 4:
            for (size_t i = 0; i < n; ++i) {
                uint8_t a = i >= bpp ? row[i - bpp] : 0, b = prev ? prev[i] : 0;
                uint8_t c = (prev && i >= bpp) ? prev[i - bpp] : 0;
                row[i] = uint8_t(row[i] + Paeth(a, b, c));
            }
            break;
        default: break;  // 0 and unknown types: the bytes as stored
    }
}

}  // namespace

PngDecoder::PngDecoder(const uint8_t* data, size_t length, PixelBuffer* target, int32_t movieVersion)
    : data_(data), length_(data ? length : 0), target_(target), movieVersion_(movieVersion) {}

int64_t PngDecoder::ReadChunkHeader(uint32_t* type) {
    // 1. Length and type.
    if (pos_ > length_ || length_ - pos_ < 8) return -1;
    uint32_t n = BigEndian32(data_ + pos_);
    uint32_t t = BigEndian32(data_ + pos_ + 4);
    size_t typeAt = pos_ + 4;
    pos_ += 8;
    // 2. The data and its CRC must be present.
    if (n > 0x7FFFFFFF || length_ - pos_ < uint64_t(n) + 4) return -1;
    // 3. CRC over type and data.
    uint32_t crc = uint32_t(crc32(0L, data_ + typeAt, uInt(n) + 4));
    if (crc != BigEndian32(data_ + pos_ + n)) return -1;
    // 4. IEND ends the walk.
    if (t == kIEND) return -1;
    if (type) *type = t;
    return n;
}

bool PngDecoder::ReadHeader() {
    // 1. Signature.
    if (!IsPngSignature(data_, length_)) return false;
    pos_ = kSignatureBytes;
    // 2. IHDR first.
    uint32_t type = 0;
    if (ReadChunkHeader(&type) != kHeaderBytes || type != kIHDR) return false;
    const uint8_t* h = data_ + pos_;
    // 3. Size.
    width_ = int32_t(BigEndian32(h));
    height_ = int32_t(BigEndian32(h + 4));
    if (width_ <= 0 || height_ <= 0 || !CheckBitmapSize(movieVersion_, width_, height_)) return false;
    // 4. Colour type and depth.
    bitDepth_ = h[8];
    colourType_ = h[9];
    uint8_t d = bitDepth_;
    bool ok = false;
    switch (colourType_) {
        case kGrey: ok = d == 1 || d == 2 || d == 4 || d == 8 || d == 16; break;
        case kIndexed: ok = d == 1 || d == 2 || d == 4 || d == 8; break;
        case kRgb: ok = d == 8 || d == 16; break;
        case kGreyAlpha:
        case kRgba:
            ok = d == 8 || d == 16;
            hasAlpha_ = true;
            break;
        default: break;
    }
    if (!ok || h[10] != 0 || h[11] != 0 || h[12] > 1) return false;
    interlace_ = h[12];
    afterHeader_ = pos_ + kHeaderBytes + 4;
    // 5. tRNS anywhere among the chunks makes the image non-opaque.
    pos_ = afterHeader_;
    for (int64_t n; (n = ReadChunkHeader(&type)) >= 0; pos_ += size_t(n) + 4) {
        if (type == kTRNS) hasAlpha_ = true;
    }
    // 6. Back to just after IHDR.
    pos_ = afterHeader_;
    return true;
}

uint32_t PngDecoder::Channels() const {
    switch (colourType_) {
        case kRgb: return 3;
        case kGreyAlpha: return 2;
        case kRgba: return 4;
        default: return 1;
    }
}

PngDecoder::Pass PngDecoder::PassGeometry(int pass) const {
    Pass p{0, 0, 0};
    uint32_t w = uint32_t(width_), h = uint32_t(height_);
    if (w <= kFirstColumn[pass] || h <= kFirstRow[pass]) return p;
    p.pixelsPerRow = (w - kFirstColumn[pass] + kColumnStep[pass] - 1) / kColumnStep[pass];
    p.rows = (h - kFirstRow[pass] + kRowStep[pass] - 1) / kRowStep[pass];
    p.rowBytes = (uint64_t(bitDepth_) * p.pixelsPerRow + 7) / 8 * Channels() + 1;
    return p;
}

bool PngDecoder::ReadPalette(uint32_t length) {
    if (length > kMaxPaletteBytes || length % 3 != 0) return false;
    const uint8_t* p = data_ + pos_;
    for (uint32_t i = 0; i < 256; ++i)
        palette_[i] = i < length / 3 ? 0xFF000000u | uint32_t(p[3 * i]) << 16 | uint32_t(p[3 * i + 1]) << 8 | p[3 * i + 2]
                                     : 0;
    hasPalette_ = true;
    return true;
}

bool PngDecoder::ReadTransparency(uint32_t length) {
    hasAlpha_ = true;
    const uint8_t* p = data_ + pos_;
    switch (colourType_) {
        case kIndexed:
            if (length > 256) return false;
            for (uint32_t i = 0; i < length; ++i) palette_[i] = (palette_[i] & 0x00FFFFFF) | uint32_t(p[i]) << 24;
            return true;
        case kRgb: {
            if (length != 6) return false;
            int lo = bitDepth_ == 16 ? 0 : 1;  // the high byte of a 16-bit sample, else its low byte
            if (bitDepth_ == 8 || bitDepth_ == 16)
                colourKey_ = 0xFF000000u | uint32_t(p[lo]) << 16 | uint32_t(p[2 + lo]) << 8 | p[4 + lo];
            return true;
        }
        case kGrey: {
            if (length != 2) return false;
            uint32_t v = uint32_t(p[0]) << 8 | p[1];
            uint8_t g = bitDepth_ == 16 ? p[0] : ScaleGrey(v, bitDepth_);
            colourKey_ = 0xFF000000u | uint32_t(g) * 0x010101u;
            return true;
        }
        default: return true;  // the alpha channel already says it all
    }
}

bool PngDecoder::ReadGamma(uint32_t length) {
    if (length != 4) return false;
    double g = BigEndian32(data_ + pos_);
    double e = 1.0 / ((g / 100000.0) * 2.2);
    double divisor = 256.0;
    if (movieVersion_ >= kExactGammaVersion) {
        if (std::fabs(e - 1.0) < 0.05) e = 1.0;
        divisor = 255.0;
    }
    for (int i = 0; i < 256; ++i) {
        double v = std::pow(i / divisor, e) * 255.0;
        // A zero gamma gives an infinite exponent: keep the table in range.
        gamma_[i] = uint8_t(std::isfinite(v) ? std::clamp(std::trunc(v), 0.0, 255.0) : 0.0);
    }
    return true;
}

void PngDecoder::ConvertRow(const uint8_t* row, uint32_t pixels, int pass, uint32_t passRow, uint8_t* bits,
                            int32_t rowBytes) {
    uint32_t y = passRow * kRowStep[pass] + kFirstRow[pass];
    if (y >= uint32_t(height_)) return;
    auto* out = reinterpret_cast<uint8_t*>(bits + int64_t(y) * rowBytes);
    const uint32_t channels = Channels();
    const uint8_t depth = bitDepth_;
    const bool gamma = gamma_[255] != 0;
    const uint32_t key = colourKey_ & 0x00FFFFFF;
    const bool keyed = colourKey_ != 0;
    const uint32_t step = kColumnStep[pass], first = kFirstColumn[pass];
    // Plain 8-bit RGB and RGBA rows, the common case, without the general per-pixel choices
    // (the pixels of an interlaced pass lie `step` apart).
    if (depth == 8 && !gamma && !keyed && (colourType_ == kRgb || colourType_ == kRgba) && first < uint32_t(width_)) {
        auto* dst = reinterpret_cast<uint32_t*>(out) + first;
        const uint32_t n = std::min<uint32_t>(pixels, (uint32_t(width_) - first + step - 1) / step);
        if (colourType_ == kRgb) {
            for (uint32_t i = 0; i < n; ++i, row += 3)
                dst[size_t(i) * step] = 0xFF000000u | uint32_t(row[0]) << 16 | uint32_t(row[1]) << 8 | row[2];
            return;
        }
        for (uint32_t i = 0; i < n; ++i, row += 4) {
            uint32_t a = row[3];
            uint32_t r = row[0], g = row[1], b = row[2];
            if (a != 255) {
                // Alpha 0 gives 0 through the same products.
                r = r * a >> 8;
                g = g * a >> 8;
                b = b * a >> 8;
            }
            dst[size_t(i) * step] = a << 24 | r << 16 | g << 8 | b;
        }
        return;
    }
    for (uint32_t i = 0; i < pixels; ++i) {
        uint32_t px;
        if (depth < 8) {
            uint32_t bit = i * depth;
            uint32_t v = (row[bit >> 3] >> (8 - depth - (bit & 7))) & ((1u << depth) - 1);
            px = colourType_ == kIndexed ? palette_[v] : 0xFF000000u | uint32_t(ScaleGrey(v, depth)) * 0x010101u;
        } else {
            // 16-bit samples are read by their high byte.
            const uint8_t* s = row + size_t(i) * channels * (depth / 8);
            const size_t k = depth / 8;
            switch (colourType_) {
                case kGrey: px = 0xFF000000u | uint32_t(s[0]) * 0x010101u; break;
                case kIndexed: px = palette_[s[0]]; break;
                case kRgb: px = 0xFF000000u | uint32_t(s[0]) << 16 | uint32_t(s[k]) << 8 | s[2 * k]; break;
                case kGreyAlpha: px = uint32_t(s[k]) << 24 | uint32_t(s[0]) * 0x010101u; break;
                default: px = uint32_t(s[3 * k]) << 24 | uint32_t(s[0]) << 16 | uint32_t(s[k]) << 8 | s[2 * k]; break;
            }
        }
        // PutPixel: colour key, gamma, premultiplication.
        uint32_t x = i * step + first;
        if (x >= uint32_t(width_)) continue;
        if (keyed && (px & 0x00FFFFFF) == key) {
            px = 0;
        } else {
            if (gamma)
                px = (px & 0xFF000000u) | uint32_t(gamma_[(px >> 16) & 0xFF]) << 16 |
                     uint32_t(gamma_[(px >> 8) & 0xFF]) << 8 | gamma_[px & 0xFF];
            uint32_t a = px >> 24;
            if (a == 0) {
                px = 0;
            } else if (a != 255) {
                px = a << 24 | (((px >> 16) & 0xFF) * a >> 8) << 16 | (((px >> 8) & 0xFF) * a >> 8) << 8 |
                     ((px & 0xFF) * a >> 8);
            }
        }
        std::memcpy(out + size_t(x) * 4, &px, 4);
    }
}

bool PngDecoder::Decode() {
    // 1. Size of the decompressed image, pass by pass.
    int firstPass = interlace_ ? 1 : 0, lastPass = interlace_ ? 7 : 0;
    uint64_t total = 0, widestRow = 0;
    for (int p = firstPass; p <= lastPass; ++p) {
        Pass g = PassGeometry(p);
        uint64_t size = g.rowBytes * g.rows;
        if (g.rowBytes > 0xFFFFFFFFu || size > 0xFFFFFFFFu) return false;
        total += size;
        if (g.rows) widestRow = std::max<uint64_t>(widestRow, g.rowBytes);
    }
    if (total == 0 || total > SIZE_MAX / 2) return false;

    // 2-3. Walk the chunks from after IHDR: the image data is noted, the others read.
    std::vector<std::pair<size_t, uint32_t>> idat;
    bool sawData = false;
    uint32_t type = 0;
    pos_ = afterHeader_;
    for (int64_t n; (n = ReadChunkHeader(&type)) >= 0; pos_ += size_t(n) + 4) {
        uint32_t len = uint32_t(n);
        bool ok = true;
        switch (type) {
            case kIDAT:
                sawData = true;
                if (len) idat.emplace_back(pos_, len);
                break;
            case kPLTE: ok = ReadPalette(len); break;
            case kGAMA: ok = ReadGamma(len); break;
            case kTRNS: ok = ReadTransparency(len); break;
            default: break;
        }
        if (!ok) return false;
    }
    // 4. No image data: nothing to show. Indexed data needs its palette.
    if (!sawData) return true;
    if (colourType_ == kIndexed && !hasPalette_) return false;

    // 5. Pixels.
    PixelBuffer* t = target_;
    bool madeHere = false;
    if (!t->Bits() && !t->IsExternal()) {
        if (!t->Init(kPixel32, width_, height_)) return true;
        t->SetHasAlpha(hasAlpha_);
        madeHere = true;
    }
    if (t->Format() != kPixel32 || t->Width() < width_ || t->Height() < height_) return false;
    t->LockBits(true);
    uint8_t* bits = t->LockedBits();
    int32_t rowBytes = t->RowBytes();
    if (!bits) {
        t->UnlockBits();
        return true;
    }

    // 6-8. The data is inflated into a window of rows, each row unfiltered and stored once
    // complete (no copy of the whole decompressed image is ever held). A row cut short
    // reads zeros past the data; rows never reached stay transparent. Pixels this call did
    // not make are written only once the whole stream has been checked, so that a damaged
    // stream leaves them as they were.
    const size_t windowBytes = std::max<size_t>(size_t(widestRow) * 2, kInflateWindow);
    std::vector<uint8_t> window(windowBytes), lastRow(static_cast<size_t>(widestRow));
    const size_t bpp = (bitDepth_ + 7) / 8 * Channels();
    auto inflateRows = [&](bool store) {
        const uint8_t* prev = nullptr;
        int pass = firstPass;
        Pass g = PassGeometry(pass);
        uint32_t passRow = 0;
        size_t filled = 0;
        bool done = false;
        // The next pass with rows, or done.
        auto nextPass = [&] {
            while (passRow >= g.rows && !done) {
                if (++pass > lastPass) {
                    done = true;
                    break;
                }
                g = PassGeometry(pass);
                passRow = 0;
                prev = nullptr;
            }
        };
        auto storeRow = [&](uint8_t* row) {
            if (store) {
                Unfilter(row[0], row + 1, prev, g.rowBytes - 1, bpp);
                ConvertRow(row + 1, g.pixelsPerRow, pass, passRow, bits, rowBytes);
            }
            prev = row + 1;
            ++passRow;
            nextPass();
        };
        // Stores the complete rows of the window and moves what is left of it to its start
        // (the previous row goes aside, as the window is about to be refilled).
        auto drain = [&] {
            size_t used = 0;
            while (!done && filled - used >= g.rowBytes) {
                size_t size = size_t(g.rowBytes);  // the row may end its pass
                storeRow(window.data() + used);
                used += size;
            }
            if (prev) {
                std::memmove(lastRow.data(), prev, g.rowBytes - 1);
                prev = lastRow.data();
            }
            std::memmove(window.data(), window.data() + used, filled - used);
            filled -= used;
        };
        nextPass();
        z_stream z{};
        bool ok = inflateInit(&z) == Z_OK, ended = false;
        for (size_t c = 0; ok && !done && !ended && c < idat.size(); ++c) {
            z.next_in = const_cast<Bytef*>(data_ + idat[c].first);
            z.avail_in = idat[c].second;
            while (z.avail_in > 0 && !done) {
                z.next_out = window.data() + filled;
                z.avail_out = uInt(windowBytes - filled);
                uInt inBefore = z.avail_in, outBefore = z.avail_out;
                int r = inflate(&z, Z_SYNC_FLUSH);
                filled = windowBytes - z.avail_out;
                if (z.avail_out == 0) drain();
                if (r == Z_STREAM_END) {
                    ended = true;
                    break;
                }
                if (r != Z_OK && r != Z_BUF_ERROR) {
                    ok = false;
                    break;
                }
                if (z.avail_in == inBefore && z.avail_out == outBefore) break;
            }
        }
        inflateEnd(&z);
        if (!ok) return false;
        drain();
        if (filled > 0 && !done) {
            std::memset(window.data() + filled, 0, g.rowBytes - filled);
            storeRow(window.data());
        }
        return true;
    };
    if ((!madeHere && !inflateRows(false)) || !inflateRows(true)) {
        // A damaged stream leaves no image behind.
        t->UnlockBits();
        if (madeHere) t->FreeBits(false);
        return false;
    }
    // 9. Done.
    t->UnlockBits();
    return true;
}
