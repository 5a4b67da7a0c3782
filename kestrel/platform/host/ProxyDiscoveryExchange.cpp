#include "kestrel/platform/host/ProxyDiscoveryExchange.h"

#include "core/IntegerNoise.h"
#include "host/PlatformTime.h"

namespace {

// How often the shutdown looks whether a receiver has ended.
constexpr int32_t kReceiverPollMs = 10;

}  // namespace

ProxyDiscoveryResponse::ProxyDiscoveryResponse(const ProxyDiscoveryResponse& source)
    : host(source.host),
      port(source.port),
      timestamp(source.timestamp),
      wait(source.wait),
      affinity(source.affinity) {
    for (const ProxyDiscoveryExtra* e = source.extras; e; e = e->next) AddExtra(e->key.c_str(), e->value.c_str());
}

ProxyDiscoveryResponse::~ProxyDiscoveryResponse() {
    while (extras) {
        ProxyDiscoveryExtra* e = extras;
        extras = e->next;
        delete e;
    }
}

void ProxyDiscoveryResponse::AddExtra(const char* key, const char* value) {
    auto* e = new ProxyDiscoveryExtra;
    e->key.Assign(key);
    e->value.Assign(value);
    ProxyDiscoveryExtra** end = &extras;
    while (*end) end = &(*end)->next;
    *end = e;
}

ProxyDiscoveryExchange::ProxyDiscoveryExchange(void* owner, TSafeThread* connectionThread)
    : replyWait(new TThreadWait(connectionThread)), connection(owner) {}

ProxyDiscoveryExchange::~ProxyDiscoveryExchange() {
    // Closing the sockets ends the receivers' blocking reads.
    sockets[0].Close();
    sockets[1].Close();
    replyWait->Signal();
    for (TSafeThread& receiver : receivers)
        while (receiver.IsRunning()) PlatformSleepMs(kReceiverPollMs);
    while (head) {
        ProxyDiscoveryResponse* r = head;
        head = r->next;
        delete r;
    }
    tail = nullptr;
    delete replyWait;
}

void ProxyDiscoveryExchange::AddResponse(ProxyDiscoveryResponse* response) {
    if (!response) return;
    {
        CriticalSectionLock hold(lock);
        response->next = nullptr;
        if (tail)
            tail->next = response;
        else
            head = response;
        tail = response;
    }
    replyWait->Signal();
}

ProxyDiscoveryResponse* ProxyDiscoveryExchange::ChooseBest() {
    CriticalSectionLock hold(lock);
    sockets[0].Close();
    sockets[1].Close();
    ProxyDiscoveryResponse* best = head;
    for (ProxyDiscoveryResponse* r = head; r; r = r->next) {
        if (r->affinity < best->affinity)
            best = r;
        else if (r->affinity == best->affinity && (IntegerNoise(PlatformGetMilliseconds()) & 1))
            best = r;
    }
    return best;
}
