/*
 * Walks a style tree in order, appends and formats its content, and turns text decorations into
 * positioned spans. BuildContent opens a span before a node's content and closes it afterwards,
 * recursing through containers in between. CloseDecoration measures a span from the fonts and
 * sizes in the glyph store, so it has to run after the content has been formatted. Spans are
 * bounded by character indices, which RecordAt converts to store positions. openDecorations holds
 * the spans of the nodes being visited, and closedDecorations receives the finished ones.
 */
#include <algorithm>
#include <cmath>

#include "modules/text/engine/FontFace.h"
#include "modules/text/layout/GlyphStore.h"
#include "modules/text/layout/LayoutMetrics.h"
#include "modules/text/view/Paragraph.h"
#include "modules/text/view/ParagraphFonts.h"
#include "modules/text/view/StyleNode.h"

namespace textview {

namespace {


// The first record of the store at or after a character index of the paragraph's text.
int32_t RecordAt(const fontengine::GlyphStore* s, int32_t character) {
    // Character indices count UTF-16 units and need not equal record positions, hence the search
    // by source index. An end equal to the whole text matches no record and gives the count.
    for (int32_t i = 0; i < s->count; ++i) {
        const uint32_t source = s->clusters[fontengine::StoredIndex(s, i)].source & fontengine::kSourceIndexMask;
        if (int32_t(source) >= character) return i;
    }
    return s->count;
}

// Halves go away from zero on both sides: 2.5 gives 3 and -2.5 gives -3.
int32_t RoundAway(double v) { return int32_t(std::lround(v)); }

}  // namespace

// Takes ownership of the span: it is either handed to closedDecorations or deleted, so the caller
// must not use it afterwards. An empty range, or one without a text record that has a font, leaves
// no decoration.
void Paragraph::CloseDecoration(DecorationSpan* span, int32_t end, uint32_t verticalPosition) {
    // 1.
    int32_t size = 0;
    void* found = nullptr;
    if (span->start < end && store != nullptr) {
        span->end = end;
        MaxFontInRange(store, RecordAt(store, span->start), RecordAt(store, end), &size, &found);
    }
    auto* font = static_cast<fontengine::FontFace*>(found);
    if (font == nullptr) {
        delete span;
        return;
    }
    // 2. Position above the baseline and thickness at that size.
    fontengine::EngineStatus status = 0;
    int32_t position = 0, thickness = 0;
    if (span->kind == kDecorationUnderline) fontengine::UnderlineAtSize(&status, font, size, &position, &thickness);
    if (span->kind == kDecorationOverline) fontengine::OverlineAtSize(&status, font, size, &position, &thickness);
    if (span->kind == kDecorationLineThrough) fontengine::StrikeoutAtSize(&status, font, size, &position, &thickness);
    // At least one pixel, so that a thin line at a small size doesn't round away to nothing.
    span->thickness = std::max(1, RoundAway(thickness / kLayoutUnits));
    // 3. Sub- and superscripts move it with their text.
    double shift = 0;
    const double pixels = size / kLayoutUnits;
    const double em = double(fontengine::GetUnitsPerEm(&status, font));
    // The size read from the store is already the reduced one of the script, the same size
    // FormatRange bases the text's shift on. With yOffset 140, em 1000 and 20 pixels, a subscript
    // moves down 2.8.
    if (em > 0 && verticalPosition == 1) shift = fontengine::GetSubscriptMetrics(&status, font).yOffset / em * pixels;
    if (em > 0 && verticalPosition == 2) shift = -fontengine::GetSuperscriptMetrics(&status, font).yOffset / em * pixels;
    span->offset = RoundAway(shift - position / kLayoutUnits);
    // 4.
    if (!closedDecorations.Append(span)) delete span;
}

// On return *last is the latest node that added records; the caller keeps it across siblings so
// that ApplyFormat knows whether text came before.
int32_t Paragraph::BuildContent(const StyleNode* node, const StyleNode** last) {
    // 1. The node's own decoration, or for a container or group its nearest ancestor's.
    const int32_t start = int32_t(appendedCharacters);
    const StyleNode* source = nullptr;
    if (node->style.decoration != kDecorationNone) {
        source = node;
    } else if (node->kind == kNodeContainer || node->kind == kNodeInlineGroupB) {
        for (const StyleNode* a = node->parent; a != nullptr && source == nullptr; a = a->parent)
            if (a->style.decoration != kDecorationNone) source = a;
    }
    // 2. A span opens unless one of its kind is open already.
    DecorationSpan* own = nullptr;
    if (source != nullptr) {
        bool open = false;
        for (uint32_t i = 0; i < openDecorations.Count(); ++i) open |= openDecorations.At(i)->kind == source->style.decoration;
        if (!open) {
            // The span keeps the address of the source style's shadows, so the node has to outlive
            // it.
            own = new DecorationSpan{source->style.decoration, source->style.textColour, &source->style.shadows, start,
                                     start, 0, 1};
            if (!openDecorations.Append(own)) {
                delete own;
                own = nullptr;
            }
        }
    }
    // 3. The content.
    int32_t result = 0;
    // Appending only adds records at the end, so the counts before and after bound exactly the
    // node's own records. The store may not exist until the first append, which counts as 0.
    const int32_t first = store != nullptr ? store->count : 0;
    if (node->kind == kNodeLineBreak || node->kind == kNodeTextSpan) {
        result = node->kind == kNodeLineBreak ? AppendLineBreak()
                                              : AppendText(*static_cast<const TextSpanNode*>(node));
        const int32_t end = store != nullptr ? store->count : 0;
        if (result == 0 && end > first) {
            result = ApplyFormat(first, end, node->style, *last != nullptr);
            *last = node;
        }
    } else if (node->kind == kNodeInlineGroup || node->kind == kNodeContainer || node->kind == kNodeInlineGroupB) {
        const auto* container = const_cast<StyleNode*>(node)->AsContainer();
        // A failure stops the siblings but not this call: the steps below still run, so that spans
        // opened here get closed.
        for (uint32_t i = 0; container != nullptr && i < container->ChildCount() && result == 0; ++i)
            result = BuildContent(container->ChildAt(i), last);
    }
    // 4. A sub- or superscript splits the spans open around it.
    const int32_t now = int32_t(appendedCharacters);
    const uint32_t vertical = node->style.verticalPosition;
    if (vertical == 1 || vertical == 2) {
        for (uint32_t i = 0; i < openDecorations.Count(); ++i) {
            DecorationSpan* span = openDecorations.At(i);
            if (span == own) {
                openDecorations.RemovePointerAt(i);
                CloseDecoration(span, now, vertical);
                own = nullptr;
                break;
            }
            // Copies are closed because CloseDecoration consumes its argument and the open span
            // must live on. For an underline open from 0 and a subscript over 5 to 7, the pieces
            // are 0 to 5 unshifted and 5 to 7 shifted, and the span goes on from 7. If it had
            // started at 5, the empty first piece is dropped.
            CloseDecoration(new DecorationSpan(*span), start, 0);
            auto* middle = new DecorationSpan(*span);
            middle->start = start;
            CloseDecoration(middle, now, vertical);
            span->start = now;
        }
    }
    // 5.
    if (own != nullptr && openDecorations.Count() > 0 && openDecorations.At(openDecorations.Count() - 1) == own) {
        openDecorations.Pop();
        CloseDecoration(own, now, 0);
    }
    return result;
}

}  // namespace textview
