#pragma once
// What every flow has, sending or receiving: its instance and session, a value for its owner,
// the user's object, its delegate, and a meter of throughput and delivery ratio over a sliding
// pair of intervals; and read access to its session's properties for the flow's users.
#include <cstdint>

#include "kestrel/net/rtmfp/RtmfpRefObject.h"

class RtmfpCertificate;
class RtmfpFlow;
class RtmfpInstance;
class RtmfpRecvFlow;
class RtmfpSendFlow;
class RtmfpSession;

// The owner of flows: the instance's listener by default, the group hub, or the owner of the
// sending flow a new receiving flow answers. Every event comes on the library's thread.
class RtmfpFlowDelegate {
public:
    virtual ~RtmfpFlowDelegate() = default;
    // A new receiving flow: accept it (RtmfpRecvFlow::Accept) during the call to keep it.
    virtual void OnNewFlow(RtmfpRecvFlow* /*flow*/) {}
    virtual void OnMessage(RtmfpRecvFlow* /*flow*/, void* /*context*/, const uint8_t* /*bytes*/, uint32_t /*length*/,
                           uint64_t /*firstSequence*/, uint32_t /*fragments*/)
    {
    }
    virtual void OnFlowFinished(RtmfpRecvFlow* /*flow*/, void* /*context*/, bool /*abnormal*/) {}
    // True to be called again while the flow stays writable.
    virtual bool OnWritable(RtmfpSendFlow* /*flow*/, void* /*context*/) { return false; }
    virtual void OnException(RtmfpSendFlow* /*flow*/, void* /*context*/, uint64_t /*code*/) {}
    virtual void OnAddressChanged(RtmfpFlow* /*flow*/, void* /*context*/) {}
};

// Bytes per second over a sliding pair of intervals.
class RtmfpRateMeter : public RtmfpRefObject {
public:
    static constexpr uint32_t kInterval = 5000;
    RtmfpRateMeter(RtmfpInstance* owner);
    double ByteRate(uint64_t now) const;
    void Add(uint64_t bytes, uint64_t now);

    uint32_t interval = kInterval;

private:
    RtmfpInstance* owner_;
    uint64_t start_;
    uint64_t bytes_ = 0;
    double previousRate_ = 0;
};

class RtmfpFlow : public RtmfpRefObject {
public:
    RtmfpFlow(RtmfpInstance* instance, RtmfpFlowDelegate* delegate);
    ~RtmfpFlow() override;

    virtual bool IsOpen() const = 0;
    virtual void Close() = 0;
    // The ratio a meter reports once its intervals have run out.
    virtual double DefaultDeliveryRatio() const { return 1.0; }

    RtmfpInstance* Instance() const { return instance_; }
    RtmfpSession* Session() const { return session_; }
    RtmfpFlowDelegate* Delegate() const { return delegate_; }
    bool SetDelegate(RtmfpFlowDelegate* delegate);
    void* UserData() const { return userData_; }
    void SetUserData(void* data) { userData_ = data; }
    uint64_t FlowId() const { return ownerValue_; }
    void SetFlowId(uint64_t value) { ownerValue_ = value; }

    // The bound session's far address in its stored byte form; 0 when unbound.
    uint32_t FarAddress(uint8_t* buffer, uint32_t* length) const;
    const RtmfpCertificate* FarIdentity() const;
    uint32_t GetNearNonce(uint8_t* buffer, uint32_t length) const;
    uint32_t GetFarNonce(uint8_t* buffer, uint32_t length) const;
    uint32_t SessionSmoothedRtt() const;
    uint32_t SessionRetransmissionTimeout() const;
    void SetSessionRetransmitLimit(uint32_t ms);
    void SetSessionKeepalive(uint32_t ms);

    void SetMeterInterval(uint32_t ms) { meter_.interval = ms ? ms : 1; }
    double ByteRate(uint64_t now) const;
    double DeliveryRatio(uint64_t now) const;
    void MeterUpdate(uint64_t bytes, uint64_t delivered, uint64_t givenUp, uint64_t now);
    uint64_t TotalBytes() const { return meter_.totalBytes; }
    // Fragments delivered in the meter's current interval.
    uint64_t MeterDelivered() const { return meter_.delivered; }

protected:
    void BindSession(RtmfpSession* session);
    void DropSession();

    RtmfpInstance* instance_;
    RtmfpSession* session_ = nullptr;

private:
    struct Meter {
        uint32_t interval = 5000;
        uint64_t start = 0;
        uint64_t bytes = 0;
        double previousRate = 0;
        uint64_t delivered = 0;
        uint64_t givenUp = 0;
        double previousRatio = 1.0;
        uint64_t totalBytes = 0;
    };
    uint32_t Elapsed(uint64_t now) const;

    uint64_t ownerValue_ = 0;
    void* userData_ = nullptr;
    RtmfpFlowDelegate* delegate_;
    Meter meter_;
};

// The one byte-rate rule of the flow meter and the rate meter.
double RtmfpByteRate(uint64_t bytes, double previousRate, uint32_t interval, uint32_t elapsed);
