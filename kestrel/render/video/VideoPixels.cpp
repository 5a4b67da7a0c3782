#include "kestrel/render/video/VideoPixels.h"

#include <algorithm>
#include <mutex>

#include "core/BackgroundWorkerPool.h"
#include "kestrel/render/SObject.h"

namespace {

// One band of a frame's conversion, run by a worker.
struct RowConversionJob {
    const DecodedVideoFrame* frame;
    uint8_t* base;
    int32_t rowBytes;
    int32_t first;
    int32_t end;
};

void ConvertRows(const RowConversionJob& j) {
    if (j.frame->convert && j.first < j.end) j.frame->convert(*j.frame, j.first, j.end, j.base, j.rowBytes);
}

void RowConversionRoutine(void* data) { ConvertRows(*static_cast<RowConversionJob*>(data)); }

std::once_flag gRowJobOnce;

}  // namespace

VideoBandSplit SplitVideoRows(int32_t rows, int32_t idle) {
    idle = std::clamp(idle, 0, kMaxVideoBandWorkers);
    if (rows <= 0 || idle == 0) return {rows, 0};
    const int32_t part = rows / (idle + 1);
    if (part >= kVideoBandRows) return {part, idle};
    // Small parts are not worth a thread: bands of 64 rows, the caller taking the last one.
    const int32_t parts = (rows + kVideoBandRows - 1) / kVideoBandRows - 1;
    return {kVideoBandRows, std::min(parts, idle)};
}

bool PixelBuffer::AttachVideoProducer(VideoProducer* producer, SObject* displayObject) {
    int32_t w = 0, h = 0;
    if (producer) producer->FrameSize(displayObject, &w, &h);
    if (!(Width() == w && Height() == h && Provider())) {
        FreeBits(true);
        // Init clears the lock count, the table, the alpha and the external, build-on-query
        // and no-level flags; a producer buffer holds no pixels.
        Init(kPixelVideo, w, h);
        producerFilled = true;
    }
    SetProducer(producer);
    if (displayObject) displayObject->SetAttachedProducer(producer);
    return true;
}

bool PixelBuffer::CopyFromFrameSource(VideoFrameSource* source, SObject* displayObject) {
    if (!source) return false;
    int32_t w = 0, h = 0;
    source->FrameSize(displayObject, &w, &h);
    VideoProducer* producer = source->Producer();
    if (!(Width() == w && Height() == h && Provider())) {
        FreeBits(true);
        Init(producer ? kPixelVideo : kPixel32, w, h);
        producerFilled = true;
    }
    if (producer) return AttachVideoProducer(producer, displayObject);
    LockBits(true);
    if (uint8_t* base = GetBits()) source->CopyFrame(base, RowBytes(), w, h);
    UnlockBits();
    return true;
}

bool PixelBuffer::DrawVideoFrame(DecodedVideoFrame* frame, BackgroundWorkerPool* workers) {
    if (!frame) return false;
    const int32_t w = frame->width, m = frame->height;
    if (IsExternal() || Width() != w || Height() != m || !Bits()) {
        FreeBits(true);
        Init(kPixel32, w, m);
        producerFilled = true;
    }
    SetHasAlpha(frame->alphaKind == DecodedVideoFrame::kAlphaKindWithAlpha);
    std::copy(frame->description, frame->description + 3, frameInfo);
    LockBits(true);
    uint8_t* base = Bits();
    const bool unlocks = !IsExternal() && Format() != kPixelVideo;
    if (!base) {
        if (Format() != kPixelVideo) UnlockBits();
        return false;
    }
    frame->uses.fetch_add(1);
    const int32_t rowBytes = RowBytes();
    // 5. Bands of rows on idle workers, the rest on this thread.
    BackgroundWorker* taken[kMaxVideoBandWorkers];
    int32_t idle = 0;
    if (workers) {
        std::call_once(gRowJobOnce, [] { BackgroundWorkerPool::SetJobRoutine(kJobConvertImageRows, RowConversionRoutine); });
        idle = workers->AcquireIdleWorkers(kMaxVideoBandWorkers, taken, false);
    }
    const VideoBandSplit split = SplitVideoRows(m, idle);
    // Workers beyond the parts go back at once.
    for (int32_t k = split.workerParts; k < idle; ++k) {
        taken[k]->PostJob(kJobNothing, nullptr);
        taken[k]->WaitForJob();
    }
    RowConversionJob jobs[kMaxVideoBandWorkers];
    for (int32_t k = 0; k < split.workerParts; ++k) {
        jobs[k] = RowConversionJob{frame, base, rowBytes, k * split.partRows, (k + 1) * split.partRows};
        taken[k]->PostJob(kJobConvertImageRows, &jobs[k]);
    }
    ConvertRows(RowConversionJob{frame, base, rowBytes, split.workerParts * split.partRows, m});
    for (int32_t k = 0; k < split.workerParts; ++k) taken[k]->WaitForJob();
    InvalidateHalfLevels(nullptr);
    if (unlocks) UnlockBits();
    frame->uses.fetch_sub(1);
    return true;
}
