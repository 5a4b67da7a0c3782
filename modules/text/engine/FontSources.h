#pragma once
// Table sources over font bytes in memory (embedded fonts, collections, the built-in fallback
// font) and the table readers: over a memory source's tables, over a caller's buffer, and over
// a streamed source whose tables are copied out page by page.
#include "modules/text/engine/EngineTypes.h"

namespace fontengine {

// The bytes are not copied: the caller keeps them alive and unchanged while the source lives.
// faceCount (may be null) receives the number of fonts (1 for a single font).
FontTableSource* CreateMemoryFontSource(FontEngineAllocator* allocator, EngineStatus* status, const uint8_t* bytes,
                                        size_t size, uint32_t* faceCount);
// A memory source over the built-in fallback font.
FontTableSource* CreateBuiltinFontSource(FontEngineAllocator* allocator, EngineStatus* status);
// The built-in fallback font's bytes (constant for the life of the process).
const uint8_t* BuiltinFontBytes(size_t* size);

// A reader over a memory source's table (the memory source's OpenTable); null without a status
// when the table is absent.
FontTableReader* CreateMemoryTableReader(FontEngineAllocator* allocator, EngineStatus* status, FontTableSource* source,
                                         uint32_t faceIndex, uint32_t tag);
// A reader over bytes the caller keeps alive while the reader lives.
FontTableReader* CreateBufferTableReader(FontEngineAllocator* allocator, EngineStatus* status, const uint8_t* bytes,
                                         int64_t length);
// A reader over a streamed source's table that caches up to pageLimit pages of pageSize bytes
// (clipped to the table). Null without a status when the table is absent.
FontTableReader* CreateStreamedTableReader(FontEngineAllocator* allocator, EngineStatus* status,
                                           FontTableSource* source, uint32_t faceIndex, uint32_t tag, uint32_t pageSize,
                                           uint32_t pageLimit);
// The streamed source's OpenTable: one page holding the whole table.
FontTableReader* OpenStreamedTable(FontEngineAllocator* allocator, EngineStatus* status, FontTableSource* source,
                                   uint32_t faceIndex, uint32_t tag);

}  // namespace fontengine
