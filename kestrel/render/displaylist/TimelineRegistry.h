#pragma once
// The live timelines of a display list, visited every frame. Removal only clears a slot so
// that a walk in progress keeps its indexes; empty slots are compacted away later.
#include <cstdint>
#include <unordered_map>
#include <vector>

class ScriptThread;

class TimelineRegistry {
public:
    void Register(ScriptThread* t);
    // Clears the timeline's slot, also while the registry is being walked: clearing moves no
    // index, and a walk skips empty slots instead of visiting a timeline that is gone.
    void Unregister(ScriptThread* t);
    void Clear();
    // Drops empty slots when at least 30% are empty; not while locked.
    void Compact();
    int32_t SlotCount() const { return int32_t(slots_.size()); }
    int32_t LiveCount() const { return live_; }
    ScriptThread* At(int32_t i) const { return i >= 0 && i < SlotCount() ? slots_[i] : nullptr; }
    bool Contains(ScriptThread* t) const { return index_.count(t) != 0; }

    // Walks from the last slot to the first; registered walks keep the registry from
    // compacting, so their indexes stay valid while timelines come and go.
    class ReverseIterator {
    public:
        explicit ReverseIterator(TimelineRegistry& r) : registry_(r), index_(r.SlotCount() - 1) { ++r.lock_; }
        ~ReverseIterator() { End(); }
        ReverseIterator(const ReverseIterator&) = delete;
        ReverseIterator& operator=(const ReverseIterator&) = delete;
        ScriptThread* Next();
        void End();

    private:
        TimelineRegistry& registry_;
        int32_t index_;
        bool ended_ = false;
    };

private:
    int32_t lock_ = 0;
    int32_t live_ = 0;
    std::vector<ScriptThread*> slots_;
    std::unordered_map<ScriptThread*, int32_t> index_;
};

// A singly linked list of timelines that frame processing walks while timelines come and go:
// removing a node moves every walk standing on it to its successor.
class TimelineChain {
public:
    struct Node {
        ScriptThread* value;
        Node* next;
    };

    TimelineChain() = default;
    ~TimelineChain();
    TimelineChain(const TimelineChain&) = delete;
    TimelineChain& operator=(const TimelineChain&) = delete;

    void Push(ScriptThread* t) { head_ = new Node{t, head_}; }
    // Unlinks the first node holding `t`; false when there is none.
    bool Remove(ScriptThread* t);
    int Count() const;

    class Iterator {
    public:
        explicit Iterator(TimelineChain& chain);
        ~Iterator() { End(); }
        Iterator(const Iterator&) = delete;
        Iterator& operator=(const Iterator&) = delete;
        ScriptThread* Next();
        void End();

    private:
        friend class TimelineChain;
        TimelineChain* chain_;
        Node* current_;
    };

private:
    Node* head_ = nullptr;
    std::vector<Iterator*> iterators_;
};
