#include "kestrel/net/rtmp/RtmpChunkReader.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kMessageHeaderSize[4] = {11, 7, 3, 0};

uint32_t Be24(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | Be24(p + 1); }
uint32_t Le32(const uint8_t* p) { return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }

}  // namespace

bool RtmpChunkReader::Fail(const std::string& why) {
    if (error_.empty()) error_ = why;
    current_ = nullptr;
    return false;
}

size_t RtmpChunkReader::HeaderLength() const {
    if (headerHave_ == 0) return 0;
    const uint8_t fmt = header_[0] >> 6;
    const uint32_t low = header_[0] & 0x3F;
    const size_t basic = low == 0 ? 2 : low == 1 ? 3 : 1;
    size_t length = basic + kMessageHeaderSize[fmt];
    // The extended stamp: for the first three forms when the field says so, for the fourth when
    // the chunk stream's last header had one.
    if (fmt < 3) {
        if (headerHave_ < basic + 3) return 0;
        if (Be24(header_ + basic) == kRtmpExtendedTimestamp) length += 4;
    } else {
        if (headerHave_ < basic) return 0;
        const uint32_t csid = low == 0 ? 64 + header_[1] : low == 1 ? 64 + header_[1] + 256u * header_[2] : low;
        if (csid < streams_.size() && streams_[csid].extended) length += 4;
    }
    return length;
}

bool RtmpChunkReader::Feed(const uint8_t* bytes, size_t length) {
    if (Failed()) return false;
    bytesRead_ += length;
    while (length > 0) {
        if (current_) {
            // Payload of the chunk under way, straight into its message.
            const uint32_t n = uint32_t(std::min<size_t>(chunkLeft_, length));
            std::memcpy(current_->partial->Payload() + current_->received, bytes, n);
            current_->received += n;
            chunkLeft_ -= n;
            bytes += n;
            length -= n;
            if (chunkLeft_ == 0) {
                ChunkStream* cs = current_;
                current_ = nullptr;
                if (cs->received == cs->length && !Deliver(*cs)) return false;
            }
            continue;
        }
        // Gather the header: its size is known once its first bytes are.
        size_t need = HeaderLength();
        while (length > 0 && (need == 0 || headerHave_ < need)) {
            header_[headerHave_++] = *bytes++;
            length--;
            need = HeaderLength();
        }
        if (need == 0 || headerHave_ < need) break;
        if (!ProcessHeader()) return false;
        headerHave_ = 0;
    }
    return true;
}

bool RtmpChunkReader::ProcessHeader() {
    const uint8_t fmt = header_[0] >> 6;
    const uint32_t low = header_[0] & 0x3F;
    size_t at = low == 0 ? 2 : low == 1 ? 3 : 1;
    const uint32_t csid = low == 0 ? 64 + header_[1] : low == 1 ? 64 + header_[1] + 256u * header_[2] : low;
    if (csid >= streams_.size()) streams_.resize(csid + 1);
    ChunkStream& cs = streams_[csid];
    const bool continuing = cs.partial != nullptr;
    if (fmt < 3) {
        if (continuing) return Fail("a message header that cuts into an unfinished message");
        if (fmt > 0 && !cs.known) return Fail("a compressed header on a chunk stream without a full header");
        uint32_t field = Be24(header_ + at);
        at += 3;
        if (fmt <= 1) {
            cs.length = Be24(header_ + at);
            cs.type = header_[at + 3];
            at += 4;
        }
        if (fmt == 0) {
            cs.streamId = Le32(header_ + at);
            at += 4;
        }
        cs.extended = field == kRtmpExtendedTimestamp;
        if (cs.extended) field = Be32(header_ + at);
        cs.delta = field;
        cs.timestamp = fmt == 0 ? field : cs.timestamp + field;
        cs.known = true;
    } else {
        if (!cs.known) return Fail("a chunk without a header on a chunk stream without one");
        // The extended stamp of a continuation repeats the message's and is not used again; a
        // header-less chunk that starts a message adds the last delta.
        if (!continuing) cs.timestamp += cs.delta;
    }
    if (!continuing) {
        if (pendingBytes_ + cs.length > kMaxPendingBytes) return Fail("more unfinished message data than allowed");
        cs.partial = std::make_unique<RtmpMessage>(cs.length);
        if (cs.length && cs.partial->Capacity() < cs.length) return Fail("no room for a message");
        pendingBytes_ += cs.length;
        cs.received = 0;
        cs.partial->SetType(cs.type);
        cs.partial->SetDataSize(cs.length);
        cs.partial->SetTimestamp(cs.timestamp);
        cs.partial->SetStreamId(cs.streamId);
        if (cs.length == 0) return Deliver(cs);
    }
    chunkLeft_ = std::min(chunkSize_, cs.length - cs.received);
    current_ = &cs;
    return true;
}

bool RtmpChunkReader::Deliver(ChunkStream& cs) {
    std::unique_ptr<RtmpMessage> message = std::move(cs.partial);
    pendingBytes_ -= cs.length;
    cs.received = 0;
    const uint8_t type = message->Type();
    if (type == kRtmpSetChunkSize || type == kRtmpAbort) return Control(*message);
    sink_->OnMessage(std::move(message));
    return !Failed();
}

bool RtmpChunkReader::Control(const RtmpMessage& message) {
    if (message.DataSize() < 4) return Fail("a control message that is too short");
    const uint32_t value = Be32(message.Payload());
    if (message.Type() == kRtmpSetChunkSize) {
        if (value == 0 || value > kMaxChunkSize) return Fail("a chunk size of " + std::to_string(value));
        chunkSize_ = value;
    } else {
        AbortStream(value);
    }
    return true;
}

void RtmpChunkReader::AbortStream(uint32_t csid) {
    if (csid >= streams_.size() || !streams_[csid].partial) return;
    ChunkStream& cs = streams_[csid];
    pendingBytes_ -= cs.length;
    cs.partial.reset();
    cs.received = 0;
}
