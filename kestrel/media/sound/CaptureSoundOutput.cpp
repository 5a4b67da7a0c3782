/*
 * Keeps at most one queued buffer: opening primes it with silence, and each pull retires it, mixes
 * into the same index and copies out the result, so the priming silence never reaches the caller.
 */
#include "kestrel/media/sound/CaptureSoundOutput.h"

#include <algorithm>

void CaptureSoundOutput::ConfigureDevice(uint32_t* fmt, int32_t* count, int32_t* bytes)
{
    // 44.1 kHz, 16-bit, stereo; two blocks of 1024 frames.
    *fmt = (*fmt & 0xFFF0) | 0xF;
    *count = 2;
    *bytes = 4096;
}

bool CaptureSoundOutput::OpenDevice(const uint32_t*)
{
    if (refuseOpen)
        return false;
    for (int32_t i = 0; i < kMaxChannels; ++i)
        GetScratchBlock();
    scratchUsed = 0;
    open_ = true;
    ++opens;
    // Cleared before the priming fill, since clearing it afterwards would drop a buffer queued by
    // that fill and make every Pull return false.
    queued_ = nullptr;
    FillBuffer(0, true);  // primed with silence, as a device is
    return true;
}

bool CaptureSoundOutput::CloseDevice(bool)
{
    CriticalSectionLock hold(Lock());
    open_ = false;
    queued_ = nullptr;
    return true;
}

bool CaptureSoundOutput::Pull(std::vector<int16_t>& out)
{
    CriticalSectionLock hold(Lock());
    if (!open_ || !queued_)
        return false;
    SoundBuffer* b = queued_;
    // Emptied first so that the check after the fill sees only a newly queued buffer.
    queued_ = nullptr;
    BufferDone(b->index, 0);
    FillBuffer(b->index, false);
    if (!queued_)
        return false;
    const int16_t* s = reinterpret_cast<const int16_t*>(queued_->data);
    // Length is in bytes: 4096 gives 2048 samples, or 1024 stereo frames.
    const size_t n = size_t(queued_->length) / 2;
    out.insert(out.end(), s, s + n);
    // Reflects the latest buffer alone, not everything gathered in `out`.
    outputSilent_ = std::all_of(s, s + n, [](int16_t v) { return v == 0; });
    return true;
}
