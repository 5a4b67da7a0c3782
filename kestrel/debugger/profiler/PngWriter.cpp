#include "kestrel/debugger/profiler/PngWriter.h"

#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/bitmapdata/CanvasPixels.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>
#include <zlib.h>

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint32_t kIHDR = 0x49484452, kIDAT = 0x49444154, kIEND = 0x49454E44;

uint32_t gCrcTable[256];

void BuildCrcTable() {
    if (gCrcTable[1] != 0) return;
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        gCrcTable[n] = c;
    }
}

// The running form: start with 0xFFFFFFFF, finish by inverting.
uint32_t UpdateCrc(uint32_t crc, const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) crc = gCrcTable[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

void PutBig32(uint8_t* out, uint32_t v) {
    out[0] = uint8_t(v >> 24);
    out[1] = uint8_t(v >> 16);
    out[2] = uint8_t(v >> 8);
    out[3] = uint8_t(v);
}

// The locked pixels of a rectangle inside the canvas; unlocks on every path.
class LockedPixels {
public:
    LockedPixels(Canvas* canvas, const SRECT& rect) : canvas_(canvas) {
        if (!RectInsideCanvas(canvas, rect) || canvas->Format() > 1) return;
        if (!canvas->LockBits(nullptr)) return;
        locked_ = true;
        if (uint8_t* bits = canvas->GetBits())
            first_ = bits + int64_t(rect.ymin) * canvas->GetRowBytes() + int64_t(rect.xmin) * 4;
    }
    ~LockedPixels() { Unlock(); }
    void Unlock() {
        if (locked_) canvas_->UnlockBits(true);
        locked_ = false;
    }
    const uint8_t* Row(int32_t y) const { return first_ + int64_t(y) * canvas_->GetRowBytes(); }
    bool Ok() const { return first_ != nullptr; }

private:
    Canvas* canvas_;
    bool locked_ = false;
    const uint8_t* first_ = nullptr;
};

// Premultiplied BGRA words into RGB or un-premultiplied RGBA.
void ConvertRow(const uint8_t* src, int32_t width, bool alpha, uint8_t* out) {
    for (int32_t x = 0; x < width; ++x, src += 4) {
        const uint32_t a = src[3];
        const uint8_t bgr[3] = {src[0], src[1], src[2]};
        for (int c = 2; c >= 0; --c) {
            uint32_t v = bgr[c];
            if (alpha && a != 0 && a != 255) v = std::min<uint32_t>(255, v * 256 / a);
            *out++ = uint8_t(v);
        }
        if (alpha) *out++ = uint8_t(a);
    }
}

void FillHeader(uint8_t ihdr[13], int32_t width, int32_t height, int colourType) {
    PutBig32(ihdr, uint32_t(width));
    PutBig32(ihdr + 4, uint32_t(height));
    ihdr[8] = 8;
    ihdr[9] = uint8_t(colourType);
    ihdr[10] = ihdr[11] = ihdr[12] = 0;
}

int32_t PaethPredictor(int32_t a, int32_t b, int32_t c) {
    const int32_t p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

uint64_t FilterScore(const uint8_t* row, size_t count) {
    uint64_t score = 0;
    for (size_t i = 0; i < count; ++i) score += uint64_t(std::abs(int32_t(int8_t(row[i]))));
    return score;
}

// deflate whose output buffer is handed on each time it fills, and what is left at the end.
class Deflater {
public:
    explicit Deflater(size_t outputSize) : output_(outputSize) {}
    ~Deflater() {
        if (ready_) deflateEnd(&z_);
    }
    bool Init(int level, int memoryLevel) {
        ready_ = deflateInit2(&z_, level, Z_DEFLATED, 15, memoryLevel, Z_DEFAULT_STRATEGY) == Z_OK;
        z_.next_out = output_.data();
        z_.avail_out = uInt(output_.size());
        return ready_;
    }
    template <typename Emit>
    bool Feed(const uint8_t* bytes, size_t count, Emit emit) {
        z_.next_in = const_cast<Bytef*>(bytes);
        z_.avail_in = uInt(count);
        while (z_.avail_in > 0) {
            if (deflate(&z_, Z_NO_FLUSH) == Z_STREAM_ERROR) return false;
            if (z_.avail_out == 0 && !Hand(emit)) return false;
        }
        return true;
    }
    template <typename Emit>
    bool Finish(Emit emit) {
        z_.next_in = nullptr;
        z_.avail_in = 0;
        for (;;) {
            const int status = deflate(&z_, Z_FINISH);
            if (output_.size() != z_.avail_out && !Hand(emit)) return false;
            if (status != Z_OK) return status == Z_STREAM_END;
        }
    }

private:
    template <typename Emit>
    bool Hand(Emit emit) {
        const bool ok = emit(output_.data(), output_.size() - z_.avail_out);
        z_.next_out = output_.data();
        z_.avail_out = uInt(output_.size());
        return ok;
    }

    z_stream z_{};
    bool ready_ = false;
    std::vector<uint8_t> output_;
};

}  // namespace

bool PngWriter::WriteChunk(uint32_t type, const uint8_t* bytes, uint32_t count, PngImageSink* sink) {
    BuildCrcTable();
    uint8_t head[8];
    PutBig32(head, count);
    PutBig32(head + 4, type);
    uint8_t crc[4];
    PutBig32(crc, ~UpdateCrc(UpdateCrc(0xFFFFFFFFu, head + 4, 4), bytes, count));
    if (count == 0) {
        uint8_t whole[12];
        std::memcpy(whole, head, 8);
        std::memcpy(whole + 8, crc, 4);
        return sink->WriteImageBytes(whole, 12);
    }
    return sink->WriteImageBytes(head, 8) && sink->WriteImageBytes(bytes, count) && sink->WriteImageBytes(crc, 4);
}

bool PngWriter::WriteChunked(Canvas* canvas, const SRECT& rect, PngImageSink* sink) {
    BuildCrcTable();
    LockedPixels pixels(canvas, rect);
    if (!sink || !pixels.Ok()) return false;
    const bool alpha = canvas->Format() == kCanvasPremultiplied32;
    const int32_t width = rect.xmax - rect.xmin, height = rect.ymax - rect.ymin;
    const size_t rowBytes = size_t(width) * (alpha ? 4 : 3);
    uint8_t ihdr[13];
    FillHeader(ihdr, width, height, alpha ? 6 : 2);
    if (!sink->BeginImage(canvas) || !sink->WriteImageBytes(kSignature, 8) || !WriteChunk(kIHDR, ihdr, 13, sink))
        return false;

    // Five rows in, two and a half out: the image is handed on in IDAT chunks as it goes.
    Deflater deflater(5 * (rowBytes + 1) / 2);
    if (!deflater.Init(Z_DEFAULT_COMPRESSION, 8)) return false;
    const auto idat = [&](const uint8_t* b, size_t n) { return WriteChunk(kIDAT, b, uint32_t(n), sink); };
    std::vector<uint8_t> row(rowBytes + 1, 0);
    bool ok = true;
    for (int32_t y = 0; y < height && ok; ++y) {
        ConvertRow(pixels.Row(y), width, alpha, row.data() + 1);
        ok = deflater.Feed(row.data(), row.size(), idat);
    }
    pixels.Unlock();
    return ok && deflater.Finish(idat) && WriteChunk(kIEND, nullptr, 0, sink) && sink->EndImage();
}

bool PngWriter::WriteSeekable(Canvas* canvas, const SRECT& rect, PngOutputStream* out, bool fastCompression) {
    BuildCrcTable();
    LockedPixels pixels(canvas, rect);
    if (!out || !pixels.Ok()) return false;
    const int32_t width = rect.xmax - rect.xmin, height = rect.ymax - rect.ymin;
    bool alpha = canvas->Format() == kCanvasPremultiplied32;
    if (alpha && !fastCompression) {
        alpha = false;
        for (int32_t y = 0; y < height && !alpha; ++y)
            for (int32_t x = 0; x < width && !alpha; ++x) alpha = pixels.Row(y)[x * 4 + 3] != 255;
    }
    const size_t bpp = alpha ? 4 : 3, rowBytes = size_t(width) * bpp;
    uint8_t ihdr[13], head[8], crc4[4];
    FillHeader(ihdr, width, height, alpha ? 6 : 2);
    PutBig32(head, 13);
    PutBig32(head + 4, kIHDR);
    PutBig32(crc4, ~UpdateCrc(UpdateCrc(0xFFFFFFFFu, head + 4, 4), ihdr, 13));
    if (!out->Begin(canvas) || !out->Write(kSignature, 8) || !out->Write(head, 8) || !out->Write(ihdr, 13) ||
        !out->Write(crc4, 4))
        return false;

    Deflater deflater(2 * rowBytes + 2);
    if (!deflater.Init(fastCompression ? 1 : 9, 9)) return false;
    const uint64_t headerAt = out->Tell();
    PutBig32(head, 0);
    PutBig32(head + 4, kIDAT);
    out->Write(head, 8);
    uint32_t crc = UpdateCrc(0xFFFFFFFFu, head + 4, 4);
    uint64_t compressed = 0;
    std::vector<uint8_t> previous(rowBytes + 1), raw(rowBytes + 1), output(2 * rowBytes + 2);
    std::vector<uint8_t> filtered[5];
    for (int f = 0; f < 5; ++f) {
        filtered[f].assign(rowBytes + 1, 0);
        filtered[f][0] = uint8_t(f);
    }
    // Failed writes of the data are not looked at: the end of the image decides.
    const auto emit = [&](const uint8_t* b, size_t n) {
        out->Write(b, n);
        crc = UpdateCrc(crc, b, n);
        compressed += n;
        return true;
    };
    for (int32_t y = 0; y < height; ++y) {
        ConvertRow(pixels.Row(y), width, alpha, raw.data() + 1);
        int chosen = 0;
        std::memcpy(filtered[0].data() + 1, raw.data() + 1, rowBytes);
        if (!fastCompression) {
            const uint8_t* r = raw.data() + 1;
            const uint8_t* p = previous.data() + 1;
            for (size_t i = 0; i < rowBytes; ++i) {
                const int32_t left = i >= bpp ? r[i - bpp] : 0, up = p[i], upLeft = i >= bpp ? p[i - bpp] : 0;
                filtered[1][i + 1] = uint8_t(r[i] - left);
                filtered[2][i + 1] = uint8_t(r[i] - up);
                filtered[3][i + 1] = uint8_t(r[i] - (left + up) / 2);
                filtered[4][i + 1] = uint8_t(r[i] - PaethPredictor(left, up, upLeft));
            }
            uint64_t best = FilterScore(filtered[0].data() + 1, rowBytes);
            for (int f = 1; f < 5; ++f) {
                const uint64_t score = FilterScore(filtered[f].data() + 1, rowBytes);
                if (score < best) {
                    best = score;
                    chosen = f;
                }
            }
        }
        previous.swap(raw);
        deflater.Feed(filtered[chosen].data(), rowBytes + 1, emit);
    }
    pixels.Unlock();
    deflater.Finish(emit);
    const uint64_t end = out->Tell();
    out->Seek(headerAt);
    PutBig32(head, uint32_t(compressed));
    out->Write(head, 8);
    out->Seek(end);
    uint8_t tail[4];
    PutBig32(tail, ~crc);
    out->Write(tail, 4);
    uint8_t iend[12];
    PutBig32(iend, 0);
    PutBig32(iend + 4, kIEND);
    PutBig32(iend + 8, ~UpdateCrc(0xFFFFFFFFu, iend + 4, 4));
    return out->Write(iend, 12) && out->Finish();
}
