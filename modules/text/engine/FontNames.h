#pragma once
// The name table: walking and finding its records and decoding their strings (UTF-16BE, or
// Mac Roman for Macintosh records).
#include "modules/text/engine/EngineTypes.h"

namespace fontengine {

// (platformID, encodingID, languageID, nameID, string, byte length, context); 0 stops.
using NameRecordCallback = int (*)(uint32_t platformID, uint32_t encodingID, uint32_t languageID, uint32_t nameID,
                                   const uint8_t* string, uint32_t length, void* context);

constexpr uint32_t kAnyNameID = 0xFFFF;

// Calls back for every record with the nameID (every record for kAnyNameID): 1 when the walk
// ran to its end, 0 when a callback stopped it.
int ForEachNameRecord(EngineStatus* status, const TableRange* name, uint32_t nameID, NameRecordCallback callback,
                      void* context);
// The string of the first record matching all four ids, or null.
const uint8_t* FindNameRecord(const TableRange* name, EngineStatus* status, uint32_t platformID, uint32_t encodingID,
                              uint32_t languageID, uint32_t nameID, uint32_t* length);
// The number of UTF-16 units of the string; nothing is written when capacity is smaller.
uint32_t DecodeNameString(EngineStatus* status, const uint8_t* bytes, uint32_t byteLength, bool isMacRoman,
                          uint16_t* utf16, uint32_t capacity);
// The character of a Mac OS Roman byte.
uint16_t MacRomanToUnicode(uint8_t byte);

}  // namespace fontengine
