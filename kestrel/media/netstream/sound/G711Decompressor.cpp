/*
 * Expands A-law or mu-law bytes into 16-bit samples by way of a staging buffer that outlives a
 * single call. OnSetup only marks the block as untaken; the next decode stages it once and drains
 * it. Decoded runs feed the concealer, which Conceal turns to when no real samples come out.
 */
#include "kestrel/media/netstream/sound/G711Decompressor.h"

#include <algorithm>
#include <cstring>

#include "kestrel/media/sound/SoundDescriptor.h"

G711Decompressor::G711Decompressor(CorePlayer* owner) : SoundDecompressor(owner) {}

int32_t G711Decompressor::OnSetup(SoundDescriptor*, bool, uint8_t)
{
    taken_ = false;
    return 0;
}

void G711Decompressor::TakeBlock()
{
    const uint8_t* data = descriptor ? descriptor->data : nullptr;
    const int32_t length = data ? std::max(descriptor->dataLength, 0) : 0;
    // Set before the length check: an empty block left untaken would keep the loop in Decompress
    // turning forever.
    taken_ = true;
    if (length == 0) return;
    if (write_ < 0) {
        const int32_t n = std::min(length, kStagingBytes);
        std::memcpy(staging_, data, size_t(n));
        read_ = 0;
        // Appending is all or nothing: with 1000 bytes staged, 279 more fit, while a block of 280
        // is dropped whole.
        write_ = n;
    } else if (write_ + length <= kStagingBytes - 1) {
        std::memcpy(staging_ + write_, data, size_t(length));
        write_ += length;
    }
}

int32_t G711Decompressor::Decompress(uint8_t* dst, int32_t frames, int32_t*)
{
    int16_t* out = reinterpret_cast<int16_t*>(dst);
    const bool alaw = descriptor && descriptor->Codec() == kCodecAlaw;
    if (write_ < 0 && !taken_) TakeBlock();
    int32_t produced = 0;
    while (produced < frames) {
        if (write_ >= 0) {
            for (; read_ < write_ && produced < frames; ++read_, ++produced) {
                if (out) out[produced] = alaw ? codecs::G711::ALawToLinear(staging_[read_]) : codecs::G711::MuLawToLinear(staging_[read_]);
            }
            // Both go back to -1 so that the next block is staged from the buffer's start.
            if (read_ >= write_) read_ = write_ = -1;
        }
        if (produced >= frames || taken_) break;
        TakeBlock();
    }
    if (produced == 0) return 0;
    // The concealer's frame size follows the run length: a run of 80 samples after runs of 160
    // sets it up again.
    if (produced != concealer_.FrameSize()) {
        if (produced > kMaxRun) return 0;
        concealer_.Init(produced);
    }
    if (out) concealer_.AddGoodFrame(out);
    return produced;
}

int32_t G711Decompressor::Conceal(int16_t* dst, int32_t frames)
{
    const int32_t n = Decompress(reinterpret_cast<uint8_t*>(dst), frames, nullptr);
    if (n > 0) return n;
    const int32_t size = concealer_.FrameSize();
    if (size <= 0 || frames <= 0) return 0;
    // The concealer makes whole frames; the caller may have room for less.
    int16_t frame[codecs::G711Concealer::kMaxFrameSize];
    concealer_.ConcealFrame(frame);
    const int32_t given = std::min(size, frames);
    if (dst) std::memcpy(dst, frame, size_t(given) * sizeof(int16_t));
    return given;
}
