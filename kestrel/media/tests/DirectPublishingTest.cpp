// A stream made with "directConnections" publishing to the peer streams of its connection (each
// stands for a far subscriber, whose commands it receives and whose messages it sends): the
// names, the status each side hears in order, the media each subscriber gets, and a group
// stream's publish without a group.
#include <gtest/gtest.h>

#include <memory>

#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/netstream/NetStreamRoster.h"
#include "kestrel/media/tests/NetStreamTestSupport.h"
#include "kestrel/net/rtmp/NetConnection.h"
#include "kestrel/net/rtmp/RtmpCommand.h"

namespace {

// What a stream sent, in the order of its channels' queues: onStatus codes as "code", data
// messages by their name, media as "audio"/"video" with their first byte, user control
// messages as "control" with their bytes.
struct PeerSent {
    std::vector<std::string> items;
    // Filled for commands only, with an empty string for a command without info, so its indexes do
    // not line up with those of items.
    std::vector<std::string> descriptions;
    std::vector<std::vector<uint8_t>> control;
    bool Has(const std::string& item) const { return std::find(items.begin(), items.end(), item) != items.end(); }
};

// Empties the audio, video and data channels one after the other, so items follow that order and
// not the order of sending: a sound sent after a picture is still listed before it. Draining
// consumes the messages, and a second call sees only what was queued since. Tests call it to throw
// away the statuses of a play before they check what follows.
PeerSent DrainPeer(NetStream& s) {
    PeerSent out;
    for (uint8_t type : {uint8_t(kRtmpAudio), uint8_t(kRtmpVideo), uint8_t(kRtmpData)}) {
        ChunkQueue* queue = s.ChannelFor(type).chunkQueue();
        while (RtmpMessage* m = queue->Pull()) {
            // Pull hands the message over to the caller, so it is owned here and freed at the end
            // of each round.
            std::unique_ptr<RtmpMessage> hold(m);
            if (m->Type() == kRtmpAudio || m->Type() == kRtmpVideo) {
                const std::string kind = m->Type() == kRtmpAudio ? "audio" : "video";
                // The size is checked first because an empty message has no first byte to read.
                // The byte is written in decimal, so 0x2f becomes "audio:47".
                out.items.push_back(m->DataSize() ? kind + ":" + std::to_string(m->Payload()[0]) : kind + ":empty");
            } else if (m->Type() == kRtmpUserControl) {
                out.items.push_back("control");
                out.control.emplace_back(m->Payload(), m->Payload() + m->DataSize());
            } else if (m->Type() == kRtmpCommand || m->Type() == kRtmpCommandAmf3) {
                RtmpCommand c;
                std::string why;
                EXPECT_TRUE(ParseRtmpCommand(*m, &c, &why)) << why;
                const AMFValue* info = c.Info();
                // A command without an info object is listed by its own name instead of a status
                // code.
                out.items.push_back(info ? info->GetString("code") : c.name);
                out.descriptions.push_back(info ? info->GetString("description") : std::string());
            } else {
                std::vector<AMFValue> values;
                std::string why;
                EXPECT_TRUE(ReadMessageValues(*m, &values, &why)) << why;
                // The first value of a data message is its name, such as "onCue" or
                // "|RtmpSampleAccess"; the values after it are not kept.
                out.items.push_back(values.empty() ? std::string("data") : values[0].text);
            }
        }
    }
    return out;
}

class DirectPublishing : public ::testing::Test {
protected:
    // Leaves the publisher in its direct mode but not yet publishing, so each test chooses whether
    // the publish or the play comes first.
    void SetUp() override {
        // A connection that stands (its peer-to-peer side is what the case plays).
        connection.stateFlags |= NetConnection::kConnectedFlag;
        publisher = Make(&publisherClient);
        publisher->SetPeerInfo("directConnections");
    }
    // The stream is given plain pointers to the connection, the host and the client, so all three
    // have to outlive it.
    std::unique_ptr<NetStream> Make(nstest::RecordingClient* client) {
        return std::make_unique<NetStream>(&connection, &host, client);
    }
    // The id is the stream id that the far end is told in StreamBegin. Peers made here share
    // peerClient, so its codes mix those of all the peers in a test.
    std::unique_ptr<NetStream> Peer(uint32_t id) {
        auto s = Make(&peerClient);
        s->BecomePeerStream(id);
        return s;
    }
    // A command of the far subscriber's, as it arrives on its peer stream.
    static void FarEnd(NetStream& peer, const std::string& name, std::vector<AMFValue> args) {
        // An RTMP command carries a command object ahead of its arguments, null here, so a test
        // lists only what follows it: {"live"} travels as null, "live". The arguments are taken by
        // value, which keeps the insertion out of the tests' case tables.
        args.insert(args.begin(), AMFValue::Null());
        peer.HandleStreamMessage(MakeRtmpCommand(name, 0, args, false));
    }
    // The payload is four bytes, of which tests vary only the first. For video its high half gives
    // the kind of frame: 0x12 is a key frame, 0x22 an inter frame and 0x52 an information frame.
    std::unique_ptr<RtmpMessage> Media(uint8_t type, uint8_t first) {
        std::unique_ptr<RtmpMessage> m(nstest::MakeMessage(type, 0, {first, 1, 2, 3}));
        return m;
    }

    // The order of these members matters: the connection takes the address of status, and the
    // publisher points to the connection, the host and its client. Members are destroyed in
    // reverse, so the publisher goes first and the objects it points to are still there.
    nstest::SilentConnectionClient status;
    NetConnection connection{nullptr, &status};
    // Its clock moves only when a test adds to now, which counts milliseconds, so times can be
    // checked exactly.
    nstest::ManualHost host;
    nstest::PeerConnectClient publisherClient;
    nstest::RecordingClient peerClient;
    std::unique_ptr<NetStream> publisher;
};

TEST_F(DirectPublishing, NamesTakeALeadingSlashAndBadNamesAreRefused) {
    const struct {
        AMFValue name;
        const char* code;
        const char* stored;
    } cases[] = {
        {AMFValue::String("live"), "NetStream.Publish.Start", "/live"},
        {AMFValue::String("/other"), "NetStream.Publish.Start", "/other"},
        {AMFValue::String(""), "NetStream.Publish.BadName", ""},
        {AMFValue::Number(5), "NetStream.Publish.BadName", ""},
        // Only false unpublishes: null is a name that is no string.
        {AMFValue::Null(), "NetStream.Publish.BadName", ""},
    };
    // Each case gets a new stream, so a name stored by one cannot show up in the next. The client
    // is shared, which is why its codes are cleared.
    for (const auto& c : cases) {
        auto s = Make(&publisherClient);
        s->SetPeerInfo("directConnections");
        publisherClient.codes.clear();
        s->DispatchCommand("publish", {c.name});
        // Stops here when nothing was reported, because back() on an empty vector is undefined.
        ASSERT_FALSE(publisherClient.codes.empty());
        EXPECT_EQ(publisherClient.codes.back(), c.code);
        EXPECT_EQ(s->publishName, c.stored);
        // A start is described with the stored name, slash included, as in "/live is now
        // published."; for a refusal only the level is checked.
        if (std::string(c.code) == "NetStream.Publish.Start")
            EXPECT_EQ(publisherClient.descriptions.back(), std::string(c.stored) + " is now published.");
        else
            EXPECT_EQ(publisherClient.levels.back(), "error");
    }
}

// A direct publisher plays nothing: its play fails and leaves its publish as it was.
TEST_F(DirectPublishing, APlayOfTheDirectPublisherFails) {
    publisher->DispatchCommand("publish", {AMFValue::String("live")});
    // Pins the state before the play, so that the same check afterwards shows the play changed
    // nothing.
    ASSERT_EQ(publisher->mode, NetStream::kPublishing);
    publisher->DispatchCommand("play", {AMFValue::String("other")});
    ASSERT_FALSE(publisherClient.codes.empty());
    EXPECT_EQ(publisherClient.codes.back(), "NetStream.Play.Failed");
    EXPECT_EQ(publisherClient.levels.back(), "error");
    EXPECT_EQ(publisher->mode, NetStream::kPublishing);
    EXPECT_EQ(publisher->publishName, "/live");
}

TEST_F(DirectPublishing, ASubscriberWaitingBeforeThePublishIsConnectedByIt) {
    auto peer = Peer(3);
    // The name gets its leading slash on the playing side too, which is how "live" here meets the
    // publisher's "/live". Until then the stream waits in the roster of unconnected streams.
    FarEnd(*peer, "play", {AMFValue::String("live")});
    EXPECT_EQ(peer->playName, "/live");
    EXPECT_TRUE(DrainPeer(*peer).items.empty()) << "no publisher yet: nothing is sent";
    ASSERT_EQ(NetStreamRoster::UnconnectedOf(&connection).size(), 1u);

    publisher->DispatchCommand("publish", {AMFValue::String("live")});
    PeerSent sent = DrainPeer(*peer);
    EXPECT_EQ(sent.items, (std::vector<std::string>{"|RtmpSampleAccess", "control", "NetStream.Play.PublishNotify",
                                                    "NetStream.Play.PublishNotify"}));
    ASSERT_EQ(sent.control.size(), 1u);
    // The first two bytes are the event type, 0 for StreamBegin, and the last four are the stream
    // id with its highest byte first, so id 3 ends the message.
    EXPECT_EQ(sent.control[0], (std::vector<uint8_t>{0, 0, 0, 0, 0, 3})) << "StreamBegin for stream id 3";
    EXPECT_EQ(sent.descriptions.back(), "/live is now published.");
    EXPECT_EQ(publisher->CountPeerSubscribers(), 1u);
    EXPECT_TRUE(NetStreamRoster::UnconnectedOf(&connection).empty());
    // The publisher hears only its own start here. The Play.Reset and Play.Start codes reach it
    // when a play arrives after the publish, as the next test shows.
    EXPECT_EQ(publisherClient.codes, (std::vector<std::string>{"NetStream.Publish.Start"}));
    // The join asks the publisher's client once, and the stream it is asked about is the peer
    // stream itself.
    ASSERT_EQ(publisherClient.asked.size(), 1u);
    EXPECT_EQ(publisherClient.asked[0], peer.get());
}

TEST_F(DirectPublishing, APlayOfAPublishedNameResetsAndStartsBothSides) {
    publisher->DispatchCommand("publish", {AMFValue::String("live")});
    // Drops the publish's own status, so the exact comparison below sees only what the play
    // caused.
    publisherClient.codes.clear();
    auto peer = Peer(4);
    // The numbers after the name are the start and the length; -2 and -1 are their usual defaults
    // and are accepted like a play without them.
    FarEnd(*peer, "play", {AMFValue::String("live"), AMFValue::Number(-2), AMFValue::Number(-1)});
    PeerSent sent = DrainPeer(*peer);
    EXPECT_EQ(sent.items, (std::vector<std::string>{"|RtmpSampleAccess", "control", "NetStream.Play.Reset",
                                                    "NetStream.Play.Start"}));
    // Play descriptions carry the name as the far end wrote it, "live", while publish descriptions
    // carry the stored "/live".
    EXPECT_EQ(sent.descriptions, (std::vector<std::string>{"Playing and resetting live", "Started playing live"}));
    EXPECT_EQ(publisherClient.codes, (std::vector<std::string>{"NetStream.Play.Reset", "NetStream.Play.Start"}));
    EXPECT_EQ(publisher->CountPeerSubscribers(), 1u);
    // Its time counts from when it joined, the publisher's from its publish.
    host.now += 2500;
    // Both read 2500 ms / 1000 = 2.5 s because the clock stood still between the publish and the
    // play; with a later join the two would differ.
    EXPECT_DOUBLE_EQ(peer->Time(), 2.5);
    EXPECT_DOUBLE_EQ(publisher->Time(), 2.5);

    // The far end stops: both sides hear it, and the peer waits again.
    FarEnd(*peer, "play", {AMFValue::Boolean(false)});
    // A play of false ends the subscription but not the stream: it leaves the publisher's count
    // and returns to the unconnected roster, ready for a later publish.
    EXPECT_EQ(publisher->CountPeerSubscribers(), 0u);
    EXPECT_EQ(publisherClient.codes.back(), "NetStream.Play.Stop");
    EXPECT_EQ(publisherClient.descriptions.back(), "Stopped playing live");
    EXPECT_EQ(peerClient.codes.back(), "NetStream.Play.Stop");
    EXPECT_EQ(NetStreamRoster::UnconnectedOf(&connection).size(), 1u);
}

// A name that nobody publishes is not an error, so the far end hears nothing and waits. A missing
// name, a start of 0 or a length of 10 is answered with BadValue. The last case shows that -1 is
// accepted for both numbers.
TEST_F(DirectPublishing, PeerPlaysThatDoNotMatchOrAreMalformed) {
    publisher->DispatchCommand("publish", {AMFValue::String("live")});
    const struct {
        std::vector<AMFValue> args;
        const char* sent;  // what the peer hears first ("" nothing)
    } cases[] = {
        {{AMFValue::String("/Live")}, ""},  // names match exactly
        {{}, "NetConnection.Call.BadValue"},
        {{AMFValue::String("live"), AMFValue::Number(0)}, "NetConnection.Call.BadValue"},
        {{AMFValue::String("live"), AMFValue::Number(-1), AMFValue::Number(10)}, "NetConnection.Call.BadValue"},
        {{AMFValue::String("live"), AMFValue::Number(-1), AMFValue::Number(-1)}, "|RtmpSampleAccess"},
    };
    for (const auto& c : cases) {
        // The peer goes at the end of its round, so one left waiting by a case cannot affect the
        // next.
        auto peer = Peer(5);
        FarEnd(*peer, "play", c.args);
        PeerSent sent = DrainPeer(*peer);
        // The message after << is evaluated only on failure, and this check fails only when there
        // is an item, so items[0] exists when it is read. The other branch stops the test on an
        // empty list, which guards the index below.
        if (!*c.sent)
            EXPECT_TRUE(sent.items.empty()) << sent.items[0];
        else
            ASSERT_FALSE(sent.items.empty()) << c.sent;
        // Only the first item is compared, because an accepted play sends several.
        if (*c.sent) EXPECT_EQ(sent.items[0], c.sent);
    }
}

TEST_F(DirectPublishing, OnPeerConnectFalseFailsTheSubscriber) {
    // Set before the play, since it is the join that asks the client. A refusal gives the
    // subscriber one Play.Failed without the sample access message or StreamBegin that an accepted
    // play sends first.
    publisherClient.allow = false;
    publisher->DispatchCommand("publish", {AMFValue::String("live")});
    auto peer = Peer(3);
    FarEnd(*peer, "play", {AMFValue::String("live")});
    EXPECT_EQ(DrainPeer(*peer).items, (std::vector<std::string>{"NetStream.Play.Failed"}));
    EXPECT_EQ(publisher->CountPeerSubscribers(), 0u);
}

TEST_F(DirectPublishing, SubscribersGetThePublishersMediaAsTheyAskForIt) {
    publisher->DispatchCommand("publish", {AMFValue::String("live")});
    auto a = Peer(3), b = Peer(4);
    FarEnd(*a, "play", {AMFValue::String("live")});
    FarEnd(*b, "play", {AMFValue::String("live")});
    // Clears away the statuses of the plays, so the lists below hold only what the publisher sent.
    DrainPeer(*a);
    DrainPeer(*b);
    publisher->SendMediaMessage(Media(kRtmpAudio, 0x2f));
    publisher->SendMediaMessage(Media(kRtmpVideo, 0x12));
    publisher->SendData("onCue", {AMFValue::Number(1)});
    // 0x2f is 47 and 0x12 is 18. The order is that of the drained channels, which here is also the
    // order of sending.
    const std::vector<std::string> all{"audio:47", "video:18", "onCue"};
    EXPECT_EQ(DrainPeer(*a).items, all);
    EXPECT_EQ(DrainPeer(*b).items, all);
    // What is sent lands in the queues of the subscribers' streams, and the publisher's own three
    // channels stay empty.
    EXPECT_EQ(publisher->ChannelFor(kRtmpAudio).QueuedCount() + publisher->ChannelFor(kRtmpVideo).QueuedCount() +
                  publisher->ChannelFor(kRtmpData).QueuedCount(),
              0u)
        << "a direct publisher sends nothing itself";

    // a stops sound (its player is told with an empty sound message, once), b pauses.
    FarEnd(*a, "receiveAudio", {AMFValue::Boolean(false)});
    // The sound is already off, so this repeat must not add a second empty message.
    FarEnd(*a, "receiveAudio", {AMFValue::Boolean(false)});
    // An undefined value toggles the pause: it stops b here and lets it run again at the second
    // call below.
    FarEnd(*b, "pause", {AMFValue::Undefined()});
    EXPECT_EQ(DrainPeer(*a).items, (std::vector<std::string>{"audio:empty"}));
    PeerSent paused = DrainPeer(*b);
    EXPECT_EQ(paused.items, (std::vector<std::string>{"NetStream.Pause.Notify"}));
    EXPECT_EQ(paused.descriptions, (std::vector<std::string>{"Pausing live"}));
    publisher->SendMediaMessage(Media(kRtmpAudio, 0x2f));
    publisher->SendMediaMessage(Media(kRtmpVideo, 0x22));
    // Turning sound off leaves the pictures running, so a gets 0x22, listed as 34, but not the
    // sound. b is paused and gets neither.
    EXPECT_EQ(DrainPeer(*a).items, (std::vector<std::string>{"video:34"}));
    EXPECT_TRUE(DrainPeer(*b).items.empty());
    FarEnd(*b, "pause", {AMFValue::Undefined()});
    EXPECT_EQ(DrainPeer(*b).items, (std::vector<std::string>{"NetStream.Unpause.Notify", "NetStream.Play.Start"}));
    // Sound on and off again tells the far end once more.
    FarEnd(*a, "receiveAudio", {AMFValue::Boolean(true)});
    FarEnd(*a, "receiveAudio", {AMFValue::Boolean(false)});
    // The single item shows that turning sound on is not marked, only turning it off.
    EXPECT_EQ(DrainPeer(*a).items, (std::vector<std::string>{"audio:empty"}));
}

// A far subscriber's pause goes the way its flag says, toggles on undefined and leaves the
// state on anything else (or nothing); each tells the subscriber where it stands.
TEST_F(DirectPublishing, APeersPauseFollowsItsValue) {
    publisher->DispatchCommand("publish", {AMFValue::String("live")});
    auto a = Peer(3);
    FarEnd(*a, "play", {AMFValue::String("live")});
    DrainPeer(*a);
    const std::vector<std::string> paused{"NetStream.Pause.Notify"};
    const std::vector<std::string> playing{"NetStream.Unpause.Notify", "NetStream.Play.Start"};
    // The steps share one stream and build on each other. True pauses; no value and the number 0
    // leave it paused, as neither is a boolean or undefined; undefined toggles it to playing; no
    // value and null leave it playing. Each row refers to one of the two lists above, which
    // outlive the table.
    const struct {
        std::vector<AMFValue> values;
        const std::vector<std::string>& told;
    } steps[] = {
        {{AMFValue::Boolean(true)}, paused}, {{}, paused},
        {{AMFValue::Number(0)}, paused},     {{AMFValue::Undefined()}, playing},
        {{}, playing},                       {{AMFValue::Null()}, playing},
    };
    int i = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(i++);
        FarEnd(*a, "pause", step.values);
        EXPECT_EQ(DrainPeer(*a).items, step.told);
    }
}

// A microphone's packets go out only while the stream publishes, with the stream's own id:
// those that came before are dropped at the stream's service, not sent once it publishes.
TEST_F(DirectPublishing, MicrophonePacketsGoOutOnlyWhileTheStreamPublishes) {
    // A source that does nothing, since the test queues the packets itself; the stream only needs
    // something attached.
    struct Source final : StreamAudioSource {
        void RemoveStream(NetStream*) override {}
    } source;
    publisher->AttachAudioSource(&source);
    auto a = Peer(3);
    // The queue takes over a plain pointer, so release() gives up ownership here and prevents a
    // second delete.
    publisher->QueueMicrophonePacket(Media(kRtmpAudio, 0x21).release());
    // This service finds the stream idle and drops the packet. Without it the packet would still
    // be queued at the publish, and the test would be about another case.
    publisher->Service();
    publisher->DispatchCommand("publish", {AMFValue::String("live")});
    FarEnd(*a, "play", {AMFValue::String("live")});
    DrainPeer(*a);
    publisher->Service();
    EXPECT_TRUE(DrainPeer(*a).items.empty()) << "what came while the stream did not publish is gone";
    std::unique_ptr<RtmpMessage> packet = Media(kRtmpAudio, 0x2f);
    // An id unlike the subscriber's, so the checks below can tell that it was replaced on the way
    // out.
    packet->SetStreamId(0xFFFFFF);
    publisher->QueueMicrophonePacket(packet.release());
    publisher->Service();
    // Pulled by hand because DrainPeer does not keep stream ids.
    ChunkQueue* queue = a->ChannelFor(kRtmpAudio).chunkQueue();
    std::unique_ptr<RtmpMessage> sent(queue->Pull());
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(sent->Payload()[0], 0x2f);
    EXPECT_EQ(sent->StreamId(), a->ChannelFor(kRtmpAudio).streamId);
    EXPECT_NE(sent->StreamId(), 0xFFFFFFu);
    // The source is a local and goes before the fixture's publisher, so it is detached here;
    // otherwise the publisher would be left with a pointer to a dead object.
    publisher->AttachAudioSource(nullptr);
}

// A publisher's microphone that comes or goes is marked to its subscribers by an empty sound
// message; the same microphone again, or one attached before the stream publishes, sends none.
TEST_F(DirectPublishing, AMicrophoneChangeIsMarkedToTheSubscribers) {
    struct Source final : StreamAudioSource {
        void RemoveStream(NetStream*) override {}
    } first, second;
    publisher->AttachAudioSource(&first);
    publisher->DispatchCommand("publish", {AMFValue::String("live")});
    auto a = Peer(3);
    FarEnd(*a, "play", {AMFValue::String("live")});
    DrainPeer(*a);
    // Each step starts from the source the one before it left. The first repeats the attached
    // source and is silent, the change to second and its removal are each marked, and removing
    // nothing is silent. Ending on null also leaves the publisher without a pointer to these
    // locals.
    const struct {
        StreamAudioSource* source;
        bool marked;
    } steps[] = {{&first, false}, {&second, true}, {nullptr, true}, {nullptr, false}};
    int i = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(i++);
        publisher->AttachAudioSource(step.source);
        PeerSent sent = DrainPeer(*a);
        EXPECT_EQ(sent.items, step.marked ? std::vector<std::string>{"audio:empty"} : std::vector<std::string>{});
    }
}

// What a script sends goes in its connection's value format: the newer one (with its leading 0
// byte) on a connection that speaks it, the older one otherwise.
TEST_F(DirectPublishing, ASendGoesInTheConnectionsValueFormat) {
    for (uint32_t encoding : {0u, 3u}) {
        SCOPED_TRACE(encoding);
        // The format is settled when a connection is made, so each round connects one of its own
        // instead of using the fixture's.
        NetConnection serverless{nullptr, &status};
        NetConnection::ConnectParameters parameters;
        parameters.objectEncoding = encoding;
        ASSERT_TRUE(serverless.Connect("rtmfp:", parameters));
        serverless.stateFlags |= NetConnection::kConnectedFlag;
        ASSERT_EQ(serverless.ObjectEncoding(), encoding);
        // Declared after the connection, so both streams are destroyed before it.
        NetStream sender(&serverless, &host, &publisherClient);
        sender.SetPeerInfo("directConnections");
        sender.DispatchCommand("publish", {AMFValue::String("live")});
        NetStream far(&serverless, &host, &peerClient);
        far.BecomePeerStream(3);
        FarEnd(far, "play", {AMFValue::String("live")});
        DrainPeer(far);
        sender.SendData("onCue", {AMFValue::Number(1)});
        std::unique_ptr<RtmpMessage> sent(far.ChannelFor(kRtmpData).chunkQueue()->Pull());
        ASSERT_NE(sent, nullptr);
        // Encoding 3 has to give the AMF3 data type and 0 the plain one. The message is pulled by
        // hand because DrainPeer does not record its type.
        EXPECT_EQ(sent->Type(), encoding ? kRtmpDataAmf3 : kRtmpData);
        std::vector<AMFValue> values;
        std::string why;
        ASSERT_TRUE(ReadMessageValues(*sent, &values, &why)) << why;
        // The same reader handles both formats, and either way the name comes first and the one
        // argument second.
        ASSERT_EQ(values.size(), 2u);
        EXPECT_EQ(values[0].text, "onCue");
        serverless.Close();
    }
}

// A video flow that is full drops pictures until the next key frame once it drains.
class ScriptedPeerFlow : public PeerFlow {
public:
    bool CanTakeMore() override { return open; }
    // Starts with room, so attaching the flow changes nothing until a test sets this to false.
    bool open = true;
};

// What a publisher sends drives its time and its frame rate: pictures count, information
// frames and H.264 sequence headers do not, and sound only moves the time.
TEST_F(DirectPublishing, APublishersPicturesCountInItsFrameRate) {
    publisher->DispatchCommand("publish", {AMFValue::String("live")});
    // Read after the publish, which sets the origin that the publisher's time is counted from.
    const double origin = publisher->publishTimeOriginSeconds;
    for (int i = 0; i < 20; ++i) {
        // One picture every 40 ms. Each round also sends two video messages that must not count,
        // so counting them by mistake would give 60 frames instead of 20.
        host.now += 40;
        publisher->SendMediaMessage(Media(kRtmpVideo, i == 0 ? 0x12 : 0x22));
        publisher->SendMediaMessage(Media(kRtmpVideo, 0x52));  // information frame
        // Built by hand because Media puts 1 in the second byte, while a sequence header has 0
        // there.
        std::unique_ptr<RtmpMessage> header(nstest::MakeMessage(kRtmpVideo, 0, {0x17, 0, 0, 0}));
        publisher->SendMediaMessage(std::move(header));
    }
    host.now += 10;
    // Sound sent 10 ms after the last picture moves the time but leaves the frame count at 20.
    publisher->SendMediaMessage(Media(kRtmpAudio, 0x2f));
    EXPECT_EQ(publisher->DecodedFrames(), 20u);
    // Fifteen pictures over 15 * 40 = 600 ms make 25 frames a second, the rate of one picture
    // every 40 ms.
    EXPECT_DOUBLE_EQ(publisher->CurrentFps(), 15000.0 / (15 * 40));
    EXPECT_DOUBLE_EQ(publisher->timeSeconds, host.now / 1000.0 - origin);
}

TEST_F(DirectPublishing, AFullVideoFlowWaitsForTheNextKeyFrame) {
    publisher->DispatchCommand("publish", {AMFValue::String("live")});
    auto peer = Peer(3);
    FarEnd(*peer, "play", {AMFValue::String("live")});
    DrainPeer(*peer);
    ScriptedPeerFlow flow;
    // Only the video channel gets the flow, so sound is not held back when it is full.
    peer->ChannelFor(kRtmpVideo).flow = &flow;
    flow.open = false;
    // Dropped because the flow is full. From here on video waits for a key frame, since an inter
    // frame builds on pictures the subscriber did not get.
    publisher->SendMediaMessage(Media(kRtmpVideo, 0x22));
    publisher->SendMediaMessage(Media(kRtmpAudio, 0x2f));
    flow.open = true;
    publisher->SendMediaMessage(Media(kRtmpVideo, 0x22));  // an inter frame: still dropped
    publisher->SendMediaMessage(Media(kRtmpVideo, 0x12));  // the key frame goes
    publisher->SendMediaMessage(Media(kRtmpVideo, 0x22));
    // Of the three inter frames only the last one arrives, after the key frame 0x12. The sound
    // sent while video was blocked is there as well.
    EXPECT_EQ(DrainPeer(*peer).items, (std::vector<std::string>{"audio:47", "video:18", "video:34"}));
    // The flow is declared after the peer and so is destroyed first; the pointer is cleared so
    // that the peer does not keep it.
    peer->ChannelFor(kRtmpVideo).flow = nullptr;
}

TEST_F(DirectPublishing, ASecondPublisherOfTheNameTakesItsSubscribers) {
    publisher->DispatchCommand("publish", {AMFValue::String("live")});
    auto peer = Peer(3);
    FarEnd(*peer, "play", {AMFValue::String("live")});
    DrainPeer(*peer);
    // A client of its own keeps the second publisher's codes apart from the first one's. It is
    // declared before the stream that points to it.
    nstest::PeerConnectClient secondClient;
    auto second = Make(&secondClient);
    second->SetPeerInfo("directConnections");
    publisherClient.codes.clear();
    // Written with the slash, it is still the same name as the first publisher's "live".
    second->DispatchCommand("publish", {AMFValue::String("/live")});
    // The first publisher is unpublished without asking for it, and its subscriber moves over
    // without a new play.
    EXPECT_EQ(publisherClient.codes, (std::vector<std::string>{"NetStream.Unpublish.Success"}));
    EXPECT_EQ(publisherClient.descriptions.back(), "/live is now unpublished.");
    EXPECT_EQ(publisher->mode, NetStream::kIdle);
    EXPECT_TRUE(publisher->publishName.empty());
    EXPECT_EQ(publisher->CountPeerSubscribers(), 0u);
    EXPECT_EQ(second->CountPeerSubscribers(), 1u);
    EXPECT_EQ(secondClient.codes, (std::vector<std::string>{"NetStream.Publish.Start"}));
    PeerSent sent = DrainPeer(*peer);
    ASSERT_FALSE(sent.items.empty());
    // Checks the last item only, so whatever the change of publisher sends before it is left open.
    EXPECT_EQ(sent.items.back(), "NetStream.Play.PublishNotify");
    EXPECT_EQ(sent.descriptions.back(), "/live is now published.");
}

// A publish without a name publishes nothing and says nothing: the name published stays.
TEST_F(DirectPublishing, APublishWithoutANameLeavesThePublishAsItWas) {
    publisher->DispatchCommand("publish", {AMFValue::String("live")});
    publisherClient.codes.clear();
    // No argument at all differs from null, which is refused as a bad name, and from false, which
    // unpublishes.
    publisher->DispatchCommand("publish", {});
    EXPECT_TRUE(publisherClient.codes.empty());
    EXPECT_EQ(publisher->publishName, "/live");
    EXPECT_EQ(publisher->mode, NetStream::kPublishing);
}

TEST_F(DirectPublishing, UnpublishAndCloseLetSubscribersWait) {
    // Without subscribers only the publisher hears it.
    publisher->DispatchCommand("publish", {AMFValue::String("live")});
    publisherClient.codes.clear();
    publisher->DispatchCommand("publish", {AMFValue::Boolean(false)});
    EXPECT_EQ(publisherClient.codes, (std::vector<std::string>{"NetStream.Unpublish.Success"}));
    EXPECT_EQ(publisherClient.descriptions.back(), "/live is now unpublished.");

    publisher->DispatchCommand("publish", {AMFValue::String("live")});
    auto peer = Peer(3);
    FarEnd(*peer, "play", {AMFValue::String("live")});
    DrainPeer(*peer);
    publisher->DispatchCommand("publish", {AMFValue::Boolean(false)});
    // The subscriber hears one notice and keeps its play name, so it goes back to the roster and
    // needs no new play.
    EXPECT_EQ(DrainPeer(*peer).items, (std::vector<std::string>{"NetStream.Play.UnpublishNotify"}));
    EXPECT_EQ(NetStreamRoster::UnconnectedOf(&connection).size(), 1u);

    // Publishing again finds the waiting subscriber; closing lets it wait once more.
    publisher->DispatchCommand("publish", {AMFValue::String("live")});
    // The waiting subscriber is joined by the publish alone; its far end sent nothing in between.
    EXPECT_EQ(publisher->CountPeerSubscribers(), 1u);
    DrainPeer(*peer);
    publisherClient.codes.clear();
    // Closing ends the publish as false does: the same notice to the subscriber, the same status
    // to the publisher, and the subscriber waits again.
    publisher->DispatchCommand("close", {});
    EXPECT_EQ(DrainPeer(*peer).items, (std::vector<std::string>{"NetStream.Play.UnpublishNotify"}));
    EXPECT_EQ(publisherClient.codes, (std::vector<std::string>{"NetStream.Unpublish.Success"}));
    EXPECT_EQ(publisher->CountPeerSubscribers(), 0u);
    EXPECT_EQ(NetStreamRoster::UnconnectedOf(&connection).size(), 1u);
}

TEST_F(DirectPublishing, StreamsThatGoLeaveNoPeerBehind) {
    publisher->DispatchCommand("publish", {AMFValue::String("live")});
    {
        auto peer = Peer(3);
        FarEnd(*peer, "play", {AMFValue::String("live")});
        // Proves that the peer was joined, so the 0 after this scope comes from its destruction.
        EXPECT_EQ(publisher->CountPeerSubscribers(), 1u);
    }
    EXPECT_EQ(publisher->CountPeerSubscribers(), 0u);
    publisher->SendMediaMessage(Media(kRtmpAudio, 0x2f));  // reaches nobody, touches nothing gone
    auto peer = Peer(4);
    FarEnd(*peer, "play", {AMFValue::String("live")});
    // Now the publisher goes first. Its subscriber must be released to the roster, and the exact
    // comparison also shows that the earlier peer left no entry there.
    publisher.reset();
    EXPECT_EQ(NetStreamRoster::UnconnectedOf(&connection), (std::vector<NetStream*>{peer.get()}));
}

TEST_F(DirectPublishing, PeerSubscribersAndGroupStreamsPublishNothing) {
    // A stream that names a far peer fails even with a good name. A group stream, with a large or
    // small g, gets BadName whether the name is filled or empty, while false is still answered
    // with Unpublish.Success though nothing was published.
    const struct {
        const char* peerId;
        AMFValue name;
        const char* code;
    } cases[] = {
        {"0123456789abcdef", AMFValue::String("live"), "NetStream.Publish.Failed"},
        {"G:010121", AMFValue::String("live"), "NetStream.Publish.BadName"},
        {"g:010121", AMFValue::String(""), "NetStream.Publish.BadName"},
        {"G:010121", AMFValue::Boolean(false), "NetStream.Unpublish.Success"},
    };
    for (const auto& c : cases) {
        nstest::RecordingClient client;
        auto s = Make(&client);
        s->SetPeerInfo(c.peerId);
        s->DispatchCommand("publish", {c.name});
        ASSERT_FALSE(client.codes.empty()) << c.peerId;
        EXPECT_EQ(client.codes.back(), c.code) << c.peerId;
        EXPECT_EQ(s->ChannelFor(kRtmpCommand).QueuedCount(), 0u) << "nothing goes to a server";
    }
}

TEST_F(DirectPublishing, OnlyAPeerIdOrAGroupNamesTheFarEnd) {
    // A peer id or a group is kept as the name of the far end and sets one of the two flags. The
    // other words choose a kind of stream, so they leave the name empty and both flags false.
    const struct {
        const char* peerId;
        const char* farId;
        bool subscriber, group;
    } cases[] = {
        {"0123456789abcdef", "0123456789abcdef", true, false},
        {"g:0101", "g:0101", false, true},
        {"directConnections", "", false, false},
        {"connectToVantor", "", false, false},
        {"LocalPublisher", "", false, false},
    };
    for (const auto& c : cases) {
        nstest::RecordingClient client;
        auto s = Make(&client);
        s->SetPeerInfo(c.peerId);
        EXPECT_EQ(s->peerName.Text(), c.farId) << c.peerId;
        EXPECT_EQ(s->peerSubscriber, c.subscriber) << c.peerId;
        EXPECT_EQ(s->IsGroupStream(), c.group) << c.peerId;
        // No peer flow went yet: no nonces.
        EXPECT_TRUE(s->PeerNonce(true).empty()) << c.peerId;
    }
}

TEST_F(DirectPublishing, ReliabilityGoesToSubscribersThatDidNotSetTheirOwn) {
    publisher->DispatchCommand("publish", {AMFValue::String("live")});
    auto a = Peer(3), b = Peer(4);
    b->videoReliable = true;
    // This flag marks the value as the subscriber's own choice, and a propagation passes over it.
    b->videoReliableSet = true;
    FarEnd(*a, "play", {AMFValue::String("live")});
    FarEnd(*b, "play", {AMFValue::String("live")});
    publisher->videoReliable = false;
    publisher->audioReliable = 0;
    publisher->PropagateReliability(NetStream::kReliableVideo);
    EXPECT_FALSE(a->videoReliable);
    EXPECT_TRUE(b->videoReliable);
    // The publisher's sound setting is already 0, but this call named only video, so a still has
    // its starting value of 2.
    EXPECT_EQ(a->audioReliable, 2) << "only the kinds named";
    publisher->PropagateReliability(NetStream::kReliableAll);
    EXPECT_EQ(a->audioReliable, 0);
    // b set only its video reliability, so the sound setting reaches it like any other subscriber.
    EXPECT_EQ(b->audioReliable, 0);
}

}  // namespace

// A group stream that finds no group to join, or whose join the user refused, is named in an
// error status of its connection, delivered by the connection's next service; a stream that
// went before then is not.
TEST(GroupStreamStatus, AStreamWithoutItsGroupIsNamedInItsConnectionsStatus) {
    struct Log : NetConnection::Client {
        void OnNetStatus(const NetConnection::Status& s) override {
            // Joins the code, the level and the code inside the info object into one string, so a
            // single comparison shows that both codes agree.
            seen.push_back(s.code + "/" + s.level + "/" + s.info.GetString("code"));
            streams.push_back(s.stream);
        }
        std::vector<std::string> seen;
        std::vector<RtmpStreamHandler*> streams;
    };
    // The join is tried at once or left until JoinGroup brings the answer. A group that cannot be
    // joined ends in Failed and a refusal in Rejected; an answer still to come and a far peer,
    // which needs no group, give no status.
    const struct {
        const char* what;
        const char* peerId;
        bool joinNow;
        int answer;  // -1: none comes, 0: no, 1: yes
        const char* status;  // null: none
    } cases[] = {
        {"a group without a group layer", "G:0101", true, -1, "NetStream.Connect.Failed"},
        {"a refused group", "G:0101", false, 0, "NetStream.Connect.Rejected"},
        {"a group allowed later, without a group layer", "G:0101", false, 1, "NetStream.Connect.Failed"},
        {"a group still waiting for the answer", "G:0101", false, -1, nullptr},
        {"a far peer", "0123456789abcdef", true, -1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the connection, which points to it, so it is still there when the
        // connection is destroyed.
        Log log;
        NetConnection connection{nullptr, &log};
        connection.ConnectNull();
        // Connecting reports statuses of its own, which are not part of the case.
        log.seen.clear();
        log.streams.clear();
        nstest::ManualHost host;
        nstest::RecordingClient client;
        NetStream stream(&connection, &host, &client);
        stream.SetPeerInfo(c.peerId, c.joinNow);
        // The value -1 skips the call, which leaves the stream waiting for an answer.
        if (c.answer >= 0) stream.JoinGroup(c.answer == 1);
        EXPECT_TRUE(log.seen.empty()) << "delivered by the service, not at once";
        connection.Service();
        if (!c.status) {
            EXPECT_TRUE(log.seen.empty()) << log.seen[0];
            continue;
        }
        const std::string code = c.status;
        EXPECT_EQ(log.seen, std::vector<std::string>{code + "/error/" + code});
        // The status names the stream by its address, so a client with several streams can tell
        // which one has no group.
        EXPECT_EQ(log.streams, std::vector<RtmpStreamHandler*>{&stream});
        // A second service must add nothing, as the status is used up by its first delivery.
        connection.Service();
        EXPECT_EQ(log.seen.size(), 1u) << "once";
    }
    Log log;
    NetConnection connection{nullptr, &log};
    connection.ConnectNull();
    log.seen.clear();
    {
        nstest::ManualHost host;
        nstest::RecordingClient client;
        NetStream gone(&connection, &host, &client);
        // The stream ends with this scope, before any service has run. A status delivered after
        // that would hand the client a pointer to a stream that is gone.
        gone.SetPeerInfo("G:0101");
    }
    connection.Service();
    EXPECT_TRUE(log.seen.empty()) << "the stream went before the service";
}
