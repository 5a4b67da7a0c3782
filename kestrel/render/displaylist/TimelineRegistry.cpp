#include "kestrel/render/displaylist/TimelineRegistry.h"

#include <cstddef>

void TimelineRegistry::Register(ScriptThread* t)
{
    if (!t || index_.count(t))
        return;
    index_[t] = int32_t(slots_.size());
    slots_.push_back(t);
    ++live_;
}

void TimelineRegistry::Unregister(ScriptThread* t)
{
    auto it = index_.find(t);
    if (it == index_.end())
        return;
    int32_t i = it->second;
    index_.erase(it);
    // Only the slot that really holds the timeline is cleared.
    if (i >= 0 && i < SlotCount() && slots_[i] == t) {
        slots_[i] = nullptr;
        --live_;
    }
}

void TimelineRegistry::Clear()
{
    slots_.clear();
    index_.clear();
    live_ = 0;
}

void TimelineRegistry::Compact()
{
    int32_t n = SlotCount();
    if (lock_ || n == 0 || (n - live_) * 10 / n < 3)
        return;
    int32_t out = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (ScriptThread* t = slots_[i]) {
            slots_[out] = t;
            index_[t] = out;
            ++out;
        }
    }
    slots_.resize(size_t(out));
}

ScriptThread* TimelineRegistry::ReverseIterator::Next()
{
    if (ended_)
        return nullptr;
    while (index_ >= 0) {
        ScriptThread* t = registry_.At(index_--);
        if (t)
            return t;
    }
    return nullptr;
}

void TimelineRegistry::ReverseIterator::End()
{
    if (ended_)
        return;
    ended_ = true;
    if (--registry_.lock_ == 0)
        registry_.Compact();
}
