#pragma once
// Windowed-sinc tables for the decoders that bring a stream's own rate to the descriptor's:
// one table per (phases, output rate, input rate), built on first use and kept for the
// life of the process so that decoders on the render thread share them without owning them.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

class SoundPolyphaseFilter {
public:
    static constexpr int32_t kTaps = 32;

    // The shared table for the three values (built when none exists yet).
    static const SoundPolyphaseFilter* Find(int32_t phases, double outputRate, double inputRate);

    int32_t Phases() const { return phases_; }
    // Row k of phases + 1 (the last repeats row 0); k is clamped to the table.
    const float* Row(int32_t k) const;
    // A filtered value as a 16-bit sample: rounded to nearest, clamped to the sample's range.
    static int16_t Sample16(float v) { return int16_t(std::clamp<long>(std::lrint(v), -32768, 32767)); }

private:
    SoundPolyphaseFilter(int32_t phases, double outputRate, double inputRate);

    int32_t phases_;
    double outputRate_;
    double inputRate_;
    std::vector<float> taps_;
};
