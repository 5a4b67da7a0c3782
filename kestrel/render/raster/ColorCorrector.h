#pragma once
// Colour correction of what a canvas shows: the renderer redraws only what changed, so the
// display's colour profile never stays in the canvas. Around a presentation the area's pixels
// are saved, converted in place for the screen, and put back afterwards. The conversion itself
// is the platform's.
#include <cstdint>

#include "core/SRECT.h"

class Canvas;

class ColorCorrector {
public:
    ColorCorrector() = default;
    virtual ~ColorCorrector();
    ColorCorrector(const ColorCorrector&) = delete;
    ColorCorrector& operator=(const ColorCorrector&) = delete;

    // Converts 32-bit pixels (premultiplied, blue in the lowest byte); source and destination
    // may be the same memory.
    virtual void Convert(const uint8_t* source, int32_t sourceRowBytes, uint8_t* destination,
                         int32_t destinationRowBytes, int32_t width, int32_t height) = 0;
    // The canvas's area converted in place (what is uploaded on unlock is the converted form).
    virtual void ConvertInPlace(Canvas* canvas, const SRECT* rect);
    // The area's pixels kept aside, then converted in place. With `lock` the canvas is locked
    // on `rect` for the call; without it the caller holds the lock.
    virtual void SaveAndConvert(Canvas* canvas, const SRECT* rect, bool lock);
    // The kept pixels put back; nothing when none of that size were kept. The unlock uploads
    // nothing: what the screen got stays converted.
    virtual void Restore(Canvas* canvas, const SRECT* rect, bool lock);

    // Exchanges the first and third byte of every 4-byte pixel, row by row.
    static void SwapRedBlue(uint8_t* pixels, int32_t rowBytes, int32_t width, int32_t height);

    uint64_t BackupSize() const { return backupSize_; }

private:
    uint8_t* backup_ = nullptr;
    uint64_t backupSize_ = 0;
};
