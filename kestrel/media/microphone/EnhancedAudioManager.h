#pragma once
// The process's choice between plain and enhanced (echo-cancelling) microphones. In enhanced
// mode a microphone that opens captures through a DuplexAudioInputDevice: the system's device
// with the duplex kit's processing, which hears what the player plays through Render. The mode
// changes only by SetEnhancedMode; the script layer switches it before each lookup of a plain
// or an enhanced microphone, and each switch disposes the users of every microphone (in every
// player, both script languages, and the streams that publish them). Each switch also
// rebuilds the output of every stream audio player of the process: through the kit in
// enhanced mode (so that the kit hears what they play), the system's own otherwise.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "kestrel/media/microphone/AudioCaptureDevice.h"
#include "kestrel/media/microphone/DuplexAudioKit.h"

class StreamAudioRegistry;

class EnhancedAudioManager {
public:
    bool IsEnhanced() const;
    // False when the mode was this already. Otherwise every microphone's users are disposed
    // (through the hook the microphone list sets), and the stream audio players of the
    // registry (when one is set) are silenced, reset and given the output of the new mode.
    bool SetEnhancedMode(bool on);
    void SetDisposeMicrophones(std::function<void()> dispose) { disposeMicrophones_ = std::move(dispose); }
    // The kit while the enhanced mode is on (made on first need, started again after a
    // StopKit), else null.
    DuplexAudioKit* ActiveKit();
    std::shared_ptr<DuplexAudioKit> ActiveKitShared();
    bool IsKitActive() { return ActiveKit() != nullptr; }
    // The outputs it heard close or move to another device: the kit stops (it forgets the
    // echo it learnt) until the next IsKitActive.
    void StopKit();
    bool IsKitRunning();
    // Microphones open the system's own device even in enhanced mode while it is set (a
    // settings or privacy dialog plays the default microphone back).
    void SetPlainOverride(bool on);
    bool PlainOverride() const;
    // The process's stream audio players, whose outputs follow the mode.
    void SetStreamAudio(StreamAudioRegistry* registry) { streamAudio_ = registry; }
    // The device a microphone opening now captures through: the system's own, or in enhanced
    // mode the system's through the kit. Null when there is no system device. The kit serves
    // one microphone of the process: one that held it is told to give it up
    // (CoreMicrophone::YieldKitInput).
    std::unique_ptr<AudioCaptureDevice> AcquireCaptureDevice(CoreMicrophone& owner,
                                                             std::unique_ptr<AudioCaptureDevice> system);
    // The microphone capturing through the kit now (null: none).
    CoreMicrophone* KitInputOwner() const;
    // The kit's input of the owner closed.
    void ReleaseKitInput(const CoreMicrophone* owner);
    // What an output (`source`) plays, interleaved 16-bit frames; heard by the kit only in
    // enhanced mode.
    void Render(const int16_t* samples, int32_t frames, int32_t rate, int32_t channels, const void* source = nullptr);

private:
    void RebuildStreamOutputs();

    StreamAudioRegistry* streamAudio_ = nullptr;
    std::function<void()> disposeMicrophones_;
    mutable std::mutex lock_;
    bool enhanced_ = false;
    bool plainOverride_ = false;
    CoreMicrophone* kitOwner_ = nullptr;
    // Shared with the devices made: a device may outlive a switch back to plain mode.
    std::shared_ptr<DuplexAudioKit> kit_;
};

// The system's capture device with the kit's processing of every buffer it reads.
class DuplexAudioInputDevice final : public AudioCaptureDevice {
public:
    DuplexAudioInputDevice(CoreMicrophone* owner, std::unique_ptr<AudioCaptureDevice> system,
                           std::shared_ptr<DuplexAudioKit> kit, EnhancedAudioManager* manager = nullptr);
    ~DuplexAudioInputDevice() override;
    bool Read(int16_t* buffer, bool* gotData, bool* auxFlag) override;
    bool Open(uint32_t bufferBytes) override { return system_->Open(bufferBytes); }
    void Close() override { system_->Close(); }
    int32_t GetLevelScale() const override { return DuplexAudioKit::kLevelScale; }
    bool IsEnhanced() const override { return true; }
    void PassSilenceLevel(uint16_t level) override { kit_->SetSilenceLevel(level); }
    void PassNoiseSuppression(bool on) override { kit_->SetNoiseSuppression(on); }

private:
    std::unique_ptr<AudioCaptureDevice> system_;
    std::shared_ptr<DuplexAudioKit> kit_;
    EnhancedAudioManager* manager_;
};
