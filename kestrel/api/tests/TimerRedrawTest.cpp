// A Timer listener that calls updateAfterEvent has the player's views drawn right after the
// event, with what the listener drew, before any next frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gc/GCHeap.h"
#include "gc/GCHeapSettings.h"
#include "kestrel/api/DisplayObjectObject.h"
#include "kestrel/api/PlayerScriptHost.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/api/tests/support/SteppedClock.h"
#include "kestrel/player/IntervalMgr.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/shape/DrawCommands.h"

using namespace kestrel_api_test;

namespace {

// The player's clock, moved by the test; each redraw notes how many drawing commands the
// document's first child had then.
struct TimerRedrawClock : SteppedClock {
    void RedrawViews() override { redraws.push_back(DrawnCommands()); }

    size_t DrawnCommands() const {
        kestrel_api::DisplayObjectObject* root = host ? host->RootClip() : nullptr;
        kestrel_api::DisplayObjectObject* box = root ? root->childAt(0) : nullptr;
        const kshape::DrawCommandList* list = box && box->node ? box->node->DrawCommands() : nullptr;
        size_t n = 0;
        if (list) list->ForEach([&](const uint32_t*) { ++n; });
        return n;
    }

    PlayerScriptHost* host = nullptr;
    std::vector<size_t> redraws;
};

// The document adds a shape and starts a one-tick Timer whose listener draws into it,
// then runs `after`.
std::string TimerRedrawSource(const std::string& after) {
    const std::string ctor = R"(        getlocal0
        findpropstrict "kestrel.display"::Shape
        constructprop "kestrel.display"::Shape, 0
        setproperty box
        getlocal0
        getlocal0
        getproperty box
        callpropvoid addChild, 1
)" + TimerWithTickListener(10, 1) + R"(        getlocal1
        callpropvoid start, 0
)";
    const std::string members = R"(    var box
    method onTick(e:*) : void {
        getlocal0
        pushscope
        getlocal0
        getproperty box
        getproperty graphics
        coerce_a
        setlocal2
        getlocal2
        pushint 16711680
        callpropvoid beginFill, 1
        getlocal2
        pushbyte 0
        pushbyte 0
        pushbyte 10
        pushbyte 10
        callpropvoid drawRect, 4
        findpropstrict trace
        pushstring "tick"
        callpropvoid trace, 1
)" + after + R"(        returnvoid
    }
)";
    return DocumentSource(ctor, members);
}

}  // namespace

TEST(TimerRedraw, UpdateAfterEventInATimerListenerDrawsAtOnce) {
    if (!corvex::GCHeap::instance()) corvex::GCHeap::createInstance(corvex::GCHeapSettings());
    struct Row {
        const char* what;
        std::string after;
        size_t redraws;
    } rows[] = {
        {"asked", "        getlocal1\n        callpropvoid updateAfterEvent, 0\n", 1},
        {"not asked", "", 0},
    };
    for (const Row& r : rows) {
        TimerRedrawClock clock;
        IntervalMgr timers(clock);
        Movie m;
        clock.host = &m.host;
        m.host.SetIntervals(&timers);
        MovieSpec spec;
        spec.source = TimerRedrawSource(r.after);
        m.Load(BuildMovie(spec));
        ASSERT_TRUE(m.lines.empty()) << r.what << "\n" << Joined(m.lines);
        ASSERT_EQ(clock.DrawnCommands(), 0u) << r.what;
        // The tick is due between frames: no frame runs here.
        clock.now += 50;
        timers.ServiceAll();
        EXPECT_EQ(m.lines, std::vector<std::string>{"tick"}) << r.what << "\n" << Joined(m.lines);
        ASSERT_EQ(clock.redraws.size(), r.redraws) << r.what;
        // What the listener drew is there when the views are drawn.
        if (r.redraws) {
            EXPECT_GT(clock.redraws[0], 0u) << r.what;
        }
        // The request was taken: a later tick-free pass draws nothing more.
        clock.now += 50;
        timers.ServiceAll();
        EXPECT_EQ(clock.redraws.size(), r.redraws) << r.what;
        m.host.SetIntervals(nullptr);
    }
}
