// Where an AVStream's presenter hands its media. H.264 pictures are decoded by the presenter's
// decode pipeline, and each picture that comes out is converted to RGB by the engine and goes
// onto the display node of the stage video that shows the stream. Sound becomes the media
// message a streamed file would carry (an AAC or MP3 frame or configuration) and goes to the
// player's sound output, which decodes it with the player's own decoders through one mixer
// channel; so does video when the engine cannot decode it. Runs on the player's thread (the
// presenter's Present).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "mediaengine/presenter/Presenter.h"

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
    bool TakesPictures() override { return engine_ && video_; }
    void PresentPicture(VideoBuffer* picture, int64_t timeNs) override;
    uint32_t PicturesShown() const { return shown_; }

private:
    IEngine* engine_;
    uint32_t shown_ = 0;
    std::vector<uint32_t> rgb_;  // a picture converted for the stage video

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
