/*
 * Hands out one shared camera source, made on first use and held statically, so weak links to it
 * do not expire while the program runs.
 */
#include "kestrel/render/video/DrawnVideoSource.h"

namespace {

class CameraSource final : public DrawnVideoSource {
public:
    int32_t SourceKind() const override { return kCameraSource; }
};

}  // namespace

std::shared_ptr<const DrawnVideoSource> CameraVideoSource() {
    static const std::shared_ptr<const DrawnVideoSource> camera = std::make_shared<CameraSource>();
    return camera;
}
