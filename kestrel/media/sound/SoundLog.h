#pragma once
// The sound pipeline's lines in the "AudioPlayback" log category. The log lives in a layer
// above this one, which installs its writer at start-up; without one nothing is written.
#include <cstdint>

struct SoundLogWriter {
    // Whether a line of the level would be kept (asked first, so that unkept lines cost no
    // formatting on the render thread).
    bool (*passes)(int32_t level);
    void (*write)(int32_t level, const char* text);
};

// `writer` must outlive its use; null removes it.
void InstallSoundLog(const SoundLogWriter* writer);
void SoundLog(int32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
