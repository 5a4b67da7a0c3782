// The payload the stream hands its decoder: a media message it took off its queue (which it
// then owns), or data of the engine's own (transcoded PCM, which it owns, or a marker with none).
// Its time is the message's presentation time.
#pragma once
#include <cstdint>

#include "kestrel/media/video/VideoCodec.h"

class RtmpMessage;

class StreamPayload final : public KestrelVideo::Payload {
public:
    // Frame types the queues tell apart.
    enum : uint32_t { kKeyFrame = 1, kDisposable = 3, kConfiguration = 4 };

    // Wraps the message (taken when the payload is, see Adopt): its data, size and time, its
    // type without the filter bit's neighbours (masked with 0x3F).
    explicit StreamPayload(RtmpMessage* message);
    // A payload without a message: no data, or data the caller keeps.
    StreamPayload(uint32_t type, uint32_t time);
    // A payload of `bytes` bytes of its own; null when the room cannot be had.
    static StreamPayload* WithBuffer(uint32_t type, uint32_t bytes);

    int32_t Time() const override;
    RtmpMessage* Message() const { return message_; }
    uint8_t* OwnedData() const { return owned_; }
    // The message becomes the payload's (it left its queue); until then it is only read.
    void Adopt() { ownsMessage_ = true; }

private:
    ~StreamPayload() override;

    RtmpMessage* message_ = nullptr;
    bool ownsMessage_ = false;
    uint8_t* owned_ = nullptr;
};
