#pragma once
// The renderer behind one Context3D, with everything that does not depend on a graphics
// API: the render state scripts set (the building record), per-kind budgets, the registry
// of live resources, present bookkeeping, the back buffer and render targets, and a worker
// that carries out queued clears and draws. Setters only store; Clear and DrawTriangles
// complete the record and run it at once or queue a copy of it for the worker.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/stage3d/Context3DDrawState.h"
#include "kestrel/stage3d/Context3DResource.h"

class PlatformCriticalSection;
class PlayerTelemetry;
class TSafeThread;
class TThreadWait;

namespace corvex {
class Toplevel;
}

namespace kestrel_stage3d {

// A back end's render target object (a framebuffer for the OpenGL back end): the back
// buffer's own, and up to 16 cached for render-to-texture configurations.
class Context3DRenderTarget {
public:
    virtual ~Context3DRenderTarget() = default;
    virtual bool Matches(int32_t width, int32_t height, int32_t antiAlias, bool depthAndStencil, int32_t format,
                         bool optimizeForRenderToTexture, int32_t* outWidth, int32_t* outHeight) = 0;
    virtual bool Configure(int32_t width, int32_t height, int32_t antiAlias, bool depthAndStencil, int32_t format,
                           bool optimizeForRenderToTexture, bool backBuffer) = 0;
    virtual bool SetColorTexture(Context3DTextureBase* texture, int32_t surfaceSelector) = 0;
    virtual void UnsetColorTexture(Context3DTextureBase* texture, int32_t surfaceSelector) = 0;
    virtual bool SetColorTextureAt(Context3DTextureBase* texture, int32_t surfaceSelector, int32_t output) = 0;
    virtual void UnsetColorTextureAt(Context3DTextureBase* texture, int32_t surfaceSelector, int32_t output) = 0;
    // Set when the back buffer's target was configured anew.
    uint8_t reconfigured = 0;
};

enum Context3DBackendKind : int32_t { kBackendSoftware = 1, kBackendOpenGL = 2, kBackendNull = 23 };

class Context3DBackend {
public:
    static constexpr int32_t kRingSize = 64;
    static constexpr int32_t kDrawLimit = 32768;
    static constexpr int32_t kMaxBackBufferBound = 16384;

    explicit Context3DBackend(int32_t profile);
    Context3DBackend(const Context3DBackend&) = delete;
    Context3DBackend& operator=(const Context3DBackend&) = delete;
    virtual ~Context3DBackend();

    // ---- the back end's own operations
    virtual bool Init() { return true; }
    virtual void Present() { renderTargetPurge = true; }
    virtual bool Execute() = 0;
    virtual Context3DTexture* CreateTexture(int32_t width, int32_t height, int32_t format, bool optimizeForRenderToTexture,
                                            int32_t streamingLevels) = 0;
    virtual Context3DCubeTexture* CreateCubeTexture(int32_t size, int32_t format, bool optimizeForRenderToTexture,
                                                    int32_t streamingLevels) = 0;
    virtual Context3DRectangleTexture* CreateRectangleTexture(int32_t width, int32_t height, int32_t format,
                                                              bool optimizeForRenderToTexture) = 0;
    // Null: the back end has no video textures.
    virtual Context3DVideoTexture* CreateVideoTexture() { return nullptr; }
    virtual Context3DProgram* CreateProgram() = 0;
    virtual Context3DIndexBuffer* CreateIndexBuffer(int32_t numIndices, int32_t bufferUsage) = 0;
    virtual Context3DVertexBuffer* CreateVertexBuffer(int32_t numVertices, int32_t data32PerVertex,
                                                      int32_t bufferUsage) = 0;
    // Shows the back buffer on the stage directly; false: the caller copies it to a bitmap.
    virtual bool PresentToStage(void* stageSurface, bool presented) = 0;
    // Copies the back buffer into 32-bit pixels (0xAARRGGBB) of the given size and stride.
    virtual bool DrawToBitmap(uint32_t* pixels, int32_t width, int32_t height, int32_t strideBytes) = 0;
    virtual int32_t GetBackendKind() const = 0;
    virtual void GetDriverInfo(std::string* out) const = 0;
    virtual bool IsContextLost(bool presented) = 0;
    virtual int32_t GetMaxBackBufferSize() const { return 2048; }
    virtual int32_t GetMaxTextureSize() const { return profile > kProfileBaseline ? 4096 : 2048; }
    virtual uint32_t GetCompressionSupport() const = 0;
    virtual Context3DRenderTarget* CreateRenderTarget(bool) { return nullptr; }
    virtual bool CanDraw() { return true; }
    virtual bool HasImplicitVertexStream(int32_t) { return false; }
    virtual void OnProgramChanged() {}

    // ---- state setters (the building record)
    void SetProgram(Context3DProgram* program);
    void RefreshSamplerDefaults(Context3DProgram* program);
    bool SetVertexBufferAt(int32_t index, Context3DVertexBuffer* buffer, int32_t bufferOffset, int32_t format,
                           corvex::Toplevel* toplevel);
    bool SetTextureAt(int32_t sampler, Context3DTextureBase* texture, corvex::Toplevel* toplevel);
    bool SetSamplerStateAt(int32_t sampler, int32_t wrap, int32_t filter, int32_t mipfilter,
                           corvex::Toplevel* toplevel);
    bool SetProgramConstants(int32_t programType, const double* values, int32_t firstRegister, int32_t numRegisters,
                             corvex::Toplevel* toplevel);
    bool SetProgramConstantsRaw(int32_t programType, const float* values, int32_t firstRegister,
                                int32_t numRegisters, corvex::Toplevel* toplevel);
    void SetBlendFactors(int32_t source, int32_t destination);
    void SetColorMask(bool red, bool green, bool blue, bool alpha);
    void SetDepthTest(bool depthMask, int32_t passCompareMode);
    void SetCulling(int32_t triangleFaceToCull);
    void SetScissorRectangle(int32_t x, int32_t y, int32_t width, int32_t height);
    void SetStencilReferenceValue(uint32_t reference, uint32_t readMask, uint32_t writeMask);
    void SetStencilActions(int32_t triangleFace, int32_t compareMode, int32_t actionOnDepthFail,
                           int32_t actionOnDepthPassStencilFail, int32_t actionOnBothPass);
    bool SetRenderToTexture(Context3DTextureBase* texture, bool enableDepthAndStencil, int32_t surfaceSelector,
                            int32_t antiAlias, int32_t colorOutputIndex);
    bool ConfigureBackBuffer(int32_t width, int32_t height, int32_t antiAlias, bool enableDepthAndStencil,
                             float scaleX, float scaleY);
    void SetMaxBackBufferWidth(uint32_t w);
    void SetMaxBackBufferHeight(uint32_t h);
    int32_t GetMaxBackBufferWidth() const;
    int32_t GetMaxBackBufferHeight() const;
    bool FitsMaxBackBufferWidth(int32_t w) const;
    bool FitsMaxBackBufferHeight(int32_t h) const;

    // ---- commands and frame
    bool Clear(uint8_t stencil, uint8_t mask, bool synchronous, float red, float green, float blue, float alpha,
               float depth);
    bool DrawTriangles(Context3DIndexBuffer* indexBuffer, int32_t numTriangles, int32_t firstIndex, bool synchronous);
    bool CountDrawCall();
    // The core of Context3D.present; raises 3692 (with error checking) for a frame without a
    // colour clear.
    void EndFrame(bool errorChecking, corvex::Toplevel* toplevel, bool* firstPresentAfterClear);
    void MarkCleared(const Context3DDrawState& record);
    // The draw count and the resources' counts and sizes, each written when it changed.
    void WriteResourceMetrics();
    int32_t GetBackBufferWidth() const { return building().backBuffer.width; }
    int32_t GetBackBufferHeight() const { return building().backBuffer.height; }
    double GetTotalMemory() const;
    void ResetDrawCount() { drawsSincePresent = 0; }
    bool PrepareReadback(corvex::Toplevel* toplevel);

    // ---- draw checks (raise with a toplevel, else only answer)
    bool ValidateDraw(Context3DDrawState& record, corvex::Toplevel* toplevel);
    bool CheckRenderTargets(const Context3DDrawState& record, corvex::Toplevel* toplevel);
    bool CheckTargetCleared(const Context3DDrawState& record, corvex::Toplevel* toplevel);
    bool CheckSampler(uint64_t word, Context3DTextureBase* texture, corvex::Toplevel* toplevel);
    bool IsNoOpCommand(const Context3DDrawState& record) const;
    int32_t GetStencilUse(const Context3DDrawState& record) const;
    static bool SamplesBaseLevelOnly(uint64_t word);
    // The target the executing command draws into, from the cache (render to texture) or the
    // back buffer's; null when none can be configured. changed: a different target than the
    // last command's.
    Context3DRenderTarget* GetRenderTarget(bool* changed);
    void PurgeRenderTargets();
    int32_t CachedRenderTargetCount() const { return renderTargetCount_; }
    // Hands the record's video textures their new pictures; true when one of them used GL
    // programs and state to do it.
    static bool NotifyVideoTextures(const Context3DDrawState& record);

    // ---- budgets
    bool ReserveResource(int32_t kind, uint64_t bytes);
    void ReleaseResourceBudget(int32_t kind, uint64_t bytes);
    void AddCompressedBytes(int32_t slot, uint64_t bytes);
    void RemoveCompressedBytes(int32_t slot, uint64_t bytes);
    static uint64_t ComputeTextureBytes(int32_t width, int32_t height, int32_t format, bool baseLevelOnly);
    uint32_t GetAgalProfileLevel() const;

    // ---- registry
    uint32_t NextResourceId();
    void RegisterResource(Context3DResource* resource);
    void UnregisterResource(Context3DResource* resource);
    void DetachAllResources();
    void DeferRelease(Context3DResource* resource);
    void LockResources();
    void UnlockResources();
    size_t LiveResourceCount() const { return liveResources.size(); }
    size_t DeferredReleaseCount() const { return deferredReleases.size(); }

    // ---- worker
    bool StartWorker();
    void StopWorker();
    void WaitForWorker();
    bool WorkerEnabled() const { return workerEnabled_; }
    bool WorkerIdle() const;

    // What the building record holds (setters write it; the back end reads the executing
    // record only).
    const Context3DDrawState& building() const { return inlineState_; }
    Context3DDrawState& mutableBuilding() { return inlineState_; }
    const Context3DDrawState* executing() const { return executing_; }

    void* ownerHandle = nullptr;
    // The player's telemetry (not owned; null: none), where presents and resources are counted.
    PlayerTelemetry* telemetry = nullptr;
    uint64_t byteLimits[kResourceKindCount];
    int32_t countLimits[kResourceKindCount];
    int32_t drawLimit = kDrawLimit;
    uint64_t bytesInUse[kResourceKindCount] = {};
    int32_t countsInUse[kResourceKindCount] = {};
    int32_t drawsSincePresent = 0;
    uint64_t compressedBytes[3] = {};
    int32_t compressedCounts[3] = {};
    uint32_t presentCounter = 0;
    uint32_t backBufferCleared = 0;
    uint32_t renderTextureCleared = 0;
    bool presentedSinceClear = false;
    int32_t profile;
    bool renderTargetPurge = false;
    // The switches the Stage3D's compatibility record hands over.
    bool strictFormat = true;
    bool uploadLevelCheck = true;
    bool waitOnReconfigure = true;
    bool reportFormatMismatch = true;
    bool renderTextureReadiness = true;
    bool unmaskedStencilReference = true;
    uint32_t userMaxBackBufferWidth = 0;
    uint32_t userMaxBackBufferHeight = 0;
    // Made by the concrete back end; GetRenderTarget configures it.
    std::unique_ptr<Context3DRenderTarget> backBufferTarget;

protected:
    // First step of every concrete destructor: the worker stopped, references released,
    // deferred releases forced, survivors detached.
    void Shutdown();

private:
    bool ExecuteOrQueue(bool synchronous);
    void QueueCommand();
    static void WorkerMain(void* self);
    void PinStateResources(Context3DDrawState& record);
    void UnpinStateResources(Context3DDrawState& record);
    static void ReleaseStateReferences(Context3DDrawState& record);
    void RefreshSamplers(const Context3DProgram* program);

    struct CachedTarget {
        Context3DRenderTarget* target;
        bool inUse;
    };
    // What is attached to the in-use target now.
    struct ColorBinding {
        Context3DTextureBase* texture;
        uint32_t textureId;
        int32_t surfaceSelector;
        int32_t width;
        int32_t height;
        uint8_t antiAlias;
    };
    static constexpr int32_t kRenderTargetCacheSize = 16;
    CachedTarget renderTargets_[kRenderTargetCacheSize] = {};
    int32_t renderTargetCount_ = 0;
    int32_t renderTargetInUse_ = -1;
    ColorBinding colorBindings_[kColorOutputCount] = {};

    std::vector<Context3DResource*> liveResources;
    std::vector<Context3DResource*> deferredReleases;
    uint32_t nextResourceId_ = 1;
    std::unique_ptr<PlatformCriticalSection> resourceLock_;
    Context3DDrawState inlineState_;
    Context3DDrawState* building_ = &inlineState_;
    Context3DDrawState* executing_ = nullptr;

    bool workerEnabled_ = false;
    std::unique_ptr<Context3DDrawState[]> ring_;
    uint32_t writeIndex_ = 0;
    uint32_t readIndex_ = 0;
    std::unique_ptr<TSafeThread> thread_;
    std::unique_ptr<TThreadWait> workQueued_;
    std::unique_ptr<TThreadWait> slotFreed_;
    std::unique_ptr<PlatformCriticalSection> ringLock_;
    std::unique_ptr<PlatformCriticalSection> pinLock_;
    bool stop_ = false;
    bool shutDown_ = false;
    friend class Context3DResource;
};

}  // namespace kestrel_stage3d
