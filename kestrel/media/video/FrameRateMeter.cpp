/*
 * Keeps a list of the gaps between frames, each with a value, and derives both a frame gate and
 * rates from it. AcceptFrame and Record go through Push, which measures from lastTime_, and then
 * Trim, which shortens the list; Stats just sums what is left. Nothing here locks, so calls must
 * not overlap.
 */
#include "kestrel/media/video/FrameRateMeter.h"

#include "host/PlatformTime.h"

FrameRateMeter::FrameRateMeter(Clock clock) : clock_(std::move(clock)) {}

uint64_t FrameRateMeter::Now() const
{
    if (clock_)
        return clock_();
    // The process's own millisecond clock, widened with its sign: the times handed out are
    // those the owners stamp everything else with.
    return uint64_t(int64_t(PlatformGetMilliseconds()));
}

void FrameRateMeter::Init()
{
    nodes_.clear();
    lastTime_ = 0;
}

void FrameRateMeter::Clear()
{
    lastTime_ = 0;
    nodes_.clear();
}

void FrameRateMeter::Push(uint64_t now, uint64_t value)
{
    // A lastTime_ of 0 means there is no earlier frame: the first push sets the starting point and
    // adds no node.
    if (lastTime_ != 0)
        nodes_.push_front(Node{now - lastTime_, value});
    lastTime_ = now;
}

void FrameRateMeter::Trim(double fps)
{
    size_t position = 0;
    bool counted = false;
    for (auto it = nodes_.begin(); it != nodes_.end(); ++it) {
        ++position;
        counted = counted || it->value != 0;
        // At 15 fps the cut falls after the 15th node, or later when the first 15 all have value
        // 0, so that one counted frame survives.
        if (double(position) >= fps && counted) {
            nodes_.erase(std::next(it), nodes_.end());
            return;
        }
    }
}

bool FrameRateMeter::AcceptFrame(uint64_t* outTime, double fps)
{
    const uint64_t now = Now();
    const double period = 1000.0 / fps;
    const double d = double(now - lastTime_);
    bool due = d >= period;
    if (!due) {
        double sum = 0;
        for (const Node& n : nodes_)
            sum += double(n.interval);
        // At 10 fps the period is 100 ms: a frame 90 ms after the last is due if the one recorded
        // interval was 120, since (90 + 120) / 2 = 105.
        due = (d + sum) / double(nodes_.size() + 1) >= period;
    }
    if (!due)
        return false;
    if (outTime)
        *outTime = now;
    Push(Now(), 1);
    Trim(fps);
    return true;
}

void FrameRateMeter::Record(uint64_t value, double fps)
{
    Push(Now(), value);
    Trim(fps);
}

void FrameRateMeter::Stats(double* rate, double* perSecond) const
{
    uint64_t counted = 0, intervals = 0, values = 0;
    for (const Node& n : nodes_) {
        counted += n.value != 0;
        // Absent frames still add their interval, so they lower the rate.
        intervals += n.interval;
        values += n.value;
    }
    if (rate)
        *rate = intervals > 0 ? 1000.0 * double(counted) / double(intervals) : 0.0;
    if (perSecond)
        *perSecond = counted > 0 && intervals > 0 ? 1000.0 * double(values) / double(intervals) : 0.0;
}
