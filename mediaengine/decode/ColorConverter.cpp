#include "mediaengine/decode/ColorConverter.h"

#include <algorithm>
#include <cmath>

#include "mediaengine/engine/MediaUtilities.h"
#include "mediaengine/engine/VideoBuffer.h"

namespace {

constexpr uint32_t kBlack = 0xFF000000u;
// Each field carries a bias of 512 (256 from each chroma entry); this removes all three.
constexpr uint32_t kUnbias = 0x7FDFF800u;
constexpr uint32_t kOverflowBits = 0x40100400u;

constexpr int32_t kFormatFullChroma = 9;

// The three fields of a packed entry.
uint32_t Fields(int32_t blue, int32_t green, int32_t red) {
    return uint32_t(blue) << 2 | uint32_t(green) << 12 | uint32_t(red) << 22;
}

// value x coefficient in 8.8 fixed point, rounded as the tables keep it.
int32_t Contribution(int32_t value, double coefficient) {
    return int32_t(std::trunc(value * coefficient * 256 + 128)) >> 8;
}

}  // namespace

ColorConverter::ColorConverter(IEngine* e) {
    engine = e;
    type = kColorConverter;
}

void ColorConverter::SetColorSpace(int32_t standard, bool fullRange) {
    if (standard == standard_ && fullRange == fullRange_) return;
    standard_ = standard;
    fullRange_ = fullRange;
    BuildTables();
}

void ColorConverter::BuildTables() {
    // Rows B, G, R by columns Y, Cb, Cr, with the range's scales.
    float m[9];
    BuildYuvToRgbMatrix(standard_, fullRange_, m);
    const double lumaScale = m[0], bFromCb = m[1], gFromCb = m[4], gFromCr = m[5], rFromCr = m[8];
    const int32_t black = fullRange_ ? 0 : 16;
    // Limited range clamps its values to the range's extremes. A full-range picture uses all of
    // 0..255: clamping it as well would turn its black grey and dim its white and its colours.
    const int32_t lumaLow = fullRange_ ? 0 : 16, lumaHigh = fullRange_ ? 255 : 235;
    const int32_t chromaLow = fullRange_ ? -128 : -112, chromaHigh = fullRange_ ? 127 : 112;
    for (int32_t i = 0; i < 256; ++i) {
        const int32_t y = std::clamp(i, lumaLow, lumaHigh);
        const int32_t l = int32_t(std::trunc((y - black) * lumaScale * 256 + 128)) >> 8;
        luma_[i] = Fields(l, l, l);
        const int32_t c = std::clamp(i - 128, chromaLow, chromaHigh);
        cb_[i] = Fields(Contribution(c, bFromCb) + 256, Contribution(c, gFromCb) + 256, 256);
        cr_[i] = Fields(256, Contribution(c, gFromCr) + 256, Contribution(c, rFromCr) + 256);
    }
    ++builds_;
}

uint32_t ColorConverter::Pack(uint32_t v) {
    v += kUnbias;
    if (v & kOverflowBits) {
        // A negative field borrowed one from the field above it: its fix gives it back, so
        // the fields are clamped from blue up.
        if (v & 0x400u) v = (v & 0x800u) ? (v + 0x400u) & 0xFFFFFC00u : v | 0x3FFu;
        if (v & 0x100000u) v = (v & 0x200000u) ? (v + 0x100000u) & 0xFFF003FFu : v | 0xFFC00u;
        if (v & 0x40000000u) v = (v & 0x80000000u) ? (v + 0x40000000u) & 0xC00FFFFFu : (v & 0xFFFFFu) | 0x3FF00000u;
    }
    return kBlack + ((v >> 6) & 0xFF0000u) + ((v >> 4) & 0xFF00u) + ((v >> 2) & 0xFFu);
}

bool ColorConverter::ConvertRow(VideoBuffer* picture, uint32_t* out, int32_t x, int32_t y, int32_t count) {
    if (!out || count <= 0) return true;
    if (standard_ == -1) SetColorSpace(0, false);
    const PicturePlanes* p = picture ? picture->Lock() : nullptr;
    const int32_t format = picture ? picture->GetFormat() : 0;
    const bool fullChroma = format == kFormatFullChroma;
    const int64_t end = int64_t(x) + count;
    const int64_t chromaEnd = fullChroma ? end : (end + 1) / 2;
    const int32_t chromaRow = fullChroma ? y : y / 2;
    // Spans are checked against the picture's rows and both strides, so that a picture whose
    // chroma rows are narrower than half its luma rows is never read past.
    if (!p || !p->y || !p->cb || !p->cr || x < 0 || y < 0 || y >= p->rows || end > p->lumaStride ||
        end > picture->GetWidth() || chromaEnd > p->chromaStride) {
        std::fill(out, out + count, kBlack);
        if (p) picture->Unlock();
        return true;
    }
    const uint8_t* luma = p->y + int64_t(y) * p->lumaStride + x;
    const uint8_t* cb = p->cb + int64_t(chromaRow) * p->chromaStride;
    const uint8_t* cr = p->cr + int64_t(chromaRow) * p->chromaStride;
    if (fullChroma) {
        // Each pair of pixels takes the chroma of its first column.
        cb += x;
        cr += x;
        int32_t i = 0;
        for (; i + 1 < count; i += 2, cb += 2, cr += 2) {
            const uint32_t c = cb_[*cb] + cr_[*cr];
            out[i] = Pack(c + luma_[luma[i]]);
            out[i + 1] = Pack(c + luma_[luma[i + 1]]);
        }
        if (i < count) out[i] = Pack(cb_[*cb] + cr_[*cr] + luma_[luma[i]]);
    } else if (format >= 1 && format <= 4) {
        cb += x / 2;
        cr += x / 2;
        int32_t i = 0;
        if (x & 1) {
            // An odd first column shares its chroma with the column before it.
            out[i] = Pack(cb_[*cb++] + cr_[*cr++] + luma_[luma[i]]);
            ++i;
        }
        for (; i + 1 < count; i += 2) {
            const uint32_t c = cb_[*cb++] + cr_[*cr++];
            out[i] = Pack(c + luma_[luma[i]]);
            out[i + 1] = Pack(c + luma_[luma[i + 1]]);
        }
        if (i < count) out[i] = Pack(cb_[*cb] + cr_[*cr] + luma_[luma[i]]);
    }
    picture->Unlock();
    return true;
}
