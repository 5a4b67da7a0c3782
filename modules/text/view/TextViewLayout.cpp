/*
 * Stacks the paragraphs into a column, measures the content and applies the fit mode, and holds
 * the setters that make this happen again. Layout is a single pass that lays out just the
 * paragraphs whose width, scale or completeness calls for it; Relayout repeats it as long as
 * FitStep changes the scale. The setters store the new value, restart the fit through RestartFit
 * where the box changes, relayout and then notify the host. A partial pass leaves paragraphs below
 * the box alone, so the content height may rest partly on estimates until a full pass.
 */
#include <algorithm>

#include "modules/text/view/MarkerContext.h"
#include "modules/text/view/TextView.h"
#include "modules/text/view/TextViewHost.h"

namespace textview {

namespace {

constexpr double kUnbounded = 8192;

}  // namespace

int32_t TextView::Layout(bool full) {
    // 1.
    if (root == nullptr) return 0;
    // 2.
    const double availableWidth = fitMode == kFitSizeToContent ? kUnbounded : width;
    const double availableHeight = fitMode == kFitSizeToContent || fitMode == kFitFixedWidth ? kUnbounded : height;
    // 3.
    double y = 0;
    bool seenVisible = false, heightsChanged = false, widthsChanged = false;
    // 4.
    for (uint32_t i = 0; i < paragraphs.Count(); ++i) {
        Paragraph* p = paragraphs.At(i);
        bool skipped = false;
        if (!full) {
            // A paragraph not laid out yet counts by its estimated height.
            const double extent = p->contentHeight >= 0 ? p->contentHeight : p->GetHeight();
            const double top = p->topMargin + y - scrollV, bottom = top + extent;
            const bool visible = bottom >= 0 && top < availableHeight;
            if (visible) {
                seenVisible = true;
            } else if (seenVisible) {
                // Paragraphs run downwards, so the first one out of sight after a visible one ends
                // the pass; those above the box are skipped but still advance y.
                break;
            } else {
                skipped = true;
            }
        }
        if (!skipped) {
            // A finished paragraph at the same width and scale keeps its lines, which makes
            // repeated passes cheap.
            if (!p->complete || p->lastAvailableWidth != availableWidth || p->scale != scale) {
                ParagraphViewport viewport;
                viewport.full = full;
                viewport.allowEllipsis = gaveUp != 0;
                viewport.ellipsis = &ellipsis;
                viewport.availableWidth = availableWidth;
                viewport.availableHeight = availableHeight;
                viewport.scrollV = scrollV;
                viewport.y = y;
                viewport.scale = scale;
                const double oldHeight = p->contentHeight, oldWidth = p->contentWidth;
                // The marker context is made just for views that show list markers or may cut text
                // with an ellipsis, and is then kept for later passes.
                if (markers == nullptr && (gaveUp != 0 || p->markerStyle != kNoListMarker)) {
                    markers = new MarkerContext(support, host);
                }
                if (int32_t r = p->Layout(markers, viewport)) return r;
                heightsChanged |= p->contentHeight != oldHeight;
                widthsChanged |= p->contentWidth != oldWidth;
                if (!full && !p->complete) {
                    y += p->topMargin + p->GetHeight();
                    break;
                }
            }
            // The real height can be less than the estimate. With scrollV 40 and y 0, an estimate
            // of 50 looked visible, but a real 30 ends at -10, above the box. Leaving seenVisible
            // set could end the pass before the first paragraph really in view.
            if (y + p->topMargin + p->GetHeight() - scrollV < 0) seenVisible = false;
        }
        y += p->topMargin + p->GetHeight();
    }
    // 5.
    if (heightsChanged) {
        double sum = 0;
        for (uint32_t i = 0; i < paragraphs.Count(); ++i) sum += paragraphs.At(i)->topMargin + paragraphs.At(i)->GetHeight();
        contentHeight = sum + trailingBottomSpace;
        // The content may have become shorter, so the old offset could now lie past its end.
        scrollV = std::min(scrollV, GetMaxScrollV());
    }
    // 6.
    if (widthsChanged) {
        double widest = 0;
        for (uint32_t i = 0; i < paragraphs.Count(); ++i) widest = std::max(widest, paragraphs.At(i)->contentWidth);
        contentWidth = widest;
        scrollH = std::min(scrollH, GetMaxScrollH());
    }
    // 7.
    verticalOffset = 0;
    if (fitMode == kFitFixedBox) {
        bool allComplete = paragraphs.Count() > 0;
        for (uint32_t i = 0; i < paragraphs.Count(); ++i) allComplete &= paragraphs.At(i)->complete != 0;
        // Centring waits until all paragraphs are complete, because an estimated height would
        // misplace the column: a box of 100 with content of 60 starts 20 down.
        if (verticalCentre && allComplete) verticalOffset = (height - contentHeight) * 0.5;
    } else if (fitMode == kFitSizeToContent) {
        scrollH = scrollV = 0;
        height = contentHeight;
        width = contentWidth;
        // The lines were aligned within the 8192 width used for measuring, and must now be aligned
        // within the width the content turned out to have.
        for (uint32_t i = 0; i < paragraphs.Count(); ++i) paragraphs.At(i)->Realign(width);
    } else if (fitMode == kFitFixedWidth) {
        scrollV = 0;
        height = contentHeight;
    } else if (fitMode == kFitShrinkToFit) {
        scrollH = scrollV = 0;
    }
    // 8.
    return 0;
}

int32_t TextView::Relayout(bool full) {
    int32_t result = 0;
    do {
        result = Layout(full);
    } while (result == 0 && FitStep());
    return result;
}

// Clears gaveUp, which ResetFitSearch leaves alone, so that a changed box gets a new search. The
// scale is left to the caller.
void TextView::RestartFit() {
    gaveUp = 0;
    scrollH = scrollV = 0;
    if (fitMode == kFitShrinkToFit) ResetFitSearch();
}

std::u16string TextView::GetText() {
    // The joined text is kept until SetDocument clears it, so later calls skip the layout.
    if (plainText.empty() && root != nullptr) {
        bool needed = false;
        for (uint32_t i = 0; i < paragraphs.Count(); ++i) needed |= paragraphs.At(i)->complete == 0;
        if (fitMode == kFitShrinkToFit) ResetFitSearch();
        Relayout(needed);
        for (uint32_t i = 0; i < paragraphs.Count(); ++i) {
            if (i > 0) plainText.push_back(u'\n');
            plainText += paragraphs.At(i)->text;
        }
    }
    return plainText;
}

uint32_t TextView::GetTextLength() { return uint32_t(GetText().size()); }

void TextView::SetFitMode(uint32_t mode) {
    if (mode == fitMode) return;
    bool full = false;
    // Entering or leaving shrink-to-fit lays out everything; otherwise a full pass is needed just
    // when the box height will follow content that is not yet complete.
    if (mode == kFitShrinkToFit || fitMode == kFitShrinkToFit) {
        full = true;
    } else if (mode != kFitFixedBox) {
        for (uint32_t i = 0; i < paragraphs.Count(); ++i) full |= paragraphs.At(i)->complete == 0;
    }
    // The mode is stored first because RestartFit and Relayout both read it.
    fitMode = mode;
    scale = 1.0;
    RestartFit();
    Relayout(full);
    if (host != nullptr) host->LayoutChanged();
}

void TextView::SetVerticalCentre(bool centre) {
    if (uint8_t(centre) == verticalCentre) return;
    verticalCentre = centre ? 1 : 0;
    // Here the box is as high as its content, so there is no spare height to share out; the flag
    // is kept for a later mode.
    if (fitMode == kFitSizeToContent || fitMode == kFitFixedWidth) return;
    if (fitMode == kFitShrinkToFit && scale != 1) return;
    RestartFit();
    Relayout(false);
    if (host != nullptr) host->LayoutChanged();
}

void TextView::SetWidth(double w) {
    // In this mode the width is a result of Layout, which would overwrite a value set here.
    if (fitMode == kFitSizeToContent) return;
    w = std::max(w, 0.0);
    if (w == width) return;
    width = w;
    scale = 1.0;
    RestartFit();
    Relayout(fitMode != kFitFixedBox);
    if (host != nullptr) host->LayoutChanged();
}

void TextView::SetHeight(double h) {
    if (fitMode == kFitSizeToContent || fitMode == kFitFixedWidth) return;
    h = std::max(h, 0.0);
    if (h == height) return;
    height = h;
    scale = 1.0;
    RestartFit();
    Relayout(fitMode == kFitShrinkToFit);
    scrollV = std::min(scrollV, GetMaxScrollV());
    if (host != nullptr) host->LayoutChanged();
}

void TextView::SetScrollV(double y) {
    if (fitMode != kFitFixedBox) return;
    y = std::clamp(y, 0.0, GetMaxScrollV());
    if (y == scrollV) return;
    scrollV = y;
    Relayout(false);
    // Paragraphs laid out for the first time replace their estimated heights.
    double maximum = GetMaxScrollV();
    // Each pass may lower the maximum, and Layout pulls scrollV down with it, bringing other
    // paragraphs into view. For y = 300, a maximum of 250 calls for another pass; if that gives
    // 240 the loop goes on, and if it gives 250 again the offset has settled.
    while (maximum < y) {
        Relayout(false);
        const double again = GetMaxScrollV();
        if (again >= maximum) break;
        maximum = again;
    }
    if (host != nullptr) host->LayoutChanged();
}

void TextView::SetMinScale(double s) {
    s = std::clamp(s, 0.0, 1.0);
    if (s == minScale) return;
    minScale = s;
    // In other modes the limit is just stored, and applies once shrink-to-fit is chosen.
    if (fitMode != kFitShrinkToFit) return;
    scale = 1.0;
    RestartFit();
    Relayout(true);
    if (host != nullptr) host->LayoutChanged();
}

void TextView::SetEllipsis(const std::u16string& text) {
    if (text == ellipsis) return;
    ellipsis = text;
    if (fitMode != kFitShrinkToFit) return;
    // The search starts again from full size, so the text is cut with the new ellipsis only if it
    // still does not fit at the minimum scale.
    scale = 1.0;
    RestartFit();
    Relayout(true);
    if (host != nullptr) host->LayoutChanged();
}

}  // namespace textview
