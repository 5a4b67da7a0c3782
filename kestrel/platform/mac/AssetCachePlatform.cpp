/*
 * Connects the asset cache to the platform by filling a struct with two values read at once, the
 * caches folder and the block size, and with callbacks that do their work when called. The
 * callbacks capture nothing from MakeAssetCachePlatform, so its file manager need only live for
 * that call.
 */
#include "kestrel/platform/mac/AssetCachePlatform.h"

#include <fcntl.h>
#include <unistd.h>

#include "kestrel/net/storage/ConfigFiles.h"
#include "kestrel/platform/mac/LibraryCacheFolder.h"
#include "kestrel/platform/mac/MacFileManager.h"
#include "kestrel/player/CorePlayer.h"

namespace {

// One read may bring fewer bytes than asked, so it goes on until count is reached. An error or end
// of file gives false, perhaps with the buffer partly filled.
bool ReadRandomDevice(uint8_t* bytes, size_t count) {
    const int fd = ::open("/dev/random", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t got = 0;
    while (got < count) {
        const ssize_t n = ::read(fd, bytes + got, count - got);
        if (n <= 0) break;
        got += size_t(n);
    }
    ::close(fd);
    return got == count;
}

}  // namespace

AssetCachePlatform MakeAssetCachePlatform(const MacFileManager& files) {
    AssetCachePlatform p;
    files.GetCacheFolder(&p.cachesBase);
    p.blockSize = CacheBlockSize();
    p.randomBytes = ReadRandomDevice;
    p.total = [](const std::string& folder, const std::string& sizeFile,
                 const std::function<uint64_t(uint64_t)>& addToTotal) -> uint64_t {
        LibraryCache cache{folder, sizeFile, [&](uint32_t bytes) { return uint32_t(addToTotal(bytes)); }};
        return CacheUsedBytes(cache);
    };
    p.indexRecords = [](const std::string& folder, bool includeShared) {
        std::vector<AssetIndexRecord> records;
        for (const LibraryCacheItem& item : CacheListEntries(LibraryCache{folder, "", nullptr}, includeShared))
            records.push_back({item.name, item.time, item.size});
        return records;
    };
    return p;
}

AssetCacheLimits PlayerAssetCacheLimits(CorePlayer* player) {
    SettingsDialogManager* settings = player ? player->SettingsDialogs() : nullptr;
    return AssetCacheLimitsFrom(ProcessConfiguration(), settings ? &settings->Store() : nullptr);
}
