/*
 * Drives a player through chosen times in milliseconds and checks what its clock decides: when a
 * frame runs, how long the core loop sleeps, when a render is skipped and when a script is
 * stopped. ServeAt stands for one service at a given time, while CoreLoopWait and
 * ComputeNextWakeTime are asked directly after a test has set the player's fields by hand. A wait
 * for the next frame is its distance plus 1 ms, which is why 50 and 501 recur. The last groups
 * cover the averages and adaptive choices behind rendering and quality, then the telemetry of
 * movie start and services.
 */
#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "gc/Telemetry.h"
#include "host/tests/LocalConnectionTestChannel.h"
#include "kestrel/media/sound/CSoundChannel.h"
#include "kestrel/media/sound/CaptureSoundOutput.h"
#include "kestrel/media/sound/SoundDescriptor.h"
#include "kestrel/net/LocalConnectionManager.h"
#include "kestrel/player/tests/PlayerTestSupport.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/swf/tests/RecordingHost.h"

namespace {

// The first 60 Hz tick after these times (1000 and 1500 are ticks 60 and 90).
constexpr double kTickAfter1000 = 61 * CorePlayer::kTick60;
// Tick 61 falls at 1016.67 ms and tick 91 at 1516.67. A time that is itself a tick counts as past,
// so the following one is taken.
constexpr double kTickAfter1500 = 91 * CorePlayer::kTick60;

// One rate with the 60 Hz setting on or off. At 24 frames a second the interval is 41.67 ms: off
// the grid, services on whole milliseconds give gaps of 41 or 42; on it a frame waits for a tick
// and the gap is two or three ticks, 33 to 50. At 100 the grid holds the player to one frame a
// tick.
struct GridCase {
    double rate;
    bool fps60;
    bool onGrid;
    int32_t minGap, maxGap;  // between consecutive frames, in ms
};

class FrameGrid : public PlayerTest, public ::testing::WithParamInterface<GridCase> {};

TEST_P(FrameGrid, FramesFollowTheRateOrTheSixtyHertzGrid) {
    const GridCase c = GetParam();
    globals->fps60 = c.fps60;
    TestMovie movie(c.rate);
    RecordingTimeline* timeline;
    TestPlayer* p = StartedPlayer(movie, timeline);
    std::vector<double> nextTimes;
    for (int32_t t = 1000; t <= 3000; ++t) {
        size_t before = timeline->advancedAt.size();
        p->ServeAt(t);
        if (timeline->advancedAt.size() != before) nextTimes.push_back(p->nextFrameTime.load());
    }
    ASSERT_GT(timeline->advancedAt.size(), 10u);
    for (size_t i = 1; i < timeline->advancedAt.size(); ++i) {
        int32_t gap = timeline->advancedAt[i] - timeline->advancedAt[i - 1];
        EXPECT_GE(gap, c.minGap) << "frame " << i;
        EXPECT_LE(gap, c.maxGap) << "frame " << i;
    }
    if (c.onGrid) {
        for (double t : nextTimes) EXPECT_TRUE(OnGrid(t)) << t;
    }
    // Each frame is rendered once.
    EXPECT_EQ(p->renders.size(), timeline->advancedAt.size());
}

INSTANTIATE_TEST_SUITE_P(Rates, FrameGrid,
                         ::testing::Values(GridCase{60, true, true, 16, 17}, GridCase{100, true, true, 16, 17},
                                           GridCase{100, false, false, 10, 10}, GridCase{24, false, false, 41, 42},
                                           GridCase{24, true, true, 33, 50}));

// The wait is the distance plus 1 ms, capped at 1000: 998 gives 999, while 999 and 4000 both give
// 1000. A frame 50 ms overdue gives -49, so the result is not clamped at zero.
struct WaitCase {
    double ahead;  // next frame time minus now
    double wait;
};

class CoreLoopWaits : public PlayerTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(CoreLoopWaits, NeverLongerThanOneSecond) {
    TestPlayer* p = MakePlayer();
    // These three stores take away other answers: an unused thread would sleep a full second, the
    // fast start steps would answer one tick, and a due time would shorten the wait. What is left
    // is the frame time.
    p->threadInUse.store(true);
    p->fastStartSteps.store(0);
    p->nextDueTime.store(CorePlayer::kNothingDue);
    p->nextFrameTime.store(1000 + GetParam().ahead);
    EXPECT_DOUBLE_EQ(p->CoreLoopWait(1000), GetParam().wait);
    EXPECT_EQ(p->requestedThrottleState.load(), CorePlayer::kNormalRate);
}

INSTANTIATE_TEST_SUITE_P(Ahead, CoreLoopWaits,
                         ::testing::Values(WaitCase{10, 11}, WaitCase{998, 999}, WaitCase{999, 1000},
                                           WaitCase{4000, 1000}, WaitCase{1e9, 1000}, WaitCase{-50, -49}));

// fastStartSteps is left as MakePlayer gives it, unlike in the tests that store 0. During those
// steps the wait is one tick although the frame is 500 ms off; the first call after them returns
// 500 + 1.
TEST_F(PlayerTest, FirstThirtyWaitsAfterAStartAreSixtyHertzTicks) {
    TestPlayer* p = MakePlayer();
    p->threadInUse.store(true);
    p->nextDueTime.store(CorePlayer::kNothingDue);
    p->nextFrameTime.store(1500);
    for (int i = 0; i < CorePlayer::kFastStartSteps; ++i) EXPECT_DOUBLE_EQ(p->CoreLoopWait(1000), CorePlayer::kTick60);
    EXPECT_DOUBLE_EQ(p->CoreLoopWait(1000), 501);
}

TEST_F(PlayerTest, AThreadNotInUseSleepsInSecondSteps) {
    TestPlayer* p = MakePlayer();
    p->fastStartSteps.store(0);
    p->nextDueTime.store(CorePlayer::kNothingDue);
    p->nextFrameTime.store(1010);
    EXPECT_DOUBLE_EQ(p->CoreLoopWait(1000), 1000);
}

// The due time 1100 gives 100, without the extra millisecond of a frame wait. The call resets
// nextDueTime to kNothingDue, so the second one falls back on the frame at 1500 and returns 501.
TEST_F(PlayerTest, AnEarlierDueTimeShortensTheWaitAndIsTakenOnce) {
    TestPlayer* p = MakePlayer();
    p->threadInUse.store(true);
    p->fastStartSteps.store(0);
    p->serviceTime.store(1000);
    p->nextFrameTime.store(1500);
    p->nextDueTime.store(1100);
    EXPECT_DOUBLE_EQ(p->CoreLoopWait(1000), 100);
    EXPECT_EQ(p->nextDueTime.load(), CorePlayer::kNothingDue);
    EXPECT_DOUBLE_EQ(p->CoreLoopWait(1000), 501);
}

// A timer due at 500 is overdue for a player at 1000 and moves to tick 61 whatever fps60 says; one
// due at exactly 1000 moves too. One at 1200 stays as it is, and kNothingDue must come through
// unchanged.
struct DueCase {
    bool fps60;
    double timerDue;
    double expected;
};

class NextWake : public PlayerTest, public ::testing::WithParamInterface<DueCase> {};

// A schedule with one fixed due time that counts its calls instead of running timers. RunDueTimers
// does not move due, so the player gets the same answer however often it asks.
class FixedSchedule : public PlayerIntervalSchedule {
public:
    explicit FixedSchedule(double due) : due(due) {}
    double NextDueTime() override { return due; }
    void RunDueTimers() override { ++runs; }
    void FramePass() override { ++passes; }
    double due;
    int runs = 0, passes = 0;
};

TEST_P(NextWake, ADueTimerMovesToTheNextTickAfterNow) {
    globals->fps60 = GetParam().fps60;
    TestPlayer* p = MakePlayer();
    FixedSchedule schedule(GetParam().timerDue);
    p->intervalMgr = &schedule;
    p->now.store(1000);
    p->serviceTime.store(1000);
    p->ComputeNextWakeTime();
    EXPECT_DOUBLE_EQ(p->nextDueTime.load(), GetParam().expected);
    // The schedule is a local and ends before the fixture's players do, so the player must let go
    // of it here.
    p->intervalMgr = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Timers, NextWake,
                         ::testing::Values(DueCase{false, 500, kTickAfter1000},
                                           DueCase{true, 500, kTickAfter1000},
                                           DueCase{false, 1000, kTickAfter1000},
                                           DueCase{true, 1200, 1200},
                                           DueCase{false, CorePlayer::kNothingDue, CorePlayer::kNothingDue}));

// The earlier of the two requests wins, 900, and being past it becomes tick 61. That first
// computation uses up the request for 2000 as well, so the second finds nothing due.
TEST_F(PlayerTest, AWakeRequestInThePastWakesOnceOnly) {
    TestPlayer* p = MakePlayer();
    p->now.store(1000);
    p->serviceTime.store(1000);
    p->RequestWakeAt(2000);
    p->RequestWakeAt(900);
    p->ComputeNextWakeTime();
    EXPECT_DOUBLE_EQ(p->nextDueTime.load(), kTickAfter1000);
    p->ComputeNextWakeTime();
    EXPECT_EQ(p->nextDueTime.load(), CorePlayer::kNothingDue);
}

TEST_F(PlayerTest, AFutureWakeRequestStaysUntilItsTime) {
    TestPlayer* p = MakePlayer();
    p->now.store(1000);
    p->serviceTime.store(1000);
    p->RequestWakeAt(1500);
    p->ComputeNextWakeTime();
    EXPECT_DOUBLE_EQ(p->nextDueTime.load(), 1500);
    p->ComputeNextWakeTime();  // another service before the time: still asked for
    EXPECT_DOUBLE_EQ(p->nextDueTime.load(), 1500);
    // A request for exactly now counts as reached: it is answered with tick 91 and then forgotten.
    p->now.store(1500);
    p->serviceTime.store(1500);
    p->ComputeNextWakeTime();
    EXPECT_DOUBLE_EQ(p->nextDueTime.load(), kTickAfter1500);
    p->ComputeNextWakeTime();
    EXPECT_EQ(p->nextDueTime.load(), CorePlayer::kNothingDue);
}

// The NetConnections as a test sets them.
class FixedConnections : public PlayerNetConnections {
public:
    double NextTimerDue() override { return due; }
    bool AnyActive() override { return active; }
    double due = CorePlayer::kNothingDue;
    bool active = false;
};

TEST_F(PlayerTest, ConnectionTimersWakeTheThreadAndMarkTimersPending) {
    TestPlayer* p = MakePlayer();
    FixedConnections connections;
    p->netConnections = &connections;
    p->now.store(1000);
    p->serviceTime.store(1000);
    struct Case {
        double due;
        double expected;
        bool pending;
    } cases[] = {
        {CorePlayer::kNothingDue, CorePlayer::kNothingDue, false},
        {1200, 1200, true},
        // Due already: the next 60 Hz tick.
        {900, kTickAfter1000, true},
    };
    for (const Case& c : cases) {
        connections.due = c.due;
        p->ComputeNextWakeTime();
        EXPECT_DOUBLE_EQ(p->nextDueTime.load(), c.expected) << c.due;
        // True for an overdue timer and a future one alike; it is false when no connection has a
        // timer.
        EXPECT_EQ(p->timersPending, c.pending) << c.due;
    }
    // The earlier of a connection's timer and a script timer.
    FixedSchedule schedule(1100);
    p->intervalMgr = &schedule;
    connections.due = 1300;
    p->ComputeNextWakeTime();
    EXPECT_DOUBLE_EQ(p->nextDueTime.load(), 1100);
    p->intervalMgr = nullptr;
    p->netConnections = nullptr;
}

// A local connection with messages to send, or one that listens and delivered or sent within
// the last tick, is served at the next 60 Hz tick.
TEST_F(PlayerTest, LocalConnectionsWithWorkWakeTheThreadAtTheNextTick) {
    TestPlayer* p = MakePlayer();
    LocalConnectionTestChannel unique{0x50};
    LocalConnectionManager receiver(std::make_unique<MacLocalConnectionMemory>(unique.Get()));
    LocalConnectionManager sender(std::make_unique<MacLocalConnectionMemory>(unique.Get()));
    // The receiver stamps its activity with the player's time, which makes LastActivityTime
    // comparable with now when the wake time is computed.
    receiver.clock = [p] { return double(p->GetTime()); };
    // The host's lambda reads this pointer by reference, so a later assignment switches the player
    // to another manager without a new display host.
    LocalConnectionManager* watched = &receiver;
    DisplayList list;
    list.localConnections = [&] { return watched; };
    p->SetDisplayHost(&list);
    p->now.store(1000);
    p->serviceTime.store(1000);
    p->ComputeNextWakeTime();
    EXPECT_EQ(p->nextDueTime.load(), CorePlayer::kNothingDue);

    struct Listener final : LocalConnectionListener {
        const void* Owner() const override { return this; }
        bool OwnerAlive() const override { return true; }
        const std::string& Name() const override { return name; }
        char VersionChar() const override { return '3'; }
        void Deliver(const uint8_t*, int32_t, LocalConnectionViolation&) override { ++delivered; }
        std::string name = "a:chat";
        int delivered = 0;
    };
    struct Message final : LocalConnectionMessage {
        explicit Message(const std::string& target) {
            data = LocalConnectionTestMessage(target, "hello");
            builtForVersion = 3;
            senderSwfVersion = 8;
        }
        void OnResult(bool) override {}
    };
    auto listener = std::make_unique<Listener>();
    Listener* heard = listener.get();
    ASSERT_TRUE(receiver.AddConnection(std::move(listener)));
    // A message received now, and no longer once a tick has gone by.
    ASSERT_TRUE(sender.Enqueue(std::make_unique<Message>("a:chat")));
    sender.ProcessOutgoing();
    receiver.Idle();
    ASSERT_EQ(heard->delivered, 1);
    EXPECT_DOUBLE_EQ(receiver.LastActivityTime(), 1000);
    p->ComputeNextWakeTime();
    EXPECT_DOUBLE_EQ(p->nextDueTime.load(), kTickAfter1000);
    // 17 ms have passed, a little more than the 16.67 of a tick, so the message at 1000 no longer
    // asks for a wake.
    p->now.store(1017);
    p->serviceTime.store(1017);
    p->ComputeNextWakeTime();
    EXPECT_EQ(p->nextDueTime.load(), CorePlayer::kNothingDue);
    // A message waiting to be sent (by a manager that cannot reach a segment).
    LocalConnectionManager waiting(nullptr);
    // With no memory to write to, the message stays queued, and the queue itself is the reason to
    // wake.
    ASSERT_TRUE(waiting.Enqueue(std::make_unique<Message>("b:other")));
    watched = &waiting;
    p->ComputeNextWakeTime();
    // 1017 + 16.67 is 1033.67, which rounds down to tick 62 at 1033.33.
    EXPECT_DOUBLE_EQ(p->nextDueTime.load(), CorePlayer::SixtyHertzFloor(1017 + CorePlayer::kTick60));
    // A listening player that has just sent a message, and no longer once it stops listening.
    watched = &receiver;
    ASSERT_TRUE(receiver.Enqueue(std::make_unique<Message>("b:nobody")));
    receiver.Idle();
    // An empty queue shows that the wake below comes from the sending at 1017 and not from a
    // message still waiting.
    ASSERT_FALSE(receiver.HasQueuedMessages());
    p->ComputeNextWakeTime();
    EXPECT_DOUBLE_EQ(p->nextDueTime.load(), CorePlayer::SixtyHertzFloor(1017 + CorePlayer::kTick60));
    receiver.Shutdown();
    p->ComputeNextWakeTime();
    EXPECT_EQ(p->nextDueTime.load(), CorePlayer::kNothingDue);
    p->SetDisplayHost(nullptr);
}

TEST_F(PlayerTest, AnActiveConnectionKeepsABackgroundPlayerAtTwoHundredMilliseconds) {
    TestPlayer* p = MakePlayer();
    FixedConnections connections;
    p->netConnections = &connections;
    p->threadInUse.store(true);
    p->fastStartSteps.store(0);
    p->runsAtFullRate.store(false);
    for (bool active : {true, false}) {
        connections.active = active;
        // The times are set afresh for both passes, since CoreLoopWait uses up a due time. The
        // frame is 49 ms off and would give 50 at full rate; in the background an active
        // connection gives 200 and none gives 500.
        p->nextDueTime.store(CorePlayer::kNothingDue);
        p->nextFrameTime.store(5049);
        p->now.store(5000);
        EXPECT_DOUBLE_EQ(p->CoreLoopWait(5000), active ? 200 : 500) << active;
    }
    p->netConnections = nullptr;
}

// A picture from the camera, told from the capture thread, keeps a background player at its
// rate for half a second; once the player has shut down, a late picture reaches nothing.
TEST_F(PlayerTest, ACameraAtWorkKeepsABackgroundPlayerAtItsRate) {
    TestPlayer* p = MakePlayer();
    p->threadInUse.store(true);
    p->fastStartSteps.store(0);
    p->runsAtFullRate.store(false);
    // Puts the next frame 49 ms after the asked time, so 50 means the player keeps its rate and
    // 500 that it sleeps as a background player.
    const auto backgroundWait = [p](int32_t now) {
        p->nextDueTime.store(CorePlayer::kNothingDue);
        p->nextFrameTime.store(now + 49);
        p->now.store(now);
        return p->CoreLoopWait(now);
    };
    EXPECT_DOUBLE_EQ(backgroundWait(5000), 500);
    const std::function<void()> picture = p->CameraActivityNotice();
    ASSERT_TRUE(picture);
    // The notice runs on a thread of its own, as a capture would call it; the join makes sure its
    // write is done before the time is read.
    std::thread capture(picture);
    capture.join();
    EXPECT_DOUBLE_EQ(p->lastCameraActivity.load(), 5000);
    EXPECT_DOUBLE_EQ(backgroundWait(5100), 50);
    EXPECT_DOUBLE_EQ(backgroundWait(5600), 500) << "no picture for more than half a second";
    // The notice taken earlier outlives the shutdown. Calling it must leave the time at 5000
    // although now is 6000, and asking for a new one gives an empty function.
    p->Shutdown();
    p->now.store(6000);
    picture();
    EXPECT_DOUBLE_EQ(p->lastCameraActivity.load(), 5000);
    EXPECT_FALSE(p->CameraActivityNotice());
}

TEST_F(PlayerTest, TimelinesMayComeAndGoWhileTheyAdvance) {
    // Changes the player's timeline list from inside AdvanceFrame, while the player is walking it.
    // The base call counts the frame first, so a timeline that removes itself still ends with
    // frame 1.
    struct Editing : RecordingTimeline {
        using RecordingTimeline::RecordingTimeline;
        void AdvanceFrame() override {
            RecordingTimeline::AdvanceFrame();
            if (removeSelf) player->RemoveTimeline(this);
            if (remove) player->RemoveTimeline(remove);
            if (add) player->AddTimeline(add);
        }
        bool removeSelf = false;
        PlayerTimeline* remove = nullptr;
        PlayerTimeline* add = nullptr;
    };
    TestMovie movie(10);
    TestPlayer* p = MakePlayer();
    p->now.store(1000);
    p->SetRootMovie(&movie);
    Editing a(p), b(p), c(p), d(p), added(p);
    a.removeSelf = true;  // the first goes away; the second still runs
    b.remove = &c;        // a later one goes away before its turn
    b.add = &added;       // and a new one runs in the same pass
    for (Editing* t : {&a, &b, &c, &d}) p->AddTimeline(t);
    p->OnMovieStart();
    p->ServeAt(1100);
    EXPECT_EQ(a.frame, 1);
    EXPECT_EQ(b.frame, 1);
    EXPECT_EQ(c.frame, 0);
    EXPECT_EQ(d.frame, 1);
    EXPECT_EQ(added.frame, 1);
    // added is in the list by now; without this reset b would add it again at 1200.
    b.add = nullptr;
    p->ServeAt(1200);
    EXPECT_EQ(a.frame, 1);
    EXPECT_EQ(b.frame, 2);
    EXPECT_EQ(d.frame, 2);
    EXPECT_EQ(added.frame, 2);
}

// Each due frame: every timeline advances, then the script timers due at the frame run, then
// the timelines finish the frame (the scripts it queued). A player halted by the timers
// finishes no frame.
TEST_F(PlayerTest, TimersDueAtAFrameRunBeforeTheScriptsItQueued) {
    // One log shared by the timelines and the timers, so that the order between them can be
    // compared as a single list.
    struct Log {
        std::vector<std::string> calls;
    } log;
    struct Step : RecordingTimeline {
        Step(CorePlayer* p, Log* log, std::string name) : RecordingTimeline(p), log(log), name(std::move(name)) {}
        void AdvanceFrame() override {
            RecordingTimeline::AdvanceFrame();
            log->calls.push_back("advance " + name);
        }
        void FinishFrame() override { log->calls.push_back("finish " + name); }
        Log* log;
        std::string name;
    };
    struct Timers : PlayerIntervalSchedule {
        explicit Timers(Log* log) : log(log) {}
        double NextDueTime() override { return CorePlayer::kNothingDue; }
        void RunDueTimers() override {}
        void FramePass() override {
            log->calls.push_back("timers");
            if (halt) player->halted = true;
        }
        Log* log;
        CorePlayer* player = nullptr;
        bool halt = false;
    } timers(&log);
    TestMovie movie(10);
    TestPlayer* p = MakePlayer();
    p->now.store(1000);
    p->SetRootMovie(&movie);
    Step a(p, &log, "a"), b(p, &log, "b");
    p->AddTimeline(&a);
    p->AddTimeline(&b);
    timers.player = p;
    p->intervalMgr = &timers;
    p->OnMovieStart();
    p->ServeAt(1100);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"advance a", "advance b", "timers", "finish a", "finish b"}));
    log.calls.clear();
    timers.halt = true;
    p->ServeAt(1200);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"advance a", "advance b", "timers"}));
    p->intervalMgr = nullptr;
    p->RemoveTimeline(&a);
    p->RemoveTimeline(&b);
}

TEST_F(PlayerTest, AMovieWithoutAUsableRateRunsOneFrameASecond) {
    for (double rate : {0.0, -3.0}) {
        TestMovie movie(rate);
        RecordingTimeline* timeline;
        TestPlayer* p = StartedPlayer(movie, timeline);
        // Timer intervals count in hundredths of a millisecond: one frame a second is 1000 ms,
        // hence 100000.
        EXPECT_EQ(p->platformTimerStarts, std::vector<int32_t>{100000});
        for (int32_t t = 1000; t <= 4500; ++t) p->ServeAt(t);
        // The frame clock starts at 1000, so frames fall at 2000, 3000 and 4000; the next, at
        // 5000, lies past the loop.
        EXPECT_EQ(timeline->advancedAt, (std::vector<int32_t>{2000, 3000, 4000}));
    }
}

TEST_F(PlayerTest, AStallRephasesTheFrameClockInsteadOfCatchingUp) {
    TestMovie movie(12);
    RecordingTimeline* timeline;
    TestPlayer* p = StartedPlayer(movie, timeline);
    for (int32_t t = 1000; t <= 1500; ++t) p->ServeAt(t);
    const double interval = 1000.0 / 12;
    const double expected = p->frameClock + interval;
    // The clock moves to the first point of the old 83.33 ms rhythm from 3007 on. fmod keeps the
    // sign of its first operand, and the expected time lies well before 3007, so the remainder
    // comes out negative and adding one interval brings it into the range from 0 to 83.33.
    double r = std::fmod(expected - 3007, interval);
    if (r < 0) r += interval;
    const size_t before = timeline->advancedAt.size();
    p->ServeAt(3007);
    EXPECT_EQ(timeline->advancedAt.size(), before + 1);
    EXPECT_DOUBLE_EQ(p->frameClock, 3007 + r);
    EXPECT_GT(p->nextFrameTime.load(), 3007);
    EXPECT_LE(p->nextFrameTime.load(), 3007 + interval);
    for (int32_t t = 3008; t <= 3500; ++t) p->ServeAt(t);
    // Back on the rate: six frames in half a second, not the missed twenty.
    EXPECT_EQ(timeline->advancedAt.size(), before + 1 + 6);
    EXPECT_EQ(p->stats.skips, 0);
}

class StreamSoundTiming : public PlayerTest {
protected:
    // A started player whose timeline is driven by a playing stream sound of 44 kHz blocks,
    // on the sound's own clock (off the 60 Hz grid).
    TestPlayer* StartedWithStreamSound(TestMovie& movie, RecordingTimeline*& timeline) {
        output.playing = output.hasSound = true;
        globals->soundOutput = &output;
        globals->fps60 = false;
        TestPlayer* p = StartedPlayer(movie, timeline);
        timeline->sound = true;
        timeline->soundState.hasBuffer = true;
        timeline->soundState.hasData = true;
        timeline->soundState.samplesPerBlock = 1152;
        timeline->soundState.rateIndex = 3;
        p->AddStreamSoundTimeline(timeline);
        return p;
    }
    FakeSoundOutput output;
};

TEST_F(StreamSoundTiming, StreamSoundAheadRunsSeveralFramesAndCountsSkips) {
    TestMovie movie(12);
    RecordingTimeline* timeline;
    TestPlayer* p = StartedWithStreamSound(movie, timeline);

    // At 1001 no frame is due by the clock, since the first interval is 83.33 ms; the sound being
    // at frame 3 is what moves the timeline. Three frames run in one service, and two of them
    // count as skips.
    timeline->soundState.reachedFrame = 3;
    p->ServeAt(1001);
    EXPECT_EQ(timeline->frame, 3);
    EXPECT_EQ(p->stats.framesTotal, 3);
    EXPECT_EQ(p->stats.skips, 2);

    // A sound that lags holds the timeline and sets the clock from itself.
    p->threadInUse.store(true);
    // With reachedFrame still 3 and an offset of 40 ms, the timeline holds, and both the clock and
    // the next frame time become 1100 + 40.
    timeline->soundState.frameOffset = 40;
    p->ServeAt(1100);
    EXPECT_EQ(timeline->frame, 3);
    EXPECT_DOUBLE_EQ(p->frameClock, 1140);
    EXPECT_DOUBLE_EQ(p->nextFrameTime.load(), 1140);
    p->threadInUse.store(false);
    globals->soundOutput = nullptr;
}

TEST_F(PlayerTest, NoFramesBeforeTheMovieStarts) {
    struct Counter : CorePlayer::FrameListener {
        void OnService(CorePlayer*) override { ++calls; }
        int calls = 0;
    } listener;
    TestMovie movie(30);
    movie.started = false;
    RecordingTimeline* timeline;
    TestPlayer* p = StartedPlayer(movie, timeline);
    EXPECT_FALSE(p->timerStarted);
    p->AddFrameListener(&listener);
    p->ServeAt(2000);
    EXPECT_EQ(timeline->frame, 0);
    EXPECT_EQ(listener.calls, 0);
    movie.started = true;
    // now is still 2000 from the last service, so the first frame is due at 2033.33: the service
    // at 2001 reaches the listener without a frame, and the one at 2034 runs it.
    p->OnMovieStart();
    EXPECT_TRUE(p->timerStarted);
    p->ServeAt(2001);
    EXPECT_EQ(listener.calls, 1);
    EXPECT_EQ(timeline->frame, 0);
    p->ServeAt(2034);
    EXPECT_EQ(timeline->frame, 1);
}

// What the idle work of a service queued for ActionScript 1 and 2 runs in that service when
// the running code (else the root movie) is of version 6 or later, between frames as well as
// before one; older movies keep it for their next frame, and a player shutting down runs none.
TEST_F(PlayerTest, QueuedActionsRunAfterTheIdleWorkFromVersionSix) {
    // running is the version of the code being run, 0 for none, in which case the root movie's
    // version decides.
    struct ActionHost : RecordingHost {
        void RunQueuedActions() override { ++runs; }
        int32_t RunningActionVersion() override { return running; }
        int32_t runs = 0;
        int32_t running = 0;
    };
    // The running version outweighs the root's: root 6 with 5 running gives no runs, root 5 with 6
    // running gives two, one for each service.
    struct Case {
        int32_t root, running;
        bool shuttingDown;
        int32_t runs;  // of two services: one between frames, one with a frame due
    } cases[] = {
        {5, 0, false, 0}, {6, 0, false, 2}, {10, 0, false, 2}, {6, 5, false, 0}, {5, 6, false, 2}, {6, 0, true, 0},
    };
    for (const Case& c : cases) {
        ActionHost list;
        TestMovie movie(30);
        movie.version = c.root;
        RecordingTimeline* timeline;
        TestPlayer* p = StartedPlayer(movie, timeline);
        p->SetDisplayHost(&list);
        list.running = c.running;
        p->shuttingDown = c.shuttingDown;
        // The first frame is due at 1033.33, so 1001 falls between frames and 1034 has one due.
        p->ServeAt(1001);
        EXPECT_EQ(timeline->frame, 0);
        p->ServeAt(1034);
        EXPECT_EQ(timeline->frame, 1);
        EXPECT_EQ(list.runs, c.runs) << "root " << c.root << " running " << c.running << " shutting down "
                                     << c.shuttingDown;
        p->shuttingDown = false;
        p->SetDisplayHost(nullptr);
    }
}

TEST_F(PlayerTest, AHaltedPlayerQuitsOnceAndRunsNoFrames) {
    TestMovie movie(30);
    RecordingTimeline* timeline;
    TestPlayer* p = StartedPlayer(movie, timeline);
    p->halted = true;
    // Inside an interval the player holds back the quit, and the first service after that sends
    // it. The service at 1300 adds no second one.
    p->insideInterval = true;
    p->ServeAt(1100);
    EXPECT_TRUE(p->commands.empty());
    p->insideInterval = false;
    p->ServeAt(1200);
    p->ServeAt(1300);
    ASSERT_EQ(p->commands.size(), 1u);
    EXPECT_EQ(p->commands[0], "quit");
    EXPECT_EQ(timeline->frame, 0);
    EXPECT_EQ(p->serviceDepth, 0);
}

// The frame is 49 ms away, so 50 is the unthrottled wait. A background root sleeps 500, or 100
// with sound in the output. Audio noted 100 ms ago brings back 50, though the state is still
// kThrottled, while audio from 600 ms ago is too old to matter. A player that is not the root
// keeps 50 in the background.
struct ThrottleCase {
    bool fullRate;
    bool root;
    int32_t audioAgo;  // -1: no audio yet
    bool mixerHasSound;
    double wait;
    int32_t state;
};

class Throttling : public PlayerTest, public ::testing::WithParamInterface<ThrottleCase> {};

TEST_P(Throttling, BackgroundRootPlayersSleepLonger) {
    const ThrottleCase c = GetParam();
    FakeSoundOutput output;
    output.hasSound = c.mixerHasSound;
    globals->soundOutput = &output;
    TestPlayer* root = MakePlayer();
    TestPlayer* p = c.root ? root : MakePlayer(root);
    p->threadInUse.store(true);
    p->fastStartSteps.store(0);
    p->nextDueTime.store(CorePlayer::kNothingDue);
    p->nextFrameTime.store(5049);
    p->runsAtFullRate.store(c.fullRate);
    p->now.store(5000);
    if (c.audioAgo >= 0) {
        // NoteAudioActivity stamps the player's now, so the clock is set back for it; CoreLoopWait
        // gets 5000 as its argument.
        p->now.store(5000 - c.audioAgo);
        p->NoteAudioActivity();
    }
    EXPECT_DOUBLE_EQ(p->CoreLoopWait(5000), c.wait);
    EXPECT_EQ(p->requestedThrottleState.load(), c.state);
    if (c.state == CorePlayer::kThrottled) {
        // The reported rate is the wait turned into services a second: 500 ms gives 2, 100 gives
        // 10 and 50 gives 20.
        EXPECT_DOUBLE_EQ(p->throttledFrameRate.load(), 1000.0 / c.wait);
    }
    globals->soundOutput = nullptr;
}

INSTANTIATE_TEST_SUITE_P(States, Throttling,
                         ::testing::Values(ThrottleCase{true, true, -1, false, 50, CorePlayer::kNormalRate},
                                           ThrottleCase{false, true, -1, false, 500, CorePlayer::kThrottled},
                                           ThrottleCase{false, true, 100, false, 50, CorePlayer::kThrottled},
                                           ThrottleCase{false, true, 600, false, 500, CorePlayer::kThrottled},
                                           ThrottleCase{false, true, -1, true, 100, CorePlayer::kThrottled},
                                           ThrottleCase{false, false, -1, false, 50, CorePlayer::kNormalRate}));

// A root player out of sight, at 5000 ms, due for a frame 49 ms on.
void WaitInTheBackground(TestPlayer* p) {
    // The thread in use and the spent fast start leave throttling to decide: 50 when the player
    // keeps its rate, longer when it does not.
    p->threadInUse.store(true);
    p->fastStartSteps.store(0);
    p->nextDueTime.store(CorePlayer::kNothingDue);
    p->nextFrameTime.store(5049);
    p->runsAtFullRate.store(false);
    p->now.store(5000);
}

// The configuration's FullFramerateWhenInvisible keeps a root player out of sight at its rate.
TEST_F(PlayerTest, FullFrameRateWhenInvisibleKeepsABackgroundPlayerAwake) {
    for (const char* value : {"1", "0"}) {
        SCOPED_TRACE(value);
        globals->ApplySetting("FullFramerateWhenInvisible", value);
        TestPlayer* p = MakePlayer();
        WaitInTheBackground(p);
        const bool kept = value[0] == '1';
        EXPECT_DOUBLE_EQ(p->CoreLoopWait(5000), kept ? 50 : 500);
        EXPECT_EQ(p->requestedThrottleState.load() == CorePlayer::kThrottled, !kept);
        players.clear();
    }
}

// A background root player, due for a frame 49 ms on, whose second of sound plays in the
// process's mixer (the case's capture device) while the platform has no sound output of its own.
class BackgroundMixerSound : public PlayerTest {
protected:
    void SetUp() override {
        PlayerTest::SetUp();
        capture = InstallCaptureMixer();
        p = MakePlayer();
        WaitInTheBackground(p);
        // Rate index 3 is the 44 kHz one and sits above the two low flag bits. With 44100 samples
        // of 16 bits that makes one second of sound in 88200 bytes.
        d.flags = uint32_t(3 << 2) | SoundDescriptor::kSixteenBit;
        d.data = reinterpret_cast<const uint8_t*>(samples.data());
        d.dataLength = int32_t(samples.size() * 2);
        d.sampleCount = int32_t(samples.size());
        d.complete = true;
        c = new CSoundChannel(p);
        // This reference belongs to the fixture: it keeps c valid after the mixer has dropped the
        // channel, until the Release in TearDown.
        c->AddRef();
        c->descriptor = &d;
    }
    void TearDown() override {
        // The channel is stopped and released before the base class takes the fixture down, as it
        // was made for one of its players and reads the samples held here. After a test that
        // stopped it already, this is a second Stop.
        c->Stop();
        c->Release();
        PlayerTest::TearDown();
    }

    CaptureSoundOutput* capture = nullptr;
    TestPlayer* p = nullptr;
    std::vector<int16_t> samples = std::vector<int16_t>(44100, 1000);
    SoundDescriptor d;
    CSoundChannel* c = nullptr;
};

// The mixer answers for the sound output: the player sleeps 100 ms, and 500 once its sound went.
TEST_F(BackgroundMixerSound, TheMixersSoundOfABackgroundPlayerKeepsItsWaitShort) {
    ASSERT_TRUE(capture->AddChannel(c, 43));
    // The mixer holds the sound but has filled no buffer yet, so this is the 100 ms of a player
    // with sound and not its frame wait.
    EXPECT_DOUBLE_EQ(p->CoreLoopWait(5000), 100);
    c->Stop();
    EXPECT_DOUBLE_EQ(p->CoreLoopWait(5000), 500);
}

// Once the mixer mixed its sound into a device buffer the player keeps its frame wait for
// 500 ms after that buffer, and then sleeps as one with sound.
TEST_F(BackgroundMixerSound, TheSoundAPlayersMixerPlaysKeepsItsFrameWait) {
    ASSERT_TRUE(capture->AddChannel(c, 43));
    std::vector<int16_t> mixed;
    // Pull mixes one buffer as a device would ask for it, and this counts as the player's audio
    // activity at 5000.
    ASSERT_TRUE(capture->Pull(mixed));
    ASSERT_TRUE(std::any_of(mixed.begin(), mixed.end(), [](int16_t v) { return v != 0; }));
    EXPECT_DOUBLE_EQ(p->CoreLoopWait(5000), 50);
    // 600 ms on, with no buffer mixed since.
    p->nextFrameTime.store(5649);
    p->now.store(5600);
    EXPECT_DOUBLE_EQ(p->CoreLoopWait(5600), 100);
    ASSERT_TRUE(capture->Pull(mixed));
    EXPECT_DOUBLE_EQ(p->CoreLoopWait(5600), 50);
}

TEST_F(PlayerTest, ThrottleAndResumeEventsFollowTheRequestedState) {
    TestMovie movie(24);
    TestPlayer* p = MakePlayer();
    p->SetRootMovie(&movie);
    p->requestedThrottleState.store(CorePlayer::kThrottled);
    p->throttledFrameRate.store(2.5);
    // A second call with an unchanged state adds no event, so four calls give one throttle and one
    // resume. The throttled rate 2.5 is told as 2, and the resume carries the movie's 24.
    p->DispatchThrottleEvents();
    p->DispatchThrottleEvents();
    p->requestedThrottleState.store(CorePlayer::kNormalRate);
    p->DispatchThrottleEvents();
    p->DispatchThrottleEvents();
    EXPECT_EQ(p->throttleEvents, (std::vector<std::string>{"throttle 2", "resume 24"}));
}

// Limits are in milliseconds, the setting in seconds. A platform default of 100000 is held to
// 60000, but the setting is not held: "100" gives 100000. A text that is no number, such as
// "many", leaves the default of 15000 in force.
struct LimitCase {
    int32_t platformDefault;
    const char* setting;
    int32_t limit;
};

class ScriptLimit : public PlayerTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(ScriptLimit, SettingReplacesTheClampedDefault) {
    if (GetParam().setting) globals->ApplySetting("ScriptStuckTimeout", GetParam().setting);
    TestPlayer* p = MakePlayer();
    p->defaultTimeout = GetParam().platformDefault;
    EXPECT_EQ(p->GetScriptTimeout(), GetParam().limit);
}

INSTANTIATE_TEST_SUITE_P(Settings, ScriptLimit,
                         ::testing::Values(LimitCase{15000, nullptr, 15000}, LimitCase{100000, nullptr, 60000},
                                           LimitCase{15000, "5", 5000}, LimitCase{15000, "100", 100000},
                                           LimitCase{100000, "100", 100000}, LimitCase{15000, "many", 15000}));

// A movie's limit is held to a minute, the debugger's is not; a configured "ScriptStuckTimeout"
// replaces either.
TEST_F(PlayerTest, TheConfiguredLimitReplacesTheMoviesAndTheDebuggers) {
    // The cases without a setting come first, because ApplySetting writes to the globals that the
    // later passes share.
    struct Case {
        bool fromDebugger;
        const char* setting;
        int32_t limit;
    } cases[] = {{false, nullptr, 60000}, {true, nullptr, 120000}, {false, "30", 30000}, {true, "30", 30000}};
    for (const Case& c : cases) {
        if (c.setting) globals->ApplySetting("ScriptStuckTimeout", c.setting);
        TestPlayer* p = MakePlayer();
        if (c.fromDebugger)
            p->SetScriptTimeoutUnclamped(120000);
        else
            p->SetScriptTimeout(120000);
        EXPECT_EQ(p->GetScriptTimeout(), c.limit) << c.fromDebugger << " " << (c.setting ? c.setting : "-");
    }
}

// continueWithoutAsking wins over the answer: with both set, no question is asked and the script
// goes on.
struct TimeoutCase {
    bool continueWithoutAsking;
    bool abortAnswer;
    int questions;
    bool aborted;
};

class ScriptTimeout : public PlayerTest, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(ScriptTimeout, AsksOnceTheLimitPassesAndRestartsTheTimer) {
    const TimeoutCase c = GetParam();
    TestMovie movie(30);
    RecordingTimeline* timeline;
    TestPlayer* p = StartedPlayer(movie, timeline, 0);
    p->continueWithoutAsking = c.continueWithoutAsking;
    p->abortAnswer = c.abortAnswer;
    p->avm1ScriptStart = 0;
    p->now.store(15000);
    p->CheckScriptTimeLimit();  // at the limit: nothing yet
    EXPECT_EQ(p->abortQuestions, 0);
    p->now.store(15001);
    p->CheckScriptTimeLimit();
    EXPECT_EQ(p->abortQuestions, c.questions);
    EXPECT_EQ(p->scriptAbort, c.aborted);
    // A script that goes on gets a new period from 15001; an aborted one keeps its start at 0.
    EXPECT_EQ(p->avm1ScriptStart, c.aborted ? 0 : 15001);
    EXPECT_EQ(p->timerSuspendCount, 0);
    // The platform timer is stopped once and started again when the limit passes, even where no
    // question is asked. The other of the two starts is that of StartedPlayer.
    EXPECT_EQ(p->platformTimerStops, 1);
    EXPECT_EQ(p->platformTimerStarts.size(), 2u);
    // An aborted script is not asked about again.
    p->now.store(40000);
    p->CheckScriptTimeLimit();
    // 40000 is 24999 ms after the restart, past the limit again, so the question comes a second
    // time unless the script was aborted or the player does not ask.
    EXPECT_EQ(p->abortQuestions, c.aborted ? c.questions : c.questions * 2);
}

INSTANTIATE_TEST_SUITE_P(Answers, ScriptTimeout,
                         ::testing::Values(TimeoutCase{false, true, 1, true}, TimeoutCase{false, false, 1, false},
                                           TimeoutCase{true, true, 0, false}));

// Each outermost run of actions gets a period of its own: an abort stops the run it was
// answered in only, and the time a script stood stopped in the debugger is not counted.
TEST_F(PlayerTest, EachRunOfActionsIsTimedFromItsOwnStart) {
    TestMovie movie(30);
    RecordingTimeline* timeline;
    TestPlayer* p = StartedPlayer(movie, timeline, 0);
    p->abortAnswer = true;
    p->now.store(1000);
    p->StartScriptPeriod();
    p->now.store(16000);
    // 16000 is exactly the limit of 15000 after the start and does not stop the run; one
    // millisecond more does.
    EXPECT_FALSE(p->ScriptTimeLimitStops());
    p->now.store(16001);
    EXPECT_TRUE(p->ScriptTimeLimitStops());
    EXPECT_TRUE(p->ScriptTimeLimitStops()) << "the run stays stopped";
    EXPECT_EQ(p->abortQuestions, 1);
    p->now.store(17000);
    p->StartScriptPeriod();
    EXPECT_FALSE(p->scriptAbort);
    EXPECT_EQ(p->avm1ScriptStart, 17000);
    // Stopped in the debugger for 20 s, 14 s into the period.
    p->now.store(31000);
    p->SetPaused(true);
    p->now.store(51000);
    p->SetPaused(false);
    // The 20 s stop moves the start from 17000 to 37000, so 52000 is exactly 15000 into the period
    // and still allowed. Without the shift it would be 35000 and the run would be stopped.
    EXPECT_EQ(p->avm1ScriptStart, 37000);
    p->now.store(52000);
    EXPECT_FALSE(p->ScriptTimeLimitStops());
    EXPECT_EQ(p->abortQuestions, 1);
    // A reset waiting for the running script keeps its stop for that script.
    p->halted = true;
    // A nonzero action depth stands for a script still running. The service of the halted player
    // sets its abort, and StartScriptPeriod must not clear that one as it cleared the abort at
    // 17000.
    p->SetActionDepth(1);
    p->ServeAt(53000);
    ASSERT_TRUE(p->scriptAbort);
    p->StartScriptPeriod();
    EXPECT_TRUE(p->scriptAbort);
    p->SetActionDepth(0);
}

TEST_F(PlayerTest, NestedSuspensionsStopAndRestartTheTimerOnce) {
    TestMovie movie(30);
    RecordingTimeline* timeline;
    TestPlayer* p = StartedPlayer(movie, timeline);
    ASSERT_EQ(p->platformTimerStarts, std::vector<int32_t>{3333});
    p->SuspendTimer();
    p->SuspendTimer();
    EXPECT_EQ(p->platformTimerStops, 1);
    p->ResumeTimer();
    // One resume undoes one suspension, so the timer stays off until the second.
    EXPECT_EQ(p->platformTimerStarts.size(), 1u);
    p->ServeAt(5000);  // suspended: no frame
    EXPECT_EQ(timeline->frame, 0);
    p->ResumeTimer();
    EXPECT_EQ(p->platformTimerStarts, (std::vector<int32_t>{3333, 3333}));
    p->ResumeTimer();  // one too many changes nothing
    // The count stops at zero; below it, a later suspension would be cancelled out beforehand.
    EXPECT_EQ(p->timerSuspendCount, 0);
}

// A modal suspension holds the script machine's time limit too, once for nested ones.
TEST_F(PlayerTest, SuspendingTheTimerPausesTheScriptTimer) {
    struct TimerHost : DisplayList {
        void PauseScriptTimer() override { calls.push_back("pause"); }
        void ResumeScriptTimer() override { calls.push_back("resume"); }
        std::vector<std::string> calls;
    } host;
    TestMovie movie(30);
    RecordingTimeline* timeline;
    TestPlayer* p = StartedPlayer(movie, timeline);
    p->SetDisplayHost(&host);
    p->SuspendTimer();
    p->SuspendTimer();
    EXPECT_EQ(host.calls, std::vector<std::string>{"pause"});
    p->ResumeTimer();
    EXPECT_EQ(host.calls, std::vector<std::string>{"pause"});
    p->ResumeTimer();
    EXPECT_EQ(host.calls, (std::vector<std::string>{"pause", "resume"}));
    p->SetDisplayHost(nullptr);
}

TEST_F(PlayerTest, StartTimerTakesAtLeastOneHundredthOfAMillisecond) {
    for (int32_t interval : {0, -5, 1}) {
        TestPlayer* p = MakePlayer();
        EXPECT_TRUE(p->StartTimer(interval));
        EXPECT_EQ(p->timerInterval, 1);
    }
}

TEST_F(PlayerTest, RenderSkipsUnderTheMinimumIntervalAreCounted) {
    TestMovie movie(60);
    RecordingTimeline* timeline;
    globals->adaptiveRender = true;
    TestPlayer* p = StartedPlayer(movie, timeline);
    p->ServeAt(1017);
    ASSERT_EQ(p->renders.size(), 1u);
    // The last frame was on the screen: pausing draws nothing.
    p->OnPlayerPaused();
    EXPECT_EQ(p->renders.size(), 1u);
    p->OnPlayerResumed();
    // Both values are set by hand: the frame due at 1033.33 is served 17 ms after this render,
    // under the 1000 ms minimum, so it advances the timeline without drawing and counts as a skip.
    p->lastRender = 1017;
    p->minRenderInterval = 1000;  // as the adaptive interval may set it
    p->ServeAt(1034);
    EXPECT_EQ(timeline->frame, 2);
    EXPECT_EQ(p->renders.size(), 1u);
    EXPECT_EQ(p->stats.skips, 1);

    // No frame runs while paused, so the frame whose render was skipped is drawn as the player
    // pauses, once.
    p->now.store(1040);
    p->OnPlayerPaused();
    // The skipped frame was still to be drawn; drawing it here settles that, so the second pause
    // draws nothing.
    ASSERT_EQ(p->renders.size(), 2u);
    EXPECT_EQ(p->lastRender, 1040);
    p->OnPlayerPaused();
    EXPECT_EQ(p->renders.size(), 2u);
    // A frame would be due at 1050, so it is the pause that holds it back.
    p->ServeAt(1051);
    EXPECT_EQ(timeline->frame, 2) << "paused: no frame runs";
}

// The first accepted sample fills eight places: 40 then 48 averages seven 40s and one 48, 328 / 8
// = 41. After eight 8s, a 16 pushes one of them out, and 72 / 8 = 9. The samples 30001 and -3 are
// dropped; a 30001 that comes first fills nothing and leaves that to the 10 after it. No samples
// give 0.
struct AverageCase {
    std::vector<int32_t> samples;
    int32_t average;
};

class Averages : public ::testing::TestWithParam<AverageCase> {};

TEST_P(Averages, EightLatestSamplesWithGlitchesDropped) {
    RunningAverage a;
    for (int32_t v : GetParam().samples) a.Add(v);
    EXPECT_EQ(a.Average(), GetParam().average);
}

INSTANTIATE_TEST_SUITE_P(Samples, Averages,
                         ::testing::Values(AverageCase{{}, 0}, AverageCase{{40}, 40}, AverageCase{{40, 48}, 41},
                                           AverageCase{{40, 30001}, 40}, AverageCase{{40, -3}, 40},
                                           AverageCase{{8, 8, 8, 8, 8, 8, 8, 8, 16}, 9},
                                           AverageCase{{30001, 10}, 10}));

}  // namespace

namespace {

// Rendering is spaced out, to 120 ms with a divisor of 1, where adaptive is on and a single frame
// is due. With two frames due, or with the setting off, the minimum interval goes to 0 and the
// divisor is 8.
struct AdaptCase {
    bool adaptive;
    int32_t framesDue;
    int32_t minRenderInterval;
    int16_t divisor;
};

class RenderInterval : public PlayerTest, public ::testing::WithParamInterface<AdaptCase> {};

TEST_P(RenderInterval, ASlowRendererAtAHighRateRendersLessOften) {
    const AdaptCase c = GetParam();
    globals->adaptiveRender = c.adaptive;
    globals->adaptThreshold = 0;
    globals->renderIntervalTarget = 100;
    globals->minFrameTime = 0;
    TestMovie movie(100);
    TestPlayer* p = MakePlayer();
    p->SetRootMovie(&movie);
    // One sample is enough for each average, as the first fills it. A render of 40 ms takes four
    // times the 10 ms interval of a movie at 100 frames a second, which makes the renderer slow
    // here.
    p->frameWorkAverage.Add(10);
    p->renderTimeAverage.Add(40);
    p->serviceIntervalAverage.Add(100);
    p->prevServiceTime = 1900;
    p->serviceTime.store(2000);
    p->nextAdaptTime = 0;
    p->framesDue = c.framesDue;
    // No case expects 7, so a result of 0 or 120 must have been written by UpdateFrameTiming.
    p->minRenderInterval = 7;
    p->UpdateFrameTiming();
    EXPECT_EQ(p->minRenderInterval, c.minRenderInterval);
    EXPECT_EQ(p->renderDivisor, c.divisor);
}

INSTANTIATE_TEST_SUITE_P(Settings, RenderInterval,
                         ::testing::Values(AdaptCase{true, 1, 120, 1}, AdaptCase{true, 2, 0, 8},
                                           AdaptCase{false, 1, 0, 8}));

TEST_F(PlayerTest, AutomaticQualityDropsWhenLateAndReturnsWhenEarly) {
    TestMovie movie(10);
    TestPlayer* p = MakePlayer();
    p->SetRootMovie(&movie);
    p->autoQuality = true;
    p->serviceTime.store(1000);
    // A service that ends 150 ms after it began is late for the 100 ms interval. Four late ones
    // leave the quality at 2, the fifth drops it to 0.
    p->now.store(1150);  // every frame takes longer than its interval
    for (int i = 0; i < 4; ++i) p->AdaptQuality();
    EXPECT_EQ(p->quality, 2);
    p->AdaptQuality();
    EXPECT_EQ(p->quality, 0);
    EXPECT_EQ(p->renders.size(), 1u);
    // Raising takes longer than dropping: ten early services change nothing, the eleventh restores
    // 2. Both changes draw once, hence one render and then two.
    p->now.store(1001);  // and now well within it
    for (int i = 0; i < 10; ++i) p->AdaptQuality();
    EXPECT_EQ(p->quality, 0);
    p->AdaptQuality();
    EXPECT_EQ(p->quality, 2);
    EXPECT_EQ(p->renders.size(), 2u);
}

// Services that each had to run several frames are behind however quickly they end: the
// quality is not raised while the player catches up.
TEST_F(StreamSoundTiming, AutomaticQualityCountsAServiceOfSeveralFramesAsLate) {
    TestMovie movie(12);
    RecordingTimeline* timeline;
    TestPlayer* p = StartedWithStreamSound(movie, timeline);
    p->autoQuality = true;
    // The quality starts low with its counter cleared, so a raise during the twenty services would
    // show.
    p->quality = 0;
    p->framesSinceQualityChange = 0;
    for (int32_t i = 1; i <= 20; ++i) {
        // The sound is three frames ahead at every service, which takes no time at all.
        timeline->soundState.reachedFrame = timeline->frame + 3;
        // 250 ms are three intervals of 83.33, so the services keep pace with the three frames
        // they run. Two of the three are skips, which makes 40 in all.
        p->ServeAt(1000 + 250 * i);
    }
    EXPECT_EQ(p->stats.skips, 40);
    EXPECT_EQ(p->lateFrames, 20);
    EXPECT_EQ(p->earlyFrames, 0);
    EXPECT_EQ(p->quality, 0);
}

}  // namespace

namespace {

// Keeps what the player writes as lines of text, in order. sessionTime is fixed at 0 and a span's
// numbers are left out, apart from whether it was forced, so the lines do not depend on real time.
class RecordingTelemetry : public corvex::Telemetry {
public:
    uint64_t sessionTime() override { return 0; }
    void WriteSpan(const char* name, uint64_t, uint64_t force, uint64_t) override {
        lines.push_back(std::string(force ? "forced span " : "span ") + name);
    }
    void WriteValue(const char* name, const char* text) override { lines.push_back(std::string(name) + "=" + text); }
    std::vector<std::string> lines;
};

TEST_F(PlayerTest, TheMovieStartAndEachFrameAreToldToAnActiveTelemetrySession) {
    RecordingTelemetry session;
    TestMovie movie(25.0);
    TestPlayer* p = MakePlayer();
    p->telemetry = &session;
    p->now.store(1000);
    p->SetRootMovie(&movie);
    RecordingTimeline timeline(p);
    p->AddTimeline(&timeline);
    // An inactive session only counts its spans.
    p->OnMovieStart();
    EXPECT_TRUE(session.lines.empty());
    session.enabled = 1;
    // The first OnMovieStart started the timer; clearing the flag lets the second call start it
    // again, which the .starttimer line below reports.
    p->timerStarted = false;
    p->OnMovieStart();
    // The same 40 ms frame appears in two units: .starttimer in hundredths of a millisecond, 4000,
    // and .swf.rate in microseconds, 40000.
    EXPECT_EQ(session.lines, (std::vector<std::string>{".starttimer=4000", ".swf.start=", ".swf.name=test.swf",
                                                       ".swf.rate=40000", ".swf.vm=2", ".swf.width=550",
                                                       ".swf.height=400", ".swf.playerversion=10"}));
    session.lines.clear();
    // Before the frame is due, then when it is.
    p->ServeAt(1020);
    EXPECT_EQ(session.lines, (std::vector<std::string>{"span .tlm.doplay", ".enter=",
                                                       "span .player.soundcompletioncallback", "forced span .exit"}));
    session.lines.clear();
    p->ServeAt(1040);
    // The first frame is due at 1040, and with it come the frame number, .swftags and
    // .network.processurls; the service at 1020 wrote none of them.
    EXPECT_EQ(session.lines,
              (std::vector<std::string>{"span .tlm.doplay", ".enter=", ".swf.frame=1", "span .swftags",
                                        "span .player.soundcompletioncallback", "span .network.processurls",
                                        "forced span .exit"}));
    // Back at zero, the depth shows that the spans opened during the services were closed again.
    EXPECT_EQ(session.nestingDepth, 0);
    p->RemoveTimeline(&timeline);
    // The session is a local, so the player must not keep a pointer to it.
    p->telemetry = nullptr;
}

// The rate goes in whole microseconds per frame, a half rounded to the even one: 128 frames a
// second are 7812.5 microseconds.
TEST_F(PlayerTest, TheMovieRateIsToldInMicrosecondsRoundedToEven) {
    RecordingTelemetry session;
    session.enabled = 1;
    TestMovie movie(128.0);
    TestPlayer* p = MakePlayer();
    p->telemetry = &session;
    p->SetRootMovie(&movie);
    p->OnMovieStart();
    EXPECT_NE(std::find(session.lines.begin(), session.lines.end(), ".swf.rate=7812"), session.lines.end());
    p->telemetry = nullptr;
}

}  // namespace
