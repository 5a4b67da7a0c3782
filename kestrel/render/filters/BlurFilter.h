#pragma once
// The box blur: repeated running-sum box passes along rows, each pass written transposed so
// that the vertical blur is a second horizontal pass. The blur filter uses it on four 8-bit
// channels; the drop shadow family on a one-channel alpha image.
#include <cstdint>

#include "kestrel/render/filters/NativeFilter.h"

// How far `quality` box passes reach, as a multiple of the blur amount (indexes 0..10; above
// that quality / 2). Sizes output rectangles and margins, never the blur itself.
double QualitySpread(int32_t quality);
// A scaled blur amount: one pixel of blur stays one pixel whatever the scale.
inline double ScaledBlur(double blur, double scale) { return (blur - 1.0) * scale + 1.0; }
// Scaled amounts at or below this blur nothing.
constexpr double kNoBlurLimit = 1.00001;

struct BoxBlurParams {
    int32_t outerCount = 0;  // c + 1
    int32_t window = 0;      // 2c + 2 source pixels of the running window
    int32_t shiftLog = 0;    // log2 W when the division can be done by shifts, else 0
    int32_t recipInt = 0;
    int32_t recipFrac = 0;
    int32_t recip24 = 0;     // trunc(2^24 / W) + 1: (sum * recip24) >> 24 is floor(sum / W)
    int32_t startWeight = 0; // b (2c + 2)
    int32_t subShift = 0;    // k, b = 2^k sub-pixels per pixel
    int32_t edgeWeight = 0;  // d: weight of the two partly covered pixels, in 1/b pixel
    int32_t innerWeight = 0; // e = b - d
    int32_t edgeLog = 0;
    int32_t innerLog = 0;
    int32_t middleCount = 0; // n - (2c + 2)
    // The window's total weight W = b (2c + 1) + 2d.
    int32_t Total() const { return (1 << subShift) * (2 * (outerCount - 1) + 1) + 2 * edgeWeight; }
};

// Sets up a box blur of amount x over lines of n pixels; false means no blur.
bool BoxBlurSetup(int32_t n, BoxBlurParams* params, double x);
// The profiler counter the four-channel pass is timed under, as the profiling tool lists it.
constexpr const char* kBoxBlurPassCounterName = "void BoxBlurPass(U8 *, S32, U8 *, S32, U32, U32, double, S32)";
// Blurs every source row `passes` times and writes the result transposed (source row y,
// pixel x goes to destination row x, pixel y). Four 8-bit channels per pixel; strides in
// bytes. Without a blur (set-up false) the source is copied transposed; with no passes
// nothing is written.
void BoxBlurPass(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
                 int32_t height, double amount, int32_t passes);
// The same on one-byte pixels.
void BoxBlurAlphaPass(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
                      int32_t height, double amount, int32_t passes);

// The parts of rectangle b outside rectangle a (left, right, above, below strips, each only
// where not empty); b itself when it misses a. Returns the count (0 to 4).
int32_t SubtractRect(const SRECT& a, const SRECT& b, SRECT out[4]);

class NativeBlurFilter : public NativeFilter {
public:
    static constexpr int32_t kKind = 29;
    // The file's 5-bit field allows 31 passes; scripts are limited to 15.
    static constexpr int32_t kMaxFileQuality = 31;

    int32_t GetKind() const override { return kKind; }
    int32_t GetFileId() const override { return kFilterBlur; }
    const char* GetClassName() const override { return "kestrel.filters.BlurFilter"; }
    bool GetOutputRect(const SRECT& bounds, const SRECT& in, SRECT* out, int32_t factor,
                       const FilterScale& scale) override;
    bool Apply(BitmapDataHost& host, Canvas* src, const SRECT& srcRect, Canvas* dst, const SRECT& dstRect,
               const SRECT& bounds, const FilterScale& scale) override;
    bool ApplyBand(const FilterBandJob& job) override;
    NativeFilter* Clone() const override;
    bool Equals(const NativeFilter& other) const override;

    // Blurs srcRect of src to dstPoint of dst (the two may be the same pixels).
    bool BlurCanvas(BitmapDataHost& host, Canvas* src, const SRECT& srcRect, Canvas* dst, SPOINT dstPoint,
                    const FilterScale& scale);
    bool BlurInPlace(BitmapDataHost& host, Canvas* canvas, const SRECT& rect, const FilterScale& scale);
    // The reach of the blur on each side, in pixels.
    void Margins(const FilterScale& scale, int32_t* mx, int32_t* my) const;

    static NativeBlurFilter* ReadRecord(SParser& parser);

    double blurX = 4.0;
    double blurY = 4.0;
    int32_t quality = 1;
};
