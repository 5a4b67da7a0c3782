#include "kestrel/platform/mac/TextWidthMeasurer.h"

#include <atomic>

namespace {

// Every measurer of the process measures the same font; two first calls racing store the same
// value.
std::atomic<uint32_t> gCharWidth{0};

}  // namespace

uint32_t TextWidthMeasurer::CharWidth() const {
    const uint32_t kept = gCharWidth.load(std::memory_order_relaxed);
    if (kept != 0) return kept;
    const int32_t measured = MeasureWidth("p");
    const uint32_t width = measured > 0 ? uint32_t(measured) : 0;
    gCharWidth.store(width, std::memory_order_relaxed);
    return width;
}

void TextWidthMeasurer::ForgetCharWidth() { gCharWidth.store(0, std::memory_order_relaxed); }
