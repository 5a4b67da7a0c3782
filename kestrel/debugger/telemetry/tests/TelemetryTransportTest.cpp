// The session over a real TCP connection to a receiver the test listens as.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "core/IdentifiedObject.h"
#include "core/tests/CoreHeapFixture.h"
#include "host/PlatformTime.h"
#include "kestrel/debugger/telemetry/PlayerTelemetry.h"
#include "kestrel/debugger/telemetry/Telemetry.h"
#include "kestrel/debugger/telemetry/TelemetryConfig.h"
#include "kestrel/debugger/telemetry/TelemetryTransport.h"
#include "kestrel/debugger/telemetry/tests/TelemetryReceiver.h"
#include "kestrel/debugger/telemetry/tests/TlmRecordDecoder.h"
#include "kestrel/debugger/telemetry/tests/TlmTestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

using tlmtest::Receiver;

class TelemetryTransportTest : public CoreHeapFixture {
protected:
    void SetUp() override {
        CoreHeapFixture::SetUp();
        registry = std::make_unique<IdentifiedObjectList>();
        ASSERT_NE(0, receiver.Port());
    }
    void TearDown() override {
        registry->ClosePlayerObjects(nullptr);
        registry->Purge(nullptr);
        registry.reset();
        CoreHeapFixture::TearDown();
    }
    // Ticks the transport until done() or 20 s pass (a loaded machine is slow, never this slow).
    bool Until(TelemetryTransport& t, Telemetry& s, const std::function<bool()>& done) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            t.Tick();
            s.Flush();
            receiver.Poll();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    Receiver receiver;
    std::unique_ptr<IdentifiedObjectList> registry;
};

TEST_F(TelemetryTransportTest, ReceiverGetsTheStreamAndACommandIsAnswered) {
    TelemetryTransport transport(nullptr, "127.0.0.1", receiver.Port());
    Telemetry session(&transport);
    session.SetSessionOpen(true);
    session.WriteValue(".player.view.resize", int32_t(3));
    ASSERT_TRUE(Until(transport, session, [&] { return transport.IsConnected() && receiver.Accepted(); }));
    ASSERT_TRUE(Until(transport, session, [&] { return tlmtest::DecodeRecords(receiver.received).size() >= 4; }));
    auto records = tlmtest::DecodeRecords(receiver.received);
    EXPECT_EQ(".value{name='.tlm.version',value='3,2'}", records[0]);
    EXPECT_EQ(".value{name='.player.view.resize',value=3}", records[3]);

    // ".bufferLength.get" with id 9, as the receiver writes it.
    Bytes request = tlmtest::RequestBytes(".bufferLength.get", {0x01}, 9);
    receiver.SendBytes(request);
    std::string reply = ".response{result=1024,error=null,id=9}";
    ASSERT_TRUE(Until(transport, session, [&] {
        session.Pump();
        auto r = tlmtest::DecodeRecords(receiver.received);
        return std::find(r.begin(), r.end(), reply) != r.end();
    }));
    EXPECT_TRUE(session.IsSessionOpen());

    // The receiver hangs up: the session closes and drops what follows.
    receiver.Hangup();
    ASSERT_TRUE(Until(transport, session, [&] { return !session.IsSessionOpen(); }));
    EXPECT_FALSE(transport.IsConnected());
    session.WriteValue(".after", int32_t(1));
    EXPECT_EQ(0u, session.GetBufferLength());
}

TEST_F(TelemetryTransportTest, WithoutPlayerTelemetryTheSocketIsLeftAlone) {
    TelemetryTransport transport(nullptr, "127.0.0.1", receiver.Port());
    EXPECT_EQ(9u + 64u, transport.MemoryUse());  // the host text and the transport, no socket yet
    Telemetry session(&transport);
    session.SetSessionOpen(true);
    ASSERT_TRUE(Until(transport, session, [&] { return transport.IsConnected() && receiver.Accepted(); }));
    EXPECT_GT(transport.MemoryUse(), 9u + 64u);
    transport.TakeTransmitTime();
    EXPECT_EQ(0u, transport.TakeTransmitTime());
    // Closing before the player attached (or after it detached) only forgets
    // the connection; the socket is the player's object registry's to close.
    transport.Close();
    EXPECT_FALSE(transport.IsConnected());
    session.WriteValue(".after.close", int32_t(5));
    ASSERT_TRUE(Until(transport, session, [&] {
        auto r = tlmtest::DecodeRecords(receiver.received);
        return std::find(r.begin(), r.end(), ".value{name='.after.close',value=5}") != r.end();
    }));
}

// The registry deletes the socket once the receiver has hung up and its worker has ended, which
// may come before the transport hears of the end (a frame's purge, a player's reset): what the
// session and the transport do meanwhile and after leaves the deleted socket alone, and the end
// is still told.
TEST_F(TelemetryTransportTest, ASocketTheRegistryDeletedIsLeftAlone) {
    TelemetryConfig config;
    config.host = "127.0.0.1";
    config.port = receiver.Port();
    TelemetryTransport transport(nullptr, config.host.c_str(), config.port);
    Telemetry session(&transport);
    session.SetSessionOpen(true);
    PlayerTelemetry player(&session, config, PlayerTelemetry::StartInfo());
    transport.AttachPlayerTelemetry(&player);
    ASSERT_TRUE(Until(transport, session, [&] { return transport.IsConnected() && receiver.Accepted(); }));
    receiver.Hangup();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (bool empty = false; !empty;) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the socket was never deleted";
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        registry->Purge(nullptr);
        CriticalSectionLock hold(registry->lock);
        empty = registry->head == nullptr;
    }
    const uint8_t bytes[] = {1, 2, 3};
    transport.Send(bytes, sizeof bytes);
    EXPECT_EQ(9u + 64u, transport.MemoryUse());
    EXPECT_EQ(0u, transport.TakeTransmitTime());
    ASSERT_TRUE(Until(transport, session, [&] { return !session.IsSessionOpen(); }));
    EXPECT_FALSE(transport.IsConnected());
    transport.Close();
    transport.AttachPlayerTelemetry(nullptr);
}

TEST_F(TelemetryTransportTest, ReceiverNotListeningClosesTheSession) {
    int port = receiver.Port();
    receiver.CloseListener();
    TelemetryTransport transport(nullptr, "127.0.0.1", port);
    Telemetry session(&transport);
    session.SetSessionOpen(true);
    ASSERT_TRUE(Until(transport, session, [&] { return !session.IsSessionOpen(); }));
    EXPECT_FALSE(transport.IsConnected());
}

TEST_F(TelemetryTransportTest, PlayerTelemetryAnnouncesThePlayerAndTicksThroughTheTransport) {
    TelemetryConfig config;
    config.host = "127.0.0.1";
    config.port = receiver.Port();
    config.samplerEnabled = true;
    config.cpuCapture = true;
    config.password = "not on the wire";
    TelemetryTransport transport(nullptr, config.host.c_str(), config.port);
    Telemetry session(&transport);
    session.SetSessionOpen(true);
    PlayerTelemetry::StartInfo info;
    info.versionString = "32,0,0,1";
    PlayerTelemetry player(&session, config, info);
    transport.AttachPlayerTelemetry(&player);
    ASSERT_TRUE(Until(transport, session, [&] {
        auto r = tlmtest::DecodeRecords(receiver.received);
        return r.size() >= 15;
    }));
    auto r = tlmtest::DecodeRecords(receiver.received);
    EXPECT_EQ(".value{name='.player.version',value='32,0,0,1'}", r[3]);
    EXPECT_EQ(".value{name='.player.type',value='Standalone'}", r[4]);
    // The processor count is the platform's, as the player reports it everywhere else.
    const std::string cores = ".value{name='.platform.cpucount',value=" + std::to_string(PlatformGetCoreCount()) + "}";
    EXPECT_NE(r.end(), std::find(r.begin(), r.end(), cores));
    // The first memory counters come between the start records and the categories.
    const auto cpu = std::find(r.begin(), r.end(), ".value{name='.tlm.category.start',value='cpu'}");
    ASSERT_LT(cpu + 2, r.end());
    EXPECT_NE(std::string::npos, cpu[-1].find("name='.mem.telemetry.overhead'"));
    EXPECT_EQ(".value{name='.tlm.category.disable',value='3D'}", cpu[1]);
    EXPECT_EQ(".value{name='.tlm.category.enable',value='sampler'}", cpu[2]);
    std::string all(receiver.received.begin(), receiver.received.end());
    EXPECT_EQ(std::string::npos, all.find("not on the wire"));
    transport.AttachPlayerTelemetry(nullptr);
}

}  // namespace
