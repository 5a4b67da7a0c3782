/*
 * Lays a paragraph out as a stack of line boxes, from its padding and width to its final or
 * estimated height, and cuts or shifts those lines when the room changes. Setup reads the
 * measurements from the style; Layout builds and shapes the glyph store when it has to, then
 * alternates NextLine, which fits text, with PlaceLine, which positions it. The progress lives in
 * nextCharacter and penY, so a paragraph stopped by the height of the box goes on from there in a
 * later call at the same width and scale.
 */
#include <algorithm>
#include <cmath>

#include "modules/text/layout/GlyphStore.h"
#include "modules/text/view/LayoutSupport.h"
#include "modules/text/view/Paragraph.h"
#include "modules/text/view/ParagraphFonts.h"
#include "modules/text/view/StyleNode.h"

namespace textview {

namespace {

constexpr double kEstimatedLineFactor = 1.17;

double Clamped(double v) { return std::clamp(v, 0.0, kMaxLayoutExtent); }

// The width a node or its nearest ancestor asks for; the root's own value when none does.
double WidthSpecificationOf(const StyleNode& node) {
    // A negative width means not set, so the search climbs until a node has one: -1, -1 and 300
    // from node to root give 300. A result that is still negative makes Layout use the available
    // width.
    double w = node.style.width;
    for (const StyleNode* a = node.parent; w < 0 && a != nullptr; a = a->parent) w = a->style.width;
    return std::min(w, kMaxLayoutExtent);
}

}  // namespace

const TextStyle& Paragraph::Style() const { return source->style; }

double Paragraph::Outer() const { return (paddingLeft + leftMargin + paddingRight + rightMargin) * scale; }

int32_t Paragraph::Setup(const StyleNode* node, const ParagraphBlock& block) {
    Reset();
    if (node == nullptr) {
        fontengine::DestroyGlyphStore(store);
        store = nullptr;
        return 0;
    }
    Place(node, block);
    const TextStyle& s = node->style;
    paddingTop = Clamped(s.paddingTop);
    paddingRight = Clamped(s.paddingRight);
    paddingBottom = Clamped(s.paddingBottom);
    paddingLeft = Clamped(s.paddingLeft);
    fixedHeight = s.fixedHeight;
    // A negative fixed height means none and has to stay negative, because GetHeight tests for it.
    // Otherwise the vertical padding is counted in: 100 with paddings of 5 and 5 becomes 110,
    // which GetHeight returns as 165 at scale 1.5.
    if (fixedHeight >= 0) fixedHeight = std::min(fixedHeight + paddingTop + paddingBottom, kMaxLayoutExtent);
    widthSpecification = WidthSpecificationOf(*node);
    return 0;
}

// Gives the indent of a line from the way the line before it ended. With hanging at 0, later lines
// are indented only after a hard break and with indentEachLine set; with hanging set it is the
// reverse, and they are indented except in that case.
double Paragraph::IndentAfter(bool hardBreak) const {
    const TextStyle& s = Style();
    return (s.hanging == 0) == (s.indentEachLine != 0 && hardBreak) ? scale * s.textIndent : 0.0;
}

int32_t Paragraph::Layout(MarkerContext* markers, const ParagraphViewport& v) {
    // 1.
    complete = 1;
    truncated = 0;
    if (source == nullptr) return 0;
    const TextStyle& s = Style();
    // 2. From scratch when the box or the scale changed, or when the glyph store is gone
    // before everything was laid out (a cut run paragraph).
    if (v.scale != scale || v.availableWidth != lastAvailableWidth || store == nullptr) {
        scale = v.scale;
        lastAvailableWidth = v.availableWidth;
        contentWidth = contentHeight = 0;
        appendedCharacters = 0;
        text.clear();
        whiteSpaceClass = 6;
        closedDecorations.DeleteAll();
        openDecorations.DeleteAll();
        int32_t result = 0;
        fontengine::EngineStatus status = 0;
        const int32_t level = s.direction == 1 ? 1 : 0;
        if (store != nullptr) {
            fontengine::ResetGlyphStore(store, level);
        } else {
            store = fontengine::CreateGlyphStore(&support->allocator, &status, level);
            if (store == nullptr) result = MapStatus(status != 0 ? status : fontengine::MakeStatus(0, 0, fontengine::kKindNoMemory));
        }
        breakClass = ResolveLocale(s).breakClass;
        const StyleNode* last = nullptr;
        if (result == 0) result = BuildContent(source, &last);
        if (result == 0) result = MakeRules();
        if (result == 0) result = PrepareShaping();
        if (result != 0) {
            // Nothing of the old text is left to draw from, and the next layout starts over.
            fontengine::DestroyGlyphStore(store);
            store = nullptr;
            // Range lines hold a pointer to the store just destroyed (see
            // RangeParagraph::MakeLine), so they cannot be kept as the other lines are.
            if (IsRange()) lines.DeleteAll();
            // The spans the kept lines' segments stood for are gone.
            for (uint32_t i = 0; i < lines.Count(); ++i) lines.At(i)->segments.clear();
            recycledLines.DeleteAll();
            lastAvailableWidth = -1;
            complete = 0;
            return result;
        }
        RecycleLines();
        lineStartX = (leftMargin + paddingLeft) * scale;
        penY = paddingTop * scale;
        nextCharacter = 0;
        widestLine = 0;
        if (lineStartX > kMaxLayoutExtent || penY > kMaxLayoutExtent) return 0;
        const double available = v.availableWidth - (paddingLeft + horizontalInset + paddingRight) * scale;
        lineWidthLimit = s.wrap == 1 ? kMaxLayoutExtent : widthSpecification * scale;
        // Still negative here means that neither the style nor an ancestor set a width. The limit
        // then loses a tenth of the font size: 400 at size 10 leaves 399 for text.
        if (lineWidthLimit < 0) lineWidthLimit = available;
        lineWidthLimit -= 0.1 * s.FontSize();
        if (lineWidthLimit <= 0) return 0;
        if (widthSpecification >= 0) {
            lineEndX = s.direction == 1 ? kMaxLayoutExtent : (widthSpecification + leftMargin + paddingLeft) * scale;
        } else {
            lineEndX = lineStartX + available;
        }
        tabWidth = TabWidthOf(s);
    }
    // 3. A paragraph below the box waits.
    const double top = topMargin * scale + v.y;
    const bool bounded = !v.full || v.allowEllipsis;
    // The test uses the place where the next line would start: with top 50, scrollV 20 and penY
    // 580 that is 610, so a box 600 high takes no further line.
    if (bounded && v.availableHeight < top - v.scrollV + penY) {
        if (v.allowEllipsis) {
            contentWidth = TruncateWithEllipsis(top - v.scrollV, v, markers);
            contentHeight = penY;
            truncated = 1;
        }
        complete = 0;
    } else {
        // 4. Lines while the text lasts.
        const LineBox* previous = LastTextLine();
        // Lines kept from an earlier call decide the indent when layout resumes; only a paragraph
        // without text lines gets the first line's indent.
        double indent = previous == nullptr ? (s.hanging != 0 ? 0.0 : scale * s.textIndent)
                                            : IndentAfter(EndsAtHardBreak(*previous));
        LineBox* marker = nextCharacter == 0 ? MakeMarker(markers) : nullptr;
        for (;;) {
            LineBox* line = nullptr;
            if (int32_t r = NextLine(nextCharacter, lineWidthLimit - indent, indent, &line)) {
                delete marker;
                return r;
            }
            if (line == nullptr) break;
            const int32_t placed = PlaceLine(line, indent, false, v, markers, marker);
            // PlaceLine has taken the marker over, whether it succeeded or not, so it must not be
            // deleted again below.
            marker = nullptr;
            if (placed != 0) return placed;
            nextCharacter = line->End();
            widestLine = std::max(widestLine, line->lineWidth);
            if (bounded && penY + top - v.scrollV > v.availableHeight) {
                if (v.allowEllipsis) {
                    contentWidth = TruncateWithEllipsis(top - v.scrollV, v, markers);
                    contentHeight = penY;
                    truncated = 1;
                }
                complete = 0;
                break;
            }
            indent = IndentAfter(EndsAtHardBreak(*line));
        }
        delete marker;  // no line to stand beside
    }
    // 5. The height: laid out, or estimated for the lines still to come.
    if (v.allowEllipsis) {
        contentHeight = penY;
    } else {
        if (complete) {
            contentHeight = paddingBottom * scale + penY;
        } else if (const LineBox* last = LastTextLine()) {
            uint32_t textLines = 0;
            for (uint32_t i = 0; i < lines.Count(); ++i) textLines += lines.At(i)->kind == kLineText ? 1 : 0;
            const double left = double(std::max(0, (store != nullptr ? store->count : 0) - last->Start()));
            const double perLine = lineWidthLimit / s.FontSize() + 1;
            const double average = (penY - paddingTop * scale) / textLines;
            // The characters from the last line's start on are turned into lines of average
            // height. A limit of 590 at font size 10 counts as 60 characters a line, so 300
            // characters at an average of 12 add 60.
            contentHeight = paddingBottom * scale + left / perLine * average + penY;
        } else {
            contentHeight = penY;
        }
        contentWidth = std::max(contentWidth, Outer() + widestLine);
    }
    // 6.
    if (complete || truncated) FinishLayout();
    return 0;
}

const LineBox* Paragraph::LastTextLine() const {
    for (uint32_t i = lines.Count(); i-- > 0;) {
        if (lines.At(i)->kind == kLineText) return lines.At(i);
    }
    return nullptr;
}

// Takes lines off the end until one fits the box, then has PlaceLine refit that one beside an
// ellipsis. With line bottoms at 20, 40 and 60 and room for 45, the third line is deleted and the
// second is cut. The first text line is cut even if it does not fit, so some text stays. Returns
// the new content width.
double Paragraph::TruncateWithEllipsis(double limitY, const ParagraphViewport& v, MarkerContext* markers) {
    // 1. The last line that fits the box is cut (or the only line there is).
    while (LineBox* line = lines.Pop()) {
        penY -= line->advanceHeight;
        if (line->kind != kLineText) {
            delete line;
            continue;
        }
        if (limitY + line->y + line->descent <= v.availableHeight || LastTextLine() == nullptr) {
            const LineBox* before = LastTextLine();
            nextCharacter = before != nullptr ? before->End() : 0;
            const double indent = before != nullptr ? IndentAfter(EndsAtHardBreak(*before))
                                                    : (Style().hanging != 0 ? 0.0 : scale * Style().textIndent);
            // A cut first line keeps its list marker.
            LineBox* marker = line->Start() == 0 ? MakeMarker(markers) : nullptr;
            PlaceLine(line, indent, true, v, markers, marker);
            break;
        }
        delete line;
    }
    // 2.
    const LineBox* last = LastTextLine();
    nextCharacter = last != nullptr ? last->End() : 0;
    double widest = 0;
    for (uint32_t i = 0; i < lines.Count(); ++i) {
        if (lines.At(i)->kind == kLineText) widest = std::max(widest, lines.At(i)->lineWidth);
    }
    return std::max(0.0, Outer() + widest);
}

// A fixed height wins over a laid out one, and before any layout the height is guessed at 100
// characters a line. For 250 characters at size 10, the integer division gives 2 + 1 lines, so 3 *
// 10 * 1.17 = 35.1. The guess is stored and returned until contentHeight is set again.
double Paragraph::GetHeight() {
    if (fixedHeight >= 0) return scale * fixedHeight;
    if (contentHeight >= 0) return contentHeight;
    const uint32_t count = source != nullptr ? source->CharacterCount() : appendedCharacters;
    const double size = source != nullptr ? Style().FontSize() : 12;
    contentHeight = double(count / 100 + 1) * size * kEstimatedLineFactor;
    return contentHeight;
}

double Paragraph::AlignLine(double a, double b) const {
    const TextStyle& st = Style();
    const double s = lineStartX, e = lineEndX, f = st.FontSize();
    const bool rtl = st.direction == 1;
    uint32_t alignment = st.alignment;
    if (alignment == kAlignInherit) {
        alignment = inheritedAlignment == kAlignRight || inheritedAlignment == kAlignCentre ||
                            inheritedAlignment == kAlignJustify
                        ? inheritedAlignment
                        : uint32_t(kAlignLeft);
    }
    switch (alignment) {
        case kAlignStart:
        case kAlignJustify: {
            if (!rtl) return s + b;
            const bool unjustified = alignment == kAlignJustify && st.justificationMode == 1;
            return e - a - b - (unjustified ? 0.0 : 0.3 * f);
        }
        case kAlignEnd: return rtl ? s : e - a + b - 0.3 * f;
        case kAlignRight: return rtl ? e - a - b - 0.3 * f : e - a + b - 0.3 * f;
        case kAlignCentre: return rtl ? s + (e - s - a - b) * 0.5 - 0.15 * f : s + b + (e - s - a) * 0.5 - 0.15 * f;
        default: return rtl ? s : s + b;
    }
}

// Moves the finished lines sideways for a new available width instead of fitting them again; line
// breaks stay as they are. Going from 300 to 200 at font size 10 moves right-aligned lines by 3 -
// 100 = -97, while left-aligned ones stay.
void Paragraph::Realign(double n) {
    if (source == nullptr) return;
    const TextStyle& st = Style();
    const bool rtl = st.direction == 1;
    const double o = lastAvailableWidth, f = st.FontSize();
    uint32_t a = st.alignment;
    if (a == kAlignInherit) {
        a = inheritedAlignment == kAlignJustify                                           ? uint32_t(kAlignStart)
            : inheritedAlignment == kAlignRight || inheritedAlignment == kAlignCentre ? inheritedAlignment
                                                                                        : uint32_t(kAlignLeft);
    }
    bool right = false, centre = false;
    if (a == kAlignStart || a == kAlignJustify) right = rtl;
    if (a == kAlignEnd) right = !rtl;
    if (a == kAlignRight) right = true;
    if (a == kAlignCentre) centre = true;
    const double dx = centre ? 0.125 * f - 0.5 * (o - n) : right ? 0.3 * f - (o - n) : 0.0;
    if (dx != 0) {
        for (uint32_t i = 0; i < lines.Count(); ++i) lines.At(i)->x += dx;
    }
    // With the new width recorded, a Layout call at this width does not start from scratch on
    // account of it.
    lastAvailableWidth = n;
}

}  // namespace textview
