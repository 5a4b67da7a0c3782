#pragma once
#include <cstdint>

#include "mediaengine/kernel/Latin1String.h"
#include "mediaengine/net/HashedMap.h"
#include "mediaengine/net/SharedRef.h"

// Well-known header names: general, request, response and entity groups of
// HTTP/1.1, with Cookie and Set-Cookie at the ends of their groups.
enum HTTPHeaderId : int32_t {
    kHeaderCacheControl = 0, kHeaderConnection, kHeaderDate, kHeaderPragma, kHeaderTrailer,
    kHeaderTransferEncoding, kHeaderUpgrade, kHeaderVia, kHeaderWarning,
    kHeaderAccept = 9, kHeaderAcceptCharset, kHeaderAcceptEncoding, kHeaderAcceptLanguage, kHeaderAuthorization,
    kHeaderExpect, kHeaderFrom, kHeaderHost, kHeaderIfMatch, kHeaderIfModifiedSince, kHeaderIfNoneMatch,
    kHeaderIfRange, kHeaderIfUnmodifiedSince, kHeaderMaxForwards, kHeaderProxyAuthorization, kHeaderRange,
    kHeaderReferer, kHeaderTE, kHeaderUserAgent, kHeaderCookie,
    kHeaderAcceptRanges = 29, kHeaderAge, kHeaderETag, kHeaderLocation, kHeaderProxyAuthenticate,
    kHeaderRetryAfter, kHeaderServer, kHeaderVary, kHeaderWWWAuthenticate, kHeaderSetCookie,
    kHeaderAllow = 39, kHeaderContentEncoding, kHeaderContentLanguage, kHeaderContentLength,
    kHeaderContentLocation, kHeaderContentMD5, kHeaderContentRange, kHeaderContentType, kHeaderExpires,
    kHeaderLastModified,
    kHeaderNone = 49,
};

// The name of a well-known header ("" for kHeaderNone and ids outside the table).
const char* HTTPHeaderName(int32_t id);

// Read-only view of a collection, handed to users of a response.
class IHTTPHeaderReader {
public:
    virtual Latin1String GetById(int32_t id) const = 0;
    virtual Latin1String Get(const Latin1String& name) const = 0;
    virtual Latin1String Serialize() const = 0;
    virtual ~IHTTPHeaderReader() = default;
};

class HTTPHeaderCollection;

class IHTTPHeaderWriter {
public:
    virtual SharedRef<HTTPHeaderCollection> Clone() const = 0;
    virtual void SetById(int32_t id, const Latin1String& value) = 0;
    virtual void Set(const Latin1String& name, const Latin1String& value) = 0;
    virtual Latin1String Serialize() const = 0;
    virtual ~IHTTPHeaderWriter() = default;
    virtual Latin1String GetById(int32_t id) const = 0;
    virtual Latin1String Get(const Latin1String& name) const = 0;
};

// The header lines of one request (kind 0) or response (kind 1). Names are
// looked up without regard to case; a repeated header joins its values into
// one line, and cookie headers lose their domain, path, expires and httponly
// attributes on the way in.
class HTTPHeaderCollection : public IHTTPHeaderWriter, public IHTTPHeaderReader {
public:
    static SharedRef<HTTPHeaderCollection> Create(int32_t kind);

    SharedRef<HTTPHeaderCollection> Clone() const override;
    void SetById(int32_t id, const Latin1String& value) override;
    void Set(const Latin1String& name, const Latin1String& value) override;
    Latin1String Serialize() const override;
    Latin1String GetById(int32_t id) const override;
    Latin1String Get(const Latin1String& name) const override;

    // Stores value under a name that already ends with ":".
    void SetLine(const Latin1String& nameWithColon, const Latin1String& value);
    // Reads a response header block: the status line is skipped, then each
    // "name: value" line is stored as written.
    void ParseBlock(const char* text);

    int32_t Kind() const { return kind_; }
    uint32_t LineCount() const { return lines_.Count(); }

private:
    explicit HTTPHeaderCollection(int32_t kind) : kind_(kind) {}

    int32_t kind_;
    HashedMap<Latin1String> lines_;  // lower-cased "name:" -> whole line
};

// The value with every " domain=", " path=", " expires=" and " httponly"
// attribute (any case) cut out, up to and including the ";" after it.
Latin1String StripCookieAttributes(const Latin1String& value);
