/*
 * Holds the microphone mode and the one kit that goes with it, and routes sound to that kit from
 * both sides. Played sound arrives through Render; captured sound arrives through the
 * DuplexAudioInputDevice that AcquireCaptureDevice wraps around the system's device, whose Read
 * runs the kit over each buffer in place. The mutex guards mode, override, kit and owner, and is
 * not recursive, so it is let go before calling microphones, stream players or the dispose hook,
 * which may come back here.
 */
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
        // Set before the hook and the rebuild run, so that whatever they ask of this manager is
        // answered for the new mode.
        enhanced_ = on;
    }
    // Microphones of the old kind serve nobody any more, in any player of the process.
    if (disposeMicrophones_)
        disposeMicrophones_();
    RebuildStreamOutputs();
    return true;
}

void EnhancedAudioManager::RebuildStreamOutputs()
{
    // 1. Every stream player falls silent and lets its old output go.
    if (streamAudio_)
        streamAudio_->ForEach([](StreamAudioPlayer* p) {
            // All players let go in this first pass before any gets a new output, so no old output
            // is left when the kit is replaced.
            p->SetEnabled(false);
            p->Reset(true);
            p->ReplaceOutput(nullptr);
        });
    // 2. A new mode starts the kit afresh: the old one's echo estimate belongs to the old
    // devices.
    {
        std::lock_guard<std::mutex> hold(lock_);
        kit_ = enhanced_ ? std::make_shared<DuplexAudioKit>() : nullptr;
        // The next microphone to open takes the new kit without asking the holder of the old one
        // to yield.
        kitOwner_ = nullptr;
    }
    // 3. Each gets the output of the mode now.
    if (streamAudio_)
        streamAudio_->ForEach([this](StreamAudioPlayer* p) {
            p->ReplaceOutput(streamAudio_->MakeOutput(p));
            p->SetEnabled(true);
        });
}

// The raw pointer keeps nothing alive: a mode switch may free the kit, so use that spans one needs
// ActiveKitShared.
DuplexAudioKit* EnhancedAudioManager::ActiveKit() { return ActiveKitShared().get(); }

std::shared_ptr<DuplexAudioKit> EnhancedAudioManager::ActiveKitShared()
{
    std::lock_guard<std::mutex> hold(lock_);
    if (!enhanced_)
        return nullptr;
    // Asking for the kit has effects: it makes a missing one and restarts a stopped one.
    // IsKitRunning looks without doing either.
    if (!kit_)
        kit_ = std::make_shared<DuplexAudioKit>();
    else if (!kit_->Running())
        kit_->Start();
    return kit_;
}

void EnhancedAudioManager::StopKit()
{
    std::lock_guard<std::mutex> hold(lock_);
    if (kit_)
        kit_->Stop();
}

bool EnhancedAudioManager::IsKitRunning()
{
    std::lock_guard<std::mutex> hold(lock_);
    return kit_ && kit_->Running();
}

void EnhancedAudioManager::SetPlainOverride(bool on)
{
    std::lock_guard<std::mutex> hold(lock_);
    plainOverride_ = on;
}

bool EnhancedAudioManager::PlainOverride() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return plainOverride_;
}

CoreMicrophone* EnhancedAudioManager::KitInputOwner() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return kitOwner_;
}

void EnhancedAudioManager::ReleaseKitInput(const CoreMicrophone* owner)
{
    std::lock_guard<std::mutex> hold(lock_);
    // A device may be destroyed after its microphone lost the kit: if B took over from A, A's late
    // release must leave B as the owner.
    if (kitOwner_ == owner)
        kitOwner_ = nullptr;
}

std::unique_ptr<AudioCaptureDevice> EnhancedAudioManager::AcquireCaptureDevice(CoreMicrophone& owner,
                                                                               std::unique_ptr<AudioCaptureDevice> system)
{
    if (!system || PlainOverride())
        return system;
    std::shared_ptr<DuplexAudioKit> kit = ActiveKitShared();
    if (!kit)
        return system;
    CoreMicrophone* previous = nullptr;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // A microphone that opens again while it holds the kit must not be told to yield to
        // itself.
        if (kitOwner_ != &owner)
            previous = kitOwner_;
        kitOwner_ = &owner;
    }
    // One echo canceller hears one microphone: the other gives its capture up (its own thread
    // stops at its next buffer and closes its device).
    if (previous)
        previous->YieldKitInput();
    return std::make_unique<DuplexAudioInputDevice>(&owner, std::move(system), std::move(kit), this);
}

void EnhancedAudioManager::Render(const int16_t* samples, int32_t frames, int32_t rate, int32_t channels,
                                  const void* source)
{
    // The copied pointer keeps the kit alive through the call even if the mode switches meanwhile,
    // and resampling does not hold up the manager's other callers.
    std::shared_ptr<DuplexAudioKit> kit;
    {
        std::lock_guard<std::mutex> hold(lock_);
        kit = kit_;
    }
    if (kit)
        kit->Render(samples, frames, rate, channels, source);
}

DuplexAudioInputDevice::DuplexAudioInputDevice(CoreMicrophone* owner, std::unique_ptr<AudioCaptureDevice> system,
                                               std::shared_ptr<DuplexAudioKit> kit, EnhancedAudioManager* manager)
    : AudioCaptureDevice(owner), system_(std::move(system)), kit_(std::move(kit)), manager_(manager)
{
}

DuplexAudioInputDevice::~DuplexAudioInputDevice()
{
    if (manager_)
        manager_->ReleaseKitInput(Owner());
}

bool DuplexAudioInputDevice::Read(int16_t* buffer, bool* gotData, bool* auxFlag)
{
    if (!system_->Read(buffer, gotData, auxFlag))
        return false;
    // The format is asked for at each buffer; when its count or rate changes, the kit rebuilds its
    // states and learns the echo anew.
    if (*gotData)
        kit_->Process(buffer, Owner()->Format().sampleCount, Owner()->CaptureSampleRate());
    return true;
}
