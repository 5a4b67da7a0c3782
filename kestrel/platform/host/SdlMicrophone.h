#pragma once
// Microphones over SDL2's capture devices: the device names, and a capture device that reads
// one buffer of 16-bit mono samples at the microphone's capture rate per Read.
#include <string>

#include "kestrel/media/microphone/MicrophoneDeviceList.h"

class SdlMicrophoneEnumerator final : public MicrophoneEnumerator {
public:
    // driver: the SDL audio driver to start when audio is not running yet (empty: SDL's choice).
    explicit SdlMicrophoneEnumerator(std::string driver = "");
    ~SdlMicrophoneEnumerator() override;

    int32_t Count() override;
    std::string Name(int32_t index) override;
    int32_t DefaultIndex() override;
    std::unique_ptr<AudioCaptureDevice> Open(CoreMicrophone& owner) override;
    std::unique_ptr<AudioCaptureDevice> OpenNamed(CoreMicrophone& owner, const std::string& name) override;

private:
    bool Start();
    std::string driver_;
    bool started_ = false;
};
