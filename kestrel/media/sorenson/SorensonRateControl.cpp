// The encoder's rate control: a quantiser per picture from the quality in quality mode; in
// bitrate mode a target per picture from the bit balance, corrected after every macroblock row
// and carried into the next picture's start quantisers. Single-precision float as the encoder
// was tuned with.
#include <algorithm>

#include "kestrel/media/sorenson/SorensonEncoderCore.h"

namespace codecs {

namespace {

int32_t Bounded(const SorensonEncoderRateControl* rc, int32_t q) {
    // The upper bound is raised to at least 1 because std::clamp needs its bounds in order.
    return std::clamp(q, 1, std::max(1, rc->maximumQuantiser));
}

}  // namespace

int32_t QuantiserOfQuality(int32_t quality) {
    // Quality 100 gives 1, 50 gives 16 and 0 gives 31. The guard below keeps qualities above 104
    // from reaching 0 or less.
    const int32_t x = 3050 - 30 * quality;
    return x < -99 ? 1 : x / 100 + 1;
}

void RateControlBeginPicture(SorensonEncoderRateControl* rc, bool inter) {
    rc->inter = inter;
    // Zero bits per frame selects quality mode, here and in the other functions.
    if (rc->bitsPerFrame == 0) {
        rc->quantiser = Bounded(rc, QuantiserOfQuality(rc->quality));
        return;
    }
    if (inter) {
        // Debt lowers the target, but not below half the budget. With 1000 bits per frame, a
        // balance of -300 gives 700 and one of -700 gives 500.
        rc->frameTarget = rc->balance < -rc->bitsPerFrame / 2 ? rc->bitsPerFrame / 2 : rc->bitsPerFrame + rc->balance;
        rc->quantiser = Bounded(rc, rc->interStartQuantiser);
    } else {
        if (rc->firstPicture) {
            rc->intraStartQuantiser = rc->interStartQuantiser = 5;
            rc->firstPicture = 0;
        }
        rc->quantiser = Bounded(rc, rc->intraQuantFromHistory ? rc->intraStartQuantiser : rc->interStartQuantiser);
        rc->frameTarget = rc->bitsPerFrame;
    }
    rc->targetQuantiser = rc->quantiser;
    rc->counted = 0;
    rc->quantiserSum = 0;
}

int32_t RateControlQuantiserStep(SorensonEncoderRateControl* rc, int16_t* mode) {
    rc->lastStep = 0;
    // Mode 2, four vectors, has no variant that carries a quantiser change, so the step waits for
    // a later macroblock. Modes 0 and 3 become 1 and 4.
    if (rc->bitsPerFrame == 0 || *mode == 2 || rc->quantiser == rc->targetQuantiser) return 0;
    const int32_t step = std::clamp(rc->targetQuantiser - rc->quantiser, -2, 2);
    rc->quantiser += step;
    if (*mode == 0) *mode = 1;
    if (*mode == 3) *mode = 4;
    rc->lastStep = step;
    return step;
}

void RateControlUndoStep(SorensonEncoderRateControl* rc, int32_t step) {
    if (rc->bitsPerFrame == 0) return;
    // Only the quantiser is put back; the mode changed by the step is left to the caller.
    rc->quantiser -= step;
}

void RateControlCountMacroblock(SorensonEncoderRateControl* rc) {
    if (rc->bitsPerFrame == 0) return;
    ++rc->counted;
    rc->quantiserSum += rc->quantiser;
}

void RateControlEndRow(SorensonEncoderRateControl* rc) {
    if (rc->bitsPerFrame == 0 || rc->counted == 0) return;
    if (!rc->inter) {
        rc->targetQuantiser = rc->quantiser;
        return;
    }
    const float written = float(rc->writer->length);
    const float target = float(rc->frameTarget > 0 ? rc->frameTarget : 1);
    const float share = float(rc->counted) / float(rc->macroblockCount) * target;
    const float mean = float(rc->quantiserSum) / float(rc->counted);
    // Scales the mean quantiser by how far the bits written are from the share due so far. With
    // target 1000, half the macroblocks counted, 700 bits written and mean 10, (200 x 1.2 / 1000 +
    // 1) x 10 + 0.5 truncates to 12.
    const int32_t q = static_cast<int32_t>(((written - share) * 1.2f / target + 1.0f) * mean + 0.5f);
    rc->targetQuantiser = Bounded(rc, std::clamp(q, 1, 31));
}

void RateControlEndPicture(SorensonEncoderRateControl* rc) {
    if (rc->bitsPerFrame == 0) {
        rc->intraStartQuantiser = rc->quantiser;
        rc->previousInter = rc->inter;
        return;
    }
    const int32_t written = static_cast<int32_t>(rc->writer->length);
    // A positive balance is unspent bits, a negative one debt.
    rc->balance += rc->bitsPerFrame - written;
    const int32_t count = std::max(1, rc->macroblockCount);
    const int32_t mean = static_cast<int32_t>(float(rc->quantiserSum) / float(count) + 0.5f);
    rc->intraStartQuantiser = rc->interStartQuantiser = mean;
    if (rc->inter) {
        // After an inter picture the next intra one starts at about half the mean: 10 gives 5 and
        // 11 gives 6.
        rc->intraStartQuantiser = std::max(1, static_cast<int32_t>(mean * 0.5 + 0.5));
    } else if (!rc->previousInter) {
        // Only an intra picture that follows another intra one corrects its start by the
        // overshoot; after an inter picture the plain mean stands.
        const float target = float(rc->frameTarget > 0 ? rc->frameTarget : 1);
        const int32_t q = static_cast<int32_t>(
            ((float(written) - target) * 1.2f / target + 1.0f) * float(rc->quantiserSum) / float(count) + 0.5f);
        rc->intraStartQuantiser = std::clamp(q, 1, 31);
    }
    rc->previousInter = rc->inter;
}

bool RateControlShouldDrop(SorensonEncoderRateControl* rc) {
    if (rc->bitsPerFrame == 0 || rc->balance >= -(rc->bitsPerFrame / 2)) return false;
    // A dropped picture returns its whole budget. At 1000 bits per frame a balance of -1600 goes
    // to -600 and then 400, so two pictures are dropped.
    rc->balance += rc->bitsPerFrame;
    return true;
}

}  // namespace codecs
