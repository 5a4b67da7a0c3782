/*
 * Gives scripts their 3D drawing context. The script methods are static functions that receive the
 * calling method environment and the object as self, and they work on the one back end that
 * backend_ owns. InstallBackend supplies that back end, and two checks deal with calls on a
 * disposed context: Guard tells the caller whether to go on, while RequireLive raises. The last
 * requested back buffer is kept apart from the scale factors, so a change of scale can apply it
 * again without the script's help. Textures whose uploads are still running wait in a list that
 * PollAsyncUploads visits once a frame.
 */
#pragma once
// kestrel.display3D.Context3D: checks and converts the script's arguments, turns the
// enumeration texts into the back end's values and calls the back-end core. dispose swaps
// the back end for a null one in its disposed form, so later calls never reach a renderer.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/api/EventDispatcherObject.h"
#include "kestrel/render/displaylist/DisplayListManager.h"
#include "kestrel/stage3d/PlayerMadeClass.h"

namespace corvex {
class BugCompatibility;
class MethodEnv;
class String;
class Toplevel;
}  // namespace corvex

namespace kestrel_stage3d {

// Only pointers to these types appear below, so declarations are enough here. Code that calls into
// them, or destroys a back end, has to include their full headers.
class Context3DBackend;
class IndexBuffer3DObject;
class Program3DObject;
class Stage3DObject;
class Texture3DObject;
class TextureBase3DObject;
class TextureCube3DObject;
class TextureRectangle3DObject;
class TextureVideo3DObject;
class VertexBuffer3DObject;

// One object can see several back ends in its life, because InstallBackend replaces the earlier
// one and disposing puts a null one in its place. Code that holds the object should therefore ask
// backend() each time and not keep the pointer.
class Context3DObject : public kestrel_api::EventDispatcherObject {
public:
    Context3DObject(corvex::VTable* vtable, corvex::ScriptObject* delegate);
    // Defined out of line because backend_ is a unique_ptr to a type that is only declared here.
    // Deleting it needs the complete Context3DBackend.
    ~Context3DObject() override;
    // The texture lists are vectors of plain pointers, which keep nothing alive by themselves.
    // Whoever adds a field that points to a script object has to decide whether it must be traced
    // here too.
    bool gcTrace(corvex::GC* gc, size_t cursor) override;

    // ---- script methods
    static bool get_enableErrorChecking(corvex::MethodEnv*, Context3DObject* self) { return self->enableErrorChecking; }
    // Stored without a disposed check, so a script can switch checking on or off at any time. The
    // new value counts from the next call that goes through Guard.
    static void set_enableErrorChecking(corvex::MethodEnv*, Context3DObject* self, bool on) { self->enableErrorChecking = on; }
    static corvex::String* get_driverInfo(corvex::MethodEnv* env, Context3DObject* self);
    static corvex::String* get_profile(corvex::MethodEnv* env, Context3DObject* self);
    static double get_totalGPUMemory(corvex::MethodEnv* env, Context3DObject* self);
    static int32_t get_backBufferWidth(corvex::MethodEnv* env, Context3DObject* self);
    static int32_t get_backBufferHeight(corvex::MethodEnv* env, Context3DObject* self);
    static int32_t get_maxBackBufferWidth(corvex::MethodEnv* env, Context3DObject* self);
    static int32_t get_maxBackBufferHeight(corvex::MethodEnv* env, Context3DObject* self);
    static void set_maxBackBufferWidth(corvex::MethodEnv* env, Context3DObject* self, int32_t value);
    static void set_maxBackBufferHeight(corvex::MethodEnv* env, Context3DObject* self, int32_t value);
    static void dispose(corvex::MethodEnv* env, Context3DObject* self, bool recreate);
    // The six values after self are the same six that BackBufferRequest holds, so a new option has
    // to be added in both places.
    static void configureBackBuffer(corvex::MethodEnv* env, Context3DObject* self, int32_t width, int32_t height,
                                    int32_t antiAlias, bool enableDepthAndStencil, bool wantsBestResolution,
                                    bool wantsBestResolutionOnBrowserZoom);
    static void clear(corvex::MethodEnv* env, Context3DObject* self, double red, double green, double blue,
                      double alpha, double depth, uint32_t stencil, uint32_t mask);
    static void drawTriangles(corvex::MethodEnv* env, Context3DObject* self, IndexBuffer3DObject* indexBuffer,
                              int32_t firstIndex, int32_t numTriangles);
    static void present(corvex::MethodEnv* env, Context3DObject* self);
    static void setProgram(corvex::MethodEnv* env, Context3DObject* self, Program3DObject* program);
    static void setVertexBufferAt(corvex::MethodEnv* env, Context3DObject* self, int32_t index,
                                  VertexBuffer3DObject* buffer, int32_t bufferOffset, corvex::String* format);
    // The vector arrives as a raw Atom, so the signature says nothing about its type and the body
    // has to check it. The same holds for the rectangle and texture arguments below that are
    // declared as Atom.
    static void setProgramConstantsFromVector(corvex::MethodEnv* env, Context3DObject* self,
                                              corvex::String* programType, int32_t firstRegister, corvex::Atom data,
                                              int32_t numRegisters);
    static void setProgramConstantsFromMatrix(corvex::MethodEnv* env, Context3DObject* self,
                                              corvex::String* programType, int32_t firstRegister,
                                              corvex::ScriptObject* matrix, bool transposedMatrix);
    static void setProgramConstantsFromByteArray(corvex::MethodEnv* env, Context3DObject* self,
                                                 corvex::String* programType, int32_t firstRegister,
                                                 int32_t numRegisters, corvex::ScriptObject* data,
                                                 uint32_t byteArrayOffset);
    static void setBlendFactors(corvex::MethodEnv* env, Context3DObject* self, corvex::String* source,
                                corvex::String* destination);
    static void setColorMask(corvex::MethodEnv* env, Context3DObject* self, bool red, bool green, bool blue,
                             bool alpha);
    static void setDepthTest(corvex::MethodEnv* env, Context3DObject* self, bool depthMask,
                             corvex::String* passCompareMode);
    static void setCulling(corvex::MethodEnv* env, Context3DObject* self, corvex::String* triangleFaceToCull);
    static void setStencilActions(corvex::MethodEnv* env, Context3DObject* self, corvex::String* triangleFace,
                                  corvex::String* compareMode, corvex::String* actionOnBothPass,
                                  corvex::String* actionOnDepthFail, corvex::String* actionOnDepthPassStencilFail);
    static void setStencilReferenceValue(corvex::MethodEnv* env, Context3DObject* self, uint32_t referenceValue,
                                         uint32_t readMask, uint32_t writeMask);
    static void setScissorRectangle(corvex::MethodEnv* env, Context3DObject* self, corvex::Atom rectangle);
    static void setTextureAt(corvex::MethodEnv* env, Context3DObject* self, int32_t sampler, corvex::Atom texture);
    static void setSamplerStateAt(corvex::MethodEnv* env, Context3DObject* self, int32_t sampler,
                                  corvex::String* wrap, corvex::String* filter, corvex::String* mipfilter);
    static void setRenderToBackBuffer(corvex::MethodEnv* env, Context3DObject* self);
    static void setRenderToTexture(corvex::MethodEnv* env, Context3DObject* self, corvex::Atom texture,
                                   bool enableDepthAndStencil, int32_t antiAlias, int32_t surfaceSelector,
                                   int32_t colorOutputIndex);
    // The create methods have an object to return, so they use RequireLive, which raises 3694 on a
    // disposed context whether or not error checking is on.
    static IndexBuffer3DObject* createIndexBuffer(corvex::MethodEnv* env, Context3DObject* self, int32_t numIndices,
                                                  corvex::String* bufferUsage);
    static VertexBuffer3DObject* createVertexBuffer(corvex::MethodEnv* env, Context3DObject* self,
                                                    int32_t numVertices, int32_t data32PerVertex,
                                                    corvex::String* bufferUsage);
    static Program3DObject* createProgram(corvex::MethodEnv* env, Context3DObject* self);
    static Texture3DObject* createTexture(corvex::MethodEnv* env, Context3DObject* self, int32_t width,
                                          int32_t height, corvex::String* format, bool optimizeForRenderToTexture,
                                          int32_t streamingLevels);
    static TextureCube3DObject* createCubeTexture(corvex::MethodEnv* env, Context3DObject* self, int32_t size,
                                                  corvex::String* format, bool optimizeForRenderToTexture,
                                                  int32_t streamingLevels);
    static TextureRectangle3DObject* createRectangleTexture(corvex::MethodEnv* env, Context3DObject* self,
                                                            int32_t width, int32_t height, corvex::String* format,
                                                            bool optimizeForRenderToTexture);
    static TextureVideo3DObject* createVideoTexture(corvex::MethodEnv* env, Context3DObject* self);
    static void drawToBitmapData(corvex::MethodEnv* env, Context3DObject* self, corvex::ScriptObject* destination);
    // Asked of the class and not of a context, so it can be read before any context exists. The
    // answer therefore depends on no back end.
    static bool get_supportsVideoTexture(corvex::MethodEnv*, corvex::ClassClosure*) { return true; }

    // ---- engine operations
    // Takes the new back end (owned), replacing any earlier one, with the requester's switches.
    void InstallBackend(Stage3DObject* owner, Context3DBackend* backend, const corvex::BugCompatibility* compat);
    // The disposing engine operation (Stage3D's new requests use it too); raises 3710 when the
    // null back end cannot start.
    void Dispose(corvex::Toplevel* toplevel, bool recreate);
    // Borrowed: the context keeps ownership, and the pointer dies when the back end is replaced.
    // It is null until a back end has been installed.
    Context3DBackend* backend() const { return backend_.get(); }
    // Ask this, not whether backend() is null, to learn that the context was disposed, since a
    // null back end object still stands there afterwards.
    bool isDisposed() const { return disposed; }
    bool isBackBufferConfigured() const { return backBufferConfigured; }
    // Returned by reference, so a caller that keeps the reference sees later factors. Copy the
    // value to compare old with new.
    const FloatTriple& scaleFactors() const { return scale_; }
    // Apply again (the view's scale changed).
    void ReapplyBackBuffer()
    {
        // Before the first request there is nothing to apply, and a disposed context has no real
        // back buffer to resize. In both cases a change of scale is silently ignored here.
        if (request_ && !disposed)
            ApplyBackBuffer();
    }
    bool IsStrictFormat() const;
    bool IsUploadLevelCheck() const;
    // A texture whose asynchronous upload reports its end at a later poll.
    void AddPendingTexture(TextureBase3DObject* texture);
    // Once a frame: each pending texture whose upload ended reports it and leaves the list.
    void PollAsyncUploads();
    void FlushPendingVideoTextures() {}
    // A video texture leaves the context's list (its script disposed it).
    void ForgetVideoTexture(TextureVideo3DObject* texture);

private:
    // The disposed guard: true when the call goes on; raises 3694 under error checking.
    bool Guard(corvex::MethodEnv* env) const;
    // Raises 3694 when disposed (the create methods).
    void RequireLive(corvex::MethodEnv* env) const;
    // Works from request_, so it may run only once a request exists. ReapplyBackBuffer tests this
    // before it calls.
    void ApplyBackBuffer();

    // Filled by AddPendingTexture and thinned by PollAsyncUploads. The pointers are plain ones, so
    // a texture must not be freed while it is still listed.
    std::vector<TextureBase3DObject*> pendingTextures_;
    // Told "unavailable" when the context lets go of its textures; traced.
    std::vector<TextureVideo3DObject*> videoTextures_;
    uint8_t disposed = 0;
    // Off by default, and then Guard refuses a call on a disposed context without raising
    // anything.
    uint8_t enableErrorChecking = 0;
    uint8_t backBufferConfigured = 0;
    uint8_t widthFits = 0;
    uint8_t heightFits = 0;
    // Not owned. It stays null until a back end is installed, because InstallBackend is what names
    // the owner.
    Stage3DObject* owner_ = nullptr;
    std::unique_ptr<Context3DBackend> backend_;
    // The values as they were asked for, before scaling. Each new scale has to start from them: a
    // width of 800 at a product of 1.5 gives 1200, and a later product of 2 must give 1600, not
    // 1200 times 2.
    struct BackBufferRequest {
        int32_t width = 0;
        int32_t height = 0;
        int32_t antiAlias = 0;
        bool enableDepthAndStencil = true;
        bool wantsBestResolution = false;
        bool wantsBestResolutionOnBrowserZoom = false;
    };
    // Null means that no back buffer was requested yet, which ReapplyBackBuffer relies on.
    std::unique_ptr<BackBufferRequest> request_;
    // Content factor, zoom factor and their product, by which the request is scaled.
    FloatTriple scale_;
    int32_t driverInfoMode_ = 0;
    std::string driverInfo_;
};

using Context3DClass = PlayerMadeClass<Context3DObject>;

}  // namespace kestrel_stage3d
