#pragma once
#include <cstdint>

#include "mediaengine/kernel/UTF8String.h"
#include "mediaengine/net/SharedRef.h"

// Scheme ids of ParsedURL. Id 1 is never produced.
enum URLSchemeId : uint32_t {
    kSchemeNone = 0,
    kSchemeUdp = 2,
    kSchemeTcp = 3,
    kSchemeHttp = 4,  // http and https
    kSchemeFile = 5,
    kSchemeApp = 6,
    kSchemeAppStorage = 7,
    kSchemeAd = 8,
    kSchemeJavascript = 9,
    kSchemeJar = 10,
    kSchemeRtmp = 11,
    kSchemeRtmpt = 12,
    kSchemeRtmps = 13,
    kSchemeRtmpe = 14,
    kSchemeRtmpte = 15,
    kSchemeRtmfp = 16,
    kSchemeMailto = 17,
};

// An absolute URL of one of the known schemes, checked against a fixed
// grammar and held in canonical form (href) with the byte positions of its
// components inside href. Immutable once constructed.
class ParsedURL {
public:
    explicit ParsedURL(const UTF8String& text);
    ParsedURL(const ParsedURL&) = default;
    ParsedURL& operator=(const ParsedURL&) = default;

    void Destroy();
    UTF8String GetSource() const { return source; }
    UTF8String GetHref() const { return href; }
    // The percent-decoded host; an IPv6 host keeps its brackets.
    UTF8String GetHost() const;
    uint32_t GetPort() const { return port > 65535 ? 65535 : port; }

    // Matches the start of text against the scheme table (ASCII case ignored);
    // returns the length matched or -1.
    static int64_t LookupScheme(const UTF8String& text, uint32_t* id, bool* secure, uint32_t* defaultPort);
    static UTF8String PercentDecode(const UTF8String& text);

    bool valid = false;
    UTF8String source;
    UTF8String href;
    uint32_t schemeId = kSchemeNone;
    bool secure = false;
    uint32_t port = 0;
    uint64_t schemeEnd = 0;
    uint64_t authorityStart = 0;
    uint64_t userEnd = 0;
    uint64_t userInfoEnd = 0;
    uint64_t hostEnd = 0;
    uint64_t portEnd = 0;
    uint64_t pathEnd = 0;
    uint64_t queryEnd = 0;
    uint64_t fragmentEnd = 0;

private:
    void Canonicalize(const UTF8String& text, uint64_t schemeLength);
    void MakeInvalid();
};

// Shared handle of a ParsedURL; Create never gives an empty handle.
class ParsedURLRef : public SharedRef<ParsedURL> {
public:
    ParsedURLRef() = default;
    ParsedURLRef(SharedRef<ParsedURL> r) : SharedRef<ParsedURL>(static_cast<SharedRef<ParsedURL>&&>(r)) {}
    static ParsedURLRef Create(const UTF8String& text) { return SharedRef<ParsedURL>::Adopt(new ParsedURL(text)); }
    // A new handle to a deep copy; an empty handle gives an empty handle.
    static ParsedURLRef Clone(const ParsedURLRef& r) {
        return SharedRef<ParsedURL>::Adopt(r ? new ParsedURL(*r) : nullptr);
    }
};

// Path and query escaping: TAB, LF and CR dropped, unsafe bytes as %XX, "|"
// of a drive letter ("/C|") turned into ":".
void URLEscapePath(const UTF8String& text, UTF8StringBuilder& out);
// Opaque-part escaping: TAB, LF and CR dropped, control and non-ASCII bytes as %XX.
void URLEscapeOpaque(const UTF8String& text, UTF8StringBuilder& out);
// Appends path without its dot segments (escaped dots and slashes count);
// returns the bytes appended, 0 for a path that does not begin with "/".
uint64_t URLRemoveDotSegments(const UTF8String& path, UTF8StringBuilder& out);
// Each "%" and the two characters after it become the code point of that hex
// value; callers pass validated escapes only.
UTF8String URLDecodeEscapes(const UTF8String& text);
