/*
 * Gives profiler tests a common starting point and cleans up after them. The profiler's settings
 * and the clock belong to the whole process, so what one test changes could reach the next; SetUp
 * therefore sets its switches again each time. gNow is not wound back between tests, so a test can
 * rely on time differences but not on absolute values.
 */
#pragma once
// A hand-driven clock, a scratch folder per test, and the profiler put back to quiet.
#include "kestrel/platform/host/ProfilerState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace profilertest {

// In nanoseconds, starting at one second. It is atomic because the profiler may read the clock on
// another thread than the test's.
inline std::atomic<uint64_t> gNow{1000000000ull};
inline uint64_t TestClock() { return gNow.load(); }
inline void AdvanceMs(uint64_t ms) { gNow.fetch_add(ms * 1000000ull); }
inline void AdvanceUs(uint64_t us) { gNow.fetch_add(us * 1000ull); }

inline std::string ReadFile(const std::string& path) {
    // Binary mode keeps the CR LF line ends. A file that cannot be opened gives an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class ProfilerTest : public ::testing::Test {
protected:
    void SetUp() override {
        CoreProfiler::SetClockForTesting(&TestClock);
        // mkdtemp writes the final name over the X's, so this must be a writable array.
        char pattern[] = "/tmp/kestrel-profiler-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        scratch_ = pattern;
        logs_ = scratch_ + "/Logs";
        for (uint32_t i = 0; i < uint32_t(CoreProfiler::kLogCategoryCount); ++i)
            CoreProfiler::SetLogCategoryLevel(i, CoreProfiler::kLevelOff);
        CoreProfiler::SetConsoleSpew(false);
        CoreProfiler::SetErrorsEnabled(false);
        CoreProfiler::SetLogEnabled(true);
        CoreProfiler::SetLogToFile(false);
        CoreProfiler::StartLog();
        CoreProfiler::ResetLogTimeBase();
        TheProfiler().logHeaderPending = true;  // each case has a file of its own
    }
    void TearDown() override {
        CoreProfiler::SetLogToFile(false);
        CoreProfiler::SetConsoleSpew(false);
        CoreProfiler::ResetLogTimeBase();
        CoreProfiler::SetClockForTesting(nullptr);
        // With an error code, a failed removal does not throw out of TearDown.
        std::error_code ignored;
        std::filesystem::remove_all(scratch_, ignored);
    }
    std::string LogFile() const { return logs_ + "/" + CoreProfiler::LogFileName(); }
    // The log file's entry lines, after the header.
    std::string FlushedLines() {
        CoreProfiler::FlushLog(logs_.c_str());
        const std::string text = ReadFile(LogFile());
        const std::string head = "Time (s) |Feature  |Error   | Message\r\n"
                                 "---------+---------+--------+----------------------------------------\r\n";
        const size_t at = text.find(head);
        // Without the header the whole text comes back, so a failing comparison shows what was
        // there.
        return at == std::string::npos ? text : text.substr(at + head.size());
    }

    std::string scratch_;
    std::string logs_;
};

}  // namespace profilertest
