#pragma once
// An output device that nothing plays: each Pull mixes the next buffer the way a device's
// render thread would and hands its samples to the caller. Headless runs and tests read the
// mix through it.
#include <cstdint>
#include <vector>

#include "kestrel/media/sound/CSoundMixer.h"

class CaptureSoundOutput : public CSoundMixer {
public:
    bool IsOutputSilent() override { return outputSilent_; }
    bool OpenDevice(const uint32_t* format) override;
    bool CloseDevice(bool keep) override;
    void ConfigureDevice(uint32_t* format, int32_t* bufferCount, int32_t* bufferBytes) override;
    void ShutdownDevice() override {}
    bool IsDeviceOpen() override { return open_; }
    void QueueBuffer(SoundBuffer* buffer) override { queued_ = buffer; }
    // What Pull mixes is the caller's at once.
    int32_t MixLatencyMs() const override { return 0; }

    // Mixes the next buffer (1024 stereo frames) and appends its samples to `out`; false
    // while the device is closed.
    bool Pull(std::vector<int16_t>& out);
    // When set, opening fails (a machine without an output device).
    bool refuseOpen = false;
    int32_t opens = 0;

private:
    SoundBuffer* queued_ = nullptr;
    bool open_ = false;
    bool outputSilent_ = false;
};
