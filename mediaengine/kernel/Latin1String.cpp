/*
 * Searches, compares, copies and builds text in which one byte is one character. Forward searches
 * funnel into a single bounds-checked compare and report kNotFound when nothing matches. Lowering
 * and trimming gather their result byte by byte in a builder, which then initialises the returned
 * string. The builder's AppendChar drops zero and values above 0xFF, and that rule also shapes
 * trimmed copies and text converted from UTF-8.
 */
#include "mediaengine/kernel/Latin1String.h"

#include <cstring>

#include "mediaengine/kernel/CharacterClasses.h"
#include "mediaengine/kernel/UTF8String.h"

namespace {

inline uint8_t U(char c) { return static_cast<uint8_t>(c); }

// Testing pos first keeps the subtraction from wrapping, and pos + n is never computed, so huge
// values cannot overflow. With length 5, pos 3 and n 4 only 2 bytes remain, so the answer is
// false.
bool BytesAt(const Latin1String& s, uint64_t pos, const char* needle, uint64_t n) {
    return pos <= s.length && s.length - pos >= n && memcmp(s.data + pos, needle, n) == 0;
}

// An empty needle matches at from while from is below length; at or past the end the loop never
// runs and the result is kNotFound.
uint64_t FindBytes(const Latin1String& s, const char* needle, uint64_t n, uint64_t from) {
    for (uint64_t p = from; p < s.length; ++p) {
        if (BytesAt(s, p, needle, n)) return p;
    }
    return kNotFound;
}

// Covers tab to carriage return and the space; the Latin-1 no-break space 0xA0 is kept.
bool IsTrimByte(uint8_t b) { return (b >= 0x09 && b <= 0x0D) || b == 0x20; }

// Copies [start, end) of s without its 0 bytes, lowering when asked.
Latin1String CopyRange(const Latin1String& s, uint64_t start, uint64_t end, bool lower) {
    Latin1StringBuilder b;
    for (uint64_t i = start; i < end; ++i) {
        uint8_t c = U(s.data[i]);
        // The 0x80 limit restricts lowering to ASCII: 'A' (65) becomes 'a' (97), while a byte such
        // as 0xC0 is copied as it is.
        if (lower && c < 0x80 && (Latin1Class(c) & kLatin1UpperPair)) c += 32;
        b.AppendChar(c);
    }
    Latin1String r;
    r.InitFromBuilder(b);
    return r;
}

}  // namespace

void Latin1String::InitFromCString(const char* text) {
    if (!text) {
        Release();
        return;
    }
    InitFromUnits(strlen(text), text);
}

void Latin1String::InitFromBuilder(Latin1StringBuilder& builder) { KernelString::InitFromBuilder(builder); }

// Bytes compare as unsigned, so 0xE9 sorts after 'z'. "abc" against "abd" gives 99 - 100 = -1, and
// when one text is a prefix of the other, the longer one is greater.
int Latin1String::CompareCString(const char* c) const {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(c ? c : "");
    for (uint64_t i = 0; i < length; ++i, ++p) {
        if (!*p) return 1;
        if (U(data[i]) != *p) return static_cast<int>(U(data[i])) - static_cast<int>(*p);
    }
    return *p ? -1 : 0;
}

// Folds towards upper case and consults the class table for all byte values, unlike ToLower with
// its ASCII limit. Length decides only when the shared part is equal.
int Latin1String::CompareIgnoreCase(const Latin1String& a, const Latin1String& b) {
    uint64_t n = a.length < b.length ? a.length : b.length;
    for (uint64_t i = 0; i < n; ++i) {
        int x = U(a.data[i]), y = U(b.data[i]);
        if (Latin1Class(static_cast<uint8_t>(x)) & kLatin1LowerPair) x -= 32;
        if (Latin1Class(static_cast<uint8_t>(y)) & kLatin1LowerPair) y -= 32;
        if (x != y) return x - y;
    }
    if (a.length == b.length) return 0;
    return a.length < b.length ? -1 : 1;
}

uint64_t Latin1String::Find(const Latin1String& needle, uint64_t from) const {
    return FindBytes(*this, needle.data, needle.length, from);
}

// A null text is the empty one, as for every C-string operation.
uint64_t Latin1String::FindCString(const char* c, uint64_t from) const {
    return FindBytes(*this, c ? c : "", c ? strlen(c) : 0, from);
}

uint64_t Latin1String::RFindByte(uint8_t byte, uint64_t from) const {
    uint64_t k = from < length ? from : length;
    // k is unsigned, so zero is tested before the decrement; a condition such as k >= 0 would
    // never end the loop.
    for (;; --k) {
        if (U(data[k]) == byte) return k;
        if (k == 0) return kNotFound;
    }
}

uint64_t Latin1String::RFindCString(const char* c, uint64_t from) const {
    if (!c) c = "";
    uint64_t n = strlen(c);
    // Refusing longer needles first keeps length - n from wrapping. With length 10 and n 3 the
    // search starts at 7 at the latest.
    if (n > length) return kNotFound;
    uint64_t k = from < length - n ? from : length - n;
    for (;; --k) {
        if (BytesAt(*this, k, c, n)) return k;
        if (k == 0) return kNotFound;
    }
}

bool Latin1String::MatchesAtCString(const char* c, uint64_t position) const {
    return BytesAt(*this, position, c ? c : "", c ? strlen(c) : 0);
}

bool Latin1String::EndsWithCString(const char* c) const {
    uint64_t n = c ? strlen(c) : 0;
    // An empty suffix gives false here, whereas MatchesAtCString accepts an empty text at any
    // position up to length.
    if (n == 0 || n > length) return false;
    return memcmp(data + length - n, c, n) == 0;
}

uint32_t Latin1String::Hash() const { return EngineStringHash(data, length); }

Latin1String Latin1String::ToLower() const { return CopyRange(*this, 0, length, true); }

Latin1String Latin1String::Trim() const {
    // For text made only of blanks start runs up to end, the second loop stops at once and the
    // copy is empty.
    uint64_t start = 0, end = length;
    while (start < end && IsTrimByte(U(data[start]))) ++start;
    while (end > start && IsTrimByte(U(data[end - 1]))) --end;
    return CopyRange(*this, start, end, false);
}

void Latin1StringBuilder::InitFromString(const Latin1String& s) { InitCopy(s.length, s.data); }

void Latin1StringBuilder::InitConcat(const Latin1String& a, const Latin1String& b) {
    InitConcatUnits(a.length, a.data, b.length, b.data);
}

void Latin1StringBuilder::InitFromCString(const char* c) { InitConcatUnits(0, nullptr, c ? strlen(c) : 0, c); }

void Latin1StringBuilder::InitConcatCString(const Latin1String& a, const char* c) {
    InitConcatUnits(a.length, a.data, c ? strlen(c) : 0, c);
}

void Latin1StringBuilder::AppendChar(uint32_t value) {
    if (value == 0 || value > 0xFF) return;
    AppendUnit(static_cast<char>(value));
}

void Latin1StringBuilder::AppendCString(const char* c) {
    if (c) AppendUnits(strlen(c), c);
}

void Latin1StringBuilder::AppendFromUTF8(const UTF8String& s) {
    // The loop has no step of its own and relies on DecodeAt to move i forward. U+00E9 becomes the
    // single byte 0xE9, while U+20AC is above 0xFF and leaves nothing behind.
    for (uint64_t i = 0; i < s.length;) AppendChar(UTF8Decoder::DecodeAt(s.data, &i, s.length));
}
