// A movie's sounds through the player core: the process's mixer over SDL's dummy driver,
// and a machine without a sound device, where the movie plays on in silence.
#include <memory>
#include <string>
#include <vector>

#include "core/testing/ScratchFolder.h"
#include "kestrel/media/codecs/SoundDecompressor.h"
#include "kestrel/media/sound/CSoundChannel.h"
#include "kestrel/media/tests/FakeAudioOutputDevices.h"
#include "kestrel/platform/host/SdlSoundOutput.h"
#include "kestrel/player/SettingsDialogManager.h"
#include "kestrel/player/tests/PlayerTestSupport.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/RecordingHost.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace {

using swftest::SwfBuilder;
using swftest::Writer;

class PlayerSoundTest : public PlayerTest {
protected:
    // A second of a 44.1 kHz tone started in frame 0, and two more frames.
    std::unique_ptr<ScriptPlayer> PlayTone(TestPlayer* p) {
        p->SetDisplayHost(&list);
        Writer tone;
        tone.U16(1).U8(0x3E).U32(44100);
        for (int i = 0; i < 44100; ++i) tone.U16(800);
        SwfBuilder b(10);
        b.Tag(stagDefineSound, tone.bytes, true).Tag(stagStartSound, Writer().U16(1).U8(0).bytes).ShowFrame();
        b.ShowFrame().ShowFrame().End();
        auto movie = std::make_unique<ScriptPlayer>(p);
        std::vector<uint8_t> bytes = b.Build();
        movie->PushStreamData(bytes.data(), int32_t(bytes.size()));
        movie->FinishStreamData();
        movie->StreamComplete(true);
        movie->StartMovie();
        movie->AdvanceFrame(1, false);
        movie->AdvanceFrame(1, false);
        return movie;
    }
    SdlSoundOutput* UseOutput(const char* driver) {
        auto* out = new SdlSoundOutput(driver);
        out->Init();
        globals->soundMixer = out;
        return out;
    }
    // The globals get the devices A and B; a player plays a tone and notes in `heard` what it
    // tells its scripts of the output.
    TestPlayer* PlayWithDevices() {
        devices = new FakeAudioOutputDevices;  // the globals own it
        devices->Set({"A", "B"});
        globals->audioDevices = devices;
        TestPlayer* p = MakePlayer();
        p->onAudioOutputChange = [this](const char* reason) { heard.push_back(reason); };
        p->SetRootMovie(&root);
        movie = PlayTone(p);
        return p;
    }
    RecordingHost list;
    FakeAudioOutputDevices* devices = nullptr;
    std::vector<std::string> heard;
    TestMovie root{30};
    std::unique_ptr<ScriptPlayer> movie;
};

}  // namespace

TEST_F(PlayerSoundTest, AMovieSoundPlaysThroughTheProcessMixer) {
    SdlSoundOutput* out = UseOutput("dummy");
    TestPlayer* p = MakePlayer();
    auto movie = PlayTone(p);
    EXPECT_EQ(movie->currentFrame, 2);
    ASSERT_TRUE(out->IsDeviceOpen()) << out->LastError();
    ASSERT_NE(out->channels, nullptr);
    EXPECT_EQ(out->channels->player, static_cast<SoundPlayerLink*>(p));
    EXPECT_TRUE(out->HasPlayerSounds(p));
    // The player's sounds end with it; the output closes cleanly with the globals.
    p->Shutdown();
    EXPECT_EQ(out->channels, nullptr);
    movie.reset();
}

// A player that pauses while its sounds are all the output plays closes the output; resumed, it
// opens it again for them.
TEST_F(PlayerSoundTest, PausingThePlayerClosesTheOutputItAloneUses) {
    SdlSoundOutput* out = UseOutput("dummy");
    TestPlayer* p = MakePlayer();
    auto movie = PlayTone(p);
    ASSERT_TRUE(out->IsDeviceOpen()) << out->LastError();
    p->OnPlayerPaused();
    EXPECT_FALSE(out->IsDeviceOpen());
    EXPECT_TRUE(out->HasPlayerSounds(p));
    p->OnPlayerResumed();
    EXPECT_TRUE(out->IsDeviceOpen()) << out->LastError();
    p->Shutdown();
    movie.reset();
}

TEST_F(PlayerSoundTest, WithoutASoundDeviceTheMoviePlaysOn) {
    SdlSoundOutput* out = UseOutput("no-such-driver");
    TestPlayer* p = MakePlayer();
    auto movie = PlayTone(p);
    EXPECT_EQ(movie->currentFrame, 2);
    EXPECT_FALSE(p->IsHalted());
    EXPECT_FALSE(out->IsDeviceOpen());
    EXPECT_EQ(out->channels, nullptr);
    EXPECT_EQ(out->LastError().rfind("no sound output: ", 0), 0u) << out->LastError();
    movie.reset();
}

namespace {

class EndedSoundRecorder : public SoundCompletionTarget {
public:
    void SoundCompleted() override { ++told; }
    int told = 0;
};

TEST_F(PlayerTest, SoundsThatEndBetweenFramesAreToldBeforeTheNextFrame) {
    TestMovie movie(2.0);  // a frame every 500 ms
    RecordingTimeline* timeline;
    TestPlayer* p = StartedPlayer(movie, timeline);
    p->ServeAt(1000);
    const size_t frames = timeline->advancedAt.size();
    auto recorder = std::make_shared<EndedSoundRecorder>();
    auto* channel = new CSoundChannel(p);
    channel->completionTarget = recorder;
    p->QueueCompletedChannel(channel);  // the queue takes the channel's reference
    p->ServeAt(1100);
    EXPECT_EQ(recorder->told, 1);
    EXPECT_EQ(timeline->advancedAt.size(), frames);  // no frame was due yet
    p->ServeAt(1200);
    EXPECT_EQ(recorder->told, 1);
}

// A sound that ends while the end of another is told (its handler ended it) is told in the
// same service, after the first.
TEST_F(PlayerTest, ASoundEndedWhileAnotherEndIsToldIsToldInTheSamePass) {
    struct Chaining : SoundCompletionTarget {
        void SoundCompleted() override {
            order->push_back(name);
            if (!next) return;
            auto* channel = new CSoundChannel(player);
            channel->completionTarget = next;
            player->QueueCompletedChannel(channel);
        }
        CorePlayer* player = nullptr;
        std::string name;
        std::shared_ptr<SoundCompletionTarget> next;
        std::vector<std::string>* order = nullptr;
    };
    TestMovie movie(2.0);
    RecordingTimeline* timeline;
    TestPlayer* p = StartedPlayer(movie, timeline);
    p->ServeAt(1000);
    std::vector<std::string> order;
    auto second = std::make_shared<Chaining>();
    second->player = p;
    second->name = "second";
    second->order = &order;
    auto first = std::make_shared<Chaining>();
    first->player = p;
    first->name = "first";
    first->order = &order;
    first->next = second;
    auto* channel = new CSoundChannel(p);
    channel->completionTarget = first;
    p->QueueCompletedChannel(channel);
    p->ServeAt(1100);
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
}

// A sound that ended by the time a frame is due is told before that frame's scripts run (the
// timelines finish the frame after the sounds were told).
TEST_F(PlayerTest, SoundsThatEndedAreToldBeforeTheFramesScripts) {
    struct Finishing : RecordingTimeline {
        using RecordingTimeline::RecordingTimeline;
        void AdvanceFrame() override {
            RecordingTimeline::AdvanceFrame();
            if (!ending) return;
            // The sound ends while the frame advances.
            auto* channel = new CSoundChannel(player);
            channel->completionTarget = ending;
            player->QueueCompletedChannel(channel);
        }
        void FinishFrame() override { toldAtFinish.push_back(ending ? ending->told : -1); }
        std::shared_ptr<EndedSoundRecorder> ending;
        std::vector<int> toldAtFinish;
    };
    TestMovie movie(10);
    TestPlayer* p = MakePlayer();
    p->now.store(1000);
    p->SetRootMovie(&movie);
    Finishing timeline(p);
    p->AddTimeline(&timeline);
    p->OnMovieStart();
    timeline.ending = std::make_shared<EndedSoundRecorder>();
    p->ServeAt(1100);
    EXPECT_EQ(timeline.toldAtFinish, std::vector<int>{1});
    p->RemoveTimeline(&timeline);
}

}  // namespace

TEST_F(PlayerSoundTest, DeviceChangesReopenTheOutputAndReachTheScriptsAtADueFrame) {
    SdlSoundOutput* out = UseOutput("dummy");
    int32_t opens = 0;
    out->chooseDevice = [&opens] {
        ++opens;
        return std::string();
    };
    TestPlayer* p = PlayWithDevices();
    ASSERT_TRUE(out->IsDeviceOpen()) << out->LastError();
    EXPECT_EQ(opens, 1);
    // Untracked, a change only marks the list.
    devices->Set({"B"});
    EXPECT_TRUE(p->CheckEnterFrame());
    EXPECT_TRUE(heard.empty());
    // Tracked: the selected device going moves the output to the default at the next frame.
    devices->SetEnabled(true, AudioOutputDeviceManager::kTracking, p);
    EXPECT_EQ(devices->GetSelectedDeviceName(), "B");
    devices->Set({"C"});
    devices->NoteDeviceListChanged();  // as the platform tells of it
    EXPECT_TRUE(p->CheckEnterFrame());
    EXPECT_EQ(heard, std::vector<std::string>{"deviceChange"});
    EXPECT_EQ(devices->GetSelectedDeviceName(), "C");
    EXPECT_TRUE(out->IsDeviceOpen());
    EXPECT_EQ(opens, 2);
    EXPECT_TRUE(p->CheckEnterFrame());
    EXPECT_EQ(heard.size(), 1u);
    out->chooseDevice = nullptr;
    p->Shutdown();
    movie.reset();
}

TEST_F(PlayerSoundTest, FramesReadTheDeviceListOnceAnIntervalUnlessTold) {
    constexpr int32_t kFrameMs = 33;
    constexpr int32_t kFrames = 600;
    constexpr int32_t kInterval = int32_t(AudioOutputDeviceManager::kDeviceCheckInterval);
    UseOutput("dummy");
    TestPlayer* p = PlayWithDevices();
    devices->SetEnabled(true, AudioOutputDeviceManager::kTracking, p);
    // Twenty seconds of frames with nothing changing: one reading an interval, not a frame.
    const int32_t readsBefore = devices->reads;
    for (int32_t i = 0; i < kFrames; ++i) {
        p->now += kFrameMs;
        ASSERT_TRUE(p->CheckEnterFrame());
    }
    const int32_t intervals = kFrames * kFrameMs / kInterval;
    EXPECT_GE(devices->reads - readsBefore, intervals);
    EXPECT_LE(devices->reads - readsBefore, intervals + 1);
    EXPECT_TRUE(heard.empty());
    // Untold (no platform notices), a change is still found within an interval...
    devices->Set({"B"});
    int32_t frames = 0;
    while (heard.empty() && frames < kFrames) {
        p->now += kFrameMs;
        p->CheckEnterFrame();
        ++frames;
    }
    EXPECT_EQ(heard, std::vector<std::string>{"deviceChange"});
    EXPECT_LE(frames * kFrameMs, kInterval + kFrameMs);
    // ...and told, at the next frame.
    devices->Set({"C"});
    devices->NoteDeviceListChanged();
    p->now += kFrameMs;
    EXPECT_TRUE(p->CheckEnterFrame());
    EXPECT_EQ(heard, (std::vector<std::string>{"deviceChange", "deviceChange"}));
    EXPECT_EQ(devices->GetSelectedDeviceName(), "C");
    p->Shutdown();
    movie.reset();
}

// The settings panel's audio output tab lists the machine's devices; the user's choice moves
// the sound as the content's would and the scripts hear "userSelection"; the system's default
// is the first device again.
TEST_F(PlayerSoundTest, TheSettingsPanelsAudioOutputChoiceMovesTheSound) {
    kestrel::testing::ScratchFolder settings;
    globals->settingsFolder = settings.path();
    TestPlayer* p = PlayWithDevices();
    SettingsDialogManager* m = p->SettingsDialogs();
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(m->devices.audioOutputs && m->devices.chooseAudioOutput);
    SettingsPanelState state;
    m->devices.audioOutputs(state);
    EXPECT_EQ(state.audioOutputNames, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(state.audioOutputIds, (std::vector<std::string>{"uid-A", "uid-B"}));
    EXPECT_EQ(state.audioOutput, "") << "untracked: the system's default";
    m->devices.chooseAudioOutput("uid-B");
    EXPECT_EQ(devices->GetSelectedDeviceName(), "B");
    EXPECT_EQ(heard, std::vector<std::string>{"userSelection"});
    m->devices.audioOutputs(state);
    EXPECT_EQ(state.audioOutput, "uid-B");
    m->devices.chooseAudioOutput("");
    EXPECT_EQ(devices->GetSelectedDeviceName(), "A");
    EXPECT_EQ(heard, (std::vector<std::string>{"userSelection", "userSelection"}));
    p->Shutdown();
    movie.reset();
}

// A player whose movies played no sound yet still made no selection: its reset makes it, on the
// device the content asked for, so that the next movie's first sound plays there.
TEST_F(PlayerSoundTest, AResetSelectsTheOutputDeviceForThePlayer) {
    devices = new FakeAudioOutputDevices;  // the globals own it
    devices->Set({"A", "B"});
    globals->audioDevices = devices;
    devices->SetRequestedDevice("uid-B");
    TestPlayer* p = MakePlayer();
    EXPECT_NE(devices->GetSelectedDeviceUID(), std::optional<std::string>("uid-B"));
    p->ResetPlayer(false);
    EXPECT_EQ(devices->GetSelectedDeviceUID(), std::optional<std::string>("uid-B"));
    p->Shutdown();
}

namespace {

// A platform with a decoder of its own for A-law; every other codec is left to the player.
class OwnAlawPlatform : public TestPlayer {
public:
    using TestPlayer::TestPlayer;
    SoundDecompressor* CreatePlatformSoundDecoder(int32_t codec) override {
        asked.push_back(codec);
        if (codec != SoundDecompressor::kCodecAlaw) return nullptr;
        made = new SoundDecompressor(this);
        return made;
    }
    std::vector<int32_t> asked;
    SoundDecompressor* made = nullptr;
};

}  // namespace

// The platform is asked first for every codec; where it has nothing the built-in decoder, owned
// by the player, serves, and a codec nobody decodes gives none.
TEST_F(PlayerTest, ThePlatformsSoundDecoderComesBeforeTheBuiltInOnes) {
    auto platform = std::make_unique<OwnAlawPlatform>(globals.get(), gc.get());
    std::unique_ptr<SoundDecompressor> alaw(platform->CreateSoundDecoder(SoundDecompressor::kCodecAlaw));
    EXPECT_EQ(alaw.get(), platform->made);
    std::unique_ptr<SoundDecompressor> mulaw(platform->CreateSoundDecoder(SoundDecompressor::kCodecMulaw));
    ASSERT_NE(mulaw, nullptr);
    EXPECT_NE(mulaw.get(), platform->made);
    EXPECT_EQ(mulaw->owner, platform.get());
    EXPECT_EQ(platform->CreateSoundDecoder(0x90), nullptr);
    EXPECT_EQ(platform->asked, (std::vector<int32_t>{SoundDecompressor::kCodecAlaw, SoundDecompressor::kCodecMulaw, 0x90}));

    // The player of this platform has none of its own.
    TestPlayer* plain = MakePlayer();
    std::unique_ptr<SoundDecompressor> builtin(plain->CreateSoundDecoder(SoundDecompressor::kCodecAlaw));
    ASSERT_NE(builtin, nullptr);
    EXPECT_EQ(builtin->owner, plain);
}
