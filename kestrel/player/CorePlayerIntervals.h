/*
 * Joins the player to its interval manager in both directions. The frame service calls in through
 * the schedule methods, which forward to the manager; the manager reads time and acts on the
 * player through the clock methods.
 */
#pragma once
// The player's interval manager, with the player as its clock and the frame timer's view of it.
#include <memory>

#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/IntervalMgr.h"

class CorePlayerIntervals final : public PlayerIntervalSchedule, public IntervalClock {
public:
    explicit CorePlayerIntervals(CorePlayer& player) : player_(player), mgr_(*this) {}

    IntervalMgr& Manager() { return mgr_; }

    double NextDueTime() override { return mgr_.NextDueTime(); }
    // Called between frames, while the next frame is not yet due; FramePass runs inside each
    // frame, before its queued scripts.
    void RunDueTimers() override { mgr_.ServiceFast(); }
    void FramePass() override { mgr_.ServiceAll(); }

    double CurrentTime() override { return double(player_.GetTime()); }
    double NextFrameTime() override { return player_.nextFrameTime.load(); }
    double FramePeriod() override { return player_.FrameInterval(); }
    int32_t ActiveMovieVersion() override { return player_.GetActiveMovieVersion(); }
    // While this is set, DoPlay skips its halt handling.
    void SetInsideInterval(bool inside) override { player_.insideInterval = inside; }
    void CarryOutPendingQuit() override { player_.Quit(); }
    bool LimitFrameRate() override { return player_.fps60; }
    void RedrawViews() override { player_.RedrawAllViews(); }
    corvex::Telemetry* TelemetrySession() override { return player_.telemetry; }
    bool RunScript(std::function<void()> work) override { return player_.DoActions(std::move(work)); }

private:
    // Declared before mgr_ so that it is bound before the manager receives this object as its
    // clock.
    CorePlayer& player_;
    IntervalMgr mgr_;
};
