#pragma once
// A stream audio player's system output over SDL audio: a device of its own at the player's
// rate and channel count (SDL converts to what the hardware plays), whose callback on SDL's
// audio thread fills each request from the player's blocks, or from the blocks it pulls.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kestrel/media/sound/StreamAudioOutput.h"
#include "kestrel/media/sound/StreamAudioRegistry.h"

class SdlStreamAudioOutput final : public QueuedStreamAudioOutput {
public:
    // `driver`: the SDL audio driver to start when audio is not running yet (empty: SDL's
    // choice); `chooseDevice` names the device to open (empty or none: the default).
    SdlStreamAudioOutput(StreamAudioPlayer* player, std::string driver = "",
                         std::function<std::string()> chooseDevice = nullptr);
    ~SdlStreamAudioOutput() override;

    bool Open() override;
    void Close() override;
    void Stop() override { Close(); }
    bool IsOpen() const { return device_ != 0; }
    // The rate and channels the device was opened with.
    int32_t OpenRate() const { return rate_; }
    int32_t OpenChannels() const { return channels_; }

private:
    static void Callback(void* self, uint8_t* stream, int len);

    std::string driver_;
    std::function<std::string()> chooseDevice_;
    uint32_t device_ = 0;
    int32_t rate_ = 0, channels_ = 0;
};

// The factory the registry makes players' system outputs with.
StreamAudioRegistry::OutputFactory SdlStreamAudioOutputs(std::string driver = "",
                                                         std::function<std::string()> chooseDevice = nullptr);
