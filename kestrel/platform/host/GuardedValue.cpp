/*
 * Supplies the process-wide random cookie behind Guarded values and the abort taken when their two
 * copies disagree.
 */
#include "kestrel/platform/host/GuardedValue.h"

#include <cstdio>
#include <cstdlib>
#include <random>

uint64_t GuardCookie() {
    static const uint64_t cookie = [] {
        std::random_device rd;
        uint64_t v = (uint64_t(rd()) << 32) ^ rd();
        // Never zero, so a shadow always differs from its plain value.
        return v | 1;
    }();
    return cookie;
}

void AbortOnGuardMismatch() {
    std::fputs("kestrel: corrupted canvas or pixel buffer header\n", stderr);
    std::abort();
}
