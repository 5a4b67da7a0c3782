/*
 * Keeps timers in a hash table by id and fires those that are due, in a pass over all of them or
 * over those no longer than the frame period. A pass takes a snapshot of the ids and looks each up
 * again before firing. Removal during a pass only sets a flag, and Purge frees the timers later,
 * when none of them is firing. Timers shorter than a frame can be aligned to a 60 Hz grid, and the
 * count of fast timers holds only for the frame period it was made with.
 */
#include "kestrel/player/IntervalMgr.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "gc/Telemetry.h"

namespace {
constexpr size_t kFirstBucketCount = 127;
} // namespace

IntervalTimer::IntervalTimer(bool repeatTimer, IntervalClock& c, const void* ownerMovie, double intervalMs, bool limit)
    : clock(c), interval(intervalMs), owner(ownerMovie), repeat(repeatTimer), limit60(limit)
{
    // The ticks of a 60 Hz grid on which the interval falls due.
    const double effective = EffectiveInterval();
    double a = effective;
    for (uint8_t& p : pattern) {
        // For an interval of 2.5 ticks the rest goes 1.5, 0.5, -0.5, so slot 2 is marked; the
        // overshoot is carried on, leaving 2.0 for the next mark, and rounding does not add up.
        a -= kTick;
        p = a <= 0 ? 1 : 0;
        if (p)
            a += effective;
    }
    Restart();
}

void IntervalTimer::Restart()
{
    lastFire = clock.CurrentTime();
    if (clock.FramePeriod() > EffectiveInterval())
        ComputeAlignedDue(lastFire);
    scheduled = true;
}

double IntervalTimer::EffectiveInterval() const
{
    return limit60 ? std::max(interval, kTick) : interval;
}

void IntervalTimer::ComputeAlignedDue(double from)
{
    const double nextFrame = clock.NextFrameTime();
    const int64_t frameTick = int64_t(0.06 * nextFrame);
    // The extra millisecond counts a time just short of a tick as that tick. From 99.5 ms, 100.5 *
    // 0.06 gives tick 6 and the search begins at 7; without it, tick 6 could be chosen only half a
    // millisecond later.
    const int64_t start = int64_t((from + 1) * 0.06);
    int64_t candidate = start + 1;
    bool found = false;
    // Ticks count from the clock's zero and the pattern repeats every 32; the second remainder
    // keeps the index in range for a negative tick.
    auto set = [&](int64_t k) { return pattern[size_t(((k % 32) + 32) % 32)] != 0; };
    for (int64_t off = 0; off < 32 && !found; off += 4) {
        for (int64_t step = 1; step <= 4; ++step) {
            if (set(start + off + step)) {
                // candidate ends as the tick just tested: with start 10 and 17 the first marked
                // tick, it is 11, then 15 after four misses, then 15 + 2.
                candidate += step - 1;
                found = true;
                break;
            }
        }
        if (!found)
            candidate += 4;
    }
    if (!found)
        candidate = start + 33;
    // A timer on the next frame's tick takes that frame's exact time, and NextDueTime leaves it
    // out.
    dueThisFrame = candidate == frameTick;
    alignedDue = dueThisFrame ? nextFrame : double(candidate) * kTick;
}

double IntervalTimer::Due()
{
    if (!limit60)
        return lastFire + interval;
    const double w = std::max(kTick, interval);
    // alignedDue is a stored result, so code that moves lastFire has to call ComputeAlignedDue
    // again.
    return clock.FramePeriod() > w ? alignedDue : lastFire + w;
}

IntervalMgr::IntervalMgr(IntervalClock& clock) : clock_(clock), buckets_(kFirstBucketCount) {}

IntervalMgr::~IntervalMgr() = default;

void IntervalMgr::Insert(int32_t id, std::unique_ptr<IntervalTimer> timer)
{
    buckets_[size_t(uint32_t(id)) % buckets_.size()].push_back({id, std::move(timer)});
    ++count_;
    // With 127 buckets the 63rd timer doubles the table to 254. Only the owning pointers move, so
    // a timer that is firing stays where it is while its callback adds others.
    if (count_ >= buckets_.size() / 2) {
        std::vector<std::vector<Entry>> old(buckets_.size() * 2);
        old.swap(buckets_);
        for (auto& chain : old)
            for (Entry& e : chain)
                buckets_[size_t(uint32_t(e.id)) % buckets_.size()].push_back(std::move(e));
    }
}

bool IntervalMgr::Add(std::unique_ptr<IntervalTimer> timer, int32_t* id)
{
    if (!timer)
        return false;
    timer->registeredGeneration = generation_;
    const int32_t next = int32_t(nextId_);
    // On a taken id the new timer is destroyed with the parameter, and nextId_ does not advance.
    if (Find(next))
        return false;
    // Asked before Insert, which takes the timer away.
    const bool fast = IsFast(*timer, clock_.FramePeriod());
    const double period = clock_.FramePeriod();
    Insert(next, std::move(timer));
    nextId_ += 1;
    if (fast) {
        ++fastCount_;
        // The count was made for another frame period; 0 makes Recount start afresh.
        if (period != fastCountFramePeriod_)
            fastCountFramePeriod_ = 0;
    }
    if (id)
        *id = next;
    return true;
}

IntervalTimer* IntervalMgr::Find(int32_t id) const
{
    for (const Entry& e : buckets_[size_t(uint32_t(id)) % buckets_.size()])
        if (e.id == id)
            return e.timer.get();
    return nullptr;
}

size_t IntervalMgr::Count() const
{
    return count_;
}

// Buckets in order, and within one the latest added first: with 127 buckets, ids 5 and 132 share
// bucket 5, and 132 comes first if it was added later.
std::vector<int32_t> IntervalMgr::TableOrder() const
{
    std::vector<int32_t> ids;
    ids.reserve(count_);
    for (const auto& chain : buckets_)
        for (auto it = chain.rbegin(); it != chain.rend(); ++it)
            ids.push_back(it->id);
    return ids;
}

void IntervalMgr::Service(IntervalTimer& t, bool fastOnly)
{
    if (t.removed)
        return;
    const double period = clock_.FramePeriod();
    if (fastOnly && t.EffectiveInterval() > period)
        return;
    t.Prepare();
    // Prepare may have removed the timer.
    if (t.removed)
        return;
    const double now = clock_.CurrentTime();
    // Rounded down to a whole millisecond: a timer due at 100.7 may fire at 100.
    const double due = std::floor(t.Due());
    // Content of version 13 on: a timer made during this pass waits for the next.
    if (due > now || (clock_.ActiveMovieVersion() >= 13 && t.registeredGeneration == generation_))
        return;
    corvex::TelemetrySpan span(clock_.TelemetrySession(), ".player.timer");
    // Set before Fire, so the callback's own running time counts towards the next interval.
    t.lastFire = clock_.CurrentTime();
    if (IsFast(t, period))
        t.ComputeAlignedDue(t.lastFire);
    t.scheduled = true;
    t.Fire();
    if (!t.repeat)
        t.removed = true;
}

void IntervalMgr::ServiceAll()
{
    // A callback that leads back here must not start a second pass inside the first.
    if (busy_)
        return;
    busy_ = true;
    // Raised before the sweep, so timers added earlier differ from it and may fire, while those
    // made by callbacks match it.
    ++generation_;
    clock_.SetInsideInterval(true);
    const bool was = inService_;
    inService_ = true;
    std::vector<int32_t> order = TableOrder();
    std::unordered_set<int32_t> seen(order.begin(), order.end());
    // Going by id rather than through the chains lets callbacks add timers and grow the table.
    for (int32_t id : order)
        if (IntervalTimer* t = Find(id))
            Service(*t, false);
    // Timers the callbacks made: older content may fire them in this pass. One sweep, so a
    // callback that always makes another cannot hold the pass.
    for (int32_t id : TableOrder())
        if (!seen.count(id))
            if (IntervalTimer* t = Find(id))
                Service(*t, false);
    inService_ = was;
    // Runs with busy_ still set, so a timer's destruction cannot start another pass.
    Purge();
    busy_ = false;
    clock_.SetInsideInterval(false);
    clock_.CarryOutPendingQuit();
    clock_.CarryOutPendingQuit();
}

void IntervalMgr::Recount()
{
    const double period = clock_.FramePeriod();
    if (fastCountFramePeriod_ == period)
        return;
    fastCountFramePeriod_ = period;
    fastCount_ = 0;
    for (const auto& chain : buckets_)
        for (const Entry& e : chain)
            if (!e.timer->removed && IsFast(*e.timer, period))
                ++fastCount_;
}

void IntervalMgr::ServiceFast()
{
    if (busy_)
        return;
    busy_ = true;
    clock_.SetInsideInterval(true);
    const bool was = inService_;
    inService_ = true;
    Recount();
    if (fastCount_ != 0) {
        for (int32_t id : TableOrder())
            if (IntervalTimer* t = Find(id))
                Service(*t, true);
        // Raised after the sweep here, so for version 13 on, timers added since the last raise
        // wait this pass out.
        ++generation_;
    }
    inService_ = was;
    busy_ = false;
    clock_.SetInsideInterval(false);
    clock_.CarryOutPendingQuit();
}

double IntervalMgr::NextDueTime()
{
    Recount();
    if (fastCount_ == 0)
        return kNothingDue;
    const double period = clock_.FramePeriod();
    double best = kNothingDue;
    for (const auto& chain : buckets_)
        for (const Entry& e : chain)
            if (!e.timer->removed && !e.timer->dueThisFrame && IsFast(*e.timer, period))
                best = std::min(best, e.timer->Due());
    return best;
}

void IntervalMgr::Purge()
{
    const double period = clock_.FramePeriod();
    for (auto& chain : buckets_) {
        for (auto it = chain.begin(); it != chain.end();) {
            if (!it->timer->removed) {
                ++it;
                continue;
            }
            if (IsFast(*it->timer, period)) {
                // Recount may have left this removed timer out already, hence the floor at 0 and
                // the forced recount.
                fastCount_ = std::max(0, fastCount_ - 1);
                fastCountFramePeriod_ = 0;
            }
            // Out of the table first: a timer's destruction may look the table up.
            std::unique_ptr<IntervalTimer> gone = std::move(it->timer);
            it = chain.erase(it);
            --count_;
            gone.reset();
        }
    }
}

void IntervalMgr::PostponeMachineTimers(double ms)
{
    // Written this way round, the test turns away NaN as well as zero and negative values.
    if (!(ms > 0))
        return;
    const double period = clock_.FramePeriod();
    for (auto& chain : buckets_)
        for (Entry& e : chain) {
            IntervalTimer& t = *e.timer;
            if (t.removed || !t.KeepsMachineTime())
                continue;
            // Moves the due time by the same amount: last fired at 1000 with an unaligned interval
            // of 50, a delay of 200 makes it due at 1250.
            t.lastFire += ms;
            if (IsFast(t, period))
                t.ComputeAlignedDue(t.lastFire);
        }
}

void IntervalMgr::RemoveOwnedBy(const void* owner)
{
    if (!owner)
        return;
    for (auto& chain : buckets_)
        for (Entry& e : chain)
            if (e.timer->owner == owner && !e.timer->removed) {
                // Called before the flag is set, and the flag keeps a second call for the same
                // owner from repeating it.
                e.timer->OwnerRemoved();
                e.timer->removed = true;
            }
    if (!inService_)
        Purge();
}

void IntervalMgr::Clear()
{
    for (auto& chain : buckets_)
        for (Entry& e : chain)
            e.timer->removed = true;
    // A callback that resets the player cannot free the timer that runs it.
    if (!inService_) {
        Purge();
        buckets_.clear();
        buckets_.resize(kFirstBucketCount);
    }
    // During a pass the flagged timers are still in the table, but none of them counts as fast any
    // more.
    fastCount_ = 0;
}
