// The streams of a player. A paused player's streams keep their place: while the player is
// paused (System.pause) each playing stream holds its time and its pictures, raises nothing and
// tells no server; on resume it goes on from where it stopped, however long the pause was. A
// stream the script had paused stays paused through the player's pause and resume. Pictures
// that play keep the display awake, with sound or without.
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gc/Telemetry.h"
#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/netstream/NetStreamSource.h"
#include "kestrel/media/netstream/NullVideoCodec.h"
#include "kestrel/media/tests/NetStreamTestSupport.h"
#include "kestrel/net/rtmp/NetConnection.h"
#include "kestrel/net/rtmp/RtmpMessage.h"
#include "kestrel/player/PlayerNetStreams.h"
#include "kestrel/player/tests/PlayerTestSupport.h"
#include "kestrel/render/DisplayList.h"

namespace {

// Pictures handed on (their times) and the holds the stream asked of its outputs.
struct PictureSink : NetStreamMediaSink {
    void OnAudioMessage(RtmpMessage* m) override { delete m; }
    void OnVideoMessage(RtmpMessage* m) override {
        shown.push_back(m->Timestamp());
        delete m;
    }
    void OnPause(bool paused) override { holds.push_back(paused); }
    std::vector<uint32_t> shown;
    std::vector<bool> holds;
};

// A stream of the case's own bytes (a picture every 40 ms for 20 s), on its own clock.
struct OwnStream {
    OwnStream() {
        connection.ConnectNull();
        stream.SetMediaSink(&sink);
        stream.DispatchCommand("play", {AMFValue::Null()});
        nstest::FlvWriter flv(false, true);
        for (uint32_t t = 0; t < 20000; t += 40) flv.Video(t, t % 1000 == 0);
        stream.AppendBytes(flv.bytes.data(), flv.bytes.size());
    }
    nstest::SilentConnectionClient noStatus;
    NetConnection connection{nullptr, &noStatus};
    nstest::ManualHost host;
    nstest::RecordingClient client;
    PictureSink sink;
    NetStream stream{&connection, &host, &client};
};

class PlayerStreams : public PlayerTest {
protected:
    void Tick(int n) {
        for (int i = 0; i < n; ++i) {
            for (OwnStream* s : {&playing, &paused}) {
                s->host.now += 10;
                s->stream.Service();
            }
        }
    }
    OwnStream playing, paused;
};

TEST_F(PlayerStreams, APausedPlayersStreamsGoOnWhereTheyStopped) {
    TestPlayer* p = MakePlayer();
    std::shared_ptr<PlayerNetStreams> streams = PlayerNetStreams::Of(p);
    streams->AddStream(&playing.stream);
    streams->AddStream(&paused.stream);
    Tick(100);
    paused.stream.DispatchCommand("pause", {});
    Tick(50);
    const double playedTo = playing.stream.Time();
    const double pausedAt = paused.stream.Time();
    ASSERT_GT(playedTo, 1.0);
    ASSERT_LT(playedTo, 2.0);
    const size_t codes = playing.client.codes.size() + paused.client.codes.size();
    const size_t pictures = playing.sink.shown.size();

    p->OnPlayerPaused();
    EXPECT_TRUE(playing.stream.Suspended());
    EXPECT_EQ(playing.stream.SuspendedPositionMs(), int32_t(std::lround(playedTo * 1000)));
    EXPECT_TRUE(!playing.sink.holds.empty() && playing.sink.holds.back()) << "its outputs hold";
    p->OnPlayerPaused();  // once is enough
    Tick(500);            // five seconds of the streams' clocks
    EXPECT_DOUBLE_EQ(playing.stream.Time(), playedTo);
    EXPECT_EQ(playing.sink.shown.size(), pictures) << "no picture goes on while the player is paused";
    EXPECT_EQ(playing.client.codes.size() + paused.client.codes.size(), codes) << "nobody is told";

    p->OnPlayerResumed();
    EXPECT_FALSE(playing.stream.Suspended());
    EXPECT_TRUE(!playing.sink.holds.empty() && !playing.sink.holds.back());
    Tick(20);
    EXPECT_GT(playing.stream.Time(), playedTo);
    EXPECT_LT(playing.stream.Time(), playedTo + 0.5) << "on from where it stopped, not five seconds on";
    ASSERT_GT(playing.sink.shown.size(), pictures);
    EXPECT_LT(playing.sink.shown[pictures], uint32_t(playedTo * 1000) + 200);

    EXPECT_TRUE(paused.stream.paused) << "the script's pause stays";
    EXPECT_DOUBLE_EQ(paused.stream.Time(), pausedAt);
    paused.stream.DispatchCommand("resume", {});
    Tick(20);
    EXPECT_GT(paused.stream.Time(), pausedAt);
    EXPECT_LT(paused.stream.Time(), pausedAt + 0.5);
    streams->RemoveStream(&playing.stream);
    streams->RemoveStream(&paused.stream);
}

// The player's pause request stops each playing stream where it is, as its script's pause
// would, and tells nobody; a suspended stream is not asked. The script's resume lets it go on.
TEST_F(PlayerStreams, APauseRequestStopsEveryStreamThatIsNotSuspended) {
    TestPlayer* p = MakePlayer();
    std::shared_ptr<PlayerNetStreams> streams = PlayerNetStreams::Of(p);
    OwnStream& suspended = paused;
    streams->AddStream(&playing.stream);
    streams->AddStream(&suspended.stream);
    Tick(100);
    suspended.stream.SuspendForSleep();
    const double at = playing.stream.Time();
    ASSERT_GT(at, 0.5);
    const size_t codes = playing.client.codes.size() + suspended.client.codes.size();
    const size_t pictures = playing.sink.shown.size();

    p->VisitNetStreamsC();
    EXPECT_TRUE(playing.stream.paused);
    EXPECT_TRUE(!playing.sink.holds.empty() && playing.sink.holds.back()) << "its outputs hold";
    EXPECT_FALSE(suspended.stream.paused) << "a suspended stream is not asked";
    Tick(200);
    EXPECT_DOUBLE_EQ(playing.stream.Time(), at);
    EXPECT_EQ(playing.sink.shown.size(), pictures);
    EXPECT_EQ(playing.client.codes.size() + suspended.client.codes.size(), codes) << "nobody is told";
    p->VisitNetStreamsC();  // once paused, asking again changes nothing
    EXPECT_DOUBLE_EQ(playing.stream.Time(), at);

    playing.stream.DispatchCommand("resume", {});
    Tick(20);
    EXPECT_GT(playing.stream.Time(), at);
    EXPECT_LT(playing.stream.Time(), at + 0.5) << "on from where it stopped";
    suspended.stream.ResumeAfterSleep();
    streams->RemoveStream(&playing.stream);
    streams->RemoveStream(&suspended.stream);
}

// Resuming a stream that was never suspended changes nothing; a stream the player let go of
// while paused is not visited by its resume.
TEST_F(PlayerStreams, ResumeWithoutSuspensionAndAStreamLetGoWhilePaused) {
    TestPlayer* p = MakePlayer();
    std::shared_ptr<PlayerNetStreams> streams = PlayerNetStreams::Of(p);
    streams->AddStream(&playing.stream);
    Tick(50);
    const size_t holds = playing.sink.holds.size();
    p->OnPlayerResumed();  // not paused: nothing
    playing.stream.ResumeAfterSleep();
    EXPECT_EQ(playing.sink.holds.size(), holds);
    Tick(10);
    EXPECT_GT(playing.stream.Time(), 0.5);

    p->OnPlayerPaused();
    streams->RemoveStream(&playing.stream);  // the script closed it meanwhile
    p->OnPlayerResumed();
    EXPECT_TRUE(playing.stream.Suspended()) << "a stream the player no longer has is not visited";
    playing.stream.ResumeAfterSleep();
    EXPECT_FALSE(playing.stream.Suspended());
}

// A server's transmission, as the stream asks for it: each request is kept.
struct TransmitSource : NetStreamSource {
    using NetStreamSource::NetStreamSource;
    bool Play(std::vector<AMFValue>&) override { return false; }
    bool StartPlay(std::vector<AMFValue>&) override { return false; }
    bool Seek(std::vector<AMFValue>&) override { return false; }
    bool Pause(std::vector<AMFValue>&) override { return false; }
    bool SetTransmit(bool on) override {
        asked.push_back(on);
        return !on;
    }
    std::vector<bool> asked;
};

// The player's resume asks every stream whose server holds off, and that nothing drains (no
// decoder, or one that waits to be made again), to let the server go on, unless the script
// paused it; each such stream's feeder is woken. A stream whose decoder runs is left alone.
TEST_F(PlayerStreams, TheResumeLetsAHeldOffServerGoOnWhereNothingDrainsTheStream) {
    const struct {
        const char* what;
        bool heldOff, paused, decoder, restarting;
        std::vector<bool> asked;
        bool woken;
    } cases[] = {
        {"held off, nothing drains it", true, false, false, false, {true}, true},
        {"held off, its decoder waits to be made again", true, false, true, true, {true}, true},
        {"held off but paused by its script", true, true, false, false, {}, true},
        {"not held off", false, false, false, false, {}, true},
        {"held off, its decoder runs", true, false, true, false, {}, false},
    };
    TestPlayer* p = MakePlayer();
    std::shared_ptr<PlayerNetStreams> streams = PlayerNetStreams::Of(p);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        nstest::SilentConnectionClient quiet;
        NetConnection connection{nullptr, &quiet};
        nstest::ManualHost host;
        nstest::RecordingClient client;
        NetStream stream{&connection, &host, &client};
        auto* source = new TransmitSource(&stream);
        stream.source.reset(source);
        if (c.heldOff) stream.stateFlags |= NetStream::kTransmitHeldState;
        stream.paused = c.paused;
        if (c.decoder) stream.decoder = new NullVideoCodec;
        stream.decoderRestartPending = c.restarting;
        streams->AddStream(&stream);
        p->OnPlayerPaused();
        EXPECT_TRUE(source->asked.empty()) << "the pause asks nothing";
        stream.feederWait.Reset();
        p->OnPlayerResumed();
        EXPECT_EQ(source->asked, c.asked);
        EXPECT_EQ((stream.stateFlags & NetStream::kTransmitHeldState) != 0, c.heldOff && c.asked.empty());
        EXPECT_EQ(!stream.feederWait.Wait(0), c.woken);
        streams->RemoveStream(&stream);
    }
}

// A silent video keeps the display awake while its pictures play; paused, it lets it sleep at
// the next check.
TEST_F(PlayerStreams, PicturesThatPlayKeepTheDisplayAwake) {
    SleepRecordingPlayer p(globals.get(), gc.get());
    TestMovie movie(10);
    p.SetRootMovie(&movie);
    p.lastDisplaySleepCheck = 0;
    p.now.store(1000);
    p.OnMovieStart();
    std::shared_ptr<PlayerNetStreams> streams = PlayerNetStreams::Of(&p);
    streams->AddStream(&playing.stream);
    EXPECT_FALSE(p.IsPlayingMedia()) << "nothing shown yet";
    for (int i = 0; i < 50; ++i) {
        playing.host.now += 10;
        streams->Service();
    }
    ASSERT_GT(playing.stream.DecodedFrames(), 0u);
    EXPECT_TRUE(p.IsPlayingMedia());
    p.ServeAt(20000);
    playing.stream.DispatchCommand("pause", {});
    streams->Service();
    EXPECT_FALSE(p.IsPlayingMedia());
    p.ServeAt(40000);
    EXPECT_EQ(p.calls, (std::vector<std::string>{"prevent", "allow"}));
    streams->RemoveStream(&playing.stream);
    p.netStreams.reset();
}

// Pictures count as media that plays in a player that does not run at its full rate too (a
// window in the background): the sound's rule of the full rate is the sound's alone.
TEST_F(PlayerStreams, PicturesPlayInABackgroundPlayerToo) {
    SleepRecordingPlayer p(globals.get(), gc.get());
    p.fullRate = false;
    std::shared_ptr<PlayerNetStreams> streams = PlayerNetStreams::Of(&p);
    streams->AddStream(&playing.stream);
    for (int i = 0; i < 50; ++i) {
        playing.host.now += 10;
        streams->Service();
    }
    ASSERT_GT(playing.stream.DecodedFrames(), 0u);
    EXPECT_TRUE(p.IsPlayingMedia());
    streams->RemoveStream(&playing.stream);
    p.netStreams.reset();
}

// The player's streams are the frame timer's registry of connections: one connected to a server
// keeps a background player at 200 ms between services rather than 500; progressive play's
// connection, or one that closed, does not.
TEST_F(PlayerStreams, AConnectionToAServerKeepsABackgroundPlayerAtTwoHundredMilliseconds) {
    TestPlayer* p = MakePlayer();
    std::shared_ptr<PlayerNetStreams> streams = PlayerNetStreams::Of(p);
    ASSERT_EQ(p->netConnections, streams.get());
    p->threadInUse.store(true);
    p->fastStartSteps.store(0);
    p->runsAtFullRate.store(false);
    const auto backgroundWait = [p] {
        p->nextDueTime.store(CorePlayer::kNothingDue);
        p->nextFrameTime.store(5049);
        p->now.store(5000);
        return p->CoreLoopWait(5000);
    };
    nstest::SilentConnectionClient quiet;
    NetConnection progressive{nullptr, &quiet};
    progressive.ConnectNull();
    streams->AddConnection(&progressive);
    EXPECT_DOUBLE_EQ(backgroundWait(), 500) << "progressive play has no server";

    NetConnection server{nullptr, &quiet};
    streams->AddConnection(&server);
    EXPECT_DOUBLE_EQ(backgroundWait(), 500) << "not connected yet";
    server.stateFlags |= NetConnection::kConnectedFlag;  // the server accepted the connect
    streams->Service();
    EXPECT_DOUBLE_EQ(backgroundWait(), 200);
    p->ComputeNextWakeTime();
    EXPECT_FALSE(p->timersPending) << "a connection wakes the player when something arrives";
    p->runsAtFullRate.store(false);

    streams->RemoveConnection(&server);
    EXPECT_DOUBLE_EQ(backgroundWait(), 500);
    streams->RemoveConnection(&progressive);
    streams.reset();
    p->netStreams.reset();
    EXPECT_EQ(p->netConnections, nullptr);
}

// What the profiler is shown of a service: every service begins with "[enter-frame]", even one
// that runs no frame; the service of each connection runs inside "[pailwire]", within the
// telemetry span ".network" that a player without connections does not open.
TEST_F(PlayerStreams, ServicesAndConnectionsAreShownToTheProfiler) {
    struct FrameHost : DisplayList {
        void InPseudoFrame(const char* name, const std::function<void()>& work) override {
            frames.push_back(name);
            work();
        }
        std::vector<std::string> frames;
    } host;
    SpanCounter session(".network");
    TestMovie movie(10);
    RecordingTimeline* timeline;
    TestPlayer* p = StartedPlayer(movie, timeline);
    p->SetDisplayHost(&host);
    p->telemetry = &session;
    std::shared_ptr<PlayerNetStreams> streams = PlayerNetStreams::Of(p);
    p->ServeAt(1010);
    EXPECT_EQ(host.frames, std::vector<std::string>{"[enter-frame]"});
    EXPECT_EQ(session.count, 0);

    nstest::SilentConnectionClient quiet;
    NetConnection first{nullptr, &quiet}, second{nullptr, &quiet};
    streams->AddConnection(&first);
    streams->AddConnection(&second);
    host.frames.clear();
    p->ServeAt(1020);
    EXPECT_EQ(host.frames, (std::vector<std::string>{"[enter-frame]", "[pailwire]", "[pailwire]"}));
    EXPECT_EQ(session.count, 1);

    // A paused player is shown its services too.
    p->paused = true;
    host.frames.clear();
    p->ServeAt(1030);
    EXPECT_EQ(host.frames, std::vector<std::string>{"[enter-frame]"});
    p->paused = false;

    streams->RemoveConnection(&first);
    streams->RemoveConnection(&second);
    streams.reset();
    p->netStreams.reset();
    p->telemetry = nullptr;
    p->SetDisplayHost(nullptr);
}

}  // namespace

// A reset (a movie replacing level 0, a quit) closes the connections its movies opened: their
// servers hear of it and nothing of the old movie stays connected into the next.
TEST_F(PlayerStreams, AResetClosesThePlayersConnections) {
    TestPlayer* p = MakePlayer();
    std::shared_ptr<PlayerNetStreams> streams = PlayerNetStreams::Of(p);
    nstest::SilentConnectionClient noStatus;
    NetConnection first{nullptr, &noStatus}, second{nullptr, &noStatus};
    first.ConnectNull();
    second.ConnectNull();
    streams->AddConnection(&first);
    streams->AddConnection(&second);
    ASSERT_TRUE(first.IsConnected() && second.IsConnected());
    p->ResetPlayer(false);
    EXPECT_FALSE(first.IsConnected());
    EXPECT_FALSE(second.IsConnected());
    EXPECT_FALSE(streams->AnyActive());
    streams->RemoveConnection(&first);
    streams->RemoveConnection(&second);
}

namespace {

TEST_F(PlayerTest, ThePlayersConnectionsAskTheLocalNetworkForAProxyOnlyForAnotherMachine) {
    TestPlayer* p = MakePlayer();
    std::shared_ptr<PlayerNetStreams> streams = PlayerNetStreams::Of(p);
    ASSERT_TRUE(streams);
    RtmpTransportFactory* transports = streams->Transports();
    ASSERT_TRUE(transports->discoverProxy) << "connections made with the player's transports can discover";
    // This machine, or no zone: no request goes out and no proxy comes back.
    for (const auto& [host, zone] : {std::pair<const char*, int32_t>{"localhost", 7}, {"::1", 7}, {"media.example", -1}}) {
        RtmpTransportFactory::ProxyQuery query;
        query.host = host;
        query.zone = zone;
        query.waitMs = 0;
        std::string proxyHost = "unchanged";
        int32_t proxyPort = 5;
        EXPECT_FALSE(transports->discoverProxy(query, &proxyHost, &proxyPort)) << host;
        EXPECT_EQ("unchanged", proxyHost);
    }
}

}  // namespace
