// Fuzz target for the RTMFP packet and chunk reader: each input goes to an instance twice, once
// as a raw datagram (unscrambling and decryption) and once as the plain packet of a datagram
// under the handshake key (header, chunk walk and the handshake chunks' readers), and the work
// items it causes are performed. Then its bytes are the chunks of a packet inside an open
// session, both ways: into the responder, whose flows take User Data, probes and exceptions, and
// into the initiator, whose sending flow has data in flight for acknowledgements to act on.
// First of all it is a flow's metadata for the metadata codec.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "kestrel/net/tests/RtmfpTestPlatform.h"

namespace {
rtmfptest::Endpoint& Target()
{
    static rtmfptest::Endpoint* endpoint = new rtmfptest::Endpoint(false);
    return *endpoint;
}

// A pair with an open session and a sending flow from a to b; made again when an input closed it.
struct SessionTarget {
    std::unique_ptr<rtmfptest::MemoryPair> pair;
    RtmfpSendFlow* flow = nullptr;

    void Drop()
    {
        if (flow) {
            flow->Close();
            flow->Release();
            flow = nullptr;
        }
        pair.reset();
    }
    bool Ready()
    {
        if (pair && pair->initiator && pair->initiator->GetState() == RtmfpSession::kOpen &&
            pair->Responder() && pair->Responder()->GetState() == RtmfpSession::kOpen &&
            flow && flow->IsOpen())
            return true;
        Drop();
        pair = std::make_unique<rtmfptest::MemoryPair>();
        if (!pair->Open()) return false;
        auto* carrier = new RtmfpSendFlow(pair->a.instance, &pair->a.listener, nullptr, nullptr, 0, 2);
        carrier->Bind(pair->initiator);
        flow = pair->a.instance->OpenFlowOnSession(carrier, "fuzz", 1 << 16, 2, nullptr);
        carrier->Close();
        carrier->Release();
        return flow != nullptr;
    }
};

SessionTarget& Sessions()
{
    static SessionTarget* target = new SessionTarget;
    return *target;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 8192) return 0;
    // The input as a flow's metadata: what decodes encodes again.
    static RtmfpMetadataCodec* codec = new RtmfpMetadataCodec(true);
    void* metadata = nullptr;
    if (codec->DecodeMetadata(data, static_cast<uint32_t>(size), &metadata)) {
        uint8_t* bytes = nullptr;
        uint32_t n = 0;
        if (!codec->EncodeMetadata(metadata, &bytes, &n)) __builtin_trap();
        std::free(bytes);
        codec->ReleaseMetadata(metadata);
    }
    rtmfptest::Endpoint& e = Target();
    RtmfpAddress from;
    uint8_t lo[4] = {127, 0, 0, 1};
    from.SetAddress(lo, 4, 4000);
    e.instance->ReceiveDatagram(data, static_cast<uint32_t>(size), from, e.platform.interfaceId);
    std::vector<uint8_t> plain(data, data + size);
    plain.resize(size + 16);
    std::vector<uint8_t> datagram(size + 4 + 64, 0);
    uint32_t length = 0;
    if (e.adapter->EncryptPacket(nullptr, plain.data(), static_cast<uint32_t>(size), datagram.data() + 4, &length)) {
        datagram.resize(length + 4);
        for (int i = 0; i < 4; ++i) datagram[i] = datagram[4 + i] ^ (length + 4 > 8u + i ? datagram[8 + i] : 0);
        e.instance->ReceiveDatagram(datagram.data(), static_cast<uint32_t>(datagram.size()), from, e.platform.interfaceId);
    }
    for (int i = 0; i < 4 && e.platform.HasWork(); ++i) e.platform.Pump(e.instance);
    e.platform.sent.clear();

    SessionTarget& s = Sessions();
    if (size <= 1195 && s.Ready()) {
        // Something in flight for the acknowledgements to act on.
        static const uint8_t message[1500] = {1, 2, 3};
        s.flow->Write(message, sizeof(message));
        s.pair->a.platform.SendAll(s.pair->a.instance);
        s.pair->a.platform.sent.clear();
        std::vector<uint8_t> chunks(data, data + size);
        s.pair->Inject(chunks, false);
        s.pair->Inject(chunks, true);
        s.pair->Exchange();
    }
    return 0;
}
