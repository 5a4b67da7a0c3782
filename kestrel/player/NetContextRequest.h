#pragma once
// One HTTP request the player sends through the media engine's network layer rather than a URL
// stream: a request whose answer nobody reads (the script's sendToURL), or the load of a policy
// file whose answer goes to the player's policy-file manager. The engine's delivery thread fills
// the request; the player's thread looks at it only once it is done.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "mediaengine/net/HttpConnection.h"
#include "mediaengine/net/SharedRef.h"

class INet;
class PolicyFileManager;

class NetContextRequest final : public HttpConnectionListener {
public:
    // The most of an answer a request keeps: a policy file is a few kilobytes, and an answer
    // past this fails the request rather than taking the memory a server names.
    static constexpr int32_t kMaxBody = 16 * 1024 * 1024;
    // The buffer a request that keeps no answer reuses for every piece.
    static constexpr int32_t kDiscardBuffer = 64 * 1024;
    // The error an engine failure ends the request with.
    static constexpr int32_t kEngineError = 33;
    // How often (ns) a transport that polls looks for news of this request: the engine's own
    // loaders ask for the same.
    static constexpr int64_t kPollIntervalNs = 10000000;

    // A policy-file request keeps its answer; any other keeps only its counts.
    NetContextRequest(const std::string& url, bool deliverToPolicyFiles);
    ~NetContextRequest() override;
    NetContextRequest(const NetContextRequest&) = delete;
    NetContextRequest& operator=(const NetContextRequest&) = delete;

    // Makes the engine's transport for `record` through `net`, reporting to this request; the
    // request keeps one handle (letting go of a different one it held) and gives another
    // through *out. False when the engine made none.
    bool Attach(SharedRef<IHttpConnection>* out, INet* net, const SharedRef<HTTPRequestRecord>& record);
    // Called (on the delivery thread) once the request is done, so that the player's thread
    // comes to hand it on.
    void SetWake(std::function<void()> wake) { wake_ = std::move(wake); }
    // Sends the request on the attached transport; false when it could not be started.
    bool Start(const SharedRef<HTTPRequestRecord>& record);

    // Where the engine writes the next `wanted` bytes; *available is how many fit there.
    uint8_t* GetBuffer(uint32_t wanted, int32_t* available);
    // `count` bytes have been written at `at`.
    void Commit(const uint8_t* at, uint32_t count);
    // The end: error 0 for success. Only the first end counts.
    void Complete(int32_t error);
    void SetResponseInfo(int32_t status, const std::string& contentType, int64_t contentLength);
    void SetContentLength(int64_t length) { contentLength_ = length; }
    // Hands a policy file's answer to the manager; a request made for anything else hands on
    // nothing. For the player's thread, once the request is done.
    void DeliverToPolicyFiles(PolicyFileManager& files);

    // What a policy-file answer counts as: an end without error and a status of 200 to 399.
    bool AnswerOk() const { return succeeded_ && status_ >= 200 && status_ < 400; }
    // Set last by the delivery thread: everything else may be read once this is true.
    bool Done() const { return done_.load(std::memory_order_acquire); }
    bool Succeeded() const { return succeeded_; }
    bool ForPolicyFiles() const { return forPolicyFiles_; }
    const std::string& URL() const { return url_; }
    const std::string& FinalURL() const { return finalURL_; }
    const std::string& ContentType() const { return contentType_; }
    int32_t Status() const { return status_; }
    int64_t ContentLength() const { return contentLength_; }
    int64_t Received() const { return received_; }
    int32_t Capacity() const { return capacity_; }
    // The answer as kept (empty for a request that keeps none).
    std::string Body() const { return std::string(reinterpret_cast<const char*>(buffer_), size_t(writePos_)); }

private:
    // The engine's listener calls, on its delivery thread.
    bool IsApprovalRequired() override { return false; }
    void OnError(IHttpConnection*, int32_t) override { Complete(kEngineError); }
    void OnResponse(IHttpConnection* connection, SharedRef<HTTPResponseRecord> response) override;
    void OnRedirect(IHttpConnection* connection, const UTF8String& finalURL, bool ok) override;
    void GetWriteBuffer(IHttpConnection* connection, int32_t wanted, uint8_t** buffer, int32_t* length) override;
    void OnData(IHttpConnection*, uint8_t** buffer, int32_t length) override { Commit(*buffer, uint32_t(length)); }
    void OnComplete(IHttpConnection*, int64_t) override { Complete(0); }
    void OnFinished(IHttpConnection*) override { Complete(0); }
    int64_t GetPollInterval() override { return kPollIntervalNs; }

    SharedRef<IHttpConnection> connection_;
    std::function<void()> wake_;
    std::atomic<bool> done_{false};
    bool succeeded_ = false;
    bool forPolicyFiles_ = false;
    // A grown buffer keeps the bytes already received.
    bool keepContents_ = true;
    // A grown buffer is at least the old capacity shifted left by this.
    uint8_t growthShift_ = 0;
    uint8_t* buffer_ = nullptr;
    int32_t capacity_ = 0;
    std::string url_;
    std::string finalURL_;
    std::string contentType_;
    int64_t writePos_ = 0;
    int64_t received_ = 0;
    int64_t contentLength_ = 0;
    int32_t status_ = 0;
    // Too large an answer stopped the transfer.
    bool overflowed_ = false;
};
