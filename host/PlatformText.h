#pragma once
// Text conversions of the platform layer, over iconv (code pages) and ICU
// (normalisation). Results are new partition-1 blocks of FixedMalloc.
#include <cstdint>

// Text of kind 3 (Latin: Windows Latin 1 with windowsLatin, else Mac Roman),
// 4 (Shift-JIS), 5 (zero-terminated UTF-16, host order unless it starts with
// a byte-order mark) or 6 (the system code page) as UTF-8. An empty string
// for null or empty input, an unknown kind, or text that does not convert.
char* PlatformEncodingToUTF8(const char* text, int32_t kind, bool windowsLatin);
// UTF-8 in the system code page; a character the code page lacks becomes
// '?'. An empty string for null or empty input.
char* PlatformConvertToSystemEncoding(const char* utf8, bool windowsLatin);
// UTF-8 in normalisation form C; a copy when that fails; null for null.
char* PlatformNormalizeUTF8(const char* utf8);

// The iconv name of the system code page: from the locale, the Japanese,
// Chinese and Korean double-byte code pages, else the Latin family.
const char* PlatformSystemCodePageName(bool windowsLatin);
