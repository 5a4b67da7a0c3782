/*
 * Passes the sound code's printf-style lines to the media log under the audio playback category,
 * as a va_list.
 */
#include "kestrel/media/sound/SoundLog.h"

#include <cstdarg>

void InstallSoundLog(const SoundLogWriter* writer) { InstallMediaLog(MediaLogCategory::kAudioPlayback, writer); }

void SoundLog(int32_t level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    MediaLogV(MediaLogCategory::kAudioPlayback, level, format, args);
    va_end(args);
}
