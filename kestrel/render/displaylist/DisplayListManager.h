#pragma once
// Every display list of a player, newest first, with walks that end when a list is added.
#include <cstdint>
#include <vector>

#include "core/SRECT.h"

class DisplayList;
class DisplayListIterator;

class DisplayListManager {
public:
    DisplayListManager() = default;
    ~DisplayListManager();
    DisplayListManager(const DisplayListManager&) = delete;
    DisplayListManager& operator=(const DisplayListManager&) = delete;

    struct Element {
        DisplayList* list;
        Element* next;
    };

    // Prepends the list; walks in progress end at their next step.
    void Add(DisplayList* list);
    // Takes a list out (it is going away); walks standing on it move past it.
    void Remove(DisplayList* list);
    Element* Head() const { return head_; }

private:
    friend class DisplayListIterator;
    Element* head_ = nullptr;
    std::vector<DisplayListIterator*> iterators_;
};

class DisplayListIterator {
public:
    DisplayListIterator(DisplayListManager& manager, bool registered);
    ~DisplayListIterator();
    DisplayListIterator(const DisplayListIterator&) = delete;
    DisplayListIterator& operator=(const DisplayListIterator&) = delete;

    DisplayList* Next();
    void Reset() { cursor_ = manager_.head_; }

private:
    friend class DisplayListManager;
    DisplayListManager& manager_;
    DisplayListManager::Element* cursor_;
    bool registered_;
};

// The view's x and y scale and, third, the backing scale.
struct FloatTriple {
    float v[3] = {1.0f, 1.0f, 1.0f};

    float At(int i) const { return i >= 0 && i < 3 ? v[i] : 0.0f; }
    int32_t ToBacking(int32_t x) const;
    int32_t FromBacking(int32_t x) const;
    // Each coordinate through FromBacking; an empty rectangle stays empty.
    SRECT RectFromBacking(const SRECT& r) const;
    void Assign(const FloatTriple& other) { *this = other; }
    void Reset() { v[0] = v[1] = v[2] = 1.0f; }
    // Takes a positive value that differs from the one held; true when it did.
    bool SetIfChanged(int i, float value)
    {
        if (!(value > 0.0f) || value == v[i])
            return false;
        v[i] = value;
        return true;
    }
    // True when x or y scale differ; a NaN differs.
    bool DiffersXY(const FloatTriple& other) const { return !(v[0] == other.v[0]) || !(v[1] == other.v[1]); }
};
