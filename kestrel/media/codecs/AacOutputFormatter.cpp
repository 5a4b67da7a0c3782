/*
 * Turns planar float channels into interleaved bytes for the client. WriteFrame picks the route:
 * straight into the client's buffer when the whole block fits at a 4-byte aligned position,
 * through staging when it fits but is misaligned, and through staging and spill when it does not
 * fit. A call with null channels drains what is left in spill; a call with channels empties spill
 * first, so pending bytes have to be drained before the next block. WritePlanar only builds the
 * channel pointers for WriteFrame.
 */
#include "kestrel/media/codecs/AacOutputFormatter.h"

#include <cstdint>
#include <cstring>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "kestrel/media/codecs/AacDecoder.h"
#include "kestrel/media/codecs/AacDecoderState.h"
#include "kestrel/media/codecs/AacMemory.h"

namespace codecs {

namespace {

// Output slot of each decoded channel, by output channel count.
const int kSlots[9][8] = {
    {0},
    {0},
    {0, 1},
    {2, 0, 1},
    {2, 0, 1, 3},
    {2, 0, 1, 3, 4},
    {2, 0, 1, 4, 5, 3},
    {0, 1, 2, 3, 4, 5, 6},
    {0, 1, 2, 3, 4, 5, 6, 7},
};

const float kCentre = 0.7071f;
const float kLfe = 0.35355341f;

// Fills m with count gains followed by count rows of a weights, count * (a + 1) floats in all. The
// weights follow the decoded order, centre first, then left and right, which is why left[1] and
// right[2] are the full-scale entries.
void BuildMatrix(float* m, int a, int count)
{
    float* gain = m;
    float* coef = m + count;
    for (int i = 0; i < count * (a + 1); ++i) m[i] = 0.0f;
    const bool lastIsLfe = (a % 2) == 0;
    if (count == 2) {
        float* left = coef;
        float* right = coef + a;
        left[0] = right[0] = kCentre;
        left[1] = 1.0f;
        right[2] = 1.0f;
        if (a == 4) {
            left[3] = right[3] = 0.5f;
        } else if (a == 5) {
            left[3] = 0.5f;
            right[4] = 0.5f;
        } else if (a >= 6) {
            for (int k = 3; k < a; ++k) {
                if (k % 2 == 1)
                    left[k] = 0.5f;
                else
                    right[k] = 0.5f;
            }
            // Overrides the loop's choice for the last channel: with a = 6, channel 5 was given to
            // left alone at 0.5 and now feeds both sides at kLfe.
            if (lastIsLfe) left[a - 1] = right[a - 1] = kLfe;
        }
    } else {
        if (a == 2) {
            coef[0] = coef[1] = 1.0f;
        } else {
            coef[0] = kCentre;
            coef[1] = coef[2] = 1.0f;
            for (int k = 3; k < a; ++k) coef[k] = 0.5f;
            if (a >= 6 && lastIsLfe) coef[a - 1] = kLfe;
        }
    }
    for (int j = 0; j < count; ++j) {
        float sum = 0.0f;
        for (int k = 0; k < a; ++k) sum += coef[j * a + k];
        // Dividing by the row sum keeps inputs within +-1 from mixing to more than 1. Six channels
        // to stereo: 0.7071 + 1 + 0.5 + 0.3536 = 2.5607, so the gain is about 0.3905.
        gain[j] = sum > 0.99f ? 1.0f / sum : 1.0f;
    }
}

}  // namespace

AacOutputFormatter::AacOutputFormatter(AacDecoderState* owner, int32_t outputChannels) : state(owner)
{
    maxChannels = outputChannels < kAacMaxOutputChannels ? outputChannels : kAacMaxOutputChannels;
    // WriteFrame computes block sizes from bytesPerSample but copies 4-byte floats, so the two
    // have to agree.
    if (state) state->bytesPerSample = 4;
}

AacOutputFormatter::~AacOutputFormatter()
{
    AacRelease(staging);
    AacRelease(mixMatrix);
    AacRelease(spill);
}

// The 5.1 layout: four samples of six channels at a time, through one 4x4
// transpose and a pairing of the last two channels.
void AacOutputFormatter::InterleaveSix(float* staging, const float* const* ch, int32_t samples)
{
    const float* in[6];
    // in is indexed by output slot: decoded channel 0 goes to slot 2 and channel 5 to slot 3, so
    // the code below reads slots in order.
    for (int c = 0; c < 6; ++c) in[kSlots[6][c]] = ch[c];
    int i = 0;
#if defined(__SSE__)
    for (; i + 4 <= samples; i += 4) {
        __m128 t0 = _mm_loadu_ps(in[0] + i), t1 = _mm_loadu_ps(in[1] + i);
        __m128 t2 = _mm_loadu_ps(in[2] + i), t3 = _mm_loadu_ps(in[3] + i);
        _MM_TRANSPOSE4_PS(t0, t1, t2, t3);
        const __m128 e = _mm_loadu_ps(in[4] + i), f = _mm_loadu_ps(in[5] + i);
        // After the transpose t0 to t3 each hold slots 0 to 3 of one sample, and lo holds e0 f0 e1
        // f1. A sample of six floats is thus a t row plus one half of lo or hi.
        const __m128 lo = _mm_unpacklo_ps(e, f), hi = _mm_unpackhi_ps(e, f);
        float* d = staging + 6 * i;
        _mm_storeu_ps(d, t0);
        _mm_storel_pi(reinterpret_cast<__m64*>(d + 4), lo);
        _mm_storeu_ps(d + 6, t1);
        _mm_storeh_pi(reinterpret_cast<__m64*>(d + 10), lo);
        _mm_storeu_ps(d + 12, t2);
        _mm_storel_pi(reinterpret_cast<__m64*>(d + 16), hi);
        _mm_storeu_ps(d + 18, t3);
        _mm_storeh_pi(reinterpret_cast<__m64*>(d + 22), hi);
    }
#endif
    for (; i < samples; ++i)
        for (int c = 0; c < 6; ++c) staging[6 * i + c] = in[c][i];
}

int32_t AacOutputFormatter::Interleave(const float* const* ch, int32_t samples, int32_t a, int32_t* outputChannels)
{
    // Sized for maxChannels rather than the block's own count, so a change of channel count alone
    // does not reallocate. The old contents are not kept, as each block rewrites staging.
    const int32_t need = samples * maxChannels;
    if (stagingCapacity < need) {
        AacRelease(staging);
        staging = static_cast<float*>(AacAllocate(static_cast<size_t>(need) * sizeof(float)));
        stagingCapacity = staging ? need : 0;
        if (!staging) return -3;
    }
    return InterleaveTo(staging, ch, samples, a, outputChannels);
}

// Takes the wanted count in *outputChannels and returns the used one there, at most 8. Equal
// counts, or three or more outputs, copy channels to their slots and drop decoded channels past
// count; one or two outputs from a different number go through the matrix.
int32_t AacOutputFormatter::InterleaveTo(float* staging, const float* const* ch, int32_t samples, int32_t a,
                                         int32_t* outputChannels)
{
    const int32_t e = *outputChannels;
    const int count = e < 8 ? e : 8;
    if (a == e || count >= 3) {
        if (a == 2 && e == 2) {
            const float* l = ch[0];
            const float* r = ch[1];
            int i = 0;
#if defined(__SSE__)
            for (; i + 4 <= samples; i += 4) {
                const __m128 lv = _mm_loadu_ps(l + i), rv = _mm_loadu_ps(r + i);
                _mm_storeu_ps(staging + 2 * i, _mm_unpacklo_ps(lv, rv));
                _mm_storeu_ps(staging + 2 * i + 4, _mm_unpackhi_ps(lv, rv));
            }
#endif
            for (; i < samples; ++i) {
                staging[2 * i] = l[i];
                staging[2 * i + 1] = r[i];
            }
        } else if (count == 1 && a == 1) {
            std::memcpy(staging, ch[0], static_cast<size_t>(samples) * sizeof(float));
        } else if (count == 6 && a >= 6) {
            InterleaveSix(staging, ch, samples);
        } else {
            for (int c = 0; c < count && c < a; ++c) {
                const float* src = ch[c];
                float* dst = staging + kSlots[count][c];
                for (int i = 0; i < samples; ++i) dst[i * count] = src[i];
            }
        }
    } else if (count >= 1) {
        // WriteFrame reaches the matrix only when decoded channels exceed maxChannels, so count is
        // then maxChannels and the product changes only with a.
        if (mixKey != a * count) {
            AacRelease(mixMatrix);
            mixMatrix = static_cast<float*>(AacAllocate(static_cast<size_t>(count) * (a + 1) * sizeof(float)));
            if (!mixMatrix) {
                mixKey = 0;
                return -3;
            }
            BuildMatrix(mixMatrix, a, count);
            mixKey = a * count;
        }
        const float* gain = mixMatrix;
        const float* coef = mixMatrix + count;
        for (int i = 0; i < samples; ++i) {
            for (int j = 0; j < count; ++j) {
                float sum = 0.0f;
                for (int k = 0; k < a; ++k) sum += coef[j * a + k] * ch[k][i];
                staging[i * count + j] = gain[j] * sum;
            }
        }
    }
    *outputChannels = count;
    return 0;
}

int32_t AacOutputFormatter::WriteFrame(const float* const* ch, int32_t samples, int32_t decodedChannels,
                                       AacOutputInfo* info, bool silence)
{
    const int32_t c = decodedChannels < maxChannels ? decodedChannels : maxChannels;
    int32_t outputChannels = c;
    if (c <= 0) {
        if (!ch) return 1;
    } else if (!ch) {
        if (!output || spillPosition >= spillLength || output->used >= output->capacity) return 1;
        int32_t len = output->capacity - output->used;
        if (spillLength - spillPosition < len) len = spillLength - spillPosition;
        // Silence still uses up the pending bytes, so the output keeps its length and only its
        // content is muted.
        if (silence)
            std::memset(output->data + output->used, 0, len);
        else
            std::memcpy(output->data + output->used, spill + spillPosition, len);
        output->used += len;
        spillPosition += len;
        return 0;
    } else {
        if (!output) return -2;
        spillPosition = spillLength = 0;
        int32_t len = samples * c * (state ? state->bytesPerSample : 4);
        const int32_t room = output->capacity - output->used;
        const bool spilling = room < len;
        if (spilling && spillCapacity < len) {
            AacRelease(spill);
            spill = static_cast<uint8_t*>(AacAllocate(static_cast<size_t>(samples) * c * 4));
            spillCapacity = spill ? len : 0;
        }
        if (spilling && !spill) return -3;
        if (silence) {
            outputChannels = c < 8 ? c : 8;
        } else if (!spilling && (reinterpret_cast<uintptr_t>(output->data + output->used) & 3) == 0) {
            // Room for all of it: straight into the client's buffer.
            int32_t result = InterleaveTo(reinterpret_cast<float*>(output->data + output->used), ch, samples,
                                          decodedChannels, &outputChannels);
            if (result < 0) return result;
            output->used += len;
            if (info) {
                info->channels = outputChannels;
                info->samplesPerChannel = samples;
            }
            return 0;
        } else {
            // Reached when the block does not fit or the position is not 4-byte aligned for float
            // stores; staging is then copied out as bytes.
            int32_t result = Interleave(ch, samples, decodedChannels, &outputChannels);
            if (result < 0) return result;
        }
        const size_t bytes = static_cast<size_t>(samples) * outputChannels * 4;
        if (spilling) {
            // Spill takes the whole block and the client gets its first part. With 1024 samples of
            // six channels, 24576 bytes, and room for 10000, spillPosition ends at 10000 and 14576
            // bytes stay pending.
            spillLength = len;
            if (silence)
                std::memset(spill, 0, bytes);
            else
                std::memcpy(spill, staging, bytes);
            len = room > 0 ? room : 0;
            if (len > 0) std::memcpy(output->data + output->used, spill, len);
            spillPosition = len;
        } else if (silence) {
            std::memset(output->data + output->used, 0, bytes);
        } else {
            std::memcpy(output->data + output->used, staging, bytes);
        }
        output->used += len;
    }
    if (info) {
        info->channels = outputChannels;
        info->samplesPerChannel = samples;
    }
    return 0;
}

// stride is both the distance between channels and the sample count of each. At most 64 channels
// are passed on, the size of ptrs, and a positive result becomes 0, so callers see 0 or a negative
// error.
int32_t AacOutputFormatter::WritePlanar(const float* base, int32_t stride, int32_t channels, AacOutputInfo* info,
                                        bool silence)
{
    const float* ptrs[64];
    const int n = channels < 64 ? channels : 64;
    for (int k = 0; k < n; ++k) ptrs[k] = base + static_cast<size_t>(k) * stride;
    int32_t result = WriteFrame(ptrs, stride, n, info, silence);
    return result > 0 ? 0 : result;
}

}  // namespace codecs
