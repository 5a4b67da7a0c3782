/*
 * Creates, fills and disposes the script's texture objects. Init has the back end make a resource
 * and Adopt stores and checks it; from then on a null resource_ means the texture was disposed,
 * and uploads return without an error. Texture and cube uploads run through BeginUpload, the side
 * and level checks and a shared template, which copies with UploadLevel and records the call with
 * TraceUpload. Rectangle textures make their own checks and share only UploadLevel. Raise does not
 * return, so code after a failed check never runs.
 */
#include "kestrel/stage3d/Texture3DObjects.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gc/GC.h"
#include "kestrel/api/BitmapDataObject.h"
#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/bitmapdata/BitmapDataCore.h"
#include "kestrel/stage3d/Context3DBackend.h"
#include "kestrel/stage3d/Context3DObject.h"
#include "kestrel/stage3d/Context3DResource.h"
#include "kestrel/stage3d/Stage3DCallRecord.h"
#include "kestrel/stage3d/Stage3DScript.h"
#include "vm/core/MethodEnv.h"

namespace kestrel_stage3d {

namespace {

constexpr int32_t kCubeSides = 6;
constexpr int32_t kBgra = 1;

// Formats stored as blocks. Loose pixels have no such layout, so raw uploads into them are either
// refused by BeginUpload or passed on as kBgra by UploadBytes.
bool IsBlockFormat(int32_t f) { return f == 6 || f == 8 || f == 12 || f == 13; }

// The rectangle flag is looked at first, then the cube flag.
Stage3DCall DisposeCallOf(bool cube, bool rectangle)
{
    return rectangle ? Stage3DCall::RectangleTextureDispose
                     : cube ? Stage3DCall::CubeTextureDispose : Stage3DCall::TextureDispose;
}

// For a texture of 10 levels, 0 to 9 pass, 10 passes only when the level check is off, and 11 and
// above are refused.
void CheckMipLevel(corvex::MethodEnv* env, uint32_t miplevel, uint32_t levels, bool uploadLevelCheck)
{
    if (miplevel > levels || (miplevel == levels && uploadLevelCheck))
        Raise(env, kClassArgumentError, kMipTooLarge);
}

}  // namespace

// ---- TextureBase

TextureBase3DObject::~TextureBase3DObject()
{
    // The decoded container is freed whether or not the resource still exists.
    ReleasePendingAtf();
    if (resource_) {
        // Video textures have no records of their own.
        if (!isVideo_)
            TraceCollectedDispose(this, DisposeCallOf(isCube_, isRectangle_));
        // Gives up this object's reference. After an explicit dispose resource_ is null, so
        // neither a second release nor a second record happens.
        resource_->Release();
    }
    resource_ = nullptr;
    context_ = nullptr;
}

bool TextureBase3DObject::gcTrace(corvex::GC* gc, size_t cursor)
{
    // The context is marked once, on the first step; the cursor then goes on to the base class for
    // its own steps. The resource is not marked, as it is held by reference count.
    if (cursor == 0)
        gc->markItem(context_);
    return EventDispatcherObject::gcTrace(gc, cursor);
}

void TextureBase3DObject::dispose(corvex::MethodEnv* env, TextureBase3DObject* self)
{
    // The record has to come before Dispose, which clears resource_. A second dispose finds null
    // and records nothing.
    if (self->resource_ && !self->isVideo_)
        TraceStage3DCall(env->core(), DisposeCallOf(self->isCube_, self->isRectangle_),
                         {Stage3DCallValue::Id(self), Stage3DCallValue::Bool(false)});
    self->Dispose();
}

void TextureBase3DObject::Dispose()
{
    // A waiting upload goes back to state 0, which becomes 2 below and is later reported as a
    // failed decode. A state such as 1, already done, is kept and can still be reported as ready.
    CancelAsyncUpload();
    if (!resource_)
        return;
    DropResource();
    // A texture still in the context's pending list reports the unfinished upload.
    if (asyncState_ == 0 || asyncState_ == WaitingState())
        asyncState_ = 2;
}

// Records an upload for telemetry as it was called; it changes nothing in the texture. The pixels
// must still be readable, so callers run it before unlocking a bitmap.
void TextureBase3DObject::TraceUpload(corvex::AvmCore* core, const uint8_t* pixels, int32_t strideBytes,
                                      int32_t dataFormat, int32_t width, int32_t height, bool bottomUp,
                                      uint32_t miplevel, uint32_t side) const
{
    // Leaves before any copying when nobody is listening or the texture is disposed.
    if (!resource_ || !Stage3DTelemetryOf(core))
        return;
    int32_t topW = 0, topH = 0;
    TopLevelSize(&topW, &topH);
    // Shifting by 32 or more is undefined, so large levels are given size 0. A width of 256 at
    // level 3 gives 32.
    const int32_t levelW = miplevel >= 31 ? 0 : topW >> miplevel, levelH = miplevel >= 31 ? 0 : topH >> miplevel;
    // A wider source sends only the level's area, copied out row by row.
    std::vector<uint8_t> area;
    // A bitmap of 100 x 64 sent to a 64 x 64 level is cut to 64 rows of 256 bytes. A source
    // shorter than the level is recorded whole, since there are not enough rows to copy.
    if (width > levelW && height >= levelH && levelW > 0 && levelH > 0 && width > 0) {
        const int32_t rowBytes = levelW * kTextureFormats[dataFormat].bytesPerBlock;
        area.resize(size_t(rowBytes) * size_t(levelH));
        for (int32_t y = 0; y < levelH; ++y)
            std::memcpy(&area[size_t(y) * size_t(rowBytes)], pixels + size_t(y) * size_t(strideBytes), size_t(rowBytes));
        // From here pixels points into area, which therefore has to live until the record is
        // written.
        pixels = area.data();
        strideBytes = rowBytes;
        width = levelW;
        height = levelH;
    }
    // Multiplied in 64 bits. A 64 x 64 level of format 6 has 128 bytes per block row, so 8192 is
    // cut to 2048 below.
    uint64_t length = height > 0 && strideBytes > 0 ? uint64_t(height) * uint64_t(strideBytes) : 0;
    // Block data: four rows a block row.
    if (dataFormat == 6 || dataFormat == 8)
        length /= 4;
    using V = Stage3DCallValue;
    const V values[] = {V::Id(this),
                        V::Bytes(pixels, uint32_t(std::min<uint64_t>(length, UINT32_MAX))),
                        V::Int(strideBytes),
                        V::Int(dataFormat),
                        V::Int(resource_->GetNativeCompression()),
                        V::Int(width),
                        V::Int(height),
                        V::Bool(bottomUp),
                        V::Uint(miplevel),
                        V::Uint(side)};
    // A cube's record ends with the side; a texture's has none.
    TraceStage3DCall(core, isCube_ ? Stage3DCall::CubeTextureUpload : Stage3DCall::TextureUpload, values,
                     isCube_ ? 10 : 9);
}

void TextureBase3DObject::SetMemorySize(uint64_t bytes)
{
    if (resource_)
        resource_->SetReservedBytes(bytes);
}

// Waits until the back end has finished with the resource, then gives up the reference. The member
// is cleared before Release, so nothing that Release reaches can find the old pointer here.
void TextureBase3DObject::DropResource()
{
    if (!resource_)
        return;
    resource_->WaitUntilUnused();
    Context3DTextureBase* r = resource_;
    resource_ = nullptr;
    r->Release();
}

void TextureBase3DObject::InitCommon(Context3DObject* context, Context3DTextureBase* resource, int32_t format)
{
    // The context is a collected object, so the pointer is stored through the write barrier; a
    // plain assignment would hide the reference from the collector.
    corvex::GC::writeBarrierRC(&context_, context);
    resource_ = resource;
    // Keeps the format the script declared, because a compressed upload may later change the
    // resource's own format.
    if (resource_)
        resource_->requestedFormat = format;
    // Needs a context with a live back end, and runs even when the resource could not be created.
    nativeEncodings_ = context->backend()->GetCompressionSupport();
}

void TextureBase3DObject::Adopt(corvex::MethodEnv* env, Context3DObject* context, Context3DTextureBase* resource,
                                int32_t format)
{
    // The resource is stored before it is checked, so when creation is refused this object owns it
    // and the destructor releases it.
    InitCommon(context, resource, format);
    if (!resource_ || !resource_->CheckSize())
        Raise(env, kClassError, kCreationFailed);
}

// Common start of Texture and CubeTexture uploads. True means that the resource and its back end
// exist and that no earlier upload is waiting; false means a disposed texture, for which the
// caller simply returns.
bool TextureBase3DObject::BeginUpload(corvex::MethodEnv* env, const void* source, const char* name,
                                      bool checkBlockFormat)
{
    // Tested first, so a null source raises even on a disposed texture.
    CheckNonNull(env, source, name);
    if (!resource_)
        return false;
    // In a strict context the upload goes on, and a refusal by the back end raises the same error
    // later. Without a context the format counts as not strict.
    if (checkBlockFormat && IsBlockFormat(resource_->format) && !(context_ && context_->IsStrictFormat()))
        Raise(env, kClassArgumentError, kFormatMismatch);
    // A new upload replaces a decoded container still waiting, which a later poll would otherwise
    // write over the new pixels.
    CancelAsyncUpload();
    // Here the texture itself was not disposed but its back end is gone, and that is an error.
    if (!resource_->backend())
        Raise(env, kClassError, kDisposed);
    return true;
}

// Hands one level to the back end. strideBytes is the distance between source rows and rowBytes
// the part of each that holds pixels. The caller makes sure that resource_ is set and that height
// rows can be read.
bool TextureBase3DObject::UploadLevel(const uint8_t* pixels, int32_t strideBytes, int32_t rowBytes, int32_t width,
                                      int32_t height, int32_t level, int32_t side, bool bottomUp, int32_t dataFormat)
{
    resource_->WaitUntilUnused();
    resource_->RenewId();
    // The back end takes the level's rows tightly packed, top row first.
    std::vector<uint8_t> packed;
    const uint8_t* data = pixels;
    // Rows that are already tight and top down are passed on without a copy.
    if (strideBytes != rowBytes || bottomUp) {
        packed.resize(size_t(rowBytes) * size_t(height));
        for (int32_t y = 0; y < height; ++y) {
            // With 4 bottom-up rows, output row 0 is read from source row 3.
            const int32_t from = bottomUp ? height - 1 - y : y;
            std::memcpy(&packed[size_t(y) * size_t(rowBytes)], pixels + size_t(from) * size_t(strideBytes),
                        size_t(rowBytes));
        }
        data = packed.data();
    }
    return resource_->UploadPixels(data, level, side, width, height, dataFormat);
}

namespace {

// uploadFromBitmapData of either kind: the canvas's pixels for one level (and side).
template <class O>
void UploadBitmap(corvex::MethodEnv* env, O* self, Context3DObject* context, Context3DTextureBase* r,
                  corvex::ScriptObject* source, uint32_t side, uint32_t miplevel, uint32_t levels)
{
    // Comes before the bitmap is looked at, so a bad level is reported ahead of an invalid bitmap.
    CheckMipLevel(env, miplevel, levels, context && context->IsUploadLevelCheck());
    auto* bitmap = static_cast<kestrel_api::BitmapDataObject*>(source);
    BitmapDataCore* core = bitmap->checkValid(env, true);
    Canvas* canvas = core ? core->GetCanvas() : nullptr;
    // A failed lock raises at once, with nothing to unlock.
    if (!canvas || !canvas->LockBits(nullptr))
        Raise(env, kClassArgumentError, kInvalidBitmap);
    const int32_t w = canvas->Width(), h = canvas->Height();
    // The result is kept and judged only after UnlockBits. Raising here would leave the canvas
    // locked.
    const bool ok = self->UploadLevel(canvas->GetBits(), canvas->GetRowBytes(), w * 4, w, h, int32_t(miplevel),
                                    int32_t(side), canvas->IsBottomUp(), kBgra);
    self->TraceUpload(env->core(), canvas->GetBits(), canvas->GetRowBytes(), kBgra, w, h, canvas->IsBottomUp(),
                      miplevel, side);
    canvas->UnlockBits(true);
    // Outside strict contexts a refusal by the back end passes without an error.
    if (!ok && context && context->IsStrictFormat())
        Raise(env, kClassArgumentError, kFormatMismatch);
    (void)r;
}

// uploadFromByteArray of either kind: w x h pixels of the level from the array.
template <class O>
void UploadBytes(corvex::MethodEnv* env, O* self, Context3DObject* context, Context3DTextureBase* r,
                 corvex::ScriptObject* data, uint32_t byteArrayOffset, uint32_t side, uint32_t miplevel, int32_t w,
                 int32_t h)
{
    // A block format gets this far only in a strict context, since BeginUpload stops it otherwise;
    // the array is then read as 32-bit pixels.
    const int32_t dataFormat = IsBlockFormat(r->format) ? kBgra : r->format;
    const int32_t rowBytes = w * kTextureFormats[dataFormat].bytesPerBlock;
    const ByteView bytes = BytesOf(data);
    // The product is formed in 64 bits: 64 x 64 pixels of 4 bytes need 16384 bytes after the
    // offset. An offset equal to the array's length is refused even when nothing is needed.
    if (!ByteRangeFits(bytes, byteArrayOffset, uint64_t(uint32_t(rowBytes)) * uint64_t(uint32_t(h))))
        Raise(env, kClassRangeError, kBadInputSize);
    const bool ok =
        self->UploadLevel(bytes.data + byteArrayOffset, rowBytes, rowBytes, w, h, int32_t(miplevel), int32_t(side), false,
                          dataFormat);
    // Raised before the record is written, so a refused upload leaves none here, while
    // UploadBitmap records first.
    if (!ok && context && context->IsStrictFormat())
        Raise(env, kClassArgumentError, kFormatMismatch);
    self->TraceUpload(env->core(), bytes.data + byteArrayOffset, rowBytes, dataFormat, w, h, false, miplevel, side);
}

}  // namespace

// ---- Texture

void Texture3DObject::TopLevelSize(int32_t* width, int32_t* height) const
{
    // Gives 0 x 0 once the texture is disposed, so callers need not test for that themselves.
    const auto* t = static_cast<const Context3DTexture*>(resource_);
    *width = t ? t->width : 0;
    *height = t ? t->height : 0;
}

void Texture3DObject::Init(corvex::MethodEnv* env, Context3DObject* context, Context3DBackend* backend, int32_t width,
                           int32_t height, int32_t format, bool optimizeForRenderToTexture, int32_t streamingLevels)
{
    Adopt(env, context, backend->CreateTexture(width, height, format, optimizeForRenderToTexture, streamingLevels),
          format);
}

void Texture3DObject::uploadFromBitmapData(corvex::MethodEnv* env, Texture3DObject* self, corvex::ScriptObject* source,
                                           uint32_t miplevel)
{
    if (!self->BeginUpload(env, source, "source", true))
        return;
    auto* t = static_cast<Context3DTexture*>(self->resource_);
    UploadBitmap(env, self, self->context_, t, source, 0, miplevel, CountMipLevels(t->width, t->height));
}

void Texture3DObject::uploadFromByteArray(corvex::MethodEnv* env, Texture3DObject* self, corvex::ScriptObject* data,
                                          uint32_t byteArrayOffset, uint32_t miplevel)
{
    if (!self->BeginUpload(env, data, "data", true))
        return;
    auto* t = static_cast<Context3DTexture*>(self->resource_);
    const uint32_t levels = CountMipLevels(t->width, t->height);
    // UploadBytes does not check the level, so it has to be done here, before the size is derived
    // from it.
    CheckMipLevel(env, miplevel, levels, self->context_ && self->context_->IsUploadLevelCheck());
    // Each side is halved per level but stays at least 1: 256 x 64 at level 7 is 2 x 1. From level
    // 31 on the shift is avoided.
    const int32_t w = miplevel >= 31 ? 1 : std::max(1, t->width >> miplevel);
    const int32_t h = miplevel >= 31 ? 1 : std::max(1, t->height >> miplevel);
    UploadBytes(env, self, self->context_, t, data, byteArrayOffset, 0, miplevel, w, h);
}

// ---- CubeTexture

void TextureCube3DObject::TopLevelSize(int32_t* width, int32_t* height) const
{
    const auto* t = static_cast<const Context3DCubeTexture*>(resource_);
    *width = *height = t ? t->GetSize() : 0;
}

void TextureCube3DObject::Init(corvex::MethodEnv* env, Context3DObject* context, Context3DBackend* backend,
                               int32_t size, int32_t format, bool optimizeForRenderToTexture, int32_t streamingLevels)
{
    // Set before Adopt, which may raise: the destructor reads the flag to pick the kind of dispose
    // record.
    isCube_ = true;
    Adopt(env, context, backend->CreateCubeTexture(size, format, optimizeForRenderToTexture, streamingLevels), format);
}

void TextureCube3DObject::uploadFromBitmapData(corvex::MethodEnv* env, TextureCube3DObject* self,
                                               corvex::ScriptObject* source, uint32_t side, uint32_t miplevel)
{
    if (!self->BeginUpload(env, source, "source", true))
        return;
    // Follows BeginUpload, so a disposed cube ignores a bad side. Sides run from 0 to 5.
    if (side >= uint32_t(kCubeSides))
        Raise(env, kClassArgumentError, kBadSide);
    auto* t = static_cast<Context3DCubeTexture*>(self->resource_);
    UploadBitmap(env, self, self->context_, t, source, side, miplevel, CountMipLevels(t->GetSize(), t->GetSize()));
}

void TextureCube3DObject::uploadFromByteArray(corvex::MethodEnv* env, TextureCube3DObject* self,
                                              corvex::ScriptObject* data, uint32_t byteArrayOffset, uint32_t side,
                                              uint32_t miplevel)
{
    if (!self->BeginUpload(env, data, "data", true))
        return;
    if (side >= uint32_t(kCubeSides))
        Raise(env, kClassArgumentError, kBadSide);
    auto* t = static_cast<Context3DCubeTexture*>(self->resource_);
    const uint32_t levels = CountMipLevels(t->GetSize(), t->GetSize());
    CheckMipLevel(env, miplevel, levels, self->context_ && self->context_->IsUploadLevelCheck());
    // At the level past the last a cube's side is 0 x 0.
    const int32_t s = miplevel >= 31 ? 0 : t->GetSize() >> miplevel;
    // With a side of 0 no bytes are needed, but the offset must still lie inside the array.
    UploadBytes(env, self, self->context_, t, data, byteArrayOffset, side, miplevel, s, s);
}

// ---- RectangleTexture

namespace {

// The upload record of a rectangle texture: its one level as the script gave it.
void TraceRectangleUpload(corvex::AvmCore* core, const TextureRectangle3DObject* self, const uint8_t* pixels,
                          int32_t rowBytes, int32_t format, int32_t width, int32_t height, bool bottomUp)
{
    if (!Stage3DTelemetryOf(core))
        return;
    // A size that is zero or negative gives an empty record instead of a huge unsigned length.
    const uint64_t length = width > 0 && height > 0 && rowBytes > 0 ? uint64_t(height) * uint64_t(rowBytes) : 0;
    using V = Stage3DCallValue;
    // Unlike the record in TraceUpload, this one has no level, side or native compression.
    TraceStage3DCall(core, Stage3DCall::RectangleTextureUpload,
                     {V::Id(self), V::Bytes(pixels, uint32_t(std::min<uint64_t>(length, UINT32_MAX))), V::Int(rowBytes),
                      V::Int(format), V::Int(width), V::Int(height), V::Bool(bottomUp)});
}

}  // namespace

void TextureRectangle3DObject::Init(corvex::MethodEnv* env, Context3DObject* context, Context3DBackend* backend,
                                    int32_t width, int32_t height, int32_t format, bool optimizeForRenderToTexture)
{
    // Must be set before Adopt can raise, for the same reason as a cube's flag.
    isRectangle_ = true;
    Adopt(env, context, backend->CreateRectangleTexture(width, height, format, optimizeForRenderToTexture), format);
}

void TextureRectangle3DObject::uploadFromByteArray(corvex::MethodEnv* env, TextureRectangle3DObject* self,
                                                   corvex::ScriptObject* data, uint32_t byteArrayOffset)
{
    // 1. A disposed texture takes nothing, without an error.
    CheckNonNull(env, data, "data");
    auto* t = static_cast<Context3DRectangleTexture*>(self->resource_);
    if (!t)
        return;
    // 2. Every pixel of the texture must follow the offset.
    const int32_t rowBytes = t->width * kTextureFormats[t->format].bytesPerBlock;
    const ByteView bytes = BytesOf(data);
    // Precedes the back end test, so an array that is too short is reported even when the context
    // is gone.
    if (!ByteRangeFits(bytes, byteArrayOffset, uint64_t(uint32_t(rowBytes)) * uint64_t(uint32_t(t->height))))
        Raise(env, kClassRangeError, kBadInputSize);
    // 3. The context is gone.
    if (!t->backend())
        Raise(env, kClassError, kDisposed);
    // 4, 5.
    const uint8_t* pixels = bytes.data + byteArrayOffset;
    // Stride and row size are equal and rows run top down, so UploadLevel sends the array's bytes
    // without repacking them.
    self->UploadLevel(pixels, rowBytes, rowBytes, t->width, t->height, 0, 0, false, t->format);
    TraceRectangleUpload(env->core(), self, pixels, rowBytes, t->format, t->width, t->height, false);
}

void TextureRectangle3DObject::uploadFromBitmapData(corvex::MethodEnv* env, TextureRectangle3DObject* self,
                                                    corvex::ScriptObject* source)
{
    // 1.
    CheckNonNull(env, source, "source");
    auto* t = static_cast<Context3DRectangleTexture*>(self->resource_);
    if (!t)
        return;
    // Here the back end is tested before the source is examined, so a lost context is reported
    // ahead of an invalid bitmap.
    if (!t->backend())
        Raise(env, kClassError, kDisposed);
    // 2. The bitmap's pixels, locked for the copy.
    BitmapDataCore* core = static_cast<kestrel_api::BitmapDataObject*>(source)->checkValid(env, true);
    Canvas* canvas = core ? core->GetCanvas() : nullptr;
    if (!canvas || !canvas->LockBits(nullptr))
        Raise(env, kClassArgumentError, kInvalidBitmap);
    // 3, 4. Rows of 32-bit pixels at the bitmap's size (the back end keeps what falls inside
    // the texture).
    const int32_t w = canvas->Width(), h = canvas->Height();
    self->UploadLevel(canvas->GetBits(), canvas->GetRowBytes(), w * 4, w, h, 0, 0, canvas->IsBottomUp(), kBgra);
    TraceRectangleUpload(env->core(), self, canvas->GetBits(), canvas->GetRowBytes(), kBgra, w, h, canvas->IsBottomUp());
    // The upload and the record both read the locked bits, so unlocking comes last. A raise added
    // between lock and unlock would leave the canvas locked.
    canvas->UnlockBits(true);
}

}  // namespace kestrel_stage3d
