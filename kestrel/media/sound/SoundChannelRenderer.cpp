// How one channel produces its buffer: frames pulled from its decoder (event sounds with
// loops and in and out points, streaming sounds block by block), converted from the
// sound's own format to 44.1 kHz 16-bit stereo, then its envelope and transform.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "kestrel/media/codecs/SoundDecompressor.h"
#include "kestrel/media/sound/CSoundChannel.h"
#include "kestrel/media/sound/CSoundMixer.h"
#include "kestrel/media/sound/SoundDescriptor.h"
#include "kestrel/media/sound/SoundPlayerLink.h"

namespace {

uint8_t SilenceByte(uint32_t format) { return (format & 2) ? 0 : 128; }

void FillSilence(uint8_t* dst, int32_t frames, uint32_t format)
{
    if (frames > 0)
        std::memset(dst, SilenceByte(format), size_t(frames) * size_t(SoundFrameBytes(format)));
}

// One sample of a frame, as a signed value for 16-bit formats and unsigned for 8-bit.
int32_t SampleAt(const uint8_t* frame, int32_t side, bool wide)
{
    if (!wide)
        return frame[side];
    int16_t v;
    std::memcpy(&v, frame + 2 * side, 2);
    return v;
}

void StoreSample(uint8_t* frame, int32_t side, bool wide, int32_t v)
{
    if (!wide) {
        frame[side] = uint8_t(v);
        return;
    }
    const int16_t s = int16_t(v);
    std::memcpy(frame + 2 * side, &s, 2);
}

// Doubles `frames` frames in place, backwards; frame 0 averages with `previous`.
void DoubleRate(uint8_t* buf, int32_t frames, uint32_t format, const uint8_t* previous)
{
    const bool wide = format & 2;
    const int32_t sides = (format & 1) ? 2 : 1;
    const int32_t fb = SoundFrameBytes(format);
    auto average = [&](int32_t a, int32_t b) { return wide ? (a + b) / 2 : (a + b) >> 1; };
    for (int32_t k = frames - 1; k >= 0; --k) {
        const uint8_t* in = buf + k * fb;
        const uint8_t* before = k > 0 ? buf + (k - 1) * fb : previous;
        int32_t cur[2], prev[2];
        for (int32_t c = 0; c < sides; ++c) {
            cur[c] = SampleAt(in, c, wide);
            prev[c] = SampleAt(before, c, wide);
        }
        for (int32_t c = 0; c < sides; ++c) {
            StoreSample(buf + (2 * k + 1) * fb, c, wide, cur[c]);
            StoreSample(buf + 2 * k * fb, c, wide, average(prev[c], cur[c]));
        }
    }
}

// Converts n native frames in place to 44.1 kHz 16-bit stereo.
void ConvertToOutput(uint8_t* buf, int32_t n, uint32_t from, uint32_t to, const uint8_t* previous)
{
    uint32_t f = from & 0xF;
    // 1. Rate doubling passes.
    while (SoundRateShift(f) > SoundRateShift(to)) {
        DoubleRate(buf, n, f, previous);
        n *= 2;
        f += 4;
    }
    const int32_t sides = (f & 1) ? 2 : 1;
    const int32_t samples = n * sides;
    // 2. 8-bit unsigned to 16-bit signed, from the end.
    if (!(f & 2) && (to & 2)) {
        for (int32_t i = samples - 1; i >= 0; --i) {
            const int16_t v = int16_t((buf[i] << 8) ^ 0x8000);
            std::memcpy(buf + 2 * i, &v, 2);
        }
        f |= 2;
    }
    // 3. Mono to stereo, from the end.
    if (!(f & 1) && (to & 1)) {
        int16_t* s = reinterpret_cast<int16_t*>(buf);
        for (int32_t i = samples - 1; i >= 0; --i)
            s[2 * i] = s[2 * i + 1] = s[i];
    }
}

}  // namespace

bool CSoundMixer::EffectiveTransform(CSoundChannel* channel, SoundXform* out)
{
    *out = SoundXform{};
    SoundPlayerLink* player = channel->player;
    if (!player)
        return false;
    const SoundXform* global = player->GlobalSoundTransform();
    const SoundXform identity;
    if (!global)
        global = &identity;
    if (channel->transform) {
        SoundXform::Concat(out, global, channel->transform);
    } else if (channel->transformTimeline) {
        SoundXform acc;
        channel->transformTimeline->EffectiveTransform(&acc);
        SoundXform::Concat(out, &acc, global);
    } else {
        *out = *global;
    }
    return true;
}

int32_t CSoundMixer::RenderEventSource(CSoundChannel* ch, uint8_t*& dst, int32_t n)
{
    SoundDescriptor* d = ch->descriptor;
    const int32_t s = SoundRateShift(d->flags);
    const int32_t fb = SoundFrameBytes(d->flags);
    // The decoder of a script's sound had no more frames before the play range ended.
    bool ranDry = false;
    while (n > 0) {
        const int32_t take = ranDry ? 0 : std::min(n, ch->endPosition - ch->position);
        if (take < 0)
            break;
        // A script's sound still loading waits for its data where it stands.
        const bool loading = ch->scriptSound && !d->complete;
        if (take == 0 && loading) {
            FillSilence(dst, n, d->flags);
            dst += n * fb;
            n = 0;
            break;
        }
        // 2. The play range ended: loop again or finish.
        if (take == 0) {
            const int32_t old = ch->loops--;
            if (old < 2) {
                if (ch->characterOfMovie)
                    ch->notifyCompletion = true;
                FillSilence(dst, n, d->flags);
                dst += n * fb;
                n = 0;
                ch->stopRequested = true;
                removalPending = true;
                if (ch->player)
                    ch->player->RequestFrameNow();
                break;
            }
            if (ch->scriptSound && ch->priority <= 9) {
                const int64_t looped = int64_t(ch->loopedSamples) + (int64_t(ch->position - (ch->inPoint >> s)) << s);
                ch->loopedSamples = int32_t(std::min<int64_t>(looped, INT32_MAX));
            }
            ch->position = ch->inPoint >> s;
            ranDry = false;
            ch->decoder->Setup(d, true, 0);
            ch->decoder->Decompress(nullptr, ch->position, nullptr);
            continue;
        }
        // 3. Frames the decoder leaves unwritten play as silence.
        const int32_t got = ch->decoder->Decompress(dst, take, nullptr);
        const int32_t made = std::clamp(got, 0, take);
        // The samples of a dynamic sound come from its listeners as they write them: a short
        // answer only means they are behind, and the sound waits in silence until its
        // decoder tells the source has finished.
        const bool waiting = made < take && ch->scriptSound && d->Codec() == SoundDecompressor::kCodecScriptPcm
            && ch->decoder->GetStatus() != SoundDecompressor::kStatusEndOfStream;
        if (made < take && ch->scriptSound && !loading && !waiting) {
            // A script's sound whose decoder ran dry with all its data here has ended, wherever
            // its length said it would: what was made plays, and the end comes at once rather
            // than after silence (a loop follows on without a gap).
            dst += made * fb;
            n -= made;
            // Nothing at all since the play range began: there is nothing to loop either.
            if (made == 0 && ch->position == (ch->inPoint >> s))
                ch->loops = std::min(ch->loops, 1);
            ch->position += made;
            if (ch->positionRecord)
                ch->positionRecord->Set(int32_t(std::min<int64_t>((int64_t(ch->position) << s) + ch->loopedSamples, INT32_MAX)));
            ranDry = true;
            continue;
        }
        // Any other decoder that tells its stream ended (a stream's sound once its decoder
        // made the last of it) has nothing more: the channel ends after what it made, its
        // remaining count 0, instead of playing silence for as long as its length says.
        const bool ended = made < take && !ch->scriptSound &&
                           ch->decoder->GetStatus() == SoundDecompressor::kStatusEndOfStream;
        if (made < take)
            FillSilence(dst + made * fb, take - made, d->flags);
        dst += take * fb;
        n -= take;
        if (made < take && loading)
            d->starved = true;
        ch->position += made < take && (loading || waiting || ended) ? made : take;
        if (ended)
            ch->endPosition = ch->position;
        if (ch->positionRecord)
            ch->positionRecord->Set(int32_t(std::min<int64_t>((int64_t(ch->position) << s) + ch->loopedSamples, INT32_MAX)));
    }
    return n;
}

int32_t CSoundMixer::RenderStreamSource(CSoundChannel* ch, int32_t index, uint8_t*& dst, int32_t n)
{
    SoundDescriptor* d = ch->descriptor;
    const int32_t s = SoundRateShift(d->flags);
    const int32_t fb = SoundFrameBytes(d->flags);
    int32_t budget = d->samplesPerBlock != 0 ? d->seekSamples / d->samplesPerBlock + 8 : d->seekSamples + 1;
    ch->framesInBuffer[index] = 0;
    // Blocks fetched in a row without a frame: a source that keeps answering empty blocks
    // ends the buffer in silence rather than holding the render thread.
    constexpr int32_t kMostEmptyFetches = 64;
    int32_t emptyFetches = 0;
    // A NetStream channel that has fallen behind drops frames to catch up.
    const uint32_t speed = ch->netStreamAudio ? ch->netStreamAudio->CatchUpFactor() : 0;
    while (n > 0) {
        // 1. What the rate adjuster made beyond the last buffer comes first.
        if (ch->overflowFrames > 0) {
            const int32_t c = std::min(n, ch->overflowFrames);
            std::memcpy(dst, ch->overflowRead, size_t(c * fb));
            ch->overflowFrames -= c;
            ch->overflowRead += c * fb;
            dst += c * fb;
            n -= c;
            if (n == 0)
                break;
        }
        const int32_t take = std::min(n, ch->blockFrames);
        bool nextBlock = take < 1;
        if (!nextBlock) {
            // 3. Frames of the block.
            int32_t got;
            int32_t used;
            if (ch->silentBlock || !ch->decoder) {
                FillSilence(dst, take, d->flags);
                got = used = take;
            } else {
                got = std::clamp(ch->decoder->Decompress(dst, take, nullptr), 0, take);
                if (got == 0 && ch->sourceExhausted)
                    break;
                if (got == 0 && budget <= 0) {
                    const int32_t rest = std::min(n, ch->blockFrames);
                    FillSilence(dst, rest, d->flags);
                    dst += rest * fb;
                    n -= rest;
                    break;
                }
                if (got < take && d->samplesPerBlock == 0 && got > 0 && !ch->sourceExhausted)
                    ch->decoder->Restart(d);
                used = ch->AdjustRate(dst, n * fb, got, speed);
            }
            if (!ch->sourceExhausted)
                ch->framesInBuffer[index] += got << s;
            n -= used;
            dst += used * fb;
            ch->blockFrames -= got;
            if (got >= 1) {
                budget = 32;
                emptyFetches = 0;
                continue;
            }
            nextBlock = true;
        }
        // 5. The next block from the stream.
        const bool more = ch->streamCallback(ch);
        ch->sourceExhausted = !more;
        if (more) {
            ch->starvedFlag = 0;
            --budget;
        }
        if (++emptyFetches > kMostEmptyFetches)
            break;
        bool silent = false;
        if (ch->blockFrames < 1) {
            silent = true;
            if (!ch->seekPending) {
                ch->blockFrames = d->sampleCount;
                if (ch->blockFrames == 0)
                    break;
            } else {
                ch->seekPending = false;
                if (ch->blockSeek < 0) {
                    ch->blockFrames = -ch->blockSeek;
                    ch->blockSeek = 0;
                }
            }
        }
        ch->silentBlock = silent;
        if (ch->blockFrames != 0 && !silent && ch->positionRecord)
            ch->positionRecord->Add(d->sampleCount << s);
    }
    FillSilence(dst, n, d->flags);
    dst += std::max(n, 0) * fb;
    return 0;
}

void CSoundMixer::RenderChannel(CSoundChannel* ch, int32_t index, uint8_t* dst)
{
    const int32_t f44 = bufferFrames44k;
    SoundDescriptor* d = ch->descriptor;
    if (!d || !ch->decoder) {
        std::memset(dst, 0, size_t(scratchBytes));
        return;
    }
    const uint32_t native = d->flags;
    const int32_t s = SoundRateShift(native);
    const int32_t fb = SoundFrameBytes(native);
    const int32_t n = f44 >> s;
    uint8_t* cursor = dst;
    // 1-3. The source's frames.
    if (ch->streamCallback) {
        RenderStreamSource(ch, index, cursor, n);
        if (ch->fadeIn) {
            ch->fadeIn = false;
            SoundEnvelope ramp;
            ramp.count = 2;
            ramp.points[0] = {0, 0, 0};
            ramp.points[1] = {std::min(f44, 11025), 32768, 32768};
            ApplySoundEnvelope(native, dst, f44, 0, &ramp);
        }
        if (ch->streamTimeline && ch->streamTimeline->StreamFinished()) {
            ch->stopRequested = true;
            ch->notifyCompletion = true;
            removalPending = true;
            if (ch->player)
                ch->player->RequestFrameNow();
        }
    } else {
        RenderEventSource(ch, cursor, n);
    }
    // 4. Continuity across buffers.
    uint8_t last[4] = {};
    std::memcpy(last, dst + (n - 1) * fb, size_t(fb));
    if (!ch->hasPreviousFrame) {
        std::memcpy(ch->previousFrame, dst, size_t(fb));
        ch->hasPreviousFrame = true;
    }
    // 5. Conversion to the output format.
    if ((native & 0xF) != (format & 0xF)) {
        ConvertToOutput(dst, n, native, format, ch->previousFrame);
        std::memcpy(ch->previousFrame, last, 4);
    }
    // 6. Envelope.
    if (ch->envelope.count > 0)
        ApplySoundEnvelope(format, dst, f44, ch->envelopePosition, &ch->envelope);
    // A sound that plays on for hours holds there, past every point an envelope can name.
    ch->envelopePosition = int32_t(std::min<int64_t>(int64_t(ch->envelopePosition) + f44, INT32_MAX));
    // 7. Transform.
    SoundXform xf;
    if (EffectiveTransform(ch, &xf))
        ApplySoundTransform(reinterpret_cast<int16_t*>(dst), f44 >> SoundRateShift(format), format, &xf, index);
    // 8. Peaks.
    if (ch->peaksWanted && (format & 2)) {
        const int16_t* smp = reinterpret_cast<const int16_t*>(dst);
        const int32_t frames = f44 >> SoundRateShift(format);
        int32_t maxL = -32768, minL = 32767, maxR = -32768, minR = 32767;
        const bool stereo = format & 1;
        for (int32_t i = 0; i < frames * (stereo ? 2 : 1); ++i) {
            const bool left = !stereo || (i % 2 == 0);
            (left ? maxL : maxR) = std::max<int32_t>(left ? maxL : maxR, smp[i]);
            (left ? minL : minR) = std::min<int32_t>(left ? minL : minR, smp[i]);
        }
        if (!stereo) {
            maxR = maxL;
            minR = minL;
        }
        ch->leftPeak = maxL - minL;
        ch->rightPeak = maxR - minR;
    }
}
