#include "kestrel/media/video/VDAFramework.h"

#include <atomic>

namespace KestrelVideo {

namespace {
std::atomic<const VDAFunctions*> installedVDAFunctions{nullptr};
}

void InstallVDAFunctions(const VDAFunctions* functions) { installedVDAFunctions.store(functions, std::memory_order_release); }

const VDAFunctions* InstalledVDAFunctions() { return installedVDAFunctions.load(std::memory_order_acquire); }

}  // namespace KestrelVideo
