#pragma once
// H.264 video decoded in software: configuration records and pictures go to the host's H.264
// codec, and the part of each picture the stream shows (its cropping window) is copied into a
// picture from the owner's allocator (the stream format's owner sink; without one, pictures of
// the decoder's own), handed out in presentation order and given back to the allocator, as are
// those it drops unseen (passed by the clock, flushed, held when it goes). A decoder holds a few pictures
// at most; a sample offered while it holds them is refused and offered again once pictures were taken.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "mediaengine/engine/EngineComponent.h"
#include "mediaengine/engine/IDecoder.h"

class H264CodecKit;
class PictureFactory;
class VideoBuffer;

class SoftwareH264Decoder final : public EngineComponent, public IDecoder {
public:
    static constexpr int32_t kDecoderKind = 2;
    // Pictures held before samples are refused.
    static constexpr size_t kMostHeld = 4;

    explicit SoftwareH264Decoder(IEngine* engine);
    ~SoftwareH264Decoder() override;
    SoftwareH264Decoder(const SoftwareH264Decoder&) = delete;
    SoftwareH264Decoder& operator=(const SoftwareH264Decoder&) = delete;

    bool GetCapabilities(void* ownerSink, DecoderCapabilities& caps) override;
    bool Configure(const EngineStreamFormat& format, StreamOutputInfo& out) override;
    bool Submit(MediaSample* sample, bool flag) override;
    void GetStatistics(DecodeStatistics& stats) override;
    void SignalEndOfStream() override;
    void Flush(media::TimeStamp position) override;
    // The addresses of an acceptance test and a general hook that both answer true.
    int64_t QueryFirstCallback() override;
    int64_t QuerySecondCallback() override;
    bool GetVideoFrame(media::TimeStamp time, media::VideoFrame& frame, bool force) override;
    bool GetNextFrameTime(media::TimeStamp* time) override;
    void ReleaseVideoFrame(media::VideoFrame& frame) override;
    // The pictures decoded and not yet taken go back to the allocator (they may live in the
    // graphics that go); decoding goes on.
    bool ReleaseGraphicsResources() override;

private:
    struct Held {
        media::TimeStamp time;
        std::unique_ptr<VideoBuffer> picture;
    };
    // Moves what the codec has decoded into held pictures.
    void CollectLocked();
    // A sample carrying a sequence parameter set its configuration record did not: reported,
    // and the codec starts again from the pictures of that sequence on.
    void FollowInBandSequenceLocked(MediaSample* sample);
    void ReportEndLocked();
    // To the allocator, which may hand it out again (pictures of the decoder's own are destroyed).
    void GiveBack(std::unique_ptr<VideoBuffer> picture);

    std::mutex lock_;
    std::unique_ptr<H264CodecKit> kit_;
    DecoderListener* listener_ = nullptr;
    PictureFactory* pictures_ = nullptr;
    std::vector<uint8_t> config_;
    // The sequence parameter sets in force (the record's, or the last one a sample brought) and
    // the byte count of the length before each unit of a sample.
    std::vector<std::vector<uint8_t>> knownSequences_;
    int32_t unitLengthSize_ = 0;
    bool configured_ = false;
    std::deque<Held> held_;
    bool draining_ = false;
    bool endReported_ = false;
    bool failed_ = false;
    uint32_t dropped_ = 0;
};
