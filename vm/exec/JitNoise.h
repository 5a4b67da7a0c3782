// The random source every compilation draws from: a fast generator for choices that need
// only look random, and words from the system's random device for what an attacker must
// not guess (the keys that hide the program's constants in the code).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/MathUtils.h"

namespace corvex {

class JitNoise {
public:
    using DeviceRead = bool (*)(void* buffer, size_t length);
    static constexpr int32_t kWords = 64;

    // read fills the word buffer (the system random device unless a test gives another).
    explicit JitNoise(DeviceRead read = nullptr);
    JitNoise(const JitNoise&) = delete;
    JitNoise& operator=(const JitNoise&) = delete;

    // The fast generator's next value below bound; 0 for a bound of 0 or less.
    uint32_t getValue(int32_t bound);
    // The next word from the device; a read that fails stops the process.
    uint32_t getRandomWord();

private:
    MathUtils::RandomState m_fast;
    DeviceRead m_read;
    uint32_t m_words[kWords];
    int32_t m_next = kWords;
};

}  // namespace corvex
