// The page heap that compile-time arenas take their chunks from, for tests that use the
// compiler's parts without a VM: made when none exists and kept for the process, as a booted
// world's is (a heap fixture replaces it with its own).
#pragma once

#include "gc/GCHeap.h"

namespace corvex::testing {

struct ProcessHeap {
    ProcessHeap() {
        GCHeap::enterLockAcquire();
        if (!GCHeap::instance()) {
            GCHeapSettings settings;
            settings.initialSize = 64;
            GCHeap::createInstance(settings);
        }
        GCHeap::enterLockRelease();
    }
};

}  // namespace corvex::testing
