#include "mediaengine/net/HTTPHeaderCollection.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

const char* const kHeaderNames[] = {
    "Cache-Control", "Connection", "Date", "Pragma", "Trailer", "Transfer-Encoding", "Upgrade", "Via", "Warning",
    "Accept", "Accept-Charset", "Accept-Encoding", "Accept-Language", "Authorization", "Expect", "From", "Host",
    "If-Match", "If-Modified-Since", "If-None-Match", "If-Range", "If-Unmodified-Since", "Max-Forwards",
    "Proxy-Authorization", "Range", "Referer", "TE", "User-Agent", "Cookie",
    "Accept-Ranges", "Age", "ETag", "Location", "Proxy-Authenticate", "Retry-After", "Server", "Vary",
    "WWW-Authenticate", "Set-Cookie",
    "Allow", "Content-Encoding", "Content-Language", "Content-Length", "Content-Location", "Content-MD5",
    "Content-Range", "Content-Type", "Expires", "Last-Modified",
    "",
};
static_assert(sizeof kHeaderNames / sizeof kHeaderNames[0] == kHeaderNone + 1);

Latin1String FromBytes(const char* p, uint64_t n) {
    Latin1String s;
    s.InitFromBytes(n, p);
    return s;
}

Latin1String Concat(const Latin1String& a, const char* b) {
    Latin1StringBuilder builder;
    builder.InitConcatCString(a, b);
    Latin1String s;
    s.InitFromBuilder(builder);
    return s;
}

bool IsCookieHeader(const Latin1String& nameWithColon) {
    return nameWithColon.CompareCString("Set-Cookie:") == 0 || nameWithColon.CompareCString("Cookie:") == 0;
}

uint8_t Lower(char c) {
    uint8_t u = static_cast<uint8_t>(c);
    return u >= 'A' && u <= 'Z' ? static_cast<uint8_t>(u + 32) : u;
}

}  // namespace

const char* HTTPHeaderName(int32_t id) { return id >= 0 && id <= kHeaderNone ? kHeaderNames[id] : ""; }

// The cuts follow the rule as written: passes that each cut the first
// occurrence of every attribute, in the order expires, domain, path,
// httponly, until none is left; the order matters where attributes are not
// kept apart by ";". The text is a list of live bytes, and every attribute
// remembers how far the text is known not to hold it: a cut can only make
// new occurrences in the few bytes before the place it closes, so those are
// all that is looked at again. Each byte is thus read a bounded number of
// times, and a megabyte of attributes costs no more than a megabyte of
// anything else.
Latin1String StripCookieAttributes(const Latin1String& value) {
    struct Attribute {
        const char* text;
        int64_t length;
        bool takesComma;  // a "," right after the closing ";" goes too
    };
    static const Attribute kAttributes[] = {
        {" expires=", 9, true}, {" domain=", 8, true}, {" path=", 6, true}, {" httponly", 9, false}};
    constexpr int kCount = 4;
    constexpr int64_t kLongest = 9;
    const int64_t n = static_cast<int64_t>(value.length);
    const char* in = value.data;
    // Live bytes as a doubly linked list over their positions; n ends it.
    std::vector<int64_t> next(static_cast<size_t>(n) + 1), prev(static_cast<size_t>(n) + 1);
    for (int64_t i = 0; i <= n; ++i) {
        next[i] = i + 1;
        prev[i] = i - 1;
    }
    int64_t head = n > 0 ? 0 : n;
    auto matchesAt = [&](int64_t at, const Attribute& a) {
        for (int64_t k = 0; k < a.length; ++k, at = next[at])
            if (at >= n || Lower(in[at]) != static_cast<uint8_t>(a.text[k])) return false;
        return true;
    };
    // Per attribute: no live occurrence starts before scanFrom, except maybe
    // at the positions in recheck; scanned means none starts at or after
    // scanFrom either.
    struct Search {
        int64_t scanFrom = 0;
        bool scanned = false;
        std::set<int64_t> recheck;
    } search[kCount];
    std::vector<bool> removed(static_cast<size_t>(n) + 1, false);
    auto findFirst = [&](int a) -> int64_t {
        Search& s = search[a];
        for (auto it = s.recheck.begin(); it != s.recheck.end();) {
            if (!s.scanned && *it >= s.scanFrom) break;
            const int64_t at = *it;
            it = s.recheck.erase(it);
            if (!removed[at] && matchesAt(at, kAttributes[a])) return at;
        }
        if (s.scanned) return -1;
        for (int64_t at = s.scanFrom; at < n; at = next[at]) {
            if (matchesAt(at, kAttributes[a])) {
                s.scanFrom = at;
                return at;
            }
        }
        s.scanned = true;
        s.scanFrom = n;
        return -1;
    };
    for (bool any = true; any;) {
        any = false;
        for (int a = 0; a < kCount; ++a) {
            const int64_t at = findFirst(a);
            if (at < 0) continue;
            any = true;
            // The cut: from the leading space to the next ";" (and a "," right
            // after it, for the attributes that take one), else to the end.
            int64_t end = at;
            while (end < n && in[end] != ';') end = next[end];
            if (end < n) {
                end = next[end];
                if (kAttributes[a].takesComma && end < n && in[end] == ',') end = next[end];
            }
            for (int64_t i = at; i != end; i = next[i]) removed[i] = true;
            const int64_t before = prev[at];
            if (before >= 0) next[before] = end;
            else head = end;
            prev[end] = before;
            // Occurrences the cut made start in the bytes just before it closes.
            std::vector<int64_t> window;
            for (int64_t i = before; i >= 0 && static_cast<int64_t>(window.size()) < kLongest - 1; i = prev[i])
                window.push_back(i);
            for (Search& s : search) {
                if (s.scanFrom < n && removed[s.scanFrom]) s.scanFrom = end;
                s.recheck.insert(window.begin(), window.end());
            }
        }
    }
    std::string out;
    out.reserve(static_cast<size_t>(n));
    for (int64_t i = head; i < n; i = next[i]) out.push_back(in[i]);
    return FromBytes(out.data(), out.size());
}

SharedRef<HTTPHeaderCollection> HTTPHeaderCollection::Create(int32_t kind) {
    return SharedRef<HTTPHeaderCollection>::Adopt(new HTTPHeaderCollection(kind));
}

SharedRef<HTTPHeaderCollection> HTTPHeaderCollection::Clone() const {
    auto* copy = new HTTPHeaderCollection(kind_);
    lines_.ForEach([&](uint32_t hash, const Latin1String& key, const Latin1String& line) { copy->lines_.Set(hash, key, line); });
    return SharedRef<HTTPHeaderCollection>::Adopt(copy);
}

void HTTPHeaderCollection::Set(const Latin1String& name, const Latin1String& value) {
    // Asking for these with no value means their usual one.
    Latin1String v = value;
    if (value.length == 0 && name.CompareCString("Accept-Encoding") == 0) v = Latin1String("identity");
    if (value.length == 0 && name.CompareCString("TE") == 0) v = Latin1String("chunked");
    SetLine(Concat(name, ":"), v);
}

void HTTPHeaderCollection::SetById(int32_t id, const Latin1String& value) { Set(Latin1String(HTTPHeaderName(id)), value); }

void HTTPHeaderCollection::SetLine(const Latin1String& nameWithColon, const Latin1String& value) {
    const bool cookie = IsCookieHeader(nameWithColon);
    Latin1String v = cookie ? StripCookieAttributes(value) : value;
    Latin1String key = nameWithColon.ToLower();
    uint32_t hash = key.Hash();
    Latin1StringBuilder line;
    bool joined = false;
    if (const Latin1String* old = lines_.Find(hash, key)) {
        const char* joiner = cookie ? ";" : ",";
        line.InitFromString(*old);
        if (!old->EndsWithCString(joiner)) line.AppendCString(joiner);
        joined = true;
    } else {
        line.InitFromString(nameWithColon);
    }
    line.AppendCString(" ");
    line.AppendUnits(v.length, v.data);
    Latin1String stored;
    stored.InitFromBuilder(line);
    // The joined line replaces the old node as a new one, at the head of its
    // chain, which is where it then goes out in a serialized block.
    if (joined) lines_.Remove(hash, key);
    lines_.Set(hash, key, std::move(stored));
}

Latin1String HTTPHeaderCollection::Get(const Latin1String& name) const {
    Latin1String key = Concat(name, ":").ToLower();
    const Latin1String* line = lines_.Find(key.Hash(), key);
    if (!line) return Latin1String("");
    uint64_t skip = key.length + 1;  // the name, its colon and the space after it
    return skip < line->length ? FromBytes(line->data + skip, line->length - skip) : Latin1String("");
}

Latin1String HTTPHeaderCollection::GetById(int32_t id) const {
    if (id == kHeaderNone) return Latin1String("");
    return Get(Latin1String(HTTPHeaderName(id)));
}

Latin1String HTTPHeaderCollection::Serialize() const {
    Latin1StringBuilder out;
    out.InitFromCString("");
    lines_.ForEach([&](uint32_t, const Latin1String&, const Latin1String& line) {
        out.AppendUnits(line.length, line.data);
        out.AppendCString("\r\n");
    });
    Latin1String s;
    s.InitFromBuilder(out);
    return s;
}

void HTTPHeaderCollection::ParseBlock(const char* text) {
    if (!text) return;
    const char* p = text;
    // The status line.
    while (*p && *p != '\r' && *p != '\n') ++p;
    for (;;) {
        while (*p == '\r' || *p == '\n') ++p;
        if (!*p) return;
        // A line without ":" runs on into the next one.
        const char* start = p;
        while (*p && *p != ':') ++p;
        if (!*p) return;
        ++p;
        Latin1String name = FromBytes(start, static_cast<uint64_t>(p - start));
        while (*p == ' ') ++p;
        const char* valueStart = p;
        while (*p && *p != '\r' && *p != '\n') ++p;
        SetLine(name, FromBytes(valueStart, static_cast<uint64_t>(p - valueStart)));
    }
}
