#pragma once
// The signed-library cache: runtime libraries named by the digest of their bytes, kept on disk
// under a size limit so that a library downloaded for one site serves every movie that names the
// same digest. Each library is a ".swz" file with a ".heu" index record beside it (shared flag,
// last use, use count, digest, the hashed host of its latest requester); "cacheSize.txt" keeps
// the running total. Libraries of one site go before shared ones, the least recently used first,
// until the total is at most 60% of the limit. The cache trusts its caller: checking the bytes
// against the digest is the loader's. Nothing here reports an error: a cache that cannot be set
// up is off.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// One index record as the platform reads it: the library's file-name stem (40 hex digits), its
// last use in whole seconds since 2001 and its use count.
struct AssetIndexRecord {
    std::string stem;
    double lastUse = 0;
    int32_t uses = 0;
};

// What the platform gives the cache.
struct AssetCachePlatform {
    // The user's caches folder of the player (made when missing).
    std::string cachesBase;
    uint64_t blockSize = 4096;
    std::function<bool(uint8_t* bytes, size_t count)> randomBytes;
    // The running total: the size file's number, else a recount that it stores through
    // `addToTotal` (which answers the new total).
    std::function<uint64_t(const std::string& folder, const std::string& sizeFile,
                           const std::function<uint64_t(uint64_t)>& addToTotal)>
        total;
    // The index records of the folder, shared ones only with `includeShared`; the first entry
    // holds no record.
    std::function<std::vector<AssetIndexRecord>(const std::string& folder, bool includeShared)> indexRecords;
    // Seconds since 1 January 2001, the records' last-use times; none: the system clock.
    std::function<double()> absoluteTime;
};

// What decides the limit, read afresh by every operation.
struct AssetCacheLimits {
    bool localFileReadDisabled = false;
    // "AssetCacheSize" of the configuration files, in megabytes, when they set it.
    std::optional<int32_t> configuredMegabytes;
    // The "secureCrossDomainCacheSize" setting in kilobytes; -1 for the default 20 MB.
    int32_t settingKilobytes = -1;
};

class AssetCache {
public:
    static constexpr size_t kDigestBytes = 32;
    static constexpr float kMaxEntryFraction = 0.1f;

    AssetCache(AssetCachePlatform platform, std::function<AssetCacheLimits()> limits,
               const std::string& directoryName = "AssetCache");

    // The cache folder; empty when the cache is off.
    const std::string& Directory() const { return directory_; }
    // The limit in bytes as last computed (0: caching off); a configured size that overflows a
    // signed 32-bit byte count reads as no limit at all.
    uint64_t Limit();

    // Stores a library not cached yet (one larger than a tenth of the limit is not), then keeps
    // the total within the limit.
    void Store(const uint8_t* digest, const uint8_t* bytes, size_t length, const std::string& requesterHost);
    // The cached library's path, its record touched for this requester; none when not cached.
    std::optional<std::string> Lookup(const uint8_t* digest, const std::string& requesterHost);
    // Evicts until the total is within the limit; the total.
    uint64_t EnforceLimit();
    uint64_t Evict(bool includeShared, uint64_t total);
    // Deletes every entry whose name is not 44 characters long; the recounted total.
    uint64_t RemoveForeignFiles();
    uint64_t AddToTotal(uint64_t bytes);
    uint64_t Total();

private:
    std::string LibraryPath(const uint8_t* digest) const;
    std::string IndexPath(const uint8_t* digest) const;
    void WriteIndex(const std::string& path, int32_t shared, int32_t count, const uint8_t* digest, bool isNew,
                    const std::string& hostDigest, const std::string& storedHostDigest);
    void TouchIndex(const std::string& path, const uint8_t* digest, const std::string& hostDigest);
    uint64_t Blocks(uint64_t bytes) const { return platform_.blockSize * (bytes / platform_.blockSize + 1); }

    AssetCachePlatform platform_;
    std::function<AssetCacheLimits()> limits_;
    std::string directory_;
    std::string sizeFilePath_;
    uint64_t limit_ = 0;
};

class ConfigurationValues;
class SettingsStore;

// The limits as the player's configuration files (LocalFileReadDisable, AssetCacheSize) and the
// user's settings (secureCrossDomainCacheSize, null: the default) give them now.
AssetCacheLimits AssetCacheLimitsFrom(const ConfigurationValues& configuration, SettingsStore* settings);

// The upper-case hex of the text's SHA-256 digest; empty when the digest's first byte is 0 (such
// a text counts as absent).
std::string TextDigestHex(const std::string& text);
