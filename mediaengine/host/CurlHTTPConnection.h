#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "mediaengine/kernel/Event.h"
#include "mediaengine/kernel/Latin1String.h"
#include "mediaengine/kernel/Mutex.h"
#include "mediaengine/kernel/Thread.h"
#include "mediaengine/kernel/UTF8String.h"
#include "mediaengine/net/HttpConnection.h"

class INetImpl;
struct CurlTransfer;

// The engine's HTTP transport: one object per request, run by libcurl on a
// transfer thread of its own, which only records what happened (response,
// bytes, end, failure) and wakes the delivery thread "HttpReaderMacNSURL";
// that thread makes every listener call.
class CurlHTTPConnection : public IHttpConnection {
public:
    CurlHTTPConnection(INetImpl* owner, HttpConnectionListener* listener);
    ~CurlHTTPConnection() override;
    CurlHTTPConnection(const CurlHTTPConnection&) = delete;
    CurlHTTPConnection& operator=(const CurlHTTPConnection&) = delete;

    int32_t Open(const SharedRef<HTTPRequestRecord>& request) override;
    void Close() override;
    void Abort() override;
    void SetIOLimiter(net::IOLimiter* limiter) override;
    bool IsAvailable() override { return true; }
    void Approve(bool allowed) override;

    // The process-wide cookies ("name=value" pairs joined by ";") kept for a
    // host, as the request URL's parser gives the host. StoreCookies sets
    // exactly these.
    static Latin1String StoredCookies(const UTF8String& host);
    static void StoreCookies(const UTF8String& host, const Latin1String& cookies);

    // Called on the transfer thread.
    void OnPlatformResponse(int64_t status, std::string finalURL, std::vector<std::pair<std::string, std::string>> headers);
    // A redirect to another origin that the request keeps away from ended it.
    void OnPlatformRedirectRefused(std::string url);
    void OnPlatformData(const char* bytes, size_t count);
    void OnPlatformEnd(int32_t code);
    void OnPlatformRoundEnd();

private:
    static void DeliveryMain(Thread* thread, void* argument);
    static void TransferMain(Thread* thread, void* argument);
    bool BuildRequest(const HTTPRequestBody* body);
    void ApplyHeaders(const char* text);
    void SetField(const std::string& name, const std::string& value);
    void MergeStoredCookies();
    void HandOverResponse();
    bool DeliverChunk();
    int32_t CopyKeptBytes(uint8_t* buffer, int32_t length);
    void LendAhead();
    // What the delivery thread asks the listener for ahead of the data, and
    // how long the transfer thread waits for the next such buffer before it
    // keeps the bytes itself.
    static constexpr int32_t kLendSize = 1 << 20;
    static constexpr int64_t kLendWaitNs = 2000000;
    void DeliveryLoop();
    void EndTransfer(int32_t code);
    // The transfer ended badly and nothing is left to hand out first: a
    // response that came is told before the end, whatever ended the transfer
    // (a connection dropped in its body included), and an error status also
    // delivers its body (the error page).
    bool FailedEnd() const {
        if (!finished_ || errorCode_ == 0 || responsePending_ || urlReportPending_) return false;
        return errorCode_ != 13 || pendingBytes_ == 0;
    }
    void Cleanup();

    CurlTransfer* transfer_ = nullptr;
    std::vector<std::pair<std::string, std::string>> fields_;  // request header fields, in order
    std::string url_;
    UTF8String host_;
    Thread thread_;
    Thread transferThread_;
    Event wakeEvent_;
    Event lentReady_;  // the delivery thread has handed on a full lent buffer and lent the next
    std::atomic<bool> unsignalled_{false};
    Mutex dataMutex_;
    // Open's set-up and Abort's clean-up, which come from different threads (a loader opens on
    // its download thread, a seek aborts it from the consumer's), one at a time; once aborted
    // the connection opens nothing more.
    std::mutex openLock_;
    bool aborted_ = false;
    std::atomic<bool> running_{false};
    HttpConnectionListener* listener_;
    // Body bytes not yet delivered: first what was written into the lent
    // buffer, then the kept bytes (from bodyStart_ on).
    uint8_t* lentData_ = nullptr;
    int32_t lentCapacity_ = 0;
    int32_t lentFilled_ = 0;
    std::string bodyBuffer_;
    size_t bodyStart_ = 0;
    std::atomic<int64_t> pendingBytes_{0};
    std::atomic<bool> finished_{false};
    std::atomic<bool> hold_{false};
    std::atomic<bool> urlReportPending_{false};
    std::atomic<bool> responsePending_{false};
    int64_t statusCode_ = 0;
    std::string finalURL_;
    std::string refusedRedirectURL_;  // told before the end it caused
    std::vector<std::pair<std::string, std::string>> responseHeaders_;
    std::string reportedURL_;  // the handed-over response, read by the delivery thread only
    int64_t reportedStatus_ = 0;
    std::string cookieText_;
    uint64_t totalBytes_ = 0;
    Mutex limiterMutex_;
    RefCountPtr<net::IOLimiter> ioLimiter_;
    uint64_t transferId_ = 0;
    std::atomic<int32_t> errorCode_{3};
};
