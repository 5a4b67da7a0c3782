// libFuzzer target of the answer a remoting gateway sends back over HTTP: the packet's headers
// and bodies, each value read as the connection reads it, and the response targets. A packet
// that reads is written again and must read back the same.
#include <cstdint>
#include <vector>

#include "kestrel/net/rtmp/AMFByteStream.h"
#include "kestrel/net/rtmp/AMFValueReader.h"
#include "kestrel/net/rtmp/RemotingPacket.h"

namespace {

void ReadValue(const std::vector<uint8_t>& bytes) {
    AMFByteStream in(bytes.data(), bytes.size());
    AMFValue value;
    AMFValueReader(in).ReadAmf0(&value);
}

bool Same(const RemotingPacket& a, const RemotingPacket& b) {
    if (a.version != b.version || a.headers.size() != b.headers.size() || a.bodies.size() != b.bodies.size())
        return false;
    for (size_t i = 0; i < a.headers.size(); ++i)
        if (a.headers[i].name != b.headers[i].name || a.headers[i].mustUnderstand != b.headers[i].mustUnderstand ||
            a.headers[i].value != b.headers[i].value)
            return false;
    for (size_t i = 0; i < a.bodies.size(); ++i)
        if (a.bodies[i].target != b.bodies[i].target || a.bodies[i].response != b.bodies[i].response ||
            a.bodies[i].value != b.bodies[i].value)
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // In a block of its exact size, so that a read past the answer is caught.
    const std::vector<uint8_t> copy(data, data + size);
    RemotingPacket packet;
    if (!packet.Read(copy.data(), copy.size())) return 0;
    for (const RemotingPacket::Header& h : packet.headers) ReadValue(h.value);
    for (const RemotingPacket::Body& b : packet.bodies) {
        uint32_t call = 0;
        bool isResult = false;
        RemotingPacket::ParseResponseTarget(b.target, &call, &isResult);
        ReadValue(b.value);
    }
    const std::vector<uint8_t> again = packet.Write();
    RemotingPacket back;
    if (!back.Read(again.data(), again.size()) || !Same(packet, back)) __builtin_trap();
    return 0;
}
