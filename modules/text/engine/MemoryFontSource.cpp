/*
 * Serves font tables straight out of a block of font file bytes, either a single font or a
 * collection. The creating function checks the start of the bytes, counts the faces and fills a
 * source record with function pointers. Each later query walks from face index to table directory
 * to table record again, since nothing is cached between calls. Reads go through one
 * bounds-checked helper that reports into the status and yields 0. The bytes are borrowed, not
 * copied, so they must outlive the source and any pointer it hands out.
 */
#include "modules/text/engine/FontSources.h"

namespace fontengine {

namespace memsource {
namespace {

constexpr uint32_t kCollectionTag = FontTag("ttcf");
constexpr size_t kTableRecordSize = 16;
constexpr size_t kDirectoryHeaderSize = 12;

// Failure sites of the memory source (module 10).
enum MemorySourceSite : int32_t {
    kSiteSourceRecord = 1,
    kSiteNoFonts = 2,
    kSiteRecordOutside = 3,
    kSiteHeaderRead = 4,
};

// Reads a 2-byte value when width is 2, otherwise a 4-byte one. The offset is compared first so
// that the subtraction cannot wrap: with size 10, offset 8 and width 4, only 2 bytes remain and
// the read is refused. A refused read returns 0, which callers cannot tell from a stored 0 except
// through the status.
uint32_t SourceRead(FontTableSource* source, EngineStatus* status, size_t offset, int width) {
    const auto* bytes = static_cast<const uint8_t*>(source->data);
    if (offset > source->size || source->size - offset < size_t(width)) {
        SetEngineStatus(status, MakeStatus(kSiteHeaderRead, kModuleMemorySource, kKindReadOutside));
        return 0;
    }
    return width == 2 ? LoadU16(bytes + offset) : LoadU32(bytes + offset);
}

// The table directory of a face: offset 0 for a single font, the collection's entry otherwise
// (0, the collection header itself, for an index past its fonts).
size_t DirectoryOf(FontTableSource* source, EngineStatus* status, uint32_t faceIndex) {
    if (!source->isCollection || SourceRead(source, status, 0, 4) != kCollectionTag) return 0;
    const uint32_t fonts = SourceRead(source, status, 8, 4);
    return faceIndex < fonts ? SourceRead(source, status, 12 + 4 * size_t(faceIndex), 4) : 0;
}

struct TableRecord {
    bool found = false;
    uint32_t offset = 0;
    uint32_t length = 0;
};

// The first record of the face's directory with the tag.
TableRecord FindTableRecord(FontTableSource* source, EngineStatus* status, uint32_t faceIndex, uint32_t tag) {
    TableRecord record;
    const size_t directory = DirectoryOf(source, status, faceIndex);
    // A failed read gives a count of 0, so the loop is skipped and the record stays not found.
    const uint32_t count = SourceRead(source, status, directory + 4, 2);
    for (uint32_t k = 0; k < count; ++k) {
        // For a directory at 0, record k = 2 starts at 12 + 16 * 2 = 44. Within a record the tag
        // is at 0, the offset at 8 and the length at 12.
        const size_t at = directory + kDirectoryHeaderSize + kTableRecordSize * k;
        if (at + kTableRecordSize > source->size) {
            // The directory runs past the bytes: the reads report it once.
            SourceRead(source, status, at, 4);
            break;
        }
        if (SourceRead(source, status, at, 4) == tag) {
            record.found = true;
            record.offset = SourceRead(source, status, at + 8, 4);
            record.length = SourceRead(source, status, at + 12, 4);
            break;
        }
    }
    return record;
}

int MemoryHasTable(EngineStatus* status, FontTableSource* source, uint32_t faceIndex, uint32_t tag) {
    return FindTableRecord(source, status, faceIndex, tag).found ? 1 : 0;
}

uint32_t MemoryTableLength(EngineStatus* status, FontTableSource* source, uint32_t faceIndex, uint32_t tag) {
    const TableRecord record = FindTableRecord(source, status, faceIndex, tag);
    return record.found ? record.length : 0;
}

const uint8_t* MemoryLockTableData(EngineStatus* status, FontTableSource* source, uint32_t faceIndex, uint32_t tag,
                                   uint32_t* length) {
    const TableRecord record = FindTableRecord(source, status, faceIndex, tag);
    if (!record.found) return nullptr;
    // The record's offset counts from the start of the whole data, also within a collection, so it
    // is checked against the source size and not against the directory. An offset equal to the
    // size is refused even when the length is 0.
    if (record.offset >= source->size || source->size - record.offset < record.length) {
        SetEngineStatus(status, MakeStatus(kSiteRecordOutside, kModuleMemorySource, kKindMalformed));
        return nullptr;
    }
    // Written only on success; on failure the caller's length keeps its old value.
    if (length != nullptr) *length = record.length;
    return static_cast<const uint8_t*>(source->data) + record.offset;
}

// Frees the record alone; the font bytes stay with whoever supplied them.
void DestroyMemorySource(FontTableSource* source) {
    if (source != nullptr) EngineFree(source->allocator, source);
}

void NoPurge(FontTableSource*) {}

}  // namespace
}  // namespace memsource

FontTableSource* CreateMemoryFontSource(FontEngineAllocator* allocator, EngineStatus* status, const uint8_t* bytes,
                                        size_t size, uint32_t* faceCount) {
    using namespace memsource;
    if (status != nullptr && *status != 0) return nullptr;
    auto* source = static_cast<FontTableSource*>(EngineAllocate(allocator, sizeof(FontTableSource)));
    if (source == nullptr) {
        SetEngineStatus(status, MakeStatus(kSiteSourceRecord, kModuleMemorySource, kKindNoMemory));
        return nullptr;
    }
    *source = FontTableSource{};
    source->LockTableData = MemoryLockTableData;
    source->HasTable = MemoryHasTable;
    source->TableLength = MemoryTableLength;
    source->OpenTable = CreateMemoryTableReader;
    source->PurgeHook = NoPurge;
    source->Destroy = DestroyMemorySource;
    source->allocator = allocator;
    source->data = bytes;
    // Null bytes count as size 0, so the first read below fails with a status instead of
    // dereferencing null.
    source->size = bytes == nullptr ? 0 : size;

    uint32_t fonts = 1;
    if (SourceRead(source, status, 0, 4) == kCollectionTag) {
        fonts = SourceRead(source, status, 8, 4);
        // Must be set for collections, because the directory lookup treats a source without it as
        // a single font at offset 0.
        source->isCollection = 1;
        if (fonts == 0) SetEngineStatus(status, MakeStatus(kSiteNoFonts, kModuleMemorySource, kKindMalformed));
    }
    // Catches both a failed header read and an empty collection; the record is released here
    // because the caller never receives it.
    if (status != nullptr && *status != 0) {
        DestroyMemorySource(source);
        return nullptr;
    }
    if (faceCount != nullptr) *faceCount = fonts;
    return source;
}

FontTableSource* CreateBuiltinFontSource(FontEngineAllocator* allocator, EngineStatus* status) {
    if (status != nullptr && *status != 0) return nullptr;
    size_t size = 0;
    const uint8_t* bytes = BuiltinFontBytes(&size);
    return CreateMemoryFontSource(allocator, status, bytes, size, nullptr);
}

}  // namespace fontengine
