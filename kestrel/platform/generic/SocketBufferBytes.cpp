/*
 * Keeps a process-wide atomic total that shares adjust by differences.
 */
#include "kestrel/platform/generic/SocketBufferBytes.h"

#include <atomic>

namespace {
std::atomic<uint64_t> gSocketBufferBytes{0};
}  // namespace

uint64_t SocketBufferBytes() { return gSocketBufferBytes.load(std::memory_order_relaxed); }

void SocketBufferShare::Set(size_t bytes) {
    // Unsigned sizes need separate branches: going from 10 to 4 subtracts 6.
    if (bytes >= held_)
        gSocketBufferBytes.fetch_add(bytes - held_, std::memory_order_relaxed);
    else
        gSocketBufferBytes.fetch_sub(held_ - bytes, std::memory_order_relaxed);
    held_ = bytes;
}
