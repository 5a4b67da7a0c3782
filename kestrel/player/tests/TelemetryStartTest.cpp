// The player's telemetry as the user's configuration file asks for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "core/testing/ScopedVariable.h"
#include "core/testing/ScratchFolder.h"
#include "gc/GC.h"
#include "kestrel/debugger/telemetry/PlayerTelemetry.h"
#include "kestrel/debugger/telemetry/Telemetry.h"
#include "kestrel/debugger/telemetry/TelemetryTransport.h"
#include "kestrel/debugger/telemetry/tests/TelemetryReceiver.h"
#include "kestrel/debugger/telemetry/tests/TlmRecordDecoder.h"
#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/tests/NetStreamTestSupport.h"
#include "kestrel/net/rtmp/NetConnection.h"
#include "kestrel/platform/generic/SocketBufferBytes.h"
#include "kestrel/player/PlatformGlobals.h"
#include "kestrel/player/PlayerNetStreams.h"
#include "kestrel/player/tests/PlayerTestSupport.h"
#include "kestrel/swf/tests/RecordingHost.h"

namespace {

class TelemetryStartTest : public PlayerTest {
protected:
    void SetUp() override {
        PlayerTest::SetUp();
        ASSERT_TRUE(home.made());
    }
    void Configure(const std::string& text) {
        std::ofstream out(home / ".telemetry.cfg");
        out << text;
    }
    // A player that reports to the receiver.
    TestPlayer* MakeReportingPlayer(tlmtest::Receiver& receiver) {
        Configure("TelemetryAddress=127.0.0.1:" + std::to_string(receiver.Port()) + "\n");
        TestPlayer* p = MakePlayer();
        EXPECT_NE(nullptr, p->playerTelemetry);
        return p;
    }
    kestrel::testing::ScratchFolder home;
    kestrel::testing::ScopedVariable homeVariable{"HOME", home.path()};
};

// A display list that keeps what it is to draw for.
struct DrawingHost : RecordingHost {
    void SetRenderTelemetry(corvex::Telemetry* s, corvex::TelemetryRegions* r) override {
        session = s;
        regions = r;
    }
    corvex::Telemetry* session = nullptr;
    corvex::TelemetryRegions* regions = nullptr;
};

// The display list draws for the player's own session, with region records once the
// receiver's display objects are on, and for nothing once the player hosts another list or is
// gone.
TEST_F(TelemetryStartTest, TheDisplayListDrawsForThePlayersSession) {
    tlmtest::Receiver receiver;
    Configure("TelemetryAddress=127.0.0.1:" + std::to_string(receiver.Port()) + "\nDisplayObjectCapture=1\n");
    TestPlayer* p = MakePlayer();
    DrawingHost list;
    p->SetDisplayHost(&list);
    EXPECT_EQ(list.session, static_cast<corvex::Telemetry*>(p->telemetrySession));
    ASSERT_EQ(list.regions, static_cast<corvex::TelemetryRegions*>(p->playerTelemetry));
    EXPECT_FALSE(list.regions->RegionsActive());
    p->playerTelemetry->StartDetailedMetrics(nullptr);
    EXPECT_TRUE(list.regions->RegionsActive());
    DrawingHost other;
    p->SetDisplayHost(&other);
    EXPECT_EQ(list.session, nullptr);
    EXPECT_EQ(list.regions, nullptr);
    EXPECT_NE(other.regions, nullptr);
    players.clear();
    EXPECT_EQ(other.session, nullptr);
    EXPECT_EQ(other.regions, nullptr);
}

TEST_F(TelemetryStartTest, NothingWithoutAReceiver) {
    Configure("CPUCapture=1\n");
    TestPlayer* p = MakePlayer();
    EXPECT_EQ(nullptr, p->telemetrySession);
    EXPECT_EQ(nullptr, p->telemetry);
}

TEST_F(TelemetryStartTest, EachPlayerHasASessionAndAnInstanceNumberOfItsOwn) {
    tlmtest::Receiver rootReceiver;
    Configure("TelemetryAddress=127.0.0.1:" + std::to_string(rootReceiver.Port()) + "\n");
    TestPlayer* root = MakePlayer();
    TestPlayer* worker = MakePlayer(root);
    ASSERT_TRUE(root->playerTelemetry && worker->playerTelemetry);
    EXPECT_NE(root->playerTelemetry->InstanceNumber(), worker->playerTelemetry->InstanceNumber());
    EXPECT_NE(root->telemetrySession, worker->telemetrySession);
}

TEST_F(TelemetryStartTest, FramesReachTheConfiguredReceiver) {
    tlmtest::Receiver receiver;
    ASSERT_NE(0, receiver.Port());
    Configure("TelemetryAddress=127.0.0.1:" + std::to_string(receiver.Port()) + "\n");
    TestMovie movie(25.0);
    TestPlayer* p = MakePlayer();
    ASSERT_NE(nullptr, p->telemetrySession);
    EXPECT_EQ(static_cast<corvex::Telemetry*>(p->telemetrySession), p->telemetry);
    p->now.store(1000);
    p->SetRootMovie(&movie);
    RecordingTimeline timeline(p);
    p->AddTimeline(&timeline);
    p->OnMovieStart();
    // The session flushes once a second of real time; frames keep coming meanwhile.
    const std::string frame = ".value{name='.swf.frame',value='1'}";
    bool seen = false;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int32_t t = 1040; !seen && std::chrono::steady_clock::now() < end; t += 40) {
        p->ServeAt(t);
        receiver.Poll();
        auto records = tlmtest::DecodeRecords(receiver.received);
        seen = std::find(records.begin(), records.end(), frame) != records.end();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(seen);
    auto records = tlmtest::DecodeRecords(receiver.received);
    ASSERT_GE(records.size(), 5u);
    EXPECT_EQ(".value{name='.tlm.version',value='3,2'}", records[0]);
    EXPECT_EQ(".value{name='.player.version',value='32,0,0,371'}", records[3]);
    p->RemoveTimeline(&timeline);
}

TEST_F(TelemetryStartTest, TheCollectorReportsToTheSessionAndTheMemoryCountersAreItsOwn) {
    tlmtest::Receiver receiver;
    Configure("TelemetryAddress=127.0.0.1:" + std::to_string(receiver.Port()) + "\n");
    TestPlayer* p = MakePlayer();
    ASSERT_NE(nullptr, p->telemetrySession);
    EXPECT_EQ(static_cast<corvex::Telemetry*>(p->telemetrySession), gc->getTelemetry());
    // Nothing has allocated collector pages since the first tick.
    const std::string managed = ".value{name='.mem.managed',value=" + std::to_string(gc->policy.getPageCount() * 4) + "}";
    char date[32];
    std::snprintf(date, sizeof date, "d:%.0f", globals->startDateMs);
    const std::string started = ".value{name='.player.global.date',value=" + std::string(date) + "}";
    std::vector<std::string> records;
    auto seen = [&](const std::string& r) { return std::find(records.begin(), records.end(), r) != records.end(); };
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!seen(managed) && std::chrono::steady_clock::now() < end) {
        p->telemetrySession->Flush();
        p->telemetryTransport->PollSocket();
        receiver.Poll();
        records = tlmtest::DecodeRecords(receiver.received);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(seen(managed));
    EXPECT_TRUE(seen(started));
    p->StopTelemetry();
    EXPECT_EQ(nullptr, gc->getTelemetry());
}

// A display list whose drawing booked bitmap memory of these kinds.
struct BitmapHost : RecordingHost {
    const void* ReadBitmapMemory(uint64_t* bytes, int count) override {
        for (int k = 0; k < count && k < 18; ++k) bytes[k] += byKind[k];
        return this;
    }
    uint64_t byKind[18] = {};
};

// One tick sends the memory counters of what the drawing booked, kind by kind, and of what
// the process's sockets hold.
TEST_F(TelemetryStartTest, OneTickSendsTheBitmapAndSocketMemory) {
    tlmtest::Receiver receiver;
    Configure("TelemetryAddress=127.0.0.1:" + std::to_string(receiver.Port()) + "\n");
    TestPlayer* p = MakePlayer();
    ASSERT_NE(nullptr, p->playerTelemetry);
    BitmapHost list;
    const struct {
        int kind;
        uint64_t kb;
    } booked[] = {{1, 2}, {2, 1}, {3, 4}, {5, 1}, {6, 1}, {7, 1}, {11, 3}, {12, 5}, {17, 6}};
    for (const auto& b : booked) {
        list.byKind[b.kind] = b.kb * 1024;
        list.byKind[0] += b.kb * 1024;
    }
    p->SetDisplayHost(&list);
    SocketBufferShare socket;
    socket.Set(10u << 20);
    p->playerTelemetry->Tick();
    p->SetDisplayHost(nullptr);

    const std::vector<std::string> expected = {
        ".value{name='.mem.bitmap',value=24}",         ".value{name='.mem.bitmap.source',value=6}",
        ".value{name='.mem.bitmap.cache',value=5}",    ".value{name='.mem.bitmap.filter',value=2}",
        ".value{name='.mem.bitmap.image',value=3}",    ".value{name='.mem.bitmap.data',value=4}",
        ".value{name='.mem.bitmap.display',value=3}",
    };
    const std::string sharedName = ".value{name='.mem.network.shared',value=";
    std::vector<std::string> records;
    auto missing = [&] {
        for (const std::string& e : expected)
            if (std::find(records.begin(), records.end(), e) == records.end()) return true;
        return std::none_of(records.begin(), records.end(), [&](const std::string& r) { return r.rfind(sharedName, 0) == 0; });
    };
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (missing() && std::chrono::steady_clock::now() < end) {
        p->telemetrySession->Flush();
        p->telemetryTransport->PollSocket();
        receiver.Poll();
        records = tlmtest::DecodeRecords(receiver.received);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (const std::string& e : expected) EXPECT_NE(records.end(), std::find(records.begin(), records.end(), e)) << e;
    // The socket's 10 MB, with whatever the session's own socket had queued then.
    auto shared = std::find_if(records.begin(), records.end(), [&](const std::string& r) { return r.rfind(sharedName, 0) == 0; });
    ASSERT_NE(records.end(), shared);
    const uint64_t kb = std::stoull(shared->substr(sharedName.size()));
    EXPECT_GE(kb, 10240u);
    EXPECT_LT(kb, 10240u + 1024u);
}

// A stream that holds 200 KB of sound it has not played: it is never serviced.
struct BufferedStream {
    BufferedStream() {
        connection.ConnectNull();
        stream = std::make_unique<NetStream>(&connection, &host, &client);
        stream->DispatchCommand("play", {AMFValue::Null()});
        nstest::FlvWriter flv;
        for (uint32_t t = 0; t < 100; ++t) flv.Audio(t * 20, 2048);
        stream->AppendBytes(flv.bytes.data(), flv.bytes.size());
    }
    nstest::SilentConnectionClient noStatus;
    NetConnection connection{nullptr, &noStatus};
    nstest::ManualHost host;
    nstest::RecordingClient client;
    std::unique_ptr<NetStream> stream;
};

// The last value the receiver got of each named counter (-1 for one that never came), once
// `done` accepts them or a bound far above what any machine needs has passed.
template <class Done>
std::vector<int64_t> ReceivedValues(TestPlayer* p, tlmtest::Receiver& receiver, const std::vector<std::string>& names,
                                    Done done) {
    auto lastValueOf = [](const std::vector<std::string>& records, const std::string& name) -> int64_t {
        const std::string head = ".value{name='" + name + "',value=";
        int64_t value = -1;
        for (const std::string& r : records)
            if (r.rfind(head, 0) == 0) value = std::stoll(r.substr(head.size()));
        return value;
    };
    std::vector<int64_t> values(names.size(), -1);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done(values) && std::chrono::steady_clock::now() < end) {
        p->telemetrySession->Flush();
        p->telemetryTransport->PollSocket();
        receiver.Poll();
        const std::vector<std::string> records = tlmtest::DecodeRecords(receiver.received);
        for (size_t i = 0; i < names.size(); ++i) values[i] = lastValueOf(records, names[i]);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return values;
}

// What a playing stream holds in its buffer is the player's network memory, and its messages are
// counted in the process's shared network memory as well.
TEST_F(TelemetryStartTest, AStreamsBufferedMessagesAreNetworkMemory) {
    tlmtest::Receiver receiver;
    TestPlayer* p = MakeReportingPlayer(receiver);
    ASSERT_NE(nullptr, p->playerTelemetry);
    BufferedStream buffered;
    std::shared_ptr<PlayerNetStreams> streams = PlayerNetStreams::Of(p);
    streams->AddStream(buffered.stream.get());
    const uint64_t bufferedKB = streams->BufferedBytes() / 1024;
    ASSERT_GE(bufferedKB, 195u);
    p->playerTelemetry->Tick();
    streams->RemoveStream(buffered.stream.get());

    const std::vector<int64_t> v = ReceivedValues(p, receiver, {".mem.network.shared", ".mem.network"}, [&](auto& got) {
        return got[0] >= int64_t(bufferedKB) && got[1] >= int64_t(bufferedKB) + got[0] - 64;
    });
    const int64_t shared = v[0], network = v[1];
    // The shared part holds the messages (and whatever sockets hold); the player's own adds the
    // stream's buffer to what of the shared part is not the session's own transport.
    EXPECT_GE(shared, int64_t(bufferedKB));
    EXPECT_GE(network, int64_t(bufferedKB) + shared - 64) << "shared " << shared;
}

// Another player's streams count with its memory, as they were at its last network tick.
TEST_F(TelemetryStartTest, AnotherPlayersStreamsCountAmongTheOtherInstances) {
    TestPlayer* other = MakePlayer();  // made before the configuration: no telemetry of its own
    tlmtest::Receiver receiver;
    TestPlayer* p = MakeReportingPlayer(receiver);
    ASSERT_NE(nullptr, p->playerTelemetry);
    BufferedStream buffered;
    std::shared_ptr<PlayerNetStreams> streams = PlayerNetStreams::Of(other);
    streams->AddStream(buffered.stream.get());
    streams->Service();
    const uint32_t otherKB = PlayerNetStreams::LastBufferedKB(other);
    EXPECT_GE(otherKB, 100u);
    p->playerTelemetry->Tick();
    streams->RemoveStream(buffered.stream.get());

    // The start records carried the figure before the stream; the tick's is the last.
    const int64_t least = int64_t(other->gc->policy.getPageCount() * 4 + otherKB);
    const int64_t others =
        ReceivedValues(p, receiver, {".mem.otherinstances"}, [&](auto& got) { return got[0] >= least; })[0];
    EXPECT_GE(others, least);
}

}  // namespace
