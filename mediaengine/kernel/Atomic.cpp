#include "mediaengine/kernel/Atomic.h"

int32_t AtomicIncrement(int32_t* counter) { return __atomic_add_fetch(counter, 1, __ATOMIC_ACQ_REL); }
int32_t AtomicDecrement(int32_t* counter) { return __atomic_sub_fetch(counter, 1, __ATOMIC_ACQ_REL); }
