#include "mediaengine/net/HTTPHeaderCollection.h"

#include <cstring>
#include <string>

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

// One scan from left to right with the output as a stack: an attribute is
// cut as soon as it is seen, and a cut that joins text into a new attribute
// is caught by looking back over the last few output bytes. Linear in the
// length of the value, so a megabyte of attributes costs no more than a
// megabyte of anything else.
Latin1String StripCookieAttributes(const Latin1String& value) {
    struct Attribute {
        const char* text;
        size_t length;
        bool takesComma;  // a "," right after the closing ";" goes too
    };
    static const Attribute kAttributes[] = {
        {" expires=", 9, true}, {" domain=", 8, true}, {" path=", 6, true}, {" httponly", 9, false}};
    constexpr size_t kLongest = 9;
    const char* in = value.data;
    const size_t n = value.length;
    std::string out;
    out.reserve(n);
    // The text still to be produced: out followed by in[i..n).
    auto charAt = [&](size_t pos, size_t i, char* c) {
        if (pos < out.size()) {
            *c = out[pos];
            return true;
        }
        size_t at = i + (pos - out.size());
        if (at >= n) return false;
        *c = in[at];
        return true;
    };
    auto matchesAt = [&](size_t p, size_t i, const Attribute& a) {
        for (size_t k = 0; k < a.length; ++k) {
            char c;
            if (!charAt(p + k, i, &c) || Lower(c) != static_cast<uint8_t>(a.text[k])) return false;
        }
        return true;
    };
    size_t i = 0;
    for (;;) {
        bool cut = false;
        size_t from = out.size() > kLongest ? out.size() - kLongest : 0;
        for (size_t p = from; p <= out.size() && !cut; ++p) {
            char c;
            if (!charAt(p, i, &c) || c != ' ') continue;
            for (const Attribute& a : kAttributes) {
                if (!matchesAt(p, i, a)) continue;
                // The cut runs to the next ";" after the attribute, which
                // reaches into the input (it was not whole before this step).
                size_t attributeEnd = p + a.length;
                size_t j = attributeEnd > out.size() ? i + (attributeEnd - out.size()) : i;
                size_t end = n;
                for (size_t k = j; k < n; ++k)
                    if (in[k] == ';') {
                        end = k + 1;
                        if (a.takesComma && end < n && in[end] == ',') ++end;
                        break;
                    }
                out.resize(p);
                i = end;
                cut = true;
                break;
            }
        }
        if (cut) continue;
        if (i >= n) break;
        out.push_back(in[i++]);
    }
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
