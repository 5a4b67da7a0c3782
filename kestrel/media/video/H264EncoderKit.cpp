/*
 * Holds the process-wide encoder factory and the helpers around it: default settings, a range
 * check and the name lookup handed to the factory. CreateH264KitEncoder gives null until a factory
 * is installed or when there is no output, and it does not check the settings; that is left to the
 * caller.
 */
#include "kestrel/media/video/H264EncoderKit.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace KestrelVideo {

namespace {

std::atomic<H264EncoderFactory> installedEncoderFactory{nullptr};

void* KitMalloc(size_t size) { return std::malloc(size); }
void KitFree(void* p) { std::free(p); }
int DiscardMessage(const char*, ...) { return 0; }

}  // namespace

H264EncoderSettings H264DefaultEncoderSettings(int32_t profile) {
    H264EncoderSettings s;
    // Any other profile falls back to 66. Width, height and bit rate stay 0, so the result fails
    // H264CheckEncoderSettings until the caller fills them in.
    s.profile = profile == 77 || profile == 100 ? profile : 66;
    s.level = 31;
    return s;
}

bool H264CheckEncoderSettings(const H264EncoderSettings& s) {
    const bool profile = s.profile == 66 || s.profile == 77 || s.profile == 100;
    // 4:2:0 pictures have even sides.
    const bool size =
        s.width >= 16 && s.height >= 16 && s.width <= 4096 && s.height <= 4096 && s.width % 2 == 0 && s.height % 2 == 0;
    // Just the value the chosen mode uses is checked: with a constant quantiser, a bit rate of 0
    // passes.
    const bool rate = s.rateControl == H264EncoderSettings::kConstantBitRate ? s.bitRate > 0 : s.qp >= 0 && s.qp <= 51;
    return profile && size && rate && s.frameRate > 0 && s.frameRate <= 120 && s.keyFrameInterval > 0 &&
           s.level >= 10 && s.level <= 52;
}

void* H264EncoderHostLookup(const char* name) {
    if (!name) return nullptr;
    if (std::strcmp(name, "malloc") == 0) return reinterpret_cast<void*>(&KitMalloc);
    if (std::strcmp(name, "free") == 0) return reinterpret_cast<void*>(&KitFree);
    for (const char* printer : {"err_printf", "prg_printf", "wrn_printf", "inf_printf", "dbg_printf"})
        if (std::strcmp(name, printer) == 0) return reinterpret_cast<void*>(&DiscardMessage);
    return nullptr;
}

void InstallH264EncoderKit(H264EncoderFactory factory) {
    installedEncoderFactory.store(factory, std::memory_order_release);
}

H264KitEncoder* CreateH264KitEncoder(const H264EncoderSettings& settings, EncoderOutputFifo* output) {
    // The acquire pairs with the release in the install, so whatever was written before installing
    // is visible here.
    const H264EncoderFactory factory = installedEncoderFactory.load(std::memory_order_acquire);
    return factory && output ? factory(settings, H264EncoderHostLookup, output) : nullptr;
}

}  // namespace KestrelVideo
