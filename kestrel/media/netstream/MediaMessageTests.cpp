/*
 * Classifies messages by the first two bytes of their FLV tag body, and converts big-endian
 * numbers. The length tests come before the payload reads, so short messages answer false or 0.
 */
#include "kestrel/media/netstream/MediaMessageTests.h"

#include "kestrel/net/rtmp/RtmpMessage.h"

bool IsAvcVideoMessage(const RtmpMessage* m) {
    return m && m->GetMediaKind() == RtmpMessage::kVideoKind && m->DataSize() > 1 && (m->Payload()[0] & 0x0F) == 7;
}

bool IsAvcSequenceHeader(const RtmpMessage* m) {
    // Frame type 5 is excluded because its byte 1 is a command, not a packet type.
    return IsAvcVideoMessage(m) && (m->Payload()[0] >> 4) != 5 && m->Payload()[1] == 0;
}

bool IsAacSequenceHeader(const RtmpMessage* m) {
    return m && m->Type() == kRtmpAudio && m->DataSize() > 1 && (m->Payload()[0] >> 4) == 10 && m->Payload()[1] == 0;
}

bool IsVideoInfoFrame(const RtmpMessage* m) {
    return m && m->Type() == kRtmpVideo && m->DataSize() > 1 && (m->Payload()[0] >> 4) == 5;
}

uint8_t FirstDataByte(const RtmpMessage* m) { return m && m->DataSize() > 0 ? m->Payload()[0] : 0; }

RtmpMessage* NewAvcEndOfSequence(uint32_t timeMs, uint32_t size) {
    // Two payload bytes are written below, so a smaller size is raised.
    if (size < 2) size = 2;
    RtmpMessage* m = RtmpMessage::Create(size);
    if (!m) return nullptr;
    m->SetType(kRtmpVideo);
    m->SetDataSize(size);
    m->Payload()[0] = 0x17;
    m->Payload()[1] = 0x02;
    m->SetTimestamp(timeMs);
    return m;
}

uint32_t ReadBigEndian(const uint8_t* bytes, int32_t count) {
    if (count <= 0) return 0;
    uint32_t value = 0;
    // A count of 6 starts at index 2.
    for (int32_t i = count > 4 ? count - 4 : 0; i < count; ++i) value = value << 8 | bytes[i];
    return value;
}

void WriteBigEndian(uint8_t* bytes, uint32_t value, int32_t count) {
    // Filled from the last byte backwards: 0x1234 in 3 bytes becomes 00 12 34.
    for (int32_t i = count - 1; i >= 0; --i) {
        bytes[i] = static_cast<uint8_t>(value);
        value = i <= count - 4 ? 0 : value >> 8;
    }
}
