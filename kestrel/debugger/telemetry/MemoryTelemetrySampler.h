#pragma once
// The sampler of a machine whose telemetry asks for allocation traces: it
// samples time like its base and also watches the machine's collector. Script
// objects, strings, namespaces and named player memory are announced with their
// type, size and the call stack that made them (as a stack id, each stack sent
// once), then their size changes and their release; with all-allocation traces
// every allocation of at least a threshold is announced as an internal object.
#include <cstdint>
#include <vector>

#include "gc/GCRoot.h"
#include "gc/MemoryObserver.h"
#include "kestrel/debugger/telemetry/TelemetrySampler.h"

namespace corvex {
class Toplevel;
}  // namespace corvex

class MemoryTelemetrySampler : public TelemetrySampler, public corvex::MemoryObserver, public corvex::GCCallback {
public:
    static constexpr uint32_t kMaxEvents = 1000;
    static constexpr uint32_t kNameLength = 32;  // with the terminator
    static constexpr uint32_t kChunkWords = 300000;
    // The first words of the newest chunk hold the stack being captured.
    static constexpr uint32_t kScratchWords = kMaxFrames + 1;
    static constexpr uint32_t kTableCapacity = 1024;
    static constexpr uint32_t kDefaultThreshold = 1024;
    static constexpr int kObserverKind = corvex::MemoryObserver::kTelemetryKind;

    enum EventKind : uint32_t { kObjectCreated = 0, kSizeUpdate = 1, kInternalAllocation = 2, kNamedItem = 3 };
    // Low bits of a created object's type word: a script object's is its VTable.
    enum : uintptr_t { kStringType = 1, kNamespaceType = 2, kTypeTagMask = 7 };

    struct Event {
        uint32_t kind;
        // Released before its creation went out: the release follows it.
        bool released;
        union {
            uintptr_t type;
            char name[kNameLength];
        };
        uint64_t address;
        uint32_t size;
        uint32_t stackId;
        uint64_t time;
        uint64_t releaseTime;
    };
    struct EventBuffer {
        Event events[kMaxEvents];
        uint32_t count;
    };

    // Becomes the collector's observer when it has none; both traces off.
    explicit MemoryTelemetrySampler(corvex::AvmCore* core);
    ~MemoryTelemetrySampler() override;

    void StartAllocationTraces(::Telemetry* session);
    void StartAllGCTraces(::Telemetry* session, uint32_t threshold);
    void StopAllocationTraces();
    // While script-object traces run: the bytes allocated (less those released)
    // until the window ends are added to *counter.
    void BeginAttribution(uint64_t* counter);
    void EndAttribution();
    // Sends the buffered events, then the new method names and stacks.
    void FlushMemoryEvents();

    void Stop() override;
    void Flush() override;
    void TakeSample() override;
    uint64_t MemoryUse() override;

    bool AllocationTracesActive() const { return allocationTracesActive_; }
    bool AllGCTracesActive() const { return allGCTracesActive_; }
    uint32_t Threshold() const { return threshold_; }
    const EventBuffer* Events() const { return events_; }
    uint32_t StackCount() const { return nextStackId_ - 1; }

    // corvex::MemoryObserver
    int kind() override { return kObserverKind; }
    void onAllocation(const void* item, size_t size) override;
    void onDeallocation(const void* item, size_t size) override;
    void onNewObject(const void* object, uintptr_t typeWord) override;
    void onTableResized(const void* subject) override;
    void onTableAttached(const void* owner, const void* block) override;
    void onCategorizedAllocation(const void* object, const char* category, size_t size) override;

    // corvex::GCCallback: creations go out while their objects still exist.
    void presweep() override { FlushMemoryEvents(); }
    void prereap() override { FlushMemoryEvents(); }
    void prereap(void*) override { FlushMemoryEvents(); }

private:
    bool Busy() const { return inEvent_ || inSamplerFlush_ || inTakeSample_; }
    void RecordEvent(EventKind kind, uintptr_t address, uint32_t size, uintptr_t type, const char* name);
    // The stack id of the running script stack (0: none), storing and numbering a new
    // one; false when no chunk could be had for it.
    bool CaptureStackId(uint32_t* stackId);
    bool NewChunk();
    void SendStackStore();
    // "[object Name]", "[class String]"...; empty when the type is not known.
    static void DescribeType(uintptr_t type, char* out, size_t size);
    // What the object at the address uses now, asked as its type says.
    static uint32_t BytesUsed(uintptr_t type, uintptr_t address);
    // The size of the collector's block that holds the object.
    static uint32_t BlockSize(uintptr_t address);
    corvex::Toplevel* RunningToplevel() const;
    // A creation still buffered for the address, newest first.
    Event* PendingCreation(uintptr_t address);
    void WriteCreation(const Event& e, const char* type);

    EventBuffer* events_ = nullptr;
    bool inEvent_ = false;
    bool inMemoryFlush_ = false;
    bool inSamplerFlush_ = false;
    bool inTakeSample_ = false;
    // Created objects and named items: their pending event, or a sent mark with their kind.
    OpenHashIdentityTable tracked_{kTableCapacity};
    OpenHashIdentityTable ownedBlocks_{kTableCapacity};
    // Large allocations: the address itself while its event is buffered, then a sent mark.
    OpenHashIdentityTable internalAllocations_{kTableCapacity};
    OpenHashIdentityTable attribution_{kTableCapacity};
    bool allocationTracesActive_ = false;
    bool allGCTracesActive_ = false;
    uint32_t threshold_ = kDefaultThreshold;
    std::vector<uint32_t*> chunks_;
    uint32_t* storeEnd_ = nullptr;
    uint32_t* sentPosition_ = nullptr;
    OpenHashStackTable stackIds_{kTableCapacity};
    uint32_t nextStackId_ = 1;
    uint64_t* attributionCounter_ = nullptr;
};
