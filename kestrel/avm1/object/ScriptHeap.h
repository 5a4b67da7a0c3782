#pragma once
// Where ActionScript 1 and 2 values live: the collected heap of the player (shared with its
// ActionScript 3 machine), and memory outside it that the collector must still see. Values
// on the machine stack are found by the collector's stack scan; values kept in ordinary
// C++ memory must live in rooted memory (RootedAllocator, Rooted), which the collector scans
// at the end of every marking and which pins counted objects against a reap.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "gc/GC.h"
#include "gc/GCRoot.h"

namespace avm1 {

class ScriptAtom;
class ScriptObject;

namespace heap {

// The collector script values are made on: the one the thread entered, else the one of the
// script world the thread made last (for work done outside any entry, as tests do).
corvex::GC* Current();
// The world that makes its values on `gc` from now on becomes the thread's default; null
// puts the previous default back (see DefaultScope).
void SetThreadDefault(corvex::GC* gc);
corvex::GC* ThreadDefault();

// Marks what a value's word points to (tags 1 and 3 to 7).
inline void MarkWord(corvex::GC* gc, uint64_t word) {
    // Tags 0 and 2 carry no pointer; a pointer word is at least 8.
    if ((word & 7) == 0 || (word & 7) == 2 || (word & ~uint64_t(7)) == 0) return;
    gc->markItem(reinterpret_cast<void*>(uintptr_t(word & ~uint64_t(7))));
}

// Memory that the collector scans and that pins counted objects (one block a call).
void* AllocRooted(size_t bytes);
void FreeRooted(void* memory);

// An allocator of rooted memory for standard containers of values.
template <typename T>
class RootedAllocator {
public:
    using value_type = T;
    RootedAllocator() = default;
    template <typename U>
    RootedAllocator(const RootedAllocator<U>&) noexcept {}
    T* allocate(size_t n) { return static_cast<T*>(AllocRooted(n * sizeof(T))); }
    void deallocate(T* p, size_t) noexcept { FreeRooted(p); }
    template <typename U>
    bool operator==(const RootedAllocator<U>&) const noexcept {
        return true;
    }
    template <typename U>
    bool operator!=(const RootedAllocator<U>&) const noexcept {
        return false;
    }
};

// One pointer to a collected object held from ordinary memory: the object stays alive (and
// out of reaps) while the holder lives.
template <typename T>
class Rooted {
public:
    Rooted() = default;
    explicit Rooted(T* p) { Set(p); }
    Rooted(const Rooted& o) { Set(o.get()); }
    Rooted(Rooted&& o) noexcept : slot_(o.slot_) { o.slot_ = nullptr; }
    Rooted& operator=(const Rooted& o) {
        Set(o.get());
        return *this;
    }
    Rooted& operator=(Rooted&& o) noexcept {
        std::swap(slot_, o.slot_);
        return *this;
    }
    ~Rooted() {
        if (slot_) FreeRooted(slot_);
    }
    // Takes the rooted slot now, so that a later Set allocates nothing (as one made from
    // inside the collector's own work must not).
    void Reserve() {
        if (!slot_) slot_ = static_cast<T**>(AllocRooted(sizeof(T*)));
    }
    void Set(T* p) {
        if (!slot_ && p) slot_ = static_cast<T**>(AllocRooted(sizeof(T*)));
        if (slot_) *slot_ = p;
    }
    T* get() const { return slot_ ? *slot_ : nullptr; }
    T* operator->() const { return get(); }
    explicit operator bool() const { return get() != nullptr; }

private:
    T** slot_ = nullptr;
};

// Makes `gc` the thread's default collector while it lives.
class DefaultScope {
public:
    explicit DefaultScope(corvex::GC* gc) : previous_(ThreadDefault()) { SetThreadDefault(gc); }
    ~DefaultScope() { SetThreadDefault(previous_); }
    DefaultScope(const DefaultScope&) = delete;
    DefaultScope& operator=(const DefaultScope&) = delete;

private:
    corvex::GC* previous_;
};

}  // namespace heap

// Values and objects held in ordinary memory.
using AtomVector = std::vector<ScriptAtom, heap::RootedAllocator<ScriptAtom>>;
using ObjectVector = std::vector<ScriptObject*, heap::RootedAllocator<ScriptObject*>>;

}  // namespace avm1
