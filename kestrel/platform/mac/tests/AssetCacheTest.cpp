// The signed-library cache on real files of a scratch folder, through the platform's recount and
// index listing: what is stored and found, the limits, sharing between sites and eviction.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/testing/ScratchFolder.h"
#include "core/tests/CoreHeapFixture.h"
#include "kestrel/net/storage/AssetCache.h"
#include "kestrel/net/storage/ConfigFiles.h"
#include "kestrel/net/storage/SettingsStore.h"
#include "kestrel/platform/mac/AssetCachePlatform.h"
#include "kestrel/platform/mac/MacFileManager.h"
#include "kestrel/player/tests/PlayerTestSupport.h"

using kestrel::testing::ScratchFolder;
namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> Digest(uint8_t seed) {
    std::vector<uint8_t> d(AssetCache::kDigestBytes);
    for (size_t i = 0; i < d.size(); ++i) d[i] = uint8_t(seed * 31 + i * 7 + 1);
    return d;
}

std::string Stem(const std::vector<uint8_t>& digest) {
    std::string s;
    for (size_t i = 0; i < 20; ++i) s += "0123456789ABCDEF"[digest[i] >> 4], s += "0123456789ABCDEF"[digest[i] & 15];
    return s;
}

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> Fields(const std::string& bytes) {
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t end; (end = bytes.find('\0', at)) != std::string::npos; at = end + 1) out.push_back(bytes.substr(at, end - at));
    return out;
}

class AssetCacheFiles : public ::testing::Test {
protected:
    AssetCache Make(const std::string& base = "") {
        AssetCachePlatform platform = MakeAssetCachePlatform(files_);
        platform.cachesBase = base.empty() ? dir_.path() : dir_ / base;
        return AssetCache(platform, [this] { return limits; });
    }
    // The stem's index record rewritten with this shared flag and last use.
    static void SetRecord(const AssetCache& cache, const std::string& library, const char* shared, int lastUse) {
        const std::string index = library.substr(0, library.size() - 4) + ".heu";
        std::vector<std::string> f = Fields(Read(index));
        f[0] = shared;
        f[1] = std::to_string(lastUse);
        std::string bytes;
        for (const std::string& s : f) bytes += s + '\0';
        std::ofstream(index, std::ios::binary) << bytes;
        (void)cache;
    }

    ScratchFolder dir_;
    MacFileManager files_;
    AssetCacheLimits limits;
};

TEST_F(AssetCacheFiles, AStoredLibraryIsFoundWithItsIndexAndCountedInBlocks) {
    AssetCache cache = Make();
    ASSERT_FALSE(cache.Directory().empty());
    EXPECT_EQ(fs::path(cache.Directory()).filename().string().size(), 8u);
    EXPECT_EQ(fs::path(cache.Directory()).parent_path(), fs::path(dir_ / "AssetCache"));
    const std::vector<uint8_t> digest = Digest(1);
    const std::string bytes(5000, 'L');
    EXPECT_FALSE(cache.Lookup(digest.data(), "one.example"));
    cache.Store(digest.data(), reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), "one.example");
    const std::optional<std::string> path = cache.Lookup(digest.data(), "one.example");
    ASSERT_TRUE(path);
    EXPECT_EQ(Read(*path), bytes);
    EXPECT_EQ(fs::path(*path).filename().string(), Stem(digest) + ".swz");
    // The library's two blocks and its index's one.
    EXPECT_EQ(Read(cache.Directory() + "/cacheSize.txt"), std::string("12288") + '\0');
    const std::vector<std::string> record = Fields(Read(path->substr(0, path->size() - 4) + ".heu"));
    ASSERT_EQ(record.size(), 5u);
    EXPECT_EQ(record[0], "0");
    EXPECT_EQ(record[2], "2");  // stored, then looked up once
    EXPECT_EQ(record[3].size(), 64u);
    EXPECT_EQ(record[4], TextDigestHex("one.example"));
    // The same folder serves the next run; storing the same digest again writes nothing.
    AssetCache again = Make();
    EXPECT_EQ(again.Directory(), cache.Directory());
    again.Store(digest.data(), reinterpret_cast<const uint8_t*>("other"), 5, "one.example");
    EXPECT_EQ(Read(*path), bytes);
    EXPECT_EQ(again.Total(), 12288u);
}

TEST_F(AssetCacheFiles, TheLimitDecidesWhatIsKept) {
    const std::string small(100, 's');
    struct Case {
        const char* name;
        AssetCacheLimits limits;
        size_t length;
        bool kept;
    } cases[] = {
        {"default limit, a tenth of it", {}, 2097151, true},
        {"default limit, one block more", {}, 2097152, false},
        {"configured 0", {false, 0, -1}, 100, false},
        {"local files may not be read", {true, std::nullopt, -1}, 100, false},
        {"configured 1 MB", {false, 1, -1}, 100000, true},
        {"configured 1 MB, too large", {false, 1, -1}, 110000, false},
        {"a size past 31 bits is no limit", {false, 2048, -1}, 50000000, true},
        {"the setting, 100 KB", {false, std::nullopt, 100}, 5000, true},
        {"the setting, 100 KB, too large", {false, std::nullopt, 100}, 10000, false},
    };
    uint8_t seed = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        limits = c.limits;
        AssetCache cache = Make(c.name);
        const std::vector<uint8_t> digest = Digest(seed++);
        const std::string bytes(c.length, 'b');
        cache.Store(digest.data(), reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), "site.example");
        EXPECT_EQ(c.kept, bool(cache.Lookup(digest.data(), "site.example")));
        EXPECT_EQ(c.kept, fs::exists(cache.Directory() + "/" + Stem(digest) + ".swz"));
    }
}

TEST_F(AssetCacheFiles, ALibraryUsedByTwoSitesInTurnIsSharedForGood) {
    AssetCache cache = Make();
    const std::vector<uint8_t> digest = Digest(2);
    cache.Store(digest.data(), reinterpret_cast<const uint8_t*>("lib"), 3, "one.example");
    const std::string index = cache.Directory() + "/" + Stem(digest) + ".heu";
    cache.Lookup(digest.data(), "one.example");
    EXPECT_EQ(Fields(Read(index))[0], "0");
    cache.Lookup(digest.data(), "two.example");
    EXPECT_EQ(Fields(Read(index))[0], "1");
    cache.Lookup(digest.data(), "one.example");
    EXPECT_EQ(Fields(Read(index))[0], "1");
    EXPECT_EQ(Fields(Read(index))[2], "4");
    // A host whose digest text is absent (its first byte is 0) never makes it shared.
    std::string hidden;
    for (int i = 0; hidden.empty() || !TextDigestHex(hidden).empty(); ++i) hidden = "h" + std::to_string(i) + ".example";
    const std::vector<uint8_t> other = Digest(3);
    cache.Store(other.data(), reinterpret_cast<const uint8_t*>("lib"), 3, hidden);
    cache.Lookup(other.data(), "two.example");
    cache.Lookup(other.data(), hidden);
    EXPECT_EQ(Fields(Read(cache.Directory() + "/" + Stem(other) + ".heu"))[0], "0");
}

TEST_F(AssetCacheFiles, EvictionTakesTheLeastRecentlyUsedOfOneSiteFirst) {
    // 100 KB: each library of 5000 bytes takes 12 KB with its index.
    limits.settingKilobytes = 100;
    AssetCache cache = Make();
    const std::string bytes(5000, 'e');
    std::vector<std::string> libraries;
    for (uint8_t i = 0; i < 8; ++i) {
        const std::vector<uint8_t> digest = Digest(uint8_t(40 + i));
        cache.Store(digest.data(), reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), "site.example");
        libraries.push_back(cache.Directory() + "/" + Stem(digest) + ".swz");
        // Used in this order, the first one by two sites.
        SetRecord(cache, libraries.back(), i == 0 ? "1" : "0", 1000 + i);
    }
    EXPECT_EQ(cache.Total(), 8u * 12288);
    std::ofstream(cache.Directory() + "/stray.txt") << "left by something else";
    // The ninth goes past the limit: libraries of one site go, oldest first, until at most 60%
    // of the limit (61440 bytes) is used.
    const std::vector<uint8_t> ninth = Digest(60);
    cache.Store(ninth.data(), reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), "site.example");
    std::vector<bool> kept;
    for (const std::string& l : libraries) kept.push_back(fs::exists(l));
    EXPECT_EQ(kept, (std::vector<bool>{true, false, false, false, false, true, true, true}));
    EXPECT_TRUE(cache.Lookup(ninth.data(), "site.example"));
    EXPECT_EQ(cache.Total(), 5u * 12288);
    // Within the limit the stray file stays; enforcing a lower limit removes it, then the shared.
    EXPECT_TRUE(fs::exists(cache.Directory() + "/stray.txt"));
    limits.settingKilobytes = 10;
    EXPECT_EQ(cache.EnforceLimit(), 0u);
    EXPECT_FALSE(fs::exists(cache.Directory() + "/stray.txt"));
    EXPECT_FALSE(fs::exists(libraries[0]));
}

// The last use is written in plain decimals, whole seconds or not: eviction reads the leading
// digits, and a time in exponent form would make a library look the oldest of all.
TEST_F(AssetCacheFiles, LastUseTimesAreWrittenInPlainDecimals) {
    const struct {
        double now;
        const char* text;
    } cases[] = {
        {852000000, "852000000"},
        {900000000, "900000000"},
        {852000000.25, "852000000.25"},
        {1000, "1000"},
    };
    uint8_t seed = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        AssetCachePlatform platform = MakeAssetCachePlatform(files_);
        platform.cachesBase = dir_.path();
        platform.absoluteTime = [&c] { return c.now; };
        AssetCache cache(platform, [this] { return limits; });
        const std::vector<uint8_t> digest = Digest(seed++);
        cache.Store(digest.data(), reinterpret_cast<const uint8_t*>("lib"), 3, "site.example");
        const std::vector<std::string> record = Fields(Read(cache.Directory() + "/" + Stem(digest) + ".heu"));
        ASSERT_GE(record.size(), 2u);
        EXPECT_EQ(record[1], c.text);
        const std::vector<AssetIndexRecord> listed = platform.indexRecords(cache.Directory(), true);
        double lastUse = -1;
        for (const AssetIndexRecord& r : listed)
            if (r.stem == Stem(digest)) lastUse = r.lastUse;
        EXPECT_EQ(lastUse, std::floor(c.now));
    }
}

// An index record names the library it stands for; one that names a path elsewhere is passed over.
TEST_F(AssetCacheFiles, ARecordCannotPointEvictionOutsideTheCache) {
    limits.settingKilobytes = 100;
    AssetCache cache = Make();
    const std::string victim = dir_ / "victim.swz";
    std::ofstream(victim) << "keep me";
    const std::string bad = std::string("0") + '\0' + "1" + '\0' + "1" + '\0' + "../../victim" + std::string(28, '\0');
    std::ofstream(cache.Directory() + "/" + std::string(40, 'A') + ".heu", std::ios::binary) << bad;
    const std::string bytes(9000, 'x');
    for (uint8_t i = 0; i < 12; ++i) {
        const std::vector<uint8_t> digest = Digest(uint8_t(80 + i));
        cache.Store(digest.data(), reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), "site.example");
    }
    EXPECT_TRUE(fs::exists(victim));
    EXPECT_LE(cache.Total(), 100u * 1024);
}

// The limit from the machine's configuration files and the user's settings, read afresh by
// every operation: the administrator's AssetCacheSize (which the packager may only lower), else
// the user's secureCrossDomainCacheSize, and nothing at all while local files may not be read.
class AssetCacheConfiguration : public CoreHeapFixture {
protected:
    MacFileManager files_;
};

TEST_F(AssetCacheConfiguration, TheLimitComesFromTheConfigurationFilesAndTheUsersSettings) {
    const struct {
        const char* what;
        const char* qws;
        const char* oem;
        double settingKilobytes;  // NaN: never set
        uint64_t limit;
    } cases[] = {
        {"nothing set", "", "", NAN, 20971520},
        {"the user's kilobytes", "", "", 512, 524288},
        {"the administrator's megabytes", "AssetCacheSize=3\n", "", 512, 3145728},
        {"the packager lowers them", "AssetCacheSize=3\n", "AssetCacheSize=1\n", NAN, 1048576},
        {"but cannot raise them", "AssetCacheSize=3\n", "AssetCacheSize=9\n", NAN, 3145728},
        {"the packager alone", "", "AssetCacheSize=2\n", NAN, 2097152},
        {"no local files", "LocalFileReadDisable=1\nAssetCacheSize=3\n", "", NAN, 0},
        {"a size of 0", "AssetCacheSize=0\n", "", 512, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder system, storage;
        std::ofstream(system / "qws.cfg") << c.qws;
        std::ofstream(system / "oem.cfg") << c.oem;
        ConfigurationValues configuration;
        ReadConfigurationFiles(&configuration, "", system.path());
        SharedObjectList list(storage.path());
        SettingsStore settings(list);
        if (!std::isnan(c.settingKilobytes))
            settings.SetGlobalSetting("secureCrossDomainCacheSize", AMFValue::Number(c.settingKilobytes));
        AssetCachePlatform platform = MakeAssetCachePlatform(files_);
        platform.cachesBase = storage.path();
        AssetCache cache(platform, [&] { return AssetCacheLimitsFrom(configuration, &settings); });
        EXPECT_EQ(c.limit, cache.Limit());
    }
}

// The player's own cache: sized by the user's secureCrossDomainCacheSize in the player's
// settings, not only by the machine's configuration.
class PlayerSignedLibraryLimits : public PlayerTest {};

TEST_F(PlayerSignedLibraryLimits, TheUsersCacheSizeSettingReachesThePlayersCache) {
    ScratchFolder settings;
    globals->settingsFolder = settings.path();
    TestPlayer* player = MakePlayer();
    ASSERT_NE(player->SettingsDialogs(), nullptr);
    EXPECT_EQ(PlayerAssetCacheLimits(player).settingKilobytes, -1);
    player->SettingsDialogs()->Store().SetGlobalSetting("secureCrossDomainCacheSize", AMFValue::Number(512));
    EXPECT_EQ(PlayerAssetCacheLimits(player).settingKilobytes, 512);
    AssetCachePlatform platform = MakeAssetCachePlatform(MacFileManager());
    platform.cachesBase = settings.path();
    AssetCache cache(platform, [player] { return PlayerAssetCacheLimits(player); });
    const AssetCacheLimits now = PlayerAssetCacheLimits(player);
    if (!now.localFileReadDisabled && !now.configuredMegabytes) EXPECT_EQ(cache.Limit(), 524288u);
    // No player: the setting's default.
    EXPECT_EQ(PlayerAssetCacheLimits(nullptr).settingKilobytes, -1);
}

}  // namespace
