/*
 * Turns a text into a canonical URL and records where each component ends inside it. The
 * constructor trims and repairs the text, finds its scheme in a fixed table and hands over to
 * Canonicalize, which splits the text into ranges and writes them out again in normal form. The
 * recorded positions refer to the rewritten href, not to the input, and never decrease from
 * schemeEnd to fragmentEnd; a rejected text leaves them all at 0. The scans share a byte class
 * table and a cursor that reads 0 past the end, so loops stop without length checks.
 */
#include "mediaengine/net/ParsedURL.h"

#include <cstring>

#include "mediaengine/kernel/CharacterClasses.h"

namespace {

// One row per spelling, not per id: http and https share kSchemeHttp and differ in secure and
// defaultPort.
struct SchemeEntry {
    const char* text;
    uint32_t id;
    bool secure;
    uint32_t defaultPort;
};

// Order matters: the first entry whose text starts the URL wins, so longer
// names come before their prefixes.
constexpr SchemeEntry kSchemes[] = {
    {"https", kSchemeHttp, true, 443},    {"http", kSchemeHttp, false, 80},
    {"file", kSchemeFile, false, 0},      {"app-storage", kSchemeAppStorage, false, 0},
    {"app", kSchemeApp, false, 0},        {"ad", kSchemeAd, false, 0},
    {"udp", kSchemeUdp, false, 0},        {"tcp", kSchemeTcp, false, 0},
    {"rtmps", kSchemeRtmps, false, 443},  {"rtmpe", kSchemeRtmpe, false, 1935},
    {"rtmpte", kSchemeRtmpte, false, 80}, {"rtmpt", kSchemeRtmpt, false, 80},
    {"rtmp", kSchemeRtmp, false, 1935},   {"rtmfp", kSchemeRtmfp, false, 1935},
    {"javascript", kSchemeJavascript, false, 0}, {"jar", kSchemeJar, false, 0},
    {"mailto", kSchemeMailto, false, 0},
};

// Indexed by scheme id, so the order must follow the enum; ids 0 and 1 and ids past the end give
// an empty string. For https this gives "http", and Canonicalize adds the "s" when secure is set.
// "rtmps" is spelled out because its table row is not marked secure.
const char* SchemeName(uint32_t id) {
    static const char* const kNames[] = {"",      "",     "udp",  "tcp",   "http",   "file",
                                         "app",   "app-storage", "ad", "javascript", "jar", "rtmp",
                                         "rtmpt", "rtmps", "rtmpe", "rtmpte", "rtmfp", "mailto"};
    return id < sizeof kNames / sizeof kNames[0] ? kNames[id] : "";
}

// Covers ids 4 to 7 (http, file and the two app schemes) and 11 to 16 (the rtmp family), so it
// depends on the numeric order of the enum.
bool IsHierarchical(uint32_t id) { return (id >= kSchemeHttp && id <= kSchemeAppStorage) || (id >= kSchemeRtmp && id <= kSchemeRtmfp); }

// The default port that an explicit port of the same value is elided for;
// schemes without a default (0) always keep an explicit port.
bool IsElidedPort(uint32_t id, bool secure, uint32_t value) {
    // Both id and secure must match, since http and https share an id: 443 is elided for https but
    // kept for plain http.
    for (const SchemeEntry& e : kSchemes)
        if (e.id == id && e.secure == secure) return e.defaultPort != 0 && e.defaultPort == value;
    return false;
}

enum : uint8_t { kUserInfo = 1, kHost = 2, kIPv6 = 4, kAuthorityEnd = 8, kEscape = 16 };

struct URLClassTable {
    uint8_t bits[256] = {};
    URLClassTable() {
        // Stops at the terminating NUL, which is why byte 0 gets its class separately below.
        auto add = [&](const char* chars, uint8_t bit) {
            for (const char* p = chars; *p; ++p) bits[static_cast<uint8_t>(*p)] |= bit;
        };
        for (int c = 0; c < 256; ++c) {
            bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            bool digit = c >= '0' && c <= '9';
            bool hex = digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
            if (letter || digit) bits[c] |= kUserInfo | kHost;
            if (hex) bits[c] |= kIPv6;
            if ((c >= 0x01 && c <= 0x1F) || c >= 0x7F) bits[c] |= kEscape;
        }
        // The colon is allowed here, so a plain "host:80" passes the user info scan too;
        // Canonicalize tells the two apart by whether "@" follows.
        add("!$%&'()*+,-.:;=_~", kUserInfo);
        add("%-._", kHost);
        add("%.:", kIPv6);
        add("#/?", kAuthorityEnd);
        // Cursor gives 0 past the end, so this bit makes a scan for the end of the authority stop
        // at the end of the text.
        bits[0] |= kAuthorityEnd;
        add(" \"#%<>?", kEscape);
    }
};

bool Is(uint8_t byte, uint8_t cls) {
    static const URLClassTable table;
    return (table.bits[byte] & cls) != 0;
}

bool IsAsciiLetter(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsHex(uint8_t c) { return media::HexDigitValue(c) >= 0; }

// Reads text as if NUL followed its last byte.
struct Cursor {
    const char* data;
    uint64_t length;
    // Lets callers look ahead, as in t[i + 2], without a length check. A 0 byte inside the text
    // reads the same as the end.
    uint8_t operator[](uint64_t i) const { return i < length ? static_cast<uint8_t>(data[i]) : 0; }
};

void AppendHexEscape(UTF8StringBuilder& out, uint8_t byte) {
    static const char kDigits[] = "0123456789ABCDEF";
    char esc[3] = {'%', kDigits[byte >> 4], kDigits[byte & 15]};
    out.AppendBytes(3, esc);
}

bool IsValidEscapeAt(const Cursor& t, uint64_t i) { return t[i] == '%' && IsHex(t[i + 1]) && IsHex(t[i + 2]); }

// Length of a dot ("." or a valid "%2e") at i, else 0.
uint64_t DotAt(const Cursor& t, uint64_t i) {
    if (t[i] == '.') return 1;
    if (t[i] == '%' && t[i + 1] == '2' && (t[i + 2] == 'e' || t[i + 2] == 'E')) return 3;
    return 0;
}

// Length of a slash ("/" or a valid "%2f") at i, else 0.
uint64_t SlashAt(const Cursor& t, uint64_t i) {
    if (t[i] == '/') return 1;
    if (t[i] == '%' && t[i + 1] == '2' && (t[i + 2] == 'f' || t[i + 2] == 'F')) return 3;
    return 0;
}

// Whether a dot follows a slash or another dot anywhere in the path: only
// then can there be dot segments to remove.
bool MayHoldDotSegments(const Cursor& t) {
    // Steps over whole tokens, so "%2e" counts as one dot. "/a/../b" gives true at the dot after
    // the second slash, and "/a.b" gives false. "/a..b" gives true without having a dot segment,
    // which only costs a needless pass.
    for (uint64_t i = 0; i < t.length;) {
        uint64_t len = SlashAt(t, i);
        if (!len) len = DotAt(t, i);
        if (!len) {
            ++i;
            continue;
        }
        i += len;
        if (DotAt(t, i)) return true;
    }
    return false;
}

// Copies [start, end) with end clamped to the length; an empty or reversed range gives an empty
// string.
UTF8String Slice(const UTF8String& s, uint64_t start, uint64_t end) {
    UTF8String out;
    if (end > s.length) end = s.length;
    if (start < end) out.InitFromBytes(end - start, s.data + start);
    return out;
}

// The non-ASCII rebuild of a text with an authority: user info and the rest
// are sanitized, the host is kept as bytes, and a non-ASCII host (no
// international-domain conversion is made) is left out.
constexpr uint64_t kMaxInternationalHost = 2048;

UTF8String RebuildNonAsciiText(const UTF8String& t) {
    uint64_t colon = t.FindCodePoint(':', 0);
    // Without "://" at the first colon there is no authority to treat, and the text goes back
    // unchanged.
    if (colon == kNotFound || !t.MatchesAt("://", colon)) return t;
    Cursor c{t.data, t.length};
    uint64_t hostStart = colon + 3;
    uint64_t authorityEnd = hostStart;
    while (!Is(c[authorityEnd], kAuthorityEnd)) ++authorityEnd;
    for (uint64_t i = hostStart; i < authorityEnd; ++i)
        if (c[i] == '@') {
            hostStart = i + 1;
            break;
        }
    uint64_t hostEnd = hostStart;
    while (c[hostEnd] != ':' && !Is(c[hostEnd], kAuthorityEnd)) ++hostEnd;
    bool nonAscii = false;
    for (uint64_t i = hostStart; i < hostEnd; ++i) nonAscii |= c[i] >= 0x80;
    uint64_t hostLength = hostEnd - hostStart;
    UTF8StringBuilder b;
    b.AppendSanitizedBytes(hostStart, t.data);
    if (!(nonAscii && hostLength >= 1 && hostLength <= kMaxInternationalHost))
        b.AppendBytes(hostLength, t.data + hostStart);
    b.AppendSanitizedBytes(t.length - hostEnd, t.data + hostEnd);
    UTF8String out;
    out.InitFromBuilder(b);
    return out;
}

// A mailto text with non-ASCII bytes: quoted local parts (with backslash
// escapes) are passed over as text, and the domain after each "@" (up to
// ">", "," or "?") is kept when ASCII and left out when it is not (up to
// 2048 bytes); all other text is sanitized.
UTF8String RebuildNonAsciiMailto(const UTF8String& t) {
    Cursor c{t.data, t.length};
    UTF8StringBuilder b;
    // First byte not yet written. Text is flushed only when a domain is reached or at the end, so
    // quoted parts need no output step of their own.
    uint64_t pending = 0;
    auto flush = [&](uint64_t upTo) {
        if (upTo > pending) b.AppendSanitizedBytes(upTo - pending, t.data + pending);
        pending = upTo;
    };
    // Inside quotes an "@" starts no domain: in "a@b"@c.d only c.d is one.
    bool quoted = false;
    for (uint64_t i = 0; i < t.length; ++i) {
        uint8_t ch = c[i];
        if (quoted) {
            // A backslash takes the next byte with it, so an escaped quote does not end the quoted
            // part.
            if (ch == '\\' && i + 1 < t.length) ++i;
            else if (ch == '"') quoted = false;
            continue;
        }
        if (ch == '"') {
            quoted = true;
        } else if (ch == '@') {
            uint64_t start = i + 1, end = start;
            bool nonAscii = false;
            while (end < t.length && c[end] != '>' && c[end] != ',' && c[end] != '?') nonAscii |= c[end++] >= 0x80;
            flush(start);
            if (nonAscii && end - start <= kMaxInternationalHost) {
                pending = end;  // the domain is left out
            } else {
                b.AppendBytes(end - start, t.data + start);
                pending = end;
            }
            // The loop's ++i then lands on the delimiter itself; with an empty domain it lands
            // right after the "@".
            i = end - 1;
        }
    }
    flush(t.length);
    UTF8String out;
    out.InitFromBuilder(b);
    return out;
}

bool HasHighByte(const UTF8String& t) {
    for (uint64_t i = 0; i < t.length; ++i)
        if (static_cast<uint8_t>(t.data[i]) >= 0x80) return true;
    return false;
}

}  // namespace

int64_t ParsedURL::LookupScheme(const UTF8String& text, uint32_t* id, bool* secure, uint32_t* defaultPort) {
    *id = kSchemeNone;
    *secure = false;
    *defaultPort = 0;
    // Only the prefix is compared, so "httpx:" matches "http" with length 4; the constructor
    // rejects it because byte 4 is not a colon.
    for (const SchemeEntry& e : kSchemes) {
        uint64_t n = strlen(e.text);
        if (text.length < n) continue;
        bool match = true;
        for (uint64_t i = 0; i < n && match; ++i) {
            uint8_t ch = static_cast<uint8_t>(text.data[i]);
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<uint8_t>(ch + 32);
            match = ch == static_cast<uint8_t>(e.text[i]);
        }
        if (!match) continue;
        *id = e.id;
        *secure = e.secure;
        *defaultPort = e.defaultPort;
        return static_cast<int64_t>(n);
    }
    return -1;
}

// source is kept, so the input can still be read from a rejected URL.
void ParsedURL::MakeInvalid() {
    valid = false;
    href = UTF8String();
    schemeId = kSchemeNone;
    secure = false;
    port = 0;
    schemeEnd = authorityStart = userEnd = userInfoEnd = hostEnd = portEnd = pathEnd = queryEnd = fragmentEnd = 0;
}

void ParsedURL::Destroy() {
    href = UTF8String();
    source = UTF8String();
}

ParsedURL::ParsedURL(const UTF8String& text) : source(text) {
    UTF8String t = UTF8String::Trim(text);
    // Needed this early because the next step must know whether the scheme is javascript, whose
    // text keeps its backslashes.
    int64_t n = LookupScheme(t, &schemeId, &secure, &port);

    // Backslashes before the query or fragment are taken as slashes.
    if (schemeId != kSchemeJavascript && t.FindCodePoint('\\', 0) != kNotFound) {
        uint64_t cut = 0;
        while (cut < t.length && t.data[cut] != '?' && t.data[cut] != '#') ++cut;
        UTF8StringBuilder b;
        for (uint64_t i = 0; i < cut; ++i) b.AppendUnit(t.data[i] == '\\' ? '/' : t.data[i]);
        b.AppendSanitizedBytes(t.length - cut, t.data + cut);
        b.Trim();
        t.InitFromBuilder(b);
        // Replacing and trimming made a new text, and schemeId picks the rebuild below.
        n = LookupScheme(t, &schemeId, &secure, &port);
    }

    // Pure ASCII text skips both rebuilds. The mailto one finds domains by their "@", since such a
    // text has no "//" to mark an authority.
    if (HasHighByte(t)) t = schemeId == kSchemeMailto ? RebuildNonAsciiMailto(t) : RebuildNonAsciiText(t);

    n = LookupScheme(t, &schemeId, &secure, &port);
    // The length test must come before the read of t.data[n]: "http" alone matches up to the end
    // of the text and has no colon to look at.
    if (n < 0 || static_cast<uint64_t>(n) >= t.length || t.data[n] != ':') {
        MakeInvalid();
        return;
    }
    Canonicalize(t, static_cast<uint64_t>(n));
}

// Needs text[n] to be the colon after the scheme, and schemeId, secure and port to be set by
// LookupScheme. The first half only finds ranges in text; the second writes them to out and notes
// each position as it goes. Grammar errors end in MakeInvalid before the output begins.
void ParsedURL::Canonicalize(const UTF8String& text, uint64_t n) {
    const Cursor t{text.data, text.length};
    const bool isFile = schemeId == kSchemeFile;
    const bool isApp = schemeId == kSchemeApp || schemeId == kSchemeAppStorage;
    // Decides how the path is written: with a slash it is cleaned of dot segments and escaped as a
    // path; without one, as in "mailto:a@b", it is handled as opaque text.
    const bool slashAfterColon = t[n + 1] == '/';

    // Splitting. Every range below is [start, end) in text.
    bool hasAuthority = true;
    uint64_t authStart;
    if (t[n + 1] == '/' && t[n + 2] == '/')
        authStart = n + 3;
    else if (schemeId == kSchemeHttp)
        authStart = slashAfterColon ? n + 2 : n + 1;
    else {
        hasAuthority = false;
        authStart = n + 1;
    }

    // The ranges start empty, so a part that is not found has nothing to write.
    uint64_t userStart = authStart, userEnd_ = authStart, passStart = authStart, passEnd = authStart;
    uint64_t hostStart = authStart, hostEnd_ = authStart, portTextStart = authStart, portTextEnd = authStart;
    bool portColon = false;
    uint64_t pathStart = authStart;
    if (hasAuthority) {
        uint64_t i = authStart, firstColon = kNotFound;
        while (Is(t[i], kUserInfo)) {
            if (t[i] == ':' && firstColon == kNotFound) firstColon = i;
            ++i;
        }
        if (t[i] == '@') {
            userEnd_ = firstColon != kNotFound ? firstColon : i;
            passStart = firstColon != kNotFound ? firstColon + 1 : i;
            passEnd = i;
            hostStart = i + 1;
        } else {
            passStart = passEnd = authStart;
            // Without "@" the scan may stop only at the end of the authority or at a bracketed
            // host; a space, for instance, makes the URL invalid.
            if (t[i] != '[' && !Is(t[i], kAuthorityEnd)) return MakeInvalid();
        }
        uint64_t h = hostStart;
        if (t[h] == '[') {
            // Both brackets belong to the host range and so end up in href.
            ++h;
            while (Is(t[h], kIPv6)) ++h;
            if (t[h] != ']') return MakeInvalid();
            ++h;
        } else {
            while (Is(t[h], kHost)) ++h;
        }
        hostEnd_ = h;
        portTextStart = portTextEnd = h;
        uint64_t end = h;
        if (t[h] == ':') {
            portColon = true;
            portTextStart = portTextEnd = h + 1;
            while (t[portTextEnd] >= '0' && t[portTextEnd] <= '9') ++portTextEnd;
            end = portTextEnd;
        }
        if (!Is(t[end], kAuthorityEnd)) return MakeInvalid();
        pathStart = end;
        if (end == authStart && !IsHierarchical(schemeId)) {
            // "//" with nothing in it marks no authority here: the path
            // starts at its first "/".
            hasAuthority = false;
            pathStart = n + 1;
        }
    } else {
        pathStart = n + 1;
    }
    // Taken before pathStart is moved below, while it still marks the end of the authority. This
    // is true only when the whole authority is "localhost", with no user or port; hostIsLocalhost
    // looks at the host alone.
    const bool isLocalhost = hasAuthority && pathStart - authStart == 9 && memcmp(text.data + authStart, "localhost", 9) == 0;
    const bool hostIsLocalhost = hostEnd_ - hostStart == 9 && memcmp(text.data + hostStart, "localhost", 9) == 0;

    bool driveLetter = false;
    if (isApp && hasAuthority) {
        // No authority: an empty host leaves the path at the authority start,
        // "localhost" is dropped, any other host becomes part of the path.
        if (hostEnd_ == hostStart) pathStart = authStart;
        else if (!hostIsLocalhost) pathStart = authStart - 1;
        // With these ranges empty, the output step writes neither "//" nor an authority.
        userEnd_ = userStart, passStart = passEnd = userStart;
        hostStart = hostEnd_ = portTextStart = portTextEnd = userStart;
        portColon = false;
    } else if (isFile && hostEnd_ - hostStart == 1 && portTextEnd == portTextStart) {
        driveLetter = true;
        pathStart = hostStart;
    }

    uint64_t pathEnd_ = pathStart;
    while (t[pathEnd_] != 0 && t[pathEnd_] != '?' && t[pathEnd_] != '#') ++pathEnd_;
    // The query range keeps its "?".
    uint64_t queryEnd_ = pathEnd_;
    if (t[queryEnd_] == '?')
        while (t[queryEnd_] != 0 && t[queryEnd_] != '#') ++queryEnd_;
    // Kept apart from the range, since an empty fragment still writes its "#".
    const bool hasFragment = t[queryEnd_] == '#';
    uint64_t fragmentEnd_ = queryEnd_;
    if (hasFragment) {
        fragmentEnd_ = queryEnd_ + 1;
        while (t[fragmentEnd_] != 0) ++fragmentEnd_;
    }

    // Output.
    UTF8StringBuilder out;
    out.AppendCString(SchemeName(schemeId));
    if (secure) out.AppendUnit('s');
    schemeEnd = out.length;
    out.AppendUnit(':');
    // Marks an absent authority: five equal positions, so each part reads as empty.
    auto setAuthority = [&](uint64_t at) { authorityStart = userEnd = userInfoEnd = hostEnd = portEnd = at; };
    const bool pathEmpty = pathEnd_ == pathStart;
    const bool hostEmpty = hostEnd_ == hostStart;
    // A file URL naming no file, on this machine, is its root whatever the
    // authority holds besides the host.
    if (isFile && pathEmpty && (hostEmpty || hostIsLocalhost)) {
        out.AppendCString("//");
        setAuthority(out.length);
    } else if (!isFile && userEnd_ == userStart && passEnd == passStart && hostEmpty && portTextEnd == portTextStart) {
        setAuthority(out.length);
    } else {
        out.AppendCString("//");
        authorityStart = out.length;
        out.AppendSanitizedBytes(userEnd_ - userStart, text.data + userStart);
        userEnd = out.length;
        // An empty password loses its colon: "u:@h" is written as "u@h".
        if (passEnd > passStart) {
            out.AppendUnit(':');
            out.AppendSanitizedBytes(passEnd - passStart, text.data + passStart);
        }
        userInfoEnd = out.length;
        // The "@" lies after userInfoEnd, which is why GetHost skips one byte when there is user
        // info.
        if (out.length > authorityStart) out.AppendUnit('@');
        if (!driveLetter && !(isFile && isLocalhost)) {
            // Hosts of other schemes keep their case.
            if (schemeId == kSchemeHttp || isFile) {
                for (uint64_t i = hostStart; i < hostEnd_; ++i) out.AppendUnit(static_cast<char>(ToLowerCodePoint(t[i])));
            } else {
                out.AppendSanitizedBytes(hostEnd_ - hostStart, text.data + hostStart);
            }
        }
        hostEnd = out.length;
        if (portColon && portTextEnd > portTextStart && !driveLetter) {
            uint32_t value = 0;
            for (uint64_t i = portTextStart; i < portTextEnd; ++i) value = value * 10u + (t[i] - '0');
            port = value;
            if (!IsElidedPort(schemeId, secure, value)) {
                out.AppendUnit(':');
                out.AppendBytes(portTextEnd - portTextStart, text.data + portTextStart);
            }
        }
        portEnd = out.length;
    }

    if ((pathEmpty && IsHierarchical(schemeId)) || driveLetter) out.AppendUnit('/');
    UTF8String path = Slice(text, pathStart, pathEnd_);
    if (slashAfterColon) {
        if (MayHoldDotSegments(Cursor{path.data, path.length})) {
            UTF8StringBuilder cleaned;
            if (driveLetter) {
                // The drive is the root of a drive path: ".." stops below it
                // rather than taking the drive away.
                const uint64_t drive = path.length > 1 && path.data[1] == ':' ? 2 : 1;
                // The drive goes in first, and URLRemoveDotSegments never cuts below the length it
                // finds: "C:/../x" gives "C:/x".
                cleaned.AppendBytes(drive, path.data);
                UTF8String rest = Slice(path, drive, path.length);
                if (!URLRemoveDotSegments(rest, cleaned)) cleaned.AppendString(rest);
                path.InitFromBuilder(cleaned);
            } else if (path.length && path.data[0] != '/') {
                // An app path that starts inside the authority: its dot
                // segments are removed as if it were rooted (otherwise the
                // whole path would be lost).
                UTF8StringBuilder rooted;
                // For example "u@/../x" is passed on as "/u@/../x" and gives "/x".
                rooted.AppendUnit('/');
                rooted.AppendString(path);
                UTF8String r;
                r.InitFromBuilder(rooted);
                URLRemoveDotSegments(r, cleaned);
                path.InitFromBuilder(cleaned);
            } else {
                URLRemoveDotSegments(path, cleaned);
                path.InitFromBuilder(cleaned);
            }
        }
        URLEscapePath(path, out);
    } else {
        URLEscapeOpaque(path, out);
    }
    pathEnd = out.length;
    // For "app:/x" the empty authority moves from 4 to 5, just past the path's first slash. The
    // limit of pathEnd keeps the positions in order.
    if (isApp) setAuthority(portEnd + 1 < pathEnd ? portEnd + 1 : pathEnd);
    URLEscapePath(Slice(text, pathEnd_, queryEnd_), out);
    queryEnd = out.length;
    if (hasFragment) {
        out.AppendUnit('#');
        URLEscapeOpaque(Slice(text, queryEnd_ + 1, fragmentEnd_), out);
    }
    fragmentEnd = out.length;
    href.InitFromBuilder(out);
    // Set last, once href and the positions hold their final values.
    valid = true;
}

UTF8String ParsedURL::GetHost() const {
    uint64_t start = userInfoEnd + (userInfoEnd != authorityStart ? 1 : 0);
    return PercentDecode(Slice(href, start, hostEnd));
}

// Works in turns: text before a run of escapes goes out sanitized, and the run goes through
// URLDecodeEscapes as a whole.
UTF8String ParsedURL::PercentDecode(const UTF8String& text) {
    const Cursor t{text.data, text.length};
    UTF8StringBuilder out;
    uint64_t pending = 0;
    for (uint64_t i = 0; i < t.length;) {
        if (!IsValidEscapeAt(t, i)) {
            ++i;
            continue;
        }
        // A run: escapes, with at most two bytes of 0x40-0x7F between them.
        uint64_t end = i + 3;
        for (;;) {
            // In "%41b%42" one byte separates the escapes, so the run is all seven characters and
            // decodes to "AbB". If no escape follows the gap, the run ends at the last escape and
            // the gap counts as ordinary text.
            uint64_t j = end, gap = 0;
            while (gap < 2 && t[j] >= 0x40 && t[j] <= 0x7F) ++j, ++gap;
            if (!IsValidEscapeAt(t, j)) break;
            end = j + 3;
        }
        out.AppendSanitizedBytes(i - pending, text.data + pending);
        UTF8String run = Slice(text, i, end);
        UTF8String decoded = URLDecodeEscapes(run);
        // If decoding yields nothing, the escapes stay as they were.
        out.AppendString(decoded.length ? decoded : run);
        pending = i = end;
    }
    out.AppendSanitizedBytes(t.length - pending, text.data + pending);
    UTF8String result;
    result.InitFromBuilder(out);
    return result;
}

// Each valid escape gives a code point from 0 to 255, so "%E9" becomes U+00E9. A "%" without two
// hex digits after it is copied as it is.
UTF8String URLDecodeEscapes(const UTF8String& text) {
    UTF8StringBuilder out;
    for (uint64_t i = 0; i < text.length; ++i) {
        if (text.data[i] == '%' && i + 2 < text.length) {
            int hi = media::HexDigitValue(static_cast<uint8_t>(text.data[i + 1]));
            int lo = media::HexDigitValue(static_cast<uint8_t>(text.data[i + 2]));
            if (hi >= 0 && lo >= 0) {
                out.AppendCodePoint(static_cast<uint32_t>(hi * 16 + lo));
                // These two and the loop's own step pass the three characters of the escape.
                i += 2;
                continue;
            }
        }
        out.AppendUnit(text.data[i]);
    }
    UTF8String result;
    result.InitFromBuilder(out);
    return result;
}

void URLEscapePath(const UTF8String& text, UTF8StringBuilder& out) {
    for (uint64_t i = 0; i < text.length; ++i) {
        uint8_t c = static_cast<uint8_t>(text.data[i]);
        if (c == '\t' || c == '\n' || c == '\r') continue;
        // Tested before the table, which lists both bytes: an existing "%20" is not escaped twice,
        // and the query's leading "?" survives.
        if (c == '%' || c == '?') {
            out.AppendUnit(static_cast<char>(c));
        } else if (Is(c, kEscape)) {
            AppendHexEscape(out, c);
        } else if (c == '|' && i >= 2 && text.data[i - 2] == '/' && IsAsciiLetter(static_cast<uint8_t>(text.data[i - 1])) &&
                   (i + 1 == text.length || text.data[i + 1] == '/')) {
            out.AppendUnit(':');
        } else {
            out.AppendUnit(static_cast<char>(c));
        }
    }
}

void URLEscapeOpaque(const UTF8String& text, UTF8StringBuilder& out) {
    for (uint64_t i = 0; i < text.length; ++i) {
        uint8_t c = static_cast<uint8_t>(text.data[i]);
        if (c == '\t' || c == '\n' || c == '\r') continue;
        // Spaces, quotes and "#" pass through, unlike in URLEscapePath. "é" becomes "%C3%A9", one
        // escape per byte.
        if (c < 0x20 || c >= 0x7F)
            AppendHexEscape(out, c);
        else
            out.AppendUnit(static_cast<char>(c));
    }
}

uint64_t URLRemoveDotSegments(const UTF8String& path, UTF8StringBuilder& out) {
    if (path.length == 0 || path.data[0] != '/') return 0;
    const Cursor t{path.data, path.length};
    // out may already hold text, such as a drive; nothing before this point is removed.
    const uint64_t start = out.length;
    out.AppendUnit('/');
    for (uint64_t i = 1; i < t.length;) {
        // A dot segment can begin only right after a slash in the output, and it must end at a
        // slash or at the end of the path. "/.a" and "/..." therefore fall through to the plain
        // copy below.
        if (out.data[out.length - 1] == '/') {
            if (uint64_t d1 = DotAt(t, i)) {
                uint64_t j = i + d1;
                uint64_t s = SlashAt(t, j);
                if (s || j >= t.length) {  // "." segment
                    i = j + s;
                    continue;
                }
                if (uint64_t d2 = DotAt(t, j)) {
                    uint64_t k = j + d2;
                    uint64_t s2 = SlashAt(t, k);
                    if (s2 || k >= t.length) {  // ".." segment: back to the previous "/"
                        // With "/a/b/" written, ".." moves cut from 4 to 3 and then onto the slash
                        // at 2, which leaves "/a/". At the root cut equals start, and the "/"
                        // stays.
                        uint64_t cut = out.length - 1;
                        while (cut > start && out.data[cut - 1] != '/') --cut;
                        if (cut > start) --cut;
                        out.length = cut + 1;
                        // The length was set by hand, so the closing 0 has to be written again.
                        out.data[out.length] = 0;
                        i = k + s2;
                        continue;
                    }
                }
            }
        }
        out.AppendUnit(path.data[i]);
        ++i;
    }
    return out.length - start;
}
