#include "kestrel/player/NetContextRequest.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kestrel/net/security/PolicyFileManager.h"
#include "mediaengine/net/HTTPHeaderCollection.h"
#include "mediaengine/net/HTTPRecords.h"
#include "mediaengine/net/NetContext.h"

namespace {

std::string HeaderText(const Latin1String& s) { return s.data ? std::string(s.data, size_t(s.length)) : std::string(); }

// The decimal value of a header's text; 0 for none or for text that is no number.
int64_t HeaderDecimalValue(const std::string& text) {
    const char* p = text.c_str();
    while (*p == ' ' || *p == '\t') ++p;
    char* end = nullptr;
    const long long value = strtoll(p, &end, 10);
    return end == p ? 0 : int64_t(value);
}

}  // namespace

NetContextRequest::NetContextRequest(const std::string& url, bool deliverToPolicyFiles)
    : forPolicyFiles_(deliverToPolicyFiles), keepContents_(deliverToPolicyFiles), url_(url) {}

NetContextRequest::~NetContextRequest() {
    // An unfinished transfer stops first; the transport waits for its delivery thread, so no
    // call reaches this request once the handle is gone.
    if (connection_ && !Done()) connection_->Abort();
    connection_ = SharedRef<IHttpConnection>();
    free(buffer_);
}

bool NetContextRequest::Attach(SharedRef<IHttpConnection>* out, INet* net,
                               const SharedRef<HTTPRequestRecord>& record) {
    IHttpConnection* made = net ? net->OpenConnectionViaOwner(this, record) : nullptr;
    SharedRef<IHttpConnection> handle = SharedRef<IHttpConnection>::Adopt(made);
    if (handle.get() != connection_.get()) connection_ = handle;
    if (out) *out = handle;
    return static_cast<bool>(handle);
}

bool NetContextRequest::Start(const SharedRef<HTTPRequestRecord>& record) {
    return connection_ && connection_->Open(record) == 0;
}

uint8_t* NetContextRequest::GetBuffer(uint32_t wanted, int32_t* available) {
    if (!keepContents_) {
        // Nobody reads the answer: every piece goes to the same small buffer.
        if (!buffer_) {
            buffer_ = static_cast<uint8_t*>(malloc(kDiscardBuffer));
            capacity_ = buffer_ ? kDiscardBuffer : 0;
        }
        *available = int32_t(std::min<int64_t>(wanted, capacity_));
        return buffer_;
    }
    // 1. What the buffer must hold.
    const int64_t needed = writePos_ + int64_t(wanted);
    // 2. Grown to the announced length (once, one byte more for the terminator) or to what is
    //    asked, never past the most a request keeps.
    if (needed > capacity_) {
        int64_t size = (contentLength_ >= needed ? contentLength_ : needed) + 1;
        size = std::max<int64_t>(size, int64_t(capacity_) << growthShift_);
        if (size > int64_t(kMaxBody) + 1) size = std::max<int64_t>(needed + 1, capacity_);
        if (size > int64_t(kMaxBody) + 1) {
            overflowed_ = true;
            *available = 0;
            // Stopping from a listener call: the transport's error path follows.
            if (connection_) connection_->Abort();
            return nullptr;
        }
        if (size > capacity_) {
            auto* grown = static_cast<uint8_t*>(malloc(size_t(size)));
            if (!grown) {
                *available = 0;
                return nullptr;
            }
            if (keepContents_ && buffer_) memcpy(grown, buffer_, size_t(capacity_));
            free(buffer_);
            buffer_ = grown;
            capacity_ = int32_t(size);
        }
    }
    // 3. The place at the write position, and how much fits there.
    *available = int32_t(std::min<int64_t>(wanted, capacity_ - writePos_));
    return buffer_ + writePos_;
}

void NetContextRequest::Commit(const uint8_t*, uint32_t count) {
    received_ += count;
    if (keepContents_) writePos_ = std::min<int64_t>(writePos_ + count, capacity_);
}

void NetContextRequest::Complete(int32_t error) {
    if (done_.load(std::memory_order_acquire)) return;
    succeeded_ = error == 0 && !overflowed_;
    // Once done, the player's thread may destroy the request at any moment.
    std::function<void()> wake = wake_;
    done_.store(true, std::memory_order_release);
    if (wake) wake();
}

void NetContextRequest::SetResponseInfo(int32_t status, const std::string& contentType, int64_t contentLength) {
    status_ = status;
    contentType_ = contentType;
    contentLength_ = contentLength;
}

void NetContextRequest::OnResponse(IHttpConnection*, SharedRef<HTTPResponseRecord> response) {
    if (!response) return;
    SharedRef<IHTTPHeaderReader> headers = response->GetHeaders();
    const std::string length = headers ? HeaderText(headers->GetById(kHeaderContentLength)) : std::string();
    const std::string type = headers ? HeaderText(headers->GetById(kHeaderContentType)) : std::string();
    SetResponseInfo(response->GetStatus(), type, HeaderDecimalValue(length));
}

void NetContextRequest::OnRedirect(IHttpConnection* connection, const UTF8String& finalURL, bool) {
    if (finalURL.data) finalURL_.assign(finalURL.data, size_t(finalURL.length));
    // A transport that holds the answer until told goes on.
    if (connection) connection->Approve(true);
}

void NetContextRequest::GetWriteBuffer(IHttpConnection*, int32_t wanted, uint8_t** buffer, int32_t* length) {
    *length = 0;
    *buffer = wanted > 0 ? GetBuffer(uint32_t(wanted), length) : nullptr;
    if (!*buffer) *length = 0;
}

void NetContextRequest::DeliverToPolicyFiles(PolicyFileManager& files) {
    if (!forPolicyFiles_) return;
    // Only the bytes that came are the answer: a body shorter than its announced length leaves
    // the rest of the buffer unwritten.
    // The block goes even without a content type: such an answer is refused as on the player's
    // own road, not taken for one from a transport without headers (which lets everything in).
    PolicyHeaders headers;
    if (!contentType_.empty()) headers.emplace_back("Content-Type", contentType_);
    files.OnHTTPPolicyLoaded(url_, finalURL_.empty() ? url_ : finalURL_, AnswerOk(), Body(), &headers);
}
