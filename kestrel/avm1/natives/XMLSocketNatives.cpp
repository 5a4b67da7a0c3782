// The XMLSocket class: a text connection over TCP whose messages end with a zero byte. connect
// starts the platform's connection; onConnect tells its outcome (a failure only once the
// object's time-out has passed), onData each message (the prototype's onData makes it an XML
// document for onXML), and onClose the peer's close. send queues text plus a zero byte.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/KestrelString.h"
#include "core/TextEncoding.h"
#include "host/PlatformText.h"
#include "kestrel/avm1/ScriptLoads.h"
#include "kestrel/avm1/natives/NativeFunctions.h"
#include "kestrel/avm1/natives/NativeSupport.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/ScriptThread.h"

namespace avm1 {

std::string SocketMessageText(const std::string& bytes, int32_t version, bool useCodepage) {
    if (version < 6) return bytes;
    const auto b0 = bytes.size() >= 2 ? uint8_t(bytes[0]) : 0, b1 = bytes.size() >= 2 ? uint8_t(bytes[1]) : 0;
    const bool big = b0 == 0xFE && b1 == 0xFF, little = b0 == 0xFF && b1 == 0xFE;
    if (!big && !little) {
        if (!useCodepage) return bytes;
        char* utf8 = SystemCodePageToUTF8Dup(bytes.c_str(), version, true);
        std::string text = utf8 ? utf8 : "";
        StrFree(utf8);
        return text;
    }
    std::vector<uint16_t> units;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
        const auto hi = uint8_t(bytes[big ? i : i + 1]), lo = uint8_t(bytes[big ? i + 1 : i]);
        units.push_back(uint16_t(hi << 8 | lo));
    }
    std::string out(units.size() * 3 + 1, '\0');
    const int32_t n = UTF16ToUTF8N(units.data(), int32_t(units.size()), out.data(), int32_t(out.size()));
    out.resize(n > 0 ? size_t(n) : 0);
    return out;
}

namespace {

using namespace natives;

// The console warning of a port above 65535.
constexpr int32_t kMsgBadPort = 38;
constexpr uint32_t kDefaultConnectTimeoutMs = 20000;
constexpr uint32_t kMinConnectTimeoutMs = 250;
constexpr uint32_t kMaxConnectTimeoutMs = 600000;

uint64_t SocketClockMs() {
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// A connect in progress: when it counts as failed, and whether a failure came before that.
struct ConnectDeadline {
    uint64_t deadline = 0;
    bool failureSeen = false;
};

struct XMLSocketPeer;

// The listener the platform tells; its events wait for the next delivery and then reach the
// object, if it is still there and still on the same connection.
class SocketEvents final : public XMLSocketListener {
public:
    SocketEvents(std::function<void(ScriptLoads::Event)> post, WeakHandleRef object,
                 uint64_t serial)
        : post_(std::move(post)), object_(std::move(object)), serial_(serial) {}
    void OnSocketConnect(bool connected) override;
    void OnSocketMessage(const std::string& bytes) override;
    void OnSocketClose() override;

private:
    void Post(std::function<void(Interpreter&, ScriptObject*, XMLSocketPeer&)> event);
    std::function<void(ScriptLoads::Event)> post_;
    WeakHandleRef object_;
    uint64_t serial_;
};

struct XMLSocketPeer : NativePeer {
    std::unique_ptr<XMLSocketChannel> channel;
    // Tells the events of this connection from those of an earlier one.
    uint64_t serial = 0;
    std::shared_ptr<ConnectDeadline> pending;
    int32_t version = 0;
};

XMLSocketPeer* SocketPeerOf(ScriptObject* o) { return o ? dynamic_cast<XMLSocketPeer*>(o->GetNativePeer()) : nullptr; }

// onConnect for a connect in progress: a success at once, a failure only once the deadline
// passed (before that it is noted, and the time-out reports it).
void DeliverOnConnect(Interpreter& in, ScriptObject* o, XMLSocketPeer& peer, bool success) {
    std::shared_ptr<ConnectDeadline> pending = peer.pending;
    if (!pending) return;
    if (!success && !pending->failureSeen) {
        pending->failureSeen = true;
        return;
    }
    peer.pending.reset();
    in.CallHandler(o, "onConnect", {ScriptAtom::Boolean(success)}, peer.version);
}

void SocketEvents::Post(std::function<void(Interpreter&, ScriptObject*, XMLSocketPeer&)> event) {
    WeakHandleRef object = object_;
    const uint64_t serial = serial_;
    post_([object, serial, event](Interpreter& in) {
        ScriptObject* o = object.Live();
        XMLSocketPeer* peer = SocketPeerOf(o);
        if (peer && peer->serial == serial) event(in, o, *peer);
    });
}

void SocketEvents::OnSocketConnect(bool connected) {
    Post([connected](Interpreter& in, ScriptObject* o, XMLSocketPeer& peer) {
        if (!connected) peer.channel.reset();
        DeliverOnConnect(in, o, peer, connected);
    });
}

void SocketEvents::OnSocketMessage(const std::string& bytes) {
    Post([bytes](Interpreter& in, ScriptObject* o, XMLSocketPeer& peer) {
        const std::string text = SocketMessageText(bytes, peer.version, in.useCodepage);
        in.CallHandler(o, "onData", {ScriptAtom::Utf8(text.c_str(), peer.version)}, peer.version);
    });
}

void SocketEvents::OnSocketClose() {
    Post([](Interpreter& in, ScriptObject* o, XMLSocketPeer& peer) {
        peer.channel.reset();
        in.CallHandler(o, "onClose", {}, peer.version);
    });
}

// The host of a URL ("" for none, as for file: URLs).
std::string SocketUrlHost(const std::string& url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) return "";
    const size_t start = scheme + 3;
    size_t end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (size_t at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
    if (!authority.empty() && authority[0] == '[')
        return authority.substr(1,
                                authority.find(']') == std::string::npos ? std::string::npos : authority.find(']') - 1);
    return authority.substr(0, authority.find(':'));
}

// The connect time-out: the object's "timeout", kept within 250 ms and 10 minutes; 20 s
// without one.
uint32_t SocketConnectTimeout(Interpreter& in, ScriptObject* o) {
    ScriptAtom v;
    if (!in.GetMember(o, in.Name("timeout"), &v)) return kDefaultConnectTimeoutMs;
    const double d = in.ToNumber(v);
    // As an unsigned 32-bit number: negative values wrap to large ones.
    const uint32_t ms = std::isfinite(d) ? uint32_t(int64_t(std::trunc(std::fmod(d, 4294967296.0)))) : 0;
    return std::clamp(ms, kMinConnectTimeoutMs, kMaxConnectTimeoutMs);
}

ScriptAtom XMLSocketConnect(NativeCall& c) {
    if (c.args.size() != 2) return ScriptAtom::Boolean(false);
    ScriptObject* self = c.interp.ToObject(c.thisValue);
    if (!self) return ScriptAtom::Boolean(false);
    XMLSocketPeer* peer = SocketPeerOf(self);
    // While the sandbox weighs a connect, the object keeps it and takes no other.
    const bool awaiting = peer && peer->channel && peer->channel->AwaitingPermission();
    if (peer && !awaiting) {
        // An earlier connection goes quietly.
        peer->channel.reset();
        ++peer->serial;
    }
    // Only a port above the range is refused here; any other, a missing one (0) or a negative
    // one among them, fails as a connect to nothing does: at the deadline.
    const int32_t portNumber = TruncInt32(c.interp.ToNumber(c.Arg(1)));
    if (portNumber > 65535) {
        c.interp.Message(kMsgBadPort,
                         "Warning: the port of an XMLSocket connect is above 65535: " + std::to_string(portNumber));
        return ScriptAtom::Boolean(false);
    }
    if (awaiting) return ScriptAtom::Boolean(false);
    if (!peer && (self->GetNativePeer() || self->Kind() != ObjectKind::kPlain)) return ScriptAtom::Boolean(false);
    if (!peer) {
        auto* made = NewPeer<XMLSocketPeer>(c.interp.Heap());
        peer = made;
        self->SetKind(ObjectKind::kXMLSocket);
        self->SetNativePeer(made);
    }
    // The socket's own movie judges the connect and gives the default host, also when another
    // movie's code calls it; an object made outside any movie's sandbox goes by the running code.
    std::shared_ptr<const SecurityContext> context = self->SecurityContextRef();
    if (!context) {
        ScriptThread* running = c.interp.RunningTimeline();
        if (running && running->movie) context = running->movie->securityContext;
    }
    std::string host;
    if (!c.Arg(0).IsUndefined() && !c.Arg(0).IsNull()) host = c.interp.ToUtf8(c.Arg(0));
    // No host: the movie's own.
    if (host.empty() && context) host = SocketUrlHost(context->GetURL().url);
    ScriptLoads* loads = c.interp.Clips() ? c.interp.Clips()->Loads() : nullptr;
    if (host.empty() || !loads || !loads->connectSocket) return ScriptAtom::Boolean(false);
    peer->version = c.interp.Version();
    auto listener = std::make_shared<SocketEvents>(loads->Poster(), self->GetWeakHandle(), peer->serial);
    // A movie that may not reach the host at all is told at once, and no deadline waits; one
    // that cannot start otherwise fails at the deadline.
    bool refused = false;
    std::unique_ptr<XMLSocketChannel> channel = loads->connectSocket(context.get(), host, portNumber, listener, &refused);
    if (refused) return ScriptAtom::Boolean(false);
    // A connect already waiting keeps its deadline.
    if (!peer->pending) {
        peer->pending = std::make_shared<ConnectDeadline>();
        peer->pending->deadline = SocketClockMs() + SocketConnectTimeout(c.interp, self);
        std::weak_ptr<ConnectDeadline> pending = peer->pending;
        WeakHandleRef object = self->GetWeakHandle();
        loads->AddTicker([pending, object](Interpreter& in) {
            std::shared_ptr<ConnectDeadline> p = pending.lock();
            ScriptObject* o = object.Live();
            XMLSocketPeer* peer = SocketPeerOf(o);
            if (!p || !peer || peer->pending != p) return false;
            if (SocketClockMs() <= p->deadline) return true;
            // Too late: a connect still running is given up.
            p->failureSeen = true;
            if (peer->channel && !peer->channel->Connected()) peer->channel.reset();
            DeliverOnConnect(in, o, *peer, false);
            return false;
        });
    }
    peer->channel = std::move(channel);
    return ScriptAtom::Boolean(true);
}

ScriptAtom XMLSocketSend(NativeCall& c) {
    XMLSocketPeer* peer = SocketPeerOf(c.interp.ToObject(c.thisValue));
    // The channel keeps nothing for a connection that does not stand yet, unless it is being
    // made to a known address.
    if (!peer || !peer->channel) return ScriptAtom();
    // Text goes in the system code page when a movie of version 6 or later asks for it; a
    // value that does not convert ends the message there.
    const bool codePage = c.interp.Version() >= 6 && c.interp.useCodepage;
    std::string bytes;
    for (const ScriptAtom& a : c.args) {
        const std::string text = c.interp.ToUtf8(a);
        if (!codePage) {
            bytes += text;
            continue;
        }
        char* converted = text.empty() ? nullptr : PlatformConvertToSystemEncoding(text.c_str(), true);
        if (!text.empty() && (!converted || !*converted)) {
            StrFree(converted);
            break;
        }
        if (converted) bytes += converted;
        StrFree(converted);
    }
    bytes.push_back('\0');
    peer->channel->Send(bytes);
    return ScriptAtom();
}

ScriptAtom XMLSocketClose(NativeCall& c) {
    // Quietly: no onClose; a connect still running fails at its deadline.
    if (XMLSocketPeer* peer = SocketPeerOf(c.interp.ToObject(c.thisValue))) peer->channel.reset();
    return ScriptAtom();
}

}  // namespace

namespace natives {

// connect (0), send (1) and close (2).
ScriptAtom XMLSocketNativeProc(NativeCall& c) {
    constexpr NativeProc kProcs[] = {&XMLSocketConnect, &XMLSocketSend, &XMLSocketClose};
    const int32_t index = MethodIndex(c);
    return index >= 0 && index < int32_t(std::size(kProcs)) ? kProcs[index](c) : ScriptAtom();
}

void InstallXMLSocket(Interpreter& in) {
    ScriptObject* proto = in.NewObject();
    Class(
        in, "XMLSocket", proto,
        [](NativeCall& c) {
            ScriptObject* o = FilledObject(c);
            if (o && c.interp.Version() >= 10)
                o->SetMemberByName("timeout", ScriptAtom::Int(int32_t(kDefaultConnectTimeoutMs)));
            return ScriptAtom();
        },
        false);
    SetNatives(in, proto, 400, "connect,send,close", 0, kHidden);
    // Each message becomes an XML document for onXML.
    Method(in, proto, "onData", [](NativeCall& c) {
        ScriptObject* self = c.interp.ToObject(c.thisValue);
        ScriptObject* xml = c.interp.GetMemberUtf8(c.interp.Global(), "XML").AsObject();
        if (!self || !xml) return ScriptAtom();
        ScriptAtom doc = c.interp.Construct(xml, {c.Arg(0)});
        c.interp.CallMethodByName(self, "onXML", c.thisValue, {doc});
        return ScriptAtom();
    });
    Method(in, proto, "getTimeout", [](NativeCall& c) {
        ScriptObject* self = c.interp.ToObject(c.thisValue);
        return self ? c.interp.GetMemberUtf8(self, "timeout") : ScriptAtom();
    });
    Method(in, proto, "setTimeout", [](NativeCall& c) {
        if (ScriptObject* self = c.interp.ToObject(c.thisValue)) c.interp.SetMemberByName(self, "timeout", c.Arg(0));
        return ScriptAtom();
    });
}

}  // namespace natives

}  // namespace avm1
