/*
 * Wraps mmap, munmap and mprotect so that address space and memory are handled apart: reserve
 * takes an inaccessible range, commit and decommit swap the mapping of parts of it in place, and
 * release unmaps it. Random placement addresses come from one process-wide generator behind a spin
 * lock. The queries near the end read the process's own reports under /proc and ask the thread
 * library for stack bounds. Failures come back as null, false or zero.
 */
#include "gc/OSPages.h"

#include "gc/SpinLock.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <utility>

namespace corvex {

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

namespace {

// Bob Jenkins' small non-cryptographic generator, for placement only.
struct PlacementGenerator {
    SpinLock lock;
    bool seeded = false;
    uint32_t a = 0, b = 0, c = 0, d = 0;

    // k must lie in 1 to 31, since a shift by 32 is undefined.
    static uint32_t rot(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }
    uint32_t next() {
        uint32_t e = a - rot(b, 27);
        a = b ^ rot(c, 17);
        b = c + d;
        c = d + e;
        d = e + a;
        return d;
    }
    // Runs under the caller's lock. The 20 discarded rounds spread the process id and stack
    // address through all four words.
    void seed() {
        int local = 0;
        uint32_t s = uint32_t(getpid()) ^ uint32_t(reinterpret_cast<uintptr_t>(&local) + 7);
        a = 0xF1EA5EED;
        b = c = d = s;
        for (int i = 0; i < 20; ++i) next();
        seeded = true;
    }
};

PlacementGenerator gPlacement;

}  // namespace

void* OSPages::placementHint() {
    SpinLockHolder hold(gPlacement.lock);
    if (!gPlacement.seeded) gPlacement.seed();
    uint64_t hi = gPlacement.next();
    uint64_t lo = gPlacement.next();
    // The mask keeps bits 12 to 45: 14 bits from hi and the top 20 of lo.
    return reinterpret_cast<void*>(((hi << 32) | lo) & 0x3FFFFFFFF000ull);
}

void* OSPages::reserve(void* address, size_t bytes) {
    if (address) {
        // With NOREPLACE the call fails when something is already mapped there; plain MAP_FIXED
        // would silently replace it.
        void* p = mmap(address, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE,
                       -1, 0);
        if (p == MAP_FAILED) return nullptr;
        if (p != address) {
            // An older kernel took the address as a hint only.
            munmap(p, bytes);
            return nullptr;
        }
        return p;
    }
    void* p = mmap(placementHint(), bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

bool OSPages::release(void* address, size_t bytes) { return munmap(address, bytes) == 0; }

// MAP_FIXED replaces whatever the range holds, so it must lie inside the caller's own reservation,
// and committing pages twice wipes their contents.
bool OSPages::commit(void* address, size_t bytes) {
    void* p = mmap(address, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    return p == address;
}

bool OSPages::decommit(void* address, size_t bytes) {
    if (failDecommit && failDecommit(address, bytes)) return false;
    // Mapping over the range drops its pages yet keeps the addresses taken; munmap would let
    // another mapping move in.
    void* p = mmap(address, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
    return p == address;
}

// The pages start without execute permission; protect() has to add it before code there can run.
void* OSPages::mapCode(size_t bytes) {
    void* p = mmap(placementHint(), bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void* OSPages::pageAlignedAlloc(size_t bytes) {
    void* p = nullptr;
    if (posix_memalign(&p, kPageSize, bytes) != 0) return nullptr;
    return p;
}

void OSPages::pageAlignedFree(void* p) { std::free(p); }

bool OSPages::protect(void* address, size_t bytes, int protection) {
    int prot = ((protection & kRead) ? PROT_READ : 0) | ((protection & kWrite) ? PROT_WRITE : 0) |
               ((protection & kExecute) ? PROT_EXEC : 0);
    return mprotect(address, bytes, prot) == 0;
}

// Relies on the maps file listing mappings in ascending order. For 0x1000 to 0x4000, a line ending
// at 0x2000 moves covered there, and the next must start no higher or the range has a hole. The
// match is exact: read-write pages fail a query for read alone.
bool OSPages::rangeHasProtection(const void* address, size_t bytes, int protection) {
    uintptr_t lo = reinterpret_cast<uintptr_t>(address);
    uintptr_t hi = lo + bytes;
    FILE* f = std::fopen("/proc/self/maps", "r");
    if (!f) return false;
    char line[512];
    uintptr_t covered = lo;  // everything below has been seen with the right protection
    bool ok = true;
    while (ok && covered < hi && std::fgets(line, sizeof line, f)) {
        unsigned long start = 0, end = 0;
        char perms[8] = {0};
        if (std::sscanf(line, "%lx-%lx %7s", &start, &end, perms) != 3) continue;
        if (end <= covered || start >= hi) continue;
        if (start > covered) {
            ok = false;  // a hole in the range
            break;
        }
        int prot = (perms[0] == 'r' ? kRead : 0) | (perms[1] == 'w' ? kWrite : 0) | (perms[2] == 'x' ? kExecute : 0);
        if (prot != protection) ok = false;
        covered = end;
    }
    std::fclose(f);
    return ok && covered >= hi;
}

uint64_t getPrivateResidentPageCount() {
    uint64_t kb = 0;
    if (FILE* f = std::fopen("/proc/self/smaps_rollup", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            unsigned long v = 0;
            // A number is stored only after its label matches. 300 kB clean and 100 kB dirty give
            // 400 * 1024 / 4096 = 100 pages.
            if (std::sscanf(line, "Private_Clean: %lu kB", &v) == 1 || std::sscanf(line, "Private_Dirty: %lu kB", &v) == 1)
                kb += v;
        }
        std::fclose(f);
        return kb * 1024 / OSPages::kPageSize;
    }
    return 0;
}

namespace {
// The calling thread's stack as {low end, size}; {null, 0} when unknown. Kept per
// thread: for the main thread the C library reads the process's whole mapping list to
// answer, and the reaper asks on every stack scan.
std::pair<char*, size_t> queryThreadStack() {
    pthread_attr_t attr;
    void* addr = nullptr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        if (pthread_attr_getstack(&attr, &addr, &size) != 0) addr = nullptr, size = 0;
        pthread_attr_destroy(&attr);
    }
    return {static_cast<char*>(addr), size};
}

std::pair<char*, size_t> threadStack() {
    // Initialized on the thread's first call; later calls repeat that answer, even an unknown one.
    thread_local const std::pair<char*, size_t> stack = queryThreadStack();
    return stack;
}
}  // namespace

void* getThreadStackBase() {
    auto [low, size] = threadStack();
    // One past the highest byte of the stack, which grows down from here.
    return low ? low + size : nullptr;
}

void* getThreadStackLimit() { return threadStack().first; }

void stackHook(size_t) {}

}  // namespace corvex
