#include "kestrel/media/sound/SoundLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {
std::atomic<const SoundLogWriter*> gSoundLog{nullptr};
} // namespace

void InstallSoundLog(const SoundLogWriter* writer) { gSoundLog.store(writer); }

void SoundLog(int32_t level, const char* format, ...)
{
    const SoundLogWriter* w = gSoundLog.load();
    if (!w || !w->write || (w->passes && !w->passes(level)))
        return;
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    w->write(level, text);
}
