// Where an AVStream's presenter hands its media. H.264 pictures are decoded by the engine's own
// decode pipeline, whose pictures go onto the display node of the stage video that shows the
// stream as they come out. Sound becomes the media message a streamed file would carry (an AAC
// or MP3 frame or configuration) and goes to the player's sound output, which decodes it with
// the player's own decoders through one mixer channel; so does video when the engine cannot
// decode it. Runs on the player's thread (the presenter's Present and the stream's service).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "mediaengine/engine/IDecoder.h"
#include "mediaengine/presenter/Presenter.h"

class DecodePipeline;
class IEngine;
class RtmpMessage;
class StreamSoundOutput;
class StreamVideoOutput;

namespace kestrel_api {

class AVStreamMediaOutput final : public PresenterOutput {
public:
    // Without an engine every sample goes to the player's decoders.
    AVStreamMediaOutput(std::shared_ptr<StreamVideoOutput> video, StreamSoundOutput* sound, IEngine* engine = nullptr);
    ~AVStreamMediaOutput() override;
    AVStreamMediaOutput(const AVStreamMediaOutput&) = delete;
    AVStreamMediaOutput& operator=(const AVStreamMediaOutput&) = delete;

    void PresentSample(MediaSample* sample) override;
    void Flush() override;
    void Pause(bool paused) override;
    void SetPlaybackRate(float rate) override;

    // The message of a sample, stamped in ms from origin; null for what no message carries.
    static RtmpMessage* MessageOf(const MediaSample& sample, int64_t originNs);
    // A picture's NAL units (four-byte lengths) less the parameter sets and delimiters, which
    // the configuration carries or which only part pictures.
    static std::vector<uint8_t> PictureUnits(const uint8_t* data, int32_t size);
    // How long after its decoding a picture shows, in ms (0 when the container tells none).
    static int64_t CompositionMs(const MediaSample& sample);
    uint32_t PicturesSent() const { return pictures_; }
    uint32_t SoundFramesSent() const { return soundFrames_; }
    // The pictures the engine decoded since the last step go onto the stage video.
    void Service();
    // No more samples will come: the pictures held back for reordering come out too.
    void EndOfStream();
    uint32_t PicturesShown() const { return shown_; }
    bool DecodesInEngine() const { return pipeline_ != nullptr; }

private:
    // What the pipeline reports; its end is taken as it comes.
    class PipelineEvents final : public DecoderListener {
    public:
        void DecoderKindChanged(int32_t, int32_t) override {}
        void EndOfStream(int32_t) override {}
        void FormatChanged(const void*) override {}
        void Report(int32_t, int32_t, media::TimeStamp, bool) override {}
    };
    // The sample goes to the engine's pipeline (made on the first H.264 sample); false when
    // the engine cannot decode it.
    bool DecodeInEngine(MediaSample* sample);
    // Offers what the pipeline refused before; it is offered again on the next step.
    void SubmitPending();
    IEngine* engine_;
    DecodePipeline* pipeline_ = nullptr;
    bool pipelineFailed_ = false;
    bool ended_ = false;
    PipelineEvents events_;
    std::vector<MediaSample*> pending_;
    uint32_t shown_ = 0;

    std::shared_ptr<StreamVideoOutput> video_;
    StreamSoundOutput* sound_;
    int64_t origin_ = INT64_MIN;
    // The sound configuration comes with every frame of a transport stream; the decoder needs
    // it once, and again when it changes.
    std::vector<uint8_t> soundConfig_;
    // A transport stream's pictures repeat their parameter sets at each key frame: the decoder
    // starts again only for new ones.
    std::vector<uint8_t> videoConfig_;
    // Whether the sample's bytes are those kept in last; else they are kept.
    static bool SameAsLast(std::vector<uint8_t>& last, const MediaSample& sample);
    uint32_t pictures_ = 0;
    uint32_t soundFrames_ = 0;
};

}  // namespace kestrel_api
