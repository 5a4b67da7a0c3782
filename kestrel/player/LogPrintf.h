#pragma once
// The player's diagnostic log channels: one fixed file per channel, each
// switched on by one bit of a process-wide mask. Callable from any thread,
// also while the heap is aborting (the line is then dropped).
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>

// Writes texts into named log files; the configuration owns the writer.
class LogFileWriter {
public:
    virtual ~LogFileWriter() = default;
    // Appends text to the log file of that name; false when it could not.
    virtual bool Write(const char* fileName, const char* text, int mode) = 0;
    // Appends a line to the trace log (script traces and console messages).
    virtual bool WriteTrace(const char* text) = 0;
};

enum LogChannel : int {
    kLogPlayerStats = 0,
    kLogExtVideo = 1,
    kLogPlayerLifeEvents = 2,
    kLogPlayerInstanceManagement = 3,
    kLogGpuStats = 4,
    kLogMemoryStats = 5,
    kLogInstaback = 8,
    kLogChannelCount = 9,
};

// Longest line a channel takes, terminating NUL included.
constexpr int kLogLineBuffer = 2048;

const char* LogChannelFileName(int channel);

// The mask from the "EnableFileLogging" text: its integer value with the
// bit of the channel that must never be enabled cleared; 0 when absent or
// not a number.
uint32_t LogChannelMaskFromSetting(const char* value);

struct LogChannels {
    static inline std::atomic<uint32_t> mask{0};
    static inline std::atomic<LogFileWriter*> writer{nullptr};

    static bool Enabled(int channel) {
        return (mask.load(std::memory_order_relaxed) >> (static_cast<uint32_t>(channel) % 32)) & 1;
    }
    // Installs the writer (null removes it; the mask then goes back to 0).
    static void SetWriter(LogFileWriter* w);
};

void LogPrintf(int channel, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The trace log's name when the configuration names none.
constexpr const char* kDefaultTraceLogName = "kestrellog.txt";

// A writer over one folder: each log file is a file of that name inside it, opened for
// appending; the folder (and what is missing above it) is made when a file is written. The
// trace log is the file named at construction; a buffered one is written from its start by
// its first line and held open from then on.
class FolderLogWriter : public LogFileWriter {
public:
    explicit FolderLogWriter(const char* folder, const char* traceName = kDefaultTraceLogName, bool bufferedTrace = false);
    ~FolderLogWriter() override;
    bool Write(const char* fileName, const char* text, int mode) override;
    bool WriteTrace(const char* text) override;
    // Creates the log file of that name, or empties it.
    bool Empty(const char* fileName);
    const char* TraceName() const { return traceName_; }
    // The support settings took the trace switch: lines are appended, never held open, to
    // their own trace file when they named one (its folder made first), else to the trace log.
    void TakeSupportTrace(const char* path);

private:
    bool PathOf(const char* fileName, char* path, size_t size) const;
    FILE* Open(const char* fileName, const char* mode);

    char folder_[1024];
    char traceName_[256];
    bool bufferedTrace_;
    bool supportTrace_ = false;
    char supportPath_[1024] = {};
    FILE* openTrace_ = nullptr;
    // Lines from several threads go out whole.
    std::mutex lock_;
};
