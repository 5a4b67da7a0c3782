#pragma once
// Gradients as up to 16 stops, and their 257-entry premultiplied ramps.
#include <cstdint>

struct GradientRecord {
    uint8_t count = 0;
    uint8_t ratios[16] = {};
    uint32_t colours[16] = {};  // straight ARGB
};

// Interpolation mode 1 is linear RGB; every other value plain RGB.
constexpr uint32_t kInterpolateLinearRgb = 1;

void BuildGradientRamp(const GradientRecord& g, uint32_t* out, uint32_t mode);
void BuildGradientRampFloat(const GradientRecord& g, float* out, uint32_t mode);
void SetGradientRecord(GradientRecord* g, int32_t count, const int32_t* ratios, const int32_t* colours,
                       const float* alphas);
// The linear-RGB channel conversions of the ramp builders.
int32_t SrgbChannelToLinear(int32_t c);
float LinearChannelToSrgb(int32_t c);
float LinearChannelToSrgb(float c);
