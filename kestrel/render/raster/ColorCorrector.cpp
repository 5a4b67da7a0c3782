/*
 * Swaps an area of a canvas for its converted form and back, within the canvas's own memory.
 * SaveAndConvert copies the locked area into one heap block, rows packed without padding, and then
 * gives Convert the same memory as source and destination; Restore copies the block back. The
 * block holds the last saved area only and does not record its shape, so Restore has to be called
 * with the rectangle and the lock that SaveAndConvert had.
 */
#include "kestrel/render/raster/ColorCorrector.h"

#include <cstdlib>
#include <cstring>

#include "kestrel/platform/host/Canvas.h"

namespace {

struct LockedArea {
    uint8_t* first = nullptr;
    int32_t rowBytes = 0, width = 0, height = 0;
};

// The canvas's locked area, when it has pixels there and they fit in `room` bytes.
bool LockedAreaWithin(Canvas* canvas, uint64_t room, LockedArea* a) {
    const SRECT& r = canvas->LockRect();
    uint8_t* bits = canvas->GetBits();
    a->rowBytes = canvas->GetRowBytes();
    a->width = r.xmax - r.xmin;
    a->height = r.ymax - r.ymin;
    if (!bits || a->width <= 0 || a->height <= 0 || a->rowBytes < a->width * 4) return false;
    // Callers that copy pass the size of their block as room; the in-place conversion needs none
    // and passes UINT64_MAX.
    if (uint64_t(a->width) * uint64_t(a->height) * 4 > room) return false;
    // GetBits is taken as the canvas's origin, not the locked corner: with xmin 10, ymin 2 and 400
    // bytes a row the first pixel is at 40 + 800 = 840.
    a->first = bits + int64_t(r.xmin) * 4 + int64_t(a->rowBytes) * r.ymin;
    return true;
}

void CopyRows(uint8_t* to, int64_t toStride, const uint8_t* from, int64_t fromStride, size_t rowLength, int32_t rows) {
    for (int32_t y = 0; y < rows; ++y) memcpy(to + toStride * y, from + fromStride * y, rowLength);
}

bool Usable(Canvas* canvas, const SRECT* rect) {
    // A canvas whose guarded size reads negative has been overwritten: nothing is touched.
    return canvas && rect && canvas->Width() >= 0 && canvas->Height() >= 0;
}

uint64_t AreaBytes(const SRECT* rect) {
    // Widened before subtracting, so that far apart coordinates cannot overflow; an empty or
    // inverted rectangle gives 0, on which the callers return.
    const int64_t w = int64_t(rect->xmax) - rect->xmin, h = int64_t(rect->ymax) - rect->ymin;
    return w > 0 && h > 0 ? uint64_t(w) * uint64_t(h) * 4 : 0;
}

}  // namespace

ColorCorrector::~ColorCorrector() { free(backup_); }

void ColorCorrector::ConvertInPlace(Canvas* canvas, const SRECT* rect) {
    if (!Usable(canvas, rect) || !canvas->LockBits(rect)) return;
    LockedArea a;
    if (LockedAreaWithin(canvas, UINT64_MAX, &a)) Convert(a.first, a.rowBytes, a.first, a.rowBytes, a.width, a.height);
    canvas->UnlockBits(false);
}

void ColorCorrector::SaveAndConvert(Canvas* canvas, const SRECT* rect, bool lock) {
    if (!Usable(canvas, rect)) return;
    const uint64_t needed = AreaBytes(rect);
    if (needed == 0) return;
    // The block only grows. Its old content is about to be replaced, so it is freed first; if the
    // allocation fails the size becomes 0, the canvas stays unconverted and Restore does nothing.
    if (!backup_ || backupSize_ < needed) {
        free(backup_);
        backup_ = needed <= SIZE_MAX ? static_cast<uint8_t*>(malloc(size_t(needed))) : nullptr;
        backupSize_ = backup_ ? needed : 0;
        if (!backup_) return;
    }
    if (lock && !canvas->LockBits(rect)) return;
    // The locked area may be smaller than the rectangle (clamped to the canvas); a caller's own
    // lock on another rectangle may make it larger than the room kept, and then nothing is done.
    LockedArea a;
    if (LockedAreaWithin(canvas, backupSize_, &a)) {
        // The copy must come before Convert, which overwrites these very pixels.
        CopyRows(backup_, int64_t(a.width) * 4, a.first, a.rowBytes, size_t(a.width) * 4, a.height);
        Convert(a.first, a.rowBytes, a.first, a.rowBytes, a.width, a.height);
    }
    if (lock) canvas->UnlockBits(false);
}

void ColorCorrector::Restore(Canvas* canvas, const SRECT* rect, bool lock) {
    if (!Usable(canvas, rect)) return;
    const uint64_t needed = AreaBytes(rect);
    if (!backup_ || needed == 0 || backupSize_ < needed) return;
    if (lock && !canvas->LockBits(rect)) return;
    LockedArea a;
    if (LockedAreaWithin(canvas, backupSize_, &a))
        CopyRows(a.first, a.rowBytes, backup_, int64_t(a.width) * 4, size_t(a.width) * 4, a.height);
    if (lock) canvas->UnlockBits(true);
}

void ColorCorrector::SwapRedBlue(uint8_t* pixels, int32_t rowBytes, int32_t width, int32_t height) {
    if (!pixels || width <= 0 || height <= 0) return;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* p = pixels + int64_t(rowBytes) * y;
        for (int32_t x = 0; x < width; ++x, p += 4) {
            const uint8_t t = p[0];
            p[0] = p[2];
            p[2] = t;
        }
    }
}
