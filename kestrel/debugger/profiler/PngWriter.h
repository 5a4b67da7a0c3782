#pragma once
// PNG datastreams of a canvas rectangle: a chunked writer for a stream that cannot seek (the
// profiler's screenshots, several IDAT chunks as it goes) and a seekable one with per-row
// filter choice (bitmap encoding), one IDAT chunk whose length is filled in afterwards.
#include "core/SRECT.h"

#include <cstddef>
#include <cstdint>

class Canvas;

class PngImageSink {
public:
    virtual ~PngImageSink() = default;
    virtual bool BeginImage(Canvas* canvas) = 0;
    virtual bool WriteImageBytes(const uint8_t* bytes, size_t count) = 0;
    virtual bool EndImage() = 0;
};

class PngOutputStream {
public:
    virtual ~PngOutputStream() = default;
    virtual bool Begin(Canvas* canvas) = 0;
    virtual bool Write(const uint8_t* bytes, size_t count) = 0;
    virtual uint64_t Tell() = 0;
    virtual void Seek(uint64_t position) = 0;
    virtual bool Finish() = 0;
};

namespace PngWriter {

// The rectangle is in pixels: xmin..xmax by ymin..ymax.
bool WriteChunked(Canvas* canvas, const SRECT& rect, PngImageSink* sink);
bool WriteSeekable(Canvas* canvas, const SRECT& rect, PngOutputStream* out, bool fastCompression);
bool WriteChunk(uint32_t type, const uint8_t* bytes, uint32_t count, PngImageSink* sink);

}  // namespace PngWriter
