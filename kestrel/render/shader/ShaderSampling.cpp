// Texture reads of the shader interpreter (nearest, bilinear, streamed) and
// the conversion of each lane's result colour into the output pixels.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "kestrel/render/shader/ShaderInterpreter.h"

namespace {

// About 1/255, so a channel of 255 reads as roughly 1.0. The 16-bit channels take the same factor,
// so values above 255 there read as more than 1.
constexpr float kByteScale = 0.003921569f;

// F and U reinterpret register words and convert nothing: U(1.0f) is 0x3F800000, not 1.
inline float F(uint32_t u) { return std::bit_cast<float>(u); }
inline uint32_t U(float f) { return std::bit_cast<uint32_t>(f); }

// Texel index and interpolation weight of an offset coordinate.
struct Texel {
    // Already held to the last texel of the row or column.
    int32_t index;
    // Distance towards the next texel in 256ths, 0 to 255, so the next texel is never taken whole.
    int32_t weight;
};

// Rounds the coordinate to 1/256 of a texel, then splits it: 2.3 in a row of 4 gives 589, which is
// index 2 and weight 77. The size must be at least 1, or the index would be -1; Sample returns
// before this for empty inputs.
Texel TexelAt(float c, int32_t size) {
    float f = std::nearbyint(c * 256.0f);
    if (!(f > 0)) f = 0;  // NaN reads the first texel too
    // The cap of 2^30 keeps the conversion within 32 bits for huge or infinite coordinates.
    int32_t scaled = int32_t(std::min(f, 1073741824.0f));
    return Texel{std::min(scaled >> 8, size - 1), scaled & 255};
}

int32_t PixelBytes(const ShaderInputEntry& e) {
    switch (e.ElementType()) {
        case kShaderPixels8: return 4;
        case kShaderPixels16: return 8;
        case kShaderPixelsFloat: return e.Channels() * 4;
        // Sample takes 0 as a type it cannot read and writes nothing.
        default: return 0;
    }
}

// Red, green, blue and alpha of a pixel of the integer types, in memory
// order blue, green, red, alpha.
void IntegerChannels(const uint8_t* p, uint32_t type, int32_t out[4]) {
    int32_t bgra[4];
    if (type == kShaderPixels8) {
        for (int i = 0; i < 4; ++i) bgra[i] = p[i];
    } else {
        // Any type but kShaderPixels8 is read as four 16-bit values, so callers rule out the float
        // type first. The copy puts no alignment demand on p.
        uint16_t v[4];
        std::memcpy(v, p, sizeof v);
        for (int i = 0; i < 4; ++i) bgra[i] = v[i];
    }
    out[0] = bgra[2];
    out[1] = bgra[1];
    out[2] = bgra[0];
    out[3] = bgra[3];
}

// Takes channel i in memory order, without the blue and red exchange of the integer types.
float FloatChannel(const uint8_t* p, int32_t i) {
    float v;
    std::memcpy(&v, p + 4 * i, 4);
    return v;
}

}  // namespace

// Rounds by the current mode, so 2.5 gives 2 under the default one. The test is written so that
// NaN fails it, and the upper bound is exclusive because INT32_MAX has no exact float; whatever
// fails returns INT32_MIN.
int32_t ShaderFloatToInt(float v) {
    float r = std::nearbyint(v);
    if (!(r >= -2147483648.0f && r < 2147483648.0f)) return INT32_MIN;
    return int32_t(r);
}

ShaderInterpreter::Flow ShaderInterpreter::Sample(const ShaderInstruction& in) {
    int32_t index = in.aux3;
    // An input the caller did not supply ends the row without output.
    if (index >= kShaderSlots || index >= inputCount_ || !table[index].data) return Flow::kEndRow;
    ShaderInputSlot& slot = slots[index];
    const ShaderInputEntry& e = table[index];
    // Tested before skip_, because a streamed slot must be marked as advancing even in a pass
    // where this instruction writes nothing. The coordinates play no part in such a read.
    if (slot.flags & kSlotStreamed) {
        SampleStreamed(in.dst, slot, e, in.aux2);
        return Flow::kNext;
    }
    if (skip_) return Flow::kNext;
    const int32_t w = e.width, h = e.height, bytes = PixelBytes(e), type = int32_t(e.ElementType());
    if (w == 0 || h == 0 || bytes == 0) return Flow::kNext;
    const uint8_t mask = in.aux2;
    const int32_t maskCount = std::popcount(unsigned(mask & 0xF));
    auto texel = [&](int32_t x, int32_t y) { return e.data + int64_t(y) * e.RowStride() + int64_t(x) * bytes; };
    // The i-th masked component, x to w.
    auto masked = [mask](int32_t i) {
        // Finds the i-th set component by counting i down: with mask 5 (y and w), i = 0 gives 1
        // and i = 1 gives 3.
        for (int32_t j = 0; j < 4; ++j)
            if (ShaderMaskHas(mask, j) && i-- == 0) return j;
        return 0;
    };
    for (int32_t k = firstLane_; k < endLane_; ++k) {
        float cx = F(registers_[in.src][k]) + slot.sampleOffsetX;
        float cy = F(registers_[in.left][k]) + slot.sampleOffsetY;
        if (in.aux1 == 0) {
            // Adding a half before the fraction is dropped picks the nearest texel: 1.4 reads
            // texel 1 and 1.6 reads texel 2.
            const uint8_t* p = texel(TexelAt(cx + 0.5f, w).index, TexelAt(cy + 0.5f, h).index);
            if (type == kShaderPixelsFloat) {
                // Float channels are packed into the masked components in turn, so a one-channel
                // texture with mask 4 lands in y. Masked components beyond the channel count keep
                // their old value.
                int32_t n = std::min(maskCount, e.Channels());
                for (int32_t i = 0; i < n; ++i) registers_[in.dst + masked(i)][k] = U(FloatChannel(p, i));
            } else {
                int32_t c[4];
                IntegerChannels(p, uint32_t(type), c);
                // Integer pixels go by position instead: component j takes channel j.
                for (int32_t j = 0; j < 4; ++j)
                    if (ShaderMaskHas(mask, j)) registers_[in.dst + j][k] = U(float(c[j]) * kByteScale);
            }
            continue;
        }
        if (type == kShaderPixels16) continue;  // bilinear reads of 16-bit inputs write nothing
        Texel tx = TexelAt(cx, w), ty = TexelAt(cy, h);
        // At the last column or row the neighbour is the texel itself, so the edge colour repeats
        // and the weight has no effect.
        int32_t x1 = tx.index + 1 < w ? tx.index + 1 : tx.index, y1 = ty.index + 1 < h ? ty.index + 1 : ty.index;
        const uint8_t* p00 = texel(tx.index, ty.index);
        const uint8_t* p10 = texel(x1, ty.index);
        const uint8_t* p01 = texel(tx.index, y1);
        const uint8_t* p11 = texel(x1, y1);
        if (type == kShaderPixelsFloat) {
            float A = float(tx.weight) / 256.0f, B = float(ty.weight) / 256.0f;
            int32_t n = std::min(maskCount, e.Channels());
            for (int32_t i = 0; i < n; ++i) {
                float top = FloatChannel(p00, i) + (FloatChannel(p10, i) - FloatChannel(p00, i)) * A;
                float bottom = FloatChannel(p01, i) + (FloatChannel(p11, i) - FloatChannel(p01, i)) * A;
                registers_[in.dst + masked(i)][k] = U((bottom - top) * B + top);
            }
            continue;
        }
        int32_t c00[4], c10[4], c01[4], c11[4];
        IntegerChannels(p00, kShaderPixels8, c00);
        IntegerChannels(p10, kShaderPixels8, c10);
        IntegerChannels(p01, kShaderPixels8, c01);
        IntegerChannels(p11, kShaderPixels8, c11);
        for (int32_t j = 0; j < 4; ++j) {
            if (!ShaderMaskHas(mask, j)) continue;
            // Arithmetic shifts: the floor of each signed step.
            int32_t top = c00[j] + (((c10[j] - c00[j]) * tx.weight) >> 8);
            int32_t bottom = c01[j] + (((c11[j] - c01[j]) * tx.weight) >> 8);
            // The same floor applies down the rows: from top 10 to bottom 7 at weight 128 the step
            // is -384 >> 8 = -2, giving 8.
            int32_t value = top + (((bottom - top) * ty.weight) >> 8);
            registers_[in.dst + j][k] = U(float(value) * kByteScale);
        }
    }
    return Flow::kNext;
}

// Reads the pixel of lane k at k strides from the slot's data pointer, which is not moved here;
// the flag records that it has to advance. The flag is set before skip_ is tested, so skipped
// reads stay in step with the pixels.
void ShaderInterpreter::SampleStreamed(int32_t dst, ShaderInputSlot& slot, const ShaderInputEntry& e, uint8_t mask) {
    slot.flags |= kSlotAdvancesPerPass;
    if (skip_) return;
    const uint32_t type = e.ElementType();
    for (int32_t k = firstLane_; k < endLane_; ++k) {
        const uint8_t* p = slot.data + int64_t(slot.pixelStride) * k;
        if (type == kShaderPixelsFloat) {
            // Here channel j goes to component j, unlike the packing of float channels in Sample.
            int32_t n = std::min(4, e.Channels());
            for (int32_t j = 0; j < n; ++j)
                if (ShaderMaskHas(mask, j)) registers_[dst + j][k] = U(FloatChannel(p, j));
        } else if (type == kShaderPixels8 || type == kShaderPixels16) {
            int32_t c[4];
            IntegerChannels(p, type, c);
            for (int32_t j = 0; j < 4; ++j)
                if (ShaderMaskHas(mask, j)) registers_[dst + j][k] = U(float(c[j]) * kByteScale);
        }
    }
}

// Writes one pixel for each of lanes_, not just firstLane_ to endLane_, and moves slot 0's data
// pointer as it goes, so the next pass continues where this one stopped.
ShaderInterpreter::Flow ShaderInterpreter::Output(const ShaderInstruction& in) {
    if (inputCount_ == 0) return Flow::kNext;  // no output buffer
    ShaderInputSlot& out = slots[0];
    const ShaderInputEntry& e = table[0];
    const uint32_t type = e.ElementType();
    const uint8_t mask = in.aux2;
    for (int32_t k = 0; k < lanes_; ++k) {
        if (type == kShaderPixelsFloat) {
            // Unmasked channels, and those past the fourth, are written as 0 so that no old buffer
            // content shows through.
            for (int32_t j = 0; j < e.Channels(); ++j) {
                float v = j < 4 && ShaderMaskHas(mask, j) ? F(registers_[in.dst + j][k]) : 0.0f;
                std::memcpy(out.data + 4 * j, &v, 4);
            }
            out.data += e.Channels() * 4;
            continue;
        }
        if (type != kShaderPixels8 && type != kShaderPixels16) return Flow::kNext;
        float a = 1.0f;
        bool clear = false;
        if (ShaderMaskHas(mask, 3)) {
            a = F(registers_[in.dst + 3][k]);
            if (a < 0) {
                a = 0;
                // Negative alpha blanks the pixel: every colour becomes 0 without its register
                // being read.
                clear = true;
            } else if (a > 1) {
                a = 1;
            }
        } else {
            // The register itself is set, not just the local value, so a later read of that lane
            // sees alpha 1.
            registers_[in.dst + 3][k] = U(1.0f);
        }
        // Colours are premultiplied: each is held to the alpha.
        auto colour = [&](int32_t j) -> float {
            if (clear || !ShaderMaskHas(mask, j)) return 0.0f;
            float v = F(registers_[in.dst + j][k]);
            // With alpha 0.5, a colour of 0.8 is stored as 0.5.
            return v < 0 ? 0.0f : v > a ? a : v;
        };
        const float bgra[4] = {colour(2), colour(1), colour(0), a};
        for (int32_t c = 0; c < 4; ++c) {
            // An alpha of 0.5 gives 127.5, which rounds to 128. NaN becomes INT32_MIN, whose low 8
            // and 16 bits are zero, so it is stored as 0.
            uint32_t v = uint32_t(ShaderFloatToInt(bgra[c] * 255.0f));
            if (type == kShaderPixels8) {
                out.data[c] = uint8_t(v);
            } else {
                uint16_t h = uint16_t(v);
                std::memcpy(out.data + 2 * c, &h, 2);
            }
        }
        out.data += type == kShaderPixels8 ? 4 : 8;
    }
    return Flow::kNext;
}
