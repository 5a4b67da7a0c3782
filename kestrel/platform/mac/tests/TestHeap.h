#pragma once
// The process's page heap for tests that use FixedMalloc without a player. Kept apart from the
// heap's headers, whose GC type clashes with the X library's in tests that talk to X.
#include <cstddef>
#include <cstdint>

// Makes the heap unless an earlier suite of the process keeps one (the player tests' fixture does).
void StartTestHeap();
// Destroys the heap StartTestHeap made, and only that; answers what the heap reports as still in
// use (0 when nothing leaked). Another suite's heap stays, and the answer is SIZE_MAX: a case that
// counts leaks runs in a process of its own (TESTS_ALONE in the area's CMakeLists.txt), and fails
// where it cannot count them.
size_t StopTestHeap();
// Bytes the heap's data partition (string, array and frame memory) has handed out; 0 without a heap.
uint64_t TestHeapDataBytes();
