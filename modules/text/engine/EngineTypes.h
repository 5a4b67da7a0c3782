#pragma once
// The font engine's ground rules: every allocation goes through the host's allocator table,
// every failure is an integer status passed down by pointer (the first error wins), and sfnt
// tables are reached through table sources and table readers. The engine keeps no global
// mutable state, takes no locks and never throws, logs or aborts.
// Knows nothing of the player; sees only the standard library.
#include <cstddef>
#include <cstdint>

namespace fontengine {

// 0 = no error; otherwise site << 16 | module << 8 | kind.
using EngineStatus = int32_t;
// 16 fraction bits (1.0 = 0x10000) and 11 fraction bits (1.0 = 2048).
using Fixed16 = int32_t;
using Fixed11 = int32_t;

// What went wrong: the low byte of a status.
enum StatusKind : int32_t {
    kKindNoMemory = 1,
    kKindOutOfRange = 2,
    kKindBadArgument = 3,
    kKindUnsupported = 4,
    kKindSystemTableMissing = 5,
    kKindReadOutside = 6,
    kKindMalformed = 7,
    kKindOutline = 14,
    kKindCharstring = 15,
    kKindPlatformString = 16,
    kKindRaster = 17,
};

// Which component reported it: bits 8-15 of a status.
enum StatusModule : int32_t {
    kModuleMemoryReader = 2,
    kModuleStreamedReader = 3,
    kModuleBaseline = 4,
    kModuleCharMap = 5,
    kModuleFace = 6,
    kModuleSystemSource = 7,
    kModuleMemorySource = 10,
    kModuleGlyphBounds = 15,
    kModuleHead = 16,
    kModuleHhea = 17,
    kModuleMetrics = 18,
    kModuleKern = 19,
    kModuleLayout = 20,
    kModuleVorg = 26,
    kModuleFontCache = 28,
    kModuleGlyphRequest = 48,
    kModuleGlyphScaler = 49,
    kModuleName = 77,
};

constexpr EngineStatus MakeStatus(int32_t site, int32_t module, int32_t kind) {
    return EngineStatus(uint32_t(site) << 16 | uint32_t(module) << 8 | uint32_t(kind));
}
constexpr int32_t StatusKindOf(EngineStatus status) { return status & 0xFF; }

// Stores code when status is not null and still 0: the first error is kept.
inline void SetEngineStatus(EngineStatus* status, EngineStatus code) {
    if (status != nullptr && *status == 0) *status = code;
}

// True when a status holds an error (operations then return at once).
inline bool StatusFailed(const EngineStatus* status) { return status != nullptr && *status != 0; }

// The host's callback table. Hosts embed it as the first field of a record of their own and
// cast back in the callbacks.
struct FontEngineAllocator {
    void* (*Allocate)(FontEngineAllocator* allocator, size_t size);
    // Keeps the contents up to the smaller size and releases the old block; null on exhaustion
    // (the old block is then kept).
    void* (*Reallocate)(FontEngineAllocator* allocator, void* block, size_t size);
    void (*Free)(FontEngineAllocator* allocator, void* block);
    // May be null; 1 means on, anything else off.
    int (*QueryOption)(FontEngineAllocator* allocator, int option);
};

// An allocator table over malloc, realloc and free, for tools and tests that have no host.
FontEngineAllocator MallocEngineAllocator();

inline void* EngineAllocate(FontEngineAllocator* allocator, size_t size) {
    return allocator->Allocate(allocator, size == 0 ? 1 : size);
}
inline void EngineFree(FontEngineAllocator* allocator, void* block) {
    if (block != nullptr) allocator->Free(allocator, block);
}
inline int EngineOption(FontEngineAllocator* allocator, int option) {
    return allocator != nullptr && allocator->QueryOption != nullptr && allocator->QueryOption(allocator, option) == 1;
}

// A table tag from its four characters, most significant byte first ("head" = 0x68656164).
constexpr uint32_t FontTag(const char (&text)[5]) {
    return uint32_t(uint8_t(text[0])) << 24 | uint32_t(uint8_t(text[1])) << 16 | uint32_t(uint8_t(text[2])) << 8 |
           uint32_t(uint8_t(text[3]));
}

struct FontTableReader;

// A span of contiguous table bytes lent by a reader.
struct TableRange {
    const uint8_t* data = nullptr;  // out
    int64_t length = -1;            // in: wanted (-1 = to the table's end); out: granted
    uint32_t start = 0;             // in
    FontTableReader* owner = nullptr;
};

// One open table: operations first, then the reader's own fields (readers embed this record
// first). Every read checks that offset + width lies inside the table; one that does not sets
// kind 6 and yields 0.
struct FontTableReader {
    void (*Release)(FontTableReader* reader);
    uint32_t (*ReadU8)(FontTableReader* reader, EngineStatus* status, uint32_t offset);
    int32_t (*ReadS8)(FontTableReader* reader, EngineStatus* status, uint32_t offset);
    uint32_t (*ReadU16)(FontTableReader* reader, EngineStatus* status, uint32_t offset);
    int32_t (*ReadS16)(FontTableReader* reader, EngineStatus* status, uint32_t offset);
    uint32_t (*ReadU24)(FontTableReader* reader, EngineStatus* status, uint32_t offset);
    uint32_t (*ReadU32)(FontTableReader* reader, EngineStatus* status, uint32_t offset);
    int32_t (*ReadS32)(FontTableReader* reader, EngineStatus* status, uint32_t offset);
    void (*LockRange)(FontTableReader* reader, EngineStatus* status, TableRange* range);
    void (*UnlockRange)(FontTableReader* reader, TableRange* range);
    // Drops cached bytes; the next read fetches them again.
    void (*Purge)(FontTableReader* reader);
    uint32_t (*Length)(FontTableReader* reader);
};

// Where a font's sfnt tables come from: bytes in memory, or a platform font whose tables are
// copied out ("streamed").
struct FontTableSource {
    int isSystemFont;
    int reserved;
    int streamed;
    // Memory sources: the table's bytes inside the source's data (no copy), or null.
    const uint8_t* (*LockTableData)(EngineStatus* status, FontTableSource* source, uint32_t faceIndex, uint32_t tag,
                                    uint32_t* length);
    // Streamed sources: non-zero when the source can be read now.
    int (*BeginAccess)(EngineStatus* status, FontTableSource* source);
    // Streamed sources: with a null buffer sets length to the table's length; otherwise copies
    // up to length bytes from offset and lowers length to what was copied.
    void (*ReadTableBytes)(EngineStatus* status, FontTableSource* source, uint32_t faceIndex, uint32_t tag,
                           uint32_t offset, uint32_t* length, uint8_t* buffer);
    void (*EndAccess)(EngineStatus* status, FontTableSource* source);
    int (*HasTable)(EngineStatus* status, FontTableSource* source, uint32_t faceIndex, uint32_t tag);
    uint32_t (*TableLength)(EngineStatus* status, FontTableSource* source, uint32_t faceIndex, uint32_t tag);
    // A new reader, or null when the table is absent (absence alone sets no status).
    FontTableReader* (*OpenTable)(FontEngineAllocator* allocator, EngineStatus* status, FontTableSource* source,
                                  uint32_t faceIndex, uint32_t tag);
    void (*PurgeHook)(FontTableSource* source);
    void (*Destroy)(FontTableSource* source);
    FontEngineAllocator* allocator;
    const void* data;  // the font bytes, or the platform font object
    size_t size;       // memory sources only
    int isCollection;  // memory sources only
};

// Copies count bytes: 0; -1 when either pointer is null; -2 (nothing copied) when the
// destination holds fewer than count bytes.
int CopyBytesChecked(void* destination, size_t destinationSize, const void* source, size_t count);

// Reads of big-endian values from bytes the caller has bounds-checked.
inline uint32_t LoadU16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
inline int32_t LoadS16(const uint8_t* p) { return int16_t(uint16_t(LoadU16(p))); }
inline uint32_t LoadU24(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
inline uint32_t LoadU32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// A table read through its reader, or straight from its bytes where they stay in memory: the
// same values, and a read outside the bytes goes to the reader, which fails it as it would.
struct TableBytes {
    FontTableReader* reader;
    const uint8_t* data;  // null: every read through the reader
    uint32_t length;
    uint32_t U16(EngineStatus* s, uint32_t o) const {
        return data != nullptr && uint64_t(o) + 2 <= length ? LoadU16(data + o) : reader->ReadU16(reader, s, o);
    }
    int32_t S16(EngineStatus* s, uint32_t o) const {
        return data != nullptr && uint64_t(o) + 2 <= length ? LoadS16(data + o) : reader->ReadS16(reader, s, o);
    }
    uint32_t U32(EngineStatus* s, uint32_t o) const {
        return data != nullptr && uint64_t(o) + 4 <= length ? LoadU32(data + o) : reader->ReadU32(reader, s, o);
    }
    uint32_t Length() const { return data != nullptr ? length : reader->Length(reader); }
};
inline TableBytes ThroughReader(FontTableReader* reader) { return TableBytes{reader, nullptr, 0}; }

}  // namespace fontengine
