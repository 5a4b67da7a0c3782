#pragma once
// The sound pipeline's lines in the "AudioPlayback" log category (see MediaLog.h).
#include <cstdint>

#include "kestrel/media/MediaLog.h"

using SoundLogWriter = MediaLogWriter;

// `writer` must outlive its use; null removes it.
void InstallSoundLog(const SoundLogWriter* writer);
void SoundLog(int32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
