#pragma once
// The display tree as XML for the profiling tool: one element per node, named after its
// character's kind, with its identity, bounds and state, and its children nested. It only
// reads the tree; the caller keeps the tree from changing meanwhile.
#include "kestrel/platform/host/CoreProfiler.h"

#include <cstdint>

class SObject;

// Each piece goes to `sink` as soon as it is formatted; send failures do not stop the dump.
void DumpDisplayList(const SObject* node, int32_t level, ProfilerClientSink* sink);
