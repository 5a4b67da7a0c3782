// Sound decoded away from the player (the media engine's) plays through the stream's mixer
// channel in the format its pull has: a channel asked for before the pull knew its format, or
// one whose pull changed format since, is made again for it, and no pull is ever handed a
// buffer of another format than its own. The case's pull makes a 441 Hz tone; the process's
// mixer is a capture device the case pulls.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

#include "kestrel/media/netstream/sound/StreamSoundPull.h"
#include "kestrel/media/sound/CaptureSoundOutput.h"
#include "kestrel/player/StreamSoundOutput.h"
#include "kestrel/player/tests/PlayerTestSupport.h"

namespace {

constexpr double kToneHz = 441;
constexpr int32_t kBufferFrames = 1024;  // one capture buffer, 44.1 kHz stereo

// A tone in whatever 16-bit PCM format it is set to; what each pull asked for is kept.
class TonePull final : public StreamSoundPull {
public:
    void SetFormat(uint32_t rate, int32_t channels) {
        rate_ = rate;
        channels_ = channels;
        flags_ = PcmMixFlags(rate, channels, 2);
    }
    // Nothing known yet: the node's format before its chain connects.
    void Unset() { flags_ = 0; }
    uint32_t MixFlags() const override { return flags_; }
    int32_t Pull(uint8_t* dst, int32_t frames) override {
        asked.push_back({flags_.load(), frames});
        auto* out = reinterpret_cast<int16_t*>(dst);
        for (int32_t i = 0; i < frames; ++i, ++at_)
            for (int32_t c = 0; c < channels_; ++c)
                out[i * channels_ + c] = int16_t(8000 * std::sin(2 * M_PI * kToneHz * double(at_) / double(rate_)));
        pulled_ += frames;
        return frames;
    }
    void SetPaused(bool) override {}
    void SetCatchUp(uint32_t) override {}
    SoundPullClock::Reading ReadClock(int32_t, int32_t) const override { return {}; }
    int64_t FramesPulled() const override { return pulled_; }

    struct Ask {
        uint32_t flags;
        int32_t frames;
    };
    std::vector<Ask> asked;

private:
    std::atomic<uint32_t> flags_{0};
    uint32_t rate_ = 44100;
    int32_t channels_ = 2;
    int64_t at_ = 0;
    int64_t pulled_ = 0;
};

class PulledStreamSound : public PlayerTest {
protected:
    void SetUp() override {
        PlayerTest::SetUp();
        capture = new CaptureSoundOutput;
        capture->Init();
        globals->soundMixer = capture;  // the globals own it
        player = MakePlayer();
        sound = std::make_unique<StreamSoundOutput>(player);
        pull = std::make_shared<TonePull>();
    }
    void TearDown() override {
        sound.reset();
        PlayerTest::TearDown();
    }
    // `buffers` capture buffers; the mix's left side.
    std::vector<double> Mix(int buffers) {
        std::vector<double> left;
        for (int i = 0; i < buffers; ++i) {
            std::vector<int16_t> buffer;
            if (capture->Pull(buffer))
                for (size_t k = 0; k + 1 < buffer.size(); k += 2) left.push_back(buffer[k]);
            capture->ServiceFrame(player);
        }
        return left;
    }
    // Upward zero crossings a second of the last half of `left` (the mixer's start aside).
    static double Pitch(const std::vector<double>& left) {
        int crossings = 0;
        const size_t from = left.size() / 2;
        for (size_t i = from + 1; i < left.size(); ++i)
            if (left[i - 1] < 0 && left[i] >= 0) ++crossings;
        return left.size() > from ? crossings * 44100.0 / double(left.size() - from) : 0;
    }
    // Frames of `flags` asked for since pull->asked[from].
    int64_t Asked(size_t from, uint32_t flags) const {
        int64_t n = 0;
        for (size_t i = from; i < pull->asked.size(); ++i)
            if (pull->asked[i].flags == flags) n += pull->asked[i].frames;
        return n;
    }

    CaptureSoundOutput* capture = nullptr;
    TestPlayer* player = nullptr;
    std::unique_ptr<StreamSoundOutput> sound;
    std::shared_ptr<TonePull> pull;
};

struct FormatCase {
    const char* name;
    // Whether the pull knows its format when the channel is first asked for.
    bool knownFirst;
};

class PulledStreamSoundFormats : public PulledStreamSound, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(PulledStreamSoundFormats, PlaysAtItsRateAndPitch) {
    const FormatCase& c = GetParam();
    if (c.knownFirst)
        pull->SetFormat(44100, 2);
    else
        pull->Unset();
    ASSERT_TRUE(sound->PlayPulledSound(pull));
    // The chain connects after the first sound went in; more sound comes (each asks again).
    pull->SetFormat(44100, 2);
    ASSERT_TRUE(sound->PlayPulledSound(pull));
    Mix(4);
    const size_t from = pull->asked.size();
    const std::vector<double> left = Mix(40);
    // A buffer's worth of the pull's own format for each buffer mixed, nothing of another.
    EXPECT_EQ(Asked(from, PcmMixFlags(44100, 2, 2)), 40 * kBufferFrames);
    EXPECT_EQ(Asked(0, 0), 0) << "a channel was made before the pull had a format";
    EXPECT_NEAR(Pitch(left), kToneHz, 20);
}

INSTANTIATE_TEST_SUITE_P(Channels, PulledStreamSoundFormats,
                         ::testing::Values(FormatCase{"FormatKnownFirst", true}, FormatCase{"FormatKnownLater", false}),
                         [](const ::testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

TEST_F(PulledStreamSound, APullThatChangedItsFormatIsNotPulledUntilAChannelForTheNewOneIsMade) {
    pull->SetFormat(22050, 1);
    ASSERT_TRUE(sound->PlayPulledSound(pull));
    Mix(8);
    EXPECT_GT(Asked(0, PcmMixFlags(22050, 1, 2)), 0);
    // The channel's buffers hold 512 mono frames: four times the bytes would overrun them.
    pull->SetFormat(44100, 2);
    const size_t changed = pull->asked.size();
    Mix(8);
    EXPECT_EQ(pull->asked.size(), changed) << "the old channel pulled frames of the new format";
    ASSERT_TRUE(sound->PlayPulledSound(pull));
    Mix(4);
    const size_t from = pull->asked.size();
    const std::vector<double> left = Mix(40);
    EXPECT_EQ(Asked(from, PcmMixFlags(44100, 2, 2)), 40 * kBufferFrames);
    EXPECT_NEAR(Pitch(left), kToneHz, 20);
}

}  // namespace
