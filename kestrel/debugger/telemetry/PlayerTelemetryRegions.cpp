// The region records of a render pass: the offsets of the cached surfaces drawn into, and the
// objects reported as modified, whose marks the end of the pass clears.
#include "kestrel/debugger/telemetry/PlayerTelemetry.h"
#include "kestrel/debugger/telemetry/Telemetry.h"
#include "kestrel/debugger/telemetry/TlmRegion.h"

namespace {

// (offset + v) / d in 32 bits, truncated toward zero.
int32_t ToPixels(int32_t offset, int32_t v, int32_t d) {
    const int64_t twips = int64_t(offset) + int64_t(v);
    return int32_t(uint32_t(int64_t(twips / d)));
}

}  // namespace

bool PlayerTelemetry::RegionsActive() const { return displayObjectsActive_ && session_->IsSessionOpen(); }

uint64_t PlayerTelemetry::RegionTime() { return session_->GetTime(); }

void PlayerTelemetry::WriteScreenRegion(const char* name, const corvex::TelemetryPixelRect& pixels, uint64_t start) {
    if (!session_->IsSessionOpen()) return;
    TlmRegion region(pixels.xmin, pixels.xmax, pixels.ymin, pixels.ymax, nullptr, nullptr, false);
    session_->WriteSpanValue(name, start, &region, true, false);
}

void PlayerTelemetry::BeginRegionPass() {
    regionOffsets_.clear();
    regionOffsets_.shrink_to_fit();
    modifiedFlags_.clear();
}

void PlayerTelemetry::EndRegionPass() {
    regionOffsets_.clear();
    regionOffsets_.shrink_to_fit();
    for (auto it = modifiedFlags_.rbegin(); it != modifiedFlags_.rend(); ++it) **it &= ~kRegionModified;
    modifiedFlags_.clear();
}

void PlayerTelemetry::PushRegionOffset(int32_t x, int32_t y) {
    const Offset below = regionOffsets_.empty() ? Offset{0, 0} : regionOffsets_.back();
    regionOffsets_.push_back({int32_t(uint32_t(below.x) + uint32_t(x)), int32_t(uint32_t(below.y) + uint32_t(y))});
}

void PlayerTelemetry::PopRegionOffset() {
    if (!regionOffsets_.empty()) regionOffsets_.pop_back();
}

void PlayerTelemetry::WriteRegion(const char* name, const TlmRegionObject& object, const TlmTwipsRect& bounds,
                                  uint64_t start) {
    if (!session_->IsSessionOpen()) return;
    // An empty region only when a region was written since its span began.
    int32_t xmin = 0, xmax = 0, ymin = 0, ymax = 0;
    if (bounds.xmin == TlmTwipsRect::kEmpty) {
        if (lastRegionStart_ < start) return;
    } else {
        // A raster without a divisor is taken at one twip per pixel rather than divided by 0.
        const int32_t d = object.twipsPerPixel != 0 ? object.twipsPerPixel : 1;
        const Offset top = regionOffsets_.empty() ? Offset{0, 0} : regionOffsets_.back();
        xmin = ToPixels(top.x, bounds.xmin, d);
        xmax = ToPixels(top.x, bounds.xmax, d);
        ymin = ToPixels(top.y, bounds.ymin, d);
        ymax = ToPixels(top.y, bounds.ymax, d);
    }
    bool modified = false;
    if (object.flags && (*object.flags & kRegionModified)) {
        modified = true;
        modifiedFlags_.push_back(object.flags);
    } else if (object.recordFlags && (*object.recordFlags & kRegionModified)) {
        modified = true;
        modifiedFlags_.push_back(object.recordFlags);
    }
    TlmRegion region(xmin, xmax, ymin, ymax, object.name, object.symbolName, modified);
    session_->WriteSpanValue(name, start, &region, true, false);
    lastRegionStart_ = start;
}
