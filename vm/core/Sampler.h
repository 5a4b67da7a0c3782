// The sampling memory profiler's engine: a root of its core's collector and the
// collector's memory observer.
#pragma once

#include <cstdint>

#include "gc/GCRoot.h"
#include "vm/core/ListImpl.h"
#include "vm/core/MemoryObserver.h"
#include "vm/core/PointerTable.h"

namespace corvex {

class AvmCore;
class String;
class VTable;
class PeriodicTimer;

class Sampler : public GCRoot, public MemoryObserver {
public:
    // Puts a new sampler in its idle state and installs it as the observer of the
    // calling thread's current collector when that one has none.
    explicit Sampler(AvmCore* core);
    ~Sampler() override;

    int kind() override { return 1; }
    void onAllocation(const void* item, size_t size) override;
    void onDeallocation(const void* item, size_t size) override;
    void onNewObject(const void* object, uintptr_t typeWord) override;
    void onTableResized(AtomHashtable*) override {}
    void onTableAttached(const void*, AtomHashtable*) override {}
    void onCategorizedAllocation(const void*, const char*, size_t) override {}

    AvmCore* getCore() const { return core; }
    uint64_t getNextObjectId() const { return nextObjectId; }
    uint32_t getSampleCount() const { return sampleCount; }
    bool isSampling() const { return sampling; }
    const PointerTable& getObjectIds() const { return objectIds; }
    const PointerTable& getObjectSampleSlots() const { return objectSampleSlots; }
    uint32_t pseudoFrameNameCount() const { return pseudoFrameNames.length(); }

    bool enabled = true;
    bool autoStart = false;
    bool recordInternalAllocs = false;

private:
    VTable* sampleIteratorType = nullptr;
    VTable* memberNameIteratorType = nullptr;
    AvmCore* core;
    RCList<String*> pseudoFrameNames;
    uint64_t nextObjectId = 1;
    uint64_t samplesGeneration = 0;
    uint8_t* bufferStart = nullptr;
    uint8_t* bufferCursor = nullptr;
    uint8_t* lastObjectSample = nullptr;
    uint64_t lastSampleTime = 0;
    void* samplerCallback = nullptr;
    PeriodicTimer* timerThread = nullptr;
    PointerTable objectIds;
    PointerTable objectSampleSlots;
    int32_t sampleDue = 0;
    uint32_t sampleCount = 0;
    uint32_t bufferSize = 0;
    bool sampling = false;
    bool inCallback = false;
};

}  // namespace corvex
