#pragma once
// Video frames as pixel buffers: a buffer reads the current frame of a video producer on
// demand (format 6), copies a frame from a frame source, or converts a decoded YUV frame into
// 32-bit pixels, large frames in bands of rows on the background workers. The stream engine
// calls these; the conversion of a row range is the video decoder's.
#include <atomic>
#include <cstdint>

#include "kestrel/render/bitmap/PixelBuffer.h"

class BackgroundWorkerPool;
class SObject;

// A video's current frame, counted, read pixel by pixel.
class VideoProducer : public PixelProducer {
public:
    // The current frame's size as the display object shows it; 0 x 0 without a frame.
    virtual void FrameSize(SObject* displayObject, int32_t* width, int32_t* height) = 0;
};

// Where frames are copied from when a buffer is not filled by a producer.
class VideoFrameSource {
public:
    virtual ~VideoFrameSource() = default;
    virtual void FrameSize(SObject* displayObject, int32_t* width, int32_t* height) = 0;
    // The producer behind the source; null when its frames are copied.
    virtual VideoProducer* Producer() = 0;
    // Writes the frame as 32-bit premultiplied pixels.
    virtual void CopyFrame(uint8_t* base, int32_t rowBytes, int32_t width, int32_t height) = 0;
};

struct DecodedVideoFrame;
// Writes rows [first, end) of the frame as 32-bit pixels into the rows of `base` (the frame's
// row 0 there; a negative rowBytes stores the rows bottom-up).
using VideoRowConversion = void (*)(const DecodedVideoFrame& frame, int32_t first, int32_t end, uint8_t* base,
                                    int32_t rowBytes);

// A frame as the decoder hands it over, kept from being recycled while `uses` is above zero.
struct DecodedVideoFrame {
    static constexpr int32_t kAlphaKindWithAlpha = 2;
    int32_t width = 0;
    int32_t height = 0;
    int32_t alphaKind = 0;
    uint64_t description[3] = {};
    const uint8_t* planes[4] = {};
    int32_t strides[4] = {};
    VideoRowConversion convert = nullptr;
    const void* colourConversion = nullptr;
    std::atomic<int32_t> uses{0};
};

// Frames of this many rows or fewer stay on the calling thread.
constexpr int32_t kVideoBandRows = 64;
// Workers a conversion takes beside the calling thread.
constexpr int32_t kMaxVideoBandWorkers = 15;

// The rows of an m-row frame split among the calling thread and up to `idle` workers: parts
// of `partRows` rows for the first `workerParts` workers, the rest for the caller.
struct VideoBandSplit {
    int32_t partRows;
    int32_t workerParts;
};
VideoBandSplit SplitVideoRows(int32_t rows, int32_t idle);

// One band of a conversion into 32-bit rows: `convert` writes rows [first, end) of `source`
// into the rows of `base` (row 0 there).
struct VideoRowBand {
    void (*convert)(const VideoRowBand& band);
    const void* source;
    uint8_t* base;
    int32_t rowBytes;
    int32_t width;
    int32_t first;
    int32_t end;
};
// Converts rows [0, rows) as `split` divides them among up to `wanted` idle workers of the pool
// (none without one) and the calling thread, which takes the last part and returns once every
// worker's part is done. The workers run job type kJobConvertImageRows.
void ConvertVideoRowBands(const VideoRowBand& whole, int32_t rows, BackgroundWorkerPool* workers, int32_t wanted,
                          VideoBandSplit (*split)(int32_t rows, int32_t idle));
