/*
 * Keeps timers sorted by due time and fires those that have come due. Run takes them from the
 * front, calls each callback with the timer out of the list, and puts periodic ones back. The due
 * time is the sort key, so SetDue takes a timer out before changing it and adds it again
 * afterwards.
 */
#include "kestrel/net/rtmfp/RtmfpTimer.h"

namespace {
class DueOrder : public RtmfpComparator {
public:
    bool Less(const void* a, const void* b) const override
    {
        auto* x = static_cast<const RtmfpTimer*>(a);
        auto* y = static_cast<const RtmfpTimer*>(b);
        // The comparison survives a 32-bit wrap: 0xFFFFFFF0 lies before 0x100000010, as the
        // difference is -32.
        if (x->Due() != y->Due()) return RtmfpTimeBefore(x->Due(), y->Due());
        return RtmfpIdentityLess(a, b);
    }
    bool Equal(const void* a, const void* b) const override { return a == b; }
};
} // namespace

RtmfpTimer::RtmfpTimer(uint64_t due, int32_t period, Callback callback, void* user, bool retainUser)
    : due_(due), period_(period), callback_(callback), user_(user), retainUser_(retainUser)
{
    if (retainUser_) RetainIfNotNull(static_cast<RtmfpRefObject*>(user_));
}

RtmfpTimer::~RtmfpTimer()
{
    if (retainUser_) RtmfpRefObject::Release(static_cast<RtmfpRefObject*>(user_));
}

void RtmfpTimer::SetDue(uint64_t due)
{
    if (Cancelled() || !owner_) return;
    // Remove drops the list's reference, which may be the last one.
    Retain();
    if (inList_) owner_->Remove(this);
    due_ = due;
    // Tells Run that the callback chose a new due time, so no period is added to it.
    flags_ |= kMoved;
    owner_->Add(this);
    Release();
}

void RtmfpTimer::RescheduleAfter(uint32_t delay)
{
    if (owner_) SetDue(owner_->Now() + delay);
}

void RtmfpTimer::Cancel()
{
    flags_ |= kCancelled;
    if (owner_ && inList_) owner_->Remove(this);
}

RtmfpTimerList::RtmfpTimerList() : RtmfpTimerList(new DueOrder) {}

RtmfpTimerList::RtmfpTimerList(RtmfpComparator* order) : timers_(order, true) { order->Release(); }

RtmfpTimer* RtmfpTimerList::Schedule(uint32_t delay, int32_t period, RtmfpTimer::Callback callback, void* user,
                                     bool retainUser)
{
    if (!callback) return nullptr;
    auto* timer = new RtmfpTimer(Now() + delay, period, callback, user, retainUser);
    timer->owner_ = this;
    Add(timer);
    return timer;
}

// The derived part is already gone here, so TimersChanged resolves to the empty base version.
RtmfpTimerList::~RtmfpTimerList() { CancelAll(); }

void RtmfpTimerList::Add(RtmfpTimer* timer)
{
    if (!timer) return;
    timer->owner_ = this;
    timer->inList_ = true;
    timers_.Insert(timer);
    TimersChanged();
}

void RtmfpTimerList::Remove(RtmfpTimer* timer)
{
    if (timer->owner_ != this || !timer->inList_) return;
    // owner_ stays set, so a callback can still reschedule its timer while it is out of the list.
    timer->inList_ = false;
    timers_.RemoveElement(timer);
    TimersChanged();
}

void RtmfpTimerList::RemoveFirst()
{
    if (RtmfpTimer* t = First()) Remove(t);
}

int32_t RtmfpTimerList::Run()
{
    // Read once, so the whole pass measures against the same moment.
    uint64_t now = Now();
    int32_t looked = 0;
    while (RtmfpTimer* timer = First()) {
        if (RtmfpTimeBefore(now, timer->due_)) break;
        timer->Retain();
        Remove(timer);
        if (!timer->Cancelled()) {
            timer->flags_ &= ~RtmfpTimer::kMoved;
            timer->Fire(now);
            if (timer->period_ > 0 && !(timer->flags_ & (RtmfpTimer::kCancelled | RtmfpTimer::kMoved)) && !timer->inList_) {
                // Missed periods are skipped, not replayed.
                do {
                    // The next due time lies strictly after now and keeps the phase: due 1000,
                    // period 300 and now 1600 give 1900.
                    timer->due_ += static_cast<uint32_t>(timer->period_);
                } while (!RtmfpTimeBefore(now, timer->due_));
                Add(timer);
            }
        }
        timer->Release();
        ++looked;
    }
    return looked;
}

// Ends because Cancel takes the timer out of the list, so First moves on each time.
void RtmfpTimerList::CancelAll()
{
    while (RtmfpTimer* timer = First()) timer->Cancel();
}
