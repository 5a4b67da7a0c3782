/*
 * Formats printf-style text and hands it to the sink's write as one string.
 */
#include "vm/jit/JitLog.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "vm/core/TextWriter.h"

namespace corvex {

void JitLog::printf(const char* fmt, ...) {
    char small[512];
    va_list ap;
    va_start(ap, fmt);
    va_list again;
    // The first vsnprintf uses up ap; a second pass needs its own copy.
    va_copy(again, ap);
    int n = std::vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    if (n < 0) {
        va_end(again);
        return;
    }
    // n leaves out the closing zero: 511 characters fit, 512 go to the vector.
    if (size_t(n) < sizeof small) {
        va_end(again);
        write(small);
        return;
    }
    std::vector<char> big(size_t(n) + 1);
    std::vsnprintf(big.data(), big.size(), fmt, again);
    va_end(again);
    write(big.data());
}

void ConsoleJitLog::write(const char* text) {
    if (m_console) m_console->write(text);
}

}  // namespace corvex
