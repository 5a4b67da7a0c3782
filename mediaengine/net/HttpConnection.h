#pragma once
#include <cstdint>

#include "mediaengine/kernel/Atomic.h"
#include "mediaengine/kernel/UTF8String.h"
#include "mediaengine/net/HTTPRecords.h"
#include "mediaengine/net/SharedRef.h"

namespace net {

// Watches the transfers of the connections it is handed to. Reference
// counted: the last Release runs the deleting destructor.
class IOLimiter {
public:
    virtual ~IOLimiter() = default;
    // The id of the new transfer; 0 when the limiter does not want to hear
    // about it.
    virtual uint64_t BeginTransfer(const char* url) = 0;
    virtual void OnTransferResponse(uint64_t transferId) = 0;
    virtual void OnTransferBytes(uint64_t transferId, int32_t count) = 0;
    // code: 0 success or closed, 4 aborted, 12 refused, 1 transport failure,
    // 13 HTTP error status.
    virtual void EndTransfer(uint64_t transferId, int32_t code) = 0;

    void AddRef() { AtomicIncrement(&refCount); }
    void Release() {
        if (AtomicDecrement(&refCount) == 0) delete this;
    }

    int32_t refCount = 0;
};

}  // namespace net

// Holds one reference on an object with AddRef/Release.
template <typename T>
class RefCountPtr {
public:
    RefCountPtr() = default;
    RefCountPtr(T* object) : object_(object) {  // NOLINT: implicit by design
        if (object_) object_->AddRef();
    }
    RefCountPtr(const RefCountPtr& o) : RefCountPtr(o.object_) {}
    RefCountPtr& operator=(RefCountPtr o) noexcept {
        T* t = o.object_;
        o.object_ = object_;
        object_ = t;
        return *this;
    }
    ~RefCountPtr() {
        if (object_) object_->Release();
    }
    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    T* object_ = nullptr;
};

class IHttpConnection;

// What a client of an HTTP connection hears. Every call comes from the
// connection's delivery thread, except IsApprovalRequired (inside Open) and
// OnError(12) (inside Approve).
class HttpConnectionListener {
public:
    virtual ~HttpConnectionListener() = default;
    // Asked once in Open: true holds body and completion until Approve.
    virtual bool IsApprovalRequired() = 0;
    // 12 when the owner refused the transfer, 3 for every other failure.
    virtual void OnError(IHttpConnection* connection, int32_t type) = 0;
    virtual void OnResponse(IHttpConnection* connection, SharedRef<HTTPResponseRecord> response) = 0;
    // The URL that finally answered; ok when its status was 200-399.
    virtual void OnRedirect(IHttpConnection* connection, const UTF8String& finalURL, bool ok) = 0;
    // A request that keeps to its origin was redirected to another one (`url`): nothing was
    // sent there, and OnError follows.
    virtual void OnRedirectRefused(IHttpConnection* connection, const UTF8String& url) {
        (void)connection;
        (void)url;
    }
    // Lends a buffer of at most wanted bytes; *length 0 when none is free now.
    virtual void GetWriteBuffer(IHttpConnection* connection, int32_t wanted, uint8_t** buffer, int32_t* length) = 0;
    // length bytes have been copied into the lent buffer.
    virtual void OnData(IHttpConnection* connection, uint8_t** buffer, int32_t length) = 0;
    virtual void OnComplete(IHttpConnection* connection, int64_t totalBytes) = 0;
    virtual void OnFinished(IHttpConnection* connection) = 0;

    // Calls a transport may make besides the ones above; the curl transport
    // makes none of them. The connection to the server stands.
    virtual void OnConnected(IHttpConnection* connection) { (void)connection; }
    // How often, in ns, a transport that polls should look for news; 0: no wish.
    virtual int64_t GetPollInterval() { return 0; }
    // The transport gave the transfer up on its own.
    virtual void OnCancelled(IHttpConnection* connection) { (void)connection; }
    // The server closed the connection at the end of the body.
    virtual void OnClosed(IHttpConnection* connection) { (void)connection; }
    // The body is at least length bytes long.
    virtual void OnLengthHint(IHttpConnection* connection, int32_t length) {
        (void)connection;
        (void)length;
    }
};

// One HTTP request in flight, made by the network context for a client.
class IHttpConnection {
public:
    virtual ~IHttpConnection() = default;
    // 0 when the transfer has started, 3 when it could not be.
    virtual int32_t Open(const SharedRef<HTTPRequestRecord>& request) = 0;
    virtual void Close() = 0;
    // Stops the transfer and waits for the delivery thread. From a listener
    // call it only stops the transfer (the error path follows the call).
    virtual void Abort() = 0;
    virtual void SetIOLimiter(net::IOLimiter* limiter) = 0;
    virtual bool IsAvailable() = 0;
    virtual void Approve(bool allowed) = 0;
};
