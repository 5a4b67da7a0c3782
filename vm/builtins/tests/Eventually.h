// Waiting in tests of several threads: every ordering is made by waiting for a visible
// state, never by sleeping.
#pragma once

#include <chrono>
#include <thread>

namespace corvex {

// Spins (yielding) until done() holds; false after 20 seconds.
template <class F>
bool eventually(F done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace corvex
