#pragma once
// The process's sound output over SDL audio: the mixer's device operations on an SDL audio
// device whose callback, on SDL's audio thread, copies queued mixer blocks out and has the
// mixer mix the next block whenever one is used up.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kestrel/media/sound/CSoundMixer.h"

class SdlSoundOutput : public CSoundMixer {
public:
    // `driver`: an SDL audio driver name ("dummy" in tests), or null for SDL's choice.
    explicit SdlSoundOutput(const char* driver = nullptr);
    ~SdlSoundOutput() override;

    bool IsOutputSilent() override { return outputSilent_; }
    bool OpenDevice(const uint32_t* format) override;
    bool CloseDevice(bool keep) override;
    void ConfigureDevice(uint32_t* format, int32_t* bufferCount, int32_t* bufferBytes) override;
    void ShutdownDevice() override;
    bool IsDeviceOpen() override { return device_ != 0; }
    void QueueBuffer(SoundBuffer* buffer) override;

    // Why the last open failed ("" after a successful one).
    const std::string& LastError() const { return lastError_; }
    // Renders queued blocks into `out` (the audio thread's callback body).
    void Render(uint8_t* out, int32_t bytes);
    // Callbacks run so far (each one a request of the device).
    int64_t RenderCount() const { return renders_.load(); }

    // The output devices the audio driver lists, by name (SDL knows them by nothing else), and
    // the index of the system default among them (0 when unknown). A driver that lists none
    // but names its default gives that one. False when the driver does not start. Main thread.
    bool ListDevices(std::vector<std::string>* names, int32_t* defaultIndex);
    // SDL's notices of output devices that came or went: kept for TakeOutputDeviceNotices
    // while watched, dropped otherwise. Main thread.
    void WatchOutputDevices(bool watch);
    // True when SDL told of an output device that came or went since the last call (capture
    // devices do not count). Main thread.
    bool TakeOutputDeviceNotices();
    // Asked at each open: the name of the device to open, or empty for the system default.
    // A named device that does not open gives way to the default.
    std::function<std::string()> chooseDevice;

private:
    static void Callback(void* self, uint8_t* stream, int len);
    // Render's body, inside the heap's entry frame.
    void RenderEntered(uint8_t* out, int32_t bytes);
    // Notes why the device did not open; false.
    bool Fail();
    // SDL's audio with the driver asked for; false when it does not start.
    bool StartAudio();
    // Lets SDL post the device notices (or not) as watched.
    void ApplyDeviceWatch();

    std::string driver_;
    std::string lastError_;
    PlatformCriticalSection* deviceLock_ = nullptr;
    SoundBuffer* queueHead_ = nullptr;
    uint32_t device_ = 0;
    bool audioStarted_ = false;
    // SDL's event queue, which carries its device notices, runs from the first start of audio
    // to the shutdown.
    bool eventsStarted_ = false;
    bool watchDevices_ = false;
    bool errorShown_ = false;
    bool openFailed_ = false;  // the last open failed; no retry until a device notice
    std::atomic<bool> outputSilent_{false};
    std::atomic<int64_t> renders_{0};
};
