/*
 * Ties the shared decoder tables to the heap's state: construction registers with the heap if one
 * exists, an abort status then frees the tables whatever the old status was, and destruction
 * unregisters only what was registered.
 */
#include "kestrel/media/sorenson/SorensonMemoryCallback.h"

#include "gc/GCHeap.h"
#include "kestrel/media/sorenson/SorensonVlc.h"

namespace codecs {

SorensonMemoryCallback::SorensonMemoryCallback() {
    if (corvex::GCHeap* heap = corvex::GCHeap::instance()) {
        heap->addStatusCallback(this);
        registered_ = true;
    }
}

SorensonMemoryCallback::~SorensonMemoryCallback() {
    // The heap is gone after an abort that ended it.
    if (registered_ && corvex::GCHeap::instance()) corvex::GCHeap::instance()->removeStatusCallback(this);
}

void SorensonMemoryCallback::memoryStatusChange(int32_t, int32_t newStatus) {
    if (newStatus == corvex::kMemoryAbort) SorensonDecoderVlcTablesReleaseAll();
}

}  // namespace codecs
