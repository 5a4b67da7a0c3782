#pragma once
// The process's one profiler: the diagnostic log by category (console, log file and the
// connected profiling tool), timing counters and sampled graphs. It lives this low so that
// every layer above the VM can log and time; the server that talks to the tool, and the
// per-tick entry that needs a player, are kestrel/debugger/profiler/. Any thread may log or
// time; the tick's work runs on the frame-timing thread.
#include <cstddef>
#include <cstdint>

// Where the log's entries go to the connected tool; the server sets it while a tool is
// connected. Send wraps the bytes in the tool's message envelope; false when sending failed
// (the connection is then closed).
class CorePlayer;

class ProfilerClientSink {
public:
    virtual ~ProfilerClientSink() = default;
    virtual bool Send(const char* bytes, size_t count) = 0;
};

class CoreProfiler {
public:
    static constexpr int32_t kLogCategoryCount = 18;
    static constexpr uint16_t kUnknownCategory = 0xFFFF;
    static constexpr int32_t kLevelOff = -1;
    // A category the configuration names without a level.
    static constexpr int32_t kDefaultFeatureLevel = 4;
    static constexpr uint32_t kProfilerCategory = 0;
    static constexpr uint32_t kTraceCategory = 1;
    static constexpr size_t kMessageLimit = 4095;
    static constexpr int32_t kCounterCount = 1024;
    static constexpr int32_t kTickCounterId = 1;
    static constexpr int32_t kGraphCount = 6;
    // The player's version as the log header and the tool's greeting show it.
    static constexpr const char* kPlayerVersion = "32,0,0,371";

    // ---- categories (any thread)
    // The index of the name (exact comparison), kUnknownCategory for any other.
    static uint16_t RegisterLogCategory(const char* name);
    // Larger indices are ignored.
    static void SetLogCategoryLevel(uint32_t index, int32_t level);
    // kLevelOff for an index outside the table.
    static int32_t LogCategoryLevel(uint32_t index);
    // Whether a message of `level` in the category is written.
    static bool LogCategoryPasses(uint32_t index, int32_t level) { return LogCategoryLevel(index) >= level; }
    // One "EnableKestrelProfilerFeature" value: a name, optionally a comma, blanks and
    // "level=" with a decimal number (else the default level); an unknown name changes nothing.
    static void ApplyProfilerFeature(const char* value);
    // The name at an index, null outside the table.
    static const char* LogCategoryName(uint32_t index);

    // ---- logging (any thread). Texts are cut at kMessageLimit characters.
    static void LogMessage(uint32_t category, uint8_t level, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    static void LogText(uint32_t category, uint8_t level, const char* text);
    // code < 0: an error, > 0: a warning, 0: nothing is logged. Passes a disabled category
    // when errors are enabled.
    static void LogError(uint16_t category, int32_t code, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // The trace hook: when BeginTrace answers true, the caller appends the trace's text and
    // "\n" and ends it, and sends the trace nowhere else. The log lock is held in between.
    static bool BeginTrace();
    static void AppendTrace(const char* text);
    static void EndTrace();
    // The hook for one traced line; true when the profiler took it, and the line then goes to
    // none of the player's other trace outputs (console, log file, debugger, telemetry).
    static bool TakeTrace(const char* line);

    // ---- settings (the configuration reader, before the profiler is used)
    // Applies one configuration key that concerns the profiler; false for other keys.
    static bool ApplySetting(const char* key, const char* value);
    static void EnableServer();
    static bool ServerEnabled();
    static void SetServerPort(int32_t port);
    static int32_t ServerPort();
    static void SetConsoleSpew(bool on);
    // A plain file name of letters, digits, '-', '.' and '_' without ".."; false (nothing
    // changed) for anything else, so the file stays in the logs folder.
    static bool SetLogFileName(const char* name);
    static const char* LogFileName();
    // Also names the file "KestrelProfiler.txt" when no name was set, whatever `on` is.
    static void SetLogToFile(bool on);
    static void SetErrorsEnabled(bool on);
    static bool ErrorsEnabled();
    static void SetLogEnabled(bool on);
    static bool LogEnabled();

    // ---- log life and output
    static void StartLog();
    static void ResetLogTimeBase();
    // Writes every pending entry to the tool (when connected) and, in log-to-file mode with a
    // logs folder given, appends them to the log file there (the folder is made when missing).
    // Negative when sending to the tool failed.
    static int32_t FlushLog(const char* logsFolder);
    // FlushLog into the logs folder SetLogsFolder named (no file without one): what every tick
    // does, with the server or without.
    static int32_t FlushPendingLog();
    static void SetClientSink(ProfilerClientSink* sink);
    static bool ClientConnected();

    // ---- counters (any thread; lock-free)
    // A fresh id for one profiled function (kept in its function-local static).
    static int32_t NewCounterId();
    static int32_t NextCounterId();
    static void EnterCounter(int32_t id, const char* name);
    static void LeaveCounter(int32_t id);

    // ---- the per-tick entry (the player's frame-timing thread, about every PollIntervalMs)
    // Without the server it keeps the log file; with it, the installed server does the tick.
    // A tick that another thread is running already is skipped.
    static void Tick(CorePlayer* player);
    static double PollIntervalMs();
    static void SetPollIntervalMs(double ms);
    // Whether ticks have anything to do (the server or the log file is on).
    static bool TickWanted();
    // The folder the log file goes to (the player's "Logs" folder); set by the platform.
    static void SetLogsFolder(const char* path);
    static void InstallServerTick(void (*tick)(CorePlayer* player));

    // ---- work the tick hands to the player's thread
    // A screenshot or a dump of the display tree may only be made where the tree is changed and
    // the stage drawn: the tick asks, and the root player, after each frame it drew, runs the
    // installed work once for all that was asked since.
    static void InstallFrameWork(void (*work)(CorePlayer* player));
    static void RequestFrameWork();
    static void FrameDrawn(CorePlayer* player);
    // The root player ends (any thread): a tool that paused it must let it go, so the installed
    // hook closes the tool's connection.
    static void InstallPlayerEnding(void (*ending)());
    static void PlayerEnding();

    // ---- the tick's own work (frame-timing thread; see ProfilerServer for the whole tick)
    static void RankCounters();
    static void SampleProcess();
    // Steps before and after the server's part of a tick.
    static void BeginTickWork();
    static void EndTickWork();
    static void ResetCounters();
    // Leave the time from now to the resume out of the profile, also across ticks.
    static void SuspendProfiling();
    static void ResumeProfiling();

    // ---- the monotonic clock, in ticks of Frequency() per second
    static uint64_t Now();
    static int64_t Frequency();
    // Tests drive time by hand; null gives the real clock back.
    static void SetClockForTesting(uint64_t (*clock)());
};

// Times the enclosing scope with a counter; the id is made once per function.
class ProfiledScope {
public:
    ProfiledScope(int32_t id, const char* name) : id_(id) { CoreProfiler::EnterCounter(id, name); }
    ~ProfiledScope() { CoreProfiler::LeaveCounter(id_); }
    ProfiledScope(const ProfiledScope&) = delete;
    ProfiledScope& operator=(const ProfiledScope&) = delete;

private:
    int32_t id_;
};

#define KESTREL_PROFILE_FUNCTION()                                              \
    static const int32_t kestrelProfileId_ = CoreProfiler::NewCounterId();      \
    const ProfiledScope kestrelProfileScope_(kestrelProfileId_, __PRETTY_FUNCTION__)
