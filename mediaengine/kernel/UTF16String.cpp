#include "mediaengine/kernel/UTF16String.h"

#include <cstring>

#include "mediaengine/kernel/CharacterClasses.h"
#include "mediaengine/kernel/KernelUtilities.h"
#include "mediaengine/kernel/UTF8String.h"

namespace {

bool IsHighSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }

}  // namespace

void UTF16String::InitFromCString(const char* text) {
    if (!text) {
        Release();
        return;
    }
    uint64_t n = strlen(text);
    if (n == 0) {
        InitFromUnits(0, EmptyText());
        return;
    }
    UTF16StringBuilder b;
    b.AppendCString(text);
    InitFromBuilder(b);
}

void UTF16String::InitFromUTF8(uint64_t n, const char* bytes) {
    UTF16StringBuilder b;
    for (uint64_t i = 0; i < n;) b.AppendCodePoint(UTF8Decoder::DecodeAt(bytes, &i, n));
    InitFromBuilder(b);
}

void UTF16String::InitFromRange(const UTF16String& s, uint64_t start, uint64_t end) {
    if (end > s.length) end = s.length;
    if (start >= end) {
        InitFromUnits(0, EmptyText());
        return;
    }
    UTF16StringBuilder b;
    DecodeUTF16(end - start, s.data + start, [&](uint32_t cp) { b.AppendCodePoint(cp); });
    InitFromBuilder(b);
}

void UTF16String::InitFromBuilder(UTF16StringBuilder& builder) { KernelString::InitFromBuilder(builder); }

int UTF16String::Compare(const UTF16String& a, const UTF16String& b) {
    uint64_t n = a.length < b.length ? a.length : b.length;
    for (uint64_t i = 0; i < n; ++i) {
        int d = static_cast<int>(a.data[i]) - static_cast<int>(b.data[i]);
        if (d) return d;
    }
    if (a.length == b.length) return 0;
    return a.length < b.length ? -1 : 1;
}

int UTF16String::CompareCString(const char* c) const {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(c ? c : "");
    for (uint64_t i = 0; i < length; i = NextIndex(data, i, length), ++p) {
        if (!*p) return 1;
        uint32_t ch = CodePointAt(data, i, length);
        if (ch != *p) return static_cast<int>(ch) - static_cast<int>(*p);
    }
    return *p ? -1 : 0;
}

uint64_t UTF16String::FindCodePoint(uint32_t cp, uint64_t from) const {
    for (uint64_t p = from; p < length; p = NextIndex(data, p, length)) {
        if (CodePointAt(data, p, length) == cp) return p;
    }
    return kNotFound;
}

bool UTF16String::MatchesAt(const UTF16String& other, uint64_t position) const {
    if (position > length || length - position < other.length) return false;
    uint64_t i = position;
    for (uint64_t j = 0; j < other.length; j = NextIndex(other.data, j, other.length)) {
        if (i >= length || CodePointAt(data, i, length) != CodePointAt(other.data, j, other.length)) return false;
        i = NextIndex(data, i, length);
    }
    return true;
}

UTF16String UTF16String::Trim(const UTF16String& s) {
    uint64_t start = 0, end = s.length;
    while (start < end && IsWhiteSpace(CodePointAt(s.data, start, s.length))) start = NextIndex(s.data, start, s.length);
    while (end > start) {
        uint64_t prev = PreviousIndex(s.data, end);
        if (!IsWhiteSpace(CodePointAt(s.data, prev, s.length))) break;
        end = prev;
    }
    UTF16String r;
    r.InitFromRange(s, start, end);
    return r;
}

uint64_t UTF16String::NextIndex(const uint16_t* units, uint64_t position, uint64_t n) {
    if (position >= n) return n;
    if (IsHighSurrogate(units[position]) && position + 1 < n) return position + 2;
    return position + 1;
}

uint64_t UTF16String::PreviousIndex(const uint16_t* units, uint64_t position) {
    if (position == 0) return 0;
    if (position >= 2 && IsHighSurrogate(units[position - 2])) return position - 2;
    return position - 1;
}

uint32_t UTF16String::CodePointAt(const uint16_t* units, uint64_t position, uint64_t n) {
    if (position >= n) return 0;
    uint32_t u = units[position];
    if (!IsHighSurrogate(u)) return u;
    if (position + 1 >= n) return 0;
    return (((u << 10) & 0xFFFFF) | (units[position + 1] & 0x3FFu)) + 0x10000;
}

uint64_t UTF16String::BoundedLength(const uint16_t* units, uint64_t limit) {
    if (!units) return 0;
    uint64_t n = 0;
    while (n < limit && units[n]) ++n;
    return n;
}

void UTF16StringBuilder::InitConcat(const UTF16String& a, const UTF16String& b) {
    InitConcatUnits(a.length, a.data, b.length, b.data);
}

void UTF16StringBuilder::InitConcatCString(const UTF16String& a, const char* c) {
    SetInitialCapacity(a.length + (c ? strlen(c) : 0) + 8);
    AppendUnits(a.length, a.data);
    AppendCString(c);
}

void UTF16StringBuilder::AppendCString(const char* c) {
    if (!c) return;
    uint64_t n = strlen(c);
    if (n == 0) return;
    EnsureCapacity(length + n + 1);
    for (uint64_t i = 0; i < n; ++i) data[length + i] = static_cast<unsigned char>(c[i]);
    length += n;
    data[length] = 0;
}

void UTF16StringBuilder::AppendCodePoint(uint32_t cp) {
    if (cp == 0 || cp > 0x10FFFF) return;
    if (cp <= 0xFFFF) {
        AppendUnit(static_cast<uint16_t>(cp));
        return;
    }
    cp -= 0x10000;
    // Like any single code point, a pair needs room for the new length only:
    // the unit behind the capacity holds the NUL.
    EnsureCapacity(length + 2);
    data[length++] = static_cast<uint16_t>(0xD800 | (cp >> 10));
    data[length++] = static_cast<uint16_t>(0xDC00 | (cp & 0x3FF));
    data[length] = 0;
}

void UTF16StringBuilder::AppendInt(int32_t v) {
    char buf[100];
    FormatToBuffer(buf, sizeof buf, "%d", v);
    AppendCString(buf);
}

void UTF16StringBuilder::AppendUTF8(const UTF8String& s) {
    for (uint64_t i = 0; i < s.length;) AppendCodePoint(UTF8Decoder::DecodeAt(s.data, &i, s.length));
}
