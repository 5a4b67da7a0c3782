// NetConnection and NetStream of ActionScript 1 and 2 over the stream engine. connect(null)
// makes the connection that plays files, connect(url) one to a streaming server; onStatus gets
// the information objects ("NetConnection.Connect.Success", "NetStream.Play.Start", ...);
// call(name, responder, ...) hands the answer to the responder's onResult (or onStatus for an
// error). A NetStream plays, pauses, seeks and closes, setBufferTime sets its buffer, time and
// bufferLength follow the engine, and the stream's data messages call the stream object's own
// methods (onMetaData, onCuePoint, ...). Everything the connection and stream report reaches
// the scripts with the next delivery of events, never inside a running script.
#include "kestrel/avm1/natives/NetStreamNatives.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/avm1/ScriptLoads.h"
#include "kestrel/avm1/natives/Amf0Values.h"
#include "kestrel/avm1/natives/CameraNatives.h"
#include "kestrel/avm1/natives/MicrophoneNatives.h"
#include "kestrel/avm1/natives/NativeFunctions.h"
#include "kestrel/avm1/natives/NativeSupport.h"
#include "kestrel/avm1/natives/RemotingGateway.h"
#include "kestrel/avm1/natives/SharedObjectNatives.h"
#include "kestrel/avm1/natives/Avm1SharedObject.h"
#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/netstream/NetStreamRoster.h"
#include "kestrel/net/rtmp/AMFByteStream.h"
#include "kestrel/net/rtmp/AMFValueReader.h"
#include "kestrel/net/rtmp/AMFValueWriter.h"
#include "kestrel/net/rtmp/NetConnection.h"
#include "kestrel/net/rtmfp/RtmfpGroupSpecifier.h"
#include "kestrel/net/rtmp/RtmfpPeerName.h"
#include "kestrel/net/security/SecurityContext.h"
#include "kestrel/player/CameraInstance.h"
#include "kestrel/player/Capabilities.h"
#include "kestrel/player/PlatformGlobals.h"
#include "kestrel/player/PlayerNetStreamHost.h"
#include "kestrel/player/PlayerNetStreams.h"
#include "kestrel/player/SettingsDialogManager.h"
#include "kestrel/player/StreamSoundOutput.h"
#include "kestrel/player/StreamVideoOutput.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/ScriptThread.h"

namespace avm1 {

namespace {

using namespace natives;

using Post = std::function<void(ScriptLoads::Event)>;

// Indexes of the classes' procedures beyond their prototypes' methods.
constexpr int32_t kInitIndex = 200;
constexpr int32_t kStreamIdIndex = 201;
constexpr int32_t kStreamCommandIndex = 202;
constexpr int32_t kCheckPolicyFileIndex = 5;
constexpr int32_t kGetInfoIndex = 343;
constexpr int32_t kMaxPauseBufferTimeIndex = 400;
// The read-only properties' getters: time to decodedFrames in a row, then the two codecs.
constexpr int32_t kFirstGetterIndex = 300;
constexpr int32_t kLastGetterIndex = 307;
constexpr int32_t kVideoCodecIndex = 311;
constexpr int32_t kAudioCodecIndex = 313;
constexpr int32_t kBackBufferTimeIndex = 450;

// The connection's values as the interpreter's, through the older object format both read.
AtomVector AtomsOf(Interpreter& in, const std::vector<AMFValue>& values) {
    AMFByteStream out;
    AMFValueWriter writer(out);
    for (const AMFValue& v : values) writer.WriteAmf0(v);
    AtomVector atoms;
    if (out.Failed()) return atoms;
    std::vector<uint8_t> bytes = out.Release();
    amf0::ReadValues(in, bytes.data(), bytes.size(), &atoms);
    return atoms;
}

std::vector<AMFValue> AmfValuesOf(ArgList args) {
    std::vector<uint8_t> bytes;
    amf0::WriteValues(args, &bytes);
    AMFByteStream in(bytes.data(), bytes.size());
    std::vector<AMFValue> values;
    AMFValueReader(in).ReadAllAmf0(&values);
    return values;
}

// What the connection's reports are posted with: the object they go to, while it lives.
struct Reporter {
    Post post;
    WeakHandleRef object;
    int32_t version = 0;
    // For the answers the engine waits for.
    std::function<bool(ScriptLoads::Event)> now;

    void Call(const std::string& name, std::vector<AMFValue> values) const { Call(name, std::move(values), {}); }
    // The same, and `answered` learns (once the call ran, or at once when the object went)
    // whether the object had the handler and what it returned.
    void Call(const std::string& name, std::vector<AMFValue> values, NetStreamClient::CallAnswer answered) const {
        if (!post) {
            if (answered) answered(false, AMFValue::Undefined());
            return;
        }
        post([object = object, version = version, name, values = std::move(values),
              answered = std::move(answered)](Interpreter& in) {
            ScriptObject* o = object.Live();
            if (!o) {
                if (answered) answered(false, AMFValue::Undefined());
                return;
            }
            AtomVector atoms = AtomsOf(in, values);
            if (!answered) {
                in.CallHandler(o, name.c_str(), ArgList(atoms), version);
                return;
            }
            ScriptAtom handler;
            const bool found =
                in.GetMember(o, in.Name(name), &handler) && handler.AsObject() && handler.AsObject()->IsFunction();
            ScriptAtom result;
            if (found) in.CallHandler(o, name.c_str(), ArgList(atoms), version, &result);
            std::vector<AMFValue> value = AmfValuesOf(ArgList(&result, 1));
            answered(found, value.empty() ? AMFValue::Undefined() : value[0]);
        });
    }
    // The same, and when the object has no such handler, the call goes to `otherwise`'s
    // object instead.
    void CallOrPass(const std::string& name, std::vector<AMFValue> values, const Reporter& otherwise) const {
        if (!post) return;
        post([object = object, other = otherwise.object, version = version, name,
              values = std::move(values)](Interpreter& in) {
            ScriptObject* o = object.Live();
            if (!o) return;
            AtomVector atoms = AtomsOf(in, values);
            ScriptAtom handler;
            const bool has = in.GetMember(o, in.Name(name), &handler) && handler.AsObject() &&
                             handler.AsObject()->IsFunction();
            ScriptObject* to = has ? o : (other ? other->Live() : nullptr);
            if (to) in.CallHandler(to, name.c_str(), ArgList(atoms), version);
        });
    }
};

bool StartsNoCase(const std::string& text, const char* prefix) {
    for (size_t i = 0; prefix[i]; ++i)
        if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

bool IsErrorLevel(const std::string& level) {
    if (level.size() != 5) return false;
    for (size_t i = 0; i < 5; ++i)
        if (std::tolower(static_cast<unsigned char>(level[i])) != "error"[i]) return false;
    return true;
}

struct ConnectionPeer final : NativePeer, NetConnection::Client {
    ~ConnectionPeer() override { Drop(); }
    void OwnerGone(ScriptObject*) override { Drop(); }
    void Trace(corvex::GC* gc) const override {
        for (const auto& [id, r] : responders) r.Trace(gc);
        for (const ScriptObjectRef& s : peerStreams) s.Trace(gc);
    }
    void Drop() {
        responders.clear();
        peerStreams.clear();
        gateway.reset();
        if (!connection) return;
        connection->SetPeerStreamFactory({});
        connection->SetClient(nullptr);
        connection->Close();
        if (std::shared_ptr<PlayerNetStreams> s = streams.lock()) s->RemoveConnection(connection.get());
        connection.reset();
    }
    void OnNetStatus(const NetConnection::Status& status) override { reporter.Call("onStatus", {status.info}); }
    RtmpStreamHandler* MakePeerStream(uint32_t streamId, const std::string& farPeerId);
    void OnServerCall(const RtmpCommand& command) override {
        std::vector<AMFValue> args(command.values.begin() + (command.values.empty() ? 0 : 1), command.values.end());
        NetStreamClient::CallAnswer answered;
        if (command.transactionId != 0 && connection) {
            // Answered on the connection the call came on, when that still stands.
            answered = [weak = std::weak_ptr<NetConnection>(connection), id = command.transactionId,
                        generation = connection->CallGeneration()](bool found, const AMFValue& result) {
                if (std::shared_ptr<NetConnection> c = weak.lock()) c->AnswerServerCall(id, found, result, generation);
            };
        }
        reporter.Call(command.name, std::move(args), std::move(answered));
    }
    // For the remote shared objects connected through this connection, in order with the
    // other reports.
    void OnSharedObjectMessage(const RtmpMessage& message) override {
        if (!reporter.post || !connection) return;
        std::shared_ptr<RtmpMessage> copy(message.Clone());
        if (!copy) return;
        reporter.post([copy, weak = std::weak_ptr<NetConnection>(connection), who = requester,
                       uri = uri](Interpreter& in) {
            if (std::shared_ptr<NetConnection> c = weak.lock())
                SharedObjectsOf(in).DispatchMessage(*copy, c.get(), who, uri, false);
        });
    }

    // Shared with the streams made on it, whose engine names it until they go.
    std::shared_ptr<NetConnection> connection;
    // Instead, for a connection to an HTTP gateway.
    std::shared_ptr<RemotingGateway> gateway;
    std::weak_ptr<PlayerNetStreams> streams;
    Reporter reporter;
    std::string uri;
    // Whose the shared objects connected through this connection are: the connecting movie's.
    StorageRequester requester;
    // The responders of the calls waiting for an answer, by transaction id.
    std::map<uint32_t, ScriptObjectRef> responders;
    // The streams made for far subscribers, kept while the connection lives and their play
    // lasts: no script holds one before a publisher's onPeerConnect is handed it.
    std::vector<ScriptObjectRef> peerStreams;
};

struct StreamPeer final : NativePeer, NetStreamClient {
    ~StreamPeer() override { Drop(); }
    void OwnerGone(ScriptObject*) override { Drop(); }
    void Drop() {
        if (!stream) return;
        if (std::shared_ptr<PlayerNetStreams> s = streams.lock()) s->RemoveStream(stream.get());
        stream->SetMediaSink(nullptr);
        video->SetStream(nullptr);
        if (sound) sound->SetStream(nullptr);
        video->SetAudioSink(nullptr);
        // The engine goes before its host and its connection.
        stream.reset();
        sound.reset();
        host.reset();
        connection.reset();
    }
    void OnNetStreamStatus(const std::string& code, const std::string& level, const std::string& description,
                           const AMFValue& details) override {
        // An error the stream's own onStatus does not take is the connection's to hear.
        if (IsErrorLevel(level))
            reporter.CallOrPass("onStatus", {NetStream::StatusInfo(code, level, description, details)},
                                connectionReporter);
        else
            reporter.Call("onStatus", {NetStream::StatusInfo(code, level, description, details)});
        if (stream && stream->IsPeerStream() &&
            (code == "NetStream.Play.Stop" || code == "NetStream.Play.StreamNotFound" ||
             code == "NetStream.Play.Failed"))
            LeaveConnection();
    }
    // A far subscriber's stream whose play ended: its connection keeps it no longer (once the
    // report above reached it), and it goes when no script holds it.
    void LeaveConnection();
    void OnClientCall(const std::string& name, const std::vector<AMFValue>& args, uint32_t) override {
        reporter.Call(name, args);
    }
    void OnServerCall(const std::string& name, const std::vector<AMFValue>& args, CallAnswer answer) override {
        reporter.Call(name, args, std::move(answer));
    }
    // A far subscriber asks to play what this stream publishes to peers: the stream object's
    // onPeerConnect, handed the subscriber's stream object, lets it in unless it answers false.
    bool OnPeerConnect(NetStream* subscriber) override {
        auto* far = subscriber ? dynamic_cast<StreamPeer*>(subscriber->Client()) : nullptr;
        bool allow = true;
        if (reporter.now)
            reporter.now([&](Interpreter& in) {
                ScriptObject* o = reporter.object.Live();
                if (!o) return;
                ScriptObject* farObject = far ? far->reporter.object.Live() : nullptr;
                ScriptAtom arg = farObject ? ScriptAtom::Object(farObject) : ScriptAtom::Null();
                ScriptAtom answer;
                bool found = false;
                in.CallHandler(o, "onPeerConnect", ArgList(&arg, 1), reporter.version, &answer, &found);
                if (found && answer.IsBoolean()) allow = in.ToBoolean(answer);
            });
        return allow;
    }

    std::shared_ptr<NetConnection> connection;
    std::weak_ptr<PlayerNetStreams> streams;
    std::unique_ptr<PlayerNetStreamHost> host;
    std::unique_ptr<NetStream> stream;
    std::shared_ptr<StreamVideoOutput> video = std::make_shared<StreamVideoOutput>();
    std::unique_ptr<StreamSoundOutput> sound;
    Reporter reporter;
    // The connection object's, for the errors the stream does not handle.
    Reporter connectionReporter;
    bool checkPolicyFile = false;
    // The stream names a group that reaches other peers: usable only while the user allows
    // peer-assisted networking for `groupAsker`, its movie's sandbox.
    bool peerAssisted = false;
    std::weak_ptr<SecurityContext> groupAsker;
    // The responders of the stream's calls waiting for their answer, by a number of the
    // stream's own (the call id is the connection's, taken when the call goes).
    std::map<uint32_t, ScriptObjectRef> responders;
    uint32_t nextResponder = 1;
    void Trace(corvex::GC* gc) const override {
        for (const auto& [n, r] : responders) r.Trace(gc);
    }
    // What hands the answer of a call on the stream to `responder`'s onResult (or onStatus).
    NetConnection::ReplyHandler ReplyTo(ScriptObject* responder);
};

NetConnection::ReplyHandler StreamPeer::ReplyTo(ScriptObject* responder) {
    const uint32_t n = nextResponder++;
    responders[n] = responder;
    Stored();
    return [object = reporter.object, post = reporter.post, version = reporter.version, n](
               bool isResult, const RtmpCommand& answer, const NetConnection::Unanswered& unanswered) {
        if (!post) return;
        const AMFValue value = answer.values.size() > 1 ? answer.values[1] : AMFValue::Undefined();
        post([object, n, isResult, value, version, unanswered](Interpreter& in) {
            ScriptObject* o = object.Live();
            auto* peer = o ? dynamic_cast<StreamPeer*>(o->GetNativePeer()) : nullptr;
            if (!peer) return;
            auto it = peer->responders.find(n);
            if (it == peer->responders.end()) return;
            // Held until its answer ran.
            ScriptObjectRef held = it->second;
            peer->responders.erase(it);
            AtomVector atoms = AtomsOf(in, {value});
            bool found = false;
            in.CallHandler(held.get(), isResult ? "onResult" : "onStatus", ArgList(atoms), version, nullptr, &found);
            if (!found && !isResult && unanswered) unanswered();
        });
    };
}

void StreamPeer::LeaveConnection() {
    if (!reporter.post || !connection) return;
    reporter.post([object = reporter.object, weak = std::weak_ptr<NetConnection>(connection)](Interpreter&) {
        std::shared_ptr<NetConnection> c = weak.lock();
        auto* holder = c ? dynamic_cast<ConnectionPeer*>(c->GetClient()) : nullptr;
        ScriptObject* o = object.Live();
        if (!holder || !o) return;
        std::erase_if(holder->peerStreams, [o](const ScriptObjectRef& s) { return s.get() == o; });
    });
}

// Whether the movie of a group stream may use peer-assisted networking: the answer of the
// settings manager, which asks the user (once) when `mayPrompt` and nothing is known yet.
int32_t PeerToPeerAnswer(const StreamPeer& peer, bool mayPrompt) {
    std::shared_ptr<PlayerNetStreams> streams = peer.streams.lock();
    return SettingsDialogManager::PeerToPeerAnswer(streams ? streams->Player() : nullptr, peer.groupAsker.lock().get(),
                                                   mayPrompt);
}

// A group stream whose movie may not use peer-assisted networking is not usable: every
// command of the stream but its close throws the player's Error 2154. False when it threw.
bool UsableStream(NativeCall& c, const StreamPeer* peer) {
    if (!peer || !peer->stream || !peer->peerAssisted) return true;
    if (PeerToPeerAnswer(*peer, true) == SettingsDialogManager::kAllowed) {
        // A yes the stream has not looked at yet: it joins before its command runs.
        peer->stream->JoinGroup(true);
        return true;
    }
    ScriptAtom error;
    if (ScriptObject* ctor = c.interp.GetMemberUtf8(c.interp.Global(), "Error").AsObject())
        error = c.interp.Construct(
            ctor, {ScriptAtom::Utf8("Error #2154: The NetStream Object is invalid. This may be due to a failed "
                                    "NetConnection.")});
    c.interp.Throw(error);
    return false;
}

template <class Peer> Peer* PeerOf(const ScriptAtom& value) {
    ScriptObject* o = value.AsObject();
    return o ? dynamic_cast<Peer*>(o->GetNativePeer()) : nullptr;
}

// A new array of the stream objects of those engine streams that belong to the movie's
// streams (others, and those whose object went, are left out), in order.
ScriptAtom StreamObjects(NativeCall& c, const std::vector<NetStream*>& streams) {
    // Rooted: making the array may collect, and nothing else holds these objects strongly.
    AtomVector objects;
    for (NetStream* s : streams) {
        auto* peer = s ? dynamic_cast<StreamPeer*>(s->Client()) : nullptr;
        if (ScriptObject* o = peer ? peer->reporter.object.Live() : nullptr) objects.push_back(ScriptAtom::Object(o));
    }
    return ScriptAtom::Object(c.interp.NewArray(ArgList(objects.data(), objects.size())));
}

Reporter ReporterFor(NativeCall& c, ScriptObject* self) {
    ScriptLoads* loads = c.interp.Clips() ? c.interp.Clips()->Loads() : nullptr;
    return Reporter{loads ? loads->Poster() : Post(), self->GetWeakHandle(), c.interp.Version(),
                    loads ? loads->Caller() : std::function<bool(ScriptLoads::Event)>()};
}

// A far subscriber that reached the connection gets a stream object of the movie's, made as
// new NetStream(connection) is, which waits among the connection's unconnected peer streams
// until its play names what a publisher publishes to peers.
RtmpStreamHandler* ConnectionPeer::MakePeerStream(uint32_t streamId, const std::string& farPeerId) {
    NetStream* made = nullptr;
    if (!reporter.now || !connection) return nullptr;
    reporter.now([&](Interpreter& in) {
        ScriptObject* self = reporter.object.Live();
        ScriptAtom ctor;
        if (!self || !in.GetMember(in.Global(), in.Name("NetStream"), &ctor) || !ctor.AsObject()) return;
        const ScriptAtom stream = in.Construct(ctor.AsObject(), {ScriptAtom::Object(self)});
        StreamPeer* peer = PeerOf<StreamPeer>(stream);
        if (!peer || !peer->stream || peer->connection != connection) return;
        peer->stream->BecomePeerStream(streamId, farPeerId);
        peerStreams.emplace_back(stream.AsObject());
        made = peer->stream.get();
    });
    return made;
}

CorePlayer* PlayerOf(NativeCall& c) {
    ScriptLoads* loads = c.interp.Clips() ? c.interp.Clips()->Loads() : nullptr;
    return loads ? loads->streamPlayer : nullptr;
}

ScriptAtom Connect(NativeCall& c) {
    ScriptObject* self = c.interp.ToObject(c.thisValue);
    ConnectionPeer* peer = PeerOf<ConnectionPeer>(c.thisValue);
    if (!self || !peer) return ScriptAtom::Boolean(false);
    const ScriptAtom& target = c.Arg(0);
    const bool progressive = target.IsNull() || target.IsUndefined() || c.interp.ToUtf8(target) == "null";
    const std::string url = progressive ? std::string("null") : c.interp.ToUtf8(target);
    // A gateway keeps no connection: the calls of each frame are posted to it.
    if (!progressive && (StartsNoCase(url, "http:") || StartsNoCase(url, "https:"))) {
        peer->Drop();
        peer->uri = url;
        peer->reporter = ReporterFor(c, self);
        peer->gateway = RemotingGateway::Make(c.interp, url, self);
        return ScriptAtom::Boolean(true);
    }
    if (!progressive && url.rfind("rtmp", 0) != 0 && !StartsNoCase(url, "rtmfp:")) return ScriptAtom::Boolean(false);
    std::shared_ptr<PlayerNetStreams> streams = PlayerNetStreams::Of(PlayerOf(c));
    peer->reporter = ReporterFor(c, self);
    // The engine stays the same across connects, since the streams made on it name it.
    if (!peer->connection || peer->streams.lock() != streams) {
        peer->Drop();
        peer->connection = PlayerNetStreams::NewConnection(streams, peer);
        if (peer->connection)
            peer->connection->SetPeerStreamFactory([peer](uint32_t streamId, const std::string& farPeerId) {
                return peer->MakePeerStream(streamId, farPeerId);
            });
    }
    peer->streams = streams;
    peer->uri = url;
    peer->requester = StorageRequester();
    RunningStorageRequester(c, &peer->requester);
    peer->responders.clear();
    if (progressive) {
        if (streams) streams->AddConnection(peer->connection.get());
        peer->connection->ConnectNull();
        return ScriptAtom::Boolean(true);
    }
    ScriptThread* timeline = c.interp.RunningTimeline();
    ScriptPlayer* movie = timeline ? timeline->movie : nullptr;
    if (streams && !streams->MayConnect(movie, url)) {
        peer->connection->ConnectRefused(url);
        return ScriptAtom::Boolean(false);
    }
    NetConnection::ConnectParameters p;
    p.clientVersion = CapabilitiesRecord().version;
    if (movie) p.swfUrl = movie->url;
    ScriptAtom proxyType;
    if (ScriptObject* o = c.thisValue.AsObject(); o && c.interp.GetMember(o, c.interp.Name("proxyType"), &proxyType) &&
                                                  !proxyType.IsUndefined() && !proxyType.IsNull())
        p.proxyType = c.interp.ToUtf8(proxyType);
    p.arguments = AmfValuesOf(ArgList(c.args.size() > 1 ? &c.args[1] : nullptr, c.args.size() > 1 ? c.args.size() - 1 : 0));
    // Without a player nothing reaches a server.
    if (!streams || !peer->connection->Connect(url, p)) return ScriptAtom::Boolean(false);
    streams->AddConnection(peer->connection.get());
    return ScriptAtom::Boolean(true);
}

ScriptAtom Call(NativeCall& c) {
    ConnectionPeer* peer = PeerOf<ConnectionPeer>(c.thisValue);
    if (peer && peer->gateway && !c.args.empty()) {
        peer->gateway->Call(c.interp.ToUtf8(c.Arg(0)), c.Arg(1).AsObject(),
                            ArgList(c.args.size() > 2 ? &c.args[2] : nullptr, c.args.size() > 2 ? c.args.size() - 2 : 0));
        return ScriptAtom::Boolean(true);
    }
    if (!peer || !peer->connection || !peer->connection->IsConnected() || peer->connection->IsProgressive() ||
        c.args.empty())
        return ScriptAtom::Boolean(false);
    std::vector<AMFValue> args =
        AmfValuesOf(ArgList(c.args.size() > 2 ? &c.args[2] : nullptr, c.args.size() > 2 ? c.args.size() - 2 : 0));
    ScriptObject* responder = c.Arg(1).AsObject();
    NetConnection::ReplyHandler reply;
    auto id = std::make_shared<uint32_t>(0);
    if (responder) {
        Reporter r = peer->reporter;
        reply = [peer, id, post = r.post, version = r.version](bool isResult, const RtmpCommand& answer,
                                                               const NetConnection::Unanswered& unanswered) {
            auto it = peer->responders.find(*id);
            if (it == peer->responders.end() || !post) return;
            // The responder stays held until its answer ran.
            auto held = std::make_shared<ScriptObjectRef>(it->second.get());
            peer->responders.erase(it);
            const AMFValue value = answer.values.size() > 1 ? answer.values[1] : AMFValue::Undefined();
            post([held, isResult, value, version, unanswered](Interpreter& in) {
                AtomVector atoms = AtomsOf(in, {value});
                bool found = false;
                in.CallHandler(held->get(), isResult ? "onResult" : "onStatus", ArgList(atoms), version, nullptr,
                               &found);
                if (!found && !isResult && unanswered) unanswered();
            });
        };
    }
    *id = peer->connection->Call(c.interp.ToUtf8(c.Arg(0)), std::move(reply), args);
    if (responder && *id) peer->responders[*id] = responder;
    return ScriptAtom::Boolean(*id != 0 || !responder);
}

double Seconds(uint32_t ms) { return ms / 1000.0; }

ScriptAtom StreamCommand(NativeCall& c, const char* name, std::vector<AMFValue> args) {
    StreamPeer* peer = PeerOf<StreamPeer>(c.thisValue);
    if (!peer || !peer->stream || !UsableStream(c, peer)) return ScriptAtom();
    peer->stream->DispatchCommand(name, std::move(args));
    return ScriptAtom();
}

}  // namespace

// The times of play and seek come in milliseconds, as the prototype's methods pass them; the
// stream takes them in seconds.
ScriptAtom natives::NetStreamCommand(NativeCall& c) {
    if (c.args.size() < 2) return ScriptAtom();
    Interpreter& in = c.interp;
    const std::string name = in.ToUtf8(c.args[1]);
    std::vector<AMFValue> values = AmfValuesOf(c.args.Drop(3));
    // The stream knows its commands in any case: so must the conversion of their times.
    const std::string op = NetStream::SourceOperationName(name);
    const size_t timed = op == "play" ? 3 : op == "seek" ? 1 : 0;
    for (size_t i = op == "play" ? 1 : 0; i < timed && i < values.size(); ++i)
        if (values[i].IsNumber()) values[i] = AMFValue::Number(values[i].number / 1000);
    StreamPeer* peer = PeerOf<StreamPeer>(c.args[0]);
    if (!peer || !peer->stream || !UsableStream(c, peer)) return ScriptAtom();
    // A responder (the third argument) takes the answer of a call that goes to the server.
    ScriptObject* responder = c.args.size() > 2 ? c.args[2].AsObject() : nullptr;
    peer->stream->DispatchCommand(name, std::move(values), responder ? peer->ReplyTo(responder) : nullptr);
    return ScriptAtom();
}

namespace {

// getInfo(): the stream's meters and buffers now, as numbers; all 0 without a stream.
ScriptAtom StreamInfo(NativeCall& c) {
    StreamPeer* peer = PeerOf<StreamPeer>(c.thisValue);
    NetStream* s = peer ? peer->stream.get() : nullptr;
    struct Meter {
        const char* name;
        std::function<double(NetStream&)> read;
    };
    const Meter meters[] = {
        {"currentBytesPerSecond", [](NetStream& n) { return n.GetBytesPerSecond(0); }},
        {"byteCount", [](NetStream& n) { return n.GetByteCount(0); }},
        {"maxBytesPerSecond", [](NetStream& n) { return n.GetMaxBytesPerSecond(); }},
        {"audioBytesPerSecond", [](NetStream& n) { return n.GetBytesPerSecond(8); }},
        {"audioByteCount", [](NetStream& n) { return n.GetByteCount(8); }},
        {"videoBytesPerSecond", [](NetStream& n) { return n.GetBytesPerSecond(9); }},
        {"videoByteCount", [](NetStream& n) { return n.GetByteCount(9); }},
        {"dataBytesPerSecond", [](NetStream& n) { return n.GetBytesPerSecond(18); }},
        {"dataByteCount", [](NetStream& n) { return n.GetByteCount(18); }},
        {"droppedFrames", [](NetStream& n) { return n.GetDroppedFrames(); }},
        {"playbackBytesPerSecond", [](NetStream& n) { return n.GetPlaybackBytesPerSecond(); }},
        {"audioBufferByteLength", [](NetStream& n) { return n.GetBufferByteLength(0, true); }},
        {"videoBufferByteLength", [](NetStream& n) { return n.GetBufferByteLength(1, true); }},
        {"dataBufferByteLength", [](NetStream& n) { return n.GetBufferByteLength(2, true); }},
        {"audioBufferLength", [](NetStream& n) { return n.GetBufferLength(0, true); }},
        {"videoBufferLength", [](NetStream& n) { return n.GetBufferLength(1, true); }},
        {"dataBufferLength", [](NetStream& n) { return n.GetBufferLength(2, true); }},
        {"SRTT", [](NetStream& n) { return n.GetSmoothedRoundTripTime(); }},
        {"audioLossRate", [](NetStream& n) { return n.GetLossRate(kRtmpAudio); }},
        {"videoLossRate", [](NetStream& n) { return n.GetLossRate(kRtmpVideo); }},
    };
    ScriptObject* info = c.interp.NewObject();
    for (const Meter& m : meters)
        info->SetMemberByName(m.name, ScriptAtom::Number(s ? m.read(*s) : 0));
    return ScriptAtom::Object(info);
}

// A prototype method's call of the command procedure: the stream, the name, null, `values`.
ScriptAtom CallStreamCommand(NativeCall& c, const char* name, AtomVector values) {
    values.insert(values.begin(), {c.thisValue, ScriptAtom::Utf8(name), ScriptAtom::Null()});
    NativeCall call{c.interp, ScriptAtom(), ArgList(values.data(), values.size()), nullptr, false};
    return natives::NetStreamCommand(call);
}

// The group stream of `self` waits for the user's answer: with each delivery of events it looks
// again, and joins its group on a yes; on a no the connection tells the script
// "NetStream.Connect.Rejected" and the stream stays out of its group.
void AwaitGroupAnswer(NativeCall& c, ScriptObject* self) {
    ScriptLoads* loads = c.interp.Clips() ? c.interp.Clips()->Loads() : nullptr;
    if (!loads) return;
    loads->AddTicker([object = WeakHandleRef(self->GetWeakHandle())](Interpreter&) {
        ScriptObject* o = object.Live();
        auto* peer = o ? dynamic_cast<StreamPeer*>(o->GetNativePeer()) : nullptr;
        if (!peer || !peer->stream) return false;
        const int32_t answer = PeerToPeerAnswer(*peer, false);
        if (answer == SettingsDialogManager::kPending) return true;
        peer->stream->JoinGroup(answer == SettingsDialogManager::kAllowed);
        return false;
    });
}

// The stream of the connection `connectionArg` for `self`, a new object without a stream;
// `peerId`, when given, names the peers it plays from or publishes to.
void MakeStream(NativeCall& c, ScriptObject* self, const ScriptAtom& connectionArg, const ScriptAtom& peerId) {
    if (!self || self->GetNativePeer()) return;
    auto* peer = NewPeer<StreamPeer>(c.interp.Heap());
    peer->reporter = ReporterFor(c, self);
    ConnectionPeer* connection = PeerOf<ConnectionPeer>(connectionArg);
    std::shared_ptr<PlayerNetStreams> streams = connection ? connection->streams.lock() : nullptr;
    if (connection) peer->connectionReporter = connection->reporter;
    if (connection && connection->connection && streams) {
        peer->connection = connection->connection;
        peer->streams = streams;
        ScriptThread* t = c.interp.RunningTimeline();
        peer->host = std::make_unique<PlayerNetStreamHost>(streams, t ? t->movie : nullptr);
        peer->stream = std::make_unique<NetStream>(peer->connection.get(), peer->host.get(), peer);
        // new NetStream(connection, peerID): "directConnections", a group or a far peer.
        if (!peerId.IsUndefined() && !peerId.IsNull() && !PeerToPeerDisabled(streams->Player())) {
            const std::string peerName = c.interp.ToUtf8(peerId);
            // A group that reaches other peers joins only where the user allowed it: asked
            // now when nothing is known yet, the stream joins (or hears the no) once answered.
            int32_t answer = SettingsDialogManager::kAllowed;
            if (RtmfpPeerName::IsGroupSpecifierText(peerName) &&
                ValidateGroupSpecifier(peerName.c_str()) == kGroupSpecifierValid) {
                if (ScriptPlayer* movie = t ? t->movie : nullptr) {
                    movie->AssignSecurityContext();
                    peer->groupAsker = movie->securityContext;
                }
                peer->peerAssisted = true;
                answer = PeerToPeerAnswer(*peer, true);
            }
            peer->stream->SetPeerInfo(peerName, answer == SettingsDialogManager::kAllowed);
            if (answer == SettingsDialogManager::kPending)
                AwaitGroupAnswer(c, self);
            else if (answer != SettingsDialogManager::kAllowed)
                peer->stream->JoinGroup(false);
        }
        peer->sound = std::make_unique<StreamSoundOutput>(streams->Player());
        peer->video->SetAudioSink(peer->sound.get());
        peer->stream->SetMediaSink(peer->video.get());
        peer->video->SetStream(peer->stream.get());
        peer->sound->SetStream(peer->stream.get());
        peer->host->checkPolicyFile = peer->checkPolicyFile;
        streams->AddStream(peer->stream.get());
    }
    self->SetNativePeer(peer);
}

}  // namespace

namespace natives {

bool AttachNetStreamToVideo(ScriptObject* source, SObject* node) {
    StreamPeer* peer = source ? dynamic_cast<StreamPeer*>(source->GetNativePeer()) : nullptr;
    if (!peer || !node) return false;
    peer->video->Attach(node);
    return true;
}

NetConnection* NetConnectionOfObject(ScriptObject* object, std::string* uri) {
    ConnectionPeer* peer = object ? dynamic_cast<ConnectionPeer*>(object->GetNativePeer()) : nullptr;
    if (!peer || !peer->connection) return nullptr;
    if (uri) *uri = peer->uri;
    return peer->connection.get();
}

NetStream* NetStreamOfObject(ScriptObject* object) {
    StreamPeer* peer = object ? dynamic_cast<StreamPeer*>(object->GetNativePeer()) : nullptr;
    return peer ? peer->stream.get() : nullptr;
}

namespace {

ScriptAtom NonceAtom(NativeCall& c, bool near) {
    ConnectionPeer* peer = PeerOf<ConnectionPeer>(c.thisValue);
    std::string text;
    if (!peer || !peer->connection || !(near ? peer->connection->NearNonce(&text) : peer->connection->FarNonce(&text)))
        return ScriptAtom();
    return ScriptAtom::Utf8(text.c_str(), c.interp.Version());
}

ScriptAtom ConnectionAddHeader(NativeCall& c) {
    ConnectionPeer* peer = PeerOf<ConnectionPeer>(c.thisValue);
    if (!peer || !peer->gateway || c.args.empty()) return ScriptAtom();
    const ScriptAtom& value = c.Arg(2);
    peer->gateway->AddHeader(c.interp.ToUtf8(c.Arg(0)), c.interp.ToBoolean(c.Arg(1)),
                             c.args.size() > 2 && !value.IsUndefined() ? &value : nullptr);
    return ScriptAtom();
}

ScriptAtom ConnectionClose(NativeCall& c) {
    ConnectionPeer* peer = PeerOf<ConnectionPeer>(c.thisValue);
    // What a gateway's calls queued still goes.
    if (peer && peer->gateway) peer->gateway->Send();
    if (peer && peer->connection) peer->connection->Close();
    return ScriptAtom();
}

ScriptAtom ConnectionProxyType(NativeCall& c) {
    ConnectionPeer* peer = PeerOf<ConnectionPeer>(c.thisValue);
    if (!peer || !peer->connection || !peer->connection->IsConnected()) return ScriptAtom();
    return ScriptAtom::Utf8(peer->connection->ConnectedProxyType().c_str(), c.interp.Version());
}

ScriptAtom ConnectionUsingTLS(NativeCall& c) {
    ConnectionPeer* peer = PeerOf<ConnectionPeer>(c.thisValue);
    return peer ? ScriptAtom::Boolean(NetConnection::UriUsesTLS(peer->uri)) : ScriptAtom();
}

ScriptAtom ConnectionProtocol(NativeCall& c) {
    ConnectionPeer* peer = PeerOf<ConnectionPeer>(c.thisValue);
    return peer ? ScriptAtom::Utf8(NetConnection::UriProtocol(peer->uri).c_str(), c.interp.Version()) : ScriptAtom();
}

// A connection object gets its engine's record once.
void InitConnectionObject(Interpreter& in, ScriptObject* o) {
    if (o && !o->GetNativePeer()) o->SetNativePeer(NewPeer<ConnectionPeer>(in.Heap()));
}

}  // namespace

// The methods (0 to 3), the read-only properties' getters (4 to 6, 9 and 10) and the
// initialisation of a new connection object, given as the argument (200).
ScriptAtom NetConnectionNativeProc(NativeCall& c) {
    static constexpr NativeIndexEntry kEntries[] = {
        {0, Connect},
        {1, ConnectionClose},
        {2, Call},
        {3, ConnectionAddHeader},
        {4, ConnectionProxyType},
        {5, ConnectionUsingTLS},
        {6, ConnectionProtocol},
        {9, [](NativeCall& call) { return NonceAtom(call, true); }},
        {10, [](NativeCall& call) { return NonceAtom(call, false); }},
        {kInitIndex,
         [](NativeCall& call) {
             InitConnectionObject(call.interp, call.Arg(0).AsObject());
             return ScriptAtom();
         }},
    };
    return CallIndexed(c, kEntries);
}

void InstallNetConnection(Interpreter& in) {
    ScriptObject* proto = in.NewObject();
    Class(
        in, "NetConnection", proto,
        [](NativeCall& c) {
            InitConnectionObject(c.interp, FilledObject(c));
            return ScriptAtom();
        },
        false);
    SetNatives(in, proto, kNetConnectionClass, "connect,close,call,addHeader", 0, kHidden);
    SetNativeGetters(in, proto, kNetConnectionClass, "connectedProxyType,usingTLS,protocol", 4, kHidden);
    // The RTMFP server session's nonces; undefined unless such a connection runs connected.
    SetNativeGetters(in, proto, kNetConnectionClass, "nearNonce,farNonce", 9, kHidden);
    // The far subscribers' streams that wait for a publisher of the name they play.
    ProtoAccessor(
        in, proto, "unconnectedPeerStreams",
        [](NativeCall& c) {
            ConnectionPeer* peer = PeerOf<ConnectionPeer>(c.thisValue);
            std::vector<NetStream*> waiting;
            if (peer && peer->connection) waiting = NetStreamRoster::UnconnectedOf(peer->connection.get());
            return StreamObjects(c, waiting);
        },
        nullptr);
    ProtoAccessor(
        in, proto, "isConnected",
        [](NativeCall& c) {
            ConnectionPeer* peer = PeerOf<ConnectionPeer>(c.thisValue);
            return ScriptAtom::Boolean(peer && peer->connection && peer->connection->IsConnected());
        },
        nullptr);
    in.SetMemberByName(proto, "proxyType", ScriptAtom::Utf8("none", in.Version()));
    ProtoAccessor(
        in, proto, "uri",
        [](NativeCall& c) {
            ConnectionPeer* peer = PeerOf<ConnectionPeer>(c.thisValue);
            return peer && !peer->uri.empty() ? ScriptAtom::Utf8(peer->uri.c_str(), c.interp.Version()) : ScriptAtom();
        },
        nullptr);
}

namespace {

ScriptAtom StreamClose(NativeCall& c) {
    // As a command: the server ends what it plays or records, a publisher's peers are told.
    if (StreamPeer* peer = PeerOf<StreamPeer>(c.thisValue); peer && peer->stream)
        peer->stream->DispatchCommand("close", {});
    return ScriptAtom();
}

// What a publishing stream sends: a microphone's sound, a camera's pictures; anything else
// lets go of the one attached.
ScriptAtom StreamAttachAudio(NativeCall& c) {
    StreamPeer* peer = PeerOf<StreamPeer>(c.thisValue);
    if (!peer || !peer->stream || c.args.empty()) return ScriptAtom();
    if (MicrophoneInstance* instance = FindMicrophoneInstance(c.interp, c.Arg(0)))
        instance->AddStream(peer->stream.get());
    else
        peer->stream->AttachAudioSource(nullptr);
    return ScriptAtom();
}

ScriptAtom StreamAttachVideo(NativeCall& c) {
    StreamPeer* peer = PeerOf<StreamPeer>(c.thisValue);
    if (!peer || !peer->stream || c.args.empty()) return ScriptAtom();
    // A second argument asks for one picture (a snapshot of that many milliseconds).
    const int32_t snapshot =
        c.args.size() >= 2 && !c.Arg(1).IsUndefined() ? std::max(ScriptAtomToRoundedInt(c.interp, c.Arg(1)), -1) : -1;
    if (CameraInstance* camera = FindCameraInstance(c.interp, c.Arg(0)))
        camera->AddStream(peer->stream.get(), snapshot);
    else
        peer->stream->AttachVideoSource(nullptr);
    return ScriptAtom();
}

ScriptAtom StreamSend(NativeCall& c) {
    StreamPeer* peer = PeerOf<StreamPeer>(c.thisValue);
    if (!peer || !peer->stream || c.args.empty()) return ScriptAtom();
    peer->stream->SendData(c.interp.ToUtf8(c.Arg(0)),
                           AmfValuesOf(ArgList(c.args.size() > 1 ? &c.args[1] : nullptr, c.args.size() - 1)));
    return ScriptAtom();
}

ScriptAtom StreamSetBufferTime(NativeCall& c) {
    StreamPeer* peer = PeerOf<StreamPeer>(c.thisValue);
    // An object stands for its number (its valueOf).
    const double seconds = c.interp.ToNumber(c.Arg(0));
    if (peer && peer->stream) peer->stream->SetScriptBufferTime(seconds);
    return ScriptAtom();
}

// How long a paused server stream goes on buffering, and how much of what played is kept for
// seeking back: seconds, 0 without an engine.
ScriptAtom StreamBufferSeconds(NativeCall& c, uint32_t NetStream::*field, bool set) {
    StreamPeer* peer = PeerOf<StreamPeer>(c.thisValue);
    if (!set) return ScriptAtom::Number(peer && peer->stream ? Seconds((*peer->stream).*field) : 0);
    if (peer && peer->stream && !c.args.empty())
        (*peer->stream).*field = NetStream::WholeMilliseconds(c.interp.ToNumber(c.Arg(0)));
    return ScriptAtom();
}

// Whether the stream asks for a policy file before it loads; a stream object without an
// engine keeps the flag too.
ScriptAtom StreamCheckPolicyFile(NativeCall& c, bool set) {
    StreamPeer* peer = PeerOf<StreamPeer>(c.thisValue);
    if (!peer) return ScriptAtom();
    if (!set) return ScriptAtom::Boolean(peer->checkPolicyFile);
    if (!c.args.empty()) {
        peer->checkPolicyFile = c.interp.ToBoolean(c.Arg(0));
        if (peer->host) peer->host->checkPolicyFile = peer->checkPolicyFile;
    }
    return ScriptAtom();
}

// The id a script's createStream call was answered with, for its stream: (the stream object,
// the id). An id no server gives (not a number, below 1 or above 0xFFFFFFFE) changes nothing.
ScriptAtom StreamTakesServerId(NativeCall& c) {
    StreamPeer* peer = PeerOf<StreamPeer>(c.Arg(0));
    if (!peer || !peer->stream || c.args.size() < 2 || !c.Arg(1).IsNumeric()) return ScriptAtom();
    const double id = std::trunc(c.Arg(1).AsNumber());
    if (id >= 1 && id <= 4294967294.0) peer->stream->TakeServerStreamId(uint32_t(id));
    return ScriptAtom();
}

// The read-only properties, by index. Without an engine each reads 0, but the buffer's
// (bufferTime, bufferLength, liveDelay), which have nothing to tell and read undefined.
ScriptAtom StreamGetter(NativeCall& c, int32_t index) {
    StreamPeer* peer = PeerOf<StreamPeer>(c.thisValue);
    NetStream* s = peer ? peer->stream.get() : nullptr;
    if (!s) return index >= 302 && index <= 304 ? ScriptAtom() : ScriptAtom::Number(0);
    switch (index) {
        case 300:
            return ScriptAtom::Number(s->Time());
        case 301:
            return ScriptAtom::Number(s->CurrentFps());
        case 302:
            return ScriptAtom::Number(Seconds(s->BufferTimeMs()));
        case 303:
            return ScriptAtom::Number(Seconds(s->BufferLength()));
        case 304: {
            const double mixer = peer->sound ? peer->sound->QueuedMs() : 0;
            return ScriptAtom::Number(s->LiveDelayMs(mixer) / 1000.0);
        }
        case 305:
            return ScriptAtom::Number(s->BytesLoaded());
        case 306:
            return ScriptAtom::Number(s->BytesTotal());
        case 307:
            return ScriptAtom::Number(double(s->DecodedFrames()));
        case kVideoCodecIndex:
            return ScriptAtom::Number(double(s->VideoCodecWord()));
        default:
            return ScriptAtom::Number(double(s->AudioCodecWord()));
    }
}

}  // namespace

// The methods (0 to 4, getInfo 343), the read-only properties (300 to 307, 311, 313), the
// accessors (checkPolicyFile 5 and 6, maxPauseBufferTime 400 and 401, backBufferTime 450 and
// 451), the binding of a new stream object to its connection (200: the object, the
// connection), the stream id of a script's createStream call (201) and the command procedure
// (202).
ScriptAtom NetStreamNativeProc(NativeCall& c) {
    // The close, the binding and the server's stream id stand apart from a stream's usability;
    // the command procedure judges the stream it is given.
    const int32_t index = MethodIndex(c);
    if (index != 0 && index != kInitIndex && index != kStreamIdIndex && index != kStreamCommandIndex &&
        !UsableStream(c, PeerOf<StreamPeer>(c.thisValue)))
        return ScriptAtom();
    switch (index) {
        case 0:
            return StreamClose(c);
        case 1:
            return StreamAttachAudio(c);
        case 2:
            return StreamAttachVideo(c);
        case 3:
            return StreamSend(c);
        case 4:
            return StreamSetBufferTime(c);
        case kCheckPolicyFileIndex:
            return StreamCheckPolicyFile(c, false);
        case kCheckPolicyFileIndex + 1:
            return StreamCheckPolicyFile(c, true);
        case kGetInfoIndex:
            return StreamInfo(c);
        case kVideoCodecIndex:
        case kAudioCodecIndex:
            return StreamGetter(c, MethodIndex(c));
        case kMaxPauseBufferTimeIndex:
        case kMaxPauseBufferTimeIndex + 1:
            return StreamBufferSeconds(c, &NetStream::maxPauseBufferTimeMs, MethodIndex(c) != kMaxPauseBufferTimeIndex);
        case kBackBufferTimeIndex:
        case kBackBufferTimeIndex + 1:
            return StreamBufferSeconds(c, &NetStream::backBufferTimeMs, MethodIndex(c) != kBackBufferTimeIndex);
        case kInitIndex:
            MakeStream(c, c.Arg(0).AsObject(), c.Arg(1), ScriptAtom());
            return ScriptAtom();
        case kStreamIdIndex:
            return StreamTakesServerId(c);
        case kStreamCommandIndex:
            return NetStreamCommand(c);
        default:
            if (MethodIndex(c) >= kFirstGetterIndex && MethodIndex(c) <= kLastGetterIndex)
                return StreamGetter(c, MethodIndex(c));
            return ScriptAtom();
    }
}

void InstallNetStream(Interpreter& in) {
    ScriptObject* proto = in.NewObject();
    Class(
        in, "NetStream", proto,
        [](NativeCall& c) {
            MakeStream(c, FilledObject(c), c.Arg(0), c.Arg(1));
            return ScriptAtom();
        },
        false);
    SetNatives(in, proto, kNetStreamClass, "close,attachAudio,attachVideo,send,setBufferTime", 0, kHidden);
    SetNatives(in, proto, kNetStreamClass, "getInfo", kGetInfoIndex, kHidden);
    SetNativeAccessors(in, proto, kNetStreamClass, "checkPolicyFile", kCheckPolicyFileIndex, kHidden);
    SetNativeAccessors(in, proto, kNetStreamClass, "maxPauseBufferTime", kMaxPauseBufferTimeIndex, kHidden);
    SetNativeAccessors(in, proto, kNetStreamClass, "backBufferTime", kBackBufferTimeIndex, kHidden);
    // play(name [, start [, len [, reset]]]): start and len in seconds.
    Method(in, proto, "play", [](NativeCall& c) {
        AtomVector values(c.args.begin(), c.args.end());
        for (size_t i = 1; i < 3 && i < values.size(); ++i)
            values[i] = ScriptAtom::Number(c.interp.ToNumber(values[i]) * 1000);
        return CallStreamCommand(c, "play", std::move(values));
    });
    // play2(options): the options object (streamName, oldStreamName, start, len, offset,
    // transition) goes to the stream as it is, start and len in seconds.
    Method(in, proto, "play2", [](NativeCall& c) {
        if (c.args.empty()) return ScriptAtom();
        return StreamCommand(c, "play2", AmfValuesOf(ArgList(&c.args[0], 1)));
    });
    Method(in, proto, "pause", [](NativeCall& c) {
        // pause() toggles; pause(flag) pauses or resumes.
        if (c.args.empty() || c.Arg(0).IsUndefined()) return StreamCommand(c, "togglePause", {});
        return StreamCommand(c, c.interp.ToBoolean(c.Arg(0)) ? "pause" : "resume", {});
    });
    // A peer that asks to subscribe is let in unless the movie answers otherwise.
    Method(in, proto, "onPeerConnect", [](NativeCall&) { return ScriptAtom::Boolean(true); });
    // seek(offset): the offset in seconds.
    Method(in, proto, "seek", [](NativeCall& c) {
        return CallStreamCommand(c, "seek", {ScriptAtom::Number(c.interp.ToNumber(c.Arg(0)) * 1000)});
    });
    Method(in, proto, "publish", [](NativeCall& c) {
        std::vector<AMFValue> args;
        const bool named = !c.args.empty() && !c.Arg(0).IsNull() && !c.Arg(0).IsUndefined() &&
                           !(c.Arg(0).IsBoolean() && !c.interp.ToBoolean(c.Arg(0)));
        args.push_back(named ? AMFValue::String(c.interp.ToUtf8(c.Arg(0))) : AMFValue::Boolean(false));
        if (named && c.args.size() > 1 && !c.Arg(1).IsUndefined()) args.push_back(AMFValue::String(c.interp.ToUtf8(c.Arg(1))));
        return StreamCommand(c, "publish", std::move(args));
    });
    // The stream moves to another connection (after its own dropped and the other connected).
    Method(in, proto, "attach", [](NativeCall& c) {
        StreamPeer* peer = PeerOf<StreamPeer>(c.thisValue);
        if (!UsableStream(c, peer)) return ScriptAtom();
        ConnectionPeer* next = PeerOf<ConnectionPeer>(c.Arg(0));
        if (peer && peer->stream && next && next->connection && peer->stream->MoveToConnection(next->connection.get()))
            peer->connection = next->connection;
        return ScriptAtom();
    });
    Method(in, proto, "receiveAudio", [](NativeCall& c) {
        return StreamCommand(c, "receiveAudio", {AMFValue::Boolean(c.interp.ToBoolean(c.Arg(0)))});
    });
    Method(in, proto, "receiveVideo", [](NativeCall& c) {
        return StreamCommand(c, "receiveVideo", {AMFValue::Boolean(c.interp.ToBoolean(c.Arg(0)))});
    });
    // The stream's state, read-only.
    SetNativeGetters(in, proto, kNetStreamClass,
                     "time,currentFps,bufferTime,bufferLength,liveDelay,bytesLoaded,bytesTotal,decodedFrames",
                     kFirstGetterIndex, kHidden);
    SetNativeGetters(in, proto, kNetStreamClass, "videocodec", kVideoCodecIndex, kHidden);
    SetNativeGetters(in, proto, kNetStreamClass, "audiocodec", kAudioCodecIndex, kHidden);
    // The far subscribers a stream that publishes to peers serves.
    ProtoAccessor(
        in, proto, "peerStreams",
        [](NativeCall& c) {
            StreamPeer* peer = PeerOf<StreamPeer>(c.thisValue);
            std::vector<NetStream*> served;
            if (peer && peer->stream) {
                std::lock_guard<std::recursive_mutex> hold(peer->stream->peerStreamsLock);
                served = peer->stream->peerStreams;
            }
            return StreamObjects(c, served);
        },
        nullptr);
}

}  // namespace natives
}  // namespace avm1
