// A list of pointers that may be added to and removed from while it is being swept: the
// heap's collector registry and its memory-status callbacks. Not locked itself.
#pragma once

#include <cstdint>

namespace corvex {

class CallbackList {
public:
    CallbackList() = default;
    ~CallbackList() { clear(); }
    CallbackList(const CallbackList&) = delete;
    CallbackList& operator=(const CallbackList&) = delete;

    // False when the array could not grow.
    bool add(void* entry);
    void remove(void* entry);
    void clear();  // empties the list and frees its array
    uint32_t count() const { return count_; }
    bool contains(void* entry) const;

    // Visits every live entry once, from the cursor round to the entry before it. visit may
    // add or remove entries; it returns false to stop the sweep early. Answers the index
    // after the last entry visited, or -1 when none was visited. With moveCursorOn the
    // cursor then moves to the first live entry after the last one visited, before the
    // list compacts (which would shift that index).
    template <typename Visit>
    int64_t sweep(Visit&& visit, bool moveCursorOn = false);

    uint32_t cursor() const { return cursor_; }
    // The cursor moves to the first live entry at or after index (to 0 past the end).
    void setCursorFrom(uint32_t index);

private:
    void compact();
    uint32_t end() const { return hasHoles_ ? capacity_ : count_; }

    uint32_t count_ = 0;
    uint32_t capacity_ = 0;
    void** array_ = nullptr;
    uint32_t iterationDepth_ = 0;
    bool hasHoles_ = false;
    uint32_t cursor_ = 0;
};

template <typename Visit>
int64_t CallbackList::sweep(Visit&& visit, bool moveCursorOn) {
    ++iterationDepth_;
    int64_t after = -1;
    bool stopped = false;
    uint32_t start = cursor_;
    for (uint32_t i = start; i < end(); ++i) {
        void* e = array_[i];
        if (!e) continue;
        after = int64_t(i) + 1;
        if (!visit(e)) {
            stopped = true;
            break;
        }
    }
    // Entries that left meanwhile leave empty slots at the end of the first part; the
    // entries before the start still get their visit.
    if (!stopped && start != 0) {
        for (uint32_t i = 0; i < start && i < end(); ++i) {
            void* e = array_[i];
            if (!e) continue;
            after = int64_t(i) + 1;
            if (!visit(e)) break;
        }
    }
    if (moveCursorOn && after >= 0) setCursorFrom(uint32_t(after));
    if (--iterationDepth_ == 0) compact();
    return after;
}

}  // namespace corvex
