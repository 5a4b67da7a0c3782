/*
 * Builds control messages whose payload is one big-endian u32, a user control event with one or
 * two values, or raw event bytes copied as given; the caller owns the result.
 */
#include "kestrel/net/rtmp/RtmpControl.h"

namespace {

void PutBe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

}  // namespace

std::unique_ptr<RtmpMessage> MakeControlMessage(uint8_t type, uint32_t value) {
    auto m = std::make_unique<RtmpMessage>(4);
    m->SetType(type);
    m->SetLength(4);
    PutBe32(m->Payload(), value);
    return m;
}

std::unique_ptr<RtmpMessage> MakeAbortMessage(uint32_t chunkStreamId) { return MakeControlMessage(kRtmpAbort, chunkStreamId); }

std::unique_ptr<RtmpMessage> MakeUserControl(uint16_t event, uint32_t value, int64_t second) {
    // A negative second means there is no second field, while 0 is a real value: 2 event bytes and
    // one u32 make 6, a further u32 makes 10.
    const uint32_t length = second >= 0 ? 10 : 6;
    auto m = std::make_unique<RtmpMessage>(length);
    m->SetType(kRtmpUserControl);
    m->SetLength(length);
    m->Payload()[0] = uint8_t(event >> 8);
    m->Payload()[1] = uint8_t(event);
    PutBe32(m->Payload() + 2, value);
    if (second >= 0) PutBe32(m->Payload() + 6, uint32_t(second));
    return m;
}

std::unique_ptr<RtmpMessage> MakeUserControlBytes(const uint8_t* bytes, uint32_t length) {
    auto m = std::make_unique<RtmpMessage>(length);
    m->SetType(kRtmpUserControl);
    m->Append(bytes, length);
    return m;
}
