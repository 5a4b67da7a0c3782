/*
 * Cuts appended bytes into FLV tags and queues them as messages. Append lends its block to the
 * chain, and ProcessOne settles on a parser, then takes one message per pass until NextMessage
 * returns null. The parser pulls its bytes through Available, Read and Consume, which present
 * kept_ and the block as one run. Compact then saves the remainder, since the block is not held
 * after the call. Seek points are dispatched from inside NextMessage, so the parser's state must
 * be ready for a Reset by then.
 */
#include "kestrel/media/netstream/AppendParserChain.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/net/rtmp/RtmpMessage.h"

namespace {

uint32_t Be24(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }

}  // namespace

FlvAppendParser::~FlvAppendParser() { delete assembling_; }

void FlvAppendParser::ParseHeader(bool* enoughData, bool* matched) {
    *enoughData = *matched = false;
    if (chain_->Available() < 9) return;
    uint8_t p[9];
    chain_->Read(p, sizeof p);
    *enoughData = true;
    uint32_t offset = uint32_t(p[5]) << 24 | uint32_t(p[6]) << 16 | uint32_t(p[7]) << 8 | p[8];
    // A header shorter than its own fields is no FLV file.
    *matched = p[0] == 'F' && p[1] == 'L' && p[2] == 'V' && offset >= 9;
    if (!*matched) return;
    hasVideo_ = (p[4] & 1) != 0;
    chain_->Consume(9);
    // Nine bytes are already consumed, and the 4-byte previous-tag size that follows the header is
    // skipped too: offset - 9 + 4. An offset of 9 leaves 4 to skip.
    pendingSkip_ = uint64_t(offset) - 5;
}

RtmpMessage* FlvAppendParser::NextMessage() {
    if (pendingSkip_) {
        if (chain_->Available() < pendingSkip_) return nullptr;
        chain_->Consume(static_cast<size_t>(pendingSkip_));
        pendingSkip_ = 0;
    }
    if (!assembling_) {
        tagPosition_ = chain_->bytePosition;
        if (chain_->Available() < RtmpMessage::kHeaderSize) return nullptr;
        uint8_t header[RtmpMessage::kHeaderSize];
        chain_->Read(header, sizeof header);
        uint32_t size = Be24(header + 1);
        // When there is no room the header stays unconsumed, so the next call reads the same tag
        // again.
        auto* message = new (std::nothrow) RtmpMessage(size);
        if (!message || message->Capacity() < size) {
            delete message;
            return nullptr;
        }
        std::memcpy(message->header, header, RtmpMessage::kHeaderSize);
        chain_->Consume(RtmpMessage::kHeaderSize);
        assembling_ = message;
        bodyCopied_ = 0;
    }
    uint32_t size = assembling_->DataSize();
    // A body may span several calls: with 300 of 1000 bytes copied, at most 700 more are taken.
    size_t take = std::min<size_t>(size - bodyCopied_, chain_->Available());
    // An empty tag has no payload room at all.
    if (take > 0) chain_->Read(assembling_->Payload() + bodyCopied_, take);
    chain_->Consume(take);
    bodyCopied_ += static_cast<uint32_t>(take);
    if (bodyCopied_ < size) return nullptr;
    RtmpMessage* message = assembling_;
    // Given up before the dispatch below, so that a Reset from the handler cannot delete the
    // message about to be returned.
    assembling_ = nullptr;
    bodyCopied_ = 0;
    bool video = (message->TypeByte() & 0x1F) == kRtmpVideo;
    if (!hasVideo_ && video) hasVideo_ = true;
    // Without video every tag is a seek point; with it the frame type must be 1, so a first byte
    // of 0x17 passes and 0x27 does not.
    bool seekPoint = !hasVideo_ || (message->TypeByte() == kRtmpVideo && size > 0 && (message->Payload()[0] >> 4) == 1);
    // The previous-tag size is owed before the handler runs: a reset it asks for clears it, and
    // the script's next bytes then start with a tag header.
    pendingSkip_ = 4;
    if (seekPoint) owner_->DispatchSeekPoint(message->Timestamp(), tagPosition_);
    return message;
}

void FlvAppendParser::Reset() {
    pendingSkip_ = 0;
    delete assembling_;
    assembling_ = nullptr;
    bodyCopied_ = 0;
}

AppendParserChain::AppendParserChain(NetStream* owner) : owner_(owner) {
    parsers_.push_back(std::make_unique<FlvAppendParser>(this, owner));
}

AppendParserChain::~AppendParserChain() = default;

void AppendParserChain::Append(const uint8_t* bytes, size_t length) {
    {
        std::lock_guard<std::recursive_mutex> hold(owner_->playbackQueue.lock);
        owner_->playbackQueue.sourceComplete = false;
    }
    // A decoder told the end takes nothing more: it is made again for what follows.
    if (owner_->endOfStreamSent) owner_->decoderResetPending = true;
    // appending_ turns away a nested call, which would replace the block still being read.
    if (parseFailed_ || appending_ || ignore_) return;
    appending_ = true;
    block_ = bytes;
    blockLength_ = bytes ? length : 0;
    blockPos_ = 0;
    while (ProcessOne()) {
    }
    Compact();
    appending_ = false;
}

void AppendParserChain::Read(uint8_t* dst, size_t n) const {
    const size_t fromKept = std::min(n, kept_.size() - keptPos_);
    if (fromKept) std::memcpy(dst, kept_.data() + keptPos_, fromKept);
    // With 3 bytes kept and n = 9, 3 come from kept_ and 6 from the block.
    if (n > fromKept) std::memcpy(dst + fromKept, block_ + blockPos_, n - fromKept);
}

void AppendParserChain::Consume(size_t n) {
    bytePosition += n;
    const size_t keptLeft = kept_.size() - keptPos_;
    if (n < keptLeft) {
        keptPos_ += n;
        return;
    }
    kept_.clear();
    keptPos_ = 0;
    blockPos_ += n - keptLeft;
}

void AppendParserChain::Compact() {
    // What is left over is the start of a header or a skip still to come (or, once parsing
    // failed, the bytes no parser knew): tag bodies went into their messages as they came.
    kept_.erase(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(keptPos_));
    keptPos_ = 0;
    if (blockPos_ < blockLength_) kept_.insert(kept_.end(), block_ + blockPos_, block_ + blockLength_);
    block_ = nullptr;
    blockLength_ = blockPos_ = 0;
}

bool AppendParserChain::ProcessOne() {
    if (detectPending_) {
        bool allEnough = true;
        for (auto& parser : parsers_) {
            bool enough = false, matched = false;
            parser->ParseHeader(&enough, &matched);
            if (enough && matched) {
                current_ = parser.get();
                detectPending_ = false;
                break;
            }
            allEnough = allEnough && enough;
        }
        if (detectPending_) {
            // Failure needs every parser to have seen enough bytes; one that is still short keeps
            // detection open.
            if (allEnough) parseFailed_ = true;
            return false;
        }
    }
    RtmpMessage* message = current_->NextMessage();
    if (!message) return false;
    uint32_t ts = message->Timestamp();
    if (rebasePending_) {
        // After a reset at time 5000, a first tag stamped 0 gives an offset of -5000, so a later
        // one stamped 40 goes out at 5040. The offset is signed because the new stamps may lie on
        // either side of the base.
        timeOffset_ = int64_t(ts) - int64_t(baseTime_);
        rebasePending_ = false;
    }
    int64_t t = int64_t(ts) - timeOffset_;
    lastTime_ = t > 0 ? static_cast<uint32_t>(t) : 0;
    if (timeOffset_ != 0) message->SetTimestamp(lastTime_);
    if ((message->TypeByte() & 0x1F) == kRtmpVideo) {
        lastVideoCodec_ = message->DataSize() > 0 ? message->Payload()[0] & 0x0F : 0;
        lastVideoStreamId_ = message->StreamId();
    }
    owner_->playbackQueue.Enqueue(message, false);
    // The feeder takes it now rather than at its next pass.
    owner_->WakeFeeder();
    return true;
}

// With baseTime_ at 0 the next message goes out at time 0, whatever its own stamp.
void AppendParserChain::Rebase() {
    rebasePending_ = true;
    lastTime_ = baseTime_ = 0;
    timeOffset_ = 0;
}

void AppendParserChain::EnqueueEmptyAudio() {
    auto* empty = new RtmpMessage(0);
    empty->SetType(kRtmpAudio);
    empty->SetDataSize(0);
    empty->SetTimestamp(lastTime_);
    empty->SetStreamId(owner_->streamId);
    owner_->playbackQueue.Enqueue(empty, false);
    owner_->WakeFeeder();
}

void AppendParserChain::Reset() {
    // With no bytes consumed since the last reset there is no new time to continue from, and the
    // earlier base stands.
    if (bytePosition > 0) {
        rebasePending_ = true;
        baseTime_ = lastTime_;
    }
    if (current_) current_->Reset();
    // Bytes kept from before the reset belong to the old position: the script's next bytes
    // start afresh.
    kept_.clear();
    keptPos_ = 0;
    // Counts the running block as used up, so a Reset from a seek point handler also ends Append's
    // loop.
    blockPos_ = blockLength_;
    bytePosition = 0;
    parseFailed_ = false;
    ignore_ = false;
    EnqueueEmptyAudio();
}

void AppendParserChain::ResetAction(bool redetect) {
    Reset();
    // current_ stays set, but ProcessOne asks it for no message until a parser has matched again.
    if (redetect) detectPending_ = true;
}

void AppendParserChain::EndSequence() {
    if (parseFailed_) return;
    // Codec 7 is H.264: packet type 2 in byte 1 marks the end of its sequence. The message carries
    // the stream id of the last video message.
    if (lastVideoCodec_ == 7) {
        static const uint8_t kEnd[6] = {0x17, 0x02, 0x00, 0x00, 0x00, 0x00};
        auto* end = RtmpMessage::Create(6);
        if (end) {
            end->SetType(kRtmpVideo);
            end->SetDataSize(6);
            std::memcpy(end->Payload(), kEnd, 6);
            end->SetTimestamp(lastTime_);
            end->SetStreamId(lastVideoStreamId_);
            owner_->playbackQueue.Enqueue(end, false);
            owner_->WakeFeeder();
        }
    }
    EnqueueEmptyAudio();
    if (current_) current_->Reset();
    // Marked once the closing messages are queued; a later Append sets sourceComplete back to
    // false.
    owner_->playbackQueue.MarkSourceComplete();
}
