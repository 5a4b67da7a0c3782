/*
 * Runs the client side of one streaming session: it connects over a socket, with a tunnel or proxy
 * where wanted, or over RTMFP, and carries commands, replies and stream messages. Connect creates
 * either io_ or rtmfp_ and returns at once; the outcome arrives as events, which Service takes and
 * hands to streams, pending calls or the client. Beginning or ending a session raises generation_,
 * so a loop that calls out can tell that its session is over. Teardown clears up after a close, a
 * fault and a refusal alike, and the final reports follow it.
 */
#include "kestrel/net/rtmp/NetConnection.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "host/ProxySettings.h"
#include "kestrel/net/IPAddress.h"
#include "kestrel/net/rtmp/NetConnectionIO.h"
#include "host/NetworkInterfaces.h"
#include "kestrel/net/rtmp/ProxyTransport.h"
#include "kestrel/net/rtmp/RtmfpConnectionIO.h"
#include "kestrel/net/rtmp/RtmpControl.h"
#include "kestrel/net/rtmp/RtmptTunnel.h"
#include "kestrel/net/security/UrlResolution.h"

namespace {

const char kStatus[] = "status";
const char kError[] = "error";
// Also compared with the codes that the server and the network side send, so the spelling has to
// match theirs exactly.
const char kConnectSuccess[] = "NetConnection.Connect.Success";
const char kConnectFailed[] = "NetConnection.Connect.Failed";
const char kConnectRejected[] = "NetConnection.Connect.Rejected";
const char kConnectClosed[] = "NetConnection.Connect.Closed";
const char kConnectNetworkChange[] = "NetConnection.Connect.NetworkChange";

// The channel weight of the connection's own commands, as the stream engine's data channels.
constexpr int32_t kCommandWeight = 10;

// A steady clock, so that message times do not jump when the system time is set.
uint64_t SteadyMs() {
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

bool StartsWithIgnoringCase(const std::string& text, const char* prefix) {
    return SkipPrefixIgnoringCase(text.c_str(), prefix) != nullptr;
}

}  // namespace

NetConnection::NetConnection(RtmpTransportFactory* factory, Client* client)
    : factory_(factory), client_(client), epoch_(SteadyMs()) {}

// Unlike Teardown, this answers no pending call and tells no stream handler; only the shared
// object links hear of the end.
NetConnection::~NetConnection() {
    ++generation_;
    // The network threads wake this connection until they are stopped: both stop before any
    // member goes that a wake reaches.
    if (io_) io_->Close();
    io_.reset();
    if (rtmfp_) rtmfp_->Close();
    rtmfp_.reset();
    control_.Unbind();
    std::vector<SharedObjectLink*> shared;
    // The list is emptied before the links are told, so a link that removes itself from inside
    // ConnectionClosing does not disturb the loop.
    shared.swap(sharedObjects_);
    for (SharedObjectLink* link : shared) link->ConnectionClosing();
}

// Milliseconds since construction unless a clock was supplied. The 32-bit value wraps after about
// 49.7 days.
uint32_t NetConnection::GetTime() const { return clock_ ? clock_() : uint32_t(SteadyMs() - epoch_); }

// While io_ stands its live counts answer; afterwards the totals that Teardown saved from it do.
uint64_t NetConnection::BytesIn() const { return io_ ? io_->BytesIn() : bytesIn_; }
uint64_t NetConnection::BytesOut() const { return io_ ? io_->BytesOut() : bytesOut_; }

std::string NetConnection::NearId() const { return rtmfp_ ? rtmfp_->Connection().NearId() : std::string(); }

RtmfpConnection* NetConnection::Rtmfp() const
{
    return rtmfp_ ? &rtmfp_->Connection() : nullptr;
}

std::string NetConnection::FarId() const { return rtmfp_ ? rtmfp_->Connection().FarId() : std::string(); }

// The text is left untouched when false is returned, which is the case until the RTMFP session is
// connected.
bool NetConnection::NearNonce(std::string* text) const {
    if (!rtmfp_ || !rtmfp_->IsRunning() || !rtmfp_->Connection().IsConnected()) return false;
    *text = rtmfp_->Connection().NearNonce();
    return true;
}

bool NetConnection::FarNonce(std::string* text) const {
    if (!rtmfp_ || !rtmfp_->IsRunning() || !rtmfp_->Connection().IsConnected()) return false;
    *text = rtmfp_->Connection().FarNonce();
    return true;
}

bool NetConnection::StreamNonces(uint32_t streamId, std::string* nearNonce, std::string* farNonce) const {
    return rtmfp_ && rtmfp_->Connection().StreamNonces(streamId, nearNonce, farNonce);
}

void NetConnection::UpdateRtmfpStreamSettings(uint32_t streamId, const RtmfpStreamSettings& settings) {
    if (rtmfp_ && rtmfp_->IsRunning()) rtmfp_->Connection().UpdateStreamSettings(streamId, settings);
}

void NetConnection::SetWakeCallback(std::function<void()> wake) { wake_ = std::move(wake); }

// Equal length plus a matching prefix makes this a comparison of the whole word, ignoring case.
// "http" therefore allows a proxy for a tunnelled connection but not for a plain one, "connect"
// the reverse, and "best" both.
bool NetConnection::ProxyAllowed(const std::string& proxyType, bool tunnel) {
    const auto is = [&proxyType](const char* name) {
        return proxyType.size() == std::strlen(name) && StartsWithIgnoringCase(proxyType, name);
    };
    return is("best") || (tunnel ? is("HTTP") : is("CONNECT"));
}

bool NetConnection::UriUsesTLS(const std::string& uri) {
    return StartsWithIgnoringCase(uri, "rtmps:") || StartsWithIgnoringCase(uri, "rtmpts:");
}

// The scheme comes back in the case it was written in; text without a colon counts as rtmp.
std::string NetConnection::UriProtocol(const std::string& uri) {
    const size_t colon = uri.find(':');
    return colon == std::string::npos ? "rtmp" : uri.substr(0, colon);
}

// Splits a URL into what Connect needs. ok is set last, so each early return leaves it false with
// the reason in why, and tcUrl keeps the URL as it was given.
NetConnection::Route NetConnection::ParseUrl(const std::string& url) {
    Route r{false, {}, 0, false, false, {}, url, {}};
    UrlResolution u;
    u.Set(url);
    if (u.kind != UrlResolution::kRtmp || u.authority.empty()) {
        r.why = "not a streaming server URL";
        return r;
    }
    int32_t defaultPort = 1935;
    // Each prefix includes its colon, so "rtmpt:" does not match an rtmpts URL.
    if (StartsWithIgnoringCase(url, "rtmpts:")) {
        r.tunnel = r.secure = true;
        defaultPort = 443;
    } else if (StartsWithIgnoringCase(url, "rtmpt:")) {
        r.tunnel = true;
        defaultPort = 80;
    } else if (StartsWithIgnoringCase(url, "rtmps:")) {
        r.secure = true;
        defaultPort = 443;
    } else if (!StartsWithIgnoringCase(url, "rtmp:")) {
        r.why = "a protocol this player does not speak";
        return r;
    }
    const int32_t port = u.port > 0 ? u.port : defaultPort;
    // Checked before the port is narrowed to 16 bits, where 65537 would turn into 1.
    if (port > 65535) {
        r.why = "a port out of range";
        return r;
    }
    r.host = u.authority;
    // A bracketed IPv6 host goes to the resolver without its brackets.
    if (r.host.size() > 2 && r.host.front() == '[' && r.host.back() == ']') r.host = r.host.substr(1, r.host.size() - 2);
    r.port = uint16_t(port);
    r.app = u.path;
    while (!r.app.empty() && (r.app.front() == '/' || r.app.front() == '\\')) r.app.erase(0, 1);
    r.ok = true;
    return r;
}

// An info that is not an object, such as the default one, is replaced by one built from the level,
// the code and any description; an object from the server goes on unchanged. The client runs
// inside this call and may close the connection, so callers must not assume afterwards that io_ or
// rtmfp_ still stands.
void NetConnection::Report(const std::string& code, const std::string& level, const std::string& description,
                           AMFValue info) {
    Status s{code, level, description, std::move(info), nullptr};
    if (!s.info.IsObject()) {
        s.info = AMFValue::Object({{"level", AMFValue::String(level)}, {"code", AMFValue::String(code)}});
        if (!description.empty()) s.info.Set("description", AMFValue::String(description));
    }
    if (client_) client_->OnNetStatus(s);
}

// Closing comes first, so the old session's calls, streams and closed notice are dealt with while
// url_ still names it. Close leaves closing_ set, and Teardown clears only the connected flag, so
// both closing_ and the remaining flags are reset here.
void NetConnection::Restart(const std::string& url) {
    Close();
    ++generation_;
    closing_ = false;
    progressive_ = false;
    url_ = url;
    stateFlags = 0;
}

// The previous session ends just as it would with a real connect, but nothing is sent.
void NetConnection::ConnectRefused(const std::string& url) {
    Restart(url);
    Report(kConnectFailed, kError, "the movie's sandbox may not reach " + url);
}

// True means only that the attempt has started: success or refusal comes later, through Service.
// Each false return has already been reported to the client as a failed connect.
bool NetConnection::Connect(const std::string& url, const ConnectParameters& parameters) {
    Restart(url);
    if (StartsWithIgnoringCase(url, "rtmfp:")) return ConnectRtmfp(url, parameters);
    const Route route = ParseUrl(url);
    if (!route.ok || !factory_) {
        Report(kConnectFailed, kError, route.ok ? "no network" : route.why);
        return false;
    }
    // A proxy on the local network that the content's discovery zone finds stands in for the
    // server; without one the connection goes straight there, unless it must have a proxy.
    std::string host = route.host;
    uint16_t port = route.port;
    discoveredProxy_.clear();
    // A server on this machine is reached directly, without a search for a proxy.
    if (parameters.discoveryZone != ConnectParameters::kNoDiscoveryZone && !NamesThisMachine(route.host.c_str())) {
        RtmpTransportFactory::ProxyQuery query;
        query.host = route.host;
        query.uri = url;
        query.zone = parameters.discoveryZone;
        query.port = parameters.discoveryPort;
        // A negative wait selects the default: 250 ms when a proxy is required, 100 ms when one is
        // merely welcome.
        query.waitMs = parameters.discoveryWaitMs >= 0 ? parameters.discoveryWaitMs
                                                       : parameters.proxyRequired ? 250 : 100;
        std::string proxyHost;
        int32_t proxyPort = -1;
        if (factory_->discoverProxy && factory_->discoverProxy(query, &proxyHost, &proxyPort) && !proxyHost.empty()) {
            host = proxyHost;
            // An answer that names no port leaves the server's.
            if (proxyPort > 0 && proxyPort <= 65535) port = uint16_t(proxyPort);
            // Being non-empty, this also marks that host is a proxy, which is what the second
            // attempt below depends on.
            discoveredProxy_ = host + ":" + std::to_string(port);
        } else if (parameters.proxyRequired) {
            Report(kConnectFailed, kError, "no proxy answered on the local network");
            return false;
        }
    }
    // Builds the transport from the inside out: the socket, then a proxy, then the HTTP tunnel. An
    // rtmpt connection through a proxy is thus an RtmptTunnel over a ProxyTransport over a plain
    // socket. It is a lambda because a second attempt needs a fresh transport, the first having
    // been moved into io_.
    auto makeTransport = [&]() {
        std::unique_ptr<RtmpTransport> transport = factory_->CreateTransport(route.secure);
        connectedProxyType_ = route.tunnel ? "HTTP" : "none";
        std::string proxyHost;
        int32_t proxyPort = 0;
        // The settings are asked about the server's own host, even when a discovered proxy takes
        // its place as the address to connect to.
        const bool viaProxy = transport && ProxyAllowed(parameters.proxyType, route.tunnel) &&
                              ProxySettings::Shared().GetProxy(route.host, route.secure, &proxyHost, &proxyPort) &&
                              proxyPort > 0 && proxyPort <= 65535;
        // A secure connection's TLS is spoken with the server inside the proxy's tunnel (rtmpts
        // sends its requests in there too, as to the server itself); a plain one's proxy is a
        // layer of its own over the socket.
        bool proxyNamesServer = false;
        // If the factory gives no tunnelled transport, the direct one made above stays in use and
        // the recorded proxy type is unchanged.
        if (viaProxy && route.secure) {
            if (auto tunnelled = factory_->CreateTunnelledTransport(true, proxyHost, uint16_t(proxyPort))) {
                transport = std::move(tunnelled);
                connectedProxyType_ = "CONNECT";
            }
        } else if (viaProxy) {
            // A plain stream needs the proxy to open a CONNECT tunnel. The requests of an HTTP
            // tunnel can be forwarded as they are, provided they name the server, hence the
            // opposite flag for RtmptTunnel.
            transport = std::make_unique<ProxyTransport>(std::move(transport), proxyHost, uint16_t(proxyPort), !route.tunnel);
            if (!route.tunnel) connectedProxyType_ = "CONNECT";
            proxyNamesServer = route.tunnel;
        }
        if (transport && route.tunnel) {
            transport = std::make_unique<RtmptTunnel>(std::move(transport),
                                                      RtmptTunnel::HostHeader(route.host, route.port, route.secure),
                                                      proxyNamesServer);
        }
        return transport;
    };
    std::unique_ptr<RtmpTransport> transport = makeTransport();
    if (!transport) {
        Report(kConnectFailed, kError, "no transport");
        return false;
    }
    io_ = std::make_unique<NetConnectionIO>(std::move(transport), scheduler_, WakeCallback());
    // Only two encodings are used from here on: 3 for any request of 3 or more, and 0 for the
    // rest, so a request of 1 becomes 0.
    objectEncoding_ = parameters.objectEncoding >= 3 ? 3 : 0;
    // Teardown unbinds this channel, so each socket connection binds it again. Stream 0 is the
    // connection itself, as HandleMessage also treats it.
    control_.Bind(this, nullptr, kCommandWeight, 2);
    control_.streamId = 0;
    std::unique_ptr<RtmpMessage> message = ConnectCommand(route.app, route.tcUrl, parameters);
    if (!message) {
        io_.reset();
        Report(kConnectFailed, kError, "connect arguments too large");
        return false;
    }
    // Queued before the start, so the connect command is already waiting when the transport opens.
    control_.QueueMessage(message.release());
    awaitingConnect_ = true;
    bool started = io_->Start(host, port, GetTime());
    if (!started && !discoveredProxy_.empty()) {
        // The discovered proxy cannot be reached: straight to the server after all.
        discoveredProxy_.clear();
        if (std::unique_ptr<RtmpTransport> direct = makeTransport()) {
            // The new network side shares scheduler_, where the connect command was queued, so the
            // command is not queued a second time.
            io_ = std::make_unique<NetConnectionIO>(std::move(direct), scheduler_, WakeCallback());
            started = io_->Start(route.host, route.port, GetTime());
        }
    }
    if (!started) {
        io_.reset();
        awaitingConnect_ = false;
        Report(kConnectFailed, kError, "the connection could not be started");
        return false;
    }
    return true;
}

// Made for the network threads. It wakes both kinds of listener: a thread blocked in
// WaitForEvents, through the flag and the condition, and the owner, through wake_. It holds a bare
// pointer to this connection, so the network sides must be closed before the connection goes.
std::function<void()> NetConnection::WakeCallback() {
    return [this] {
        {
            std::lock_guard<std::mutex> hold(wakeLock_);
            // Set under the lock, so a wake cannot slip in between a waiter's check of the flag
            // and its sleep. The lock is released before wake_ runs, which may therefore take it
            // again.
            woken_ = true;
        }
        wakeSignal_.notify_all();
        if (wake_) wake_();
    };
}

std::unique_ptr<RtmpMessage> NetConnection::ConnectCommand(const std::string& app, const std::string& tcUrl,
                                                           const ConnectParameters& parameters) {
    // The connect command: transaction 1 by custom, the command object, the script's arguments.
    AMFValue object = AMFValue::Object({
        {"app", AMFValue::String(app)},
        {"flashVer", AMFValue::String(parameters.clientVersion)},
        {"swfUrl", AMFValue::String(parameters.swfUrl)},
        {"tcUrl", AMFValue::String(tcUrl)},
        {"fpad", AMFValue::Boolean(false)},
        {"capabilities", AMFValue::Number(parameters.capabilities)},
        {"audioCodecs", AMFValue::Number(parameters.audioCodecs)},
        {"videoCodecs", AMFValue::Number(parameters.videoCodecs)},
        {"videoFunction", AMFValue::Number(parameters.videoFunction)},
        {"pageUrl", AMFValue::String(parameters.pageUrl)},
        {"objectEncoding", AMFValue::Number(objectEncoding_)},
    });
    // Kept apart from pending_: HandleCommand recognises the answer to the connect by this number.
    connectTransaction_ = NextCallId();
    std::vector<AMFValue> values{object};
    values.insert(values.end(), parameters.arguments.begin(), parameters.arguments.end());
    // On the wire the name and the transaction come first, then the command object, then the
    // script's arguments.
    std::vector<uint8_t> body = EncodeMessageValues(
        {AMFValue::String("connect"), AMFValue::Number(connectTransaction_)}, false);
    std::vector<uint8_t> rest = EncodeMessageValues(values, false);
    body.insert(body.end(), rest.begin(), rest.end());
    // These bytes are appended as they are, so they must already be in the older format, like the
    // rest of the body.
    body.insert(body.end(), parameters.encodedArguments.begin(), parameters.encodedArguments.end());
    // The connect itself always travels in the older format: the server learns the encoding
    // from it.
    auto message = std::make_unique<RtmpMessage>(uint32_t(body.size()));
    message->SetType(kRtmpCommand);
    // A null result tells both connect paths that the arguments are too large.
    if (body.size() > kRtmpMaxMessageLength || !message->Append(body.data(), uint32_t(body.size()))) return nullptr;
    message->SetTimestamp(0);
    return message;
}

bool NetConnection::ConnectRtmfp(const std::string& url, const ConnectParameters& parameters) {
    objectEncoding_ = parameters.objectEncoding >= 3 ? 3 : 0;
    // The bare scheme, exactly six characters, means there is no server. No connect command is
    // sent and no reply awaited then; a success status event in Service marks the connection as
    // connected instead.
    const bool serverless = url.size() == 6 && StartsWithIgnoringCase(url, "rtmfp:");
    std::string host;
    uint16_t port = 0;
    std::unique_ptr<RtmpMessage> connect;
    if (!serverless) {
        UrlResolution u;
        u.Set(url);
        // Kept in 32 bits until the range has been checked, and only then narrowed.
        const int32_t wanted = u.port > 0 ? u.port : 1935;
        if (u.kind != UrlResolution::kRtmp || u.authority.empty() || wanted > 65535) {
            Report(kConnectFailed, kError, "not an RTMFP server URL");
            return false;
        }
        host = u.authority;
        if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
        port = uint16_t(wanted);
        std::string app = u.path;
        while (!app.empty() && (app.front() == '/' || app.front() == '\\')) app.erase(0, 1);
        connect = ConnectCommand(app, url, parameters);
        if (!connect) {
            Report(kConnectFailed, kError, "connect arguments too large");
            return false;
        }
    }
    rtmfp_ = std::make_unique<RtmfpConnectionIO>(WakeCallback(), &scheduler_);
    rtmfp_->SetRelay(parameters.relay, parameters.clientVersion);
    // The connection's own messages count their time from the connect, which goes at 0.
    const uint32_t timeBase = GetTime();
    if (connect) {
        connect->SetTimestamp(timeBase);
        rtmfp_->Send(std::move(connect));
        awaitingConnect_ = true;
    }
    if (!rtmfp_->Start(host, port, url, timeBase)) {
        // Undoes the half-made connection before the report, so a client that reacts by connecting
        // again starts from nothing.
        rtmfp_.reset();
        awaitingConnect_ = false;
        Report(kConnectFailed, kError, "the connection could not be started");
        return false;
    }
    return true;
}

void NetConnection::SendPeerInfo() {
    if (!rtmfp_) return;
    NetworkInterfaces interfaces;
    // The null fills the place of the command object, and the addresses follow as one string each.
    // Transaction 0 asks for no answer.
    std::vector<AMFValue> values{AMFValue::Null()};
    for (const std::string& address : rtmfp_->PeerInfoAddresses(interfaces)) values.push_back(AMFValue::String(address));
    Send(MakeRtmpCommand("setPeerInfo", 0, values, objectEncoding_ >= 3));
}

// Connected in name only: neither io_ nor rtmfp_ is created. progressive_ records this, so that a
// later Close still has something to end and reports it.
void NetConnection::ConnectNull() {
    Close();
    ++generation_;
    url_ = "null";
    progressive_ = true;
    closing_ = false;
    stateFlags = kConnectedFlag;
    Report(kConnectSuccess, kStatus, {});
}

// Callers raise generation_ before coming here. The network side and the connected flag go first,
// and the handlers are called after that, so a handler that tries a new call finds the connection
// closed. Each collection is swapped out before it is walked, so handlers may add or remove
// entries meanwhile.
void NetConnection::Teardown() {
    if (io_) {
        // Saved before io_ goes, so BytesIn and BytesOut keep answering after the close.
        bytesIn_ = io_->BytesIn();
        bytesOut_ = io_->BytesOut();
        io_->Close();
        io_.reset();
    }
    if (rtmfp_) {
        rtmfp_->Close();
        rtmfp_.reset();
    }
    control_.Unbind();
    control_.Clear();
    scheduler_.Reset();
    awaitingConnect_ = false;
    // The other flags stay as they are until Restart clears them.
    stateFlags &= ~uint32_t(kConnectedFlag);
    // Calls still waiting learn that no answer comes.
    std::map<uint32_t, ReplyHandler> pending;
    pending.swap(pending_);
    for (auto& [id, handler] : pending) {
        // A made-up error reply with no values. Its handler sees a false result, just as it would
        // for an error from the server.
        RtmpCommand none;
        none.name = "_error";
        none.transactionId = id;
        if (handler) handler(false, none, {});
    }
    // The ids die with the connection: a stream told here is not told again by a later close.
    peerSubscribers_.clear();
    std::map<uint32_t, RtmpStreamHandler*> streams;
    streams.swap(streams_);
    for (auto& [id, handler] : streams)
        if (handler) handler->HandleConnectionClosed();
    std::vector<SharedObjectLink*> shared;
    shared.swap(sharedObjects_);
    for (SharedObjectLink* link : shared) link->ConnectionClosing();
}

// Null and duplicate links are ignored. The links are not owned: one that goes away before the
// connection must remove itself first, while one told of the closing has already been dropped from
// the list.
void NetConnection::AddSharedObject(SharedObjectLink* link) {
    if (link && std::find(sharedObjects_.begin(), sharedObjects_.end(), link) == sharedObjects_.end())
        sharedObjects_.push_back(link);
}

void NetConnection::RemoveSharedObject(SharedObjectLink* link) {
    sharedObjects_.erase(std::remove(sharedObjects_.begin(), sharedObjects_.end(), link), sharedObjects_.end());
}

// Returns whether there was a socket connection to notify; one over RTMFP only restarts its relay
// and gives false.
bool NetConnection::OnNetworkChange(const std::function<bool(const std::string& address)>& hasAddress) {
    // An RTMFP connection's relay allocates again from the new network.
    if (rtmfp_) rtmfp_->Connection().RestartRelay();
    if (!io_) return false;
    Report(kConnectNetworkChange, kStatus, {});
    // The report may have closed the connection.
    if (!io_ || !io_->IsOpen()) return true;
    const std::string local = io_->LocalAddress();
    // When the local address is unknown, or there is no way to check it, the connection is left
    // standing.
    if (!local.empty() && hasAddress && !hasAddress(local)) io_->Fail("the local address " + local + " went away");
    return true;
}

// The connected state is read before Teardown clears it. Only a session that was connected gets
// the closed notice; an attempt still waiting for its answer ends without one, and so does a
// second Close.
void NetConnection::Close() {
    const bool wasConnected = IsConnected();
    const bool had = HasNetworkSide() || progressive_;
    ++generation_;
    closing_ = true;
    Teardown();
    progressive_ = false;
    if (had && wasConnected) Report(kConnectClosed, kStatus, {});
}

// Returns whether a wake came, false meaning that the time ran out. The flag is consumed here, so
// a wake that arrived before the wait ends it at once.
bool NetConnection::WaitForEvents(int32_t timeoutMs) {
    std::unique_lock<std::mutex> hold(wakeLock_);
    wakeSignal_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [this] { return woken_; });
    const bool was = woken_;
    woken_ = false;
    return was;
}

// Held until the next Service instead of being reported at once. life must belong to whatever owns
// the stream: once it has expired the status is dropped, and a default-made weak pointer counts as
// expired.
void NetConnection::QueueStreamStatus(const std::string& code, const std::string& level, RtmpStreamHandler* stream,
                                      std::weak_ptr<void> life) {
    queuedStreamStatuses_.push_back({code, level, stream, std::move(life)});
}

void NetConnection::DeliverStreamStatuses() {
    std::vector<QueuedStreamStatus> queued;
    // Swapped out first, so a status queued by the client during delivery waits for the next
    // Service.
    queued.swap(queuedStreamStatuses_);
    for (QueuedStreamStatus& q : queued) {
        if (q.life.expired() || !client_) continue;
        Status s{q.code, q.level, {}, AMFValue::Object({{"level", AMFValue::String(q.level)},
                                                        {"code", AMFValue::String(q.code)}}), q.stream};
        client_->OnNetStatus(s);
    }
}

void NetConnection::Service() {
    {
        std::lock_guard<std::mutex> hold(wakeLock_);
        // Cleared before the events are taken. A wake that comes while they are being handled then
        // stays set, and the next wait returns at once; clearing it afterwards could lose that
        // wake.
        woken_ = false;
    }
    // Delivered ahead of the check below, so these statuses arrive even when the connection has no
    // network side.
    DeliverStreamStatuses();
    if (!HasNetworkSide()) return;
    // Any handler below may close or reconnect. The events already taken belong to the session of
    // this number, and the loops drop the rest once it changes.
    const uint32_t generation = generation_;
    std::deque<NetConnectionIO::Event> events = io_ ? io_->TakeEvents() : rtmfp_->TakeEvents();
    if (rtmfp_) {
        // Events of groups that closed have lost their target and go nowhere.
        for (const RtmfpGroupEvent& e : rtmfp_->TakeGroupEvents()) {
            if (generation != generation_) return;
            if (e.target && client_) client_->OnGroupEvent(e);
        }
    }
    for (NetConnectionIO::Event& e : events) {
        if (generation != generation_) return;
        switch (e.kind) {
            case NetConnectionIO::Event::kOpen:
                break;
            case NetConnectionIO::Event::kMessage:
                HandleMessage(std::move(e.message));
                break;
            case NetConnectionIO::Event::kStatus:
                if (e.why == kConnectSuccess) {
                    // Set before the report, so a client told of success finds the connection
                    // connected and its peer flows requested.
                    stateFlags |= kConnectedFlag;
                    OpenPeerStreams();
                }
                Report(e.why, e.level, {});
                break;
            case NetConnectionIO::Event::kSendPeerInfo:
                SendPeerInfo();
                break;
            case NetConnectionIO::Event::kPeerSubscriber:
                AnswerPeerSubscribers();
                break;
            case NetConnectionIO::Event::kFault: {
                // Read before Teardown clears the flag. A fault is reported as a failure, and a
                // session that had been connected gets the closed notice as well.
                const bool wasConnected = IsConnected();
                ++generation_;
                Teardown();
                Report(kConnectFailed, kError, e.why);
                if (wasConnected) Report(kConnectClosed, kStatus, {});
                return;
            }
            case NetConnectionIO::Event::kClosed: {
                const bool wasConnected = IsConnected();
                // An orderly end counts as a failure only while the connect is unanswered. After a
                // success it is a plain close.
                const bool waited = awaitingConnect_;
                ++generation_;
                Teardown();
                if (wasConnected) Report(kConnectClosed, kStatus, {});
                else if (waited) Report(kConnectFailed, kError, "the server closed the connection");
                return;
            }
        }
    }
}

// True means the message was accepted, not that it has arrived. It is stamped with the
// connection's clock here, whatever time it had before; one that is refused is destroyed.
bool NetConnection::Send(std::unique_ptr<RtmpMessage> message) {
    if (!message || !HasNetworkSide()) return false;
    message->SetTimestamp(GetTime());
    if (rtmfp_) {
        rtmfp_->Send(std::move(message));
        return true;
    }
    control_.QueueMessage(message.release());
    return true;
}

void NetConnection::WakeWriter(ChunkQueue* queue) {
    // The queue has to be awake before the writer is pumped, as the scheduler passes over idle
    // queues.
    if (queue) scheduler_.Wake(queue);
    if (io_) io_->Pump();
    if (rtmfp_) rtmfp_->Connection().Kick();
}

bool NetConnection::OpenPeerStream(uint32_t streamId, const std::string& peerId) {
    if (!rtmfp_) return false;
    // Remembered even when the flow cannot open yet: OpenPeerStreams tries again once the
    // connection stands, so a false result before then does not lose the request.
    peerSubscribers_[streamId] = peerId;
    // A running loop is not yet a standing connection: before the server's session opens,
    // no one could introduce the far peer, and the flow would wait for it for good.
    return IsConnected() && rtmfp_->IsRunning() && rtmfp_->Connection().OpenStreamFlowAsync(streamId, peerId);
}

// Runs when the connection has just succeeded, and tells each attached stream whether its flow
// could be opened.
void NetConnection::OpenPeerStreams() {
    // A flow already open stays as it is.
    for (const auto& [id, peerId] : peerSubscribers_) {
        if (!rtmfp_ || !rtmfp_->IsRunning()) continue;
        const bool opened = rtmfp_->Connection().OpenStreamFlowAsync(id, peerId);
        auto it = streams_.find(id);
        if (it != streams_.end() && it->second) it->second->HandlePeerSideOpened(opened);
    }
}

bool NetConnection::PublishGroupStream(uint32_t streamId, const std::string& name) {
    // PublishStreamName answers zero for success, and so does PlayStreamName below.
    return rtmfp_ && rtmfp_->IsRunning() && rtmfp_->Connection().PublishStreamName(streamId, name) == 0;
}

void NetConnection::UnpublishGroupStream(uint32_t streamId) {
    if (rtmfp_ && rtmfp_->IsRunning()) rtmfp_->Connection().UnpublishStream(streamId);
}

bool NetConnection::PlayGroupStream(uint32_t streamId, const std::string* name) {
    return rtmfp_ && rtmfp_->IsRunning() && rtmfp_->Connection().PlayStreamName(streamId, name) == 0;
}

void NetConnection::SetMulticastParameter(uint32_t streamId, int32_t index, double value) {
    if (rtmfp_ && rtmfp_->IsRunning()) rtmfp_->Connection().SetMulticastParameter(streamId, index, value);
}

double NetConnection::GetMulticastParameter(uint32_t streamId, int32_t index) {
    return rtmfp_ && rtmfp_->IsRunning() ? rtmfp_->Connection().GetMulticastParameter(streamId, index) : 0;
}

bool NetConnection::MulticastInfo(uint32_t streamId, double out[19]) {
    // Zeroed first, so a caller reads zeros when there is no running RTMFP side.
    for (int i = 0; i < 19; ++i) out[i] = 0;
    return rtmfp_ && rtmfp_->IsRunning() && rtmfp_->Connection().MulticastInfo(streamId, out);
}

uint32_t NetConnection::GroupNeighborCount(uint32_t streamId) {
    if (!rtmfp_ || !rtmfp_->IsRunning()) return 0;
    const int32_t count = rtmfp_->Connection().GroupNeighborCount(streamId);
    // A negative count becomes 0; converted directly, -1 would read as 4294967295.
    return count > 0 ? static_cast<uint32_t>(count) : 0;
}

bool NetConnection::StreamFlowMeters(uint32_t streamId, double* smoothedRtt, double delivered[2]) {
    *smoothedRtt = 0;
    // Without a running RTMFP side these stay at -1, which sets "no figure" apart from a measured
    // zero.
    delivered[0] = delivered[1] = -1;
    return rtmfp_ && rtmfp_->IsRunning() && rtmfp_->Connection().StreamFlowMeters(streamId, smoothedRtt, delivered);
}

int32_t NetConnection::PeerStreamCount() const { return rtmfp_ ? rtmfp_->Connection().PeerStreamCount() : 0; }

bool NetConnection::PeerStreamClosed(uint32_t streamId) const {
    return rtmfp_ && rtmfp_->Connection().IsStreamClosed(streamId);
}

// Each waiting subscriber is offered to peerStreams_, which may supply a stream for it. It is
// bound to its stream id if one was supplied and to 0 if not, so nobody is left without an answer.
// The shared pointers in the copied list keep the entries alive meanwhile.
void NetConnection::AnswerPeerSubscribers() {
    if (!rtmfp_) return;
    std::vector<std::shared_ptr<RtmfpPendingSubscriber>> waiting = rtmfp_->PendingSubscribers();
    // The list keeps the newest first: the oldest is answered first.
    for (auto it = waiting.rbegin(); it != waiting.rend() && rtmfp_; ++it) {
        const std::shared_ptr<RtmfpPendingSubscriber>& entry = *it;
        // An id one of the connection's streams has already would mix the two streams' messages.
        RtmpStreamHandler* stream = nullptr;
        if (!entry->gone && entry->streamId != 0 && peerStreams_ && !streams_.count(entry->streamId))
            stream = peerStreams_(entry->streamId, entry->peerId);
        // Attached before the bind, so messages on that id find their handler.
        if (stream) AttachStream(entry->streamId, stream);
        rtmfp_->Connection().BindPeerSubscriber(stream ? entry->streamId : 0, entry);
    }
}

uint32_t NetConnection::Call(const std::string& name, ReplyHandler handler, const std::vector<AMFValue>& arguments) {
    std::vector<uint8_t> bytes = EncodeMessageValues(arguments, objectEncoding_ >= 3);
    return CallEncoded(name, std::move(handler), bytes.data(), bytes.size());
}

// The argument bytes must already be in the connection's encoding, as Call makes them. A call
// without a handler goes out with transaction 0 and returns 0 even when it was sent, so zero means
// failure only where a handler was given.
uint32_t NetConnection::CallEncoded(const std::string& name, ReplyHandler handler, const uint8_t* arguments,
                                    size_t length) {
    if (!HasNetworkSide() || !IsConnected()) return 0;
    const uint32_t id = handler ? NextCallId() : 0;
    if (!Send(MakeRtmpCommandBytes(name, id, AMFValue::Null(), arguments, length, objectEncoding_ >= 3))) return 0;
    // Stored only after the send was accepted, so a refused call leaves no handler behind.
    if (handler) pending_[id] = std::move(handler);
    return id;
}

// Reserves an id and sends nothing; the caller puts the id into a message of its own.
uint32_t NetConnection::AddPendingCall(ReplyHandler handler) {
    const uint32_t id = NextCallId();
    pending_[id] = std::move(handler);
    return id;
}

void NetConnection::AnswerServerCall(double transactionId, bool found, const AMFValue& result, uint32_t generation) {
    // Transaction 0 means that the server wants no answer. The generation is that of the session
    // the call came in on, so an answer finished after a reconnect is not sent to the new server.
    if (transactionId == 0 || generation != generation_ || !IsConnected()) return;
    Send(MakeCallAnswer(transactionId, found, result, objectEncoding_ >= 3));
}

bool NetConnection::AnswerPendingCall(const RtmpCommand& reply, const Unanswered& unanswered) {
    if (reply.transactionId < 1 || reply.transactionId > 0xFFFFFFFF) return false;
    auto it = pending_.find(uint32_t(reply.transactionId));
    if (it == pending_.end()) return false;
    // Taken out of the table before it runs, so the handler may make new calls or close the
    // connection, and a repeated reply finds nothing to answer.
    ReplyHandler handler = std::move(it->second);
    pending_.erase(it);
    if (handler) handler(reply.name == "_result", reply, unanswered);
    return true;
}

// When false is returned, done is never called. Otherwise it runs once the answer comes, or with
// false and 0 if the connection ends first.
bool NetConnection::CreateStream(std::function<void(bool ok, uint32_t streamId)> done) {
    return Call("createStream",
                [done](bool isResult, const RtmpCommand& reply, const Unanswered&) {
                    const AMFValue* id = reply.Argument(0);
                    // An id of 0 is refused because it stands for the connection itself.
                    const bool ok = isResult && id && id->IsNumber() && id->number >= 1 && id->number <= 0xFFFFFFFE;
                    done(ok, ok ? uint32_t(id->number) : 0);
                },
                {}) != 0;
}

// A second handler for the same id replaces the first. Handlers are not owned, so a stream must
// detach before it is destroyed.
void NetConnection::AttachStream(uint32_t streamId, RtmpStreamHandler* handler) { streams_[streamId] = handler; }

void NetConnection::DetachStream(uint32_t streamId) {
    streams_.erase(streamId);
    // Forgetting the peer as well keeps OpenPeerStreams from opening a flow for a stream that is
    // gone.
    peerSubscribers_.erase(streamId);
    if (rtmfp_) rtmfp_->CloseStream(streamId);
}

void NetConnection::ResetStreamTimes(uint32_t streamId) {
    if (io_) io_->ResetStreamTimes(streamId);
}

// On a socket this goes out as a protocol control message, ahead of the queued ones; over RTMFP it
// takes the ordinary path. With neither it is dropped.
void NetConnection::SendUserControl(const uint8_t* bytes, uint32_t length) {
    if (io_) io_->SendControl(MakeUserControlBytes(bytes, length));
    else if (rtmfp_) rtmfp_->Send(MakeUserControlBytes(bytes, length));
}

void NetConnection::SendUserControl(uint16_t event, uint32_t streamId, int64_t second) {
    if (io_) io_->SendControl(MakeUserControl(event, streamId, second));
    else if (rtmfp_) rtmfp_->Send(MakeUserControl(event, streamId, second));
}

// The pointer leads into pending_ and holds only until that call is answered, removed or swept
// away by Teardown.
NetConnection::ReplyHandler* NetConnection::FindPendingCall(uint32_t transactionId) {
    auto it = pending_.find(transactionId);
    return it == pending_.end() ? nullptr : &it->second;
}

bool NetConnection::RemovePendingCall(uint32_t transactionId) { return pending_.erase(transactionId) > 0; }

// Sorts by type before stream: user control and shared object messages go their own ways, other
// messages with a stream id go to that stream, and what is left on stream 0 has to be a command.
// Messages for a stream that is not attached are dropped.
void NetConnection::HandleMessage(std::unique_ptr<RtmpMessage> message) {
    const uint8_t type = message->Type();
    if (type == kRtmpUserControl) {
        // Stream events name their stream in the payload.
        if (message->DataSize() < 6) return;
        // A two-byte event type comes before the four-byte stream id, hence the minimum of six: 00
        // 00 00 00 00 01 is event 0 for stream 1.
        const uint32_t id = ReadBe32(message->Payload() + 2);
        auto it = streams_.find(id);
        if (it != streams_.end() && it->second) it->second->HandleStreamMessage(std::move(message));
        return;
    }
    if (type == kRtmpSharedObject || type == kRtmpSharedObjectAmf3) {
        if (client_) client_->OnSharedObjectMessage(*message);
        return;
    }
    if (message->StreamId() != 0) {
        auto it = streams_.find(message->StreamId());
        if (it != streams_.end() && it->second) it->second->HandleStreamMessage(std::move(message));
        return;
    }
    if (type != kRtmpCommand && type != kRtmpCommandAmf3) return;
    RtmpCommand command;
    std::string why;
    if (!ParseRtmpCommand(*message, &command, &why)) {
        // A command that cannot be read breaks the conversation: its reply would be lost.
        ++generation_;
        const bool wasConnected = IsConnected();
        Teardown();
        Report(kConnectFailed, kError, "an unreadable command: " + why);
        if (wasConnected) Report(kConnectClosed, kStatus, {});
        return;
    }
    HandleCommand(command);
}

void NetConnection::HandleConnectReply(const RtmpCommand& command) {
    awaitingConnect_ = false;
    const AMFValue* info = command.Info();
    const bool isResult = command.name == "_result";
    std::string code = info ? info->GetString("code") : std::string();
    std::string level = info ? info->GetString("level") : std::string();
    const std::string description = info ? info->GetString("description") : std::string();
    // A result without a code counts as success too, while a result carrying some other code is
    // treated as a refusal.
    if (isResult && (code.empty() || code == kConnectSuccess)) {
        // A server's stream may serve seeks from what it buffered (the stream's inBufferSeek
        // decides); the server is told of the new position, and one that does not know the
        // command goes on sending from where it was, which such a seek wants.
        stateFlags |= kConnectedFlag | kInBufferSeekFlag;
        if (rtmfp_) {
            rtmfp_->OnConnected();
            OpenPeerStreams();
        }
        // A server that cuts what it buffered at a play2 switch and tells of the transition
        // says so in the capabilities of its answer; only then may a stream hold back what is
        // past the switch point for it (with any other it would wait there for good).
        const AMFValue* properties = command.values.empty() ? nullptr : &command.values[0];
        const AMFValue* capabilities = properties && properties->IsObject() ? properties->Get("capabilities") : nullptr;
        // The range check keeps negative numbers, NaN and values from 2^32 up away from the cast,
        // whose result would be undefined for them.
        if (capabilities && capabilities->IsNumber() && capabilities->number >= 0 && capabilities->number < 4294967296.0 &&
            (static_cast<uint32_t>(capabilities->number) & kServerSwitchCapability))
            stateFlags |= kSwitchPointFlag;
        Report(kConnectSuccess, level.empty() ? kStatus : level, description, info ? *info : AMFValue());
        return;
    }
    // Refused: the server's notice, then the end of the connection.
    if (code.empty()) code = kConnectRejected;
    if (level.empty()) level = kError;
    // Raised ahead of Teardown, so the event loop in Service stops once this returns.
    ++generation_;
    Teardown();
    Report(code, level, description, info ? *info : AMFValue());
    Report(kConnectClosed, kStatus, {});
}

void NetConnection::HandleCommand(const RtmpCommand& command) {
    const std::string& name = command.name;
    if (name == "_result" || name == "_error") {
        // Only the answer to the outstanding connect goes this way. A later reply with the same
        // number looks in pending_ instead, where the connect was never entered.
        if (awaitingConnect_ && command.transactionId == connectTransaction_) return HandleConnectReply(command);
        AnswerPendingCall(command);
        return;
    }
    if (name == "onStatus") {
        const AMFValue* info = command.Info();
        if (!info) return;
        const std::string code = info->GetString("code");
        // The server saw this end's address change: the other sessions should hear from it.
        if (rtmfp_ && code == "NetConnection.AddressChange.Notify") rtmfp_->Connection().PingSessions();
        Report(code, info->GetString("level"), info->GetString("description"), *info);
        return;
    }
    if (name == "close") {
        // The server ends the session.
        Close();
        return;
    }
    // Any other name is a call from the server; a reply, if one is wanted, goes back through
    // AnswerServerCall.
    if (client_) client_->OnServerCall(command);
}
