/*
 * Serves reads from one font table through a small cache of pages fetched from a FontTableSource
 * on demand. Scalar reads and range locks are first held to the table length and then go through
 * CopyOut, which asks PageFor for the pages the bytes span. PageFor keeps pages linked by recency
 * and, once the page limit is reached, refills the one at the back. The reader borrows its source,
 * which has to outlive it, but owns its pages and takes them from its allocator.
 */
#include "modules/text/engine/FontSources.h"

namespace fontengine {

namespace streamreader {
namespace {

// Failure sites of the streamed reader (module 3).
enum StreamedReaderSite : int32_t {
    kSiteNotStreamed = 1,
    kSiteReaderRecord = 2,
    kSitePageNode = 3,
    kSitePageBuffer = 4,
    kSiteNothingCopied = 5,
    kSiteReadPastEnd = 6,
    kSiteRangeStart = 7,
    kSiteRangeBlock = 8,
};

// Covers the table bytes from start up to, but not including, end; buffer[0] is the byte at start.
// The last page of a table is usually shorter than pageSize, so end is stored and not derived.
struct StreamPage {
    uint32_t start;
    uint32_t end;
    uint8_t* buffer;
    StreamPage* previous;
    StreamPage* next;
};

struct StreamedTableReader {
    // Has to stay the first member: callers hold a pointer to it, and Self casts that pointer back
    // to the whole record.
    FontTableReader ops;
    FontEngineAllocator* allocator;
    FontTableSource* source;
    uint32_t faceIndex;
    uint32_t tag;
    // Asked of the source once at creation; the bounds checks use this value from then on.
    uint32_t length;
    uint32_t pageCount;
    uint32_t pageSize;
    // At least 1, so that a full cache has a page at the back to reuse.
    uint32_t pageLimit;
    StreamPage* front;  // most recently used first
    StreamPage* back;
    // Ranges handed out by LockRange and not yet given back to UnlockRange.
    int32_t lockedRanges;
};

StreamedTableReader* Self(FontTableReader* reader) { return reinterpret_cast<StreamedTableReader*>(reader); }

// A missing neighbour means the page sits at that end of the list, so front or back moves in its
// place.
void Unlink(StreamedTableReader* self, StreamPage* page) {
    (page->previous != nullptr ? page->previous->next : self->front) = page->next;
    (page->next != nullptr ? page->next->previous : self->back) = page->previous;
    page->previous = page->next = nullptr;
}

void PushFront(StreamedTableReader* self, StreamPage* page) {
    page->previous = nullptr;
    page->next = self->front;
    if (self->front != nullptr) self->front->previous = page;
    self->front = page;
    // In an empty list the new page is the last one too.
    if (self->back == nullptr) self->back = page;
}

// Takes only a page that is in the list and counted. Unlinking comes first because it reads the
// page's own links.
void FreePage(StreamedTableReader* self, StreamPage* page) {
    Unlink(self, page);
    EngineFree(self->allocator, page->buffer);
    EngineFree(self->allocator, page);
    --self->pageCount;
}

void FreePages(StreamedTableReader* self) {
    while (self->front != nullptr) FreePage(self, self->front);
}

// The page holding offset (which lies inside the table), fetched when not cached.
StreamPage* PageFor(StreamedTableReader* self, EngineStatus* status, uint32_t offset) {
    for (StreamPage* page = self->front; page != nullptr; page = page->next) {
        if (offset >= page->start && offset < page->end) {
            // A hit moves to the front, which keeps the least recently used page at the back for
            // reuse.
            if (page != self->front) {
                Unlink(self, page);
                PushFront(self, page);
            }
            return page;
        }
    }
    StreamPage* page = nullptr;
    if (self->pageCount < self->pageLimit) {
        page = static_cast<StreamPage*>(EngineAllocate(self->allocator, sizeof(StreamPage)));
        if (page == nullptr) {
            SetEngineStatus(status, MakeStatus(kSitePageNode, kModuleStreamedReader, kKindNoMemory));
            return nullptr;
        }
        *page = StreamPage{};
        page->buffer = static_cast<uint8_t*>(EngineAllocate(self->allocator, self->pageSize));
        // The node is neither linked nor counted yet, so freeing it is the whole cleanup.
        if (page->buffer == nullptr) {
            EngineFree(self->allocator, page);
            SetEngineStatus(status, MakeStatus(kSitePageBuffer, kModuleStreamedReader, kKindNoMemory));
            return nullptr;
        }
        ++self->pageCount;
    } else {
        // The page at the back gives up its buffer, which already has pageSize bytes, so nothing
        // is allocated and pageCount stays the same.
        page = self->back;
        Unlink(self, page);
    }
    // Linked before the read so that a failure below can drop a new and a reused page alike
    // through FreePage.
    PushFront(self, page);
    // Pages start at multiples of pageSize. With a length of 1000 and pages of 256, offset 700
    // gives start 512 and asks for 256 bytes, while offset 800 gives start 768 and asks for the
    // remaining 232.
    page->start = offset / self->pageSize * self->pageSize;
    uint32_t wanted = self->length - page->start < self->pageSize ? self->length - page->start : self->pageSize;
    // A status of its own keeps an error the caller already holds from being taken for a failure
    // of this read.
    EngineStatus local = 0;
    FontTableSource* source = self->source;
    if (source->BeginAccess(&local, source)) {
        source->ReadTableBytes(&local, source, self->faceIndex, self->tag, page->start, &wanted, page->buffer);
        source->EndAccess(&local, source);
    } else {
        wanted = 0;
    }
    if (wanted == 0 || local != 0) {
        // A reused page still carries the end of its former contents and a buffer that may be
        // partly overwritten, so it must not stay where a later lookup could match it.
        FreePage(self, page);
        SetEngineStatus(status, local);
        SetEngineStatus(status, MakeStatus(kSiteNothingCopied, kModuleStreamedReader, kKindReadOutside));
        return nullptr;
    }
    page->end = page->start + wanted;
    return page;
}

// Copies count bytes from offset through as many pages as they span.
bool CopyOut(StreamedTableReader* self, EngineStatus* status, uint32_t offset, uint32_t count, uint8_t* out) {
    while (count > 0) {
        // Asking for the next page may refill the current one, so its bytes are copied out first;
        // this works even with a limit of one page. Four bytes at offset 254 with pages of 256
        // take two bytes from each of two pages.
        StreamPage* page = PageFor(self, status, offset);
        if (page == nullptr) return false;
        const uint32_t available = page->end - offset;
        const uint32_t n = available < count ? available : count;
        CopyBytesChecked(out, n, page->buffer + (offset - page->start), n);
        out += n;
        offset += n;
        count -= n;
    }
    return true;
}

bool ReadBytes(FontTableReader* reader, EngineStatus* status, uint32_t offset, uint32_t width, uint8_t* out) {
    StreamedTableReader* self = Self(reader);
    // The sum is taken in 64 bits: in 32 bits, offset 0xFFFFFFFF plus a width of 4 would wrap to 3
    // and pass.
    if (uint64_t(offset) + width > self->length) {
        SetEngineStatus(status, MakeStatus(kSiteReadPastEnd, kModuleStreamedReader, kKindReadOutside));
        return false;
    }
    return CopyOut(self, status, offset, width, out);
}

// Like the other scalar reads, gives 0 on failure, so only the status tells a failed read from a
// stored zero.
uint32_t ReadU8(FontTableReader* r, EngineStatus* s, uint32_t o) {
    uint8_t b[1];
    return ReadBytes(r, s, o, 1, b) ? b[0] : 0;
}
int32_t ReadS8(FontTableReader* r, EngineStatus* s, uint32_t o) {
    uint8_t b[1];
    // The cast through int8_t extends the sign: a byte of 0xFE reads as -2.
    return ReadBytes(r, s, o, 1, b) ? int8_t(b[0]) : 0;
}
uint32_t ReadU16(FontTableReader* r, EngineStatus* s, uint32_t o) {
    uint8_t b[2];
    return ReadBytes(r, s, o, 2, b) ? LoadU16(b) : 0;
}
int32_t ReadS16(FontTableReader* r, EngineStatus* s, uint32_t o) {
    uint8_t b[2];
    return ReadBytes(r, s, o, 2, b) ? LoadS16(b) : 0;
}
uint32_t ReadU24(FontTableReader* r, EngineStatus* s, uint32_t o) {
    uint8_t b[3];
    return ReadBytes(r, s, o, 3, b) ? LoadU24(b) : 0;
}
uint32_t ReadU32(FontTableReader* r, EngineStatus* s, uint32_t o) {
    uint8_t b[4];
    return ReadBytes(r, s, o, 4, b) ? LoadU32(b) : 0;
}
int32_t ReadS32(FontTableReader* r, EngineStatus* s, uint32_t o) {
    uint8_t b[4];
    return ReadBytes(r, s, o, 4, b) ? int32_t(LoadU32(b)) : 0;
}

void LockRange(FontTableReader* reader, EngineStatus* status, TableRange* range) {
    StreamedTableReader* self = Self(reader);
    // Cleared before any check, so that UnlockRange ignores a range whose lock failed.
    range->owner = nullptr;
    range->data = nullptr;
    // A start equal to the length is accepted and ends below as an empty range with no block and
    // no error.
    if (range->start > self->length) {
        SetEngineStatus(status, MakeStatus(kSiteRangeStart, kModuleStreamedReader, kKindReadOutside));
        range->length = 0;
        return;
    }
    const int64_t rest = int64_t(self->length) - range->start;
    // A negative length asks for everything up to the table's end, and a longer one is cut to
    // that. In a table of 100 bytes with start 90, both -1 and 50 are granted 10.
    const int64_t granted = range->length < 0 || range->length > rest ? rest : range->length;
    range->length = granted;
    if (granted == 0) return;
    auto* block = static_cast<uint8_t*>(EngineAllocate(self->allocator, size_t(granted)));
    if (block == nullptr) {
        SetEngineStatus(status, MakeStatus(kSiteRangeBlock, kModuleStreamedReader, kKindNoMemory));
        range->length = 0;
        return;
    }
    if (!CopyOut(self, status, range->start, uint32_t(granted), block)) {
        EngineFree(self->allocator, block);
        range->length = 0;
        return;
    }
    range->data = block;
    range->owner = reader;
    ++self->lockedRanges;
}

void UnlockRange(FontTableReader* reader, TableRange* range) {
    // The owner is set only by a successful lock and cleared here, so unlocking the same range
    // twice neither frees twice nor upsets the count.
    if (range == nullptr || range->owner != reader) return;
    StreamedTableReader* self = Self(reader);
    EngineFree(self->allocator, const_cast<uint8_t*>(range->data));
    range->data = nullptr;
    range->owner = nullptr;
    --self->lockedRanges;
}

void Purge(FontTableReader* reader) {
    // Locked ranges are copies of their own, but the rule keeps pages while any is out.
    StreamedTableReader* self = Self(reader);
    if (self->lockedRanges == 0) FreePages(self);
}

uint32_t Length(FontTableReader* reader) { return Self(reader)->length; }

void Release(FontTableReader* reader) {
    if (reader == nullptr) return;
    StreamedTableReader* self = Self(reader);
    // Pages go first, since freeing them needs the list and the allocator held in the record.
    FreePages(self);
    EngineFree(self->allocator, self);
}

}  // namespace
}  // namespace streamreader

FontTableReader* CreateStreamedTableReader(FontEngineAllocator* allocator, EngineStatus* status,
                                           FontTableSource* source, uint32_t faceIndex, uint32_t tag, uint32_t pageSize,
                                           uint32_t pageLimit) {
    using namespace streamreader;
    if (status != nullptr && *status != 0) return nullptr;
    if (source == nullptr || !source->streamed) {
        SetEngineStatus(status, MakeStatus(kSiteNotStreamed, kModuleStreamedReader, kKindBadArgument));
        return nullptr;
    }
    uint32_t length = 0;
    if (source->BeginAccess(status, source)) {
        // A null buffer asks only for the table's length.
        source->ReadTableBytes(status, source, faceIndex, tag, 0, &length, nullptr);
        source->EndAccess(status, source);
    }
    // An absent or empty table gives null, with no error added here.
    if (length == 0 || (status != nullptr && *status != 0)) return nullptr;
    auto* self = static_cast<StreamedTableReader*>(EngineAllocate(allocator, sizeof(StreamedTableReader)));
    if (self == nullptr) {
        SetEngineStatus(status, MakeStatus(kSiteReaderRecord, kModuleStreamedReader, kKindNoMemory));
        return nullptr;
    }
    *self = StreamedTableReader{};
    self->ops = FontTableReader{Release, ReadU8,  ReadS8,    ReadU16,     ReadS16, ReadU24,
                                ReadU32, ReadS32, LockRange, UnlockRange, Purge,   Length};
    self->allocator = allocator;
    self->source = source;
    self->faceIndex = faceIndex;
    self->tag = tag;
    self->length = length;
    // A page never needs to be larger than the table, and zero means one page for all of it.
    self->pageSize = pageSize == 0 || pageSize > length ? length : pageSize;
    self->pageLimit = pageLimit == 0 ? 1 : pageLimit;
    return &self->ops;
}

FontTableReader* OpenStreamedTable(FontEngineAllocator* allocator, EngineStatus* status, FontTableSource* source,
                                   uint32_t faceIndex, uint32_t tag) {
    // The page size is cut to the table length, so the single page spans the table: the first read
    // fetches it and later ones are served from memory until a purge.
    return CreateStreamedTableReader(allocator, status, source, faceIndex, tag, 0xFFFFFFFFu, 1);
}

}  // namespace fontengine
