#pragma once
// Values kept twice, once plain and once XORed with a process-wide cookie,
// so that a stray write into a canvas or pixel buffer header is noticed
// before the pointer or size it corrupted is used.
#include <cstdint>
#include <type_traits>

uint64_t GuardCookie();
[[noreturn]] void AbortOnGuardMismatch();

template <typename T>
class Guarded {
public:
    Guarded() { Set(T{}); }
    explicit Guarded(T v) { Set(v); }
    void Set(T v) {
        plain_ = v;
        shadow_ = Widen(v) ^ GuardCookie();
    }
    T Get() const {
        if ((Widen(plain_) ^ GuardCookie()) != shadow_) AbortOnGuardMismatch();
        return plain_;
    }
    Guarded& operator=(T v) {
        Set(v);
        return *this;
    }
    // For tests that show a corrupted header is caught.
    void CorruptForTest() { shadow_ ^= 1; }

private:
    static uint64_t Widen(T v) {
        if constexpr (std::is_pointer_v<T>) {
            return reinterpret_cast<uint64_t>(v);
        } else if constexpr (static_cast<T>(-1) < static_cast<T>(0)) {
            return static_cast<uint64_t>(static_cast<int64_t>(v));
        } else {
            return static_cast<uint64_t>(v);
        }
    }
    T plain_;
    uint64_t shadow_;
};
