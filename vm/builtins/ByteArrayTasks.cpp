/*
 * Changes a byte array's record by calling its immediate operations inside guarded, which leaves
 * whatever they throw in caught for the requester. Emptying, writing, reserving and moving end by
 * broadcasting domain memory, and since guarded stops the exception, the broadcast follows a
 * failed attempt too. Moving the storage only exchanges fields between two records, so it runs
 * unguarded.
 */
#include "vm/builtins/ByteArrayTasks.h"

#include "vm/core/CatchException.h"
#include "vm/core/Toplevel.h"
#include "vm/core/ErrorIds.h"

namespace corvex {

ByteArray::Task::Task(ByteArray* b) : byteArray(b), core(b->toplevel()->core()) {}

template <class F>
void ByteArray::Task::guarded(F work) {
    // Catch action 3: the region guards native work, not a script handler.
    caught = catchException(core, work, 3);
}

void ByteArray::EmptyTask::run() {
    guarded([this] { byteArray->emptyStorage(); });
    ByteArray::broadcastDomainMemory();
}

void ByteArray::SetLengthTask::run() {
    guarded([this] { byteArray->setLengthNow(newLength, resizeFlag); });
}

void ByteArray::WriteTask::run() {
    guarded([this] {
        // A false answer becomes a memory error raised within the frame, so it reaches the
        // requester through caught like any other throw.
        if (!byteArray->growAndWrite(requiredSize, source, count)) byteArray->toplevel()->throwMemoryError(ErrorId::kOutOfMemory);
    });
    ByteArray::broadcastDomainMemory();
}

void ByteArray::EnsureCapacityTask::run() {
    guarded([this] { byteArray->reserveNow(minimumCapacity); });
    ByteArray::broadcastDomainMemory();
}

// Nothing here raises: no exception frame.
void ByteArray::MoveStorageTask::run() {
    Storage* current = byteArray->storage();
    Storage* into = target.get();
    uint8_t* data = current->data();
    uint32_t capacity = current->capacity();
    uint32_t length = current->length();
    bool foreign = current->isForeign();
    into->setData(data);
    into->setCapacity(capacity);
    into->setLength(length);
    into->setForeign(foreign);
    // The former record gives its bytes up before its last release destroys it.
    current->setData(nullptr);
    current->setCapacity(0);
    current->setLength(0);
    current->setForeign(false);
    // Replacing the reference may destroy current, so it is not touched after this.
    byteArray->m_storage.set(into);
    ByteArray::broadcastDomainMemory();
}

void ByteArray::CompareAndSwapLengthTask::run() {
    // A throw leaves result at 0, which could also be a length: caught has to be checked first.
    guarded([this] { result = int32_t(byteArray->compareAndSwapLengthNow(expectedLength, newLength)); });
}

}  // namespace corvex
