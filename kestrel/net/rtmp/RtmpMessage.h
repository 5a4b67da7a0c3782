#pragma once
// One message of the streaming connection, in the form the stream engine, the file readers and
// the connection share: the 11-byte tag header of a media file (type byte, 24-bit data size,
// 24-bit time stamp with its extension byte, 24-bit stream id) and a payload that always has 4
// zero bytes after it, so that readers of the last fields never run off the end. Messages are
// linked into queues through their next and previous links. Payload bytes are counted process
// wide (RtmpMessageBytes) for the memory report.
#include <atomic>
#include <cstddef>
#include <cstdint>

// Message types of the protocol (the type byte without its filter bit).
enum RtmpMessageType : uint8_t {
    kRtmpSetChunkSize = 1,
    kRtmpAbort = 2,
    kRtmpAcknowledgement = 3,
    kRtmpUserControl = 4,
    kRtmpWindowAckSize = 5,
    kRtmpSetPeerBandwidth = 6,
    kRtmpAudio = 8,
    kRtmpVideo = 9,
    kRtmpDataAmf3 = 15,
    kRtmpSharedObjectAmf3 = 16,
    kRtmpCommandAmf3 = 17,
    kRtmpData = 18,
    kRtmpSharedObject = 19,
    kRtmpCommand = 20,
    kRtmpAggregate = 22,
    kRtmpMediaKind3 = 23,
};

// The type byte's bit that marks a filtered (encrypted) media message.
constexpr uint8_t kRtmpFilterBit = 0x20;
constexpr uint8_t kRtmpTypeMask = 0x3F;
// The time field value that says the time stamp follows in 4 more bytes.
constexpr uint32_t kRtmpExtendedTimestamp = 0xFFFFFF;
// The largest payload the 24-bit size field can describe.
constexpr uint32_t kRtmpMaxMessageLength = 0xFFFFFF;

// The bytes of all message payloads alive in the process.
extern std::atomic<int64_t> RtmpMessageBytes;

class RtmpMessage {
public:
    enum MediaKind : int32_t { kAudioKind = 0, kVideoKind = 1, kOtherKind = 2, kKind3 = 3 };
    static constexpr size_t kHeaderSize = 11;
    static constexpr size_t kPadding = 4;

    // A message with room for length payload bytes (not cleared) and a cleared header; when the
    // room cannot be had the message has no payload and Capacity() is 0.
    explicit RtmpMessage(uint32_t length = 0);
    // A new message whose payload of length bytes is cleared; null when the room cannot be had.
    static RtmpMessage* Create(uint32_t length);
    virtual ~RtmpMessage();
    RtmpMessage(const RtmpMessage&) = delete;
    RtmpMessage& operator=(const RtmpMessage&) = delete;

    // A copy of the header and the whole payload buffer, into `into` when given; null when the
    // room cannot be had.
    virtual RtmpMessage* Clone(RtmpMessage* into = nullptr) const;

    uint8_t TypeByte() const { return header[0]; }
    uint8_t Type() const { return header[0] & kRtmpTypeMask; }
    void SetType(uint8_t type) { header[0] = type; }
    uint32_t DataSize() const;
    void SetDataSize(uint32_t size);
    // The 24-bit stamp with the extension byte as bits 24 to 31.
    uint32_t Timestamp() const;
    void SetTimestamp(uint32_t ms);
    uint32_t StreamId() const { return streamId_; }
    // The header keeps 24 bits; the connection routes by the whole id.
    void SetStreamId(uint32_t id);

    // Grows the payload when length passes its room, then sets the data size; false (nothing
    // changed) when the room cannot be had.
    bool SetLength(uint32_t length);
    // Exactly bytes of room (plus the padding), keeping what fits; the data size stays.
    bool ResizePayload(uint32_t bytes);
    // Appends bytes after the data size and grows it; false when the room cannot be had.
    bool Append(const void* bytes, uint32_t count);

    MediaKind GetMediaKind() const;
    // Audio: the sound format (high four bits of the first byte); video: the codec id (low
    // four bits); -1 for other messages or an empty payload.
    int32_t GetCodecId() const;
    // When the message is to be shown: its time, plus the signed composition offset of an
    // H.264 video message (data bytes 2 to 4), unclamped.
    int32_t PresentationTime() const;

    uint8_t* Payload() { return payload_; }
    const uint8_t* Payload() const { return payload_; }
    uint32_t Capacity() const { return capacity_; }

    uint8_t header[kHeaderSize] = {};
    RtmpMessage* next = nullptr;
    RtmpMessage* prev = nullptr;

private:
    bool Reserve(uint32_t bytes);

    uint8_t* payload_ = nullptr;
    uint32_t capacity_ = 0;
    uint32_t streamId_ = 0;
};
