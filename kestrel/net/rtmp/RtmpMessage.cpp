/*
 * Keeps a message's fields in its header bytes and its payload in one heap block that only Reserve
 * sizes. Reserve also keeps the padding zeroed and the process-wide count in step with capacity_.
 * The data size in the header is separate from the capacity: making room does not change it, while
 * SetLength and Append make room first and then move it.
 */
#include "kestrel/net/rtmp/RtmpMessage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

std::atomic<int64_t> RtmpMessageBytes{0};

RtmpMessage::RtmpMessage(uint32_t length) {
    if (length) Reserve(length);
}

RtmpMessage* RtmpMessage::Create(uint32_t length) {
    RtmpMessage* m = new (std::nothrow) RtmpMessage(length);
    if (!m) return nullptr;
    // The constructor cannot report a failed allocation, so a capacity below the request is the
    // sign of it.
    if (length && m->Capacity() < length) {
        delete m;
        return nullptr;
    }
    if (length) std::memset(m->payload_, 0, length);
    return m;
}

RtmpMessage::~RtmpMessage() {
    if (payload_) {
        RtmpMessageBytes -= capacity_;
        std::free(payload_);
    }
}

bool RtmpMessage::Reserve(uint32_t bytes) {
    uint8_t* p = static_cast<uint8_t*>(std::realloc(payload_, size_t(bytes) + kPadding));
    // A failed realloc leaves the old block valid, so nothing is changed before this check.
    if (!p) return false;
    // Counts only the difference, so growing from 100 to 250 adds 150; the padding is not counted,
    // and the destructor takes capacity_ off again.
    RtmpMessageBytes += int64_t(bytes) - int64_t(capacity_);
    payload_ = p;
    capacity_ = bytes;
    std::memset(payload_ + bytes, 0, kPadding);
    return true;
}

RtmpMessage* RtmpMessage::Clone(RtmpMessage* into) const {
    RtmpMessage* copy = into ? into : new (std::nothrow) RtmpMessage();
    if (!copy) return nullptr;
    if (capacity_ && !copy->ResizePayload(capacity_)) {
        // A message the caller passed in stays the caller's even on failure; only one made here is
        // deleted.
        if (!into) delete copy;
        return nullptr;
    }
    std::memcpy(copy->header, header, kHeaderSize);
    copy->streamId_ = streamId_;
    if (capacity_) std::memcpy(copy->payload_, payload_, capacity_);
    return copy;
}

uint32_t RtmpMessage::DataSize() const { return uint32_t(header[1]) << 16 | uint32_t(header[2]) << 8 | header[3]; }

void RtmpMessage::SetDataSize(uint32_t size) {
    header[1] = uint8_t(size >> 16);
    header[2] = uint8_t(size >> 8);
    header[3] = uint8_t(size);
}

uint32_t RtmpMessage::Timestamp() const {
    // The extension byte comes after the low 24 bits but holds the highest: 0x01020304 is stored
    // as 02 03 04 01.
    return uint32_t(header[7]) << 24 | uint32_t(header[4]) << 16 | uint32_t(header[5]) << 8 | header[6];
}

void RtmpMessage::SetTimestamp(uint32_t ms) {
    header[4] = uint8_t(ms >> 16);
    header[5] = uint8_t(ms >> 8);
    header[6] = uint8_t(ms);
    header[7] = uint8_t(ms >> 24);
}

void RtmpMessage::SetStreamId(uint32_t id) {
    streamId_ = id;
    header[8] = uint8_t(id >> 16);
    header[9] = uint8_t(id >> 8);
    header[10] = uint8_t(id);
}

bool RtmpMessage::SetLength(uint32_t length) {
    if (length > kRtmpMaxMessageLength) return false;
    if (length > capacity_) {
        // Appends grow geometrically, so a message built piece by piece is copied a few times only.
        uint64_t room = std::max<uint64_t>(length, uint64_t(capacity_) * 2);
        // Doubling may pass what the size field can hold, so it is cut back; length itself was
        // checked above and still fits.
        if (room > kRtmpMaxMessageLength) room = kRtmpMaxMessageLength;
        if (!Reserve(uint32_t(room))) return false;
    }
    SetDataSize(length);
    return true;
}

bool RtmpMessage::ResizePayload(uint32_t bytes) { return Reserve(bytes); }

bool RtmpMessage::Append(const void* bytes, uint32_t count) {
    const uint32_t at = DataSize();
    // The sum is taken in 64 bits so that it cannot wrap. SetLength must run before the copy, as
    // it may move payload_.
    if (uint64_t(at) + count > kRtmpMaxMessageLength || !SetLength(at + count)) return false;
    if (count) std::memcpy(payload_ + at, bytes, count);
    return true;
}

int32_t RtmpMessage::PresentationTime() const {
    const int32_t t = static_cast<int32_t>(Timestamp());
    if (GetMediaKind() != kVideoKind || DataSize() <= 1 || (payload_[0] & 0x0F) != 7) return t;
    // An offset short of its three bytes counts as 0.
    if (DataSize() < 5) return t;
    int32_t offset = int32_t(payload_[2]) << 16 | int32_t(payload_[3]) << 8 | payload_[4];
    // Extends the sign of the 24-bit offset: FF FF D8 becomes -40, so a message at 1000 is shown
    // at 960.
    if (offset & 0x800000) offset -= 0x1000000;
    // Added unsigned, because signed overflow would be undefined when the time is near the end of
    // its range.
    return static_cast<int32_t>(static_cast<uint32_t>(t) + static_cast<uint32_t>(offset));
}

RtmpMessage::MediaKind RtmpMessage::GetMediaKind() const {
    switch (Type()) {
        case kRtmpAudio:
            return kAudioKind;
        case kRtmpVideo:
            return kVideoKind;
        case kRtmpMediaKind3:
            return kKind3;
        default:
            return kOtherKind;
    }
}

int32_t RtmpMessage::GetCodecId() const {
    if (DataSize() == 0 || !payload_) return -1;
    if (Type() == kRtmpAudio) return payload_[0] >> 4;
    if (Type() == kRtmpVideo) return payload_[0] & 0x0F;
    return -1;
}
