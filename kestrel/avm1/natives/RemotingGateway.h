#pragma once
// The NetConnection of ActionScript 1 and 2 connected to an HTTP gateway: the calls a movie
// makes during a frame are collected and posted together at the frame's end as one remoting
// packet (version 0) with the connection's persistent headers; the answer's bodies go to the
// calls' responders ("/N/onResult", "/N/onStatus"), its headers may move the gateway
// ("AppendToGatewayUrl", "ReplaceGatewayUrl") or add a persistent header
// ("RequestPersistentHeader"). A failed request reports "NetConnection.Call.Failed" and an
// answer that is no packet "NetConnection.Call.BadVersion" to the connection's onStatus.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/avm1/object/NativeCall.h"
#include "kestrel/avm1/object/ScriptObject.h"
#include "kestrel/net/rtmp/RemotingPacket.h"
#include "kestrel/swf/ScriptPlayer.h"

namespace avm1 {

class Interpreter;

class RemotingGateway : public std::enable_shared_from_this<RemotingGateway> {
public:
    // `connection` is the NetConnection object whose onStatus hears the failures.
    static std::shared_ptr<RemotingGateway> Make(Interpreter& in, const std::string& url, ScriptObject* connection);
    ~RemotingGateway();
    RemotingGateway(const RemotingGateway&) = delete;
    RemotingGateway& operator=(const RemotingGateway&) = delete;

    // A header that travels with every packet from now on; without a value, the header of that
    // name goes.
    void AddHeader(const std::string& name, bool mustUnderstand, const ScriptAtom* value);
    // Queues a call for the frame's packet; its arguments travel as one strict array.
    void Call(const std::string& target, ScriptObject* responder, ArgList args);
    // Posts what the frame queued (nothing when no call was made).
    void Send();
    const std::string& Url() const { return url_; }
    size_t HeaderCount() const { return headers_.size(); }

private:
    using Responders = std::map<uint32_t, ScriptObjectRef>;
    RemotingGateway(Interpreter& in, const std::string& url, ScriptObject* connection);
    // One packet of the first `count` queued calls (at most what a packet can count).
    void SendPacket(size_t count);
    // Without a description the status object has none.
    void Report(const char* code, const char* description, const std::string* details = nullptr);
    void OnAnswer(bool ok, int32_t status, const std::vector<uint8_t>& bytes, const Responders& responders,
                  const std::string& sentTo);

    Interpreter& in_;
    std::string url_;
    WeakHandleRef connection_;
    // The movie whose code connected: its sandbox judges the posts, not the root's. Null when
    // no movie's code was running; the root's then.
    ScriptPlayerHandle* movie_ = nullptr;
    std::vector<RemotingPacket::Header> headers_;
    std::vector<RemotingPacket::Body> bodies_;
    Responders responders_;
    uint32_t nextCall_ = 1;
};

}  // namespace avm1
