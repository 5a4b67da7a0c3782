// The player's settings: the defaults a fresh user gets, values kept in the settings host's
// shared-object files of the user's data folder across runs, the storage limits they give, and
// files that are damaged or cut.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/testing/ScratchFolder.h"
#include "kestrel/net/storage/SettingsStore.h"
#include "kestrel/platform/host/UserFolders.h"

namespace {

using kestrel::testing::ScratchFolder;

// A scratch home whose data folder holds the player's storage, for the case's run.
class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* home = std::getenv("HOME");
        oldHome_ = home ? home : "";
        const char* data = std::getenv("XDG_DATA_HOME");
        hadData_ = data != nullptr;
        if (data) oldData_ = data;
        setenv("HOME", home_.path().c_str(), 1);
        unsetenv("XDG_DATA_HOME");
        std::filesystem::create_directories(PlayerStorageFolder());
    }
    void TearDown() override {
        setenv("HOME", oldHome_.c_str(), 1);
        if (hadData_) setenv("XDG_DATA_HOME", oldData_.c_str(), 1);
    }
    // The settings files written under the home.
    std::vector<std::string> Files() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::recursive_directory_iterator(home_.path()))
            if (e.is_regular_file()) out.push_back(e.path().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string GlobalFile() const {
        for (const std::string& f : Files())
            if (f.size() > 13 && f.compare(f.size() - 13, 13, "/settings.sol") == 0 &&
                f.find("/kestrelplayer/sys/settings.sol") != std::string::npos)
                return f;
        return {};
    }

    ScratchFolder home_;
    std::string oldHome_, oldData_;
    bool hadData_ = false;
};

TEST_F(SettingsStoreTest, AFreshUsersDefaultsAndChangesLastAcrossARestart) {
    const std::string domain = "example.org";
    {
        SharedObjectList list(PlayerStorageFolder());
        SettingsStore store(list);
        EXPECT_EQ(50, store.GetGlobalInt("gain"));
        EXPECT_TRUE(store.GetBooleanSetting("debuggerLocalhost"));
        EXPECT_FALSE(store.GetBooleanSetting("safefullscreen"));
        EXPECT_EQ("", store.GetGlobalString("debuggerMachine"));
        EXPECT_EQ(-1, store.GetGlobalInt("secureCrossDomainCacheSize"));
        EXPECT_TRUE(store.GetSetting(nullptr, "trustedPaths").IsObject());
        store.SetGlobalSetting("gain", AMFValue::Number(80));
        store.SetSetting(&domain, "klimit", AMFValue::Number(10), true);
        // Without override a present value stays.
        store.SetSetting(&domain, "klimit", AMFValue::Number(99), false);
    }
    const std::string global = GlobalFile();
    ASSERT_NE("", global);
    // Every file stays inside the player's storage folder.
    for (const std::string& f : Files()) EXPECT_EQ(0u, f.find(PlayerStorageFolder())) << f;

    SharedObjectList list(PlayerStorageFolder());
    SettingsStore store(list);
    EXPECT_EQ(80, store.GetGlobalInt("gain"));
    EXPECT_EQ("80", store.GetGlobalString("gain"));
    EXPECT_EQ(10240, store.GetStorageLimit(domain, false, 0));
    const AMFValue domains = store.GetSetting(nullptr, "domains");
    ASSERT_TRUE(domains.IsObject());
    ASSERT_NE(nullptr, domains.Get(domain));
    EXPECT_TRUE(domains.Get(domain)->AsBoolean());
    // All seventeen defaults were stored, besides the domain list.
    for (const char* name : {"gain", "echosuppression", "defaultmicrophone", "defaultcamera", "defaultaudio",
                             "defaultklimit", "defaultalways", "crossdomainAllow", "crossdomainAlways",
                             "secureCrossDomainCacheSize", "allowThirdPartyLSOAccess", "trustedPaths", "safefullscreen",
                             "disallowP2PUplink", "debuggerLocalhost", "debuggerMachine", "debuggerDontShow"})
        EXPECT_FALSE(store.GetSetting(nullptr, name).Is(AMFValue::Kind::kUndefined)) << name;
}

TEST_F(SettingsStoreTest, StorageLimitsFromTheDomainsKilobytesAndTheAdministrator) {
    SharedObjectList list(PlayerStorageFolder());
    SettingsStore store(list);
    struct Case {
        const char* what;
        double klimit;  // NaN: the domain's default
        int32_t administratorStep;
        bool privileged;
        int32_t limit;
        const char* domain = nullptr;  // else one of its own
    } cases[] = {
        {"the default 100 kilobytes", NAN, 0, false, 102400},
        {"klimit 0", 0, 0, false, 0},
        {"klimit -1 (never)", -1, 0, false, -1},
        {"klimit 1000 under step 3", 1000, 3, false, 102400},
        {"klimit 10 under step 3", 10, 3, false, 10240},
        {"klimit -2 (no limit) under step 1", -2, 1, false, 0},
        {"privileged without an administrator", 10, 0, true, kStorageUnlimited},
        {"privileged under step 2", 10, 2, true, 10240},
        // No settings object can be made for this name: the default stands.
        {"a domain without settings", NAN, 0, false, 102400, "no settings?"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string domain = c.domain ? c.domain : "d" + std::to_string(n++) + ".example";
        if (!std::isnan(c.klimit)) store.SetSetting(&domain, "klimit", AMFValue::Number(c.klimit), true);
        EXPECT_EQ(c.limit, store.GetStorageLimit(domain, c.privileged, c.administratorStep));
    }
}

TEST_F(SettingsStoreTest, AnAllowTheUserDidNotRememberLastsOneRun) {
    const std::string forgot = "forgot.example", kept = "kept.example";
    {
        SharedObjectList list(PlayerStorageFolder());
        SettingsStore store(list);
        store.SetSetting(&forgot, "allow", AMFValue::Boolean(true), true);
        store.SetSetting(&forgot, "always", AMFValue::Boolean(false), true);
        store.SetSetting(&kept, "allow", AMFValue::Boolean(true), true);
        store.SetSetting(&kept, "always", AMFValue::Boolean(true), true);
    }
    // Each run's first look at the root's settings, also after another domain's were looked at
    // first (a movie of that domain asked for storage).
    const std::string elsewhere = "elsewhere.example";
    for (const bool otherFirst : {false, true}) {
        for (const std::string* root : {&forgot, &kept}) {
            SharedObjectList list(PlayerStorageFolder());
            SettingsStore store(list);
            if (otherFirst) store.EnsureDomainSettings(elsewhere, elsewhere);
            store.EnsureDomainSettings(*root, *root);
            EXPECT_EQ(root == &kept, SettingTruth(store.GetSetting(root, "allow"))) << *root << " " << otherFirst;
            // An allow given in the run lasts the run.
            store.SetSetting(root, "allow", AMFValue::Boolean(true), true);
            store.EnsureDomainSettings(*root, *root);
            EXPECT_TRUE(SettingTruth(store.GetSetting(root, "allow"))) << *root;
            // The other defaults are there.
            EXPECT_EQ(100, SettingNumber(store.GetSetting(root, "klimit")));
            EXPECT_FALSE(SettingTruth(store.GetSetting(root, "allowsecure")));
        }
    }
}

// A damaged or cut settings file reads as the defaults and is left as it is until a setting is
// written, which replaces it with a whole one.
TEST_F(SettingsStoreTest, DamagedOrCutFilesReadAsTheDefaults) {
    {
        SharedObjectList list(PlayerStorageFolder());
        SettingsStore store(list);
        store.SetGlobalSetting("gain", AMFValue::Number(70));
    }
    const std::string global = GlobalFile();
    ASSERT_NE("", global);
    std::string whole;
    {
        std::ifstream in(global, std::ios::binary);
        whole.assign(std::istreambuf_iterator<char>(in), {});
    }
    for (size_t cut : {whole.size() - 3, size_t(20), size_t(5)}) {
        SCOPED_TRACE(cut);
        std::ofstream(global, std::ios::binary | std::ios::trunc).write(whole.data(), std::streamsize(cut));
        {
            SharedObjectList list(PlayerStorageFolder());
            SettingsStore store(list);
            EXPECT_EQ(50, store.GetGlobalInt("gain"));
        }
        {
            SharedObjectList list(PlayerStorageFolder());
            SettingsStore store(list);
            store.SetGlobalSetting("gain", AMFValue::Number(70));
        }
        SharedObjectList list(PlayerStorageFolder());
        SettingsStore store(list);
        EXPECT_EQ(70, store.GetGlobalInt("gain"));
    }
    // A value line of a megabyte is kept and read back whole.
    {
        SharedObjectList list(PlayerStorageFolder());
        SettingsStore store(list);
        store.SetGlobalSetting("debuggerMachine", AMFValue::String(std::string(1 << 20, 'm')));
    }
    SharedObjectList list(PlayerStorageFolder());
    SettingsStore store(list);
    EXPECT_EQ(size_t(1) << 20, store.GetGlobalString("debuggerMachine").size());
}

// The player keeps a store for each script layer and one for its dialogs, and a second player
// window is a second process: each sees what another wrote since, and writing a setting of its
// own keeps the others' settings of that object.
TEST_F(SettingsStoreTest, WhatAnotherStoreOrProcessWroteIsSeenAndKept) {
    const std::string domain = "example.org";
    SharedObjectList list(PlayerStorageFolder());
    SettingsStore store(list);
    EXPECT_EQ(102400, store.GetStorageLimit(domain, false, 0));
    store.SetSetting(&domain, "allow", AMFValue::Boolean(true), true);
    const pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
        bool ok = false;
        {
            SharedObjectList other(PlayerStorageFolder());
            SettingsStore panel(other);
            ok = SettingTruth(panel.GetSetting(&domain, "allow"));
            panel.SetSetting(&domain, "klimit", AMFValue::Number(1000), true);
            panel.SetSetting(&domain, "always", AMFValue::Boolean(true), true);
            panel.SetGlobalSetting("gain", AMFValue::Number(20));
        }
        _exit(ok ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process read the allow";
    EXPECT_EQ(1024000, store.GetStorageLimit(domain, false, 0));
    EXPECT_EQ(20, store.GetGlobalInt("gain"));
    store.SetSetting(&domain, "p2pallow", AMFValue::Boolean(true), true);
    store.SetGlobalSetting("safefullscreen", AMFValue::Boolean(true));
    // A store of the same process, opened before and read since.
    SharedObjectList layerList(PlayerStorageFolder());
    SettingsStore layer(layerList);
    EXPECT_EQ(20, layer.GetGlobalInt("gain"));
    layer.SetSetting(&domain, "allowsecure", AMFValue::Boolean(true), true);
    store.SetSetting(&domain, "alwayssecure", AMFValue::Boolean(true), true);
    SharedObjectList freshList(PlayerStorageFolder());
    SettingsStore fresh(freshList);
    for (const char* name : {"allow", "always", "p2pallow", "allowsecure", "alwayssecure"})
        EXPECT_TRUE(SettingTruth(fresh.GetSetting(&domain, name))) << name;
    EXPECT_EQ(1000, SettingNumber(fresh.GetSetting(&domain, "klimit")));
    EXPECT_EQ(20, fresh.GetGlobalInt("gain"));
    EXPECT_TRUE(fresh.GetBooleanSetting("safefullscreen"));
}

}  // namespace

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Name(const std::string& n) {
    Bytes b{uint8_t(n.size() >> 8), uint8_t(n.size())};
    b.insert(b.end(), n.begin(), n.end());
    return b;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// A property: its name, the value's bytes and the end byte.
Bytes Property(const std::string& name, const Bytes& value) { return Cat({Name(name), value, {0}}); }
Bytes Number1() { return {0x00, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}; }
Bytes ObjectOf(const std::string& member, const Bytes& value) { return Cat({{0x03}, Name(member), value, {0, 0, 9}}); }
Bytes Reference(uint16_t index) { return {0x07, uint8_t(index >> 8), uint8_t(index)}; }

}  // namespace

// References name objects by their number among all the file's properties; the settings are
// written again after members were replaced or left out, so what a reference named must come
// back as itself (the settings file a fuzz target wrote once read back damaged).
TEST(SettingsProperties, ReferencesSurviveMembersLeftOutOrReplaced) {
    struct Case {
        const char* name;
        Bytes properties;
        bool reads;
    };
    const Case cases[] = {
        {"a later member of the same name replaces an object",
         Cat({Property("u", ObjectOf("a", Number1())), Property("v", ObjectOf("b", Number1())), Property("u", {0x06}),
              Property("same", Reference(1))}),
         true},
        {"an unnamed member holds the first object",
         Cat({Property("", ObjectOf("a", Number1())), Property("v", ObjectOf("b", Number1())),
              Property("same", Reference(1))}),
         true},
        {"a reference inside an object to an earlier one",
         Cat({Property("v", ObjectOf("b", Number1())), Property("w", ObjectOf("again", Reference(0)))}), true},
        {"an object that holds a reference to itself", Property("v", ObjectOf("self", Reference(0))), false},
        {"a reference to an object not read yet", Cat({Property("same", Reference(0)), Property("v", ObjectOf("b", Number1()))}),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AMFValue read;
        ASSERT_EQ(c.reads, ReadSettingsProperties(c.properties.data(), c.properties.size(), &read));
        if (!c.reads) continue;
        Bytes written, rewritten;
        ASSERT_TRUE(WriteSettingsProperties(read, &written));
        AMFValue again;
        ASSERT_TRUE(ReadSettingsProperties(written.data(), written.size(), &again));
        EXPECT_TRUE(again == read);
        ASSERT_TRUE(WriteSettingsProperties(again, &rewritten));
        EXPECT_EQ(written, rewritten);
        // What the reference named, now a copy of it.
        const AMFValue* v = read.Get("v");
        ASSERT_NE(nullptr, v);
        const AMFValue* same = read.Get("same") ? read.Get("same") : read.Get("w")->Get("again");
        ASSERT_NE(nullptr, same);
        EXPECT_TRUE(*same == *v);
    }
}

// Copies of copies are bounded: a chain of objects each naming the one before twice would
// double at every step.
TEST(SettingsProperties, ReferencesThatWouldMultiplyBeyondTheFileAreRefused) {
    Bytes properties = Property("p0", ObjectOf("a", Number1()));
    for (uint16_t i = 1; i < 40; ++i)
        properties = Cat({properties, Property("p" + std::to_string(i),
                                               Cat({{0x03}, Name("x"), Reference(uint16_t(i - 1)), Name("y"),
                                                    Reference(uint16_t(i - 1)), {0, 0, 9}}))});
    AMFValue read;
    EXPECT_FALSE(ReadSettingsProperties(properties.data(), properties.size(), &read));
}
