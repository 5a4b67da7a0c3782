#include "vm/core/Sampler.h"

#include <cstring>

#include "gc/GC.h"
#include "gc/GCHeap.h"
#include "vm/builtins/String.h"
#include "vm/builtins/VMPlatform.h"
#include "vm/core/AvmCore.h"
#include "vm/core/CallStackEntry.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/MethodFrame.h"
#include "vm/core/SampleTimer.h"

namespace corvex {

namespace {

constexpr uint32_t kInitialTableCapacity = 1024;
constexpr uint32_t kNameListCapacity = 128;
constexpr size_t kHeaderSize = 16;  // time, kind, depth
constexpr size_t kObjectFieldsSize = 32;  // id, address, type word, size
constexpr size_t kDeletionSize = 32;      // time, kind, padding, id, size

// The pseudo frames of the core's own work, registered in this order.
const char* const kCoreFrameNames[] = {"XML",      "Array",    "Date",     "[mark]",    "[sweep]",
                                       "[reap]",   "[generate]", "[verify]", "[newclass]", "[activation-object]"};

uint64_t performanceMicros(void*) {
    const uint64_t c = getPerformanceCounter(), f = getPerformanceFrequency();
    // counter x 10^6 / frequency, without overflowing for long uptimes
    return c / f * 1000000u + c % f * 1000000u / f;
}

template <class T> void put(uint8_t* p, T v) { std::memcpy(p, &v, sizeof v); }
template <class T> T get(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

size_t stackRecordSize(uint32_t depth) { return kHeaderSize + size_t(depth) * sizeof(Sampler::StackElement); }

}  // namespace

Sampler::Sampler(AvmCore* c)
    : GCRoot(c->getGC()), core(c), pseudoFrameNames(c->getGC(), kNameListCapacity), clock_(performanceMicros) {
    if (!ids.init(kInitialTableCapacity) || !recordSlots.init(kInitialTableCapacity))
        GCHeap::instance()->abortOutOfMemory();
    // Registration comes last, so that a construction cut short leaves no observer behind.
    MemoryObserver::attach(this);
}

Sampler::~Sampler() {
    // Also when disabled meanwhile: the tick thread writes into this object.
    releaseBuffer();
    SampleTimer::stop(timer);
    timer = nullptr;
    if (samplingNow) setSamplingNow(false);
    if (EnterFrame* frame = EnterFrame::current())
        if (GC* gc = frame->gc)
            if (gc->getMemoryObserver() == static_cast<MemoryObserver*>(this)) gc->setMemoryObserver(nullptr);
    ids.destroy();
    recordSlots.destroy();
    pseudoFrameNames.destroy();
}

// ---- pseudo-frame names

void Sampler::initSampling() {
    if (!enabled) return;
    for (const char* name : kCoreFrameNames) addName(core->internConstantStringLatin1(name));
    if (autoStart) startSampling();
}

void Sampler::configure(bool on, bool start) {
    enabled = on;
    autoStart = start;
}

// The caller's text may not outlive the call: the name gets its own copy.
void Sampler::addPseudoFrameName(const char* name) {
    if (!enabled) return;
    if (String* s = core->internStringUTF8(name)) addName(s);
}

void Sampler::addName(String* s) {
    if (pseudoFrameNames.indexOf(s) < 0) pseudoFrameNames.add(s);
}

String* Sampler::lookupPseudoFrameName(const char* name) {
    // Native code asks for the same few names, as literals, again and again (an Array's
    // construction does): an answer is kept by the text's address, and checked against it.
    RecentName& recent = recentNames_[(reinterpret_cast<uintptr_t>(name) >> 3) % kRecentNames];
    String* s = recent.text == name && recent.name && recent.name->equalsLatin1(name) ? recent.name : nullptr;
    if (!s) {
        s = core->findInternedStringUTF8(name);
        // An interned string that was never registered is no pseudo frame.
        if (!s || pseudoFrameNames.indexOf(s) < 0) return nullptr;
        // Registered names stay (the list holds them) for the sampler's life.
        recent = {name, s};
    }
    sampleCheck();
    return s;
}

// ---- states

void Sampler::setSamplingNow(bool on) {
    // Counted only on a change: stopping a sampler that does not sample changes nothing.
    if (on != samplingNow) core->noteSampling(on);
    samplingNow = on;
    GC* gc = core->getGC();
    if (gc->getAttachedCore() == static_cast<GCAttachedCore*>(core)) gc->setSamplingCore(on ? core : nullptr);
}

void Sampler::startSampling() {
    if (!enabled || samplingNow) return;
    if (!samples) {
        const uint32_t smallest = largestBuffer_ < kSmallestBuffer ? largestBuffer_ : kSmallestBuffer;
        for (uint32_t size = largestBuffer_; size >= smallest && size > 0; size /= 2) {
            bufferSize = size;
            samples = static_cast<uint8_t*>(platformAlloc(size));
            if (samples) break;
        }
        if (!samples) {
            bufferSize = 0;
            autoStart = false;
            enabled = false;
            return;
        }
        current = samples;
    }
    setSamplingNow(true);
    lastCheckMicros = now();
    if (!timer && tickThreadEnabled_) timer = SampleTimer::start(1, &takeSampleFlag);
}

void Sampler::releaseBuffer() {
    platformFree(samples);
    samples = current = lastRecord = nullptr;
    bufferSize = 0;
    numSamples = 0;
    lastCheckMicros = 0;
    // Its entries point into the buffer just released.
    recordSlots.destroy();
    generation++;
}

void Sampler::stopSampling() {
    if (!enabled) return;
    releaseBuffer();
    SampleTimer::stop(timer);
    timer = nullptr;
    setSamplingNow(false);
}

void Sampler::pauseSampling() {
    if (!enabled || !samplingNow) return;
    setSamplingNow(false);
}

void Sampler::clearSamples() {
    current = samples;
    lastRecord = nullptr;
    recordSlots.destroy();
    numSamples = 0;
    lastCheckMicros = 0;
    generation++;
}

// ---- writing records

bool Sampler::ensureSpace() {
    if (!samples) return false;
    const uint32_t depth = core->callStack ? uint32_t(core->callStack->depth) : 0;
    const size_t worst = depth ? (size_t(depth) * sizeof(StackElement) + 64) | 16 : 80;
    if (worst <= bufferSize - size_t(current - samples)) return true;
    stopSampling();
    return false;
}

// The depth word and one element per entry, innermost first. Returns the end.
uint8_t* Sampler::writeStack(uint8_t* p, uint32_t depth) const {
    uint8_t* depthWord = p;
    p += 4;
    uint32_t n = 0;
    for (const CallStackEntry* e = core->callStack; e && n < depth; e = e->next, n++) {
        StackElement el{};
        if (e->functionId) {
            el.method = 1;
            el.name = e->functionId;
        } else {
            el.method = reinterpret_cast<uintptr_t>(e->method);
            el.name = reinterpret_cast<uintptr_t>(e->name);
            el.file = e->file;
        }
        el.line = e->line;
        std::memcpy(p, &el, sizeof el);
        p += sizeof el;
    }
    put<uint32_t>(depthWord, n);
    return p;
}

void Sampler::takeSample() {
    if (!samplingNow) return;
    const uint64_t t = now();
    const uint64_t since = t >= lastCheckMicros ? t - lastCheckMicros : 0;
    if (takeSampleFlag.load(std::memory_order_relaxed) && core->callStack) {
        uint64_t n = lastCheckMicros ? since / 1000 : 1;
        if (n == 0) n = 1;
        for (uint64_t k = n; k >= 1; k--) {
            if (!ensureSpace()) break;
            uint64_t at = t - (k - 1) * 1000;
            if (at == 0) at = now();
            put<uint64_t>(current, at);
            put<uint32_t>(current + 8, kStackSample);
            current = writeStack(current + 12, uint32_t(core->callStack->depth));
            numSamples++;
        }
    }
    takeSampleFlag.store(0, std::memory_order_relaxed);
    lastCheckMicros = t - since % 1000;
}

void Sampler::putTable(ScriptValueVisitedSet& table, uintptr_t key, uintptr_t value) {
    if (!ScriptValueVisitedSet::Put(&table, key, value)) GCHeap::instance()->abortOutOfMemory();
}

void Sampler::removeFromTable(ScriptValueVisitedSet& table, ScriptValueVisitedSet::Slot* slot) {
    table.remove(slot);
    // A failed shrink leaves the table as it was; none is tried while the heap aborts.
    GCHeap* heap = GCHeap::instance();
    if (!heap || heap->getStatus() != kMemoryAbort) table.shrinkIfSparse();
}

uint64_t Sampler::recordAllocation(const void* item, size_t size, bool force) {
    if (!samplingNow || !(samplingAllAllocs || force) || !ensureSpace()) return 0;
    lastRecord = current;
    put<uint64_t>(current, now());
    put<uint32_t>(current + 8, kAllocationSample);
    uint8_t* p = writeStack(current + 12, core->callStack ? uint32_t(core->callStack->depth) : 0);
    const uint64_t id = nextId++;
    putTable(ids, reinterpret_cast<uintptr_t>(item), uintptr_t(id));
    put<uint64_t>(p, id);
    put<uintptr_t>(p + 8, reinterpret_cast<uintptr_t>(item));
    put<uintptr_t>(p + 16, kRawAllocationType);
    put<uint64_t>(p + 24, size);
    current = p + kObjectFieldsSize;
    numSamples++;
    return id;
}

void Sampler::onAllocation(const void* item, size_t size) {
    // Tested here too: an attached sampler that does not sample is told of every allocation.
    if (enabled && samplingNow) recordAllocation(item, size, false);
}

Toplevel* Sampler::runningToplevel() const {
    for (const MethodFrame* f = core->currentMethodFrame; f; f = f->next())
        if (MethodEnv* env = f->env()) return env->toplevel();
    return nullptr;
}

void Sampler::onNewObject(const void* object, uintptr_t typeWord) {
    if (!enabled || !samplingNow) return;
    // The object's allocation record, written last; when raw allocations are not
    // recorded one is written now. A record found at lastRecord then may be that of an
    // earlier block at this address, already freed, whose id is gone.
    uint8_t* r = lastRecord;
    auto fieldsOf = [](uint8_t* rec) { return rec + stackRecordSize(get<uint32_t>(rec + 12)); };
    if (!samplingAllAllocs || !r || get<uint32_t>(r + 8) != kAllocationSample ||
        get<uintptr_t>(fieldsOf(r) + 8) != reinterpret_cast<uintptr_t>(object)) {
        if (!recordAllocation(object, 0, true)) return;
        r = lastRecord;
    }
    // Rewritten in place: the record keeps its stack (that of the allocation), so
    // that its length and the records after it stay as they are.
    uint8_t* fields = fieldsOf(r);
    put<uint64_t>(r, now());
    put<uint32_t>(r + 8, kNewObjectSample);
    putTable(recordSlots, reinterpret_cast<uintptr_t>(object), reinterpret_cast<uintptr_t>(fields + 8));
    // Strings and namespaces carry the toplevel of the running code with their tag, so
    // that the profiler can tell which movie made them; without script code running the
    // word keeps its tag alone.
    if (typeWord == kStringTypeTag || typeWord == kNamespaceTypeTag) typeWord |= reinterpret_cast<uintptr_t>(runningToplevel());
    put<uintptr_t>(fields + 16, typeWord);
}

void Sampler::onDeallocation(const void* item, size_t size) {
    // No buffer and no recorded object (a sampler that does not sample): nothing to look up.
    if (!samples && ids.liveEntries() == 0) return;
    const uintptr_t key = reinterpret_cast<uintptr_t>(item);
    ScriptValueVisitedSet::Slot* idSlot = ids.find(key);
    if (idSlot && samples) {
        if (ensureSpace()) {
            put<uint64_t>(current, now());
            put<uint32_t>(current + 8, kDeletionSample);
            put<uint32_t>(current + 12, 0);
            put<uint64_t>(current + 16, uint64_t(idSlot->value));
            put<uint64_t>(current + 24, size);
            current += kDeletionSize;
            numSamples++;
        }
    }
    if (samples) {
        if (ScriptValueVisitedSet::Slot* s = recordSlots.find(key)) {
            put<uintptr_t>(reinterpret_cast<uint8_t*>(s->value), 0);
            removeFromTable(recordSlots, s);
        }
    }
    if (idSlot) removeFromTable(ids, idSlot);
}

// ---- reading

void Sampler::readSample(const uint8_t*& cursor, Sample& out) const {
    decodeRecord(cursor, out);
    // An object the collector already finalized is reported as gone.
    const uintptr_t address = reinterpret_cast<uintptr_t>(out.address);
    if (address && (out.typeWord & kTypeTagMask) != kRawAllocationType &&
        !(gcStateOf(out.address) & kGCFinalizeBit))
        out.address = nullptr;
}

void Sampler::decodeRecord(const uint8_t*& cursor, Sample& out) {
    const uint8_t* p = cursor;
    out = Sample{};
    out.micros = get<uint64_t>(p);
    out.kind = get<uint32_t>(p + 8);
    if (out.kind == kDeletionSample) {
        out.id = get<uint64_t>(p + 16);
        out.size = get<uint64_t>(p + 24);
        cursor = p + kDeletionSize;
        return;
    }
    out.depth = get<uint32_t>(p + 12);
    out.stack = reinterpret_cast<const StackElement*>(p + kHeaderSize);
    p += stackRecordSize(out.depth);
    if (out.kind == kStackSample) {
        cursor = p;
        return;
    }
    out.id = get<uint64_t>(p);
    out.address = reinterpret_cast<const void*>(get<uintptr_t>(p + 8));
    out.typeWord = get<uintptr_t>(p + 16);
    out.size = get<uint64_t>(p + 24);
    cursor = p + kObjectFieldsSize;
}

// ---- collector hook

void Sampler::presweep() {
    if (!samples) return;
    GC* gc = core->getGC();
    for (const uint8_t* p = samples; p < current;) {
        Sample s;
        decodeRecord(p, s);  // no need to visit the recorded objects themselves
        if (s.kind != kNewObjectSample) continue;
        const void* type = reinterpret_cast<const void*>(s.typeWord & ~kTypeTagMask);
        // Marking each type once (it is queued after the first) keeps the mark
        // stack as small as the number of distinct types.
        if (type && !GC::isMarked(type)) gc->markItem(type);
    }
    if (gc->markStackOverflowed()) stopSampling();
}

}  // namespace corvex
