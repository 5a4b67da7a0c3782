/*
 * Drives a player's messages, policy file lines and channel logs and compares what arrives at the
 * recording writer, the standard error stream or a debugger with what the settings let out. The
 * fixture's writer keeps trace lines and file lines apart, the latter as "name:text". The channel
 * mask and the writer belong to the whole process, so a case that opens channels has them closed
 * again before it ends. Cases that abort the heap or need an untouched engine run in a child
 * process. The debugger settings and the folder writer are tried on real temporary folders.
 */
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "gc/GCHeap.h"
#include "host/TSafeThread.h"
#include "kestrel/player/ConsoleMessages.h"
#include "core/testing/ScratchFolder.h"
#include "kestrel/media/sound/CSoundMixer.h"
#include "kestrel/net/security/SecurityContext.h"
#include "kestrel/net/storage/SettingsStore.h"
#include "kestrel/player/tests/PlayerTestSupport.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/video/VideoNodeFrames.h"
#include "kestrel/swf/CharacterDef.h"
#include "mediaengine/kernel/IKernel.h"
#include "mediaengine/kernel/Kernel.h"

namespace {

// The limit is text because it goes through ApplySetting as a line of the configuration would. The
// expected lines are the whole trace in order, so an extra line fails as surely as a missing one.
struct WarningLimitCase {
    const char* maxWarnings;
    bool reporting;
    int warnings;
    std::vector<std::string> lines;
};

class WarningLimit : public PlayerTest, public ::testing::WithParamInterface<WarningLimitCase> {};

TEST_P(WarningLimit, PrintsUpToTheLimitThenTheLimitMessage) {
    const WarningLimitCase& c = GetParam();
    globals->ApplySetting("MaxWarnings", c.maxWarnings);
    globals->errorReportingEnable = c.reporting;
    TestPlayer* p = MakePlayer();
    // The number in the text tells which warnings got through, not merely how many.
    for (int i = 0; i < c.warnings; ++i) p->OutputMessage(CorePlayer::kConsoleWarning, 10, ("w" + std::to_string(i)).c_str());
    EXPECT_EQ(writer.traces, c.lines);
}

// With "2" and four warnings, w0 and w1 are printed, the limit message takes the place of w2, and
// w3 leaves no trace. "0" still prints the first warning but no limit message, and "none", which
// is no number, behaves the same way. "-1" lifts the limit. Without error reporting nothing is
// printed, however high the limit is.
INSTANTIATE_TEST_SUITE_P(
    Limits, WarningLimit,
    ::testing::Values(WarningLimitCase{"2", true, 4, {"msg 10 w0\n", "msg 10 w1\n", "limit 2\n"}},
                      WarningLimitCase{"0", true, 3, {"msg 10 w0\n"}},
                      WarningLimitCase{"none", true, 2, {"msg 10 w0\n"}},
                      WarningLimitCase{"-1", true, 3, {"msg 10 w0\n", "msg 10 w1\n", "msg 10 w2\n"}},
                      WarningLimitCase{"100", false, 3, {}}));

// The trace file being on is not enough for this category. The first message is dropped rather
// than held back, so it does not turn up once the switch is on.
TEST_F(PlayerTest, AlwaysOutputCategoryNeedsItsOwnSwitch) {
    globals->traceOutputFileEnable = true;
    TestPlayer* p = MakePlayer();
    p->OutputMessage(CorePlayer::kAlwaysOutput, 12, "a");
    globals->categoryFourOutput = true;
    p->OutputMessage(CorePlayer::kAlwaysOutput, 12, "b");
    EXPECT_EQ(writer.traces, std::vector<std::string>{"msg 12 b\n"});
}

// The developer file's SecurityDialogReportingEnable is that switch.
TEST_F(PlayerTest, TheSecurityDialogReportingSwitchOfTheConfigurationWritesThatCategory) {
    globals->traceOutputFileEnable = true;
    TestPlayer* p = MakePlayer();
    // The setting is changed while the player exists, so the switch has to be read at each message
    // and not once when the player is made.
    globals->ApplySetting("SecurityDialogReportingEnable", "0");
    p->OutputMessage(CorePlayer::kAlwaysOutput, 12, "a");
    globals->ApplySetting("SecurityDialogReportingEnable", "1");
    p->OutputMessage(CorePlayer::kAlwaysOutput, 12, "b");
    globals->ApplySetting("SecurityDialogReportingEnable", "0");
    p->OutputMessage(CorePlayer::kAlwaysOutput, 12, "c");
    EXPECT_EQ(writer.traces, std::vector<std::string>{"msg 12 b\n"});
}

// Without the trace log switched on, the lines that the switches let out go to the standard
// error stream, as every trace line then does.
TEST_F(PlayerTest, MessagesGoToStandardErrorWhileNoTraceLogIsOn) {
    // The last row shows that error reporting sends traces to the log even with the trace file
    // switch off. In the first two rows the warning is missing from both places, because without
    // reporting it is not let out at all.
    const struct {
        bool traceFile;
        bool reporting;
        std::vector<std::string> traces;
        std::string standardError;
    } cases[] = {
        {false, false, {}, "msg 12 s\n"},
        {true, false, {"msg 12 s\n"}, ""},
        {false, true, {"msg 12 s\n", "msg 10 w\n"}, ""},
    };
    for (const auto& c : cases) {
        writer.traces.clear();
        globals->traceOutputFileEnable = c.traceFile;
        globals->errorReportingEnable = c.reporting;
        globals->categoryFourOutput = true;
        TestPlayer* p = MakePlayer();
        ::testing::internal::CaptureStderr();
        p->OutputMessage(CorePlayer::kAlwaysOutput, 12, "s");
        p->OutputMessage(CorePlayer::kConsoleWarning, 10, "w");
        // Fetching the text also ends the capture. That has to happen in each round, since
        // GoogleTest does not allow a second capture while one is running.
        EXPECT_EQ(c.standardError, ::testing::internal::GetCapturedStderr());
        EXPECT_EQ(c.traces, writer.traces);
    }
}

// A debugger that is always connected and writes down what it is told. An event becomes
// "id/count:first argument"; further arguments show only in the count, and with a count of 0 the
// argument array is not touched.
class Debugger : public PlayerDebuggerLink {
public:
    bool IsConnected() override { return true; }
    void Trace(const char* text) override { traces.push_back(text); }
    void MessageEvent(int32_t id, int32_t argc, const char* const* args) override {
        events.push_back(std::to_string(id) + "/" + std::to_string(argc) + ":" + (argc ? args[0] : ""));
    }
    void Event(int32_t kind) override { kinds.push_back(kind); }
    std::vector<std::string> traces, events;
    std::vector<int32_t> kinds;
};

TEST_F(PlayerTest, ReportedMessagesGoToAConnectedDebugger) {
    globals->errorReportingEnable = true;
    Debugger debugger;
    TestPlayer* p = MakePlayer();
    p->debugger = &debugger;
    p->ReportMessage(11, "fn");
    // The debugger gets the message twice, as trace text and as a numbered event with its
    // argument, and the writer gets nothing.
    EXPECT_EQ(debugger.traces, std::vector<std::string>{"msg 11 fn\n"});
    EXPECT_EQ(debugger.events, std::vector<std::string>{"11/1:fn"});
    EXPECT_TRUE(writer.traces.empty());
    // The player outlives this local debugger and holds a plain pointer to it, so the link is cut
    // before the debugger goes.
    p->debugger = nullptr;
}

TEST_F(PlayerTest, SandboxRefusalsReachAConnectedDebuggerWhateverTheConsoleShows) {
    globals->errorReportingEnable = false;
    Debugger debugger;
    TestPlayer* p = MakePlayer();
    p->debugger = &debugger;
    // Making the player is what connects the security report to it; an empty hook would throw when
    // called below.
    ASSERT_TRUE(p->security.report);
    p->security.report(kSecurityMsgSandbox, std::string(), std::string());
    p->security.report(kSecurityMsgContext, "http://a.test/x.swf", "http://b.test/y.swf");
    // Empty texts are not passed on as arguments, which gives "2/0:". The second report has two
    // addresses, and the recorder keeps the first of them.
    const std::vector<std::string> events = {"2/0:", "7/2:http://a.test/x.swf"};
    EXPECT_EQ(debugger.events, events);
    EXPECT_TRUE(writer.traces.empty());
    p->debugger = nullptr;
}

// The first four fields are the input. "written" is the expected return value, and the two lists
// are what should reach the trace and the log files.
struct PolicyCase {
    int32_t kind;
    bool reporting;
    bool logToFile;
    bool texts;
    bool written;
    std::vector<std::string> traces;
    std::vector<std::string> files;
};

class PolicyLog : public PlayerTest, public ::testing::WithParamInterface<PolicyCase> {};

TEST_P(PolicyLog, WrittenWhereTheKindAndSettingsSay) {
    const PolicyCase& c = GetParam();
    globals->errorReportingEnable = c.reporting;
    TestPlayer* p = MakePlayer();
    p->texts = c.texts;
    // 55 is the number of the message itself. It is wrapped in a second message that depends on
    // the kind, hence lines such as "msg 57 msg 55 ...".
    EXPECT_EQ(p->LogPolicyFileMessage(c.kind, 55, c.logToFile, "http://a.example/crossdomain.xml"), c.written);
    EXPECT_EQ(writer.traces, c.traces);
    EXPECT_EQ(writer.files, c.files);
}

// The wrapping message is 57 for kind 0, 58 for kind 2 and 59 for kind 3.
const char kLine0[] = "msg 57 msg 55 http://a.example/crossdomain.xml\n";
const char kLine2[] = "msg 58 msg 55 http://a.example/crossdomain.xml\n";
const char kLine3[] = "msg 59 msg 55 http://a.example/crossdomain.xml\n";

// Kind 0 goes to the policy file log only, even while reporting is on, and needs no reporting to
// get there. Kind 2 reaches the trace, kind 3 both places when both are on. Kind 1 is written
// nowhere. The last row has both outputs on but no message texts, and then nothing is written and
// the call returns false.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PolicyLog,
    ::testing::Values(PolicyCase{0, true, false, true, false, {}, {}},
                      PolicyCase{0, false, true, true, true, {}, {std::string("policyfiles.txt:") + kLine0}},
                      PolicyCase{2, true, false, true, true, {kLine2}, {}},
                      PolicyCase{3, true, true, true, true, {kLine3}, {std::string("policyfiles.txt:") + kLine3}},
                      PolicyCase{1, true, true, true, false, {}, {}},
                      PolicyCase{2, true, true, false, false, {}, {}}));

TEST_F(PlayerTest, ConsoleMessageKeys) {
    EXPECT_STREQ(ConsoleMessageKey(1), "IDS_CONSOLE_CASE");
    EXPECT_STREQ(ConsoleMessageKey(13), "IDS_CONSOLE_WARN_400");
    EXPECT_STREQ(ConsoleMessageKey(25), "IDS_CONSOLE_WARN_505");
    EXPECT_STREQ(ConsoleMessageKey(39), "IDS_CONSOLE_WARN_WARNING_LIMIT");
    EXPECT_STREQ(ConsoleMessageKey(43), "IDS_CONSOLE_WARN_STACK");
    EXPECT_STREQ(ConsoleMessageKey(57), "IDS_CONSOLE_PREFIX_OK");
    EXPECT_STREQ(ConsoleMessageKey(102), "IDS_LOCALCONNECTION_USERSCOPED_LOCKED");
    EXPECT_STREQ(ConsoleMessageKey(104), "IDS_CONSOLE_POLICY_FILE_BAD_DATA_URL");
    // The numbers just outside the table, 0 and 105, give null and not the key of a neighbour.
    EXPECT_EQ(ConsoleMessageKey(0), nullptr);
    EXPECT_EQ(ConsoleMessageKey(105), nullptr);
}

struct MaskCase {
    const char* setting;
    uint32_t mask;
};

class LogMask : public ::testing::TestWithParam<MaskCase> {};

// Only the low eight bits of the setting survive: 511 is 0x1FF and becomes 255, and 256, which is
// the ninth bit alone, becomes 0.
TEST_P(LogMask, ChannelEightNeverComesOn) { EXPECT_EQ(LogChannelMaskFromSetting(GetParam().setting), GetParam().mask); }

// The whole text must be a number: "5x" gives 0, not 5. Hexadecimal is accepted, so "0x13" is 19.
// A missing or empty setting leaves all channels off.
INSTANTIATE_TEST_SUITE_P(Settings, LogMask,
                         ::testing::Values(MaskCase{"511", 255}, MaskCase{"256", 0}, MaskCase{"17", 17},
                                           MaskCase{nullptr, 0}, MaskCase{"", 0}, MaskCase{"lots", 0},
                                           MaskCase{"5x", 0}, MaskCase{"0x13", 0x13}));

TEST_F(PlayerTest, LogPrintfWritesOnlyEnabledChannels) {
    LogChannels::mask.store(0);
    LogPrintf(kLogPlayerLifeEvents, "Player paused [%s]\r\n", "a");
    EXPECT_TRUE(writer.files.empty());
    // The value 4 sets bit 2, the bit of the life events channel, and leaves the statistics
    // channel off.
    LogChannels::mask.store(LogChannelMaskFromSetting("4"));
    LogPrintf(kLogPlayerLifeEvents, "Player paused [%s]\r\n", "a");
    LogPrintf(kLogPlayerStats, "not this one");
    LogPrintf(kLogPlayerLifeEvents, "Thread Start: id=%x, instance=%x\n", 10u, 11u);
    // A channel without a file writes nothing, whatever bit it shares.
    LogPrintf(kLogPlayerLifeEvents + 32, "beyond the table\n");
    // Modulo 32, both 2 + 32 and -30 come down to bit 2, which is on. The channel number therefore
    // has to be checked against the table before the mask is consulted, or these lines would get
    // through.
    LogPrintf(-30, "before the table\n");
    LogChannels::mask.store(0);
    EXPECT_EQ(writer.files, (std::vector<std::string>{"playerlifeevents.txt:Player paused [a]\r\n",
                                                      "playerlifeevents.txt:Thread Start: id=a, instance=b\n"}));
}

// Once the heap gives up, a line is dropped: one whose writing meets the abort comes back
// without being written, and a thread without an entry frame of its own writes none at all.
// The abort leaves the heap unusable, so the case runs in a process of its own.
TEST(LogPrintfDeathTest, LinesAreDroppedOnceTheHeapAborts) {
    // In this style GoogleTest runs the test program afresh for the child instead of going on in a
    // copy of this process, so the heap starts out unused there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            corvex::GCHeap* heap = kestrel::testing::AbortingProcessHeap();
            // Kept after the abort, so the second line meets an aborted heap rather than none.
            heap->addOwner();
            struct AbortingWriter : LogFileWriter {
                bool Write(const char*, const char* text, int) override {
                    if (abortNow) {
                        // Set before the allocation, so the parent can tell a write that began and
                        // was cut short from one that was not tried.
                        entered = true;
                        corvex::GCHeap* h = corvex::GCHeap::instance();
                        // The limit leaves room for 40 more while the request is for 100, so the
                        // allocation cannot be met and the heap aborts.
                        h->settings().heapLimit = h->getTotalHeapSize() + 40;
                        h->allocBlock(0, 100);
                    }
                    // Not reached when the allocation above aborts. That is why the text must
                    // still be "before 1" after the second line.
                    written += text;
                    return true;
                }
                bool WriteTrace(const char*) override { return true; }
                bool abortNow = false;
                bool entered = false;
                std::string written;
            } w;
            LogChannels::SetWriter(&w);
            LogChannels::mask.store(1u << kLogGpuStats);
            LogPrintf(kLogGpuStats, "before %d\n", 1);
            if (w.written != "before 1\n") std::exit(2);
            w.abortNow = true;
            LogPrintf(kLogGpuStats, "during %d\n", 2);
            if (!w.entered || w.written != "before 1\n") std::exit(3);
            if (heap->getStatus() != corvex::kMemoryAbort) std::exit(4);
            w.abortNow = false;
            w.entered = false;
            LogPrintf(kLogGpuStats, "after %d\n", 3);
            if (w.written != "before 1\n") std::exit(5);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// A player keeps the engine's kernel alive with a use of its own: the engine user that made the
// kernel before it may let go first. Run in a fresh process, where no player has started one.
TEST_F(PlayerTest, APlayerHoldsTheEnginesKernelWhoeverMadeItFirst) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The kernel is made by someone else first, then GetINet() makes the player take its own use,
    // and the first user lets go. The child exits with 0 only if the kernel is still there. _Exit
    // skips destructors and the flushing of streams, hence the flush by hand before it.
    EXPECT_EXIT(
        {
            Kernel::Create(0, nullptr, nullptr);
            MakePlayer()->GetINet();
            Kernel::Release();
            std::fflush(nullptr);
            std::_Exit(GetKernel() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// What the media engine logs goes to the video-details channel, once the engine exists for a
// player; long lines are cut as every channel's are.
TEST_F(PlayerTest, TheMediaEnginesLogLinesAreVideoDetails) {
    TestPlayer* p = MakePlayer();
    // This call brings the engine up; the kernel and its log sink are looked up only after it.
    p->GetINet();
    IKernel* kernel = GetKernel();
    ASSERT_NE(kernel, nullptr);
    ILogSink* sink = kernel->GetLogSink();
    ASSERT_NE(sink, nullptr);
    // The sink takes a va_list, as the engine hands it over, so the lambda turns ordinary
    // arguments into one.
    auto log = [sink](const char* format, ...) {
        va_list args;
        va_start(args, format);
        sink->LogFormatted(format, args);
        va_end(args);
    };
    LogChannels::mask.store(0);
    log("silent %d\n", 1);
    EXPECT_TRUE(writer.files.empty());
    LogChannels::mask.store(1u << kLogExtVideo);
    log("segment %d of %s\n", 3, "a.m3u8");
    // Longer than the line buffer, whose last place goes to the closing null: one character less
    // than the buffer size arrives.
    log("%s", std::string(3000, 'v').c_str());
    LogChannels::mask.store(0);
    EXPECT_EQ(writer.files, (std::vector<std::string>{"extvideo.txt:segment 3 of a.m3u8\n",
                                                      "extvideo.txt:" + std::string(kLogLineBuffer - 1, 'v')}));
}

// A movie's VP6 or Sorenson Spark video tells the video channel, when placed, that it is
// decoded in software.
TEST_F(PlayerTest, AVideoCharactersDecoderChoiceIsAVideoDetail) {
    CharacterDef character;
    character.type = kCharVideo;
    character.bounds = SRECT::Make(0, 320, 0, 240);
    LogChannels::mask.store(1u << kLogExtVideo);
    // Codecs 4 and 2 give a line each, in the order they were attached. Codec 3 gives none, so
    // three rounds leave two lines.
    for (int codec : {4, 2, 3}) {
        character.video.codec = uint8_t(codec);
        // A new node in each round, so that no decoder attached earlier is already in place.
        SObject node;
        node.kind = kCharVideo;
        node.character = &character;
        AttachVideoDecompressor(&node);
    }
    LogChannels::mask.store(0);
    EXPECT_EQ(writer.files, (std::vector<std::string>{"extvideo.txt:INFO: SW decoder(4) has been enabled\r\n",
                                                      "extvideo.txt:INFO: SW decoder(2) has been enabled\r\n"}));
}

TEST_F(PlayerTest, EveryThreadStartIsALifeEvent) {
    LogChannels::mask.store(1u << kLogPlayerLifeEvents);
    {
        TSafeThread thread(96);
        ASSERT_TRUE(thread.Start([](void*) {}, nullptr, 0, "Logged"));
        char expected[64];
        // The log prints 32 bits, so only the low half of a 64-bit address is expected: an object
        // at 0x7f0012345678 shows as instance=12345678.
        std::snprintf(expected, sizeof expected, ", instance=%x\n", uint32_t(reinterpret_cast<uintptr_t>(&thread)));
        // Switched off before the checks, so that no other thread start can add a line while they
        // run.
        LogChannels::mask.store(0);
        ASSERT_EQ(writer.files.size(), 1u);
        // The thread's id is not known in advance, so the line is checked by its beginning and by
        // the instance part.
        EXPECT_EQ(writer.files[0].rfind("playerlifeevents.txt:Thread Start: id=", 0), 0u) << writer.files[0];
        EXPECT_NE(writer.files[0].find(expected), std::string::npos) << writer.files[0];
    }
    // Without a writer nothing is told.
    LogChannels::SetWriter(nullptr);
    // Taking the writer away also takes away the hook that thread starts call, so later threads
    // have nothing to report to.
    EXPECT_EQ(TSafeThread::startLog.load(), nullptr);
}

TEST_F(PlayerTest, LongLogLinesAreCut) {
    LogChannels::mask.store(1u << kLogGpuStats);
    TestPlayer* p = MakePlayer();
    std::string longText(5000, 'g');
    // The player's own statistics call is cut in the same way as LogPrintf: 5000 characters go in,
    // and the buffer size less one comes out.
    p->LogGPUStats("%s", longText.c_str());
    LogChannels::mask.store(0);
    ASSERT_EQ(writer.files.size(), 1u);
    EXPECT_EQ(writer.files[0], "gpustats.txt:" + std::string(kLogLineBuffer - 1, 'g'));
}

TEST_F(PlayerTest, RemovingTheWriterSwitchesEveryChannelOff) {
    LogChannels::mask.store(0xFF);
    LogChannels::SetWriter(nullptr);
    // Closing the channels together with the writer means that a later line stops at the mask and
    // does not look for a writer that is gone.
    EXPECT_EQ(LogChannels::mask.load(), 0u);
}

// A settings store in memory that keeps every value as text and watches the state the player is in
// at each access.
class MapStore : public PlayerSettingsStore {
public:
    explicit MapStore(CorePlayer* p) : player(p) {}
    bool GetBoolean(const char* key, bool* value) override { return Get(key, [&](const std::string& v) { *value = v == "1"; }); }
    bool GetString(const char* key, std::string* value) override { return Get(key, [&](const std::string& v) { *value = v; }); }
    // std::stoi throws on text that is no number, so integers must have been stored through
    // SetInteger or as plain digits.
    bool GetInteger(const char* key, int32_t* value) override {
        return Get(key, [&](const std::string& v) { *value = std::stoi(v); });
    }
    void SetBoolean(const char* key, bool value) override { Set(key, value ? "1" : "0"); }
    void SetString(const char* key, const std::string& value) override { Set(key, value); }
    void SetInteger(const char* key, int32_t value) override { Set(key, std::to_string(value)); }

    // A missing key returns false and leaves the caller's value alone, so the player can tell "not
    // stored" from a stored zero or an empty text.
    template <class F> bool Get(const char* key, F take) {
        Note();
        auto it = values.find(key);
        if (it == values.end()) return false;
        take(it->second);
        return true;
    }
    void Set(const char* key, const std::string& v) {
        Note();
        values[key] = v;
    }
    // Every access must come from the player itself.
    void Note() { ownAccess = ownAccess && player->settingsAccess && !player->scriptThreadRequest; }

    CorePlayer* player;
    std::map<std::string, std::string> values;
    bool ownAccess = true;
};

TEST_F(PlayerTest, DebuggerSettingsRoundTripThroughTheStore) {
    kestrel::testing::ScratchFolder settings;
    globals->settingsFolder = settings.path();
    TestPlayer* p = MakePlayer();
    MapStore store(p);
    // Set beforehand, so the case can show that loading and saving lower the flag for the store
    // and put it back afterwards.
    p->scriptThreadRequest = true;
    DebuggerSettings loaded;
    loaded.port = 1234;  // nothing stored and no default: kept
    p->LoadDebuggerSettings(loaded);  // no store yet: the registered defaults
    EXPECT_TRUE(loaded.localhost);
    EXPECT_TRUE(loaded.dontShow);
    EXPECT_EQ(loaded.machine, "");
    EXPECT_EQ(loaded.port, 1234);
    p->settingsStore = &store;
    DebuggerSettings saved;
    saved.localhost = false;
    saved.machine = "10.0.0.7";
    saved.dontShow = false;
    saved.listenForConnection = true;
    saved.port = 7935;
    p->SaveDebuggerSettings(saved);
    // One key for each of the five settings, with nothing else written alongside.
    EXPECT_EQ(store.values.size(), 5u);
    EXPECT_EQ(store.values["debuggerMachine"], "10.0.0.7");
    EXPECT_EQ(store.values["debuggerPort"], "7935");
    DebuggerSettings again;
    p->LoadDebuggerSettings(again);
    EXPECT_FALSE(again.localhost);
    EXPECT_EQ(again.machine, "10.0.0.7");
    EXPECT_FALSE(again.dontShow);
    EXPECT_TRUE(again.listenForConnection);
    EXPECT_EQ(again.port, 7935);
    EXPECT_TRUE(store.ownAccess);
    // The flags are as they were.
    EXPECT_FALSE(p->settingsAccess);
    EXPECT_TRUE(p->scriptThreadRequest);
    // The store is a local that the player would otherwise still point to after this case.
    p->settingsStore = nullptr;
}

// Without a store of the platform's, the settings go into the user's settings files and a
// later player reads them back.
TEST_F(PlayerTest, DebuggerSettingsLastInTheUsersSettingsFiles) {
    kestrel::testing::ScratchFolder settings;
    globals->settingsFolder = settings.path();
    DebuggerSettings saved;
    saved.localhost = false;
    saved.machine = "debug.example";
    saved.dontShow = false;
    saved.listenForConnection = true;
    saved.port = 7936;
    MakePlayer()->SaveDebuggerSettings(saved);
    // The first player is gone before the second is made, so what is loaded next can only come
    // from the files.
    players.clear();
    DebuggerSettings again;
    MakePlayer()->LoadDebuggerSettings(again);
    EXPECT_FALSE(again.localhost);
    EXPECT_EQ("debug.example", again.machine);
    EXPECT_FALSE(again.dontShow);
    EXPECT_TRUE(again.listenForConnection);
    EXPECT_EQ(7936, again.port);
    // As the settings page reads them.
    SharedObjectList list(settings.path());
    SettingsStore store(list);
    EXPECT_EQ("debug.example", store.GetGlobalString("debuggerMachine"));
    EXPECT_EQ(7936, store.GetGlobalInt("debuggerPort"));
}

TEST(FolderLogWriterTest, AppendsToNamedFilesInItsFolder) {
    // A writable array, because mkdtemp puts the real name in place of the X characters.
    char folder[] = "/tmp/kestrel-logs-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    FolderLogWriter writer(folder);
    EXPECT_TRUE(writer.Write("gpustats.txt", "one\n", 0));
    EXPECT_TRUE(writer.Write("gpustats.txt", "two\n", 0));
    EXPECT_TRUE(writer.WriteTrace("trace\n"));
    // A name that leads out of the folder is refused; the call returns false.
    EXPECT_FALSE(writer.Write("../escape.txt", "no\n", 0));
    std::string path = std::string(folder) + "/gpustats.txt";
    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buffer[64] = {};
    size_t n = fread(buffer, 1, sizeof buffer - 1, f);
    fclose(f);
    EXPECT_EQ(std::string(buffer, n), "one\ntwo\n");
    std::filesystem::remove_all(folder);
}

// The trace log: the usual name unless one is given; a buffered one is written from its start
// and held open; the folder is made on the first write; a log emptied at start is there and
// empty.
TEST(FolderLogWriterTest, TheTraceLogByNameAndByBuffering) {
    char root[] = "/tmp/kestrel-logs-XXXXXX";
    ASSERT_NE(mkdtemp(root), nullptr);
    // Two levels that do not exist yet, so the first write has to make both of them.
    const std::string folder = std::string(root) + "/Prefs/Logs";
    // A file that cannot be opened reads as empty too. Where an empty file is expected, its
    // existence is therefore checked separately.
    auto read = [&](const char* name) {
        std::ifstream in(folder + "/" + name, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    {
        FolderLogWriter writer(folder.c_str());
        EXPECT_STREQ(writer.TraceName(), "kestrellog.txt");
        EXPECT_TRUE(writer.WriteTrace("one\n"));
        EXPECT_TRUE(writer.WriteTrace("two\n"));
        // Read while the writer is still alive, so the lines must be in the file already and not
        // wait for the writer to close.
        EXPECT_EQ(read("kestrellog.txt"), "one\ntwo\n");
        EXPECT_TRUE(writer.Empty("policyfiles.txt"));
        EXPECT_TRUE(std::filesystem::exists(folder + "/policyfiles.txt"));
        EXPECT_EQ(read("policyfiles.txt"), "");
    }
    {
        FolderLogWriter writer(folder.c_str(), "mine.txt", true);
        // Written after the writer was made but before its first line. That the old text is gone
        // below shows that the file is cut at the first write. The temporary stream closes at the
        // end of the statement, so its text is on disk by then.
        std::ofstream(folder + "/mine.txt") << "old run\n";
        EXPECT_TRUE(writer.WriteTrace("a\n"));
        EXPECT_TRUE(writer.WriteTrace("b\n"));
        // The file is cut once only: the second line follows the first. Both can be read although
        // the writer still holds the file open.
        EXPECT_EQ(read("mine.txt"), "a\nb\n");
        EXPECT_FALSE(writer.Empty("../out.txt"));
    }
    std::filesystem::remove_all(root);
}

}  // namespace

// The configuration's audio data logging turns the mixer's log on, and the player names the log
// folder for its file.
TEST_F(PlayerTest, AudioDataLoggingIsTurnedOnByTheConfigurationAndGoesToTheLogFolder) {
    globals->logsFolder = "/var/log/kestrel-test";
    globals->ApplySetting("EnableAudioDataLogging", "1");
    EXPECT_TRUE(CSoundMixer::AudioDataLogging());
    EXPECT_EQ(MakePlayer()->DiagnosticFolder(), "/var/log/kestrel-test");
    // The mixer's switch is static and would stay on for the cases after this one.
    globals->ApplySetting("EnableAudioDataLogging", "0");
    EXPECT_FALSE(CSoundMixer::AudioDataLogging());
}

// Globals torn down after the heap ran out of memory leave one last line in the trace output:
// in the trace log while traces go there, on the standard error stream otherwise.
TEST_F(PlayerTest, TheLastGlobalsTellOfAnOutOfMemoryEnd) {
    // The line depends on the heap's abort alone; the trace switch only chooses where it goes. The
    // third row has the trace on but no abort, and nothing is written.
    const struct {
        bool aborted;
        bool tracesToFile;
        std::vector<std::string> traces;
        std::string standardError;
    } cases[] = {
        {true, true, {"error: out of memory\n"}, ""},
        {true, false, {}, "error: out of memory\n"},
        {false, true, {}, ""},
    };
    for (const auto& c : cases) {
        writer.traces.clear();
        // Globals of this case's own, apart from the fixture's, so that their destruction can be
        // timed.
        auto ending = std::make_unique<PlatformGlobals>();
        ending->memoryAbortSeen = c.aborted;
        ending->traceOutputFileEnable = c.tracesToFile;
        ::testing::internal::CaptureStderr();
        // The last line is written during this destruction, which is why the capture brackets just
        // this step.
        ending.reset();
        EXPECT_EQ(c.standardError, ::testing::internal::GetCapturedStderr());
        EXPECT_EQ(c.traces, writer.traces);
    }
}
