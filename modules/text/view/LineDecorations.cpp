/*
 * Turns the decoration spans over a line's characters into horizontal bars and paints them.
 * CollectDecorations walks the line with a table of callbacks; a cluster that lies inside a span
 * goes to AddDecorationSegment, which joins it to a touching neighbour or starts a new segment.
 * DrawDecorations later paints the stored segments and takes from shadowPass whether to paint
 * their shadows or the bars themselves. Collecting has to come first, because drawing looks at
 * segments and not at the spans of the paragraph.
 */
#include <algorithm>
#include <cmath>

#include "modules/text/layout/LineDrawing.h"
#include "modules/text/view/LineBox.h"
#include "modules/text/view/Paragraph.h"

namespace textview {

namespace {

// Rounds to the nearest pixel, halves away from zero: 3072 units are 1.5 pixels and give 2.
int32_t Pixels(int32_t units) { return int32_t(std::lround(units / kLayoutUnits)); }

struct SegmentCollector {
    // The callbacks cast the table's address back to the collector, so this has to stay the first
    // member.
    fontengine::LineDrawCallbacks table{};
    LineBox* line;
    explicit SegmentCollector(LineBox* l) : line(l) {
        table.Cluster = [](fontengine::LineDrawCallbacks* t, int32_t xLeft, int32_t, int32_t xRight, int32_t left,
                           int32_t right, int32_t, int32_t, int32_t) {
            LineBox* l = reinterpret_cast<SegmentCollector*>(t)->line;
            // The caret stops on either side are the cluster's first and one past its last character.
            const int32_t first = std::min(left, right), last = std::max(left, right);
            for (uint32_t i = 0; i < l->decorations->Count(); ++i) {
                const DecorationSpan* span = l->decorations->At(i);
                // The span must cover the whole cluster: with a span over [3, 7), the cluster [5,
                // 7) gets a bar and [2, 4) gets none. A cluster without characters is passed over.
                if (span->start <= first && last <= span->end && first < last) {
                    l->AddDecorationSegment(span, first, last, Pixels(std::min(xLeft, xRight)),
                                            Pixels(std::max(xLeft, xRight)));
                }
            }
        };
        // Runs inside the line draw no decorations of the paragraph.
        table.BeginEmbeddedRun = [](fontengine::LineDrawCallbacks*, int32_t, int32_t, int32_t, int32_t, int32_t,
                                    int32_t) {};
        table.EndEmbeddedRun = [](fontengine::LineDrawCallbacks*) {};
    }
};

}  // namespace

// Keeps a shadow offset below one pixel from rounding away: 0.3 becomes 1 and -0.3 becomes -1,
// while 0 and 1.4 pass unchanged.
double ShadowStep(double v) { return v > 0 && v < 1 ? 1.0 : v < 0 && v > -1 ? -1.0 : v; }

void LineBox::CollectDecorations() {
    // Cleared before the early return, so a line that lost its decorations keeps no old segments.
    segments.clear();
    if (decorations == nullptr || decorations->Count() == 0) return;
    SegmentCollector collector(this);
    Walk(&collector.table);
}

void LineBox::AddDecorationSegment(const DecorationSpan* span, int32_t first, int32_t last, int32_t xStart,
                                   int32_t xEnd) {
    for (DecorationSegment& s : segments) {
        if (s.span != span) continue;
        // Touching at either end counts, since clusters of right-to-left text arrive with falling
        // character indices. [0, 1) at 0..10 and [1, 2) at 10..18 become [0, 2) at 0..18.
        if (s.last == first || s.first == last) {
            s.first = std::min(s.first, first);
            s.last = std::max(s.last, last);
            s.xStart = std::min(s.xStart, xStart);
            s.xEnd = std::max(s.xEnd, xEnd);
            return;
        }
    }
    segments.push_back(DecorationSegment{span, first, last, xStart, xEnd});
}

void LineBox::DrawDecorations(const DrawTarget& target) const {
    // Under the glyphs: from the line's own origin, where its glyphs are drawn.
    const int32_t left = int32_t(std::lround(x)) - target.offsetX;
    const int32_t baseline = int32_t(std::lround(y + target.originY)) - target.offsetY;
    auto fill = [&](PixelRect r, int32_t dx, int32_t dy, uint32_t argb) {
        r = PixelRect{r.x0 + dx, r.x1 + dx, r.y0 + dy, r.y1 + dy};
        const PixelRect mapped = TransformRect(target.matrix, r);
        FillRect(mapped, Premultiply(argb), target.FirstRow(), target.RowStep(), target.clip, target.byteOrder, false);
    };
    for (const DecorationSegment& s : segments) {
        if (s.xEnd <= s.xStart) continue;
        const int32_t top = baseline + s.span->offset;
        // The rectangle's bounds are inclusive, hence the - 1: left 20 with a segment 4..10 fills
        // columns 24 to 29. A thickness of 0 still gives one row.
        const PixelRect r{left + s.xStart, left + s.xEnd - 1, top, top + std::max(1, s.span->thickness) - 1};
        if (shadowPass) {
            if (s.span->shadows == nullptr) continue;
            // Backwards, so that the first shadow of the list is painted last and ends on top.
            for (size_t k = s.span->shadows->size(); k-- > 0;) {
                const TextShadow& sh = (*s.span->shadows)[k];
                fill(r, int32_t(std::lround(ShadowStep(sh.dx * scale))), int32_t(std::lround(ShadowStep(sh.dy * scale))),
                     sh.colour | 0xFF000000u);
            }
        } else {
            fill(r, 0, 0, s.span->colour);
        }
    }
}

}  // namespace textview
