/*
 * Allocates a method's handler records in one block behind their count and lets the collector
 * trace them in batches.
 */
#include "vm/core/ExceptionHandlerTable.h"

#include <new>

#include "gc/GCHeap.h"

namespace corvex {

ExceptionHandlerTable* ExceptionHandlerTable::create(GC* gc, int32_t count) {
    if (count < 0) count = 0;
    // The class itself holds one record, so only room - 1 are added to its size, and an empty
    // table still has that one.
    const int32_t room = count > 1 ? count : 1;
    uint64_t bytes = sizeof(ExceptionHandlerTable) + uint64_t(room - 1) * sizeof(ExceptionHandler);
    if (bytes >= (uint64_t(1) << 32)) GCHeap::abortObjectTooLarge();
    return ::new (gc->alloc(size_t(bytes), kAllocFlags)) ExceptionHandlerTable(count);
}

bool ExceptionHandlerTable::gcTrace(GC* gc, size_t cursor) {
    const uint64_t first = uint64_t(cursor) * kTraceStep;
    // With 600 records, cursors 0, 1 and 2 mark records 0-249, 250-499 and 500-599, and the last
    // call returns false. An empty table stops here at cursor 0.
    if (first >= uint64_t(exception_count)) return false;
    const int32_t end = int32_t(first + kTraceStep < uint64_t(exception_count) ? first + kTraceStep : exception_count);
    for (int32_t i = int32_t(first); i < end; i++) {
        gc->markItem(exceptions[i].traits);
        gc->markItem(exceptions[i].scopeTraits);
    }
    return end < exception_count;
}

}  // namespace corvex
