#include <chrono>
#include <csetjmp>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>
#include <fstream>
#include <future>
#include <thread>

#include "core/CharsetTable.h"
#include "core/testing/ScratchFolder.h"
#include "kestrel/platform/generic/TlsSession.h"
#include "kestrel/player/tests/PlayerTestSupport.h"

namespace {

struct JitterCase {
    const char* setting;
    int32_t value;
};

// The globals allocate from the player's heap.
class PlatformGlobalsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { kestrel::testing::EnsureProcessHeap(); }
};

class JitterSetting : public PlatformGlobalsTest, public ::testing::WithParamInterface<JitterCase> {};

TEST_P(JitterSetting, KeptAtMostAThousand) {
    PlatformGlobals g;
    if (GetParam().setting) g.ApplySetting("TimerJitterMicroseconds", GetParam().setting);
    EXPECT_EQ(g.timerJitterMicroseconds, GetParam().value);
    EXPECT_EQ(GetTimerJitter(&g, "a.example"), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Values, JitterSetting,
                         ::testing::Values(JitterCase{nullptr, 100}, JitterCase{"5000", 1000}, JitterCase{"-1", 1000},
                                           JitterCase{"250", 250}, JitterCase{"0", 0}, JitterCase{"x", 0}));

struct HostCase {
    const char* pattern;
    const char* host;
    bool matches;
};

class JitterHosts : public PlatformGlobalsTest, public ::testing::WithParamInterface<HostCase> {};

TEST_P(JitterHosts, PatternsMatchFromTheEnd) {
    EXPECT_EQ(JitterHostMatches(GetParam().pattern, GetParam().host), GetParam().matches)
        << GetParam().pattern << " / " << (GetParam().host ? GetParam().host : "(none)");
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, JitterHosts,
    ::testing::Values(HostCase{"*.example.com", "www.example.com", true},
                      HostCase{"*.example.com", "a.b.example.com", true},
                      HostCase{"*.example.com", "example.com", false},
                      HostCase{"*.example.com", ".example.com", false},
                      HostCase{"*.example.com", "www.example.org", false},
                      HostCase{"example.com", "example.com", true}, HostCase{"example.com", "Example.com", false},
                      HostCase{"example.com", "www.example.com", false}, HostCase{"*", "anything.at.all", true},
                      HostCase{"*", "", true}, HostCase{"a*b.com", "axb.com", false},
                      HostCase{"10.0.*.1", "10.0.3.1", false}, HostCase{"10.0.3.1", "10.0.3.1", true},
                      HostCase{"*.0.0.1", "127.0.0.1", false}, HostCase{"example.com", "", false},
                      HostCase{"example.com", nullptr, false}, HostCase{"*", nullptr, false}));

TEST_F(PlatformGlobalsTest, ExemptHostsGetNoJitter) {
    PlatformGlobals g;
    g.ApplySetting("InsecureJitterDisabledDomain", "*.trusted.example");
    EXPECT_EQ(GetTimerJitter(&g, "app.trusted.example"), 0);
    EXPECT_EQ(GetEventJitter(&g, "app.trusted.example"), 0);
    EXPECT_EQ(GetTimerJitter(&g, "other.example"), 100);
    EXPECT_EQ(GetEventJitter(&g, "other.example"), 20);
    EXPECT_EQ(GetEventJitter(&g, nullptr), 20);
}

TEST_F(PlatformGlobalsTest, DomainListsCompareWithoutCase) {
    PlatformGlobals g;
    g.ApplySetting("FileUploadEnabledDomain", "Upload.Example");
    EXPECT_TRUE(isDomainListed(g.uploadDomains, "upload.example"));
    EXPECT_FALSE(isDomainListed(g.uploadDomains, "upload.example.org"));
    EXPECT_FALSE(isDomainListed(g.uploadDomains, nullptr));
    EXPECT_FALSE(isDomainListed(g.downloadDomains, "upload.example"));
}

class TrustFolders : public ::testing::Test {
protected:
    // Text files are converted in the player's own allocator.
    static void SetUpTestSuite() { kestrel::testing::EnsureProcessHeap(); }
    void SetUp() override {
        char templ[] = "/tmp/kestrel-trust-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        root = templ;
        std::filesystem::create_directories(root + "/system");
        std::filesystem::create_directories(root + "/user");
        g.systemTrustFolder = root + "/system";
        g.userTrustFolder = root + "/user";
    }
    void TearDown() override { std::filesystem::remove_all(root); }
    void Write(const std::string& path, const std::string& text) { std::ofstream(root + path) << text; }

    std::string root;
    PlatformGlobals g;
};

// Trust files are text in any of the encodings a byte-order mark names.
TEST_F(TrustFolders, TrustFilesSavedAsUtf16NameTheirPaths) {
    const std::string text = "/home/u/Wide\n";
    std::string le = "\xFF\xFE", be = "\xFE\xFF";
    for (char c : text) {
        le += c;
        le += '\0';
        be += '\0';
        be += c;
    }
    Write("/system/le.cfg", le);
    Write("/user/be.cfg", be);
    Write("/user/bom8.cfg", "\xEF\xBB\xBF/home/u/Eight\n");
    EXPECT_EQ(trustKindForPath(&g, "/home/u/Wide/a.swf"), kTrustLocalTrusted);
    EXPECT_EQ(g.systemTrustList, (std::vector<std::string>{"/home/u/Wide"}));
    EXPECT_EQ(trustKindForPath(&g, "/home/u/Eight/a.swf"), kTrustLocalTrusted);
    EXPECT_EQ(g.userTrustList.size(), 2u);
}

TEST_F(TrustFolders, ALineWithBlanksAndACommentTrustsItsFolderOnly) {
    Write("/system/a.cfg", "  \t/home/u/Movies/Trusted  # my movies\r\n# a comment line\n\nfile:///srv/shared%20movies\n");
    EXPECT_EQ(trustKindForPath(&g, "/home/u/Movies/Trusted/intro.swf"), kTrustLocalTrusted);
    EXPECT_EQ(trustKindForPath(&g, "file:///home/u/Movies/Trusted/intro.swf"), kTrustLocalTrusted);
    EXPECT_EQ(trustKindForPath(&g, "/home/u/Movies/Trusted"), kTrustLocalTrusted);
    EXPECT_EQ(trustKindForPath(&g, "/home/u/Movies/TrustedToo/intro.swf"), 0);
    EXPECT_EQ(trustKindForPath(&g, "/srv/shared movies/x.swf"), kTrustLocalTrusted);
    EXPECT_EQ(trustKindForPath(&g, "file:///bad%2"), 0);
    EXPECT_EQ(g.systemTrustList, (std::vector<std::string>{"/srv/shared movies", "/home/u/Movies/Trusted"}));
}

// Trust lines and the paths asked about are turned into local paths as file URLs are everywhere
// in the player: a "%" that begins no escape is the character itself, a colon path names the
// folder it spells, and the root still names the root.
TEST_F(TrustFolders, TrustLinesBecomePathsAsFileURLsDo) {
    Write("/system/a.cfg", "file:///srv/100%/movies\nsrv:kiosk:games\n");
    Write("/user/root.cfg", "file:///\nfile://nohost\n");
    // The user's root entry would trust everything: only the machine's entries answer here.
    g.ApplySetting("AllowUserLocalTrust", "0");
    struct Case {
        const char* path;
        int kind;
    } cases[] = {
        {"file:///srv/100%/movies/a.swf", kTrustLocalTrusted},
        {"/srv/100%/movies/a.swf", kTrustLocalTrusted},
        {"/srv/kiosk/games/b.swf", kTrustLocalTrusted},
        {"file:///srv/kiosk/games/b.swf", kTrustLocalTrusted},
        {"/srv/kiosk/other/c.swf", 0},
        {"/srv/100/movies/a.swf", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(trustKindForPath(&g, c.path), c.kind) << c.path;
    EXPECT_EQ(g.systemTrustList, (std::vector<std::string>{"/srv/kiosk/games", "/srv/100%/movies"}));
    EXPECT_EQ(g.userTrustList, (std::vector<std::string>{"/"}));
}

// A folder written with its closing slash trusts what lies inside it, as one written without.
TEST_F(TrustFolders, AFolderWrittenWithItsClosingSlashTrustsWhatLiesInside) {
    Write("/system/a.cfg", "/home/u/Slash/\nfile:///srv/games/\n");
    EXPECT_EQ(trustKindForPath(&g, "/home/u/Slash/a.swf"), kTrustLocalTrusted);
    EXPECT_EQ(trustKindForPath(&g, "/home/u/Slash/deep/b.swf"), kTrustLocalTrusted);
    EXPECT_EQ(trustKindForPath(&g, "/srv/games/c.swf"), kTrustLocalTrusted);
    EXPECT_EQ(trustKindForPath(&g, "/home/u/SlashToo/a.swf"), 0);
    EXPECT_EQ(trustKindForPath(&g, "/srv/gamesandmore/c.swf"), 0);
}

// A path is judged where it leads: ".." out of a trusted folder leaves the trust behind, and
// "." or ".." that stay inside keep it; escaped dots are dots.
TEST_F(TrustFolders, APathThatClimbsOutOfATrustedFolderIsNotInsideIt) {
    Write("/system/a.cfg", "/home/u/Movies/Trusted\n/home/u/Games/../Shared/\n");
    struct Case {
        const char* path;
        int kind;
    } cases[] = {
        {"/home/u/Movies/Trusted/../../Secret/evil.swf", 0},
        {"/home/u/Movies/Trusted/..", 0},
        {"file:///home/u/Movies/Trusted/%2E%2E/Other/evil.swf", 0},
        {"file://localhost/home/u/Movies/Trusted/sub/../../../x.swf", 0},
        {"/home/u/Movies/Trusted/./sub/../intro.swf", kTrustLocalTrusted},
        {"/home/u/Movies/Trusted//intro.swf", kTrustLocalTrusted},
        {"/home/u/Shared/a.swf", kTrustLocalTrusted},
        {"/home/u/Games/a.swf", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(trustKindForPath(&g, c.path), c.kind) << c.path;
}

// The user's trust files count unless the administrator turns user trust off.
TEST_F(TrustFolders, UserEntriesCountOnlyWhenAllowed) {
    Write("/user/mine.cfg", "/home/u/Games\n");
    EXPECT_EQ(trustKindForPath(&g, "/home/u/Games/g.swf"), kTrustLocalTrusted);
    g.ApplySetting("AllowUserLocalTrust", "0");
    EXPECT_EQ(trustKindForPath(&g, "/home/u/Games/g.swf"), 0);
    g.ApplySetting("AllowUserLocalTrust", "1");
    EXPECT_EQ(trustKindForPath(&g, "/home/u/Games/g.swf"), kTrustLocalTrusted);
}

// The author file beside a trust folder decides whether authors see the local security prompt;
// of the two folders, the one read last that has such a file wins.
TEST_F(TrustFolders, TheAuthorFileBesideATrustFolderSetsTheAuthorPrompt) {
    struct Case {
        const char* text;
        int32_t prompt;
    } cases[] = {
        {"LocalSecurityPrompt=Author\n", 1},
        {"  # settings\nlocalsecurityprompt  =  authoring tools\n", 1},
        {"LocalSecurityPrompt  =  AUTHOR", 1},
        {"#LocalSecurityPrompt=Author\n", 0},
        {"Other=1\tLocalSecurityPrompt=Author # yes\n", 1},
        {"LocalSecurityPrompt=User\n", 0},
        {"LocalSecurityPrompt\t=Author\n", 0},
        {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(AuthorPromptOfFile(c.text), c.prompt) << c.text;
    EXPECT_EQ(AuthorPromptOfFile("LocalSecurityPrompt = Users, not authors\n"), 0);

    std::filesystem::create_directories(root + "/machine/KestrelPlayerTrust");
    std::filesystem::create_directories(root + "/home/#Security/KestrelPlayerTrust");
    g.systemTrustFolder = root + "/machine/KestrelPlayerTrust";
    g.userTrustFolder = root + "/home/#Security/KestrelPlayerTrust";
    Write("/machine/KestrelAuthor.cfg", "LocalSecurityPrompt = Author\n");
    EXPECT_TRUE(isAuthorMode(&g));
    // The user's file, read after the machine's, says otherwise.
    PlatformGlobals later;
    later.systemTrustFolder = g.systemTrustFolder;
    later.userTrustFolder = g.userTrustFolder;
    Write("/home/#Security/KestrelAuthor.cfg", "# LocalSecurityPrompt = Author\n");
    EXPECT_FALSE(isAuthorMode(&later));
}

// The process's TLS revocation answers are kept below the first player's settings folder; a
// player makes no folder for them before there is an answer to keep.
TEST_F(PlayerTest, TheFirstPlayerPlacesTheRevocationCacheInItsSettingsFolder) {
    kestrel::testing::ScratchFolder settings;
    globals->settingsFolder = settings.path();
    TlsSession::SetRevocationCacheFile(std::string());
    MakePlayer();
    EXPECT_EQ(TlsSession::RevocationCacheFile(), settings.path() + "/openssl/cache/RevocationCacheFile.dat");
    EXPECT_FALSE(std::filesystem::exists(settings.path() + "/openssl"));
    // Set already, it stays.
    globals->settingsFolder = settings.path() + "/other";
    MakePlayer();
    EXPECT_EQ(TlsSession::RevocationCacheFile(), settings.path() + "/openssl/cache/RevocationCacheFile.dat");
    TlsSession::SetRevocationCacheFile(std::string());
}

// Frames and timers keep to the 60 Hz grid unless a configuration file says otherwise, and each
// new player takes the switch.
TEST_F(PlayerTest, TheFrameRateLimitIsOnUnlessTheConfigurationTurnsItOff) {
    EXPECT_TRUE(PlatformGlobals().fps60);
    EXPECT_TRUE(MakePlayer()->fps60);
    globals->ApplySetting("LimitFramerate", "0");
    EXPECT_FALSE(globals->fps60);
    EXPECT_FALSE(MakePlayer()->fps60);
    globals->ApplySetting("LimitFramerate", "1");
    EXPECT_TRUE(MakePlayer()->fps60);
}

// The administrator's settings host replaces where the settings movies and the help pages come
// from, for every player made after; a host outside the settings service changes nothing.
TEST_F(PlayerTest, TheAdministratorsSettingsHostMovesTheSettingsURLs) {
    const std::string defaultURL = MakePlayer()->securityConfig.settingsURL;
    const std::string defaultHostURL = MakePlayer()->securityConfig.settingsHostURL;
    EXPECT_EQ("https://settings.tallowick.info/support/kestrelplayer/sys/", defaultURL);
    EXPECT_EQ("http://settings.tallowick.info", defaultHostURL);
    for (const char* refused : {"evil.example", "", "a b.twk.cloud", "eu.tallowick.info/x"}) {
        globals->ApplySetting("SettingsHost", refused);
        EXPECT_EQ(defaultURL, MakePlayer()->securityConfig.settingsURL) << refused;
        EXPECT_EQ(defaultHostURL, MakePlayer()->securityConfig.settingsHostURL) << refused;
    }
    globals->ApplySetting("SettingsHost", "eu-2.twk.cloud");
    CorePlayer* player = MakePlayer();
    EXPECT_EQ("https://eu-2.twk.cloud/support/kestrelplayer/sys/", player->securityConfig.settingsURL);
    EXPECT_EQ("http://eu-2.twk.cloud", player->securityConfig.settingsHostURL);
    // No dot is asked for in front of the service's name.
    globals->ApplySetting("SettingsHost", "mirrortallowick.info");
    EXPECT_EQ("http://mirrortallowick.info", MakePlayer()->securityConfig.settingsHostURL);
    globals->ApplySetting("SettingsHost", "settings.tallowick.info");
}

// Sockets turned off reach the listed hosts only, named without regard to case.
TEST_F(PlatformGlobalsTest, SocketsTurnedOffReachTheListedHostsOnly) {
    PlatformGlobals g;
    EXPECT_TRUE(g.SocketHostAllowed("any.example"));
    g.ApplySetting("DisableSockets", "true");
    g.ApplySetting("EnableSocketsTo", "Chat.Example");
    EXPECT_TRUE(g.SocketHostAllowed("chat.example"));
    EXPECT_FALSE(g.SocketHostAllowed("chat.example.net"));
    EXPECT_FALSE(g.SocketHostAllowed("any.example"));
    g.ApplySetting("DisableSockets", "0");
    EXPECT_TRUE(g.SocketHostAllowed("any.example"));
}

TEST_F(PlatformGlobalsTest, LengthKeysHashTheirLengthWordAndBytes) {
    struct Key {
        uint32_t length;
        char bytes[4];
    };
    Key a{8, {'a', 'b', 'c', 'd'}}, b{8, {'a', 'b', 'c', 'd'}}, c{8, {'a', 'b', 'c', 'e'}}, shortKey{6, {'a', 'b', 'x', 'y'}};
    EXPECT_EQ(LengthKeyHash(&a), LengthKeyHash(&b));
    EXPECT_TRUE(LengthKeyEquals(&a, &b));
    EXPECT_FALSE(LengthKeyEquals(&a, &c));
    EXPECT_FALSE(LengthKeyEquals(&a, &shortKey));
    // Bytes past the length do not count.
    Key shortTwin{6, {'a', 'b', 'q', 'r'}};
    EXPECT_TRUE(LengthKeyEquals(&shortKey, &shortTwin));
    EXPECT_EQ(LengthKeyHash(&shortKey), LengthKeyHash(&shortTwin));
    // Bytes are taken as signed chars: 0x80 adds -128.
    struct One {
        uint32_t length;
        unsigned char byte;
    } hi{5, 0x80};
    uint32_t h = 0;
    const signed char* p = reinterpret_cast<const signed char*>(&hi);
    for (int i = 0; i < 5; ++i) {
        h += static_cast<uint32_t>(static_cast<int32_t>(p[i]));
        h += h << 10;
        h ^= h >> 6;
    }
    h += h << 3;
    h ^= h >> 11;
    h += h << 15;
    EXPECT_EQ(LengthKeyHash(&hi), h);
}

TEST_F(PlayerTest, AWalkCutShortByAnOutOfMemoryAbortLetsOtherThreadsIn) {
    TestPlayer* player = MakePlayer();
    {
        corvex::EnterFrame frame;
        ASSERT_NE(frame.heap, nullptr);
        if (setjmp(frame.jmpbuf) == 0) {
            ForEachLivePlayer([&](CorePlayer*) {
                // What the page heap does when memory runs out.
                frame.unwindAbortObjects();
                longjmp(frame.jmpbuf, 1);
            });
        }
    }
    // A walk left holding the registry would keep every other thread out for good.
    auto answer = std::make_shared<std::promise<bool>>();
    std::future<bool> alive = answer->get_future();
    std::thread([answer, player] { answer->set_value(isPlayerAlive(player)); }).detach();
    ASSERT_EQ(alive.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(alive.get());
}

TEST_F(PlayerTest, RegistryGrowsByFourAndForgetsRemovedPlayers) {
    std::vector<TestPlayer*> made;
    const uint32_t startCount = PlayerRegistryCount();
    for (int i = 0; i < 3; ++i) made.push_back(MakePlayer());
    // Fill the present slots, then one more.
    while (PlayerRegistryCount() < PlayerRegistryCapacity()) made.push_back(MakePlayer());
    const uint32_t full = PlayerRegistryCapacity();
    made.push_back(MakePlayer());
    EXPECT_EQ(PlayerRegistryCapacity(), full + 4);
    EXPECT_EQ(PlayerRegistryCount(), startCount + made.size());
    for (TestPlayer* p : made) EXPECT_TRUE(isPlayerAlive(p));
    // A hole in the middle, then a walk while another leaves.
    made[0]->Shutdown();
    EXPECT_FALSE(isPlayerAlive(made[0]));
    int seen = 0;
    ForEachLivePlayer([&](CorePlayer* p) {
        if (p == made[1]) p->Shutdown();
        ++seen;
    });
    EXPECT_EQ(seen, static_cast<int>(startCount + made.size() - 1));
    EXPECT_FALSE(isPlayerAlive(made[1]));
    EXPECT_TRUE(isPlayerAlive(made.back()));
    EXPECT_EQ(PlayerRegistryCount(), startCount + made.size() - 2);
}

TEST(PlayerRegistryTest, AFifthPlayerGrowsFourSlotsToEight) {
    // A fresh process has no players: the first four fill four slots.
    if (PlayerRegistryCount() != 0 || PlayerRegistryCapacity() != 0) GTEST_SKIP() << "registry in use";
    std::vector<std::unique_ptr<char>> fakes;
    std::vector<CorePlayer*> ids;
    for (int i = 0; i < 5; ++i) {
        fakes.emplace_back(new char);
        ids.push_back(reinterpret_cast<CorePlayer*>(fakes.back().get()));
        registerPlayer(ids.back());
        EXPECT_EQ(PlayerRegistryCapacity(), i < 4 ? 4u : 8u);
    }
    for (CorePlayer* p : ids) unregisterPlayer(p);
    EXPECT_EQ(PlayerRegistryCount(), 0u);
}

// Whether another thread gets through `use` (the lock it takes is free) within a generous wait.
bool AnotherThreadGetsThrough(std::function<void()> use) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> through = done->get_future();
    std::thread([use = std::move(use), done] {
        use();
        done->set_value();
    }).detach();
    return through.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
}

TEST_F(PlatformGlobalsTest, AnAbortInsideALockedRegionLeavesTheLocksFree) {
    if (PlayerRegistryCount() != 0) GTEST_SKIP() << "registry in use";
    char fake = 0;
    CorePlayer* id = reinterpret_cast<CorePlayer*>(&fake);
    registerPlayer(id);
    PlatformGlobals g;
    {
        corvex::EnterFrame frame;
        if (corvex::EnterFrame::current() != &frame) GTEST_SKIP() << "an entry frame is already current";
        // The abort unwinds the frame's list and jumps back to it, past every destructor.
        auto abort = [&frame] {
            frame.unwindAbortObjects();
            std::longjmp(frame.jmpbuf, 1);
        };
        if (setjmp(frame.jmpbuf) == 0) ForEachLivePlayer([&](CorePlayer*) { abort(); });
        if (setjmp(frame.jmpbuf) == 0) {
            CriticalSectionLock hold(g.trustLock);
            abort();
        }
    }
    EXPECT_TRUE(AnotherThreadGetsThrough([] { PlayerRegistryCount(); }));
    EXPECT_TRUE(AnotherThreadGetsThrough([&g] { trustKindForPath(&g, "/nowhere"); }));
    // The walk that was cut short no longer keeps removed players' slots from closing up.
    char other = 0;
    CorePlayer* second = reinterpret_cast<CorePlayer*>(&other);
    registerPlayer(second);
    unregisterPlayer(id);
    ForEachLivePlayer([](CorePlayer*) {});
    EXPECT_EQ(player_registry::SlotAt(0), second);
    unregisterPlayer(second);
}

}  // namespace

namespace {

TEST_F(PlayerTest, TheCharsetTableIsMadeOnceOnFirstUse) {
    StringHashTable** table = globals->GetCharsetTable();
    ASSERT_NE(table, nullptr);
    ASSERT_NE(*table, nullptr);
    StringHashTable* made = *table;
    EXPECT_EQ(globals->GetCharsetTable(), table);
    EXPECT_EQ(*globals->GetCharsetTable(), made);
    EXPECT_EQ(LookupCharset(table, "Shift_JIS"), 932);
    EXPECT_EQ(LookupCharset(table, "no-such-charset"), -1);
}

} // namespace

namespace {

// The configuration's memory keys reach the process's heap: the packager's limits in megabytes
// (counted modulo 4096), one command-line memory option and the statistics switch. The heap's
// settings are put back afterwards, as the heap is the whole test program's.
TEST_F(PlayerTest, TheConfigurationsMemoryKeysReachTheHeap) {
    corvex::GCHeap* heap = corvex::GCHeap::instance();
    const corvex::GCHeapSettings before = heap->settings();
    struct Restore {
        corvex::GCHeap* heap;
        const corvex::GCHeapSettings& settings;
        ~Restore() { heap->settings() = settings; }
    } restore{heap, before};
    struct Case {
        const char* key;
        const char* value;
        uint64_t softLimit, hardLimit;
    } cases[] = {
        // Limits far above what the test program uses, so that none takes effect meanwhile.
        {"HeapSoftLimit", "2000", 512000, before.heapLimit},
        // 4096 megabytes count as 0, and 0 or no number keep what the heap has.
        {"HeapSoftLimit", "4096", 512000, before.heapLimit},
        {"HeapSoftLimit", "0", 512000, before.heapLimit},
        {"HeapSoftLimit", "lots", 512000, before.heapLimit},
        {"HeapHardLimit", "3000", 512000, 768000},
        {"HeapHardLimit", "8191", 512000, 1048320},
        {"GCOption", "  -memlimit=900000 ", 512000, 900000},
        // An option without its value, or another argument, changes nothing.
        {"GCOption", "-memlimit", 512000, 900000},
        {"GCOption", "-memlimit=lots", 512000, 900000},
        {"GCOption", "-nosuchoption 5", 512000, 900000},
    };
    for (const Case& c : cases) {
        globals->ApplySetting(c.key, c.value);
        EXPECT_EQ(heap->settings().heapSoftLimit, c.softLimit) << c.key << " " << c.value;
        EXPECT_EQ(heap->settings().heapLimit, c.hardLimit) << c.key << " " << c.value;
    }
    EXPECT_EQ(globals->heapSoftLimitPages, 512000u);
    EXPECT_EQ(globals->heapHardLimitPages, 1048320u);
    globals->ApplySetting("GCOption", "-load 3,20,2");
    EXPECT_EQ(heap->settings().load[0], 3.0);
    EXPECT_EQ(heap->settings().loadCutoff[0], 20.0);
    EXPECT_EQ(heap->settings().load[1], 2.0);
    globals->ApplySetting("GCStats", "1");
    EXPECT_TRUE(heap->settings().gcStats);
    globals->ApplySetting("GCStats", "0");
    EXPECT_FALSE(heap->settings().gcStats);
}

// The collector switches of the configuration go into every new player's collector.
TEST_F(PlayerTest, TheCollectorSwitchesOfTheConfigurationMakeThePlayersCollector) {
    EXPECT_EQ(globals->CollectorConfig().mode, corvex::GCConfig::kIncremental);
    EXPECT_TRUE(globals->CollectorConfig().drcEnabled);
    // Every player's collector starts with the application's first budget, not the collector's.
    EXPECT_EQ(globals->CollectorConfig().initialSize, 512);
    globals->ApplySetting("DisableIncrementalGC", "1");
    globals->ApplySetting("DisableDRC", "1");
    globals->ApplySetting("EnableIncrementalValidation", "1");
    EXPECT_TRUE(globals->collectorValidation);
    const corvex::GCConfig config = globals->CollectorConfig();
    EXPECT_EQ(config.mode, corvex::GCConfig::kNonIncremental);
    EXPECT_FALSE(config.drcEnabled);
    corvex::GC collector(corvex::GCHeap::instance(), config);
    EXPECT_FALSE(collector.isIncremental());
    // A later file's value wins.
    globals->ApplySetting("DisableIncrementalGC", "0");
    globals->ApplySetting("DisableDRC", "no");
    EXPECT_EQ(globals->CollectorConfig().mode, corvex::GCConfig::kIncremental);
    EXPECT_TRUE(globals->CollectorConfig().drcEnabled);
}

} // namespace
