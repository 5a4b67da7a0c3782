#pragma once
// Microphones over SDL2's capture devices: the device names, and a capture device that reads
// one buffer of 16-bit mono samples at the microphone's capture rate per Read.
#include <atomic>
#include <string>

#include "kestrel/media/microphone/MicrophoneDeviceList.h"

union SDL_Event;

class SdlMicrophoneEnumerator final : public MicrophoneEnumerator {
public:
    // driver: the SDL audio driver to start when audio is not running yet (empty: SDL's choice).
    explicit SdlMicrophoneEnumerator(std::string driver = "");
    ~SdlMicrophoneEnumerator() override;

    int32_t Count() override;
    std::string Name(int32_t index) override;
    int32_t DefaultIndex() override;
    // A capture device SDL added or removed since the last call, or a count of them other
    // than the last call saw (SDL posts no device events while the sound output turned them
    // off).
    bool TakeDevicesChanged() override;
    std::unique_ptr<AudioCaptureDevice> Open(CoreMicrophone& owner) override;
    std::unique_ptr<AudioCaptureDevice> OpenNamed(CoreMicrophone& owner, const std::string& name) override;

private:
    bool Start();
    // SDL's event watch: runs on the thread that posts the event.
    static int NoticeDeviceEvent(void* self, SDL_Event* event);
    std::string driver_;
    bool started_ = false;
    bool watching_ = false;
    std::atomic<bool> devicesChanged_{false};
    int32_t countSeen_ = -1;
};
