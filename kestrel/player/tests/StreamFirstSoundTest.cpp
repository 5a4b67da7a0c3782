// A stream's own decoder whose first sound comes late: while the device asks for sound, the
// stream's sound clock waits for it instead of counting the device as stopped, so that none of
// the start is let go unheard; a device that asks for nothing, or stopped asking, is no clock.
// The sound clock runs on a clock the case moves; the process's mixer is a capture device the
// case pulls, and the case lets go of the decoder's sound up to the stream's own time whenever
// the sound is no clock, as the stream's service step does.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/sound/CaptureSoundOutput.h"
#include "kestrel/media/tests/NetStreamTestSupport.h"
#include "kestrel/net/rtmp/NetConnection.h"
#include "kestrel/player/StreamSoundOutput.h"
#include "kestrel/player/tests/PlayerTestSupport.h"

namespace {

using namespace KestrelVideo;

std::atomic<int32_t> caseNowMs{100000};
int32_t CaseNow() { return caseNowMs.load(); }

constexpr int32_t kRate = 44100;
constexpr int32_t kFrameBytes = 4;  // 16-bit stereo
// A capture buffer of 1024 frames lasts about 23 ms.
constexpr int32_t kPullMs = 23;

// Half a second of sound, frame k of value k + 1 on both sides, handed out as it fits once the
// case lets it come.
class LateSound final : public nstest::TakingCodec {
public:
    bool PullAudio(AudioBlock* block) override {
        if (!ready || next >= kFrames) return false;
        const int32_t n = std::min<int32_t>(int32_t(block->capacity) / kFrameBytes, kFrames - next);
        if (n <= 0) return false;
        auto* out = reinterpret_cast<int16_t*>(block->data);
        for (int32_t i = 0; i < n; ++i) out[2 * i] = out[2 * i + 1] = int16_t(next + i + 1);
        block->byteCount = uint32_t(n * kFrameBytes);
        block->time = uint32_t(int64_t(next) * 1000 / kRate);
        next += n;
        return true;
    }
    static constexpr int32_t kFrames = kRate / 2;
    bool ready = false;
    int32_t next = 0;
};

class StreamFirstSound : public PlayerTest {
protected:
    void SetUp() override {
        PlayerTest::SetUp();
        SetSoundMillisecondsSource(&CaseNow);
        capture = new CaptureSoundOutput;
        capture->Init();
        globals->soundMixer = capture;  // the globals own it
        player = MakePlayer();
        output = std::make_unique<StreamSoundOutput>(player);
        connection.ConnectNull();
        stream = std::make_unique<NetStream>(&connection, &host, &client);
        stream->outputFormat.sampleRate = kRate;
        stream->outputFormat.channels = 2;
        stream->outputFormat.bytesPerSample = 2;
        stream->SetDecoder(&decoder);
        stream->SetMediaSink(output.get());
    }
    void TearDown() override {
        stream->ReleasePlaybackSound();
        stream->SetMediaSink(nullptr);
        output.reset();
        stream->SetDecoder(nullptr);
        stream.reset();
        PlayerTest::TearDown();
        SetSoundMillisecondsSource(nullptr);
    }
    // The stream's playback channel starts on the outputs' mixer, as when its buffer is full.
    void Start() {
        startedAt = caseNowMs.load();
        stream->playbackQueue.StartAudio();
        ASSERT_TRUE(stream->playbackQueue.HasAudioChannel());
    }
    int32_t Elapsed() const { return caseNowMs.load() - startedAt; }
    // A capture buffer's time: the player's step reads the clock (and without one lets the
    // decoder's sound up to its own time go), then the device takes a buffer when it pulls.
    SoundClockReading::State Step(bool devicePulls) {
        caseNowMs += kPullMs;
        const SoundClockReading r = stream->playbackQueue.AudioReading();
        if (r.state == SoundClockReading::kNoSound) stream->DrainUnheardSound(Elapsed());
        if (devicePulls) {
            std::vector<int16_t> buffer;
            if (capture->Pull(buffer))
                for (size_t k = 0; k + 1 < buffer.size(); k += 2) heard.push_back(buffer[k]);
        }
        capture->ServiceFrame(player);
        return r.state;
    }

    CaptureSoundOutput* capture = nullptr;
    TestPlayer* player = nullptr;
    std::unique_ptr<StreamSoundOutput> output;
    nstest::SilentConnectionClient status;
    NetConnection connection{nullptr, &status};
    nstest::ManualHost host;
    nstest::RecordingClient client;
    std::unique_ptr<NetStream> stream;
    LateSound decoder;
    int32_t startedAt = 0;
    std::vector<int16_t> heard;  // the left side of the mix
};

TEST_F(StreamFirstSound, TheClockWaitsForLateFirstSoundWhileTheDevicePullsAndNoneOfItIsLost) {
    const struct {
        const char* name;
        int32_t soundAtMs;    // when the decoder's first sound comes (-1: never)
        int32_t pullsForMs;   // how long the device pulls (-1: throughout)
        int32_t runMs;
        int32_t noClockFrom;  // the first reading of no clock comes in [noClockFrom, noClockFrom + 2 buffers) (-1: none)
    } cases[] = {
        {"first sound a second late", 1000, -1, 1800, -1},
        {"first sound late by the stall time several times", 2200, -1, 3000, -1},
        {"a device that never pulls", 1000, 0, 1500, StreamSoundOutput::kStalledMs},
        {"a device that stops pulling once the sound plays", 0, 200, 1500, 200 + StreamSoundOutput::kStalledMs},
        {"first sound that never comes", -1, -1, 3500, StreamSoundOutput::kMostFirstSoundWaitMs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        decoder.ready = false;
        decoder.next = 0;
        heard.clear();
        Start();
        int32_t noClockAt = -1;
        while (Elapsed() < c.runMs) {
            decoder.ready = c.soundAtMs >= 0 && Elapsed() >= c.soundAtMs;
            const bool pulls = c.pullsForMs < 0 || Elapsed() < c.pullsForMs;
            if (Step(pulls) == SoundClockReading::kNoSound && noClockAt < 0) noClockAt = Elapsed();
        }
        if (c.noClockFrom < 0) {
            EXPECT_EQ(noClockAt, -1) << "the device pulled all along";
        } else {
            EXPECT_GE(noClockAt, c.noClockFrom);
            EXPECT_LT(noClockAt, c.noClockFrom + 2 * kPullMs);
        }
        if (c.pullsForMs >= 0 || c.soundAtMs < 0) continue;
        // Silence until the sound came, then every frame of it in order.
        const auto first = std::find_if(heard.begin(), heard.end(), [](int16_t v) { return v != 0; });
        ASSERT_NE(first, heard.end());
        std::vector<int16_t> sound(first, heard.end());
        ASSERT_GE(sound.size(), size_t(LateSound::kFrames));
        for (int32_t k = 0; k < LateSound::kFrames; ++k) ASSERT_EQ(sound[size_t(k)], int16_t(k + 1)) << "frame " << k;
    }
}

}  // namespace
