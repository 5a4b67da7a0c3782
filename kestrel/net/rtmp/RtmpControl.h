#pragma once
// The protocol's control messages: chunk size, abort, acknowledgement, window size, peer
// bandwidth and the user control events, made ready to send on the control chunk stream
// (message stream 0).
#include <cstdint>
#include <memory>

#include "kestrel/net/rtmp/RtmpMessage.h"

enum RtmpUserControlEvent : uint16_t {
    kStreamBegin = 0,
    kStreamEOF = 1,
    kStreamDry = 2,
    kSetBufferLength = 3,
    kStreamIsRecorded = 4,
    kPingRequest = 6,
    kPingResponse = 7,
    // A server's cut of what it sent for a stream, from a time on; the later two also end the
    // video sequence before it.
    kTruncate = 43,
    kTruncateEndSequence = 44,
    kTruncateEndSequenceAlt = 45,
};

// The limit types of a peer bandwidth message.
enum RtmpBandwidthLimit : uint8_t { kLimitHard = 0, kLimitSoft = 1, kLimitDynamic = 2 };

// A control message of the given type carrying one big-endian u32.
std::unique_ptr<RtmpMessage> MakeControlMessage(uint8_t type, uint32_t value);
std::unique_ptr<RtmpMessage> MakeAbortMessage(uint32_t chunkStreamId);
// A user control message: the event and its data (a stream id, and for SetBufferLength the
// buffer length in milliseconds after it).
std::unique_ptr<RtmpMessage> MakeUserControl(uint16_t event, uint32_t value, int64_t second = -1);
// The user control message of raw event bytes (event and data), as the stream engine builds them.
std::unique_ptr<RtmpMessage> MakeUserControlBytes(const uint8_t* bytes, uint32_t length);

inline uint32_t ReadBe32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
