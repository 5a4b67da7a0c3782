#include "kestrel/net/rtmp/RtmpChunkWriter.h"

#include <algorithm>

namespace {


void PutBasicHeader(uint8_t fmt, uint32_t csid, std::vector<uint8_t>& out) {
    if (csid < 64) {
        out.push_back(uint8_t(fmt << 6 | csid));
    } else if (csid < 64 + 256) {
        out.push_back(uint8_t(fmt << 6));
        out.push_back(uint8_t(csid - 64));
    } else {
        out.push_back(uint8_t(fmt << 6 | 1));
        out.push_back(uint8_t((csid - 64) & 0xFF));
        out.push_back(uint8_t((csid - 64) >> 8));
    }
}

void Put24(uint32_t v, std::vector<uint8_t>& out) {
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

void Put32(uint32_t v, std::vector<uint8_t>& out) {
    out.push_back(uint8_t(v >> 24));
    Put24(v, out);
}

}  // namespace

uint32_t RtmpChunkWriter::WriteChunk(uint32_t csid, const RtmpMessage& message, uint32_t offset,
                                     std::vector<uint8_t>& out) {
    if (csid >= streams_.size()) streams_.resize(csid + 1);
    ChunkStream& cs = streams_[csid];
    const uint32_t length = message.DataSize();
    if (offset == 0) {
        const uint32_t ts = message.Timestamp();
        uint8_t fmt = 0;
        if (cs.known && cs.streamId == message.StreamId() && ts >= cs.timestamp) {
            const uint32_t delta = ts - cs.timestamp;
            fmt = 1;
            if (cs.length == length && cs.type == message.TypeByte()) fmt = delta == cs.delta && !cs.lastFull ? 3 : 2;
            cs.delta = delta;
        } else {
            cs.delta = ts;
        }
        const uint32_t field = fmt == 0 ? ts : cs.delta;
        if (fmt < 3) cs.extended = field >= kRtmpExtendedTimestamp;
        PutBasicHeader(fmt, csid, out);
        if (fmt < 3) Put24(cs.extended ? kRtmpExtendedTimestamp : field, out);
        if (fmt <= 1) {
            Put24(length, out);
            out.push_back(message.TypeByte());
        }
        if (fmt == 0) {
            const uint32_t id = message.StreamId();
            for (int i = 0; i < 4; i++) out.push_back(uint8_t(id >> (8 * i)));
        }
        if (cs.extended) Put32(field, out);
        cs.timestamp = ts;
        cs.length = length;
        cs.type = message.TypeByte();
        cs.streamId = message.StreamId();
        cs.known = true;
        if (fmt < 3) cs.lastFull = fmt == 0;
    } else {
        PutBasicHeader(3, csid, out);
        if (cs.extended) Put32(cs.lastFull ? cs.timestamp : cs.delta, out);
    }
    const uint32_t n = std::min(chunkSize_, length - offset);
    out.insert(out.end(), message.Payload() + offset, message.Payload() + offset + n);
    return n;
}

void RtmpChunkWriter::WriteMessage(uint32_t csid, const RtmpMessage& message, std::vector<uint8_t>& out) {
    uint32_t offset = 0;
    do {
        offset += WriteChunk(csid, message, offset, out);
    } while (offset < message.DataSize());
}
