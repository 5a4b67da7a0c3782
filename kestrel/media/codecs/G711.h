#pragma once
#include <cstdint>

namespace codecs {

// The G.711 companding laws on 16-bit linear samples. A-law codes travel with
// their even bits inverted, mu-law codes inverted, as on the wire.
namespace G711 {

uint8_t LinearToALaw(int32_t sample);
int16_t ALawToLinear(uint8_t code);
uint8_t LinearToMuLaw(int32_t sample);
int16_t MuLawToLinear(uint8_t code);

}  // namespace G711

// Hides lost packets of a decoded G.711 stream by repeating its last pitch
// periods with overlap-add, growing the repeated span and fading it out over
// six lost frames. Output runs kDelay samples behind input so that the join
// into a concealed frame can be blended. All state is inline: nothing is
// allocated once the object exists.
class G711Concealer {
public:
    static constexpr int32_t kHistoryLength = 990;
    static constexpr int32_t kDelay = 30;
    static constexpr int32_t kMaxFrameSize = kHistoryLength - kDelay;

    // Clears the state for frames of frameSize samples; false (and a concealer
    // that leaves frames alone) when the size is outside 1..kMaxFrameSize.
    bool Init(int32_t frameSize);
    int32_t FrameSize() const { return frameSize_; }
    // Every received frame, in place: it comes back kDelay samples late.
    void AddGoodFrame(int16_t* frame);
    // In place of a lost frame: writes FrameSize() synthetic samples.
    void ConcealFrame(int16_t* out);

private:
    void CycleRead(int16_t* out, int32_t count);
    int32_t FindPitch() const;
    void BlendSpanJoin();
    void Attenuate(int16_t* frame) const;
    void SaveAndDelay(int16_t* frame);

    int32_t erasureCount_ = 0;
    int32_t overlapLength_ = 0;
    int32_t cycleOffset_ = 0;
    int32_t pitch_ = 0;
    int32_t spanLength_ = 0;
    int32_t spanEnd_ = kHistoryLength;
    int32_t spanStart_ = kHistoryLength;
    int16_t pitchBuffer_[kHistoryLength] = {};
    int16_t savedTail_[kDelay] = {};
    int16_t history_[kHistoryLength] = {};
    int32_t frameSize_ = 0;
    double attenuationStep_ = 0.0;
    int16_t correlationLength_ = 0;
    int16_t correlationBufferLength_ = 0;
    int16_t pitchSearchRange_ = 0;
    int16_t maximumPitch_ = 0;
    int16_t overlapIncrement_ = 0;
};

}  // namespace codecs
