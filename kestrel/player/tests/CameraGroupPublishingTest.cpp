// A camera published into a peer group, over two RTMFP connections to a rendezvous server on
// loopback that introduces the group's members: while the group has no neighbor the camera's
// pictures are neither compressed nor sent, and the stream's time still follows its clock;
// once a second member joined, the pictures go out and reach that member's stream playing
// the name.
#include <gtest/gtest.h>

#include "core/tests/CoreHeapFixture.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/tests/NetStreamTestSupport.h"
#include "kestrel/net/rtmp/NetConnection.h"
#include "kestrel/net/rtmp/tests/RtmfpTestServer.h"
#include "kestrel/player/CameraInstance.h"
#include "kestrel/player/tests/PatternCamera.h"

namespace {

using camtest::PatternCamera;

// A group with multicast streams whose members meet through the server's channel.
const char kGroup[] = "G:0101010c";
constexpr auto kPatience = std::chrono::seconds(60);

// The statuses of a connection, each with the stream it names.
struct StatusLog : NetConnection::Client {
    void OnNetStatus(const NetConnection::Status& status) override
    {
        seen.push_back({status.code, status.stream});
    }
    bool Saw(const std::string& code, const RtmpStreamHandler* stream = nullptr) const
    {
        for (const auto& [c, s] : seen)
            if (c == code && s == stream)
                return true;
        return false;
    }
    std::vector<std::pair<std::string, RtmpStreamHandler*>> seen;
};

// One member: its connection to the server and, once it joined, its stream in the group.
struct Member {
    bool Connect(const std::string& url)
    {
        return connection.Connect(url, NetConnection::ConnectParameters{});
    }
    NetStream* Join()
    {
        stream = std::make_unique<NetStream>(&connection, &host, &client);
        stream->SetPeerInfo(kGroup, true);
        return stream.get();
    }
    void Leave()
    {
        stream.reset();
        connection.Close();
    }
    StatusLog log;
    NetConnection connection{nullptr, &log};
    nstest::ManualHost host;
    nstest::RecordingClient client;
    std::unique_ptr<NetStream> stream;
};

class CameraGroupPublishing : public CoreHeapFixture {
protected:
    void SetUp() override
    {
        CoreHeapFixture::SetUp();
        server.acceptConnects = true;
        server.introduceGroupMembers = true;
        camera = std::make_unique<PatternCamera>();
        hooks.clock = [this] { return camera->now; };
    }
    void TearDown() override
    {
        camera.reset();
        b.Leave();
        a.Leave();
        CoreHeapFixture::TearDown();
    }
    // Services both connections until the condition holds or the patience runs out; `each`
    // runs on every turn.
    bool ServiceUntil(const std::function<bool()>& done, const std::function<void()>& each = {})
    {
        const auto start = std::chrono::steady_clock::now();
        while (!done()) {
            if (std::chrono::steady_clock::now() - start > kPatience)
                return false;
            a.connection.WaitForEvents(10);
            a.connection.Service();
            b.connection.Service();
            if (each)
                each();
        }
        return true;
    }
    bool JoinGroup(Member& m)
    {
        NetStream* s = m.Join();
        return ServiceUntil([&] { return m.log.Saw("NetStream.Connect.Success", s); });
    }

    rtmfptest::Server server;
    Member a, b;
    std::unique_ptr<PatternCamera> camera;
    CameraInstance::Hooks hooks;
};

}  // namespace

TEST_F(CameraGroupPublishing, PicturesGoOutOnlyOnceTheGroupHasANeighbor)
{
    ASSERT_TRUE(a.Connect(server.Url("/app")));
    ASSERT_TRUE(ServiceUntil([&] { return a.connection.IsConnected(); }));
    ASSERT_TRUE(JoinGroup(a));
    NetStream& publisher = *a.stream;
    publisher.DispatchCommand("publish", {AMFValue::String("live")});
    ASSERT_FALSE(a.client.codes.empty());
    ASSERT_EQ(a.client.codes.back(), "NetStream.Publish.Start");
    ASSERT_EQ(publisher.CountGroupSubscribers(), 0u);

    CameraInstance instance(&camera->core, hooks);
    instance.AddStream(&publisher);
    bool changed = false, on = false;
    instance.Service(&changed, &on);
    ASSERT_TRUE(camera->core.Capturing());
    // Alone in the group: each picture only moves the stream's time to its clock.
    for (uint32_t i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        a.host.now += 2000;
        camera->Deliver();
        instance.Service(&changed, &on);
        EXPECT_EQ(publisher.GetByteCount(9), 0);
        EXPECT_DOUBLE_EQ(publisher.timeSeconds, 2.0 * i);
    }

    ASSERT_TRUE(b.Connect(server.Url("/app")));
    ASSERT_TRUE(ServiceUntil([&] { return b.connection.IsConnected(); }));
    ASSERT_TRUE(JoinGroup(b));
    NetStream& player = *b.stream;
    player.DispatchCommand("play", {AMFValue::String("live")});
    ASSERT_TRUE(ServiceUntil([&] { return publisher.CountGroupSubscribers() == 1; }));

    // A neighbor: the next picture goes out, and the pictures reach the neighbor's stream.
    camera->Deliver();
    instance.Service(&changed, &on);
    EXPECT_GT(publisher.GetByteCount(9), 0);
    EXPECT_TRUE(ServiceUntil([&] { return player.GetByteCount(9) > 0; },
                             [&] {
                                 camera->Deliver();
                                 instance.Service(&changed, &on);
                             }));
}
