#pragma once
#include <cstdint>

namespace codecs {

// Inverse transform for one window length: 2048 (long) or 256 (short, eight
// transforms per block). The short setup shares the long one's buffers.
struct ImdctSetup {
    int32_t size = 0;
    float rotation[2] = {};
    float startRotation[2] = {};
    float* scratch = nullptr;
    float* alignedScratch = nullptr;
    float* work = nullptr;  // size floats: the transform output
    bool ownsBuffers = false;
};

// 0, or -1 when a buffer could not be allocated. With share, the buffers of
// that (long) setup are used.
int32_t ImdctInit(ImdctSetup* setup, int32_t size, const ImdctSetup* share);
void ImdctRelease(ImdctSetup* setup);

int32_t Imdct(const float* spectrum, ImdctSetup* setup);

// Builds the sine and KBD window tables once per process.
void AacBuildWindowTables();

// The long transform and WindowLong in one pass, without the full output.
int32_t ImdctWindowLong(const float* spectrum, ImdctSetup* setup, float* timeSignal, float* overlap,
                        int32_t windowShape, int32_t previousWindowShape);

int32_t WindowLong(const float* work, float* timeSignal, float* overlap, int32_t windowShape,
                   int32_t previousWindowShape);
int32_t WindowLongStart(const float* work, float* timeSignal, float* overlap, int32_t windowShape,
                        int32_t previousWindowShape);
int32_t WindowLongStop(const float* work, float* timeSignal, float* overlap, int32_t windowShape,
                       int32_t previousWindowShape);
int32_t WindowEightShort(const float* work, float* timeSignal, float* overlap, int32_t windowShape,
                         int32_t previousWindowShape);

// Exposed for tests: the window of a shape (0 sine, 1 KBD), rising half.
const float* AacLongWindow(int32_t shape);
const float* AacShortWindow(int32_t shape);

}  // namespace codecs
