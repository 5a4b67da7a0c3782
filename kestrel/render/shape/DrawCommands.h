#pragma once
// The run-time drawing commands of a node (moveTo, lineTo, curves, fills, line styles from
// the scripting drawing APIs), kept as fixed-size word records in one growing buffer with the
// pen, the current line style and two running bounding rectangles. The render-data builder
// walks them into edges and fills.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/SMATRIX.h"
#include "core/SRECT.h"
#include "kestrel/render/raster/GradientRamp.h"
#include "kestrel/render/raster/PathData.h"
#include "kestrel/render/shader/ShaderInterpreter.h"

struct PixelBufferHandle;
class SObject;

namespace kshape {

struct FlattenedDrawing;

class DrawCommandList {
public:
    // The node's drawing mapped by `matrix`, then with `recurse` its children's (in display
    // order, each through its own matrix), read back as paths into `out` (DrawingReadBack.h).
    // A hidden node gives nothing, nor does its subtree; a child is read only when `mayRead`
    // (when given) lets its parent's code see it.
    using ReadFilter = std::function<bool(const SObject* parent, const SObject* child)>;
    static void Flatten(SObject* node, FlattenedDrawing* out, const SMATRIX& matrix, bool recurse,
                        const ReadFilter& mayRead = nullptr);

    enum Code : uint8_t {
        kSolidFill = 0,
        kGradientFill = 1,
        kMoveTo = 2,
        kLineTo = 3,
        kCurveTo = 4,
        kCubicTo = 5,
        kLineStyle = 6,
        kEndFill = 7,
        kBitmapFill = 8,
        kShaderFill = 9,
        kPath = 10,
        kTriangles = 11,
        kSpare = 12,
    };
    // Length in words of each code's command.
    static int32_t Words(int32_t code);
    static constexpr int32_t kFirstCapacity = 280;

    // Gradient flags: the focal ratio x 255 in 9 bits, interpolation and spread.
    static constexpr uint32_t kFocalMask = 0x1FF;
    static constexpr uint32_t kLinearRgb = 0x200;
    static constexpr uint32_t kSpreadReflect = 0x800;
    static constexpr uint32_t kSpreadRepeat = 0x1000;

    struct Gradient {
        SMATRIX matrix{};      // gradient square to twips
        GradientRecord record; // colours carry their alpha
    };
    // A bitmap fill's bitmap, shared with its bitmap-data object (one counted reference held
    // here), and the matrix from bitmap pixels to twips.
    struct BitmapRef {
        SMATRIX matrix{};
        PixelBufferHandle* bitmap = nullptr;
    };

    // A decoded pixel shader with the table of its bound inputs, shared by every list that
    // fills with it (and by their copies).
    struct ShaderSource {
        std::vector<ShaderInstruction> program;
        ShaderInputEntry inputs[kShaderSlots] = {};
    };
    // A shader fill's shader, the matrix from shader space to twips, and the interpreter set
    // it paints with: made on the first build of render data and kept until the list clears.
    struct ShaderRef {
        SMATRIX matrix{};
        std::shared_ptr<const ShaderSource> shader;
        ShaderInterpreter* job = nullptr;
    };

    // Winding of a path command and culling of a triangles command.
    enum Winding : int32_t { kEvenOdd = 0, kNonZero = 1 };
    // Positive culls triangles whose device corners run clockwise on screen (y down), negative
    // the others.
    enum Culling : int32_t { kCullNone = 0, kCullPositive = 1, kCullNegative = 2 };

    // `version`: the file version of the node's timeline movie (0 when the timeline has none,
    // 43 without a timeline); bounds follow its rules.
    explicit DrawCommandList(int32_t version = 43) : version_(version) {}
    int32_t Version() const { return version_; }
    // The owner's timeline can change between calls; what follows is bounded by the new rules.
    void SetVersion(int32_t version) { version_ = version; }
    // The owner node's collector: the memory of the paths and meshes drawn from now on is
    // booked with it (a record keeps the collector it was made with).
    void SetCollector(corvex::GC* collector) { collector_ = collector; }
    ~DrawCommandList();
    DrawCommandList(const DrawCommandList&) = delete;
    DrawCommandList& operator=(const DrawCommandList&) = delete;

    // The drawing API's appenders; coordinates in twips.
    void SolidFill(uint32_t rgb, bool noFill, double alphaPercent);
    // False (nothing appended) for a ratio above 255; more than 16 entries keep the first 16.
    bool GradientFill(bool linear, int32_t count, const int32_t* ratios, const double* alphaPercents,
                      const uint32_t* colours, const SMATRIX& matrix, bool avm1, uint32_t gradientFlags,
                      bool lineFill);
    void MoveTo(int32_t x, int32_t y, bool hidden = false);
    void LineTo(int32_t x, int32_t y, bool pen = true);
    void CurveTo(int32_t cx, int32_t cy, int32_t ax, int32_t ay);
    void CubicCurveTo(int32_t c1x, int32_t c1y, int32_t c2x, int32_t c2y, int32_t ax, int32_t ay);
    // Thickness in pixels (clamped to 0..255); the miter limit (8.8) counts only with a miter join.
    void LineStyle(int32_t thickness, uint32_t rgb, bool noLine, uint16_t lineFlags, double alphaPercent,
                   uint16_t miter);
    void EndFill();
    // The current fill over the rectangle from the origin to (width, height) twips, ended
    // (how a bitmap shows through its fill).
    void FillRectFromOrigin(int32_t width, int32_t height);
    // A bitmap fill (of the current line with `lineFill`); `matrix` maps bitmap pixels to twips.
    // The list keeps its own reference to the bitmap; a handle whose bitmap is gone appends
    // nothing.
    void BitmapFill(PixelBufferHandle* bitmap, const SMATRIX& matrix, bool repeat, bool smooth, bool lineFill);
    // Something the bitmap of a fill needs alive (a script's hold on its bitmap data), kept
    // until the list is cleared or goes.
    class KeptAlive {
    public:
        virtual ~KeptAlive() = default;
        // What a copy of the list (for another node) keeps instead; null for nothing.
        virtual std::shared_ptr<KeptAlive> ForCopy() const { return nullptr; }
    };
    void KeepAlive(std::shared_ptr<KeptAlive> owner) { keptAlive_.push_back(std::move(owner)); }
    // A shader fill (of the current line with `lineFill`); `matrix` maps shader space to twips.
    // Nothing is appended without a shader.
    void ShaderFill(std::shared_ptr<const ShaderSource> shader, const SMATRIX& matrix, bool lineFill);
    // A whole path: `commands` (PathCommand codes) over `coords` (x, y pairs in pixels).
    // Nothing happens without a command or with fewer than two coordinates.
    void DrawPath(const int32_t* commands, int32_t commandCount, const double* coords, int32_t coordCount,
                  int32_t winding);
    // A triangle mesh over `vertices` (x, y pairs in pixels): `indices` three per triangle, or
    // null for consecutive vertex triples; `uvt` texture coordinates (u, v or u, v, t per
    // vertex) or null.
    void DrawTriangles(const double* vertices, int32_t vertexCount, const int32_t* indices, int32_t indexCount,
                       const double* uvt, int32_t uvtCount, int32_t culling);

    void Clear();
    // Lets go of the command buffer a cleared list kept for commands that never came.
    void ReleaseStorage();
    // A list for another node (of `version`) with the same commands, bounds and line state.
    std::unique_ptr<DrawCommandList> Copy(int32_t version) const;

    // Walking: the words of each command in order.
    template <typename F>
    void ForEach(F&& f) const
    {
        int32_t at = 0;
        for (int32_t i = 0; i < count; ++i) {
            const uint32_t* c = buffer_.get() + at;
            f(c);
            at += int32_t(c[0] >> 8 & 0xFF);
        }
    }
    const Gradient* GradientOf(const uint32_t* command) const;
    const BitmapRef* BitmapOf(const uint32_t* command) const;
    const ShaderRef* ShaderOf(const uint32_t* command) const;
    // The interpreter set of a shader fill command, made on first use; null for a program the
    // interpreter refuses (asked again next time) or a command without its shader.
    ShaderInterpreter* ShaderJobOf(const uint32_t* command) const;
    // The shared arrays of path and triangles commands; null before the first of them.
    const PathData* Paths() const { return paths_.get(); }
    int32_t CapacityWords() const { return capacity_; }

    int32_t count = 0;
    SRECT strokeBounds;
    SRECT edgeBounds;
    int32_t penX = 0, penY = 0;
    int32_t lineWidth = 0;
    int32_t miterLimit = 0;
    int32_t maxMiterLimit = 0;
    bool boundsStale = false;
    // The bounds DrawingBounds measured last, with the matrix and sub-pixel factor they were
    // measured under; any change of the drawing forgets them.
    struct MeasuredBounds {
        SMATRIX matrix{};
        int32_t factor = 0;
        SRECT bounds;
        bool valid = false;
    };
    mutable MeasuredBounds lastMeasured;
    bool hasNonScalingStroke = false;
    bool hasScalingStroke = false;
    // For a list that shows one bitmap at one texel a pixel (a script's Bitmap): 0 it is drawn
    // where it falls, 1 its place is snapped to whole pixels, 2 snapped while it is unscaled and
    // unturned. Drawings keep 0.
    uint8_t pixelSnapping = 0;
    // Called on every append and clear: the owning node marks itself changed and drops its
    // render data.
    std::function<void()> onChange;

    // Field access of one command.
    static uint8_t Byte(const uint32_t* c, int32_t offset) { return uint8_t(c[offset / 4] >> (offset % 4 * 8)); }
    static uint16_t Half(const uint32_t* c, int32_t offset) { return uint16_t(c[offset / 4] >> (offset % 4 * 8)); }
    static int32_t Int(const uint32_t* c, int32_t offset) { return int32_t(c[offset / 4]); }

private:
    uint32_t* Append(int32_t code);
    // A fill command (bitmap or shader) with its line-fill flag and the index of its owned data.
    uint32_t* AppendPaint(int32_t code, bool lineFill, size_t owned);
    void Changed();
    void AddSegmentBounds(const SRECT& tight, const SRECT& loose);
    int32_t HalfStroke() const;
    void ReleaseOwned();
    PathData& EnsurePaths();
    void AppendPath(const PathRange& range, int32_t winding, bool continuation);
    void AppendTriangles(const int32_t fields[7]);

    int32_t version_;
    corvex::GC* collector_ = nullptr;
    std::unique_ptr<uint32_t[]> buffer_;
    int32_t capacity_ = 0; // words
    int32_t used_ = 0;     // words
    int32_t lastAt_ = 0;   // word index of the last command
    std::vector<Gradient> gradients_; // owned data of gradient commands, by index
    std::vector<BitmapRef> bitmaps_;  // owned data of bitmap fill commands, by index
    std::vector<std::shared_ptr<KeptAlive>> keptAlive_;
    mutable std::vector<ShaderRef> shaders_; // owned data of shader fill commands, by index
    std::unique_ptr<PathData> paths_;
};

// The bounds of a cubic from its end points and the extremes where its derivative vanishes.
void CubicBounds(const float p[4][2], float out[4]); // xmin, xmax, ymin, ymax

} // namespace kshape
