#include "vm/exec/JitNoise.h"

#include <cstdio>
#include <cstdlib>

#include "base/VMPlatform.h"

namespace corvex {

JitNoise::JitNoise(DeviceRead read) : m_read(read ? read : &readRandomDevice) { MathUtils::initRandom(&m_fast); }

uint32_t JitNoise::getValue(int32_t bound) { return uint32_t(MathUtils::randomInt(bound, &m_fast)); }

uint32_t JitNoise::getRandomWord() {
    if (m_next == kWords) {
        // Keys made without entropy could be guessed: no code may be made with them.
        if (!m_read(m_words, sizeof m_words)) {
            std::fputs("JIT noise: the random device cannot be read\n", stderr);
            std::abort();
        }
        m_next = 0;
    }
    return m_words[m_next++];
}

}  // namespace corvex
