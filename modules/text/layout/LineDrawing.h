#pragma once
// A shaped and fitted line delivered to a client in visual order through a table of callbacks:
// one call per glyph, inline object and embedded run, and one per cluster with its caret edges
// and word boundaries. The same delivery can be captured once into a compact recording that
// owns no store, replayed into other tables any number of times, and freed later.
#include <cstdint>

#include "modules/text/layout/GlyphStore.h"

namespace fontengine {

// Every operation is optional; each receives the table itself, so a client keeps its state
// right after it. Positions are layout units from the line origin.
struct LineDrawCallbacks {
    void (*DrawGlyph)(LineDrawCallbacks* table, void* font, int32_t glyph, int32_t size, const uint64_t* attributes,
                      int32_t x, int32_t y, int32_t orientation);
    void (*DrawObject)(LineDrawCallbacks* table, int32_t object, const uint64_t* attributes, int32_t x, int32_t y,
                       int32_t orientation);
    void (*BeginEmbeddedRun)(LineDrawCallbacks* table, int32_t reserved, int32_t x, int32_t y, int32_t orientation,
                             int32_t extentP, int32_t extentQ);
    void (*EndEmbeddedRun)(LineDrawCallbacks* table);
    // 1 after a caret position inside a ligature; 0 after a cluster edge that is a record edge,
    // and once before the first record.
    void (*ClusterBoundary)(LineDrawCallbacks* table, int32_t insideGlyph);
    void (*Cluster)(LineDrawCallbacks* table, int32_t xLeft, int32_t xCenter, int32_t xRight, int32_t cursorOnLeft,
                    int32_t cursorOnRight, int32_t wordBoundaryOnLeft, int32_t wordBoundaryOnRight, int32_t level);
};

constexpr int32_t kModuleLineDrawing = 0x22;

// Draws [first, end); records from lineEnd on are the line's trailing white space, shown at the
// paragraph level.
void DrawLineRange(GlyphStore* store, int32_t first, int32_t lineEnd, int32_t end, LineDrawCallbacks* callbacks);

// The attribute block of a record as drawing hands it out (32 bytes).
constexpr int32_t kTextAttributeBytes = 32;

struct DrawRecording {
    int32_t client[2];  // the client's two values, kept unchanged
    FontEngineAllocator* allocator;
    uint8_t* opcodes;   // ends with 0
    int32_t opcodeCount, opcodeCapacity;
    uint64_t* operands;
    int32_t operandCount, operandCapacity;
};

// Null when the header cannot be allocated; recording failures go to the store's status word.
DrawRecording* RecordLineRange(GlyphStore* store, int32_t first, int32_t lineEnd, int32_t end,
                               const int32_t argumentBlock[2]);
void ReplayDrawRecording(const DrawRecording* recording, LineDrawCallbacks* callbacks);
void FreeDrawRecording(FontEngineAllocator* allocator, DrawRecording* recording);

}  // namespace fontengine
