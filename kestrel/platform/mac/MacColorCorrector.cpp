/*
 * Converts 32-bit sRGB pixels to the main display's colours through a transform made once by
 * CreateDisplayTransform. CreateColorCorrector hands out a corrector only when that transform
 * exists.
 */
#include "kestrel/platform/mac/MacColorCorrector.h"

#include <cstring>

#include "kestrel/platform/mac/MacCorePlayer.h"

bool MacColorCorrector::CreateDisplayTransform() {
    // A failed attempt leaves no old transform behind, and Convert then leaves the destination
    // untouched.
    transform.reset();
    transform = DisplayColorTransform::FromSRGBTo(MainDisplayColorProfile());
    return transform != nullptr;
}

void MacColorCorrector::Convert(const uint8_t* source, int32_t sourceRowBytes, uint8_t* destination,
                                int32_t destinationRowBytes, int32_t width, int32_t height) {
    if (!transform || !source || !destination || width <= 0 || height <= 0) return;
    // The pixels are converted where they go: a separate source is read, never changed.
    if (source != destination)
        for (int32_t y = 0; y < height; ++y)
            memmove(destination + int64_t(destinationRowBytes) * y, source + int64_t(sourceRowBytes) * y,
                    size_t(width) * 4);
    // The transform expects red first while these pixels hold blue first, so the bytes 10 20 30
    // 255 become 30 20 10 255. The second swap restores the order.
    SwapRedBlue(destination, destinationRowBytes, width, height);
    transform->ConvertRGBA(destination, destinationRowBytes, width, height);
    SwapRedBlue(destination, destinationRowBytes, width, height);
}

// Answers 2 with a corrector in out, or 1 with out empty.
int32_t MacCorePlayer::CreateColorCorrector(std::unique_ptr<ColorCorrector>* out, bool disabled) {
    out->reset();
    if (disabled) return 1;
    auto corrector = std::make_unique<MacColorCorrector>();
    if (!corrector->CreateDisplayTransform()) return 1;
    *out = std::move(corrector);
    return 2;
}
