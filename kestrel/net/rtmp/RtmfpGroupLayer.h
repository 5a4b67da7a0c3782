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
};
