/*
 * Fills one process-wide pool from the random device and copies the guard words out of fixed
 * offsets in it. All three functions go through the same once-only initialization, so the pool is
 * filled a single time.
 */
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "vm/builtins/VMPlatform.h"
#include "vm/core/AvmCore.h"
#include "vm/core/DomainEnv.h"
#include "vm/core/GuardCookies.h"
#include "vm/core/ListImpl.h"

namespace corvex {

// These stay zero until initRandomPool has run, so code that relies on them must come after it.
uint32_t gListCookie = 0;
uint32_t gValueCookie = 0;
uint64_t gPointerCookie = 0;
uint64_t gDomainGuardA = 0;
uint64_t gDomainGuardB = 0;
uint32_t gDomainGuardC = 0;

namespace {
uint8_t gRandomPool[AvmCore::kRandomPoolSize];
std::once_flag gPoolOnce;
}  // namespace

void AvmCore::initRandomPool() {
    // Threads that arrive during the first run wait here until the words are copied.
    std::call_once(gPoolOnce, [] {
        // Without entropy the guard words would be guessable: nothing may run.
        if (!readRandomDevice(gRandomPool, sizeof gRandomPool)) std::abort();
        std::memcpy(&gListCookie, gRandomPool + kListCookieOffset, sizeof gListCookie);
        std::memcpy(&gValueCookie, gRandomPool + kValueCookieOffset, sizeof gValueCookie);
        std::memcpy(&gPointerCookie, gRandomPool + kPointerCookieOffset, sizeof gPointerCookie);
        std::memcpy(&gDomainGuardA, gRandomPool + kDomainGuardAOffset, sizeof gDomainGuardA);
        std::memcpy(&gDomainGuardB, gRandomPool + kDomainGuardBOffset, sizeof gDomainGuardB);
        std::memcpy(&gDomainGuardC, gRandomPool + kDomainGuardCOffset, sizeof gDomainGuardC);
    });
}

const uint8_t* AvmCore::randomPool() {
    initRandomPool();
    return gRandomPool;
}

void ensureRandomPool() { AvmCore::initRandomPool(); }

}  // namespace corvex
