#pragma once
// A stream audio player's output in enhanced mode: the sound plays through the system's output
// as ever, and everything that output plays is also handed to the duplex kit, which takes it
// out of what the microphone hears.
#include <memory>

#include "kestrel/media/sound/StreamAudioOutput.h"

class DuplexAudioKit;

class DuplexStreamAudioOutput final : public StreamAudioOutput {
public:
    DuplexStreamAudioOutput(StreamAudioPlayer* player, std::unique_ptr<StreamAudioOutput> system,
                            std::shared_ptr<DuplexAudioKit> kit);
    ~DuplexStreamAudioOutput() override;

    // False without a system output to play through.
    bool Open() override;
    void Close() override;
    void Stop() override;
    void Mute() override;
    void Unmute() override;
    bool IsMuted() const override;
    void QueueBuffer(AudioDeviceBuffer* block) override;
    void AttachBuffer(AudioDeviceBuffer* block) override;
    void DetachBuffer(AudioDeviceBuffer* block) override;
    DuplexAudioKit* Kit() const { return kit_.get(); }
    // The system output it plays through.
    StreamAudioOutput* System() const { return system_.get(); }

private:
    StreamAudioPlayer* player_;
    std::unique_ptr<StreamAudioOutput> system_;
    std::shared_ptr<DuplexAudioKit> kit_;
    bool muted_ = false;
};
