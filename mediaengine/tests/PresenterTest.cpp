// The presenter between a streamer of the test's and an output of the test's: it waits for its
// buffer, plays what is due in each track's order, ends, pauses, and drops what a seek made
// void. Times far apart keep the cases free of the clock: a sample at 0 is due at once, one at
// 100 s never within a case.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "mediaengine/decode/AacCodecKit.h"
#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/EngineStatus.h"
#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/engine/NetworkingParams.h"
#include "mediaengine/engine/VideoBuffer.h"
#include "mediaengine/kernel/Kernel.h"
#include "mediaengine/manifests/Metadata.h"
#include "mediaengine/decode/SoftwareVideoFrame.h"
#include "mediaengine/presenter/FramePool.h"
#include "mediaengine/presenter/PCMAudioSink.h"
#include "mediaengine/presenter/Presenter.h"
#include "mediaengine/presenter/PresenterPcmPull.h"
#include "mediaengine/streaming/CueTag.h"
#include "mediaengine/streaming/PresenterSink.h"
#include "mediaengine/tests/MediaFixtures.h"
#include "mediaengine/tests/ScratchDir.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

constexpr int64_t kMs = 1000000;
constexpr int64_t kFar = 100000 * kMs;

class FakeSource : public StreamSource {
public:
    int32_t SetPlayState(int32_t state) override {
        states.push_back(state);
        return 0;
    }
    int32_t SeekToVirtualTime(int64_t time, bool toKeyFrame) override {
        seeks.push_back(time);
        keyFrame = toKeyFrame;
        return 0;
    }
    void SetBufferTime(int32_t) override {}
    void SetPlaybackRate(float) override {}
    int32_t GetMediaInfo(StreamMediaInfo*) override { return 0; }
    bool HasKeys() override { return false; }
    void OnVideoDimensions(int64_t, int32_t, int32_t) override {}
    void NoteProfilePlaying(int64_t, BitrateProfile*) override {}
    void SuspendDownloads() override { ++suspends; }
    void ResumeDownloads() override { ++resumes; }
    int suspends = 0;
    int resumes = 0;
    bool CheckTrickPlay(float) override { return trickAllowed; }
    int32_t StartTrickPlay(int64_t position, float rate) override {
        trickStarts.push_back({position, rate});
        return kSuccess;
    }
    int64_t EndTrickPlay(int32_t kind, bool) override {
        trickEnds.push_back(kind);
        return resumeAt;
    }
    std::vector<int32_t> states;
    std::vector<int64_t> seeks;
    bool keyFrame = false;
    bool trickAllowed = true;
    std::vector<std::pair<int64_t, float>> trickStarts;
    std::vector<int32_t> trickEnds;
    int64_t resumeAt = 0;
};

class FakeOutput : public PresenterOutput {
public:
    void PresentSample(MediaSample* s) override { shown.push_back(std::to_string(s->sampleType) + "@" + std::to_string(s->time / kMs)); }
    void Flush() override { ++flushes; }
    void Pause(bool paused) override { pauses.push_back(paused); }
    void SetPlaybackRate(float rate) override { rates.push_back(rate); }
    bool HeardTime(int64_t* ns) override {
        if (hearing) *ns = heardNs;
        return hearing;
    }
    bool hearing = false;
    int64_t heardNs = 0;
    std::vector<std::string> shown;
    std::vector<float> rates;
    int flushes = 0;
    std::vector<bool> pauses;
};

class FakeEvents : public PresenterEvents {
public:
    void OnBufferState(int32_t level) override { log.push_back("buffer " + std::to_string(level)); }
    void OnPlayState(int32_t state) override { log.push_back("state " + std::to_string(state)); }
    void OnError(int32_t code, bool isError) override {
        log.push_back((isError ? "error " : "warning ") + std::to_string(code));
    }
    void OnDecoderInfo(uint8_t, uint8_t hw, uint8_t render) override {
        log.push_back("decoder " + std::to_string(hw) + " " + std::to_string(render));
    }
    void OnDimensionChange(int32_t w, int32_t h) override {
        log.push_back("size " + std::to_string(w) + "x" + std::to_string(h));
    }
    void OnSeekOrStepComplete(bool isStep, int32_t result) override {
        log.push_back((isStep ? "step " : "seek ") + std::to_string(result));
    }
    void OnMediaData(MediaSample* s) override { log.push_back("data " + std::to_string(s->size)); }
    void OnDictionaryData(Metadata* d, int64_t t) override {
        UTF8String value;
        d->ValueOf(UTF8String("ID"), &value);
        log.push_back("dictionary " + std::string(value.c_str()) + " @" + std::to_string(t / kMs));
    }
    void OnStreamSwitch(int64_t t, int32_t type, int32_t bitrate, const char* description, int32_t userData) override {
        log.push_back("switch " + std::to_string(type) + " " + std::to_string(bitrate) + " " +
                      (description ? description : "-") + " " + std::to_string(userData) + " @" + std::to_string(t / kMs));
    }
    void OnPauseAtPeriodEnd(int32_t userData) override { log.push_back("pause at end " + std::to_string(userData)); }
    void OnTrickPlayEnded(int32_t result) override { log.push_back("trick ended " + std::to_string(result)); }
    bool Logged(const std::string& line) const { return std::find(log.begin(), log.end(), line) != log.end(); }
    std::vector<std::string> log;
};

class PresenterCase : public ::testing::Test {
protected:
    void SetUp() override {
        engine = Engine::Get();
        presenter = static_cast<Presenter*>(engine->CreateComponent(kPresenter));
        ASSERT_NE(presenter, nullptr);
        presenter->AttachSource(&source);
        presenter->SetOutput(&output);
        presenter->AddEventListener(&events);
    }
    void TearDown() override {
        engine->DestroyComponent(presenter);
        engine->Release();
        Kernel::Release();
    }
    void Push(int32_t kind, int32_t type, int64_t time) {
        const uint8_t payload[4] = {0, 0, 0, 1};
        MediaSample* s = CreateMediaSample(engine->GetBufferPool(), kind, type, time, payload, 4);
        s->decodeTime = time;
        presenter->PushSample(s, true);
    }
    IEngine* engine = nullptr;
    Presenter* presenter = nullptr;
    FakeSource source;
    FakeOutput output;
    FakeEvents events;
};

TEST_F(PresenterCase, APlayWaitsForItsBufferThenHandsOutWhatIsDueInEachTracksOrder) {
    Push(kMediaVideo, kSampleAVCConfig, 0);
    Push(kMediaVideo, kSampleKeyFrame, 0);
    Push(kMediaAudio, kSampleAACConfig, 0);
    Push(kMediaAudio, kSampleAudioFrame, 0);
    Push(kMediaAudio, kSampleAudioFrame, 200 * kMs);
    Push(kMediaVideo, kSampleFrame, 500 * kMs);
    EXPECT_EQ(presenter->Play(), kSuccess);
    EXPECT_EQ(source.states, std::vector<int32_t>{2});
    // Half a second held, a second wanted: nothing yet, the buffer fills.
    EXPECT_FALSE(presenter->Present());
    EXPECT_TRUE(output.shown.empty());
    EXPECT_EQ(events.log, std::vector<std::string>{"buffer 2"});
    // Enough held: the sound past the buffer time and as much again fills it; it plays from the
    // first sample, the buffer state told again; sound goes out ahead of the clock.
    Push(kMediaAudio, kSampleAudioFrame, kFar);
    EXPECT_EQ(events.log.back(), "buffer 3");
    Push(kMediaVideo, kSampleFrame, kFar);
    EXPECT_TRUE(presenter->Present());
    EXPECT_EQ(output.shown, (std::vector<std::string>{"9@0", "4@0", "11@0", "2@0", "2@200"}));
    EXPECT_EQ(events.log, (std::vector<std::string>{"buffer 2", "buffer 3", "state 3", "buffer 3", "decoder 0 0"}));
    EXPECT_EQ(presenter->GetFrameTime(), 0);
}

TEST_F(PresenterCase, TheEndOfDataPlaysWhatIsLeftAndEndsTheStream) {
    Push(kMediaVideo, kSampleKeyFrame, 40 * kMs);
    presenter->Play();
    EXPECT_FALSE(presenter->Present());
    presenter->EndOfData(kSuccess);
    EXPECT_TRUE(presenter->Present());
    EXPECT_EQ(output.shown, std::vector<std::string>{"4@40"});
    // The end fills the buffer: nothing more comes.
    EXPECT_EQ(events.log, (std::vector<std::string>{"buffer 2", "state 3", "state 5", "buffer 3", "decoder 0 0"}));
    // A failed end is an error.
    presenter->EndOfData(kNetworkError);
    EXPECT_EQ(events.log.back(), "error " + std::to_string(kNetworkError));
}

// While the output's sound plays the clock is the time being heard: the pictures go by it, and
// the end of the data ends the stream once the sound handed out ahead of the clock is heard.
TEST_F(PresenterCase, TheSoundHeardIsTheClockAndTheStreamEndsOnceItsSoundIsHeard) {
    Push(kMediaVideo, kSampleKeyFrame, 0);
    Push(kMediaAudio, kSampleAudioFrame, 0);
    Push(kMediaVideo, kSampleFrame, 200 * kMs);
    Push(kMediaAudio, kSampleAudioFrame, 300 * kMs);
    presenter->Play();
    presenter->EndOfData(kSuccess);
    EXPECT_TRUE(presenter->Present());
    EXPECT_EQ(output.shown, (std::vector<std::string>{"4@0", "2@0", "2@300"})) << "the sound goes out ahead";
    output.hearing = true;
    output.heardNs = 150 * kMs;
    EXPECT_FALSE(presenter->Present());
    EXPECT_GE(presenter->GetCurrentTime(), 150 * kMs);
    output.heardNs = 250 * kMs;
    EXPECT_TRUE(presenter->Present());
    EXPECT_EQ(output.shown.back(), "5@200");
    EXPECT_EQ(presenter->State(), kPlayPlaying) << "the last sound is not heard yet";
    output.heardNs = 300 * kMs;
    presenter->Present();
    EXPECT_EQ(presenter->State(), kPlayEnded);
    EXPECT_EQ(events.log.back(), "state 5");
}

TEST_F(PresenterCase, APauseStopsTheClockAndThePlayGoesOn) {
    Push(kMediaVideo, kSampleKeyFrame, 0);
    Push(kMediaVideo, kSampleFrame, kFar);
    presenter->Play();
    presenter->Present();
    EXPECT_EQ(presenter->Pause(), kSuccess);
    const int64_t at = presenter->GetCurrentTime();
    EXPECT_EQ(presenter->GetCurrentTime(), at);
    EXPECT_EQ(presenter->State(), kPlayPaused);
    EXPECT_EQ(events.log.back(), "state 4");
    presenter->Play();
    presenter->Present();
    EXPECT_EQ(std::count(events.log.begin(), events.log.end(), "state 3"), 2);
    EXPECT_EQ(presenter->State(), kPlayPlaying);
    EXPECT_EQ(output.pauses, (std::vector<bool>{false, true, false}));
}

// The buffer fills while less than the buffer time is held, and is full once the sound came past
// the buffer time and as much again; each start tells its state again, and a seek finds it anew.
TEST_F(PresenterCase, TheBufferFillsAndIsFullPastTwiceTheBufferTime) {
    presenter->SetBufferTimeMs(1000);
    Push(kMediaAudio, kSampleAudioFrame, 0);
    EXPECT_EQ(events.log, std::vector<std::string>{"buffer 2"});
    Push(kMediaAudio, kSampleAudioFrame, 1500 * kMs);
    Push(kMediaAudio, kSampleAudioFrame, 2000 * kMs);
    EXPECT_EQ(events.log, std::vector<std::string>{"buffer 2"}) << "full before twice the buffer time";
    Push(kMediaAudio, kSampleAudioFrame, 2001 * kMs);
    EXPECT_EQ(events.log, (std::vector<std::string>{"buffer 2", "buffer 3"}));
    presenter->Play();
    presenter->Present();
    EXPECT_EQ(events.log, (std::vector<std::string>{"buffer 2", "buffer 3", "state 3", "buffer 3"}));
    events.log.clear();
    presenter->Seek(-1, 60000 * kMs, 1);
    presenter->OnSeekDone(60000 * kMs, 0);
    Push(kMediaAudio, kSampleAudioFrame, 60000 * kMs);
    EXPECT_EQ(events.log, (std::vector<std::string>{"seek 0", "buffer 2"}));
    // With a buffer time of 0 the buffer is full with the second sample, told with the start.
    presenter->SetBufferTimeMs(0);
    presenter->Seek(-1, 0, 1);
    presenter->OnSeekDone(0, 0);
    events.log.clear();
    Push(kMediaAudio, kSampleAudioFrame, 0);
    Push(kMediaAudio, kSampleAudioFrame, kFar);
    EXPECT_TRUE(events.log.empty()) << ::testing::PrintToString(events.log);
    presenter->Present();
    EXPECT_EQ(events.log, (std::vector<std::string>{"state 3", "buffer 3"}));
}

TEST_F(PresenterCase, ASeekDropsWhatCameBeforeTheStreamerAppliedIt) {
    Push(kMediaVideo, kSampleKeyFrame, 0);
    Push(kMediaVideo, kSampleFrame, kFar);
    presenter->Play();
    presenter->Present();
    // The streamer's own seek at a load's start is no seek of the script's.
    presenter->OnSeekDone(0, 1);
    EXPECT_EQ(std::count(events.log.begin(), events.log.end(), "seek 0"), 0);

    EXPECT_EQ(presenter->Seek(-1, 5000 * kMs, 1), kAsyncOperationInProgress);
    EXPECT_EQ(source.seeks, std::vector<int64_t>{5000 * kMs});
    EXPECT_TRUE(source.keyFrame);
    EXPECT_EQ(output.flushes, 1);
    EXPECT_EQ(presenter->GetCurrentTime(), 5000 * kMs);
    Push(kMediaVideo, kSampleFrame, 40 * kMs);  // of the old position
    presenter->OnSeekDone(5000 * kMs, 1);
    EXPECT_EQ(events.log.back(), "seek 0");
    Push(kMediaVideo, kSampleKeyFrame, 4800 * kMs);
    presenter->EndOfData(kSuccess);
    output.shown.clear();
    presenter->Present();
    EXPECT_EQ(output.shown, std::vector<std::string>{"4@4800"});
    // The live point and a period's own time need the streamer's timeline.
    EXPECT_EQ(presenter->Seek(-2, 0, 0), kUnsupportedOperation);
    EXPECT_EQ(presenter->Seek(-1, -1, 0), kInvalidSeekTime);
}

TEST_F(PresenterCase, TheEndOfThePositionBeforeASeekDoesNotEndTheNewOne) {
    Push(kMediaVideo, kSampleKeyFrame, 0);
    presenter->Play();
    presenter->Present();
    presenter->Seek(-1, 5000 * kMs, 1);
    // The streamer got to the end of what it sent before it applied the seek.
    presenter->EndOfData(kSuccess);
    presenter->OnSeekDone(5000 * kMs, 1);
    Push(kMediaVideo, kSampleKeyFrame, 4800 * kMs);
    Push(kMediaVideo, kSampleFrame, 6500 * kMs);
    output.shown.clear();
    presenter->Present();
    EXPECT_EQ(output.shown, std::vector<std::string>{"4@4800"});
    output.hearing = true;
    output.heardNs = 6500 * kMs;
    presenter->Present();
    EXPECT_EQ(output.shown.back(), "5@6500");
    // Nothing more came and the new position's end was not told: it waits for more.
    EXPECT_EQ(presenter->State(), kPlayBuffering);
    presenter->EndOfData(kSuccess);
    presenter->Present();
    EXPECT_EQ(presenter->State(), kPlayEnded);
}

TEST_F(PresenterCase, ASizeIsToldWhenItChanges) {
    StreamMediaInfo info;
    info.width = 320;
    info.height = 180;
    presenter->SetMediaInfo(info);
    presenter->SetMediaInfo(info);
    info.width = 640;
    info.height = 360;
    presenter->SetMediaInfo(info);
    EXPECT_EQ(events.log, (std::vector<std::string>{"size 320x180", "size 640x360"}));
}

TEST_F(PresenterCase, WithoutAStreamerNothingPlays) {
    presenter->AttachSource(nullptr);
    EXPECT_EQ(presenter->Play(), kInvalidOperation);
    EXPECT_EQ(presenter->Pause(), kInvalidOperation);
    EXPECT_EQ(presenter->Seek(-1, 0, 0), kInvalidOperation);
}

}  // namespace

// Timed data goes to the events as its time comes: a script data message, a cue's tag, a switch
// of profile or period (the data track's only), and a period set to pause at its end pauses.
TEST_F(PresenterCase, TimedDataIsToldWhenItsTimeComesAndAPeriodEndPausesWhereAsked) {
    Push(kMediaVideo, kSampleKeyFrame, 0);
    Push(kMediaData, kSampleScriptData, 0);
    Metadata* tag = new Metadata;
    Metadata::SetValue(tag, UTF8String("ID"), UTF8String("ad1"));
    presenter->PushSample(CueTag::MakeEvent(tag, 0), true);
    tag->Release();
    ProfileChangeRecord r{};
    r.changeKind = 0;
    r.bandwidth = 800000;
    std::strcpy(r.codecs, "avc1.42c01e");
    presenter->PushSample(CreateMediaSample(engine->GetBufferPool(), kMediaData, kSampleProfileSwitch, 0,
                                            reinterpret_cast<const uint8_t*>(&r), int32_t(sizeof r)),
                          true);
    // The audio and video tracks' copies tell nothing more.
    presenter->PushSample(CreateMediaSample(engine->GetBufferPool(), kMediaVideo, kSampleProfileSwitch, 0,
                                            reinterpret_cast<const uint8_t*>(&r), int32_t(sizeof r)),
                          true);
    r.changeKind = 1;
    r.codecs[0] = 0;
    r.periodUserData = 7;
    r.previousFlag = 1;
    r.previousValue = 42;
    presenter->PushSample(CreateMediaSample(engine->GetBufferPool(), kMediaData, kSampleProfileSwitch, 0,
                                            reinterpret_cast<const uint8_t*>(&r), int32_t(sizeof r)),
                          true);
    Push(kMediaVideo, kSampleFrame, kFar);
    presenter->Play();
    EXPECT_TRUE(presenter->Present());
    EXPECT_EQ(events.log, (std::vector<std::string>{"buffer 2", "buffer 3", "state 3", "buffer 3", "data 4", "dictionary ad1 @0",
                                                    "switch 0 800000 avc1.42c01e 0 @0", "switch 1 800000 - 7 @0",
                                                    "pause at end 42", "decoder 0 0", "state 4"}));
    EXPECT_EQ(presenter->State(), kPlayPaused);
}

// A tag of timed metadata is told as a dictionary of its frames marked as ID3 when its time
// comes; a tag that gives no entry is not told.
TEST_F(PresenterCase, TimedMetadataIsToldAsAnID3Dictionary) {
    struct Entries : FakeEvents {
        void OnDictionaryData(Metadata* d, int64_t t) override {
            std::string line = "@" + std::to_string(t / 1000000);
            UTF8String key, value;
            for (int32_t i = 0; d->EntryAt(i, &key, &value); ++i)
                line += " " + std::string(key.c_str()) + "=" + std::string(value.c_str());
            told.push_back(line);
        }
        std::vector<std::string> told;
    } entries;
    presenter->AddEventListener(&entries);
    // ID3v2.4, one text frame TIT2 "Hi" (encoding 3).
    const uint8_t tag[] = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 23, 'T', 'I', 'T', '2', 0, 0, 0, 3, 0, 0, 3, 'H', 'i'};
    const uint8_t empty[] = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 10};
    Push(kMediaVideo, kSampleKeyFrame, 0);
    presenter->PushSample(CreateMediaSample(engine->GetBufferPool(), kMediaData, kSampleTimedMetadata, 0, tag,
                                            int32_t(sizeof tag)),
                          true);
    presenter->PushSample(CreateMediaSample(engine->GetBufferPool(), kMediaData, kSampleTimedMetadata, 0, empty,
                                            int32_t(sizeof empty)),
                          true);
    Push(kMediaVideo, kSampleFrame, kFar);
    presenter->Play();
    presenter->Present();
    EXPECT_EQ(entries.told, std::vector<std::string>{"@0 TIT2=Hi _dictionaryType=ID3"});
}

// The sink's rate reaches the presenter's output, and the clock runs at it from where it was.
TEST_F(PresenterCase, ThePlaySpeedOfTheSinkRunsTheClockAndReachesTheOutput) {
    auto* sink = static_cast<PCMAudioSink*>(engine->CreateComponent(kPCMAudioSink));
    ASSERT_NE(sink, nullptr);
    sink->SetPlaybackRate(0.1f);
    EXPECT_EQ(sink->PlaybackRate(), 0.5f);
    presenter->AttachAudioSinks({sink});
    sink->SetPlaybackRate(4.0f);
    EXPECT_EQ(output.rates, (std::vector<float>{0.5f, 2.0f}));
    EXPECT_EQ(presenter->PlaybackRate(), 2.0f);
    presenter->AttachAudioSinks({});
    sink->SetPlaybackRate(1.0f);
    EXPECT_EQ(presenter->PlaybackRate(), 2.0f) << "a sink let go of no longer sets it";
    engine->DestroyComponent(sink);
}

namespace {

// Trick play: fast forward and rewind go to the streamer at a rate brought within 1 to 128
// either way; slow motion (below 1, at least 0.1) runs the clock slower, ending fast trick play
// first; the streamer's refusal leaves things as they were.
TEST_F(PresenterCase, TrickPlayBringsItsRateWithinBoundsAndAsksTheStreamerForAllButSlowMotion) {
    presenter->Play();
    const struct {
        float asked, played;
        bool fromStreamer;
    } cases[] = {{200, 128, true}, {-0.5f, -1, true}, {-300, -128, true}, {4, 4, true}, {0.05f, 0.1f, false}};
    size_t starts = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        EXPECT_EQ(presenter->SetTrickPlay(c.asked), kSuccess);
        EXPECT_EQ(presenter->GetTrickPlayRate(), c.played);
        if (c.fromStreamer) {
            ASSERT_EQ(source.trickStarts.size(), ++starts);
            EXPECT_EQ(source.trickStarts.back().second, c.played);
        } else {
            EXPECT_EQ(source.trickStarts.size(), starts);
            EXPECT_EQ(source.trickEnds, std::vector<int32_t>{kTrickEndSlowMo}) << "fast trick play went on";
            EXPECT_EQ(output.rates.back(), c.played);
            EXPECT_EQ(presenter->PlaybackRate(), c.played);
        }
    }
    EXPECT_EQ(presenter->SetTrickPlay(0.05f), kSuccess) << "the same rate again";
    source.trickAllowed = false;
    EXPECT_EQ(presenter->SetTrickPlay(8), kUnsupportedOperation);
    EXPECT_EQ(presenter->GetTrickPlayRate(), 0.1f);
    EXPECT_EQ(source.trickStarts.size(), starts);
    // A play ends slow motion at the stream's speed.
    presenter->Play();
    EXPECT_EQ(presenter->GetTrickPlayRate(), 1.0f);
    EXPECT_EQ(presenter->PlaybackRate(), 1.0f);
    EXPECT_TRUE(events.Logged("trick ended 0"));
    EXPECT_EQ(presenter->SetTrickPlay(std::nanf("")), kRangeError);
    presenter->AttachSource(nullptr);
    EXPECT_EQ(presenter->SetTrickPlay(4), kInvalidOperation);
}

// Fast trick play: what the streamer sent before its restart is void; the key frames after it
// play on their own clock, whose time counts from the origin the streamer names at the rate;
// the stream's end ends trick play (told with its code) and the streamer is asked where to go
// on; an error ends it too, pauses, and is told as a warning.
TEST_F(PresenterCase, FastTrickPlayCountsFromItsOriginAndEndsWithTheStream) {
    presenter->SetInitialBufferTimeMs(0);
    presenter->SetBufferTimeMs(0);
    for (const int32_t end : {int32_t(kEof), int32_t(kNetworkError)}) {
        SCOPED_TRACE(end);
        source.trickEnds.clear();
        events.log.clear();
        output.shown.clear();
        presenter->Play();
        ASSERT_EQ(presenter->SetTrickPlay(4), kSuccess);
        Push(kMediaVideo, kSampleKeyFrame, 5000 * kMs);
        presenter->SetTrickPlayOrigin(10000 * kMs);
        presenter->OnSeekDone(0, 4);
        Push(kMediaVideo, kSampleKeyFrame, 0);
        Push(kMediaVideo, kSampleKeyFrame, kFar);
        presenter->Present();
        EXPECT_EQ(output.shown, std::vector<std::string>{"4@0"}) << "a sample from before the restart played";
        const int64_t now = presenter->GetCurrentTime();
        EXPECT_GE(now, 10000 * kMs);
        EXPECT_LT(now, 10000 * kMs + 4 * kFar);
        presenter->EndOfData(end);
        if (end == kEof) {
            // The last key frame is far ahead: the end comes once it played.
            presenter->Present();
            EXPECT_TRUE(source.trickEnds.empty());
            presenter->Flush();
            Push(kMediaVideo, kSampleKeyFrame, 0);
            presenter->EndOfData(end);
        }
        presenter->Present();
        EXPECT_EQ(source.trickEnds, std::vector<int32_t>{end == kEof ? kTrickEndEOS : kTrickEndError});
        EXPECT_EQ(presenter->GetTrickPlayRate(), 1.0f);
        EXPECT_TRUE(events.Logged("trick ended " + std::to_string(end))) << events.log.size();
        EXPECT_EQ(events.Logged("warning 93"), end != kEof);
        EXPECT_EQ(events.Logged("state 4"), end != kEof) << "an error pauses";
        EXPECT_FALSE(events.Logged("error " + std::to_string(end))) << "trick play's end is no error of the stream's";
        presenter->OnSeekDone(0, 4);
    }
}

}  // namespace

// An output that takes pictures: the presenter decodes the stream's H.264 in its own pipeline,
// from pictures of its own allocator, and hands over each picture (ffmpeg's decode of the
// stream, pixel for pixel) when its clock reaches it; sound still goes as samples. The clock
// the output hears stays a little past the last picture it got, so that no picture is late
// however slow the machine. A seek voids what the pipeline held.
class PictureOutput : public FakeOutput {
public:
    bool TakesPictures() override { return true; }
    void PresentPicture(VideoBuffer* picture, int64_t time) override {
        std::vector<uint8_t> planes;
        const PicturePlanes* p = picture->Lock();
        ASSERT_NE(p, nullptr);
        const int32_t w = picture->GetWidth(), h = picture->GetHeight();
        for (int32_t r = 0; r < h; ++r)
            planes.insert(planes.end(), p->y + r * p->lumaStride, p->y + r * p->lumaStride + w);
        for (const uint8_t* c : {p->cb, p->cr})
            for (int32_t r = 0; r < (h + 1) / 2; ++r)
                planes.insert(planes.end(), c + r * p->chromaStride, c + r * p->chromaStride + (w + 1) / 2);
        picture->Unlock();
        pictures.push_back(planes);
        times.push_back(time);
    }
    // Past the middle between the last picture and the next (25 fps), short of the one after.
    bool HeardTime(int64_t* ns) override {
        if (wanted && pictures.size() >= wanted) return FakeOutput::HeardTime(ns);
        *ns = times.empty() ? firstNs : times.back() + kPastMiddleNs;
        return true;
    }
    static constexpr int64_t kPastMiddleNs = 25000000;
    size_t wanted = 0;
    int64_t firstNs = 0;
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<int64_t> times;
};

// ffmpeg's decode of a 96 x 64 stream, picture by picture (none when it could not decode it or
// the decode is not of whole pictures).
std::vector<std::vector<uint8_t>> ReferencePictures(ScratchDir& dir, const std::string& file) {
    const std::string raw = dir.File("reference.yuv");
    if (!Ffmpeg("-nostdin -v error -y -i '" + file + "' -f rawvideo -pix_fmt yuv420p '" + raw + "'")) return {};
    const std::vector<uint8_t> all = ReadFile(raw);
    const size_t frameBytes = 96 * 64 * 3 / 2;
    if (all.size() % frameBytes) return {};
    std::vector<std::vector<uint8_t>> pictures;
    for (size_t at = 0; at + frameBytes <= all.size(); at += frameBytes)
        pictures.emplace_back(all.begin() + ptrdiff_t(at), all.begin() + ptrdiff_t(at + frameBytes));
    return pictures;
}

TEST(PresenterPipeline, ThePresenterDecodesTheVideoAndHandsOverItsPictures) {
    ScratchDir dir;
    const std::string file = dir.File("stream.ts");
    ASSERT_TRUE(
        Ffmpeg("-nostdin -v error -y -f lavfi -i testsrc=size=96x64:rate=25 -f lavfi -i sine=sample_rate=48000 "
               "-t 0.6 -pix_fmt yuv420p -c:v libx264 -preset veryfast -bf 2 -g 8 -c:a aac -f mpegts '" +
               file + "'"));
    const std::vector<std::vector<uint8_t>> reference = ReferencePictures(dir, file);
    const size_t frames = reference.size();
    ASSERT_GE(frames, 14u);

    IEngine* engine = Engine::Get();
    {
        SampleRecorder sink(engine, true);
        ParseFile(engine, kM2TSParser, file, sink);
        auto* presenter = static_cast<Presenter*>(engine->CreateComponent(kPresenter));
        ASSERT_NE(presenter, nullptr);
        FakeSource source;
        PictureOutput output;
        presenter->AttachSource(&source);
        presenter->SetOutput(&output);
        presenter->SetInitialBufferTimeMs(0);
        for (const DeliveredSample& d : sink.samples) {
            MediaSample* s = CreateMediaSample(engine->GetBufferPool(), d.kind, d.type, d.time, d.bytes.data(),
                                               int32_t(d.bytes.size()));
            s->decodeTime = d.decodeTime;
            s->videoCodec = d.videoCodec;
            s->audioCodec = d.audioCodec;
            if (d.kind == kMediaVideo && (output.firstNs == 0 || d.time < output.firstNs)) output.firstNs = d.time;
            presenter->PushSample(s, true);
        }
        output.wanted = frames;
        presenter->EndOfData(kSuccess);
        presenter->Play();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while ((output.pictures.size() < frames || presenter->State() != kPlayEnded) &&
               std::chrono::steady_clock::now() < until) {
            presenter->Present();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_EQ(presenter->State(), kPlayEnded);
        ASSERT_EQ(output.pictures.size(), frames);
        for (size_t i = 0; i < frames; ++i) {
            EXPECT_TRUE(output.pictures[i] == reference[i]) << "picture " << i;
            if (i) EXPECT_LT(output.times[i - 1], output.times[i]);
        }
        // Only the sound went out as samples.
        for (const std::string& shown : output.shown)
            EXPECT_TRUE(shown.rfind("2@", 0) == 0 || shown.rfind("11@", 0) == 0) << shown;
        EXPECT_FALSE(output.shown.empty());
        // A seek voids the pipeline's pictures: none comes out before new samples.
        presenter->Seek(-1, 0, 1);
        output.pictures.clear();
        presenter->Present();
        EXPECT_TRUE(output.pictures.empty());
        presenter->SetOutput(nullptr);
        engine->DestroyComponent(presenter);
    }
    engine->Release();
    Kernel::Release();
}

// The presenter's audio chain, with an output that takes the sound: its pull interface feeds
// the first filter, the filters feed one another and the last the sink. The chain is connected
// once the pipeline has sound, from the presenter's pull interface; new filters while it plays
// disconnect it, chain anew and connect again; a seek lets it go until the sound comes again.
class LoggedNode : public IAudioNode {
public:
    LoggedNode(std::string name, std::vector<std::string>* log) : name(std::move(name)), log_(log) {}
    int32_t Connect(IPCMSource* s, const AudioFormatLayout& f) override {
        log_->push_back(name + " connect " + std::to_string(f.sampleRate) + "/" + std::to_string(f.channels));
        source = s;
        return kOk;
    }
    void Disconnect(IPCMSource*) override {
        log_->push_back(name + " disconnect");
        source = nullptr;
    }
    int32_t SetVolume(IPCMSource*, int32_t v) override {
        log_->push_back(name + " volume " + std::to_string(v));
        return kOk;
    }
    bool SetPlaybackRate(float rate) override {
        rates.push_back(rate);
        return true;
    }
    int64_t GetOutputTime() override { return kNoOutputTime; }
    void SetDownstream(IAudioNode* n) override {
        log_->push_back(name + " to " + (n ? static_cast<LoggedNode*>(n)->name : std::string("none")));
    }
    std::string name;
    IPCMSource* source = nullptr;
    std::vector<float> rates;

private:
    std::vector<std::string>* log_;
};

class SoundOutput : public FakeOutput {
public:
    bool TakesSound() override { return true; }
    void SoundSubmitted(const AudioFormatLayout&) override { ++submitted; }
    void SoundEnded() override { ended = true; }
    int submitted = 0;
    bool ended = false;
};

// A 1 s tone of 48 kHz mono AAC in a transport stream, as its parser delivers it (none when
// ffmpeg could not make it).
std::vector<DeliveredSample> ToneSamples(IEngine* engine, ScratchDir& dir) {
    const std::string file = dir.File("tone.ts");
    if (!Ffmpeg("-nostdin -v error -y -f lavfi -i sine=frequency=1000:sample_rate=48000 -t 1 -c:a aac -ac 1 "
                "-f mpegts '" + file + "'"))
        return {};
    SampleRecorder recorder(engine, true);
    ParseFile(engine, kM2TSParser, file, recorder);
    return recorder.samples;
}

namespace {

// How often the engine was asked for a hardware stream decoder; it has none to give.
std::atomic<int> gHardwareDecoderAsks{0};

EngineComponent* AskedHardwareDecoder(IEngine*, int32_t*) {
    ++gHardwareDecoderAsks;
    return nullptr;
}

}  // namespace

// A new stream asks the engine for the hardware's decoder unless the host declined it; the
// preference is taken either way and the engine's own pipeline decodes.
TEST(PresenterPipeline, ADeclinedHardwareDecoderIsNotAskedForANewStream) {
    ScratchDir dir;
    IEngine* engine = Engine::Get();
    RegisterComponentMaker(kHardwareStreamDecoder, AskedHardwareDecoder);
    {
        const std::vector<DeliveredSample> tone = ToneSamples(engine, dir);
        ASSERT_FALSE(tone.empty());
        for (const bool useHardware : {true, false}) {
            SCOPED_TRACE(useHardware ? "hardware allowed" : "hardware declined");
            gHardwareDecoderAsks = 0;
            auto* presenter = static_cast<Presenter*>(engine->CreateComponent(kPresenter));
            ASSERT_NE(presenter, nullptr);
            FakeSource source;
            SoundOutput output;
            EXPECT_TRUE(presenter->SetUseHardwareDecoder(useHardware));
            presenter->AttachSource(&source);
            presenter->SetOutput(&output);
            presenter->SetInitialBufferTimeMs(0);
            for (const DeliveredSample& d : tone) {
                MediaSample* s = CreateMediaSample(engine->GetBufferPool(), d.kind, d.type, d.time, d.bytes.data(),
                                                   int32_t(d.bytes.size()));
                s->decodeTime = d.decodeTime;
                s->audioCodec = d.audioCodec;
                presenter->PushSample(s, true);
            }
            presenter->EndOfData(kSuccess);
            presenter->Play();
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (output.submitted == 0 && std::chrono::steady_clock::now() < until) {
                presenter->Present();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            EXPECT_GT(output.submitted, 0) << "the engine's pipeline decoded nothing";
            EXPECT_EQ(gHardwareDecoderAsks.load() > 0, useHardware);
            presenter->SetOutput(nullptr);
            engine->DestroyComponent(presenter);
        }
    }
    engine->Release();
    Kernel::Release();
}

TEST(PresenterPipeline, TheSoundGoesThroughTheFiltersToTheSink) {
    ScratchDir dir;
    IEngine* engine = Engine::Get();
    {
        const std::vector<DeliveredSample> tone = ToneSamples(engine, dir);
        ASSERT_FALSE(tone.empty());
        auto* presenter = static_cast<Presenter*>(engine->CreateComponent(kPresenter));
        ASSERT_NE(presenter, nullptr);
        FakeSource source;
        SoundOutput output;
        std::vector<std::string> log;
        LoggedNode sink("sink", &log), f1("f1", &log), f2("f2", &log);
        presenter->AttachSource(&source);
        presenter->SetOutput(&output);
        presenter->SetInitialBufferTimeMs(0);
        presenter->SetAudioSink(&sink);
        presenter->SetAudioFilters({&f1});
        EXPECT_EQ(log, std::vector<std::string>{"f1 to sink"});
        log.clear();
        for (const DeliveredSample& d : tone) {
            MediaSample* s = CreateMediaSample(engine->GetBufferPool(), d.kind, d.type, d.time, d.bytes.data(),
                                               int32_t(d.bytes.size()));
            s->decodeTime = d.decodeTime;
            s->videoCodec = d.videoCodec;
            s->audioCodec = d.audioCodec;
            presenter->PushSample(s, true);
        }
        presenter->EndOfData(kSuccess);
        // The chain connects at the presenter's speed.
        presenter->SetPlaybackRate(1.5f);
        presenter->Play();
        // The chain is connected once the sound went to the pipeline (the AVStream cases hear
        // what comes through it).
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!f1.source && std::chrono::steady_clock::now() < until) {
            presenter->Present();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_NE(f1.source, nullptr) << "the chain was not connected";
        EXPECT_EQ(f1.source, presenter->PcmPull());
        // The engine decodes to 44.1 kHz stereo.
        EXPECT_EQ(log, (std::vector<std::string>{"f1 connect 44100/2", "f1 volume 100"}));
        EXPECT_EQ(f1.rates, std::vector<float>{1.5f});
        EXPECT_GT(output.submitted, 0);
        for (const std::string& shown : output.shown) EXPECT_NE(shown.rfind("2@", 0), 0u) << "sound went as samples";
        log.clear();
        presenter->SetAudioFilters({&f2});
        EXPECT_EQ(log, (std::vector<std::string>{"f1 disconnect", "f1 to none", "f2 to sink", "f2 connect 44100/2",
                                                 "f2 volume 100"}));
        EXPECT_EQ(f2.rates, std::vector<float>{1.5f});
        EXPECT_TRUE(presenter->AudioStarted());
        log.clear();
        presenter->Seek(-1, 0, 0);
        EXPECT_EQ(log, std::vector<std::string>{"f2 disconnect"});
        EXPECT_FALSE(presenter->AudioStarted());
        // A new sink: the chain ends in it.
        log.clear();
        presenter->SetAudioSink(nullptr);
        EXPECT_EQ(log, std::vector<std::string>{"f2 to none"});
        presenter->SetAudioFilters({});
        presenter->SetOutput(nullptr);
        engine->DestroyComponent(presenter);
    }
    engine->Release();
    Kernel::Release();
}

namespace {

// The stream's samples as the parser delivered them, into the presenter; those `take` refuses
// are kept back and returned.
std::vector<DeliveredSample> PushSamples(IEngine* engine, Presenter* presenter, const std::vector<DeliveredSample>& samples,
                                         bool (*take)(const DeliveredSample&) = nullptr) {
    std::vector<DeliveredSample> left;
    for (const DeliveredSample& d : samples) {
        if (take && !take(d)) {
            left.push_back(d);
            continue;
        }
        MediaSample* s = CreateMediaSample(engine->GetBufferPool(), d.kind, d.type, d.time, d.bytes.data(),
                                           int32_t(d.bytes.size()));
        s->decodeTime = d.decodeTime;
        s->videoCodec = d.videoCodec;
        s->audioCodec = d.audioCodec;
        presenter->PushSample(s, true);
    }
    return left;
}

int64_t FirstPictureTime(const std::vector<DeliveredSample>& samples) {
    int64_t first = INT64_MAX;
    for (const DeliveredSample& d : samples)
        if (d.kind == kMediaVideo && (d.type == kSampleKeyFrame || d.type == kSampleFrame)) first = std::min(first, d.time);
    return first;
}

// An output that takes the pictures on any thread and hears a clock of the wall's, as a sound
// device playing steadily would: the presenter's heartbeat hands each picture over as the
// clock reaches it, while the host steps only every 400 ms.
class HeartbeatOutput : public FakeOutput {
public:
    bool TakesPictures() override { return true; }
    bool TakesPicturesOnAnyThread() override { return true; }
    void PresentPicture(VideoBuffer*, int64_t time) override {
        std::lock_guard<std::mutex> l(lock);
        handed.push_back({Heard(), time, std::this_thread::get_id()});
    }
    bool HeardTime(int64_t* ns) override {
        std::lock_guard<std::mutex> l(lock);
        if (!started) {
            started = true;
            start = std::chrono::steady_clock::now();
        }
        *ns = Heard();
        return true;
    }
    // The media time heard now.
    int64_t Heard() const {
        return started ? firstNs + std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count()
                       : firstNs;
    }
    struct Handed {
        int64_t heardNs, timeNs;
        std::thread::id thread;
    };
    std::mutex lock;
    std::vector<Handed> handed;
    int64_t firstNs = 0;
    bool started = false;
    std::chrono::steady_clock::time_point start;
};

TEST(PresenterPipeline, TheHeartbeatHandsOverEachPictureAsTheClockReachesItBetweenSeldomSteps) {
    ScratchDir dir;
    const std::string file = dir.File("stream.ts");
    ASSERT_TRUE(Ffmpeg("-nostdin -v error -y -f lavfi -i testsrc=size=96x64:rate=25 -t 3 -pix_fmt yuv420p -c:v libx264 "
                       "-preset veryfast -bf 2 -g 25 -f mpegts '" + file + "'"));
    IEngine* engine = Engine::Get();
    {
        SampleRecorder sink(engine, true);
        ParseFile(engine, kM2TSParser, file, sink);
        auto* presenter = static_cast<Presenter*>(engine->CreateComponent(kPresenter));
        ASSERT_NE(presenter, nullptr);
        FakeSource source;
        HeartbeatOutput output;
        output.firstNs = FirstPictureTime(sink.samples);
        ASSERT_NE(output.firstNs, INT64_MAX);
        presenter->AttachSource(&source);
        presenter->SetOutput(&output);
        presenter->SetInitialBufferTimeMs(0);
        PushSamples(engine, presenter, sink.samples);
        presenter->EndOfData(kSuccess);
        presenter->Play();
        const std::thread::id host = std::this_thread::get_id();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (presenter->State() != kPlayEnded && std::chrono::steady_clock::now() < until) {
            presenter->Present();
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        }
        EXPECT_EQ(presenter->State(), kPlayEnded);
        presenter->SetOutput(nullptr);
        std::vector<int64_t> lags;
        size_t onHeartbeat = 0;
        // Once the decoder has drained, the pictures still in its queue of three go out as they
        // are asked for, whatever their time: the stream's end is not held back for them.
        const size_t drainedTail = std::min<size_t>(output.handed.size(), 3);
        for (size_t i = 0; i < output.handed.size(); ++i) {
            const HeartbeatOutput::Handed& h = output.handed[i];
            lags.push_back(h.heardNs - h.timeNs);
            onHeartbeat += h.thread != host;
            if (i >= output.handed.size() - drainedTail) continue;
            // The pipeline hands a picture out from the midpoint before its time on, by the
            // clock of the host's last step, which may run a little ahead of the one heard.
            EXPECT_GE(h.heardNs, h.timeNs - 85 * kMs) << "picture " << i << " of " << output.handed.size()
                                                      << " went out " << (h.timeNs - h.heardNs) / kMs
                                                      << " ms before its time";
        }
        // 75 pictures; a loaded machine may drop some it decoded too late.
        ASSERT_GE(lags.size(), 40u);
        EXPECT_GE(onHeartbeat * 4, lags.size() * 3) << "the pictures waited for the host's steps";
        // Steps 400 ms apart would leave a picture 300 ms or more behind the clock; the heartbeat
        // wakes at least every 60 ms while pictures are due.
        std::sort(lags.begin(), lags.end());
        EXPECT_LE(lags[lags.size() / 2], 100 * kMs) << "median lag " << lags[lags.size() / 2] / kMs << " ms";
        engine->DestroyComponent(presenter);
    }
    engine->Release();
    Kernel::Release();
}


namespace {

// An output that takes the pictures and the sound; the case is its mixer, pulling the sound
// through the presenter's pull interface as a device would.
class MixedOutput : public FakeOutput {
public:
    bool TakesPictures() override { return true; }
    bool TakesSound() override { return true; }
    void PresentPicture(VideoBuffer*, int64_t) override { ++pictures; }
    int pictures = 0;
};

int64_t gDeliveredUntil = 0;

// Lets go of the presenter however the case ends: its heartbeat would outlive the case's output.
struct PresenterGone {
    IEngine* engine;
    Presenter* presenter;
    ~PresenterGone() {
        presenter->SetOutput(nullptr);
        engine->DestroyComponent(presenter);
    }
};

// The engine's AAC decoder is the player's, which this area's cases do not have: a stand-in
// that decodes each access unit to 1024 frames of quiet mono at 48 kHz.
class QuietAacKit : public AacCodecKit {
public:
    bool Configure(const uint8_t*, int32_t, int32_t* channels) override {
        *channels = 1;
        return true;
    }
    int32_t DecodeFrame(const uint8_t*, int32_t, float* out, int32_t capacity, AacKitFrame* frame) override {
        if (capacity < 1024) return -1;
        std::fill(out, out + 1024, 0.0f);
        *frame = AacKitFrame{48000, 1, 1024};
        return 0;
    }
};

struct QuietAacInstalled {
    QuietAacInstalled() {
        InstallAacCodecKit([]() -> AacCodecKit* { return new QuietAacKit; });
    }
    ~QuietAacInstalled() { InstallAacCodecKit(nullptr); }
};

// `seconds` of 96 x 64 pictures at `rate` a second (a key frame a second, no B-frames) and a
// 48 kHz tone in a transport stream, parsed into `sink`; false when ffmpeg could not make it.
bool ParsePicturesAndTone(IEngine* engine, ScratchDir& dir, int seconds, SampleRecorder& sink, int rate = 25) {
    const std::string file = dir.File("stream.ts");
    const std::string r = std::to_string(rate);
    if (!Ffmpeg("-nostdin -v error -y -f lavfi -i testsrc=size=96x64:rate=" + r +
                " -f lavfi -i sine=sample_rate=48000 -t " + std::to_string(seconds) +
                " -pix_fmt yuv420p -c:v libx264 -preset veryfast -bf 0 -g " + r + " -c:a aac -f mpegts '" + file + "'"))
        return false;
    ParseFile(engine, kM2TSParser, file, sink);
    return true;
}

bool DeliveredByThen(const DeliveredSample& d) {
    return d.kind != kMediaVideo || d.time < gDeliveredUntil;
}

}  // namespace

// A stream of sound alone shows no picture: its decode modes are told once its pipeline
// decodes, not held for a first picture that never comes.
TEST(PresenterPipeline, ASoundOnlyStreamTellsItsDecodeModesWithoutAPicture) {
    ScratchDir dir;
    IEngine* engine = Engine::Get();
    {
        const std::vector<DeliveredSample> tone = ToneSamples(engine, dir);
        ASSERT_FALSE(tone.empty());
        auto* presenter = static_cast<Presenter*>(engine->CreateComponent(kPresenter));
        ASSERT_NE(presenter, nullptr);
        FakeSource source;
        SoundOutput output;
        FakeEvents events;
        presenter->AttachSource(&source);
        presenter->SetOutput(&output);
        presenter->AddEventListener(&events);
        presenter->SetInitialBufferTimeMs(0);
        PushSamples(engine, presenter, tone);
        presenter->EndOfData(kSuccess);
        presenter->Play();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (output.submitted == 0 && std::chrono::steady_clock::now() < until) {
            presenter->Present();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_GT(output.submitted, 0) << "the engine's pipeline decoded nothing";
        presenter->Present();
        EXPECT_EQ(presenter->GetFrameTime(), -1) << "a picture was shown";
        // Software sound, no pictures decoded or rendered by hardware: told once.
        EXPECT_EQ(std::count(events.log.begin(), events.log.end(), "decoder 0 0"), 1) << ::testing::PrintToString(events.log);
        presenter->SetOutput(nullptr);
        engine->DestroyComponent(presenter);
    }
    engine->Release();
    Kernel::Release();
}

// The streamer delivers the sound but its pictures stop 300 ms in: the pulls give silence once
// the sound pulled reaches past the last picture, though decoded sound waits, and ask the
// host's next step to check the buffer; with a buffer time to wait for, that step buffers and
// nothing is pulled while the clock stands; the rest of the pictures and the stream's end let
// the sound go on.
TEST(PresenterPipeline, TheSoundStopsWhereThePicturesDeliveredEndAndWhileTheClockStands) {
    QuietAacInstalled aac;
    ScratchDir dir;
    IEngine* engine = Engine::Get();
    {
        SampleRecorder sink(engine, true);
        ASSERT_TRUE(ParsePicturesAndTone(engine, dir, 3, sink));
        const int64_t first = FirstPictureTime(sink.samples);
        ASSERT_NE(first, INT64_MAX);
        gDeliveredUntil = first + 300 * kMs;
        FakeSource source;
        MixedOutput output;
        FakeEvents events;
        auto* presenter = static_cast<Presenter*>(engine->CreateComponent(kPresenter));
        ASSERT_NE(presenter, nullptr);
        PresenterGone gone{engine, presenter};
        presenter->AttachSource(&source);
        presenter->SetOutput(&output);
        presenter->AddEventListener(&events);
        presenter->SetInitialBufferTimeMs(0);
        // Nothing to wait for: playing goes on, the gate alone keeps the sound back.
        presenter->SetBufferTimeMs(0);
        const std::vector<DeliveredSample> rest = PushSamples(engine, presenter, sink.samples, DeliveredByThen);
        ASSERT_FALSE(rest.empty());
        presenter->Play();
        std::vector<uint8_t> pcm(441 * 4);
        bool silenced = false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!silenced && std::chrono::steady_clock::now() < until) {
            presenter->Present();
            const int32_t got = presenter->PcmPull()->PullAudio(pcm.data(), 441, 0);
            silenced = got == 0 && output.pictures > 0 && presenter->BufferedPcmBytes() > 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(silenced) << "the sound ran on past the pictures delivered";
        EXPECT_EQ(presenter->PcmPull()->PullAudio(pcm.data(), 441, 0), 0);
        EXPECT_EQ(presenter->PcmPull()->PullVideoFrame(), nullptr);
        EXPECT_EQ(presenter->State(), kPlayPlaying);
        // With a buffer to wait for, the step that checks it buffers; the clock stands and
        // nothing is pulled, though decoded sound waits.
        presenter->SetBufferTimeMs(5000);
        presenter->Present();
        EXPECT_EQ(presenter->State(), kPlayBuffering);
        EXPECT_TRUE(events.Logged("state " + std::to_string(kPlayBuffering)));
        EXPECT_GT(presenter->BufferedPcmBytes(), 0u);
        EXPECT_EQ(presenter->PcmPull()->PullAudio(pcm.data(), 441, 0), 0);
        // The pictures come and the stream ends: the sound goes on.
        PushSamples(engine, presenter, rest);
        presenter->EndOfData(kSuccess);
        bool flowing = false;
        const auto later = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!flowing && std::chrono::steady_clock::now() < later) {
            presenter->Present();
            flowing = presenter->PcmPull()->PullAudio(pcm.data(), 441, 0) > 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(flowing);
        EXPECT_EQ(presenter->State(), kPlayPlaying);
    }
    engine->Release();
    Kernel::Release();
}


namespace {

// A 1.2 s stream of 96 x 64 pictures, a key frame every 8, with B-frames: the suspension cases'
// (empty when ffmpeg could not make it).
std::string SuspensionStream(ScratchDir& dir) {
    const std::string file = dir.File("stream.ts");
    return Ffmpeg("-nostdin -v error -y -f lavfi -i testsrc=size=96x64:rate=25 -t 1.2 -pix_fmt yuv420p -c:v libx264 "
                  "-preset veryfast -bf 2 -g 8 -f mpegts '" + file + "'")
               ? file
               : std::string();
}

// The whole stream, its end known, plays onto the output from the start; false without pictures.
bool PlayWhole(IEngine* engine, Presenter* presenter, FakeSource& source, PictureOutput& output,
               const std::vector<DeliveredSample>& samples, size_t frames) {
    presenter->AttachSource(&source);
    presenter->SetOutput(&output);
    presenter->SetInitialBufferTimeMs(0);
    output.firstNs = FirstPictureTime(samples);
    if (output.firstNs == INT64_MAX) return false;
    PushSamples(engine, presenter, samples);
    output.wanted = frames + 1;
    presenter->EndOfData(kSuccess);
    presenter->Play();
    return true;
}

void PresentUntil(Presenter* presenter, std::chrono::steady_clock::time_point until, const std::function<bool()>& done) {
    while (!done() && std::chrono::steady_clock::now() < until) {
        presenter->Present();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

struct CaseClock {
    std::atomic<int64_t> ns{1000 * kMs};
    static int64_t Read(void* clock) { return static_cast<CaseClock*>(clock)->ns.load(); }
};

// The same on a clock of the case's that moves 2 ms a step and stands between steps: what the
// presenter reads off it outside a step (where a suspension finds the stream) is where the
// last step left it, however long a loaded machine keeps the case from going on. (On the
// steady clock, the position runs on past the output's sound heard, which here moves only
// with the pictures shown.)
void PresentUntilStepping(Presenter* presenter, CaseClock& clock, std::chrono::steady_clock::time_point until,
                          const std::function<bool()>& done) {
    while (!done() && std::chrono::steady_clock::now() < until) {
        clock.ns += 2 * kMs;
        presenter->Present();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// The engine's software H.264 decoder behind a decoder of a case's own, which overrides what
// the case is about.
class SoftwareDecoderBehind : public IDecoder {
public:
    explicit SoftwareDecoderBehind(IEngine* engine) : engine_(engine) {
        component_ = engine->CreateComponent(kSoftwareH264Decoder);
        inner_ = dynamic_cast<IDecoder*>(component_);
    }
    ~SoftwareDecoderBehind() override { engine_->DestroyComponent(component_); }
    bool GetCapabilities(void* o, DecoderCapabilities& c) override { return inner_->GetCapabilities(o, c); }
    bool Configure(const EngineStreamFormat& f, StreamOutputInfo& out) override { return inner_->Configure(f, out); }
    bool Submit(MediaSample* s, bool flag) override { return inner_->Submit(s, flag); }
    void GetStatistics(DecodeStatistics& s) override { inner_->GetStatistics(s); }
    void SignalEndOfStream() override { inner_->SignalEndOfStream(); }
    void Flush(media::TimeStamp t) override { inner_->Flush(t); }
    bool GetVideoFrame(media::TimeStamp t, media::VideoFrame& f, bool force) override {
        return inner_->GetVideoFrame(t, f, force);
    }
    bool GetNextFrameTime(media::TimeStamp* t) override { return inner_->GetNextFrameTime(t); }
    void ReleaseVideoFrame(media::VideoFrame& f) override { inner_->ReleaseVideoFrame(f); }

private:
    IEngine* engine_;
    EngineComponent* component_;
    IDecoder* inner_;
};

// The output's own video decoder: the engine's software one, which answers for the graphics
// resources the five values name as the case says, and records the values it was given.
class GraphicsDecoder final : public SoftwareDecoderBehind {
public:
    GraphicsDecoder(IEngine* engine, std::vector<std::string>* log, const bool* keeps, const bool* restores)
        : SoftwareDecoderBehind(engine), log_(log), keeps_(keeps), restores_(restores) {}
    bool ReleaseGraphicsResources(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d, uintptr_t e) override {
        log_->push_back("release " + Values(a, b, c, d, e));
        return *keeps_;
    }
    bool RestoreGraphicsResources(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d, uintptr_t e) override {
        log_->push_back("restore " + Values(a, b, c, d, e));
        return *restores_;
    }
    // The graphics resources of every kind.
    bool ReleaseGraphicsResources() override {
        log_->push_back("release");
        return *keeps_;
    }

private:
    static std::string Values(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d, uintptr_t e) {
        return std::to_string(a) + std::to_string(b) + std::to_string(c) + std::to_string(d) + std::to_string(e);
    }
    std::vector<std::string>* log_;
    const bool* keeps_;
    const bool* restores_;
};

class OwnDecoderOutput : public PictureOutput, public DecoderProvider {
public:
    explicit OwnDecoderOutput(IEngine* engine) : engine_(engine) {}
    DecoderProvider* VideoDecoders() override { return this; }
    IDecoder* CreateVideoDecoder(uint32_t) override {
        ++made;
        return new GraphicsDecoder(engine_, &log, &keeps, &restores);
    }
    int made = 0;
    bool keeps = true;
    bool restores = true;
    std::vector<std::string> log;

private:
    IEngine* engine_;
};

// The sound's decoder of the next case decodes nothing until the case opens the gate.
struct AacGate {
    std::mutex lock;
    std::condition_variable opened;
    bool open = false;
    void Open() {
        {
            std::lock_guard<std::mutex> l(lock);
            open = true;
        }
        opened.notify_all();
    }
};
AacGate* gAacGate = nullptr;

class GatedAacKit final : public QuietAacKit {
public:
    int32_t DecodeFrame(const uint8_t* in, int32_t size, float* out, int32_t capacity, AacKitFrame* frame) override {
        {
            std::unique_lock<std::mutex> l(gAacGate->lock);
            gAacGate->opened.wait(l, [] { return gAacGate->open; });
        }
        return QuietAacKit::DecodeFrame(in, size, out, capacity, frame);
    }
};

// Takes the pictures on any thread and the sound; each picture is kept with the case's clock
// at its hand-over. The case pulls the sound itself.
class GatedSoundOutput final : public FakeOutput {
public:
    explicit GatedSoundOutput(const CaseClock* clock) : clock_(clock) {}
    bool TakesPictures() override { return true; }
    // Asked at the start of each heartbeat pass, and only there.
    bool TakesPicturesOnAnyThread() override {
        ++passes;
        return true;
    }
    bool TakesSound() override { return true; }
    void SoundEnded() override { ended = true; }
    void PresentPicture(VideoBuffer*, int64_t time) override {
        std::lock_guard<std::mutex> l(lock);
        handed.push_back({time, clock_->ns.load()});
    }
    struct Handed {
        int64_t timeNs, clockNs;
    };
    std::mutex lock;
    std::vector<Handed> handed;
    std::atomic<bool> ended{false};
    std::atomic<int> passes{0};

private:
    const CaseClock* clock_;
};

}  // namespace

// Once every sample went to the pipeline its drain is asked for, but its decoder is still at
// work on the sound: a pull that finds nothing yet leaves the audio clock where it was (it
// stands at the last sound delivered only once the pipeline drained), so the heartbeat hands
// over no picture ahead of its time. (100 pictures a second: more are left at the drain than
// the pipeline's queue holds, which it hands over whatever their time once all are in it.)
TEST(PresenterPipeline, TheAudioClockReachesTheLastSoundOnlyOnceThePipelineDrained) {
    AacGate gate;
    gAacGate = &gate;
    InstallAacCodecKit([]() -> AacCodecKit* { return new GatedAacKit; });
    struct KitGone {
        ~KitGone() { InstallAacCodecKit(nullptr); }
    } kitGone;
    ScratchDir dir;
    IEngine* engine = Engine::Get();
    {
        SampleRecorder sink(engine, true);
        ASSERT_TRUE(ParsePicturesAndTone(engine, dir, 1, sink, 100));
        const int64_t first = FirstPictureTime(sink.samples);
        ASSERT_NE(first, INT64_MAX);
        CaseClock clock;
        clock.ns = first;
        FakeSource source;
        GatedSoundOutput output(&clock);
        auto* presenter = static_cast<Presenter*>(engine->CreateComponent(kPresenter));
        ASSERT_NE(presenter, nullptr);
        PresenterGone gone{engine, presenter};
        struct ClockGone {
            Presenter* presenter;
            ~ClockGone() { presenter->SetClock(nullptr, nullptr); }
        } clockGone{presenter};
        // The pipeline's threads wait at the gate: open before the presenter goes.
        struct GateOpened {
            AacGate* gate;
            ~GateOpened() { gate->Open(); }
        } gateOpened{&gate};
        presenter->SetClock(&CaseClock::Read, &clock);
        presenter->AttachSource(&source);
        presenter->SetOutput(&output);
        presenter->SetInitialBufferTimeMs(0);
        presenter->SetBufferTimeMs(0);
        PushSamples(engine, presenter, sink.samples);
        presenter->EndOfData(kSuccess);
        presenter->Play();
        std::vector<uint8_t> pcm(441 * 4);
        // The clock runs until every sample went and the drain was asked for; the pulls find
        // no sound meanwhile.
        PresentUntilStepping(presenter, clock, std::chrono::steady_clock::now() + std::chrono::seconds(60), [&] {
            EXPECT_EQ(presenter->PcmPull()->PullAudio(pcm.data(), 441, 0), 0);
            return output.ended.load();
        });
        ASSERT_TRUE(output.ended) << "the drain was not asked for";
        EXPECT_EQ(presenter->State(), kPlayPlaying);
        // The pull finds nothing yet; the clock stands, and the heartbeat (woken by a play
        // while playing) passes on it twice.
        EXPECT_EQ(presenter->PcmPull()->PullAudio(pcm.data(), 441, 0), 0);
        const int passes = output.passes;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (output.passes < passes + 2 && std::chrono::steady_clock::now() < until) {
            presenter->Play();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_GE(output.passes, passes + 2);
        std::lock_guard<std::mutex> l(output.lock);
        ASSERT_FALSE(output.handed.empty());
        for (const GatedSoundOutput::Handed& h : output.handed)
            // From the midpoint before its time on, by the clock of the case.
            EXPECT_LE(h.timeNs, h.clockNs + 10 * kMs)
                << "picture at " << h.timeNs / kMs << " ms handed over at " << h.clockNs / kMs << " ms";
    }
    engine->Release();
    Kernel::Release();
}

// The output's graphics resources named by five values: the presenter's pipeline decodes with
// the output's own decoder, which is asked first. A decoder that lets them go and decodes on
// keeps playing; one that cannot suspends the presenter (SuspendIfIdle asks the same once,
// for every kind of resource); on ResumeFor a decoder that takes
// them back keeps playing, one that cannot is replaced by a new pipeline that shows on from
// the position. Every picture of the stream is shown once, ffmpeg's decode pixel for pixel.
TEST(PresenterPipeline, SuspendForAndResumeForAskTheOutputsDecoderAboutItsGraphics) {
    ScratchDir dir;
    const std::string file = SuspensionStream(dir);
    ASSERT_FALSE(file.empty());
    const std::vector<std::vector<uint8_t>> reference = ReferencePictures(dir, file);
    const size_t frames = reference.size();
    ASSERT_GE(frames, 28u);
    IEngine* engine = Engine::Get();
    {
        SampleRecorder sink(engine, true);
        ParseFile(engine, kM2TSParser, file, sink);
        FakeSource source;
        OwnDecoderOutput output(engine);
        CaseClock clock;
        auto* presenter = static_cast<Presenter*>(engine->CreateComponent(kPresenter));
        ASSERT_NE(presenter, nullptr);
        PresenterGone gone{engine, presenter};
        presenter->SetClock(&CaseClock::Read, &clock);
        ASSERT_TRUE(PlayWhole(engine, presenter, source, output, sink.samples, frames));
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        auto presentUntil = [&](const std::function<bool()>& done) { PresentUntilStepping(presenter, clock, until, done); };
        presentUntil([&] { return output.pictures.size() >= 8; });
        ASSERT_GE(output.pictures.size(), 8u);
        EXPECT_EQ(output.made, 1);
        // Asked once whether it can let its graphics go, a decoder that can decodes on.
        presenter->SuspendIfIdle();
        EXPECT_EQ(output.log, std::vector<std::string>{"release"});
        EXPECT_FALSE(presenter->Suspended());
        output.log.clear();
        presenter->SuspendFor(1, 2, 3, 4, 5);
        EXPECT_FALSE(presenter->Suspended());
        EXPECT_EQ(presenter->ResumeFor(5, 4, 3, 2, 1), kSuccess);
        EXPECT_EQ(output.log, (std::vector<std::string>{"release 12345", "restore 54321"}));
        EXPECT_EQ(output.made, 1) << "a pipeline that took its graphics back was replaced";
        presentUntil([&] { return output.pictures.size() >= 14; });
        output.keeps = false;
        presenter->SuspendFor(1, 2, 3, 4, 5);
        EXPECT_TRUE(presenter->Suspended());
        EXPECT_EQ(source.suspends, 1);
        presenter->SuspendFor(1, 2, 3, 4, 5);
        EXPECT_EQ(output.log.size(), 3u) << "a suspended presenter asked again";
        const size_t before = output.pictures.size();
        for (int i = 0; i < 10; ++i) presenter->Present();
        EXPECT_EQ(output.pictures.size(), before) << "pictures while suspended";
        EXPECT_EQ(presenter->ResumeFor(1, 1, 1, 1, 1), kSuccess);
        EXPECT_FALSE(presenter->Suspended());
        EXPECT_EQ(source.resumes, 1);
        presentUntil([&] { return output.pictures.size() >= 20; });
        EXPECT_EQ(output.made, 2);
        // Not suspended, a decoder that cannot take its graphics back goes for a new one.
        output.restores = false;
        EXPECT_EQ(presenter->ResumeFor(2, 2, 2, 2, 2), kSuccess);
        EXPECT_EQ(output.log.back(), "restore 22222");
        presentUntil([&] { return presenter->State() == kPlayEnded; });
        EXPECT_EQ(presenter->State(), kPlayEnded);
        EXPECT_EQ(output.made, 3);
        // One that cannot is dropped, asked once.
        output.keeps = false;
        output.log.clear();
        presenter->SuspendIfIdle();
        EXPECT_EQ(output.log, std::vector<std::string>{"release"});
        EXPECT_TRUE(presenter->Suspended());
        presenter->SetOutput(nullptr);
        ASSERT_EQ(output.pictures.size(), frames) << "pictures lost or shown twice";
        for (size_t i = 0; i < frames; ++i) EXPECT_TRUE(output.pictures[i] == reference[i]) << "picture " << i;
    }
    engine->Release();
    Kernel::Release();
}

// Suspension while the pipeline decodes: nothing is shown while suspended and the streamer is
// told to stop downloading (once, however often it is asked); on Resume a new pipeline decodes
// again from the key frame before the position and the stream goes on from the picture after
// the last one shown. Every picture of the stream is shown once, each ffmpeg's decode pixel for
// pixel. A new output does the same: the old one's pipeline goes, the new one's shows on.
TEST(PresenterPipeline, SuspendedItKeepsItsPositionAndResumesWithThePictureAfterTheLastShown) {
    ScratchDir dir;
    const std::string file = SuspensionStream(dir);
    ASSERT_FALSE(file.empty());
    const std::vector<std::vector<uint8_t>> reference = ReferencePictures(dir, file);
    const size_t frames = reference.size();
    ASSERT_GE(frames, 28u);

    IEngine* engine = Engine::Get();
    {
        SampleRecorder sink(engine, true);
        ParseFile(engine, kM2TSParser, file, sink);
        CaseClock clock;
        auto* presenter = static_cast<Presenter*>(engine->CreateComponent(kPresenter));
        ASSERT_NE(presenter, nullptr);
        presenter->SetClock(&CaseClock::Read, &clock);
        FakeSource source;
        PictureOutput output, second;
        second.wanted = frames + 1;
        ASSERT_TRUE(PlayWhole(engine, presenter, source, output, sink.samples, frames));
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        auto presentUntil = [&](const std::function<bool()>& done) { PresentUntilStepping(presenter, clock, until, done); };
        presentUntil([&] { return output.pictures.size() >= 10; });
        ASSERT_GE(output.pictures.size(), 10u);
        presenter->Suspend();
        presenter->Suspend();
        EXPECT_TRUE(presenter->Suspended());
        EXPECT_EQ(source.suspends, 1);
        const size_t before = output.pictures.size();
        for (int i = 0; i < 20; ++i) {
            presenter->Present();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(output.pictures.size(), before) << "pictures while suspended";
        EXPECT_EQ(presenter->State(), kPlayPlaying) << "the play state is kept";
        presenter->Resume();
        EXPECT_FALSE(presenter->Suspended());
        EXPECT_EQ(source.resumes, 1);
        presentUntil([&] { return output.pictures.size() >= 18; });
        // The second output takes over where the first stopped.
        second.times = output.times;
        presenter->SetOutput(&second);
        presentUntil([&] { return presenter->State() == kPlayEnded; });
        EXPECT_EQ(presenter->State(), kPlayEnded);
        presenter->SetOutput(nullptr);
        std::vector<std::vector<uint8_t>> shown = output.pictures;
        shown.insert(shown.end(), second.pictures.begin(), second.pictures.end());
        std::string times;
        for (int64_t t : output.times) times += std::to_string(t / kMs) + " ";
        times += "| ";
        for (int64_t t : second.times) times += std::to_string(t / kMs) + " ";
        ASSERT_EQ(shown.size(), frames) << "pictures lost or shown twice: " << times;
        for (size_t i = 0; i < frames; ++i)
            EXPECT_TRUE(shown[i] == reference[i]) << "picture " << i;
        engine->DestroyComponent(presenter);
    }
    engine->Release();
    Kernel::Release();
}

// The pool's pictures: the provider's first (kind 2 here), kept when given back and handed out
// again for their size or a size they shrink to; one that fits neither goes back to the
// provider, which is asked for another. The bypass flag and a pool without a provider give
// pictures in memory; a flush gives the provider's back to it.
class Surface : public VideoBuffer {
public:
    Surface(int32_t w, int32_t h) { SetSize(w, h); }
    bool DrawInto(const VideoFrameBuffer&) override { return false; }
    int32_t GetKind() override { return 2; }
    bool Resize(int32_t w, int32_t h) override {
        if (w > GetWidth() || h > GetHeight()) return false;
        SetSize(w, h);
        return true;
    }
};

class SurfaceProvider : public FrameProvider {
public:
    std::unique_ptr<VideoBuffer> AcquireBuffer(int32_t w, int32_t h, int32_t, int32_t) override {
        ++acquired;
        return std::make_unique<Surface>(w, h);
    }
    void ReleaseBuffer(std::unique_ptr<VideoBuffer> p) override { released.push_back(p.get()); }
    int acquired = 0;
    std::vector<VideoBuffer*> released;
};

TEST(PresenterFramePool, TakesTheProvidersPicturesFirstAndGivesThemBack) {
    SurfaceProvider provider;
    FramePool pool;
    pool.SetProvider(&provider);
    std::unique_ptr<VideoBuffer> a = pool.CreatePicture(64, 48, 1, 32, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetKind(), 2);
    EXPECT_TRUE(pool.ProviderHandedOut());
    VideoBuffer* first = a.get();
    pool.ReturnPicture(std::move(a));
    struct Case {
        const char* name;
        int32_t w, h;
        bool same;      // the kept picture again
        int acquired;   // the provider's count after
        size_t released;
    } cases[] = {
        {"the same size", 64, 48, true, 1, 0},
        {"a size it shrinks to", 32, 24, true, 1, 0},
        {"larger: back to the provider", 128, 96, false, 2, 1},
    };
    for (const Case& c : cases) {
        std::unique_ptr<VideoBuffer> p = pool.CreatePicture(c.w, c.h, 1, 32, 0);
        ASSERT_NE(p, nullptr) << c.name;
        EXPECT_EQ(p.get() == first, c.same) << c.name;
        EXPECT_EQ(p->GetWidth(), c.w) << c.name;
        EXPECT_EQ(provider.acquired, c.acquired) << c.name;
        EXPECT_EQ(provider.released.size(), c.released) << c.name;
        if (c.same) first = p.get();
        pool.ReturnPicture(std::move(p));
    }
    std::unique_ptr<VideoBuffer> own = pool.CreatePicture(64, 48, 1, 32, FramePool::kBypassProvider);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->GetKind(), 0);
    pool.ReturnPicture(std::move(own));
    EXPECT_EQ(pool.Kept(), 2u);
    pool.Flush();
    EXPECT_EQ(pool.Kept(), 0u);
    EXPECT_FALSE(pool.ProviderHandedOut());
    ASSERT_EQ(provider.released.size(), 2u) << "the provider's picture went back to it";

    FramePool alone;
    std::unique_ptr<VideoBuffer> p = alone.CreatePicture(64, 48, 1, 32, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->GetKind(), 0);
    alone.ReturnPicture(std::move(p));
    // No kept picture grows: a new one, the kept one discarded on the way.
    std::unique_ptr<VideoBuffer> larger = alone.CreatePicture(128, 96, 1, 32, 0);
    ASSERT_NE(larger, nullptr);
    EXPECT_EQ(alone.Made(), 2u);
    EXPECT_EQ(alone.Kept(), 0u);
}

namespace {

// A steady clock of the case's: it moves only when the case moves it, and the presenter's
// heartbeat sleeps until it is woken or this clock passed the sleep's end.
// Waits (for as long as a loaded machine may need) until `done`, stepping the host meanwhile
// when `step` is set.
bool WaitFor(Presenter* presenter, const std::function<bool()>& done, bool step) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done() && std::chrono::steady_clock::now() < until) {
        if (step) presenter->Present();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

// The whole stream (`edit` applied to each sample) onto the output, its end known, playing at
// once.
void StartPlaying(IEngine* engine, Presenter* presenter, FakeSource& source, PresenterOutput& output,
                  const std::vector<DeliveredSample>& samples,
                  const std::function<void(DeliveredSample&)>& edit = nullptr) {
    presenter->AttachSource(&source);
    presenter->SetOutput(&output);
    presenter->SetInitialBufferTimeMs(0);
    std::vector<DeliveredSample> edited = samples;
    if (edit)
        for (DeliveredSample& d : edited) edit(d);
    PushSamples(engine, presenter, edited);
    presenter->EndOfData(kSuccess);
    presenter->Play();
}

// A streamer that keeps what the presenter tells it of the pictures' size and its decoders'
// failures.
class RecordingSource : public FakeSource {
public:
    void OnVideoDimensions(int64_t, int32_t w, int32_t h) override {
        dimensions.push_back(std::to_string(w) + "x" + std::to_string(h));
    }
    void OnPresenterError(int32_t code, int64_t) override { errors.push_back(code); }
    std::vector<std::string> dimensions;
    std::vector<int32_t> errors;
};

// Pictures the presenter's pipeline hands over, counted, for cases that look at the reports.
class CountingPictureOutput : public FakeOutput {
public:
    bool TakesPictures() override { return true; }
    void PresentPicture(VideoBuffer*, int64_t) override { ++pictures; }
    std::atomic<int> pictures{0};
};

// Takes the pictures on any thread, on the presenter's own clock (it hears nothing).
class AnyThreadOutput : public CountingPictureOutput {
public:
    bool TakesPicturesOnAnyThread() override { return true; }
};

// An output's own video decoder that gives up at the stream's first picture and says so as a
// failure only the pipeline is to handle: no decoder is left to go on with.
class GivingUpDecoder final : public IDecoder {
public:
    static constexpr int32_t kCode = 77;
    bool GetCapabilities(void*, DecoderCapabilities&) override { return true; }
    bool Configure(const EngineStreamFormat& f, StreamOutputInfo&) override {
        listener_ = f.listener;
        return true;
    }
    bool Submit(MediaSample* s, bool) override {
        if (s->sampleType == kSampleAVCConfig) {
            s->Release();
            return true;
        }
        if (listener_) listener_->Report(kMediaVideo, kCode, s->time, true);
        return false;
    }
    void SignalEndOfStream() override {}
    void Flush(media::TimeStamp) override {}

private:
    DecoderListener* listener_ = nullptr;
};

class GivingUpOutput : public FakeOutput, public DecoderProvider {
public:
    bool TakesPictures() override { return true; }
    DecoderProvider* VideoDecoders() override { return this; }
    IDecoder* CreateVideoDecoder(uint32_t) override { return new GivingUpDecoder; }
};

// A 96 x 64 stream of 25 pictures a second, a key frame every 25, `seconds` long (empty when
// ffmpeg could not make it).
std::string PictureStream(ScratchDir& dir, const char* seconds) {
    const std::string file = dir.File("pictures.ts");
    return Ffmpeg(std::string("-nostdin -v error -y -f lavfi -i testsrc=size=96x64:rate=25 -t ") + seconds +
                  " -pix_fmt yuv420p -c:v libx264 -preset veryfast -bf 2 -g 25 -f mpegts '" + file + "'")
               ? file
               : std::string();
}

// PictureStream's samples as the transport-stream parser delivers them (none when ffmpeg could
// not make it).
std::vector<DeliveredSample> PictureSamples(IEngine* engine, ScratchDir& dir, const char* seconds) {
    const std::string file = PictureStream(dir, seconds);
    if (file.empty()) return {};
    SampleRecorder sink(engine, true);
    ParseFile(engine, kM2TSParser, file, sink);
    return sink.samples;
}

}  // namespace

// What the pipeline's decoders report reaches the listeners on the host's step: a decoder that
// cannot take the stream's configuration is a warning with its code; the pictures shown give the
// stream its size, told to the listeners and the streamer once, and the decoders' kinds are told
// once the first picture is on screen.
TEST(PresenterReports, ADecodersFailureIsAWarningAndThePicturesShownGiveTheSize) {
    ScratchDir dir;
    IEngine* engine = Engine::Get();
    {
        const std::vector<DeliveredSample> samples = PictureSamples(engine, dir, "0.6");
        ASSERT_FALSE(samples.empty());
        struct Case {
            const char* name;
            bool spoilConfiguration;
        } cases[] = {{"a configuration the decoder refuses", true}, {"the stream as it is", false}};
        for (const Case& c : cases) {
            RecordingSource source;
            CountingPictureOutput output;
            FakeEvents events;
            auto* presenter = static_cast<Presenter*>(engine->CreateComponent(kPresenter));
            ASSERT_NE(presenter, nullptr);
            PresenterGone gone{engine, presenter};
            presenter->AddEventListener(&events);
            StartPlaying(engine, presenter, source, output, samples, [&](DeliveredSample& d) {
                if (c.spoilConfiguration && d.type == kSampleAVCConfig) d.bytes.assign(12, 0xFF);
            });
            if (c.spoilConfiguration) {
                EXPECT_TRUE(WaitFor(presenter, [&] { return events.Logged("warning 62"); }, true)) << c.name;
                EXPECT_TRUE(source.errors.empty()) << c.name << ": a warning stops nothing";
                continue;
            }
            EXPECT_TRUE(WaitFor(presenter, [&] { return presenter->State() == kPlayEnded; }, true)) << c.name;
            EXPECT_GT(output.pictures.load(), 0) << c.name;
            EXPECT_EQ(std::count(events.log.begin(), events.log.end(), "size 96x64"), 1) << c.name;
            EXPECT_EQ(source.dimensions, std::vector<std::string>{"96x64"}) << c.name;
            EXPECT_EQ(std::count(events.log.begin(), events.log.end(), "decoder 0 0"), 1) << c.name;
            for (const std::string& line : events.log) EXPECT_NE(line.rfind("warning", 0), 0u) << c.name << ": " << line;
        }
    }
    engine->Release();
    Kernel::Release();
}

// A failure the pipeline could not decode past (no decoder left to try) ends the pipeline: the
// streamer is told with the code, and the pictures go to the output as they are.
TEST(PresenterReports, APipelineWithNoDecoderLeftGoesAndTheStreamerIsTold) {
    ScratchDir dir;
    IEngine* engine = Engine::Get();
    {
        const std::vector<DeliveredSample> samples = PictureSamples(engine, dir, "0.6");
        ASSERT_FALSE(samples.empty());
        RecordingSource source;
        GivingUpOutput output;
        auto* presenter = static_cast<Presenter*>(engine->CreateComponent(kPresenter));
        ASSERT_NE(presenter, nullptr);
        PresenterGone gone{engine, presenter};
        StartPlaying(engine, presenter, source, output, samples);
        EXPECT_TRUE(WaitFor(presenter, [&] { return !source.errors.empty(); }, true));
        EXPECT_EQ(source.errors, std::vector<int32_t>{GivingUpDecoder::kCode});
        EXPECT_TRUE(WaitFor(presenter, [&] { return presenter->State() == kPlayEnded; }, true));
        size_t pictures = 0;
        for (const std::string& shown : output.shown) pictures += shown.rfind("4@", 0) == 0 || shown.rfind("5@", 0) == 0;
        EXPECT_GT(pictures, 0u) << "no picture went to the output as a sample";
    }
    engine->Release();
    Kernel::Release();
}

// An output that waits for its display's refresh on the heartbeat's thread.
class RefreshOutput : public AnyThreadOutput {
public:
    bool WaitForRefresh() override {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ++refreshes;
        return true;
    }
    std::atomic<int> refreshes{0};
};

// On a clock that moves only when the case moves it, the heartbeat sleeps until it is woken:
// the last sample of a delivery wakes it, and a pass hands the pipeline at most the feed budget,
// passing again at once (unwoken) while samples are due. While pictures are due it waits for the
// output's refresh in place of a sleep, and passes again after each.
TEST(PresenterPipeline, AHeartbeatPassFeedsAtMostTheBudgetAndTheOutputsRefreshPacesIt) {
    ScratchDir dir;
    IEngine* engine = Engine::Get();
    {
        const std::vector<DeliveredSample> samples = PictureSamples(engine, dir, "3");
        ASSERT_FALSE(samples.empty());
        CaseClock clock;
        FakeSource source;
        RefreshOutput output;
        auto* presenter = static_cast<Presenter*>(engine->CreateComponent(kPresenter));
        ASSERT_NE(presenter, nullptr);
        PresenterGone gone{engine, presenter};
        presenter->SetClock(&CaseClock::Read, &clock);
        StartPlaying(engine, presenter, source, output, samples);
        // The host's steps make the pipeline and show the first picture; the next starts the
        // clock there.
        ASSERT_TRUE(WaitFor(presenter, [&] { return presenter->State() == kPlayPlaying; }, true));
        const int first = output.pictures;
        // Two seconds on, some fifty pictures are due; nothing wakes the heartbeat but the
        // delivery's end.
        clock.ns += 2000 * kMs;
        presenter->PushSample(nullptr, false);
        EXPECT_TRUE(WaitFor(presenter, [&] { return presenter->SamplesFedByHeartbeat() >= 45; }, false))
            << presenter->SamplesFedByHeartbeat() << " fed";
        EXPECT_EQ(presenter->MostFedInAPass(), Presenter::kFeedBudget);
        // On until the heartbeat showed a picture; then the clock stands and the refreshes go on.
        EXPECT_TRUE(WaitFor(presenter, [&] {
            clock.ns += 5 * kMs;
            return output.pictures > first;
        }, false));
        const int before = output.refreshes;
        EXPECT_TRUE(WaitFor(presenter, [&] { return output.refreshes >= before + 5; }, false));
    }
    engine->Release();
    Kernel::Release();
}

// An output that keeps the times of the pictures handed to it on the host's steps.
class TimedPictureOutput : public FakeOutput {
public:
    bool TakesPictures() override { return true; }
    void PresentPicture(VideoBuffer*, int64_t time) override { times.push_back(time); }
    std::vector<int64_t> times;
};

// A seek 1.5 s past the first picture, between two key frames: the streamer sends again from the
// key frame before (and the stream's end); the target.
int64_t SeekBetweenKeyFrames(IEngine* engine, Presenter* presenter, const std::vector<DeliveredSample>& samples,
                             int64_t first) {
    const int64_t target = first + 1500 * kMs;
    presenter->Seek(-1, target, 0);
    presenter->OnSeekDone(target, 0);
    std::vector<DeliveredSample> again;
    for (const DeliveredSample& d : samples)
        if (d.kind != kMediaVideo || d.time >= first + 1000 * kMs || d.type == kSampleAVCConfig) again.push_back(d);
    PushSamples(engine, presenter, again);
    presenter->EndOfData(kSuccess);
    return target;
}

// After a seek the pipeline decodes from the key frame before the target while the clock stands:
// the first picture from the target on is shown first, and playing starts at the host's next
// step, once it is on screen. A position whose pictures do not come starts playing two seconds
// after it was set, whatever it holds.
TEST(PresenterPipeline, PlayingStartsOnceThePositionsFirstPictureIsOnScreen) {
    ScratchDir dir;
    IEngine* engine = Engine::Get();
    {
        const std::vector<DeliveredSample> samples = PictureSamples(engine, dir, "3");
        ASSERT_FALSE(samples.empty());
        const int64_t first = FirstPictureTime(samples);
        ASSERT_NE(first, INT64_MAX);
        CaseClock clock;
        FakeSource source;
        TimedPictureOutput output;
        auto* presenter = static_cast<Presenter*>(engine->CreateComponent(kPresenter));
        ASSERT_NE(presenter, nullptr);
        PresenterGone gone{engine, presenter};
        presenter->SetClock(&CaseClock::Read, &clock);
        StartPlaying(engine, presenter, source, output, samples);
        ASSERT_TRUE(WaitFor(presenter, [&] { return presenter->State() == kPlayPlaying; }, true));
        ASSERT_FALSE(output.times.empty());
        EXPECT_EQ(output.times.front(), first);

        const int64_t target = SeekBetweenKeyFrames(engine, presenter, samples, first);
        output.times.clear();
        ASSERT_TRUE(WaitFor(presenter, [&] {
            EXPECT_NE(presenter->State(), kPlayPlaying) << "playing before a picture of the target was shown";
            return !output.times.empty();
        }, true));
        EXPECT_GE(output.times.front(), target);
        EXPECT_LT(output.times.front(), target + 40 * kMs);
        EXPECT_NE(presenter->State(), kPlayPlaying);
        presenter->Present();
        EXPECT_EQ(presenter->State(), kPlayPlaying);

        // No picture comes for this position: playing waits for it two seconds of the clock.
        presenter->Seek(-1, target, 0);
        presenter->OnSeekDone(target, 0);
        std::vector<DeliveredSample> configuration;
        for (const DeliveredSample& d : samples)
            if (d.type == kSampleAVCConfig) configuration.push_back(d);
        ASSERT_FALSE(configuration.empty());
        PushSamples(engine, presenter, configuration);
        presenter->EndOfData(kSuccess);
        for (int i = 0; i < 20; ++i) presenter->Present();
        EXPECT_NE(presenter->State(), kPlayPlaying);
        clock.ns += 2000 * kMs;
        presenter->Present();
        EXPECT_NE(presenter->State(), kPlayPlaying);
        clock.ns += 1 * kMs;
        presenter->Present();
        EXPECT_EQ(presenter->State(), kPlayPlaying);
    }
    engine->Release();
    Kernel::Release();
}

namespace {

// Keeps each span as its name and detail; counts those not ended and those that ended before
// they began.
class RecordingTracer final : public RequestTracer {
public:
    int64_t BeginTrace(const char* name, const char* detail, const int64_t*) override {
        std::lock_guard<std::mutex> l(lock);
        spans.push_back(std::string(name) + (detail && *detail ? std::string(" ") + detail : std::string()));
        ++open;
        return int64_t(spans.size());
    }
    void EndTrace(int64_t, const int64_t* elapsed) override {
        std::lock_guard<std::mutex> l(lock);
        --open;
        if (*elapsed < 0) ++negative;
    }
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> l(lock);
        std::vector<std::string> taken;
        taken.swap(spans);
        return taken;
    }
    std::mutex lock;
    std::vector<std::string> spans;
    int open = 0;
    int negative = 0;
};

std::string FirstFrameSpan(int64_t frame, int64_t position) {
    char text[96];
    std::snprintf(text, sizeof text, "presenter.firstFrame Frame: %.3fms, position: %.3fms", double(frame) / 1e6,
                  double(position) / 1e6);
    return text;
}

}  // namespace

// The presenter's spans: a play, the pipeline made for the stream, the first picture shown at
// each position (its time and the clock's), a seek (its target, period and flags) and a pause.
TEST(PresenterPipeline, TracesItsOperationsAndTheFirstPictureAtEachPosition) {
    ScratchDir dir;
    IEngine* engine = Engine::Get();
    {
        const std::vector<DeliveredSample> samples = PictureSamples(engine, dir, "3");
        ASSERT_FALSE(samples.empty());
        const int64_t first = FirstPictureTime(samples);
        ASSERT_NE(first, INT64_MAX);
        CaseClock clock;
        FakeSource source;
        TimedPictureOutput output;
        RecordingTracer tracer;
        auto* presenter = static_cast<Presenter*>(engine->CreateComponent(kPresenter));
        ASSERT_NE(presenter, nullptr);
        PresenterGone gone{engine, presenter};
        presenter->SetClock(&CaseClock::Read, &clock);
        presenter->SetTraceRecorder(&tracer);
        StartPlaying(engine, presenter, source, output, samples);
        ASSERT_TRUE(WaitFor(presenter, [&] { return presenter->State() == kPlayPlaying; }, true));
        ASSERT_FALSE(output.times.empty());
        EXPECT_EQ(tracer.Take(), (std::vector<std::string>{"presenter.play", "presenter.newStream",
                                                           FirstFrameSpan(output.times.front(), first)}));
        // More pictures, no more spans.
        clock.ns += 200 * kMs;
        for (int i = 0; i < 5; ++i) presenter->Present();
        EXPECT_TRUE(tracer.Take().empty());

        const int64_t target = SeekBetweenKeyFrames(engine, presenter, samples, first);
        output.times.clear();
        ASSERT_TRUE(WaitFor(presenter, [&] { return !output.times.empty(); }, true));
        char seek[96];
        std::snprintf(seek, sizeof seek, "presenter.seek Position: %.3fms, period: -1, flags: 0", double(target) / 1e6);
        EXPECT_EQ(tracer.Take(), (std::vector<std::string>{seek, FirstFrameSpan(output.times.front(), target)}));
        presenter->Pause();
        EXPECT_EQ(tracer.Take(), std::vector<std::string>{"presenter.pause"});
        std::lock_guard<std::mutex> l(tracer.lock);
        EXPECT_EQ(tracer.open, 0);
        EXPECT_EQ(tracer.negative, 0);
    }
    engine->Release();
    Kernel::Release();
}

// Ending trick play as finished: the streamer is told so (it stops where it reached and
// sends no restart), the listeners hear the end without a code of the stream's, and the
// presenter pauses; without trick play it only pauses. Both are traced.
TEST_F(PresenterCase, EndingTrickPlayAsFinishedPausesWhereItReached) {
    RecordingTracer tracer;
    presenter->SetTraceRecorder(&tracer);
    presenter->SetInitialBufferTimeMs(0);
    presenter->SetBufferTimeMs(0);
    presenter->Play();
    ASSERT_EQ(presenter->SetTrickPlay(4), kSuccess);
    presenter->SetTrickPlayOrigin(10000 * kMs);
    presenter->OnSeekDone(0, 4);
    Push(kMediaVideo, kSampleKeyFrame, 0);
    presenter->Present();
    tracer.Take();
    events.log.clear();
    EXPECT_EQ(presenter->EndTrickPlay(), kSuccess);
    EXPECT_EQ(source.trickEnds, std::vector<int32_t>{kTrickEndEnded});
    EXPECT_EQ(presenter->GetTrickPlayRate(), 1.0f);
    EXPECT_TRUE(events.Logged("trick ended 0")) << events.log.size();
    EXPECT_TRUE(events.Logged("state 4"));
    EXPECT_EQ(tracer.Take(), (std::vector<std::string>{"presenter.endTrickPlay", "presenter.pause"}));
    source.trickEnds.clear();
    events.log.clear();
    EXPECT_EQ(presenter->EndTrickPlay(), kSuccess);
    EXPECT_TRUE(source.trickEnds.empty());
    EXPECT_FALSE(events.Logged("trick ended 0"));
    EXPECT_EQ(tracer.Take(), (std::vector<std::string>{"presenter.endTrickPlay", "presenter.pause"}));
    presenter->SetTraceRecorder(nullptr);
    std::lock_guard<std::mutex> l(tracer.lock);
    EXPECT_EQ(tracer.open, 0);
}

// When playing may start: with the smaller of the initial buffer and the buffer time held (at a
// start and after a pause), the whole buffer time after running dry, or there, when the streamer
// asks for an early start, a little more than the initial buffer (until the next sample comes).
TEST_F(PresenterCase, PlayingStartsWithTheSmallerBufferUnlessItRanDryOrStartsEarly) {
    CaseClock clock;
    // The fixture's presenter outlives the case's clock.
    struct ClockGone {
        Presenter* presenter;
        ~ClockGone() { presenter->SetClock(nullptr, nullptr); }
    } clockGone{presenter};
    presenter->SetClock(&CaseClock::Read, &clock);
    struct Case {
        const char* name;
        int32_t initialMs, bufferMs, heldMs;
        bool ranDry, early, sampleAfter;
        bool plays;
    } cases[] = {
        {"the initial buffer, smaller, held", 500, 3000, 600, false, false, false, true},
        {"the buffer time, smaller, held", 3000, 1000, 1500, false, false, false, true},
        {"less than both held", 2000, 1000, 800, false, false, false, false},
        {"dry: less than the buffer time held", 200, 2000, 600, true, false, false, false},
        {"dry: the buffer time held", 200, 2000, 2100, true, false, false, true},
        {"dry: an early start past the initial buffer", 1000, 3000, 1200, true, true, false, true},
        {"dry: an early start short of the initial buffer", 1000, 3000, 900, true, true, false, false},
        {"dry: an early start a sample came after", 1000, 3000, 1200, true, true, true, false},
    };
    for (const Case& c : cases) {
        presenter->Flush();
        presenter->Pause();
        presenter->SetBufferTimeMs(c.bufferMs);
        int64_t from = 0;
        if (c.ranDry) {
            // Playing at once, then on past everything held.
            presenter->SetInitialBufferTimeMs(0);
            Push(kMediaVideo, kSampleKeyFrame, 0);
            Push(kMediaVideo, kSampleFrame, 500 * kMs);
            presenter->Play();
            presenter->Present();
            ASSERT_EQ(presenter->State(), kPlayPlaying) << c.name;
            clock.ns += 600 * kMs;
            presenter->Present();
            ASSERT_EQ(presenter->State(), kPlayBuffering) << c.name;
            from = presenter->GetCurrentTime();
        } else {
            Push(kMediaVideo, kSampleKeyFrame, 0);
        }
        presenter->SetInitialBufferTimeMs(c.initialMs);
        Push(kMediaVideo, kSampleFrame, from + c.heldMs * kMs);
        if (c.early) presenter->SetStartEarly();
        if (c.sampleAfter) Push(kMediaVideo, kSampleFrame, from + 10 * kMs);
        presenter->Play();
        presenter->Present();
        EXPECT_EQ(presenter->State() == kPlayPlaying, c.plays) << c.name;
    }
    // After a pause the smaller buffer again.
    presenter->Flush();
    presenter->Pause();
    presenter->SetInitialBufferTimeMs(200);
    presenter->SetBufferTimeMs(2000);
    Push(kMediaVideo, kSampleKeyFrame, 0);
    Push(kMediaVideo, kSampleFrame, 500 * kMs);
    presenter->Play();
    presenter->Present();
    ASSERT_EQ(presenter->State(), kPlayPlaying);
    presenter->Pause();
    presenter->Play();
    presenter->Present();
    EXPECT_EQ(presenter->State(), kPlayPlaying) << "after a pause";
}

namespace {

// A picture of the output's own (a texture, say): planes in memory as the engine's, of kind 2;
// it counts itself gone unless its provider let it go.
class OwnPicture final : public VideoBuffer {
public:
    OwnPicture(int32_t w, int32_t h, int32_t format, int32_t alignment, std::atomic<int>* lost)
        : planes_(w, h, format, alignment), lost_(lost) {}
    ~OwnPicture() override {
        if (!released) ++*lost_;
    }
    int32_t GetKind() override { return 2; }
    int32_t GetWidth() override { return planes_.GetWidth(); }
    int32_t GetHeight() override { return planes_.GetHeight(); }
    int32_t GetFormat() override { return planes_.GetFormat(); }
    int32_t GetDisplayWidth() override { return planes_.GetDisplayWidth(); }
    int32_t GetDisplayHeight() override { return planes_.GetDisplayHeight(); }
    bool SetDisplaySize(int32_t w, int32_t h) override { return planes_.SetDisplaySize(w, h); }
    const PicturePlanes* Lock() override { return planes_.Lock(); }
    void Unlock() override { planes_.Unlock(); }
    bool CopyPlanes(const PicturePlanes& p) override { return planes_.CopyPlanes(p); }
    bool AttachPlanes(const PicturePlanes& p) override { return planes_.AttachPlanes(p); }
    bool Resize(int32_t w, int32_t h) override { return planes_.Resize(w, h); }
    bool DrawInto(const VideoFrameBuffer&) override { return false; }
    bool released = false;

private:
    SoftwareVideoFrame planes_;
    std::atomic<int>* lost_;
};

// An output that provides the pictures the presenter's decoders decode into, and takes them
// back.
class ProvidingOutput : public PictureOutput, public FrameProvider {
public:
    FrameProvider* PictureProvider() override { return this; }
    std::unique_ptr<VideoBuffer> AcquireBuffer(int32_t w, int32_t h, int32_t format, int32_t alignment) override {
        ++acquired;
        return std::make_unique<OwnPicture>(w, h, format, alignment, &lost);
    }
    void ReleaseBuffer(std::unique_ptr<VideoBuffer> p) override {
        if (auto* own = dynamic_cast<OwnPicture*>(p.get())) own->released = true;
        ++released;
    }
    void PresentPicture(VideoBuffer* picture, int64_t time) override {
        if (picture->GetKind() != 2) ++notOwn;
        PictureOutput::PresentPicture(picture, time);
    }
    std::atomic<int> acquired{0}, released{0}, lost{0};
    int notOwn = 0;
};

}  // namespace

// An output that provides pictures of its own: the decoders decode into them (ffmpeg's pictures,
// pixel for pixel), the pictures shown are told drawn by hardware, and every picture goes back
// to the output, whether shown, dropped by the decoder when the pipeline goes (a suspension) or
// kept by the presenter, once the output is let go of.
TEST(PresenterPipeline, AnOutputsOwnPicturesAreDecodedIntoAndAllGoBackToIt) {
    ScratchDir dir;
    const std::string file = SuspensionStream(dir);
    ASSERT_FALSE(file.empty());
    const std::vector<std::vector<uint8_t>> reference = ReferencePictures(dir, file);
    const size_t frames = reference.size();
    ASSERT_GE(frames, 28u);
    IEngine* engine = Engine::Get();
    {
        SampleRecorder sink(engine, true);
        ParseFile(engine, kM2TSParser, file, sink);
        FakeSource source;
        ProvidingOutput output;
        FakeEvents events;
        CaseClock clock;
        auto* presenter = static_cast<Presenter*>(engine->CreateComponent(kPresenter));
        ASSERT_NE(presenter, nullptr);
        PresenterGone gone{engine, presenter};
        presenter->SetClock(&CaseClock::Read, &clock);
        presenter->AddEventListener(&events);
        ASSERT_TRUE(PlayWhole(engine, presenter, source, output, sink.samples, frames));
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        PresentUntilStepping(presenter, clock, until, [&] { return output.pictures.size() >= 10; });
        presenter->Suspend();
        presenter->Resume();
        PresentUntilStepping(presenter, clock, until, [&] { return presenter->State() == kPlayEnded; });
        EXPECT_EQ(presenter->State(), kPlayEnded);
        ASSERT_EQ(output.pictures.size(), frames);
        for (size_t i = 0; i < frames; ++i) EXPECT_TRUE(output.pictures[i] == reference[i]) << "picture " << i;
        // Again from the start, and a seek while the decoders hold pictures decoded ahead.
        presenter->Seek(-1, 0, 1);
        presenter->OnSeekDone(0, 1);
        output.pictures.clear();
        output.times.clear();
        PushSamples(engine, presenter, sink.samples);
        presenter->EndOfData(kSuccess);
        PresentUntilStepping(presenter, clock, until, [&] { return output.pictures.size() >= 3; });
        presenter->Seek(-1, 0, 1);
        presenter->SetOutput(nullptr);
        EXPECT_EQ(output.notOwn, 0) << "pictures in memory shown";
        EXPECT_TRUE(events.Logged("decoder 0 1"));
        EXPECT_GT(output.acquired.load(), 0);
        EXPECT_EQ(output.lost.load(), 0) << "the output's pictures destroyed by others";
        EXPECT_EQ(output.released.load(), output.acquired.load()) << "the output's pictures kept";
    }
    engine->Release();
    Kernel::Release();
}

namespace {

// An output's decoder of the whole stream, which presents by itself: the engine's software
// H.264 decoder behind capabilities of the case's and a playback clock the case moves.
class WholeStreamDecoder final : public SoftwareDecoderBehind {
public:
    WholeStreamDecoder(IEngine* engine, int32_t word, const std::atomic<int64_t>* playback, std::atomic<int>* destroyed)
        : SoftwareDecoderBehind(engine), word_(word), playback_(playback), destroyed_(destroyed) {}
    ~WholeStreamDecoder() override { ++*destroyed_; }
    bool GetCapabilities(void*, DecoderCapabilities& c) override {
        AddVideoCodec(c, kCodecH264);
        c.word = word_;
        return true;
    }
    media::TimeStamp GetPlaybackTime() override { return playback_->load(); }
    // Its decoders take no configuration the engine is asked about.
    int64_t QueryFirstCallback() override { return int64_t(reinterpret_cast<uintptr_t>(&RefuseConfiguration)); }
    static bool RefuseConfiguration(MediaSample*) { return false; }

private:
    int32_t word_;
    const std::atomic<int64_t>* playback_;
    std::atomic<int>* destroyed_;
};

class WholeStreamOutput : public PictureOutput {
public:
    WholeStreamOutput(IEngine* engine, int32_t word) : engine_(engine), word_(word) {}
    IDecoder* CreateDecoder(uint32_t) override {
        ++made;
        return new WholeStreamDecoder(engine_, word_, &playback, &destroyed);
    }
    std::atomic<int64_t> playback{0};
    std::atomic<int> destroyed{0};
    int made = 0;

private:
    IEngine* engine_;
    int32_t word_;
};

}  // namespace

// The output's decoder of the whole stream comes first when its capabilities list the stream's
// codecs and set bit 0 of their word: it then presents on its own clock, which the presenter's
// position follows (its end marker leaves the position where it was), its decode modes are
// told at once, and its drain ends the stream. One without bit 0 is destroyed at once and the
// engine's pipeline decodes instead (ffmpeg's pictures, every one).
TEST(PresenterPipeline, AnOutputsDecoderOfTheWholeStreamPresentsOnItsOwnClockWhenItFits) {
    ScratchDir dir;
    const std::string file = SuspensionStream(dir);
    ASSERT_FALSE(file.empty());
    const std::vector<std::vector<uint8_t>> reference = ReferencePictures(dir, file);
    const size_t frames = reference.size();
    ASSERT_GE(frames, 28u);
    IEngine* engine = Engine::Get();
    {
        SampleRecorder sink(engine, true);
        ParseFile(engine, kM2TSParser, file, sink);
        const int64_t first = FirstPictureTime(sink.samples);
        for (const int32_t word : {1, 0}) {
            CaseClock clock;
            FakeSource source;
            FakeEvents events;
            WholeStreamOutput output(engine, word);
            auto* presenter = static_cast<Presenter*>(engine->CreateComponent(kPresenter));
            ASSERT_NE(presenter, nullptr);
            PresenterGone gone{engine, presenter};
            presenter->SetClock(&CaseClock::Read, &clock);
            presenter->AddEventListener(&events);
            output.playback = first;
            ASSERT_TRUE(PlayWhole(engine, presenter, source, output, sink.samples, frames));
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            if (word == 0) {
                PresentUntil(presenter, until, [&] { return presenter->State() == kPlayEnded; });
                EXPECT_EQ(output.made, 1);
                EXPECT_EQ(output.destroyed.load(), 1) << "a decoder that does not fit was kept";
                ASSERT_EQ(output.pictures.size(), frames);
                for (size_t i = 0; i < frames; ++i) EXPECT_TRUE(output.pictures[i] == reference[i]) << "picture " << i;
                continue;
            }
            const int64_t at = first + 400 * kMs;
            output.playback = at;
            PresentUntil(presenter, until, [&] { return !output.times.empty() && output.times.back() > at - 40 * kMs; });
            EXPECT_EQ(presenter->GetCurrentTime(), at);
            ASSERT_FALSE(output.times.empty());
            EXPECT_LE(output.times.back(), at) << "a picture shown before the pipeline's clock reached it";
            EXPECT_EQ(output.made, 1);
            EXPECT_EQ(output.destroyed.load(), 0);
            EXPECT_TRUE(events.Logged("decoder 0 0"));
            {
                // The engine took the taken decoder's word on which configurations decode.
                const auto config = std::find_if(sink.samples.begin(), sink.samples.end(),
                                                 [](const DeliveredSample& d) { return d.type == kSampleAVCConfig; });
                ASSERT_NE(config, sink.samples.end());
                MediaSample* s = CreateMediaSample(engine->GetBufferPool(), kMediaVideo, kSampleAVCConfig, 0,
                                                   config->bytes.data(), int32_t(config->bytes.size()));
                ASSERT_NE(s, nullptr);
                s->videoCodec = kCodecH264;
                EXPECT_FALSE(engine->CheckDecoderSupport(s));
                s->Release();
            }
            output.playback = media::kEndReached;
            presenter->Present();
            EXPECT_EQ(presenter->GetCurrentTime(), at) << "the end marker moved the position";
            output.playback = first + 10000 * kMs;
            PresentUntil(presenter, until, [&] { return presenter->State() == kPlayEnded; });
            EXPECT_EQ(presenter->State(), kPlayEnded);
            presenter->SetOutput(nullptr);
            EXPECT_EQ(output.destroyed.load(), 1);
        }
    }
    engine->Release();
    Kernel::Release();
}

namespace {

// A decoder of the whole stream that logs what it is told while playing waits and of the rate.
class HoldingDecoder final : public SoftwareDecoderBehind {
public:
    HoldingDecoder(IEngine* engine, std::vector<std::string>* log) : SoftwareDecoderBehind(engine), log_(log) {}
    bool GetCapabilities(void*, DecoderCapabilities& c) override {
        AddVideoCodec(c, kCodecH264);
        c.word = 1;
        return true;
    }
    bool Configure(const EngineStreamFormat& f, StreamOutputInfo& out) override {
        log_->push_back("limit " + std::to_string(f.bufferLimitMs));
        return SoftwareDecoderBehind::Configure(f, out);
    }
    media::TimeStamp GetPlaybackTime() override { return media::kEndReached; }
    void OnStartupLatencySet() override { log_->push_back("hold"); }
    bool QueryReady() override {
        log_->push_back("release");
        return true;
    }
    bool CanSetRate(float rate) override { return rate == 0.5f; }
    void SetVolume(uint8_t volume) override { log_->push_back("volume " + std::to_string(volume)); }
    void SetRate(bool on, float rate) override {
        log_->push_back(std::string(on ? "rate on " : "rate off ") + std::to_string(int(rate * 100)) + "%");
    }

private:
    std::vector<std::string>* log_;
};

class HoldingOutput : public PictureOutput {
public:
    explicit HoldingOutput(IEngine* engine) : engine_(engine) {}
    IDecoder* CreateDecoder(uint32_t) override { return new HoldingDecoder(engine_, &log); }
    std::vector<std::string> log;

private:
    IEngine* engine_;
};

}  // namespace

// A pipeline playing by itself made with queues of a limit (the buffer time, at most 3 s) is
// held until playing starts, and released then; a pause holds it again and the play releases
// it. Without a buffer time its queues have no limit and it is held only by the pause. Slow
// motion set before it was made reaches it when it can play at that rate.
TEST(PresenterPipeline, APipelineOfItsOwnIsHeldWhilePlayingWaitsAndTakesTheSlowMotionRate) {
    ScratchDir dir;
    IEngine* engine = Engine::Get();
    {
        const std::vector<DeliveredSample> samples = PictureSamples(engine, dir, "1");
        ASSERT_FALSE(samples.empty());
        struct Case {
            int32_t bufferMs;
            float slow;
            std::vector<std::string> atStart;
        } cases[] = {{5000, 0.5f, {"limit 3000", "hold", "rate on 50%", "release"}},
                     {1000, 0.25f, {"limit 1000", "hold", "release"}},
                     {0, 0, {"limit 0"}}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.bufferMs);
            CaseClock clock;
            FakeSource source;
            HoldingOutput output(engine);
            auto* presenter = static_cast<Presenter*>(engine->CreateComponent(kPresenter));
            ASSERT_NE(presenter, nullptr);
            PresenterGone gone{engine, presenter};
            presenter->SetClock(&CaseClock::Read, &clock);
            presenter->SetBufferTimeMs(c.bufferMs);
            ASSERT_TRUE(PlayWhole(engine, presenter, source, output, samples, 1));
            if (c.slow != 0) {
                EXPECT_EQ(presenter->SetTrickPlay(c.slow), kSuccess);
            }
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            PresentUntil(presenter, until, [&] { return presenter->State() == kPlayPlaying; });
            ASSERT_EQ(presenter->State(), kPlayPlaying);
            EXPECT_EQ(output.log, c.atStart);
            output.log.clear();
            presenter->Pause();
            presenter->Play();
            PresentUntil(presenter, until, [&] { return presenter->State() == kPlayPlaying; });
            EXPECT_EQ(output.log, (std::vector<std::string>{"hold", "release"}));
            // It plays its own sound, at the presenter's volume.
            output.log.clear();
            const int32_t volume = 40;
            presenter->SetVolume(&volume);
            EXPECT_EQ(output.log, std::vector<std::string>{"volume 40"});
            presenter->SetOutput(nullptr);
        }
    }
    engine->Release();
    Kernel::Release();
}

}  // namespace

namespace {

// A decoder of the whole stream that follows a new format (Reconfigure) or not, as the case
// says, and logs the configurations, format-change markers and drains it is given.
class ChangingDecoder final : public SoftwareDecoderBehind {
public:
    ChangingDecoder(IEngine* engine, bool follows, const std::atomic<int64_t>* playback, std::vector<std::string>* log)
        : SoftwareDecoderBehind(engine), follows_(follows), playback_(playback), log_(log) {}
    ~ChangingDecoder() override { log_->push_back("gone"); }
    bool GetCapabilities(void*, DecoderCapabilities& c) override {
        AddVideoCodec(c, kCodecH264);
        c.word = 1;
        return true;
    }
    bool Reconfigure(const EngineStreamFormat&) override {
        log_->push_back(follows_ ? "follows" : "cannot follow");
        return follows_;
    }
    bool Submit(MediaSample* s, bool flag) override {
        if (s->sampleType == kSampleAVCConfig) log_->push_back("configuration");
        if (s->sampleType == kSampleVideoFormatChange) {
            log_->push_back("marker");
            s->Release();
            return true;
        }
        return SoftwareDecoderBehind::Submit(s, flag);
    }
    void SignalEndOfStream() override {
        log_->push_back("drain");
        SoftwareDecoderBehind::SignalEndOfStream();
    }
    media::TimeStamp GetPlaybackTime() override { return playback_->load(); }

private:
    bool follows_;
    const std::atomic<int64_t>* playback_;
    std::vector<std::string>* log_;
};

class ChangingOutput : public PictureOutput {
public:
    ChangingOutput(IEngine* engine, bool follows) : engine_(engine), follows_(follows) {}
    IDecoder* CreateDecoder(uint32_t) override {
        log.push_back("made");
        return new ChangingDecoder(engine_, follows_, &playback, &log);
    }
    void PresentPicture(VideoBuffer* picture, int64_t time) override {
        sizes.push_back(std::to_string(picture->GetWidth()) + "x" + std::to_string(picture->GetHeight()));
        times.push_back(time);
    }
    std::atomic<int64_t> playback{0};
    std::vector<std::string> log;
    std::vector<std::string> sizes;

private:
    IEngine* engine_;
    bool follows_;
};

// The samples of a `size` stream of 25 pictures a second, `seconds` long (none when ffmpeg
// could not make it).
std::vector<DeliveredSample> SizedSamples(IEngine* engine, ScratchDir& dir, const std::string& size) {
    const std::string file = dir.File("sized" + size + ".ts");
    if (!Ffmpeg("-nostdin -v error -y -f lavfi -i testsrc=size=" + size + ":rate=25 -t 0.6 -pix_fmt yuv420p -c:v "
                "libx264 -preset veryfast -bf 2 -g 8 -f mpegts '" + file + "'"))
        return {};
    SampleRecorder sink(engine, true);
    ParseFile(engine, kM2TSParser, file, sink);
    return sink.samples;
}

size_t PictureCount(const std::vector<DeliveredSample>& samples) {
    return size_t(std::count_if(samples.begin(), samples.end(), [](const DeliveredSample& d) {
        return d.kind == kMediaVideo && (d.type == kSampleKeyFrame || d.type == kSampleFrame);
    }));
}

// A stream whose pictures change size midway brings a new configuration. A pipeline that lists
// the stream's codecs and takes the new format goes on, told by a marker ahead of the new
// configuration; one that cannot is drained, shows its last pictures and goes, and a new one
// takes the stream from the new configuration on. Either way every picture is shown once, in
// order, at its own size.
TEST(PresenterPipeline, ANewFormatIsFollowedByThePipelineOrByANewOneOnceTheOldDrained) {
    ScratchDir dir;
    IEngine* engine = Engine::Get();
    {
        const std::vector<DeliveredSample> large = SizedSamples(engine, dir, "96x64");
        std::vector<DeliveredSample> small = SizedSamples(engine, dir, "64x48");
        ASSERT_FALSE(large.empty());
        ASSERT_FALSE(small.empty());
        int64_t largeEnd = INT64_MIN, smallStart = INT64_MAX;
        for (const DeliveredSample& d : large) largeEnd = std::max(largeEnd, d.time);
        smallStart = FirstPictureTime(small);
        // The small pictures follow the large ones on the timeline.
        const int64_t shift = largeEnd + 40 * kMs - smallStart;
        for (DeliveredSample& d : small) {
            d.time += shift;
            if (d.decodeTime) d.decodeTime += shift;
        }
        std::vector<DeliveredSample> stream = large;
        stream.insert(stream.end(), small.begin(), small.end());
        const size_t largeCount = PictureCount(large), smallCount = PictureCount(small);
        ASSERT_GT(largeCount, 0u);
        ASSERT_GT(smallCount, 0u);
        for (const bool follows : {true, false}) {
            SCOPED_TRACE(follows);
            CaseClock clock;
            FakeSource source;
            ChangingOutput output(engine, follows);
            auto* presenter = static_cast<Presenter*>(engine->CreateComponent(kPresenter));
            ASSERT_NE(presenter, nullptr);
            PresenterGone gone{engine, presenter};
            presenter->SetClock(&CaseClock::Read, &clock);
            const int64_t first = FirstPictureTime(large);
            output.playback = first;
            ASSERT_TRUE(PlayWhole(engine, presenter, source, output, stream, largeCount + smallCount));
            // The pipeline's clock moves on half a picture at a time.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (presenter->State() != kPlayEnded && std::chrono::steady_clock::now() < until) {
                for (int i = 0; i < 3; ++i) presenter->Present();
                output.playback += 20 * kMs;
                clock.ns += 20 * kMs;
            }
            EXPECT_EQ(presenter->State(), kPlayEnded);
            std::vector<std::string> sizes(largeCount, "96x64");
            sizes.insert(sizes.end(), smallCount, "64x48");
            EXPECT_EQ(output.sizes, sizes);
            for (size_t i = 1; i < output.times.size(); ++i) EXPECT_LT(output.times[i - 1], output.times[i]) << i;
            if (follows) {
                EXPECT_EQ(output.log, (std::vector<std::string>{"made", "configuration", "follows", "marker",
                                                                 "configuration", "drain"}));
            } else {
                EXPECT_EQ(output.log, (std::vector<std::string>{"made", "configuration", "cannot follow", "drain",
                                                                 "gone", "made", "configuration", "drain"}));
            }
            presenter->SetOutput(nullptr);
        }
    }
    engine->Release();
    Kernel::Release();
}

}  // namespace

namespace {

// A tone whose sound configuration is given again halfway with other bytes (as a stream that
// switches between renditions brings it): the engine's pipeline follows it, and since its
// decoder resamples every stream to the one layout, the chain stays connected, and the tone is
// heard whole, as many frames as without the new configuration.
int64_t HeardFrames(IEngine* engine, const std::vector<DeliveredSample>& samples, std::vector<std::string>* log) {
    auto* presenter = static_cast<Presenter*>(engine->CreateComponent(kPresenter));
    if (!presenter) return 0;
    FakeSource source;
    SoundOutput output;
    LoggedNode sink("sink", log);
    PresenterGone gone{engine, presenter};
    presenter->AttachSource(&source);
    presenter->SetOutput(&output);
    presenter->SetInitialBufferTimeMs(0);
    presenter->SetAudioSink(&sink);
    PushSamples(engine, presenter, samples);
    presenter->EndOfData(kSuccess);
    presenter->Play();
    std::vector<uint8_t> pcm(441 * 4);
    int64_t pulled = 0;
    // Until the pulls found nothing for a while after the stream ended.
    int quiet = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (quiet < 200 && std::chrono::steady_clock::now() < until) {
        presenter->Present();
        const int32_t got = presenter->PcmPull()->PullAudio(pcm.data(), 441, 0);
        pulled += got;
        quiet = got > 0 || presenter->State() != kPlayEnded ? 0 : quiet + 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    presenter->SetAudioSink(nullptr);
    return pulled;
}

TEST(PresenterPipeline, ANewSoundConfigurationOfTheSameLayoutKeepsTheChainConnected) {
    QuietAacInstalled aac;
    ScratchDir dir;
    IEngine* engine = Engine::Get();
    {
        const std::vector<DeliveredSample> tone = ToneSamples(engine, dir);
        ASSERT_FALSE(tone.empty());
        std::vector<DeliveredSample> samples;
        const DeliveredSample* config = nullptr;
        int64_t last = 0;
        for (const DeliveredSample& d : tone) {
            if (d.type == kSampleAACConfig && !config) config = &d;
            last = std::max(last, d.time);
        }
        ASSERT_NE(config, nullptr);
        bool changed = false;
        for (const DeliveredSample& d : tone) {
            if (!changed && d.type == kSampleAudioFrame && d.time > last / 2 + config->time / 2) {
                DeliveredSample again = *config;
                again.bytes.push_back(0);
                again.time = d.time;
                samples.push_back(again);
                changed = true;
            }
            samples.push_back(d);
        }
        ASSERT_TRUE(changed);
        std::vector<std::string> plainLog, log;
        const int64_t plain = HeardFrames(engine, tone, &plainLog);
        EXPECT_GE(plain, 44100 * 95 / 100);
        // (The resampler starts again with the new configuration: a frame more or less.)
        EXPECT_NEAR(double(HeardFrames(engine, samples, &log)), double(plain), 4.0) << "sound lost at the new configuration";
        EXPECT_EQ(plainLog, (std::vector<std::string>{"sink connect 44100/2", "sink volume 100", "sink disconnect"}));
        EXPECT_EQ(log, plainLog);
    }
    engine->Release();
    Kernel::Release();
}

}  // namespace

namespace {

// An output that decodes through the engine's pipeline and logs, in order, the pictures shown,
// the frames of sound handed over as samples (by codec) and the end of the pipeline's sound.
class CodecChangeOutput : public FakeOutput {
public:
    bool TakesPictures() override { return true; }
    bool TakesSound() override { return true; }
    void PresentPicture(VideoBuffer*, int64_t time) override {
        log.push_back("picture");
        times.push_back(time);
    }
    void PresentSample(MediaSample* s) override {
        if (s->kind == kMediaAudio && s->sampleType == kSampleAudioFrame)
            log.push_back(s->audioCodec == kCodecMP3 ? "mp3" : "other sound");
    }
    void SoundEnded() override { log.push_back("sound ended"); }
    // Paced: the sound heard is just past the next picture of the stream not yet shown, so that
    // the clock never passes a picture still being decoded however slow the machine. Otherwise
    // the case's clock runs on by itself.
    bool HeardTime(int64_t* ns) override {
        // (Once every picture was shown, the case's clock plays the rest of the sound.)
        if (!paced || times.size() >= expected.size()) return false;
        *ns = expected[times.size()] + 5 * kMs;
        return true;
    }
    bool paced = true;
    // The stream's picture times, in order.
    std::vector<int64_t> expected;
    std::vector<std::string> log;
    std::vector<int64_t> times;
};

size_t Count(const std::vector<std::string>& log, const std::string& what) {
    return size_t(std::count(log.begin(), log.end(), what));
}

// A stream that switches renditions from AAC to MP3 sound midway (a transport stream segment,
// then a fragmented MP4 one, both of ffmpeg's test pictures and a sine): the engine's pipeline
// cannot follow MP3, so it decodes up to the switch, its pictures are shown and its sound is
// heard to the end, and then the MP3 sound goes to the output as it is, every frame once, while
// a new pipeline goes on with the pictures. No picture is lost or shown twice.
TEST(PresenterPipeline, ASwitchToSoundThePipelineCannotDecodeChangesPipelinesThere) {
    QuietAacInstalled aac;
    ScratchDir dir;
    const std::string first = dir.File("aac.ts"), second = dir.File("mp3.mp4");
    const std::string pictures = "-f lavfi -i testsrc=size=96x64:rate=25 -t 1 -pix_fmt yuv420p -c:v libx264 "
                                 "-preset veryfast -bf 0 -g 25 ";
    ASSERT_TRUE(Ffmpeg("-nostdin -v error -y -f lavfi -i sine=sample_rate=44100 " + pictures +
                       "-c:a aac -f mpegts '" + first + "'"));
    ASSERT_TRUE(Ffmpeg("-nostdin -v error -y -f lavfi -i sine=frequency=500:sample_rate=44100 " + pictures +
                       "-c:a libmp3lame -movflags frag_keyframe+empty_moov -f mp4 '" + second + "'"));
    IEngine* engine = Engine::Get();
    {
        SampleRecorder aacSink(engine, true), mp3Sink(engine, true);
        ParseFile(engine, kM2TSParser, first, aacSink);
        ParseFile(engine, kMP4Parser, second, mp3Sink);
        std::vector<DeliveredSample> stream = aacSink.samples, tail = mp3Sink.samples;
        const auto frames = [](const std::vector<DeliveredSample>& s, int32_t codec) {
            return size_t(std::count_if(s.begin(), s.end(), [codec](const DeliveredSample& d) {
                return d.kind == kMediaAudio && d.type == kSampleAudioFrame && d.audioCodec == codec;
            }));
        };
        const size_t mp3Frames = frames(tail, kCodecMP3);
        ASSERT_GT(frames(stream, kCodecAAC), 0u);
        ASSERT_GT(mp3Frames, 0u);
        int64_t end = INT64_MIN;
        for (const DeliveredSample& d : stream) end = std::max(end, d.time);
        const int64_t start = FirstPictureTime(tail);
        ASSERT_NE(start, INT64_MAX);
        // The MP3 rendition follows on the timeline.
        const int64_t shift = end + 40 * kMs - start;
        for (DeliveredSample& d : tail) {
            d.time += shift;
            if (d.decodeTime) d.decodeTime += shift;
        }
        stream.insert(stream.end(), tail.begin(), tail.end());
        const size_t pictureCount = PictureCount(stream);
        const size_t aacPictures = PictureCount(aacSink.samples);
        for (const bool paced : {true, false}) {
            SCOPED_TRACE(paced ? "paced" : "the case's clock");
            CaseClock clock;
            FakeSource source;
            CodecChangeOutput output;
            output.paced = paced;
            for (const DeliveredSample& d : stream)
                if (d.kind == kMediaVideo && (d.type == kSampleKeyFrame || d.type == kSampleFrame))
                    output.expected.push_back(d.time);
            std::sort(output.expected.begin(), output.expected.end());
            ASSERT_GE(output.expected.size(), aacPictures);
            // The MP3 rendition's pictures come after this; on the case's clock a loaded machine
            // may decode an AAC picture after its time, which the pipeline rightly passes.
            const int64_t aacLast = output.expected[aacPictures - 1];
            const auto newPictureShown = [&] {
                return std::any_of(output.times.begin(), output.times.end(), [&](int64_t t) { return t > aacLast; });
            };
            auto* presenter = static_cast<Presenter*>(engine->CreateComponent(kPresenter));
            ASSERT_NE(presenter, nullptr);
            PresenterGone gone{engine, presenter};
            presenter->SetClock(&CaseClock::Read, &clock);
            presenter->AttachSource(&source);
            presenter->SetOutput(&output);
            presenter->SetInitialBufferTimeMs(0);
            PushSamples(engine, presenter, stream);
            presenter->EndOfData(kSuccess);
            presenter->Play();
            std::vector<uint8_t> pcm(882 * 4);
            int64_t pulled = 0;
            // Where the clock stood when the old pipeline's sound ended, and the case's clock then.
            int64_t stood = INT64_MIN, endedAt = 0;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (presenter->State() != kPlayEnded && std::chrono::steady_clock::now() < until) {
                for (int i = 0; i < 3; ++i) presenter->Present();
                // 20 ms of sound for 20 ms of the case's clock, when the sound has come.
                pulled += presenter->PcmPull()->PullAudio(pcm.data(), 882, 0);
                const bool ended = Count(output.log, "sound ended") > 0;
                if (ended && stood == INT64_MIN) {
                    stood = presenter->GetCurrentTime();
                    endedAt = clock.ns;
                }
                // Until the new pipeline's first picture (for at most 2 s) the clock stands.
                if (!paced && ended && !newPictureShown() && clock.ns - endedAt < 1900 * kMs)
                    EXPECT_EQ(presenter->GetCurrentTime(), stood) << "the clock ran on before the new pipeline's first picture";
                clock.ns += 20 * kMs;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            EXPECT_EQ(presenter->State(), kPlayEnded);
            EXPECT_EQ(Count(output.log, "mp3"), mp3Frames);
            EXPECT_EQ(Count(output.log, "other sound"), 0u);
            // Its end came before the MP3 sound, which came after the AAC rendition's last picture.
            const auto firstMp3 = std::find(output.log.begin(), output.log.end(), "mp3");
            const auto ended = std::find(output.log.begin(), output.log.end(), "sound ended");
            ASSERT_NE(firstMp3, output.log.end());
            EXPECT_LT(ended - output.log.begin(), firstMp3 - output.log.begin()) << "the AAC sound was not ended first";
            const size_t picturesBefore = size_t(std::count(output.log.begin(), firstMp3, "picture"));
            for (size_t i = picturesBefore; i < output.times.size(); ++i)
                EXPECT_GT(output.times[i], aacLast) << "MP3 sound was handed over before the AAC rendition's pictures were shown";
            if (paced) {
                EXPECT_GE(picturesBefore, aacPictures) << "MP3 sound was handed over before the AAC rendition's pictures were shown";
                // Every picture once, in order, and the AAC sound (a second) heard whole (the
                // decoder makes 1024 frames of each access unit).
                EXPECT_EQ(Count(output.log, "picture"), pictureCount);
                for (size_t i = 1; i < output.times.size(); ++i) EXPECT_LT(output.times[i - 1], output.times[i]) << i;
                EXPECT_GE(pulled, 44100 * 9 / 10);
            }
            presenter->SetOutput(nullptr);
        }
    }
    engine->Release();
    Kernel::Release();
}

}  // namespace

namespace {

// A stream whose middle second is a rendition of sound alone (an HLS audio-only rendition, or a
// period without pictures), each told by the streamer's switch: the sound plays on through it
// without buffering for the pictures it lacks, the listeners are told where the stretch starts
// and ends, and the pictures come back after it.
TEST_F(PresenterCase, SoundAloneBetweenItsSwitchesPlaysOnWithoutWaitingForPictures) {
    CaseClock clock;
    presenter->SetClock(&CaseClock::Read, &clock);
    presenter->SetInitialBufferTimeMs(0);
    const auto pushSwitch = [&](int64_t time, bool alone) {
        ProfileChangeRecord r{};
        r.bandwidth = alone ? 64000 : 800000;
        r.audioOnly = alone ? 1 : 0;
        MediaSample* s = CreateMediaSample(engine->GetBufferPool(), kMediaData, kSampleProfileSwitch, time,
                                           reinterpret_cast<const uint8_t*>(&r), int32_t(sizeof r));
        if (alone) s->flags |= kSampleFlagAudioOnly;
        presenter->PushSample(s, true);
    };
    size_t sounds = 0, pictures = 0;
    const auto pushUntil = [&](int64_t from, int64_t to) {
        for (int64_t t = from; t < to; t += 40 * kMs) {
            if (t == 1000 * kMs) pushSwitch(t, true);
            if (t == 2000 * kMs) pushSwitch(t, false);
            Push(kMediaAudio, kSampleAudioFrame, t);
            ++sounds;
            if (t < 1000 * kMs || t >= 2000 * kMs) {
                Push(kMediaVideo, t % (1000 * kMs) == 0 ? kSampleKeyFrame : kSampleFrame, t);
                ++pictures;
            }
        }
    };
    // The streamer delivers the rendition after the stretch only once the stretch plays.
    pushUntil(0, 2000 * kMs);
    presenter->Play();
    const int64_t start = clock.ns;
    for (int i = 0; i < 2000 && presenter->State() != kPlayEnded; ++i) {
        presenter->Present();
        clock.ns += 20 * kMs;
        if (clock.ns - start == 1300 * kMs) {
            pushUntil(2000 * kMs, 3000 * kMs);
            presenter->EndOfData(kSuccess);
        }
    }
    EXPECT_EQ(presenter->State(), kPlayEnded);
    const auto count = [&](const std::string& prefix) {
        return size_t(std::count_if(output.shown.begin(), output.shown.end(),
                                    [&](const std::string& s) { return s.rfind(prefix, 0) == 0; }));
    };
    EXPECT_EQ(count("2@"), sounds);
    EXPECT_EQ(count("4@") + count("5@"), pictures);
    // Playing from the start to the end, never buffering again.
    std::vector<std::string> states;
    for (const std::string& line : events.log)
        if (line.rfind("state ", 0) == 0 || line.rfind("warning ", 0) == 0) states.push_back(line);
    EXPECT_EQ(states, (std::vector<std::string>{"state 3", "warning 84", "warning 85", "state 5"}));
}

}  // namespace

namespace {

// The stream's sound and its picture configuration, none of its pictures.
bool SoundAndPictureConfig(const DeliveredSample& d) { return d.kind != kMediaVideo || d.type == kSampleAVCConfig; }

// A stream that starts in a stretch of sound alone, its pictures to come after it: the sound of
// the stretch is handed out though no picture was shown, rather than waiting for the first one.
TEST(PresenterPipeline, TheSoundOfAStretchOfSoundAloneFlowsBeforeTheFirstPicture) {
    QuietAacInstalled aac;
    ScratchDir dir;
    IEngine* engine = Engine::Get();
    {
        SampleRecorder sink(engine, true);
        ASSERT_TRUE(ParsePicturesAndTone(engine, dir, 2, sink));
        FakeSource source;
        MixedOutput output;
        CaseClock clock;
        auto* presenter = static_cast<Presenter*>(engine->CreateComponent(kPresenter));
        ASSERT_NE(presenter, nullptr);
        PresenterGone gone{engine, presenter};
        presenter->SetClock(&CaseClock::Read, &clock);
        presenter->AttachSource(&source);
        presenter->SetOutput(&output);
        presenter->SetInitialBufferTimeMs(0);
        presenter->SetBufferTimeMs(0);
        ProfileChangeRecord r{};
        r.bandwidth = 64000;
        r.audioOnly = 1;
        MediaSample* alone = CreateMediaSample(engine->GetBufferPool(), kMediaData, kSampleProfileSwitch, 0,
                                               reinterpret_cast<const uint8_t*>(&r), int32_t(sizeof r));
        alone->flags |= kSampleFlagAudioOnly;
        presenter->PushSample(alone, true);
        // (The streamer's data goes on: the stream does not drain, which would let the sound go.)
        ASSERT_FALSE(PushSamples(engine, presenter, sink.samples, SoundAndPictureConfig).empty());
        presenter->Play();
        std::vector<uint8_t> pcm(441 * 4);
        int32_t got = 0;
        // The case's clock moves 20 ms a step, past the wait for a first picture.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (got == 0 && output.pictures == 0 && std::chrono::steady_clock::now() < until) {
            presenter->Present();
            got = presenter->PcmPull()->PullAudio(pcm.data(), 441, 0);
            clock.ns += 20 * kMs;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_GT(got, 0) << "no sound before the first picture";
        EXPECT_EQ(output.pictures, 0);
    }
    engine->Release();
    Kernel::Release();
}

}  // namespace
