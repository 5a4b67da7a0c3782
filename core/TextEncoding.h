#pragma once
// Conversions between the player's three text forms: UTF-8 C strings,
// zero-terminated host-order UTF-16, and bytes of the system code page (the
// last through the platform layer). Results are new partition-1 blocks of
// FixedMalloc owned by the caller.
#include <cstddef>
#include <cstdint>

// Encoding kinds of ConvertTextToUTF8 (DetectBOM answers some of them).
enum TextEncodingKind : int32_t {
    kEncodingUTF8 = 0,
    kEncodingUTF16BE = 1,
    kEncodingUTF16LE = 2,
    kEncodingLatin = 3,
    kEncodingShiftJIS = 4,
    kEncodingPlatformUTF16 = 5,
    kEncodingSystem = 6,
};

int32_t UTF8SequenceLength(uint8_t leadByte);
const char* UTF8BackChars(const char* pos, int32_t count, const char* begin);
int32_t UTF8DecodeOne(const uint8_t* s, const uint8_t* end, uint16_t* unit, uint16_t* second);
int32_t UTF16EncodeOne(uint16_t unit, uint16_t next, char* out, const char* outEnd);
int32_t UTF16ToUTF8N(const uint16_t* src, int32_t units, char* out, int32_t outSize);
int32_t UTF8ToUTF16N(const char* src, int32_t bytes, uint16_t* out, int32_t outUnits);

uint16_t* UTF8ToUTF16(const char* text);
char* UTF16ToUTF8(const uint16_t* text, bool bigEndian);
char* ConvertTextToUTF8(const char* text, int32_t kind, bool windowsLatin);
int32_t DetectBOM(const uint8_t* bytes);
char* NormalizeUTF8NFC(const char* text);

bool IsUTF16CodePage(int32_t codePage);
uint16_t* UTF16DupSwap(const uint16_t* src, int32_t codePage);
int32_t UTF16Length(const uint16_t* s);
uint16_t* UTF16Copy(uint16_t* dst, const uint16_t* src);
int32_t UTF16Compare(const uint16_t* a, const uint16_t* b);
int32_t UTF16NCompare(const uint16_t* a, const uint16_t* b, size_t n);
// As UTF16NCompare on units mapped to lower case.
int32_t UTF16NICompare(const uint16_t* a, const uint16_t* b, size_t n);
void UTF16ToUpperInPlace(uint16_t* s);
void UTF16ToLowerInPlace(uint16_t* s);

bool IsASCII(const char* text);
char* EscapeHighBytesDup(const char* text, int32_t swfVersion);
char* SystemCodePageToUTF8Dup(const char* text, int32_t swfVersion, bool useCodepage);
