#pragma once
// Character-set names accepted by the multi-byte reads and writes of the
// script byte streams, mapped to Windows code pages (ASCII case-insensitive).
#include <cstdint>

class StringHashTable;

void CreateCharsetTable(StringHashTable** out);
// Destroys the table and frees it; the holder becomes null.
void DeleteCharsetTable(StringHashTable** holder);
// The code page for the name; -1 when there is no table or no such name.
int32_t LookupCharset(StringHashTable** holder, const char* name);
