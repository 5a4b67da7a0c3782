#pragma once
#include <cstdint>
#include <memory>
#include <utility>

#include "mediaengine/host/AddressChangeWatch.h"
#include "mediaengine/kernel/Latin1String.h"
#include "mediaengine/kernel/Mutex.h"
#include "mediaengine/kernel/UTF8String.h"
#include "mediaengine/net/CookieStore.h"
#include "mediaengine/net/HTTPHeaderCollection.h"
#include "mediaengine/net/HTTPRecords.h"
#include "mediaengine/net/HttpConnection.h"
#include "mediaengine/net/ParsedURL.h"
#include "mediaengine/net/SharedRef.h"

// The owner a network context is bound to (the player implements it; the
// engine only calls it).
class NetContext {
public:
    virtual ~NetContext() = default;
    // The platform's user-agent text, empty when it reports none.
    virtual UTF8String GetUserAgent() = 0;
    // A transport of the owner's for the request, or null to use the
    // context's own.
    virtual IHttpConnection* OpenConnection(HttpConnectionListener* listener, const SharedRef<HTTPRequestRecord>& request) = 0;
    // Decides whether a transfer that ended up at finalURL may go on; answers
    // through the connection's Approve, now or later (it may keep the handle).
    virtual void ApproveRedirect(const UTF8String& requestedURL, const UTF8String& finalURL,
                                 const SharedRef<IHttpConnection>& connection) = 0;
    // Forgets a connection it kept for a pending approval.
    virtual void ReleaseConnection(IHttpConnection* connection) = 0;
};

// An object a context hands its environment questions to. Nothing in the
// engine asks it yet; a context starts with the built-in one, whose answers
// are those of a context without any.
class INetProvider {
public:
    using TextPair = std::pair<Latin1String, Latin1String>;

    virtual ~INetProvider() = default;
    // Gives the provider up; one made with new deletes itself.
    virtual void Destroy() = 0;
    virtual int32_t GetState() = 0;
    virtual int32_t GetVersion() = 0;
    virtual TextPair GetPair() = 0;
    virtual Latin1String GetName() = 0;
    virtual Latin1String GetDescription() = 0;
    virtual int32_t GetOptions() = 0;
    virtual Latin1String GetIdentifier() = 0;
    virtual int32_t GetTimeout() = 0;
    virtual bool IsAvailable() = 0;
};

// The provider every context starts with. It lives inside its context, so
// giving it up frees nothing.
class BuiltInNetProvider final : public INetProvider {
public:
    void Destroy() override {}
    int32_t GetState() override { return 0; }
    int32_t GetVersion() override { return 2; }
    TextPair GetPair() override { return {}; }
    Latin1String GetName() override { return {}; }
    Latin1String GetDescription() override { return {}; }
    int32_t GetOptions() override { return 0; }
    Latin1String GetIdentifier() override { return {}; }
    int32_t GetTimeout() override { return 0; }
    bool IsAvailable() override { return true; }
};

// The engine's shared HTTP environment: request records, header
// collections, transports, the user agent, the cookie store and the I/O
// limiter handed to every connection.
class INet {
public:
    virtual void Release() = 0;
    virtual void SetOwner(NetContext* owner) = 0;
    virtual NetContext* GetOwner() = 0;
    // The context does not own the provider: the caller keeps it alive while
    // it is set and gives it up afterwards. Null brings back the built-in one.
    virtual void SetProvider(INetProvider* provider) = 0;
    virtual void SetIOLimiter(net::IOLimiter* limiter) = 0;
    virtual net::IOLimiter* GetIOLimiter() = 0;
    virtual SharedRef<HTTPRequestRecord> CreateRequest(const ParsedURLRef& url, int32_t method, bool requestFlag) = 0;
    virtual SharedRef<HTTPHeaderCollection> CreateRequestHeaders() = 0;
    // A new transport for one request; the caller opens it and deletes it.
    virtual IHttpConnection* OpenConnection(HttpConnectionListener* listener, const SharedRef<HTTPRequestRecord>& request) = 0;
    // Lets the owner supply the transport first.
    virtual IHttpConnection* OpenConnectionViaOwner(HttpConnectionListener* listener,
                                                    const SharedRef<HTTPRequestRecord>& request) = 0;
    // Calls listener(context, connected) on a thread of the watch's own when
    // the machine's addresses change; a later call replaces the listener.
    virtual bool SetNetworkChangeListener(AddressChangeWatch::Listener listener, void* context) = 0;
    virtual Latin1String GetUserAgent() = 0;
    // An empty text restores the built user agent.
    virtual void SetUserAgent(const Latin1String& userAgent) = 0;
    virtual void SetOwnTransport(bool on) = 0;
    virtual bool GetOwnTransport() = 0;
    virtual Latin1String GetCookies(const UTF8String& host) = 0;
    virtual void SetCookies(const UTF8String& host, const Latin1String& cookies) = 0;
    virtual void SetConnectionReuse(bool on) = 0;
    virtual bool GetConnectionReuse() = 0;

protected:
    virtual ~INet() = default;
};

class INetImpl : public INet {
public:
    // createNew false: the live context bound to owner, else the default
    // context, else a new one (which becomes the default). createNew true:
    // always a new context. The caller holds one reference.
    static INetImpl* Acquire(bool createNew, NetContext* owner);

    void Release() override;
    void SetOwner(NetContext* owner) override { owner_ = owner; }
    NetContext* GetOwner() override { return owner_; }
    void SetProvider(INetProvider* provider) override { provider_ = provider ? provider : &builtInProvider_; }
    void SetIOLimiter(net::IOLimiter* limiter) override { ioLimiter_ = RefCountPtr<net::IOLimiter>(limiter); }
    net::IOLimiter* GetIOLimiter() override { return ioLimiter_.get(); }
    SharedRef<HTTPRequestRecord> CreateRequest(const ParsedURLRef& url, int32_t method, bool requestFlag) override;
    SharedRef<HTTPHeaderCollection> CreateRequestHeaders() override;
    IHttpConnection* OpenConnection(HttpConnectionListener* listener, const SharedRef<HTTPRequestRecord>& request) override;
    IHttpConnection* OpenConnectionViaOwner(HttpConnectionListener* listener,
                                            const SharedRef<HTTPRequestRecord>& request) override;
    bool SetNetworkChangeListener(AddressChangeWatch::Listener listener, void* context) override;
    Latin1String GetUserAgent() override;
    void SetUserAgent(const Latin1String& userAgent) override { userAgent_ = userAgent; }
    void SetOwnTransport(bool on) override { ownTransport_ = on; }
    bool GetOwnTransport() override { return ownTransport_; }
    Latin1String GetCookies(const UTF8String& host) override { return cookies_.GetCookies(host); }
    void SetCookies(const UTF8String& host, const Latin1String& cookies) override { cookies_.SetCookies(host, cookies); }
    void SetConnectionReuse(bool on) override { connectionReuse_ = on; }
    bool GetConnectionReuse() override { return connectionReuse_; }

    int32_t RefCount() const { return refCount_; }
    INetProvider* GetProvider() const { return provider_; }

private:
    INetImpl();
    ~INetImpl() override;

    int32_t refCount_ = 1;
    NetContext* owner_ = nullptr;
    BuiltInNetProvider builtInProvider_;
    INetProvider* provider_ = &builtInProvider_;
    bool ownTransport_ = false;
    bool connectionReuse_ = true;
    Latin1String userAgent_;
    CookieStore cookies_;
    RefCountPtr<net::IOLimiter> ioLimiter_;
    Mutex mutex_;
    std::unique_ptr<AddressChangeWatch> watch_;  // made on the first listener
};
