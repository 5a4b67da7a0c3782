#pragma once
#include <cstdint>

#include "mediaengine/kernel/UTF8String.h"
#include "mediaengine/net/HTTPHeaderCollection.h"
#include "mediaengine/net/HashedMap.h"
#include "mediaengine/net/ParsedURL.h"
#include "mediaengine/net/SharedRef.h"

// Bytes sent with a request; owned (freed with the body) or borrowed from
// the caller.
struct HTTPRequestBody {
    // An owned copy of length bytes.
    static SharedRef<HTTPRequestBody> Copy(const void* bytes, uint32_t length);
    // The caller's bytes, which must outlive the body.
    static SharedRef<HTTPRequestBody> Borrow(const void* bytes, uint32_t length);
    virtual ~HTTPRequestBody();

    char* data = nullptr;
    uint32_t length = 0;
    bool ownsData = false;
};

struct HTTPHostEntry {
    ParsedURLRef url;
    UTF8String first;
    UTF8String second;
};

struct HTTPTextPair {
    UTF8String first;
    UTF8String second;
    SharedRef<HTTPRequestBody> firstData;
    SharedRef<HTTPRequestBody> secondData;
};

// One HTTP request of the engine: URL, headers, body and attributes callers
// set. Filled on one thread, then handed to the transport.
class HTTPRequestRecord {
public:
    // method: 1 for requests without a body, 3 with one.
    static SharedRef<HTTPRequestRecord> Create(const ParsedURLRef& url, int32_t method, bool requestFlag);

    // A record made for an empty URL handle has no host and port 0.
    virtual UTF8String GetHost() const { return url_ ? url_->GetHost() : UTF8String(); }
    virtual uint32_t GetPort() const { return url_ ? url_->GetPort() : 0; }
    virtual ~HTTPRequestRecord() = default;
    // A copy with its own URL and headers; host entries, text pair and body
    // are shared.
    virtual SharedRef<HTTPRequestRecord> Clone() const;
    virtual ParsedURLRef GetURL() const { return url_; }
    virtual bool GetRequestFlag() const { return requestFlag_; }
    virtual void SetAttribute(int32_t attribute) { attribute_ = attribute; }
    virtual void AddHostEntry(const ParsedURLRef& url, const UTF8String& first, const UTF8String& second);
    virtual void SetTextPair(const UTF8String& first, const UTF8String& second);
    virtual void SetTextPairWithData(const UTF8String& first, int32_t firstLength, const void* firstData,
                                     const UTF8String& second, int32_t secondLength, const void* secondData);
    virtual void SetClientName(const UTF8String& name) { clientName_ = name; }
    virtual void SetHeaders(const SharedRef<HTTPHeaderCollection>& headers) { headers_ = headers; }
    virtual HTTPHeaderCollection* GetHeaders() const { return headers_.get(); }
    virtual void SetBody(const SharedRef<HTTPRequestBody>& body) { body_ = body; }
    virtual SharedRef<HTTPRequestBody> GetBody() const { return body_; }
    virtual void SetFirstFlag(bool on) { firstFlag_ = on; }
    virtual void SetSecondFlag(bool on) { secondFlag_ = on; }
    virtual void SetHandleCookies(bool on) { handleCookies_ = on; }
    // The request carries what only its own origin (scheme, host, port) approved: a redirect
    // to another origin ends the transfer instead of being followed.
    void SetKeepsOrigin(bool on) { keepsOrigin_ = on; }

    // A body of at least one byte makes the request a POST, else a GET.
    bool SendsBody() const { return body_ && body_->length > 0; }
    int32_t Method() const { return method_; }
    int32_t Attribute() const { return attribute_; }
    bool FirstFlag() const { return firstFlag_; }
    bool SecondFlag() const { return secondFlag_; }
    bool HandleCookies() const { return handleCookies_; }
    bool KeepsOrigin() const { return keepsOrigin_; }
    const UTF8String& ClientName() const { return clientName_; }
    const HTTPHostEntry* FindHostEntry(const UTF8String& host) const;
    const HTTPTextPair* TextPair() const { return textPair_.get(); }

private:
    HTTPRequestRecord(const ParsedURLRef& url, int32_t method, bool requestFlag)
        : method_(method), requestFlag_(requestFlag), url_(url) {}

    int32_t method_;
    int32_t attribute_ = 0;
    bool firstFlag_ = true;
    bool secondFlag_ = true;
    bool handleCookies_ = true;
    bool keepsOrigin_ = false;
    bool requestFlag_;
    ParsedURLRef url_;
    HashedMap<SharedRef<HTTPHostEntry>> hostEntries_;
    SharedRef<HTTPTextPair> textPair_;
    SharedRef<HTTPHeaderCollection> headers_;
    SharedRef<HTTPRequestBody> body_;
    UTF8String clientName_;
};

// What came back: the URL that finally answered, the status and the headers,
// which its users only read.
class HTTPResponseRecord {
public:
    static SharedRef<HTTPResponseRecord> Create(const ParsedURLRef& url, int32_t status);

    virtual ParsedURLRef GetURL() const { return url_; }
    virtual ~HTTPResponseRecord() = default;
    virtual int32_t GetStatus() const { return status_; }
    virtual SharedRef<IHTTPHeaderReader> GetHeaders() const { return headers_; }
    void SetHeaders(const SharedRef<IHTTPHeaderReader>& headers) { headers_ = headers; }

private:
    HTTPResponseRecord(const ParsedURLRef& url, int32_t status) : url_(url), status_(status) {}

    ParsedURLRef url_;
    int32_t status_;
    SharedRef<IHTTPHeaderReader> headers_;
};
