// Creation of converters and the coefficients and packed tables of one colour standard and range.
#include <cmath>
#include <cstring>
#include <new>

#include "kestrel/media/yuv/CodecMemory.h"
#include "kestrel/media/yuv/ColorConverter.h"
#include "kestrel/media/yuv/RgbToYuvTables.h"

namespace codecs {

namespace {

// Video range stretches 224 chroma steps and 219 luma steps over 255.
constexpr double kChromaStretch = 1.1383928571428572;
constexpr double kLumaStretch = 1.1643835616438356;

// Adding a half before truncating rounds to nearest only for values that are not negative, as the
// coefficients below are.
int32_t Round(double x) { return static_cast<int32_t>(x + 0.5); }

// trunc(x) >> 8 with an arithmetic shift, as the tables are defined.
int32_t TruncShift8(double x) { return static_cast<int32_t>(std::trunc(x)) >> 8; }

uint32_t Pair(int32_t v) {
    const uint32_t h = static_cast<uint16_t>(v);
    return h | h << 16;
}

}  // namespace

// A standard outside 1 to 3 gets the default weights rather than an error. Green has no output
// because the three weights sum to 1.
void ColourStandardWeights(int32_t standard, double* kr, double* kb) {
    switch (standard) {
        case 1:
            *kr = 0.2126, *kb = 0.0722;
            break;
        case 2:
            *kr = 0.212, *kb = 0.087;
            break;
        case 3:
            *kr = 0.3, *kb = 0.11;
            break;
        default:
            *kr = 0.299, *kb = 0.114;
            break;
    }
}

ColorConverter_t* CreateColorConverter(int32_t standard, bool fullRange) {
    void* block = CodecMemAlloc(sizeof(ColorConverter_t));
    if (!block) return nullptr;
    std::memset(block, 0, sizeof(ColorConverter_t));
    auto* c = new (block) ColorConverter_t;
    const uintptr_t area = reinterpret_cast<uintptr_t>(c->area);
    // Moves up to the next 16-byte boundary inside the block: an address 8 past one moves by 8, an
    // aligned one by 0.
    c->vectors = reinterpret_cast<int16_t*>(c->area + ((16 - area % 16) % 16));
    // The zeroed block would match standard 0 in video range, and the early return in
    // SetupColorConverter would then leave its tables empty.
    c->standard = -1;
    SetupColorConverter(c, standard, fullRange);
    RgbToYuvTablesFill();
    return c;
}

int32_t DestroyColorConverter(ColorConverter_t* converter) {
    CodecMemFree(converter);
    return 0;
}

void SetupColorConverter(ColorConverter_t* c, int32_t standard, bool fullRange) {
    // 1. Nothing to do when the tables already reflect this set-up.
    if (c->standard == standard && c->fullRange == fullRange) return;
    c->standard = standard;
    c->fullRange = fullRange;
    // 2. The weights of the standard.
    double kr = 0, kb = 0;
    ColourStandardWeights(standard, &kr, &kb);
    const double kg = 1 - kr - kb;
    double crToR = 2 - 2 * kr, cbToB = 2 - 2 * kb;
    // Dividing by kg further down gives the green factors: the default weights in full range give
    // 0.299 * 1.402 / 0.587, about 0.714, for Cr.
    double gr = kr * crToR, gb = kb * cbToB;
    // 3. The range.
    double lumaOffset = 0, lumaScale = 1;
    if (!fullRange) {
        gr *= kChromaStretch, gb *= kChromaStretch, crToR *= kChromaStretch, cbToB *= kChromaStretch;
        lumaOffset = 16, lumaScale = kLumaStretch;
    }
    // 4. The green factors.
    const double crToG = gr / kg, cbToG = gb / kg;
    // 5. Integer coefficients, their 16-bit pairs and vectors.
    int32_t* k = c->coefficients;
    k[kLumaOffset] = static_cast<int32_t>(lumaOffset);
    // Luma is kept in 128ths and the chroma factors in 64ths: video range gives 1.164 * 128,
    // stored as 149.
    k[kLumaScale] = Round(lumaScale * 128);
    k[kCrToR] = Round(crToR * 64);
    k[kCbToB] = Round(cbToB * 64);
    k[kCrToG] = Round(crToG * 64);
    k[kCbToG] = Round(cbToG * 64);
    k[kChromaOffset] = 128;
    for (int i = 0; i < 7; ++i) {
        // The pairs and vectors hold luma in 64ths, like the chroma factors; integer division
        // turns 149 into 74.
        const int32_t v = i == kLumaScale ? k[i] / 2 : k[i];
        c->pairs[i][0] = c->pairs[i][1] = Pair(v);
        for (int lane = 0; lane < 8; ++lane) c->vectors[i * 8 + lane] = static_cast<int16_t>(v);
    }
    // 6. The packed tables.
    for (int i = 0; i < 256; ++i) {
        const int32_t yc = i < 16 ? 16 : i > 235 ? 235 : i;
        const uint32_t y = static_cast<uint32_t>(TruncShift8((yc - lumaOffset) * lumaScale * 256 + 128));
        // In video range 16 gives 0 and 235 gives 255, so 4 * y is at most 1020 and fits its
        // 10-bit field.
        c->Ytable[i] = 4 * y + (4 * y << 10) + (4 * y << 20);
        const int32_t d = i - 128 < -112 ? -112 : i - 128 > 112 ? 112 : i - 128;
        const uint32_t rv = static_cast<uint32_t>(TruncShift8(256 * crToR * d + 128));
        const uint32_t gv = static_cast<uint32_t>(TruncShift8(-256 * crToG * d + 128));
        const uint32_t gu = static_cast<uint32_t>(TruncShift8(-256 * cbToG * d + 128));
        const uint32_t bu = static_cast<uint32_t>(TruncShift8(256 * cbToB * d + 128));
        // Red starts at bit 20, green at bit 10 and blue at bit 0. Negative parts wrap as unsigned
        // and borrow from the field above; at i = 128 both tables hold just the constants,
        // 0x40100400.
        c->Vtable[i] = 0x400u + (4 * gv << 10) + 0x100000u + (4 * rv << 20) + 0x40000000u;
        c->Utable[i] = 4 * bu + 0x400u + (4 * gu << 10) + 0x100000u + 0x40000000u;
    }
}

}  // namespace codecs
