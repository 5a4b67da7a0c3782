#pragma once
// Cuts outgoing messages into chunks of the chunk size announced to the peer, with the
// smallest header each chunk stream allows: a full header when the message stream changes or
// time goes back, the forms without stream id or with the time delta alone when they say the
// same, and no header for the rest of a message. A header-less chunk never starts a message
// after a full header, whose delta peers read in two ways.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kestrel/net/rtmp/RtmpChunkHeader.h"
#include "kestrel/net/rtmp/RtmpMessage.h"

class RtmpChunkWriter {
public:
    explicit RtmpChunkWriter(uint32_t chunkSize = 128) : chunkSize_(chunkSize) {}

    uint32_t ChunkSize() const { return chunkSize_; }
    // Takes effect for the chunks written after it (the caller first sends the size message).
    void SetChunkSize(uint32_t size) { chunkSize_ = size; }

    // Appends the chunk of message that starts at offset (0 for its first) on chunk stream
    // csid to out; answers the payload bytes it carried.
    uint32_t WriteChunk(uint32_t csid, const RtmpMessage& message, uint32_t offset, std::vector<uint8_t>& out);
    // The whole message, chunk after chunk.
    void WriteMessage(uint32_t csid, const RtmpMessage& message, std::vector<uint8_t>& out);

private:
    struct ChunkStream : RtmpChunkHeader {
        // The last header was a full one, whose delta peers read in two ways.
        bool lastFull = false;
    };

    uint32_t chunkSize_;
    std::vector<ChunkStream> streams_;
};
