/*
 * Turns a packed ADPCM bit stream into 16-bit PCM, or steps over it without output. OnSetup points
 * the reader at the descriptor's data and clears the decoding state, the first Decompress reads
 * the code size, and DecodeFrames or SkipFrames then move on from there. Both share the bit
 * position and frameCounter_, which must advance together, since a counter at a multiple of 4096
 * is what tells the decoder to expect a header. PacketFrames does the same block arithmetic on a
 * packet without decoding it.
 */
#include "kestrel/media/netstream/sound/AdpcmDecompressor.h"

#include <algorithm>
#include <cstring>

#include "kestrel/media/sound/SoundDescriptor.h"

namespace {

constexpr int32_t kEndOfStream = 4;
constexpr int32_t kHeaderBits = 16 + 6;  // a channel's initial sample and step index

// Each table is indexed by a code without its sign bit, so it has half as many entries as the code
// has values. Small magnitudes shrink the step, large ones grow it.
constexpr int8_t kIndex2[] = {-1, 2};
constexpr int8_t kIndex3[] = {-1, -1, 2, 4};
constexpr int8_t kIndex4[] = {-1, -1, -1, -1, 2, 4, 6, 8};
constexpr int8_t kIndex5[] = {-1, -1, -1, -1, -1, -1, -1, -1, 1, 2, 4, 6, 8, 10, 13, 16};

} // namespace

const int16_t AdpcmDecompressor::kSteps[kStepCount] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

const int8_t* AdpcmDecompressor::IndexTable(int32_t codeBits)
{
    switch (codeBits) {
    case 2: return kIndex2;
    case 3: return kIndex3;
    case 4: return kIndex4;
    case 5: return kIndex5;
    default: return nullptr;
    }
}

bool AdpcmDecompressor::ApplyCode(int32_t code, int32_t codeBits, int32_t* sample, int32_t* index)
{
    // Tested before the shifts below, which a code size of 0 would make negative.
    if (!IndexTable(codeBits))
        return false;
    const int32_t step = kSteps[std::clamp(*index, 0, kStepCount - 1)];
    const int32_t sign = 1 << (codeBits - 1);
    // Starts at half the weight of the lowest magnitude bit, then each set bit adds its share of
    // the step. With 4-bit codes, index 0 (step 7) and code 5, delta is 0 + 7 + 1 = 8 and the
    // index rises by 4, so the next step is 11.
    int32_t delta = step >> (codeBits - 1);
    for (int32_t bit = sign >> 1, shift = 0; bit != 0; bit >>= 1, ++shift)
        if (code & bit)
            delta += step >> shift;
    *sample = std::clamp(*sample + ((code & sign) ? -delta : delta), -32768, 32767);
    *index = std::clamp(*index + IndexTable(codeBits)[code & (sign - 1)], 0, kStepCount - 1);
    return true;
}

// The data is not copied, so the descriptor's buffer has to stay valid while frames are decoded
// from it.
int32_t AdpcmDecompressor::OnSetup(SoundDescriptor* d, bool, uint8_t)
{
    // Every new block of data is a self-contained stream: its code size comes again.
    data_ = d ? d->data : nullptr;
    bit_ = 0;
    endBit_ = data_ ? int64_t(std::max(d->dataLength, 0)) * 8 : 0;
    channels_ = d ? d->Channels() : 1;
    eightBit_ = d && !(d->flags & SoundDescriptor::kSixteenBit);
    // Zero marks the code size as unread; Decompress reads it when it first needs it.
    codeBits_ = 0;
    sample_[0] = sample_[1] = 0;
    index_[0] = index_[1] = 0;
    frameCounter_ = 0;
    status_ = 0;
    return 0;
}

int32_t AdpcmDecompressor::PacketFrames(const uint8_t* data, int32_t length, int32_t channels)
{
    if (!data || length < 1 || channels < 1 || channels > 2)
        return 0;
    const int64_t codeBits = (data[0] >> 6) + kMinCodeBits;
    // The 2 bits of the code size come off first. A mono packet of 100 bytes with 4-bit codes
    // leaves 798 bits: 22 for the header and 776 for 194 codes, so 195 frames.
    int64_t bits = int64_t(length) * 8 - 2;
    int64_t frames = 0;
    while (bits >= int64_t(kHeaderBits) * channels) {
        bits -= int64_t(kHeaderBits) * channels;
        const int64_t rest = std::min<int64_t>(kBlockFrames - 1, bits / (codeBits * channels));
        frames += 1 + rest;
        bits -= rest * codeBits * channels;
        if (rest < kBlockFrames - 1)
            break;
    }
    return int32_t(std::min<int64_t>(frames, INT32_MAX));
}

// Stops at the end of the data, which would give a value of fewer bits, so callers check BitsLeft
// first.
uint32_t AdpcmDecompressor::Read(int32_t bits)
{
    uint32_t v = 0;
    for (int32_t i = 0; i < bits && bit_ < endBit_; ++i, ++bit_)
        v = (v << 1) | ((data_[bit_ >> 3] >> (7 - (bit_ & 7))) & 1u);
    return v;
}

int32_t AdpcmDecompressor::DecodeFrames(uint8_t* dst, int32_t frames)
{
    int32_t done = 0;
    while (done < frames) {
        const bool header = frameCounter_ % kBlockFrames == 0;
        // Only whole frames come out: a frame cut short by the end of the data is dropped.
        if (BitsLeft() < int64_t(header ? kHeaderBits : codeBits_) * channels_)
            break;
        for (int32_t c = 0; c < channels_; ++c) {
            if (header) {
                // The cast restores the sign: 0xFFFF becomes -1. This sample is itself the block's
                // first frame.
                sample_[c] = int16_t(Read(16));
                index_[c] = int32_t(Read(6));
            } else {
                ApplyCode(int32_t(Read(codeBits_)), codeBits_, &sample_[c], &index_[c]);
            }
            // Without a destination the codes are still applied, because each sample builds on the
            // one before.
            if (dst) {
                const int16_t out = int16_t(sample_[c]);
                std::memcpy(dst, &out, sizeof out);
                dst += sizeof out;
            }
        }
        ++frameCounter_;
        ++done;
    }
    return done;
}

void AdpcmDecompressor::SkipFrames(int32_t frames)
{
    // Decode to the next block boundary, then step over whole blocks by arithmetic.
    const int32_t intoBlock = int32_t(frameCounter_ % kBlockFrames);
    int32_t rest = frames;
    if (intoBlock != 0) {
        const int32_t n = std::min(rest, kBlockFrames - intoBlock);
        rest -= n;
        if (DecodeFrames(nullptr, n) < n)
            return;
    }
    const int64_t blocks = rest / kBlockFrames;
    // A mono block with 4-bit codes takes 4 * 4095 + 22 = 16402 bits.
    const int64_t blockBits = (int64_t(codeBits_) * (kBlockFrames - 1) + kHeaderBits) * channels_;
    const int64_t whole = std::min(blocks, BitsLeft() / blockBits);
    bit_ += whole * blockBits;
    frameCounter_ += whole * kBlockFrames;
    // The data ends inside the skipped range, so nothing after it is left to decode.
    if (whole < blocks) {
        bit_ = endBit_;
        return;
    }
    // Any frames left here start on a block boundary, where a header replaces sample and index;
    // that is why whole blocks could be passed undecoded.
    DecodeFrames(nullptr, rest % kBlockFrames);
}

int32_t AdpcmDecompressor::Decompress(uint8_t* dst, int32_t frames, int32_t*)
{
    const int32_t n = std::max(frames, 0);
    // The format decodes to 16-bit frames only; an 8-bit descriptor's buffer could not hold them.
    if (!descriptor || eightBit_ || n == 0)
        return 0;
    if (codeBits_ == 0 && BitsLeft() >= 2)
        codeBits_ = int32_t(Read(2)) + kMinCodeBits;
    if (!dst) {
        // A skip moves the position even past the data, as the caller's count does.
        if (codeBits_ != 0)
            SkipFrames(n);
        status_ = BitsLeft() <= 0 ? kEndOfStream : 0;
        return n;
    }
    // Data too short to hold a code size gives no frames and reports the end of the stream.
    const int32_t got = codeBits_ != 0 ? DecodeFrames(dst, n) : 0;
    status_ = got < n ? kEndOfStream : 0;
    return got;
}
