#pragma once
// Text conversions of the platform layer, over iconv (code pages) and ICU
// (normalisation). Results are new partition-1 blocks of FixedMalloc.
#include <cstdint>

#include <string>

// Code page kinds of the core's converters.
constexpr int32_t kCodePageLatin = 3;     // Windows Latin 1 or Mac Roman, by the caller's flag
constexpr int32_t kCodePageShiftJIS = 4;
constexpr int32_t kCodePageUTF16 = 5;     // zero-terminated UTF-16
constexpr int32_t kCodePageSystem = 6;    // the system code page; its Latin family counts as kind 3

// Text of a code page kind as UTF-8. Latin text is Windows Latin 1 (the unassigned bytes read
// as C1 controls) with windowsLatin, else Mac Roman, as PlatformUTF8ToEncoding writes it; UTF-16
// is host order unless it starts with a byte-order mark. An empty string for null or empty input, an unknown kind, or text that does not convert.
char* PlatformEncodingToUTF8(const char* text, int32_t kind, bool windowsLatin);
// The same as zero-terminated UTF-16 of `length` units (empty, length 0, when it fails).
uint16_t* PlatformCodePageToUTF16(const char* text, int32_t* length, int32_t kind, bool windowsLatin);
// UTF-8 in a code page kind; a character the code page lacks becomes '?'. Windows Latin goes
// through the table (Latin-1 range from two-byte forms, the rest by the 0x80-0x9F entries);
// an empty string for null or empty input, an unknown kind, or nothing converted.
char* PlatformUTF8ToEncoding(const char* utf8, int32_t kind, bool windowsLatin);
// PlatformUTF8ToEncoding(utf8, kCodePageSystem, windowsLatin).
char* PlatformConvertToSystemEncoding(const char* utf8, bool windowsLatin);
// UTF-8 in the system code page, whole or not at all: null when a character has no form there.
char* PlatformConvertToSystemEncodingExact(const char* utf8, bool windowsLatin);

// UTF-16 in a Windows code page (1200 and 1201: UTF-16, 1201 with each unit's bytes swapped);
// a code page without a converter is taken as Mac Roman, characters it lacks become '?', and
// text that gives nothing comes back as UTF-8. 1200 and 1201 give two terminating zero bytes.
char* PlatformUTF16ToWindowsCodePage(const uint16_t* text, int32_t codePage);
// Zero-terminated bytes of a Windows code page as UTF-16; bytes that do not convert are read
// as UTF-8.
uint16_t* PlatformWindowsCodePageToUTF16(const char* bytes, int32_t codePage);
// The converter name of a Windows code page; null for one without a converter.
const char* PlatformWindowsCodePageName(int32_t codePage);

// Rewrites Windows Latin text as Mac Roman, in place.
void ConvertWindowsLatinToMacRoman(char* text);
// The UTF-8 text itself when it has at most maxLength characters (maxLength at least 3);
// otherwise its first and last (maxLength - 3) / 2 characters around "...".
std::string TruncateMiddle(const std::string& utf8, uint32_t maxLength);
// UTF-8 in normalisation form C; a copy when that fails; null for null.
char* PlatformNormalizeUTF8(const char* utf8);

// The iconv name of the system code page: from the locale, the Japanese,
// Chinese and Korean double-byte code pages, else the Latin family.
const char* PlatformSystemCodePageName(bool windowsLatin);
// Whether that code page is one of the double-byte ones.
bool PlatformSystemCodePageIsDoubleByte();
// Whether `byte` starts a two-byte character of that code page (false in the Latin family).
bool PlatformSystemCodePageIsLeadByte(uint8_t byte);
