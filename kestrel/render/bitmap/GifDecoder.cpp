#include "kestrel/render/bitmap/GifDecoder.h"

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

int GifDecoder::NextDataByte() {
    while (blockLeft_ == 0) {
        if (!Need(1)) return -2;
        blockLeft_ = Byte();
        if (blockLeft_ == 0) return -1;
    }
    if (!Need(1)) return -2;
    --blockLeft_;
    return Byte();
}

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
    const uint32_t mask = table.count - 1;  // a missing table indexes the all-zero one
    int32_t x = 0, y = 0, pass = 0;
    if (interlaced) y = kPassStart[0];
    auto put = [&](uint8_t v) {
        int32_t px = left + x, py = top + y;
        if (y < height && px < screenWidth_ && py < screenHeight_) bits[int64_t(py) * rowBytes + px] = uint8_t(v & mask);
        if (++x < width) return;
        x = 0;
        if (!interlaced) {
            ++y;
            return;
        }
        y += kPassStep[pass];
        while (y >= height && pass < 3) y = kPassStart[++pass];
    };

    blockLeft_ = 0;
    if (Need(1)) {
        int minSize = Byte();
        // Code sizes past the table's width cannot be decoded.
        if (minSize < kMaxCodeWidth) {
            const int clear = 1 << minSize, end = clear + 1;
            int codeWidth = minSize + 1, next = clear + 2, prev = -1;
            uint32_t bitBuf = 0;
            int bitCount = 0;
            for (;;) {
                // 4. The next code, least significant bit first.
                int code;
                while (bitCount < codeWidth) {
                    int b = NextDataByte();
                    if (b < 0) {
                        // 6. The terminating sub-block ends the image; running out fails.
                        ok = b == -1;
                        goto done;
                    }
                    bitBuf |= uint32_t(b) << bitCount;
                    bitCount += 8;
                }
                code = int(bitBuf & ((1u << codeWidth) - 1));
                bitBuf >>= codeWidth;
                bitCount -= codeWidth;
                if (code == clear) {
                    codeWidth = minSize + 1;
                    next = clear + 2;
                    prev = -1;
                    continue;
                }
                if (code == end) {
                    // The rest is read and ignored.
                    for (int b; (b = NextDataByte()) >= 0;) {
                    }
                    ok = true;
                    goto done;
                }
                // The string of the code, or of the code being defined.
                int sp = 0, c = code;
                if (code >= next) {
                    if (prev < 0) goto done;
                    c = prev;
                    sp = 1;  // room for the first byte, written below
                }
                while (c >= clear) {
                    if (c >= kMaxCodes || sp >= kMaxCodes) goto done;
                    z.stack[sp++] = z.suffix[c];
                    c = z.prefix[c];
                }
                if (sp >= kMaxCodes) goto done;
                z.stack[sp++] = uint8_t(c);
                const uint8_t first = uint8_t(c);
                if (code >= next) z.stack[0] = first;
                while (sp > 0) put(z.stack[--sp]);
                // A new entry, unless the string followed a clear code.
                if (prev >= 0) {
                    if (next >= kMaxCodes) goto done;
                    z.prefix[next] = uint16_t(prev);
                    z.suffix[next] = first;
                    ++next;
                    if (next >= (1 << codeWidth) && codeWidth < kMaxCodeWidth) ++codeWidth;
                }
                prev = code;
            }
        }
    }
done:
    t->UnlockBits();
    return ok;
}
