// Movies whose timeline carries an MP3 stream sound, played by a headless player on the case's
// clock into a capture device the case pulls: the frames follow the sound. A sound that runs
// ahead of the frames makes several frames run in one service, one that lags holds them while
// the frame timer says a frame is due, and a movie without a stream sound keeps to the timer
// while its other sounds play. A clip with a stream sound of its own waits for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/media/sound/CaptureSoundOutput.h"
#include "kestrel/media/tests/Mp3Tone.h"
#include "kestrel/platform/mac/tests/LoadingPlayer.h"
#include "kestrel/swf/TagCodes.h"

namespace {

using swftest::SwfBuilder;
using swftest::Writer;

std::atomic<int32_t> caseNowMs{300000};
int32_t CaseNow() { return caseNowMs.load(); }

constexpr int32_t kMp3Frame = 1152;
constexpr int32_t kPerFrame = 2 * kMp3Frame;  // a root frame's samples
// 19.140625 frames a second: 2304 samples of 44.1 kHz a frame.
constexpr uint16_t kRate88 = 19 << 8 | 36;
constexpr double kInterval = 1000.0 / (19 + 36 / 256.0);
constexpr uint8_t kMp344Mono = 0x2E;
constexpr uint8_t kPcm44Mono16 = 0x3E;
constexpr int32_t kPullFrames = 1024;  // stereo frames of a pulled buffer

// A headless player on the case's clock; the case runs its services.
class CaseClockPlayer : public HeadlessPlayer {
public:
    using HeadlessPlayer::HeadlessPlayer;
    int32_t GetTime() override { return caseNowMs.load(); }
    bool UseCoreLoopThread() override { return false; }
    bool StartPlatformTimer(int32_t, int32_t) override { return true; }
};

// The capture device outlives the case's display list: the list goes after the globals, and
// its clips' stream sounds let go of the device as they go.
struct CaptureKeeper {
    ~CaptureKeeper() {
        if (capture) capture->Shutdown();
    }
    std::unique_ptr<CaptureSoundOutput> capture;
};

class StreamSoundPacing : private CaptureKeeper, public LoadingPlayerOf<CaseClockPlayer> {
protected:
    StreamSoundPacing() {
        SetSoundMillisecondsSource(&CaseNow);
        capture = std::make_unique<CaptureSoundOutput>();
        capture_ = capture.get();
        capture_->Init();
        globals_.soundMixer = capture_;
        scripts_.LinkSound(player_);
        mp3_ = mp3tone::Encode(folder_.path(), mp3tone::Sine(44100, 1, 44100 * 3, 8000, 441), 44100, 1);
        starts_ = mp3tone::FrameStarts(mp3_);
    }
    ~StreamSoundPacing() override {
        if (frameLink_) player_.RemoveTimeline(frameLink_.get());
        scripts_.UnlinkSound();
        player_.Shutdown();
        globals_.soundMixer = nullptr;
        SetSoundMillisecondsSource(nullptr);
    }

    bool HaveTone() const { return starts_.size() > 100; }
    // A stream block of `count` MP3 frames from frame `first` of the tone on.
    std::vector<uint8_t> Block(size_t first, size_t count) const {
        Writer w;
        w.U16(uint16_t(count * kMp3Frame)).U16(0);
        w.Raw(std::vector<uint8_t>(mp3_.begin() + ptrdiff_t(starts_[first]), mp3_.begin() + ptrdiff_t(starts_[first + count])));
        return w.bytes;
    }
    static std::vector<uint8_t> Head(int32_t perBlock) {
        Writer w;
        w.U8(kPcm44Mono16).U8(kMp344Mono).U16(uint16_t(perBlock)).U16(0);
        return w.bytes;
    }
    // `frames` frames; the stream's head in the first, a block of two MP3 frames in each from
    // `firstBlock` on (none: no stream sound). `before` goes into the first frame ahead of it all.
    SwfBuilder Movie(int frames, int firstBlock, const std::function<void(SwfBuilder&)>& before = {}) const {
        SwfBuilder b(8, {0, 2000, 0, 2000}, kRate88);
        if (before) before(b);
        if (firstBlock >= 0) b.Tag(stagSoundStreamHead, Head(kPerFrame));
        for (int f = 0; f < frames; ++f) {
            if (firstBlock >= 0 && f >= firstBlock) b.Tag(stagSoundStreamBlock, Block(size_t(2 * f), 2), true);
            b.ShowFrame();
        }
        b.End();
        return b;
    }
    // Loads the movie and runs its frames on the case's clock from now on.
    void Start(const SwfBuilder& movie) {
        ASSERT_EQ("", LoadMovieFile(Write("stream.swf", movie.Build()), file_, 1 << 16));
        player_.SetRootMovie(&rootLink_);
        scripts_.FirstFrameDone();
        frameLink_ = std::make_unique<FrameLink>(scripts_.List(), file_.movie, framesPlayed_, -1);
        scripts_.Hook(*frameLink_);
        player_.AddTimeline(frameLink_.get());
        player_.OnMovieStart();
        // The case runs the services the frame thread would: the sound sets when the next is due.
        player_.threadInUse.store(true);
    }
    // The device takes `buffers` buffers now; what it took is heard from the next one on.
    void Pull(int buffers) {
        std::vector<int16_t> mixed;
        for (int i = 0; i < buffers; ++i) {
            ASSERT_TRUE(capture_->Pull(mixed));
            pulled_ += kPullFrames;
        }
    }
    // A service at `ms` after the movie's start, once the device took `buffers` buffers.
    void ServeAt(double ms, int buffers = 0) {
        caseNowMs.store(startMs_ + int32_t(std::ceil(ms)));
        Pull(buffers);
        player_.DoPlay(true);
    }
    // A service when the player asked for its next frame, as its frame thread would run it.
    void ServeWhenDue(int buffers = 0) {
        caseNowMs.store(std::max(caseNowMs.load() + 1, int32_t(std::ceil(player_.nextFrameTime.load()))));
        Pull(buffers);
        player_.DoPlay(true);
    }
    int32_t Frame() const { return file_.movie.currentFrame; }
    // The root frame the sound has played up to: what the device took before its last buffer,
    // counted from the frame the stream started on.
    int32_t HeardFrame(int32_t startFrame) const {
        return startFrame + int32_t((pulled_ - kPullFrames) / kPerFrame);
    }

    CaptureSoundOutput* capture_ = nullptr;
    std::vector<uint8_t> mp3_;
    std::vector<size_t> starts_;
    int framesPlayed_ = 1;
    std::unique_ptr<FrameLink> frameLink_;
    int64_t pulled_ = 0;
    const int32_t startMs_ = caseNowMs.fetch_add(100000) + 100000;
};

// The frame whose block starts the stream.
class StreamSoundStart : public StreamSoundPacing, public ::testing::WithParamInterface<int> {};

TEST_P(StreamSoundStart, FramesCatchUpWithASoundAheadAndWaitForOneBehind) {
    ASSERT_TRUE(HaveTone()) << "ffmpeg made no tone";
    const int firstBlock = GetParam();
    Start(Movie(40, firstBlock));
    // Before its sound starts the timer paces the movie: one frame an interval.
    double at = 0;
    for (int f = 0; f < firstBlock; ++f) {
        at += kInterval;
        ServeAt(at);
        EXPECT_EQ(Frame(), f + 1);
    }
    ASSERT_EQ(Frame(), firstBlock);

    // The device runs five frames ahead: they all run in the next service, early as it is.
    ServeAt(at + 1, 12);
    EXPECT_NEAR(Frame(), HeardFrame(firstBlock), 1);
    EXPECT_GE(Frame(), firstBlock + 4);
    EXPECT_GT(player_.stats.skips, 0);

    // The device stalls: the frames wait for it, served whenever the player asks, for eight
    // intervals (the sound is taken to play on for 63 ms past its last buffer). A service that
    // runs no frame asks for the next one by the sound's time, not at once.
    const int32_t held = Frame();
    const int32_t stallEnd = caseNowMs.load() + int32_t(8 * kInterval);
    int services = 0, waited = 0;
    while (caseNowMs.load() < stallEnd && services++ < 1000) {
        const int32_t before = Frame();
        ServeWhenDue();
        if (Frame() != before) continue;
        ++waited;
        EXPECT_GT(player_.nextFrameTime.load(), double(player_.serviceTime.load()));
    }
    EXPECT_LE(Frame(), held + 2);
    EXPECT_GT(waited, 0);

    // It plays again, the frames follow it.
    ServeWhenDue(10);
    EXPECT_NEAR(Frame(), HeardFrame(firstBlock), 1);
    EXPECT_GE(Frame(), held + 3);
}

INSTANTIATE_TEST_SUITE_P(FirstFrameAndLater, StreamSoundStart, ::testing::Values(0, 3));

// The frame loop is held up for twenty frames' worth of sound while the device plays on: the
// stream reads its blocks by itself and plays through, and the next service brings the frames
// up to it.
TEST_F(StreamSoundPacing, AStreamPlaysThroughWhileTheFrameLoopIsHeldUp) {
    ASSERT_TRUE(HaveTone()) << "ffmpeg made no tone";
    Start(Movie(40, 0));
    ServeAt(1);
    ASSERT_LE(Frame(), 1);
    constexpr int kBuffers = 20 * kPerFrame / kPullFrames;
    int silent = 0;
    for (int i = 0; i < kBuffers; ++i) {
        std::vector<int16_t> mixed;
        ASSERT_TRUE(capture_->Pull(mixed));
        pulled_ += kPullFrames;
        // The first buffers hold the decoder's start.
        if (i >= 2 && std::all_of(mixed.begin(), mixed.end(), [](int16_t v) { return v == 0; })) ++silent;
    }
    EXPECT_EQ(silent, 0);
    ServeWhenDue();
    EXPECT_NEAR(Frame(), HeardFrame(0), 1);
    // And the sound still paces them.
    const int32_t caught = Frame();
    ServeWhenDue(5);
    EXPECT_NEAR(Frame(), HeardFrame(0), 1);
    EXPECT_GE(Frame(), caught + 1);
}

TEST_F(StreamSoundPacing, WithoutAStreamSoundTheTimerPacesTheFramesWhileOtherSoundsPlay) {
    ASSERT_TRUE(HaveTone()) << "ffmpeg made no tone";
    // An MP3 event sound of the whole tone starts in the first frame: the device plays.
    Writer sound;
    sound.U16(1).U8(kMp344Mono).U32(uint32_t(80 * kMp3Frame)).U16(0).Raw(std::vector<uint8_t>(mp3_.begin(), mp3_.begin() + ptrdiff_t(starts_[80])));
    Start(Movie(30, -1, [&](SwfBuilder& b) {
        b.Tag(stagDefineSound, sound.bytes, true).Tag(stagStartSound, Writer().U16(1).U8(0).bytes);
    }));
    ASSERT_TRUE(capture_->IsDeviceOpen());
    Pull(12);
    // Early: no frame. On time: one, however far the sound ran.
    ServeAt(kInterval / 2);
    EXPECT_EQ(Frame(), 0);
    for (int f = 1; f <= 6; ++f) {
        ServeAt(f * kInterval);
        EXPECT_EQ(Frame(), f);
        Pull(4);
    }
    EXPECT_EQ(player_.stats.skips, 0);
}

// The samples a frame of the clip's own stream sound lasts, by its head.
class ClipOwnStreamSound : public StreamSoundPacing, public ::testing::WithParamInterface<int32_t> {};

TEST_P(ClipOwnStreamSound, AClipWithAStreamSoundOfItsOwnWaitsForIt) {
    ASSERT_TRUE(HaveTone()) << "ffmpeg made no tone";
    const int32_t clipPerFrame = GetParam();
    // Each of the clip's frames holds four MP3 frames: with a head that says so it plays its
    // frames at half the movie's pace; a head that gives no samples a frame tells no frame, and
    // the clip keeps the movie's pace.
    SwfBuilder clip(8);
    clip.Tag(stagSoundStreamHead, Head(clipPerFrame));
    for (int f = 0; f < 12; ++f) clip.Tag(stagSoundStreamBlock, Block(size_t(4 * f), 4), true).ShowFrame();
    clip.End();
    const std::string name = "clip";
    // The movie's own stream starts first and sets the frames due.
    SwfBuilder b(8, {0, 2000, 0, 2000}, kRate88);
    b.Tag(stagSoundStreamHead, Head(kPerFrame));
    b.Tag(stagSoundStreamBlock, Block(0, 2), true);
    b.DefineSprite(2, clip).PlaceObject2(1, 2, nullptr, &name).ShowFrame();
    for (int f = 1; f < 30; ++f) b.Tag(stagSoundStreamBlock, Block(size_t(2 * f), 2), true).ShowFrame();
    b.End();
    Start(b);
    SObject* node = Named(name);
    ASSERT_NE(node, nullptr);
    ASSERT_NE(node->thread, nullptr);
    double at = 0;
    for (int i = 1; i <= 4; ++i) {
        at += 2 * kInterval;
        ServeAt(at, 5);
    }
    // Eight frames of the movie's sound: the movie at eight, the clip at four or with it.
    EXPECT_NEAR(Frame(), HeardFrame(0), 1);
    EXPECT_GE(Frame(), 7);
    if (clipPerFrame == 0) {
        EXPECT_EQ(node->thread->currentFrame, Frame());
    } else {
        EXPECT_NEAR(node->thread->currentFrame, (HeardFrame(0) + 1) / 2, 1);
        EXPECT_LE(node->thread->currentFrame, Frame() / 2 + 1);
    }
}

INSTANTIATE_TEST_SUITE_P(HalfPaceAndNoFrameSync, ClipOwnStreamSound, ::testing::Values(2 * kPerFrame, 0));

}  // namespace
