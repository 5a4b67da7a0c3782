// Code memory for generated code: writable pages from partition 7, switched between
// writable and executable with a strict check of their current protection.
#include "gc/GCHeap.h"
#include "gc/OSPages.h"

#include <cstdlib>
#include <cstring>

namespace corvex {

void GCHeap::crashOnProtectionFault(const char* reason) {
    log("Code memory protection fault: %s\n", reason);
    *reinterpret_cast<volatile uint32_t*>(uintptr_t(0)) = 0xDEADBEEF;
    __builtin_trap();
}

void* GCHeap::allocCodeMemory(size_t bytes) {
    size_t sysPage = corvex::getVMPageSize();
    if (bytes == 0 || bytes % sysPage) crashOnProtectionFault("size not a whole number of pages");
    uint64_t pages = bytes / kPageSize;
    addExternalPages(pages, true);
    void* p = allocBlock(kPartitionCode, pages, kExpand | kZero, sysPage / kPageSize);
    if (!p) abortOutOfMemory();
    std::memset(p, 0xCC, bytes);
    if (!OSPages::rangeHasProtection(p, bytes, OSPages::kRead | OSPages::kWrite))
        crashOnProtectionFault("new pages not writable");
    return p;
}

void GCHeap::setCodeProtection(void* address, size_t bytes, bool executable) {
    size_t sysPage = corvex::getVMPageSize();
    if (reinterpret_cast<uintptr_t>(address) % sysPage || bytes % sysPage)
        crashOnProtectionFault("range not page aligned");
    int current = executable ? (OSPages::kRead | OSPages::kWrite) : (OSPages::kRead | OSPages::kExecute);
    if (!OSPages::rangeHasProtection(address, bytes, current))
        crashOnProtectionFault(executable ? "pages already executable" : "pages already writable");
    int wanted = executable ? (OSPages::kRead | OSPages::kExecute) : (OSPages::kRead | OSPages::kWrite);
    if (!OSPages::protect(address, bytes, wanted)) crashOnProtectionFault("protection change refused");
}

void GCHeap::freeCodeMemory(void* address, size_t bytes) {
    uint64_t pages = sizeOfBlock(kPartitionCode, address);
    size_t sysPage = corvex::getVMPageSize();
    if (reinterpret_cast<uintptr_t>(address) % sysPage || bytes % sysPage || bytes != pages * kPageSize || pages == 0)
        crashOnProtectionFault("range is not one code block");
    if (!OSPages::rangeHasProtection(address, bytes, OSPages::kRead | OSPages::kWrite))
        crashOnProtectionFault("freeing executable pages");
    freeBlock(kPartitionCode, address, true);
    lockHeap();
    codePages_ -= pages;
    unlockHeap();
}

}  // namespace corvex
