#pragma once
// Reads a shape character's records (kept as raw bytes in the dictionary) into fill records
// and edges in device sub-pixels. Filled regions go to an edge builder; stroked paths go to
// a stroke sink, which turns them into outline edges of the line's fill.
#include <cstdint>
#include <vector>

#include "core/SMATRIX.h"
#include "kestrel/render/shape/Curve.h"
#include "kestrel/render/shape/FillStyle.h"
#include "kestrel/render/shape/Scale9.h"
#include "kestrel/swf/SParser.h"
#include "kestrel/swf/SwfRecords.h"

class ScriptPlayer;

namespace kshape {

struct ShapeLineStyle {
    RFillStyle* fill = nullptr; // null: the line is not drawn
    uint16_t width = 0;         // device sub-pixels
    uint16_t miterLimit = 0;    // 8.8
    uint16_t flags = 0;         // the extended line style's flag word

    // The extended line style's flag word.
    static constexpr uint16_t kPixelHinting = 0x01;
    static constexpr uint16_t kNoVScale = 0x02;
    static constexpr uint16_t kNoHScale = 0x04;
    static constexpr uint16_t kHasFill = 0x08;
    static constexpr uint16_t kJoinMask = 0x30;
    static constexpr uint16_t kJoinRound = 0x00;
    static constexpr uint16_t kJoinBevel = 0x10;
    static constexpr uint16_t kJoinMiter = 0x20;
    static constexpr uint16_t kJoinNone = 0x30;
    static constexpr uint16_t kStartCapMask = 0xC0;
    static constexpr uint16_t kStartCapNone = 0x40;
    static constexpr uint16_t kStartCapSquare = 0x80;
    static constexpr uint16_t kEndCapMask = 0x300;
    static constexpr uint16_t kEndCapNone = 0x100;
    static constexpr uint16_t kEndCapSquare = 0x200;
    static constexpr uint16_t kNoClose = 0x400;
};

// One edge as read, in device sub-pixels; a straight edge carries the midpoint of its ends as
// control point.
using ShapeCurve = SCurve;

// Receives the stroked paths of a shape, one path per run of edges under one line style.
class StrokeSink {
public:
    virtual ~StrokeSink() = default;
    virtual void BeginPath(const ShapeLineStyle& style, int32_t lineIndex) = 0;
    virtual void AddCurve(const ShapeCurve& curve) = 0;
    virtual void EndPath() = 0;
};

class ShapeParser {
public:
    static constexpr int kMaskNewStyles = 0x10;
    static constexpr int kMaskLineStyle = 0x08;
    static constexpr int kMaskFillStyle1 = 0x04;
    static constexpr int kMaskFillStyle0 = 0x02;
    static constexpr int kMaskMoveTo = 0x01;
    static constexpr int kEndOfShape = 0x80;

    ShapeParser() = default;
    ShapeParser(const ShapeParser&) = delete;
    ShapeParser& operator=(const ShapeParser&) = delete;
    ~ShapeParser() { Release(); }

    // A start outside a bounded length sets the error flag at once.
    void Init(ScriptPlayer* owner, const uint8_t* data, int32_t start, int32_t length, const SMATRIX& m);
    void Release();

    bool ReadStyles();
    void ReadFillStyle(RFillStyle* f);
    // 0 for an edge written to `out`, the style-change mask, or kEndOfShape.
    // With `scale9` set and `out9` given, the edge is also written mapped through the grid.
    int ReadRecord(ShapeCurve& out, ShapeCurve* out9 = nullptr);
    void BuildEdges(bool readStyles, bool noLines);

    // Morph shapes: both style arrays interpolated at `ratio`; every style record must start
    // before `endEdges` (the position of the end shape).
    bool ReadMorphStyles(int32_t endEdges);
    void ReadMorphFillStyle(RFillStyle* f);
    // The build loop of a morph character: start and end edges read in step and interpolated.
    void BuildMorphEdges(bool noLines);
    void UseMaskStyles(bool replaceFills);
    // The styles a build draws with: without lines for outlines only, as masks for a clip layer.
    void UseBuildStyles(bool noLines);

    bool Error() const { return reader.eof; }
    // Sub-pixels per pixel: the raster context's, else `subPixelFactor`.
    int32_t Factor() const;

    // Computes the device matrix of a gradient or bitmap fill and, with `prepareNow`, prepares
    // the fill for `rasterContext`. Nothing happens without a raster context. `stretch` is a
    // scale-9 stretch (or null), applied after the device matrix with `stretchAfter`.
    void PrepareFill(RFillStyle* f, bool prepareNow, const Affine* stretch = nullptr, bool stretchAfter = false);

    SParser reader;
    ScriptPlayer* movie = nullptr;
    RasterContext* rasterContext = nullptr; // fills are prepared for it; null: not prepared
    BitmapSource* bitmaps = nullptr;        // pixels of bitmap fills; null: bitmap fills draw red
    uint8_t prepareFills = 1;
    FillBounds fillBounds;
    RFillStyle* ownFills = nullptr;
    RFillStyle** fillList = &ownFills;
    SMATRIX matrix{0x10000, 0, 0, 0x10000, 0, 0, 0};
    ColorTransform colorTransform;
    int32_t ratio = 0;
    int32_t styleBase = 0;
    int32_t lineCount = 0;
    int32_t fillCount = 0;
    std::vector<RFillStyle*> fills{nullptr};
    std::vector<ShapeLineStyle> lines{ShapeLineStyle{}};
    int fillBits = 0;
    int lineBits = 0;
    uint8_t rgba = 0;
    uint8_t smoothBitmaps = 0;
    uint8_t tolerant = 0;
    uint8_t lineStyleKind = 0; // 0 plain line styles, 2 extended ones
    int32_t lineIndex = 0, fill0Index = 0, fill1Index = 0;
    SPOINT pen;       // twips
    SPOINT devicePen; // device sub-pixels
    const Scale9Mapper* scale9 = nullptr; // the node's scale-9 grid, or null
    SPOINT scale9Pen{SRECT::kEmptyCoord, SRECT::kEmptyCoord}; // the pen through `scale9`
    uint8_t nonZeroWinding = 0;
    // Sub-pixels per pixel without a raster context; device widths of non-scaling lines use it.
    int32_t subPixelFactor = 4;

    // Where BuildEdges puts its output.
    int32_t version = 0; // content version the edge builder follows
    // The version of the content the player runs (its root movie's), which decides how morph
    // fills interpolate their matrices; 0: `version`.
    int32_t activeVersion = 0;
    EdgePool* edgePool = nullptr;
    REdge** edgeList = nullptr;
    bool unsplitEdges = false;
    StrokeSink* strokes = nullptr;
    bool clipLayer = false; // the node masks the layers above it

private:
    RFillStyle* maskFill_ = nullptr; // the clip layer's one mask fill, once made
    // Prepares the fills again for the scale-9 stretch of the areas they cover.
    void StretchFills(bool shapeSpace);
    int32_t ReadCount(int32_t atLeast);
    RFillStyle* NewFill(int32_t number);
    void ReadLineStyle(ShapeLineStyle& l, RFillStyle* f);
    uint16_t DeviceWidth(uint16_t twips, uint16_t flags) const;
    void CheckEnd();
};

// The device length of a line width: the vector (w, w) through the matrix's linear part.
int32_t ScaleLength(const SMATRIX& m, int32_t length);
// The device width of a line of `twips` by its scale mode (flag 0x4 no horizontal scaling, 0x2
// no vertical scaling): scaled lines by the matrix, others by one axis of it or, with both
// flags, by the sub-pixel factor alone; non-scaling widths are at least 1.
int32_t DeviceLineWidth(const SMATRIX& m, int32_t factor, int32_t twips, uint16_t flags);

} // namespace kshape
