#pragma once
#include <cstdint>
#include <cstdlib>

#include <type_traits>

#include "mediaengine/kernel/Atomic.h"

// The engine's shared handle: the object and a count in its own heap block.
// Copies raise the count atomically; the release that brings it to 0 deletes
// the object. An empty handle holds two null pointers.
template <typename T>
class SharedRef {
public:
    SharedRef() = default;
    // Takes ownership of object (which may be null: an empty handle).
    static SharedRef Adopt(T* object) {
        SharedRef r;
        if (!object) return r;
        r.object_ = object;
        r.count_ = static_cast<int32_t*>(calloc(1, sizeof(int32_t)));
        AtomicIncrement(r.count_);
        return r;
    }
    SharedRef(const SharedRef& o) : object_(o.object_), count_(o.count_) {
        if (count_) AtomicIncrement(count_);
    }
    // A handle to a base of the object (an interface view of it), sharing the
    // object's count; the base's destructor must be virtual, since the last
    // handle, whichever it is, deletes the object.
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    SharedRef(const SharedRef<U>& o) : object_(o.object_), count_(o.count_) {  // NOLINT: implicit like a pointer
        static_assert(std::has_virtual_destructor_v<T>, "a view is deleted through its own type");
        if (count_) AtomicIncrement(count_);
    }
    SharedRef(SharedRef&& o) noexcept : object_(o.object_), count_(o.count_) {
        o.object_ = nullptr;
        o.count_ = nullptr;
    }
    SharedRef& operator=(SharedRef o) noexcept {
        T* obj = o.object_;
        int32_t* cnt = o.count_;
        o.object_ = object_;
        o.count_ = count_;
        object_ = obj;
        count_ = cnt;
        return *this;
    }
    ~SharedRef() { Release(); }

    void Release() {
        if (count_ && AtomicDecrement(count_) == 0) {
            delete object_;
            free(count_);
        }
        object_ = nullptr;
        count_ = nullptr;
    }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }
    int32_t UseCount() const { return count_ ? *count_ : 0; }

private:
    template <typename U>
    friend class SharedRef;

    T* object_ = nullptr;
    int32_t* count_ = nullptr;
};
