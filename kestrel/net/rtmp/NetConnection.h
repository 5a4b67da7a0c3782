#pragma once
// The player's side of a connection to a streaming server (rtmp, rtmps and the HTTP tunnel
// forms rtmpt and rtmpts), as the script classes and the stream engine see it: connect with
// its status events, calls with replies, stream creation, the connection's control stream and
// the routing of each incoming message to the stream it names. Everything here runs on the
// owner's thread (the player's main thread): the network side (NetConnectionIO) collects what
// arrives and Service() delivers it, in order, in the owner's idle step.
//
// An rtmfp URL runs over RTMFP instead (RtmfpConnectionIO): the bare "rtmfp:" connects with no
// server and succeeds at once; any other sends the connect command on the server flow.
//
// Status events, as a script sees them: "NetConnection.Connect.Success" (status) when the
// server accepts; "NetConnection.Connect.Rejected" (error, or the server's own code) when it
// refuses, then "NetConnection.Connect.Closed"; "NetConnection.Connect.Failed" (error, with the
// reason as description) when the server cannot be reached, the exchange fails or the peer
// breaks the protocol; "NetConnection.Connect.Closed" (status) when an accepted connection
// ends; the server's own connection notices ("NetConnection.Connect.AppShutdown", ...) as it
// sends them.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestrel/net/rtmp/AMFValue.h"
#include "kestrel/net/rtmp/ChunkScheduler.h"
#include "kestrel/net/rtmp/RtmfpRelaySettings.h"
#include "kestrel/net/rtmp/RtmpCommand.h"
#include "kestrel/net/rtmp/RtmpMessageStream.h"
#include "kestrel/net/rtmp/RtmpTransport.h"

class NetConnectionIO;
class RtmfpConnection;
class RtmfpConnectionIO;
struct RtmfpGroupEvent;
struct RtmfpStreamSettings;

// What a stream (the stream engine's) implements to receive the messages of its stream id.
class RtmpStreamHandler {
public:
    // A message with the stream's id (media, data, commands), or a user control event that
    // names the stream, in arrival order; ownership passes.
    virtual void HandleStreamMessage(std::unique_ptr<RtmpMessage> message) = 0;
    // The connection ended; no message follows.
    virtual void HandleConnectionClosed() {}
    // The stream's side with its far peer or group, asked for before the connection stood,
    // opened now that it stands (or could not).
    virtual void HandlePeerSideOpened(bool opened) { (void)opened; }

protected:
    ~RtmpStreamHandler() = default;
};

// A remote shared object connected through a connection: told when the connection ends, so
// that what waits for the server's answer is sent again after the next connect.
class SharedObjectLink {
public:
    virtual void ConnectionClosing() = 0;

protected:
    ~SharedObjectLink() = default;
};

class NetConnection {
public:
    enum StateFlags : uint32_t { kConnectedFlag = 0x20, kInBufferSeekFlag = 0x40, kSwitchPointFlag = 0x80 };
    // The bit of a server's announced capabilities that says it switches play2 streams at their
    // offset (cutting what it sent past it, then "NetStream.Play.Transition").
    static constexpr uint32_t kServerSwitchCapability = 0x80;
    // What a script's usingTLS and protocol tell of the URI it connected to: TLS for rtmps: and
    // rtmpts:, the scheme before the first colon ("rtmp" without one, as for null).
    static bool UriUsesTLS(const std::string& uri);
    static std::string UriProtocol(const std::string& uri);

    struct Status {
        std::string code;
        std::string level;
        std::string description;
        // The information object as it came (an object with code and level at least).
        AMFValue info;
        // The stream a status of the connection is about (its info names it), or null.
        RtmpStreamHandler* stream = nullptr;
    };

    // The script class's side.
    class Client {
    public:
        virtual void OnNetStatus(const Status& status) = 0;
        // A command the server sends to the connection's client object (a method of the
        // application, "onBWDone"); a transaction id other than 0 asks for an answer, which the
        // client gives once the method ran (NetConnection::AnswerServerCall), later if need be.
        virtual void OnServerCall(const RtmpCommand& command) { (void)command; }
        // A shared-object message (types 19 and 16) for the connection's remote shared objects.
        virtual void OnSharedObjectMessage(const RtmpMessage& message) { (void)message; }
        // A status event of one of the connection's peer-to-peer groups (RTMFP only), for the
        // group object its target names.
        virtual void OnGroupEvent(const RtmfpGroupEvent& event) { (void)event; }

    protected:
        ~Client() = default;
    };

    // What a reply's handler calls, then or later (once the script that takes the answer ran),
    // when the call's responder had no method for it: a stream the reply came on raises an
    // unanswered "_error" as its own status. Empty for replies that nobody else takes.
    using Unanswered = std::function<void()>;
    // isResult: "_result"; else "_error" (or the connection closed before an answer: the reply
    // then has the name "_error" and no values).
    using ReplyHandler = std::function<void(bool isResult, const RtmpCommand& reply, const Unanswered& unanswered)>;

    // What the connect command tells the server about the player.
    struct ConnectParameters {
        std::string clientVersion;
        std::string swfUrl;
        std::string pageUrl;
        // 0 or 3: the value format of commands after the connect.
        uint32_t objectEncoding = 0;
        // The codec and capability words the player announces.
        double capabilities = 239;
        double audioCodecs = 4071;
        double videoCodecs = 252;
        double videoFunction = 1;
        // The script's further connect arguments, as values or already encoded in the older
        // format (by a script layer); both go after the command object.
        std::vector<AMFValue> arguments;
        std::vector<uint8_t> encodedArguments;
        // The script's proxyType: "CONNECT" or "best" take rtmp through the system's HTTP
        // proxy with a CONNECT tunnel, "HTTP" or "best" send rtmpt's requests to it; "none"
        // (or anything else) goes straight to the server.
        std::string proxyType = "none";
        // The content's proxy auto-discovery: the zone (kNoDiscoveryZone: none), the port the
        // question goes to, the milliseconds answers may take (negative: 100, or 250 when a
        // proxy is required), and whether the connection fails when no proxy answers.
        static constexpr int32_t kNoDiscoveryZone = -1;
        int32_t discoveryZone = kNoDiscoveryZone;
        int32_t discoveryPort = 67;
        int32_t discoveryWaitMs = -1;
        bool proxyRequired = false;
        // The TURN relay an rtmfp connection keeps an address on (the administrator's).
        RtmfpRelaySettings relay;
    };

    // How the last connect reached its server: "none" (directly), "CONNECT" (a tunnel through
    // the proxy) or "HTTP" (rtmpt's requests through the proxy, or straight to the server).
    const std::string& ConnectedProxyType() const { return connectedProxyType_; }
    // The proxy that auto-discovery found for the last connect ("host:port"); empty for none.
    const std::string& DiscoveredProxy() const { return discoveredProxy_; }
    NetConnection(RtmpTransportFactory* factory, Client* client);
    ~NetConnection();
    NetConnection(const NetConnection&) = delete;
    NetConnection& operator=(const NetConnection&) = delete;

    // Starts connecting; false (with "NetConnection.Connect.Failed" queued) when the URL names
    // no server this connection can reach. An earlier connection is closed first.
    bool Connect(const std::string& url, const ConnectParameters& parameters);
    // A connect the movie's sandbox refused: nothing reaches the network, and the client hears
    // "NetConnection.Connect.Failed".
    void ConnectRefused(const std::string& url);
    // The connection of progressive play (a null URL): connected at once, no server.
    void ConnectNull();
    // Ends the connection; an accepted one reports "NetConnection.Connect.Closed".
    void Close();
    // The machine's network addresses changed: a connection with a network side reports
    // "NetConnection.Connect.NetworkChange" and, when the address of its end is no longer one of
    // the machine's (`hasAddress` says), fails. False for a connection without a network side.
    bool OnNetworkChange(const std::function<bool(const std::string& address)>& hasAddress);

    // The client goes (null) or changes; reports after it reach the new one.
    void SetClient(Client* client) { client_ = client; }
    Client* GetClient() const { return client_; }

    // Delivers what arrived: status events, replies, server calls, stream messages.
    void Service();
    // A status of the connection about one of its streams, delivered by the next Service (so
    // that a script that made the stream hears of it once it returned); dropped when `life` has
    // expired by then (the stream went).
    void QueueStreamStatus(const std::string& code, const std::string& level, RtmpStreamHandler* stream,
                           std::weak_ptr<void> life);
    // Waits until something arrived or timeoutMs passed; for owners without an event loop.
    bool WaitForEvents(int32_t timeoutMs);
    // Called (on a network thread) whenever something arrived; the player posts its idle step.
    void SetWakeCallback(std::function<void()> wake);

    // A call to the server: name, transaction id, a null command object and the arguments;
    // answers the transaction id (0 and nothing sent when not connected). A call without a
    // handler gets transaction id 0.
    uint32_t Call(const std::string& name, ReplyHandler handler, const std::vector<AMFValue>& arguments);
    uint32_t CallEncoded(const std::string& name, ReplyHandler handler, const uint8_t* arguments, size_t length);
    // Answers a server call: the method's result when the client has the method (found),
    // else "NetConnection.Call.Failed". Nothing for transaction id 0 or once the connection the
    // call came on has ended (`generation` is the one the call came in, CallGeneration()).
    void AnswerServerCall(double transactionId, bool found, const AMFValue& result, uint32_t generation);
    uint32_t CallGeneration() const { return generation_; }
    // Hands a "_result" or "_error" to the pending call of its transaction id (a reply may come
    // on a stream's id too, which passes what an unanswered reply comes to); false when no call
    // waits for it.
    bool AnswerPendingCall(const RtmpCommand& reply, const Unanswered& unanswered = {});
    // Asks the server for a stream id.
    bool CreateStream(std::function<void(bool ok, uint32_t streamId)> done);

    // Routes the messages of streamId to handler (until detached).
    void AttachStream(uint32_t streamId, RtmpStreamHandler* handler);
    void DetachStream(uint32_t streamId);
    // The server will start the stream's media again: its time stamps may begin anew.
    void ResetStreamTimes(uint32_t streamId);
    // A user control message on the control chunk stream (SetBufferLength, StreamBegin).
    void SendUserControl(const uint8_t* bytes, uint32_t length);
    void SendUserControl(uint16_t event, uint32_t streamId, int64_t second = -1);

    // The remote shared objects connected through this connection (not owned); each is told
    // once when the connection ends and is then no longer listed.
    void AddSharedObject(SharedObjectLink* link);
    void RemoveSharedObject(SharedObjectLink* link);
    // A shared-object message to the server on the control stream, stamped with the
    // connection's time; false when there is no server to send it to.
    bool SendSharedObject(std::unique_ptr<RtmpMessage> message) { return IsConnected() && Send(std::move(message)); }

    // The chunk queues of the connection's channels; the writer is woken for a queue that
    // has something to send.
    ChunkScheduler& Scheduler() { return scheduler_; }
    void WakeWriter(ChunkQueue* queue);
    // The channel of the connection's own commands (stream 0).
    RtmpMessageStream& ControlStream() { return control_; }

    bool IsConnected() const { return (stateFlags & kConnectedFlag) != 0 && !closing_; }
    bool IsProgressive() const { return progressive_; }
    const std::string& Url() const { return url_; }
    uint32_t ObjectEncoding() const { return objectEncoding_; }
    // The connection clock in milliseconds (the player's time source once set).
    uint32_t GetTime() const;
    void SetClock(std::function<uint32_t()> clock) { clock_ = std::move(clock); }
    uint64_t BytesIn() const;
    uint64_t BytesOut() const;

    // RTMFP identities: this end's peer id and the server's, empty over RTMP. The nonces of the
    // server session's key agreement (lower-case hexadecimal) while an RTMFP connection runs
    // and is connected; false otherwise (an RTMP connection has none).
    bool IsRtmfp() const { return rtmfp_ != nullptr; }
    std::string NearId() const;
    std::string FarId() const;
    bool NearNonce(std::string* text) const;
    bool FarNonce(std::string* text) const;
    // The nonces of the session a stream's peer flow went on; false while it has none.
    bool StreamNonces(uint32_t streamId, std::string* nearNonce, std::string* farNonce) const;
    // The RTMFP connection (its groups' operations go through it), null over RTMP.
    RtmfpConnection* Rtmfp() const;
    // How the stream's messages go over RTMFP from now on; nothing over RTMP.
    void UpdateRtmfpStreamSettings(uint32_t streamId, const RtmfpStreamSettings& settings);

    // Peer to peer over RTMFP. A far subscriber that reaches the connection gets a stream of
    // its own through the factory (the stream engine's peer stream, attached by its id), which
    // delivers its commands; a factory that makes none (or none set) turns the subscriber down.
    using PeerStreamFactory = std::function<RtmpStreamHandler*(uint32_t streamId, const std::string& peerId)>;
    void SetPeerStreamFactory(PeerStreamFactory factory) { peerStreams_ = std::move(factory); }
    // The id of a stream that subscribes to a far peer (the connection's own count).
    uint32_t NextPeerStreamId() { return nextPeerStreamId_++; }
    // The stream (attached by its id) talks to that far peer: its flow opens now, or once the
    // connection stands when it is still being made. False when no flow could be opened now.
    bool OpenPeerStream(uint32_t streamId, const std::string& peerId);
    // A group stream's multicast stream (a stream opened with a group specifier): publishing
    // a name (false when the stream is in no group), its end, playing a name (null: none; false
    // when it was not taken), the six multicast parameters and the 19 numbers of multicastInfo
    // (false without a multicast stream).
    bool PublishGroupStream(uint32_t streamId, const std::string& name);
    void UnpublishGroupStream(uint32_t streamId);
    bool PlayGroupStream(uint32_t streamId, const std::string* name);
    void SetMulticastParameter(uint32_t streamId, int32_t index, double value);
    double GetMulticastParameter(uint32_t streamId, int32_t index);
    bool MulticastInfo(uint32_t streamId, double out[19]);
    // The connected neighbors of a group stream's group (0 without one, or off RTMFP).
    uint32_t GroupNeighborCount(uint32_t streamId);
    // The stream's RTMFP flow meters (RtmfpConnection::StreamFlowMeters); false, with 0 and
    // -1s, on a connection without RTMFP or without the stream.
    bool StreamFlowMeters(uint32_t streamId, double* smoothedRtt, double delivered[2]);
    // The connection's streams bound to far subscribers that still have flows.
    int32_t PeerStreamCount() const;
    // Whether the peer stream's flows have all gone (it opens no more).
    bool PeerStreamClosed(uint32_t streamId) const;

    // The pending-call table. AddPendingCall takes the next call id for a call sent elsewhere
    // (a stream's), whose answer is to reach the handler.
    uint32_t AddPendingCall(ReplyHandler handler);
    ReplyHandler* FindPendingCall(uint32_t transactionId);
    bool RemovePendingCall(uint32_t transactionId);
    uint32_t NextCallId() { return nextCallId_++; }

    uint32_t stateFlags = 0;

private:
    struct Route {
        bool ok;
        std::string host;
        uint16_t port;
        bool secure;
        bool tunnel;
        std::string app;
        std::string tcUrl;
        std::string why;
    };
    static Route ParseUrl(const std::string& url);
    // Whether the script's proxyType lets a connection (rtmpt: tunnel) go through a proxy.
    static bool ProxyAllowed(const std::string& proxyType, bool tunnel);
    // An earlier connection closed, and the state of a new one to `url`.
    void Restart(const std::string& url);

    void Report(const std::string& code, const std::string& level, const std::string& description,
                AMFValue info = AMFValue::Undefined());
    void DeliverStreamStatuses();
    void HandleMessage(std::unique_ptr<RtmpMessage> message);
    void HandleCommand(const RtmpCommand& command);
    void HandleConnectReply(const RtmpCommand& command);
    // Ends the network side; reports through the pending calls and the streams.
    void Teardown();
    bool Send(std::unique_ptr<RtmpMessage> message);
    bool HasNetworkSide() const { return io_ || rtmfp_; }
    // The connect command for the application, in the older value format.
    std::unique_ptr<RtmpMessage> ConnectCommand(const std::string& app, const std::string& tcUrl,
                                                const ConnectParameters& parameters);
    std::function<void()> WakeCallback();
    bool ConnectRtmfp(const std::string& url, const ConnectParameters& parameters);
    // Tells an RTMFP server the addresses this end can be reached at.
    void SendPeerInfo();
    // Each far subscriber that waits gets its peer stream, or is turned down.
    void AnswerPeerSubscribers();
    // The connection stands: the streams that subscribe to far peers open their flows.
    void OpenPeerStreams();

    RtmpTransportFactory* factory_;
    std::string discoveredProxy_;
    Client* client_;
    ChunkScheduler scheduler_;
    RtmpMessageStream control_;
    std::unique_ptr<NetConnectionIO> io_;
    std::unique_ptr<RtmfpConnectionIO> rtmfp_;
    // Bumped by every connect and close, so that a Service pass drops what an old attempt left.
    uint32_t generation_ = 0;
    std::string url_;
    std::string connectedProxyType_ = "none";
    bool progressive_ = false;
    bool closing_ = false;
    bool awaitingConnect_ = false;
    uint32_t objectEncoding_ = 0;
    struct QueuedStreamStatus {
        std::string code;
        std::string level;
        RtmpStreamHandler* stream;
        std::weak_ptr<void> life;
    };
    std::vector<QueuedStreamStatus> queuedStreamStatuses_;
    uint32_t nextCallId_ = 1;
    double connectTransaction_ = 0;
    std::map<uint32_t, ReplyHandler> pending_;
    std::map<uint32_t, RtmpStreamHandler*> streams_;
    std::vector<SharedObjectLink*> sharedObjects_;
    std::function<uint32_t()> clock_;
    PeerStreamFactory peerStreams_;
    uint32_t nextPeerStreamId_ = 1;
    // The streams that subscribe to far peers: stream id -> the far peer's id.
    std::map<uint32_t, std::string> peerSubscribers_;
    uint64_t epoch_;

    std::function<void()> wake_;
    std::mutex wakeLock_;
    std::condition_variable wakeSignal_;
    bool woken_ = false;
    uint64_t bytesIn_ = 0;
    uint64_t bytesOut_ = 0;
};
