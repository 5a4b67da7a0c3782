/*
 * Gives flows their session access and their meters. The session getters answer 0 or null while no
 * session is bound, and the setters then do nothing. Both meters keep one running interval plus
 * the result of the one before; reading computes a value from the two without changing them, and
 * only adding data rolls the interval forward. The byte-rate formula is shared by both.
 */
#include "kestrel/net/rtmfp/RtmfpFlow.h"

#include "kestrel/net/rtmfp/RtmfpCryptoAdapter.h"
#include "kestrel/net/rtmfp/RtmfpInstance.h"
#include "kestrel/net/rtmfp/RtmfpSession.h"

// With interval 5000, 10000 bytes and a previous rate of 1000: at 2500 ms the result is 0.5 * 1000
// + 4000 * 0.5 = 2500 bytes per second; at 7500 ms, with nothing rolled over, it is 2000 * 0.5 =
// 1000; past 10000 ms it is 0. An elapsed time of 0 would divide by zero, which ElapsedSince rules
// out.
double RtmfpByteRate(uint64_t bytes, double previousRate, uint32_t interval, uint32_t elapsed)
{
    double w = interval, e = elapsed;
    if (elapsed > 2 * uint64_t(interval)) return 0;
    // A finished interval fades out over the next one; a running one blends in the previous rate.
    if (elapsed > interval) return (double(bytes) / w * 1000.0) * (2 * w - e) / w;
    return (1 - e / w) * previousRate + (double(bytes) / e * 1000.0) * (e / w);
}

namespace {
uint32_t ElapsedSince(uint64_t start, uint64_t now)
{
    uint32_t e = static_cast<uint32_t>(now - start);
    // At least 1, since the rate divides by it.
    return e ? e : 1;
}
} // namespace

RtmfpRateMeter::RtmfpRateMeter(RtmfpInstance* owner) : owner_(owner), start_(owner->Now()) {}

double RtmfpRateMeter::ByteRate(uint64_t now) const
{
    return RtmfpByteRate(bytes_, previousRate_, interval, ElapsedSince(start_, now));
}

void RtmfpRateMeter::Add(uint64_t bytes, uint64_t now)
{
    uint32_t e = ElapsedSince(start_, now);
    if (e > interval) {
        // The rate is taken first, because it reads bytes_ and start_, which the next two lines
        // reset. After more than two intervals of silence the new interval starts now; otherwise
        // it starts where the old one ended.
        previousRate_ = ByteRate(now);
        bytes_ = 0;
        start_ = e > 2 * uint64_t(interval) ? now : start_ + interval;
    }
    bytes_ += bytes;
}

RtmfpFlow::RtmfpFlow(RtmfpInstance* instance, RtmfpFlowDelegate* delegate) : instance_(instance), delegate_(delegate)
{
    meter_.start = instance->Now();
}

RtmfpFlow::~RtmfpFlow() { RtmfpDrop(session_); }

void RtmfpFlow::BindSession(RtmfpSession* session) { RtmfpAssign(session_, session); }

void RtmfpFlow::DropSession() { RtmfpDrop(session_); }

bool RtmfpFlow::SetDelegate(RtmfpFlowDelegate* delegate)
{
    if (!delegate) return false;
    delegate_ = delegate;
    return true;
}

uint32_t RtmfpFlow::FarAddress(uint8_t* buffer, uint32_t* length) const
{
    if (!session_ || !length) return 0;
    if (!session_->FarAddress().GetSockaddr(buffer, length)) return 0;
    return *length;
}

const RtmfpCertificate* RtmfpFlow::FarIdentity() const { return session_ ? session_->FarCertificate() : nullptr; }

// Buffer and length go to the adapter unchanged; RtmfpGroup::VerifyAuthenticator passes null and 0
// to learn the nonce's size.
uint32_t RtmfpFlow::GetNearNonce(uint8_t* buffer, uint32_t length) const
{
    if (!session_ || !session_->Crypto()) return 0;
    return instance_->GetCryptoAdapter()->GetNearNonce(buffer, length, session_->Crypto());
}

uint32_t RtmfpFlow::GetFarNonce(uint8_t* buffer, uint32_t length) const
{
    if (!session_ || !session_->Crypto()) return 0;
    return instance_->GetCryptoAdapter()->GetFarNonce(buffer, length, session_->Crypto());
}

uint32_t RtmfpFlow::SessionSmoothedRtt() const { return session_ ? session_->SmoothedRtt() : 0; }

uint32_t RtmfpFlow::SessionRetransmissionTimeout() const { return session_ ? session_->RetransmitTimeout() : 0; }

void RtmfpFlow::SetSessionRetransmitLimit(uint32_t ms)
{
    if (session_) session_->SetRetransmitLimit(ms);
}

void RtmfpFlow::SetSessionKeepalive(uint32_t ms)
{
    if (session_) session_->SetKeepalive(ms);
}

uint32_t RtmfpFlow::Elapsed(uint64_t now) const { return ElapsedSince(meter_.start, now); }

double RtmfpFlow::ByteRate(uint64_t now) const
{
    return RtmfpByteRate(meter_.bytes, meter_.previousRate, meter_.interval, Elapsed(now));
}

// Nothing given up counts as 1.0, which also avoids 0 / 0 on an idle flow. With 9 delivered, 1
// given up and a default of 1.0, the ratio at 1.5 intervals is 1.0 * 0.5 + 0.9 * 0.5 = 0.95.
double RtmfpFlow::DeliveryRatio(uint64_t now) const
{
    double w = meter_.interval, e = Elapsed(now);
    double r = meter_.givenUp == 0 ? 1.0 : double(meter_.delivered) / double(meter_.delivered + meter_.givenUp);
    if (e > 2 * w) return DefaultDeliveryRatio();
    if (e > w) {
        double f = (2 * w - e) / w;
        return DefaultDeliveryRatio() * (1 - f) + r * f;
    }
    return meter_.previousRatio * (1 - e / w) + r * e / w;
}

void RtmfpFlow::MeterUpdate(uint64_t bytes, uint64_t delivered, uint64_t givenUp, uint64_t now)
{
    uint32_t e = Elapsed(now);
    if (e > meter_.interval) {
        // Ratio and rate are both computed before their counters are cleared, and the start moves
        // last because both depend on it. totalBytes is never reset.
        meter_.previousRatio = DeliveryRatio(now);
        meter_.delivered = meter_.givenUp = 0;
        meter_.previousRate = ByteRate(now);
        meter_.bytes = 0;
        meter_.start = e > 2 * uint64_t(meter_.interval) ? now : meter_.start + meter_.interval;
    }
    meter_.bytes += bytes;
    meter_.totalBytes += bytes;
    meter_.delivered += delivered;
    meter_.givenUp += givenUp;
}
