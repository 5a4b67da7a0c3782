#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gc/Telemetry.h"
#include "kestrel/player/IntervalMgr.h"

namespace {

// A clock the test moves by hand.
struct HandClock : IntervalClock {
    double now = 1000;
    double nextFrame = 1000;
    double period = 1000.0 / 12;
    int32_t version = 10;
    bool limit = true;
    bool inside = false;
    double CurrentTime() override { return now; }
    double NextFrameTime() override { return nextFrame; }
    double FramePeriod() override { return period; }
    int32_t ActiveMovieVersion() override { return version; }
    void SetInsideInterval(bool b) override { inside = b; }
    bool LimitFrameRate() override { return limit; }
    corvex::Telemetry* TelemetrySession() override { return telemetry; }
    corvex::Telemetry* telemetry = nullptr;
};

// Spans and values as lines, with the timer firings they enclose written in between.
struct SpanLog : corvex::Telemetry {
    explicit SpanLog(std::vector<std::string>& lines) : log(lines) {}
    uint64_t sessionTime() override { return 0; }
    void WriteSpan(const char* name, uint64_t, uint64_t, uint64_t) override { log.push_back(std::string("span ") + name); }
    void WriteValue(const char* name, const char*) override { log.push_back(name); }
    std::vector<std::string>& log;
};

struct Recorder : IntervalTimer {
    Recorder(IntervalMgr& mgr, double interval, bool repeat, std::vector<std::string>& log, std::string name,
             const void* owner = nullptr)
        : IntervalTimer(repeat, mgr.Clock(), owner, interval, mgr.Limit60()), log_(log), name_(std::move(name))
    {
    }
    ~Recorder() override { log_.push_back("~" + name_); }
    void Fire() override
    {
        log_.push_back(name_);
        if (onFire)
            onFire();
    }
    void OwnerRemoved() override { log_.push_back("gone " + name_); }
    std::function<void()> onFire;
    std::vector<std::string>& log_;
    std::string name_;
};

int32_t AddRecorder(IntervalMgr& mgr, double interval, bool repeat, std::vector<std::string>& log, const std::string& name,
                    Recorder** out = nullptr, const void* owner = nullptr)
{
    auto t = std::make_unique<Recorder>(mgr, interval, repeat, log, name, owner);
    if (out)
        *out = t.get();
    int32_t id = 0;
    EXPECT_TRUE(mgr.Add(std::move(t), &id));
    return id;
}

std::string Pattern(const IntervalTimer& t)
{
    std::string s;
    for (uint8_t p : t.pattern)
        s += char('0' + p);
    return s;
}

TEST(IntervalMgr, PatternsOnTheSixtyHertzGrid)
{
    HandClock clock;
    // The log outlives the timers, which write to it as they go.
    std::vector<std::string> log;
    IntervalMgr mgr(clock);
    Recorder *one, *quarter, *tenth;
    AddRecorder(mgr, 1, true, log, "1ms", &one);
    AddRecorder(mgr, 25, true, log, "25ms", &quarter);
    AddRecorder(mgr, 100, true, log, "100ms", &tenth);
    // A 1 ms interval counts as one tick; 25 ms falls on two ticks of three.
    EXPECT_EQ(Pattern(*one), std::string(32, '1'));
    EXPECT_EQ(Pattern(*quarter), "01101101101101101101101101101101");
    EXPECT_EQ(std::count(quarter->pattern, quarter->pattern + 32, 1), 21);
    EXPECT_EQ(Pattern(*tenth), "00000100000100000100000100000100");
    EXPECT_DOUBLE_EQ(one->EffectiveInterval(), IntervalTimer::kTick);
    clock.limit = false;
    Recorder* plain;
    AddRecorder(mgr, 1, true, log, "plain", &plain);
    EXPECT_DOUBLE_EQ(plain->EffectiveInterval(), 1);
}

TEST(IntervalMgr, IdsGrowAndDueTimersFireInTableOrder)
{
    HandClock clock;
    clock.period = 1000;
    // The log outlives the timers, which write to it as they go.
    std::vector<std::string> log;
    IntervalMgr mgr(clock);
    EXPECT_EQ(AddRecorder(mgr, 50, true, log, "a"), 1);
    EXPECT_EQ(AddRecorder(mgr, 50, true, log, "b"), 2);
    mgr.Find(1)->removed = true;
    EXPECT_EQ(AddRecorder(mgr, 50, true, log, "c"), 3);
    clock.now += 10000;
    clock.nextFrame = clock.now + 1;
    mgr.ServiceAll();
    // The removed timer never fires; it goes at the end of the pass.
    EXPECT_EQ(log, (std::vector<std::string>{"b", "c", "~a"}));
    EXPECT_EQ(mgr.Find(1), nullptr);
    EXPECT_EQ(mgr.Count(), 2u);
    EXPECT_FALSE(clock.inside);
}

TEST(IntervalMgr, IdsSharingABucketFireNewestFirst)
{
    HandClock clock;
    clock.period = 10;
    clock.limit = false;
    // The log outlives the timers, which write to it as they go.
    std::vector<std::string> log;
    IntervalMgr mgr(clock);
    AddRecorder(mgr, 50, true, log, "first");
    // Ids 2 to 127 come and go, so the table keeps its 127 buckets.
    for (int i = 2; i <= 127; ++i) {
        int32_t id = AddRecorder(mgr, 50, true, log, "x");
        mgr.Find(id)->removed = true;
        mgr.ServiceFast();
        mgr.ServiceAll();
    }
    log.clear();
    EXPECT_EQ(AddRecorder(mgr, 50, true, log, "128"), 128);
    clock.now += 1000;
    mgr.ServiceAll();
    EXPECT_EQ(log, (std::vector<std::string>{"128", "first"}));
}

TEST(IntervalMgr, OneShotsRemovalsAndPassRules)
{
    HandClock clock;
    clock.period = 1000;
    clock.limit = false;
    // The log outlives the timers, which write to it as they go.
    std::vector<std::string> log;
    IntervalMgr mgr(clock);
    Recorder* killer;
    AddRecorder(mgr, 20, false, log, "once");
    AddRecorder(mgr, 20, true, log, "killer", &killer);
    const int32_t victim = AddRecorder(mgr, 20, true, log, "victim");
    killer->onFire = [&] { mgr.Find(victim)->removed = true; };
    clock.now += 100;
    mgr.ServiceAll();
    EXPECT_EQ(log, (std::vector<std::string>{"once", "killer", "~once", "~victim"}));

    // Made inside a callback: older content may fire it in the same pass, version 13 on not.
    for (int32_t version : {12, 13}) {
        clock.version = version;
        log.clear();
        bool madeOne = false;
        killer->onFire = [&] {
            if (std::exchange(madeOne, true))
                return;
            Recorder* made;
            AddRecorder(mgr, 0, false, log, "made", &made);
            made->lastFire -= 100;
        };
        clock.now += 100;
        mgr.ServiceAll();
        const std::vector<std::string> expect =
            version < 13 ? std::vector<std::string>{"killer", "made", "~made"} : std::vector<std::string>{"killer"};
        EXPECT_EQ(log, expect) << version;
        mgr.Clear();
        AddRecorder(mgr, 20, true, log, "killer", &killer);
        log.clear();
    }
}

TEST(IntervalMgr, FastTimersSetTheWakeTimeAndOwnersTakeTheirTimers)
{
    HandClock clock;
    clock.period = 1000.0 / 30;
    // The log outlives the timers, which write to it as they go.
    std::vector<std::string> log;
    IntervalMgr mgr(clock);
    int movieA = 0, movieB = 0;
    AddRecorder(mgr, 50, true, log, "slow", nullptr, &movieA);
    EXPECT_EQ(mgr.NextDueTime(), IntervalMgr::kNothingDue);
    Recorder* fast;
    AddRecorder(mgr, 20, true, log, "fast", &fast, &movieB);
    EXPECT_LT(mgr.NextDueTime(), IntervalMgr::kNothingDue);
    EXPECT_EQ(mgr.NextDueTime(), fast->Due());
    // Between frames only the fast one is looked at.
    clock.now += 200;
    clock.nextFrame = clock.now + 500;
    mgr.ServiceFast();
    EXPECT_EQ(log, (std::vector<std::string>{"fast"}));
    log.clear();
    mgr.RemoveOwnedBy(&movieB);
    EXPECT_EQ(log, (std::vector<std::string>{"gone fast", "~fast"}));
    EXPECT_EQ(mgr.NextDueTime(), IntervalMgr::kNothingDue);
    EXPECT_EQ(mgr.Count(), 1u);
}

// An active telemetry session times every firing as a span of its own; an inactive one
// records nothing.
TEST(IntervalMgr, AnActiveTelemetrySessionTimesEachFiring)
{
    HandClock clock;
    clock.period = 1000;
    std::vector<std::string> log;
    SpanLog session(log);
    clock.telemetry = &session;
    IntervalMgr mgr(clock);
    AddRecorder(mgr, 50, true, log, "a");
    AddRecorder(mgr, 50, true, log, "b");
    clock.now += 100;
    mgr.ServiceAll();
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
    log.clear();
    session.enabled = 1;
    clock.now += 100;
    mgr.ServiceAll();
    EXPECT_EQ(log, (std::vector<std::string>{"a", "span .player.timer", "b", "span .player.timer"}));
    EXPECT_EQ(session.nestingDepth, 0);
    clock.telemetry = nullptr;
}

} // namespace

// A stop in the debugger gives its time back to the timers of the script machine only: they
// fall due that much later, those on the 60 Hz grid still on it; the others keep their times.
TEST(IntervalMgr, PostponingMovesOnlyTheMachineTimersOnAndKeepsThemOnTheGrid)
{
    struct MachineRecorder : Recorder {
        using Recorder::Recorder;
        bool KeepsMachineTime() const override { return true; }
    };
    HandClock clock;
    std::vector<std::string> log;
    IntervalMgr mgr(clock);
    // 20 ms is faster than the 12 fps frame, so those two follow the grid; 200 ms does not.
    struct Row {
        const char* name;
        double interval;
        bool machine;
    } rows[] = {{"fast machine", 20, true}, {"slow machine", 200, true}, {"fast other", 20, false},
                {"slow other", 200, false}};
    std::vector<IntervalTimer*> timers;
    for (const Row& r : rows) {
        std::unique_ptr<Recorder> t = r.machine ? std::make_unique<MachineRecorder>(mgr, r.interval, true, log, r.name)
                                                : std::make_unique<Recorder>(mgr, r.interval, true, log, r.name);
        timers.push_back(t.get());
        ASSERT_TRUE(mgr.Add(std::move(t), nullptr));
    }
    std::vector<double> before;
    for (IntervalTimer* t : timers) before.push_back(t->Due());
    mgr.PostponeMachineTimers(1000);
    for (size_t i = 0; i < timers.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        const double due = timers[i]->Due();
        if (!rows[i].machine) {
            EXPECT_EQ(due, before[i]);
            continue;
        }
        // Within a tick of a second later, and on a tick of the grid when it follows one.
        EXPECT_NEAR(due, before[i] + 1000, IntervalTimer::kTick);
        if (rows[i].interval < clock.period) {
            const double ticks = due / IntervalTimer::kTick;
            EXPECT_NEAR(ticks, std::round(ticks), 1e-9);
        }
    }
    // A stop of no time changes nothing.
    const double after = timers[0]->Due();
    mgr.PostponeMachineTimers(0);
    EXPECT_EQ(timers[0]->Due(), after);
}
