/*
 * Holds one writer for each log category in an atomic slot and formats a line only after finding a
 * writer for it. Ordinary lines pass the level test and go to the write call, while errors and
 * warnings have no level and go to the error call.
 */
#include "kestrel/media/MediaLog.h"

#include <atomic>
#include <cstdio>

namespace {
std::atomic<const MediaLogWriter*> gWriters[int32_t(MediaLogCategory::kCount)] = {};

std::atomic<const MediaLogWriter*>* WriterOf(MediaLogCategory category) {
    const int32_t index = int32_t(category);
    // Null for a value outside the slots, kCount included, so callers treat it like a category
    // without a writer.
    return index >= 0 && index < int32_t(MediaLogCategory::kCount) ? &gWriters[index] : nullptr;
}
}  // namespace

void InstallMediaLog(MediaLogCategory category, const MediaLogWriter* writer) {
    if (std::atomic<const MediaLogWriter*>* slot = WriterOf(category)) slot->store(writer);
}

void MediaLogV(MediaLogCategory category, int32_t level, const char* format, va_list args) {
    std::atomic<const MediaLogWriter*>* slot = WriterOf(category);
    const MediaLogWriter* w = slot ? slot->load() : nullptr;
    // A writer without a passes call gets lines of every level.
    if (!w || !w->write || (w->passes && !w->passes(level))) return;
    // Room for a parameter set of 128 bytes written out in hexadecimal.
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    w->write(level, text);
}

void MediaLogError(MediaLogCategory category, int32_t code, const char* format, ...) {
    std::atomic<const MediaLogWriter*>* slot = WriterOf(category);
    const MediaLogWriter* w = slot ? slot->load() : nullptr;
    if (code == 0 || !w || !w->error) return;
    char text[256];
    va_list args;
    va_start(args, format);
    // Text beyond 255 characters is cut and still ends in a null.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    w->error(code, text);
}

void MediaLog(MediaLogCategory category, int32_t level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    MediaLogV(category, level, format, args);
    va_end(args);
}
