#pragma once
// One line of a paragraph (also a list marker or an ellipsis): where it stands, its metrics,
// and what it draws from: a range of the paragraph's glyph store, or a drawing recording of
// its own. The decoration spans it draws are the paragraph's.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "modules/text/view/PointerArray.h"
#include "modules/text/view/TextStyle.h"

#include "modules/text/view/ViewPixels.h"

namespace fontengine {
struct DrawRecording;
struct GlyphStore;
struct LineDrawCallbacks;
}  // namespace fontengine

namespace textview {

class LayoutDumpWriter;
class LayoutSupport;

enum DecorationKind : uint32_t {
    kDecorationNone = 0,
    kDecorationUnderline = 1,
    kDecorationOverline = 2,
    kDecorationLineThrough = 3,
};

struct DecorationSpan {
    uint32_t kind = kDecorationNone;
    uint32_t colour = 0;
    const std::vector<TextShadow>* shadows = nullptr;  // the style's, not owned
    int32_t start = 0, end = 0;                        // character indexes
    int32_t offset = 0;     // whole pixels below the baseline (negative: above)
    int32_t thickness = 1;  // whole pixels
};

// The part of a decoration span a line draws: its clusters' characters [first, last) and
// their extent in whole pixels from the line's origin.
struct DecorationSegment {
    const DecorationSpan* span;
    int32_t first, last;
    int32_t xStart, xEnd;
};

// Where lines draw: a 32-bit premultiplied buffer, the pixel offsets subtracted from every
// position (the scrolls), the paragraph's origin, the matrix to the buffer, the clip and the
// byte order.
struct DrawTarget {
    uint8_t* pixels = nullptr;
    int32_t stride = 0, width = 0, height = 0;
    int32_t offsetX = 0, offsetY = 0;
    double originX = 0, originY = 0;
    ViewTransform matrix;
    PixelRect clip = kNoPixels;
    uint32_t byteOrder = 0;
    bool flipped = false;  // rows run bottom-up: position y is row height - y

    // Where drawing's row 0 is and how far the next row lies: a flipped buffer is walked
    // from its last row backwards, so every position keeps its meaning.
    uint8_t* FirstRow() const { return flipped && height > 0 ? pixels + std::ptrdiff_t(height - 1) * stride : pixels; }
    int32_t RowStep() const { return flipped ? -stride : stride; }
};

// A shadow's offset in pixels: one under a pixel either way moves a whole pixel.
double ShadowStep(double offset);

enum LineKind : uint32_t {
    kLineText = 0,
    kLineListMarker = 1,
    kLineEllipsis = 2,
};

class LineBox {
public:
    virtual ~LineBox() = default;
    LineBox(const LineBox&) = delete;
    LineBox& operator=(const LineBox&) = delete;
    virtual bool IsRange() const { return false; }

    LayoutSupport* support;  // not owned
    uint32_t rotation = 0;   // quarter turns: 1 = 270 degrees, 2 = 180, 3 = 90
    // Line fitting's record: start and end (where the next line starts) positions of the
    // paragraph's glyph store; the width in 21.11 and the end of the measured text (before
    // trailing white space); the natural width and whether the line holds a tab.
    uint64_t breakRecord[3] = {0, 0, 0};
    uint32_t glyphCounts[2] = {0, 0};
    uint32_t measuredCount = 0;
    double x = 0, y = 0;  // the origin in the paragraph; y is the baseline
    double ascent = 0, descent = 0, advanceHeight = 0, lineWidth = 0;
    double indent = 0;
    const PointerArray<DecorationSpan>* decorations = nullptr;  // the paragraph's
    std::vector<DecorationSegment> segments;
    double scale = 1.0;
    uint32_t kind = kLineText;
    uint8_t shadowPass = 0;
    uint8_t useGlyphCache = 1;

    int32_t Start() const { return int32_t(uint32_t(breakRecord[0])); }
    int32_t End() const { return int32_t(uint32_t(breakRecord[0] >> 32)); }
    int32_t WidthUnits() const { return int32_t(uint32_t(breakRecord[1])); }
    int32_t FittedEnd() const { return int32_t(uint32_t(breakRecord[1] >> 32)); }
    void SetBreak(int32_t start, int32_t end, int32_t width, int32_t fittedEnd, int32_t naturalWidth, int32_t tabs);
    // Its shadows (of glyphs and decorations), then its decorations and glyphs.
    void Draw(const DrawTarget& target);
    // The segments of the paragraph's decoration spans its clusters lie in, made again.
    void CollectDecorations();
    // Extends the span's segment that ends where this one starts (or starts where it ends).
    void AddDecorationSegment(const DecorationSpan* span, int32_t first, int32_t last, int32_t xStart, int32_t xEnd);
    void DrawDecorations(const DrawTarget& target) const;
    // Its line element, the paragraph standing at y in the view.
    void Dump(LayoutDumpWriter* writer, double y) const;
    // Delivers its glyphs, in visual order, to the callbacks.
    virtual void Walk(fontengine::LineDrawCallbacks* callbacks) const = 0;

protected:
    explicit LineBox(LayoutSupport* owner) : support(owner) {}
};

// Draws run runIndex of the paragraph's glyph store.
class RangeLine final : public LineBox {
public:
    RangeLine(LayoutSupport* owner, fontengine::GlyphStore* glyphs, int32_t run)
        : LineBox(owner), store(glyphs), runIndex(run) {}
    bool IsRange() const override { return true; }
    void Walk(fontengine::LineDrawCallbacks* callbacks) const override;

    fontengine::GlyphStore* store;  // the paragraph's
    int32_t runIndex;
};

// Replays a recording of its own.
class RunLine final : public LineBox {
public:
    RunLine(LayoutSupport* owner, fontengine::DrawRecording* drawing) : LineBox(owner), recording(drawing) {}
    ~RunLine() override;
    // Takes the new recording; the old one is freed.
    void Reinitialise(fontengine::DrawRecording* drawing);
    void Walk(fontengine::LineDrawCallbacks* callbacks) const override;

    fontengine::DrawRecording* recording;  // owned
};

}  // namespace textview
