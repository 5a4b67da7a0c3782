#pragma once
// One paint source of the rasterizer with its type's data and three paint
// procedures: paintRun writes fully covered pixels into the target row,
// blendRun composites a run over a run buffer, samplePixel computes one
// pixel's colour into `colour`.
#include <algorithm>
#include <atomic>
#include <cstdint>

#include "core/SMATRIX.h"
#include "kestrel/render/raster/GradientRamp.h"
#include "kestrel/render/raster/RunPixel.h"
#include "kestrel/render/raster/SpanProcs.h"

class RasterContext;
class PixelBuffer;
struct PixelBufferHandle;
struct LayerDescriptor;

using PaintRunProc = void (*)(RFillStyle* fill, int32_t x0, int32_t x1, uint8_t forceOpaque);
using BlendRunProc = void (*)(RFillStyle* fill, int32_t x0, int32_t x1, RunPixel* run);
using SamplePixelProc = void (*)(RFillStyle* fill, int32_t x);

enum RFillType : uint8_t {
    kFillSolid = 0,
    kFillBitmap = 1,
    kFillGradient = 2,
    kFillGlyphLcd = 3,
    kFillGlyphGrey = 4,
    kFillNone = 5,
    kFillMappedBitmap = 6,
    kFillShader = 7,
    kFillErase = 8,
};

// compositeMode values below the blend modes.
enum : uint8_t { kCompositeOpaque = 0, kCompositeOver = 1 };

// Marks the end of a clip chain; 0 means no chain.
inline RFillStyle* const kClipChainEnd = reinterpret_cast<RFillStyle*>(uintptr_t(1));
inline bool IsClipFill(const RFillStyle* p) { return reinterpret_cast<uintptr_t>(p) > 1; }

// Band-copy slots of a fill: one per band a paint can post.
constexpr int32_t kMaxBandSlots = 15;

constexpr uint32_t kNoPixelKey = 0x80008000u;
constexpr uint8_t kFlagPrepared = 0x80;

struct SolidFillData {
    uint32_t packed = 0;  // premultiplied ARGB
};

// Bitmap fill codes of the file format.
enum : uint8_t { kBitmapRepeatSmooth = 0x40, kBitmapClipSmooth = 0x41, kBitmapRepeatHard = 0x42, kBitmapClipHard = 0x43 };
// Bits of `sampling`.
enum : uint8_t { kSampleBilinear = 1, kSampleCentreOffsets = 2, kSampleHighQualityMin = 4 };

struct BitmapFillData {
    uint8_t fillCode = 0;
    uint8_t sampling = 0;
    uint8_t mipLevel = 0;
    PixelBuffer* bitmap = nullptr;
    SMATRIX matrix{};
    DeviceMatrix device;  // device pixel to bitmap, written before Prepare
    // While prepared: a count on the shared reference of the buffer whose pixels are locked,
    // so that the buffer outlives its owner's release until the fill lets go of it.
    PixelBufferHandle* held = nullptr;
    ColourTransform transform;
    ColourTransformTable* table = nullptr;
    SamplerProc sampler = nullptr;
    DirectSamplerProc directSampler = nullptr;
    // The bitmap is a video frame, whose pixels its producer gives.
    uint8_t videoFrame = 0;
    BitmapSampler block;
};

// A bitmap sampled through a projective mapping: target pixel (X, Y) maps
// to (U, V, W) = (X u0 + Y u1 + u2, X v0 + Y v1 + v2, X w0 + Y w1 + w2) and
// the bitmap is read at (U / W, V / W).
struct MappedBitmapFillData {
    uint8_t fillCode = 0;
    uint8_t sampling = 0;
    PixelBuffer* bitmap = nullptr;
    PixelBufferHandle* held = nullptr;  // as in BitmapFillData
    ColourTransform transform;
    ColourTransformTable* table = nullptr;
    SamplerProc sampler = nullptr;
    BitmapSampler block;
    float mapping[9] = {0, 0, 0, 0, 0, 0, 0, 0, 1};
    // Clamped mode: U / W, V / W are 16.16 texels limited to LU, LV.
    // Wrapped mode (both limits below 32767): 65536 spans the bitmap once.
    int32_t limitU = 0, limitV = 0;
    float offsetX = 0, offsetY = 0;
};

enum GradientKind : int32_t { kGradientLinear = 16, kGradientRadial = 18, kGradientFocal = 19 };
enum : uint16_t { kSpreadPad = 0, kSpreadReflect = 4, kSpreadRepeat = 8, kSpreadMask = 0xC };

struct GradientFillData {
    int32_t kind = kGradientLinear;
    SMATRIX matrix{};
    DeviceMatrix device;  // device (x * 256, y * 256) to gradient square +-2^22
    GradientRecord record;
    const uint32_t* ramp = nullptr;  // 257 entries, a reference into a GradientRampCache while prepared
    float* rampFloat = nullptr;  // 257 x (r, g, b, a), owned while prepared
    uint16_t gradientBits = 0;
    int16_t focalRatio = 0;
};

class ShaderInterpreter;

// A fill computed per pixel by a pixel shader on the CPU. The job belongs to
// whoever set the fill; a band copy holds its band's instance of it.
struct ShaderFillData {
    SMATRIX matrix{};  // shader space to shape space
    DeviceMatrix device;  // device pixel (16.16) to shader space, written before Prepare
    ColourTransform transform;
    ColourTransformTable* table = nullptr;
    int32_t uOffset = 0, vOffset = 0;  // 16.16, set by preparation
    ShaderInterpreter* job = nullptr;
};

class RFillStyle {
public:
    explicit RFillStyle(bool withoutBandCopies = false);
    virtual ~RFillStyle();
    RFillStyle(const RFillStyle&) = delete;
    RFillStyle& operator=(const RFillStyle&) = delete;

    // The copy of this fill that a band context paints with (the fill itself
    // in a main context).
    virtual RFillStyle* GetBandCopy(RasterContext* rc);

    void SetType(uint8_t type);
    void ReleaseData();
    void FreeData();
    void SetSolidColour(const ColourTransform* ct, uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha);
    void SetBitmap(const ColourTransform* ct, PixelBuffer* bitmap, const SMATRIX& matrix, bool clipped, bool smoothed);
    void SetGradient(const ColourTransform* ct, bool linear, uint16_t bits, uint16_t focal, const SMATRIX& matrix,
                     const GradientRecord& record);
    // Makes this a shader fill painting with `job`, whose output it sets to run
    // pixels.
    void SetShader(const ColourTransform* ct, const SMATRIX& matrix, ShaderInterpreter* job);
    void Prepare(RasterContext* rc);
    // The source and destination rectangles the display list re-derives a bitmap or gradient
    // matrix from, made empty on first use; they go with the type's record.
    SRECT* GetFillRects();
    bool IsPrepared() const { return (flags & kFlagPrepared) != 0; }

    SolidFillData* Solid() const { return static_cast<SolidFillData*>(data); }
    BitmapFillData* Bitmap() const { return static_cast<BitmapFillData*>(data); }
    GradientFillData* Gradient() const { return static_cast<GradientFillData*>(data); }
    MappedBitmapFillData* Mapped() const { return static_cast<MappedBitmapFillData*>(data); }
    ShaderFillData* Shader() const { return static_cast<ShaderFillData*>(data); }
    // Makes this a mapped-bitmap fill of the bitmap (the creator then sets
    // the mapping and limits, e.g. with TriangleFill::UVMapping).
    void SetMappedBitmap(const ColourTransform* ct, PixelBuffer* bitmap, bool clipped, bool smoothed);

    // What the scan converter reads of every active fill on every scanline
    // comes first, so one or two cache lines hold it.
    int32_t sequence = 0;
    uint32_t pixelKey = kNoPixelKey;
    RFillStyle* activeNext = nullptr;
    RFillStyle* activePrev = nullptr;
    RFillStyle* clipChain = nullptr;
    LayerDescriptor* colourList = nullptr;
    uint8_t compositeMode = 0;
    uint8_t type = kFillSolid;
    uint8_t flags = 0;
    // Inside count on the current scanline; 32 bits so that deeply nested
    // paths of one fill never wrap back to outside.
    int32_t winding = 0;
    RunPixel colour{};
    RasterContext* context = nullptr;
    RFillStyle* insertHint = nullptr;
    // While a pass's fills are all plain solid colours: the colour of a span with this fill
    // on top, it and the fills below it folded down to the first opaque one, and how many
    // fills that took.
    uint64_t foldedColour = 0;
    // The registration (of any context) that last added this fill; a fill added twice in one
    // is no single rectangle's.
    uint32_t registeredIn = 0;
    int32_t foldedCount = 0;
    RFillStyle* next = nullptr;
    uint64_t blendData = 0;
    PaintRunProc paintRun;
    BlendRunProc blendRun;
    SamplePixelProc samplePixel;
    RFillStyle** bandCopies = nullptr;
    // Some band copy was made since the copies were last cleared (band workers set it; the
    // painting thread reads it after they finish). Clearing reads the copies only then.
    std::atomic<bool> bandCopied{false};
    void ClearBandCopySlots() {
        if (bandCopies && bandCopied.load(std::memory_order_relaxed))
            std::fill(bandCopies, bandCopies + kMaxBandSlots, nullptr);
        bandCopied.store(false, std::memory_order_relaxed);
    }
    uint8_t savedType = 0;
    void* data = nullptr;
    SRECT* fillRects = nullptr;

protected:
    bool isBandCopy_ = false;

private:
    void InstallDefaultProcedures();
    void BecomeTransparentSolid();
    bool PrepareBitmap(RasterContext* rc);
    void PrepareGradient(RasterContext* rc);
    bool PrepareMapped(RasterContext* rc);
    void PrepareShader();
};

// A worker slot's shallow copy of a prepared fill, living in the band arena.
class RBandFillStyle : public RFillStyle {
public:
    RBandFillStyle(RFillStyle* from, RasterContext* band);
    ~RBandFillStyle() override;
    RFillStyle* GetBandCopy(RasterContext*) override { return this; }

    int32_t extra = 0;
};

// Installs the layered procedure set of a fill's type (the compositing
// blendRun, never an overwrite builder).
void InstallLayeredProcedures(RFillStyle* fill);

// Paint procedures by fill type.
void SolidBlend(RFillStyle* fill, int32_t x0, int32_t x1, RunPixel* run);
void EraseRun(RFillStyle* fill, int32_t x0, int32_t x1, uint8_t forceOpaque);
void EraseBlend(RFillStyle* fill, int32_t x0, int32_t x1, RunPixel* run);
void EraseSample(RFillStyle* fill, int32_t x);
void BitmapPaint(RFillStyle* fill, int32_t x0, int32_t x1, uint8_t forceOpaque);
void BitmapBlend(RFillStyle* fill, int32_t x0, int32_t x1, RunPixel* run);
void BitmapBuildRun(RFillStyle* fill, int32_t x0, int32_t x1, RunPixel* out);
void BitmapFastBlend(RFillStyle* fill, int32_t x0, int32_t x1, RunPixel* run);
void BitmapSample(RFillStyle* fill, int32_t x);
void GradientPaint(RFillStyle* fill, int32_t x0, int32_t x1, uint8_t forceOpaque);
void GradientBlend(RFillStyle* fill, int32_t x0, int32_t x1, RunPixel* run);
void GradientBuildRun(RFillStyle* fill, int32_t x0, int32_t x1, RunPixel* out);
void GradientSampleInt(RFillStyle* fill, int32_t x);
void GradientSampleFloat(RFillStyle* fill, int32_t x);
void MappedPaint(RFillStyle* fill, int32_t x0, int32_t x1, uint8_t forceOpaque);
void MappedBlend(RFillStyle* fill, int32_t x0, int32_t x1, RunPixel* run);
void MappedBuildRun(RFillStyle* fill, int32_t x0, int32_t x1, RunPixel* out);
void MappedSample(RFillStyle* fill, int32_t x);
void ShaderBlend(RFillStyle* fill, int32_t x0, int32_t x1, RunPixel* run);
void ShaderBuildRun(RFillStyle* fill, int32_t x0, int32_t x1, RunPixel* out);
void ShaderSample(RFillStyle* fill, int32_t x);

// Per-triangle texture mapping of the drawing API's triangle meshes.
namespace TriangleFill {
struct Point {
    float x, y;
};
struct TexPoint {
    float u, v, t;
};
// The mapping from screen to texture space for the screen triangle p and
// texture triangle t (u, v in 0..1, t the perspective weight), written into
// the fill's mapping and limits. Wrapped form when `wrapped` is set.
// False (and nothing written) for a degenerate screen triangle.
bool UVMapping(const Point p[3], const TexPoint t[3], int32_t width, int32_t height, MappedBitmapFillData* out,
               bool wrapped);
}  // namespace TriangleFill

// The compositing tail shared by every blendRun: source-over for modes 0
// and 1, otherwise the fill's colour list transforms and the blend mode.
void CompositeScratch(RFillStyle* fill, RunPixel* scratch, RunPixel* run, int32_t n, bool constantSource);
