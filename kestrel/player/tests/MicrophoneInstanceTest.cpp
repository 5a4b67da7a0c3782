// A microphone instance's consumers: capture runs by the count of its streams and sinks, each
// packet reaches every one of them once, privacy answers and settings reach the instances they
// name, and streams or instances that go while the capture thread delivers lose nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "core/tests/CoreHeapFixture.h"
#include "kestrel/media/microphone/AudioCaptureDevice.h"
#include "kestrel/media/microphone/CoreMicrophone.h"
#include "kestrel/media/microphone/MicrophoneDeviceList.h"
#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/tests/NetStreamTestSupport.h"
#include "kestrel/net/rtmp/NetConnection.h"
#include "kestrel/net/rtmp/RtmpMessage.h"
#include "kestrel/net/security/SecurityContext.h"
#include "kestrel/net/security/SecurityContextTable.h"
#include "kestrel/player/MicrophoneInstanceManager.h"

namespace {

using namespace std::chrono_literals;

// Hears loud sound: one buffer per Read, a few milliseconds apart, while the budget lasts
// (below 0: for ever).
class LoudDevice final : public AudioCaptureDevice {
public:
    LoudDevice(CoreMicrophone* owner, std::atomic<int>* budget) : AudioCaptureDevice(owner), budget_(budget) {}
    bool Read(int16_t* buffer, bool* gotData, bool*) override
    {
        std::this_thread::sleep_for(2ms);
        *gotData = false;
        if (Owner()->StopRequested())
            return false;
        if (budget_->load() == 0)
            return true;
        if (budget_->load() > 0)
            --*budget_;
        std::fill(buffer, buffer + Owner()->Format().sampleCount, int16_t(8000));
        *gotData = true;
        return true;
    }
    bool Open(uint32_t) override { return true; }
    void Close() override {}

private:
    std::atomic<int>* budget_;
};

struct LoudMicrophones final : MicrophoneEnumerator {
    std::vector<std::string> names{"Built-in", "Headset"};
    int32_t Count() override { return int32_t(names.size()); }
    std::string Name(int32_t i) override { return i >= 0 && i < Count() ? names[size_t(i)] : std::string(); }
    std::unique_ptr<AudioCaptureDevice> Open(CoreMicrophone& m) override { return std::make_unique<LoudDevice>(&m, &budget); }
    std::atomic<int> budget{-1};
};

// A local playback that counts what it is handed.
struct CountingSink final : MicrophoneSink {
    std::atomic<int> packets{0};
    std::atomic<int> ends{0};  // empty messages: the end of a talk spurt
    // Set while the capture thread delivers: guarded, so that a call never meets a half-made one.
    void OnPacket(std::function<void()> f)
    {
        std::lock_guard<std::mutex> hold(lock);
        onPacket = std::move(f);
    }
    void PlayMicrophonePacket(RtmpMessage* m) override
    {
        if (m->DataSize() == 0)
            ++ends;
        ++packets;
        delete m;
        std::lock_guard<std::mutex> hold(lock);
        if (onPacket)
            onPacket();
    }

private:
    std::mutex lock;
    std::function<void()> onPacket;
};

// A stream of a connection that hears nothing, publishing.
struct Publisher {
    nstest::SilentConnectionClient status;
    NetConnection connection{nullptr, &status};
    nstest::ManualHost host;
    nstest::RecordingClient client;
    std::unique_ptr<NetStream> stream;
    Publisher()
    {
        stream = std::make_unique<NetStream>(&connection, &host, &client);
        stream->mode = NetStream::kPublishing;
    }
};

struct Rig {
    LoudMicrophones devices;
    MicrophoneDeviceList list{&devices};
    MicrophoneInstanceManager microphones;
    // The code refused the microphone (none: any).
    std::set<const SecurityContext*> refused;
    bool refuseAll = false;
    int32_t gain = 50;
    bool echo = false;
    int prompts = 0;
    Rig()
    {
        MicrophoneServices s;
        s.devices = &list;
        s.enumerator = &devices;
        s.captureDenied = [this](bool prompt, const SecurityContext* asker) {
            prompts += prompt ? 1 : 0;
            return refuseAll || refused.count(asker) > 0;
        };
        s.gainSetting = [this] { return gain; };
        s.echoSetting = [this] { return echo; };
        microphones.SetServices(s);
    }
    // The instance of the index for the code of `owner` (one of its own).
    std::shared_ptr<MicrophoneInstance> Get(int32_t index, std::shared_ptr<const SecurityContext> owner = nullptr)
    {
        const SecurityContext* caller = owner.get();
        return microphones.Get(index, std::move(owner), [caller](const MicrophoneInstance& i) { return i.Owner() == caller; });
    }
};

// Waits until the condition holds (a capture thread's work is seen on the test's thread).
bool Eventually(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The capture runs while the instance has any stream or sink and stops when the last goes,
// whichever order they come and go in; the count says 1 for one and 2 for more of each kind.
TEST(MicrophoneInstance, CaptureRunsWhileAnyStreamOrSinkIsAttached)
{
    CoreHeapScope heap;
    struct Case {
        const char* name;
        int streams, sinks;
        int32_t count;
    };
    const Case cases[] = {
        {"nothing", 0, 0, 0},     {"one stream", 1, 0, 1},         {"three streams", 3, 0, 2},
        {"one sink", 0, 1, 1},    {"a stream and a sink", 1, 1, 2}, {"two of each", 2, 2, 4},
    };
    for (const Case& c : cases) {
        Rig rig;
        std::shared_ptr<MicrophoneInstance> i = rig.Get(0);
        ASSERT_NE(i, nullptr);
        CoreMicrophone* mic = i->Microphone();
        std::vector<std::unique_ptr<Publisher>> streams;
        std::vector<std::unique_ptr<CountingSink>> sinks;
        for (int k = 0; k < c.streams; ++k) {
            streams.push_back(std::make_unique<Publisher>());
            i->AddStream(streams.back()->stream.get());
            EXPECT_EQ(streams.back()->stream->AudioSource(), i.get()) << c.name;
        }
        for (int k = 0; k < c.sinks; ++k) {
            sinks.push_back(std::make_unique<CountingSink>());
            i->AddSink(sinks.back().get());
        }
        EXPECT_EQ(i->ConsumerCount(), c.count) << c.name;
        EXPECT_EQ(mic->Capturing(), c.count > 0) << c.name;
        // They go one by one, streams by their own end or by a detach, sinks by removal; the
        // capture runs until the last.
        while (!streams.empty() || !sinks.empty()) {
            if (!sinks.empty()) {
                i->RemoveSink(sinks.back().get());
                sinks.pop_back();
            } else if (streams.size() % 2 == 0) {
                streams.back()->stream->AttachAudioSource(nullptr);
                EXPECT_FALSE(i->Publishes(streams.back()->stream.get())) << c.name;
                streams.pop_back();
            } else {
                streams.pop_back();
            }
            EXPECT_EQ(mic->Capturing(), !streams.empty() || !sinks.empty()) << c.name;
        }
        EXPECT_EQ(i->ConsumerCount(), 0) << c.name;
    }
}

// Each packet of the microphone reaches every stream and every sink of the instance once: the
// streams' waiting packets and the sinks' counts keep step, and a second instance on the same
// microphone gets its own copies.
TEST(MicrophoneInstance, APacketReachesEveryStreamAndSinkOnce)
{
    CoreHeapScope heap;
    Rig rig;
    rig.devices.budget = 0;
    int otherCode = 0;
    SecurityConfiguration config;
    SecurityPlayerState state;
    SecurityContextTable table;
    table.Init(&config, &state);
    UrlResolution where;
    where.Set("http://b.example/other.swf");
    std::shared_ptr<SecurityContext> other = table.CreateContext(where, 10, false, SecurityContextTable::kLoadNormal, &otherCode);
    std::shared_ptr<MicrophoneInstance> a = rig.Get(0);
    std::shared_ptr<MicrophoneInstance> b = rig.Get(0, other);
    ASSERT_NE(a, b);
    ASSERT_EQ(a->Microphone(), b->Microphone());
    Publisher s1, s2;
    CountingSink k1, k2, kb;
    a->AddStream(s1.stream.get());
    a->AddStream(s2.stream.get());
    a->AddSink(&k1);
    a->AddSink(&k2);
    b->AddSink(&kb);
    rig.devices.budget = 12;
    ASSERT_TRUE(Eventually([&] { return rig.devices.budget == 0 && kb.packets >= 12 && k2.packets >= 12; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(k1.packets.load(), 12);
    EXPECT_EQ(k2.packets.load(), 12);
    EXPECT_EQ(kb.packets.load(), 12);
    EXPECT_EQ(s1.stream->TakeSourceAudio().size(), 12u);
    EXPECT_EQ(s2.stream->TakeSourceAudio().size(), 12u);
}

// A privacy answer for some code reaches every instance of that code: their sides hear it and
// their streams get nothing more; the other code's instance goes on.
TEST(MicrophoneInstance, APrivacyChangeMutesTheInstancesOfTheCodeItNames)
{
    CoreHeapScope heap;
    struct StatusSide final : MicrophoneInstance::Side {
        std::vector<bool> told;
        void TellStatus(bool muted) override { told.push_back(muted); }
    };
    Rig rig;
    SecurityConfiguration config;
    SecurityPlayerState state;
    SecurityContextTable table;
    table.Init(&config, &state);
    UrlResolution aWhere, bWhere;
    aWhere.Set("http://a.example/a.swf");
    bWhere.Set("http://b.example/b.swf");
    int aMovie = 0, bMovie = 0;
    std::shared_ptr<SecurityContext> aCode = table.CreateContext(aWhere, 10, false, SecurityContextTable::kLoadNormal, &aMovie);
    std::shared_ptr<SecurityContext> bCode = table.CreateContext(bWhere, 10, false, SecurityContextTable::kLoadNormal, &bMovie);
    std::shared_ptr<MicrophoneInstance> a0 = rig.Get(0, aCode), a1 = rig.Get(1, aCode), b0 = rig.Get(0, bCode);
    std::vector<StatusSide*> sides;
    for (const auto& i : {a0, a1, b0}) {
        auto side = std::make_unique<StatusSide>();
        sides.push_back(side.get());
        i->SetSide(MicrophoneInstance::kActionScript12, std::move(side));
    }
    Publisher pa0, pa1, pb0;
    a0->AddStream(pa0.stream.get());
    a1->AddStream(pa1.stream.get());
    b0->AddStream(pb0.stream.get());
    EXPECT_GE(rig.prompts, 3) << "each stream's code is asked as it takes the microphone";
    for (Publisher* p : {&pa0, &pa1, &pb0})
        ASSERT_TRUE(Eventually([&] { return !p->stream->TakeSourceAudio().empty(); }));

    rig.refused.insert(aCode.get());
    rig.microphones.SetKeepSending(true);
    EXPECT_TRUE(a0->KeepSending());
    rig.microphones.NotifyPrivacyChange(aCode.get());
    rig.microphones.SetKeepSending(false);
    EXPECT_TRUE(sides[0]->told.empty()) << "script hears it at the frame's service";
    rig.microphones.Service();
    // A delivery under way as the answer came ends.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(sides[0]->told, std::vector<bool>{true});
    EXPECT_EQ(sides[1]->told, std::vector<bool>{true});
    EXPECT_TRUE(sides[2]->told.empty()) << "the other code's instance is not told";
    EXPECT_EQ(a0->ConsumerCount(), 0);
    EXPECT_FALSE(a1->Microphone()->Capturing()) << "nobody else takes the headset's sound";
    pa0.stream->TakeSourceAudio();
    pa1.stream->TakeSourceAudio();
    pb0.stream->TakeSourceAudio();
    // Each look takes what came: the count adds up over the looks.
    size_t heard = 0;
    ASSERT_TRUE(Eventually([&] { return (heard += pb0.stream->TakeSourceAudio().size()) >= 3; }));
    EXPECT_TRUE(pa0.stream->TakeSourceAudio().empty()) << "a muted stream gets nothing more";
    EXPECT_TRUE(pa1.stream->TakeSourceAudio().empty());

    // The answer back: the instances capture again.
    rig.refused.clear();
    rig.microphones.NotifyPrivacyChange(nullptr);
    rig.microphones.Service();
    EXPECT_EQ(sides[0]->told, (std::vector<bool>{true, false}));
    EXPECT_EQ(sides[2]->told, std::vector<bool>{false});
    EXPECT_TRUE(a1->Microphone()->Capturing());
}

// The settings reach only the instance's own microphone, and an echo suppression a script
// chose stays.
TEST(MicrophoneInstance, ReapplySettingsChangesOnlyItsInstancesDevice)
{
    CoreHeapScope heap;
    Rig rig;
    std::shared_ptr<MicrophoneInstance> first = rig.Get(0), second = rig.Get(1);
    CoreMicrophone* a = first->Microphone();
    CoreMicrophone* b = second->Microphone();
    b->SetUseEchoSuppression(false, true);
    rig.gain = 80;
    rig.echo = true;
    rig.microphones.ReapplySettings(*first);
    EXPECT_EQ(a->Gain(), 80);
    EXPECT_TRUE(a->UseEchoSuppression());
    EXPECT_EQ(b->Gain(), 50) << "the other device keeps its gain";
    EXPECT_FALSE(b->UseEchoSuppression());
    rig.microphones.ReapplySettings(*second);
    EXPECT_EQ(b->Gain(), 80);
    EXPECT_FALSE(b->UseEchoSuppression()) << "the script's own choice stays";
}

// Streams that go, and instances disposed, while the capture thread delivers: nothing is
// touched once gone, what was delivered stays, and the count never goes below 0.
TEST(MicrophoneInstance, StreamsAndInstancesThatGoDuringADeliveryLoseNothing)
{
    CoreHeapScope heap;
    Rig rig;
    std::shared_ptr<MicrophoneInstance> i = rig.Get(0);
    CountingSink keeper;
    i->AddSink(&keeper);
    for (int round = 0; round < 20; ++round) {
        auto p = std::make_unique<Publisher>();
        i->AddStream(p->stream.get());
        const int before = keeper.packets;
        ASSERT_TRUE(Eventually([&] { return keeper.packets > before + 1; }));
        // The stream goes while packets come: its destructor leaves the instance first.
        p.reset();
        EXPECT_EQ(i->ConsumerCount(), 1);
    }
    // A sink removed from within a delivery of another sink's packet: the delivery goes on.
    CountingSink second;
    std::atomic<bool> removing{false}, started{false};
    std::thread remover;
    keeper.OnPacket([&] {
        if (!removing.exchange(true)) {
            remover = std::thread([&] { i->RemoveSink(&second); });
            // Told only once the thread is in place: joined before, it would not be joinable.
            started = true;
        }
    });
    i->AddSink(&second);
    ASSERT_TRUE(Eventually([&] { return started.load(); }));
    remover.join();
    keeper.OnPacket(nullptr);
    EXPECT_EQ(i->SinkCount(), 1u);

    // Disposed with a publishing stream: the stream keeps what came and lets the instance go.
    Publisher last;
    i->AddStream(last.stream.get());
    ASSERT_TRUE(Eventually([&] { return keeper.packets > 3; }));
    i->Dispose();
    EXPECT_EQ(last.stream->AudioSource(), nullptr);
    EXPECT_FALSE(rig.list.Find(0)->Capturing());
    EXPECT_EQ(i->ConsumerCount(), 0);
    const int after = keeper.packets;
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(keeper.packets.load(), after) << "a disposed instance hands out nothing";
    i->RemoveSink(&keeper);
    i->RemoveStream(last.stream.get());
    EXPECT_EQ(i->ConsumerCount(), 0);
}

// A microphone whose users are disposed (another microphone took the duplex kit's input)
// ends each stream's talk spurt with one empty message, the last the stream gets; a
// packet the capture thread sends past it is dropped. The instance is disposed at once; the
// next service lets the stream and the instance go and stops the capture.
TEST(MicrophoneInstance, ADisposedMicrophoneEndsTheStreamsTalkSpurt)
{
    CoreHeapScope heap;
    Rig rig;
    std::shared_ptr<MicrophoneInstance> i = rig.Get(0);
    Publisher p;
    i->AddStream(p.stream.get());
    CoreMicrophone* mic = i->Microphone();
    ASSERT_TRUE(Eventually([&] { return !p.stream->TakeSourceAudio().empty(); }));
    mic->DisposeUsers();
    EXPECT_TRUE(i->Disposed()) << "at once, though its streams go at the service";
    EXPECT_EQ(i->Microphone(), nullptr);
    // A packet the capture thread sent on past the end.
    if (RtmpMessage* late = RtmpMessage::Create(4)) {
        const uint8_t bytes[4] = {1, 2, 3, 4};
        late->Append(bytes, 4);
        i->DeliverPacket(late, 1);
    }
    std::this_thread::sleep_for(20ms);
    const std::vector<std::unique_ptr<RtmpMessage>> last = p.stream->TakeSourceAudio();
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(last.back()->Type(), 8);
    EXPECT_EQ(last.back()->DataSize(), 0u) << "the end of the talk spurt";
    rig.microphones.Service();
    EXPECT_TRUE(i->Disposed());
    EXPECT_EQ(p.stream->AudioSource(), nullptr);
    EXPECT_FALSE(mic->Capturing());
    EXPECT_TRUE(rig.microphones.Instances().empty());
}

// A switch between plain and enhanced capture disposes the instances of every player of the
// process once: each publishing stream gets one empty message, the last it gets, and the next
// service of each player lets its instance and the stream go. A switch back finds nothing
// more to dispose.
TEST(MicrophoneInstance, ASwitchOfTheCaptureModeDisposesEveryPlayersInstancesOnce)
{
    CoreHeapScope heap;
    Rig rig;
    MicrophoneInstanceManager other;
    MicrophoneServices s = rig.microphones.Services();
    other.SetServices(s);
    std::shared_ptr<MicrophoneInstance> mine = rig.Get(0);
    std::shared_ptr<MicrophoneInstance> theirs = other.Get(0, nullptr, nullptr);
    ASSERT_NE(mine, nullptr);
    ASSERT_NE(theirs, nullptr);
    Publisher p, q;
    mine->AddStream(p.stream.get());
    theirs->AddStream(q.stream.get());
    CoreMicrophone* mic = mine->Microphone();
    ASSERT_EQ(theirs->Microphone(), mic);
    ASSERT_TRUE(Eventually([&] { return !p.stream->TakeSourceAudio().empty() && !q.stream->TakeSourceAudio().empty(); }));

    ASSERT_TRUE(rig.list.Enhanced().SetEnhancedMode(true));
    EXPECT_TRUE(mine->Disposed());
    EXPECT_TRUE(theirs->Disposed());
    std::this_thread::sleep_for(20ms);
    for (Publisher* each : {&p, &q}) {
        const std::vector<std::unique_ptr<RtmpMessage>> got = each->stream->TakeSourceAudio();
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const auto& m) { return m->DataSize() == 0; }), 1);
        EXPECT_EQ(got.back()->DataSize(), 0u) << "the end of the talk spurt comes last";
        EXPECT_EQ(got.back()->Type(), 8);
    }
    rig.microphones.Service();
    other.Service();
    EXPECT_EQ(p.stream->AudioSource(), nullptr);
    EXPECT_EQ(q.stream->AudioSource(), nullptr);
    EXPECT_TRUE(rig.microphones.Instances().empty());
    EXPECT_TRUE(other.Instances().empty());
    EXPECT_FALSE(mic->Capturing());

    ASSERT_TRUE(rig.list.Enhanced().SetEnhancedMode(false));
    EXPECT_TRUE(p.stream->TakeSourceAudio().empty());
    EXPECT_TRUE(q.stream->TakeSourceAudio().empty());
}

// An instance made for the default microphone moves to the one the user chose with its
// streams: the old device stops (nobody else uses it) and the stream gets the new one's
// packets.
TEST(MicrophoneInstance, TheDefaultInstancesStreamsMoveToTheChosenMicrophone)
{
    CoreHeapScope heap;
    Rig rig;
    std::shared_ptr<MicrophoneInstance> i = rig.Get(-1);
    Publisher p;
    i->AddStream(p.stream.get());
    CoreMicrophone* a = i->Microphone();
    ASSERT_TRUE(Eventually([&] { return !p.stream->TakeSourceAudio().empty(); }));
    CoreMicrophone* b = rig.list.GetOrCreate(1, 50, false);
    rig.microphones.FollowDefault(b);
    EXPECT_EQ(i->Microphone(), b);
    EXPECT_FALSE(a->Capturing());
    EXPECT_TRUE(b->Capturing());
    EXPECT_EQ(p.stream->AudioSource(), i.get());
    p.stream->TakeSourceAudio();
    ASSERT_TRUE(Eventually([&] { return !p.stream->TakeSourceAudio().empty(); }));
}

// One service pass a frame, whichever script machine asks first: the others' calls do nothing
// until it lets go.
TEST(MicrophoneInstance, TheFirstMachineToAskServesTheFrame)
{
    CoreHeapScope heap;
    struct ActivitySide final : MicrophoneInstance::Side {
        int passes = 0;
        void Service(MicrophoneInstance&) override { ++passes; }
    };
    Rig rig;
    std::shared_ptr<MicrophoneInstance> i = rig.Get(0);
    auto side = std::make_unique<ActivitySide>();
    ActivitySide* seen = side.get();
    i->SetSide(MicrophoneInstance::kActionScript3, std::move(side));
    const int avm1 = 0, as3 = 0;
    rig.microphones.ServiceFrame(&as3);
    rig.microphones.ServiceFrame(&avm1);
    EXPECT_EQ(seen->passes, 1);
    rig.microphones.ReleaseDriver(&as3);
    rig.microphones.ServiceFrame(&avm1);
    rig.microphones.ServiceFrame(&as3);
    EXPECT_EQ(seen->passes, 2);
}

} // namespace
