#pragma once
// One decoded video frame on the GPU: one to three textures that the presenter samples with a
// conversion program (luminance plus interleaved chroma by default, or RGB once a producer
// writes RGB rows). Rows are written into staging memory, or into pixel-buffer objects mapped
// for the fill, and reach the textures when they are next bound. Every GL call runs inside the
// presenter's context bracket; buffers are made and destroyed only by their plane.
#include <cstdint>

#include "kestrel/media/video/VideoPlane.h"

namespace codecs {
struct ColorConverter_t;
}
namespace KestrelVideo {
class YUVFrameBuffer;
}

class OpenGLContextAccess;
class OpenGLShaderProgram;

// The presenter's context current for the video code, under its lock; false when it is not.
bool OpenVideoContextBracket(OpenGLContextAccess* context);
void CloseVideoContextBracket(OpenGLContextAccess* context);

class OpenGLVideoBuffer : public coreplayer::VideoPlaneBuffer {
public:
    // Modes: RGB texels, or luminance with an interleaved chroma texture, or three planes.
    enum Mode : int32_t { kModeNone = 0, kModeRGB = 1, kModePacked = 2, kModeYUV = 3, kModeThreePlanes = 4 };

    struct Texture {
        uint32_t textureId = 0;
        uint32_t pixelBufferId = 0;
        uint32_t pitch = 0;
        uint8_t* memory = nullptr;
        uint8_t* data = nullptr;
        uint32_t width = 0, height = 0;
        uint32_t bytesPerTexel = 0;
        uint32_t internalFormat = 0, format = 0;
        bool uploadPending = false;
    };

    OpenGLVideoBuffer(OpenGLContextAccess* context, int32_t width, int32_t height);
    ~OpenGLVideoBuffer() override;

    int32_t GetWidth() const override { return width; }
    int32_t GetHeight() const override { return height; }
    // The textures belong to a size: another size makes a new buffer.
    bool Resize(int32_t w, int32_t h) override { return w == width && h == height; }

    bool InitTextures();
    void ReleaseTextures();
    bool BeginFill(codecs::ColorConverter_t* converter);
    void EndFill();
    // Frame rows firstRow .. firstRow + rowCount - 1 of 4:2:0 planes Y, U, V, A (A may be null).
    bool FillYUV(const uint8_t* const planes[4], int32_t firstRow, int32_t rowCount, int32_t yStride, int32_t uvStride,
                 int32_t alphaStride);
    bool BeginFillRGB();
    // Height rows of 32-bit B, G, R, A pixels, or of 24-bit B, G, R ones given opaque alpha.
    bool FillRGB(const uint8_t* rows, int32_t stride, bool packed24);
    // The RGB fill bracket around FillRGB.
    bool UploadRows(const uint8_t* firstRow, int32_t stride, PixelKind kind) override;
    // The YUV fill bracket around FillYUV; the owning plane takes the picture's colour. False
    // for a buffer that holds RGB.
    bool UploadYUV(const uint8_t* const planes[3], int32_t lumaStride, int32_t chromaStride, int32_t colourIndex,
                   bool fullRange) override;
    // A decoded picture whole: the fill bracket around every row, converted through the frame's
    // own converter when the buffer holds RGB; a new colour description of the frame recomputes
    // the buffer's matrix (and the owning plane's).
    bool FillFromFrame(KestrelVideo::YUVFrameBuffer* frame);
    // The converter RGB rows are made with until the fill ends; answers 0.
    int32_t SetConverter(codecs::ColorConverter_t* converter);
    // Two values a producer attaches to the frame the buffer holds.
    bool SetValuePair(int32_t first, int32_t second);
    int32_t GetFirstValue() const { return firstValue_; }
    int32_t GetSecondValue() const { return secondValue_; }
    void SetTextures(OpenGLShaderProgram* program);
    // Binds texture `index` to `unit`, uploading rows written since; answers texture 0's name
    // (0 when the upload failed).
    uint32_t BindTexture(int32_t unit, int32_t index);
    virtual uint32_t GetTextureTarget() const;

    int32_t width, height;
    int32_t mode = kModeNone;
    bool empty = true;
    Texture textures[3];
    uint32_t textureCount = 0;
    uint32_t target;
    uint32_t pixelType;
    bool rgbMode = false;
    float texCoordScaleX = 1, texCoordScaleY = 1;
    bool usePixelBuffers = false;
    OpenGLContextAccess* context;
    // The plane that owns the buffer (not owned).
    coreplayer::VideoPlane* plane = nullptr;
    // The colour description of the last frame filled in, and the matrix (rows B, G, R) and
    // luma offset computed from it.
    int32_t colourSpace = -1;
    bool fullRange = true;
    float colourMatrix[9] = {};
    float lumaOffset = 0;

protected:
    bool OpenBracket();
    void CloseBracket();

private:
    codecs::ColorConverter_t* converter_ = nullptr;
    bool bracketOpen_ = false;
    int32_t firstValue_ = 0, secondValue_ = 0;
};

// A buffer whose RGB frames are sampled as 2D textures (Stage3D video textures).
class OpenGLVideoBuffer2D : public OpenGLVideoBuffer {
public:
    using OpenGLVideoBuffer::OpenGLVideoBuffer;
    uint32_t GetTextureTarget() const override;
};
