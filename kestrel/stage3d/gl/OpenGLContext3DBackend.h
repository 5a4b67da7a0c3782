#pragma once
// The Context3D back end on desktop OpenGL. It owns no GL context: it borrows the GPU
// presentation's through GLContextHost and wraps every batch of GL calls in a
// GLContextScope. The back buffer is an OpenGLRenderTarget (a framebuffer object) that the
// host composites on present. It caches the GL state it last sent and sends only changes;
// the cache is forgotten whenever another user had the context.
#include <cstdint>
#include <string>

#include "kestrel/stage3d/Context3DBackend.h"
#include "kestrel/stage3d/gl/GLContextScope.h"
#include "kestrel/stage3d/gl/GLFunctions.h"
#include "kestrel/stage3d/gl/GLVideoTextureDecoder.h"

namespace kestrel_stage3d {

class GLContextHost;
class OpenGLRenderTarget;

// One row of the GL format table: the core's texture format and its GL triple.
struct GLTextureFormat {
    int32_t formatIndex;
    int32_t internalFormat;
    int32_t format;
    int32_t type;
};
constexpr int32_t kGLFormatRows = 17;
extern const GLTextureFormat kGLTextureFormats[kGLFormatRows];

// What the back end last sent to GL. kNotRecorded in a viewport or scissor entry, and the
// reset sentinels elsewhere, match no real state, so the next command sends everything.
struct GLStateCache {
    static constexpr int32_t kNotRecorded = 0x4001;
    static constexpr int32_t kTextureUnits = 32;
    static constexpr int32_t kAttributes = 16;
    struct AttributeKey {
        int32_t offset;
        int32_t bufferId;
        int32_t format;
    };
    struct PointerRecord {
        int64_t pointer;
        int32_t size;
        int32_t stride;
        int32_t type;
        int32_t normalized;
        int32_t bufferId;
    };
    uint32_t boundTexture[kTextureUnits];
    int32_t colourMask;
    int32_t blendSource;
    int32_t blendDestination;
    int32_t cullFace;
    int32_t stencilMode;
    int32_t stencilReference;
    int32_t stencilWriteMask;
    int32_t stencilReadMask;
    Context3DStencilFace stencilBack;
    Context3DStencilFace stencilFront;
    int32_t depthCompare;
    uint8_t depthBufferPresent;
    uint8_t depthWrite;
    uint32_t currentProgram;
    AttributeKey attributeKeys[kAttributes];
    uint32_t boundElementBuffer;
    uint32_t boundArrayBuffer;
    int32_t viewportWidth;
    int32_t viewportHeight;
    int64_t boundFramebuffer;
    int32_t scissor[4];
    int32_t attributeEnabled[kAttributes];
    PointerRecord attributePointers[kAttributes];

    // All zero, then the sentinels.
    void Reset();
    void ForgetViewportAndScissor();
};

class OpenGLContext3DBackend;

// The scope of resource work (textures, buffers, programs) of one back end.
class GLResourceScope : public GLContextScope {
public:
    explicit GLResourceScope(OpenGLContext3DBackend* backend);
};

class OpenGLContext3DBackend : public Context3DBackend {
public:
    OpenGLContext3DBackend(GLContextHost* host, int32_t profile, const GLFunctions* gl = nullptr);
    ~OpenGLContext3DBackend() override;

    bool Init() override;
    void Present() override;
    bool Execute() override;
    Context3DTexture* CreateTexture(int32_t width, int32_t height, int32_t format, bool optimizeForRenderToTexture,
                                    int32_t streamingLevels) override;
    Context3DCubeTexture* CreateCubeTexture(int32_t size, int32_t format, bool optimizeForRenderToTexture,
                                            int32_t streamingLevels) override;
    Context3DRectangleTexture* CreateRectangleTexture(int32_t width, int32_t height, int32_t format,
                                                      bool optimizeForRenderToTexture) override;
    Context3DVideoTexture* CreateVideoTexture() override;
    Context3DProgram* CreateProgram() override;
    Context3DIndexBuffer* CreateIndexBuffer(int32_t numIndices, int32_t bufferUsage) override;
    Context3DVertexBuffer* CreateVertexBuffer(int32_t numVertices, int32_t data32PerVertex,
                                              int32_t bufferUsage) override;
    bool PresentToStage(void* stageSurface, bool presented) override;
    bool DrawToBitmap(uint32_t* pixels, int32_t width, int32_t height, int32_t strideBytes) override;
    int32_t GetBackendKind() const override { return kBackendOpenGL; }
    void GetDriverInfo(std::string* out) const override;
    bool IsContextLost(bool presented) override;
    int32_t GetMaxBackBufferSize() const override { return maxBackBufferSize; }
    uint32_t GetCompressionSupport() const override { return compressionSupport; }
    Context3DRenderTarget* CreateRenderTarget(bool isBackBuffer) override;

    GLContextHost* host() const { return host_; }
    const GLFunctions& gl() const { return *gl_; }
    OpenGLRenderTarget* backBuffer() const;
    // Where Init reads the operating system's version (major, minor, patch).
    using OSVersionSource = void (*)(int32_t*, int32_t*, int32_t*);
    OSVersionSource osVersionSource;

    // ---- filled by Init
    GLTextureFormat formatTable[kGLFormatRows] = {};
    int32_t maxBackBufferSize = 0;
    uint8_t hasFramebufferObject = 0;
    uint8_t sgx540 = 0;
    uint8_t shadowCopies = 0;
    uint8_t cubeMipFilterForced = 0;
    uint8_t copyRenderToTexture = 0;
    uint8_t adreno = 0;
    uint8_t rebindEveryDraw = 0;
    uint8_t bgraUploads = 0;
    uint8_t useBufferObjects = 0;
    int32_t maxCubeSize = 0;
    uint8_t baseLevelSupported = 0;
    uint32_t compressionSupport = 0;
    float maxAnisotropy = 0;
    uint8_t anisotropySupported = 0;
    // GL_VENDOR and GL_RENDERER as start-up read them: the shader translator's device variants.
    std::string vendor;
    std::string renderer;

    GLStateCache cache;

    // Where video textures get hardware decoders (none set: their pictures come from the
    // processor). Set by the platform before the first video texture is made.
    GLVideoTextureDecoderMaker videoTextureDecoders;

    // The draw's render state, each group sent only when it differs from the cache.
    void ApplyBlend(int32_t source, int32_t destination);
    void ApplyCulling(int32_t face);
    void ApplyDepth(int32_t compare, bool depthBuffer, bool write);
    void ApplyStencil(const Context3DDrawState& r);
    void ApplyColourMask(uint32_t mask);
    void ApplyScissor(const Context3DDrawState& r, int32_t targetWidth, int32_t targetHeight);
    void BindSamplers(const Context3DDrawState& r);
    void BindVertexStreams(const Context3DDrawState& r, bool force);

private:
    bool ChooseProfile(int32_t maxTexture);
    bool SetViewport(bool contextChanged);
    void ExecuteClear(const Context3DDrawState& r, OpenGLRenderTarget* target);
    bool ExecuteDraw(const Context3DDrawState& r, bool contextChanged);

    GLContextHost* host_;
    const GLFunctions* gl_;
    // The render target the executing command draws into (set by SetViewport).
    OpenGLRenderTarget* currentTarget_ = nullptr;
};

}  // namespace kestrel_stage3d
