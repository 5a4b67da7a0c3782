#pragma once
// The test platform of the player core: a fake clock, a recording frame
// target, a movie of a chosen rate and timelines that count their frames.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/testing/ProcessHeap.h"
#include "gc/GC.h"
#include "gc/GCHeap.h"
#include "gc/GCHeapSettings.h"
#include "gc/Telemetry.h"
#include "kestrel/media/sound/CaptureSoundOutput.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/LogPrintf.h"
#include "kestrel/player/PlatformGlobals.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

// A profiler session that counts the spans of one name.
struct SpanCounter : corvex::Telemetry {
    explicit SpanCounter(std::string counted) : name(std::move(counted)) { enabled = 1; }
    uint64_t sessionTime() override { return 0; }
    void WriteSpan(const char* span, uint64_t, uint64_t, uint64_t) override {
        if (name == span) ++count;
    }
    void WriteValue(const char*, const char*) override {}
    std::string name;
    int count = 0;
};

class TestMovie : public PlayerMovie {
public:
    explicit TestMovie(double rate) : rate(rate) {}
    bool IsStarted() const override { return started; }
    double FrameRate() const override { return rate; }
    double FrameInterval() const override { return 1000.0 / rate; }
    int32_t Version() const override { return version; }
    bool IsActionScript3() const override { return as3; }
    int32_t StageWidth() const override { return 550; }
    int32_t StageHeight() const override { return 400; }
    int32_t CurrentFrame() const override { return 1; }
    const char* Url() const override { return "file:///movies/test.swf"; }

    double rate;
    bool started = true;
    int32_t version = 10;
    bool as3 = false;
};

// An object of a player that records the values of the messages delivered to it.
// Settings kept in memory, every value as text.
class MemorySettingsStore : public PlayerSettingsStore {
public:
    bool GetBoolean(const char* key, bool* value) override { return Read(key, [&](const std::string& v) { *value = v == "1"; }); }
    bool GetString(const char* key, std::string* value) override { return Read(key, [&](const std::string& v) { *value = v; }); }
    bool GetInteger(const char* key, int32_t* value) override {
        return Read(key, [&](const std::string& v) { *value = std::stoi(v); });
    }
    void SetBoolean(const char* key, bool value) override { values[key] = value ? "1" : "0"; }
    void SetString(const char* key, const std::string& value) override { values[key] = value; }
    void SetInteger(const char* key, int32_t value) override { values[key] = std::to_string(value); }
    std::map<std::string, std::string> values;

private:
    template <class Take> bool Read(const char* key, Take take) {
        auto it = values.find(key);
        if (it == values.end()) return false;
        take(it->second);
        return true;
    }
};

class MessageTarget : public IdentifiedObject {
public:
    explicit MessageTarget(CorePlayer* p) : IdentifiedObject(p) {}
    std::vector<int> delivered;
};

class RecordingTimeline : public PlayerTimeline {
public:
    explicit RecordingTimeline(CorePlayer* player) : player(player) {}
    void AdvanceFrame() override {
        ++frame;
        advancedAt.push_back(player->serviceTime.load());
    }
    int32_t CurrentFrame() const override { return frame; }
    const StreamSoundState* GetStreamSound() override { return sound ? &soundState : nullptr; }

    CorePlayer* player;
    int32_t frame = 0;
    std::vector<int32_t> advancedAt;
    bool sound = false;
    StreamSoundState soundState;
};

// A platform with a clock the test moves and a frame target that records
// every render.
class TestPlayer : public CorePlayer {
public:
    TestPlayer(PlatformGlobals* globals, corvex::GC* gc, CorePlayer* root = nullptr) : CorePlayer(globals, gc, root) {}
    ~TestPlayer() override {
        shuttingDown = true;
        CorePlayer::Shutdown();
    }

    int32_t GetTime() override { return now.load(); }
    bool UseCoreLoopThread() override { return useThread; }
    bool StartPlatformTimer(int32_t interval, int32_t) override {
        platformTimerStarts.push_back(interval);
        return true;
    }
    void StopPlatformTimer() override { ++platformTimerStops; }
    void RedrawAllViews() override { renders.push_back(serviceTime.load()); }
    bool RunsAtFullRate() override { return fullRate; }
    bool RunModalAlert() override {
        ++abortQuestions;
        return abortAnswer;
    }
    int32_t GetDefaultScriptTimeout() override { return defaultTimeout; }
    std::string GetMessageText(int32_t id) override {
        if (id == 39) return "limit %d";
        if (!texts) return std::string();
        if (id == 43 || id == 28) return "msg " + std::to_string(id);  // no arguments
        if (id >= 57 && id <= 59) return "msg " + std::to_string(id) + " ";  // prefixes take no arguments
        return "msg " + std::to_string(id) + " %s";
        return std::string();
    }
    std::string GetUserLanguage() override { return language; }
    void HandleFSCommand(const char* command, const char*) override { commands.push_back(command); }
    void DispatchThrottleEvent(const char* state, double rate) override {
        throttleEvents.push_back(std::string(state) + " " + std::to_string(static_cast<int>(rate)));
    }
    void RequestFrameService(TThreadWait*) override { serviceRequests.fetch_add(1); }
    // As a script machine answers for the movies its loaders load.
    bool HasScriptDomain(ScriptPlayer* movie) override { return scriptDomains || CorePlayer::HasScriptDomain(movie); }
    bool scriptDomains = false;
    void CoreLoopExit() override { exits.fetch_add(1); }

    // One service at time t.
    void ServeAt(int32_t t) {
        now.store(t);
        DoPlay(true);
    }

    std::atomic<int32_t> now{1000};
    bool useThread = false;
    bool fullRate = true;
    bool abortAnswer = false;
    bool texts = true;
    int32_t defaultTimeout = 15000;
    int abortQuestions = 0;
    std::string language = "en";
    std::vector<int32_t> platformTimerStarts;
    int platformTimerStops = 0;
    std::vector<int32_t> renders;
    std::vector<std::string> commands;
    std::vector<std::string> throttleEvents;
    std::atomic<int> serviceRequests{0};
    std::atomic<int> exits{0};
};

// A sound output that reports what the test sets.
class FakeSoundOutput : public PlayerSoundOutput {
public:
    bool IsPlaying() override { return playing; }
    void SetCurrentTime(int32_t) override {}
    void UpdateMixer(CorePlayer*) override {}
    bool HasSoundOf(CorePlayer*) override { return hasSound; }
    bool playing = false;
    bool hasSound = false;
};

// Records what goes to the log files and the trace log.
class RecordingWriter : public LogFileWriter {
public:
    bool Write(const char* fileName, const char* text, int) override {
        std::lock_guard<std::mutex> hold(lock);
        files.push_back(std::string(fileName) + ":" + text);
        return true;
    }
    bool WriteTrace(const char* text) override {
        std::lock_guard<std::mutex> hold(lock);
        traces.push_back(text);
        return true;
    }
    std::mutex lock;
    std::vector<std::string> files;
    std::vector<std::string> traces;
};

// A player that may control display sleep and records what it was asked to do.
struct SleepRecordingPlayer : TestPlayer {
    using TestPlayer::TestPlayer;
    bool CanControlDisplaySleep() override { return true; }
    void PreventDisplaySleep() override { calls.push_back("prevent"); }
    void AllowDisplaySleep() override { calls.push_back("allow"); }
    std::vector<std::string> calls;
};

// A page heap for the process, a collector, globals and a recording log per test.
class PlayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { kestrel::testing::EnsureProcessHeap(); }
    void SetUp() override {
        gc = std::make_unique<corvex::GC>(corvex::GCHeap::instance(), corvex::GCConfig());
        globals = std::make_unique<PlatformGlobals>();
        LogChannels::SetWriter(&writer);
    }
    void TearDown() override {
        LogChannels::SetWriter(nullptr);
        players.clear();
        globals.reset();
        gc.reset();
    }
    TestPlayer* MakePlayer(CorePlayer* root = nullptr) {
        players.push_back(std::make_unique<TestPlayer>(globals.get(), gc.get(), root));
        return players.back().get();
    }
    // The process's mixer becomes a capture device the case pulls (the globals own it).
    CaptureSoundOutput* InstallCaptureMixer() {
        auto* capture = new CaptureSoundOutput;
        capture->Init();
        globals->soundMixer = capture;
        return capture;
    }
    // A started movie of the given rate whose timer runs on the fake clock.
    TestPlayer* StartedPlayer(TestMovie& movie, RecordingTimeline*& timeline, int32_t start = 1000) {
        TestPlayer* p = MakePlayer();
        p->now.store(start);
        p->SetRootMovie(&movie);
        timelines.push_back(std::make_unique<RecordingTimeline>(p));
        timeline = timelines.back().get();
        p->AddTimeline(timeline);
        p->OnMovieStart();
        return p;
    }

    // A movie of `url` whose whole file (one frame, of that version and file attributes)
    // arrived, so that it has its sandbox.
    static std::unique_ptr<ScriptPlayer> LoadedMovie(CorePlayer* p, const std::string& url, uint8_t version = 9,
                                                     uint32_t attributes = 0) {
        auto movie = std::make_unique<ScriptPlayer>(p);
        movie->url = url;
        swftest::SwfBuilder b(version);
        if (version >= 8) b.FileAttributes(attributes);
        b.ShowFrame().End();
        std::vector<uint8_t> bytes = b.Build();
        movie->PushStreamData(bytes.data(), int32_t(bytes.size()));
        movie->FinishStreamData();
        movie->StreamComplete(true);
        return movie;
    }

    static bool OnGrid(double t) { return std::nearbyint(t / CorePlayer::kTick60) * CorePlayer::kTick60 == t; }

    RecordingWriter writer;
    std::unique_ptr<corvex::GC> gc;
    std::unique_ptr<PlatformGlobals> globals;
    std::vector<std::unique_ptr<RecordingTimeline>> timelines;
    std::vector<std::unique_ptr<TestPlayer>> players;
};
