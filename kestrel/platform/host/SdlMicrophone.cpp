/*
 * Lists SDL's capture devices and reads microphone samples from them by polling SDL's queue. The
 * enumerator's lookups go through Start, which brings SDL audio up on demand. Its Open and
 * OpenNamed hand out a device object that holds only a name until that object's own Open is
 * called, after which Read takes one whole buffer at a time. Device changes reach
 * TakeDevicesChanged on two paths: an event watch that sets an atomic flag, and a comparison of
 * device counts.
 */
#include "kestrel/platform/host/SdlMicrophone.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>

#include "kestrel/media/microphone/AudioCaptureDevice.h"

namespace {

// How long a Read waits for samples before it looks at the stop request again.
constexpr Uint32 kReadPollMs = 5;
// Twenty rounds of 5 ms: one Read waits about 100 ms before it returns without data.
constexpr int32_t kReadWaitRounds = 20;

class SdlCaptureDevice final : public AudioCaptureDevice {
public:
    SdlCaptureDevice(CoreMicrophone* owner, std::string name) : AudioCaptureDevice(owner), name_(std::move(name)) {}
    ~SdlCaptureDevice() override { Close(); }

    bool Open(uint32_t bufferBytes) override
    {
        Close();
        if (bufferBytes == 0)
            return false;
        // The callback stays null from the zeroed spec, which puts SDL in queue mode: samples pile
        // up until SDL_DequeueAudio takes them.
        SDL_AudioSpec want{}, have{};
        want.freq = Owner()->CaptureSampleRate();
        want.format = AUDIO_S16SYS;
        want.channels = 1;
        // SDL counts in frames, and a mono 16-bit frame is 2 bytes: 1600 bytes ask for 800. The
        // cap keeps the value within Uint16; a larger buffer fills over several device periods.
        want.samples = Uint16(std::min<uint32_t>(bufferBytes / 2, 4096));
        // SDL converts whatever the device gives into exactly this format.
        device_ = SDL_OpenAudioDevice(name_.empty() ? nullptr : name_.c_str(), 1, &want, &have, 0);
        if (device_ == 0)
            return false;
        bytes_ = bufferBytes;
        // SDL opens devices paused, so nothing is captured before this call.
        SDL_PauseAudioDevice(device_, 0);
        return true;
    }

    void Close() override
    {
        if (device_ != 0) {
            SDL_CloseAudioDevice(device_);
            device_ = 0;
        }
    }

    // False means a stop request or a closed device; true with *gotData false means the wait ran
    // out. The buffer must hold the byte count given to Open.
    bool Read(int16_t* buffer, bool* gotData, bool*) override
    {
        *gotData = false;
        for (int32_t round = 0; round < kReadWaitRounds; ++round) {
            if (Owner()->StopRequested() || device_ == 0)
                return false;
            if (SDL_GetQueuedAudioSize(device_) >= bytes_) {
                *gotData = SDL_DequeueAudio(device_, buffer, bytes_) == bytes_;
                return true;
            }
            SDL_Delay(kReadPollMs);
        }
        return !Owner()->StopRequested();
    }

private:
    std::string name_;
    SDL_AudioDeviceID device_ = 0;
    uint32_t bytes_ = 0;
};

}  // namespace

SdlMicrophoneEnumerator::SdlMicrophoneEnumerator(std::string driver) : driver_(std::move(driver)) {}

SdlMicrophoneEnumerator::~SdlMicrophoneEnumerator()
{
    // The watch holds a raw pointer to this object, so it must go before the object does.
    if (watching_)
        SDL_DelEventWatch(&SdlMicrophoneEnumerator::NoticeDeviceEvent, this);
}

int SdlMicrophoneEnumerator::NoticeDeviceEvent(void* self, SDL_Event* event)
{
    // The type is tested first because adevice is meaningful only for these two events.
    if ((event->type == SDL_AUDIODEVICEADDED || event->type == SDL_AUDIODEVICEREMOVED) && event->adevice.iscapture)
        static_cast<SdlMicrophoneEnumerator*>(self)->devicesChanged_.store(true);
    return 1;
}

bool SdlMicrophoneEnumerator::TakeDevicesChanged()
{
    // Reading and clearing in one step leaves a notice that arrives afterwards for the next call.
    // countSeen_ starts at -1, so the first call reports a change even with no devices.
    const bool noticed = devicesChanged_.exchange(false);
    const int32_t count = Count();
    const bool counted = count != countSeen_;
    countSeen_ = count;
    return noticed || counted;
}

bool SdlMicrophoneEnumerator::Start()
{
    // The watch sees SDL's device events as they are posted, whether or not anyone reads the
    // event queue.
    if (!watching_) {
        SDL_AddEventWatch(&SdlMicrophoneEnumerator::NoticeDeviceEvent, this);
        watching_ = true;
    }
    // Audio that already runs is used as it is, whatever driver_ says.
    if (SDL_GetCurrentAudioDriver())
        return true;
    if (!started_) {
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        started_ = SDL_AudioInit(driver_.empty() ? nullptr : driver_.c_str()) == 0;
    }
    return started_;
}

int32_t SdlMicrophoneEnumerator::Count()
{
    if (!Start())
        return 0;
    // SDL answers -1 when it cannot list the devices; callers see 0.
    return std::max(0, SDL_GetNumAudioDevices(1));
}

std::string SdlMicrophoneEnumerator::Name(int32_t index)
{
    if (!Start() || index < 0)
        return std::string();
    const char* name = SDL_GetAudioDeviceName(index, 1);
    return name ? std::string(name) : std::string();
}

int32_t SdlMicrophoneEnumerator::DefaultIndex()
{
    if (!Start())
        return 0;
    char* name = nullptr;
    SDL_AudioSpec spec{};
    // Drivers that cannot tell the default device fail here: the first device stands for it.
    if (SDL_GetDefaultAudioInfo(&name, &spec, 1) != 0 || !name)
        return 0;
    int32_t found = 0;
    for (int32_t i = 0, n = Count(); i < n; ++i)
        if (const char* listed = SDL_GetAudioDeviceName(i, 1); listed && std::strcmp(listed, name) == 0) {
            found = i;
            break;
        }
    SDL_free(name);
    return found;
}

std::unique_ptr<AudioCaptureDevice> SdlMicrophoneEnumerator::Open(CoreMicrophone& owner)
{
    if (!Start())
        return nullptr;
    // A microphone whose device is no longer listed still captures: from the system's default.
    const int32_t index = owner.Index();
    const bool listed = index >= 0 && index < Count();
    return std::make_unique<SdlCaptureDevice>(&owner, listed ? Name(index) : std::string());
}

std::unique_ptr<AudioCaptureDevice> SdlMicrophoneEnumerator::OpenNamed(CoreMicrophone& owner, const std::string& name)
{
    if (!Start())
        return nullptr;
    // The name is not checked against the list, and only an empty one means the default device.
    return std::make_unique<SdlCaptureDevice>(&owner, name);
}
