#pragma once
// The bytes a script appends to a stream that plays generated data: what is not usable yet is
// kept, the container is recognised, the bytes are cut into tags that become messages, each
// re-stamped so that the stream's timeline stays continuous across resets, seek points are
// reported to the client, and the messages go into the stream's playback queue. Runs on the
// script's thread, inside the script's call.
#include <cstdint>
#include <memory>
#include <vector>

class NetStream;
class RtmpMessage;
class AppendParserChain;

// One container's parser of the chain.
class AppendParser {
public:
    virtual ~AppendParser() = default;
    // Whether enough bytes were there to tell, and whether they are this parser's container
    // (then its header is consumed).
    virtual void ParseHeader(bool* enoughData, bool* matched) = 0;
    // The next whole message, or null until more bytes come.
    virtual RtmpMessage* NextMessage() = 0;
    // Drops the message being assembled; the next bytes start with a tag.
    virtual void Reset() = 0;
};

class FlvAppendParser final : public AppendParser {
public:
    FlvAppendParser(AppendParserChain* chain, NetStream* owner) : chain_(chain), owner_(owner) {}
    ~FlvAppendParser() override;
    void ParseHeader(bool* enoughData, bool* matched) override;
    RtmpMessage* NextMessage() override;
    void Reset() override;

private:
    AppendParserChain* chain_;
    NetStream* owner_;
    uint64_t pendingSkip_ = 0;
    bool hasVideo_ = false;
    RtmpMessage* assembling_ = nullptr;
    uint64_t tagPosition_ = 0;
    uint32_t bodyCopied_ = 0;
};

class AppendParserChain {
public:
    explicit AppendParserChain(NetStream* owner);
    ~AppendParserChain();
    AppendParserChain(const AppendParserChain&) = delete;
    AppendParserChain& operator=(const AppendParserChain&) = delete;

    void Append(const uint8_t* bytes, size_t length);
    // The common reset: the next message continues at the last one's time.
    void Reset();
    // "resetBegin" (the next bytes start with a file header) and "resetSeek".
    void ResetAction(bool redetect);
    // "endSequence": the media ends here for now.
    void EndSequence();
    // After a seek the bytes are dropped until the script resets the parser.
    void SetIgnore() { ignore_ = true; }
    // Restarts the timeline at 0 (a new play, a seek).
    void Rebase();
    bool ParseFailed() const { return parseFailed_; }

    // The parsers' view of the unconsumed bytes: what is kept from earlier calls, then the rest
    // of the running call's block, which is read in place.
    size_t Available() const { return (kept_.size() - keptPos_) + (blockLength_ - blockPos_); }
    // Copies the first n of them (n at most Available()) without consuming them.
    void Read(uint8_t* dst, size_t n) const;
    void Consume(size_t n);
    uint64_t bytePosition = 0;

private:
    bool ProcessOne();
    void EnqueueEmptyAudio();

    NetStream* owner_;
    std::vector<std::unique_ptr<AppendParser>> parsers_;
    // What is left goes into kept_ at the end of each call.
    void Compact();
    std::vector<uint8_t> kept_;
    size_t keptPos_ = 0;
    const uint8_t* block_ = nullptr;
    size_t blockLength_ = 0;
    size_t blockPos_ = 0;
    AppendParser* current_ = nullptr;
    bool detectPending_ = true;
    int64_t timeOffset_ = 0;
    uint32_t baseTime_ = 0;
    bool rebasePending_ = true;
    uint32_t lastTime_ = 0;
    bool appending_ = false;
    bool parseFailed_ = false;
    bool ignore_ = false;
    uint8_t lastVideoCodec_ = 0;
    uint32_t lastVideoStreamId_ = 0;
};
