#include "kestrel/media/microphone/EnhancedAudioManager.h"

#include "kestrel/media/microphone/CoreMicrophone.h"
#include "kestrel/media/sound/StreamAudioOutput.h"
#include "kestrel/media/sound/StreamAudioPlayer.h"
#include "kestrel/media/sound/StreamAudioRegistry.h"

bool EnhancedAudioManager::IsEnhanced() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return enhanced_;
}

bool EnhancedAudioManager::SetEnhancedMode(bool on)
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (on == enhanced_)
            return false;
        enhanced_ = on;
        ++switches_;
    }
    RebuildStreamOutputs();
    return true;
}

void EnhancedAudioManager::RebuildStreamOutputs()
{
    // 1. Every stream player falls silent and lets its old output go.
    if (streamAudio_)
        streamAudio_->ForEach([](StreamAudioPlayer* p) {
            p->SetEnabled(false);
            p->Reset(true);
            p->ReplaceOutput(nullptr);
        });
    // 2. A new mode starts the kit afresh: the old one's echo estimate belongs to the old
    // devices.
    {
        std::lock_guard<std::mutex> hold(lock_);
        kit_ = enhanced_ ? std::make_shared<DuplexAudioKit>() : nullptr;
    }
    // 3. Each gets the output of the mode now.
    if (streamAudio_)
        streamAudio_->ForEach([this](StreamAudioPlayer* p) {
            p->ReplaceOutput(streamAudio_->MakeOutput(p));
            p->SetEnabled(true);
        });
}

DuplexAudioKit* EnhancedAudioManager::ActiveKit()
{
    std::lock_guard<std::mutex> hold(lock_);
    return kit_.get();
}

std::shared_ptr<DuplexAudioKit> EnhancedAudioManager::ActiveKitShared()
{
    std::lock_guard<std::mutex> hold(lock_);
    return kit_;
}

std::unique_ptr<AudioCaptureDevice> EnhancedAudioManager::AcquireCaptureDevice(CoreMicrophone& owner,
                                                                               std::unique_ptr<AudioCaptureDevice> system)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (!system || !kit_)
        return system;
    return std::make_unique<DuplexAudioInputDevice>(&owner, std::move(system), kit_);
}

void EnhancedAudioManager::Render(const int16_t* samples, int32_t frames, int32_t rate, int32_t channels,
                                  const void* source)
{
    std::shared_ptr<DuplexAudioKit> kit;
    {
        std::lock_guard<std::mutex> hold(lock_);
        kit = kit_;
    }
    if (kit)
        kit->Render(samples, frames, rate, channels, source);
}

DuplexAudioInputDevice::DuplexAudioInputDevice(CoreMicrophone* owner, std::unique_ptr<AudioCaptureDevice> system,
                                               std::shared_ptr<DuplexAudioKit> kit)
    : AudioCaptureDevice(owner), system_(std::move(system)), kit_(std::move(kit))
{
}

bool DuplexAudioInputDevice::Read(int16_t* buffer, bool* gotData, bool* auxFlag)
{
    if (!system_->Read(buffer, gotData, auxFlag))
        return false;
    if (*gotData)
        kit_->Process(buffer, Owner()->Format().sampleCount, Owner()->CaptureSampleRate());
    return true;
}
