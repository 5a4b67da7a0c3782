// The page heap the player's allocators draw on, made once for a test process that has none.
// Cases run alone as well as in shards, so none may count on an earlier case to have made it.
#pragma once

#include "gc/GCHeap.h"
#include "gc/GCHeapSettings.h"

namespace kestrel::testing {

inline void EnsureProcessHeap() {
    if (corvex::GCHeap::instance()) return;
    corvex::GCHeapSettings settings;
    settings.initialSize = 64;
    corvex::GCHeap::createInstance(settings);
}

// The process's heap, set to unwind to the entry frame rather than end the process when it runs
// out: for cases that make it abort, each in a process of its own.
inline corvex::GCHeap* AbortingProcessHeap() {
    if (!corvex::GCHeap::instance()) {
        corvex::GCHeapSettings settings;
        settings.initialSize = 32;
        settings.outOfMemoryExitCode = 0;
        corvex::GCHeap::createInstance(settings);
    }
    corvex::GCHeap* heap = corvex::GCHeap::instance();
    heap->settings().outOfMemoryExitCode = 0;
    return heap;
}

}  // namespace kestrel::testing
