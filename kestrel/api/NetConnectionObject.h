// NetConnection and Responder of ActionScript 3: a connection to a streaming server (or, made
// with null, the one that plays files and appended bytes), its "netStatus" events with the
// server's information objects ("NetConnection.Connect.Success", ".Rejected", ".Failed",
// ".Closed", ...), calls whose answers go to a Responder's result or status function, and the
// server's calls of the client object's methods. The connection is serviced in the player's
// network-idle step; the object is kept alive while it is connected. Made with an http or https
// URL, the connection is one to a remoting gateway.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kestrel/api/EventDispatcherObject.h"
#include "kestrel/api/NativeClassOf.h"
#include "kestrel/net/rtmp/NetConnection.h"
#include "kestrel/net/rtmp/RemotingPacket.h"
#include "kestrel/swf/CountedHandle.h"

class PlayerNetStreams;
class ScriptPlayer;

namespace corvex {
class ArrayObject;
class MethodEnv;
class String;
}  // namespace corvex

namespace kestrel_api {

class DudAdazuObject;
class RemotingJob;

class ResponderObject : public corvex::ScriptObject {
public:
    ResponderObject(corvex::VTable* vtable, corvex::ScriptObject* delegate) : ScriptObject(vtable, delegate) {}
    bool gcTrace(corvex::GC* gc, size_t cursor) override;
    static void initResponder(corvex::MethodEnv* env, ResponderObject* self, corvex::ScriptObject* result,
                              corvex::ScriptObject* status);
    // Calls the result (or status) function with the value; nothing without one.
    // False when the responder has no function for the answer.
    bool Answer(bool isResult, corvex::Atom value);

private:
    corvex::ScriptObject* m_result = nullptr;
    corvex::ScriptObject* m_status = nullptr;
};
using ResponderClass = NativeClassOf<ResponderObject>;

class NetConnectionObject : public EventDispatcherObject, public NetConnection::Client {
public:
    NetConnectionObject(corvex::VTable* vtable, corvex::ScriptObject* delegate);
    ~NetConnectionObject() override;
    bool gcTrace(corvex::GC* gc, size_t cursor) override;

    // Null: the connection of progressive play; else a URL of the streaming schemes
    // (ArgumentError 2004 for another).
    static void connect(corvex::MethodEnv* env, NetConnectionObject* self, corvex::String* command, int32_t restc,
                        const corvex::Atom* restv);
    static void close(corvex::MethodEnv* env, NetConnectionObject* self);
    static void call(corvex::MethodEnv* env, NetConnectionObject* self, corvex::String* command,
                     corvex::ScriptObject* responder, int32_t restc, const corvex::Atom* restv);
    static void addHeader(corvex::MethodEnv* env, NetConnectionObject* self, corvex::String* operation,
                          bool mustUnderstand, corvex::Atom param);
    static bool get_connected(corvex::MethodEnv* env, NetConnectionObject* self);
    static corvex::String* get_uri(corvex::MethodEnv* env, NetConnectionObject* self);
    static corvex::Atom get_client(corvex::MethodEnv* env, NetConnectionObject* self);
    static void set_client(corvex::MethodEnv* env, NetConnectionObject* self, corvex::Atom value);
    static uint32_t get_objectEncoding(corvex::MethodEnv* env, NetConnectionObject* self);
    static void set_objectEncoding(corvex::MethodEnv* env, NetConnectionObject* self, uint32_t value);
    static corvex::String* get_proxyType(corvex::MethodEnv* env, NetConnectionObject* self);
    static void set_proxyType(corvex::MethodEnv* env, NetConnectionObject* self, corvex::String* value);
    static corvex::String* get_connectedProxyType(corvex::MethodEnv* env, NetConnectionObject* self);
    static bool get_usingTLS(corvex::MethodEnv* env, NetConnectionObject* self);
    static corvex::String* get_protocol(corvex::MethodEnv* env, NetConnectionObject* self);
    // RTMFP: this end's peer id and the server's (empty otherwise), and the nonces of the
    // server session (null unless the RTMFP connection runs and is connected).
    static corvex::String* get_nearID(corvex::MethodEnv* env, NetConnectionObject* self);
    static corvex::String* get_farID(corvex::MethodEnv* env, NetConnectionObject* self);
    static corvex::String* get_nearNonce(corvex::MethodEnv* env, NetConnectionObject* self);
    static corvex::String* get_farNonce(corvex::MethodEnv* env, NetConnectionObject* self);
    // The streams made for far subscribers that no publisher of the connection serves yet.
    static corvex::ArrayObject* get_unconnectedPeerStreams(corvex::MethodEnv* env, NetConnectionObject* self);

    // The engine's connection, null before connect.
    // Shared with the streams made on it, whose engine names it until they go.
    const std::shared_ptr<NetConnection>& Engine() const { return m_connection; }
    std::shared_ptr<PlayerNetStreams> Streams() const { return m_streams.lock(); }
    uint32_t ObjectEncoding() const { return m_objectEncoding; }
    const std::string& Uri() const { return m_uri; }
    // Calls the client's method of that name (the object itself without a client), its result
    // into *result when given (undefined when it threw); false when it has none.
    static bool CallClient(corvex::ScriptObject* client, const std::string& name, const std::vector<AMFValue>& args,
                           AMFValue* result = nullptr);
    // The same with script values as they are.
    static bool CallClientAtoms(corvex::ScriptObject* client, const std::string& name,
                                const std::vector<corvex::Atom>& args, corvex::Atom* result = nullptr);

    void OnNetStatus(const NetConnection::Status& status) override;
    void OnServerCall(const RtmpCommand& command) override;
    void OnSharedObjectMessage(const RtmpMessage& message) override;
    void OnGroupEvent(const RtmfpGroupEvent& event) override;
    // The group objects made on this connection hear its group events until they close.
    void AddGroup(DudAdazuObject* group);
    void RemoveGroup(DudAdazuObject* group);

    // Remoting: a connection to an HTTP gateway keeps no socket; the calls of one frame go in one
    // packet (NetConnectionRemoting.cpp).
    bool isGateway() const { return !m_gateway.empty(); }
    // `httpStatus`: the response's status when the gateway gave no answer (0 when none came);
    // `gateway`: where the packet went.
    void remotingAnswer(bool ok, const std::vector<uint8_t>& bytes, const std::vector<uint32_t>& calls,
                        int32_t httpStatus = 0, const std::string& gateway = std::string());
    // The sandbox refused the packet's request: a "securityError" (2048) with both URLs.
    void remotingRefused(const std::string& requesterUrl, const std::string& targetUrl,
                         const std::vector<uint32_t>& calls);
    void remotingJobGone(RemotingJob* job);

private:
    void drop();
    // A far subscriber reached the connection: a NetStream of the machine's stands for it
    // (its engine, null when none could be made), its farID the subscriber's peer id.
    RtmpStreamHandler* makePeerStream(uint32_t streamId, const std::string& peerId);
    void keep(bool keep);
    void queueRemotingCall(corvex::MethodEnv* env, const std::string& name, ResponderObject* responder, int32_t restc,
                           const corvex::Atom* restv);
    void sendRemotingBatch();
    // One packet of the first `count` queued calls.
    void sendRemotingPacket(size_t count);
    void addRemotingHeader(const std::string& name, bool mustUnderstand, const AMFValue* value);
    void reportCallStatus(const char* code, const char* description = nullptr, const std::string* details = nullptr);
    std::vector<uint8_t> remotingValue(const AMFValue& value) const;
    // The responder waiting for that call's answer (the caller releases it), or null.
    ResponderObject* takeResponder(uint32_t id);
    void releaseResponders();

    std::shared_ptr<NetConnection> m_connection;
    std::weak_ptr<PlayerNetStreams> m_streams;
    corvex::ScriptObject* m_client = nullptr;
    // The responders of the calls waiting for an answer, by transaction id.
    std::map<uint32_t, ResponderObject*> m_responders;
    // Held counted, as the responders are.
    std::set<DudAdazuObject*> m_groups;
    std::string m_uri;
    std::string m_proxyType = "none";
    uint32_t m_objectEncoding = 3;
    // Remoting.
    std::string m_gateway;
    std::vector<RemotingPacket::Header> m_remotingHeaders;
    std::vector<RemotingPacket::Body> m_remotingBodies;
    std::vector<uint32_t> m_remotingCalls;
    uint32_t m_nextRemotingCall = 1;
    int32_t m_remotingLater = 0;
    std::vector<RemotingJob*> m_remotingJobs;
    // The movie whose code connected to the gateway: its sandbox judges the posts, not the
    // root's. Null when no movie's code was running; the root's then.
    CountedHandle<ScriptPlayer>* m_remotingMovie = nullptr;
    void setRemotingMovie(ScriptPlayer* movie);
    bool m_kept = false;
    // Reports come inside the script's own call (connect and close), or not at all once the
    // object goes.
    bool m_inScript = false;
    bool m_dying = false;
};
using NetConnectionClass = NativeClassOf<NetConnectionObject>;

// The connection goes before its gateway answered: the answer reaches nobody.
void ForgetRemotingJob(RemotingJob* job);

// A client object the scripts set: TypeError 2007 for null or a value that is no object.
corvex::ScriptObject* ClientObject(corvex::MethodEnv* env, corvex::Atom value);

// "netStatus" with the information object on `target`: at once inside the script's own call,
// else as a call from the player.
// `stream`, when given, is the info's "stream" member: the stream the connection's status is about.
void DispatchNetStatus(EventDispatcherObject* target, const AMFValue& info, bool inScript,
                       corvex::ScriptObject* stream = nullptr);

// The class's static members.
struct NetConnectionStatics {
    static uint32_t get_defaultObjectEncoding(corvex::MethodEnv* env, corvex::ClassClosure* cls);
    static void set_defaultObjectEncoding(corvex::MethodEnv* env, corvex::ClassClosure* cls, uint32_t value);
};

}  // namespace kestrel_api
