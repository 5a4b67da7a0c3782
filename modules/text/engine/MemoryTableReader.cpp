/*
 * Gives typed, bounds-checked access to one font table, backed either by a source's table or by a
 * plain buffer. Scalar reads pass through one fetch step that obtains the bytes on first use,
 * checks the range and returns a pointer, or null, which the readers turn into 0. Range locks hand
 * out pointers into the same bytes and are counted, so that a purge does not drop the data pointer
 * while a range is held. Source, buffer and allocator are borrowed and must outlive the reader.
 */
#include "modules/text/engine/FontSources.h"

namespace fontengine {

namespace memreader {
namespace {

// Failure sites of the memory and buffer readers (module 2).
enum MemoryReaderSite : int32_t {
    kSiteStreamedSource = 1,
    kSiteReaderRecord = 2,
    kSiteTableData = 3,
    kSiteReadPastEnd = 4,
    kSiteRangeStart = 5,
    kSiteNegativeLength = 6,
};

struct MemoryTableReader {
    // Must stay the first member: callers hold a pointer to it, and Self casts that pointer back
    // to the whole record.
    FontTableReader ops;
    FontTableSource* source;  // null for a buffer reader
    uint32_t faceIndex;
    uint32_t tag;
    FontEngineAllocator* allocator;
    const uint8_t* data;  // null until the first access
    // Signed and 64 bits wide so that -1 stays distinct from any 32-bit table length.
    int64_t length;       // -1 until known
    // Ranges handed out and not yet unlocked; Purge does nothing while this is above zero.
    int32_t lockedRanges;
};

MemoryTableReader* Self(FontTableReader* reader) { return reinterpret_cast<MemoryTableReader*>(reader); }

// The table's bytes, fetched from the source on first use.
bool EnsureData(MemoryTableReader* self, EngineStatus* status) {
    if (self->data != nullptr) return true;
    // Reached only without data and without a source; no status is set on this path.
    if (self->source == nullptr) return false;
    uint32_t length = 0;
    self->data = self->source->LockTableData(status, self->source, self->faceIndex, self->tag, &length);
    if (self->data == nullptr) {
        SetEngineStatus(status, MakeStatus(kSiteTableData, kModuleMemoryReader, kKindReadOutside));
        return false;
    }
    self->length = length;
    return true;
}

const uint8_t* Fetch(FontTableReader* reader, EngineStatus* status, uint32_t offset, uint32_t width) {
    MemoryTableReader* self = Self(reader);
    if (!EnsureData(self, status)) return nullptr;
    // The sum is formed in 64 bits, so an offset near the 32-bit limit cannot wrap to a small
    // value. For a 10-byte table, offset 8 with width 2 passes and offset 9 fails.
    if (uint64_t(offset) + width > uint64_t(self->length)) {
        SetEngineStatus(status, MakeStatus(kSiteReadPastEnd, kModuleMemoryReader, kKindReadOutside));
        return nullptr;
    }
    return self->data + offset;
}

uint32_t ReadU8(FontTableReader* r, EngineStatus* s, uint32_t o) {
    const uint8_t* p = Fetch(r, s, o, 1);
    return p != nullptr ? p[0] : 0;
}
int32_t ReadS8(FontTableReader* r, EngineStatus* s, uint32_t o) {
    const uint8_t* p = Fetch(r, s, o, 1);
    return p != nullptr ? int8_t(p[0]) : 0;
}
uint32_t ReadU16(FontTableReader* r, EngineStatus* s, uint32_t o) {
    const uint8_t* p = Fetch(r, s, o, 2);
    return p != nullptr ? LoadU16(p) : 0;
}
int32_t ReadS16(FontTableReader* r, EngineStatus* s, uint32_t o) {
    const uint8_t* p = Fetch(r, s, o, 2);
    return p != nullptr ? LoadS16(p) : 0;
}
uint32_t ReadU24(FontTableReader* r, EngineStatus* s, uint32_t o) {
    const uint8_t* p = Fetch(r, s, o, 3);
    return p != nullptr ? LoadU24(p) : 0;
}
uint32_t ReadU32(FontTableReader* r, EngineStatus* s, uint32_t o) {
    const uint8_t* p = Fetch(r, s, o, 4);
    return p != nullptr ? LoadU32(p) : 0;
}
int32_t ReadS32(FontTableReader* r, EngineStatus* s, uint32_t o) {
    const uint8_t* p = Fetch(r, s, o, 4);
    return p != nullptr ? int32_t(LoadU32(p)) : 0;
}

// Answers without fetching the bytes, asking the source once and keeping the result. Errors go to
// a local status because the signature has none to report through; an unknown length comes back as
// 0.
uint32_t Length(FontTableReader* reader) {
    MemoryTableReader* self = Self(reader);
    if (self->length < 0 && self->source != nullptr) {
        EngineStatus ignored = 0;
        self->length = self->source->TableLength(&ignored, self->source, self->faceIndex, self->tag);
    }
    return self->length < 0 ? 0 : uint32_t(self->length);
}

// Clips the requested range to the table and writes the granted length back. A negative length
// asks for everything from start on. In a 100-byte table, start 90 with length 20 is granted 10
// bytes. Callers must use the returned length, not the one they asked for.
void LockRange(FontTableReader* reader, EngineStatus* status, TableRange* range) {
    MemoryTableReader* self = Self(reader);
    // Cleared first, so a range that fails or comes out empty has no owner and its later unlock
    // changes nothing.
    range->owner = nullptr;
    if (!EnsureData(self, status)) {
        range->data = nullptr;
        range->length = 0;
        return;
    }
    if (int64_t(range->start) > self->length) {
        SetEngineStatus(status, MakeStatus(kSiteRangeStart, kModuleMemoryReader, kKindReadOutside));
        range->data = nullptr;
        range->length = 0;
        return;
    }
    const int64_t rest = self->length - range->start;
    const int64_t granted = range->length < 0 || range->length > rest ? rest : range->length;
    range->length = granted;
    // Start equal to the table length is valid but leaves nothing to grant: null data, no status,
    // and no lock counted.
    if (granted == 0) {
        range->data = nullptr;
        return;
    }
    range->data = self->data + range->start;
    range->owner = reader;
    ++self->lockedRanges;
}

void UnlockRange(FontTableReader* reader, TableRange* range) {
    // The owner test keeps the count balanced: a second unlock of the same range, or one through
    // another reader, is ignored.
    if (range == nullptr || range->owner != reader) return;
    --Self(reader)->lockedRanges;
    range->owner = nullptr;
}

// Forgets the pointer so that the next access asks the source again. The cached length is kept, so
// Length still answers without a fetch.
void Purge(FontTableReader* reader) {
    MemoryTableReader* self = Self(reader);
    // A buffer reader has nothing to fetch again; locked ranges keep pointing into the bytes.
    if (self->source != nullptr && self->lockedRanges == 0) self->data = nullptr;
}

void Release(FontTableReader* reader) {
    if (reader != nullptr) EngineFree(Self(reader)->allocator, reader);
}

MemoryTableReader* NewReader(FontEngineAllocator* allocator, EngineStatus* status) {
    auto* self = static_cast<MemoryTableReader*>(EngineAllocate(allocator, sizeof(MemoryTableReader)));
    if (self == nullptr) {
        SetEngineStatus(status, MakeStatus(kSiteReaderRecord, kModuleMemoryReader, kKindNoMemory));
        return nullptr;
    }
    *self = MemoryTableReader{};
    // The initializers are positional, so their order must match the field order of
    // FontTableReader; several entries share a signature and a swap between them would still
    // compile.
    self->ops = FontTableReader{Release, ReadU8,  ReadS8,    ReadU16,     ReadS16, ReadU24,
                                ReadU32, ReadS32, LockRange, UnlockRange, Purge,   Length};
    self->allocator = allocator;
    // Marks the length as not yet known; a 0 here would make Length report an empty table without
    // asking the source.
    self->length = -1;
    return self;
}

}  // namespace
}  // namespace memreader

FontTableReader* CreateMemoryTableReader(FontEngineAllocator* allocator, EngineStatus* status, FontTableSource* source,
                                         uint32_t faceIndex, uint32_t tag) {
    using namespace memreader;
    if (status != nullptr && *status != 0) return nullptr;
    if (source == nullptr || source->streamed) {
        SetEngineStatus(status, MakeStatus(kSiteStreamedSource, kModuleMemoryReader, kKindBadArgument));
        return nullptr;
    }
    // An absent table yields null, and no status is set here for it, so a null result alone does
    // not mean an error. The bytes themselves are located only on the first read, which is when a
    // bad table record shows up.
    if (!source->HasTable(status, source, faceIndex, tag)) return nullptr;
    MemoryTableReader* self = NewReader(allocator, status);
    if (self == nullptr) return nullptr;
    self->source = source;
    self->faceIndex = faceIndex;
    self->tag = tag;
    return &self->ops;
}

FontTableReader* CreateBufferTableReader(FontEngineAllocator* allocator, EngineStatus* status, const uint8_t* bytes,
                                         int64_t length) {
    using namespace memreader;
    if (status != nullptr && *status != 0) return nullptr;
    if (length < 0) {
        SetEngineStatus(status, MakeStatus(kSiteNegativeLength, kModuleMemoryReader, kKindBadArgument));
        return nullptr;
    }
    MemoryTableReader* self = NewReader(allocator, status);
    if (self == nullptr) return nullptr;
    // Null bytes become a valid pointer with length 0. EnsureData then succeeds and Fetch reports
    // reads as past the end; with a null pointer the reads would fail without a status.
    static const uint8_t kEmpty = 0;
    self->data = bytes != nullptr ? bytes : &kEmpty;
    self->length = bytes != nullptr ? length : 0;
    return &self->ops;
}

}  // namespace fontengine
