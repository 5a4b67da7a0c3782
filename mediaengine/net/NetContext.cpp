#include "mediaengine/net/NetContext.h"

#include <mutex>
#include <vector>

#include "mediaengine/host/CurlHTTPConnection.h"
#include "mediaengine/kernel/Atomic.h"
#include "mediaengine/kernel/IKernel.h"

namespace {

// Every live context and the default one, shared by the whole process.
struct ContextList {
    std::mutex mutex;
    std::vector<INetImpl*> live;
    INetImpl* defaultContext = nullptr;
};

ContextList& Contexts() {
    static ContextList* list = new ContextList;  // outlives contexts released at exit
    return *list;
}

constexpr const char* kProductToken = "Orvane Meridane/";
constexpr const char* kProductVersion = "2.3";

}  // namespace

INetImpl::INetImpl() { mutex_.Init(); }

INetImpl::~INetImpl() {
    watch_.reset();
    mutex_.Destroy();
}

INetImpl* INetImpl::Acquire(bool createNew, NetContext* owner) {
    ContextList& list = Contexts();
    std::lock_guard<std::mutex> lock(list.mutex);
    if (!createNew) {
        if (owner) {
            for (INetImpl* c : list.live) {
                if (c->GetOwner() == owner) {
                    AtomicIncrement(&c->refCount_);
                    return c;
                }
            }
        }
        if (list.defaultContext) {
            AtomicIncrement(&list.defaultContext->refCount_);
            return list.defaultContext;
        }
    }
    auto* context = new INetImpl;
    list.live.push_back(context);
    if (!list.defaultContext || !createNew) list.defaultContext = context;
    return context;
}

void INetImpl::Release() {
    ContextList& list = Contexts();
    std::lock_guard<std::mutex> lock(list.mutex);
    if (refCount_ <= 1) {
        for (auto it = list.live.begin(); it != list.live.end(); ++it) {
            if (*it == this) {
                list.live.erase(it);
                break;
            }
        }
        if (list.defaultContext == this) list.defaultContext = nullptr;
    }
    if (AtomicDecrement(&refCount_) == 0) delete this;
}

SharedRef<HTTPRequestRecord> INetImpl::CreateRequest(const ParsedURLRef& url, int32_t method, bool requestFlag) {
    return HTTPRequestRecord::Create(url, method, requestFlag);
}

SharedRef<HTTPHeaderCollection> INetImpl::CreateRequestHeaders() { return HTTPHeaderCollection::Create(0); }

IHttpConnection* INetImpl::OpenConnection(HttpConnectionListener* listener, const SharedRef<HTTPRequestRecord>&) {
    MutexLocker lock(&mutex_);
    auto* connection = new CurlHTTPConnection(this, listener);
    connection->SetIOLimiter(ioLimiter_.get());
    return connection;
}

IHttpConnection* INetImpl::OpenConnectionViaOwner(HttpConnectionListener* listener,
                                                  const SharedRef<HTTPRequestRecord>& request) {
    if (owner_ && !ownTransport_) {
        if (IHttpConnection* supplied = owner_->OpenConnection(listener, request)) return supplied;
    }
    return OpenConnection(listener, request);
}

bool INetImpl::SetNetworkChangeListener(AddressChangeWatch::Listener listener, void* context) {
    if (!watch_) watch_ = std::make_unique<AddressChangeWatch>();
    return watch_->SetListener(listener, context);
}

Latin1String INetImpl::GetUserAgent() {
    if (userAgent_.length > 0) return userAgent_;
    Latin1StringBuilder text;
    text.InitFromCString("");
    if (owner_) {
        text.AppendFromUTF8(owner_->GetUserAgent());
        text.AppendCString("; ");
    } else {
        char os[128] = {};
        if (IKernel* kernel = GetKernel()) kernel->GetOSName(os, sizeof os);
        text.AppendCString(os);
        text.AppendCString(" ");
    }
    text.AppendCString(kProductToken);
    text.AppendCString(kProductVersion);
    Latin1String result;
    result.InitFromBuilder(text);
    return result;
}
