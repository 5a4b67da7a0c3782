#pragma once
// Turns the bytes a peer sends after the handshake back into messages: the chunk headers of
// the four forms (full, without stream id, time delta only, none), extended time stamps, the
// peer's chunk size and aborted messages. Bytes may arrive in pieces of any size. A peer that
// breaks the protocol (a chunk size of 0 or with the top bit set, a header that cuts into an
// unfinished message, more unfinished message data than kMaxPendingBytes) stops the reader for
// good with a reason; nothing it sends can make the reader hold more than that bound.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/net/rtmp/RtmpChunkHeader.h"
#include "kestrel/net/rtmp/RtmpMessage.h"

class RtmpChunkReader {
public:
    // Takes each complete message, in the order its last chunk arrived.
    class Sink {
    public:
        virtual void OnMessage(std::unique_ptr<RtmpMessage> message) = 0;

    protected:
        ~Sink() = default;
    };

    static constexpr uint32_t kDefaultChunkSize = 128;
    // The 31 bits a chunk size may use.
    static constexpr uint32_t kMaxChunkSize = 0x7FFFFFFF;
    // Room all unfinished messages together may claim: four of the largest messages.
    static constexpr size_t kMaxPendingBytes = size_t(4) * kRtmpMaxMessageLength;
    // Chunk stream ids run from 2 to 65599.
    static constexpr uint32_t kMaxChunkStreamId = 65599;

    explicit RtmpChunkReader(Sink* sink) : sink_(sink) {}

    // Reads what it can of the bytes; false once the stream is broken (Error() tells why).
    bool Feed(const uint8_t* bytes, size_t length);
    bool Failed() const { return !error_.empty(); }
    const std::string& Error() const { return error_; }
    // Every byte taken, for acknowledgements.
    uint64_t BytesRead() const { return bytesRead_; }
    uint32_t ChunkSize() const { return chunkSize_; }
    // Part of a chunk or of a message has arrived and the rest has not.
    bool HasPartial() const { return headerHave_ > 0 || pendingBytes_ > 0; }

private:
    struct ChunkStream : RtmpChunkHeader {
        std::unique_ptr<RtmpMessage> partial;
        uint32_t received = 0;
    };

    // The length of the header that starts at header_[0] once its first bytes are known; 0 when
    // more bytes are needed to tell.
    size_t HeaderLength() const;
    bool ProcessHeader();
    bool Deliver(ChunkStream& cs);
    bool Fail(const std::string& why);
    // Protocol control that governs the chunk stream itself.
    bool Control(const RtmpMessage& message);
    void AbortStream(uint32_t csid);

    Sink* sink_;
    std::string error_;
    uint32_t chunkSize_ = kDefaultChunkSize;
    uint64_t bytesRead_ = 0;
    size_t pendingBytes_ = 0;
    std::vector<ChunkStream> streams_;
    // The header being gathered and how much of it has come.
    uint8_t header_[18] = {};
    size_t headerHave_ = 0;
    // The chunk stream whose payload is being read, and what its chunk still owes.
    ChunkStream* current_ = nullptr;
    uint32_t chunkLeft_ = 0;
};
