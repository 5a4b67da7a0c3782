// The profiler's per-tick entry: without the server it keeps the log file; the server, when
// its library installed itself, does the rest.
#include "kestrel/platform/host/ProfilerState.h"

#include <mutex>
#include <string>

namespace {

std::atomic<void (*)(CorePlayer*)> gServerTick{nullptr};
std::atomic<void (*)(CorePlayer*)> gFrameWork{nullptr};
std::atomic<bool> gFrameWorkRequested{false};
std::atomic<void (*)()> gPlayerEnding{nullptr};
std::mutex gTickMutex;
std::mutex gLogsFolderMutex;
std::string gLogsFolder;

}  // namespace

void CoreProfiler::Tick(CorePlayer* player) {
    std::unique_lock<std::mutex> tick(gTickMutex, std::try_to_lock);
    if (!tick.owns_lock()) return;
    ProfilerState& p = TheProfiler();
    if (!p.serverEnabled.load()) {
        StartLog();
        FlushPendingLog();
        return;
    }
    if (void (*serverTick)(CorePlayer*) = gServerTick.load()) serverTick(player);
}

int32_t CoreProfiler::FlushPendingLog() {
    std::string folder;
    {
        std::lock_guard<std::mutex> lock(gLogsFolderMutex);
        folder = gLogsFolder;
    }
    return FlushLog(folder.empty() ? nullptr : folder.c_str());
}

double CoreProfiler::PollIntervalMs() { return TheProfiler().speed.load(); }
void CoreProfiler::SetPollIntervalMs(double ms) { TheProfiler().speed.store(ms); }

bool CoreProfiler::TickWanted() {
    const ProfilerState& p = TheProfiler();
    return p.serverEnabled.load() || p.logToFile.load();
}

void CoreProfiler::SetLogsFolder(const char* path) {
    std::lock_guard<std::mutex> lock(gLogsFolderMutex);
    gLogsFolder = path ? path : "";
}

void CoreProfiler::InstallServerTick(void (*tick)(CorePlayer*)) { gServerTick.store(tick); }

void CoreProfiler::InstallFrameWork(void (*work)(CorePlayer*)) { gFrameWork.store(work); }

void CoreProfiler::RequestFrameWork() { gFrameWorkRequested.store(true); }

void CoreProfiler::FrameDrawn(CorePlayer* player) {
    // One load per frame while nothing is asked.
    if (!gFrameWorkRequested.load(std::memory_order_relaxed) || !gFrameWorkRequested.exchange(false)) return;
    if (void (*work)(CorePlayer*) = gFrameWork.load()) work(player);
}

void CoreProfiler::InstallPlayerEnding(void (*ending)()) { gPlayerEnding.store(ending); }

void CoreProfiler::PlayerEnding() {
    if (void (*ending)() = gPlayerEnding.load()) ending();
}
