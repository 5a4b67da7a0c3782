// Fuzz target for the RTMFP packet and chunk reader: each input goes to an instance twice, once
// as a raw datagram (unscrambling and decryption) and once as the plain packet of a datagram
// under the handshake key (header, chunk walk and the handshake chunks' readers), and the work
// items it causes are performed.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kestrel/net/tests/RtmfpTestPlatform.h"

namespace {
rtmfptest::Endpoint& Target()
{
    static rtmfptest::Endpoint* endpoint = new rtmfptest::Endpoint(false);
    return *endpoint;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 8192) return 0;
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
    return 0;
}
