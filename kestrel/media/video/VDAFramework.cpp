#include "kestrel/media/video/VDAFramework.h"

#include <atomic>

namespace KestrelVideo {

namespace {
std::atomic<const VDAFunctions*> installed{nullptr};
}

void InstallVDAFunctions(const VDAFunctions* functions) { installed.store(functions, std::memory_order_release); }

const VDAFunctions* InstalledVDAFunctions() { return installed.load(std::memory_order_acquire); }

}  // namespace KestrelVideo
