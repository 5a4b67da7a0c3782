#pragma once
// The page heap that fields' tables and drawing records come from, made once for the process.
#include "gc/GCHeap.h"
#include "gc/GCHeapSettings.h"

inline void EnsurePageHeap()
{
    if (!corvex::GCHeap::instance()) {
        corvex::GCHeapSettings settings;
        settings.initialSize = 16;
        corvex::GCHeap::createInstance(settings);
    }
}
