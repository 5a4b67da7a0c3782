#pragma once
// What the microphone's capture thread reads: one buffer of the owner's samples per Read, at
// the owner's capture rate, in the layout of its format word.
#include <cstdint>

class CoreMicrophone;

class AudioCaptureDevice {
public:
    explicit AudioCaptureDevice(CoreMicrophone* owner) : owner_(owner) {}
    virtual ~AudioCaptureDevice() = default;
    // Waits for the next buffer; false once the owner's capture thread is asked to stop.
    // *gotData: the buffer now holds exactly one buffer of samples.
    virtual bool Read(int16_t* buffer, bool* gotData, bool* auxFlag) = 0;
    virtual bool Open(uint32_t bufferBytes) = 0;
    virtual void Close() = 0;
    // The mean absolute sample value that counts as activity level 100.
    virtual int32_t GetLevelScale() const { return 16384; }
    virtual bool IsEnhanced() const { return false; }
    // The owner's silence level (0 to 65535 for 0 to 100 %), for a device whose processing
    // takes it.
    virtual void PassSilenceLevel(uint16_t) {}
    // Whether the owner wants its noise suppressed (its level is below 0 dB), for a device
    // whose processing takes it.
    virtual void PassNoiseSuppression(bool) {}
    CoreMicrophone* Owner() const { return owner_; }

private:
    CoreMicrophone* owner_;
};
