#include "kestrel/platform/mac/tests/TestHeap.h"

#include "gc/GCHeap.h"

void StartTestHeap()
{
    corvex::GCHeapSettings s;
    s.initialSize = 32;
    corvex::GCHeap::createInstance(s);
}

size_t StopTestHeap() { return corvex::GCHeap::destroyInstance(); }
