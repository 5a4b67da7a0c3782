// A stream audio player's system output over SDL2's file-backed driver: sox's tone arrives as
// PCM messages, paced as a stream would bring them, and the file the driver writes holds the
// tone sample for sample (with silence where the player waited), in the stream's own rate and
// format.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "core/testing/ScratchFolder.h"
#include "kestrel/media/sound/StreamAudioRegistry.h"
#include "kestrel/media/tests/StreamAudioTestSupport.h"
#include "kestrel/platform/host/SdlStreamAudioOutput.h"
#include "kestrel/platform/host/tests/support/CaseHeap.h"

namespace {

// SDL's disk driver writing what it plays to `file` in real time; the driver is the
// process's, so the case starts it and stops it at its end.
struct DiskOutput {
    explicit DiskOutput(const std::string& file)
    {
        if (SDL_GetCurrentAudioDriver())
            SDL_AudioQuit();
        setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
        unsetenv("SDL_DISKAUDIODELAY");
    }
    ~DiskOutput()
    {
        SDL_AudioQuit();
        unsetenv("SDL_DISKAUDIOFILE");
    }
    DiskOutput(const DiskOutput&) = delete;
    DiskOutput& operator=(const DiskOutput&) = delete;
};

} // namespace

TEST(SdlStreamAudioOutput, AToneStreamPlaysIntoTheDiskDriverSampleForSample)
{
    hosttest::CaseHeap heap;
    const std::vector<int16_t> tone = streamaudiotest::SoxTone(11025, 440, 1.0);
    if (tone.empty())
        GTEST_SKIP() << "sox could not write the tone";
    kestrel::testing::ScratchFolder dir;
    ASSERT_TRUE(dir.made());
    const std::string file = dir / "played.raw";
    size_t whole = 0;
    {
        DiskOutput disk(file);
        StreamAudioRegistry registry;
        registry.SetSystemOutputs(SdlStreamAudioOutputs("disk"));
        StreamAudioPlayer player(&registry, nullptr);
        auto* out = dynamic_cast<SdlStreamAudioOutput*>(player.Output());
        ASSERT_NE(out, nullptr);
        // PCM, little-endian, 16-bit, mono, 11025 Hz; 512 samples (46 ms) a message, each
        // sent when less than 100 ms waits, as a live stream's would come.
        constexpr uint8_t kPcm11k = 0x36;
        constexpr size_t kPer = 512;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (size_t at = 0; at + kPer <= tone.size(); at += kPer, whole += kPer) {
            while (player.QueuedMs() > 100 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            player.PushMessage(streamaudiotest::AudioMessage(kPcm11k, tone.data() + at, kPer * 2, uint32_t(at * 1000 / 11025)));
            if (at == 0) {
                ASSERT_TRUE(out->IsOpen()) << SDL_GetError();
                EXPECT_EQ(out->OpenRate(), 11025);
                EXPECT_EQ(out->OpenChannels(), 1);
            }
        }
        while (player.QueuedMs() > 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(player.QueuedMs(), 0);
        EXPECT_TRUE(player.Buffering()) << "run dry, the player waits again";
        player.Reset(true);
        EXPECT_FALSE(out->IsOpen());
    }
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> played(bytes.size() / 2);
    if (!played.empty())
        std::memcpy(played.data(), bytes.data(), played.size() * 2);
    // Silence while the player waits for enough to be queued (at the start, and again should a
    // loaded machine send late), and otherwise the tone whole and in order.
    std::vector<int16_t> heard, sent;
    std::copy_if(played.begin(), played.end(), std::back_inserter(heard), [](int16_t v) { return v != 0; });
    std::copy_if(tone.begin(), tone.begin() + ptrdiff_t(whole), std::back_inserter(sent), [](int16_t v) { return v != 0; });
    EXPECT_EQ(heard, sent);
}
