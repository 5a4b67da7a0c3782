// The stage's colour correction: whether the display's profile applies to what the stage shows.
#include "kestrel/player/CorePlayer.h"

// State 0 means undecided. This leaves 1 or 2, so the callers' zero test does not repeat the
// profile query.
void CorePlayer::ComputeColorCorrectionState() {
    colorProfile_.reset();
    if (colorManagedElsewhere) {
        colorCorrectionState_ = 1;
        return;
    }
    std::unique_ptr<ColorCorrector> profile;
    const int32_t answer = GetColorProfile(&profile);
    // Both tests matter: an answer of 2 with no profile still gives state 1, and colorProfile_
    // stays empty from the reset.
    if (answer >= 2 && profile) {
        colorProfile_ = std::move(profile);
        colorCorrectionState_ = 2;
    } else {
        colorCorrectionState_ = 1;
    }
}

void CorePlayer::SetColorCorrection(int32_t mode) {
    if (mode < 0 || mode > 2 || mode == colorCorrectionMode_) return;
    if (colorCorrectionState_ == 0) ComputeColorCorrectionState();
    colorCorrectionMode_ = mode;
    // Every pixel is presented again in the new colours.
    if (MovieHost* list = DisplayHost()) list->RepaintAll();
}

int32_t CorePlayer::GetColorCorrectionSupport() {
    if (colorCorrectionState_ == 0) ComputeColorCorrectionState();
    return colorCorrectionState_;
}

bool CorePlayer::IsColorCorrectionActive() {
    // Mode 2 is off, mode 0 follows colorCorrectionDefaultOn, and mode 1 goes straight to the
    // profile check.
    if (colorCorrectionMode_ == 2 || (colorCorrectionMode_ == 0 && !colorCorrectionDefaultOn)) return false;
    return GetColorCorrectionSupport() == 2 && colorProfile_;
}

// The player keeps ownership: the pointer is null in state 1 and dangles once
// ComputeColorCorrectionState runs again.
ColorCorrector* CorePlayer::GetColorProfileObject() {
    if (colorCorrectionState_ == 0) ComputeColorCorrectionState();
    return colorProfile_.get();
}
