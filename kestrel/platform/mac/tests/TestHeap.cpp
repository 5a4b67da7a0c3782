#include "kestrel/platform/mac/tests/TestHeap.h"

#include "gc/GCHeap.h"

void StartTestHeap()
{
    GCHeapSettings s;
    s.initialSize = 32;
    GCHeap::createInstance(s);
}

size_t StopTestHeap() { return GCHeap::destroyInstance(); }
