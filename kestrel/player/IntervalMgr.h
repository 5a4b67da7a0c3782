#pragma once
// The player's script timers: ActionScript 1 and 2 intervals and timeouts, and whatever else
// fires on a period. The frame service runs a full pass once per frame; between frames only
// the timers faster than a frame are looked at, and they decide when the frame timer wakes.
// Used on the thread that runs the player; the player's timer lock guards the pointer.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace corvex {
class Telemetry;
}

// What the timers read of their player.
class IntervalClock {
public:
    virtual ~IntervalClock() = default;
    // Player time, milliseconds.
    virtual double CurrentTime() = 0;
    virtual double NextFrameTime() = 0;
    // The root movie's frame period, milliseconds.
    virtual double FramePeriod() = 0;
    // The version of the ActionScript 1 and 2 code that runs now.
    virtual int32_t ActiveMovieVersion() = 0;
    // Set while a pass fires timers: a quit asked for meanwhile waits for its end.
    virtual void SetInsideInterval(bool) {}
    // Carries out a quit that a timer asked for while its pass ran; nothing when none is due.
    virtual void CarryOutPendingQuit() {}
    // The player's option to fire timers on a 60 Hz grid.
    virtual bool LimitFrameRate() { return true; }
    // Draws the player's views now: a timer's listener asked to show its change before the
    // next frame.
    virtual void RedrawViews() {}
    // The player's telemetry session, which times every firing; null without one.
    virtual corvex::Telemetry* TelemetrySession() { return nullptr; }
    // Runs an ActionScript 1 or 2 callback where the player runs those scripts: on its action
    // thread while a debugger may stop them, and back here when the callback ends or stops
    // there. False when nothing ran because a script waits at a stop.
    virtual bool RunScript(std::function<void()> work)
    {
        work();
        return true;
    }
};

class IntervalTimer {
public:
    static constexpr double kTick = 1000.0 / 60.0;

    // `limit60` is the player's option to fire on a 60 Hz grid.
    IntervalTimer(bool repeat, IntervalClock& clock, const void* owner, double interval, bool limit60);
    virtual ~IntervalTimer() = default;
    IntervalTimer(const IntervalTimer&) = delete;
    IntervalTimer& operator=(const IntervalTimer&) = delete;

    virtual void Fire() = 0;
    // Before each due check; may mark the timer removed.
    virtual void Prepare() {}
    // The owner went away.
    virtual void OwnerRemoved() {}
    // Keeps the script machine's time, which stands still while the player is stopped in the
    // debugger (ActionScript 3 timers).
    virtual bool KeepsMachineTime() const { return false; }

    // Counts the interval from now again (a firing whose callback had to wait ends now).
    void Restart();
    double EffectiveInterval() const;
    // The due time as the passes use it (unrounded).
    double Due();
    void ComputeAlignedDue(double from);

    IntervalClock& clock;
    double interval;
    const void* owner;
    double lastFire = 0;
    bool removed = false;
    bool repeat;
    bool limit60;
    int32_t registeredGeneration = 0;
    // One entry per 60 Hz tick (tick number modulo 32): 1 where the timer fires.
    uint8_t pattern[32] = {};
    double alignedDue = 0;
    bool dueThisFrame = false;
    bool scheduled = false;
};

class IntervalMgr {
public:
    static constexpr double kNothingDue = 4294967295.0;

    explicit IntervalMgr(IntervalClock& clock);
    ~IntervalMgr();

    // Registers under the next id (1 first; ids are never reused). False when that id is
    // taken, and the timer is dropped.
    bool Add(std::unique_ptr<IntervalTimer> timer, int32_t* id);
    // The timer of `id`, removed or not, until it is purged.
    IntervalTimer* Find(int32_t id) const;
    void ServiceAll();
    void ServiceFast();
    double NextDueTime();
    // The timers that keep the script machine's time count their periods `ms` later: the time
    // the player stood stopped is given back, so that they do not all fall due at once.
    void PostponeMachineTimers(double ms);
    // Marks the timers of `owner` removed and, outside a pass, drops them.
    void RemoveOwnedBy(const void* owner);
    // Drops every timer (the player's reset).
    void Clear();
    bool Limit60() const { return clock_.LimitFrameRate(); }
    IntervalClock& Clock() { return clock_; }
    size_t Count() const;
    // Expires with the table: for holders of its pointer that may outlive it.
    std::weak_ptr<void> LifeToken() const { return life_; }

private:
    struct Entry {
        int32_t id;
        std::unique_ptr<IntervalTimer> timer;
    };
    bool IsFast(IntervalTimer& t, double framePeriod) const { return framePeriod > t.EffectiveInterval(); }
    // The ids in table order: buckets in ascending index, each from its newest entry.
    std::vector<int32_t> TableOrder() const;
    void Service(IntervalTimer& t, bool fastOnly);
    void Recount();
    void Purge();
    void Insert(int32_t id, std::unique_ptr<IntervalTimer> timer);

    IntervalClock& clock_;
    // Chains kept oldest first; the newest entry of a bucket is its back.
    std::vector<std::vector<Entry>> buckets_;
    size_t count_ = 0;
    double nextId_ = 1.0;
    int32_t fastCount_ = 0;
    double fastCountFramePeriod_ = 0;
    int32_t generation_ = 0;
    bool inService_ = false;
    bool busy_ = false;
    std::shared_ptr<void> life_ = std::make_shared<char>(0);
};
