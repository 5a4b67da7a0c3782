/*
 * Plays one stream player's sound through an SDL device of its own. Open starts SDL audio if
 * needed, takes the format from the player and sets the device running; SDL's audio thread then
 * calls Render through the static callback until Close. Close can be repeated, and the destructor
 * relies on it.
 */
#include "kestrel/platform/host/SdlStreamAudioOutput.h"

#include <SDL.h>

#include "kestrel/media/sound/StreamAudioPlayer.h"

namespace {
// About 23 ms at 44.1 kHz; SDL rounds it to what the device takes.
constexpr Uint16 kStreamRequestFrames = 1024;

bool StartStreamAudio(const std::string& driver)
{
    if (SDL_GetCurrentAudioDriver())
        return true;
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    return SDL_AudioInit(driver.empty() ? nullptr : driver.c_str()) == 0;
}
} // namespace

SdlStreamAudioOutput::SdlStreamAudioOutput(StreamAudioPlayer* player, std::string driver,
                                           std::function<std::string()> chooseDevice)
    : QueuedStreamAudioOutput(player), driver_(std::move(driver)), chooseDevice_(std::move(chooseDevice))
{
}

SdlStreamAudioOutput::~SdlStreamAudioOutput() { Close(); }

bool SdlStreamAudioOutput::Open()
{
    if (device_ != 0)
        return true;
    if (!StartStreamAudio(driver_))
        return false;
    StreamAudioPlayer* player = Player();
    // Bit 1 selects 16-bit samples and bit 0 stereo: 3 gives 16-bit stereo, 0 gives 8-bit mono.
    const uint32_t flags = player->FormatFlags();
    SDL_AudioSpec want{}, have{};
    want.freq = player->GetSampleRate();
    want.format = (flags & 2) ? AUDIO_S16LSB : AUDIO_U8;
    want.channels = Uint8((flags & 1) ? 2 : 1);
    want.samples = kStreamRequestFrames;
    want.callback = &SdlStreamAudioOutput::Callback;
    want.userdata = this;
    // The buffer is made before the device, so a failed device open below has to release it.
    if (!MakePullBuffer())
        return false;
    // This output's own chooser comes first, then the registry's choice, then the system default,
    // which also stands in for a named device that does not open.
    std::string chosen = chooseDevice_ ? chooseDevice_() : std::string();
    if (chosen.empty() && player->Registry())
        chosen = player->Registry()->ChosenDevice();
    // No changes allowed: SDL converts the stream's format to the device's itself.
    SDL_AudioDeviceID id = chosen.empty() ? 0 : SDL_OpenAudioDevice(chosen.c_str(), 0, &want, &have, 0);
    if (id == 0)
        id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (id == 0) {
        ReleasePullBuffer();
        return false;
    }
    // The device is still paused here, so these fields are set before the first callback runs.
    device_ = id;
    rate_ = want.freq;
    channels_ = want.channels;
    SDL_PauseAudioDevice(id, 0);
    return true;
}

void SdlStreamAudioOutput::Close()
{
    // Closing waits for a callback under way; the blocks go back after it.
    if (device_ != 0)
        SDL_CloseAudioDevice(device_);
    device_ = 0;
    ReturnQueued();
    ReleasePullBuffer();
}

void SdlStreamAudioOutput::Callback(void* self, uint8_t* stream, int len)
{
    static_cast<SdlStreamAudioOutput*>(self)->Render(stream, len);
}

StreamAudioRegistry::OutputFactory SdlStreamAudioOutputs(std::string driver, std::function<std::string()> chooseDevice)
{
    // The factory keeps its own driver and chooser and copies them into each output, so it can be
    // called repeatedly.
    return [driver = std::move(driver), chooseDevice = std::move(chooseDevice)](StreamAudioPlayer* player) {
        return std::unique_ptr<StreamAudioOutput>(std::make_unique<SdlStreamAudioOutput>(player, driver, chooseDevice));
    };
}
