#pragma once
#include "gc/GCHeap.h"

#include <cstdint>

namespace corvex {

// Reaches the heap's internals for checks of its bookkeeping. One definition for every test
// file: the heap names it its friend, and two differing classes of one name break the rule of
// one definition.
class GCHeapTestAccess {
public:
    static HeapPartition& partition(GCHeap* h, int i) { return h->partitions_[i]; }
    static void removeFromList(HeapBlock* b) { GCHeap::removeFromList(b); }
    static void freeMemoryRequest(GCHeap* h, uint64_t pages) {
        h->lockHeap();
        h->sendFreeMemoryRequest(pages);
        h->unlockHeap();
    }
    // The report of a new status to the callbacks, as a change of the heap's status makes it.
    static void notifyStatus(GCHeap* h, int32_t status) {
        h->lockHeap();
        h->statusNotify(status);
        h->unlockHeap();
    }
    static bool statusCallsRunning(GCHeap* h) {
        h->lockHeap();
        bool running = h->statusCalls_ != nullptr;
        h->unlockHeap();
        return running;
    }
};

}  // namespace corvex
