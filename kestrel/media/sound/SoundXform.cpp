/*
 * Changes sample levels in place, by envelope or by transform. ApplySoundEnvelope splits the
 * buffer at the envelope's points, sets up an EnvelopeRamp for each stretch and lets ScaleFrames
 * run it. ApplySoundTransform mixes the two sides by percentages and saturates, and Concat folds
 * two such transforms into one. Envelope positions and counts are in 44.1 kHz samples and are
 * shifted down to frames of the buffer's own rate.
 */
#include "kestrel/media/sound/SoundXform.h"

#include <algorithm>

#include "kestrel/media/sound/SoundLog.h"

void SoundXform::Concat(SoundXform* out, const SoundXform* inner, const SoundXform* outer)
{
    // Matrix [[leftToLeft, rightToLeft], [leftToRight, rightToRight]]: out = outer x inner.
    const SoundXform a = *outer, b = *inner;
    // Works from the copies a and b, so `out` may be one of the inputs. Each product of two
    // percentages is divided by 100 again: 50 followed by 50 gives 25.
    out->leftToLeft = (a.leftToLeft * b.leftToLeft + a.rightToLeft * b.leftToRight) / 100;
    out->rightToLeft = (a.leftToLeft * b.rightToLeft + a.rightToLeft * b.rightToRight) / 100;
    out->leftToRight = (a.leftToRight * b.leftToLeft + a.rightToRight * b.leftToRight) / 100;
    out->rightToRight = (a.leftToRight * b.rightToLeft + a.rightToRight * b.rightToRight) / 100;
    out->volume = a.volume * b.volume / 100;
}

namespace {

// A product over `divisor`, saturated to 16 bits by the sign of the undivided product.
int16_t ScaleSaturated(int64_t product, int64_t divisor)
{
    const int64_t v = product / divisor;
    // Volume 200 on a sample of 20000 gives 40000, which becomes 32767 rather than wrapping to a
    // negative value.
    if (v > 32767 || v < -32768)
        return product < 0 ? -32768 : 32767;
    return int16_t(v);
}

struct EnvelopeRamp {
    int32_t left, right;          // levels << 15
    int32_t leftStep, rightStep;  // per frame
};

void ScaleFrames(uint32_t format, uint8_t* samples, int32_t frames, EnvelopeRamp& r)
{
    const bool stereo = format & 1, wide = format & 2;
    const int32_t monoStep = (r.leftStep + r.rightStep) / 2;
    // Summed in 64 bits: two full levels of 32768 << 15 are 2^30 each, and their sum no longer
    // fits 32 bits.
    int32_t monoValue = int32_t((int64_t(r.left) + r.right) / 2);
    const int32_t monoLevel = monoValue >> 15;
    // A step this small barely moves the level, so mono sound holds its starting level for the
    // whole segment.
    const bool monoConstant = monoStep >= -1 && monoStep <= 1;
    for (int32_t i = 0; i < frames; ++i) {
        const int32_t sides = stereo ? 2 : 1;
        for (int32_t c = 0; c < sides; ++c) {
            int32_t level;
            if (stereo)
                level = (c == 0 ? r.left : r.right) >> 15;
            else
                level = monoConstant ? monoLevel : monoValue >> 15;
            const int32_t k = i * sides + c;
            if (wide) {
                int16_t s;
                std::copy_n(samples + 2 * k, 2, reinterpret_cast<uint8_t*>(&s));
                // Level 32768 returns the sample unchanged and 16384 halves it.
                s = int16_t((int32_t(s) * level) >> 15);
                std::copy_n(reinterpret_cast<uint8_t*>(&s), 2, samples + 2 * k);
            } else {
                // Unsigned samples are scaled around their midpoint 128: 228 at level 16384
                // becomes 50 + 128 = 178.
                samples[k] = uint8_t((((int32_t(samples[k]) - 128) * level) >> 15) + 128);
            }
        }
        r.left += r.leftStep;
        r.right += r.rightStep;
        monoValue += monoStep;
    }
}

}  // namespace

void ApplySoundEnvelope(uint32_t format, uint8_t* samples, int32_t count44, int32_t position44,
                        const SoundEnvelope* env)
{
    if (!env || env->count <= 0)
        return;
    const int32_t count = std::min(env->count, SoundEnvelope::kMaxPoints);
    const int32_t s = SoundRateShift(format);
    int32_t remaining = count44 >> s;
    // Wide, so that a position near the end of the 32-bit range passes it without wrapping.
    int64_t p = position44;
    const SoundEnvelopePoint* pt = env->points;
    while (remaining > 0) {
        // 1. The first point past the position.
        int32_t u = 0;
        // Relies on points sorted by position. A point exactly at p counts as passed, so the ramp
        // that starts there applies.
        while (u < count && pt[u].position <= p)
            ++u;
        // 2. A constant level before the first or after the last point, else a ramp.
        EnvelopeRamp r{};
        int32_t segment = remaining;
        if (u == 0 || u == count) {
            const SoundEnvelopePoint& q = pt[u == 0 ? 0 : count - 1];
            r = {int32_t(q.leftLevel) << 15, int32_t(q.rightLevel) << 15, 0, 0};
        } else {
            const SoundEnvelopePoint &a = pt[u - 1], &b = pt[u];
            // The ramp's length in frames, at least 1 so the divisions below are valid. From level
            // 0 at 0 to 32768 at 44100 in 22 kHz sound, d is 22050 and the step 48695; after 11025
            // frames the level is 16383, about half.
            const int32_t d = std::max((b.position - a.position) >> s, 1);
            r.leftStep = int32_t((int64_t(int32_t(b.leftLevel) - a.leftLevel) << 15) / d);
            r.rightStep = int32_t((int64_t(int32_t(b.rightLevel) - a.rightLevel) << 15) / d);
            const int32_t into = int32_t((p >> s) - (a.position >> s));
            r.left = (int32_t(a.leftLevel) << 15) + r.leftStep * into;
            r.right = (int32_t(a.rightLevel) << 15) + r.rightStep * into;
            // At least one frame, so the loop advances even when the next point is less than a
            // frame away, and no more than the buffer has left.
            segment = int32_t(std::min<int64_t>(std::max<int64_t>((b.position - p) >> s, 1), remaining));
        }
        // 3. Scale the segment's frames.
        ScaleFrames(format, samples, segment, r);
        samples += segment * SoundFrameBytes(format);
        // 4. On to the next segment.
        remaining -= segment;
        p += int64_t(segment) << s;
    }
}

void ApplySoundTransform(int16_t* samples, int32_t frames, uint32_t format, const SoundXform* xf, int32_t bufferIndex)
{
    if (!(format & 2) || !xf || xf->IsIdentity() || frames <= 0)
        return;
    SoundLog(4, "Applying sound transform for buffer index %d", bufferIndex);
    if (format & 1) {
        for (int32_t i = 0; i < frames; ++i) {
            // Both inputs are read before either output is written, because the right output also
            // needs the original left sample.
            const int64_t l = samples[2 * i], r = samples[2 * i + 1];
            // Two percentages are multiplied, hence 10000: volume 50 with leftToLeft 100 turns
            // 1000 into 500 when the right side adds nothing.
            samples[2 * i] = ScaleSaturated(int64_t(xf->volume) * (xf->leftToLeft * l + xf->rightToLeft * r), 10000);
            samples[2 * i + 1] =
                ScaleSaturated(int64_t(xf->volume) * (xf->leftToRight * l + xf->rightToRight * r), 10000);
        }
    } else {
        // With one channel only the volume applies, so a single percentage is divided out.
        for (int32_t i = 0; i < frames; ++i)
            samples[i] = ScaleSaturated(int64_t(xf->volume) * samples[i], 100);
    }
}
