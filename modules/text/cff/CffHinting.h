#pragma once
// CFF hinting in one direction: the vertical positions of horizontal stems and alignment
// zones are fitted to the pixel grid while x is only scaled; the glyph path between the
// charstring interpreter and the outline sink maps every point through the current hint map,
// offsets segments for stem darkening and joins them again. 16.16 arithmetic throughout.
#include "modules/text/cff/GlyphOutline.h"
#include "modules/text/cff/GrowableArray.h"

namespace fontengine {

struct CffFont;
struct FontFace;

// What the glyph path takes from the scaler context for one request.
struct CffRenderParams {
    int32_t scaleX, shearX, scaleY;
    int32_t rotation[4];  // r0 r1 r2 r3, applied after hinting
    int32_t originX, originY;
    int32_t darkenX, darkenY;
    bool darken;
    bool reverseWinding;
    bool hinting;
};

struct StemHint {
    bool used;
    int32_t min;  // bottom or left
    int32_t max;  // top or right
    int32_t minDS, maxDS;
};

struct HintMask {
    static constexpr uint32_t kMaxHints = 96;
    uint8_t bytes[kMaxHints / 8];
    uint32_t bitCount;
    bool isValid;
    bool isNew;

    // All n bits set; false (error) beyond 96 stems.
    bool SetAll(uint32_t n, EngineStatus* status);
    bool Bit(uint32_t i) const { return (bytes[i / 8] & (0x80 >> (i % 8))) != 0; }
    void ClearBit(uint32_t i) { bytes[i / 8] &= uint8_t(~(0x80 >> (i % 8))); }
};

enum HintEdgeFlags : uint32_t {
    kEdgeGhostBottom = 0x1,
    kEdgeGhostTop = 0x2,
    kEdgePairBottom = 0x4,
    kEdgePairTop = 0x8,
    kEdgeLocked = 0x10,
    kEdgeSynthetic = 0x20,
};

struct HintEdge {
    uint32_t flags;  // 0 = unused
    uint32_t stemIndex;
    int32_t csCoord;
    int32_t dsCoord;
    int32_t scale;

    bool IsBottom() const { return (flags & (kEdgeGhostBottom | kEdgePairBottom)) != 0; }
    bool IsTop() const { return (flags & (kEdgeGhostTop | kEdgePairTop)) != 0; }
    bool IsPair() const { return (flags & (kEdgePairBottom | kEdgePairTop)) != 0; }
    bool IsLocked() const { return (flags & kEdgeLocked) != 0; }
};

struct BlueZone {
    int32_t csBottom, csTop, csFlat, dsFlat;
    bool isBottomZone;
};

struct BlueZones {
    static constexpr uint32_t kMaxZones = 12;
    int32_t scale;
    uint32_t count;
    bool suppressOvershoot;
    bool doEmBoxHints;
    int32_t blueScale, blueShift, blueFuzz;
    int32_t boost;
    HintEdge emBoxTopEdge, emBoxBottomEdge;
    BlueZone zones[kMaxZones];

    static void Init(BlueZones* blues, const CffFont* font, FontFace* face, const CffRenderParams& params);
    // True when a zone captured the stem: both edges moved and locked.
    static bool Capture(const BlueZones* blues, HintEdge* bottom, HintEdge* top);
};

struct HintMove {
    uint32_t edge;
    int32_t move;
};

struct HintMap {
    static constexpr uint32_t kMaxEdges = 192;
    bool hinted;
    int32_t scale;
    bool isValid;
    HintMap* initial;
    GrowableArray* hintMoves;
    uint32_t lastIndex;
    uint32_t count;
    const BlueZones* blues;
    const CffRenderParams* params;
    HintEdge edges[kMaxEdges];

    static void Init(HintMap* map, const CffRenderParams* params, const BlueZones* blues, HintMap* initial,
                     GrowableArray* hintMoves, int32_t scale);
    static void Build(HintMap* map, GrowableArray* hStems, GrowableArray* vStems, HintMask* mask, int32_t hintOrigin,
                      bool isInitial, EngineStatus* status);
    static void InsertHint(HintMap* map, HintEdge* bottom, HintEdge* top);
    static int32_t Map(HintMap* map, int32_t csY);
    // A copy that maps as the original does: its edges in use and the rest of the record.
    static void Copy(const HintMap& from, HintMap* to);
};

// Darkening of a stem in character units for an em ratio, ppem and stem width (16.16).
int32_t ComputeDarkening(int32_t emRatio, int32_t ppem, int32_t stemWidth, int32_t boldening, bool darkenOn);

struct GlyphPath {
    enum ElementKind { kLine, kCurve };

    OutlineSink* sink;
    const CffRenderParams* params;
    const BlueZones* blues;
    EngineStatus* status;
    HintMap hintMap;
    HintMap startMap;  // the map in force when the contour began
    HintMap initialMap;
    GrowableArray hintMoves;
    GrowableArray* hStems;
    GrowableArray* vStems;
    HintMask* mask;
    int32_t xOffset, yOffset;
    int32_t miterLimit;
    int32_t snapThreshold;
    bool moveIsPending, contourOpen, pathIsClosing, elemIsQueued;
    ElementKind queuedKind;
    PathPoint queued[4];
    PathPoint firstP0, firstP1;  // the contour's first element's start and first leg, offset
    PathPoint current;           // character space
    PathPoint contourStart;
    PathPoint deviceCurrent;

    static void Init(GlyphPath* path, OutlineSink* sink, const CffRenderParams* params, const BlueZones* blues,
                     GrowableArray* hStems, GrowableArray* vStems, HintMask* mask, FontEngineAllocator* allocator,
                     EngineStatus* status);
    static void MoveTo(GlyphPath* path, int32_t x, int32_t y);
    static void LineTo(GlyphPath* path, int32_t x, int32_t y);
    static void CurveTo(GlyphPath* path, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3);
    static void ClosePath(GlyphPath* path);
    static void Finish(GlyphPath* path);
    // Builds the hint map from the mask (after a new hint mask, or a counter mask's map).
    static void BuildHintMap(GlyphPath* path, HintMap* map, HintMask* mask);
};

namespace hintingstatus {
constexpr EngineStatus kTooManyStems = MakeStatus(0x74, 44, kKindCharstring);
}  // namespace hintingstatus

}  // namespace fontengine
