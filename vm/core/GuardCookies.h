// The process-wide cookies that guarded records mix into their check words: a 32-bit
// value cookie for lengths, sizes and flags, and a 64-bit pointer cookie for stored
// addresses. Both come from fixed positions of the process random pool, are set before
// the first guarded record is made (ensureRandomPool) and never change afterwards.
#pragma once

#include <cstdint>

namespace corvex {

extern uint32_t gValueCookie;
extern uint64_t gPointerCookie;

}  // namespace corvex
