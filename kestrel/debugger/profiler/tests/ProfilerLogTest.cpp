/*
 * Follows log entries from the call that makes them to the text on standard output or in the log
 * file. A message passes when its level is within its category's and some output is on; the
 * console echo appears at once, while entries for the file wait in a ring until a flush writes
 * them out. The tests capture standard output for the first and flush for the second. Most compare
 * exact text, so column widths, cuts and line ends are part of what is checked.
 */
#include "ProfilerTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using profilertest::AdvanceMs;
using profilertest::ProfilerTest;
using profilertest::ReadFile;

constexpr uint32_t kVP6 = 5;

class ProfilerLog : public ProfilerTest {};

TEST_F(ProfilerLog, NothingIsKeptWhileNoOutputCanTakeIt) {
    // Level 4 would let the message through; it is dropped because neither console nor file is on.
    // Turning the file on afterwards must not bring it back.
    CoreProfiler::SetLogCategoryLevel(kVP6, 4);
    testing::internal::CaptureStdout();
    CoreProfiler::LogMessage(kVP6, 1, "nobody listens %d", 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    CoreProfiler::SetLogToFile(true);
    EXPECT_EQ(FlushedLines(), "");
}

TEST_F(ProfilerLog, TheConsoleEchoShowsCategoryAndTimeInFixedColumns) {
    CoreProfiler::SetConsoleSpew(true);
    CoreProfiler::SetLogCategoryLevel(kVP6, 2);
    AdvanceMs(1234);
    testing::internal::CaptureStdout();
    CoreProfiler::LogMessage(kVP6, 2, "frame %d <&", 7);
    CoreProfiler::LogMessage(kVP6, 3, "too detailed");
    CoreProfiler::LogMessage(CoreProfiler::kLogCategoryCount, 0, "no such category");
    // The name field is 7 wide, then come @ and the milliseconds padded to 7. Level 3 is above the
    // category's 2 and the last id is past the table, so two of the three calls print nothing. The
    // echo does no escaping.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "VP6    @1234   : frame 7 <&\n");

    struct Case {
        const char* name;
        // Longer names are cut to 7 characters, shorter ones padded with spaces.
        const char* field;
    } cases[] = {{"AudioPlayback", "AudioPl"}, {"DC", "DC     "}};
    for (const Case& c : cases) {
        const uint16_t category = CoreProfiler::RegisterLogCategory(c.name);
        CoreProfiler::SetLogCategoryLevel(category, 1);
        testing::internal::CaptureStdout();
        CoreProfiler::LogText(category, 1, "x");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(c.field) + "@1234   : x\n") << c.name;
    }
}

TEST_F(ProfilerLog, ErrorsCarryTheirCodeAndPassDisabledCategoriesWhenEnabled) {
    CoreProfiler::SetConsoleSpew(true);
    CoreProfiler::SetLogCategoryLevel(kVP6, 0);
    testing::internal::CaptureStdout();
    // Code 0 means no error and prints nothing. A negative code is an error shown in 8 hex digits,
    // -1 as ffffffff, and a positive one is a warning.
    CoreProfiler::LogError(kVP6, 0, "never");
    CoreProfiler::LogError(kVP6, -1, "broken");
    CoreProfiler::LogError(kVP6, 5, "odd");
    // Level 0 still showed errors, but this level drops -2 until SetErrorsEnabled lets -3 past it.
    CoreProfiler::SetLogCategoryLevel(kVP6, CoreProfiler::kLevelOff);
    CoreProfiler::LogError(kVP6, -2, "filtered");
    CoreProfiler::SetErrorsEnabled(true);
    CoreProfiler::LogError(kVP6, -3, "passes");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "VP6    @0      : **** Error ffffffff  ****: broken\n"
              "VP6    @0      : **** Warning        5  ****: odd\n"
              "VP6    @0      : **** Error fffffffd  ****: passes\n");
}

TEST_F(ProfilerLog, MessagesAreCutAt4095Characters) {
    CoreProfiler::SetConsoleSpew(true);
    CoreProfiler::SetLogCategoryLevel(kVP6, 1);
    const std::string text(5000, 'a');
    testing::internal::CaptureStdout();
    CoreProfiler::LogMessage(kVP6, 1, "%s", text.c_str());
    CoreProfiler::LogText(kVP6, 1, text.c_str());
    const std::string line = "VP6    @0      : " + std::string(4095, 'a') + "\n";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), line + line);
    // Escaping that would pass the limit stops before the replacement that does not fit.
    CoreProfiler::SetConsoleSpew(false);
    CoreProfiler::SetLogToFile(true);
    // The escaped ampersand takes five characters: 4093 + 5 = 4098 is over 4095, so it is left out
    // whole rather than cut in the middle.
    CoreProfiler::LogText(kVP6, 1, (std::string(4093, 'b') + "&").c_str());
    EXPECT_EQ(FlushedLines(), "    0.000|VP6    .1|        |" + std::string(4093, 'b') + "\r\n");
}

TEST_F(ProfilerLog, TheFileHasOneHeaderAndOneLinePerEntry) {
    CoreProfiler::SetLogToFile(true);
    CoreProfiler::SetLogCategoryLevel(kVP6, 4);
    CoreProfiler::SetLogCategoryLevel(CoreProfiler::kTraceCategory, 4);
    AdvanceMs(3042);
    CoreProfiler::LogMessage(kVP6, 1, "a<b & c");
    CoreProfiler::LogError(kVP6, -1, "bad");
    ASSERT_TRUE(CoreProfiler::BeginTrace());
    CoreProfiler::AppendTrace("trace <kept>");
    CoreProfiler::AppendTrace("\n");
    CoreProfiler::EndTrace();
    // The columns are seconds, category with level, code in hex, and text. Messages are escaped,
    // while a trace keeps its angle brackets and its own newline. The two AppendTrace calls make
    // one entry.
    EXPECT_EQ(FlushedLines(),
              "    3.042|VP6    .1|        |a&lt;b &amp; c\r\n"
              "    3.042|VP6    .0|ffffffff|bad\r\n"
              "    3.042|ASOutpu.0|        |trace <kept>\n\r\n");
    CoreProfiler::LogMessage(kVP6, 2, "second flush");
    CoreProfiler::FlushLog(logs_.c_str());
    const std::string file = ReadFile(LogFile());
    EXPECT_EQ(file.rfind(std::string(69, '-') + "\r\n\r\n\r\nLog started on ", 0), 0u);
    EXPECT_NE(file.find("\r\nPlayer version 32,0,0,371 Release-Debugger\r\nBuild type: MAC Standalone\r\n"), std::string::npos);
    // The header's "Log started" is at 69 + 6 = 75, so a search from 100 finds only a second
    // header, which the later flush must not add.
    EXPECT_EQ(file.find("Log started", 100), std::string::npos);
    EXPECT_NE(file.find("|        |second flush\r\n"), std::string::npos);
}

TEST_F(ProfilerLog, TheLogsFolderIsMadeWithTheFoldersAboveIt) {
    // On a first run not even the preferences folder above "Logs" exists.
    logs_ = scratch_ + "/Preferences/Kestrel Player/Logs";
    CoreProfiler::SetLogToFile(true);
    CoreProfiler::SetLogCategoryLevel(kVP6, 1);
    CoreProfiler::LogText(kVP6, 1, "first run");
    EXPECT_EQ(FlushedLines(), "    0.000|VP6    .1|        |first run\r\n");
}

TEST_F(ProfilerLog, TheRingDropsTheOldestEntriesByCountAndByText) {
    CoreProfiler::SetLogToFile(true);
    CoreProfiler::SetLogCategoryLevel(kVP6, 1);
    for (int i = 0; i < 1024; ++i) CoreProfiler::LogMessage(kVP6, 1, "m%d", i);
    std::string lines = FlushedLines();
    // 1024 messages leave 1023: equal read and write indexes mean an empty ring, so one slot has
    // to stay free and m0 goes.
    EXPECT_EQ(lines.find("|m0\r\n"), std::string::npos);
    EXPECT_EQ(lines.find("|m1\r\n"), 28u);
    EXPECT_NE(lines.find("|m1023\r\n"), std::string::npos);

    // 20 texts of 4000 bytes pass the 65536 bytes of the ring: only the last 16 stay.
    for (int i = 0; i < 20; ++i) CoreProfiler::LogText(kVP6, 1, (std::to_string(i % 10) + std::string(3999, 'x')).c_str());
    // Read before the flush, so that substr below leaves just the lines the flush adds.
    const std::string all = ReadFile(LogFile());
    CoreProfiler::FlushLog(logs_.c_str());
    lines = ReadFile(LogFile()).substr(all.size());
    size_t count = 0;
    for (size_t at = lines.find("\r\n"); at != std::string::npos; at = lines.find("\r\n", at + 2)) ++count;
    // 16 texts take about 64000 bytes and a 17th would need 68000. Texts 0 to 3 go, so the first
    // one left starts with 4.
    EXPECT_EQ(count, 16u);
    EXPECT_EQ(lines.find("|        |4x"), 19u);
}

TEST_F(ProfilerLog, ATraceLongerThanTheRingIsCutNotCorrupted) {
    CoreProfiler::SetLogToFile(true);
    CoreProfiler::SetLogCategoryLevel(CoreProfiler::kTraceCategory, 4);
    CoreProfiler::SetLogCategoryLevel(kVP6, 1);
    CoreProfiler::LogText(kVP6, 1, "before");
    ASSERT_TRUE(CoreProfiler::BeginTrace());
    CoreProfiler::AppendTrace(std::string(70000, 't').c_str());
    CoreProfiler::EndTrace();
    const std::string lines = FlushedLines();
    // The trace is cut one byte short of the ring's 65536, and "before" has been pushed out to
    // make room. On failure EXPECT_TRUE shows the size, not the two long strings.
    EXPECT_TRUE(lines == "    0.000|ASOutpu.0|        |" + std::string(65535, 't') + "\r\n") << lines.size();
}

TEST_F(ProfilerLog, ATraceWithOnlyTheConsoleGoesToStandardOutput) {
    CoreProfiler::SetConsoleSpew(true);
    EXPECT_FALSE(CoreProfiler::BeginTrace());  // the trace category is off
    CoreProfiler::SetLogCategoryLevel(CoreProfiler::kTraceCategory, 4);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(CoreProfiler::BeginTrace());
    CoreProfiler::AppendTrace("hello <b>");
    CoreProfiler::AppendTrace("\n");
    CoreProfiler::EndTrace();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "hello <b>\n");
    // A trace meant for the console alone leaves nothing in the ring for a later flush.
    EXPECT_EQ(TheProfiler().readIndex, TheProfiler().writeIndex);
}

TEST_F(ProfilerLog, SettingsSwitchTheOutputsAndKeepTheFileInTheLogsFolder) {
    EXPECT_TRUE(CoreProfiler::ApplySetting("EnableKestrelProfilerSpew", "yes please"));
    EXPECT_TRUE(TheProfiler().consoleSpew.load());
    EXPECT_TRUE(CoreProfiler::ApplySetting("EnableKestrelProfilerErrors", "1"));
    EXPECT_TRUE(CoreProfiler::ErrorsEnabled());
    EXPECT_TRUE(CoreProfiler::ApplySetting("EnableKestrelProfilerErrors", "no"));
    EXPECT_FALSE(CoreProfiler::ErrorsEnabled());
    // The result tells whether the setting's name is known, not whether its value makes sense:
    // "port" is accepted and gives port 0.
    EXPECT_TRUE(CoreProfiler::ApplySetting("KestrelProfilerServerPort", "port"));
    EXPECT_EQ(CoreProfiler::ServerPort(), 0);
    EXPECT_TRUE(CoreProfiler::ApplySetting("KestrelProfilerServerPort", "9000"));
    EXPECT_EQ(CoreProfiler::ServerPort(), 9000);
    EXPECT_TRUE(CoreProfiler::ApplySetting("EnableKestrelProfilerFeature", "H264, level=2"));
    // One string carries both the category's name and its level; here category 2 goes to level 2.
    EXPECT_EQ(CoreProfiler::LogCategoryLevel(2), 2);
    EXPECT_FALSE(CoreProfiler::ApplySetting("SomethingElse", "1"));
    EXPECT_STREQ(CoreProfiler::LogFileName(), "KestrelProfiler.txt");  // named by SetLogToFile(false)

    // Path separators, double dots and spaces are refused and the earlier name stays, which keeps
    // the file inside the logs folder.
    for (const char* bad : {"../escape.txt", "/etc/passwd", "a/b.txt", "..", "", "name with space", "x..y"}) {
        EXPECT_FALSE(CoreProfiler::SetLogFileName(bad)) << bad;
        CoreProfiler::ApplySetting("KestrelProfilerOutputFileName", bad);
        EXPECT_STREQ(CoreProfiler::LogFileName(), "KestrelProfiler.txt") << bad;
    }
    EXPECT_TRUE(CoreProfiler::ApplySetting("KestrelProfilerOutputFileName", "my-log_1.txt"));
    EXPECT_STREQ(CoreProfiler::LogFileName(), "my-log_1.txt");
    EXPECT_TRUE(CoreProfiler::ApplySetting("EnableKestrelProfilerLogToFile", "true"));
    // With the echo off, the text below goes only to the file.
    CoreProfiler::ApplySetting("EnableKestrelProfilerSpew", "0");
    CoreProfiler::SetLogCategoryLevel(kVP6, 1);
    CoreProfiler::LogText(kVP6, 1, "to the file");
    EXPECT_NE(FlushedLines().find("to the file"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(logs_ + "/my-log_1.txt"));
}

}  // namespace
