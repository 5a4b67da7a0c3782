#pragma once
// Characters to glyphs through the cmap table: the table's encoding records, one subtable
// object per chosen subtable (formats 0, 2, 4, 6, 8, 10 and 12), the variation-sequence
// subtable (format 14), and the UTF-16 walk by code point.
#include "modules/text/engine/EngineTypes.h"

namespace fontengine {

struct CharMapEntry {
    uint32_t offset;
    uint32_t format;
};

struct CharMap {
    FontEngineAllocator* allocator;
    FontTableReader* reader;
    uint32_t numTables;
    CharMapEntry* entries;
};

struct CharMapSubtable;
using SubtableLookup = uint32_t (*)(CharMapSubtable* subtable, EngineStatus* status, uint32_t character);

struct CharMapSubtable {
    SubtableLookup Lookup;
    uint32_t format;
    uint32_t count;           // segCount (4), entryCount (6), nGroups (8, 12), numChars (10)
    uint32_t firstCode;       // firstCode (6), startCharCode (10)
    uint32_t lowEnd;          // formats 4 and 12: the last segment or group starting at or below 127
    uint32_t midEnd;          // ... and at 128-255
    TableRange range;         // the subtable's bytes locked in cmap
    FontTableReader* reader;  // a buffer reader over them
    FontEngineAllocator* allocator;
    // The glyphs of characters looked up lately, one slot per low byte of the code: text asks
    // for the same few characters again and again. A slot's key is its code + 1, 0 when empty.
    struct Recent {
        uint32_t key;
        uint32_t glyph;
    } recent[256];
};

// Delivers (selector, glyph, isDefault, context); 0 stops the walk.
using VariationCallback = int (*)(uint32_t selector, uint32_t glyph, int isDefault, void* context);

struct VariationSubtable {
    uint32_t (*LookupVariation)(VariationSubtable* subtable, EngineStatus* status, CharMapSubtable* base,
                                uint32_t character, uint32_t selector);
    void (*ForEachVariation)(VariationSubtable* subtable, EngineStatus* status, CharMapSubtable* base,
                             uint32_t character, VariationCallback callback, void* context);
    TableRange range;
    FontTableReader* reader;
    FontEngineAllocator* allocator;
};

CharMap* CreateCharMap(FontEngineAllocator* allocator, EngineStatus* status, FontTableReader* cmap);
void DestroyCharMap(CharMap* charMap);

struct CharMapChoice {
    int32_t index = -1;
    uint32_t platformID = 0;
    uint32_t encodingID = 0;
};
// The last encoding record with both ids; index -1 when none (or the status is set).
CharMapChoice FindCharMapSubtable(CharMap* charMap, EngineStatus* status, uint32_t platformID, uint32_t encodingID);

CharMapSubtable* CreateCharMapSubtable(CharMap* charMap, EngineStatus* status, int32_t index);
void DestroyCharMapSubtable(CharMap* charMap, CharMapSubtable* subtable);

VariationSubtable* CreateVariationSubtable(CharMap* charMap, EngineStatus* status, int32_t index);
void DestroyVariationSubtable(CharMap* charMap, VariationSubtable* subtable);

// The next code point of UTF-16 text: -1 at the end, -2 for a broken surrogate (skipped with
// the low surrogates after it).
int32_t NextCodePoint(const uint16_t* text, int32_t* index, int32_t end);

}  // namespace fontengine
