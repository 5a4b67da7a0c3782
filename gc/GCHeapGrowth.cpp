// Growth of a partition, commit of decommitted spans, the decommit pass, removal of
// regions and the heap dump. Everything here runs with the heap lock held by the caller,
// except the decommit pass, which takes it itself.
#include "gc/GCHeap.h"
#include "gc/OSPages.h"

#include <algorithm>
#include <cstring>

namespace corvex {

namespace {

uint64_t roundUp32(uint64_t pages) { return (pages + 31) & ~uint64_t(31); }

uint64_t pagesForEntries(uint64_t entries) {
    return (entries * sizeof(HeapBlock) + GCHeap::kPageSize - 1) / GCHeap::kPageSize;
}

HeapBlock* shifted(HeapBlock* b, ptrdiff_t bytes) {
    return reinterpret_cast<HeapBlock*>(reinterpret_cast<char*>(b) + bytes);
}

void clearEntry(HeapBlock* b) { std::memset(static_cast<void*>(b), 0, sizeof *b); }

}  // namespace

void GCHeap::rebaseFreeLists(HeapPartition& p, HeapBlock* lo, HeapBlock* hi, ptrdiff_t delta) {
    auto fix = [&](HeapBlock*& link) {
        if (link >= lo && link < hi) link = shifted(link, delta);
    };
    for (HeapBlock& head : p.freeLists) {
        HeapBlock* cur = &head;
        do {
            fix(cur->next);
            fix(cur->prev);
            cur = cur->next;
        } while (cur != &head);
    }
}

bool GCHeap::expand(int partition, uint64_t ask, int* errOut) {
    int localErr = 0;
    int& err = errOut ? *errOut : localErr;
    err = kGrowOK;
    HeapPartition& p = partitions_[partition];

    uint64_t pages = roundUp32(ask);
    uint64_t extra = p.nextRegionSlot ? 1 : 2;
    bool newTable = p.blocksLen == 0;
    HeapBlock* oldTable = p.blocks;
    HeapBlock* oldTableBlock = oldTable ? addrToBlock(partition, oldTable) : nullptr;
    if (!(p.blocksLen == 0 && settings_.initialSize != 0)) {
        uint64_t tableBlockPages = oldTableBlock ? oldTableBlock->size : 0;
        uint64_t need = pagesForEntries(p.blocksLen + pages + extra);
        if (need > tableBlockPages) {
            newTable = true;
            for (;;) {
                pages = roundUp32(ask + extra + need);
                uint64_t again = pagesForEntries(p.blocksLen + pages + extra);
                if (again <= need) break;
                need = again;
            }
        }
    }

    if (blockEntriesTotal_ + pages + largeRegionPagesTotal_ - decommittedTotal_ + externalBytes_ / kPageSize >
        settings_.heapLimit) {
        err = kGrowHardLimit;
        return false;
    }

    char* base = nullptr;
    bool makeRegion = false;
    char* resBase = nullptr;
    char* resTop = nullptr;
    char* resCommitTop = nullptr;
    uint64_t regionOffset = 0;  // pages from base to the new reservation's start
    if (p.useVirtualMemory) {
        bool done = false;
        if (HeapRegion* r = newestTableRegion(p)) {
            uint64_t count = uint64_t(r->reserveTop - r->commitTop) / kPageSize;
            if (count >= pages) {
                if (!OSPages::commit(r->commitTop, pages * kPageSize)) {
                    err = kGrowCommitInRegionFailed;
                    return false;
                }
                base = r->commitTop;
                r->commitTop += pages * kPageSize;
                done = true;
            } else {
                uint64_t size = pages <= kRegionReservePages - 1 ? kRegionReservePages : pages - count;
                char* res = static_cast<char*>(OSPages::reserve(r->reserveTop, size * kPageSize));
                if (!res && size != pages - count) {
                    size = pages - count;
                    res = static_cast<char*>(OSPages::reserve(r->reserveTop, size * kPageSize));
                }
                if (res) {
                    if (count > 0 && !OSPages::commit(r->commitTop, count * kPageSize)) {
                        OSPages::release(res, size * kPageSize);
                        err = kGrowCommitTailFailed;
                        return false;
                    }
                    if (!OSPages::commit(res, (pages - count) * kPageSize)) {
                        if (count > 0) OSPages::decommit(r->commitTop, count * kPageSize);
                        OSPages::release(res, size * kPageSize);
                        err = kGrowCommitContiguousFailed;
                        return false;
                    }
                    base = r->commitTop;
                    r->commitTop = r->reserveTop;
                    makeRegion = true;
                    resBase = res;
                    resTop = res + size * kPageSize;
                    resCommitTop = res + (pages - count) * kPageSize;
                    regionOffset = count;
                    done = true;
                }
            }
        }
        if (!done) {
            uint64_t size = kRegionReservePages;
            char* res = nullptr;
            if (pages <= kRegionReservePages - 1) res = static_cast<char*>(OSPages::reserve(nullptr, size * kPageSize));
            if (!res) {
                size = pages;
                res = static_cast<char*>(OSPages::reserve(nullptr, size * kPageSize));
            }
            if (!res) {
                err = kGrowNoAddressSpace;
                return false;
            }
            if (!OSPages::commit(res, pages * kPageSize)) {
                OSPages::release(res, size * kPageSize);
                err = kGrowCommitNewRegionFailed;
                return false;
            }
            base = res;
            makeRegion = true;
            resBase = res;
            resTop = res + size * kPageSize;
            resCommitTop = res + pages * kPageSize;
        }
    } else {
        void* mem = partition == kPartitionCode ? OSPages::mapCode(pages * kPageSize)
                                                : OSPages::pageAlignedAlloc(pages * kPageSize);
        if (!mem) {
            err = kGrowSystemAllocFailed;
            return false;
        }
        base = static_cast<char*>(mem);
        makeRegion = true;
        resBase = base;
        resTop = resCommitTop = base + pages * kPageSize;
    }

    // Contiguous growth drops the old sentinel so that blocks coalesce across the join.
    uint64_t oldLen = p.blocksLen;
    uint64_t start = oldLen;
    uint64_t prevSize = 0;
    if (p.useVirtualMemory && oldLen > 0) {
        HeapBlock* sentinel = &p.blocks[oldLen - 1];
        if (sentinel->sizePrevious) {
            HeapBlock* last = sentinel - sentinel->sizePrevious;
            if (last->baseAddr + last->size * kPageSize == base) {
                start = oldLen - 1;
                prevSize = sentinel->sizePrevious;
            }
        }
    }
    uint64_t newLen = start + pages + 1;
    uint64_t oldTableIndex = oldTableBlock ? uint64_t(oldTableBlock - oldTable) : 0;
    if (newTable) {
        HeapBlock* table = reinterpret_cast<HeapBlock*>(base);
        if (oldLen) {
            std::memcpy(static_cast<void*>(table), oldTable, oldLen * sizeof(HeapBlock));
            rebaseFreeLists(p, oldTable, oldTable + oldLen, reinterpret_cast<char*>(table) - reinterpret_cast<char*>(oldTable));
        }
        p.blocks = table;
    }
    HeapBlock* nb = &p.blocks[start];
    std::memset(static_cast<void*>(nb), 0, (pages + 1) * sizeof(HeapBlock));
    nb->baseAddr = base;
    nb->size = pages;
    nb->sizePrevious = prevSize;
    nb->committed = true;
    nb->dirty = !settings_.useVirtualMemory;
    nb->cleared = !nb->dirty;
    p.blocks[start + pages].sizePrevious = pages;
    p.blocksLen = newLen;

    HeapBlock* freeBlk = nb;
    if (newTable) {
        uint64_t tablePages = pagesForEntries(newLen);
        freeBlk = split(nb, tablePages);
        p.allocatedPages += tablePages;
        inUseTotal_ += tablePages;
    }
    if (!p.nextRegionSlot) {
        HeapBlock* recordPage = freeBlk;
        freeBlk = split(recordPage, 1);
        p.nextRegionSlot = recordPage->baseAddr;
        p.allocatedPages += 1;
        inUseTotal_ += 1;
        p.regionRecordPages += 1;
    }
    for (HeapBlock* e = freeBlk + 1; e < freeBlk + freeBlk->size; ++e) clearEntry(e);
    (freeBlk + freeBlk->size)->sizePrevious = freeBlk->size;
    addToFreeList(p, freeBlk, freeBlk->dirty);
    blockEntriesTotal_ += newLen - oldLen;

    if (newTable && oldTableBlock) {
        HeapBlock* tb = &p.blocks[oldTableIndex];
        p.allocatedPages -= tb->size;
        inUseTotal_ -= tb->size;
        tb->cleared = false;  // it still holds the old table
        addToFreeList(p, tb, true);
    }

    if (makeRegion) {
        HeapRegion* r = newRegionRecord(p);
        r->baseAddr = resBase;
        r->reserveTop = resTop;
        r->commitTop = resCommitTop;
        r->blockId = start + regionOffset;
        r->next = p.regions;
        p.regions = r;
        if (settings_.verbose)
            log("reserved new region, %p - %p %s\n", static_cast<void*>(resBase), static_cast<void*>(resTop),
                start != oldLen || regionOffset ? "contiguous" : "non-contiguous");
    }
    if (settings_.verbose) {
        log("heap expanded by %d pages\n", int(pages));
        dumpPartition(partition);
    }
    return true;
}

HeapBlock* GCHeap::commitSpan(HeapPartition& p, HeapBlock* b, uint64_t n, uint64_t alignment) {
    uint64_t skip = 0;
    if (alignment > 1) {
        uint64_t bytes = alignment * kPageSize;
        uint64_t mis = uint64_t(reinterpret_cast<uintptr_t>(b->baseAddr)) % bytes;
        skip = mis ? (bytes - mis) / kPageSize : 0;
    }
    n += skip;
    uint64_t minimum = std::max<uint64_t>(n, 32);
    uint64_t uncommitted = 0;
    bool dirty = false;
    // Pages committed afresh read zero; committed parts bring their own state.
    bool cleared = !b->committed || b->cleared;
    removeFromList(b);
    if (b->size >= n) {
        if (b->size > minimum) {
            HeapBlock* rest = split(b, n);
            addToFreeList(p, rest, rest->dirty);
        }
        uncommitted = b->committed ? 0 : b->size;
    } else {
        dirty = b->committed && b->dirty;
        uncommitted = b->committed ? 0 : b->size;
        while (b->size < n) {
            HeapBlock* next = b + b->size;
            removeFromList(next);
            if (!next->committed && b->size + next->size > n && b->size + next->size > minimum) {
                HeapBlock* rest = split(next, n - b->size);
                addToFreeList(p, rest, rest->dirty);
            }
            if (next->committed) {
                dirty = dirty || next->dirty;
                cleared = cleared && next->cleared;
            } else
                uncommitted += next->size;
            b->size += next->size;
            clearEntry(next);
        }
        (b + b->size)->sizePrevious = b->size;
    }
    // A failed commit is left to show when the pages are touched; the block is counted as
    // committed regardless.
    OSPages::commit(b->baseAddr, b->size * kPageSize);
    if (settings_.verbose) {
        log("recommitted %d pages\n", int(b->size));
        dumpPartition(p.index);
    }
    p.decommittedPages -= uncommitted;
    decommittedTotal_ -= uncommitted;
    b->committed = true;
    b->dirty = dirty;
    b->cleared = cleared;
    return b;
}

int64_t GCHeap::decommitTarget(uint64_t size, uint64_t inUse, const GCHeapSettings& settings) {
    uint64_t free = size - inUse;
    int64_t target;
    if (free * 100 > size * 25) {
        target = int32_t((free * 100 - size * 25) / 100);
    } else if (size > settings.heapLimit && inUse < settings.heapLimit) {
        target = int64_t(size + 1 - settings.heapLimit);
    } else if (settings.heapSoftLimit && inUse < settings.heapSoftLimit && size > settings.heapSoftLimit) {
        target = int64_t(size + 1 - settings.heapSoftLimit);
    } else {
        return -1;  // nothing to do
    }
    if (target < 32 && free > 32) target = 32;
    if (int64_t(size) - target < int64_t(settings.initialSize)) target = int64_t(size) - int64_t(settings.initialSize);
    return target < 0 ? 0 : target;
}

void GCHeap::decommit() {
    if (!settings_.returnMemory || !callbacksAllowed_) return;
    int64_t target = decommitTarget(getTotalHeapSize(), inUseTotal_, settings_);
    if (target < 0) return;
    lockHeap();
restart:
    int start = decommitStart_;
    decommitStart_ = (start + 1) % kNumPartitions;
    if (target <= 0) {
        unlockHeap();
        return;
    }
    for (int k = 0; k < kNumPartitions && target > 0; ++k) {
        HeapPartition& p = partitions_[(start + k) % kNumPartitions];
        if (!p.freeRegionRecords && !p.nextRegionSlot) takeRecordPage(p);
        for (int li = HeapPartition::kFreeLists - 1; li >= 0 && target > 0; --li) {
            HeapBlock* head = &p.freeLists[li];
            HeapBlock* b = head->prev;
            while (b != head && target > 0) {
                if (!b->committed) {
                    b = b->prev;
                    continue;
                }
                if (!p.useVirtualMemory) {
                    HeapRegion* r = addrToRegion(p.index, b->baseAddr);
                    if (r && r->baseAddr == b->baseAddr && r->commitTop == b->baseAddr + b->size * kPageSize) {
                        removeFromList(b);
                        removeBlock(p, b, true);
                        goto restart;
                    }
                    b = b->prev;
                    continue;
                }
                removeFromList(b);
                if (int64_t(b->size) > target) {
                    HeapBlock* rest = split(b, uint64_t(target));
                    addToFreeList(p, rest, rest->dirty);
                }
                if (!OSPages::decommit(b->baseAddr, b->size * kPageSize)) {
                    dropBlock(p, b);
                    goto restart;
                }
                uint64_t pages = b->size;
                b->committed = false;
                b->dirty = false;
                if (settings_.verbose)
                    log("decommitted %d page block from %p\n", int(pages), static_cast<void*>(b->baseAddr));
                p.decommittedPages += pages;
                decommittedTotal_ += pages;
                bool clean = false;
                b = mergeFreeNeighbours(b, clean);
                // Decommitted pages, and the decommitted neighbours merged in, read zero.
                b->dirty = false;
                b->cleared = true;
                HeapBlock* list29 = &p.freeLists[HeapPartition::kFreeLists - 1];
                HeapBlock* before = list29;
                for (HeapBlock* x = list29->next; x != list29; x = x->next)
                    if (!x->committed && x->size >= b->size) {
                        before = x;
                        break;
                    }
                linkBefore(b, before);
                p.maybeNonEmpty |= 1u << (HeapPartition::kFreeLists - 1);
                target -= int64_t(pages);
                b = head->prev;
            }
        }
        if (settings_.verbose) dumpHeapLocked();
        returnToNormalCheck();
    }
    unlockHeap();
}

bool GCHeap::removeBlock(HeapPartition& p, HeapBlock* b, bool release) {
    HeapRegion* region = addrToRegion(p.index, b->baseAddr);
    uint64_t idx = uint64_t(b - p.blocks);
    uint64_t n = b->size;
    bool blockBefore = b->sizePrevious > 0;
    HeapBlock* after = b + n;
    bool blockAfter = after->size > 0;
    uint64_t removeFrom = idx;
    uint64_t removeCount = n;
    if (blockBefore && blockAfter) {
        // One entry stays as a separator between the neighbours.
        uint64_t sizePrevious = b->sizePrevious;
        clearEntry(b);
        b->sizePrevious = sizePrevious;
        after->sizePrevious = 0;
        removeFrom = idx + 1;
        removeCount = n - 1;
    } else if (!blockBefore && !blockAfter) {
        removeCount = n + 1;  // its trailing sentinel goes too
    } else {
        after->sizePrevious = b->sizePrevious;
    }
    uint64_t moveFrom = removeFrom + removeCount;
    if (removeCount) {
        std::memmove(static_cast<void*>(&p.blocks[removeFrom]), &p.blocks[moveFrom],
                     (p.blocksLen - moveFrom) * sizeof(HeapBlock));
        rebaseFreeLists(p, &p.blocks[moveFrom], &p.blocks[p.blocksLen], -ptrdiff_t(removeCount * sizeof(HeapBlock)));
        std::memset(static_cast<void*>(&p.blocks[p.blocksLen - removeCount]), 0, removeCount * sizeof(HeapBlock));
        for (HeapRegion* r = p.regions; r; r = r->next)
            if (r->blockId != kLargeRegion && r != region && r->blockId >= moveFrom) r->blockId -= removeCount;
        p.blocksLen -= removeCount;
        blockEntriesTotal_ -= removeCount;
    }
    if (region) removeRegion(p, region, release);
    return true;
}

void GCHeap::dropBlock(HeapPartition& p, HeapBlock* b) {
    if (settings_.verbose) {
        log("Removing block %p %d\n", static_cast<void*>(b->baseAddr), int(b->size));
        dumpPartition(p.index);
    }
    HeapRegion* r = addrToRegion(p.index, b->baseAddr);
    char* start = b->baseAddr;
    char* end = start + b->size * kPageSize;
    if (!r) return;
    if (end > r->reserveTop) {
        // The block runs on into the next region: drop each part in turn. Dropping moves
        // table entries, so the second part is found again by its address.
        HeapBlock* rest = split(b, uint64_t(r->reserveTop - start) / kPageSize);
        char* restAddr = rest->baseAddr;
        dropBlock(p, b);
        if (HeapBlock* again = addrToBlock(p.index, restAddr)) dropBlock(p, again);
        return;
    }
    if (r->baseAddr == start && r->commitTop == end) {
        removeBlock(p, b, false);
        return;
    }
    // Cut the region around the block; the block's own range becomes a temporary region
    // that is removed, its memory kept mapped and never used again.
    HeapRegion* temp = newRegionRecord(p);
    HeapRegion* behind = (r->baseAddr != start && r->commitTop != end) ? newRegionRecord(p) : nullptr;
    if (!temp || (r->baseAddr != start && r->commitTop != end && !behind)) {
        // No record to cut with: the block stays out of the free lists, its pages no longer
        // counted in the heap's size.
        if (temp) {
            temp->next = p.freeRegionRecords;
            p.freeRegionRecords = temp;
        }
        p.decommittedPages += b->size;
        decommittedTotal_ += b->size;
        b->committed = false;
        return;
    }
    uint64_t index = uint64_t(b - p.blocks);
    if (r->baseAddr == start) {
        r->baseAddr = end;
        r->blockId = index + b->size;
    } else if (r->commitTop == end) {
        r->reserveTop = r->commitTop = start;
    } else {
        behind->baseAddr = end;
        behind->reserveTop = r->reserveTop;
        behind->commitTop = std::max(end, r->commitTop);
        behind->blockId = index + b->size;
        r->reserveTop = r->commitTop = start;
        // The part behind takes the place of the region in the list (it holds the tail that
        // later growth continues).
        HeapRegion** link = &p.regions;
        while (*link != r) link = &(*link)->next;
        behind->next = r;
        *link = behind;
    }
    temp->baseAddr = start;
    temp->reserveTop = temp->commitTop = end;
    temp->blockId = index;
    temp->next = p.regions;
    p.regions = temp;
    removeBlock(p, b, false);
}

void GCHeap::removeRegion(HeapPartition& p, HeapRegion* r, bool release) {
    HeapRegion** link = &p.regions;
    while (*link && *link != r) link = &(*link)->next;
    if (*link) *link = r->next;
    if (release) {
        releaseRegionMemory(p, r);
        if (settings_.verbose) {
            log("unreserved region 0x%p - 0x%p (commitTop: %p)\n", static_cast<void*>(r->baseAddr),
                static_cast<void*>(r->reserveTop), static_cast<void*>(r->commitTop));
            dumpPartition(p.index);
        }
    }
    r->next = p.freeRegionRecords;
    p.freeRegionRecords = r;
}

void GCHeap::checkForLeaks(HeapPartition& p) {
    if (!p.blocks || status_ == kMemoryAbort) return;
    HeapBlock* tableBlock = addrToBlock(p.index, p.blocks);
    uint64_t tablePages = tableBlock ? tableBlock->size : 0;
    if (p.allocatedPages == p.regionRecordPages + tablePages) return;
    for (uint64_t i = 0; i < p.blocksLen; ++i) {
        HeapBlock* b = &p.blocks[i];
        if (!b->baseAddr || b->inFreeList() || b == tableBlock) continue;
        if (settings_.verbose)
            log("[%d] Block 0x%llx not freed\n", p.index,
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(b->baseAddr)));
    }
}

uint64_t GCHeap::dumpHeap() {
    lockHeap();
    uint64_t total = dumpHeapLocked();
    unlockHeap();
    return total;
}

uint64_t GCHeap::dumpHeapLocked() {
    log("Heap representation format: \n");
    log("region base address - commitTop/reserveTop\n");
    log("[0 == free, 1 == committed, - = uncommitted]*\n");
    uint64_t total = 0;
    for (int i = 0; i < kNumPartitions; ++i) {
        log("PARTITION %d\n", i);
        total += dumpPartition(i);
    }
    log("Total heap reservation: %llu bytes\n", static_cast<unsigned long long>(total));
    return total;
}

namespace {

// Collects a run of page characters and writes it to the log in pieces.
class PageLine {
public:
    void add(char c, uint64_t count) {
        while (count--) {
            buf_[len_++] = c;
            if (len_ == sizeof buf_ - 1) flush();
        }
    }
    void flush() {
        if (!len_) return;
        buf_[len_] = 0;
        GCHeap::log("%s", buf_);
        len_ = 0;
    }

private:
    char buf_[100];
    size_t len_ = 0;
};

}  // namespace

uint64_t GCHeap::dumpPartition(int partition) {
    HeapPartition& p = partitions_[partition];
    uint64_t n = 0;
    for (HeapRegion* r = p.regions; r; r = r->next) ++n;
    if (!n) {
        log("%llu bytes reserved\n", 0ull);
        return 0;
    }
    HeapRegion** regions = static_cast<HeapRegion**>(corvex::platformAlloc(n * sizeof(HeapRegion*)));
    if (!regions) return 0;
    uint64_t k = 0;
    for (HeapRegion* r = p.regions; r; r = r->next) regions[k++] = r;
    std::sort(regions, regions + n, [](HeapRegion* a, HeapRegion* b) { return a->baseAddr < b->baseAddr; });
    uint64_t total = 0;
    for (uint64_t i = 0; i < n; ++i) {
        HeapRegion* r = regions[i];
        uint64_t reserved = uint64_t(r->reserveTop - r->baseAddr);
        total += reserved;
        log("0x%p -  0x%p/0x%p [%llu]\n", static_cast<void*>(r->baseAddr), static_cast<void*>(r->commitTop),
            static_cast<void*>(r->reserveTop), static_cast<unsigned long long>(reserved));
        PageLine line;
        uint64_t printed = 0;
        uint64_t committedPages = uint64_t(r->commitTop - r->baseAddr) / kPageSize;
        if (r->blockId == kLargeRegion) {
            line.add('1', committedPages);
            printed = committedPages;
        } else {
            // The region may begin inside a block that started in the region before it.
            HeapBlock* b = &p.blocks[r->blockId];
            uint64_t offset = 0;
            while (!b->baseAddr && b > p.blocks) {
                --b;
                ++offset;
            }
            if (!b->baseAddr) {
                b = &p.blocks[r->blockId];
                offset = 0;
            }
            while (printed < committedPages && b->size) {
                uint64_t pages = std::min(b->size - offset, committedPages - printed);
                char c = !b->inFreeList() ? '1' : (b->committed ? '0' : '-');
                line.add(c, pages);
                printed += pages;
                b += b->size;
                offset = 0;
            }
        }
        line.add('-', uint64_t(r->reserveTop - r->baseAddr) / kPageSize - printed);
        line.flush();
        log("\n");
    }
    corvex::platformFree(regions);
    log("%llu bytes reserved\n", static_cast<unsigned long long>(total));
    return total;
}

}  // namespace corvex
