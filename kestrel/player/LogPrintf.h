#pragma once
// The player's diagnostic log channels: one fixed file per channel, each
// switched on by one bit of a process-wide mask. Callable from any thread,
// also while the heap is aborting (the line is then dropped).
#include <atomic>
#include <cstdint>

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

// A writer over one folder: each log file is a file of that name inside it,
// opened for appending. The trace log is "tracelog.txt".
class FolderLogWriter : public LogFileWriter {
public:
    explicit FolderLogWriter(const char* folder);
    bool Write(const char* fileName, const char* text, int mode) override;
    bool WriteTrace(const char* text) override;

private:
    char folder_[1024];
};
