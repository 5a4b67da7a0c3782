/*
 * Carries out the script calls of a 3D context: arguments are checked and turned into numbers,
 * then handed to the back end the object owns. State calls store values there, clear and
 * drawTriangles turn the stored state into commands, and present ends the frame. The back buffer
 * request is kept, so that scaling and limits are worked out from what script asked for. Disposal
 * swaps in a NullContext3DBackend, so calls without a disposed check still have a back end to talk
 * to. Raising a script error leaves by a long jump, so the constant uploads free their heap copies
 * before they raise.
 */
#include "kestrel/stage3d/Context3DObject.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "gc/GC.h"
#include "kestrel/api/BitmapDataObject.h"
#include "kestrel/api/Matrix3DObject.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerFixes.h"
#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/bitmapdata/BitmapDataCore.h"
#include "kestrel/render/bitmapdata/BitmapDataOps.h"
#include "kestrel/stage3d/Buffer3DObjects.h"
#include "kestrel/stage3d/Context3DBackend.h"
#include "kestrel/stage3d/NullContext3DBackend.h"
#include "kestrel/stage3d/Stage3DCallRecord.h"
#include "kestrel/stage3d/Stage3DErrors.h"
#include "kestrel/stage3d/Stage3DObject.h"
#include "kestrel/stage3d/Stage3DScript.h"
#include "kestrel/stage3d/Stage3DView.h"
#include "kestrel/stage3d/Texture3DObjects.h"
#include "kestrel/stage3d/TextureVideo3DObject.h"
#include "vm/builtins/VectorObject.h"
#include "vm/core/AvmCore.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/MethodEnv.h"

namespace kestrel_stage3d {

namespace {

// Exclusive: createIndexBuffer takes at most 983039 indices. The two vertex limits below are
// inclusive.
constexpr uint32_t kMaxIndices = 0xF0000;
constexpr int32_t kMaxVertices = 65535;
constexpr int32_t kMaxData32PerVertex = 64;
constexpr int32_t kRenderToTextureAntiAliasApiLevel = 36;

// Makes the script object for the class of the given name. A failed construction raises, and Raise
// does not come back, so callers use the result without a null check.
template <class O> O* Construct(corvex::MethodEnv* env, const char* className)
{
    O* made = MakeByPlayer<O>(kestrel_api::Top(env), className);
    if (!made)
        Raise(env, kClassError, kOperationFailed);
    return made;
}

// Clearing the lowest set bit leaves zero just for a power of two: 64 & 63 is 0, while 96 & 95 is
// 64. Zero would pass that test as well, which is why v > 0 comes first.
bool IsPowerOfTwo(int32_t v) { return v > 0 && (v & (v - 1)) == 0; }

using V = Stage3DCallValue;

}  // namespace

Context3DObject::Context3DObject(corvex::VTable* vtable, corvex::ScriptObject* delegate)
    : EventDispatcherObject(vtable, delegate)
{
}

Context3DObject::~Context3DObject()
{
    // The worker may still be running queued commands on the back end, so it is drained before the
    // back end is destroyed.
    if (backend_)
        backend_->WaitForWorker();
    backend_.reset();
    owner_ = nullptr;
}

// The pointers are marked in the first step, at cursor 0; later cursors go straight to the base
// class, whose answer is returned to the collector. A new collected pointer kept in this object
// has to be marked here too.
bool Context3DObject::gcTrace(corvex::GC* gc, size_t cursor)
{
    if (cursor == 0) {
        gc->markItem(owner_);
        for (TextureBase3DObject* t : pendingTextures_)
            gc->markItem(t);
        for (TextureVideo3DObject* t : videoTextures_)
            gc->markItem(t);
    }
    return EventDispatcherObject::gcTrace(gc, cursor);
}

// Adding a texture that is already listed does nothing, so it is polled once a round however many
// uploads it starts.
void Context3DObject::AddPendingTexture(TextureBase3DObject* texture)
{
    if (std::find(pendingTextures_.begin(), pendingTextures_.end(), texture) != pendingTextures_.end())
        return;
    // The list is traced with the object: the store goes through the barrier, so that a
    // context already marked is scanned again.
    pendingTextures_.push_back(nullptr);
    // The slot's address is taken after push_back, since growing the vector can move its elements.
    corvex::GC::writeBarrier(gc(), this, &pendingTextures_.back(), texture);
}

// Gives the listed textures a turn to finish their uploads. PollAsyncUpload answers true while a
// texture has to stay listed; false drops it.
void Context3DObject::PollAsyncUploads()
{
    if (pendingTextures_.empty())
        return;
    // The events run script, which may start more uploads: poll the textures listed now.
    const std::vector<TextureBase3DObject*> listed = pendingTextures_;
    // Erasing by value works even if script changed the member list meanwhile: a texture no longer
    // there makes it a no-op. A texture first added during the round waits for the next call.
    for (TextureBase3DObject* t : listed) {
        if (t->PollAsyncUpload())
            continue;
        pendingTextures_.erase(std::remove(pendingTextures_.begin(), pendingTextures_.end(), t),
                               pendingTextures_.end());
    }
}

void Context3DObject::ForgetVideoTexture(TextureVideo3DObject* texture)
{
    // Does nothing for a texture that is not listed, as happens during Dispose, which empties the
    // member list before it tells the textures.
    videoTextures_.erase(std::remove(videoTextures_.begin(), videoTextures_.end(), texture), videoTextures_.end());
}

// For the frame calls clear, drawTriangles and present: on a disposed context they do nothing, and
// raise only when error checking is on. Callers must return on false, which is the silent case.
bool Context3DObject::Guard(corvex::MethodEnv* env) const
{
    if (!disposed)
        return true;
    if (enableErrorChecking)
        Raise(env, kClassError, kDisposed);
    return false;
}

// Stricter than Guard: a disposed context raises whatever enableErrorChecking says. Used where a
// silent return would leave script without the object or result it asked for.
void Context3DObject::RequireLive(corvex::MethodEnv* env) const
{
    if (disposed)
        Raise(env, kClassError, kDisposed);
}

// Without a back end the answer is false, the same as a switch that is off.
bool Context3DObject::IsStrictFormat() const { return backend_ && backend_->strictFormat; }
bool Context3DObject::IsUploadLevelCheck() const { return backend_ && backend_->uploadLevelCheck; }

// Takes ownership of backend and hands it the compatibility switches. The old back end's worker is
// drained before reset destroys the object it runs on.
void Context3DObject::InstallBackend(Stage3DObject* owner, Context3DBackend* backend,
                                     const corvex::BugCompatibility* compat)
{
    if (backend_)
        backend_->WaitForWorker();
    backend_.reset(backend);
    // The platform finds the context of a back end whose presenter goes away.
    backend->ownerHandle = this;
    // owner_ is a counted pointer, so it is stored through the counting barrier rather than
    // assigned.
    corvex::GC::writeBarrierRC(&owner_, owner);
    namespace fixes = kestrel_api::fixes;
    // A null compatibility record turns every switch off, so the back end's own defaults of true
    // do not survive this call.
    auto on = [compat](int flag) { return compat && compat->isHostFlagSet(flag); };
    backend->strictFormat = on(fixes::kStage3DStrictFormat);
    backend->uploadLevelCheck = on(fixes::kStage3DUploadLevelCheck);
    backend->waitOnReconfigure = on(fixes::kStage3DWaitOnReconfigure);
    backend->reportFormatMismatch = on(fixes::kStage3DReportFormatMismatch);
    backend->renderTextureReadiness = on(fixes::kStage3DRenderTextureReadiness);
    backend->unmaskedStencilReference = on(fixes::kStage3DUnmaskedStencilReference);
}

// Ends the live back end and leaves a null one in its place. The worker is drained first, then
// uploads are cancelled, the back end is replaced, the video textures are told, and the Stage3D
// comes last. By the time script runs, disposed is set and the replacement is installed, so event
// handlers that call back in find a disposed context with a back end. With a null toplevel, a
// failed Init of the replacement is not raised.
void Context3DObject::Dispose(corvex::Toplevel* toplevel, bool recreate)
{
    if (backend_)
        backend_->WaitForWorker();
    // Decoded containers waiting for their upload are dropped with the back end.
    for (TextureBase3DObject* t : pendingTextures_)
        t->CancelAsyncUpload();
    disposed = 1;
    // Emptied first, so the old back end is gone before its replacement is constructed.
    backend_.reset();
    auto* null = new NullContext3DBackend(true, -1);
    backend_.reset(null);
    // The video textures lost their back end's textures; their events run script, which may
    // make or dispose more.
    const std::vector<TextureVideo3DObject*> videos = std::move(videoTextures_);
    // A moved-from vector has no promised content, so it is cleared explicitly. The loop below
    // walks the local list, which changes to the member list cannot disturb.
    videoTextures_.clear();
    for (TextureVideo3DObject* t : videos)
        t->DispatchRenderState(VideoTextureTarget::kStateUnavailable, VideoTextureTarget::kColorSpaceUnknown);
    if (!null->Init() && toplevel)
        RaiseError(toplevel, kClassError, kOperationFailed);
    // owner_ is cleared before the callback, with a local kept for the call: a Dispose reached
    // from OnContextDisposed then finds no owner and does not notify a second time.
    if (Stage3DObject* owner = owner_) {
        corvex::GC::writeBarrierRC(&owner_, static_cast<Stage3DObject*>(nullptr));
        owner->OnContextDisposed(recreate);
    }
}

void Context3DObject::dispose(corvex::MethodEnv* env, Context3DObject* self, bool recreate)
{
    self->Dispose(env->toplevel(), recreate);
}

// Builds the text once for each mode, 1 while live and 2 when disposed, and reuses it until the
// mode changes. A change of the view's display mode in between does not by itself refresh the
// text.
corvex::String* Context3DObject::get_driverInfo(corvex::MethodEnv* env, Context3DObject* self)
{
    const int32_t mode = self->disposed || !self->backend_ ? 2 : 1;
    if (self->driverInfoMode_ != mode) {
        self->driverInfo_.clear();
        if (mode == 2) {
            self->driverInfo_ = "Disposed";
        } else {
            self->backend_->GetDriverInfo(&self->driverInfo_);
            // The GPU and direct modes name the profile; the modes that draw the stage in
            // memory say the layer is embedded in it.
            static const char* const kSuffixes[] = {" (Baseline Constrained)", "", " (Baseline Extended)",
                                                    " (Standard Constrained)", " (Standard)", " (Standard Extended)"};
            const Stage3DView* view = self->owner_ ? self->owner_->view() : nullptr;
            const int32_t viewMode = view ? view->GetDisplayMode() : -1;
            const int32_t p = self->backend_->profile;
            // The table is indexed by Context3DProfile, so the range is tested first. View mode 2
            // with profile 4 adds " (Standard)", while profile 1 adds nothing. Without a view the
            // mode is -1, which matches neither branch.
            if ((viewMode == 2 || viewMode == 3) && p >= 0 && p <= 5)
                self->driverInfo_ += kSuffixes[p];
            else if (viewMode == 0 || viewMode == 1 || viewMode == 4 || viewMode == 5)
                self->driverInfo_ += " (Embedded)";
        }
        self->driverInfoMode_ = mode;
    }
    return env->core()->newStringUTF8(self->driverInfo_.c_str());
}

// A profile that has no name gives script a null string.
corvex::String* Context3DObject::get_profile(corvex::MethodEnv* env, Context3DObject* self)
{
    const char* name = self->backend_ ? ProfileName(self->backend_->profile) : nullptr;
    return name ? env->core()->internStringLatin1(name) : nullptr;
}

// Has no disposed check: after Dispose the total comes from the null back end.
double Context3DObject::get_totalGPUMemory(corvex::MethodEnv*, Context3DObject* self)
{
    return self->backend_ ? self->backend_->GetTotalMemory() : 0;
}

// Zero until a back buffer has been configured, and again after disposal. A failed configuration
// also brings it back to zero, since ApplyBackBuffer overwrites the flag on each run.
int32_t Context3DObject::get_backBufferWidth(corvex::MethodEnv*, Context3DObject* self)
{
    return !self->backBufferConfigured || self->disposed || !self->backend_ ? 0 : self->backend_->GetBackBufferWidth();
}

int32_t Context3DObject::get_backBufferHeight(corvex::MethodEnv*, Context3DObject* self)
{
    return !self->backBufferConfigured || self->disposed || !self->backend_ ? 0 : self->backend_->GetBackBufferHeight();
}

int32_t Context3DObject::get_maxBackBufferWidth(corvex::MethodEnv*, Context3DObject* self)
{
    return self->backend_ ? self->backend_->GetMaxBackBufferWidth() : 0;
}

int32_t Context3DObject::get_maxBackBufferHeight(corvex::MethodEnv*, Context3DObject* self)
{
    return self->backend_ ? self->backend_->GetMaxBackBufferHeight() : 0;
}

// Negative values count as 0. Once a back buffer is configured, the limit cannot drop below the
// requested width, taken before scaling: with 800 requested, a value of 500 is passed on as 800.
void Context3DObject::set_maxBackBufferWidth(corvex::MethodEnv*, Context3DObject* self, int32_t value)
{
    value = std::max(value, 0);
    if (self->backBufferConfigured && !self->disposed && self->request_)
        value = std::max(value, self->request_->width);
    self->backend_->SetMaxBackBufferWidth(uint32_t(value));
}

// The width's rule, held against the requested height.
void Context3DObject::set_maxBackBufferHeight(corvex::MethodEnv*, Context3DObject* self, int32_t value)
{
    value = std::max(value, 0);
    if (self->backBufferConfigured && !self->disposed && self->request_)
        value = std::max(value, self->request_->height);
    self->backend_->SetMaxBackBufferHeight(uint32_t(value));
}

// Works out the pixel size from the stored request and configures the back end with it; backend_
// and request_ must both be set. The scale has three parts: v[0] for content, v[1] for browser
// zoom and v[2] for their product, which goes to the back end along with the size.
void Context3DObject::ApplyBackBuffer()
{
    // 1. Nothing queued may draw into the old buffer; the request unscaled.
    backend_->WaitForWorker();
    const BackBufferRequest& r = *request_;
    // Factors worked out for an earlier request must not carry over into this one.
    scale_.Reset();
    int32_t width = r.width, height = r.height;
    // 2. A request for the view's resolution, where the view has a scale.
    float content = 1, zoom = 1;
    Stage3DView* view = owner_ ? owner_->view() : nullptr;
    // Scaling needs a request that fits the limits by itself. One that is already too large keeps
    // its size, and the fit flags at the end then report it.
    if (backend_->FitsMaxBackBufferWidth(width) && backend_->FitsMaxBackBufferHeight(height) &&
        (r.wantsBestResolution || r.wantsBestResolutionOnBrowserZoom) && view && view->GetScale(&content, &zoom)) {
        if (r.wantsBestResolution)
            scale_.SetIfChanged(0, content);
        if (r.wantsBestResolutionOnBrowserZoom) {
            const int32_t maxW = backend_->GetMaxBackBufferWidth(), maxH = backend_->GetMaxBackBufferHeight();
            const float before = scale_.v[0] * scale_.v[1];
            // The size before the zoom joins in. Besides the limit test, it decides which side is
            // the longer one when a factor has to be corrected.
            const int32_t w0 = int32_t(std::lround(r.width * before)), h0 = int32_t(std::lround(r.height * before));
            // When the content scale alone is over the limit, the zoom is set to 1 and the longer
            // side is fitted to its limit. A 1500 x 1000 request at content scale 2 would be 3000
            // x 2000; with a 2048 limit v[0] becomes 2048 / 1500, which gives 2048 x 1365.
            if (scale_.v[1] >= 1 && (w0 > maxW || h0 > maxH)) {
                scale_.SetIfChanged(1, 1);
                scale_.SetIfChanged(0, w0 < h0 ? float(maxH) / float(r.height) : float(maxW) / float(r.width));
            } else {
                // Otherwise the view's zoom is tried as it is, and corrected only if the result
                // leaves the allowed range.
                scale_.SetIfChanged(1, zoom);
                const float after = scale_.v[0] * scale_.v[1];
                const int32_t w1 = int32_t(std::lround(r.width * after)), h1 = int32_t(std::lround(r.height * after));
                // The corrected zoom divides by the size before zoom, so the product lands on the
                // limit. At content scale 1, a 1000 x 500 request with zoom 3 and a 2048 limit
                // gets zoom 2.048 and 2048 x 1024. Below 32 the shorter side decides: 64 x 40 with
                // zoom 0.5 gets 32 / 40 = 0.8 and 51 x 32. The inner max keeps a side that rounded
                // to zero out of the divisor.
                if (w1 > maxW || h1 > maxH)
                    scale_.SetIfChanged(1, w0 < h0 ? float(maxH) / float(h0) : float(maxW) / float(w0));
                else if (w1 < 32 || h1 < 32)
                    scale_.SetIfChanged(1, 32.0f / float(std::max(1, std::min(w0, h0))));
            }
        }
        scale_.v[2] = scale_.v[0] * scale_.v[1];
        width = int32_t(std::lround(r.width * scale_.v[2]));
        height = int32_t(std::lround(r.height * scale_.v[2]));
    }
    // 3. to 6.
    backBufferConfigured = backend_->ConfigureBackBuffer(width, height, r.antiAlias, r.enableDepthAndStencil,
                                                         scale_.v[2], scale_.v[2]);
    TraceStage3DCall(core(), Stage3DCall::ConfigureBackBuffer,
                     {V::Int(width), V::Int(height), V::Int(r.antiAlias), V::Bool(r.enableDepthAndStencil)});
    // Tested on the scaled size. The flags are kept rather than raised here, because
    // configureBackBuffer makes errors of them that depend on the content version.
    widthFits = backend_->FitsMaxBackBufferWidth(width);
    heightFits = backend_->FitsMaxBackBufferHeight(height);
    if (owner_)
        owner_->Refresh();
}

void Context3DObject::configureBackBuffer(corvex::MethodEnv* env, Context3DObject* self, int32_t width,
                                          int32_t height, int32_t antiAlias, bool enableDepthAndStencil,
                                          bool wantsBestResolution, bool wantsBestResolutionOnBrowserZoom)
{
    // 1. A host that fixed the depth and stencil choice takes no other.
    const Stage3DView* view = self->owner_ ? self->owner_->view() : nullptr;
    if (view && !view->MatchesDepthStencilDeclaration(enableDepthAndStencil))
        Raise(env, kClassError, kDepthAndStencilMismatch);
    // 2. and 3.
    self->RequireLive(env);
    // The request is stored and applied before the size errors below are raised, so a size that
    // raises has still replaced the earlier request.
    if (!self->request_)
        self->request_ = std::make_unique<BackBufferRequest>();
    *self->request_ = {width, height, std::clamp(antiAlias, 0, 8), enableDepthAndStencil, wantsBestResolution,
                       wantsBestResolutionOnBrowserZoom};
    self->ApplyBackBuffer();
    // Content of version 30 and later is told which side does not fit, with 32 and the maximum as
    // the range. Earlier content hears of a size only if the configuration itself failed, through
    // the general kBadInputSize.
    if (ContentVersion(env) >= 30) {
        if (!self->widthFits)
            Raise(env, kClassError, 3780, {32, self->backend_->GetMaxBackBufferWidth()});
        if (!self->heightFits)
            Raise(env, kClassError, 3781, {32, self->backend_->GetMaxBackBufferHeight()});
    }
    if (!self->backBufferConfigured)
        Raise(env, kClassError, kBadInputSize);
}

// With error checking the clear runs at once and its failure is raised. Without it the result is
// ignored, so a clear that cannot be carried out passes silently.
void Context3DObject::clear(corvex::MethodEnv* env, Context3DObject* self, double red, double green, double blue,
                            double alpha, double depth, uint32_t stencil, uint32_t mask)
{
    if (!self->Guard(env))
        return;
    // std::clamp hands NaN back unchanged, so NaN is turned into 0 first.
    const double d = std::isnan(depth) ? 0 : std::clamp(depth, 0.0, 1.0);
    // Saturated rather than cut: 300 becomes 255, where a plain cast would give 44.
    const uint8_t s = uint8_t(std::min<uint32_t>(stencil, 255));
    Context3DBackend* b = self->backend_.get();
    const bool sync = self->enableErrorChecking;
    TraceStage3DCall(env->core(), Stage3DCall::Clear,
                     {V::Double(red), V::Double(green), V::Double(blue), V::Double(alpha), V::Double(d), V::Uint(s),
                      V::Uint(mask)});
    if (!b->Clear(s, uint8_t(mask), sync, float(red), float(green), float(blue), float(alpha), float(d)) && sync) {
        // ValidateDraw goes over the building record with a toplevel, so that it can raise the
        // specific error. The general one follows when it finds nothing to raise.
        b->ValidateDraw(b->mutableBuilding(), env->toplevel());
        Raise(env, kClassError, kOperationFailed);
    }
}

void Context3DObject::drawTriangles(corvex::MethodEnv* env, Context3DObject* self, IndexBuffer3DObject* indexBuffer,
                                    int32_t firstIndex, int32_t numTriangles)
{
    if (!self->Guard(env))
        return;
    CheckNonNull(env, indexBuffer, "indexBuffer");
    Context3DBackend* b = self->backend_.get();
    // Counted before the draw is tried, so draws that fail count too. Past the limit, kDrawLimit
    // unless it was changed, the draw is dropped, with an error only under error checking.
    if (!b->CountDrawCall()) {
        if (self->enableErrorChecking)
            Raise(env, kClassError, kDrawLimitReached);
        return;
    }
    const bool sync = self->enableErrorChecking;
    TraceStage3DCall(env->core(), Stage3DCall::DrawTriangles,
                     {V::Id(indexBuffer), V::Int(firstIndex), V::Int(numTriangles)});
    // The order turns around here: script passes firstIndex before numTriangles, while the back
    // end takes the count first. Both are int32_t, so a mix-up would compile.
    if (!b->DrawTriangles(indexBuffer->resource(), numTriangles, firstIndex, sync) && sync) {
        b->ValidateDraw(b->mutableBuilding(), env->toplevel());
        Raise(env, kClassError, kOperationFailed);
    }
}

void Context3DObject::present(corvex::MethodEnv* env, Context3DObject* self)
{
    if (!self->Guard(env))
        return;
    Context3DBackend* b = self->backend_.get();
    TraceStage3DCall(env->core(), Stage3DCall::Present, {});
    // Written before EndFrame closes the frame that the draw count belongs to.
    b->WriteResourceMetrics();
    bool first = false;
    // May raise, and then OnPresent below is not reached, so the Stage3D hears nothing of a
    // refused frame. first tells it whether this is the first present after a clear.
    b->EndFrame(self->enableErrorChecking, env->toplevel(), &first);
    if (self->owner_)
        self->owner_->OnPresent(b, first);
}

// No disposed check, like the state setters that follow: after Dispose the value goes to the null
// back end. A null program is passed on as a null resource.
void Context3DObject::setProgram(corvex::MethodEnv* env, Context3DObject* self, Program3DObject* program)
{
    TraceStage3DCall(env->core(), Stage3DCall::SetProgram, {V::Id(program)});
    self->backend_->SetProgram(program ? program->resource() : nullptr);
}

void Context3DObject::setVertexBufferAt(corvex::MethodEnv* env, Context3DObject* self, int32_t index,
                                        VertexBuffer3DObject* buffer, int32_t bufferOffset, corvex::String* format)
{
    // The format is looked up only when there is a buffer, so a call that passes null for the
    // buffer cannot fail on its format string. The 0 used instead is none of the
    // Context3DVertexFormat values.
    const int32_t f = buffer ? CheckEnum(env, kVertexFormats, "vertexStreamFormat", format) : 0;
    if (index < 0 || index > 15)
        Raise(env, kClassRangeError, kIndexOutOfBounds);
    TraceStage3DCall(env->core(), Stage3DCall::SetVertexBufferAt,
                     {V::Int(index), V::Id(buffer), V::Int(bufferOffset), V::Int(f)});
    self->backend_->SetVertexBufferAt(index, buffer ? buffer->resource() : nullptr, bufferOffset, f,
                                      env->toplevel());
}

// Copies whole registers of four values out of a Vector of Number. A negative numRegisters means
// as many as the vector fills: 18 values give 4 registers, and the last two values are left out.
void Context3DObject::setProgramConstantsFromVector(corvex::MethodEnv* env, Context3DObject* self,
                                                    corvex::String* programType, int32_t firstRegister,
                                                    corvex::Atom data, int32_t numRegisters)
{
    const int32_t type = CheckEnum(env, kProgramTypes, "programType", programType);
    CheckNonNull(env, corvex::isNullOrUndefined(data) ? nullptr : &data, "data");
    // The atom's kind is tested before the cast, since atoms of other kinds do not carry an object
    // pointer. Anything but a Vector of Number raises a TypeError.
    auto* v = dynamic_cast<corvex::DoubleVectorObject*>(
        corvex::atomKind(data) == corvex::kObjectType ? static_cast<corvex::ScriptObject*>(corvex::atomPtr(data))
                                                      : nullptr);
    if (!v)
        Raise(env, kClassTypeError, 1034);
    const uint32_t length = v->getLength();
    // Dividing the length avoids multiplying numRegisters, which could overflow. With 18 values, 5
    // registers are refused because 18 / 4 is 4.
    if (numRegisters >= 0 && uint32_t(numRegisters) > length / 4)
        Raise(env, kClassRangeError, kBadInputSize);
    const int32_t count = numRegisters < 0 ? int32_t(length / 4) : numRegisters;
    bool set;
    {
        std::vector<double> values(size_t(count) * 4);
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = v->entry(uint32_t(i));
        TraceStage3DCall(env->core(), Stage3DCall::SetProgramConstantsDouble,
                         {V::Int(type), V::Uint(uint32_t(firstRegister)),
                          V::Bytes(values.data(), uint32_t(values.size() * sizeof(double))), V::Uint(uint32_t(count))});
        // Without a toplevel the back end answers false instead of raising, so the vector is
        // destroyed normally at the end of the block.
        set = self->backend_->SetProgramConstants(type, values.data(), firstRegister, count, nullptr);
    }
    // A script error leaves by a long jump, past every destructor: it is raised once the copy
    // is gone (the range check comes before any value is read).
    if (!set)
        self->backend_->SetProgramConstants(type, nullptr, firstRegister, count, env->toplevel());
}

void Context3DObject::setProgramConstantsFromMatrix(corvex::MethodEnv* env, Context3DObject* self,
                                                    corvex::String* programType, int32_t firstRegister,
                                                    corvex::ScriptObject* matrix, bool transposedMatrix)
{
    const int32_t type = CheckEnum(env, kProgramTypes, "programType", programType);
    CheckNonNull(env, matrix, "matrix");
    const Matrix44& m = static_cast<kestrel_api::Matrix3DObject*>(matrix)->m;
    // A plain array has no destructor to skip, so the back end may raise straight from the call
    // below and no second call is needed.
    float values[16];
    // The matrix fills four registers of four floats. Transposing swaps row and column: i = 1
    // reads element 4 and i = 4 reads element 1. Otherwise the elements go over in stored order.
    for (int32_t i = 0; i < 16; ++i)
        values[i] = transposedMatrix ? m.m[(i % 4) * 4 + i / 4] : m.m[i];
    TraceStage3DCall(env->core(), Stage3DCall::SetProgramConstants,
                     {V::Int(type), V::Uint(uint32_t(firstRegister)), V::Bytes(values, sizeof values), V::Uint(4)});
    self->backend_->SetProgramConstantsRaw(type, values, firstRegister, 4, env->toplevel());
}

void Context3DObject::setProgramConstantsFromByteArray(corvex::MethodEnv* env, Context3DObject* self,
                                                       corvex::String* programType, int32_t firstRegister,
                                                       int32_t numRegisters, corvex::ScriptObject* data,
                                                       uint32_t byteArrayOffset)
{
    const int32_t type = CheckEnum(env, kProgramTypes, "programType", programType);
    CheckNonNull(env, data, "data");
    const ByteView bytes = BytesOf(data);
    // The length is computed in 64 bits, 16 bytes to a register, so it cannot wrap. A numRegisters
    // of -1 becomes 4294967295 registers, about 68 GB, which fails here, before the vector below
    // is sized from the same number.
    if (!ByteRangeFits(bytes, byteArrayOffset, uint64_t(uint32_t(numRegisters)) * 16))
        Raise(env, kClassRangeError, kBadInputSize);
    // Copied out: the array's bytes need not be aligned for floats; raised once the copy is gone.
    bool set;
    {
        std::vector<float> values(size_t(uint32_t(numRegisters)) * 4);
        // The bytes are taken as they lie, in the machine's own order; no byte swapping is done
        // here.
        std::memcpy(values.data(), bytes.data + byteArrayOffset, values.size() * sizeof(float));
        TraceStage3DCall(env->core(), Stage3DCall::SetProgramConstants,
                         {V::Int(type), V::Uint(uint32_t(firstRegister)),
                          V::Bytes(values.data(), uint32_t(values.size() * sizeof(float))),
                          V::Uint(uint32_t(numRegisters))});
        set = self->backend_->SetProgramConstantsRaw(type, values.data(), firstRegister, numRegisters, nullptr);
    }
    if (!set)
        self->backend_->SetProgramConstantsRaw(type, nullptr, firstRegister, numRegisters, env->toplevel());
}

void Context3DObject::setBlendFactors(corvex::MethodEnv* env, Context3DObject* self, corvex::String* source,
                                      corvex::String* destination)
{
    // Both names are resolved before anything is stored, so one bad name leaves the earlier
    // factors in place.
    const int32_t s = CheckEnum(env, kBlendFactors, "sourceFactor", source);
    const int32_t d = CheckEnum(env, kBlendFactors, "destinationFactor", destination);
    TraceStage3DCall(env->core(), Stage3DCall::SetBlendFactors, {V::Int(s), V::Int(d)});
    self->backend_->SetBlendFactors(s, d);
}

void Context3DObject::setColorMask(corvex::MethodEnv* env, Context3DObject* self, bool red, bool green, bool blue,
                                   bool alpha)
{
    TraceStage3DCall(env->core(), Stage3DCall::SetColorMask, {V::Bool(red), V::Bool(green), V::Bool(blue), V::Bool(alpha)});
    self->backend_->SetColorMask(red, green, blue, alpha);
}

void Context3DObject::setDepthTest(corvex::MethodEnv* env, Context3DObject* self, bool depthMask,
                                   corvex::String* passCompareMode)
{
    const int32_t mode = CheckEnum(env, kCompareModes, "passCompareMode", passCompareMode);
    TraceStage3DCall(env->core(), Stage3DCall::SetDepthTest, {V::Bool(depthMask), V::Int(mode)});
    self->backend_->SetDepthTest(depthMask, mode);
}

void Context3DObject::setCulling(corvex::MethodEnv* env, Context3DObject* self, corvex::String* triangleFaceToCull)
{
    const int32_t face = CheckEnum(env, kTriangleFaces, "triangleFaceToCull", triangleFaceToCull);
    TraceStage3DCall(env->core(), Stage3DCall::SetCulling, {V::Uint(uint32_t(face))});
    self->backend_->SetCulling(face);
}

void Context3DObject::setStencilActions(corvex::MethodEnv* env, Context3DObject* self, corvex::String* triangleFace,
                                        corvex::String* compareMode, corvex::String* actionOnBothPass,
                                        corvex::String* actionOnDepthFail,
                                        corvex::String* actionOnDepthPassStencilFail)
{
    // The five names are resolved before the back end is called, so a bad one leaves the stencil
    // state as it was. When several are bad, the first in this order is the one reported.
    const int32_t face = CheckEnum(env, kTriangleFaces, "triangleFace", triangleFace);
    const int32_t compare = CheckEnum(env, kCompareModes, "compareMode", compareMode);
    const int32_t both = CheckEnum(env, kStencilActions, "actionOnBothPass", actionOnBothPass);
    const int32_t depthFail = CheckEnum(env, kStencilActions, "actionOnDepthFail", actionOnDepthFail);
    const int32_t stencilFail =
        CheckEnum(env, kStencilActions, "actionOnDepthPassStencilFail", actionOnDepthPassStencilFail);
    TraceStage3DCall(env->core(), Stage3DCall::SetStencilActions,
                     {V::Uint(uint32_t(face)), V::Uint(uint32_t(compare)), V::Uint(uint32_t(both)),
                      V::Uint(uint32_t(depthFail)), V::Uint(uint32_t(stencilFail))});
    // The order differs from the script's: there the both-pass action precedes the two failure
    // actions, here it comes last. The arguments share one integer type, so a mix-up would compile
    // and quietly swap actions.
    self->backend_->SetStencilActions(face, compare, depthFail, stencilFail, both);
}

void Context3DObject::setStencilReferenceValue(corvex::MethodEnv* env, Context3DObject* self, uint32_t referenceValue,
                                               uint32_t readMask, uint32_t writeMask)
{
    TraceStage3DCall(env->core(), Stage3DCall::SetStencilReferenceValue,
                     {V::Uint(referenceValue), V::Uint(readMask), V::Uint(writeMask)});
    // Passed on in full 32 bits. The record keeps 8 bits of each value, so the narrowing is left
    // to the back end.
    self->backend_->SetStencilReferenceValue(referenceValue, readMask, writeMask);
}

void Context3DObject::setScissorRectangle(corvex::MethodEnv* env, Context3DObject* self, corvex::Atom rectangle)
{
    // The script API uses null to turn scissoring off; it reaches the back end as four zeros.
    if (corvex::isNullOrUndefined(rectangle)) {
        TraceStage3DCall(env->core(), Stage3DCall::SetScissorRectangle, {V::Int(0), V::Int(0), V::Int(0), V::Int(0)});
        self->backend_->SetScissorRectangle(0, 0, 0, 0);
        return;
    }
    corvex::Toplevel* t = env->toplevel();
    // Reads the fields by name as public properties and converts each to a number, so the object's
    // class is not tested here.
    auto number = [&](const char* name) { return t->core()->number(kestrel_api::PublicMember(t, rectangle, name)); };
    // Edges clamped and rounded as every script rectangle the player takes in, so that no
    // size overflows the backend's integers.
    const SRECT r = ScriptPixelRect(number("x"), number("y"), number("width"), number("height"));
    // Sizes come from the rounded edges, so x + width lands exactly on the right edge; rounding
    // the width by itself could miss it by a pixel.
    const int32_t x = r.xmin, y = r.ymin, width = r.xmax - r.xmin, height = r.ymax - r.ymin;
    TraceStage3DCall(env->core(), Stage3DCall::SetScissorRectangle, {V::Int(x), V::Int(y), V::Int(width), V::Int(height)});
    self->backend_->SetScissorRectangle(x, y, width, height);
}

void Context3DObject::setTextureAt(corvex::MethodEnv* env, Context3DObject* self, int32_t sampler,
                                   corvex::Atom texture)
{
    if (sampler < 0 || sampler >= 16)
        Raise(env, kClassRangeError, kIndexOutOfBounds);
    Context3DTextureBase* t = nullptr;
    TextureBase3DObject* o = nullptr;
    // An atom that is not an object, or an object that is not a texture, leaves both pointers
    // null: the sampler is then given no texture, and no error is raised here.
    if (corvex::atomKind(texture) == corvex::kObjectType && !corvex::isNullOrUndefined(texture))
        if ((o = dynamic_cast<TextureBase3DObject*>(static_cast<corvex::ScriptObject*>(corvex::atomPtr(texture)))))
            t = o->texture();
    TraceStage3DCall(env->core(), Stage3DCall::SetTextureAt, {V::Int(sampler), V::Id(o)});
    self->backend_->SetTextureAt(sampler, t, env->toplevel());
}

void Context3DObject::setSamplerStateAt(corvex::MethodEnv* env, Context3DObject* self, int32_t sampler,
                                        corvex::String* wrap, corvex::String* filter, corvex::String* mipfilter)
{
    // The names are resolved before the index is tested, so a call with both wrong reports the
    // name.
    const int32_t w = CheckEnum(env, kWrapModes, "wrap", wrap);
    const int32_t f = CheckEnum(env, kFilters, "filter", filter);
    const int32_t m = CheckEnum(env, kMipFilters, "mipfilter", mipfilter);
    if (sampler < 0 || sampler > 15)
        Raise(env, kClassRangeError, kIndexOutOfBounds);
    TraceStage3DCall(env->core(), Stage3DCall::SetSamplerStateAt, {V::Int(sampler), V::Int(w), V::Int(f), V::Int(m)});
    self->backend_->SetSamplerStateAt(sampler, w, f, m, env->toplevel());
}

void Context3DObject::setRenderToBackBuffer(corvex::MethodEnv* env, Context3DObject* self)
{
    // Covers all four colour outputs, since resetting output 0 alone would leave textures bound on
    // outputs 1 to 3.
    for (int32_t e = 0; e < 4; ++e) {
        self->backend_->SetRenderToTexture(nullptr, false, 0, 0, e);
        TraceStage3DCall(env->core(), Stage3DCall::SetRenderToTexture,
                         {V::Id(nullptr), V::Bool(false), V::Uint(0), V::Uint(0), V::Uint(uint32_t(e))});
    }
}

void Context3DObject::setRenderToTexture(corvex::MethodEnv* env, Context3DObject* self, corvex::Atom texture,
                                         bool enableDepthAndStencil, int32_t antiAlias, int32_t surfaceSelector,
                                         int32_t colorOutputIndex)
{
    // 1. Anti-aliased texture targets came with API level 36; earlier content gets none.
    const int32_t aa =
        antiAlias < 0 || env->core()->contentApiLevel() < kRenderToTextureAntiAliasApiLevel ? 0 : std::min(antiAlias, 8);
    // 2. A null texture returns the output to the back buffer; an object that is none of the
    // three kinds of texture that can be drawn into does nothing.
    TextureBase3DObject* o = nullptr;
    // A null texture skips the surface checks, but the output index below is still tested. An
    // object of another kind returns before that test, so it raises nothing even with a bad index.
    if (!corvex::isNullOrUndefined(texture)) {
        if (corvex::atomKind(texture) == corvex::kObjectType)
            o = dynamic_cast<TextureBase3DObject*>(static_cast<corvex::ScriptObject*>(corvex::atomPtr(texture)));
        if (dynamic_cast<Texture3DObject*>(o)) {
            if (surfaceSelector != 0)
                Raise(env, kClassArgumentError, 3771);
        } else if (dynamic_cast<TextureCube3DObject*>(o)) {
            // The selector names one of a cube's six faces; the other two kinds have a single
            // surface, 0.
            if (surfaceSelector < 0 || surfaceSelector > 5)
                Raise(env, kClassArgumentError, 3772);
        } else if (dynamic_cast<TextureRectangle3DObject*>(o)) {
            if (surfaceSelector != 0)
                Raise(env, kClassArgumentError, 3773);
        } else {
            return;
        }
    }
    if (colorOutputIndex < 0 || colorOutputIndex > 3)
        Raise(env, kClassArgumentError, 3770);
    // Outputs beyond the first need kProfileStandard or higher; the comparison leans on the order
    // of Context3DProfile. The error number depends on the content version.
    if (colorOutputIndex > 0 && self->backend_->profile <= kProfileStandardConstrained)
        Raise(env, kClassArgumentError, ContentVersion(env) >= 30 ? 3779 : 3724);
    self->backend_->SetRenderToTexture(o ? o->texture() : nullptr, enableDepthAndStencil, surfaceSelector, aa,
                                       colorOutputIndex);
    TraceStage3DCall(env->core(), Stage3DCall::SetRenderToTexture,
                     {V::Id(o), V::Bool(enableDepthAndStencil), V::Uint(uint32_t(surfaceSelector)), V::Uint(uint32_t(aa)),
                      V::Uint(uint32_t(colorOutputIndex))});
}

// Checks come first, so a call with bad arguments reserves nothing. Then the worker is drained,
// the budget is taken, and the script object and its resource are made.
IndexBuffer3DObject* Context3DObject::createIndexBuffer(corvex::MethodEnv* env, Context3DObject* self,
                                                        int32_t numIndices, corvex::String* bufferUsage)
{
    self->RequireLive(env);
    if (numIndices < 0)
        Raise(env, kClassError, kNegativeCount);
    if (numIndices == 0)
        Raise(env, kClassArgumentError, kZeroSize);
    if (uint32_t(numIndices) >= kMaxIndices)
        Raise(env, kClassArgumentError, kTooLarge);
    const int32_t usage = CheckEnum(env, kBufferUsages, "bufferUsage", bufferUsage);
    Context3DBackend* b = self->backend_.get();
    b->WaitForWorker();
    // Two bytes for each index.
    const uint64_t bytes = uint64_t(numIndices) * 2;
    if (!b->ReserveResource(kKindIndexBuffer, bytes))
        Raise(env, kClassError, kBudgetExceeded);
    auto* o = Construct<IndexBuffer3DObject>(env, "kestrel.display3D.IndexBuffer3D");
    o->Init(env, b, uint32_t(numIndices), usage);
    // The resource remembers how much was reserved for it, so that the same amount can be given
    // back.
    o->resource()->reservedBytes = bytes;
    TraceStage3DCall(env->core(), Stage3DCall::CreateIndexBuffer, {V::Int(numIndices), V::Id(o)});
    return o;
}

VertexBuffer3DObject* Context3DObject::createVertexBuffer(corvex::MethodEnv* env, Context3DObject* self,
                                                          int32_t numVertices, int32_t data32PerVertex,
                                                          corvex::String* bufferUsage)
{
    self->RequireLive(env);
    if (numVertices < 0 || data32PerVertex < 0)
        Raise(env, kClassError, kNegativeCount);
    // Tested before zero, so 70000 vertices with no data report kTooLarge. The largest buffer
    // accepted, 65535 vertices of 64 values, takes 65535 * 64 * 4 = 16776960 bytes.
    if (numVertices > kMaxVertices || data32PerVertex > kMaxData32PerVertex)
        Raise(env, kClassArgumentError, kTooLarge);
    if (numVertices == 0 || data32PerVertex == 0)
        Raise(env, kClassArgumentError, kZeroSize);
    const int32_t usage = CheckEnum(env, kBufferUsages, "bufferUsage", bufferUsage);
    Context3DBackend* b = self->backend_.get();
    const uint64_t bytes = uint64_t(numVertices) * uint64_t(data32PerVertex) * 4;
    if (!b->ReserveResource(kKindVertexBuffer, bytes))
        Raise(env, kClassError, kBudgetExceeded);
    auto* o = Construct<VertexBuffer3DObject>(env, "kestrel.display3D.VertexBuffer3D");
    o->Init(env, b, uint32_t(numVertices), uint32_t(data32PerVertex), usage);
    o->resource()->reservedBytes = bytes;
    TraceStage3DCall(env->core(), Stage3DCall::CreateVertexBuffer, {V::Int(numVertices), V::Int(data32PerVertex), V::Id(o)});
    return o;
}

Program3DObject* Context3DObject::createProgram(corvex::MethodEnv* env, Context3DObject* self)
{
    self->RequireLive(env);
    Context3DBackend* b = self->backend_.get();
    // No size is known at this point, so one unit is reserved, and programs weigh by their number
    // rather than by bytes.
    if (!b->ReserveResource(kKindProgram, 1))
        Raise(env, kClassError, kBudgetExceeded);
    auto* o = Construct<Program3DObject>(env, "kestrel.display3D.Program3D");
    o->Init(b);
    // Marks the resource as the holder of the unit reserved above. Init may leave no resource,
    // hence the test.
    if (o->resource())
        o->resource()->holdsBudget = true;
    TraceStage3DCall(env->core(), Stage3DCall::CreateProgram, {V::Id(o)});
    return o;
}

namespace {

// The checks createTexture and createCubeTexture share, after their size checks.
void CheckTextureFormat(corvex::MethodEnv* env, Context3DBackend* b, int32_t width, int32_t height, int32_t format,
                        int32_t streamingLevels)
{
    // format must already be a valid table index, as CheckEnum hands it to the callers.
    const TextureFormatInfo& info = kTextureFormats[format];
    // With strictFormat off, textures smaller than one block of their format get past this check.
    if (b->strictFormat && (width < info.blockSize || height < info.blockSize))
        Raise(env, kClassArgumentError, 3745);
    if (b->profile < info.minimumProfile)
        Raise(env, kClassArgumentError, 3759);
    if (streamingLevels < 0)
        Raise(env, kClassError, kNegativeCount);
    // At least one level has to stay out of streaming: 64 x 64 has 7 levels, from 64 down to 1, so
    // 6 is the most accepted and 7 raises.
    if (streamingLevels >= int32_t(CountMipLevels(width, height)))
        Raise(env, kClassArgumentError, 3711);
}

}  // namespace

Texture3DObject* Context3DObject::createTexture(corvex::MethodEnv* env, Context3DObject* self, int32_t width,
                                                int32_t height, corvex::String* format,
                                                bool optimizeForRenderToTexture, int32_t streamingLevels)
{
    self->RequireLive(env);
    const int32_t f = CheckEnum(env, kTextureFormatNames, "textureFormat", format);
    // Sizes below 1 get an error of their own here; the power-of-two test would refuse them too,
    // but with another number.
    if (width < 1 || height < 1)
        Raise(env, kClassArgumentError, 3681);
    if (!IsPowerOfTwo(width) || !IsPowerOfTwo(height))
        Raise(env, kClassArgumentError, 3682);
    Context3DBackend* b = self->backend_.get();
    // The limit depends on the back end and may depend on the profile, so the error carries it for
    // script to see.
    const int32_t maxSize = b->GetMaxTextureSize();
    if (width > maxSize || height > maxSize)
        Raise(env, kClassArgumentError, 3683, {maxSize});
    CheckTextureFormat(env, b, width, height, f, streamingLevels);
    // Commands already queued finish before the budget and the back end are touched.
    b->WaitForWorker();
    // false counts the whole mip chain rather than the base level alone.
    const uint64_t bytes = Context3DBackend::ComputeTextureBytes(width, height, f, false);
    if (!b->ReserveResource(kKindTexture, bytes))
        Raise(env, kClassError, kBudgetExceeded);
    // Block-compressed textures are also tallied apart from the budget, in slot 0 here and slot 1
    // for cube textures.
    if (IsBlockTextureFormat(f))
        b->AddCompressedBytes(0, bytes);
    // The wish for a render target holds only without streamed levels and for a format that can be
    // drawn into. Otherwise it is dropped without an error.
    const bool optimize = optimizeForRenderToTexture && streamingLevels == 0 && kTextureFormats[f].renderable;
    auto* o = Construct<Texture3DObject>(env, "kestrel.display3D.textures.Texture");
    o->Init(env, self, b, width, height, f, optimize, streamingLevels);
    // Traced after creation, since the entry carries the new object's id.
    TraceStage3DCall(env->core(), Stage3DCall::CreateTexture,
                     {V::Int(width), V::Int(height), V::Int(f), V::Bool(optimize), V::Uint(uint32_t(streamingLevels)),
                      V::Id(o)});
    o->SetMemorySize(bytes);
    return o;
}

TextureCube3DObject* Context3DObject::createCubeTexture(corvex::MethodEnv* env, Context3DObject* self, int32_t size,
                                                        corvex::String* format, bool optimizeForRenderToTexture,
                                                        int32_t streamingLevels)
{
    self->RequireLive(env);
    const int32_t f = CheckEnum(env, kTextureFormatNames, "textureFormat", format);
    if (size < 1)
        Raise(env, kClassArgumentError, 3681);
    if (!IsPowerOfTwo(size))
        Raise(env, kClassArgumentError, 3682);
    // A fixed limit for a cube's side; GetMaxTextureSize is not consulted here.
    if (size > 1024)
        Raise(env, kClassArgumentError, 3705);
    Context3DBackend* b = self->backend_.get();
    CheckTextureFormat(env, b, size, size, f, streamingLevels);
    b->WaitForWorker();
    // Six faces, each counted with its whole mip chain.
    const uint64_t bytes = 6 * Context3DBackend::ComputeTextureBytes(size, size, f, false);
    if (!b->ReserveResource(kKindCubeTexture, bytes))
        Raise(env, kClassError, kBudgetExceeded);
    if (IsBlockTextureFormat(f))
        b->AddCompressedBytes(1, bytes);
    const bool optimize = optimizeForRenderToTexture && streamingLevels == 0 && kTextureFormats[f].renderable;
    auto* o = Construct<TextureCube3DObject>(env, "kestrel.display3D.textures.CubeTexture");
    o->Init(env, self, b, size, f, optimize, streamingLevels);
    TraceStage3DCall(env->core(), Stage3DCall::CreateCubeTexture,
                     {V::Int(size), V::Int(f), V::Bool(optimize), V::Uint(uint32_t(streamingLevels)), V::Id(o)});
    o->SetMemorySize(bytes);
    return o;
}

TextureRectangle3DObject* Context3DObject::createRectangleTexture(corvex::MethodEnv* env, Context3DObject* self,
                                                                  int32_t width, int32_t height,
                                                                  corvex::String* format,
                                                                  bool optimizeForRenderToTexture)
{
    self->RequireLive(env);
    const int32_t f = CheckEnum(env, kTextureFormatNames, "textureFormat", format);
    if (width < 1 || height < 1)
        Raise(env, kClassArgumentError, 3681);
    Context3DBackend* b = self->backend_.get();
    // The lowest profile has no rectangle textures at all, so it is refused before the format is
    // considered.
    if (b->profile == kProfileBaselineConstrained)
        Raise(env, kClassError, ContentVersion(env) >= 30 ? 3782 : 3765);
    const TextureFormatInfo& info = kTextureFormats[f];
    if (b->profile < info.minimumProfile)
        Raise(env, kClassArgumentError, 3759);
    // A rectangle takes the formats textures can be drawn into; the two packed 16-bit ones
    // pass in any case, as textures that are never drawn into.
    bool optimize = optimizeForRenderToTexture;
    if (!info.renderable) {
        if (f != 9 && f != 10)
            Raise(env, kClassArgumentError, 3762);
        optimize = false;
    }
    const int32_t maxSize = b->GetMaxTextureSize();
    if (width > maxSize || height > maxSize)
        Raise(env, kClassArgumentError, 3766, {maxSize});
    b->WaitForWorker();
    // true counts the base level alone, because a rectangle texture has no mip levels. Its sides
    // need not be powers of two either, so no such test appears above.
    const uint64_t bytes = Context3DBackend::ComputeTextureBytes(width, height, f, true);
    if (!b->ReserveResource(kKindRectangleTexture, bytes))
        Raise(env, kClassError, kBudgetExceeded);
    auto* o = Construct<TextureRectangle3DObject>(env, "kestrel.display3D.textures.RectangleTexture");
    o->Init(env, self, b, width, height, f, optimize);
    TraceStage3DCall(env->core(), Stage3DCall::CreateRectangleTexture,
                     {V::Int(width), V::Int(height), V::Int(f), V::Bool(optimize), V::Id(o)});
    o->SetMemorySize(bytes);
    return o;
}

TextureVideo3DObject* Context3DObject::createVideoTexture(corvex::MethodEnv* env, Context3DObject* self)
{
    self->RequireLive(env);
    Context3DBackend* b = self->backend_.get();
    b->WaitForWorker();
    // One unit, as for programs: the picture size is not known when the texture is made.
    if (!b->ReserveResource(kKindVideoTexture, 1))
        Raise(env, kClassError, kBudgetExceeded);
    auto* o = Construct<TextureVideo3DObject>(env, "kestrel.display3D.textures.VideoTexture");
    o->Init(env, self, b);
    o->SetBackendOption(1);
    o->SetMemorySize(1);
    // The same two steps as in AddPendingTexture: make the slot, then store through the barrier.
    // Being listed is what lets Dispose tell the texture that its picture is no longer available.
    self->videoTextures_.push_back(nullptr);
    corvex::GC::writeBarrier(self->gc(), self, &self->videoTextures_.back(), o);
    return o;
}

void Context3DObject::drawToBitmapData(corvex::MethodEnv* env, Context3DObject* self,
                                       corvex::ScriptObject* destination)
{
    self->RequireLive(env);
    Context3DBackend* b = self->backend_.get();
    // Queued clears and draws must have reached the back buffer before it is read.
    b->WaitForWorker();
    CheckNonNull(env, destination, "destination");
    const int32_t bw = b->GetBackBufferWidth(), bh = b->GetBackBufferHeight();
    // Without a back buffer there is nothing to copy, and the call returns without an error; a
    // null destination has already raised by then.
    if (bw == 0 || bh == 0)
        return;
    auto* bitmap = static_cast<kestrel_api::BitmapDataObject*>(destination);
    BitmapDataCore* core = bitmap->checkValid(env, true);
    if (!b->PrepareReadback(env->toplevel()))
        return;
    Canvas* canvas = core->GetCanvas();
    // From here the bits are locked. No path returns before UnlockBits, so the pair holds whether
    // or not DrawToBitmap succeeds.
    if (!canvas || !canvas->LockBits(nullptr))
        return;
    // Covers the overlap of bitmap and back buffer; a larger bitmap keeps its remaining pixels.
    const int32_t w = std::min(canvas->Width(), bw), h = std::min(canvas->Height(), bh);
    uint8_t* bits = canvas->GetBits();
    const int32_t stride = canvas->GetRowBytes();
    if (b->DrawToBitmap(reinterpret_cast<uint32_t*>(bits), w, h, stride)) {
        for (int32_t y = 0; y < h; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(bits + size_t(y) * size_t(stride));
            for (int32_t x = 0; x < w; ++x) {
                uint32_t p = row[x];
                // Bitmap pixels are premultiplied, so no colour channel may exceed alpha. Where
                // one does, alpha is raised to the largest channel: 0x40806020 becomes 0x80806020.
                const uint32_t c = std::max({(p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF});
                if ((p >> 24) < c)
                    row[x] = (p & 0xFFFFFF) | (c << 24);
            }
        }
        core->InvalidateRect(SRECT::Make(0, w, 0, h));
    }
    canvas->UnlockBits(false);
    // Starts the draw count afresh, so content that keeps drawing into bitmaps without presenting
    // does not run into the draw limit. Done even when the copy failed.
    b->ResetDrawCount();
    TraceStage3DCall(env->core(), Stage3DCall::DrawToBitmapData, {});
}

}  // namespace kestrel_stage3d
