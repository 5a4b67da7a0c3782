// The player's side of a session: its start records, its memory counters and
// its commands, against a transport that keeps what it is handed.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/tests/CoreHeapFixture.h"
#include "gc/GC.h"
#include "host/PlatformSystem.h"
#include "kestrel/debugger/telemetry/PlayerTelemetry.h"
#include "kestrel/debugger/telemetry/TelemetryConfig.h"
#include "kestrel/debugger/telemetry/tests/TelemetryTestSession.h"
#include "kestrel/debugger/telemetry/tests/TlmTestSupport.h"

namespace {

using Records = std::vector<std::string>;
using tlmtest::ValueRecord;

// The transport's share of memory is whatever the test last stored here, so the network counter
// can be worked out by hand.
class SizedTransport : public tlmtest::FakeTransport {
public:
    uint64_t MemoryUse() const override { return bytes; }
    uint64_t bytes = 0;
};

// Each read hands out a copy of the current figures, so a change made between two ticks is seen by
// the second.
struct FixedMemory : PlayerTelemetry::MemorySource {
    void ReadMemory(PlayerTelemetry::MemoryFigures& out) override { out = figures; }
    PlayerTelemetry::MemoryFigures figures;
};

// The player writes to the session and the session sends through the transport, from which fresh
// picks up the new records. The session is opened and its first records drained before a test
// starts, so a test sees only what its own player causes.
class PlayerTelemetryTest : public CoreHeapFixture {
protected:
    void SetUp() override {
        CoreHeapFixture::SetUp();
        session = std::make_unique<tlmtest::ClockedTelemetry>(&transport);
        session->SetSessionOpen(true);
        fresh = std::make_unique<tlmtest::FreshRecords>(session.get(), &transport);
        (*fresh)();
    }
    void TearDown() override {
        // The player goes before the session: its destructor takes its command handlers back from
        // it. The heap fixture is closed last because the others live inside it.
        player.reset();
        session.reset();
        CoreHeapFixture::TearDown();
    }
    // The memory source in info is always replaced by the fixture's own. Constructing the player
    // already sends the start records and the first counters, without a tick.
    void Start(PlayerTelemetry::StartInfo info = {}) {
        info.memory = &memory;
        // The assignment builds the new player before it destroys an old one, so a test that
        // starts a second player must reset the first.
        player = std::make_unique<PlayerTelemetry>(session.get(), TelemetryConfig(), info);
    }
    // The memory counters among the records sent since the last call, the
    // session's own overhead left out (it moves with what the session wrote).
    Records MemoryRecords() {
        Records out;
        // This call takes all the new records, so those filtered out here are gone for a later
        // call too.
        for (const std::string& r : (*fresh)())
            if (r.find("name='.mem.") != std::string::npos && r.find(".mem.telemetry.overhead") == std::string::npos)
                out.push_back(r);
        return out;
    }
    // Feeds the request in as received bytes and runs it at once. The id comes back in the
    // response, which tells the answers of several commands apart.
    void Command(const char* method, int32_t id) {
        std::vector<uint8_t> b = tlmtest::RequestBytes(method, {0x01}, id);
        session->OnData(b.data(), static_cast<uint32_t>(b.size()));
        session->ProcessCommands();
    }

    SizedTransport transport;
    std::unique_ptr<tlmtest::ClockedTelemetry> session;
    std::unique_ptr<tlmtest::FreshRecords> fresh;
    FixedMemory memory;
    // Declared last, so that even without TearDown it is destroyed before the memory source and
    // the session it was given.
    std::unique_ptr<PlayerTelemetry> player;
};

TEST_F(PlayerTelemetryTest, MemoryCountersGoOutInKBInOrderAndOnlyWhenTheyChange) {
    PlayerTelemetry::MemoryFigures& f = memory.figures;
    // A page counts as 4 KB, so 10, 5 and 3 pages become 40, 20 and 12.
    f.heapPages = 10;
    f.heapPagesInUse = 5;
    f.collectorPages = 3;
    f.collectorBytesInUse = 5000;  // truncated
    f.byteArrayBytes = 2047;       // truncated
    f.categoryBytes[1] = 1536;     // rounded up
    f.categoryBytes[3] = 3072;
    f.categoryBytes[15] = 2048;
    // Slot 0 is the sum of the other slots: 1536 + 3072 + 2048.
    f.categoryBytes[0] = 6656;
    f.netStreamKB = 7;
    // 3000 bytes round to 3 KB; with the 7 KB of the streams the network counter reads 10.
    f.sharedNetworkBytes = 3000;
    f.otherInstancesKB = 9;
    Start();
    // The lists are compared whole and in order. Counters that are still 0, such as the bitmap
    // filter's, are not sent at all, so an extra record fails here as well.
    Records expected = {ValueRecord(".mem.total", "40"),
                        ValueRecord(".mem.used", "20"),
                        ValueRecord(".mem.managed", "12"),
                        ValueRecord(".mem.managed.used", "4"),
                        ValueRecord(".mem.bytearray", "1"),
                        ValueRecord(".mem.bitmap", "5"),
                        ValueRecord(".mem.bitmap.image", "2"),
                        ValueRecord(".mem.bitmap.data", "3"),
                        ValueRecord(".mem.script", "2"),
                        ValueRecord(".mem.network", "10"),
                        ValueRecord(".mem.network.shared", "3"),
                        ValueRecord(".mem.otherinstances", "9")};
    EXPECT_EQ(expected, MemoryRecords());
    // The same figures a second time: each counter equals the value last sent, so the tick is
    // silent.
    player->Tick();
    EXPECT_EQ(Records{}, MemoryRecords());

    // Only script memory left: every bitmap counter and the script one read 0.
    f.categoryBytes[1] = f.categoryBytes[3] = 0;
    // The sum now equals the 2048 bytes still in slot 15, which leaves nothing for bitmaps.
    f.categoryBytes[0] = 2048;
    // The transport's own buffers beyond the shared figure leave the streams' part.
    transport.bytes = 5000;
    player->Tick();
    // The 5000 bytes of the transport exceed the 3000 shared ones, and the difference counts as 0
    // rather than going negative, so network falls from 10 to 7. The shared counter is still 3 and
    // is not repeated.
    expected = {ValueRecord(".mem.bitmap", "0"), ValueRecord(".mem.bitmap.image", "0"),
                ValueRecord(".mem.bitmap.data", "0"), ValueRecord(".mem.script", "0"),
                ValueRecord(".mem.network", "7")};
    EXPECT_EQ(expected, MemoryRecords());
}

TEST_F(PlayerTelemetryTest, TheOverheadIsTheSessionsMemoryAndNothingMovesWhileClosed) {
    Start();
    uint64_t transportBytes = 0;
    // Rounded to the nearest KB: 1535 bytes give 1 and 1536 give 2.
    const uint64_t kb = (session->MemoryUse(&transportBytes) + 512) / 1024;
    Records r = (*fresh)();
    ASSERT_FALSE(r.empty());
    EXPECT_NE(r.end(), std::find(r.begin(), r.end(), ValueRecord(".mem.telemetry.overhead", std::to_string(kb))));
    session->SetSessionOpen(false);
    memory.figures.heapPages = 1;
    // This tick must not only stay silent but also leave the last sent value alone. If it noted
    // the new page as sent, the tick after reopening would find no change and the receiver would
    // never learn of it.
    player->Tick();
    session->SetSessionOpen(true);
    (*fresh)();
    player->Tick();
    EXPECT_EQ(Records{ValueRecord(".mem.total", "4")}, MemoryRecords());
}

TEST_F(PlayerTelemetryTest, CachedCountersKeepTheirSlotsAndIgnoreOthers) {
    Start();
    (*fresh)();
    // A slot starts out as 0, so writing 0 first sends nothing; the first 6 is a change and the
    // second is not.
    player->WriteCachedSizeMetric(20, ".3d.resource.texture", 0);
    player->WriteCachedSizeMetric(20, ".3d.resource.texture", 6);
    player->WriteCachedSizeMetric(20, ".3d.resource.texture", 6);
    // The first index past the end and a negative one are dropped without a record.
    player->WriteCachedSizeMetric(PlayerTelemetry::kCachedSlots, ".3d.resource.none", 6);
    player->WriteCachedSizeMetric(-1, ".3d.resource.none", 6);
    EXPECT_EQ(Records{ValueRecord(".3d.resource.texture", "6")}, (*fresh)());
}

// Numbers without a metric, whether gaps such as 7 and 16 or out of range such as -1 and 18, give
// an empty string and not a null pointer; EXPECT_STREQ tells the two apart.
TEST_F(PlayerTelemetryTest, CategoryNames) {
    const struct {
        int category;
        const char* name;
    } cases[] = {{1, ".mem.bitmap.image"}, {2, ".mem.bitmap.image"},  {3, ".mem.bitmap.data"},
                 {4, ".mem.bitmap.image"}, {6, ".mem.bitmap.filter"}, {10, ".mem.bitmap.filter"},
                 {11, ".mem.bitmap.display"}, {12, ".mem.bitmap.cache"}, {15, ".mem.script"},
                 {17, ".mem.bitmap.source"}, {7, ""}, {16, ""}, {0, ""}, {18, ""}, {-1, ""}};
    for (const auto& c : cases) EXPECT_STREQ(c.name, MemoryCategoryMetricName(c.category)) << c.category;
}

TEST_F(PlayerTelemetryTest, TheCollectorReportsToTheSessionAndCollectsOnRequest) {
    corvex::GC gc(corvex::GCHeap::instance(), corvex::GCConfig());
    PlayerTelemetry::StartInfo info;
    info.collector = &gc;
    Start(info);
    EXPECT_EQ(static_cast<corvex::Telemetry*>(session.get()), gc.getTelemetry());
    (*fresh)();
    // The command only marks a collection as wanted. It also sends no response, which the
    // comparison below shows, since that list reaches back to before this command.
    Command(".player.gc", 3);
    EXPECT_TRUE(gc.policy.collectionRequested);
    Command(".snapshot.get", 4);
    Command(".displayList.get", 5);
    auto invalid = [](int id) {
        return ".response{result=null,error=.error{code=-2,message='Invalid method',data=null},id=" +
               std::to_string(id) + "}";
    };
    EXPECT_EQ((Records{invalid(4), invalid(5)}), (*fresh)());
    // The collector is a local of this test, while TearDown runs after it is gone. The player
    // detaches itself from the collector when destroyed, so it has to go here.
    player.reset();
    EXPECT_EQ(nullptr, gc.getTelemetry());
    // Gone with the player: the command is one without a handler again.
    Command(".player.gc", 6);
    EXPECT_EQ(Records{invalid(6)}, (*fresh)());
}

TEST_F(PlayerTelemetryTest, AMovieBringsItsVersionAndTheCapabilities) {
    PlayerTelemetry::StartInfo info;
    info.globalDateMs = 1700000000123.0;
    info.movieVersion = 15;
    info.capabilities = "A=t&SA=t";
    Start(info);
    Records r = (*fresh)();
    // A record that is missing yields the size of the list, which is why the version's index is
    // first checked against that size.
    auto at = [&](const std::string& record) { return std::find(r.begin(), r.end(), record) - r.begin(); };
    const long version = at(ValueRecord(".player.scriptplayerversion", "15"));
    ASSERT_LT(version, long(r.size()));
    EXPECT_EQ(version + 1, at(ValueRecord(".platform.capabilities", "'A=t&SA=t'")));
    EXPECT_LT(at(ValueRecord(".player.global.date", "d:1700000000123")), version);
}


// The records that tell the receiver what the player is, before the first counters.
TEST_F(PlayerTelemetryTest, TheStartRecordsSayWhatThePlayerIs) {
    // A root instance of -1 sends no root record, and a movie version of 0 holds back both the
    // version and the capabilities, although each case sets capabilities.
    const struct Case {
        const char* name;
        std::string version;
        int64_t rootInstance;
        int32_t movieVersion;
        Records expected;  // %d: this player's instance number
    } cases[] = {
        {"a root player without a movie",
         "32,0,0,371",
         -1,
         0,
         {ValueRecord(".player.version", "'32,0,0,371'"), ValueRecord(".player.type", "'Standalone'"),
          ValueRecord(".player.debugger", "true"), ValueRecord(".player.global.date", "d:0"),
          ValueRecord(".player.instance", "%d")}},
        {"a worker's player with a movie",
         "32,0,0,371",
         4,
         11,
         {ValueRecord(".player.version", "'32,0,0,371'"), ValueRecord(".player.type", "'Standalone'"),
          ValueRecord(".player.debugger", "true"), ValueRecord(".player.global.date", "d:0"),
          ValueRecord(".player.instance", "%d"), ValueRecord(".player.root", "4"),
          ValueRecord(".player.scriptplayerversion", "11"), ValueRecord(".platform.capabilities", "'A=t'")}},
        // The version is a build setting: even an empty one is announced.
        {"an empty version", "", -1, 0,
         {ValueRecord(".player.version", "''"), ValueRecord(".player.type", "'Standalone'"),
          ValueRecord(".player.debugger", "true"), ValueRecord(".player.global.date", "d:0"),
          ValueRecord(".player.instance", "%d")}},
    };
    for (const Case& c : cases) {
        PlayerTelemetry::StartInfo info;
        info.versionString = c.version;
        info.rootInstance = c.rootInstance;
        info.movieVersion = c.movieVersion;
        info.capabilities = "A=t";
        // The old player must be gone before Start builds the next one on the same session.
        player.reset();
        Start(info);
        Records r = (*fresh)();
        // Up to the core count, which follows them.
        const auto cpus = std::find_if(r.begin(), r.end(), [](const std::string& record) {
            return record.find("name='.platform.cpucount'") != std::string::npos;
        });
        ASSERT_NE(r.end(), cpus) << c.name;
        // The instance number is known only once the player exists, so the placeholder is filled
        // in on a copy.
        Records expected = c.expected;
        for (std::string& e : expected)
            if (size_t at = e.find("%d"); at != std::string::npos)
                e.replace(at, 2, std::to_string(player->InstanceNumber()));
        EXPECT_EQ(expected, Records(r.begin(), cpus)) << c.name;
    }
}

TEST_F(PlayerTelemetryTest, CpuUseIsSampledOnlyAfterMoreThanATenthOfASecond) {
    TelemetryConfig config;
    config.cpuCapture = true;
    // The clock is set before the player is built, because the waiting time is counted from its
    // construction.
    session->now = 1000;
    // Built without Start, which would pass a default configuration with CPU capture off.
    player = std::make_unique<PlayerTelemetry>(session.get(), config, PlayerTelemetry::StartInfo{});
    auto cpuRecords = [&] {
        size_t n = 0;
        for (const std::string& r : (*fresh)()) n += r.find("name='.player.cpu'") != std::string::npos;
        return n;
    };
    EXPECT_EQ(0u, cpuRecords());
    // Some CPU time is used, so that the figure differs from the 0 sent before.
    for (const double start = PlatformGetProcessCpuSeconds(); PlatformGetProcessCpuSeconds() == start;) {
    }
    // Session time is in microseconds, and exactly 100000 elapsed is not yet enough; one more is.
    session->now = 1000 + 100000;
    player->Tick();
    EXPECT_EQ(0u, cpuRecords());
    session->now = 1000 + 100001;
    player->Tick();
    EXPECT_EQ(1u, cpuRecords());
    // Measured from the sample just taken.
    session->now = 1000 + 100001 + 100000;
    player->Tick();
    EXPECT_EQ(0u, cpuRecords());
}

}  // namespace
