#pragma once
// The interpreter's operand stack: values in rooted memory, as a vector of them would be,
// with its ends open to the action loop, which keeps the top in a register while its quick
// cases run and writes it back before anything else may look at the stack.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "kestrel/avm1/object/ScriptAtom.h"
#include "kestrel/avm1/object/ScriptHeap.h"

namespace avm1 {

class OperandStack {
public:
    static_assert(std::is_trivially_copyable_v<ScriptAtom>, "values move as words");

    OperandStack() = default;
    OperandStack(const OperandStack&) = delete;
    OperandStack& operator=(const OperandStack&) = delete;
    ~OperandStack() { Release(); }

    size_t size() const { return size_t(top_ - base_); }
    bool empty() const { return top_ == base_; }
    size_t capacity() const { return size_t(limit_ - base_); }
    ScriptAtom* data() { return base_; }
    const ScriptAtom* data() const { return base_; }
    ScriptAtom* begin() { return base_; }
    ScriptAtom* end() { return top_; }
    ScriptAtom& back() { return top_[-1]; }
    ScriptAtom& operator[](size_t i) { return base_[i]; }
    const ScriptAtom& operator[](size_t i) const { return base_[i]; }

    void push_back(const ScriptAtom& v)
    {
        if (top_ == limit_) [[unlikely]] {
            const ScriptAtom copy = v;
            Grow();
            *top_++ = copy;
            return;
        }
        *top_++ = v;
    }
    void pop_back() { --top_; }
    void clear() { top_ = base_; }
    // Values past the old size are undefined.
    void resize(size_t n)
    {
        while (capacity() < n)
            Grow();
        for (ScriptAtom* p = top_; p < base_ + n; ++p)
            *p = ScriptAtom();
        top_ = base_ + n;
    }
    // Removes the value at `at`; the values above it move down one.
    void erase(ScriptAtom* at)
    {
        std::memmove(static_cast<void*>(at), at + 1, size_t(top_ - at - 1) * sizeof(ScriptAtom));
        --top_;
    }
    // The values above the top, which the collector scans as it scans all rooted memory,
    // cleared.
    void ClearTail()
    {
        for (ScriptAtom* p = top_; p < limit_; ++p)
            *p = ScriptAtom();
    }
    // Frees the memory; the stack is empty.
    void Release()
    {
        if (base_)
            heap::FreeRooted(base_);
        base_ = top_ = limit_ = nullptr;
    }

    // The action loop's view: the top and the end of the room, which it reads into locals
    // and writes back (SetTop) before any call that may look at the stack.
    ScriptAtom* Top() const { return top_; }
    ScriptAtom* Limit() const { return limit_; }
    void SetTop(ScriptAtom* top) { top_ = top; }
    // The room an empty stack first takes.
    static constexpr size_t kFirstRoom = 128;
    // Doubles the room, the values kept.
    [[gnu::noinline]] void Grow()
    {
        const size_t n = size(), room = capacity() ? capacity() * 2 : kFirstRoom;
        auto* grown = static_cast<ScriptAtom*>(heap::AllocRooted(room * sizeof(ScriptAtom)));
        for (size_t i = 0; i < room; ++i)
            new (grown + i) ScriptAtom();
        if (n)
            std::memcpy(static_cast<void*>(grown), base_, n * sizeof(ScriptAtom));
        if (base_)
            heap::FreeRooted(base_);
        base_ = grown;
        top_ = grown + n;
        limit_ = grown + room;
    }

private:
    ScriptAtom* base_ = nullptr;
    ScriptAtom* top_ = nullptr;
    ScriptAtom* limit_ = nullptr;
};

} // namespace avm1
