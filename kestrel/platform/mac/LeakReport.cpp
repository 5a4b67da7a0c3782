#include "kestrel/platform/mac/LeakReport.h"

#include <cinttypes>
#include <cstdio>

#include "gc/GCHeap.h"
#include "kestrel/net/storage/ConfigFiles.h"
#include "kestrel/net/storage/StorageFiles.h"

void WriteLeakReport(const ConfigurationValues& config, const std::string& storageFolder) {
    // Without the switch the heap simply goes with the process.
    if (!config.Flag("EnableLeakFile", false) || !corvex::GCHeap::instance()) return;
    std::string logs;
    std::FILE* file = nullptr;
    // Opened (and emptied) before the heap goes, so that a report can be written at all.
    if (GetLogsDirectory(storageFolder, &logs)) file = std::fopen((logs + "/leaks.txt").c_str(), "w+");
    const uint64_t leaked = corvex::GCHeap::destroyInstance();
    if (!file) return;
    static constexpr char kPrefix[] = "Leaked bytes: ";
    if (std::fwrite(kPrefix, 1, sizeof kPrefix - 1, file) == sizeof kPrefix - 1)
        std::fprintf(file, "%" PRIu64, leaked);
    std::fclose(file);
}
