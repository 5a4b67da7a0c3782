// Where an AVStream's presenter hands its media. H.264 pictures are decoded by the engine's own
// decode pipeline, whose pictures go onto the display node of the stage video that shows the
// stream as they come out. AAC sound is decoded by a second pipeline of the engine, whose PCM
// the mixer channel of the stream's sound output pulls through the presenter's PCM sink (the
// play speed) and a StreamAudioOutput, which is also the clock the presenter follows. What the
// engine cannot decode (MP3 sound, other video) becomes the media message a streamed file would
// carry and goes to the player's own decoders. Runs on the player's thread (the presenter's
// Present and the stream's service); the mixer's thread pulls the sound.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "mediaengine/engine/IDecoder.h"
#include "mediaengine/presenter/Presenter.h"

class DecodePipeline;
class IEngine;
class PCMAudioSink;
class RtmpMessage;
class StreamSoundOutput;
class StreamVideoOutput;

namespace kestrel_api {

class PipelinePcmSource;
class StreamAudioOutput;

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
    bool HeardTime(int64_t* ns) override;
    // Pictures the engine decodes go to it this much ahead and show when the clock reaches
    // them.
    int64_t PictureLeadNs() override;
    static constexpr int64_t kPictureLeadNs = 100000000;
    // The clock the engine's pictures show by (null: each as it comes out).
    void SetClock(Presenter* presenter) { clock_ = presenter; }
    // The play-speed filter the engine's sound goes through (null: none); kept by the caller
    // until this output goes.
    void SetPcmSink(PCMAudioSink* sink);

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
    bool SoundInEngine() const { return audioPipeline_ != nullptr; }
    // Frames of the engine's sound the mixer took.
    int64_t EngineSoundFrames() const;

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
    // Offers what a pipeline refused before; it is offered again on the next step.
    static void SubmitPending(DecodePipeline* pipeline, std::vector<MediaSample*>& pending);
    void SubmitPending();
    // AAC goes to the engine's audio pipeline (made on the first AAC sample); false when the
    // engine cannot decode it.
    bool DecodeSoundInEngine(MediaSample* sample);
    bool StartEngineSound();
    // A pipeline of the engine for one video or one audio codec, or null.
    DecodePipeline* MakePipeline(uint32_t videoCodec, uint32_t audioCodec, DecoderListener* listener,
                                 StreamOutputInfo& out);
    // The chain from the pipeline's PCM through the sink to the audio output; made again after
    // a flush, which drops what the sink made ahead.
    void ConnectSoundChain();
    IEngine* engine_;
    Presenter* clock_ = nullptr;
    DecodePipeline* pipeline_ = nullptr;
    bool pipelineFailed_ = false;
    bool ended_ = false;
    PipelineEvents events_;
    std::vector<MediaSample*> pending_;
    uint32_t shown_ = 0;

    DecodePipeline* audioPipeline_ = nullptr;
    bool audioFailed_ = false;
    bool audioEnded_ = false;
    PipelineEvents audioEvents_;
    std::vector<MediaSample*> pendingAudio_;
    std::unique_ptr<PipelinePcmSource> pcmSource_;
    std::shared_ptr<StreamAudioOutput> audio_;
    PCMAudioSink* pcmSink_ = nullptr;
    AudioFormatLayout audioFormat_;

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
