#pragma once
// FLV tags as engine samples: FLVParser reads the tags that follow the first
// "mdat" box of an ISO file; ThreadedFLVParser reads a plain FLV file on its
// own thread. Only AAC audio, H.264 and HEVC video and script data pass, and
// the samples point into the source's buffers.
#include <atomic>
#include <cstdint>

#include "mediaengine/kernel/Event.h"
#include "mediaengine/kernel/Mutex.h"
#include "mediaengine/kernel/Thread.h"
#include "mediaengine/parsers/ParserComponent.h"

class MediaSample;

enum FLVParseState : int32_t {
    kFlvBoxSize = 2,
    kFlvBoxType = 3,
    kFlvLargeSize = 4,
    kFlvSkipBox = 5,
    kFlvSkipLargeBox = 6,
    kFlvFileHeader = 7,
    kFlvHeaderSkip = 8,
    kFlvTagHeader = 9,
    kFlvTagBody = 10,
    kFlvPreviousTagSize = 11,
    kFlvEnd = 12,
    kFlvNotFlv = 14,
};

class FLVParser : public ParserComponent {
public:
    explicit FLVParser(IEngine* engine);
    ~FLVParser() override;

    EngineStatus Open(IOpenListener* listener) override;
    EngineStatus ParseAll(bool resetAtEnd) override;
    bool OnData(MediaBuffer* buffer) override;
    void SetRunMode(int32_t mode) override { (void)mode; }
    EngineStatus GetMediaFormat(MediaFormat& out) override;
    virtual bool AcceptTagTime(int64_t timeNs) {
        (void)timeNs;
        return true;
    }

    int32_t ParseState() const { return parseState_; }

protected:
    void Pump();

    uint32_t boxSize_ = 0;
    uint32_t boxType_ = 0;
    uint64_t largeSize_ = 0;
    std::atomic<int32_t> parseState_{0};
    std::atomic<bool> stopRequested_{false};
    Mutex mutex_;
    std::atomic<int32_t> runMode_{0};
    int32_t headerSkip_ = 0;
    uint8_t tagType_ = 0;
    int32_t dataSize_ = 0;
    uint32_t timestamp_ = 0;  // ms

private:
    void OnTagBody(MediaBuffer* buffer);
};

class ThreadedFLVParser : public FLVParser {
public:
    explicit ThreadedFLVParser(IEngine* engine);
    ~ThreadedFLVParser() override;

    EngineStatus Open(IOpenListener* listener) override;
    void Abort() override { StopThread(); }
    EngineStatus ParseAll(bool resetAtEnd) override;
    void SetRunMode(int32_t mode) override;
    bool AcceptTagTime(int64_t timeNs) override;

    int64_t TimeLimit() const { return timeLimit_; }

private:
    static void ThreadEntry(Thread* thread, void* self);
    void StopThread();

    IOpenListener* openListener_ = nullptr;
    Thread thread_;
    Event wake_;
    std::atomic<bool> threadRunning_{false};
    int64_t timeLimit_ = 0;
};
