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

}  // namespace kestrel::testing
