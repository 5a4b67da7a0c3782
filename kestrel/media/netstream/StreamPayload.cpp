/*
 * Presents either a message's bytes or a FixedMalloc buffer as one payload, and deletes the
 * message only if Adopt was called.
 */
#include "kestrel/media/netstream/StreamPayload.h"

#include "gc/FixedMalloc.h"
#include "kestrel/net/rtmp/RtmpMessage.h"

using corvex::FixedMalloc;

StreamPayload::StreamPayload(RtmpMessage* message) : message_(message) {
    // data holds the pointer the message gave and Time() asks the message again, so the message
    // must live as long as the payload.
    data = message->Payload();
    length = message->DataSize();
    time = message->Timestamp();
    type = message->Type();
}

StreamPayload::StreamPayload(uint32_t payloadType, uint32_t payloadTime) {
    type = payloadType;
    time = payloadTime;
}

StreamPayload* StreamPayload::WithBuffer(uint32_t payloadType, uint32_t bytes) {
    // A request for 0 bytes still allocates one, so null means only that the allocation failed.
    auto* buffer = static_cast<uint8_t*>(FixedMalloc::allocDefaultFlags(bytes ? bytes : 1, FixedMalloc::kCanFail));
    if (!buffer) return nullptr;
    auto* p = new StreamPayload(payloadType, 0);
    p->owned_ = buffer;
    p->data = buffer;
    return p;
}

StreamPayload::~StreamPayload() {
    // The last holder may be a decoder thread: the message goes there.
    if (ownsMessage_) delete message_;
    FixedMalloc::freeDefaultPlain(owned_);
}

int32_t StreamPayload::Time() const {
    return message_ ? message_->PresentationTime() : static_cast<int32_t>(time);
}
