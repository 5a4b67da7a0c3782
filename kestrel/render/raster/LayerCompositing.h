#pragma once
// Blend groups around a drawn object and the blend-mode arithmetic.
#include <cstdint>

#include "kestrel/render/raster/RunPixel.h"
#include "kestrel/render/raster/SpanProcs.h"

class BandArena;
class RasterContext;

enum BlendMode : uint8_t {
    kBlendNormal = 1,
    kBlendLayer = 2,
    kBlendMultiply = 3,
    kBlendScreen = 4,
    kBlendLighten = 5,
    kBlendDarken = 6,
    kBlendDifference = 7,
    kBlendAdd = 8,
    kBlendSubtract = 9,
    kBlendInvert = 10,
    kBlendAlpha = 11,
    kBlendErase = 12,
    kBlendOverlay = 13,
    kBlendHardLight = 14,
    kBlendShader = 15,
};

// A level's colour transform and its table, built on first use.
struct LayerTransform {
    ColourTransform transform;
    ColourTransformTable* table = nullptr;
};

constexpr int32_t kMaxLayerLevels = 24;

struct LayerDescriptor {
    uint8_t levelCount = 0;
    uint8_t start = 0;  // bit 7: apply the transforms of every level from start up
    uint16_t layerIds[kMaxLayerLevels] = {};
    uint8_t blendModes[kMaxLayerLevels] = {};
    LayerTransform* transforms[kMaxLayerLevels] = {};
    void* shaders[kMaxLayerLevels] = {};
    // Whether this descriptor owns its transform entries (a fill's copy).
    bool ownsTransforms = false;

    LayerDescriptor() = default;
    LayerDescriptor(const LayerDescriptor&) = delete;
    LayerDescriptor& operator=(const LayerDescriptor&) = delete;
    ~LayerDescriptor();

    // A copy that owns copies of the transform entries.
    LayerDescriptor* Clone() const;
    // A band's copy in its arena: entries of its own (tables still unbuilt, built in the arena
    // on first use), the shader references shared. Never destroyed; the arena's reset frees it.
    LayerDescriptor* CloneInto(BandArena* arena) const;
    // Whether level i has a colour transform; builds its table on first use.
    bool GetTransformTable(RasterContext* rc, int32_t level);
};

constexpr uint8_t kLayerStartIterate = 0x80;

void BlendPixel(const RunPixel& s, RunPixel& d, int32_t mode, void* shaderInstance);
void BlendSpan(const RunPixel* s, RunPixel* d, int32_t n, int32_t mode, bool constantSource, void* shaderInstance);
