#include <algorithm>
#include <cstring>

#include "kestrel/media/codecs/SbrDecoder.h"

namespace codecs {

namespace sbr {

void ProcessSbrChannel(SbrElement& el, int channel, const float* input, float* output, float* rightOutput,
                       const SbrFrameData& frame, bool valid, int coreChannels) {
    SbrChannel& ch = el.channels[channel];
    SbrFrameInfo& info = *ch.info;
    const SbrHeader& h = el.header;
    // 1. A pair element runs the real-valued form.
    const bool lowPower = coreChannels == 2;
    // 2. The slot matrix: the six carried slots, then this frame's 32.
    float* re[kSbrSlots];
    float* im[kSbrSlots];
    for (int l = 0; l < kSbrSlots; ++l) {
        re[l] = el.slots[l];
        im[l] = el.slots[l] + 64;
    }
    std::memcpy(el.slots[0], ch.history, sizeof(float) * kSbrCarriedSlots * kSbrSlotFloats);
    // 3-4. Analysis of the core signal; nothing above band 31 yet.
    QmfAnalysis(input, re + kSbrCarriedSlots, im + kSbrCarriedSlots, ch.analysis, lowPower);
    for (int l = kSbrCarriedSlots; l < kSbrSlots; ++l) {
        std::memset(re[l] + 32, 0, 32 * sizeof(float));
        if (!lowPower) std::memset(im[l] + 32, 0, 32 * sizeof(float));
    }
    // 5. The high band.
    if (valid) {
        const SbrFrequencyTables& t = *h.tables;
        if (lowPower) std::memset(el.degreeAlias, 0, sizeof(el.degreeAlias));
        GenerateHighBand(ch.generator, re, im, el.degreeAlias, h.rate, frame.envelopeBorders[0],
                         frame.envelopeBorders[frame.numEnvelopes] - h.numTimeSlots, t.numNoise, frame.invfMode,
                         info.prevInvfMode, lowPower, t.kx);
        AdjustHighBand(ch.adjuster, h, frame, re, im, el.degreeAlias, lowPower);
        for (int q = 0; q < t.numNoise && q < 5; ++q) info.prevInvfMode[q] = frame.invfMode[q];
        info.prevCoupling = frame.coupling;
        info.prevAmpRes = static_cast<uint8_t>(frame.ampRes);
        info.patchMarker = static_cast<int8_t>(frame.patchMode);
    } else {
        ClearHfHistory(ch.generator, lowPower);
    }
    // 7 (before the synthesis, which uses the slots as work space). The last six slots carry over.
    std::memcpy(ch.history, el.slots[kSbrSlots - kSbrCarriedSlots], sizeof(float) * kSbrCarriedSlots * kSbrSlotFloats);
    // 6. Synthesis of slots 0..31; with parametric stereo the left channel, then the right.
    if (rightOutput && h.channelMode == 3 && !lowPower) {
        QmfSynthesisStereo(re, im, output, ch.synthesis, el.ps, rightOutput, el.channels[1].synthesis);
    } else {
        QmfSynthesis(re, im, output, ch.synthesis, lowPower, nullptr, false);
    }
}

}  // namespace sbr

}  // namespace codecs
