#include "vm/core/Sampler.h"

#include "gc/GC.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"

namespace corvex {

Sampler::Sampler(AvmCore* c)
    : GCRoot(c->getGC()), core(c), pseudoFrameNames(c->getGC(), 128), objectIds(1024), objectSampleSlots(1024) {
    objectIds.resize(false);
    objectSampleSlots.resize(false);
    // Registration comes last, so that a construction cut short leaves no observer behind.
    MemoryObserver::attach(this);
}

Sampler::~Sampler() {
    if (EnterFrame* frame = EnterFrame::current())
        if (GC* gc = frame->gc)
            if (gc->getMemoryObserver() == static_cast<MemoryObserver*>(this)) gc->setMemoryObserver(nullptr);
    pseudoFrameNames.destroy();
}

// Samples are written only while sampling runs; starting it (with its buffer and
// interval timer) belongs to the sample recorder.
void Sampler::onAllocation(const void*, size_t) {}
void Sampler::onDeallocation(const void*, size_t) {}
void Sampler::onNewObject(const void*, uintptr_t) {}

}  // namespace corvex
