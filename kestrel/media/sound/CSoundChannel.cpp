#include "kestrel/media/sound/CSoundChannel.h"

#include <algorithm>

#include "kestrel/media/codecs/SoundDecompressor.h"
#include "kestrel/media/sound/CSoundMixer.h"
#include "kestrel/media/sound/SoundDescriptor.h"

CSoundChannel::CSoundChannel(SoundPlayerLink* player) : player(player) {}

CSoundChannel::~CSoundChannel()
{
    delete decoder;
    delete transform;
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
    const int32_t elapsed = std::min(now - lastPlayedTime, kLongestGapMs);
    const int32_t pos = (framesPlayed >> s) + ((sourceExhausted ? 0 : elapsed * 44) >> s) + n / 2;
    const int32_t result = pos / n;
    if (fraction)
        *fraction = (pos - result * n) * (1 / 44.1) + 1.0;
    return result;
}

void CSoundChannel::AddEnvelopePoint(int32_t pointPosition, uint16_t left, uint16_t right)
{
    if (envelope.count >= SoundEnvelope::kMaxPoints)
        return;
    envelope.points[envelope.count++] = {pointPosition, left, right};
}
