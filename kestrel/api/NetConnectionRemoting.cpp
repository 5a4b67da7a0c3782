// Remoting of the ActionScript 3 NetConnection: the calls of a frame are queued and posted at the
// player's next pass as one packet, version 0 or 3 by the connection's object encoding (values
// after the switch marker in 3), with the connection's headers; the answer's bodies go to the
// calls' Responders, its headers may move the gateway or add a persistent header. A failed
// request and an answer that is no packet are "netStatus" events: "NetConnection.Call.Failed"
// and "NetConnection.Call.BadVersion".
#include <algorithm>
#include <map>

#include "kestrel/api/AmfValueAtoms.h"
#include "kestrel/api/DisplayNodeHost.h"
#include "kestrel/api/NetConnectionObject.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerErrorIds.h"
#include "kestrel/api/ScriptStreamJob.h"
#include "kestrel/net/rtmp/AMFByteStream.h"
#include "kestrel/net/rtmp/AMFValueReader.h"
#include "kestrel/net/rtmp/AMFValueWriter.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/swf/RequestHeaders.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/URLStream.h"

using namespace corvex;

namespace kestrel_api {

// The transfer of one packet; what the gateway answers goes to the connection once it ended.
class RemotingJob : public ScriptStreamJob<NetConnectionObject> {
public:
    RemotingJob(URLStreamHost* host, NetConnectionObject* owner, std::vector<uint32_t> calls, std::string gateway)
        : ScriptStreamJob(host, owner), m_calls(std::move(calls)), m_gateway(std::move(gateway)) {}
    ~RemotingJob() override {
        if (m_owner) m_owner->remotingJobGone(this);
    }
    bool Open(const std::string& urlText) override {
        if (!Provider() || Provider()->cancelled.load() || m_ended) return true;
        if (URLStream::RefusedByRequester(Host(), Provider()->security.get(), urlText) == URLStream::kNotRefused)
            return true;
        // The sandbox's refusal is a security error, not a failed call.
        m_ended = true;
        const std::string requester = Provider()->security ? Provider()->security->requesterUrl : std::string();
        if (Live()) Report([&](NetConnectionObject* o) { o->remotingRefused(requester, urlText, m_calls); });
        Provider()->Cancel();
        Provider()->Release();
        return false;
    }
    int NotifyPlayer(int) override { return 0; }
    void OnTotalLength(int64_t) override {}
    void OnData(const uint8_t* bytes, int32_t length) override {
        if (length > 0 && !m_ended) m_bytes.insert(m_bytes.end(), bytes, bytes + length);
    }
    void OnClose() override { End(true); }
    void OnFailed() override { End(false); }

private:
    void End(bool ok) {
        if (!m_ended && Provider() && !Provider()->cancelled.load()) {
            m_ended = true;
            // An error page is no answer.
            const bool answered = ok && Provider()->httpStatus < 400;
            const int32_t status = Provider()->httpStatus;
            if (Live())
                Report([&](NetConnectionObject* o) { o->remotingAnswer(answered, m_bytes, m_calls, status, m_gateway); });
            if (Provider()) Provider()->Cancel();
        }
        if (Provider()) Provider()->Release();
    }
    std::vector<uint32_t> m_calls;
    std::string m_gateway;
    std::vector<uint8_t> m_bytes;
};

void ForgetRemotingJob(RemotingJob* job) { job->Forget(); }

void NetConnectionObject::remotingJobGone(RemotingJob* job) {
    m_remotingJobs.erase(std::remove(m_remotingJobs.begin(), m_remotingJobs.end(), job), m_remotingJobs.end());
    if (m_remotingJobs.empty() && m_remotingBodies.empty()) keep(false);
}

std::vector<uint8_t> NetConnectionObject::remotingValue(const AMFValue& value) const {
    AMFByteStream out;
    AMFValueWriter writer(out);
    if (m_objectEncoding >= 3) {
        out.WriteU8(0x11);
        writer.WriteAmf3(value);
    } else {
        writer.WriteAmf0(value);
    }
    return out.Release();
}

void NetConnectionObject::addRemotingHeader(const std::string& name, bool mustUnderstand, const AMFValue* value) {
    m_remotingHeaders.erase(std::remove_if(m_remotingHeaders.begin(), m_remotingHeaders.end(),
                                           [&](const RemotingPacket::Header& h) { return h.name == name; }),
                            m_remotingHeaders.end());
    if (value) m_remotingHeaders.push_back({name, mustUnderstand, remotingValue(*value)});
}

void NetConnectionObject::queueRemotingCall(MethodEnv*, const std::string& name, ResponderObject* responder,
                                            int32_t restc, const Atom* restv) {
    const uint32_t id = m_nextRemotingCall++;
    // The arguments as one strict array of the older format, each in the packet's own form.
    const std::vector<AMFValue> args = AmfValuesOfAtoms(toplevel(), restc, restv);
    std::vector<uint8_t> value = {0x0A, uint8_t(args.size() >> 24), uint8_t(args.size() >> 16),
                                  uint8_t(args.size() >> 8), uint8_t(args.size())};
    for (const AMFValue& a : args) {
        const std::vector<uint8_t> one = remotingValue(a);
        value.insert(value.end(), one.begin(), one.end());
    }
    m_remotingBodies.push_back({name, "/" + std::to_string(id), std::move(value)});
    m_remotingCalls.push_back(id);
    if (responder) {
        gcRetain(responder);
        m_responders[id] = responder;
    }
    keep(true);
    // The frame's further calls join the packet, which goes once the script has run on.
    if (!m_remotingLater) {
        m_remotingLater = RunLater(static_cast<PlayerAvmCore*>(core()), [this] {
            m_remotingLater = 0;
            sendRemotingBatch();
        });
        if (!m_remotingLater) reportCallStatus("NetConnection.Call.Failed");
    }
}

void NetConnectionObject::setRemotingMovie(ScriptPlayer* movie) {
    if (m_remotingMovie) m_remotingMovie->Release();
    m_remotingMovie = movie ? movie->GetMovieHandle() : nullptr;
    if (m_remotingMovie) m_remotingMovie->Retain();
}

void NetConnectionObject::sendRemotingBatch() {
    // Calls beyond what one packet can count go in further packets, rather than under a count
    // that wrapped; calls that the failure reports make wait for the next batch.
    for (size_t left = m_remotingBodies.size(); left > 0 && !m_remotingBodies.empty();) {
        const size_t n = std::min(left, RemotingPacket::kMaxEntries);
        sendRemotingPacket(n);
        left -= n;
    }
}

void NetConnectionObject::sendRemotingPacket(size_t count) {
    RemotingPacket packet;
    packet.version = m_objectEncoding >= 3 ? 3 : 0;
    packet.headers = m_remotingHeaders;
    packet.bodies = RemotingPacket::TakeBodies(&m_remotingBodies, count);
    const auto taken = m_remotingCalls.begin() + std::ptrdiff_t(std::min(packet.bodies.size(), m_remotingCalls.size()));
    std::vector<uint32_t> calls(m_remotingCalls.begin(), taken);
    m_remotingCalls.erase(m_remotingCalls.begin(), taken);
    auto* core = static_cast<PlayerAvmCore*>(this->core());
    DisplayNodeHost* host = core->nodeHost();
    URLStreamHost* streams = host ? host->StreamHost() : nullptr;
    ScriptPlayer* requester = m_remotingMovie ? m_remotingMovie->target : core->rootMovie();
    // The movie that connected has gone: nothing of its is sent.
    const bool movieGone = m_remotingMovie && !requester;
    auto* job = streams && !movieGone ? new RemotingJob(streams, this, calls, m_gateway) : nullptr;
    if (!job || !job->Provider()) {
        delete job;
        remotingAnswer(false, {}, calls, 0, m_gateway);
        return;
    }
    m_remotingJobs.push_back(job);
    const int32_t version = requester ? requester->GetMovieVersion() : 0;
    const std::string headers = BuildRequestHeaderText("application/x-amf", {});
    job->SetRequest(m_gateway, packet.Write(), headers, nullptr, LoadTarget(), loadflags::kPost,
                    std::make_unique<UrlStreamSecurity>(UrlStreamSecurity::kDataLoad, requester), {}, version);
    CorePlayer* player = job->Host() ? job->Host()->StreamPlayer() : nullptr;
    const bool started = player ? player->StartDataStreamWhenPermitted(job, requester, m_gateway, headers) : job->Start();
    if (!started) job->OnFailed();
}

void NetConnectionObject::remotingRefused(const std::string& requesterUrl, const std::string& targetUrl,
                                          const std::vector<uint32_t>& calls) {
    for (uint32_t id : calls)
        if (ResponderObject* r = takeResponder(id)) gcRelease(r);
    auto* core = static_cast<PlayerAvmCore*>(this->core());
    DispatchSecurityErrorEvent(PlayerErrorId::kSandboxCannotLoad,
                               core->newStringUTF8(requesterUrl.c_str(), int32_t(requesterUrl.size())),
                               core->newStringUTF8(targetUrl.c_str(), int32_t(targetUrl.size())));
}

void NetConnectionObject::reportCallStatus(const char* code, const char* description, const std::string* details) {
    std::vector<AMFValue::Member> info = {{"level", AMFValue::String("error")}, {"code", AMFValue::String(code)}};
    if (description) info.push_back({"description", AMFValue::String(description)});
    if (details) info.push_back({"details", AMFValue::String(*details)});
    DispatchNetStatus(this, AMFValue::Object(std::move(info)), false);
}

void NetConnectionObject::remotingAnswer(bool ok, const std::vector<uint8_t>& bytes, const std::vector<uint32_t>& calls,
                                         int32_t httpStatus, const std::string& gateway) {
    // The calls' responders are let go once their answers ran, answered or not.
    std::map<uint32_t, ResponderObject*> byCall;
    for (uint32_t id : calls)
        if (ResponderObject* r = takeResponder(id)) byCall[id] = r;
    RemotingPacket packet;
    if (!ok) {
        // The details name the gateway the failed packet went to.
        reportCallStatus("NetConnection.Call.Failed", RemotingFailureDescription(httpStatus).c_str(), &gateway);
    } else if (!packet.Read(bytes.data(), bytes.size()) || (packet.version != 0 && packet.version != 3)) {
        reportCallStatus("NetConnection.Call.BadVersion");
    } else {
        Toplevel* top = toplevel();
        for (const RemotingPacket::Header& h : packet.headers) {
            AMFByteStream in(h.value.data(), h.value.size());
            AMFValue value;
            if (!AMFValueReader(in).ReadAmf0(&value)) continue;
            if (h.name == "AppendToGatewayUrl" && value.IsString()) {
                m_gateway += value.text;
            } else if (h.name == "ReplaceGatewayUrl" && value.IsString()) {
                m_gateway = value.text;
            } else if (h.name == "RequestPersistentHeader" && value.IsObject() && !value.GetString("name").empty()) {
                const AMFValue* must = value.Get("mustUnderstand");
                addRemotingHeader(value.GetString("name"), must && must->Is(AMFValue::Kind::kBoolean) && must->AsBoolean(),
                                  value.Get("data"));
            }
        }
        for (const RemotingPacket::Body& b : packet.bodies) {
            uint32_t call = 0;
            bool isResult = false;
            if (!RemotingPacket::ParseResponseTarget(b.target, &call, &isResult)) continue;
            AMFByteStream in(b.value.data(), b.value.size());
            AMFValue value;
            AMFValueReader(in).ReadAmf0(&value);
            auto it = byCall.find(call);
            const bool answered = it != byCall.end() && it->second->Answer(isResult, AtomOfAmfValue(top, value));
            // A fault nobody took is the connection's.
            if (!answered && !isResult) DispatchNetStatus(this, value, false);
        }
    }
    for (auto& [id, r] : byCall) gcRelease(r);
    if (m_remotingJobs.empty() && m_remotingBodies.empty()) keep(false);
}

}  // namespace kestrel_api
