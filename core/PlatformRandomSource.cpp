#include "core/PlatformRandomSource.h"

#include <atomic>

namespace {
std::atomic<PlatformRandomSource::Maker> sMaker{nullptr};
}

void PlatformRandomSource::SetMaker(Maker maker) { sMaker.store(maker, std::memory_order_release); }

PlatformRandomSource* PlatformRandomSource::Make()
{
    Maker maker = sMaker.load(std::memory_order_acquire);
    return maker ? maker() : nullptr;
}
