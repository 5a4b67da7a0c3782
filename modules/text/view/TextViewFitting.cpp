/*
 * Searches for the scale at which the content fits the box in shrink-to-fit mode, and answers the
 * size and scroll queries that depend on the fit mode. Relayout calls FitStep after each
 * successful Layout; it compares the content with the box, narrows the interval between lowerBound
 * and upperBound and sets the scale for the next pass. Once gaveUp is set the scale stays at
 * minScale and Layout allows an ellipsis.
 */
#include <algorithm>

#include "modules/text/view/TextView.h"
#include "modules/text/view/TextViewHost.h"

namespace textview {

namespace {

constexpr int32_t kProportionalSteps = 8;
constexpr int32_t kBisectionSteps = 16;
constexpr double kFitSlack = 0.5;

}  // namespace

void TextView::ResetFitSearch() {
    grew = 0;
    bisecting = 0;
    lowerBound = 0;
    upperBound = 1;
    iterations = 0;
}

bool TextView::FitStep() {
    // 1.
    if (fitMode != kFitShrinkToFit || gaveUp) return false;
    // 2.
    const int32_t n = iterations;
    iterations = n + 1;
    // 3.
    const double dw = contentWidth - width, dh = contentHeight - height;
    // One dimension too large is enough to overflow, but both must be short to grow. Within half a
    // unit counts as fitting, so content of 100.4 in a box of 100 does not overflow.
    const bool overflows = dw > kFitSlack || dh > kFitSlack;
    const bool roomy = dw < -kFitSlack && dh < -kFitSlack && scale < 1;
    // 6. Settling: below the minimum scale the text is cut instead.
    auto finish = [this] {
        if (scale >= minScale) return false;
        // The true result asks for one more pass at the minimum scale, now with an ellipsis
        // allowed; the FitStep after it stops at gaveUp.
        scale = minScale;
        gaveUp = 1;
        return true;
    };
    // 4. Halving the interval the bounds give.
    if (bisecting) {
        if (n >= kBisectionSteps) return finish();
        const double mid = (lowerBound + upperBound) / 2;
        if (overflows) {
            if (scale < upperBound) upperBound = scale;
            scale = mid;
            return true;
        }
        if (roomy) {
            if (scale > lowerBound) lowerBound = scale;
            scale = mid;
            return true;
        }
        return finish();
    }
    // 5. Proportional steps, then bisection.
    const double r = std::min(height / contentHeight, width / contentWidth);
    // Parts that do not scale (top margins) can carry a step past the bounds already learned,
    // down to scales of 0 or less; halving the interval stays inside it.
    auto proportional = [&] {
        // At scale 1, content 125 high in a box of 100 gives r = 0.8, when the width is no
        // tighter, and a next scale of 0.8.
        const double next = scale + r - 1;
        scale = next > lowerBound && next < upperBound ? next : (lowerBound + upperBound) / 2;
    };
    if (overflows) {
        if (scale < upperBound) upperBound = scale;
        // An overflow after a growing step means the fit lies between two tried scales, so halving
        // takes over.
        if (grew) {
            bisecting = 1;
            iterations = n + 2;
            if (n <= kBisectionSteps - 2) {
                scale = (upperBound + lowerBound) / 2;
                return true;
            }
            if (scale >= minScale) return false;
            scale = minScale;
            gaveUp = 1;
            return true;
        }
        if (n < kProportionalSteps) {
            proportional();
            return true;
        }
        bisecting = 1;
        // The count restarts so that the steps already spent do not shorten the bisection.
        iterations = 1;
        scale = (upperBound + lowerBound) / 2;
        return true;
    }
    if (roomy) {
        if (scale > lowerBound) lowerBound = scale;
        if (n < kProportionalSteps) {
            proportional();
            grew = 1;
            return true;
        }
        bisecting = 1;
        iterations = 1;
        scale = (lowerBound + upperBound) / 2;
        return true;
    }
    return finish();
}

double TextView::GetMaxScrollV() const {
    return fitMode == kFitFixedBox ? std::max(0.0, contentHeight - height) : 0.0;
}

double TextView::GetMaxScrollH() const {
    // Fixed width still scrolls sideways, although its height follows the content.
    if (fitMode == kFitSizeToContent || fitMode == kFitShrinkToFit) return 0.0;
    return std::max(0.0, contentWidth - width);
}

double TextView::GetContentHeight() const { return fitMode == kFitShrinkToFit ? height : contentHeight; }

double TextView::GetContentWidth() const { return fitMode == kFitShrinkToFit ? width : contentWidth; }

bool TextView::IsTruncated() const {
    if (fitMode != kFitShrinkToFit || !gaveUp) return false;
    for (uint32_t i = 0; i < paragraphs.Count(); ++i) {
        if (paragraphs.At(i)->truncated) return true;
    }
    return false;
}

void TextView::SetScrollH(double x) {
    if (fitMode == kFitSizeToContent || fitMode == kFitShrinkToFit) return;
    x = std::clamp(x, 0.0, GetMaxScrollH());
    if (x == scrollH) return;
    scrollH = x;
    // No relayout is needed, since the horizontal offset is not part of what paragraphs are laid
    // out with.
    if (host != nullptr) host->LayoutChanged();
}

}  // namespace textview
