#pragma once
// The process's page heap for tests that use FixedMalloc without a player. Kept apart from the
// heap's headers, whose GC type clashes with the X library's in tests that talk to X.
#include <cstddef>

void StartTestHeap();
// Destroys the heap; answers what the heap reports as still in use (0 when nothing leaked).
size_t StopTestHeap();
