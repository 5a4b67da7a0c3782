#pragma once
// The process's choice between plain and enhanced (echo-cancelling) microphones. In enhanced
// mode a microphone that opens captures through a DuplexAudioInputDevice: the system's device
// with the duplex kit's processing, which hears what the player plays through Render. The mode
// changes only by SetEnhancedMode; the script layer switches it before each lookup of a plain
// or an enhanced microphone, and disposes the microphones of the old kind.
#include <cstdint>
#include <memory>
#include <mutex>

#include "kestrel/media/microphone/AudioCaptureDevice.h"
#include "kestrel/media/microphone/DuplexAudioKit.h"

class EnhancedAudioManager {
public:
    bool IsEnhanced() const;
    // False when the mode was this already.
    bool SetEnhancedMode(bool on);
    // The kit while the enhanced mode is on (made on first need), else null.
    DuplexAudioKit* ActiveKit();
    // The device a microphone opening now captures through: the system's own, or in enhanced
    // mode the system's through the kit. Null when there is no system device.
    std::unique_ptr<AudioCaptureDevice> AcquireCaptureDevice(CoreMicrophone& owner,
                                                             std::unique_ptr<AudioCaptureDevice> system);
    // What the player's output plays (interleaved 16-bit frames); heard by the kit only in
    // enhanced mode.
    void Render(const int16_t* samples, int32_t frames, int32_t rate, int32_t channels);

private:
    mutable std::mutex lock_;
    bool enhanced_ = false;
    // Shared with the devices made: a device may outlive a switch back to plain mode.
    std::shared_ptr<DuplexAudioKit> kit_;
};

// The system's capture device with the kit's processing of every buffer it reads.
class DuplexAudioInputDevice final : public AudioCaptureDevice {
public:
    DuplexAudioInputDevice(CoreMicrophone* owner, std::unique_ptr<AudioCaptureDevice> system,
                           std::shared_ptr<DuplexAudioKit> kit);
    bool Read(int16_t* buffer, bool* gotData, bool* auxFlag) override;
    bool Open(uint32_t bufferBytes) override { return system_->Open(bufferBytes); }
    void Close() override { system_->Close(); }
    // The kit's gain control keeps speech lower than a plain device's full scale.
    int32_t GetLevelScale() const override { return 4096; }
    bool IsEnhanced() const override { return true; }

private:
    std::unique_ptr<AudioCaptureDevice> system_;
    std::shared_ptr<DuplexAudioKit> kit_;
};
