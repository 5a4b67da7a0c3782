// The page heap's only way to the operating system: reserve address space, commit and
// decommit pages inside it, release it, map pages for generated code, page-aligned
// allocation for partitions without virtual memory, and a few process queries.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvex {

class OSPages {
public:
    static const size_t kPageSize = 4096;

    // Inaccessible address space; with a non-null address it must land exactly there.
    static void* reserve(void* address, size_t bytes);
    static bool release(void* address, size_t bytes);
    // Readable, writable, zero-filled pages at exactly that address.
    static bool commit(void* address, size_t bytes);
    // Gives the pages back to the system; the range stays reserved and inaccessible.
    static bool decommit(void* address, size_t bytes);
    // When set and answering true, the decommit of that range fails (for tests of the
    // heap's handling of a failed decommit).
    static inline bool (*failDecommit)(void* address, size_t bytes) = nullptr;
    // Writable pages for generated code, wherever the system puts them.
    static void* mapCode(size_t bytes);
    static void* pageAlignedAlloc(size_t bytes);
    static void pageAlignedFree(void* p);

    // Protection bits as the system reports them: 1 read, 2 write, 4 execute.
    enum { kRead = 1, kWrite = 2, kExecute = 4 };
    // True when every page of the range is mapped with exactly this protection.
    static bool rangeHasProtection(const void* address, size_t bytes, int protection);
    static bool protect(void* address, size_t bytes, int protection);

    // A random page-aligned address below 2^46, for placing reservations.
    static void* placementHint();

    // Usable for virtual memory, whole merged spans committed in one call, fresh pages zero.
    static const bool kUseVirtualMemory = true;
    static const bool kCanCommitMergedSpans = true;
    static const bool kFreshPagesDirty = false;
};

uint64_t getPrivateResidentPageCount();
// The high end of the calling thread's stack.
void* getThreadStackBase();
// The low end of the calling thread's stack (null when unknown).
void* getThreadStackLimit();
// Called by the collector with the size of the stack stretch below its saved bound; this
// platform needs nothing done.
void stackHook(size_t bytes);

}  // namespace corvex
