// The instance's packet builder: one packet at a time, built in place in the packet area with
// headroom in front of the chunks for the header.
#include <cstring>

#include "kestrel/net/rtmfp/RtmfpCryptoAdapter.h"
#include "kestrel/net/rtmfp/RtmfpHost.h"
#include "kestrel/net/rtmfp/RtmfpInstance.h"
#include "kestrel/net/rtmfp/RtmfpInterface.h"

namespace {
// A chunk starts with its type byte and a 16-bit body length, high byte first.
constexpr uint32_t kChunkHeader = 3;
}

// Only the bookkeeping is reset, so an unfinished packet is simply discarded. A startup packet
// ignores the caller's limit.
void RtmfpInstance::BeginPacket(uint32_t limit, bool startup)
{
    packet_.flags = startup ? (kRtmfpFlagTimestamp | kRtmfpModeStartup) : kRtmfpFlagTimestamp;
    packet_.length = 0;
    packet_.chunkStart = 0;
    // One flags byte, two timestamp bytes and two echo bytes; the echo may turn out unused.
    uint32_t max = RtmfpPacketArea::kPlainSize - 5; // the header's room
    packet_.limit = startup ? kStartupPacketLimit : (limit < max ? limit : max);
    packet_.open = true;
    packet_.echo = 0;
}

bool RtmfpInstance::BeginChunk(uint8_t type)
{
    if (!packet_.open || packet_.length + kChunkHeader > packet_.limit) return false;
    uint8_t* chunks = packet_.plain + RtmfpPacketArea::kHeadroom;
    packet_.chunkStart = packet_.length;
    chunks[packet_.length] = type;
    chunks[packet_.length + 1] = 0;
    chunks[packet_.length + 2] = 0;
    packet_.length += kChunkHeader;
    return true;
}

bool RtmfpInstance::AppendToChunk(const void* bytes, uint32_t length)
{
    // The subtraction cannot wrap, because each writer here keeps length at or below limit.
    if (!packet_.open || (!bytes && length) || length > packet_.limit - packet_.length) return false;
    uint8_t* chunks = packet_.plain + RtmfpPacketArea::kHeadroom;
    // The body is measured from the chunk's start, so successive appends add up. For a chunk at
    // 10, length is 13 after BeginChunk; appending 4 bytes gives a body of 4, then 5 more give 22
    // - 10 - 3 = 9.
    uint32_t body = packet_.length + length - packet_.chunkStart - kChunkHeader;
    if (body > 0xFFFF) return false;
    if (length) std::memcpy(chunks + packet_.length, bytes, length);
    packet_.length += length;
    // The length field is rewritten on each append, so a chunk needs no closing step.
    chunks[packet_.chunkStart + 1] = static_cast<uint8_t>(body >> 8);
    chunks[packet_.chunkStart + 2] = static_cast<uint8_t>(body);
    return true;
}

bool RtmfpInstance::AppendVluToChunk(uint64_t value)
{
    uint8_t bytes[kRtmfpMaxVluLength];
    return AppendToChunk(bytes, static_cast<uint32_t>(RtmfpWriteVlu(value, bytes)));
}

// Unlike AppendToChunk, this leaves the current chunk's length field untouched.
bool RtmfpInstance::AppendRaw(const void* bytes, uint32_t length)
{
    if (!packet_.open || (!bytes && length) || length > packet_.limit - packet_.length) return false;
    if (length) std::memcpy(packet_.plain + RtmfpPacketArea::kHeadroom + packet_.length, bytes, length);
    packet_.length += length;
    return true;
}

// Rewinds to the latest chunk's start, so earlier chunks stay and a second call changes nothing.
void RtmfpInstance::CancelChunk()
{
    if (packet_.open) packet_.length = packet_.chunkStart;
}

// Right after BeginPacket or CancelChunk no chunk header is counted, and a bare subtraction would
// wrap.
uint32_t RtmfpInstance::ChunkBodyLength() const
{
    return packet_.length >= packet_.chunkStart + kChunkHeader ? packet_.length - packet_.chunkStart - kChunkHeader : 0;
}

// Must come before FinishPacket, which lays out the header from these flags; BeginPacket clears
// them.
void RtmfpInstance::SetEcho(uint16_t echo)
{
    packet_.flags |= kRtmfpFlagTimestampEcho;
    packet_.echo = echo;
}

bool RtmfpInstance::FinishPacket(RtmfpSessionCrypto* crypto, uint32_t farSessionId)
{
    if (!packet_.open) return false;
    // The header goes in front of the chunks, last field first.
    uint8_t* start = packet_.plain + RtmfpPacketArea::kHeadroom;
    if (packet_.flags & kRtmfpFlagTimestampEcho) {
        start -= 2;
        start[0] = static_cast<uint8_t>(packet_.echo >> 8);
        start[1] = static_cast<uint8_t>(packet_.echo);
    }
    // The timestamp counts in steps of four clock units and wraps at 16 bits: a clock of 1000
    // gives 250.
    uint16_t timestamp = static_cast<uint16_t>(Now() / 4);
    start -= 2;
    start[0] = static_cast<uint8_t>(timestamp >> 8);
    start[1] = static_cast<uint8_t>(timestamp);
    *--start = packet_.flags;
    uint32_t plainLength = static_cast<uint32_t>(packet_.plain + RtmfpPacketArea::kHeadroom + packet_.length - start);
    // Closed before encrypting, so a failed packet cannot be appended to or finished again.
    packet_.open = false;
    uint32_t encrypted = 0;
    // The first four output bytes are left for the scrambled session id. On failure the zero
    // output length makes SendFinished do nothing.
    if (!crypto_->EncryptPacket(crypto, start, plainLength, packet_.output + 4, &encrypted) ||
        encrypted > RtmfpPacketArea::kOutputSize - 4) {
        packet_.outputLength = 0;
        return false;
    }
    packet_.outputLength = encrypted + 4;
    // A short datagram scrambles with zeros, as the receiver reads it.
    if (packet_.outputLength <= 11) std::memset(packet_.output + packet_.outputLength, 0, 8);
    uint8_t* o = packet_.output;
    // The id goes out low byte first, each byte XORed with two encrypted bytes: for 0x01020304,
    // o[0] is 0x04 ^ o[4] ^ o[8]. The receiver gets it back with the same XOR.
    for (int i = 0; i < 4; ++i) o[i] = static_cast<uint8_t>(farSessionId >> (8 * i)) ^ o[4 + i] ^ o[8 + i];
    return true;
}

// The output stays in place, so the same packet can be sent again to another address.
void RtmfpInstance::SendFinished(const RtmfpAddress& to, int32_t interfaceId)
{
    RtmfpInterface* iface = InterfaceById(interfaceId);
    if (!iface || !packet_.outputLength) return;
    platform_->SendDatagram(packet_.output, packet_.outputLength, to, iface->Kind());
}
