#include "kestrel/avm1/natives/RemotingGateway.h"

#include <algorithm>
#include <cstdlib>

#include "kestrel/avm1/ScriptLoads.h"
#include "kestrel/avm1/interp/Interpreter.h"
#include "kestrel/avm1/natives/Amf0Values.h"
#include "kestrel/swf/RequestHeaders.h"
#include "kestrel/swf/URLStream.h"

namespace avm1 {

namespace {

constexpr uint8_t kAmf0StrictArray = 0x0A;

// What the gateway answers, collected as it arrives and handed to the gateway's interpreter.
class GatewayAnswer final : public DataLoadListener {
public:
    // `refused`: the sandbox's permission decision kept the request from going out.
    using Done = std::function<void(bool ok, bool refused, int32_t status, const std::vector<uint8_t>& bytes)>;
    GatewayAnswer(std::function<void(ScriptLoads::Event)> post, Done done) : post_(std::move(post)), done_(std::move(done)) {}
    ~GatewayAnswer() override { OnDataLoaded(nullptr); }
    void OnDataProgress(int64_t, int64_t) override {}
    void OnDataHTTPStatus(int32_t) override {}
    void OnDataStatusCode(int32_t status) override { status_ = status; }
    void OnDataRefused() override { refused_ = true; }
    void OnDataBytes(const uint8_t* bytes, int32_t count) override {
        if (bytes && count > 0) bytes_.insert(bytes_.end(), bytes, bytes + count);
    }
    void OnDataLoaded(const std::string* text) override {
        if (!done_) return;
        Done done = std::move(done_);
        done_ = nullptr;
        const bool ok = text != nullptr;
        std::vector<uint8_t> bytes = ok ? std::move(bytes_) : std::vector<uint8_t>();
        if (post_)
            post_([done, ok, refused = refused_, status = status_, bytes](Interpreter&) {
                done(ok, refused, status, bytes);
            });
    }

private:
    std::function<void(ScriptLoads::Event)> post_;
    Done done_;
    std::vector<uint8_t> bytes_;
    int32_t status_ = 0;
    bool refused_ = false;
};

std::string TextMember(Interpreter& in, ScriptObject* o, const char* name) {
    const ScriptAtom v = in.GetMemberUtf8(o, name);
    return v.IsString() ? in.ToUtf8(v) : std::string();
}

}  // namespace

RemotingGateway::RemotingGateway(Interpreter& in, const std::string& url, ScriptObject* connection)
    : in_(in), url_(url), connection_(connection ? connection->GetWeakHandle() : WeakHandleRef()) {
    ScriptThread* running = in.RunningTimeline();
    if (running && running->movie) {
        movie_ = running->movie->GetMovieHandle();
        movie_->Retain();
    }
}

RemotingGateway::~RemotingGateway() {
    if (movie_) movie_->Release();
}

std::shared_ptr<RemotingGateway> RemotingGateway::Make(Interpreter& in, const std::string& url, ScriptObject* connection) {
    std::shared_ptr<RemotingGateway> gateway(new RemotingGateway(in, url, connection));
    // The frame's calls go at its end.
    in.AddFrameService([weak = std::weak_ptr<RemotingGateway>(gateway)] {
        if (std::shared_ptr<RemotingGateway> g = weak.lock()) g->Send();
    });
    return gateway;
}

void RemotingGateway::AddHeader(const std::string& name, bool mustUnderstand, const ScriptAtom* value) {
    headers_.erase(std::remove_if(headers_.begin(), headers_.end(),
                                  [&](const RemotingPacket::Header& h) { return h.name == name; }),
                   headers_.end());
    if (!value) return;
    RemotingPacket::Header h;
    h.name = name;
    h.mustUnderstand = mustUnderstand;
    amf0::WriteValues(ArgList(value, 1), &h.value);
    headers_.push_back(std::move(h));
}

void RemotingGateway::Call(const std::string& target, ScriptObject* responder, ArgList args) {
    const uint32_t id = nextCall_++;
    RemotingPacket::Body body;
    body.target = target;
    body.response = "/" + std::to_string(id);
    // The arguments as one strict array, as gateways read them; arrays inside go the same way.
    const uint32_t count = uint32_t(args.size());
    body.value = {kAmf0StrictArray, uint8_t(count >> 24), uint8_t(count >> 16), uint8_t(count >> 8), uint8_t(count)};
    amf0::Amf0Options options;
    options.strictArrays = true;
    amf0::WriteValues(args, &body.value, options);
    bodies_.push_back(std::move(body));
    if (responder) responders_[id] = ScriptObjectRef(responder);
}

void RemotingGateway::Send() {
    // A frame's calls beyond what one packet can count go in further packets, rather than
    // under a count that wrapped; calls that the reports below make wait for the next frame.
    const std::shared_ptr<RemotingGateway> self = shared_from_this();
    for (size_t left = bodies_.size(); left > 0 && !bodies_.empty();) {
        const size_t n = std::min(left, RemotingPacket::kMaxEntries);
        SendPacket(n);
        left -= n;
    }
}

void RemotingGateway::SendPacket(size_t count) {
    RemotingPacket packet;
    packet.version = 0;
    packet.headers = headers_;
    packet.bodies = RemotingPacket::TakeBodies(&bodies_, count);
    Responders responders;
    for (const RemotingPacket::Body& b : packet.bodies) {
        auto it = responders_.find(uint32_t(std::strtoul(b.response.c_str() + 1, nullptr, 10)));
        if (it == responders_.end()) continue;
        responders.insert(*it);
        responders_.erase(it);
    }
    ScriptLoads* loads = in_.Clips() ? in_.Clips()->Loads() : nullptr;
    ScriptLoadRequest request;
    request.url = url_;
    request.flags = loadflags::kPost | loadflags::kVariables;
    request.body = packet.Write();
    request.headerText = BuildRequestHeaderText("application/x-amf", {});
    ScriptObject* connection = connection_.Live();
    if (connection) request.receiverContext = connection->SecurityContextRef();
    std::weak_ptr<RemotingGateway> weak = weak_from_this();
    ScriptThread* requester = movie_ ? movie_->target : in_.Clips() ? in_.Clips()->Root() : nullptr;
    // The movie that connected has gone: nothing of its is sent.
    if (movie_ && !requester) {
        Report("NetConnection.Call.Failed", "HTTP: Failed");
        return;
    }
    const int32_t version = requester && requester->movie ? requester->movie->GetMovieVersion() : in_.Version();
    auto answer = std::make_shared<GatewayAnswer>(
        loads ? loads->Poster() : std::function<void(ScriptLoads::Event)>(),
        [weak, responders, version, sentTo = url_](bool ok, bool refused, int32_t status,
                                                     const std::vector<uint8_t>& bytes) {
            std::shared_ptr<RemotingGateway> g = weak.lock();
            if (!g) return;
            // Movies before version 7 are not told that the sandbox refused the call.
            if (refused) {
                if (version >= 7) g->Report("NetConnection.Call.Prohibited", nullptr);
                return;
            }
            g->OnAnswer(ok, status, bytes, responders, sentTo);
        });
    request.target = LoadTarget::Object(answer);
    // Each packet is a request of its own: a later one (of the same frame, or queued before
    // this one went) must not take its place in the player's queue, as a new load into the same
    // object does, which would lose this packet's calls.
    request.receiver = answer.get();
    // A request the player does not take sends nothing: the connection hears that it failed.
    if (!loads || !loads->start || !loads->start(requester, request)) Report("NetConnection.Call.Failed", "HTTP: Failed");
}

void RemotingGateway::Report(const char* code, const char* description, const std::string* details) {
    ScriptObject* connection = connection_.Live();
    if (!connection) return;
    ScriptObject* info = in_.NewObject(ObjectKind::kPlain, in_.ObjectPrototype());
    info->SetMemberByName("level", ScriptAtom::Utf8("error"));
    info->SetMemberByName("code", ScriptAtom::Utf8(code));
    if (description) info->SetMemberByName("description", ScriptAtom::Utf8(description));
    if (details) info->SetMemberByName("details", ScriptAtom::Utf8(details->c_str()));
    in_.CallHandler(connection, "onStatus", {ScriptAtom::Object(info)}, in_.Version());
}

void RemotingGateway::OnAnswer(bool ok, int32_t status, const std::vector<uint8_t>& bytes,
                               const Responders& responders, const std::string& sentTo) {
    if (!ok) {
        // The details name the gateway the failed packet went to.
        Report("NetConnection.Call.Failed", RemotingFailureDescription(status).c_str(), &sentTo);
        return;
    }
    RemotingPacket packet;
    if (!packet.Read(bytes.data(), bytes.size()) || (packet.version != 0 && packet.version != 3)) {
        Report("NetConnection.Call.BadVersion", "");
        return;
    }
    for (const RemotingPacket::Header& h : packet.headers) {
        AtomVector values;
        amf0::ReadValues(in_, h.value.data(), h.value.size(), &values);
        const ScriptAtom value = values.empty() ? ScriptAtom() : values[0];
        if (h.name == "AppendToGatewayUrl" && value.IsString()) {
            url_ += in_.ToUtf8(value);
        } else if (h.name == "ReplaceGatewayUrl" && value.IsString()) {
            url_ = in_.ToUtf8(value);
        } else if (h.name == "RequestPersistentHeader" && value.AsObject()) {
            ScriptObject* o = value.AsObject();
            const std::string name = TextMember(in_, o, "name");
            const ScriptAtom data = in_.GetMemberUtf8(o, "data");
            if (!name.empty()) AddHeader(name, in_.ToBoolean(in_.GetMemberUtf8(o, "mustUnderstand")), &data);
        }
    }
    for (const RemotingPacket::Body& b : packet.bodies) {
        uint32_t call = 0;
        bool isResult = false;
        if (!RemotingPacket::ParseResponseTarget(b.target, &call, &isResult)) continue;
        AtomVector values;
        amf0::ReadValues(in_, b.value.data(), b.value.size(), &values);
        const ScriptAtom value = values.empty() ? ScriptAtom() : values[0];
        auto it = responders.find(call);
        bool found = false;
        if (it != responders.end() && it->second)
            in_.CallHandler(it->second, isResult ? "onResult" : "onStatus", ArgList(&value, 1), in_.Version(), nullptr,
                            &found);
        // A fault nobody took is the connection's.
        if (!found && !isResult)
            if (ScriptObject* connection = connection_.Live())
                in_.CallHandler(connection, "onStatus", ArgList(&value, 1), in_.Version());
    }
}

}  // namespace avm1
