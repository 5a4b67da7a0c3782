// Where an AVStream's presenter hands its media. The presenter decodes H.264 and AAC in its own
// decode pipeline: its pictures, each when the presenter's clock reaches it, go onto the display
// node of the stage video that shows the stream, and its PCM is pulled by the mixer channel of
// the stream's sound output through the presenter's PCM sink (the play speed) and a
// StreamAudioOutput, which is also the clock the presenter follows. What the engine cannot
// decode (MP3 sound, other video) becomes the media message a streamed file would carry and
// goes to the player's own decoders. Runs on the player's thread (the presenter's Present),
// but for the pictures, which the presenter's heartbeat hands over as their time comes: the
// latest waits here, copied, until the player's next step puts it on the display node; the
// mixer's thread pulls the sound.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "mediaengine/engine/IDecoder.h"
#include "mediaengine/presenter/Presenter.h"

class IEngine;
class PCMAudioSink;
class RtmpMessage;
class StreamSoundOutput;
class StreamVideoOutput;

namespace kestrel_api {

class StreamAudioOutput;

class AVStreamMediaOutput final : public PresenterOutput {
public:
    // Without an engine (or a presenter) every sample goes to the player's decoders.
    AVStreamMediaOutput(std::shared_ptr<StreamVideoOutput> video, StreamSoundOutput* sound, IEngine* engine = nullptr);
    ~AVStreamMediaOutput() override;
    AVStreamMediaOutput(const AVStreamMediaOutput&) = delete;
    AVStreamMediaOutput& operator=(const AVStreamMediaOutput&) = delete;

    void PresentSample(MediaSample* sample) override;
    void Flush() override;
    void Pause(bool paused) override;
    void SetPlaybackRate(float rate) override;
    bool HeardTime(int64_t* ns) override;
    bool TakesPictures() override;
    void PresentPicture(VideoBuffer* picture, int64_t timeNs) override;
    bool TakesPicturesOnAnyThread() override { return TakesPictures(); }
    void ShowHandedPictures() override;
    bool TakesSound() override;
    void SoundSubmitted(const AudioFormatLayout& format) override;
    void SoundEnded() override;
    // The presenter whose pipeline decodes the stream; kept by the caller until this output
    // goes.
    void SetPresenter(Presenter* presenter) { presenter_ = presenter; }
    // The play-speed filter the engine's sound goes through (null: none), the presenter's
    // audio filter; kept by the caller until this output goes.
    void SetPcmSink(PCMAudioSink* sink);
    // Called on the heartbeat's thread when a picture waits for the player's next step, so
    // that the step comes at once rather than at the movie's frame rate. Set before the
    // presenter is given this output.
    void SetPictureWaiting(std::function<void()> wake) { wake_ = std::move(wake); }

    // The message of a sample, stamped in ms from origin; null for what no message carries.
    static RtmpMessage* MessageOf(const MediaSample& sample, int64_t originNs);
    // A picture's NAL units (four-byte lengths) less the parameter sets and delimiters, which
    // the configuration carries or which only part pictures.
    static std::vector<uint8_t> PictureUnits(const uint8_t* data, int32_t size);
    // How long after its decoding a picture shows, in ms (0 when the container tells none).
    static int64_t CompositionMs(const MediaSample& sample);
    uint32_t PicturesSent() const { return pictures_; }
    uint32_t SoundFramesSent() const { return soundFrames_; }
    uint32_t PicturesShown() const { return shown_; }
    // Frames of the engine's sound the mixer took.
    int64_t EngineSoundFrames() const;

private:
    IEngine* engine_;
    Presenter* presenter_ = nullptr;
    uint32_t shown_ = 0;

    // A picture in packed planes (4:2:0, rows as wide as the picture).
    struct HeldPicture {
        std::vector<uint8_t> planes;
        int32_t width = 0;
        int32_t height = 0;
        uint8_t colourMatrix = 1;
        bool fullRange = false;
        int64_t timeNs = 0;
    };
    // The latest picture handed over and not yet shown, and the one being shown.
    std::mutex heldLock_;
    HeldPicture held_;
    bool fresh_ = false;
    HeldPicture showing_;
    std::function<void()> wake_;

    std::shared_ptr<StreamAudioOutput> audio_;
    PCMAudioSink* pcmSink_ = nullptr;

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
    std::atomic<uint32_t> pictures_{0};
    uint32_t soundFrames_ = 0;
};

}  // namespace kestrel_api
