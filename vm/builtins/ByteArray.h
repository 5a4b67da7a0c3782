// The native storage behind every script byte array: a read/write position, the byte
// order and object encoding of its streams, and a counted reference to the record that
// owns the bytes. Splitting the two lets byte arrays of several workers share one
// record, lets a byte array point copy-on-write at bytes that belong to another object
// (an embedded binary asset), and lets domain environments use the bytes as their
// domain memory.
//
// Every field of the record that decides where memory is read or written (the data
// pointer, the capacity, the length and the copy-on-write flag) is kept twice: the
// value and a check word mixed with a process-wide cookie. Every read recomputes the
// check; a mismatch means the record was overwritten behind the program's back and
// ends the process on the spot. The byte array's reference to its record is stored
// mixed with a second, pointer-sized cookie.
//
// Script errors travel by a long jump (see ExceptionFrame.h): every operation that
// throws does so only after its resize scope has ended and with no lock held.
#pragma once

#include <atomic>
#include <cstdint>

#include "gc/SpinLock.h"
#include "vm/builtins/FixedHeapRefCounted.h"
#include "vm/builtins/SafepointTask.h"
#include "vm/core/DataIO.h"
#include "vm/core/GuardCookies.h"
#include "vm/core/ListImpl.h"


namespace corvex {

class GC;

class DomainEnv;
class Exception;
class Toplevel;

// Ends the process at once on a guard mismatch; nothing is reported or cleaned up.
[[noreturn]] void crashOnCorruptGuard();

class ByteArray : public DataInput, public DataOutput {
public:
    class Grower;
    class ShareHandle;
    class Task;
    class EmptyTask;
    class SetLengthTask;
    class WriteTask;
    class EnsureCapacityTask;
    class MoveStorageTask;
    class CompareAndSwapLengthTask;

    // The guarded record that owns the bytes. Allocated from the fixed allocator; every
    // holder takes one count and the last release destroys it, freeing owned bytes.
    class Storage : public FixedHeapRefCounted {
    public:
        // data null, capacity, length and foreign 0, count 0.
        static Storage* create();
        void destroy() override;

        // Guarded reads: a check word that disagrees ends the process.
        uint8_t* data() const {
            if (dataCheckOf(m_f.data) != m_f.dataCheck) crashOnCorruptGuard();
            return m_f.data;
        }
        uint32_t capacity() const {
            if ((m_f.capacity ^ gValueCookie) != m_f.capacityCheck) crashOnCorruptGuard();
            return m_f.capacity;
        }
        // Under the length lock.
        uint32_t length() {
            SpinLockHolder<> hold(m_lengthLock);
            return checkedLength();
        }
        // Whether the bytes belong to another object and must be copied before a write.
        bool isForeign() const {
            if ((m_f.foreign ^ gValueCookie) != m_f.foreignCheck) crashOnCorruptGuard();
            return m_f.foreign != 0;
        }

        // Each stores the value and its check word in one step.
        void setData(uint8_t* p) {
            m_f.data = p;
            m_f.dataCheck = dataCheckOf(p);
        }
        void setCapacity(uint32_t c) {
            m_f.capacity = c;
            m_f.capacityCheck = c ^ gValueCookie;
        }
        void setLength(uint32_t n) {
            SpinLockHolder<> hold(m_lengthLock);
            storeLength(n);
        }
        // length = max(length, n) under one hold of the lock.
        void raiseLength(uint32_t n) {
            SpinLockHolder<> hold(m_lengthLock);
            if (checkedLength() < n) storeLength(n);
        }
        void setForeign(bool foreign) {
            m_f.foreign = foreign ? 0xFFFFFFFFu : 0;
            m_f.foreignCheck = m_f.foreign ^ gValueCookie;
        }

        // The stored words, unchecked: for tests that damage them.
        struct Fields {
            uint8_t* data;
            uint32_t capacity;
            uint32_t length;
            uint32_t foreign;
            uint32_t dataCheck;
            uint32_t capacityCheck;
            uint32_t lengthCheck;
            uint32_t foreignCheck;
        };
        Fields& rawFields() { return m_f; }

    private:
        Storage();
        ~Storage() override;
        static uint32_t dataCheckOf(const uint8_t* p) {
            uint64_t v = reinterpret_cast<uint64_t>(p);
            return uint32_t(v >> 32) ^ uint32_t(v) ^ gValueCookie;
        }
        uint32_t checkedLength() const {
            if ((m_f.length ^ gValueCookie) != m_f.lengthCheck) crashOnCorruptGuard();
            return m_f.length;
        }
        void storeLength(uint32_t n) {
            m_f.length = n;
            m_f.lengthCheck = n ^ gValueCookie;
        }

        Fields m_f;
        SpinLock m_lengthLock;
    };

    // A counted reference to a record, stored as its address mixed with the pointer cookie
    // (an empty holder stores the cookie itself).
    class BufferRef {
    public:
        BufferRef();
        explicit BufferRef(Storage* storage) : BufferRef() { set(storage); }
        BufferRef(const BufferRef&) = delete;
        BufferRef& operator=(const BufferRef&) = delete;
        virtual ~BufferRef() { set(nullptr); }

        Storage* get() const { return reinterpret_cast<Storage*>(m_word ^ gPointerCookie); }
        // Takes a count on the new record first, then drops the one on the old record.
        void set(Storage* storage);
        // The stored word: for tests that damage it.
        uint64_t& rawWord() { return m_word; }

    private:
        uint64_t m_word;
    };

    // Sizes from here up are refused with MemoryError 1000.
    static constexpr uint32_t kMaxSize = 0xFFFFE000;
    // Growth never allocates less, except a script sizing an empty array.
    static constexpr uint32_t kMinCapacity = 4096;
    // A script that sizes an array beyond kLargeLength gets whole 24 MiB steps.
    static constexpr uint32_t kLargeLength = 0x17FFFFF;
    static constexpr uint32_t kLargeStep = 0x1800000;
    // Domain memory is never shorter.
    static constexpr uint32_t kMinDomainMemory = 1024;

    // An empty array over a new empty record.
    explicit ByteArray(Toplevel* toplevel);
    // Shares other's record when other is shareable, else copies its bytes (MemoryError
    // 1000 when they cannot be had; this array is then left empty). Position, object
    // encoding and byte order start afresh.
    ByteArray(Toplevel* toplevel, const ByteArray& other);
    // Over an existing record, as a worker that receives a byte array builds it.
    ByteArray(Toplevel* toplevel, Storage* storage, bool shareable);
    ByteArray(const ByteArray&) = delete;
    ByteArray& operator=(const ByteArray&) = delete;
    ~ByteArray() override;

    // ---- the stream faces
    // Bytes from position to length; 0 when position is beyond length.
    uint32_t available() override;
    // count bytes at position to dst (EOFError 2030 when fewer are available).
    void read(void* dst, uint32_t count) override;
    // count bytes at position, extending the length.
    void write(const void* src, uint32_t count) override;
    Toplevel* toplevel() const override { return m_toplevel; }
    // capacity when the record owns bytes, else 0.
    virtual uint32_t ownedCapacity();

    // ---- length and room
    uint32_t getLength() const;
    // byScriptSetter is true only for the script's length setter and the length
    // compare-and-swap: they size large arrays in 24 MiB steps, may shrink them, and
    // size an empty array exactly.
    void setLength(uint32_t newLength, bool byScriptSetter);
    // capacity >= n and the bytes owned, length unchanged.
    void reserve(uint32_t n);
    uint32_t capacity() const;
    // The bytes for writing, copied first when they belong to another object.
    uint8_t* writableBytes();
    // The bytes as they are, for reading only; null when there are none.
    uint8_t* readableBytes() const;
    // Where byte index is stored, growing the length to index + 1 when needed.
    uint8_t* indexPointerForWrite(uint32_t index);
    // Drops the bytes (RangeError 1506 while the array is domain memory). The record
    // stays: other holders of a shared record see the empty array.
    void clear();
    // Points the array copy-on-write at length bytes that owner's memory holds; owner is
    // kept alive until the first write or growth copies them.
    void wrapForeignBytes(void* owner, const uint8_t* data, uint32_t length);
    bool isCopyOnWrite() const;
    // Makes block (from allocateBlock, capacity bytes of which length are used) the
    // array's bytes, as a resize step does: the memory users hear of it and the old
    // owned bytes are freed. Only for a record no other holder uses.
    void adoptBlock(uint8_t* block, uint32_t capacity, uint32_t length);
    // Blocks of the byte-array partition; allocateBlock answers null when memory cannot
    // be had.
    static uint8_t* allocateBlock(uint32_t size);
    static void releaseBlock(uint8_t* block);

    // ---- domain memory
    // Starts serving as env's domain memory; false when shorter than kMinDomainMemory.
    // Borrowed bytes are copied first: domain memory stores write through the view.
    bool addMemoryUser(DomainEnv* env);
    bool removeMemoryUser(DomainEnv* env);
    void markDomainMemory() { m_isDomainMemory = true; }
    bool isDomainMemory() const { return m_isDomainMemory; }
    // Tells every live domain environment of this array the current base and length;
    // dead entries are dropped.
    void notifyMemoryUsers();
    // notifyMemoryUsers on every shareable array of gc's heap that has served as domain
    // memory. Only while the threads of that heap are stopped at a safepoint.
    static void notifyMemoryUsersOfHeap(GC* gc);

    // ---- atomics
    // Atomic 32-bit compare-and-swap in host byte order at a multiple of 4 inside the
    // length; answers the value found. RangeError 1506 otherwise.
    int32_t compareAndSwapIntAt(uint32_t byteIndex, int32_t expected, int32_t newValue);
    // Sets the length to newLength when it is expected; answers the length found.
    uint32_t compareAndSwapLength(uint32_t expected, uint32_t newLength);

    // ---- sharing
    bool isShareable() const { return m_shareable; }
    // The flag only ever turns on.
    void markShareable() { m_shareable = true; }
    Storage* storage() const;
    // What carries this array to another worker: its own record when shareable (owned
    // bytes first), else a record holding a private copy. MemoryError 1000 when the
    // bytes cannot be had; the array is then unchanged.
    ShareHandle* makeShareHandle();

    // Marks the collected objects the array references; its owner's tracer calls it.
    void gcTrace(GC* gc) const;
    void* foreignOwner() const { return m_foreignOwner; }
    GC* gc() const { return m_gc; }

    // The read/write position; may be beyond the length.
    uint32_t position = 0;
    // Set by a player API while it works on the bytes and cannot work on shared memory.
    bool inNativeUse = false;

private:
    bool runsAsSafepointTask() const;
    bool runShared(Task& task);
    void setLengthNow(uint32_t newLength, bool byScriptSetter);
    bool resizeTo(uint32_t newLength, bool byScriptSetter);
    void reserveNow(uint32_t n);
    bool growAndWrite(uint32_t required, const void* src, uint32_t count);
    void emptyStorage();
    bool removeEntry(DomainEnv* env);
    uint32_t compareAndSwapLengthNow(uint32_t expected, uint32_t newLength);
    uint8_t* copyBytes(Storage* from);
    void setForeignOwner(void* owner);
    void reportSizeChange();
    static void broadcastDomainMemory();

    Toplevel* m_toplevel;
    GC* m_gc;
    WeakRefList<DomainEnv*> m_memoryUsers;
    void* m_foreignOwner = nullptr;
    BufferRef m_storage;
    bool m_shareable = false;
    bool m_isDomainMemory = false;
    // Listed among the arrays that have served as domain memory.
    bool m_servedAsMemory = false;
};

// The scope of one growing or resizing step, on the C stack. It snapshots the record on
// entry; on leaving it tells the memory users when the bytes moved or the length
// changed, and frees the bytes it replaced when the record owned them. Its operations
// answer false when memory cannot be had, leaving the record as it was: the caller
// throws MemoryError 1000 once the scope has ended.
class ByteArray::Grower {
public:
    Grower(ByteArray* byteArray, uint32_t requestedSize);
    virtual ~Grower();

    // Room for requestedSize owned bytes: the capacity doubles, to at least
    // requestedSize and at least kMinCapacity, except that a script sizing an empty
    // array (exactFromEmpty) gets exactly what it asked for.
    bool ensureCapacity(bool exactFromEmpty);
    // The bytes moved into an owned block of c bytes (at least requestedSize, floored as
    // above); may shrink. The bytes past the copied length are zero.
    bool reallocate(uint32_t c, bool exactFromEmpty);
    // The length set to newLength with the capacity fitted to it, the position lowered
    // to it.
    bool resize(uint32_t newLength, bool byScriptSetter);

    ByteArray* byteArray;
    uint8_t* arraySnapshot;
    uint32_t lengthSnapshot;
    uint32_t capacitySnapshot;
    bool copyOnWriteSnapshot;
    uint32_t requestedSize;

private:
    uint32_t floored(uint32_t c, bool exactFromEmpty) const;
};

// What carries a byte array to another worker: the array's own record (shared) or a
// record holding a private copy of its bytes. Allocated from the fixed allocator.
class ByteArray::ShareHandle {
public:
    ShareHandle(Storage* storage, bool shared);
    virtual ~ShareHandle() {}
    static void* operator new(size_t size);
    static void operator delete(void* p);

    // 1, 2, ... across the process, back to 1 after kLastId.
    static constexpr uint64_t kLastId = (uint64_t(1) << 52) - 1;
    static uint64_t takeId();
    // The id the next handle gets (tests set it near the end of the range).
    static std::atomic<uint64_t> nextId;

    uint64_t id;
    BufferRef buffer;
    bool isShared;
};

}  // namespace corvex
