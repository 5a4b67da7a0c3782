/*
 * Decodes Speex packets into a one-frame buffer and copies from it whatever number of samples the
 * caller asks for. OnSetup only marks a new block; the next Decompress loads it into the bit
 * reader and decodes frames as the buffer runs empty. The buffer and position_ outlive each call,
 * so a frame cut short by one request continues in the next, and Conceal feeds its made-up frame
 * through the same pair.
 */
#include "kestrel/media/netstream/sound/SpeexDecompressor.h"

#include <speex/speex.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "kestrel/media/sound/SoundDescriptor.h"

struct SpeexDecompressor::Bits {
    SpeexBits bits;
};

SpeexDecompressor::SpeexDecompressor(CorePlayer* owner) : SoundDecompressor(owner)
{
    state_ = speex_decoder_init(speex_lib_get_mode(SPEEX_MODEID_WB));
    if (state_) {
        int enhance = 1;
        speex_decoder_ctl(state_, SPEEX_SET_ENH, &enhance);
    }
    bits_ = new Bits;
    speex_bits_init(&bits_->bits);
}

SpeexDecompressor::~SpeexDecompressor()
{
    speex_bits_destroy(&bits_->bits);
    delete bits_;
    if (state_)
        speex_decoder_destroy(state_);
}

int32_t SpeexDecompressor::OnSetup(SoundDescriptor*, bool, uint8_t)
{
    // The bytes are read from the descriptor member at the next Decompress, so they must still be
    // there then.
    pending_ = true;
    return 0;
}

int32_t SpeexDecompressor::Decompress(uint8_t* dst, int32_t frames, int32_t*)
{
    if (!state_)
        return 0;
    if (pending_ && descriptor && descriptor->data && descriptor->dataLength > 0) {
        // The library counts bits in an int: a block it cannot address is not loaded.
        const int32_t length = std::min(descriptor->dataLength, INT_MAX / 8);
        speex_bits_read_from(&bits_->bits, reinterpret_cast<const char*>(descriptor->data), length);
    }
    pending_ = false;
    int16_t* out = reinterpret_cast<int16_t*>(dst);
    const int32_t wanted = std::max(frames, 0);
    int32_t done = 0;
    // Asked for 500 samples with an empty buffer, this copies 320, decodes again and copies 180;
    // position_ stays at 180 and the next call starts with the other 140.
    while (done < wanted) {
        if (position_ >= kFrameSamples) {
            if (speex_bits_remaining(&bits_->bits) < kMinFrameBits)
                break;
            std::memset(frame_, 0, sizeof(frame_));
            if (speex_decode_int(state_, &bits_->bits, frame_) < 0)
                break;
            position_ = 0;
        }
        const int32_t n = std::min(wanted - done, kFrameSamples - position_);
        if (out)
            std::memcpy(out + done, frame_ + position_, size_t(n) * sizeof(int16_t));
        position_ += n;
        done += n;
    }
    if (speex_bits_remaining(&bits_->bits) > kMaxLeftoverBits)
        speex_bits_reset(&bits_->bits);
    return done;
}

int32_t SpeexDecompressor::Conceal(int16_t* dst, int32_t frames)
{
    if (!state_)
        return 0;
    std::memset(frame_, 0, sizeof(frame_));
    // A null bit reader tells the library that the packet was lost, and it extrapolates from its
    // decoder state. Samples of the former frame not yet handed out are overwritten.
    speex_decode_int(state_, nullptr, frame_);
    const int32_t n = std::clamp(frames, 0, kFrameSamples);
    if (dst)
        std::memcpy(dst, frame_, size_t(n) * sizeof(int16_t));
    // After 100 samples taken here, the next Decompress starts with the remaining 220.
    position_ = n;
    return n;
}

int32_t SpeexDecompressor::ActivityLevel()
{
    int activity = 0;
    if (state_)
        speex_decoder_ctl(state_, SPEEX_GET_ACTIVITY, &activity);
    return activity;
}
