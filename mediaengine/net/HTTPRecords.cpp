#include "mediaengine/net/HTTPRecords.h"

#include <cstdlib>
#include <cstring>

namespace {

Latin1String HostKey(const UTF8String& host) {
    Latin1String key;
    key.InitFromBytes(host.length, host.data);
    return key;
}

SharedRef<HTTPRequestBody> Body(const void* bytes, uint32_t length, bool copy) {
    auto* body = new HTTPRequestBody;
    if (bytes && length > 0) {
        if (copy) {
            body->data = static_cast<char*>(malloc(length));
            if (body->data) std::memcpy(body->data, bytes, length);
        } else {
            body->data = static_cast<char*>(const_cast<void*>(bytes));
        }
        body->length = body->data ? length : 0;
        body->ownsData = copy;
    }
    return SharedRef<HTTPRequestBody>::Adopt(body);
}

}  // namespace

SharedRef<HTTPRequestBody> HTTPRequestBody::Copy(const void* bytes, uint32_t length) { return Body(bytes, length, true); }

SharedRef<HTTPRequestBody> HTTPRequestBody::Borrow(const void* bytes, uint32_t length) {
    return Body(bytes, length, false);
}

HTTPRequestBody::~HTTPRequestBody() {
    if (ownsData) free(data);
}

SharedRef<HTTPRequestRecord> HTTPRequestRecord::Create(const ParsedURLRef& url, int32_t method, bool requestFlag) {
    return SharedRef<HTTPRequestRecord>::Adopt(new HTTPRequestRecord(url, method, requestFlag));
}

SharedRef<HTTPRequestRecord> HTTPRequestRecord::Clone() const {
    auto* copy = new HTTPRequestRecord(ParsedURLRef::Clone(url_), method_, requestFlag_);
    copy->attribute_ = attribute_;
    copy->firstFlag_ = firstFlag_;
    copy->secondFlag_ = secondFlag_;
    copy->handleCookies_ = handleCookies_;
    copy->keepsOrigin_ = keepsOrigin_;
    hostEntries_.ForEach([copy](uint32_t hash, const Latin1String& key, const SharedRef<HTTPHostEntry>& entry) {
        copy->hostEntries_.Set(hash, key, entry);
    });
    copy->textPair_ = textPair_;
    if (headers_) copy->headers_ = headers_->Clone();
    copy->body_ = body_;
    copy->clientName_ = clientName_;
    return SharedRef<HTTPRequestRecord>::Adopt(copy);
}

void HTTPRequestRecord::AddHostEntry(const ParsedURLRef& url, const UTF8String& first, const UTF8String& second) {
    if (!url) return;
    const UTF8String host = url->GetHost();
    hostEntries_.Set(host.Hash(), HostKey(host), SharedRef<HTTPHostEntry>::Adopt(new HTTPHostEntry{url, first, second}));
}

const HTTPHostEntry* HTTPRequestRecord::FindHostEntry(const UTF8String& host) const {
    const SharedRef<HTTPHostEntry>* found = hostEntries_.Find(host.Hash(), HostKey(host));
    return found ? found->get() : nullptr;
}

void HTTPRequestRecord::SetTextPair(const UTF8String& first, const UTF8String& second) {
    textPair_ = SharedRef<HTTPTextPair>::Adopt(new HTTPTextPair{first, second, {}, {}});
}

void HTTPRequestRecord::SetTextPairWithData(const UTF8String& first, int32_t firstLength, const void* firstData,
                                            const UTF8String& second, int32_t secondLength, const void* secondData) {
    // A negative length borrows nothing.
    auto borrow = [](int32_t length, const void* data) {
        return HTTPRequestBody::Borrow(data, length > 0 ? static_cast<uint32_t>(length) : 0);
    };
    textPair_ = SharedRef<HTTPTextPair>::Adopt(
        new HTTPTextPair{first, second, borrow(firstLength, firstData), borrow(secondLength, secondData)});
}

SharedRef<HTTPResponseRecord> HTTPResponseRecord::Create(const ParsedURLRef& url, int32_t status) {
    return SharedRef<HTTPResponseRecord>::Adopt(new HTTPResponseRecord(url, status));
}
