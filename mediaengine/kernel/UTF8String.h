#pragma once
#include <cstdint>

#include "mediaengine/kernel/KernelString.h"

class UTF8StringBuilder;
class UTF16String;
class Latin1String;

// UTF-8 engine text. Positions are byte offsets; searches return kNotFound.
class UTF8String : public KernelString<char, 0> {
public:
    UTF8String() = default;
    explicit UTF8String(const char* text) { InitFromCString(text); }
    UTF8String(uint64_t count, const char* bytes) { InitFromBytes(count, bytes); }

    void InitFromCString(const char* text);
    void InitFromBytes(uint64_t count, const char* bytes) { InitFromUnits(count, bytes); }
    void InitFromLatin1(const char* text);
    void InitFromBuilder(UTF8StringBuilder& builder);
    void InitFromRange(const UTF8String& s, uint64_t start, uint64_t end);
    void InitFromUTF16(uint64_t count, const uint16_t* units);
    static UTF8String Trim(const UTF8String& s);
    // The text up to its first ill-formed or truncated UTF-8 sequence, without
    // NUL characters.
    static UTF8String Sanitize(const UTF8String& s);

    static int Compare(const UTF8String& a, const UTF8String& b);
    int CompareCString(const char* c) const;
    uint64_t CodePointCount() const;
    uint32_t Hash() const;
    uint64_t Find(const UTF8String& needle, uint64_t from) const;
    uint64_t FindCodePoint(uint32_t codePoint, uint64_t from) const;
    uint64_t FindCString(const char* c, uint64_t from) const;
    bool MatchesStringAt(const UTF8String& other, uint64_t position) const;
    bool MatchesAt(const char* c, uint64_t position) const;
    uint64_t RFindCodePoint(uint32_t codePoint, uint64_t from) const;
    uint64_t RFindCString(const char* c, uint64_t from) const;
    bool EndsWith(const char* c) const;

    static uint64_t NextIndex(const char* bytes, uint64_t position, uint64_t length);
    static uint32_t DecodeAt(const char* bytes, uint64_t position, uint64_t length, uint64_t* next);

    const char* c_str() const { return data; }
};

class UTF8StringBuilder : public KernelStringBuilder<char> {
public:
    UTF8StringBuilder() = default;

    void InitFromString(const UTF8String& s);
    void InitConcat(const UTF8String& a, const UTF8String& b);
    void InitConcatCString(const UTF8String& a, const char* c);
    void InitFromCString(const char* c);
    void InitAppendChar(const UTF8String& s, uint32_t codePoint);

    void AppendCString(const char* c);
    void AppendBytes(uint64_t count, const char* bytes) { AppendUnits(count, bytes); }
    void AppendString(const UTF8String& s) { AppendUnits(s.length, s.data); }
    void AppendCodePoint(uint32_t codePoint);
    // Appends the characters of bytes up to the first ill-formed or truncated
    // UTF-8 sequence (the rest is dropped); NUL characters are skipped.
    void AppendSanitized(const UTF8String& s) { AppendSanitizedBytes(s.length, s.data); }
    void AppendSanitizedBytes(uint64_t count, const char* bytes);
    void AppendLatin1(const Latin1String& s);
    void AppendUTF16(const UTF16String& s);
    void AppendInt(int32_t v);
    void AppendInt64(int64_t v);
    void AppendUInt(uint32_t v);
    void AppendDouble(double v);
    void Trim();

private:
    void AppendFormatted(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

// MurmurHash2 with the engine's seed; shared by the UTF-8 and Latin-1 strings.
uint32_t EngineStringHash(const char* bytes, uint64_t length);

// Decodes UTF-16 (a high surrogate followed by any unit is taken as a pair, a
// high surrogate in the last unit as 0) and calls sink for every code point.
template <typename Sink>
void DecodeUTF16(uint64_t count, const uint16_t* units, Sink&& sink) {
    for (uint64_t i = 0; i < count;) {
        uint32_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 < count) {
                sink((((u << 10) & 0xFFFFF) | (units[i + 1] & 0x3FFu)) + 0x10000);
                i += 2;
            } else {
                sink(0u);
                i += 1;
            }
        } else {
            sink(u);
            i += 1;
        }
    }
}
