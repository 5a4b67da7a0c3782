// The player's clock for tests that fire script timers: it stands still until the test moves
// it, and fires timers at their own times, not on the 60 Hz grid.
#pragma once

#include <cstdint>

#include "kestrel/player/IntervalMgr.h"

namespace kestrel_api_test {

struct SteppedClock : IntervalClock {
    double now = 1000;
    double CurrentTime() override { return now; }
    double NextFrameTime() override { return now + 1000; }
    double FramePeriod() override { return 1000; }
    int32_t ActiveMovieVersion() override { return 10; }
    bool LimitFrameRate() override { return false; }
};

}  // namespace kestrel_api_test
