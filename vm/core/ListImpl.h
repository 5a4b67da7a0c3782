// The growable arrays of the VM, embedded by value in their owners. Each keeps its
// length twice: in the header and, XORed with a process-wide cookie, in its storage; a
// disagreement means memory was overwritten and ends the process on the spot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gc/GC.h"
#include "vm/core/Atom.h"

namespace corvex {

// The process-wide random pool and the cookies taken from it; the pool is filled once,
// before the first guarded record is made.
void ensureRandomPool();
extern uint32_t gListCookie;
inline uint32_t listGuardCookie() { return gListCookie; }
[[noreturn]] void TracedListCheckFailed();
[[noreturn]] void DataListCheckFailed();

constexpr uint32_t kListMaxLength = 0x7FFFFFF;

// ---- traced lists: storage in collected memory

// The storage of a traced list: vtable, guard word, element kind, then 8-byte entries.
class TracedListData : public GCFinalizedObject {
public:
    enum Kind : uint32_t { kPointers = 0, kAtoms = 1 };
    static constexpr size_t kHeader = 16;
    TracedListData(uint32_t guardWord, Kind k) : guard(guardWord), kind(k) {}
    ~TracedListData() override {}
    bool gcTrace(GC* gc, size_t cursor) override;
    uintptr_t* entries() { return reinterpret_cast<uintptr_t*>(reinterpret_cast<char*>(this) + kHeader); }
    uint32_t capacity() const { return uint32_t((gcSizeOf(this) - kHeader) / 8); }
    static TracedListData* allocate(GC* gc, uint32_t capacity, Kind kind);

    uint32_t guard;
    Kind kind;
};

// How one traced list stores, releases and clears its entries.
struct GCListPolicy {
    static constexpr TracedListData::Kind kKind = TracedListData::kPointers;
    static constexpr uintptr_t kCleared = 0;
    static void store(GC* gc, TracedListData* d, uintptr_t* slot, uintptr_t v);
    static void storeNew(GC* gc, TracedListData* d, uintptr_t* slot, uintptr_t v) { store(gc, d, slot, v); }
    static void release(uintptr_t*) {}
};
struct RCListPolicy {
    static constexpr TracedListData::Kind kKind = TracedListData::kPointers;
    static constexpr uintptr_t kCleared = 0;
    static void store(GC* gc, TracedListData* d, uintptr_t* slot, uintptr_t v);
    static void storeNew(GC* gc, TracedListData* d, uintptr_t* slot, uintptr_t v);
    static void release(uintptr_t* slot);
};
struct WeakRefListPolicy {
    static constexpr TracedListData::Kind kKind = TracedListData::kPointers;
    static constexpr uintptr_t kCleared = 0;
    static void store(GC* gc, TracedListData* d, uintptr_t* slot, uintptr_t object);
    static void storeNew(GC* gc, TracedListData* d, uintptr_t* slot, uintptr_t object) { store(gc, d, slot, object); }
    static void release(uintptr_t*) {}
};
struct AtomListPolicy {
    static constexpr TracedListData::Kind kKind = TracedListData::kAtoms;
    static constexpr uintptr_t kCleared = nullObjectAtom;
    static void store(GC* gc, TracedListData* d, uintptr_t* slot, uintptr_t v);
    static void storeNew(GC* gc, TracedListData* d, uintptr_t* slot, uintptr_t v);
    static void release(uintptr_t* slot);
};

template <class Policy>
class TracedListImpl {
public:
    TracedListImpl(GC* gc, uint32_t capacity, const uintptr_t* args = nullptr);
    TracedListImpl(const TracedListImpl&) = delete;
    TracedListImpl& operator=(const TracedListImpl&) = delete;

    void destroy();
    bool isDestroyed() const { return m_data == nullptr; }
    uint32_t length() const {
        check();
        return m_length;
    }
    uint32_t capacity() const { return m_data->capacity(); }
    uintptr_t getRaw(uint32_t i) const {
        check();
        return m_data->entries()[i];
    }
    void add(uintptr_t v);
    void addList(const TracedListImpl& other);
    void insert(uint32_t index, uintptr_t v, uint32_t count);
    void insertArray(uint32_t index, const uintptr_t* values, uint32_t count);
    void splice(uint32_t insertPoint, uint32_t insertCount, uint32_t deleteCount, const uintptr_t* values);
    // The new entries from another list of the same kind (not this one, whose storage moves
    // under the copy), from its entry otherStart on.
    void splice(uint32_t insertPoint, uint32_t insertCount, uint32_t deleteCount, const TracedListImpl& other,
                uint32_t otherStart) {
        other.check();
        splice(insertPoint, insertCount, deleteCount, other.m_data->entries() + otherStart);
    }
    uintptr_t removeAt(uint32_t index);
    uintptr_t removeLast() { return removeAt(length() - 1); }
    void clear();
    void setLength(uint32_t n);
    void setLengthNoClear(uint32_t n);
    void storeLengthField(uint32_t n) { m_length = n; }
    void ensureCapacity(uint32_t n);
    void setCapacity(uint32_t n);
    void reverse();
    int32_t indexOfRaw(uintptr_t v) const;
    int32_t lastIndexOfRaw(uintptr_t v) const;
    // The weak list's search: the first entry whose target is v (a dead target is null).
    int32_t indexOfTarget(const void* v) const;
    uint32_t removeCollectedItems();
    void gcTrace(GC* gc) const { gc->markItem(m_data); }
    TracedListData* storage() const { return m_data; }
    // Where compiled code finds the storage pointer and the length in a list.
    static constexpr size_t offsetOfStorage() { return offsetof(TracedListImpl, m_data); }
    static constexpr size_t offsetOfLength() { return offsetof(TracedListImpl, m_length); }

private:
    void check() const {
        if ((m_length ^ listGuardCookie()) != m_data->guard) TracedListCheckFailed();
    }
    void setLengthAndGuard(uint32_t n);
    void replaceStorage(TracedListData* fresh);
    uint32_t openGap(uint32_t index, uint32_t count);
    GC* gc() const { return GC::getGC(m_data); }

    TracedListData* m_data;
    uint32_t m_length;
};

// Typed faces of the traced lists.
template <class T, class Policy>
class PointerList : public TracedListImpl<Policy> {
public:
    explicit PointerList(GC* gc, uint32_t capacity = 4) : TracedListImpl<Policy>(gc, capacity) {}
    T get(uint32_t i) const { return reinterpret_cast<T>(this->getRaw(i)); }
    void add(T v) { TracedListImpl<Policy>::add(reinterpret_cast<uintptr_t>(v)); }
    int32_t indexOf(T v) const { return this->indexOfRaw(reinterpret_cast<uintptr_t>(v)); }
    int32_t lastIndexOf(T v) const { return this->lastIndexOfRaw(reinterpret_cast<uintptr_t>(v)); }
};
template <class T>
using GCList = PointerList<T, GCListPolicy>;
template <class T>
using RCList = PointerList<T, RCListPolicy>;
template <class T>
class WeakRefList : public TracedListImpl<WeakRefListPolicy> {
public:
    explicit WeakRefList(GC* gc, uint32_t capacity = 4) : TracedListImpl(gc, capacity) {}
    T get(uint32_t i) const {
        GCWeakReference* w = reinterpret_cast<GCWeakReference*>(getRaw(i));
        return w ? static_cast<T>(w->get()) : nullptr;
    }
    void add(T v) { TracedListImpl::add(reinterpret_cast<uintptr_t>(v)); }
    // The entries are weak references: found by their targets, never by the references.
    int32_t indexOf(T v) const { return indexOfTarget(v); }
};
class AtomList : public TracedListImpl<AtomListPolicy> {
public:
    explicit AtomList(GC* gc, uint32_t capacity = 4, const Atom* args = nullptr) : TracedListImpl(gc, capacity, args) {}
    Atom get(uint32_t i) const { return getRaw(i); }
};

// ---- plain-data lists: storage from the fixed allocator

template <class T>
class DataList {
public:
    DataList(GC* gc, uint32_t capacity, const T* args = nullptr);
    DataList(const DataList&) = delete;
    DataList& operator=(const DataList&) = delete;
    ~DataList() { destroy(); }

    void destroy();
    bool isDestroyed() const { return m_data == nullptr; }
    uint32_t length() const {
        check();
        return m_length;
    }
    uint32_t capacity() const;
    T get(uint32_t i) const {
        check();
        return entries()[i];
    }
    void add(T v);
    void set(uint32_t index, T v);
    // Inline reads and writes below the length (one check of the guard): false at or
    // past it, where nothing is read or stored.
    [[gnu::always_inline]] bool getWithin(uint32_t index, T* v) const {
        checkInline();
        if (index >= m_length) return false;
        *v = entries()[index];
        return true;
    }
    [[gnu::always_inline]] bool setWithin(uint32_t index, T v) {
        checkInline();
        if (index >= m_length) return false;
        entries()[index] = v;
        return true;
    }
    void insert(uint32_t index, T v, uint32_t count);
    void splice(uint32_t insertPoint, uint32_t insertCount, uint32_t deleteCount, const T* values);
    void splice(uint32_t insertPoint, uint32_t insertCount, uint32_t deleteCount, const DataList& other,
                uint32_t otherStart) {
        other.check();
        splice(insertPoint, insertCount, deleteCount, other.entries() + otherStart);
    }
    T removeAt(uint32_t index);
    T removeLast() { return removeAt(length() - 1); }
    void clear();
    void setLength(uint32_t n);
    void setLengthNoClear(uint32_t n);
    void storeLengthField(uint32_t n) { m_length = n; }
    void ensureCapacity(uint32_t n);
    void setCapacity(uint32_t n);
    void reverse();
    int32_t indexOf(T v) const;
    void gcTrace(GC*) const {}
    // Test access: where the storage keeps the guard word.
    uint32_t* guardWord() const { return reinterpret_cast<uint32_t*>(m_data); }
    // Where compiled code finds the storage pointer and the length in a list, and the
    // first entry in the storage (the guard word is the storage's first word).
    static constexpr size_t offsetOfStorage() { return offsetof(DataList, m_data); }
    static constexpr size_t offsetOfLength() { return offsetof(DataList, m_length); }
    static constexpr size_t kFirstEntry = sizeof(T) < 8 ? 4 : 8;

private:
    static constexpr size_t kHeader = kFirstEntry;  // entries aligned to their width
    T* entries() const { return reinterpret_cast<T*>(static_cast<char*>(m_data) + kHeader); }
    void check() const { checkInline(); }
    // The same for the inline reads and writes, which the compiler would otherwise call
    // out of line for every element.
    [[gnu::always_inline]] void checkInline() const {
        if ((m_length ^ listGuardCookie()) != *guardWord()) [[unlikely]]
            DataListCheckFailed();
    }
    void setLengthAndGuard(uint32_t n);
    void* allocateStorage(uint32_t capacity);
    void freeStorage(void* data);
    void replaceStorage(void* fresh);

    void* m_data;
    GC* m_gc;
    uint32_t m_length;
};

// Plain pointers, not traced.
template <class T>
class UnmanagedPointerList : public DataList<void*> {
public:
    explicit UnmanagedPointerList(GC* gc, uint32_t capacity = 4) : DataList<void*>(gc, capacity) {}
    T get(uint32_t i) const { return static_cast<T>(DataList<void*>::get(i)); }
    void add(T v) { DataList<void*>::add(v); }
    int32_t indexOf(T v) const { return DataList<void*>::indexOf(v); }
};

}  // namespace corvex
