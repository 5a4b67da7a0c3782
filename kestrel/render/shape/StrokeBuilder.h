#pragma once
// Turns stroked paths into filled outlines: each segment is offset by half the line width on
// both sides, consecutive segments are joined, path ends are capped or closed, and the outline
// pieces go to an edge builder with the line's fill and the non-zero rule. Lines of one to
// three sub-pixels are drawn as two shifted copies of the path instead.
#include <cstdint>

#include "kestrel/render/shape/Curve.h"
#include "kestrel/render/shape/ShapeParser.h"

namespace kshape {

class StrokeBuilder : public StrokeSink {
public:
    // Read-back modes: 1 passes plain solid lines through with their width, 2 every line.
    static constexpr uint8_t kReadBackPlain = 1;
    static constexpr uint8_t kReadBackAll = 2;

    // `factor`: sub-pixels per pixel of the target (1 when there is none).
    void Init(int32_t contentVersion, EdgePool* pool, REdge** list, int32_t factor, uint16_t lineFlags,
              uint16_t lineMiterLimit);
    void SetLineStyle(int32_t lineWidth, RFillStyle* fill);
    void AddCurve(const SCurve& c) override;
    void EndPath() override;

    // The shape parser's view: a new path of a line style.
    void BeginPath(const ShapeLineStyle& style, int32_t lineIndex) override;

    EdgeBuilder edges;
    uint8_t thick = 0;
    int32_t width = 0;
    uint8_t started = 0;
    SPOINT firstLeft, firstPoint, firstRight;
    SPOINT lastLeft, lastPoint, lastRight;
    uint16_t flags = 0;
    uint16_t miterLimit = 0x300;
    SCurve leftCurve, rightCurve;
    SCurve prevLeftCurve, prevRightCurve;
    SCurve firstLeftCurve, firstRightCurve;
    int32_t factor = 1;
    uint8_t readBack = 0;

private:
    bool PassesThrough() const { return passThrough_; }
    bool Hinting() const { return (flags & ShapeLineStyle::kPixelHinting) != 0; }
    SCurve Snap(const SCurve& c) const;
    void Thick(const SCurve& c, int depth);
    void Thin(const SCurve& c, int depth);
    void Line(SPOINT a, SPOINT b);
    void Arc(SPOINT p, SPOINT q, SPOINT centre);
    // side: +1 for the right outline (E's end to G's start), -1 for the left (reversed).
    void Miter(const SCurve& e, const SCurve& g, SPOINT centre, int side);
    void Join(SPOINT left, SPOINT right, SPOINT centre, bool sharedPoint);
    void Cap(uint16_t style, SPOINT from, SPOINT to, SPOINT centre, bool atEnd);

    bool passThrough_ = false;
};

// Angle of v in 16.16 degrees, in (-180, 180].
int32_t VectorAngle(int64_t x, int64_t y);
// The point at radius r and angle (16.16 degrees) around the centre.
SPOINT PointAtAngle(int32_t r, int32_t angle, SPOINT centre);
// Rescales a vector to the length, keeping its direction; a zero vector stays.
SPOINT ScaleVectorToLength(SPOINT v, int32_t length);
SPOINT ScaleVectorToLength(int64_t x, int64_t y, int32_t length);

} // namespace kshape
