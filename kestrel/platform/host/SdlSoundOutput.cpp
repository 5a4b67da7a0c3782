#include "kestrel/platform/host/SdlSoundOutput.h"

#include <SDL.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "gc/DeferredFreeScope.h"
#include "gc/EnterFrame.h"
#include "gc/GCHeap.h"

SdlSoundOutput::SdlSoundOutput(const char* driver) : driver_(driver ? driver : "") {}

SdlSoundOutput::~SdlSoundOutput() { ShutdownDevice(); }

void SdlSoundOutput::ConfigureDevice(uint32_t* format, int32_t* bufferCount, int32_t* bufferBytes)
{
    // 1. The output always runs at 44100 Hz, 16-bit, stereo.
    *format = (*format & 0xFFF0) | 0xF;
    // 2. Two blocks of 1024 frames.
    *bufferCount = 2;
    *bufferBytes = 4096;
    device_ = 0;
    queueHead_ = nullptr;
    if (!deviceLock_)
        deviceLock_ = new PlatformCriticalSection;
    outputSilent_ = false;
}

bool SdlSoundOutput::OpenDevice(const uint32_t* format)
{
    // 1. Every scratch block exists before the audio thread mixes.
    for (int32_t i = 0; i < kMaxChannels; ++i)
        GetScratchBlock();
    scratchUsed = 0;
    // Without a sound device every try fails alike, and the sound libraries print their own
    // lines each time: once failed, the output is tried again only when a device comes.
    if (openFailed_) return false;
    // 2. The audio subsystem with the driver asked for.
    if (!StartAudio())
        return Fail();
    // 3-6. A device in the mixer's format, pulling through our callback.
    SDL_AudioSpec want{}, have{};
    const uint32_t f = *format;
    static constexpr int kRates[4] = {5512, 11025, 22050, 44100};
    want.freq = kRates[(f >> 2) & 3];
    want.format = (f & 2) ? AUDIO_S16LSB : AUDIO_U8;
    want.channels = uint8_t((f & 1) ? 2 : 1);
    want.samples = uint16_t(bufferFrames > 0 ? bufferFrames : 1024);
    want.callback = &SdlSoundOutput::Callback;
    want.userdata = this;
    const std::string chosen = chooseDevice ? chooseDevice() : std::string();
    SDL_AudioDeviceID id = chosen.empty() ? 0 : SDL_OpenAudioDevice(chosen.c_str(), 0, &want, &have, 0);
    if (id == 0)
        id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (id == 0)
        return Fail();
    // 8. Queue empty, then buffer 0 primed with silence; the device starts pulling.
    {
        CriticalSectionLock mixerHold(Lock());
        CriticalSectionLock deviceHold(deviceLock_);
        queueHead_ = nullptr;
        device_ = id;
    }
    lastError_.clear();
    FillBuffer(0, true);
    SDL_PauseAudioDevice(id, 0);
    return true;
}

bool SdlSoundOutput::StartAudio()
{
    // The event queue starts before audio and stops after it: the driver's device threads post
    // to it until audio stops. The process keeps its own handling of interrupts: SDL's would
    // make them queued events nobody reads.
    if (!eventsStarted_) {
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        eventsStarted_ = SDL_InitSubSystem(SDL_INIT_EVENTS) == 0;
        ApplyDeviceWatch();
    }
    if (!audioStarted_)
        audioStarted_ = SDL_AudioInit(driver_.empty() ? nullptr : driver_.c_str()) == 0;
    return audioStarted_;
}

void SdlSoundOutput::ApplyDeviceWatch()
{
    if (!eventsStarted_)
        return;
    // Off, SDL neither posts them nor keeps the ones it has.
    const int state = watchDevices_ ? SDL_ENABLE : SDL_DISABLE;
    SDL_EventState(SDL_AUDIODEVICEADDED, state);
    SDL_EventState(SDL_AUDIODEVICEREMOVED, state);
}

void SdlSoundOutput::WatchOutputDevices(bool watch)
{
    watchDevices_ = watch;
    ApplyDeviceWatch();
}

bool SdlSoundOutput::TakeOutputDeviceNotices()
{
    if (!eventsStarted_)
        return false;
    bool output = false;
    SDL_Event events[8];
    int taken;
    while ((taken = SDL_PeepEvents(events, 8, SDL_GETEVENT, SDL_AUDIODEVICEADDED, SDL_AUDIODEVICEREMOVED)) > 0)
        for (int i = 0; i < taken; ++i)
            output = output || events[i].adevice.iscapture == 0;
    // A device came or went: the output may open now.
    if (output) openFailed_ = false;
    return output;
}

bool SdlSoundOutput::ListDevices(std::vector<std::string>* names, int32_t* defaultIndex)
{
    names->clear();
    *defaultIndex = 0;
    if (!StartAudio())
        return false;
    const int count = SDL_GetNumAudioDevices(0);
    for (int i = 0; i < count; ++i)
        if (const char* name = SDL_GetAudioDeviceName(i, 0))
            names->push_back(name);
    char* defaultName = nullptr;
    SDL_AudioSpec spec{};
    if (SDL_GetDefaultAudioInfo(&defaultName, &spec, 0) == 0 && defaultName) {
        auto at = std::find(names->begin(), names->end(), defaultName);
        if (at != names->end())
            *defaultIndex = int32_t(at - names->begin());
        else if (names->empty())
            names->push_back(defaultName);
        SDL_free(defaultName);
    }
    return true;
}

bool SdlSoundOutput::Fail()
{
    openFailed_ = true;
    lastError_ = std::string("no sound output: ") + SDL_GetError();
    // Said once: the movie plays on without sound, and every later sound would say it again.
    if (!errorShown_) {
        std::fprintf(stderr, "%s\n", lastError_.c_str());
        errorShown_ = true;
    }
    return false;
}

bool SdlSoundOutput::CloseDevice(bool)
{
    SDL_AudioDeviceID id;
    {
        CriticalSectionLock mixerHold(Lock());
        {
            CriticalSectionLock deviceHold(deviceLock_);
            queueHead_ = nullptr;
        }
        id = device_;
        device_ = 0;
    }
    // Closing waits for a callback in progress, which holds the mixer lock: outside both.
    if (id != 0)
        SDL_CloseAudioDevice(id);
    return true;
}

void SdlSoundOutput::ShutdownDevice()
{
    if (deviceLock_)
        CloseDevice(false);
    delete deviceLock_;
    deviceLock_ = nullptr;
    if (audioStarted_) {
        SDL_AudioQuit();
        audioStarted_ = false;
    }
    if (eventsStarted_) {
        SDL_QuitSubSystem(SDL_INIT_EVENTS);
        eventsStarted_ = false;
    }
}

void SdlSoundOutput::QueueBuffer(SoundBuffer* buffer)
{
    CriticalSectionLock hold(deviceLock_);
    buffer->next = nullptr;
    buffer->consumed = 0;
    SoundBuffer** tail = &queueHead_;
    while (*tail)
        tail = &(*tail)->next;
    *tail = buffer;
}

void SdlSoundOutput::Callback(void* self, uint8_t* stream, int len)
{
    static_cast<SdlSoundOutput*>(self)->Render(stream, len);
}

void SdlSoundOutput::Render(uint8_t* out, int32_t bytes)
{
    ++renders_;
    // The mix runs on the audio thread: it enters the heap like any other thread, so that an
    // out-of-memory abort during it releases the mixer and device locks, and it stays out
    // while the heap is going. SDL does not clear the buffer: what is not mixed is silence.
    corvex::GCHeap::enterLockAcquire();
    if (corvex::GCHeap::mustNotEnterInstance()) {
        corvex::GCHeap::enterLockRelease();
        std::memset(out, 0, size_t(bytes));
        return;
    }
    corvex::EnterFrame frame;
    corvex::GCHeap::enterLockRelease();
    corvex::DeferredFreeScope deferred;
    if (setjmp(frame.jmpbuf) != 0) {
        std::memset(out, 0, size_t(bytes));
        return;
    }
    RenderEntered(out, bytes);
}

void SdlSoundOutput::RenderEntered(uint8_t* out, int32_t bytes)
{
    CriticalSectionLock mixerHold(Lock());
    if (!deviceLock_) {
        std::memset(out, 0, size_t(bytes));
        return;
    }
    CriticalSectionLock deviceHold(deviceLock_);
    if (!IsDeviceOpen()) {
        std::memset(out, 0, size_t(bytes));
        return;
    }
    bool nonZero = false;
    int32_t offset = 0;
    while (offset < bytes) {
        SoundBuffer* b = queueHead_;
        if (b && b->consumed >= b->length) {
            // Used up: the mixer mixes the next block into it and queues it again. SDL's
            // request is one block ahead of what is heard.
            queueHead_ = b->next;
            BufferDone(b->index, int32_t(bytes / 4 * 1000 / 44100));
            FillBuffer(b->index, false);
            b = queueHead_;
        }
        if (!b) {
            // Underrun: the rest is zeros; only copied bytes count as sound.
            std::memset(out + offset, 0, size_t(bytes - offset));
            break;
        }
        const int32_t n = std::min(b->length - b->consumed, bytes - offset);
        std::memcpy(out + offset, b->data + b->consumed, size_t(n));
        if (!nonZero)
            nonZero = std::any_of(out + offset, out + offset + n, [](uint8_t v) { return v != 0; });
        b->consumed += n;
        offset += n;
    }
    outputSilent_ = !nonZero;
}
