#include "kestrel/media/sound/CSoundChannel.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "kestrel/media/codecs/SoundDecompressor.h"
#include "kestrel/media/netstream/sound/CatchUpReducer.h"
#include "kestrel/media/sound/CSoundMixer.h"
#include "kestrel/media/sound/SoundDescriptor.h"

CSoundChannel::CSoundChannel(SoundPlayerLink* player) : player(player) {}

CSoundChannel::~CSoundChannel()
{
    delete decoder;
    delete transform;
    delete rateAdjuster;
}

void CSoundChannel::Release()
{
    if (--refCount > 0)
        return;
    if (mixer) {
        // Still listed: leave the list first, under a reference of our own.
        refCount = 1;
        Stop();
        if (--refCount > 0)
            return;
    }
    delete this;
}

void CSoundChannel::Stop()
{
    if (!mixer)
        return;
    CSoundMixer* m = mixer;
    {
        CriticalSectionLock hold(m->Lock());
        stopRequested = true;
        m->removalPending = true;
    }
    m->RemoveStoppedChannels();
}

void CSoundChannel::SetTransform(const SoundXform& xf)
{
    if (!transform)
        transform = new SoundXform;
    *transform = xf;
}

namespace {

// A change the mixer's thread must not see half made: under the mixer's lock while the channel
// is in one.
template <class Change>
void UnderMixerLock(CSoundMixer* mixer, Change change)
{
    if (mixer) {
        CriticalSectionLock hold(mixer->Lock());
        change();
    } else {
        change();
    }
}

}  // namespace

void CSoundChannel::ChangeTransform(const SoundXform& xf)
{
    UnderMixerLock(mixer, [&] { SetTransform(xf); });
}

void CSoundChannel::ChangeTransformTimeline(TimelineLink* timeline)
{
    UnderMixerLock(mixer, [&] { transformTimeline = timeline; });
}

void CSoundChannel::EnableRateAdjust()
{
    if (rateAdjuster)
        return;
    // Stereo drops frames; mono is sped up with its pitch kept.
    if (descriptor && !(descriptor->flags & SoundDescriptor::kStereo))
        rateAdjuster = new ResamplingReducer;
    else
        rateAdjuster = new DecimatingReducer;
}

int32_t CSoundChannel::AdjustRate(uint8_t* buffer, int32_t capacityBytes, int32_t frames, uint32_t speedFactor)
{
    if (frames <= 0)
        return 0;
    if (!rateAdjuster || !descriptor || !buffer || !(descriptor->flags & SoundDescriptor::kSixteenBit))
        return frames;
    // A factor of 1 would drop every frame: it plays at normal speed, as 0 does. The adjuster
    // still sees those blocks, so that what a resampling one holds comes out.
    if (speedFactor < 2)
        speedFactor = 0;
    const int32_t fb = SoundFrameBytes(descriptor->flags);
    const int32_t inBytes = frames * fb;
    if (capacityBytes < inBytes)
        return std::max(capacityBytes / fb, 0);
    // The adjuster works in place, so the input is kept aside in case what it makes does not fit
    // (where frames still waiting from before leave the block free).
    const bool kept = inBytes <= kOverflowBytes && overflowFrames == 0;
    if (kept)
        std::memcpy(overflow, buffer, size_t(inBytes));
    const int32_t produced = rateAdjuster->Reduce(reinterpret_cast<int16_t*>(buffer), uint32_t(frames), speedFactor,
                                                  uint32_t(capacityBytes), &descriptor->flags);
    if (int64_t(produced) * fb <= capacityBytes)
        return std::max(produced, 0);
    if (!kept)
        return capacityBytes / fb;
    // Too much for the buffer: make it again in the overflow block and hand out what fits.
    overflowFrames = std::clamp(rateAdjuster->Reduce(reinterpret_cast<int16_t*>(overflow), uint32_t(frames),
                                                     speedFactor, uint32_t(kOverflowBytes), &descriptor->flags),
                                0, kOverflowBytes / fb);
    overflowRead = overflow;
    const int32_t fit = std::min(capacityBytes / fb, overflowFrames);
    std::memcpy(buffer, overflow, size_t(fit * fb));
    overflowRead += fit * fb;
    overflowFrames -= fit;
    return fit;
}

void CSoundChannel::BufferPlayed(int32_t index, int32_t time)
{
    if (index < 0 || index > 1)
        return;
    const int32_t c = framesInBuffer[index];
    framesPlayed += c;
    framesLastPlayed = c;
    if (sourceExhausted && c == 0)
        starvedFlag = 1;
    if (c != 0)
        lastPlayedTime = time;
    framesInBuffer[index] = 0;
}

int32_t CSoundChannel::GetStreamFrame(int32_t now, double* fraction) const
{
    if (!mixer || !descriptor || descriptor->samplesPerBlock <= 0)
        return 0;
    constexpr int32_t kLongestGapMs = 63;
    const int32_t s = SoundRateShift(descriptor->flags);
    const int32_t n = descriptor->samplesPerBlock;
    // The millisecond clock wraps; the difference of two readings does not care.
    const int32_t elapsed = std::min(int32_t(uint32_t(now) - uint32_t(lastPlayedTime)), kLongestGapMs);
    const int64_t pos = (framesPlayed >> s) + ((sourceExhausted ? 0 : elapsed * 44) >> s) + n / 2;
    const int64_t result = pos / n;
    if (fraction)
        *fraction = double(pos - result * n) * (1 / 44.1) + 1.0;
    return int32_t(std::clamp<int64_t>(result, INT32_MIN, INT32_MAX));
}

void CSoundChannel::AddEnvelopePoint(int32_t pointPosition, uint16_t left, uint16_t right)
{
    if (envelope.count >= SoundEnvelope::kMaxPoints)
        return;
    envelope.points[envelope.count++] = {pointPosition, left, right};
}
