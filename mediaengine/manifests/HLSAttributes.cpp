/*
 * Takes values out of HLS tag lines and joins playlist addresses, keeping no state between calls.
 * FindAttribute scans a whole line for one name, while ParseAttributeList walks the pairs one at a
 * time, the caller handing back each returned position. The resolution and date readers write
 * through pointers and answer 0 or 12. ResolvePlaylistURL asks ClassifyURL whether an address is
 * already absolute before it cuts a prefix from the base.
 */
#include "mediaengine/manifests/HLSAttributes.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mediaengine/kernel/CharacterClasses.h"
#include "mediaengine/manifests/CivilDays.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// U+1680, U+180E, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000 and
// Latin-1 white space.
bool IsUnicodeSpace(uint32_t c) {
    if (c <= 0xFF) return (Latin1Class(static_cast<uint8_t>(c)) & kLatin1Space) != 0;
    return c == 0x1680 || c == 0x180E || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Reads one or two digits at *p; false when there is none.
bool ReadUpToTwo(const char*& p, int* value) {
    if (!IsDigit(*p)) return false;
    *value = *p++ - '0';
    if (IsDigit(*p)) *value = *value * 10 + (*p++ - '0');
    return true;
}

// Index 0 does not count, so a lone leading slash is not taken for a directory separator.
size_t FirstSeparatorAfterFirst(const std::string& s, size_t from) {
    for (size_t i = from; i < s.size(); ++i) {
        if (i > 0 && (s[i] == '/' || s[i] == '\\')) return i;
    }
    return std::string::npos;
}

}  // namespace

// A state machine over code points: nothing counts before the first ':', then names and values
// alternate. Because quoted text has its own state, the comma in URI="a,b" stays inside the value
// instead of ending it.
UTF8String FindAttribute(const UTF8String& line, const char* name) {
    enum { kTag, kName, kQuoted, kUnquoted } state = kTag;
    const uint64_t n = line.length;
    std::string attr, value;
    auto result = [&] { return UTF8String(value.size(), value.data()); };
    uint64_t p = 0;
    while (p < n) {
        uint64_t next = p;
        const uint32_t c = UTF8String::DecodeAt(line.data, p, n, &next);
        // Guarantees progress when the decoder does not advance; otherwise the loop would never
        // end.
        if (next <= p) next = p + 1;
        const char* bytes = line.data + p;
        const size_t count = static_cast<size_t>(next - p);
        switch (state) {
            case kTag:
                if (c == ':') state = kName;
                break;
            case kName:
                if (c == '=') {
                    value.clear();
                    if (next < n && line.data[next] == '"') {
                        ++next;
                        state = kQuoted;
                    } else {
                        state = kUnquoted;
                        // A line ending in "NAME=" has no further character to trigger a return,
                        // so the empty value is answered here.
                        if (next >= n && attr == name) return result();
                    }
                } else if (!(attr.empty() && IsUnicodeSpace(c))) {
                    // White space is dropped only while the name is still empty. A space later on
                    // becomes part of the name, so "A =1" does not match "A".
                    attr.append(bytes, count);
                }
                break;
            case kQuoted:
                if (c == '"') {
                    if (attr == name) return result();
                    // After a closing quote only a comma or the end of the line may follow;
                    // anything else ends the search with an empty result. The increment below then
                    // steps over that comma.
                    if (next < n && line.data[next] != ',') return UTF8String();
                    ++next;
                    attr.clear();
                    state = kName;
                } else {
                    value.append(bytes, count);
                }
                break;
            case kUnquoted:
                if (c == ',') {
                    if (attr == name) return result();
                    attr.clear();
                    state = kName;
                } else {
                    value.append(bytes, count);
                    // The last value has no comma behind it, so the end of the line completes it.
                    if (next >= n && attr == name) return result();
                }
                break;
        }
        p = next;
    }
    return UTF8String();
}

// For ":A=1,B=2", position 0 yields A and 1 and returns 4, the comma. Position 4 yields B and 2
// and returns 8, the length, and a call with 8 returns -1, which ends the walk.
int64_t ParseAttributeList(const UTF8String& line, int64_t position, UTF8String* name, UTF8String* value) {
    const int64_t n = static_cast<int64_t>(line.length);
    if (position < 0 || position >= n) return -1;
    const char* s = line.data;
    const void* eq = memchr(s + position + 1, '=', static_cast<size_t>(n - position - 1));
    if (!eq) return -1;
    const int64_t e = static_cast<const char*>(eq) - s;
    name->InitFromRange(line, static_cast<uint64_t>(position + 1), static_cast<uint64_t>(e));
    if (e + 1 < n && s[e + 1] == '"') {
        const void* close = memchr(s + e + 2, '"', static_cast<size_t>(n - e - 2));
        // Without a closing quote the value runs to the end of the line.
        const int64_t end = close ? static_cast<const char*>(close) - s : n;
        value->InitFromRange(line, static_cast<uint64_t>(e + 2), static_cast<uint64_t>(end));
        return close ? end + 1 : n;
    }
    const void* comma = memchr(s + e + 1, ',', static_cast<size_t>(n - e - 1));
    const int64_t end = comma ? static_cast<const char*>(comma) - s : n;
    // An empty unquoted value counts as no pair, although name has been written by then.
    if (end == e + 1) return -1;
    value->InitFromRange(line, static_cast<uint64_t>(e + 1), static_cast<uint64_t>(end));
    return end;
}

int32_t ParseResolution(const UTF8String& text, int32_t* width, int32_t* height) {
    const std::string s(text.data, text.length);
    const size_t x = s.find('x');
    if (x == std::string::npos) return 12;
    // strtol stops at the first character that is not part of a number, so trailing text such as
    // the "@60" in "1080@60" is ignored; a side without any number fails.
    auto side = [](const std::string& part, int32_t* out) {
        const char* b = part.c_str();
        char* end = nullptr;
        errno = 0;
        const long v = strtol(b, &end, 10);
        if (end == b) return false;
        *out = static_cast<int32_t>(v);
        return true;
    };
    if (!side(s.substr(0, x), width)) return 12;
    if (!side(s.substr(x + 1), height)) return 12;
    return 0;
}

int32_t ParseProgramDateTime(const UTF8String& text, int64_t* seconds) {
    // As Latin-1 bytes: code points above U+00FF are dropped.
    std::string bytes;
    for (uint64_t p = 0; p < text.length;) {
        uint64_t next = p;
        const uint32_t c = UTF8String::DecodeAt(text.data, p, text.length, &next);
        if (next <= p) next = p + 1;
        // A NUL is dropped as well, because the parsing below walks a C string and would stop at
        // it.
        if (c != 0 && c <= 0xFF) bytes.push_back(static_cast<char>(c));
        p = next;
    }
    const char* p = bytes.c_str();
    int year = 0;
    // The separators are optional: "2024-01-02T03:04" and "20240102T0304" read the same. That is
    // why the year takes at most four digits and the other fields at most two.
    for (int i = 0; i < 4 && IsDigit(*p); ++i) year = year * 10 + (*p++ - '0');
    // Week dates are refused; with a dash before the W, the month reader fails instead.
    if (*p == 'W') return 12;
    if (*p == '-') ++p;
    int month = 0, day = 1, hour = 0, minute = 0, second = 0;
    if (!ReadUpToTwo(p, &month) || month < 1 || month > 12) return 12;
    if (*p == '-') ++p;
    // A date without a day means the first of the month.
    if (IsDigit(*p)) {
        ReadUpToTwo(p, &day);
        if (day < 1 || day > 31) return 12;
    }
    if (*p == 'T') {
        ++p;
        if (ReadUpToTwo(p, &hour) && hour > 23) return 12;
        if (*p == ':') ++p;
        if (ReadUpToTwo(p, &minute) && minute > 59) return 12;
        if (*p == ':') ++p;
        if (ReadUpToTwo(p, &second) && second > 59) return 12;
        if (*p == '.') {
            // The fraction is skipped rather than rounded, which leaves p on the zone that may
            // follow it.
            ++p;
            while (IsDigit(*p)) ++p;
        }
    }
    int64_t zone = 0;
    // The offset is subtracted at the end: 01:30 at +01:30 has a zone of 5400 seconds and becomes
    // 00:00 UTC. A 'Z' or no zone leaves it 0.
    if (*p == '+' || *p == '-') {
        const int sign = *p++ == '+' ? 1 : -1;
        int zh = 0, zm = 0;
        if (!ReadUpToTwo(p, &zh) || zh > 23) return 12;
        if (*p == ':') ++p;
        if (ReadUpToTwo(p, &zm) && zm > 59) return 12;
        zone = sign * (zh * 3600 + zm * 60);
    }
    *seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - zone;
    return 0;
}

int32_t ClassifyURL(const UTF8String& url) {
    std::string s(url.data, url.length);
    const size_t q = s.find('?');
    // The query goes first, so that slashes or a scheme inside it do not influence the class.
    if (q != std::string::npos) s.resize(q);
    if (FirstSeparatorAfterFirst(s, 1) == std::string::npos) return 0;
    if (s.rfind("http:", 0) == 0 || s.rfind("https:", 0) == 0 || s.find(":\\") != std::string::npos ||
        s.find(":/") != std::string::npos)
        return 2;
    return 1;
}

UTF8String ResolvePlaylistURL(const UTF8String& uri, const UTF8String& baseURL, bool keepQuery) {
    // An absolute uri returns unchanged, without the base's query even when keepQuery is set.
    if (baseURL.length == 0 || UTF8String::Compare(uri, baseURL) == 0 || ClassifyURL(uri) == 2) return uri;
    const std::string base(baseURL.data, baseURL.length);
    const std::string u(uri.data, uri.length);
    const size_t q = base.rfind('?');
    std::string directory = base, query;
    if (q != std::string::npos && q > 0) {
        directory = base.substr(0, q);
        query = base.substr(q);
    }
    // A query of the uri's own wins over the base's.
    if (!keepQuery || u.find('?') != std::string::npos) query.clear();
    std::string prefix;
    if (!u.empty() && (u[0] == '/' || u[0] == '\\')) {
        // Only an absolute base has a host to keep; against any other base a uri with a leading
        // slash gets no prefix.
        if (ClassifyURL(baseURL) == 2) {
            size_t pair = base.find("//");
            const size_t backPair = base.find("\\\\");
            // Whichever double separator comes first marks the start of the host.
            if (pair == std::string::npos || (backPair != std::string::npos && backPair < pair)) pair = backPair;
            if (pair != std::string::npos) {
                size_t cut = std::string::npos;
                for (size_t i = pair + 2; i < base.size(); ++i) {
                    if (base[i] == '/' || base[i] == '\\') {
                        cut = i;
                        break;
                    }
                }
                prefix = cut == std::string::npos ? base : base.substr(0, cut);
            }
        }
    } else {
        size_t last = std::string::npos;
        // The search runs on the base without its query, so a slash in the query cannot be taken
        // for the directory's end. It stops at index 1; when nothing is found the prefix stays
        // empty.
        for (size_t i = directory.size(); i-- > 1;) {
            if (directory[i] == '/' || directory[i] == '\\') {
                last = i;
                break;
            }
        }
        if (last != std::string::npos) prefix = directory.substr(0, last + 1);
    }
    UTF8StringBuilder b;
    b.InitFromCString("");
    b.AppendBytes(prefix.size(), prefix.data());
    b.AppendBytes(u.size(), u.data());
    b.AppendSanitizedBytes(query.size(), query.data());
    UTF8String out;
    out.InitFromBuilder(b);
    return out;
}
