// A timer's callback that calls updateAfterEvent has the player's views drawn right after it,
// outside the frame's drawing; callbacks that do not ask draw nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/avm1/interp/ActionCodes.h"
#include "kestrel/avm1/interp/Interpreter.h"
#include "kestrel/player/IntervalMgr.h"
#include "kestrel/swf/tests/support/ActionAssembler.h"

namespace {

using namespace avm1;
using swftest::ActionAssembler;

struct DrawClock : IntervalClock {
    double now = 1000;
    std::vector<std::string>* log = nullptr;
    double CurrentTime() override { return now; }
    double NextFrameTime() override { return now; }
    double FramePeriod() override { return 1000.0 / 12; }
    int32_t ActiveMovieVersion() override { return 8; }
    void RedrawViews() override { log->push_back("draw"); }
};

// setInterval(function () { trace(name); if (ask) updateAfterEvent(); }, 100)
void StartTimer(ActionAssembler& a, const std::string& name, bool ask)
{
    ActionAssembler body;
    body.Str(name).Trace();
    if (ask)
        body.Int(0).Str("updateAfterEvent").Op(kActionCallFunction).Op(kActionPop);
    a.Int(100);
    a.DefineFunction("", {}, body);
    a.Int(2).Str("setInterval").Op(kActionCallFunction).Op(kActionPop);
}

TEST(UpdateAfterEvent, ATimerThatAsksHasTheViewsDrawnRightAfterItsCallback) {
    std::vector<std::string> log;
    DrawClock clock;
    clock.log = &log;
    IntervalMgr timers(clock);
    avm1::Interpreter in([&](const std::string& line) { log.push_back(line); });
    in.intervals = &timers;
    {
        avm1::Interpreter::Entry entry(in.Heap());
        ActionAssembler a;
        StartTimer(a, "quiet", false);
        StartTimer(a, "asks", true);
        StartTimer(a, "after", false);
        // Asked outside any timer: no timer's callback draws for it.
        a.Int(0).Str("updateAfterEvent").Op(kActionCallFunction).Op(kActionPop);
        const std::vector<uint8_t> bytes = a.Bytes();
        ASSERT_TRUE(in.RunBlock(bytes.data(), int32_t(bytes.size()), 8, nullptr));
        clock.now += 200;
        timers.ServiceAll();
        timers.Clear();
    }
    EXPECT_EQ(log, (std::vector<std::string>{"quiet", "asks", "draw", "after"}));
}

} // namespace
