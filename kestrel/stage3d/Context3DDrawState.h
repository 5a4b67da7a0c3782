/*
 * Sets the numbers and the record that the script-facing calls and the back end agree on. Script
 * strings become these enum values, the setters store them in one Context3DDrawState, and a clear
 * or draw takes its state from there. The record is made of fixed arrays and plain fields, so a
 * copy is one block of memory with no allocation. Copying a pointer adds no reference by itself,
 * so code that copies a record must also settle who holds its references.
 */
#pragma once
// The values scripts give a 3D context (profiles, formats, compare modes, stencil actions,
// blend factors, faces) and the fixed-size record that carries one clear or draw with all of
// its render state, copied by value into the command ring.
#include <cstdint>

namespace kestrel_stage3d {

class Context3DResource;
class Context3DTextureBase;
class Context3DIndexBuffer;
class Context3DVertexBuffer;
class Context3DProgram;

// Ascending order is relied on: GetMaxTextureSize answers 4096 for profiles above
// kProfileBaseline, and get_driverInfo indexes its suffix table with the value.
enum Context3DProfile : int32_t {
    kProfileBaselineConstrained = 0,
    kProfileBaseline = 1,
    kProfileBaselineExtended = 2,
    kProfileStandardConstrained = 3,
    kProfileStandard = 4,
    kProfileStandardExtended = 5,
};

// Values index the budget arrays of Context3DBackend, so the count stays one above the highest
// kind; 3 names no kind but still has a slot.
enum Context3DResourceKind : int32_t {
    kKindNone = 0,
    kKindTexture = 1,
    kKindCubeTexture = 2,
    kKindProgram = 4,
    kKindIndexBuffer = 5,
    kKindVertexBuffer = 6,
    kKindRectangleTexture = 7,
    kKindVideoTexture = 8,
    kResourceKindCount = 9,
};

// Zero means always, so a merely zeroed record would pass every depth test; SetDefaults has to set
// less itself.
enum Context3DCompareMode : int32_t {
    kCompareAlways = 0, kCompareNever = 1, kCompareLess = 2, kCompareLessEqual = 3, kCompareEqual = 4,
    kCompareGreaterEqual = 5, kCompareGreater = 6, kCompareNotEqual = 7,
};
enum Context3DStencilAction : int32_t {
    kStencilKeep = 0, kStencilZero = 1, kStencilIncrementSaturate = 2, kStencilDecrementSaturate = 3,
    kStencilInvert = 4, kStencilIncrementWrap = 5, kStencilDecrementWrap = 6, kStencilSet = 7,
};
enum Context3DBlendFactor : int32_t {
    kBlendZero = 0, kBlendOne = 1, kBlendSourceColor = 2, kBlendSourceAlpha = 3, kBlendOneMinusSourceAlpha = 4,
    kBlendOneMinusSourceColor = 5, kBlendDestinationColor = 6, kBlendDestinationAlpha = 7,
    kBlendOneMinusDestinationAlpha = 8, kBlendOneMinusDestinationColor = 9,
};
// Front and back are separate bits, so both together is 1 | 2 = 3.
enum Context3DTriangleFace : int32_t { kFaceNone = 0, kFaceFront = 1, kFaceBack = 2, kFaceFrontAndBack = 3 };
// The value shifted right by 4 gives the component count: 48 >> 4 is 3, and both 64 and 65 give 4.
enum Context3DVertexFormat : int32_t {
    kVertexFloat1 = 16, kVertexFloat2 = 32, kVertexFloat3 = 48, kVertexFloat4 = 64, kVertexBytes4 = 65,
};
enum Context3DClearMask : uint8_t { kClearColor = 1, kClearDepth = 2, kClearStencil = 4, kClearAll = 7 };
enum Context3DCommandKind : int32_t { kCommandDraw = 0, kCommandClear = 1 };

constexpr int32_t kVertexConstantRegisters = 250;
constexpr int32_t kFragmentConstantRegisters = 200;
constexpr int32_t kSamplerCount = 16;
constexpr int32_t kVertexStreamCount = 16;
constexpr int32_t kColorOutputCount = 4;

// AGAL sampler word as the record holds it.
inline uint32_t SamplerRegisterType(uint64_t w) { return uint32_t(w >> 32 & 0xFF); }
inline uint32_t SamplerFormatClass(uint64_t w) { return uint32_t(w >> 40 & 0xF); }
inline uint32_t SamplerDimension(uint64_t w) { return uint32_t(w >> 44 & 0xF); }
inline uint32_t SamplerWrap(uint64_t w) { return uint32_t(w >> 52 & 0xF); }
inline uint32_t SamplerMipFilter(uint64_t w) { return uint32_t(w >> 56 & 0xF); }
inline uint32_t SamplerFilter(uint64_t w) { return uint32_t(w >> 60 & 0xF); }
// Zero-extended raw bits: 0xF8 comes back as 248, not as a negative number.
inline uint32_t SamplerBias(uint64_t w) { return uint32_t(w >> 16 & 0xFF); }
constexpr uint64_t kSamplerIgnoreFlag = uint64_t(1) << 50;
// Bits 52 to 63, the wrap, mip filter and filter fields together. In 0x1210000000000000 they read
// filter 1, mip filter 2 and wrap 1.
constexpr uint64_t kSamplerStateBits = uint64_t(0xFFF) << 52;

struct Context3DColorOutput {
    Context3DTextureBase* texture;
    int32_t surfaceSelector;
    int32_t width;
    int32_t height;
    uint8_t enableDepthAndStencil;
    uint8_t antiAlias;
    float scaleX;
    float scaleY;
};

struct Context3DVertexStream {
    int32_t byteOffset;
    Context3DVertexBuffer* buffer;
    int32_t format;
};

struct Context3DStencilFace {
    int32_t compareMode;
    int32_t actionOnDepthFail;
    int32_t actionOnDepthPassStencilFail;
    int32_t actionOnBothPass;
};

// Plain data: every pointer holds one reference, taken and dropped by the back end.
struct Context3DDrawState {
    int32_t commandKind;
    Context3DIndexBuffer* indexBuffer;
    int32_t firstIndex;
    int32_t numTriangles;
    float clearRed, clearGreen, clearBlue, clearAlpha, clearDepth;
    uint8_t clearStencil;
    uint8_t clearMask;
    struct {
        int32_t width;
        int32_t height;
        uint8_t depthAndStencil;
        uint8_t antiAlias;
        float scale;
    } target;
    Context3DColorOutput colorOutputs[kColorOutputCount];
    struct {
        int32_t width;
        int32_t height;
        uint8_t depthAndStencil;
        uint8_t antiAlias;
        float scaleX;
        float scaleY;
    } backBuffer;
    int32_t scissorX, scissorY, scissorWidth, scissorHeight;
    Context3DTextureBase* samplerTextures[kSamplerCount];
    uint64_t samplerWords[kSamplerCount];
    Context3DVertexStream vertexStreams[kVertexStreamCount];
    Context3DProgram* program;
    int32_t blendSource;
    int32_t blendDestination;
    uint32_t writeMask;
    int32_t depthCompareMode;
    int32_t culling;
    uint8_t stencilReference;
    uint8_t stencilWriteMask;
    uint8_t stencilReadMask;
    Context3DStencilFace backStencil;
    Context3DStencilFace frontStencil;
    // Constants make up most of the record: 450 registers of 16 bytes are 7200 bytes, copied with
    // every queued command.
    float fragmentConstants[kFragmentConstantRegisters][4];
    float vertexConstants[kVertexConstantRegisters][4];

    // All zero but the defaults: blend one and zero, every write on, depth test less,
    // stencil masks 255.
    void SetDefaults();
};

constexpr uint32_t kWriteMaskAll = 0x1F;
// The fifth bit; the four below it are the colour channels.
constexpr uint32_t kWriteMaskDepth = 0x10;

}  // namespace kestrel_stage3d
