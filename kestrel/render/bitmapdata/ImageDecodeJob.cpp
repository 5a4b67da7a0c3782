#include "kestrel/render/bitmapdata/ImageDecodeJob.h"

#include <mutex>
#include <utility>

#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/render/bitmapdata/BitmapDataCore.h"
#include "kestrel/swf/CharacterDef.h"

namespace {

bool IsImageContent(int32_t kind) {
    return kind == kContentJpeg || kind == kContentPng || kind == kContentGif || kind == kContentJpegXr ||
           kind == kContentCompressedTexture;
}

}  // namespace

ImageDecodeJob::ImageDecodeJob(PixelBuffer* buffer, const BitmapBuildEnv& env, ContentReady ready)
    : buffer_(buffer), hold_(PixelBufferHandle::Share(buffer)), env_(env), steps_(buffer, &env_),
      ready_(std::move(ready)) {}

ImageDecodeJob::~ImageDecodeJob() { hold_->Release(false); }

ImageDecodeJob* ImageDecodeJob::Start(AsyncJobQueue* queue, int32_t contentKind, const CharacterDef* character,
                                      BitmapDataCore* bitmap, const BitmapBuildEnv& env, ContentReady ready) {
    if (!queue || !IsImageContent(contentKind) || !character || character->type != kCharImageSprite || !bitmap ||
        !bitmap->SourceHandle() || !bitmap->SourceHandle()->target)
        return nullptr;
    PixelBuffer* buffer = bitmap->SourceHandle()->target;
    if (buffer->IsExternal()) return nullptr;
    // 2. A decode under way keeps the buffer.
    {
        std::lock_guard<std::mutex> hold(buffer->BuildLock());
        if (buffer->building) return nullptr;
        buffer->building = true;
    }
    auto* job = new ImageDecodeJob(buffer, env, std::move(ready));
    job->steps_.Prepare();
    queue->Queue(job);
    return job;
}

void ImageDecodeJob::Run() {
    {
        std::lock_guard<std::mutex> hold(buffer_->BuildLock());
        buffer_->asyncDecoding = true;
    }
    if (!Cancelled()) {
        corvex::EnterFrame* frame = corvex::EnterFrame::current();
        if (frame) frame->addAbortUnwindObject(this);
        steps_.Decode();
        if (frame) frame->removeAbortUnwindObject(this);
    }
    ReleaseBuffer();
}

void ImageDecodeJob::Complete() {
    if (Cancelled()) {
        // Nobody is told, but a free asked for while the decode ran still happens: left
        // pending, it would keep the pixels and then drop those of the next build.
        bool freeNow = false, withLevels = false;
        {
            std::lock_guard<std::mutex> hold(buffer_->BuildLock());
            std::swap(freeNow, buffer_->freeRequested);
            withLevels = buffer_->freeRequestedWithLevels;
        }
        if (freeNow) buffer_->FreeBits(withLevels);
        return;
    }
    steps_.Finish();
    if (ready_) ready_();
}

void ImageDecodeJob::Abandon() {
    Cancel();
    {
        std::unique_lock<std::mutex> hold(buffer_->BuildLock());
        buffer_->BuildDone().wait(hold, [this] { return !buffer_->asyncDecoding; });
    }
    // A job that never ran still holds the buffer's building flag.
    ReleaseBuffer();
    steps_.Finish();
    ready_ = nullptr;
}

void ImageDecodeJob::ReleaseBuffer() {
    {
        std::lock_guard<std::mutex> hold(buffer_->BuildLock());
        buffer_->asyncDecoding = false;
        buffer_->building = false;
    }
    buffer_->BuildDone().notify_all();
}
