#pragma once
// The player's growable 8-bit string (UTF-8 for movies of version 6 and
// later, system-code-page bytes for older ones), and the C-string helpers
// beside it. All storage is partition-1 data of FixedMalloc; C strings
// returned here are new partition-1 blocks the caller frees.
#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace corvex {
class String;
}

class KestrelString {
public:
    KestrelString() = default;
    KestrelString(const char* text);
    KestrelString(const KestrelString& other);
    ~KestrelString() { Clear(); }

    // Empty, with an owned zero-filled block of exactly `capacity` bytes.
    static KestrelString KestrelStringReserve(int32_t capacity);
    // Bytes first..last inclusive (last -1: to the end); empty for a bad range.
    static KestrelString KestrelStringSubstring(const KestrelString& source, int32_t first, int32_t last);
    // Two lower-case hexadecimal digits per byte, high nibble first.
    static KestrelString KestrelStringFromHexBytes(const uint8_t* bytes, int32_t count);
    // The UTF-8 form of a script string (empty for null). This and SetFromScript are
    // defined beside the script string, in the VM's builtins.
    static KestrelString KestrelStringFromScript(corvex::String* s);

    KestrelString& operator=(const KestrelString& other);
    KestrelString& Assign(const char* text);
    void Clear();

    void Set(const char* chars, int32_t n);
    // Takes the UTF-8 form of a script string; null or empty gives empty text.
    void SetFromScript(corvex::String* s);
    void Truncate(uint32_t newLength);
    bool Equals(const KestrelString& other) const;
    bool EqualsCString(const char* text) const;
    void ToLowerASCII();
    double CharCodeAt(int32_t index) const;

    int32_t AppendChar(int ch);
    void AppendCString(const char* text);
    int32_t AppendCStringN(const char* text, int32_t n);
    void AppendThreeChars(const char* text);
    void AppendInt(int64_t value, int32_t radix);
    void AppendIntPadded(int32_t value, int32_t minWidth);
    void AppendFormat(const char* format, ...);
    void AppendFormatV(const char* format, va_list args);
    void Format(const char* format, ...);
    void AppendURLEncoded(const char* text, int32_t swfVersion, bool spaceAsPlus, bool useCodepage);
    void AppendEscapedHighBytes(const char* text, int32_t swfVersion);
    // A new C string with UTF-8 sequences of two or more bytes escaped as
    // %XX, and with escapeAscii also every ASCII byte but letters, digits,
    // '-' and '.'; null for an empty string.
    char* EscapeForURL(bool escapeAscii) const;

    const char* c_str() const { return buffer ? buffer : ""; }

    // The shared, never written and never freed empty text.
    static char* SharedEmpty();

    char* buffer = nullptr;
    int32_t length = 0;
    int32_t capacity = 0;

private:
    void AppendPercentHex(uint8_t byte);
    void GrowForAppend(int32_t e);
    void FreeBuffer();
};

char* StrDup(const char* s);
char* StrNDup(const void* bytes, size_t n);
char* StrConcatDup(const char* a, const char* b);
char* StrAllocEmpty(size_t n);
// A NUL-terminated copy of a script string's UTF-8 form (defined beside the script
// string, in the VM's builtins).
char* ScriptStringToUTF8Dup(corvex::String* s);
// A number as the player writes it (PlayerNumberText.h); freed with StrFree.
char* NumberToText(double value);
bool StrIEqual(const char* a, const char* b);
int StrICompare(const char* a, const char* b);
int StrNICompare(const char* a, const char* b, size_t n);
bool StrEqualCase(const char* a, const char* b, bool caseSensitive);
const char* StrPrefix(const char* s, const char* prefix);
const char* StrIPrefix(const char* s, const char* prefix);
const char* StrIPrefixSkipSpace(const char* s, const char* prefix);
const uint16_t* UTF16PrefixCString(const uint16_t* s, const char* prefix);
const uint16_t* UTF16IPrefixCString(const uint16_t* s, const char* prefix);
char* SkipLeadingSlashes(char* s);
int32_t StrToInt(const char* s);
int32_t StrToIntN(const char* s, size_t n);
int32_t UTF16ToInt(const uint16_t* s);
char* StrChr(const char* s, int c);
char* StrRChr(char* s, int c);
int32_t StrIndexOf(const char* s, int c);
char* StrStr(char* s, const char* needle);
char* StrIStr(char* s, const char* needle);
int32_t StrFind(const char* s, const char* needle);
char HexDigitChar(uint32_t v);
int32_t HexDigitValue(uint32_t ch);
bool IsHexDigit(uint32_t ch);
int32_t ParseHexPair(int hi, int lo, uint8_t* out);

// Frees a C string returned by the functions here (partition 1).
void StrFree(void* p);
// ASCII case folding by table: a byte is XORed with its entry, so only
// ASCII letters change.
struct AsciiCaseTable {
    uint8_t x[256];
};
extern const AsciiCaseTable kLowerCaseXor;
extern const AsciiCaseTable kUpperCaseXor;
inline uint8_t AsciiLower(uint8_t c) { return c ^ kLowerCaseXor.x[c]; }
inline uint8_t AsciiUpper(uint8_t c) { return c ^ kUpperCaseXor.x[c]; }
