/*
 * Takes a printf-style line for a numbered channel to a file in one log folder. LogPrintf drops
 * the line early when its channel is off or no writer is installed, then formats it inside a heap
 * enter frame and hands it to the shared writer under the channel's fixed file name.
 * FolderLogWriter opens, appends and closes for each such line, while trace text has its own
 * route, which may keep one file open. The writer and the mask are process-wide atomics, and a
 * line needs both.
 */
#include "kestrel/player/LogPrintf.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "gc/DeferredFreeScope.h"
#include "kestrel/media/MediaLog.h"
#include "kestrel/net/storage/StorageFiles.h"
#include "gc/EnterFrame.h"
#include "gc/GCHeap.h"
#include "host/TSafeThread.h"

namespace {

// Indexed by channel number, so the order has to follow LogChannel. Slots 6 and 7 have no
// enumerator and keep instaback.txt at 8.
const char* const kChannelFiles[kLogChannelCount] = {
    "playerstats.txt", "extvideo.txt", "playerlifeevents.txt", "playerinstancemanagement.txt", "gpustats.txt",
    "memorystats.txt", "reserved",     "reserved",             "instaback.txt",
};

// Channel 8 is kept off whatever the setting says.
constexpr uint32_t kNeverEnabledBits = 1u << kLogInstaback;

// The decoders below the player write the video channel's lines through the media log.
const MediaLogWriter kExtVideoLog = {[](int32_t) { return LogChannels::Enabled(kLogExtVideo); },
                                     [](int32_t, const char* text) { LogPrintf(kLogExtVideo, "%s", text); }, nullptr};
[[maybe_unused]] const bool kExtVideoLogInstalled = (InstallMediaLog(MediaLogCategory::kExtVideo, &kExtVideoLog), true);

__attribute__((noinline)) void FormatAndWrite(LogFileWriter* writer, int channel, const char* format, va_list args) {
    corvex::DeferredFreeScope deferred;
    char line[kLogLineBuffer];
    std::vsnprintf(line, sizeof line, format, args);
    writer->Write(LogChannelFileName(channel), line, 0);
}

}  // namespace

const char* LogChannelFileName(int channel) {
    if (channel < 0 || channel >= kLogChannelCount) return "reserved";
    return kChannelFiles[channel];
}

uint32_t LogChannelMaskFromSetting(const char* value) {
    if (!value || !*value) return 0;
    errno = 0;
    char* end = nullptr;
    // Base 0 takes decimal, 0x hex and leading-0 octal: "0x1FF" is 511, and clearing bit 8 (256)
    // leaves 255. "12abc" stops at the a and gives 0, not 12.
    long long n = std::strtoll(value, &end, 0);
    if (end == value || errno == ERANGE) return 0;
    while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n') ++end;
    if (*end) return 0;
    return static_cast<uint32_t>(n) & ~kNeverEnabledBits;
}

void LogChannels::SetWriter(LogFileWriter* w) {
    writer.store(w, std::memory_order_release);
    // Thread starts are a life event of the player.
    TSafeThread::startLog.store(w ? +[](uint32_t threadId, const TSafeThread* instance) {
        LogPrintf(kLogPlayerLifeEvents, "Thread Start: id=%x, instance=%x\n", threadId,
                  uint32_t(reinterpret_cast<uintptr_t>(instance)));
    } : nullptr, std::memory_order_release);
    if (!w) mask.store(0, std::memory_order_relaxed);
}

void LogPrintf(int channel, const char* format, ...) {
    LogFileWriter* writer = LogChannels::writer.load(std::memory_order_acquire);
    // A channel outside the table has no file to go to.
    if (channel < 0 || channel >= kLogChannelCount) return;
    if (!LogChannels::Enabled(channel) || !writer || !format) return;
    // The check and the frame's entry share one hold of the enter lock, so no other thread that
    // takes it comes between them. The early return has to release it by hand.
    corvex::GCHeap::enterLockAcquire();
    if (corvex::GCHeap::mustNotEnterInstance()) {
        corvex::GCHeap::enterLockRelease();
        return;
    }
    corvex::EnterFrame frame;
    corvex::GCHeap::enterLockRelease();
    va_list args;
    va_start(args, format);
    // setjmp first returns 0, and the line is written. A jump back through the frame returns
    // another value: the line is given up and va_end still runs.
    if (setjmp(frame.jmpbuf) == 0) FormatAndWrite(writer, channel, format, args);
    va_end(args);
}

FolderLogWriter::FolderLogWriter(const char* folder, const char* traceName, bool bufferedTrace)
    : bufferedTrace_(bufferedTrace) {
    std::snprintf(folder_, sizeof folder_, "%s", folder ? folder : ".");
    std::snprintf(traceName_, sizeof traceName_, "%s", traceName && *traceName ? traceName : kDefaultTraceLogName);
}

FolderLogWriter::~FolderLogWriter() {
    if (openTrace_) std::fclose(openTrace_);
}

bool FolderLogWriter::PathOf(const char* fileName, char* path, size_t size) const {
    if (!fileName || !*fileName || std::strchr(fileName, '/')) return false;
    // snprintf returns the length it needed, so a result equal to size already means a cut path,
    // which is refused.
    return std::snprintf(path, size, "%s/%s", folder_, fileName) < static_cast<int>(size);
}

FILE* FolderLogWriter::Open(const char* fileName, const char* mode) {
    char path[sizeof folder_ + sizeof traceName_ + 2];
    if (!PathOf(fileName, path, sizeof path)) return nullptr;
    FILE* f = std::fopen(path, mode);
    if (!f) {
        // Folders are made only after a failed open. An error here is ignored because the second
        // fopen then gives null.
        std::error_code ec;
        std::filesystem::create_directories(folder_, ec);
        f = std::fopen(path, mode);
    }
    return f;
}

bool FolderLogWriter::Write(const char* fileName, const char* text, int mode) {
    (void)mode;
    if (!text) return false;
    std::lock_guard<std::mutex> hold(lock_);
    FILE* f = Open(fileName, "ab");
    if (!f) return false;
    size_t len = std::strlen(text);
    bool ok = std::fwrite(text, 1, len, f) == len;
    // fclose stands first so that the file is closed even after a short write; a failed last flush
    // counts as failure too.
    return std::fclose(f) == 0 && ok;
}

void FolderLogWriter::TakeSupportTrace(const char* path) {
    std::lock_guard<std::mutex> hold(lock_);
    supportTrace_ = true;
    std::snprintf(supportPath_, sizeof supportPath_, "%s", path ? path : "");
}

bool FolderLogWriter::WriteTrace(const char* text) {
    if (supportTrace_ && supportPath_[0]) {
        if (!text) return false;
        std::lock_guard<std::mutex> hold(lock_);
        EnsureParentDirectory(supportPath_);
        return WriteWholeFile(supportPath_, text, std::strlen(text), kWriteAppend);
    }
    // Write takes lock_ itself and std::mutex is not recursive, so this path must not hold it yet.
    if (!bufferedTrace_ || supportTrace_) return Write(traceName_, text, 0);
    if (!text) return false;
    std::lock_guard<std::mutex> hold(lock_);
    if (!openTrace_) openTrace_ = Open(traceName_, "wb");
    if (!openTrace_) return false;
    size_t len = std::strlen(text);
    return std::fwrite(text, 1, len, openTrace_) == len && std::fflush(openTrace_) == 0;
}

bool FolderLogWriter::Empty(const char* fileName) {
    std::lock_guard<std::mutex> hold(lock_);
    FILE* f = Open(fileName, "wb");
    return f && std::fclose(f) == 0;
}
