// The presenter's decode pipeline: when its output takes pictures, the H.264 samples handed out
// as they come due go to a DecodePipeline the presenter makes for the stream, whose decoder gets
// its pictures from the presenter's FramePool; the pictures go to the output as they come out.
#include "mediaengine/decode/DecodePipeline.h"
#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/presenter/FramePool.h"
#include "mediaengine/presenter/Presenter.h"

namespace {

// The pipeline takes what the presenter hands out when it is due: its queues need no limit.
constexpr uint32_t kNoQueueLimit = 0;

}  // namespace

bool Presenter::NewStreamLocked() {
    if (!pool_) pool_ = std::make_unique<FramePool>(engine);
    pipeline_ = dynamic_cast<DecodePipeline*>(engine->CreateComponent(kDecodePipeline));
    EngineStreamFormat format;
    format.videoCodec = kCodecH264;
    format.audioCodec = kCodecNone;
    format.bufferLimitMs = kNoQueueLimit;
    format.listener = &pipelineEvents_;
    format.ownerSink = static_cast<PictureFactory*>(pool_.get());
    format.decodeMode = DecodePipeline::kDecodeModeEngine;
    StreamOutputInfo out;
    if (!pipeline_ || !pipeline_->Configure(format, out)) {
        if (pipeline_) engine->DestroyComponent(pipeline_);
        pipeline_ = nullptr;
        return false;
    }
    // Pictures are shown as they come out: their samples were handed out on time.
    pipeline_->Flush(media::kTimeNotSet);
    drainRequested_ = false;
    return true;
}

bool Presenter::DecodeVideo(PresenterOutput* output, MediaSample* s) {
    if (!engine || !output || !output->TakesPictures()) return false;
    // A sample whose parser named no codec is taken for H.264, the only video the streams carry.
    if (s->videoCodec != kCodecH264 && s->videoCodec != 0) return false;
    std::lock_guard<std::mutex> l(pipelineLock_);
    if (pipelineFailed_) return false;
    if (!pipeline_ && !NewStreamLocked()) {
        pipelineFailed_ = true;
        return false;
    }
    s->AddRef();
    pendingVideo_.push_back(s);
    SubmitPendingLocked();
    return true;
}

void Presenter::SubmitPendingLocked() {
    size_t taken = 0;
    while (taken < pendingVideo_.size() && pipeline_->Submit(pendingVideo_[taken], true)) ++taken;
    pendingVideo_.erase(pendingVideo_.begin(), pendingVideo_.begin() + ptrdiff_t(taken));
}

void Presenter::ServicePipeline(PresenterOutput* output, bool ended) {
    std::lock_guard<std::mutex> l(pipelineLock_);
    if (!pipeline_) return;
    SubmitPendingLocked();
    if (ended && pendingVideo_.empty() && !drainRequested_) {
        // The pictures held back for reordering come out too.
        drainRequested_ = true;
        pipeline_->SignalEndOfStream();
    }
    media::VideoFrame frame;
    while (pipeline_->GetVideoFrame(media::kNextFrame, frame, false)) {
        if (output && frame.picture) output->PresentPicture(frame.picture, frame.time);
        pipeline_->ReleaseVideoFrame(frame);
        frame = media::VideoFrame{};
    }
}

void Presenter::FlushPipeline() {
    std::lock_guard<std::mutex> l(pipelineLock_);
    for (MediaSample* s : pendingVideo_) s->Release();
    pendingVideo_.clear();
    if (pipeline_) pipeline_->Flush(media::kTimeNotSet);
    drainRequested_ = false;
}

void Presenter::DropPipeline() {
    std::lock_guard<std::mutex> l(pipelineLock_);
    for (MediaSample* s : pendingVideo_) s->Release();
    pendingVideo_.clear();
    if (pipeline_) engine->DestroyComponent(pipeline_);
    pipeline_ = nullptr;
    pipelineFailed_ = false;
    // The pool's pictures came back with the pipeline's end.
    pool_.reset();
}
