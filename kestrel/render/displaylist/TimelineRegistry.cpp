/*
 * Keeps two collections of timelines that can lose entries during a walk, each by its own means.
 * The registry pairs a slot vector with a map from timeline to slot, and its open reverse walks
 * hold a lock count that blocks compaction until the last one ends. The chain instead records its
 * open iterators and repositions them when a node is removed.
 */
#include "kestrel/render/displaylist/TimelineRegistry.h"

#include <algorithm>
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
    // Integer arithmetic: with 10 slots, 7 live gives 30 / 10 = 3 and compacts, while 8 live gives
    // 2 and returns.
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

TimelineChain::~TimelineChain()
{
    while (head_) {
        Node* n = head_;
        head_ = n->next;
        delete n;
    }
    // An iterator may outlive the chain; with both pointers null its Next returns null and its End
    // does nothing.
    for (Iterator* it : iterators_) {
        it->current_ = nullptr;
        it->chain_ = nullptr;
    }
}

bool TimelineChain::Remove(ScriptThread* t)
{
    for (Node** link = &head_; *link; link = &(*link)->next) {
        Node* n = *link;
        if (n->value != t)
            continue;
        *link = n->next;
        // This has to happen before the delete, or a walk standing on the node would read freed
        // memory.
        for (Iterator* it : iterators_) {
            if (it->current_ == n)
                it->current_ = n->next;
        }
        delete n;
        return true;
    }
    return false;
}

int TimelineChain::Count() const
{
    int c = 0;
    for (Node* n = head_; n; n = n->next)
        ++c;
    return c;
}

TimelineChain::Iterator::Iterator(TimelineChain& chain) : chain_(&chain), current_(chain.head_)
{
    chain.iterators_.push_back(this);
}

ScriptThread* TimelineChain::Iterator::Next()
{
    if (!current_)
        return nullptr;
    ScriptThread* t = current_->value;
    // Stepping on before returning lets the caller remove the returned timeline without disturbing
    // this walk.
    current_ = current_->next;
    return t;
}

void TimelineChain::Iterator::End()
{
    if (!chain_)
        return;
    auto& its = chain_->iterators_;
    its.erase(std::remove(its.begin(), its.end(), this), its.end());
    chain_ = nullptr;
    current_ = nullptr;
}
