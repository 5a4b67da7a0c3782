/*
 * Turns the garbage collector's reports of new, resized and freed memory into telemetry records.
 * Creations wait in a fixed event buffer; tracked_ maps an address to its waiting event and, after
 * FlushMemoryEvents has written it, to a sent mark with the type tag. A release is noted in the
 * event if that is still waiting, and written at once if not. Events carry a stack id, and each
 * distinct call stack is stored once in malloc'd chunks. Flags set around the sampler's own work
 * keep its allocations out of the trace.
 */
#include "kestrel/debugger/telemetry/MemoryTelemetrySampler.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gc/GC.h"
#include "gc/GCBlock.h"
#include "kestrel/debugger/telemetry/Telemetry.h"
#include "kestrel/debugger/telemetry/TelemetrySamplerRecords.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/MethodFrame.h"
#include "vm/core/ScriptObject.h"
#include "vm/core/Traits.h"
#include "vm/core/VTable.h"
#include "vm/exec/Namespace.h"

namespace {

// A table value that says the creation went out; the low bits keep the type tag
// (a pending value is an event's address, never this high).
constexpr uint64_t kSent = ~uint64_t(0) << 3;
// The three tag bits are masked off first, so a sent mark is recognised with any tag.
bool IsSent(uint64_t value) { return (value & ~uint64_t(7)) == kSent; }
// Marks a sent item known only by a category name. onTableResized passes over it, since there is
// no typed object to ask for a size.
constexpr uint64_t kNamedItemTag = 3;

constexpr char kInternalObject[] = "[Internal Object]";

// Reports a visited object's blocks back to the sampler as owned.
class OwnedBlockReporter : public corvex::OwnedBlockVisitor {
public:
    explicit OwnedBlockReporter(corvex::MemoryObserver* observer) : observer_(observer) {}
    // The flush calls this through visitOwnedBlocks, after it has marked the owner as sent;
    // onTableAttached ignores owners that are not.
    void block(const void* owner, const void* block) override { observer_->onTableAttached(owner, block); }

private:
    corvex::MemoryObserver* observer_;
};

}  // namespace

MemoryTelemetrySampler::MemoryTelemetrySampler(corvex::AvmCore* core)
    : TelemetrySampler(core), corvex::GCCallback(core->getGC()) {
    corvex::GC* gc = core->getGC();
    // The collector has one observer slot. If another observer holds it, this one leaves it alone
    // and gets no reports.
    if (!gc->getMemoryObserver()) gc->setMemoryObserver(this);
}

MemoryTelemetrySampler::~MemoryTelemetrySampler() {
    allGCTracesActive_ = false;
    StopAllocationTraces();
    TelemetrySampler::Stop();
    corvex::GC* gc = Core()->getGC();
    // The collector holds a plain pointer, so it has to be cleared before this object goes, but
    // not if the slot belongs to another observer.
    if (gc->getMemoryObserver() == static_cast<corvex::MemoryObserver*>(this)) gc->setMemoryObserver(nullptr);
}

// ---- switches

void MemoryTelemetrySampler::StartAllocationTraces(::Telemetry* session) {
    AdoptSession(session);
    // A second start only adopts the session; the buffer and the tables stay as they are.
    if (allocationTracesActive_) return;
    auto* buffer = static_cast<EventBuffer*>(std::malloc(sizeof(EventBuffer)));
    auto* chunk = static_cast<uint32_t*>(std::malloc(kChunkWords * sizeof(uint32_t)));
    // Tracing needs both blocks. If either fails, the other is freed (free accepts null) and
    // tracing stays off.
    if (!buffer || !chunk) {
        std::free(buffer);
        std::free(chunk);
        return;
    }
    buffer->count = 0;
    events_ = buffer;
    chunks_.push_back(chunk);
    // The first kScratchWords of a chunk are working space for the stack being captured; stored
    // stacks begin after them.
    storeEnd_ = sentPosition_ = chunk + kScratchWords;
    attributionCounter_ = nullptr;
    allocationTracesActive_ = true;
}

// Sets only the filter for internal allocations. RecordEvent still drops every event until
// StartAllocationTraces has run.
void MemoryTelemetrySampler::StartAllGCTraces(::Telemetry* session, uint32_t threshold) {
    AdoptSession(session);
    allGCTracesActive_ = true;
    threshold_ = threshold;
}

// Events still in the buffer are dropped, not sent. This can run in the middle of a flush or a
// capture, which is why those test events_ or the return value afterwards.
void MemoryTelemetrySampler::StopAllocationTraces() {
    if (!allocationTracesActive_) return;
    allocationTracesActive_ = false;
    // Waiting entries point into events_, so the table is emptied before the buffer is freed.
    tracked_.Clear();
    ownedBlocks_.Clear();
    attribution_.Clear();
    // Its keys are stacks in the chunks freed below.
    stackIds_.Clear();
    std::free(events_);
    events_ = nullptr;
    for (uint32_t* chunk : chunks_) std::free(chunk);
    chunks_.clear();
    storeEnd_ = sentPosition_ = nullptr;
    attributionCounter_ = nullptr;
}

// Until EndAttribution, allocations are added to *counter and not recorded, and freeing one of
// them takes its size off again: 64 and 32 bytes allocated and the 32 freed leave 64. The counter
// belongs to the caller and must stay valid until then.
void MemoryTelemetrySampler::BeginAttribution(uint64_t* counter) {
    if (!allocationTracesActive_) return;
    attribution_.Clear();
    attributionCounter_ = counter;
}

void MemoryTelemetrySampler::EndAttribution() {
    if (!allocationTracesActive_) return;
    attribution_.Clear();
    attributionCounter_ = nullptr;
}

// ---- the base sampler's work, which the traces must not see

void MemoryTelemetrySampler::Stop() {
    TelemetrySampler::Stop();
    StopAllocationTraces();
    allGCTracesActive_ = false;
    // StopAllocationTraces leaves this table alone, so it is emptied here.
    internalAllocations_.Clear();
}

void MemoryTelemetrySampler::Flush() {
    // Keeps a flush from starting inside itself. The flag also makes FlushMemoryEvents leave out
    // the name map and the stack store.
    if (inSamplerFlush_) return;
    inSamplerFlush_ = true;
    TelemetrySampler::Flush();
    inSamplerFlush_ = false;
}

void MemoryTelemetrySampler::TakeSample() {
    // The old value is put back, so an inner sample does not clear the flag of the outer one.
    const bool nested = inTakeSample_;
    inTakeSample_ = true;
    TelemetrySampler::TakeSample();
    inTakeSample_ = nested;
}

uint64_t MemoryTelemetrySampler::MemoryUse() {
    // Adds only the part by which this class is larger than its base.
    uint64_t bytes = TelemetrySampler::MemoryUse() + (sizeof(*this) - sizeof(TelemetrySampler));
    if (events_) bytes += sizeof(EventBuffer);
    bytes += uint64_t(chunks_.size()) * kChunkWords * sizeof(uint32_t) + chunks_.capacity() * sizeof(uint32_t*);
    const uint64_t slots = uint64_t(tracked_.Capacity()) + ownedBlocks_.Capacity() + internalAllocations_.Capacity() +
                           attribution_.Capacity() + stackIds_.Capacity();
    // Counts 16 bytes for each table slot, used or not.
    return bytes + 16 * slots;
}

// ---- recording

void MemoryTelemetrySampler::RecordEvent(EventKind kind, uintptr_t address, uint32_t size, uintptr_t type,
                                         const char* name) {
    // 1. Nothing the sampler does for itself is traced.
    if (!allocationTracesActive_ || Busy()) return;
    inEvent_ = true;
    if (events_->count == kMaxEvents) FlushMemoryEvents();
    // FlushMemoryEvents does nothing when a flush is already running. The buffer is then still
    // full, and the event is dropped.
    if (events_->count == kMaxEvents) {
        inEvent_ = false;
        return;
    }
    // Built in a local and copied into its slot at the end, so no slot is held while the stack is
    // captured.
    Event e{};
    e.time = Session() ? Session()->GetTime() : 0;
    // 4. A collection inside the capture may flush the buffer; the slot is taken after it.
    if (!CaptureStackId(&e.stackId) || !events_) {
        inEvent_ = false;
        return;
    }
    // 5. Strings and namespaces are named through the running code's classes.
    const uintptr_t tag = type & kTypeTagMask;
    if (kind == kObjectCreated && (tag == kStringType || tag == kNamespaceType))
        type = reinterpret_cast<uintptr_t>(RunningToplevel()) | tag;
    e.kind = kind;
    e.address = address;
    e.size = size;
    if (name) {
        std::strncpy(e.name, name, kNameLength - 1);
        // strncpy writes no terminator when the name fills the space.
        e.name[kNameLength - 1] = 0;
    } else {
        e.type = type;
    }
    Event* slot = &events_->events[events_->count++];
    *slot = e;
    // 6. An earlier object whose release was never seen gets the size of what is there now.
    if (kind == kObjectCreated || kind == kNamedItem) {
        auto* entry = tracked_.Find(address);
        // Only a waiting value is an event's address. A sent mark must not be used as a pointer.
        if (kind == kObjectCreated && entry && !IsSent(entry->value)) {
            auto* earlier = reinterpret_cast<Event*>(entry->value);
            if (earlier->kind == kObjectCreated && earlier->size == 0) earlier->size = BytesUsed(type, address);
        }
        // Replaces an older entry for a reused address. The flush then sees that the older event
        // no longer owns it.
        tracked_.Put(address, reinterpret_cast<uint64_t>(slot));
    }
    inEvent_ = false;
}

// Turns the current call stack into an id, the same for equal stacks. A stack is stored as its
// length followed by its method ids, so three frames take four words. Returns false only when no
// new chunk could be had, and tracing has then been stopped.
bool MemoryTelemetrySampler::CaptureStackId(uint32_t* stackId) {
    const uint32_t count = ReadCallStack(StackScratch(), kMaxFrames);
    const uint32_t n = std::min(count, kMaxFrames);
    // An empty stack gets id 0 and is not stored.
    if (n == 0) {
        *stackId = 0;
        return true;
    }
    uint32_t* scratch = chunks_.back();
    scratch[0] = n;
    for (uint32_t i = 0; i < n; i++) scratch[i + 1] = MethodId(StackScratch()[i]);
    // The ids fill words 1 to kMaxFrames, so this overwrites the last frame kept, to show that
    // more followed.
    if (count > kMaxFrames) scratch[kMaxFrames] = kTruncatedFrameId;
    // Looks up by content: the scratch copy finds an equal stack stored elsewhere.
    if (const auto* known = stackIds_.Find(reinterpret_cast<uintptr_t>(scratch))) {
        *stackId = static_cast<uint32_t>(known->value);
        return true;
    }
    // NewChunk moves both positions to the new chunk, so stacks not yet sent from the old one have
    // to go out first.
    if (storeEnd_ + n + 1 > chunks_.back() + kChunkWords) {
        SendNameMap();
        SendStackStore();
        if (!NewChunk()) {
            StopAllocationTraces();
            return false;
        }
    }
    // `scratch` still points into the old chunk after a change. That works because old chunks are
    // kept until the traces stop.
    std::memcpy(storeEnd_, scratch, (n + 1) * sizeof(uint32_t));
    *stackId = nextStackId_++;
    // The key must be the stored copy, because the next capture overwrites the scratch words.
    stackIds_.Put(reinterpret_cast<uintptr_t>(storeEnd_), *stackId);
    storeEnd_ += n + 1;
    return true;
}

bool MemoryTelemetrySampler::NewChunk() {
    auto* chunk = static_cast<uint32_t*>(std::malloc(kChunkWords * sizeof(uint32_t)));
    if (!chunk) return false;
    // The stack being stored is still in the old chunk's scratch words.
    std::memcpy(chunk, chunks_.back(), kScratchWords * sizeof(uint32_t));
    // The old chunk is not freed, since keys in stackIds_ point into it.
    chunks_.push_back(chunk);
    storeEnd_ = sentPosition_ = chunk + kScratchWords;
    return true;
}

void MemoryTelemetrySampler::SendStackStore() {
    // Only the words added since the last call are sent. Both positions are null once the traces
    // have stopped, and nothing is read then.
    if (!sentPosition_ || storeEnd_ == sentPosition_) return;
    if (Session() && Session()->IsSessionOpen())
        Session()->WriteValue(".memory.stackIdMap", sentPosition_, static_cast<uint32_t>(storeEnd_ - sentPosition_));
    sentPosition_ = storeEnd_;
}

corvex::Toplevel* MemoryTelemetrySampler::RunningToplevel() const {
    // Goes outward from the innermost frame and takes the first that has an environment; returns
    // null if there is none.
    for (corvex::MethodFrame* f = Core()->currentMethodFrame; f; f = f->next())
        if (corvex::MethodEnv* env = f->env()) return env->toplevel();
    return nullptr;
}

// ---- describing

void MemoryTelemetrySampler::DescribeType(uintptr_t type, char* out, size_t size) {
    // Stays empty when the type cannot be named, and WriteCreation then puts "[Unknown]" in its
    // place.
    out[0] = 0;
    switch (type & kTypeTagMask) {
    case 0: {
        // Tag 0 leaves the word unchanged, so it can be used as the vtable pointer directly.
        const auto* vtable = reinterpret_cast<const corvex::VTable*>(type);
        const corvex::String* name = vtable && vtable->traits ? vtable->traits->name() : nullptr;
        if (!name) return;
        corvex::StringUTF8Buffer text(name);
        std::snprintf(out, size, "[object %s]", text.c_str());
        return;
    }
    // The builtin classes' own names.
    case kStringType:
        std::snprintf(out, size, "[class String]");
        return;
    case kNamespaceType:
        std::snprintf(out, size, "[class Namespace]");
        return;
    default:
        return;
    }
}

uint32_t MemoryTelemetrySampler::BytesUsed(uintptr_t type, uintptr_t address) {
    if (!address) return 0;
    // Only the tag decides how the address is read, so a caller may pass the bare tag. The address
    // must hold a live object of that kind.
    switch (type & kTypeTagMask) {
    case 0:
        return static_cast<uint32_t>(reinterpret_cast<const corvex::ScriptObject*>(address)->bytesUsed());
    case kStringType:
        return static_cast<uint32_t>(reinterpret_cast<const corvex::String*>(address)->bytesUsed());
    case kNamespaceType:
        return static_cast<uint32_t>(reinterpret_cast<const corvex::Namespace*>(address)->bytesUsed());
    default:
        return BlockSize(address);
    }
}

uint32_t MemoryTelemetrySampler::BlockSize(uintptr_t address) {
    const void* p = reinterpret_cast<const void*>(address);
    // Large objects keep their size in a block header of their own; the others are sized through
    // gcSizeOf.
    return corvex::gcIsLargeObject(p) ? corvex::gcLargeBlockOf(p)->usableSize : corvex::gcSizeOf(p);
}

// ---- flushing

MemoryTelemetrySampler::Event* MemoryTelemetrySampler::PendingCreation(uintptr_t address) {
    if (!events_) return nullptr;
    // Searches from the newest event, because an address may occur more than once after reuse.
    // Size updates are skipped, since they create nothing.
    for (uint32_t i = events_->count; i-- > 0;) {
        Event& e = events_->events[i];
        if (e.address == address && e.kind != kSizeUpdate) return &e;
    }
    return nullptr;
}

void MemoryTelemetrySampler::WriteCreation(const Event& e, const char* type) {
    ::Telemetry* session = Session();
    if (!session || !session->IsSessionOpen()) return;
    TlmMemoryRecord created(TlmMemoryRecord::Kind::kAllocation, e.time, double(e.address), e.size, e.stackId,
                            type[0] ? type : "[Unknown]");
    session->WriteValue(".memory.newObject", &created, false);
    // An object freed before the flush gets both records here, creation first, each with its own
    // time.
    if (!e.released) return;
    TlmMemoryRecord released(TlmMemoryRecord::Kind::kDeallocation, e.releaseTime, double(e.address));
    session->WriteValue(".memory.deleteObject", &released, false);
}

void MemoryTelemetrySampler::FlushMemoryEvents() {
    if (!events_ || events_->count == 0 || !Core() || inMemoryFlush_) return;
    inMemoryFlush_ = true;
    // Restored at the end and not simply cleared, because RecordEvent calls this with the flag
    // already set.
    const bool savedInEvent = inEvent_;
    inEvent_ = true;
    ::Telemetry* session = Session();
    const bool open = session && session->IsSessionOpen();
    OwnedBlockReporter reporter(this);
    char description[256];
    // Writing may release objects (and so rehash the tables), or stop the traces.
    for (uint32_t i = 0; events_ && i < events_->count; i++) {
        Event& e = events_->events[i];
        const uintptr_t key = static_cast<uintptr_t>(e.address);
        // True only while the table still points at this very event. After a release or a reuse of
        // the address, the object must not be read through its old type.
        auto pending = [&] {
            auto* entry = tracked_.Find(key);
            return entry && entry->value == reinterpret_cast<uint64_t>(&e) ? entry : nullptr;
        };
        switch (e.kind) {
        case kObjectCreated: {
            // A released object's size was settled when it went.
            const bool settled = e.size != 0 || e.released;
            if (!settled) e.size = pending() ? BytesUsed(e.type, key) : BlockSize(key);
            DescribeType(e.type, description, sizeof description);
            WriteCreation(e, description);
            // A settled event was either released or replaced by a newer object at the same
            // address, so the table entry is not its to change.
            if (settled) break;
            // Looked up again, because writing the record may have moved or removed the entry.
            auto* entry = pending();
            if (!entry) break;
            // Has to come before visitOwnedBlocks: onTableAttached registers blocks only for
            // owners already marked as sent.
            entry->value = kSent | (e.type & kTypeTagMask);
            if ((e.type & kTypeTagMask) == 0) reinterpret_cast<const corvex::ScriptObject*>(key)->visitOwnedBlocks(reporter);
            break;
        }
        case kSizeUpdate:
            if (open) {
                TlmMemoryRecord update(TlmMemoryRecord::Kind::kReallocation, e.time, double(e.address), e.size,
                                       e.stackId);
                session->WriteValue(".memory.updateObject", &update, false);
            }
            break;
        case kInternalAllocation:
            WriteCreation(e, e.name);
            // From now on a release of this block is written directly and no longer looked for in
            // the buffer.
            if (auto* internal = internalAllocations_.Find(key)) internal->value = kSent;
            break;
        case kNamedItem:
            WriteCreation(e, e.name);
            if (auto* entry = pending()) entry->value = kSent | kNamedItemTag;
            break;
        }
    }
    // events_ is null if a write stopped the traces.
    if (events_) events_->count = 0;
    if (!inSamplerFlush_) {
        SendNameMap();
        SendStackStore();
    }
    inEvent_ = savedInEvent;
    inMemoryFlush_ = false;
}

// ---- the collector's reports

void MemoryTelemetrySampler::onNewObject(const void* object, uintptr_t typeWord) {
    // The size is passed as 0, meaning not known yet; it is filled in by the flush or by the
    // release.
    RecordEvent(kObjectCreated, reinterpret_cast<uintptr_t>(object), 0, typeWord, nullptr);
}

void MemoryTelemetrySampler::onCategorizedAllocation(const void* object, const char* category, size_t size) {
    RecordEvent(kNamedItem, reinterpret_cast<uintptr_t>(object), static_cast<uint32_t>(size), 0, category);
}

void MemoryTelemetrySampler::onAllocation(const void* item, size_t size) {
    if (!(allGCTracesActive_ || attributionCounter_) || Busy()) return;
    const uintptr_t address = reinterpret_cast<uintptr_t>(item);
    // Attribution takes precedence: while a counter is set, nothing is recorded here and the
    // threshold does not apply.
    if (attributionCounter_) {
        *attributionCounter_ += size;
        attribution_.Put(address, size);
        return;
    }
    if (size < threshold_) return;
    RecordEvent(kInternalAllocation, address, static_cast<uint32_t>(size), 0, kInternalObject);
    // The value only has to differ from the sent mark; the waiting event is found by address
    // through PendingCreation.
    internalAllocations_.Put(address, address);
}

void MemoryTelemetrySampler::onDeallocation(const void* item, size_t size) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(item);
    const auto* trackedEntry = tracked_.Find(address);
    const auto* internalEntry = internalAllocations_.Find(address);
    if (!trackedEntry && !internalEntry) {
        if (attributionCounter_) {
            // Takes off the amount that was added for this block, not the size reported now.
            // Blocks allocated before the attribution began are not in the table and change
            // nothing.
            if (const auto* e = attribution_.Find(address)) {
                *attributionCounter_ -= e->value;
                attribution_.Remove(address);
            }
        }
        ownedBlocks_.Remove(address);
        return;
    }
    const bool savedInEvent = inEvent_;
    inEvent_ = true;
    // A creation still buffered is sent first, so that the release follows it.
    Event* pending = nullptr;
    if (trackedEntry && !IsSent(trackedEntry->value)) {
        pending = reinterpret_cast<Event*>(trackedEntry->value);
        // The size is fixed now, because the flush can no longer ask an object that is gone.
        pending->size = static_cast<uint32_t>(size);
    } else if (internalEntry && !IsSent(internalEntry->value)) {
        pending = PendingCreation(address);
    }
    // Removed before anything is written, so the address is free for the next object and a later
    // flush does not take the old one for alive.
    tracked_.Remove(address);
    internalAllocations_.Remove(address);
    ::Telemetry* session = Session();
    const uint64_t now = session ? session->GetTime() : 0;
    if (pending) {
        // Nothing is written yet; the flush sends this release right after the creation.
        pending->released = true;
        pending->releaseTime = now;
    } else if (session && session->IsSessionOpen()) {
        TlmMemoryRecord released(TlmMemoryRecord::Kind::kDeallocation, now, double(address));
        session->WriteValue(".memory.deleteObject", &released, false);
    }
    inEvent_ = savedInEvent;
}

void MemoryTelemetrySampler::onTableResized(const void* subject) {
    if (!allocationTracesActive_ || Busy()) return;
    const uintptr_t address = reinterpret_cast<uintptr_t>(subject);
    const auto* block = ownedBlocks_.Find(address);
    // The collector may name either the object itself or a block that belongs to it, so a block is
    // first traced back to its owner.
    const uintptr_t owner = block ? static_cast<uintptr_t>(block->value) : address;
    const auto* entry = tracked_.Find(owner);
    // An object still waiting needs no update, since its size is read when it is flushed.
    if (entry && IsSent(entry->value) && (entry->value & 7) != kNamedItemTag) {
        RecordEvent(kSizeUpdate, owner, BytesUsed(entry->value & 7, owner), 0, nullptr);
        // Sent at once, so size updates do not wait in the buffer.
        FlushMemoryEvents();
    } else if (block) {
        // The owner is no longer followed as a typed, sent object, so the link to it is dropped.
        ownedBlocks_.Remove(address);
    }
}

void MemoryTelemetrySampler::onTableAttached(const void* owner, const void* block) {
    // Blocks of an owner that is still waiting are not registered here; the flush reports them
    // once the creation has gone out.
    const auto* entry = tracked_.Find(reinterpret_cast<uintptr_t>(owner));
    if (entry && IsSent(entry->value))
        ownedBlocks_.Put(reinterpret_cast<uintptr_t>(block), reinterpret_cast<uintptr_t>(owner));
}
