#pragma once
// One proxy auto-discovery attempt of a connection: the sockets the request goes
// out on, the receiver threads that collect replies, and the choice of the best
// reply. The request and reply wire format belong to the networking code.
#include <cstdint>

#include "core/KestrelString.h"
#include "core/PlatformCriticalSection.h"
#include "host/PlatformSocket.h"
#include "host/TSafeThread.h"
#include "host/TThreadWait.h"

struct ProxyDiscoveryExtra {
    KestrelString key;
    KestrelString value;
    ProxyDiscoveryExtra* next = nullptr;
};

class ProxyDiscoveryResponse {
public:
    ProxyDiscoveryResponse() = default;
    // A deep copy for the connection to keep; next is null.
    explicit ProxyDiscoveryResponse(const ProxyDiscoveryResponse& source);
    ProxyDiscoveryResponse& operator=(const ProxyDiscoveryResponse&) = delete;
    ~ProxyDiscoveryResponse();

    // Appends a further parameter of the reply, keeping their order.
    void AddExtra(const char* key, const char* value);

    KestrelString host;
    int32_t port = 0;
    int32_t timestamp = 0;
    int32_t wait = 0;
    int32_t affinity = 0;  // lower is better
    ProxyDiscoveryExtra* extras = nullptr;
    ProxyDiscoveryResponse* next = nullptr;
};

class ProxyDiscoveryExchange {
public:
    // Thread kinds of the two receivers and the third worker.
    static constexpr int32_t kReceiverKinds[2] = {0x67, 0x68};
    static constexpr int32_t kWorkerKind = 0x69;

    // The wait belongs to the connection's thread; the connection is kept, not owned.
    ProxyDiscoveryExchange(void* connection, TSafeThread* connectionThread);
    // Closes the sockets so that blocked receivers return, then waits for them.
    ~ProxyDiscoveryExchange();
    ProxyDiscoveryExchange(const ProxyDiscoveryExchange&) = delete;
    ProxyDiscoveryExchange& operator=(const ProxyDiscoveryExchange&) = delete;

    // Receivers hand over each parsed reply (taking ownership) and wake the requester.
    void AddResponse(ProxyDiscoveryResponse* response);
    // Closes the sockets (no more replies), then the reply of lowest affinity, ties decided
    // by a coin from the clock; null when none came. The exchange keeps ownership.
    ProxyDiscoveryResponse* ChooseBest();

    PlatformUdpSocket sockets[2];
    TSafeThread receivers[2] = {TSafeThread(kReceiverKinds[0]), TSafeThread(kReceiverKinds[1])};
    TSafeThread worker{kWorkerKind};
    PlatformCriticalSection lock;
    TThreadWait* replyWait;
    ProxyDiscoveryResponse* head = nullptr;
    ProxyDiscoveryResponse* tail = nullptr;
    void* connection;
};
