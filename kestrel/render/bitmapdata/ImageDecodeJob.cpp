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

ImageDecodeJob::ImageDecodeJob(PixelBuffer* buffer, std::shared_ptr<const void> content, const BitmapBuildEnv& env,
                               ContentReady ready)
    : buffer_(buffer), hold_(PixelBufferHandle::Share(buffer)), content_(std::move(content)), env_(env),
      steps_(buffer, &env_), ready_(std::move(ready)) {}

ImageDecodeJob::~ImageDecodeJob() {
    if (hold_) hold_->Release(false);
    content_.reset();
}

ImageDecodeJob* ImageDecodeJob::Start(AsyncJobQueue* queue, int32_t contentKind, const CharacterDef* character,
                                      BitmapDataCore* bitmap, const BitmapBuildEnv& env, ContentReady ready,
                                      std::function<void()> halt) {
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
    // The image sprite's bitmap character owns the buffer and its tag.
    std::shared_ptr<const void> content;
    if (character->imageSource) content = character->imageSource->attachment;
    auto* job = new ImageDecodeJob(buffer, std::move(content), env, std::move(ready));
    job->halt_ = std::move(halt);
    job->steps_.Prepare();
    queue->Queue(job);
    return job;
}

void ImageDecodeJob::Run() {
    {
        std::lock_guard<std::mutex> hold(runLock_);
        if (abandoned_) return;
        running_ = true;
    }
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
    {
        std::lock_guard<std::mutex> hold(runLock_);
        running_ = false;
    }
    runDone_.notify_all();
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
    // Data damaged beyond decoding stops the player, as a build on first use would.
    if (env_.halt && halt_) halt_();
    if (ready_) ready_();
}

void ImageDecodeJob::Abandon() {
    Cancel();
    {
        // A Run under way ends its decode first; one that has not begun never touches the
        // buffer, so the content may go with this abandon.
        std::unique_lock<std::mutex> hold(runLock_);
        abandoned_ = true;
        runDone_.wait(hold, [this] { return !running_; });
    }
    {
        std::unique_lock<std::mutex> hold(buffer_->BuildLock());
        buffer_->BuildDone().wait(hold, [this] { return !buffer_->asyncDecoding; });
    }
    // A job that never ran still holds the buffer's building flag.
    ReleaseBuffer();
    // The player is going away: a damaged image halts nothing more.
    steps_.Finish();
    ready_ = nullptr;
    halt_ = nullptr;
    // Dropped here, on the main thread: the job itself may be deleted on the worker.
    hold_->Release(false);
    hold_ = nullptr;
    content_.reset();
}

void ImageDecodeJob::ReleaseBuffer() {
    {
        std::lock_guard<std::mutex> hold(buffer_->BuildLock());
        buffer_->asyncDecoding = false;
        buffer_->building = false;
    }
    buffer_->BuildDone().notify_all();
}
