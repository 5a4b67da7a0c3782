/*
 * Reads and writes remoting packets through a byte stream, keeping values as the raw bytes they
 * occupied. Read walks version, headers and bodies in wire order and lets ReadValue cut out the
 * value of each entry; Write lays the same order down again through HeaderData and BodyEntry.
 * TakeBodies splits a queue into batches that the 16-bit count can hold, and the remaining helpers
 * work on an answer's target or status without touching a packet.
 */
#include "kestrel/net/rtmp/RemotingPacket.h"

#include <algorithm>
#include <iterator>

#include "kestrel/net/rtmp/AMFByteStream.h"
#include "kestrel/net/rtmp/AMFValueReader.h"

namespace {

constexpr uint32_t kUnknownLength = 0xFFFFFFFF;

// One value's bytes: its stated length, or as far as reading it goes.
bool ReadValue(AMFByteStream& in, uint32_t length, std::vector<uint8_t>* out) {
    const size_t start = in.Position();
    if (length == kUnknownLength) {
        // The value is decoded only to find where it ends. The decoded form is dropped, and the
        // bytes from start to the new position are what the caller gets.
        AMFValue skipped;
        if (!AMFValueReader(in).ReadAmf0(&skipped)) return false;
    } else if (!in.ReadBytes(length)) {
        return false;
    }
    out->assign(in.Data() + start, in.Data() + in.Position());
    return true;
}

}  // namespace

// On false, the version and the entries parsed before the failure stay in place, so only a true
// return means a whole packet. Bytes after the last body are not looked at.
bool RemotingPacket::Read(const uint8_t* bytes, size_t length) {
    AMFByteStream in(bytes, length);
    version = in.ReadU16();
    headers.clear();
    bodies.clear();
    const uint16_t headerCount = in.ReadU16();
    for (uint32_t i = 0; i < headerCount && !in.Failed(); i++) {
        Header h;
        h.name = in.ReadUTF();
        h.mustUnderstand = in.ReadU8() != 0;
        const uint32_t valueLength = in.ReadU32();
        if (in.Failed() || !ReadValue(in, valueLength, &h.value)) return false;
        headers.push_back(std::move(h));
    }
    const uint16_t bodyCount = in.ReadU16();
    for (uint32_t i = 0; i < bodyCount && !in.Failed(); i++) {
        Body b;
        b.target = in.ReadUTF();
        b.response = in.ReadUTF();
        const uint32_t valueLength = in.ReadU32();
        if (in.Failed() || !ReadValue(in, valueLength, &b.value)) return false;
        bodies.push_back(std::move(b));
    }
    return !in.Failed();
}

std::vector<uint8_t> RemotingPacket::Write() const {
    AMFByteStream out;
    out.WriteU16(version);
    out.WriteU16(uint16_t(headers.size()));
    for (const Header& h : headers) {
        out.WriteUTF(h.name);
        const std::vector<uint8_t> data = HeaderData(h.mustUnderstand, h.value);
        out.WriteBytes(data.data(), data.size());
    }
    out.WriteU16(uint16_t(bodies.size()));
    for (const Body& b : bodies) {
        const std::vector<uint8_t> entry = BodyEntry(b.target, b.response, b.value);
        out.WriteBytes(entry.data(), entry.size());
    }
    return out.Release();
}

std::vector<RemotingPacket::Body> RemotingPacket::TakeBodies(std::vector<Body>* queued, size_t most) {
    // With 70000 bodies queued and the default limit, 65535 are taken and 4465 stay in the queue.
    const size_t n = std::min({queued->size(), most, kMaxEntries});
    std::vector<Body> taken(std::make_move_iterator(queued->begin()), std::make_move_iterator(queued->begin() + n));
    queued->erase(queued->begin(), queued->begin() + n);
    return taken;
}

std::vector<uint8_t> RemotingPacket::BodyEntry(std::string_view target, std::string_view response,
                                               const std::vector<uint8_t>& value) {
    AMFByteStream out;
    out.WriteUTF(target);
    out.WriteUTF(response);
    out.WriteU32(uint32_t(value.size()));
    out.WriteBytes(value.data(), value.size());
    return out.Release();
}

std::vector<uint8_t> RemotingPacket::HeaderData(bool mustUnderstand, const std::vector<uint8_t>& value) {
    AMFByteStream out;
    out.WriteU8(mustUnderstand ? 1 : 0);
    out.WriteU32(uint32_t(value.size()));
    out.WriteBytes(value.data(), value.size());
    return out.Release();
}

bool RemotingPacket::ParseResponseTarget(std::string_view target, uint32_t* call, bool* isResult) {
    // "/12/onResult" has its second slash at index 3, which gives call 12 and a result.
    // "//onResult" has no digits and is refused. The outputs are written only on success.
    if (target.size() < 3 || target[0] != '/') return false;
    const size_t slash = target.find('/', 1);
    if (slash == std::string_view::npos || slash == 1) return false;
    uint64_t n = 0;
    for (size_t i = 1; i < slash; i++) {
        if (target[i] < '0' || target[i] > '9') return false;
        // The sum is 64 bits wide so that a number too large for 32 bits is seen after the digit
        // that makes it so, before it can wrap.
        n = n * 10 + uint64_t(target[i] - '0');
        if (n > UINT32_MAX) return false;
    }
    const std::string_view what = target.substr(slash + 1);
    if (what != "onResult" && what != "onStatus") return false;
    *call = uint32_t(n);
    *isResult = what == "onResult";
    return true;
}

std::string RemotingFailureDescription(int32_t httpStatus)
{
    return httpStatus > 0 ? "HTTP: Status " + std::to_string(httpStatus) : std::string("HTTP: Failed");
}
