#include "mediaengine/kernel/UTF8String.h"

#include <cstdarg>
#include <cstring>

#include "mediaengine/kernel/CharacterClasses.h"
#include "mediaengine/kernel/KernelUtilities.h"
#include "mediaengine/kernel/Latin1String.h"
#include "mediaengine/kernel/UTF16String.h"

namespace {

// Compares the characters of s from pos against a needle; returns true when
// all needle characters follow. Needle characters come from next().
template <typename NextNeedle>
bool MatchFrom(const char* s, uint64_t n, uint64_t pos, NextNeedle&& nextNeedle) {
    uint32_t want;
    bool more;
    while ((more = nextNeedle(&want))) {
        if (pos >= n) return false;
        uint32_t have = UTF8Decoder::DecodeAt(s, &pos, n);
        if (have != want) return false;
    }
    return true;
}

// A byte of 0x80 or above matches no character.
constexpr uint32_t kNoMatch = 0xFFFFFFFFu;

bool MatchCStringAt(const char* s, uint64_t n, uint64_t pos, const char* c) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(c ? c : "");
    return MatchFrom(s, n, pos, [&](uint32_t* want) {
        if (!*p) return false;
        *want = *p < 0x80 ? *p : kNoMatch;
        ++p;
        return true;
    });
}

bool MatchStringAt(const char* s, uint64_t n, uint64_t pos, const UTF8String& needle) {
    uint64_t j = 0;
    return MatchFrom(s, n, pos, [&](uint32_t* want) {
        if (j >= needle.length) return false;
        *want = UTF8Decoder::DecodeAt(needle.data, &j, needle.length);
        return true;
    });
}

}  // namespace

uint32_t EngineStringHash(const char* bytes, uint64_t length) {
    const uint32_t m = 0x5BD1E995;
    uint32_t h = 0xE17A1465u ^ static_cast<uint32_t>(length);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
    uint64_t n = length;
    while (n >= 4) {
        uint32_t k = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
        k *= m;
        k ^= k >> 24;
        k *= m;
        h = (h * m) ^ k;
        p += 4;
        n -= 4;
    }
    switch (n) {
        case 3: h ^= static_cast<uint32_t>(p[2]) << 16; [[fallthrough]];
        case 2: h ^= static_cast<uint32_t>(p[1]) << 8; [[fallthrough]];
        case 1: h ^= p[0]; h *= m;
    }
    h ^= h >> 13;
    h *= m;
    h ^= h >> 15;
    return h;
}

void UTF8String::InitFromCString(const char* text) {
    if (!text) {
        Release();
        return;
    }
    InitFromUnits(strlen(text), text);
}

void UTF8String::InitFromLatin1(const char* text) {
    if (!text) {
        Release();
        return;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    bool ascii = true;
    for (const unsigned char* q = p; *q; ++q) {
        if (*q >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        InitFromUnits(strlen(text), text);
        return;
    }
    UTF8StringBuilder b;
    for (; *p; ++p) b.AppendCodePoint(*p);
    InitFromBuilder(b);
}

void UTF8String::InitFromBuilder(UTF8StringBuilder& builder) { KernelString::InitFromBuilder(builder); }

void UTF8String::InitFromRange(const UTF8String& s, uint64_t start, uint64_t end) {
    if (end > s.length) end = s.length;
    if (start >= end) {
        InitFromUnits(0, EmptyText());
        return;
    }
    UTF8StringBuilder b;
    uint64_t i = start;
    while (i < end) b.AppendCodePoint(UTF8Decoder::DecodeAt(s.data, &i, end));
    InitFromBuilder(b);
}

void UTF8String::InitFromUTF16(uint64_t count, const uint16_t* units) {
    UTF8StringBuilder b;
    DecodeUTF16(count, units, [&](uint32_t cp) { b.AppendCodePoint(cp); });
    InitFromBuilder(b);
}

UTF8String UTF8String::Sanitize(const UTF8String& s) {
    UTF8StringBuilder b;
    b.AppendSanitized(s);
    UTF8String out;
    out.InitFromBuilder(b);
    return out;
}

void UTF8StringBuilder::AppendSanitizedBytes(uint64_t count, const char* bytes) {
    // The decoder's reject state is final: an ill-formed sequence swallows
    // the rest and decodes as 0, which AppendCodePoint skips.
    for (uint64_t i = 0; i < count;) AppendCodePoint(UTF8Decoder::DecodeAt(bytes, &i, count));
}

UTF8String UTF8String::Trim(const UTF8String& s) {
    uint64_t start = 0, end = s.length;
    while (start < end) {
        uint64_t next = start;
        if (!IsWhiteSpace(UTF8Decoder::DecodeAt(s.data, &next, s.length))) break;
        start = next;
    }
    while (end > start) {
        uint64_t prev = UTF8Decoder::StepBack(s.data, end);
        uint64_t p = prev;
        if (!IsWhiteSpace(UTF8Decoder::DecodeAt(s.data, &p, s.length))) break;
        end = prev;
    }
    UTF8String r;
    r.InitFromRange(s, start, end);
    return r;
}

int UTF8String::Compare(const UTF8String& a, const UTF8String& b) {
    uint64_t n = a.length < b.length ? a.length : b.length;
    for (uint64_t i = 0; i < n; ++i) {
        int d = static_cast<unsigned char>(a.data[i]) - static_cast<unsigned char>(b.data[i]);
        if (d) return d;
    }
    if (a.length == b.length) return 0;
    return a.length < b.length ? -1 : 1;
}

int UTF8String::CompareCString(const char* c) const {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(c ? c : "");
    uint64_t i = 0;
    while (i < length) {
        if (!*p) return 1;
        uint32_t ch = UTF8Decoder::DecodeAt(data, &i, length);
        if (ch != *p) return static_cast<int>(ch) - static_cast<int>(*p);
        ++p;
    }
    return *p ? -1 : 0;
}

uint64_t UTF8String::CodePointCount() const {
    uint64_t count = 0;
    for (uint64_t i = 0; i < length; ++count) UTF8Decoder::DecodeAt(data, &i, length);
    return count;
}

uint32_t UTF8String::Hash() const { return EngineStringHash(data, length); }

uint64_t UTF8String::Find(const UTF8String& needle, uint64_t from) const {
    for (uint64_t p = from; p < length; p = NextIndex(data, p, length)) {
        if (MatchStringAt(data, length, p, needle)) return p;
    }
    return kNotFound;
}

uint64_t UTF8String::FindCodePoint(uint32_t cp, uint64_t from) const {
    for (uint64_t p = from; p < length;) {
        uint64_t next = p;
        if (UTF8Decoder::DecodeAt(data, &next, length) == cp) return p;
        p = next;
    }
    return kNotFound;
}

uint64_t UTF8String::FindCString(const char* c, uint64_t from) const {
    for (uint64_t p = from; p < length; p = NextIndex(data, p, length)) {
        if (MatchCStringAt(data, length, p, c)) return p;
    }
    return kNotFound;
}

bool UTF8String::MatchesStringAt(const UTF8String& other, uint64_t position) const {
    if (position > length || length - position < other.length) return false;
    return MatchStringAt(data, length, position, other);
}

bool UTF8String::MatchesAt(const char* c, uint64_t position) const {
    uint64_t clen = c ? strlen(c) : 0;
    if (position > length || length - position < clen) return false;
    return MatchCStringAt(data, length, position, c);
}

uint64_t UTF8String::RFindCodePoint(uint32_t cp, uint64_t from) const {
    uint64_t k = from < length ? from : length;
    for (;;) {
        uint64_t p = k;
        if (UTF8Decoder::DecodeAt(data, &p, length) == cp) return k;
        if (k == 0) return kNotFound;
        k = UTF8Decoder::StepBack(data, k);
    }
}

uint64_t UTF8String::RFindCString(const char* c, uint64_t from) const {
    uint64_t clen = c ? strlen(c) : 0;
    if (clen > length) return kNotFound;
    uint64_t k = from < length ? from : length;
    if (k > length - clen) k = length - clen;
    for (;;) {
        if (MatchCStringAt(data, length, k, c)) return k;
        if (k == 0) return kNotFound;
        k = UTF8Decoder::StepBack(data, k);
    }
}

bool UTF8String::EndsWith(const char* c) const {
    uint64_t clen = c ? strlen(c) : 0;
    if (length == 0 || clen == 0 || clen > length) return false;
    uint64_t i = length;
    for (uint64_t j = clen; j > 0; --j) {
        if (i == 0) return false;
        i = UTF8Decoder::StepBack(data, i);
        uint64_t p = i;
        if (UTF8Decoder::DecodeAt(data, &p, length) != static_cast<unsigned char>(c[j - 1])) return false;
    }
    return true;
}

uint64_t UTF8String::NextIndex(const char* bytes, uint64_t position, uint64_t n) {
    UTF8Decoder::DecodeAt(bytes, &position, n);
    return position;
}

uint32_t UTF8String::DecodeAt(const char* bytes, uint64_t position, uint64_t n, uint64_t* next) {
    uint32_t cp = UTF8Decoder::DecodeAt(bytes, &position, n);
    if (next) *next = position;
    return cp;
}

void UTF8StringBuilder::InitFromString(const UTF8String& s) { InitCopy(s.length, s.data); }

void UTF8StringBuilder::InitConcat(const UTF8String& a, const UTF8String& b) {
    InitConcatUnits(a.length, a.data, b.length, b.data);
}

void UTF8StringBuilder::InitConcatCString(const UTF8String& a, const char* c) {
    InitConcatUnits(a.length, a.data, c ? strlen(c) : 0, c);
}

void UTF8StringBuilder::InitFromCString(const char* c) { InitConcatUnits(0, nullptr, c ? strlen(c) : 0, c); }

void UTF8StringBuilder::InitAppendChar(const UTF8String& s, uint32_t cp) {
    SetInitialCapacity(s.length + 9);
    AppendUnits(s.length, s.data);
    AppendCodePoint(cp);
}

void UTF8StringBuilder::AppendCString(const char* c) {
    if (c) AppendUnits(strlen(c), c);
}

void UTF8StringBuilder::AppendCodePoint(uint32_t cp) {
    char buf[4];
    uint64_t n;
    if (cp == 0 || cp > 0x10FFFF) return;
    if (cp < 0x80) {
        buf[0] = static_cast<char>(cp);
        n = 1;
    } else if (cp < 0x800) {
        buf[0] = static_cast<char>(0xC0 | (cp >> 6));
        buf[1] = static_cast<char>(0x80 | (cp & 0x3F));
        n = 2;
    } else if (cp <= 0xFFFF) {
        buf[0] = static_cast<char>(0xE0 | (cp >> 12));
        buf[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        buf[2] = static_cast<char>(0x80 | (cp & 0x3F));
        n = 3;
    } else {
        buf[0] = static_cast<char>(0xF0 | (cp >> 18));
        buf[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        buf[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        buf[3] = static_cast<char>(0x80 | (cp & 0x3F));
        n = 4;
    }
    EnsureCapacity(length + n);
    memcpy(data + length, buf, n);
    length += n;
    data[length] = 0;
}

void UTF8StringBuilder::AppendLatin1(const Latin1String& s) {
    for (uint64_t i = 0; i < s.length; ++i) AppendCodePoint(static_cast<unsigned char>(s.data[i]));
}

void UTF8StringBuilder::AppendUTF16(const UTF16String& s) {
    DecodeUTF16(s.length, s.data, [&](uint32_t cp) { AppendCodePoint(cp); });
}

void UTF8StringBuilder::AppendFormatted(const char* format, ...) {
    char buf[100];
    va_list args;
    va_start(args, format);
    KernelVFormat(buf, sizeof buf, format, args);
    va_end(args);
    AppendCString(buf);
}

void UTF8StringBuilder::AppendInt(int32_t v) { AppendFormatted("%d", v); }
void UTF8StringBuilder::AppendInt64(int64_t v) { AppendFormatted("%lld", static_cast<long long>(v)); }
void UTF8StringBuilder::AppendUInt(uint32_t v) { AppendFormatted("%u", v); }
void UTF8StringBuilder::AppendDouble(double v) { AppendFormatted("%g", v); }

void UTF8StringBuilder::Trim() {
    UTF8String s(length, data);
    UTF8String t = UTF8String::Trim(s);
    length = 0;
    data[0] = 0;
    AppendUnits(t.length, t.data);
}
