#pragma once
// Where an instance's groups meet the transport: the groups by id, this peer's own group
// address, the generator the groups draw cheap random numbers from, and the delegate of every
// group flow, which classifies an incoming flow by its metadata and hands it to the group or
// neighbor it belongs to.
#include <cstdint>

#include "kestrel/net/rtmfp/RtmfpFlow.h"
#include "kestrel/net/rtmfp/RtmfpRandom.h"
#include "kestrel/net/rtmfp/RtmfpRefObject.h"
#include "kestrel/net/rtmfp/RtmfpRingNumber.h"
#include "kestrel/net/rtmfp/RtmfpSortedList.h"

class RtmfpAddress;
class RtmfpBuffer;
class RtmfpGroup;
class RtmfpGroupDelegate;
class RtmfpInstance;
class RtmfpNeighbor;
class RtmfpRecvFlow;
class RtmfpSendFlow;
class RtmfpTimer;

class RtmfpGroupHub : public RtmfpRefObject, public RtmfpFlowDelegate {
public:
    static constexpr uint32_t kJoinCapacity = 130048;
    static constexpr uint8_t kJoinMessage = 0x01;
    // The choke pass of object replication: first a second after the start, then every 10 s.
    static constexpr uint32_t kFirstPass = 1000, kPassPeriod = 10000;

    // Null when the own group address cannot be computed.
    static RtmfpGroupHub* Create(RtmfpInstance* instance);
    ~RtmfpGroupHub() override;
    bool Start();
    void CloseAllGroups();

    RtmfpInstance* Instance() const { return instance_; }
    const RtmfpRingNumber& OwnAddress() const { return ownAddress_; }
    uint32_t Random() { return random_.Next() % RandomModulus(); }
    static constexpr uint32_t RandomModulus() { return RtmfpRandom::Max(); }

    // Null when a group of that id exists or the group does not start.
    RtmfpGroup* CreateGroup(const RtmfpBuffer* groupId, const RtmfpBuffer* groupKey, RtmfpGroupDelegate* delegate,
                            void* context);
    void RemoveGroup(RtmfpGroup* group, const RtmfpBuffer* groupId);
    RtmfpGroup* FindGroup(const RtmfpBuffer* groupId) const;

    void RegisterControlFlow(RtmfpNeighbor* neighbor, RtmfpSendFlow* flow);
    void UnregisterControlFlow(RtmfpSendFlow* flow);
    // A group flow of that signature index: on the session of `existing`, or toward the peer id
    // (its peer-id option) at the candidate addresses. The caller holds one reference.
    RtmfpSendFlow* OpenGroupFlow(uint64_t index, RtmfpFlow* existing, const RtmfpBuffer* peerId,
                                 const RtmfpAddress* const* addresses, int32_t count, uint32_t lowMark,
                                 int32_t priority);
    // Unchokes the interested neighbors of all groups that send (or, while a group still wants
    // objects, receive) replication traffic the slowest, and one more at random; chokes the rest.
    void UnchokePass();
    // Ends the periodic passes; the owner runs them itself from then on.
    void StopPasses();
    int32_t UnchokedCount() const { return static_cast<int32_t>(unchoked_); }

    // The kind of an incoming flow of that signature index; 0 when it is no group flow.
    static uint64_t KindOfIndex(uint64_t index);

    // RtmfpFlowDelegate.
    void OnNewFlow(RtmfpRecvFlow* flow) override;
    void OnMessage(RtmfpRecvFlow* flow, void* context, const uint8_t* bytes, uint32_t length, uint64_t first,
                   uint32_t fragments) override;
    void OnFlowFinished(RtmfpRecvFlow* flow, void* context, bool abnormal) override;
    bool OnWritable(RtmfpSendFlow* flow, void* context) override;
    void OnException(RtmfpSendFlow* flow, void* context, uint64_t code) override;

private:
    explicit RtmfpGroupHub(RtmfpInstance* instance);
    // The first message of a join flow; false closes the flow.
    bool OnJoin(RtmfpRecvFlow* flow, const uint8_t* bytes, uint32_t length);
    static void PassTimer(RtmfpTimer* timer, uint64_t now, void* user);

    RtmfpInstance* instance_;
    uint32_t regularSlots_ = 3, randomSlots_ = 1, unchoked_ = 0;
    RtmfpRingNumber ownAddress_;
    RtmfpMap controlFlows_;
    RtmfpMap groups_;
    RtmfpRandom random_;
    RtmfpTimer* passTimer_ = nullptr;
};
