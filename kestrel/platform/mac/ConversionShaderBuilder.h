#pragma once
// Writes the pixel-shader instructions that sample a video or canvas source and leave its
// colour as RGB in r0. The colour matrix comes from the constants c0-c2 and the offset from
// c3, which the presenter loads as uniforms when it draws.
#include <cstdint>
#include <memory>

#include "kestrel/platform/mac/ShaderTokenBuffer.h"

// Source formats of the presenter's texture sources.
enum SourceFormat : int {
    kSourceCanvasBGRA = 0,     // canvas uploaded as BGRA
    kSourceCanvasRGBA = 1,     // canvas uploaded with red and blue swapped
    kSourceRGB = 3,            // RGB video, opaque
    kSourceRGBWithAlpha = 4,   // RGB video keeping its alpha
    kSourceConstantColor = 7,  // the colour in c2
    kSourceThreePlaneYUV = 8,
    kSourceTwoPlaneYUV = 9,
    kSourceFormatCount = 16,
};

// Channel code of the video planes: luminance in x, first chroma in x and second in w of a
// luminance texture and a luminance-alpha chroma texture.
constexpr uint32_t kVideoChannels = 240;
// Channel code of the canvas and Stage3D planes.
constexpr uint32_t kCanvasChannels = 230;

void BuildConversionShader(ShaderTokenBuffer* buffer, int format, bool rectangular, uint32_t channels);

// The pixel program with which the presenter draws a plane: the source of that format sampled
// and converted (sourceCode: its channel code), made opaque for a canvas uploaded as BGRA
// (format 0) when opaqueCanvas, and the colour written to the output. It has no end token:
// the presenter appends what its translator needs. The RGB render target keeps the source's
// alpha whatever the format.
std::unique_ptr<ShaderTokenBuffer> CreatePlaneShaderTokens(int format, uint32_t sourceCode, bool rectangleTexture,
                                                           uint32_t versionToken = shadertoken::kPixelShader20,
                                                           bool opaqueCanvas = true);
