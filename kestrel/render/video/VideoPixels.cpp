/*
 * Fills pixel buffers from video and spreads row conversion over threads. A buffer either stays
 * bound to a producer and holds no pixels, or gets 32-bit pixels copied from a source or converted
 * from a decoded frame. ConvertVideoRowBands takes idle workers, lets a split function divide the
 * rows, posts one band to each worker used and converts the rest itself. The bands lie on the
 * caller's stack, so it must wait for the posted jobs before returning.
 */
#include "kestrel/render/video/VideoPixels.h"

#include <algorithm>
#include <mutex>

#include "core/BackgroundWorkerPool.h"
#include "kestrel/render/SObject.h"

namespace {

void RowBandRoutine(void* data) {
    const VideoRowBand& band = *static_cast<const VideoRowBand*>(data);
    // A band can be empty, as the caller's is for a picture of no rows.
    if (band.first < band.end) band.convert(band);
}

std::once_flag gRowJobOnce;

// A decoded frame's rows by its own conversion.
void ConvertFrameRows(const VideoRowBand& band) {
    const auto& frame = *static_cast<const DecodedVideoFrame*>(band.source);
    if (frame.convert) frame.convert(frame, band.first, band.end, band.base, band.rowBytes);
}

}  // namespace

VideoBandSplit SplitVideoRows(int32_t rows, int32_t idle) {
    idle = std::clamp(idle, 0, kMaxVideoBandWorkers);
    // Without worker parts the caller's first row is 0 * partRows = 0, so it converts the whole
    // range.
    if (rows <= 0 || idle == 0) return {rows, 0};
    const int32_t part = rows / (idle + 1);
    // 1082 rows with 3 idle workers: 1082 / 4 = 270, so the workers take rows 0 to 809 and the
    // caller 810 to 1081, its own 270 and the 2 left over.
    if (part >= kVideoBandRows) return {part, idle};
    // Small parts are not worth a thread: bands of 64 rows, the caller taking the last one.
    const int32_t parts = (rows + kVideoBandRows - 1) / kVideoBandRows - 1;
    // 200 rows with 7 idle workers: 200 / 8 = 25 is below 64, so parts is 263 / 64 - 1 = 3.
    // Workers take rows 0 to 191, the caller the last 8. For 1 to 64 rows parts is 0.
    return {kVideoBandRows, std::min(parts, idle)};
}

bool PixelBuffer::AttachVideoProducer(VideoProducer* producer, SObject* displayObject) {
    // A null producer leaves the size at 0 x 0 and is still passed on to the buffer and the node.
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
    // Has to follow Init, which clears the alpha flag.
    SetHasAlpha(frame->alphaKind == DecodedVideoFrame::kAlphaKindWithAlpha);
    std::copy(frame->description, frame->description + 3, frameInfo);
    LockBits(true);
    uint8_t* base = Bits();
    const bool unlocks = !IsExternal() && Format() != kPixelVideo;
    if (!base) {
        if (Format() != kPixelVideo) UnlockBits();
        return false;
    }
    // Keeps the frame from being recycled while workers read it. The count drops only after the
    // bands are done, and the early returns above come before it is raised.
    frame->uses.fetch_add(1);
    // 5. Bands of rows on idle workers, the rest on this thread.
    const VideoRowBand whole{ConvertFrameRows, frame, base, RowBytes(), w, 0, m};
    ConvertVideoRowBands(whole, m, workers, kMaxVideoBandWorkers, SplitVideoRows);
    InvalidateHalfLevels(nullptr);
    if (unlocks) UnlockBits();
    frame->uses.fetch_sub(1);
    return true;
}

void ConvertVideoRowBands(const VideoRowBand& whole, int32_t rows, BackgroundWorkerPool* workers, int32_t wanted,
                          VideoBandSplit (*split)(int32_t rows, int32_t idle)) {
    BackgroundWorker* taken[kMaxVideoBandWorkers];
    int32_t idle = 0;
    if (workers && wanted > 0) {
        // The job type needs its routine before the first job of that type is posted; once for the
        // process is enough.
        std::call_once(gRowJobOnce, [] { BackgroundWorkerPool::SetJobRoutine(kJobConvertImageRows, RowBandRoutine); });
        idle = workers->AcquireIdleWorkers(std::min(wanted, kMaxVideoBandWorkers), taken, false);
    }
    const VideoBandSplit parts = split(rows, idle);
    // Workers beyond the parts go back at once.
    for (int32_t k = parts.workerParts; k < idle; ++k) {
        taken[k]->PostJob(kJobNothing, nullptr);
        taken[k]->WaitForJob();
    }
    VideoRowBand bands[kMaxVideoBandWorkers];
    // Bands differ only in first and end. The base stays that of row 0, so the conversion itself
    // must step to its first row.
    for (int32_t k = 0; k < parts.workerParts; ++k) {
        bands[k] = whole;
        bands[k].first = k * parts.partRows;
        bands[k].end = (k + 1) * parts.partRows;
        taken[k]->PostJob(kJobConvertImageRows, &bands[k]);
    }
    VideoRowBand last = whole;
    // Starts where the last worker part ends, so the bands neither overlap nor leave a gap.
    last.first = parts.workerParts * parts.partRows;
    last.end = rows;
    RowBandRoutine(&last);
    for (int32_t k = 0; k < parts.workerParts; ++k) taken[k]->WaitForJob();
}
