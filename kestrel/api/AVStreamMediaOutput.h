// Where an AVStream's presenter hands its media: each engine sample becomes the media message
// a streamed file would carry (an H.264 picture or configuration, an AAC or MP3 frame or
// configuration), and goes to the player's stream outputs, which decode it with the player's
// own decoders: pictures onto the display node of the stage video that shows the stream, sound
// through one mixer channel. Runs on the player's thread (the presenter's Present).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "mediaengine/presenter/Presenter.h"

class RtmpMessage;
class StreamSoundOutput;
class StreamVideoOutput;

namespace kestrel_api {

class AVStreamMediaOutput final : public PresenterOutput {
public:
    AVStreamMediaOutput(std::shared_ptr<StreamVideoOutput> video, StreamSoundOutput* sound)
        : video_(std::move(video)), sound_(sound) {}

    void PresentSample(MediaSample* sample) override;
    void Flush() override;
    void Pause(bool paused) override;

    // The message of a sample, stamped in ms from origin; null for what no message carries.
    static RtmpMessage* MessageOf(const MediaSample& sample, int64_t originNs);
    uint32_t PicturesSent() const { return pictures_; }
    uint32_t SoundFramesSent() const { return soundFrames_; }

private:
    std::shared_ptr<StreamVideoOutput> video_;
    StreamSoundOutput* sound_;
    int64_t origin_ = INT64_MIN;
    // The sound configuration comes with every frame of a transport stream; the decoder needs
    // it once, and again when it changes.
    std::vector<uint8_t> soundConfig_;
    uint32_t pictures_ = 0;
    uint32_t soundFrames_ = 0;
};

}  // namespace kestrel_api
