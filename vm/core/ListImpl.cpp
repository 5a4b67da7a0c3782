/*
 * Edits and resizes two families of arrays: traced ones, whose storage belongs to the collector
 * and whose entries are handled by a policy, and plain ones, whose storage comes from the fixed
 * allocator. An edit typically checks the guard, makes room, moves or stores entries, and last
 * writes length and guard as a pair. Growth copies the entries bit for bit into fresh storage,
 * which replaceStorage then installs. Anything that may grow a list can replace its storage, so
 * entry pointers must be taken afterwards.
 */
#include "vm/core/ListImpl.h"

#include <algorithm>
#include <new>

#include "gc/FixedMalloc.h"
#include "gc/GCHeap.h"
#include "gc/RCObject.h"
#include "vm/core/AvmCore.h"
#include "vm/core/CountedRef.h"

#include <unistd.h>

namespace corvex {

// Out of line and never returning, one per kind of list, so that a crash report names
// the damaged kind.
__attribute__((noinline)) void TracedListCheckFailed() {
    // A static text and a bare write need no allocation, which matters when memory is already
    // known to be damaged.
    static const char kWhy[] = "Corrupt list storage: traced list\n";
    (void)!write(STDERR_FILENO, kWhy, sizeof kWhy - 1);
    *reinterpret_cast<volatile uint32_t*>(uintptr_t(0)) = 0xDEADBEEF;
    // Reached only if the store to address zero did not fault; control must not go back to the
    // caller.
    __builtin_trap();
}

__attribute__((noinline)) void DataListCheckFailed() {
    static const char kWhy[] = "Corrupt list storage: data list\n";
    (void)!write(STDERR_FILENO, kWhy, sizeof kWhy - 1);
    *reinterpret_cast<volatile uint32_t*>(uintptr_t(0)) = 0xDEADBEEF;
    __builtin_trap();
}

namespace {

// New capacity for a need of n entries: a quarter more, within 32 bits.
uint32_t grownCapacity(uint32_t n, size_t elementSize, size_t header) {
    // The sum is made in 64 bits so that a huge need shows up as too large instead of wrapping. A
    // need of 5 gives 6, a need of 100 gives 125.
    uint64_t cap = uint64_t(n) + n / 4;
    if (cap == 0 || cap > 0xFFFFFFFFull || cap * elementSize + header > 0xFFFFFFFFull) GCHeap::abortObjectTooLarge();
    return uint32_t(cap);
}

// Stores a storage pointer into a list header, with the barrier when the header sits
// inside a collected object.
void storeStoragePointer(GC* gc, void* headerField, void* value) {
    // A list on the stack or in unmanaged memory, or one without a collector, takes the plain
    // store at the end.
    if (gc && gc->isPointerToGCPage(headerField)) {
        if (const void* container = gc->findBeginning(headerField)) {
            GC::writeBarrier(gc, container, headerField, value);
            return;
        }
    }
    *static_cast<void**>(headerField) = value;
}

}  // namespace

// ---- traced storage

TracedListData* TracedListData::allocate(GC* gc, uint32_t capacity, Kind kind) {
    // Computed in 64 bits so that the limit test sees the true size: 4 entries take 4 * 8 + 16 =
    // 48 bytes.
    uint64_t bytes = uint64_t(capacity) * 8 + kHeader;
    if (bytes > 0xFFFFFFFFull) GCHeap::abortObjectTooLarge();
    void* mem = gc->alloc(size_t(bytes), GCAllocFlags::Zero | GCAllocFlags::ContainsPointers |
                                             GCAllocFlags::ExactlyTraced, 1);
    // The bare cookie is the guard of length 0, so a collector that meets the storage before its
    // length is set traces no entries.
    return ::new (mem) TracedListData(listGuardCookie(), kind);
}

bool TracedListData::gcTrace(GC* gc, size_t cursor) {
    // The storage has no link back to its header, so the length is recovered from the guard word.
    const uint32_t len = guard ^ listGuardCookie();
    // Each call marks at most 250 entries, and true asks for another. With 600 entries, cursor 0
    // marks 0 to 249, cursor 1 marks 250 to 499, and cursor 2 marks 500 to 599 and answers false.
    const uint64_t first = uint64_t(cursor) * 250;
    if (first >= len) return false;
    const uint32_t last = uint32_t(std::min<uint64_t>(len, first + 250));
    uintptr_t* e = entries();
    for (uint32_t i = uint32_t(first); i < last; i++) {
        if (kind == kAtoms) gc->markAtom(e[i]);
        else gc->markItem(reinterpret_cast<void*>(e[i]));
    }
    return first + 250 < len;
}

// ---- element stores

void GCListPolicy::store(GC* gc, TracedListData* d, uintptr_t* slot, uintptr_t v) {
    GC::writeBarrier(gc, d, slot, reinterpret_cast<void*>(v));
}

void RCListPolicy::store(GC* gc, TracedListData* d, uintptr_t* slot, uintptr_t v) {
    // For a slot that may already hold a counted object; storeNew takes the slot as empty and
    // never looks at its old value.
    privateWriteBarrierRC(gc, d, slot, reinterpret_cast<void*>(v));
}

void RCListPolicy::storeNew(GC* gc, TracedListData* d, uintptr_t* slot, uintptr_t v) {
    // A null entry is nothing for the collector to see and nothing to count.
    if (v) {
        if (gc->isMarking()) gc->barrierOnContainer(d);
        // This is the list's own count on the object, given back by release.
        reinterpret_cast<RCObject*>(v)->incrementRef();
    }
    *slot = v;
}

void RCListPolicy::release(uintptr_t* slot) {
    uintptr_t v = *slot;
    *slot = 0;
    // The slot is already zero when the count is given up, so the list no longer shows the object
    // whatever the release sets off.
    releaseCounted(reinterpret_cast<void*>(v));
}

void WeakRefListPolicy::store(GC* gc, TracedListData* d, uintptr_t* slot, uintptr_t object) {
    // Callers pass the object itself, while the slot holds its weak reference. Code that copies
    // entries from one slot to another through store must therefore fetch the target first, as
    // addList and removeCollectedItems do.
    void* ref = object ? gc->getWeakReference(reinterpret_cast<void*>(object)) : nullptr;
    GC::writeBarrier(gc, d, slot, ref);
}

void AtomListPolicy::store(GC* gc, TracedListData* d, uintptr_t* slot, uintptr_t v) {
    AvmCore::atomWriteBarrier(gc, d, slot, v);
}

void AtomListPolicy::storeNew(GC* gc, TracedListData* d, uintptr_t* slot, uintptr_t v) {
    // The form for a slot with no earlier value to give up; store above is for overwriting one.
    AvmCore::atomWriteBarrierInit(gc, d, slot, v);
}

void AtomListPolicy::release(uintptr_t* slot) {
    AvmCore::atomFieldClear(slot);
    *slot = nullObjectAtom;
}

// ---- traced lists

template <class P>
TracedListImpl<P>::TracedListImpl(GC* gc, uint32_t capacity, const uintptr_t* args) : m_data(nullptr), m_length(0) {
    // Must come before the allocation, which already mixes the cookie into the guard.
    ensureRandomPool();
    TracedListData* d = TracedListData::allocate(gc, std::max<uint32_t>(capacity, 4), P::kKind);
    storeStoragePointer(gc, &m_data, d);
    // With args, capacity is also the number of entries to copy and becomes the length: 2 args
    // give a list of length 2 in storage for at least 4. Without args the list starts empty.
    if (args) {
        uintptr_t* e = d->entries();
        for (uint32_t i = 0; i < capacity; i++) P::storeNew(gc, d, &e[i], args[i]);
        setLengthAndGuard(capacity);
    }
}

template <class P>
void TracedListImpl<P>::setLengthAndGuard(uint32_t n) {
    if (n > kListMaxLength) GCHeap::abortObjectTooLarge();
    m_length = n;
    // Header and storage must change together, or the next check() ends the process. With a cookie
    // of 0x10, length 3 is stored as 0x13.
    m_data->guard = n ^ listGuardCookie();
}

template <class P>
void TracedListImpl<P>::destroy() {
    if (!m_data) return;
    // Fetched first because gc() finds the collector through m_data, which is null at the end.
    GC* g = gc();
    if (MemoryObserver* o = g->getMemoryObserver()) o->onDeallocation(this, 0);
    check();
    uintptr_t* e = m_data->entries();
    for (uint32_t i = 0; i < m_length; i++) P::release(&e[i]);
    // The storage is not freed here but left to the collector; the guard of length 0 keeps it from
    // tracing the released entries.
    m_data->guard = listGuardCookie();
    m_data = nullptr;
    m_length = 0;
}

template <class P>
void TracedListImpl<P>::replaceStorage(TracedListData* fresh) {
    GC* g = gc();
    m_data->guard = listGuardCookie();  // given up: the collector takes it, tracing nothing
    storeStoragePointer(g, &m_data, fresh);
    // Built from m_length, so a caller that drops entries must lower m_length before it comes
    // here.
    m_data->guard = m_length ^ listGuardCookie();
    // A memory profiler keeps the list's size: it asks again.
    if (MemoryObserver* o = g->getMemoryObserver()) o->onTableResized(this);
}

template <class P>
void TracedListImpl<P>::ensureCapacity(uint32_t n) {
    if (n <= capacity()) return;
    uint32_t cap = grownCapacity(n, 8, TracedListData::kHeader);
    TracedListData* fresh = TracedListData::allocate(gc(), cap, P::kKind);
    // The length sets the size of the copy below, so it is verified first.
    check();
    // The references move with the bits: no count is raised here and none is dropped for the old
    // storage.
    std::memcpy(fresh->entries(), m_data->entries(), size_t(m_length) * 8);
    replaceStorage(fresh);
}

template <class P>
void TracedListImpl<P>::setCapacity(uint32_t n) {
    uint32_t target = std::max<uint32_t>(n, 4);
    if (capacity() == target) return;
    check();
    TracedListData* fresh = TracedListData::allocate(gc(), target, P::kKind);
    uint32_t keep = std::min(target, m_length);
    std::memcpy(fresh->entries(), m_data->entries(), size_t(keep) * 8);
    m_length = keep;
    replaceStorage(fresh);
}

template <class P>
void TracedListImpl<P>::add(uintptr_t v) {
    check();
    ensureCapacity(m_length + 1);
    // m_data is read after ensureCapacity, which may have replaced it. The slot past the end owns
    // nothing, hence storeNew.
    P::storeNew(gc(), m_data, &m_data->entries()[m_length], v);
    setLengthAndGuard(m_length + 1);
}

template <class P>
void TracedListImpl<P>::addList(const TracedListImpl& other) {
    check();
    other.check();
    ensureCapacity(m_length + other.m_length);
    GC* g = gc();
    for (uint32_t i = 0; i < other.m_length; i++) {
        uintptr_t v = other.m_data->entries()[i];
        // A weak list's store wants the object, so the reference is resolved first; an entry whose
        // target is dead is added as null.
        if (std::is_same_v<P, WeakRefListPolicy> && v) v = reinterpret_cast<uintptr_t>(reinterpret_cast<GCWeakReference*>(v)->get());
        P::storeNew(g, m_data, &m_data->entries()[m_length + i], v);
    }
    // The length changes only after the loop, so a list added to itself copies just its old
    // entries.
    setLengthAndGuard(m_length + other.m_length);
}

// Makes room for count entries at index (at the end when index is past it) and
// answers where they go.
template <class P>
uint32_t TracedListImpl<P>::openGap(uint32_t index, uint32_t count) {
    check();
    // A sum beyond 32 bits is clamped rather than wrapped, and grownCapacity then aborts on it.
    ensureCapacity(uint32_t(std::min<uint64_t>(uint64_t(m_length) + count, 0xFFFFFFFFull)));
    // With length 5, index 2 and count 3, entries 2 to 4 move to 5 to 7. The length is left alone:
    // the caller fills the gap and then sets it.
    if (index < m_length)
        GC::moveSlots(gc(), m_data, TracedListData::kHeader + size_t(index + count) * 8,
                      TracedListData::kHeader + size_t(index) * 8, m_length - index, true);
    return std::min(index, m_length);
}

template <class P>
void TracedListImpl<P>::insert(uint32_t index, uintptr_t v, uint32_t count) {
    const uint32_t at = openGap(index, count);
    // Each copy is stored separately, so a counted object gains one count per copy.
    for (uint32_t i = 0; i < count; i++) P::storeNew(gc(), m_data, &m_data->entries()[at + i], v);
    setLengthAndGuard(m_length + count);
}

template <class P>
void TracedListImpl<P>::insertArray(uint32_t index, const uintptr_t* values, uint32_t count) {
    // The values must lie outside this list, whose entries move before they are read.
    const uint32_t at = openGap(index, count);
    if (values)
        for (uint32_t i = 0; i < count; i++) P::storeNew(gc(), m_data, &m_data->entries()[at + i], values[i]);
    setLengthAndGuard(m_length + count);
}

template <class P>
void TracedListImpl<P>::splice(uint32_t insertPoint, uint32_t insertCount, uint32_t deleteCount, const uintptr_t* values) {
    check();
    const uint32_t oldLength = m_length;
    // The deleted range must lie within the list. For length 10, insertPoint 2, one insertion and
    // three deletions, the new length is 8: entries 3 and 4 are released, 5 to 9 move down to 3,
    // and slot 2 is overwritten.
    const uint64_t newLength = uint64_t(oldLength) + insertCount - deleteCount;
    if (insertCount > deleteCount) ensureCapacity(uint32_t(std::min<uint64_t>(newLength, 0xFFFFFFFFull)));
    GC* g = gc();
    // Taken only after ensureCapacity, since growing replaces the storage.
    uintptr_t* e = m_data->entries();
    const size_t h = TracedListData::kHeader;
    if (insertCount < deleteCount) {
        for (uint32_t i = insertPoint + insertCount; i < insertPoint + deleteCount; i++) P::release(&e[i]);
        GC::moveSlots(g, m_data, h + size_t(insertPoint + insertCount) * 8, h + size_t(insertPoint + deleteCount) * 8,
                      oldLength - insertPoint - deleteCount, true);
    } else if (insertCount > deleteCount) {
        GC::moveSlots(g, m_data, h + size_t(insertPoint + insertCount) * 8, h + size_t(insertPoint + deleteCount) * 8,
                      oldLength - insertPoint - deleteCount, true);
    }
    // Slots of deleted entries that are being replaced still hold their old values, so this is
    // store and not storeNew.
    for (uint32_t i = 0; i < insertCount; i++) P::store(g, m_data, &e[insertPoint + i], values ? values[i] : 0);
    // Released entries at the end that no move covered hold the cleared value still.
    for (uint64_t i = newLength; i < oldLength; i++) e[i] = 0;
    setLengthAndGuard(uint32_t(newLength));
}

template <class P>
uintptr_t TracedListImpl<P>::removeAt(uint32_t index) {
    check();
    uintptr_t* e = m_data->entries();
    // Read before release, which clears the slot in some policies. The index must be below the
    // length.
    uintptr_t v = e[index];
    // The caller of a weak list gets the target, or null if it is dead, not the reference object.
    if (std::is_same_v<P, WeakRefListPolicy> && v) v = reinterpret_cast<uintptr_t>(reinterpret_cast<GCWeakReference*>(v)->get());
    P::release(&e[index]);
    e[index] = 0;
    // Removing index 1 of 4 moves the two entries 2 and 3 down by one.
    GC::moveSlots(gc(), m_data, TracedListData::kHeader + size_t(index) * 8,
                  TracedListData::kHeader + size_t(index + 1) * 8, m_length - index - 1, true);
    setLengthAndGuard(m_length - 1);
    return v;
}

template <class P>
void TracedListImpl<P>::clear() {
    check();
    uintptr_t* e = m_data->entries();
    for (uint32_t i = 0; i < m_length; i++) {
        P::release(&e[i]);
        e[i] = P::kCleared;
    }
    setLengthAndGuard(0);
    // Larger storage is exchanged for the smallest size. The length is already 0, so nothing needs
    // copying.
    if (capacity() >= 5) replaceStorage(TracedListData::allocate(gc(), 4, P::kKind));
}

template <class P>
void TracedListImpl<P>::setLength(uint32_t n) {
    check();
    if (n == m_length) return;
    ensureCapacity(n);
    uintptr_t* e = m_data->entries();
    // One loop serves both directions: going from 10 to 6 releases entries 6 to 9, going from 6 to
    // 10 sets the same slots to the cleared value, which for atoms is the null atom and not zero.
    for (uint32_t i = std::min(n, m_length); i < std::max(n, m_length); i++) {
        P::release(&e[i]);
        e[i] = P::kCleared;
    }
    setLengthAndGuard(n);
}

template <class P>
void TracedListImpl<P>::setLengthNoClear(uint32_t n) {
    // Makes no room and releases nothing: the storage must already hold n entries, and the slots
    // keep what they contain.
    setLengthAndGuard(n);
}

template <class P>
void TracedListImpl<P>::reverse() {
    check();
    if (m_length < 2) return;
    GC::reverseSlots(gc(), m_data, TracedListData::kHeader, m_length);
}

template <class P>
int32_t TracedListImpl<P>::indexOfRaw(uintptr_t v) const {
    check();
    const uintptr_t* e = m_data->entries();
    for (uint32_t i = 0; i < m_length; i++)
        if (e[i] == v) return int32_t(i);
    return -1;
}

template <class P>
int32_t TracedListImpl<P>::lastIndexOfRaw(uintptr_t v) const {
    check();
    const uintptr_t* e = m_data->entries();
    // Counts down without wrapping below zero: length 3 visits 2, 1, 0, and an empty list visits
    // nothing.
    for (uint32_t i = m_length; i-- > 0;)
        if (e[i] == v) return int32_t(i);
    return -1;
}

template <class P>
int32_t TracedListImpl<P>::indexOfTarget(const void* v) const {
    check();
    const uintptr_t* e = m_data->entries();
    for (uint32_t i = 0; i < m_length; i++) {
        const GCWeakReference* w = reinterpret_cast<const GCWeakReference*>(e[i]);
        // Searching for null finds the first entry that is empty or whose target is dead.
        if ((w ? w->get() : nullptr) == v) return int32_t(i);
    }
    return -1;
}

template <class P>
uint32_t TracedListImpl<P>::removeCollectedItems() {
    check();
    GC* g = gc();
    uintptr_t* e = m_data->entries();
    uint32_t kept = 0;
    for (uint32_t i = 0; i < m_length; i++) {
        GCWeakReference* w = reinterpret_cast<GCWeakReference*>(e[i]);
        void* target = w ? w->get() : nullptr;
        if (!target) continue;
        // kept never passes i, so the packing overwrites only entries already read. A, dead, B
        // becomes A, B and the answer is 1.
        P::store(g, m_data, &e[kept++], reinterpret_cast<uintptr_t>(target));
    }
    for (uint32_t i = kept; i < m_length; i++) e[i] = 0;
    uint32_t gone = m_length - kept;
    setLengthAndGuard(kept);
    return gone;
}

// The bodies are in this source file, so a policy used elsewhere needs its line here to link.
template class TracedListImpl<GCListPolicy>;
template class TracedListImpl<RCListPolicy>;
template class TracedListImpl<WeakRefListPolicy>;
template class TracedListImpl<AtomListPolicy>;

// ---- plain-data lists

template <class T>
void* DataList<T>::allocateStorage(uint32_t cap) {
    uint64_t bytes = uint64_t(cap) * sizeof(T) + kHeader;
    if (bytes > 0xFFFFFFFFull) GCHeap::abortObjectTooLarge();
    void* d = FixedMalloc::allocInPartition(size_t(bytes), FixedMalloc::kZero, FixedMalloc::kLists);
    *static_cast<uint32_t*>(d) = listGuardCookie();
    // Tells the collector about memory held outside its heap. The block's real size is reported,
    // the same figure freeStorage takes back.
    if (m_gc) m_gc->signalDependentAlloc(FixedMalloc::getFixedMalloc(FixedMalloc::kLists)->blockSize(d), 1);
    return d;
}

template <class T>
void DataList<T>::freeStorage(void* d) {
    // The size has to be read while the block still exists.
    if (m_gc) m_gc->signalDependentFree(FixedMalloc::getFixedMalloc(FixedMalloc::kLists)->blockSize(d), 1);
    FixedMalloc::freeInPartition(d, FixedMalloc::kLists);
}

template <class T>
uint32_t DataList<T>::capacity() const {
    // Worked out from the block, so it can exceed what was asked for: with 4-byte entries, a
    // 20-byte block holds 4 and a 24-byte block holds 5.
    return uint32_t((FixedMalloc::getFixedMalloc(FixedMalloc::kLists)->blockSize(m_data) - kHeader) / sizeof(T));
}

template <class T>
DataList<T>::DataList(GC* gc, uint32_t cap, const T* args) : m_data(nullptr), m_gc(gc), m_length(0) {
    ensureRandomPool();
    // allocateStorage reads m_gc, which the initializer list has already set.
    m_data = allocateStorage(std::max<uint32_t>(cap, 4));
    if (args) {
        std::memcpy(entries(), args, size_t(cap) * sizeof(T));
        setLengthAndGuard(cap);
    }
}

template <class T>
void DataList<T>::setLengthAndGuard(uint32_t n) {
    if (n > kListMaxLength) GCHeap::abortObjectTooLarge();
    m_length = n;
    *guardWord() = n ^ listGuardCookie();
}

template <class T>
void DataList<T>::destroy() {
    if (!m_data) return;
    if (m_gc)
        if (MemoryObserver* o = m_gc->getMemoryObserver()) o->onDeallocation(this, 0);
    check();
    // Needs m_gc for its report, so m_gc is cleared only afterwards. A later destroy, such as the
    // destructor's, stops at the null m_data.
    freeStorage(m_data);
    m_data = nullptr;
    m_gc = nullptr;
    m_length = 0;
}

template <class T>
void DataList<T>::replaceStorage(void* fresh) {
    // The old block is gone at once, so whatever should survive must have been copied before this
    // call.
    freeStorage(m_data);
    storeStoragePointer(m_gc, &m_data, fresh);
    *guardWord() = m_length ^ listGuardCookie();
    if (m_gc)
        if (MemoryObserver* o = m_gc->getMemoryObserver()) o->onTableResized(this);
}

template <class T>
void DataList<T>::ensureCapacity(uint32_t n) {
    if (n <= capacity()) return;
    void* fresh = allocateStorage(grownCapacity(n, sizeof(T), kHeader));
    check();
    std::memcpy(static_cast<char*>(fresh) + kHeader, entries(), size_t(m_length) * sizeof(T));
    replaceStorage(fresh);
}

template <class T>
void DataList<T>::setCapacity(uint32_t n) {
    uint32_t target = std::max<uint32_t>(n, 4);
    if (capacity() == target) return;
    check();
    void* fresh = allocateStorage(target);
    uint32_t keep = std::min(target, m_length);
    std::memcpy(static_cast<char*>(fresh) + kHeader, entries(), size_t(keep) * sizeof(T));
    // Lowered before replaceStorage, which derives the new guard from it: length 10 with target 6
    // ends as length 6.
    m_length = keep;
    replaceStorage(fresh);
}

template <class T>
void DataList<T>::add(T v) {
    check();
    ensureCapacity(m_length + 1);
    entries()[m_length] = v;
    setLengthAndGuard(m_length + 1);
}

template <class T>
void DataList<T>::set(uint32_t index, T v) {
    check();
    // Writing past the end lengthens the list: index 7 on length 3 makes it 8 long. Entries 3 to 6
    // are not written here and read as whatever the storage holds, zero in a fresh block.
    if (index >= m_length) {
        ensureCapacity(index + 1);
        setLengthAndGuard(index + 1);
    }
    entries()[index] = v;
}

template <class T>
void DataList<T>::insert(uint32_t index, T v, uint32_t count) {
    check();
    ensureCapacity(uint32_t(std::min<uint64_t>(uint64_t(m_length) + count, 0xFFFFFFFFull)));
    T* e = entries();
    // The ranges can overlap, hence memmove. An index past the end moves nothing, and the new
    // entries are appended.
    if (index < m_length) std::memmove(e + index + count, e + index, size_t(m_length - index) * sizeof(T));
    uint32_t at = std::min(index, m_length);
    for (uint32_t i = 0; i < count; i++) e[at + i] = v;
    setLengthAndGuard(m_length + count);
}

template <class T>
void DataList<T>::splice(uint32_t insertPoint, uint32_t insertCount, uint32_t deleteCount, const T* values) {
    check();
    const uint32_t oldLength = m_length;
    const uint64_t newLength = uint64_t(oldLength) + insertCount - deleteCount;
    // Growing frees the old block, so values must not point into this list.
    if (insertCount > deleteCount) ensureCapacity(uint32_t(std::min<uint64_t>(newLength, 0xFFFFFFFFull)));
    T* e = entries();
    // Entries behind the deleted range. For length 6, insertPoint 1, three insertions and one
    // deletion, the 4 entries from 2 on move to 4.
    const uint32_t tail = oldLength - insertPoint - deleteCount;
    if (insertCount != deleteCount)
        std::memmove(e + insertPoint + insertCount, e + insertPoint + deleteCount, size_t(tail) * sizeof(T));
    if (insertCount < deleteCount)
        std::memset(static_cast<void*>(e + newLength), 0, size_t(oldLength - newLength) * sizeof(T));
    for (uint32_t i = 0; i < insertCount; i++) e[insertPoint + i] = values ? values[i] : T();
    setLengthAndGuard(uint32_t(newLength));
}

template <class T>
T DataList<T>::removeAt(uint32_t index) {
    check();
    T* e = entries();
    T v = e[index];
    std::memmove(e + index, e + index + 1, size_t(m_length - index - 1) * sizeof(T));
    // The vacated slot is zeroed so that a later set past the end does not bring the old value
    // back.
    e[m_length - 1] = T();
    setLengthAndGuard(m_length - 1);
    return v;
}

template <class T>
void DataList<T>::clear() {
    check();
    // Small storage is kept and reused, so its entries have to be wiped here.
    std::memset(static_cast<void*>(entries()), 0, size_t(m_length) * sizeof(T));
    setLengthAndGuard(0);
    if (capacity() >= 5) replaceStorage(allocateStorage(4));
}

template <class T>
void DataList<T>::setLength(uint32_t n) {
    check();
    if (n == m_length) return;
    ensureCapacity(n);
    T* e = entries();
    // Covers the slots between the two lengths, so both dropped and newly added entries end up as
    // zero.
    for (uint32_t i = std::min(n, m_length); i < std::max(n, m_length); i++) e[i] = T();
    setLengthAndGuard(n);
}

template <class T>
void DataList<T>::setLengthNoClear(uint32_t n) {
    setLengthAndGuard(n);
}

template <class T>
void DataList<T>::reverse() {
    check();
    std::reverse(entries(), entries() + m_length);
}

template <class T>
int32_t DataList<T>::indexOf(T v) const {
    // Comparison is by ==, so in a list of doubles a NaN is never found, and 0.0 matches -0.0.
    check();
    const T* e = entries();
    for (uint32_t i = 0; i < m_length; i++)
        if (e[i] == v) return int32_t(i);
    return -1;
}

template class DataList<int32_t>;
template class DataList<uint32_t>;
template class DataList<double>;
// Also the base that UnmanagedPointerList builds on for its typed pointers.
template class DataList<void*>;

}  // namespace corvex
