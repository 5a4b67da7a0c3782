// A malloc-compatible front end for code that expects the C library's allocation calls
// (the speech codec, the globalization engine and the like): its memory comes from
// FixedMalloc partition 1, so it counts against the heap's limits and takes part in
// deferred freeing. None of these returns null for lack of memory: that is the
// out-of-memory abort.
#pragma once

#include <cstddef>

void* frontMalloc(size_t size);
void* frontCalloc(size_t count, size_t size);
void* frontRealloc(void* p, size_t size);
void frontFree(void* p);

// The player's own shorthands for partition 1.
void* AllocBuffer(size_t size);
void FreeBuffer(void* p);
