// The pointer over a text field: presses place the caret and select words and paragraphs,
// Shift extends the selection, drags select, and links in the text are followed on release.
// Points are in the field's layout space (twips). The desktop's pointer drags select; in
// touch mode drags scroll instead.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "kestrel/text/field/EditText.h"

#include "core/Utf16Text.h"
#include "kestrel/text/field/FieldInternal.h"

using fieldinternal::IsLineBreak;
using fieldinternal::RectIsEmpty;

int64_t EditTextClient::TimeMs() { return fieldinternal::MonotonicMs(); }

int32_t EditText::PositionAtPoint(int32_t x, int32_t y) {
    return PositionAtLayoutPoint(FieldToLayoutX(x), FieldToLayoutY(y));
}

int32_t EditText::PositionAtLayoutPoint(int32_t x, int32_t y) {
    if (lines_.empty()) return 0;
    int32_t line = 0, offset = 0;
    HitTestPoint(x, y, &line, &offset, true, false);
    if (line < 0 || line >= LineCount()) return textLength_;
    const EditLine& l = lines_[size_t(line)];
    int32_t length = l.Count();
    if (length > 0 && IsLineBreak(l.chars.back().code)) --length;
    int32_t pos = PositionOfLine(line, 0) + std::clamp(offset, 0, length);
    if (IsPairAt(pos)) pos = dragSelecting && pos <= dragAnchor ? pos - 1 : pos + 1;
    return pos;
}

void EditText::SelectByMode(int32_t mode, int32_t a, int32_t b) {
    switch (mode) {
        case 1:
            SetSelection(WordStart(a), std::min(WordEnd(b), textLength_), false, false, true, false);
            break;
        case 2: {
            const int32_t start = ParagraphStart(a), end = ParagraphEnd(b);
            SetSelection(start < 0 ? a : start, end < 0 ? b : end, false, false, true, false);
            break;
        }
        default:
            SetSelection(a, b, true, false, true, false);
            break;
    }
}

void EditText::DragTo(int32_t x, int32_t y) {
    dragPoint = PositionAtLayoutPoint(x, y);
    SelectByMode(dragMode, std::min(dragAnchor, dragPoint), std::max(dragAnchor, dragPoint));
}

int32_t EditText::LinkPositionAtPoint(int32_t x, int32_t y) {
    if ((!(flags & kHtml) && !styleSheet_) || RectIsEmpty(bounds) || lines_.empty()) return -1;
    if (x < bounds.xmin || x > bounds.xmax || y < bounds.ymin || y > bounds.ymax) return -1;
    int32_t line = 0, offset = 0;
    HitTestPoint(x, y, &line, &offset, false, true);
    if (line < 0) return -1;
    const int32_t pos = PositionOfLine(line, 0) + offset;
    if (pos < 0 || pos >= textLength_ || offset >= lines_[size_t(line)].Count()) return -1;
    // The hit test gives the last character for a point past the end of the line (and the first
    // one before its start): only a point over the character itself is on its link.
    const LineBox box = LineBoxOf(line);
    const double at = double(x) + scrollH;
    if (at < AlignedX(line, box, offset, nullptr, false) || at >= AlignedX(line, box, offset + 1, nullptr, false))
        return -1;
    const CharFormat& f = charFormats_[lines_[size_t(line)].chars[size_t(offset)].charFormat];
    return f.url.empty() ? -1 : pos;
}

const InlineObject* EditText::HitTestInlineObject(int32_t x, int32_t y) {
    return HitTestInlineObjectAtLayout(FieldToLayoutX(x), FieldToLayoutY(y));
}

const InlineObject* EditText::HitTestInlineObjectAtLayout(int32_t x, int32_t y) {
    if (inlineObjects_.empty() || RectIsEmpty(bounds)) return nullptr;
    // Image tops count from the first line, not the first visible one.
    const int64_t py = int64_t(y) + ScrollOffsetY();
    for (const InlineObject& o : inlineObjects_) {
        const int64_t width = BoxWidth(o);
        const int64_t left = o.align == 1 ? int64_t(bounds.xmax) - width : int64_t(bounds.xmin);
        const int64_t top = int64_t(o.top) + bounds.ymin;
        if (x > left && x < left + width && py > top && py < top + BoxHeight(o)) return &o;
    }
    return nullptr;
}

const std::string* EditText::LinkAtPoint(int32_t x, int32_t y, std::string* target) {
    return LinkAtLayoutPoint(FieldToLayoutX(x), FieldToLayoutY(y), target);
}

const std::string* EditText::LinkAtLayoutPoint(int32_t x, int32_t y, std::string* target) {
    if (target) target->clear();
    if (((flags & kHtml) || styleSheet_) && !RectIsEmpty(bounds) && x >= bounds.xmin && x <= bounds.xmax &&
        y >= bounds.ymin && y <= bounds.ymax) {
        if (const InlineObject* o = HitTestInlineObjectAtLayout(x, y)) {
            // An image outside any link has none; one with an empty link leaves it to the text.
            if (!o->url) return nullptr;
            if (!o->url->empty()) {
                imageLinkUrl_ = Utf16ToUtf8(*o->url);
                imageLinkTarget_ = o->target ? Utf16ToUtf8(*o->target) : std::string();
                if (target) *target = imageLinkTarget_;
                return &imageLinkUrl_;
            }
        }
    }
    const int32_t pos = LinkPositionAtPoint(x, y);
    if (pos < 0) return nullptr;
    const CharFormat& f = FormatOfPosition(pos);
    if (target) *target = f.target;
    return &f.url;
}

bool EditText::HandleMouse(int32_t x, int32_t y, int32_t type, int32_t clickCount, bool shift) {
    LayOutIfPending();
    mouseRedrawRequest = true;
    if (type < kMousePress || type > kMouseRelease) return false;
    // The text is laid out at the device's scale.
    x = FieldToLayoutX(x);
    y = FieldToLayoutY(y);
    mouseX = x;
    mouseY = y;
    // In touch mode a drag scrolls, unless a selection is being made with the finger down; a
    // tap places the caret when the finger lifts.
    const bool touch = client && !client->IsMouseMode();
    if (type == kMouseMove) {
        if (!IsSelectable()) {
            if (touch) DragScroll(x, y);
            return false;
        }
        if (!(dragSelecting || pressed)) return false;
        if (touch && (textInteractionMode == 0 || !mouseButtonDown)) {
            DragScroll(x, y);
            return false;
        }
        if (!dragSelecting) {
            dragAnchor = PositionAtLayoutPoint(pressX, pressY);
            dragSelecting = true;
        }
        DragTo(x, y);
        pendingCaretMove = false;
        return false;
    }
    if (type == kMouseRelease) {
        const bool wasDown = mouseButtonDown;
        mouseButtonDown = false;
        pressed = false;
        std::string target;
        if (const std::string* url = LinkAtLayoutPoint(x, y, &target)) {
            // An image's link is followed wherever the press was; a text link only when the
            // pointer stayed where it was pressed.
            const bool onImage = HitTestInlineObjectAtLayout(x, y) != nullptr;
            if (onImage || (std::abs(x - pressX) <= 4 && std::abs(y - pressY) <= 4)) {
                const std::string link = *url;
                const std::string window = target.empty() ? "_self" : target;
                if (client)
                    client->FollowLink(link, window);
                else
                    followedLink = std::make_pair(link, window);
                const bool dragging = dragSelecting;
                dragSelecting = false;
                return !onImage || !dragging;
            }
        }
        if (clickInSelection && !dragSelecting && selectionStart != caretIndex) {
            const int32_t d = PositionAtLayoutPoint(x, y);
            SetSelection(d, d, true, false, true, false);
            clickInSelection = false;
            return true;
        }
        if (touch) {
            if (dragSelecting && IsSelectable() && wasDown) {
                DragTo(x, y);
                // The tap that began the selection moves no caret later.
                pendingCaretMove = false;
                dragSelecting = false;
                return false;
            }
            if (pendingCaretMove) {
                pendingCaretMove = false;
                dragAnchor = dragPoint = PositionAtLayoutPoint(x, y);
                SelectByMode(0, dragAnchor, dragAnchor);
            } else {
                mouseRedrawRequest = false;
            }
        }
        dragSelecting = false;
        return false;
    }
    // A press.
    mouseButtonDown = true;
    if (client) client->ResetCaretBlink();
    const int64_t now = client ? client->TimeMs() : fieldinternal::MonotonicMs();
    if (clickCount < 0) {
        const int32_t doubleClick = client ? client->DoubleClickTimeMs() : 500;
        clickCount =
            std::abs(x - pressX) <= 3 && std::abs(y - pressY) <= 3 && now - lastPressTime < doubleClick ? 2 : 1;
    }
    if (movieVersion_ >= 10 && clickCount == 2) {
        if (shift) {
            mouseButtonDown = false;
            return false;
        }
        // After a triple click the next quick press starts over as a single click: it would
        // otherwise count as none, and so would every quick press after it.
        static constexpr int32_t kNextCount[] = {0, 2, 3, 1};
        clickCount = lastClickCount >= 0 && lastClickCount <= 3 ? kNextCount[lastClickCount] : 2;
    }
    lastClickCount = clickCount;
    lastPressTime = now;
    pressX = dragScrollX = x;
    pressY = dragScrollY = y;
    clickInSelection = false;
    pressed = true;
    if (textInteractionMode == 1 && touch && IsSelectable()) {
        if (!dragSelecting) {
            dragMode = 0;
            dragAnchor = PositionAtLayoutPoint(x, y);
            dragSelecting = true;
        }
    } else {
        dragSelecting = false;
    }
    if (clickCount == 2) {
        if (!IsSelectable()) return false;
        if (selectionStart != caretIndex) {
            dragSelecting = true;
        } else if (flags & kPassword) {
            dragMode = 1;
            SetSelection(0, textLength_);
        } else {
            const int32_t d = PositionAtLayoutPoint(x, y);
            dragMode = 1;
            dragAnchor = dragPoint = d;
            SelectByMode(1, d, d);
        }
        return true;
    }
    if (clickCount >= 3) {
        if (movieVersion_ < 10 || !IsSelectable()) return false;
        const int32_t d = PositionAtLayoutPoint(x, y);
        SelectByMode(2, d, d);
        if (selectionStart != caretIndex) {
            dragAnchor = dragPoint = d;
            dragMode = 2;
            dragSelecting = true;
        }
        return true;
    }
    if (clickCount != 1) return false;
    // A single click.
    std::string target;
    const bool onLink = LinkAtLayoutPoint(x, y, &target) != nullptr;
    if (!IsSelectable()) return onLink;
    const bool extend = shift && !onLink;
    int32_t d = PositionAtLayoutPoint(x, y);
    int32_t low = SelectionMin(), high = SelectionMax();
    if (!extend && low <= d && d < high) {
        clickInSelection = true;
        return false;
    }
    if (IsEditable() && compositionStart < compositionEnd && !compositionActive) {
        if (d < compositionStart || d > compositionEnd) {
            // The input method must end its composition too: else its next update would be
            // typed again at the new caret beside the text it already composed.
            if (client) client->CommitComposition();
            // Without an input method that ends it, the composed text stays as typed.
            if (compositionStart < compositionEnd) {
                compositionStart = compositionEnd = 0;
                compositionRuns.clear();
            }
        } else if (client) {
            client->SelectInComposition(d - compositionStart, d - compositionStart);
        }
        // An input method that ended the composition may have had the composed text refused
        // by a listener, and taken away.
        d = PositionAtLayoutPoint(x, y);
        low = SelectionMin();
        high = SelectionMax();
    }
    if (extend) {
        if (d < low) {
            dragAnchor = high;
            SelectByMode(dragMode, d, high);
        } else {
            dragAnchor = low;
            SelectByMode(dragMode, low, d);
        }
        dragPoint = d;
        dragSelecting = true;
    } else if (touch) {
        pendingCaretMove = true;
    } else {
        dragMode = 0;
        dragAnchor = dragPoint = d;
        SelectByMode(0, d, d);
    }
    return true;
}
