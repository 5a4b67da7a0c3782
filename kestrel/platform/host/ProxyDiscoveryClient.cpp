#include "kestrel/platform/host/ProxyDiscoveryClient.h"

#include <strings.h>
#include <sys/socket.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/IntegerNoise.h"
#include "host/PlatformTime.h"
#include "kestrel/net/IPAddress.h"
#include "kestrel/platform/host/DhcpPacket.h"

namespace {

// How often the shutdown looks whether a receiver has ended.
constexpr int32_t kReceiverPollMs = 10;
constexpr char kRequestTag[] = "qzadreq";
constexpr char kReplyTagPair[] = "tag=qzadresp";
// Responders that name themselves with the older text are answered too.
constexpr const char* kDiscoveryVendorClasses[] = {DhcpPacket::kVendorClass, "Tallowick Kestrel Proxy Auto-Discovery"};

// A value the vendor class may hold: one of the texts or a leading part of one.
bool IsDiscoveryVendorClass(const DhcpOption& option) {
    for (const char* text : kDiscoveryVendorClasses)
        if (option.length <= std::strlen(text) && std::memcmp(option.value.data(), text, option.length) == 0)
            return true;
    return false;
}

// Decimal with an optional minus sign, as far as digits go; out of range is held at the limit.
int32_t DiscoveryDecimal(const char* text) {
    const long long v = std::strtoll(text, nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

}  // namespace

bool ProxyDiscoveryClient::ShouldDiscover(const char* host, int32_t zone) {
    return zone != kNoZone && host && !NamesThisMachine(host);
}

KestrelString ProxyDiscoveryClient::RequestText(int32_t now, int32_t zone, const char* uri) {
    KestrelString text;
    text.Format("tag=%s;timestamp=%d;zone=%d;uri=%s", kRequestTag, now,
                static_cast<int32_t>(static_cast<uint16_t>(zone)), uri);
    if (static_cast<uint32_t>(text.length) > kMaxOptionText) text.Truncate(kMaxOptionText);
    return text;
}

ProxyDiscoveryResult* ProxyDiscoveryResult::Parse(const char* pairs) {
    auto* reply = new ProxyDiscoveryResult;
    bool named = false;
    const std::string all = pairs ? pairs : "";
    size_t at = 0;
    while (at <= all.size()) {
        size_t end = all.find(';', at);
        if (end == std::string::npos) end = all.size();
        const std::string pair = all.substr(at, end - at);
        at = end + 1;
        const size_t equals = pair.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = pair.substr(0, equals);
        const std::string value = pair.substr(equals + 1);
        if (key == "proxyinfo") {
            std::string host;
            int32_t port = -1;
            if (SplitHostPort(value.c_str(), &host, &port) == std::string::npos) continue;
            reply->host.Assign(host.c_str());
            reply->port = port;
            named = !host.empty();
        } else if (key == "timestamp") {
            reply->timestamp = DiscoveryDecimal(value.c_str());
        } else if (key == "wait") {
            reply->wait = DiscoveryDecimal(value.c_str());
        } else if (key == "affinity") {
            reply->affinity = DiscoveryDecimal(value.c_str());
        } else {
            reply->AddExtra(key.c_str(), value.c_str());
        }
    }
    if (!named || reply->port == 0) {
        delete reply;
        return nullptr;
    }
    return reply;
}

ProxyDiscoveryResult::ProxyDiscoveryResult(const ProxyDiscoveryResult& source)
    : host(source.host), port(source.port), timestamp(source.timestamp), wait(source.wait), affinity(source.affinity) {
    for (const ProxyDiscoveryExtra* e = source.extras; e; e = e->next) AddExtra(e->key.c_str(), e->value.c_str());
}

ProxyDiscoveryResult::~ProxyDiscoveryResult() {
    while (extras) {
        ProxyDiscoveryExtra* e = extras;
        extras = e->next;
        delete e;
    }
}

void ProxyDiscoveryResult::AddExtra(const char* key, const char* value) {
    auto* e = new ProxyDiscoveryExtra;
    e->key.Assign(key);
    e->value.Assign(value);
    ProxyDiscoveryExtra** end = &extras;
    while (*end) end = &(*end)->next;
    *end = e;
}

ProxyDiscoveryClient::ProxyDiscoveryClient(void* owner, TSafeThread* connectionThread)
    : replyWait(new TThreadWait(connectionThread)), connection(owner) {}

ProxyDiscoveryClient::~ProxyDiscoveryClient() {
    // Closing the sockets ends the receivers' blocking reads.
    {
        CriticalSectionLock hold(lock);
        CloseSockets();
    }
    replyWait->Signal();
    WaitForReceivers();
    sockets[0].Close();
    sockets[1].Close();
    while (head) {
        ProxyDiscoveryResult* r = head;
        head = r->next;
        delete r;
    }
    tail = nullptr;
    delete replyWait;
}

void ProxyDiscoveryClient::CloseSockets() {
    for (int32_t i = 0; i < 2; ++i) {
        closed_[i] = true;
        if (receiving_[i])
            ::shutdown(sockets[i].descriptor, SHUT_RDWR);
        else
            sockets[i].Close();
    }
}

void ProxyDiscoveryClient::Discover(int32_t port, const char* uri, int32_t zone, int32_t waitMs) {
    // The packet, its options in code order 43, 53, 55, 60, 255.
    DhcpPacket request(DhcpPacket::kOpRequest);
    const uint8_t inform = DhcpPacket::kMessageInform;
    const uint8_t wanted = DhcpPacket::kOptionVendorSpecific;
    const KestrelString text = RequestText(PlatformGetMilliseconds(), zone, uri);
    request.AddOption(DhcpOption(DhcpPacket::kOptionMessageType, 1, &inform));
    request.AddOption(DhcpOption(DhcpPacket::kOptionParameterList, 1, &wanted));
    request.AddOption(DhcpOption(DhcpPacket::kOptionVendorSpecific, static_cast<uint8_t>(text.length), text.c_str()));
    const std::vector<uint8_t> bytes = request.Serialize();
    const auto size = static_cast<int32_t>(bytes.size());
    {
        CriticalSectionLock hold(lock);
        requestId = request.xid;
    }

    // Each send that went out whole gets a receiver.
    bool listening = false;
    for (int32_t i = 0; i < 2; ++i) {
        CriticalSectionLock hold(lock);
        closed_[i] = false;
        if (sockets[i].SendBroadcastTo(bytes.data(), size, destinations[i], port) != size) {
            sockets[i].Close();
            continue;
        }
        receiving_[i] = true;
        if (!receivers[i].Start(ReceiveLoop, &slots_[i], 0, "QZAD")) {
            receiving_[i] = false;
            sockets[i].Close();
            continue;
        }
        listening = true;
    }
    // The time replies have; only the client's end cuts it short.
    if (listening && waitMs > 0) replyWait->Wait(static_cast<uint32_t>(waitMs));
    // The receivers end as their sockets close.
    {
        CriticalSectionLock hold(lock);
        CloseSockets();
    }
    WaitForReceivers();
}

void ProxyDiscoveryClient::WaitForReceivers() {
    for (TSafeThread& receiver : receivers)
        while (receiver.IsRunning()) PlatformSleepMs(kReceiverPollMs);
}

void ProxyDiscoveryClient::ReceiveLoop(void* arg) {
    auto* slot = static_cast<ReceiverSlot*>(arg);
    ProxyDiscoveryClient* self = slot->exchange;
    PlatformUdpSocket& socket = self->sockets[slot->index];
    uint8_t datagram[kMaxReplyBytes];
    for (;;) {
        SocketAddress from;
        const int32_t received = socket.RecvFrom(datagram, kMaxReplyBytes, from);
        if (received < 1) break;
        CriticalSectionLock hold(self->lock);
        // A datagram that was queued before the close counts no more.
        if (self->closed_[slot->index]) break;
        const uint8_t acknowledge = 0;
        socket.SendTo(&acknowledge, 1, from);
        self->HandleResponse(datagram, received);
    }
    CriticalSectionLock hold(self->lock);
    socket.Close();
    self->receiving_[slot->index] = false;
}

void ProxyDiscoveryClient::HandleResponse(const uint8_t* bytes, int32_t length) {
    DhcpPacket reply;
    if (!reply.Parse(bytes, length) || reply.op != DhcpPacket::kOpReply) return;
    // Only an answer to our own request may name a proxy.
    if (reply.xid != requestId) return;
    // A responder of this protocol.
    const DhcpOption* vendor = reply.FindOption(DhcpPacket::kOptionVendorClass);
    if (!vendor || !IsDiscoveryVendorClass(*vendor)) return;
    // An acknowledgement.
    const DhcpOption* type = reply.FindOption(DhcpPacket::kOptionMessageType);
    if (!type || type->length != 1 || type->value[0] != DhcpPacket::kMessageAck) return;
    // The reply's tag, exactly, then its pairs.
    const DhcpOption* text = reply.FindOption(DhcpPacket::kOptionVendorSpecific);
    if (!text || text->length == 0) return;
    const std::string body(text->value.begin(), text->value.end());
    const size_t semicolon = body.find(';');
    if (semicolon == std::string::npos || body.compare(0, semicolon, kReplyTagPair) != 0) return;
    AddResponse(ProxyDiscoveryResult::Parse(body.c_str() + semicolon + 1));
}

void ProxyDiscoveryClient::AddResponse(ProxyDiscoveryResult* response) {
    if (!response) return;
    CriticalSectionLock hold(lock);
    response->next = nullptr;
    if (tail)
        tail->next = response;
    else
        head = response;
    tail = response;
}

ProxyDiscoveryResult* ProxyDiscoveryClient::PickProxy() {
    CriticalSectionLock hold(lock);
    CloseSockets();
    ProxyDiscoveryResult* best = head;
    for (ProxyDiscoveryResult* r = head; r; r = r->next) {
        if (r->affinity < best->affinity)
            best = r;
        else if (r->affinity == best->affinity && (IntegerNoise(PlatformGetMilliseconds()) & 1))
            best = r;
    }
    return best;
}
