#pragma once
// The player's groups over one RTMFP connection: one group adapter per joined group id, so
// that DudAdazus and NetStreams naming the same group share one library group, and a handle
// for each of them. It is every group's delegate and passes each event to the group's adapter.
// Network thread only.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kestrel/net/rtmfp/RtmfpMetadataCodec.h"
#include "kestrel/net/rtmfp/RtmfpRefObject.h"

class RtmfpAddress;
class RtmfpGroupAdapter;
class RtmfpGroupHandle;
class RtmfpGroupListener;
class RtmfpInstance;
class RtmfpRecvFlow;

// Every group's metadata codec: a multicast stream's metadata is its name's bytes, as they are.
class RtmfpStreamNameCodec : public RtmfpMetadataCodec {
public:
    bool EncodeMetadata(const void* object, uint8_t** bytes, uint32_t* length) override;
    bool DecodeMetadata(const uint8_t* bytes, uint32_t length, void** object) override;
    void ReleaseMetadata(void* object) override;
};

// The connection's IP multicast sockets, as the group layer uses them (network thread).
class RtmfpMulticastSocketAdapter {
public:
    virtual ~RtmfpMulticastSocketAdapter() = default;
    // A UDP socket on the group address's port joined to the group (source-specific with a
    // source), whose datagrams reach RtmfpGroupLayer::ReceiveMulticast with the record id; the
    // socket's id, or -1.
    virtual int32_t OpenMulticastSocket(const RtmfpAddress& group, const RtmfpAddress* source, int32_t recordId) = 0;
    virtual void CloseMulticastSocket(int32_t socketId) = 0;
    // One datagram on the connection's socket of the destination's family.
    virtual void SendMulticast(const uint8_t* bytes, uint32_t length, const RtmfpAddress& to) = 0;
};

class RtmfpGroupLayer : public RtmfpRefObject {
public:
    static constexpr uint32_t kMemberExpiry = 360000;
    // Bootstrap peers join as neighbors while the group has at most this many.
    static constexpr int32_t kBootstrapNeighbors = 9;
    static constexpr int32_t kPeerNeighbor = 0, kPeerMemberHint = 2;

    // The instance is required; `owner` is the connection (borrowed, may be null in tests).
    RtmfpGroupLayer(RtmfpInstance* instance, void* owner);
    ~RtmfpGroupLayer() override;

    RtmfpInstance* Instance() const { return instance_; }
    void* Owner() const { return owner_; }
    void SetServerReplyFlow(RtmfpRecvFlow* flow);
    RtmfpRecvFlow* ServerReplyFlow() const { return serverReplyFlow_; }
    // The far address of the server reply flow's session; false without one.
    bool ServerAddress(RtmfpAddress& out) const;
    const std::vector<uint8_t>& LocalPeerId() const { return localPeerId_; }
    // Closes every adapter and lets the server reply flow go.
    void Stop();
    // A handle for the context object (its DudAdazu or NetStream), which hears of the group
    // through the listener; null for an invalid specifier or a group the library refuses. The
    // caller holds one reference.
    RtmfpGroupHandle* Join(const char* specifier, void* context, RtmfpGroupListener* listener);
    RtmfpGroupAdapter* FindAdapter(const std::string& groupId) const;
    // An adapter leaves the map, only when the map still holds it.
    void Forget(RtmfpGroupAdapter* adapter);
    // Keeps an adapter's flow handler for the layer's life: flows that linger after their
    // adapter went may still call it, and the connection ends the instance, and so every flow,
    // before it lets the layer go.
    void KeepFlowHandler(RtmfpRefObject* handler);

    // IP multicast: the connection's sockets (none: addresses get no socket), and the records
    // of the adapters' addresses by id (from 1).
    void SetMulticastSockets(RtmfpMulticastSocketAdapter* sockets) { multicastSockets_ = sockets; }
    RtmfpMulticastSocketAdapter* MulticastSockets() const { return multicastSockets_; }
    int32_t AddMulticastRecord(RtmfpGroupAdapter* adapter);
    bool HasMulticastRecord(int32_t id) const { return multicastRecords_.count(id) != 0; }
    void RemoveMulticastRecord(int32_t id) { multicastRecords_.erase(id); }
    // A datagram of the socket opened for that record; dropped for a record the layer no
    // longer holds.
    void ReceiveMulticast(int32_t recordId, const uint8_t* bytes, uint32_t length, const RtmfpAddress& from);

private:
    class Delegate;

    RtmfpInstance* instance_;
    Delegate* delegate_;
    RtmfpRecvFlow* serverReplyFlow_ = nullptr;
    void* owner_;
    std::map<std::string, RtmfpGroupAdapter*> groups_;
    RtmfpStreamNameCodec* streamCodec_;
    std::vector<uint8_t> localPeerId_;
    std::vector<RtmfpRefObject*> flowHandlers_;
    RtmfpMulticastSocketAdapter* multicastSockets_ = nullptr;
    std::map<int32_t, RtmfpGroupAdapter*> multicastRecords_;
    int32_t nextMulticastRecord_ = 1;
};
