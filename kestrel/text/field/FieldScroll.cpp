// Scrolling of a text field: whole lines vertically (scrollV), layout units horizontally
// (scrollH), the limits of both, keeping the caret in view and scrolling while a selection is
// dragged past the field's edge.
#include <algorithm>
#include <iterator>

#include "kestrel/text/field/EditText.h"
#include "kestrel/text/field/FieldInternal.h"

using fieldinternal::RectIsEmpty;

namespace {

// A quarter of the field's width, at least 16.
int32_t HorizontalScrollStep(const SRECT& bounds) {
    // An empty rectangle may hold marker coordinates, so its edges are not subtracted; the step is
    // then the minimum of 16.
    const int32_t width = RectIsEmpty(bounds) ? 0 : bounds.xmax - bounds.xmin;
    return std::max(width / 4, 16);
}

// 130 with a step of 100 gives 200, and 100 stays 100. The sum is made in 64 bits so that a large
// v can't overflow.
int32_t RoundUpToStep(int32_t v, int32_t step) { return int32_t((int64_t(v) + step - 1) / step * step); }

}  // namespace

int32_t EditText::GetMaxScrollV() {
    LayOutIfPending();
    if (LineCount() < 2) return 0;
    int32_t n = LineCount();
    // A read-only field doesn't scroll to the empty line after a final break, where no caret can
    // stand to type.
    if (IsReadOnly() && lines_.back().chars.empty()) --n;
    const int64_t room = RectIsEmpty(bounds) ? 0 : int64_t(bounds.ymax) - bounds.ymin;
    const bool v8 = movieVersion_ >= 8;
    int64_t s = 0;
    // Each measure below includes the line's leading from version 8 on. Starting at minus the last
    // line's leading cancels it there, as nothing follows that line.
    if (v8) s = -std::max(GetLineMetrics(n - 1).leading, 0);
    for (int32_t i = n - 1; i >= 0; --i) {
        const LineMetrics m = GetLineMetrics(i);
        const int64_t measure = int64_t(m.ascent) + m.descent + (v8 ? std::max(m.leading, 0) : 0);
        // When even the last line is taller than the field, i + 1 would lie past the end; the cap
        // keeps that line as the first visible one.
        if (s + measure > room) return std::min(i + 1, LineCount() - 1);
        s += m.height;
    }
    return 0;
}

void EditText::SetScrollV(int32_t line) {
    LayOutIfPending();
    const int32_t v = line == 0 ? 0 : std::clamp(line, 0, GetMaxScrollV());
    if (v != scrollV) {
        scrollV = v;
        Redraw();
        // Images are placed relative to the scrolled lines, so they have to move whenever scrollV
        // does.
        PlaceInlineObjects();
    }
}

void EditText::ScrollByWheel(int32_t lines) {
    LayOutIfPending();
    // Added in 64 bits, so that a huge wheel amount is clamped instead of overflowing.
    const int32_t v = int32_t(std::clamp<int64_t>(int64_t(scrollV) + lines, 0, GetMaxScrollV()));
    if (v != scrollV) {
        scrollV = v;
        Redraw();
        PlaceInlineObjects();
    }
}

bool EditText::HorizontalScrollAllowed() const { return (flags & kScrollHSet) || !(flags & (kWordWrap | kNoSelect)); }

int32_t EditText::GetMaxScrollH() {
    LayOutIfPending();
    if (flags & kWordWrap) return 0;
    const bool empty = RectIsEmpty(bounds);
    const int64_t left = empty ? 0 : bounds.xmin, right = empty ? 0 : bounds.xmax;
    int64_t widest = 0;
    for (int32_t i = 0; i < LineCount(); ++i) {
        int32_t end = 0;
        MeasureLine(i, 0, &end, false);
        widest = std::max(widest, int64_t(end) - left);
    }
    // An editable field can scroll one step past its widest line, which leaves room for the caret
    // after the text. With a width of 2000 and a widest line of 2600 the limit is 1100; without
    // editing it is 600.
    if (IsEditable()) widest += HorizontalScrollStep(bounds);
    return int32_t(std::clamp<int64_t>(left + widest - right, 0, INT32_MAX / 2));
}

void EditText::SetScrollH(int32_t x) {
    LayOutIfPending();
    const int32_t h = x == 0 || !HorizontalScrollAllowed() ? 0 : std::clamp(x, 0, GetMaxScrollH());
    if (h != scrollH) {
        scrollH = h;
        Redraw();
    }
}

// scrollV counts from 0, so the sum is the last visible line counted from 1: three lines visible
// at scrollV 0 give 3. It counts at least one line.
int32_t EditText::BottomScrollV() { return scrollV + std::max(VisibleLineCount(), 1); }

void EditText::ScrollCaretIntoView() {
    if (lines_.empty()) return;
    int32_t line = 0, offset = 0;
    LineOfPosition(caretIndex, &line, &offset);
    if (line >= LineCount()) return;
    const int32_t oldV = scrollV, oldH = scrollH;
    if (line < scrollV)
        scrollV = line;
    else if (line - scrollV >= VisibleLineCount())
        scrollV = std::clamp(line - VisibleLineCount() + 1, 0, GetMaxScrollV());
    if (!(flags & kWordWrap) && !RectIsEmpty(bounds)) {
        const int32_t left = bounds.xmin, right = bounds.xmax;
        if (GetTextWidth() < right - left) {
            scrollH = 0;
        } else {
            const bool rightAligned = caretParaFormat.align == 1;
            // x is the caret's place in the unscrolled line and e the place where it shows now; e
            // is compared with the field's left edge and the right limit h.
            const int32_t x = int32_t(MeasureLine(line, offset, nullptr, false));
            const int32_t e = x - scrollH;
            int32_t h = right - (rightAligned ? 1 : 4);
            if (autoSize != 0 && movieVersion_ >= 9) h = right;
            const int32_t g = HorizontalScrollStep(bounds);
            const int32_t maxH = GetMaxScrollH();
            if (e < h && e >= left) {
                // A right-aligned caret is held at the right limit even while it is in view, so
                // the text moves along as it changes.
                if (rightAligned) scrollH = std::clamp(x - h, 0, maxH);
            } else if (e < left) {
                const int32_t o = rightAligned ? left - e : RoundUpToStep(left - e, g);
                scrollH = std::clamp(scrollH - o, 0, maxH);
            } else {
                // Left-aligned text scrolls in whole steps, so that typing at the edge doesn't
                // shift it with each character: with a step of 500, a caret 14 units past the
                // limit scrolls by 500. Right-aligned text moves by the exact overshoot.
                const int32_t o = rightAligned ? e - h : RoundUpToStep(e - h, g);
                scrollH = std::clamp(scrollH + o, 0, maxH);
            }
        }
        if (!HorizontalScrollAllowed()) scrollH = 0;
    }
    if (scrollV != oldV || scrollH != oldH) Redraw();
    if (scrollV != oldV) PlaceInlineObjects();
}

void EditText::DragAutoScroll() {
    if ((flags & kNoSelect) || !dragSelecting || RectIsEmpty(bounds)) return;
    // A touch-mode selection no longer held down is placed by its handles, not by the pointer.
    if (textInteractionMode == 1 && client && !client->IsMouseMode() && !mouseButtonDown) return;
    const bool inside = mouseX >= bounds.xmin && mouseX < bounds.xmax && mouseY >= bounds.ymin && mouseY < bounds.ymax;
    if (inside) return;
    const int64_t now = client ? client->TimeMs() : fieldinternal::MonotonicMs();
    // At most one step in 100 ms, however often this is called while the pointer stays outside.
    if (now - lastAutoScrollTime < 100) return;
    lastAutoScrollTime = now;
    bool moved = false;
    if (mouseY < bounds.ymin) {
        // Scrolling stops once the selection's moving end has reached the start of the text; the
        // branch below does the same at its end.
        if (caretIndex >= 1 && scrollV >= 1) {
            --scrollV;
            moved = true;
        }
    } else if (mouseY >= bounds.ymax) {
        if (caretIndex < textLength_ && scrollV < GetMaxScrollV()) {
            ++scrollV;
            moved = true;
        }
    }
    if (!(flags & kWordWrap)) {
        int32_t line = 0, offset = 0;
        LineOfPosition(caretIndex, &line, &offset);
        if (line < LineCount()) {
            const int32_t g = HorizontalScrollStep(bounds);
            int32_t length = lines_[size_t(line)].Count();
            if (length > 0 && fieldinternal::IsLineBreak(lines_[size_t(line)].chars.back().code)) --length;
            if (mouseX >= bounds.xmax && offset < length) {
                int32_t end = 0;
                MeasureLine(line, 0, &end, false);
                const int32_t width = end - bounds.xmin;
                scrollH = std::clamp(std::max(std::min(width - g, scrollH + g), 0), 0, GetMaxScrollH());
                moved = true;
            } else if (mouseX < bounds.xmin && offset >= 1) {
                scrollH = std::clamp(scrollH - g, 0, GetMaxScrollH());
                moved = true;
            }
        }
    }
    if (moved) {
        // DragTo must come after the scrolling, since the same pointer position now lies over
        // other text.
        mouseRedrawRequest = true;
        // The selection follows the pointer into the lines that came into view.
        DragTo(mouseX, mouseY);
        Redraw();
    }
}

void EditText::DragScroll(int32_t x, int32_t y) {
    if (!mouseButtonDown) return;
    LayOutIfPending();
    mouseRedrawRequest = false;
    const int64_t a = lines_.empty() ? 0 : GetLineMetrics(0).height;
    // The content follows the pointer: dragging down brings earlier lines into view.
    int32_t direction = 0;
    // The pointer has to travel more than a line's height from the last mark to scroll one line,
    // and the mark then moves to it, so a long drag goes line by line.
    if (int64_t(y) > dragScrollY + a) {
        direction = -1;
        dragScrollY = y;
    } else if (int64_t(y) < dragScrollY - a) {
        direction = 1;
        dragScrollY = y;
    }
    const int32_t v = std::clamp(scrollV + direction, 0, GetMaxScrollV());
    if (v != scrollV) {
        scrollV = v;
        mouseRedrawRequest = true;
        Redraw();
        PlaceInlineObjects();
        if (!IsSelectable()) return;
        // The caret goes along a line, keeping its offset where the new line is long enough.
        int32_t line = 0, offset = 0;
        LineOfPosition(caretIndex, &line, &offset);
        // The caret's line changes in the direction of the scroll. Above the first line pos stays
        // 0, and past the last it is the end of the text.
        const int32_t to = line + direction;
        int32_t pos = 0;
        if (to >= LineCount()) {
            pos = textLength_;
        } else if (to >= 0) {
            const EditLine& l = lines_[size_t(to)];
            int32_t length = l.Count();
            if (length > 0 && fieldinternal::IsLineBreak(l.chars.back().code)) --length;
            pos = PositionOfLine(to, 0) + std::clamp(offset, 0, length);
        }
        SetSelection(pos, pos);
        return;
    }
    if ((flags & kWordWrap) && !(flags & kScrollHSet)) return;
    int64_t h = scrollH;
    // Sideways, more than 5 units of travel scroll by 16. Moving left raises scrollH, which brings
    // the text further right into view.
    if (int64_t(x) < int64_t(dragScrollX) - 5) {
        h += 16;
        dragScrollX = x;
    } else if (int64_t(x) > int64_t(dragScrollX) + 5) {
        h -= 16;
        dragScrollX = x;
    }
    const int32_t clamped = int32_t(std::clamp<int64_t>(h, 0, GetMaxScrollH()));
    if (clamped != scrollH) {
        scrollH = clamped;
        mouseRedrawRequest = true;
        Redraw();
    }
}

// True once for each change since the last call that returned true. The limits are compared too,
// so text that grows or shrinks is reported even when the field hasn't scrolled.
bool EditText::TakeScrollChange() {
    const int32_t now[4] = {scrollV, GetMaxScrollV(), scrollH, GetMaxScrollH()};
    if (std::equal(std::begin(now), std::end(now), std::begin(toldScroll))) return false;
    std::copy(std::begin(now), std::end(now), std::begin(toldScroll));
    return true;
}
