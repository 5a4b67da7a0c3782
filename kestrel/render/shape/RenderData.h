#pragma once
// A display node's render data (edges in device sub-pixels and the fills they paint with) and
// the builder the render walk asks for it: it decides whether existing data can be kept and
// otherwise turns the node's character into edges and fills for the raster context in use.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/SMATRIX.h"
#include "kestrel/platform/host/PlatformDrawingContext.h"
#include "kestrel/render/shape/Curve.h"
#include "kestrel/render/shape/FillStyle.h"
#include "kestrel/render/shape/Scale9.h"
#include "kestrel/swf/SwfRecords.h"
#include "kestrel/text/render/DeviceFace.h"

class RasterContext;
class ScriptPlayer;
class EditText;
struct CharacterDef;
struct PlacedGlyph;
struct TextLineGlyphs;
struct GlyphPaintEntry;
class DeviceTextCanvas;

namespace kshape {

class DrawCommandList;

struct RenderData {
    RenderData() = default;
    RenderData(const RenderData&) = delete;
    RenderData& operator=(const RenderData&) = delete;
    ~RenderData() { Free(); }

    // Returns the edges to their pool and deletes the fills.
    void Free();
    bool Empty() const { return !edges && !fills; }

    REdge* edges = nullptr;      // linked through `next`; handed to RasterContext::AddShape
    RFillStyle* fills = nullptr; // linked through `next`
    EdgePool* pool = nullptr;    // where `edges` came from
    bool measuredOnly = false;   // built for hit testing or measuring: fills not prepared
    // The canvas a bitmap fill of these edges shows, kept while they may be painted.
    std::shared_ptr<DeviceTextCanvas> deviceText;
};

// What one build of a node's render data takes.
struct RenderRequest {
    // The node's timeline, for the version tests that depend on it.
    static constexpr int32_t kNoTimeline = -1;
    static constexpr int32_t kTimelineWithoutMovie = 0;

    const CharacterDef* character = nullptr;
    SMATRIX matrix{0x10000, 0, 0, 0x10000, 0, 0, 0}; // twips to device sub-pixels
    ColorTransform colorTransform;                    // accumulated down the walk
    RasterContext* rasterContext = nullptr;           // fills are prepared for it (with a target)
    BitmapSource* bitmaps = nullptr;                  // pixels of bitmap fills
    const Scale9Mapper* scale9 = nullptr;             // the node's scale-9 grid for this pass
    const DrawCommandList* drawing = nullptr;         // the node's run-time drawing, if any
    EditText* textField = nullptr;                    // a text field node's field
    int32_t subPixelFactor = 4;                       // without a raster context
    int32_t timelineVersion = kNoTimeline;            // version of the node's timeline movie
    uint16_t ratio = 0;                               // morph position, 0..65535
    bool clipLayer = false;                           // the node masks the layers above it
    uint8_t pixelSnapping = 2;                        // images: 0 never, 1 always, 2 when unscaled
    bool imageSmoothing = false;                      // images: smoothed when scaled
    bool parentForcesSmoothing = false;               // bitmap fills are smoothed regardless
    bool measureOnly = false;                         // hit testing: fills made, not prepared
    bool outlineOnly = false;                         // clip fills and hit shapes: no lines
    // Reading a drawing back: every edge stays as drawn, and strokes stay centre lines carrying
    // their width instead of becoming outlines.
    bool readBack = false;
    // Reading back: the command each fill was made from (null for solid paints) and its colour.
    struct FillSource {
        const RFillStyle* fill;
        const uint32_t* command;
        uint32_t argb;
    };
    std::vector<FillSource>* fillSources = nullptr;
    // A video node's frame bitmap, which its decoder writes frames into; null when it has none.
    PixelBuffer* videoFrame = nullptr;
    // Static text whose fonts ask for the host's glyphs may draw them (the list allows device
    // text and no clip is current).
    bool deviceText = false;
    // Static text: the glyphs a text snapshot selected (one flag a glyph entry, in text order),
    // highlighted behind them in `highlightColour` (ARGB, as it is); null for none.
    const std::vector<uint8_t>* selectedGlyphs = nullptr;
    uint32_t highlightColour = 0;
    // A text-engine line's glyphs; its drawing holds their outlines. `movie` is the line's
    // scripting movie, whose version its glyphs are drawn for.
    const TextLineGlyphs* textLine = nullptr;
    const ScriptPlayer* movie = nullptr;
    // A text node's device-text canvas, reused while its size serves; null: device glyphs are
    // filled outlines.
    std::shared_ptr<DeviceTextCanvas>* deviceTextCanvas = nullptr;
    // Printing: device-font glyphs of a text field, of static text or of a text-engine line are
    // handed here instead of being built, for the page to draw them as text.
    struct DeviceGlyphs* deviceGlyphs = nullptr;
};

// Device-font glyphs of one font, size and colour, placed in the node's twips.
struct DeviceTextRun {
    std::string file; // the installed font file and the face's index in it
    int32_t faceIndex = 0;
    bool syntheticBold = false, syntheticOblique = false;
    uint32_t argb = 0;
    double sizeTwips = 0;
    // Quarter turns of each glyph about its pen (a turned run of a text-engine line).
    int32_t turns = 0;
    struct Glyph {
        uint32_t index;
        double x, y; // the pen on the baseline, twips
        uint32_t character = 0;
    };
    std::vector<Glyph> glyphs;
};

// Device-font glyphs handed out of a build: placed in twips of `space`, which maps them to the
// pass's sub-pixels (the field's matrix; static text's own matrix through the node's; a text
// line's matrix turned with the line). A text line's glyphs come as runs of the faces the text
// engine opened.
struct DeviceGlyphs {
    std::vector<PlacedGlyph> glyphs;
    std::vector<DeviceTextRun> runs;
    SMATRIX space;
};

// Appends the glyph to the last run when it shares its font file, size and colour, else to a
// new run of the file the glyph's face has.
void AddToDeviceRuns(std::vector<DeviceTextRun>* runs, const PlacedGlyph& g, const DeviceFace::HostFileInfo& file);

// The runs as the host's text renderer takes them: twips through `m` to sub-pixels, divided by
// `factor`; `draw` is handed each run.
void ForEachHostRun(const std::vector<DeviceTextRun>& runs, const SMATRIX& m, int32_t factor,
                    const std::function<void(const HostGlyphRun&)>& draw);

// The character a device font's code stands for: the codes are Shift-JIS, a single byte or a
// lead byte above its trail byte. 0 when the code stands for none.
uint32_t DeviceCodeCharacter(uint16_t code);

// What decodes the frames of an embedded video stream into the video node's frame bitmap.
class VideoFrameDecoder {
public:
    virtual ~VideoFrameDecoder() = default;
    virtual bool IsKeyFrame(const uint8_t* data, int32_t size) = 0;
    virtual void DecodeFrame(const uint8_t* data, int32_t size) = 0;
};

// The frames of a video character to decode, in order from `first` to `target` (those with
// data), so that the frame `position` (the node's ratio) selects, or the character's fixed
// frame, is shown when `last` is: the next frame goes on from the last one shown; any other
// starts from the nearest key frame at or before it. `first` is -1 when nothing is to be
// decoded.
struct VideoFrameRun {
    int32_t first = -1;
    int32_t target = -1;
};
VideoFrameRun SelectVideoFrames(const CharacterDef& video, uint32_t position, uint16_t last,
                                VideoFrameDecoder* decoder);
// Decodes that run through `decoder`; answers the frame shown afterwards (`last` when nothing
// was decoded). Once frames were decoded, the frame bitmap `frame` (when given) may be shown.
uint16_t DecodeVideoFrames(const CharacterDef& video, uint32_t position, uint16_t last, VideoFrameDecoder* decoder,
                           PixelBuffer* frame = nullptr);

enum class BuildResult : uint8_t {
    kBuilt,   // new render data was made
    kKept,    // the existing data serves this request
    kNothing, // nothing to build (kind without render data, degenerate matrix, movie not loaded)
    kError,   // the character's data is malformed: the owning movie's player was halted
};

class RenderDataBuilder {
    friend SRECT DrawingBounds(const DrawCommandList&, const SMATRIX&, int32_t);

public:
    // Edges of every node built here come from `pool`.
    explicit RenderDataBuilder(EdgePool* pool) : pool_(pool) {}

    // Builds `data` for the request unless it already holds data that serves it. Data made for
    // another raster context, or for measuring when painting is asked for, is freed first.
    BuildResult Build(RenderData& data, const RenderRequest& request);

private:
    // Shape and morph characters.
    BuildResult BuildShape(RenderData& data, const RenderRequest& request);
    // With `measure`, nothing is emitted: every fill records the area its edges cover.
    BuildResult BuildDrawing(RenderData& data, const RenderRequest& request, FillBounds* measure = nullptr);
    BuildResult BuildImage(RenderData& data, const RenderRequest& request);
    // A video node: its frame bitmap stretched over the character's bounds.
    BuildResult BuildVideo(RenderData& data, const RenderRequest& request);
    // Static text: each glyph of the records is its font's outline through the glyph's matrix,
    // filled with the record's colour.
    BuildResult BuildText(RenderData& data, const RenderRequest& request);
    // A text field: its background and border rectangles, the glyph outlines of its visible
    // lines in their formats' colours, then its underlines.
    BuildResult BuildEditText(RenderData& data, const RenderRequest& request);
    // A text-engine line: the glyphs of embedded faces as glyph bitmaps (advanced or normal
    // anti-aliasing, as their runs ask) where they are small enough, every other glyph as its
    // engine outline. Printed, the glyphs of the host's fonts are handed out as text and every
    // other glyph is its outline. kNothing when the line's faces are gone (its drawing serves
    // then).
    BuildResult BuildTextLine(RenderData& data, const RenderRequest& request);
    bool AddGlyphOutline(RenderData& data, const CharacterDef* font, uint32_t index, const SMATRIX& m,
                         RFillStyle* fill, RasterContext* rc, bool prepare, const RenderRequest& request);
    void AddDeviceGlyph(RenderData& data, const PlacedGlyph& g, const SMATRIX& m, RFillStyle* fill, int32_t version);
    // A selected glyph's highlight: its layout cell through `m` (glyph units to the pass's
    // space), filled with `fill`; nothing for a font without layout.
    void AddHighlight(RenderData& data, const CharacterDef* font, uint32_t index, const SMATRIX& m, RFillStyle* fill,
                      const RenderRequest& request);

    EdgePool* pool_;
};

// Sub-pixel colour text cannot be drawn onto the target: its pixels keep an alpha of their own
// (a transparent surface), so there is nothing opaque to blend the colour fringes onto.
bool BlocksLcdText(const RasterContext* rc);

// A glyph-list fill painting the entries (their colours through the request's colour
// transform), under one rectangle over all their boxes; nothing for no entries.
void AddGlyphEntriesFill(RenderData& data, const std::vector<GlyphPaintEntry>& entries, bool subpixel,
                         const RenderRequest& request, EdgePool* pool, int32_t version, int32_t number);

// The whole target pixels that `rect` (twips) covers through `m`, grown by `grow` pixels on
// the left and top and `growEnd` on the right and bottom, within the raster context's target.
SRECT DeviceTextPixels(const SRECT& rect, const SMATRIX& m, const RasterContext* rc, int32_t grow, int32_t growEnd);

// Draws the runs with the host's text renderer into the request's device-text canvas over
// `pixels` (a canvas of another size is replaced) and adds a rectangle over `pixels` filled
// with the canvas through the request's colour transform. False when no canvas could be had.
bool AddDeviceTextCanvas(RenderData& data, const RenderRequest& request, const SRECT& pixels,
                         const std::vector<DeviceTextRun>& runs, EdgePool* pool, int32_t number);

// The matrix collapses the shape onto a line or a point.
bool IsDegenerate(const SMATRIX& m);

// The exact bounds, in the space `m` maps to, of everything a drawing list draws (strokes and
// cubic curves included), measured by building it without emitting edges.
SRECT DrawingBounds(const DrawCommandList& list, const SMATRIX& m, int32_t factor);

// The four edges of `rect` (twips) mapped through `m`, filled with `fill` under the non-zero
// rule. With `snapToPixels`, a sub-pixel factor above 1 and an axis-aligned matrix, the corners
// are rounded outward to whole pixels.
void AddRectangleEdges(const SRECT& rect, const SMATRIX& m, RFillStyle* fill, EdgePool* pool, REdge** list,
                       int32_t version, int32_t factor, bool snapToPixels);

} // namespace kshape
