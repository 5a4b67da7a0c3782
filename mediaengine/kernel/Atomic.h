#pragma once
#include <cstdint>

// Reference counts of engine objects. The returned value comes from the
// indivisible operation itself so exactly one thread ever sees 0.
int32_t AtomicIncrement(int32_t* counter);
int32_t AtomicDecrement(int32_t* counter);
