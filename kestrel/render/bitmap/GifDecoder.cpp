#include "kestrel/render/bitmap/GifDecoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "kestrel/render/bitmap/BitmapLimits.h"

namespace {

constexpr uint8_t kExtensionIntroducer = 0x21;
constexpr uint8_t kImageSeparator = 0x2C;
constexpr uint8_t kGraphicControlLabel = 0xF9;
constexpr uint8_t kGraphicControlSize = 4;
constexpr size_t kSignatureBytes = 6;
constexpr size_t kScreenDescriptorBytes = 7;
constexpr size_t kImageDescriptorBytes = 9;
constexpr int kMaxCodeWidth = 12;
constexpr uint8_t kTableFlag = 0x80;
constexpr uint8_t kInterlaceFlag = 0x40;

// Interlaced rows come in four passes.
constexpr int32_t kPassStart[4] = {0, 4, 2, 1};
constexpr int32_t kPassStep[4] = {8, 8, 4, 2};

}  // namespace

GifDecoder::GifDecoder(const uint8_t* data, size_t length, PixelBuffer* target)
    : data_(data), length_(data ? length : 0), target_(target), lzw_(std::make_unique<Lzw>()) {}

bool GifDecoder::ReadTable(ColourTable* table, uint8_t packed) {
    uint32_t n = 2u << (packed & 7);
    if (!Need(size_t(n) * 3)) return false;
    *table = ColourTable{};
    table->count = n;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* p = data_ + pos_ + 3 * i;
        table->entries[i] = 0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
    pos_ += size_t(n) * 3;
    return true;
}

bool GifDecoder::ReadHeader() {
    if (!IsGifSignature(data_, length_)) return false;
    pos_ = kSignatureBytes;
    if (!Need(kScreenDescriptorBytes)) return false;
    screenWidth_ = Word();
    screenHeight_ = Word();
    uint8_t packed = Byte();
    background_ = Byte();
    (void)Byte();  // aspect ratio
    global_ = ColourTable{};
    return (packed & kTableFlag) ? ReadTable(&global_, packed) : true;
}

bool GifDecoder::DecodeFirstImage() {
    for (;;) {
        if (!Need(1)) return false;
        uint8_t kind = Byte();
        if (kind == kExtensionIntroducer) {
            // 1. Extensions: only the graphic control one matters.
            if (!Need(1)) return false;
            uint8_t label = Byte();
            if (label == kGraphicControlLabel) {
                if (!Need(1)) return false;
                uint8_t size = Byte();
                if (size == 0 || !Need(size)) return false;
                const uint8_t* b = data_ + pos_;
                pos_ += size;
                if (size != kGraphicControlSize) return false;
                if (b[0] & 1) transparent_ = b[3];
            }
            // Data sub-blocks up to and including the terminator.
            for (;;) {
                if (!Need(1)) return false;
                uint8_t n = Byte();
                if (n == 0) break;
                if (!Need(n)) return false;
                pos_ += n;
            }
            continue;
        }
        if (kind != kImageSeparator || !Need(kImageDescriptorBytes)) return false;
        // 2. The first image.
        int32_t left = Word(), top = Word(), width = Word(), height = Word();
        uint8_t packed = Byte();
        ColourTable local;
        if ((packed & kTableFlag) && !ReadTable(&local, packed)) return false;
        return DecodeImage(left, top, width, height, (packed & kInterlaceFlag) != 0,
                           (packed & kTableFlag) ? local : global_);
    }
}

namespace {

// LZW codes of the concatenated data sub-blocks, least significant bit first,
// taken 64 bits at a time where a sub-block has that many bytes left.
struct GifBitReader {
    const uint8_t* data;
    size_t length;
    size_t pos;
    const uint8_t* block = nullptr;
    size_t blockLeft = 0;
    bool blockCut = false;  // the sub-block's length reaches past the input
    int end = 0;            // -1 at the zero-length sub-block, -2 when the input ran out
    uint64_t bits = 0;      // bits above `count` are zero
    int count = 0;

    void Refill() {
        while (count <= 56) {
            if (blockLeft == 0) {
                if (end) return;
                if (blockCut || pos >= length) {
                    end = -2;
                    return;
                }
                const size_t n = data[pos++];
                if (n == 0) {
                    end = -1;
                    return;
                }
                blockLeft = std::min(n, length - pos);
                blockCut = blockLeft < n;
                block = data + pos;
                pos += blockLeft;
                continue;
            }
            if (blockLeft >= 8) {
                const int take = (64 - count) >> 3;
                uint64_t v;
                std::memcpy(&v, block, 8);
                if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
                if (take < 8) v &= (uint64_t(1) << (8 * take)) - 1;
                bits |= v << count;
                count += 8 * take;
                block += take;
                blockLeft -= size_t(take);
                continue;
            }
            bits |= uint64_t(*block++) << count;
            count += 8;
            --blockLeft;
        }
    }
};

}  // namespace

bool GifDecoder::DecodeImage(int32_t left, int32_t top, int32_t width, int32_t height, bool interlaced,
                             const ColourTable& source) {
    // 1. An 8-bit buffer the size of the screen, the transparent entry zero.
    ColourTable table = source;
    PixelBuffer* t = target_;
    if (!t->Bits() && !t->IsExternal()) {
        if (transparent_ >= 0) table.entries[transparent_] = 0;
        if (!t->Init(kPixel8, screenWidth_, screenHeight_, &table)) return false;
        t->SetHasAlpha(transparent_ >= 0);
    }
    if (t->Format() != kPixel8 || t->Width() != screenWidth_ || t->Height() != screenHeight_) return false;
    t->LockBits(true);
    uint8_t* bits = t->LockedBits();
    if (!bits) {
        t->UnlockBits();
        return false;
    }
    const int32_t rowBytes = t->RowBytes();
    // 2. Background everywhere.
    for (int32_t y = 0; y < screenHeight_; ++y) std::memset(bits + int64_t(y) * rowBytes, background_, screenWidth_);

    // 3. LZW set-up.
    bool ok = false;
    Lzw& z = *lzw_;
    // A missing table indexes the all-zero one. Strings are kept masked:
    // only their output is ever seen.
    const uint8_t mask = uint8_t(table.count - 1);
    int32_t x = 0, y = 0, pass = 0;
    if (interlaced) y = kPassStart[0];
    // The visible part of each image row: columns [0, visible) of `row`, or
    // no row at all.
    const int32_t visible = std::clamp(int32_t(screenWidth_) - left, 0, std::max(width, 0));
    uint8_t* row = nullptr;
    auto startRow = [&] {
        const int32_t py = top + y;
        row = y < height && py < screenHeight_ && visible > 0 ? bits + int64_t(py) * rowBytes + left : nullptr;
    };
    auto nextRow = [&] {
        x = 0;
        // Rows past the image are dropped; y stays put there, so that no
        // amount of data can carry it round to a negative row.
        if (y >= height) return;
        if (!interlaced) {
            ++y;
        } else {
            y += kPassStep[pass];
            while (y >= height && pass < 3) y = kPassStart[++pass];
        }
        startRow();
    };
    startRow();
    // A string of n bytes, through as many rows as it covers. An image without
    // columns has no place for any byte.
    auto emit = [&](const uint8_t* str, int32_t n) {
        if (width <= 0) return;
        while (n > 0) {
            const int32_t k = std::min(n, width - x);
            if (row && x < visible) std::memcpy(row + x, str, size_t(std::min(k, visible - x)));
            x += k;
            str += k;
            n -= k;
            if (x == width) nextRow();
        }
    };

    if (Need(1)) {
        int minSize = Byte();
        // Code sizes past the table's width cannot be decoded.
        if (minSize < kMaxCodeWidth) {
            const int clear = 1 << minSize, end = clear + 1;
            int codeWidth = minSize + 1, next = clear + 2, prev = -1;
            for (int i = 0; i < clear; ++i) {
                z.entry[i].length = 1;
                z.entry[i].first = uint8_t(uint8_t(i) & mask);
                z.entry[i].head = z.entry[i].first;
            }
            z.entry[clear].length = z.entry[end].length = 0;
            GifBitReader in{data_, length_, pos_};
            for (;;) {
                // 4. The next code.
                if (in.count < codeWidth) {
                    in.Refill();
                    if (in.count < codeWidth) {
                        // 6. The terminating sub-block ends the image; running out fails.
                        ok = in.end == -1;
                        break;
                    }
                }
                const int code = int(in.bits & ((1u << codeWidth) - 1));
                in.bits >>= codeWidth;
                in.count -= codeWidth;
                if (code == clear) {
                    codeWidth = minSize + 1;
                    next = clear + 2;
                    prev = -1;
                    continue;
                }
                if (code == end) {
                    // The codes after it are read and ignored: only the terminating
                    // sub-block makes the image whole, input that runs out first fails.
                    while (!in.end) {
                        in.bits = 0;
                        in.count = 0;
                        in.Refill();
                    }
                    ok = in.end == -1;
                    break;
                }
                // The string of the code, or of the code being defined: the
                // previous code's string and its own first byte.
                const bool defining = code >= next;
                if (defining && prev < 0) break;
                const int c = defining ? prev : code;
                uint8_t first;
                if (c < next && z.entry[c].length) {
                    // A chain that ends at a literal.
                    first = z.entry[c].first;
                    const int32_t n = z.entry[c].length + (defining ? 1 : 0);
                    if (n <= 8 && row && x + 8 <= visible) {
                        // Short strings in one store: the bytes past the
                        // string are written again by the strings that follow,
                        // or set back to the background when the data stops.
                        uint64_t v = z.entry[c].head;
                        if (defining) v |= uint64_t(first) << (8 * (n - 1));
                        if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
                        std::memcpy(row + x, &v, 8);
                        x += n;
                        if (x == width) nextRow();
                    } else {
                        // Written back to front, straight into the row when
                        // it fits there.
                        uint8_t* d = row && x + n <= visible ? row + x : z.stack;
                        int k = c;
                        for (int32_t i = z.entry[c].length - 1; i > 0; --i) {
                            d[i] = z.entry[k].suffix;
                            k = z.entry[k].prefix;
                        }
                        d[0] = first;
                        if (defining) d[n - 1] = first;
                        if (d == z.stack) {
                            emit(z.stack, n);
                        } else {
                            x += n;
                            if (x == width) nextRow();
                        }
                    }
                } else {
                    // Codes built from damaged data: walked with checks.
                    int sp = 0, k = c;
                    if (defining) sp = 1;  // room for the first byte, written below
                    bool bad = false;
                    while (k >= clear) {
                        if (k >= kMaxCodes || sp >= kMaxCodes) {
                            bad = true;
                            break;
                        }
                        z.stack[sp++] = z.entry[k].suffix;
                        k = z.entry[k].prefix;
                    }
                    if (bad || sp >= kMaxCodes) break;
                    first = uint8_t(uint8_t(k) & mask);
                    z.stack[sp++] = first;
                    if (defining) z.stack[0] = first;
                    std::reverse(z.stack, z.stack + sp);
                    for (int i = 0; i < sp; ++i) z.stack[i] &= mask;
                    emit(z.stack, sp);
                }
                // A new entry, unless the string followed a clear code.
                if (prev >= 0) {
                    if (next >= kMaxCodes) break;
                    z.entry[next].prefix = uint16_t(prev);
                    z.entry[next].suffix = first;
                    if (prev < next && z.entry[prev].length) {
                        const int32_t n = z.entry[prev].length;
                        z.entry[next].length = uint16_t(n + 1);
                        z.entry[next].first = z.entry[prev].first;
                        z.entry[next].head =
                            n < 8 ? z.entry[prev].head | uint64_t(first) << (8 * n) : z.entry[prev].head;
                    } else {
                        z.entry[next].length = 0;
                    }
                    ++next;
                    if (next >= (1 << codeWidth) && codeWidth < kMaxCodeWidth) ++codeWidth;
                }
                prev = code;
            }
            pos_ = in.pos;
            // The bytes the last short string wrote past its end.
            if (row && x < visible) std::memset(row + x, background_, size_t(std::min(7, visible - x)));
        }
    }
    t->UnlockBits();
    return ok;
}
