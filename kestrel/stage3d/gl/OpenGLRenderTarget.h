#pragma once
// A framebuffer object with everything attached to it: the back buffer's (two colour
// textures, drawn into in turn while the host shows the other) or one of the core's cached
// render-to-texture targets. Multisampled targets draw into renderbuffers and are resolved
// into textures with framebuffer blits. Every operation runs inside its caller's
// GLContextScope.
#include <cstdint>

#include "kestrel/stage3d/Context3DBackend.h"

namespace kestrel_stage3d {

class GLContextHost;
class OpenGLContext3DBackend;
class OpenGLTextureState;
struct GLFunctions;

class OpenGLRenderTarget : public Context3DRenderTarget {
public:
    OpenGLRenderTarget(OpenGLContext3DBackend* backend, GLContextHost* host, bool isBackBuffer);
    ~OpenGLRenderTarget() override;

    bool Matches(int32_t width, int32_t height, int32_t antiAlias, bool depthStencil, int32_t format,
                 bool recordedFlag, int32_t* outWidth, int32_t* outHeight) override;
    bool Configure(int32_t width, int32_t height, int32_t antiAlias, bool depthStencil, int32_t format,
                   bool recordedFlag, bool isBackBuffer) override;
    bool Bind();
    bool SetColorTexture(Context3DTextureBase* texture, int32_t face) override;
    void UnsetColorTexture(Context3DTextureBase* texture, int32_t face) override;
    bool SetColorTextureAt(Context3DTextureBase* texture, int32_t face, int32_t attachment) override;
    void UnsetColorTextureAt(Context3DTextureBase* texture, int32_t face, int32_t attachment) override;
    void Release();
    void Unbind();
    bool Resize(int32_t width, int32_t height, int32_t antiAlias, bool depthStencil, int32_t format,
                bool isBackBuffer);
    bool Allocate(int32_t width, int32_t height, int32_t antiAlias, bool depthStencil, int32_t format,
                  bool recordedFlag, bool isBackBuffer);
    // drawToBitmapData: BGRA rows, GL row 0 first (the frame is drawn upside down, so that is
    // the image's top row).
    void ReadPixels(uint8_t* dest, int32_t width, int32_t height, int32_t rowBytes, bool forceOpaque);
    void CopyToTexture(uint32_t textureName);
    bool IsSingleSampled() const { return !multisampled; }
    uint32_t GetDisplayTexture() const { return colourTexture[displayIndex ^ 1]; }
    void SwapColorTextures();
    void GetSize(int32_t* width, int32_t* height) const
    {
        *width = usedWidth;
        *height = usedHeight;
    }
    void ResolveInto(uint32_t textureName, uint32_t target, int32_t attachment);
    bool HasDepthStencil() const { return depthStencilBuffer != 0 || depthBuffer != 0; }

    uint8_t depthStencilInitialised = 0;
    uint32_t framebuffer = 0;
    uint32_t colourTexture[2] = {};
    uint32_t extraTexture = 0;
    uint32_t msaaColour[4] = {};
    uint32_t stencilBuffer = 0;
    uint32_t depthBuffer = 0;
    uint32_t spareRenderbuffer = 0;
    uint32_t depthStencilBuffer = 0;
    int32_t displayIndex = 0;
    uint8_t multisampled = 0;
    int32_t samples = 0;
    int32_t usedWidth = 0;
    int32_t usedHeight = 0;
    int32_t usedAntiAlias = 0;
    uint8_t usedDepthStencil = 0;
    uint8_t recordedFlag = 0;
    uint8_t hostMode = 0;
    int32_t allocatedWidth = 0;
    int32_t allocatedHeight = 0;
    int32_t allocatedAntiAlias = 0;
    uint8_t allocatedDepthStencil = 0;
    int32_t format = 0;
    OpenGLTextureState* attachedTexture[4] = {};
    Context3DTextureBase* attachedResource[4] = {};
    int32_t attachedFace[4] = {};
    uint32_t drawBuffers[4];
    uint8_t drawBuffersDirty = 1;
    GLContextHost* host;
    OpenGLContext3DBackend* backend;
    int32_t isBackBuffer;

private:
    const GLFunctions& gl() const;
    void BindFramebufferIfNeeded();
    void DropMultisampleColour();
    bool AllocateDepthStencil(int32_t width, int32_t height);
    // Attaches `name` (target) to the framebuffer of this target and blits the multisample
    // colour of `attachment` into or out of it.
    void BlitWithTexture(uint32_t name, uint32_t target, int32_t attachment, bool intoTexture);
};

}  // namespace kestrel_stage3d
