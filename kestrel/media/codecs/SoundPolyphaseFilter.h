#pragma once
// Windowed-sinc tables for the decoders that bring a stream's own rate to the descriptor's:
// one table per (phases, output rate, input rate), built on first use and kept for the
// life of the process so that decoders on the render thread share them without owning them.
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

private:
    SoundPolyphaseFilter(int32_t phases, double outputRate, double inputRate);

    int32_t phases_;
    double outputRate_;
    double inputRate_;
    std::vector<float> taps_;
};
