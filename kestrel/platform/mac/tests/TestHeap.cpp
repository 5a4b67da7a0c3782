/*
 * Makes, ends and measures the process-wide page heap, with one flag tying the ending to the
 * making.
 */
#include "kestrel/platform/mac/tests/TestHeap.h"

#include <cstdint>

#include "gc/FixedMalloc.h"
#include "gc/GCHeap.h"

namespace {
bool testHeapMade = false;
}

void StartTestHeap() {
    // Starts do not nest: a repeated call returns here, so one StopTestHeap ends them all.
    if (corvex::GCHeap::instance()) return;
    corvex::GCHeapSettings s;
    s.initialSize = 32;
    corvex::GCHeap::createInstance(s);
    testHeapMade = true;
}

size_t StopTestHeap() {
    if (!testHeapMade) return SIZE_MAX;
    // Cleared so that a second stop in a row answers SIZE_MAX.
    testHeapMade = false;
    return corvex::GCHeap::destroyInstance();
}

uint64_t TestHeapDataBytes() {
    corvex::FixedMalloc* data = corvex::FixedMalloc::getFixedMalloc(corvex::FixedMalloc::kData);
    return data ? data->getUsage() : 0;
}
