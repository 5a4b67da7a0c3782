// A camera published on a stream whose connection stands: each picture goes out stamped on the
// stream's clock, never going back, and the "CAMERA" log tells of each one sent; the stream's
// compressor measures the activity even where no activity event is wanted.
#include <gtest/gtest.h>

#include "core/tests/CoreHeapFixture.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/tests/NetStreamTestSupport.h"
#include "kestrel/net/rtmp/NetConnection.h"
#include "kestrel/net/rtmp/RtmpMessage.h"
#include "kestrel/platform/host/CoreProfiler.h"
#include "kestrel/player/CameraInstance.h"
#include "kestrel/player/tests/PatternCamera.h"

namespace {

using camtest::PatternCamera;

class CameraPublishing : public CoreHeapFixture {
protected:
    void SetUp() override
    {
        CoreHeapFixture::SetUp();
        camera = std::make_unique<PatternCamera>();
        connection.stateFlags |= NetConnection::kConnectedFlag;
        stream = std::make_unique<NetStream>(&connection, &host, &client);
        stream->mode = NetStream::kPublishing;
        stream->streamId = 1;
        hooks.clock = [this] { return camera->now; };
        hooks.activity = [this](bool on) { activity.push_back(on); };
        hooks.wantsActivity = [] { return true; };
    }
    void TearDown() override
    {
        stream.reset();
        camera.reset();
        CoreHeapFixture::TearDown();
    }
    // The video messages the stream queued since the last call.
    std::vector<std::unique_ptr<RtmpMessage>> Sent()
    {
        std::vector<std::unique_ptr<RtmpMessage>> out;
        while (RtmpMessage* m = stream->ChannelFor(kRtmpVideo).chunkQueue()->Pull())
            out.emplace_back(m);
        return out;
    }

    nstest::SilentConnectionClient status;
    NetConnection connection{nullptr, &status};
    nstest::ManualHost host;
    nstest::RecordingClient client;
    std::unique_ptr<NetStream> stream;
    std::unique_ptr<PatternCamera> camera;
    CameraInstance::Hooks hooks;
    std::vector<bool> activity;
};

// The profiler's console echo of the "CAMERA" category at the publishing level, for one case.
class CameraLogCapture {
public:
    CameraLogCapture() : category_(CoreProfiler::RegisterLogCategory("CAMERA"))
    {
        levelBefore_ = CoreProfiler::LogCategoryLevel(category_);
        CoreProfiler::SetConsoleSpew(true);
        CoreProfiler::SetLogCategoryLevel(category_, 2);
        testing::internal::CaptureStdout();
    }
    ~CameraLogCapture()
    {
        if (!taken_)
            testing::internal::GetCapturedStdout();
        Restore();
    }
    // The lines written since, each without the category and time columns.
    std::vector<std::string> Lines()
    {
        taken_ = true;
        const std::string out = testing::internal::GetCapturedStdout();
        Restore();
        std::vector<std::string> lines;
        size_t at = 0;
        while (at < out.size()) {
            const size_t end = out.find('\n', at);
            const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
            const size_t text = line.find(": ");
            lines.push_back(text == std::string::npos ? line : line.substr(text + 2));
            if (end == std::string::npos)
                break;
            at = end + 1;
        }
        return lines;
    }

private:
    void Restore()
    {
        CoreProfiler::SetConsoleSpew(false);
        CoreProfiler::SetLogCategoryLevel(category_, levelBefore_);
    }
    uint16_t category_;
    int32_t levelBefore_ = CoreProfiler::kLevelOff;
    bool taken_ = false;
};

}  // namespace

TEST_F(CameraPublishing, EachPictureSentIsLoggedAndStampedNeverBack)
{
    CameraInstance instance(&camera->core, hooks);
    instance.AddStream(stream.get());
    bool changed = false, on = false;
    instance.Service(&changed, &on);
    ASSERT_TRUE(camera->core.Capturing());

    std::vector<std::string> logged;
    std::vector<std::unique_ptr<RtmpMessage>> sent;
    {
        CameraLogCapture log;
        for (int i = 0; i < 3; ++i) {
            // The stream's clock stands still while the pictures come: they may not go back.
            camera->Deliver();
            instance.Service(&changed, &on);
            for (auto& m : Sent())
                sent.push_back(std::move(m));
        }
        logged = log.Lines();
    }
    ASSERT_EQ(sent.size(), 3u);
    ASSERT_EQ(logged.size(), sent.size());
    uint32_t last = 0;
    for (size_t i = 0; i < sent.size(); ++i) {
        const RtmpMessage& m = *sent[i];
        ASSERT_GT(m.DataSize(), 0u);
        EXPECT_GE(m.Timestamp(), last) << i;
        last = m.Timestamp();
        // The pointer's text is the C library's: only what follows it is compared.
        const std::string& line = logged[i];
        ASSERT_EQ(line.rfind("Publishing Msg ", 0), 0u) << line;
        char tail[128];
        std::snprintf(tail, sizeof tail, " time %d, codec %x, frame %x, len %d", int32_t(m.Timestamp()),
                      unsigned(m.Payload()[0] & 0x0F), unsigned(m.Payload()[0] >> 4), int32_t(m.DataSize()));
        EXPECT_NE(line.find(tail), std::string::npos) << line << " wanted" << tail;
    }
    // Sorenson Spark, its first picture a key frame.
    EXPECT_EQ(sent[0]->Payload()[0], 0x12);

    // Nothing sent while the connection is down, and so nothing logged.
    connection.stateFlags &= ~NetConnection::kConnectedFlag;
    {
        CameraLogCapture log;
        camera->Deliver();
        instance.Service(&changed, &on);
        EXPECT_TRUE(Sent().empty());
        EXPECT_TRUE(log.Lines().empty());
    }
}

TEST_F(CameraPublishing, AtMotionLevel100TheStreamsCompressorStillMeasuresActivity)
{
    camera->core.SetMotionLevel(100, 2000);
    CameraInstance instance(&camera->core, hooks);
    instance.AddStream(stream.get());
    bool changed = false, on = false;
    instance.Service(&changed, &on);
    EXPECT_EQ(instance.ActivityLevel(), -1);
    camera->Deliver();
    instance.Service(&changed, &on);
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_FALSE(changed);
    EXPECT_GE(instance.ActivityLevel(), 0);
    EXPECT_LE(instance.ActivityLevel(), 100);
    EXPECT_TRUE(activity.empty());
}

// A stream that takes the pictures measures their activity even with no listener for it, and
// even for a picture its compressor dropped to keep to the bandwidth.
TEST_F(CameraPublishing, APictureDroppedForTheBandwidthStillMeasuresActivity)
{
    hooks.wantsActivity = [] { return false; };
    camera->core.SetMotionLevel(0, 2000);
    // A byte a second with a quality set: every picture after the first is over the bandwidth.
    camera->core.SetQuality(1, 50);
    CameraInstance instance(&camera->core, hooks);
    instance.AddStream(stream.get());
    bool changed = false, on = false;
    instance.Service(&changed, &on);
    for (size_t picture = 0; picture < 2; ++picture) {
        SCOPED_TRACE(picture);
        // The second picture comes within the compressor's second of metering.
        if (picture == 1)
            camera->now -= 500;
        camera->Deliver();
        changed = on = false;
        instance.Service(&changed, &on);
        EXPECT_EQ(Sent().size(), picture == 0 ? 1u : 0u);
        EXPECT_TRUE(changed);
        EXPECT_TRUE(on);
        EXPECT_GE(instance.ActivityLevel(), 0);
    }
}

// A picture a publishing stream could not send counts as lost only when the server had taken
// the stream (it has its id) and the connection is down.
TEST_F(CameraPublishing, UnsentPicturesCountOnlyForATakenStreamWhoseConnectionIsDown)
{
    struct Case {
        bool connected;
        uint32_t streamId;
        uint32_t unsent;
        size_t sent;
    };
    for (const Case& k : {Case{false, 1, 1, 0}, Case{false, 0, 0, 0}, Case{true, 0, 0, 0}, Case{true, 1, 0, 1}}) {
        SCOPED_TRACE(std::to_string(k.connected) + " " + std::to_string(k.streamId));
        if (k.connected)
            connection.stateFlags |= NetConnection::kConnectedFlag;
        else
            connection.stateFlags &= ~NetConnection::kConnectedFlag;
        stream->streamId = k.streamId;
        const uint32_t before = stream->UnsentVideoFrames();
        CameraInstance instance(&camera->core, hooks);
        instance.AddStream(stream.get());
        bool changed = false, on = false;
        instance.Service(&changed, &on);
        camera->Deliver();
        instance.Service(&changed, &on);
        EXPECT_EQ(stream->UnsentVideoFrames() - before, k.unsent);
        EXPECT_EQ(Sent().size(), k.sent);
    }
}

// A direct publisher without subscribers compresses nothing: the first subscriber's first
// picture is a key frame, not one that builds on pictures nobody received.
TEST_F(CameraPublishing, ADirectPublisherWithoutSubscribersStartsItsFirstSubscriberOnAKeyFrame)
{
    stream->directPublisher = true;
    CameraInstance instance(&camera->core, hooks);
    instance.AddStream(stream.get());
    bool changed = false, on = false;
    instance.Service(&changed, &on);
    for (int i = 0; i < 2; ++i) {
        camera->Deliver();
        instance.Service(&changed, &on);
    }
    EXPECT_TRUE(Sent().empty());

    NetStream subscriber(&connection, &host, &client);
    subscriber.streamId = 2;
    {
        std::lock_guard<std::recursive_mutex> hold(stream->peerStreamsLock);
        stream->peerStreams.push_back(&subscriber);
    }
    camera->Deliver();
    instance.Service(&changed, &on);
    std::vector<std::unique_ptr<RtmpMessage>> got;
    while (RtmpMessage* m = subscriber.ChannelFor(kRtmpVideo).chunkQueue()->Pull())
        got.emplace_back(m);
    {
        std::lock_guard<std::recursive_mutex> hold(stream->peerStreamsLock);
        stream->peerStreams.clear();
    }
    ASSERT_FALSE(got.empty());
    ASSERT_GT(got[0]->DataSize(), 0u);
    // Sorenson Spark, a key frame.
    EXPECT_EQ(got[0]->Payload()[0], 0x12);
}

// Activity goes on at the first report of it and off only once the camera's motion timeout
// went by without one; each change is told once, and none while the movie is refused the
// camera. A camera object that shows nowhere and publishes nowhere never starts the device.
TEST_F(CameraPublishing, ActivityEndsOnlyAfterTheMotionTimeout)
{
    bool denied = false;
    hooks.accessDenied = [&](bool) { return denied; };
    ASSERT_EQ(camera->core.Settings().motionTimeout, 2000);
    CameraInstance instance(&camera->core, hooks);
    bool changed = false, on = false;
    instance.Service(&changed, &on);
    EXPECT_FALSE(camera->core.Capturing());

    const struct {
        uint64_t at;
        bool report, state;
        std::vector<bool> told;
    } steps[] = {
        {5000, true, true, {true}},
        {6000, true, true, {true}},                // already on: its time moves
        {7999, false, true, {true}},               // 1999 ms since
        {8000, false, false, {true, false}},       // the timeout went by
        {9000, false, false, {true, false}},       // already off
        {9100, true, true, {true, false, true}},
    };
    for (const auto& s : steps) {
        camera->now = s.at;
        instance.DispatchActivity(s.report);
        EXPECT_EQ(activity, s.told) << s.at;
        EXPECT_EQ(instance.ActivityOn(), s.state) << s.at;
    }
    denied = true;
    camera->now = 20000;
    instance.DispatchActivity(false);
    EXPECT_FALSE(instance.ActivityOn());
    EXPECT_EQ(activity, (std::vector<bool>{true, false, true})) << "nothing told to a refused movie";
}
