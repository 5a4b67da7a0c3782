#include "kestrel/platform/mac/XMLSocketConnection.h"

#include "kestrel/player/PlatformGlobals.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

#include "kestrel/net/IPAddress.h"
#include "kestrel/net/security/LegacyDomainAccess.h"
#include "kestrel/net/security/SecurityContextTable.h"
#include "kestrel/platform/generic/SecureSocketConnection.h"
#include "kestrel/platform/generic/SocketPermission.h"
#include "kestrel/platform/generic/ThreadedSocket.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/PlatformGlobals.h"

namespace {

// What the worker saw, in order.
struct SocketEvent {
    enum Kind { kConnect, kRefused, kData, kClose } kind;
    bool ok = false;
    std::string bytes;
};

class XMLSocketWorker;
class SecureSocketBridge;

// The state a channel and its socket share. The socket belongs to the player's registry of
// identified objects, which deletes it once it is cancelled and idle, or when the player
// goes; the socket clears `socket` then.
struct XMLSocketState : std::enable_shared_from_this<XMLSocketState> {
    std::mutex lock;
    std::deque<SocketEvent> inbox;
    XMLSocketWorker* socket = nullptr;  // main thread only
    // A TLS connection's owner instead of the plain socket (its connection is cleared when it
    // detaches or goes).
    std::unique_ptr<SecureSocketBridge> secure;
    int32_t secureResult = -1;  // the TLS connect's result once known
    CorePlayer* player = nullptr;
    std::weak_ptr<avm1::XMLSocketListener> listener;
    std::string partial;  // bytes of a message not ended yet
    bool connected = false;
    bool ended = false;
    // The connect as the script asked for it, for a second attempt.
    std::shared_ptr<SecurityContext> requester;
    std::string host;
    int32_t port = 0;
    // The sandbox has not answered yet.
    bool awaitingPermission = false;
    // How the server's address was known: 2 from the host's record, 3 from the policy
    // connection or by name (then `toAddress` is false).
    int32_t connectMode = 3;
    bool toAddress = false;

    void Push(SocketEvent e) {
        std::lock_guard<std::mutex> hold(lock);
        inbox.push_back(std::move(e));
    }
    // Closes the socket without telling the listener.
    void Drop();
    // Lets the plain socket go (the state stays for another attempt).
    void CloseSocket();
    // Hands what arrived to the listener.
    void Deliver();
    // Asks the sandbox for the connection; `recheck` 1 is the second attempt by name.
    void AskPermission(int32_t recheck);
    // The connect the sandbox permitted: to the address the policy's server was reached at
    // when one is known, so a name that now resolves elsewhere reaches no server that granted
    // nothing; else by name. A failure to start is told as a failed connect.
    void StartPermitted(const std::string& address, int32_t addressOrigin);
};

class XMLSocketWorker final : public ThreadedSocket {
public:
    XMLSocketWorker(CorePlayer* player, std::shared_ptr<XMLSocketState> state)
        : ThreadedSocket(player), state_(std::move(state)) {}
    ~XMLSocketWorker() override {
        StopWorker();
        state_->socket = nullptr;
    }
    void OnConnectResult(bool failed) override { state_->Push({SocketEvent::kConnect, !failed, {}}); }
    void OnClosed() override { state_->Push({SocketEvent::kClose, false, {}}); }
    void OnDataReceived(bool failed, const uint8_t* bytes, uint32_t length) override {
        if (failed || !bytes || length == 0) {
            if (failed) state_->Push({SocketEvent::kClose, false, {}});
            return;
        }
        state_->Push({SocketEvent::kData, true, std::string(reinterpret_cast<const char*>(bytes), length)});
    }

private:
    std::shared_ptr<XMLSocketState> state_;
};

// The owner of a TLS connection: its events, raised on the transport's worker under the
// connection's lock, go to the inbox like the plain socket's.
class SecureSocketBridge final : public SecureSocketOwner {
public:
    explicit SecureSocketBridge(XMLSocketState* state) : state_(state) {}
    corvex::Toplevel* toplevel() const override { return nullptr; }
    void OnSocketConnect() override {
        Result();
        reported_ = true;
        state_->Push({SocketEvent::kConnect, true, {}});
    }
    void OnSocketData(uint32_t available) override {
        if (!connection || available == 0) return;
        std::string bytes(available, '\0');
        connection->read(bytes.data(), available);
        state_->Push({SocketEvent::kData, true, std::move(bytes)});
    }
    void OnSocketClose() override { state_->Push({SocketEvent::kClose, false, {}}); }
    void OnSocketOutputProgress(uint32_t, uint32_t) override {}
    void OnSocketIOError(const std::string&) override {
        // A failed connect, or the connection failing later.
        Result();
        state_->Push({reported_ ? SocketEvent::kClose : SocketEvent::kConnect, false, {}});
        reported_ = true;
    }
    void OnSocketSecurityError(const std::string&) override { state_->Push({SocketEvent::kRefused, false, {}}); }

private:
    void Result() {
        if (connectionResultSet) {
            std::lock_guard<std::mutex> hold(state_->lock);
            state_->secureResult = connectionResult;
        }
    }
    XMLSocketState* state_;
    bool reported_ = false;
};

// Asks the sandbox for a secure connection the way the plain ones do.
class SandboxSocketPermission final : public SocketPermissionService {
public:
    SandboxSocketPermission(CorePlayer& player, const SecurityContext* requester)
        : player_(player), requester_(std::const_pointer_cast<SecurityContext>(requester->shared_from_this())) {}
    void Request(std::unique_ptr<UrlPermissionRequest> request) override {
        request->player = player_.contextTable.player;
        request->requesterContext = requester_;
        request->requesterURL = requester_->GetURL().url;
        request->originText = requester_->GetOriginURLString();
        ResolveRequestURL(player_.contextTable, std::move(request));
    }

private:
    CorePlayer& player_;
    std::shared_ptr<SecurityContext> requester_;
};

// The live connections, for the delivery on the script thread.
std::vector<std::weak_ptr<XMLSocketState>>& LiveSockets() {
    static std::vector<std::weak_ptr<XMLSocketState>> live;
    return live;
}

void XMLSocketState::Drop() {
    ended = true;
    if (secure && secure->connection) secure->connection->Close();
    CloseSocket();
}

void XMLSocketState::CloseSocket() {
    toAddress = false;
    if (XMLSocketWorker* s = socket) {
        socket = nullptr;
        s->Close();
        if (!s->cancelled.load()) s->Cancel();
    }
}

void XMLSocketState::Deliver() {
    std::deque<SocketEvent> events;
    {
        std::lock_guard<std::mutex> hold(lock);
        events.swap(inbox);
    }
    for (SocketEvent& e : events) {
        std::shared_ptr<avm1::XMLSocketListener> l = listener.lock();
        if (!l || ended) return;
        if (e.kind == SocketEvent::kConnect && !e.ok && connectMode == 2) {
            // The host's recorded address may be stale: the sandbox is asked again, by name.
            connected = false;
            CloseSocket();
            connectMode = 3;
            AskPermission(1);
        } else if (e.kind == SocketEvent::kConnect) {
            connected = e.ok;
            if (!e.ok) Drop();
            l->OnSocketConnect(e.ok);
        } else if (e.kind == SocketEvent::kRefused) {
            connected = false;
            Drop();
            l->OnSocketRefused();
        } else if (e.kind == SocketEvent::kData && l->TakesRawBytes()) {
            l->OnSocketMessage(e.bytes);
        } else if (e.kind == SocketEvent::kData) {
            // Every zero byte ends a message; what follows the last one waits.
            size_t from = 0;
            for (size_t zero; (zero = e.bytes.find('\0', from)) != std::string::npos; from = zero + 1) {
                partial.append(e.bytes, from, zero - from);
                std::string message;
                message.swap(partial);
                l->OnSocketMessage(message);
                if (ended || listener.expired()) return;
            }
            partial.append(e.bytes, from, std::string::npos);
        } else {
            connected = false;
            Drop();
            l->OnSocketClose();
        }
    }
}

// The script side's hold on a connection: it keeps the listener, which the state only names.
class XMLSocketHold final : public avm1::XMLSocketChannel {
public:
    XMLSocketHold(std::shared_ptr<XMLSocketState> state, std::shared_ptr<avm1::XMLSocketListener> listener)
        : state_(std::move(state)), listener_(std::move(listener)) {}
    ~XMLSocketHold() override { state_->Drop(); }
    bool Connected() const override { return state_->connected && !state_->ended; }
    bool AwaitingPermission() const override { return state_->awaitingPermission && !state_->ended; }
    bool Send(const std::string& bytes) override {
        if (Connected() && state_->secure) {
            SocketConnection* c = state_->secure->connection;
            if (!c) return false;
            c->write(bytes.data(), uint32_t(bytes.size()));
            return c->Flush();
        }
        // A connect to a known address takes bytes to send once it stands; one by name does not.
        if (state_->ended || !state_->socket || !(state_->connected || state_->toAddress)) return false;
        return state_->socket->Send(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()));
    }

    int32_t SecureResult() const override {
        std::lock_guard<std::mutex> hold(state_->lock);
        return state_->secureResult;
    }
    void WithPeerCertificate(const std::function<void(x509_st* cert)>& read) override {
        auto* connection = state_->secure ? static_cast<SecureSocketConnection*>(state_->secure->connection) : nullptr;
        SecureSocketTransport* transport = connection && !state_->ended ? connection->Transport() : nullptr;
        if (transport)
            transport->WithPeerCertificate(read);
        else
            read(nullptr);
    }

private:
    std::shared_ptr<XMLSocketState> state_;
    std::shared_ptr<avm1::XMLSocketListener> listener_;
};

void XMLSocketState::StartPermitted(const std::string& address, int32_t addressOrigin) {
    auto* worker = new XMLSocketWorker(player, shared_from_this());
    worker->SetReceiveLimit(ThreadedSocket::ReceiveLimitForVersion(player->GetActiveMovieVersion()));
    socket = worker;
    toAddress = !address.empty();
    connectMode = toAddress ? addressOrigin : 3;
    if (!(toAddress ? worker->ConnectToAddress(address, host, uint16_t(port))
                    : worker->ConnectByName(host, uint16_t(port)))) {
        // Nothing started: the registry lets it go.
        CloseSocket();
        worker->Close();
        if (!worker->cancelled.load()) worker->Cancel();
        Push({SocketEvent::kConnect, false, {}});
    }
}

void XMLSocketState::AskPermission(int32_t recheck) {
    // An address is named in its canonical text (in brackets for IPv6).
    IPAddress numeric;
    const std::string hostText = numeric.Parse(host, IPAddress::kBare) ? numeric.ToString() : host;
    // A privileged port is judged by the exact rules alone, never by the legacy domain rule.
    constexpr int32_t kFirstUnprivilegedPort = 1024;
    const int32_t matchMode =
        port < kFirstUnprivilegedPort ? UrlPermissionRequest::kMatchExact : MatchModeFor(requester.get());
    std::weak_ptr<XMLSocketState> weak = shared_from_this();
    auto request = std::make_unique<UrlPermissionRequest>(
        player->contextTable.player, requester,
        [weak](UrlPermissionRequest& r, bool allowed) {
            std::shared_ptr<XMLSocketState> s = weak.lock();
            if (!s) return;
            s->awaitingPermission = false;
            if (s->ended) return;
            if (allowed)
                s->StartPermitted(r.address, r.addressOrigin);
            else
                s->Push({SocketEvent::kRefused, false, {}});
        },
        requester->GetURL().url, "xmlsocket://" + hostText + ":" + std::to_string(port),
        requester->GetOriginURLString(), host + ":" + std::to_string(port), matchMode, true, false);
    request->addressOrigin = recheck;
    awaitingPermission = true;
    ResolveRequestURL(player->contextTable, std::move(request));
}

}  // namespace

namespace {

std::unique_ptr<avm1::XMLSocketChannel> ConnectSocketOf(CorePlayer& player, const SecurityContext* requester,
                                                        const std::string& host, int32_t port,
                                                        std::shared_ptr<avm1::XMLSocketListener> listener,
                                                        bool* refused, bool secure,
                                                        const avm1::ChainCertificates* chain = nullptr) {
    if (refused) *refused = false;
    if (host.empty()) return nullptr;
    // Code without a security context is refused at once, and so is content whose sandbox may
    // not reach the host at all (local-with-file content, networking turned off): nothing is
    // sent, not even a policy request.
    const std::string hostURL = "http://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host);
    if (!requester || player.CheckGetURLTarget(hostURL, requester, CorePlayer::kCheckDataLoad) != 1) {
        if (refused) *refused = true;
        return nullptr;
    }
    // The administrator may turn sockets off but for some hosts: a connect to any other fails,
    // unjudged.
    if (const PlatformGlobals* g = player.Globals(); g && !g->SocketHostAllowed(host)) return nullptr;
    // No port names a peer outside the range: such a connect reaches nothing, and fails.
    if (port < 0 || port > 65535) return nullptr;
    auto state = std::make_shared<XMLSocketState>();
    state->player = &player;
    state->listener = listener;
    auto& live = LiveSockets();
    live.erase(std::remove_if(live.begin(), live.end(), [](const auto& w) { return w.expired(); }), live.end());
    live.push_back(state);
    auto hold = std::make_unique<XMLSocketHold>(state, std::move(listener));
    if (secure) {
        // The connection asks the sandbox for "tlssocket://host:port" itself.
        state->secure = std::make_unique<SecureSocketBridge>(state.get());
        SandboxSocketPermission permission(player, requester);
        if (!ConnectSecureSocket(state->secure.get(), &player, host, uint16_t(port), &permission, std::string(),
                                 chain ? chain->trusted : std::vector<std::vector<uint8_t>>(),
                                 chain ? chain->untrusted : std::vector<std::vector<uint8_t>>()))
            state->Push({SocketEvent::kConnect, false, {}});
        return hold;
    }
    // The sandbox decides, at once or once the host's socket policy has been read; a refusal
    // is a failed connect.
    state->requester = std::const_pointer_cast<SecurityContext>(requester->shared_from_this());
    state->host = host;
    state->port = port;
    state->AskPermission(0);
    return hold;
}

}  // namespace

std::unique_ptr<avm1::XMLSocketChannel> ConnectXMLSocket(CorePlayer& player, const SecurityContext* requester,
                                                         const std::string& host, int32_t port,
                                                         std::shared_ptr<avm1::XMLSocketListener> listener,
                                                         bool* refused) {
    return ConnectSocketOf(player, requester, host, port, std::move(listener), refused, false);
}

std::unique_ptr<avm1::XMLSocketChannel> ConnectSecureXMLSocket(CorePlayer& player, const SecurityContext* requester,
                                                               const std::string& host, int32_t port,
                                                               std::shared_ptr<avm1::XMLSocketListener> listener,
                                                               bool* refused, const avm1::ChainCertificates* chain) {
    return ConnectSocketOf(player, requester, host, port, std::move(listener), refused, true, chain);
}

void DeliverXMLSocketEvents() {
    // A listener may connect again while it is told: the list is copied.
    std::vector<std::weak_ptr<XMLSocketState>> live = LiveSockets();
    for (const auto& w : live)
        if (std::shared_ptr<XMLSocketState> s = w.lock()) s->Deliver();
}

void CloseXMLSockets(CorePlayer& player) {
    for (const auto& w : LiveSockets())
        if (std::shared_ptr<XMLSocketState> s = w.lock(); s && s->player == &player) s->Drop();
}
