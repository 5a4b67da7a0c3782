#pragma once
#include <cstdint>

#include "mediaengine/kernel/KernelString.h"

class UTF8String;
class UTF16StringBuilder;

// 16-bit engine text. Positions are unit offsets; a surrogate pair is one
// character when both units are present.
class UTF16String : public KernelString<uint16_t, 1> {
public:
    UTF16String() = default;
    explicit UTF16String(const char* latin1) { InitFromCString(latin1); }

    void InitFromUnits(uint64_t count, const uint16_t* units) { KernelString::InitFromUnits(count, units); }
    void InitFromCString(const char* text);
    void InitFromUTF8(uint64_t length, const char* bytes);
    void InitFromRange(const UTF16String& s, uint64_t start, uint64_t end);
    void InitFromBuilder(UTF16StringBuilder& builder);

    static int Compare(const UTF16String& a, const UTF16String& b);
    int CompareCString(const char* c) const;
    uint64_t FindCodePoint(uint32_t codePoint, uint64_t from) const;
    bool MatchesAt(const UTF16String& other, uint64_t position) const;
    static UTF16String Trim(const UTF16String& s);

    static uint64_t NextIndex(const uint16_t* units, uint64_t position, uint64_t length);
    static uint64_t PreviousIndex(const uint16_t* units, uint64_t position);
    static uint32_t CodePointAt(const uint16_t* units, uint64_t position, uint64_t length);
    static uint64_t BoundedLength(const uint16_t* units, uint64_t limit);
};

class UTF16StringBuilder : public KernelStringBuilder<uint16_t> {
public:
    void InitConcat(const UTF16String& a, const UTF16String& b);
    void InitConcatCString(const UTF16String& a, const char* c);

    void AppendCString(const char* c);
    void AppendCodePoint(uint32_t codePoint);
    void AppendInt(int32_t v);
    void AppendUTF8(const UTF8String& s);
    void AppendString(const UTF16String& s) { AppendUnits(s.length, s.data); }
};
