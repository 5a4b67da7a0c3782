// The presenter's audio clock between the pulls of its audio chain, its output-time anchor,
// and how long its heartbeat sleeps.
#include <gtest/gtest.h>

#include <cstdint>

#include "mediaengine/presenter/PresenterAudioClock.h"
#include "mediaengine/presenter/PresenterWake.h"

namespace presenter_clock_test {

constexpr int64_t kMs = 1000000;
constexpr uint32_t kAac = 11;

// A clock whose last pull handed out media from 1 s at wall ms 1000, heard 100 ms later.
void PullAtOneSecond(PresenterAudioClock& c) {
    c.Start(1000 * kMs);
    // 4410 frames at 44.1 kHz are 100 ms of media, from 1000 to 1100 ms. With the 100 ms delay its
    // start is heard at wall ms 1100, which the expected positions below count from.
    c.OnPull(4410, 1000 * kMs, 44100, 44100, 100, 1000);
}

// The position is 1000 ms plus the wall time since 1100 times the rate, held within 400 ms either
// way. At wall ms 1300 that gives 1200; at 3000 the 1900 ms elapsed are cut to 400, giving 1400.
// At double speed 200 ms count as 400, which is also just the upper bound.
TEST(PresenterAudioClock, RunsOnFromTheLastPullByTheSteadyClockWithinItsBounds) {
    struct Case {
        const char* name;
        int64_t nowMs;
        double rate;
        int64_t expectedMs;
    } cases[] = {
        {"before the pull is heard", 1000, 1, 900},
        {"while it is heard", 1300, 1, 1200},
        {"at most 400 ms past", 3000, 1, 1400},
        {"at most 400 ms before", 0, 1, 600},
        {"twice as fast at twice the speed", 1300, 2, 1400},
    };
    for (const Case& k : cases) {
        PresenterAudioClock c;
        PullAtOneSecond(c);
        EXPECT_EQ(c.Position(k.nowMs, kAac, k.rate), k.expectedMs * kMs) << k.name;
    }
    PresenterAudioClock idle;
    // The start time alone must not show up as a position: it stays 0 until a pull.
    idle.Start(5000 * kMs);
    EXPECT_FALSE(idle.Running());
    EXPECT_EQ(idle.Position(1000, kAac, 1), 0) << "nothing heard before the first pull";
    PresenterAudioClock c;
    PullAtOneSecond(c);
    // The media ends at 1100 ms, and AudioEnd names the last nanosecond inside it, hence the minus
    // 1.
    EXPECT_EQ(c.AudioEnd(), 1100 * kMs - 1) << "4410 frames at 44.1 kHz";
    c.Start(0);
    EXPECT_FALSE(c.Running()) << "a new start forgets the pulls";
}

TEST(PresenterAudioClock, FollowsTheOutputTimeWhileItAgreesWithThePulls) {
    // The anchor adds to the first pull's time (1 s): the pulls say 0.9 s is heard at wall ms
    // 1000.
    struct Case {
        const char* name;
        int64_t outputMs;
        uint32_t codec;
        int64_t expectedMs;
        bool anchorMoved;
    } cases[] = {
        {"150 ms off", 50, kAac, 1050, false},
        {"300 ms off", 200, kAac, 900, true},
        {"AC-3 is trusted", 200, 13, 1200, false},
        {"E-AC-3 is trusted", 200, 14, 1200, false},
    };
    // A new clock for each row, since asking for the position can move the anchor.
    for (const Case& k : cases) {
        PresenterAudioClock c;
        PullAtOneSecond(c);
        c.OfferOutputTime(k.outputMs * kMs, 1000);
        ASSERT_TRUE(c.HasAnchor()) << k.name;
        // An output time of 50 ms gives 1000 + 50 = 1050, 150 ms from the pulls' 900, and is
        // followed. One of 200 gives 1200, 300 ms off, so the pulls win, except for codecs 13 and
        // 14.
        EXPECT_EQ(c.Position(1000, k.codec, 1), k.expectedMs * kMs) << k.name;
        // A moved anchor agrees with the pulls from then on (and so is followed again).
        if (k.anchorMoved) {
            EXPECT_EQ(c.Position(1000, k.codec, 1), 900 * kMs) << k.name;
            EXPECT_EQ(c.Position(1100, k.codec, 1), 1000 * kMs) << k.name;
        }
    }
    // Exactly 201 ms apart counts as off: 1 s + 1 ms + 100 ms against 0.9 s.
    PresenterAudioClock c;
    PullAtOneSecond(c);
    c.OfferOutputTime(1 * kMs, 900);
    EXPECT_EQ(c.Position(1000, kAac, 1), 900 * kMs);
    // Neither value counts as an output time, so no anchor may be set from it.
    for (int64_t none : {int64_t(0), INT64_MAX}) {
        PresenterAudioClock d;
        PullAtOneSecond(d);
        d.OfferOutputTime(none, 1000);
        EXPECT_FALSE(d.HasAnchor()) << none;
    }
}

TEST(PresenterAudioClock, AnHourOfFramesPulledLeavesTheClockWhereThePullsPutIt) {
    PresenterAudioClock c;
    c.Start(0);
    const int64_t hour = int64_t(44100) * 3600;
    // The pulls join without a gap: the first ends 441 frames (10 ms) short of the hour, the
    // second runs 20 ms across it, and the third starts 10 ms past it. With no delay, the position
    // at the third pull's wall time is that pull's own media time.
    c.OnPull(hour - 441, 0, 44100, 44100, 0, 0);
    c.OnPull(882, (3600000 - 10) * kMs, 44100, 44100, 0, 3600000);
    c.OnPull(441, (3600000 + 10) * kMs, 44100, 44100, 0, 3600000);
    EXPECT_EQ(c.Position(3600000, kAac, 1), (3600000 + 10) * kMs);
}

TEST(PresenterWake, SleepsUntilTheNextPictureIsDueAtMost60Ms) {
    struct Case {
        const char* name;
        PresenterWakeState s;
        uint32_t expected;
    };
    // The next picture is 40 ms of media after the current one, which was due at 1000. At 1010
    // that leaves 30 ms; at double speed 40 / 2 - 10 = 10. A time already past gives 1, not 0 or a
    // negative delay.
    PresenterWakeState due;
    due.dueMs = 1000;
    due.frameTimeNs = 2000 * kMs;
    due.nextDueNs = 2040 * kMs;
    due.nowMs = 1010;
    // Changes a copy, so each row differs from the base state only in the fields it sets.
    auto with = [&](auto change) {
        PresenterWakeState s = due;
        change(s);
        return s;
    };
    // The last row sets both kick and paused and expects the paused delay, so paused takes
    // precedence over the 100 ms that kick alone gives.
    const Case cases[] = {
        {"the next picture in 30 ms", due, 30},
        {"at twice the speed in 10 ms", with([](PresenterWakeState& s) { s.rate = 2; }), 10},
        {"due already", with([](PresenterWakeState& s) { s.nowMs = 1100; }), 1},
        {"far ahead: 60 ms", with([](PresenterWakeState& s) { s.nextDueNs = 3000 * kMs; }), 60},
        {"suspended", with([](PresenterWakeState& s) { s.suspended = true; }), kWakeSuspendedMs},
        {"waiting to start", with([](PresenterWakeState& s) { s.waitingToStart = true; }), 250},
        {"no picture yet", with([](PresenterWakeState& s) { s.kick = true; }), 100},
        {"no video, external pipeline", with([](PresenterWakeState& s) { s.decodableVideo = false; s.external = true; }),
         30},
        {"paused with nothing due", with([](PresenterWakeState& s) { s.kick = true; s.paused = true; }), kWakePausedMs},
    };
    for (const Case& c : cases) EXPECT_EQ(PresenterWakeDelayMs(c.s), c.expected) << c.name;
}

}  // namespace presenter_clock_test
