/*
 * Keeps the accounts of textures, buffers and programs that need no graphics API: lifetime,
 * budget, uploaded levels, index ranges and waiting video pictures. A resource starts with one
 * reference, and the last Release deletes it or, during an upload, leaves it to the back end.
 * Textures record missing mip levels as bits, from which readiness and the minimum level follow.
 * Concrete destructors give back the budget first, then the base destructor unregisters the
 * resource. After Detach there is no back end, so these steps are skipped.
 */
#include "kestrel/stage3d/Context3DResource.h"

#include <algorithm>

#include "core/PlatformCriticalSection.h"
#include "kestrel/media/netstream/YUVToRGBMatrix.h"
#include "kestrel/stage3d/Context3DBackend.h"
#include "kestrel/stage3d/agal/AgalValidator.h"

namespace kestrel_stage3d {

// Indexed by format number, so the order of the rows is fixed. A further format also needs a
// larger kTextureFormatCount and a wider range in IsValidTextureFormat.
const TextureFormatInfo kTextureFormats[kTextureFormatCount] = {
    {0, 0, false, 0, 1, 0},   {4, 0, true, 0, 1, 1},    {8, 3, true, 0, 1, 2},   {8, 2, true, 5, 1, 3},
    {16, 2, true, 0, 1, 4},   {4, 2, true, 4, 1, 5},    {8, 0, false, 1, 4, 6},  {4, 2, true, 5, 1, 7},
    {16, 0, false, 2, 4, 8},  {2, 0, true, 0, 1, 9},    {2, 0, true, 0, 1, 10},  {4, 2, false, 0, 1, 1},
    {8, 2, false, 1, 4, 6},   {16, 2, false, 2, 4, 8},  {16, 2, false, 6, 4, 14}, {16, 2, false, 6, 4, 14},
};

// ---- Context3DResource

Context3DResource::Context3DResource(Context3DBackend* backend) : backend_(backend)
{
    // Without a back end the id stays 0, the same value that RenewId gives a detached resource.
    if (backend)
        id_ = backend->NextResourceId();
}

Context3DResource::~Context3DResource()
{
    if (backend_)
        backend_->UnregisterResource(this);
}

void Context3DResource::Release()
{
    // fetch_sub returns the count before the subtraction, so 1 means that this call dropped the
    // last reference.
    if (references_.fetch_sub(1) != 1)
        return;
    // The owner and the upload state are kept in locals because, once the lock is released, a
    // deferred resource may already be destroyed elsewhere. No member may be read after that
    // point.
    Context3DBackend* owner = backend_;
    if (owner) {
        // BeginUpload and EndUpload change the upload count under this same lock, so the test and
        // the hand-over cannot be split by an upload that ends in between.
        owner->LockResources();
        const bool uploading = pendingUploads_ != 0;
        if (uploading)
            owner->DeferRelease(this);
        owner->UnlockResources();
        if (uploading)
            return;
    }
    delete this;
}

bool Context3DResource::TryDestroy(bool force)
{
    if (pendingUploads_ != 0 && !force)
        return false;
    // The reference count is not looked at here. After a true result the pointer is dead for the
    // caller.
    delete this;
    return true;
}

void Context3DResource::BeginUpload()
{
    if (backend_)
        backend_->LockResources();
    ++pendingUploads_;
    if (backend_)
        backend_->UnlockResources();
}

void Context3DResource::EndUpload()
{
    if (backend_)
        backend_->LockResources();
    // An end without a beginning leaves the count at 0. At -1 it would pass for a running upload,
    // and Release would defer the resource.
    if (pendingUploads_ > 0)
        --pendingUploads_;
    if (backend_)
        backend_->UnlockResources();
}

void Context3DResource::WaitUntilUnused()
{
    // The wait is skipped when no worker runs or nothing queued uses the resource, since waiting
    // stalls the caller.
    if (backend_ && backend_->WorkerEnabled() && queuedUses_.load() != 0)
        backend_->WaitForWorker();
}

void Context3DResource::RenewId() { id_ = backend_ ? backend_->NextResourceId() : 0; }

// ---- textures

Context3DTextureBase::Context3DTextureBase(Context3DBackend* backend) : Context3DResource(backend) {}

void Context3DTextureBase::SetNativeCompression(int32_t value)
{
    nativeCompression = value;
    // Without native compression the texture falls back to format 1 if it is its own base format,
    // else to 11. So 6, whose base is 6, becomes 1, while 12, whose base is also 6, becomes 11.
    // Repeating the call changes nothing, as 1 and 11 map to themselves. requestedFormat keeps the
    // old number for the budget.
    if (value == 0 && IsValidTextureFormat(format))
        format = kTextureFormats[format].baseFormat == format ? 1 : 11;
}

// Called from the concrete destructors and not from the base one, because GetKind is virtual: in
// the base destructor it would already answer kKindNone and the bytes would go back to the wrong
// account.
void Context3DTextureBase::ReleaseBudget()
{
    if (reservedBytes != 0 && backend()) {
        backend()->ReleaseResourceBudget(GetKind(), reservedBytes);
        // As many as the texture counted when it was made, whatever format it came to use.
        if (IsBlockTextureFormat(requestedFormat)) {
            const int32_t kind = GetKind();
            const int32_t slot = kind == kKindTexture ? 0 : kind == kKindCubeTexture ? 1 : 2;
            backend()->RemoveCompressedBytes(slot, reservedBytes);
        }
    }
    // Cleared even when detached, so a second call returns nothing twice.
    reservedBytes = 0;
}

namespace {
// The position of the highest set bit, counted from 1: 0 gives 0, 1 gives 1 and 256 gives 9.
int32_t BitLength(uint32_t x)
{
    int32_t n = 0;
    while (x) {
        ++n;
        x >>= 1;
    }
    return n;
}
}  // namespace

void Context3DTextureBase::UpdateMinLevel(uint32_t mask)
{
    if (streamingLevels == 0) {
        minimumLevel = 0;
        return;
    }
    // A missing level at or beyond the streamed ones leaves no usable minimum, hence -1. With 3
    // streaming levels, mask 01000 gives -1, while 00011 gives 2, the first level with nothing
    // missing from there on. The test against 32 avoids a shift by the full width, which is
    // undefined.
    if (streamingLevels < 32 && (mask >> streamingLevels) != 0) {
        minimumLevel = -1;
        return;
    }
    minimumLevel = BitLength(mask);
}

Context3DTexture::Context3DTexture(Context3DBackend* backend, int32_t w, int32_t h, int32_t f, bool optimize,
                                   int32_t levels)
    : Context3DTextureBase(backend), width(w), height(h)
{
    format = f;
    requestedFormat = f;
    optimizeForRenderToTexture = optimize;
    streamingLevels = levels;
    ResetLevelMask();
}

void Context3DTexture::ResetLevelMask()
{
    // The larger side decides the number of levels, and OR keeps its highest bit. 256 x 64 gives
    // 320, which has 9 bits, so levels 0 to 8 are missing and the mask is 0x1FF.
    const int32_t n = BitLength(uint32_t(width) | uint32_t(height));
    missingLevels = n >= 32 ? ~0u : (1u << n) - 1;
    UpdateMinLevel(missingLevels);
}

void Context3DTexture::MarkLevelUploaded()
{
    // The uploader has to set uploadLevel first. A level outside the mask changes nothing.
    if (uploadLevel >= 0 && uploadLevel < 32)
        missingLevels &= ~(1u << uploadLevel);
    UpdateMinLevel(missingLevels);
}

namespace {
// A texture may be sampled once its base level is in, or, while it streams, once every level
// from `streamingLevels` on is.
bool LevelsReady(uint32_t missing, bool baseLevelOnly, int32_t streamingLevels)
{
    if (!(missing & 1))
        return true;
    if (baseLevelOnly)
        return false;
    // With 2 streaming levels a mask of 0011 is ready, because everything from level 2 on is in,
    // but 0111 is not.
    return streamingLevels > 0 && streamingLevels < 32 && (missing >> streamingLevels) == 0;
}
}  // namespace

bool Context3DTexture::IsReady(bool baseLevelOnly) const
{
    return LevelsReady(missingLevels, baseLevelOnly, streamingLevels);
}

void Context3DTexture::MarkRendered(int32_t)
{
    // Drawing into the texture counts as filling every level, so it can be sampled without any
    // upload.
    missingLevels = 0;
    minimumLevel = 0;
}

bool Context3DTexture::CheckSize() const
{
    // A detached texture gets a limit of 0 and so fails for every size.
    const int32_t max = backend() ? backend()->GetMaxTextureSize() : 0;
    return width > 0 && height > 0 && width <= max && height <= max && IsValidTextureFormat(format);
}

Context3DCubeTexture::Context3DCubeTexture(Context3DBackend* backend, int32_t s, int32_t f, bool optimize,
                                           int32_t levels)
    : Context3DTextureBase(backend), size(s)
{
    format = f;
    requestedFormat = f;
    optimizeForRenderToTexture = optimize;
    streamingLevels = levels;
    ResetLevelMask();
}

void Context3DCubeTexture::ResetLevelMask()
{
    const int32_t n = BitLength(uint32_t(size));
    const uint32_t mask = n >= 32 ? ~0u : (1u << n) - 1;
    std::fill(std::begin(faceMissing), std::end(faceMissing), mask);
    missingUnion = mask;
    UpdateMinLevel(missingUnion);
}

void Context3DCubeTexture::MarkLevelUploaded()
{
    if (uploadFace >= 0 && uploadFace < 6 && uploadLevel >= 0 && uploadLevel < 32)
        faceMissing[uploadFace] &= ~(1u << uploadLevel);
    // The union is built anew from all six faces, since a level is complete only when no face
    // lacks it. Clearing the bit directly would report it after the first face.
    missingUnion = 0;
    for (uint32_t m : faceMissing)
        missingUnion |= m;
    UpdateMinLevel(missingUnion);
}

bool Context3DCubeTexture::IsReady(bool baseLevelOnly) const
{
    return LevelsReady(missingUnion, baseLevelOnly, streamingLevels);
}

void Context3DCubeTexture::MarkRendered(int32_t face)
{
    // The face indexes a six-entry array, so other values are ignored.
    if (face < 0 || face > 5)
        return;
    faceMissing[face] = 0;
    missingUnion = 0;
    for (uint32_t m : faceMissing)
        missingUnion |= m;
    UpdateMinLevel(missingUnion);
}

// The limit is fixed, so unlike the other textures a cube can be checked without a back end.
bool Context3DCubeTexture::CheckSize() const { return size >= 1 && size <= 1024 && IsValidTextureFormat(format); }

Context3DRectangleTexture::Context3DRectangleTexture(Context3DBackend* backend, int32_t w, int32_t h, int32_t f,
                                                     bool optimize)
    : Context3DTextureBase(backend), width(w), height(h)
{
    format = f;
    requestedFormat = f;
    optimizeForRenderToTexture = optimize;
}

Context3DVideoTexture::Context3DVideoTexture(Context3DBackend* backend) : Context3DTextureBase(backend)
{
    format = 1;
    requestedFormat = 1;
}

void Context3DVideoTexture::Detach()
{
    {
        // The lock covers only this block and is free again before the base class runs. The mutex
        // is not recursive, so code that holds it must not call HasFrame or IsValid.
        std::lock_guard<std::mutex> hold(lock_);
        pixels_.clear();
        pixels_.shrink_to_fit();
        width_ = height_ = 0;
        pending_ = ready_ = false;
    }
    Context3DTextureBase::Detach();
}

bool Context3DVideoTexture::SetFrame(const uint8_t* pixels, int32_t strideBytes, int32_t width, int32_t height)
{
    // The sides are tested before the stride, which keeps width * 4 at 32768 or less. The stride
    // may exceed the row but not fall short of it.
    if (!pixels || !backend() || width < 1 || height < 1 || width > kMaxSide || height > kMaxSide ||
        strideBytes < width * 4)
        return false;
    const size_t rowBytes = size_t(width) * 4;
    std::lock_guard<std::mutex> hold(lock_);
    pixels_.resize(rowBytes * size_t(height));
    // Rows are copied one by one to drop their padding: at width 100 and stride 512, 400 bytes are
    // kept and 112 skipped.
    for (int32_t y = 0; y < height; ++y)
        std::copy_n(pixels + size_t(y) * size_t(strideBytes), rowBytes, pixels_.data() + size_t(y) * rowBytes);
    width_ = width;
    height_ = height;
    // Two flags because two readers clear them separately: TakeFrame clears pending_,
    // TakeFrameReady clears ready_.
    pending_ = ready_ = true;
    return true;
}

bool Context3DVideoTexture::HardwareFrameUpdated(int32_t width, int32_t height)
{
    if (!backend() || width < 1 || height < 1 || width > kMaxSide || height > kMaxSide)
        return false;
    std::lock_guard<std::mutex> hold(lock_);
    // A processor picture held from before must not be taken over the decoder's.
    pixels_.clear();
    pixels_.shrink_to_fit();
    width_ = width;
    height_ = height;
    pending_ = false;
    ready_ = true;
    return true;
}

void Context3DVideoTexture::SetColourConversion(const float* matrix, int32_t colourCode, float lumaOffset)
{
    std::lock_guard<std::mutex> hold(lock_);
    // A null matrix leaves the old numbers in place, but the getter then ignores them and computes
    // the default.
    conversionSet_ = matrix != nullptr;
    if (matrix)
        std::copy_n(matrix, 9, yuvMatrix_);
    colourCode_ = colourCode;
    lumaOffset_ = lumaOffset;
}

void Context3DVideoTexture::GetColourConversion(float matrix[9], float* lumaOffset) const
{
    std::lock_guard<std::mutex> hold(lock_);
    if (conversionSet_)
        std::copy_n(yuvMatrix_, 9, matrix);
    else
        ComputeYUVToRGBMatrix(0, false, matrix);
    *lumaOffset = lumaOffset_;
}

bool Context3DVideoTexture::TakeFrameReady()
{
    std::lock_guard<std::mutex> hold(lock_);
    // Read and cleared under one lock, so a picture that arrives meanwhile is reported by the next
    // ask and not lost.
    const bool was = ready_;
    ready_ = false;
    return was;
}

bool Context3DVideoTexture::HasFrame() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return width_ > 0 && height_ > 0;
}

int32_t Context3DVideoTexture::FrameWidth() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return width_;
}

int32_t Context3DVideoTexture::FrameHeight() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return height_;
}

bool Context3DRectangleTexture::CheckSize() const
{
    if (width <= 0 || height <= 0 || !backend())
        return false;
    const int32_t tex = backend()->GetMaxTextureSize();
    const int32_t back = backend()->GetMaxBackBufferSize();
    // Each side may fit either limit on its own. With limits of 2048 and 4096, a side of 3000
    // passes.
    auto fits = [&](int32_t side) { return side <= tex || side <= back; };
    return fits(width) && fits(height) && IsValidTextureFormat(format) && format != 6 && format != 8;
}

// ---- ranges

void DirtyRangeList::Reset(uint32_t size)
{
    size_ = size;
    ranges_.clear();
    if (size)
        ranges_.push_back({0, size});
}

bool DirtyRangeList::MarkClean(uint32_t start, uint32_t count)
{
    // The sum is taken in 64 bits because it could wrap in 32: start 10 with count 0xFFFFFFFF
    // would come out as 9 and pass.
    if (start > size_ || uint64_t(start) + count > size_)
        return false;
    const uint32_t end = start + count;
    // Must return before the loop, where an empty range inside [0, 100) at 20 would split it into
    // [0, 20) and [20, 100).
    if (count == 0)
        return true;
    std::vector<std::pair<uint32_t, uint32_t>> kept;
    kept.reserve(ranges_.size() + 1);
    // What lies outside the cleaned range survives, as up to two pieces. Cleaning 30 from 20 in
    // [0, 100) leaves [0, 20) and [50, 100).
    for (const auto& [a, b] : ranges_) {
        if (b <= start || a >= end) {
            kept.push_back({a, b});
            continue;
        }
        if (a < start)
            kept.push_back({a, start});
        if (b > end)
            kept.push_back({end, b});
    }
    ranges_ = std::move(kept);
    return true;
}

// ---- programs and buffers

Context3DProgram::Context3DProgram(Context3DBackend* backend) : Context3DResource(backend) {}

void Context3DProgram::RaiseUploadError(AgalErrorSink* sink) { sink->Raise(); }

bool Context3DProgram::AnalyzeAgal(const uint8_t* fragmentCode, size_t fragmentLength, const uint8_t* vertexCode,
                                   size_t vertexLength, uint32_t profileLevel, AgalErrorSink* sink)
{
    // Both programs must pass before either usage record is written. The fragment code comes first
    // here but second in UploadAgal, and the types are the same, so the compiler will not notice
    // swapped arguments.
    if (!ValidateAgalProgram(fragmentCode, fragmentLength, profileLevel, sink, "fragment"))
        return false;
    if (!ValidateAgalProgram(vertexCode, vertexLength, profileLevel, sink, "vertex"))
        return false;
    AnalyzeAgalProgram(fragmentCode, fragmentLength, &fragmentUsage);
    AnalyzeAgalProgram(vertexCode, vertexLength, &vertexUsage);
    return CheckAgalLinkage(fragmentUsage, vertexUsage, sink);
}

bool Context3DProgram::UploadAgal(const uint8_t* vertexCode, size_t vertexLength, const uint8_t* fragmentCode,
                                  size_t fragmentLength, corvex::Toplevel* toplevel)
{
    AgalErrorSink sink(toplevel, true);
    if (Upload(vertexCode, vertexLength, fragmentCode, fragmentLength, &sink)) {
        uploaded = true;
        if (backend())
            backend()->RefreshSamplerDefaults(this);
        return true;
    }
    RaiseUploadError(&sink);
    return false;
}

void Context3DProgram::ReleaseBudget()
{
    // Programs are budgeted by number, so one unit goes back, not a byte count.
    if (holdsBudget && backend())
        backend()->ReleaseResourceBudget(kKindProgram, 1);
    holdsBudget = false;
}

Context3DIndexBuffer::Context3DIndexBuffer(Context3DBackend* backend, int32_t numIndices, int32_t usage)
    : Context3DResource(backend), bufferUsage(usage), indexCount(numIndices)
{
}

bool Context3DIndexBuffer::CopyIndices16(const uint16_t* src, uint16_t* dst, int32_t count)
{
    if (count > indexCount)
        return false;
    // Only a full copy starts the index range afresh. A partial one can just widen it, because the
    // untouched indices may still hold the old extremes: after 0 to 50, writing 10 to 20 keeps 0
    // to 50.
    if (count == indexCount) {
        lowestIndex = 0xFFFF;
        highestIndex = 0;
    }
    for (int32_t i = 0; i < count; ++i) {
        const uint16_t x = src[i];
        lowestIndex = std::min(lowestIndex, x);
        highestIndex = std::max(highestIndex, x);
        if (dst)
            dst[i] = x;
    }
    return true;
}

bool Context3DIndexBuffer::CopyIndices32(const uint32_t* src, uint16_t* dst, int32_t count)
{
    if (count > indexCount)
        return false;
    if (count == indexCount) {
        lowestIndex = 0xFFFF;
        highestIndex = 0;
    }
    for (int32_t i = 0; i < count; ++i) {
        // Only the low 16 bits are kept, so 65537 becomes 1, and the range follows the stored
        // value.
        const uint16_t x = uint16_t(src[i]);
        lowestIndex = std::min(lowestIndex, x);
        highestIndex = std::max(highestIndex, x);
        if (dst)
            dst[i] = x;
    }
    return true;
}

Context3DIndexBuffer::~Context3DIndexBuffer()
{
    // Runs before the base destructor, while the resource is still registered. A buffer that
    // reserved nothing returns nothing.
    if (reservedBytes && backend())
        backend()->ReleaseResourceBudget(kKindIndexBuffer, reservedBytes);
}

Context3DVertexBuffer::~Context3DVertexBuffer()
{
    if (reservedBytes && backend())
        backend()->ReleaseResourceBudget(kKindVertexBuffer, reservedBytes);
}

Context3DVertexBuffer::Context3DVertexBuffer(Context3DBackend* backend, int32_t numVertices, int32_t words,
                                             int32_t usage)
    : Context3DResource(backend), bufferUsage(usage), data32PerVertex(words), vertexCount(numVertices)
{
}

}  // namespace kestrel_stage3d
