// Fuzz target for the TURN relay client's reader of server messages: each input is read as a
// STUN message, then fed to a client (with credentials) that has just sent its first request,
// carrying that request's transaction id so that the answers' paths are reached (challenge,
// allocation, refresh, permission, Data indication); the client then sends through the relay
// and its timers run.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kestrel/net/rtmfp/RtmfpTurnClient.h"
#include "kestrel/net/tests/RtmfpTestPlatform.h"

namespace {

struct Sink : RtmfpTurnListener {
    void OnAllocated(RtmfpTurnClient*, void*) override {}
    void OnFailed(RtmfpTurnClient*, void*) override {}
    void OnReceived(RtmfpTurnClient*, void*, const uint8_t* bytes, uint32_t length, const RtmfpAddress&) override
    {
        if (length) checksum += bytes[0] + bytes[length - 1];
    }
    void SendToServer(RtmfpTurnClient*, void*, const uint8_t* bytes, uint32_t length, const RtmfpAddress&) override
    {
        last.assign(bytes, bytes + length);
    }
    std::vector<uint8_t> last;
    uint32_t checksum = 0;
};

rtmfptest::Endpoint& Target()
{
    static rtmfptest::Endpoint* endpoint = new rtmfptest::Endpoint(false);
    return *endpoint;
}

RtmfpAddress Loopback(uint16_t port)
{
    RtmfpAddress a;
    const uint8_t ip[4] = {127, 0, 0, 1};
    a.SetAddress(ip, 4, port);
    return a;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    RtmfpStunMessage message;
    RtmfpTurnClient::ReadMessage(data, static_cast<uint32_t>(size), &message);

    rtmfptest::Endpoint& endpoint = Target();
    endpoint.platform.fixedNow = 1000000;
    Sink sink;
    auto* client = new RtmfpTurnClient(endpoint.instance, &sink, nullptr);
    client->SetCredentials("user", "password");
    const RtmfpAddress server = Loopback(3478);
    client->Start(&server, RtmfpAddress::kFamilyIPv4);
    endpoint.instance->RunTimers();
    std::vector<uint8_t> input(data, data + size);
    // Twice: the second time after the first may have changed the state (a challenge answered,
    // an allocation granted).
    for (int round = 0; round < 2; ++round) {
        if (input.size() >= RtmfpTurnClient::kHeaderLength && sink.last.size() >= RtmfpTurnClient::kHeaderLength)
            std::memcpy(input.data() + 8, sink.last.data() + 8, 12);
        client->OnDatagram(input.data(), static_cast<uint32_t>(input.size()), server);
    }
    const uint8_t payload[3] = {1, 2, 3};
    client->SendTo(payload, sizeof(payload), Loopback(9000));
    endpoint.platform.fixedNow += 40000;
    endpoint.instance->RunTimers();
    client->Close();
    client->Release();
    endpoint.platform.fixedNow = 0;
    return 0;
}
