#pragma once
// The display's colour correction: sRGB converted to the main display's profile.
#include <memory>

#include "kestrel/platform/host/DisplayColorTransform.h"
#include "kestrel/render/raster/ColorCorrector.h"

class MacColorCorrector : public ColorCorrector {
public:
    MacColorCorrector() = default;
    explicit MacColorCorrector(std::unique_ptr<DisplayColorTransform> given) : transform(std::move(given)) {}
    ~MacColorCorrector() override = default;

    // A transform from sRGB to the main display's profile in place of an older one; false when
    // the display gives no profile or it cannot be used.
    bool CreateDisplayTransform();
    // Only with a transform: the pixels through it, red and blue exchanged around the call.
    void Convert(const uint8_t* source, int32_t sourceRowBytes, uint8_t* destination, int32_t destinationRowBytes,
                 int32_t width, int32_t height) override;

private:
    std::unique_ptr<DisplayColorTransform> transform;
};
