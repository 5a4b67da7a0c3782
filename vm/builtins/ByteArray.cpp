/*
 * Reads, writes, resizes and shares script bytes that sit in a counted, guarded record. A size
 * change to a record that other workers hold is packed into a task for the safepoint gate;
 * otherwise the matching direct method runs on the calling thread. Growth goes through a Grower on
 * the stack, which swaps in a new block and, on leaving, first tells the domain environments and
 * then frees the old one. The collector is told of blocks gained and given up, so a path that
 * replaces a block must keep both signals paired.
 */
#include "vm/builtins/ByteArray.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "gc/FixedMalloc.h"
#include "gc/GC.h"
#include "vm/builtins/ByteArrayTasks.h"
#include "vm/core/AvmCore.h"
#include "vm/core/DomainEnv.h"
#include "vm/core/MemoryObserver.h"
#include "vm/core/Toplevel.h"
#include "vm/core/ErrorIds.h"

#include <unistd.h>

namespace corvex {

// Out of line and never returning, so that a crash report names the damaged record.
__attribute__((noinline)) void crashOnCorruptGuard() {
    // Written straight to the descriptor, so no heap or stdio state is needed while memory may be
    // damaged. The size less one leaves out the terminating zero.
    static const char kWhy[] = "Corrupt byte array record\n";
    (void)!write(STDERR_FILENO, kWhy, sizeof kWhy - 1);
    __builtin_trap();
}

// May answer null. Callers turn that into a false result or a MemoryError once their scopes have
// ended.
uint8_t* ByteArray::allocateBlock(uint32_t size) {
    return static_cast<uint8_t*>(FixedMalloc::allocInPartition(size, FixedMalloc::kCanFail, FixedMalloc::kByteArrays));
}

void ByteArray::releaseBlock(uint8_t* block) { FixedMalloc::freeInPartition(block, FixedMalloc::kByteArrays); }

namespace {

uint8_t* allocBlock(uint32_t size) { return ByteArray::allocateBlock(size); }

void freeBlock(uint8_t* block) { ByteArray::releaseBlock(block); }

}  // namespace

// ---- the record

ByteArray::Storage::Storage() {
    // The setters also fill in the check words, without which the first guarded read would end the
    // process. The length needs no lock here because no other thread can see the record yet.
    setData(nullptr);
    setCapacity(0);
    storeLength(0);
    setForeign(false);
}

ByteArray::Storage* ByteArray::Storage::create() {
    // Comes before the constructor, which mixes the value cookie into each check word. A cookie
    // that changed afterwards would make every earlier check word disagree.
    ensureRandomPool();
    return ::new (FixedMalloc::allocInPartition(sizeof(Storage), 0, FixedMalloc::kDefault)) Storage();
}

// Frees owned bytes only and does not signal the collector, since a record knows no heap. A
// private array therefore empties its record itself before letting go of it.
ByteArray::Storage::~Storage() {
    uint8_t* d = data();
    if (d && !isForeign()) freeBlock(d);
    m_lengthLock.reset();
}

void ByteArray::Storage::destroy() {
    this->~Storage();
    FixedMalloc::freeInPartition(this, FixedMalloc::kDefault);
}

ByteArray::BufferRef::BufferRef() {
    ensureRandomPool();
    // The cookie alone decodes to null, so the first set() finds no old record to release.
    m_word = gPointerCookie;
}

void ByteArray::BufferRef::set(Storage* storage) {
    Storage* old = get();
    if (old == storage) return;
    if (storage) storage->incRef();
    m_word = reinterpret_cast<uint64_t>(storage) ^ gPointerCookie;
    // Released last: this may destroy the old record, and by now the reference no longer points at
    // it.
    if (old) old->decRef();
}

// ---- construction

ByteArray::ByteArray(Toplevel* toplevel)
    : m_toplevel(toplevel), m_gc(toplevel->core()->getGC()), m_memoryUsers(m_gc) {
    // A new record has count 0, and this reference raises it to 1.
    m_storage.set(Storage::create());
}

ByteArray::ByteArray(Toplevel* toplevel, const ByteArray& other) : ByteArray(toplevel) {
    if (other.m_shareable) {
        m_storage.set(other.storage());
        m_shareable = true;
        return;
    }
    Storage* from = other.storage();
    // An empty source needs no block, and the fresh record already describes an empty array.
    if (!from->data() || from->capacity() == 0) return;
    uint32_t length = from->length();
    uint8_t* block = copyBytes(from);
    if (!block) m_toplevel->throwMemoryError(ErrorId::kOutOfMemory);
    Storage* s = storage();
    s->setData(block);
    // copyBytes allocates the full capacity of the source, not just its length, so this value
    // matches the block. The foreign flag stays off because the copy is owned even when the source
    // was borrowed.
    s->setCapacity(from->capacity());
    s->setLength(length);
}

ByteArray::ByteArray(Toplevel* toplevel, Storage* storage, bool shareable)
    : m_toplevel(toplevel), m_gc(toplevel->core()->getGC()), m_memoryUsers(m_gc), m_shareable(shareable) {
    m_storage.set(storage);
    // Private bytes are charged to this array's heap here, to balance the free that emptyStorage
    // signals when the array dies.
    if (!shareable && storage->data() && storage->capacity()) m_gc->signalDependentAlloc(storage->capacity(), 0);
}

namespace {

// The arrays that have served as domain memory, so that a safepoint task that changes
// a shared record can reach those of every worker.
std::mutex gMemoryArraysLock;
// Made on first use and never deleted, so arrays destroyed during process exit still find it.
std::vector<ByteArray*>& memoryArrays() {
    static std::vector<ByteArray*>* arrays = new std::vector<ByteArray*>();
    return *arrays;
}

}  // namespace

void ByteArray::notifyMemoryUsersOfHeap(GC* gc) {
    std::lock_guard<std::mutex> locked(gMemoryArraysLock);
    for (ByteArray* a : memoryArrays()) {
        if (a->m_gc == gc && a->m_shareable) a->notifyMemoryUsers();
    }
}

ByteArray::~ByteArray() {
    // Unlisting comes first, so notifyMemoryUsersOfHeap cannot reach a half-destroyed array. The
    // search must succeed, because the flag is set only together with the insertion.
    if (m_servedAsMemory) {
        std::lock_guard<std::mutex> locked(gMemoryArraysLock);
        std::vector<ByteArray*>& arrays = memoryArrays();
        arrays.erase(std::find(arrays.begin(), arrays.end(), this));
    }
    if (MemoryObserver* o = m_gc->getMemoryObserver()) o->onDeallocation(this, 0);
    // A shareable array never frees the bytes: the last holder's release does.
    if (!m_shareable && storage()->refCount() == 1) emptyStorage();
    setForeignOwner(nullptr);
    m_storage.set(nullptr);
    m_isDomainMemory = false;
    m_memoryUsers.destroy();
}

ByteArray::Storage* ByteArray::storage() const { return m_storage.get(); }

// A zero-filled block of from's capacity holding its length bytes, counted against
// this array's collector; null when it cannot be had.
uint8_t* ByteArray::copyBytes(Storage* from) {
    uint32_t capacity = from->capacity();
    uint32_t length = from->length();
    // Null here means empty, not failure. Callers that must tell the two apart also look at the
    // capacity.
    if (capacity == 0) return nullptr;
    uint8_t* block = allocBlock(capacity);
    if (!block) return nullptr;
    m_gc->signalDependentAlloc(capacity, 0);
    std::memcpy(block, from->data(), length);
    // With capacity 4096 and length 10, 10 bytes are copied and 4086 cleared, so no old heap
    // contents show up when the array later grows into them.
    std::memset(block + length, 0, capacity - length);
    return block;
}

// ---- the route through the safepoints

// A record that other holders (in other workers) may be using is changed only while
// every other worker is stopped.
bool ByteArray::runsAsSafepointTask() const {
    // With a count of 1 no other array or handle holds the record, so the stop of the other
    // workers can be spared.
    return m_shareable && storage()->refCount() > 1 && SafepointGate::installed();
}

bool ByteArray::runShared(Task& task) {
    // False tells the caller that no task has run and that it must do the work itself.
    if (!runsAsSafepointTask()) return false;
    return SafepointGate::installed()->runTask(task);
}

void ByteArray::broadcastDomainMemory() {
    if (SafepointGate* gate = SafepointGate::installed()) gate->broadcastDomainMemory();
}

// ---- the stream faces

uint32_t ByteArray::available() {
    uint32_t length = getLength();
    // With length 10 and position 12 the plain subtraction would wrap to a huge unsigned count;
    // the answer is 0.
    return position < length ? length - position : 0;
}

void ByteArray::read(void* dst, uint32_t count) {
    // Checked before anything moves, so a failed read leaves both the destination and the position
    // as they were.
    if (available() < count) m_toplevel->throwEOFError(ErrorId::kEndOfFileEncountered);
    if (count) std::memmove(dst, storage()->data() + position, count);
    position += count;
}

void ByteArray::write(const void* src, uint32_t count) {
    // The sum is taken in 64 bits so that overflow is seen: position 0xFFFFFFF0 plus 0x20 gives
    // 0x100000010 and is refused instead of wrapping to 0x10.
    uint64_t end = uint64_t(position) + count;
    if (end > 0xFFFFFFFFu) m_toplevel->throwMemoryError(ErrorId::kOutOfMemory);
    Storage* s = storage();
    // Borrowed bytes take the growing route even when they have room, since writing in place would
    // change the other object.
    if (s->capacity() < end || s->isForeign()) {
        // An exception raised inside the task is carried out in this variable and thrown after the
        // inner block. A long jump from inside would skip the task's destructor. The other
        // operations that use tasks follow the same pattern.
        Exception* caught = nullptr;
        bool ran;
        {
            WriteTask task(this, uint32_t(end), src, count);
            ran = runShared(task);
            caught = task.caught;
        }
        if (caught) m_toplevel->core()->throwException(caught);
        if (!ran && !growAndWrite(uint32_t(end), src, count)) m_toplevel->throwMemoryError(ErrorId::kOutOfMemory);
    } else if (count) {
        // The source may lie inside these very bytes.
        std::memmove(s->data() + position, src, count);
    }
    // Moved only now, because growAndWrite and the task copy to the old position. The length is
    // raised, never lowered: writing 4 bytes at the start of a 10-byte array leaves it at 10.
    position = uint32_t(end);
    s->raiseLength(position);
}

// The bytes are copied inside the resize scope, so a source inside the old block is
// still there.
bool ByteArray::growAndWrite(uint32_t required, const void* src, uint32_t count) {
    Grower g(this, required);
    if (!g.ensureCapacity(false)) return false;
    if (count) std::memmove(storage()->data() + position, src, count);
    return true;
}

uint32_t ByteArray::ownedCapacity() {
    Storage* s = storage();
    return s->data() && !s->isForeign() ? s->capacity() : 0;
}

// ---- length and room

uint32_t ByteArray::getLength() const { return storage()->length(); }

uint32_t ByteArray::capacity() const { return storage()->capacity(); }

bool ByteArray::isCopyOnWrite() const { return storage()->isForeign(); }

uint8_t* ByteArray::readableBytes() const { return storage()->data(); }

void ByteArray::setLength(uint32_t newLength, bool byScriptSetter) {
    Exception* caught = nullptr;
    bool ran;
    {
        SetLengthTask task(this, newLength, byScriptSetter);
        ran = runShared(task);
        caught = task.caught;
    }
    if (caught) m_toplevel->core()->throwException(caught);
    if (!ran) setLengthNow(newLength, byScriptSetter);
}

void ByteArray::setLengthNow(uint32_t newLength, bool byScriptSetter) {
    // Refused before any Grower exists. Lengths under 1024 are barred only while some environment
    // uses the bytes.
    if (newLength < kMinDomainMemory && m_memoryUsers.length() != 0) m_toplevel->throwRangeError(ErrorId::kRangeInvalid);
    if (!resizeTo(newLength, byScriptSetter)) m_toplevel->throwMemoryError(ErrorId::kOutOfMemory);
}

// The Grower ends with this method, so callers can throw on false without jumping over its
// destructor.
bool ByteArray::resizeTo(uint32_t newLength, bool byScriptSetter) {
    Grower g(this, newLength);
    return g.resize(newLength, byScriptSetter);
}

void ByteArray::reserve(uint32_t n) {
    Exception* caught = nullptr;
    bool ran;
    {
        EnsureCapacityTask task(this, n);
        ran = runShared(task);
        caught = task.caught;
    }
    if (caught) m_toplevel->core()->throwException(caught);
    if (!ran) reserveNow(n);
}

void ByteArray::reserveNow(uint32_t n) {
    // The result outlives the inner block so that the throw comes after the Grower has notified
    // users and freed the old block.
    bool ok;
    {
        Grower g(this, n);
        ok = g.ensureCapacity(false);
    }
    if (!ok) m_toplevel->throwMemoryError(ErrorId::kOutOfMemory);
}

uint8_t* ByteArray::writableBytes() {
    Storage* s = storage();
    // By the growth rule the bytes move into an owned block of twice the size.
    if (s->isForeign()) reserve(s->capacity());
    // Read only after the reserve, which puts a new pointer into the same record.
    return s->data();
}

uint8_t* ByteArray::indexPointerForWrite(uint32_t index) {
    if (index >= getLength()) {
        // The largest index has no length to hold it: index + 1 would wrap to 0 and shrink the
        // array to nothing.
        if (index == 0xFFFFFFFFu) m_toplevel->throwMemoryError(ErrorId::kOutOfMemory);
        // Growth by store follows the doubling rule. Storing at index 4096 of a full 4096-byte
        // array sets the length to 4097 and the capacity to 8192, so a run of appends does not
        // reallocate each time.
        setLength(index + 1, false);
    }
    // A store must never reach bytes that belong to another object.
    return writableBytes() + index;
}

void ByteArray::clear() {
    // Emptying does not go through a Grower and tells no environment, so users of the bytes would
    // be left with the base of a freed block.
    if (m_memoryUsers.length() != 0) m_toplevel->throwRangeError(ErrorId::kRangeInvalid);
    Exception* caught = nullptr;
    bool ran;
    {
        EmptyTask task(this);
        ran = runShared(task);
        caught = task.caught;
    }
    if (caught) m_toplevel->core()->throwException(caught);
    if (!ran) emptyStorage();
}

// Changes the record in place, for all its holders. Borrowed bytes are merely let go; owned ones
// are freed and signalled to the collector.
void ByteArray::emptyStorage() {
    Storage* s = storage();
    uint8_t* d = s->data();
    if (d && !s->isForeign()) {
        if (uint32_t c = s->capacity()) m_gc->signalDependentFree(c, 0);
        freeBlock(d);
    }
    s->setData(nullptr);
    s->setCapacity(0);
    s->setLength(0);
    s->setForeign(false);
    reportSizeChange();
    setForeignOwner(nullptr);
}

void ByteArray::wrapForeignBytes(void* owner, const uint8_t* data, uint32_t length) {
    // Gives up the old bytes first, and refuses with a RangeError while the array is domain
    // memory.
    clear();
    Storage* s = storage();
    // Dropping const is bearable because the foreign flag set below makes write and writableBytes
    // copy before they store.
    s->setData(const_cast<uint8_t*>(data));
    s->setCapacity(length);
    s->setLength(length);
    s->setForeign(true);
    setForeignOwner(owner);
}

void ByteArray::adoptBlock(uint8_t* block, uint32_t capacity, uint32_t length) {
    if (block && capacity) m_gc->signalDependentAlloc(capacity, 0);
    // Used only for its entry snapshot and its destructor, so it must be made before the record
    // changes. On leaving it notifies the users and frees the replaced block.
    Grower g(this, length);
    Storage* s = storage();
    s->setData(block);
    s->setCapacity(capacity);
    s->setLength(length);
    s->setForeign(false);
    setForeignOwner(nullptr);
    reportSizeChange();
}

void ByteArray::setForeignOwner(void* owner) {
    if (m_foreignOwner == owner) return;
    // The array usually lies inside a collected object: the store takes the barrier.
    if (m_gc->isMarking()) GC::barrierForAddress(m_gc, &m_foreignOwner);
    m_foreignOwner = owner;
}

void ByteArray::reportSizeChange() {
    if (MemoryObserver* o = m_gc->getMemoryObserver()) o->onTableResized(this);
}

void ByteArray::gcTrace(GC* gc) const {
    m_memoryUsers.gcTrace(gc);
    gc->markItem(m_foreignOwner);
}

// ---- domain memory

bool ByteArray::addMemoryUser(DomainEnv* env) {
    if (getLength() < kMinDomainMemory) return false;
    // The domain memory instructions store through the view: bytes of another object
    // are copied first.
    uint8_t* base = writableBytes();
    // Keeps an environment that is added twice from having two entries. removeEntry is used
    // instead of removeMemoryUser, which would turn off the domain memory flag when this was the
    // only user.
    removeEntry(env);
    m_memoryUsers.add(env);
    // An array is listed once and stays listed until its destructor, even after its last user
    // leaves.
    if (!m_servedAsMemory) {
        std::lock_guard<std::mutex> locked(gMemoryArraysLock);
        memoryArrays().push_back(this);
        m_servedAsMemory = true;
    }
    env->notifyGlobalMemoryChanged(base, getLength());
    return true;
}

bool ByteArray::removeEntry(DomainEnv* env) {
    const int32_t at = m_memoryUsers.indexOf(env);
    if (at < 0) return false;
    m_memoryUsers.removeAt(uint32_t(at));
    return true;
}

bool ByteArray::removeMemoryUser(DomainEnv* env) {
    bool found = removeEntry(env);
    if (m_memoryUsers.length() == 0) m_isDomainMemory = false;
    return found;
}

void ByteArray::notifyMemoryUsers() {
    if (m_memoryUsers.length() == 0) return;
    Storage* s = storage();
    uint8_t* base = s->data();
    uint32_t length = s->length();
    // The index advances only past a live entry. After a removal the same index is looked at
    // again, so the entry that now sits there is not skipped.
    for (uint32_t i = 0; i < m_memoryUsers.length();) {
        if (DomainEnv* env = m_memoryUsers.get(i)) {
            env->notifyGlobalMemoryChanged(base, length);
            i++;
        } else {
            m_memoryUsers.removeAt(i);
        }
    }
    if (m_memoryUsers.length() == 0) m_isDomainMemory = false;
}

// ---- atomics

int32_t ByteArray::compareAndSwapIntAt(uint32_t byteIndex, int32_t expected, int32_t newValue) {
    uint32_t length = getLength();
    // The first test keeps length - 4 from wrapping on very short arrays. With length 1024 the
    // last index accepted is 1020.
    if (length <= 3 || byteIndex > length - 4 || (byteIndex & 3) != 0) m_toplevel->throwRangeError(ErrorId::kRangeInvalid);
    int32_t* word = reinterpret_cast<int32_t*>(writableBytes() + byteIndex);
    // On a mismatch the value found lands in expected; on success it was expected.
    __atomic_compare_exchange_n(word, &expected, newValue, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return expected;
}

uint32_t ByteArray::compareAndSwapLength(uint32_t expected, uint32_t newLength) {
    if (int32_t(newLength) < int32_t(kMinDomainMemory) && m_memoryUsers.length() != 0) m_toplevel->throwError(ErrorId::kRangeInvalid);
    Exception* caught = nullptr;
    bool ran;
    uint32_t result;
    {
        CompareAndSwapLengthTask task(this, expected, newLength);
        ran = runShared(task);
        caught = task.caught;
        // Copied out while the task still exists.
        result = uint32_t(task.result);
    }
    if (caught) m_toplevel->core()->throwException(caught);
    // After a task has run, its own answer is returned. Comparing again would test against the
    // length the task may just have set.
    return ran ? result : compareAndSwapLengthNow(expected, newLength);
}

// The caller knows the swap took place when the answer equals expected. With length 2048,
// expecting 2048 sets the new length and answers 2048; expecting 1000 changes nothing and also
// answers 2048.
uint32_t ByteArray::compareAndSwapLengthNow(uint32_t expected, uint32_t newLength) {
    uint32_t found = getLength();
    if (found == expected && !resizeTo(newLength, true)) m_toplevel->throwMemoryError(ErrorId::kOutOfMemory);
    return found;
}

// ---- sharing

ByteArray::ShareHandle* ByteArray::makeShareHandle() {
    Storage* s = storage();
    if (!m_shareable) {
        // A private copy; the record is made only once its bytes are had.
        uint8_t* block = copyBytes(s);
        // A null block with capacity 0 is just an empty array, which is carried as an empty
        // record.
        if (!block && s->capacity()) m_toplevel->throwMemoryError(ErrorId::kOutOfMemory);
        Storage* copy = Storage::create();
        if (block) {
            copy->setData(block);
            copy->setCapacity(s->capacity());
            copy->setLength(s->length());
        }
        return new ShareHandle(copy, false);
    }
    if (s->isForeign()) {
        // Another worker must never depend on an object of this worker's heap: the
        // bytes become owned first, in a block of the same capacity.
        uint8_t* block = copyBytes(s);
        if (!block && s->capacity()) m_toplevel->throwMemoryError(ErrorId::kOutOfMemory);
        {
            // The scope tells the domain environments about the new base. It does not free the
            // borrowed bytes, because its snapshot was taken while the foreign flag was still on.
            // The capacity needs no update, as copyBytes used the same one.
            Grower g(this, s->capacity());
            s->setData(block);
            s->setForeign(false);
            setForeignOwner(nullptr);
            reportSizeChange();
        }
    }
    return new ShareHandle(s, true);
}

std::atomic<uint64_t> ByteArray::ShareHandle::nextId{1};

uint64_t ByteArray::ShareHandle::takeId() {
    uint64_t id = nextId.load(std::memory_order_relaxed);
    // A failed exchange reloads id, and the successor is worked out afresh. If two threads both
    // read 7, one stores 8 and takes 7; the other then sees 8 and takes that. Relaxed order is
    // enough because the counter guards no other data.
    while (!nextId.compare_exchange_weak(id, id >= kLastId ? 1 : id + 1, std::memory_order_relaxed)) {
    }
    return id;
}

// The buffer takes its own count, so the record lives at least as long as the handle, whatever
// becomes of the sending array.
ByteArray::ShareHandle::ShareHandle(Storage* storage, bool shared) : id(takeId()), buffer(storage), isShared(shared) {}

void* ByteArray::ShareHandle::operator new(size_t size) {
    return FixedMalloc::allocInPartition(size, 0, FixedMalloc::kDefault);
}

void ByteArray::ShareHandle::operator delete(void* p) { FixedMalloc::freeInPartition(p, FixedMalloc::kDefault); }

// ---- the resize scope

ByteArray::Grower::Grower(ByteArray* b, uint32_t requested) : byteArray(b) {
    Storage* s = b->storage();
    // Kept because the operations overwrite the record in place, while the destructor still needs
    // the old pointer, capacity and ownership.
    arraySnapshot = s->data();
    lengthSnapshot = s->length();
    capacitySnapshot = s->capacity();
    copyOnWriteSnapshot = s->isForeign();
    requestedSize = requested;
}

ByteArray::Grower::~Grower() {
    Storage* s = byteArray->storage();
    uint8_t* now = s->data();
    // Users are told before the old block is freed, so that none is left with a base that points
    // into freed memory.
    if (now != arraySnapshot || s->length() != lengthSnapshot) byteArray->notifyMemoryUsers();
    // Nothing is freed when the pointer did not change, as after a failed allocation or a change
    // of length alone, nor when the old bytes were borrowed.
    if (arraySnapshot && arraySnapshot != now && !copyOnWriteSnapshot) {
        if (capacitySnapshot) byteArray->m_gc->signalDependentFree(capacitySnapshot, 0);
        freeBlock(arraySnapshot);
    }
}

uint32_t ByteArray::Grower::floored(uint32_t c, bool exactFromEmpty) const {
    if (c >= kMinCapacity) return c;
    // A script that sizes an empty array to 100 gets 100 bytes; the same request from a write or
    // on a non-empty array gets 4096.
    return exactFromEmpty && byteArray->storage()->capacity() == 0 ? c : kMinCapacity;
}

bool ByteArray::Grower::ensureCapacity(bool exactFromEmpty) {
    if (requestedSize >= kMaxSize) return false;
    Storage* s = byteArray->storage();
    uint32_t capacity = s->capacity();
    if (requestedSize <= capacity && !s->isForeign()) return true;
    // From capacity 4096, a request for 5000 gives 8192 and one for 20000 gives 20000. When
    // doubling an owned capacity wraps past 32 bits, the result is below the request, so the
    // request wins.
    return reallocate(floored(std::max(capacity * 2, requestedSize), exactFromEmpty), exactFromEmpty);
}

bool ByteArray::Grower::reallocate(uint32_t c, bool exactFromEmpty) {
    Storage* s = byteArray->storage();
    if (c >= kMaxSize) return false;
    if (c == s->capacity() && !s->isForeign()) return true;
    // Raised to the request again, so a caller that passes a smaller c still gets enough room. The
    // limit is then tested once more on the final size.
    c = floored(std::max(c, requestedSize), exactFromEmpty);
    if (c >= kMaxSize) return false;
    uint8_t* block = allocBlock(c);
    if (!block) return false;
    byteArray->m_gc->signalDependentAlloc(c, 0);
    uint8_t* old = s->data();
    // When the block shrinks below the length, only the bytes that fit are kept. The old block is
    // left for the destructor to free, so a write source inside it stays readable.
    uint32_t kept = old ? std::min(c, s->length()) : 0;
    if (kept) std::memcpy(block, old, kept);
    std::memset(block + kept, 0, c - kept);
    // Bytes of another object stay where they are: the scope never frees them.
    s->setData(block);
    s->setCapacity(c);
    s->setForeign(false);
    byteArray->setForeignOwner(nullptr);
    byteArray->reportSizeChange();
    return true;
}

bool ByteArray::Grower::resize(uint32_t newLength, bool byScriptSetter) {
    Storage* s = byteArray->storage();
    if (byScriptSetter && (newLength > kLargeLength || s->length() > kLargeLength)) {
        // Rounds up to whole steps: 30,000,000 needs 2 steps, or 50,331,648 bytes. The 64-bit
        // arithmetic keeps the rounding from wrapping near the top of the range.
        uint64_t steps = (uint64_t(newLength) + kLargeStep - 1) / kLargeStep;
        uint64_t rounded = steps * kLargeStep;
        // Near the limit the rounded size would be refused, so the exact length is tried instead.
        // A large array set to length 0 also rounds to 0, which reallocate then lifts to 4096.
        uint32_t c = rounded >= kMaxSize ? newLength : uint32_t(rounded);
        if (c != s->capacity() && !reallocate(c, true)) return false;
    } else if (s->capacity() < newLength) {
        // Reached only when room is lacking. A small array that shrinks keeps its block, and only
        // the length changes.
        if (!ensureCapacity(byScriptSetter)) return false;
    }
    // Set only once the room is there, so a failed allocation leaves length and position as they
    // were.
    s->setLength(newLength);
    if (byteArray->position > newLength) byteArray->position = newLength;
    ByteArray::broadcastDomainMemory();
    return true;
}

}  // namespace corvex
