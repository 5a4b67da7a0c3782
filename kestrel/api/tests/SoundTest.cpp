// kestrel.media sounds in the capture sink's mix: embedded sounds, their channels' position,
// stop, loops, transforms and "soundComplete"; the player's transform, stopAll and spectrum;
// samples out (extract) and in (MP3 and PCM byte arrays); and bad input refused with its
// error, never a crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/testing/ScratchFolder.h"
#include "kestrel/api/DisplayObjectObject.h"
#include "kestrel/api/SoundObject.h"
#include "kestrel/net/security/SecurityContextTable.h"
#include "kestrel/platform/host/CoreProfiler.h"
#include "kestrel/swf/ScriptThread.h"
#include "kestrel/swf/SoundCharacter.h"
#include "kestrel/api/tests/support/ScriptSoundCase.h"
#include "kestrel/media/tests/ForeignSoundChannel.h"
#include "kestrel/media/tests/Id3Tags.h"
#include "kestrel/media/tests/Mp3Tone.h"

using namespace kestrel_api_test;
using corvex::Atom;
using kestrel::testing::ScratchFolder;

namespace {

bool Heard(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& l : lines)
        if (l == line) return true;
    return false;
}

float FloatAt(corvex::ByteArrayObject* ba, uint32_t index) {
    ba->byteArray().position = index * 4;
    return ba->byteArray().readFloat();
}

void ExpectLevels(const std::pair<int, int>& got, int left, int right, const std::string& what) {
    EXPECT_NEAR(got.first, left, 2) << what;
    EXPECT_NEAR(got.second, right, 2) << what;
}

std::vector<uint8_t> SoundMp3(const std::string& folder, int32_t frames = 44100) {
    return mp3tone::Encode(folder, mp3tone::Sine(44100, 2, frames, 8000, 440), 44100, 2);
}

}  // namespace

TEST(ScriptSound, TransformsReadTheirWeightsAndPanAndTheChannelKeepsWholePercents) {
    ScriptSoundCase c;
    ASSERT_TRUE(c.core()->callIntoScript([&] {
        Atom t = c.New("kestrel.media.SoundTransform", 2, c.Num(0.5), c.Num(-1));
        EXPECT_DOUBLE_EQ(c.Number(c.Get(t, "volume")), 0.5);
        EXPECT_DOUBLE_EQ(c.Number(c.Get(t, "leftToLeft")), std::sqrt(2.0));
        EXPECT_DOUBLE_EQ(c.Number(c.Get(t, "rightToRight")), 0);
        EXPECT_NEAR(c.Number(c.Get(t, "pan")), -1, 1e-9);
        c.Set(t, "leftToRight", c.Num(0.5));
        EXPECT_EQ(c.Number(c.Get(t, "pan")), 0);

        Atom channel = c.New("kestrel.media.SoundChannel");
        Atom fresh = c.Get(channel, "soundTransform");
        for (const char* one : {"volume", "leftToLeft", "rightToRight"})
            EXPECT_EQ(c.Number(c.Get(fresh, one)), 1) << one;
        for (const char* zero : {"leftToRight", "rightToLeft", "pan"})
            EXPECT_EQ(c.Number(c.Get(fresh, zero)), 0) << zero;
        Atom third = c.New("kestrel.media.SoundTransform", 1, c.Num(0.333));
        c.Set(channel, "soundTransform", third);
        EXPECT_DOUBLE_EQ(c.Number(c.Get(c.Get(channel, "soundTransform"), "volume")), 0.33);
        EXPECT_EQ(c.Number(c.Get(channel, "position")), 0);
        EXPECT_EQ(c.Number(c.Get(channel, "leftPeak")), 0);
    }));
    EXPECT_EQ(c.Thrown([&] { c.Set(c.New("kestrel.media.SoundChannel"), "soundTransform", corvex::nullObjectAtom); }),
              "TypeError 2007");
}

// A sprite's sound transform is its timeline's, which the timeline's sounds play with.
TEST(ScriptSound, ASpritesSoundTransformIsItsTimelines) {
    ScriptSoundCase c;
    kestrel_api::DisplayObjectObject* root = c.m.host.RootClip();
    ASSERT_TRUE(root && root->timeline);
    ASSERT_TRUE(c.core()->callIntoScript([&] {
        Atom fresh = c.Get(root->toAtom(), "soundTransform");
        EXPECT_EQ(c.Number(c.Get(fresh, "volume")), 1);
        c.Set(root->toAtom(), "soundTransform", c.New("kestrel.media.SoundTransform", 2, c.Num(0.5), c.Num(-1)));
        Atom read = c.Get(root->toAtom(), "soundTransform");
        EXPECT_DOUBLE_EQ(c.Number(c.Get(read, "volume")), 0.5);
        // Kept in whole percents, as a channel's is.
        EXPECT_NEAR(c.Number(c.Get(read, "pan")), -1, 0.02);
        // Each read is a new object.
        EXPECT_NE(read, c.Get(root->toAtom(), "soundTransform"));
    }));
    EXPECT_EQ(root->timeline->GetStreamSound()->transform.volume, 50);
    EXPECT_EQ(c.Thrown([&] { c.Set(root->toAtom(), "soundTransform", corvex::nullObjectAtom); }), "TypeError 2007");
}

TEST(ScriptSound, AnEmbeddedSoundIsHeardWithItsChannelsAndThePlayersTransforms) {
    ScriptSoundCase c(ScriptToneBody(5, ScriptToneLevels(8192, 1000, 2000), true));
    Atom channel = 0;
    ASSERT_TRUE(c.core()->callIntoScript([&] {
        Atom tone = c.New("Tone");
        EXPECT_NEAR(c.Number(c.Get(tone, "length")), 8192 / 44.1, 1e-9);
        EXPECT_EQ(c.Number(c.Get(tone, "bytesTotal")), 8192 * 4);
        channel = c.Call(tone, "play");
    }));
    ASSERT_TRUE(corvex::isObjectAtom(channel)) << Joined(c.m.lines);
    ExpectLevels(c.sink.Levels(1)[0], 1000, 2000, "as it is");
    struct Case {
        double volume, pan;
        int left, right;
    } cases[] = {{0.5, 0, 500, 1000}, {1, -1, 1410, 0}, {1, 1, 0, 2820}, {1, 0, 1000, 2000}};
    for (const Case& k : cases) {
        c.core()->callIntoScript([&] {
            c.Set(channel, "soundTransform", c.New("kestrel.media.SoundTransform", 2, c.Num(k.volume), c.Num(k.pan)));
        });
        ExpectLevels(c.sink.Levels(1)[0], k.left, k.right,
                     "volume " + std::to_string(k.volume) + " pan " + std::to_string(k.pan));
    }
    // The player's transform applies over the channel's.
    Atom mixer = 0;
    c.core()->callIntoScript([&] {
        mixer = c.core()->findClassByName("kestrel.media.SoundMixer")->toAtom();
        c.Set(mixer, "soundTransform", c.New("kestrel.media.SoundTransform", 1, c.Num(0.5)));
        EXPECT_DOUBLE_EQ(c.Number(c.Get(c.Get(mixer, "soundTransform"), "volume")), 0.5);
    });
    ExpectLevels(c.sink.Levels(1)[0], 500, 1000, "player at half");
    c.core()->callIntoScript([&] { c.Set(mixer, "soundTransform", c.New("kestrel.media.SoundTransform")); });
    ExpectLevels(c.sink.Levels(1)[0], 1000, 2000, "player as it was");
}

// An embedded sound is as long as its samples at its own rate: 22050 samples at 22.05 kHz are
// a second, at 5.5 kHz four.
TEST(ScriptSound, AnEmbeddedSoundsLengthFollowsItsRate) {
    struct Case {
        int rate;  // the format's rate index
        int32_t frames;
        double ms;
    } cases[] = {{2, 22050, 1000}, {1, 11025, 1000}, {0, 5512, 5512 * 8 / 44.1}, {0, 22050, 22050 * 8 / 44.1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.rate);
        ScriptSoundCase c(ScriptToneBody(5, std::vector<int16_t>(size_t(k.frames), 100), false, k.rate));
        c.core()->callIntoScript([&] { EXPECT_NEAR(c.Number(c.Get(c.New("Tone"), "length")), k.ms, 1e-9); });
    }
}

TEST(ScriptSound, AChannelTellsItsPositionStopsAndCompletes) {
    ScriptSoundCase c(ScriptToneBody(5, ScriptToneLevels(2048, 1000, 1000), true));
    Atom first = 0;
    c.core()->callIntoScript([&] { first = c.Call(c.New("Tone"), "play"); });
    ASSERT_TRUE(corvex::isObjectAtom(first)) << Joined(c.m.lines);
    ExpectLevels(c.sink.Levels(1)[0], 1000, 1000, "playing");
    double at = 0;
    c.core()->callIntoScript([&] {
        at = c.Number(c.Get(first, "position"));
        EXPECT_NEAR(at, 1024 / 44.1, 1e-6);
        c.Call(first, "stop");
        EXPECT_EQ(c.Number(c.Get(first, "position")), at);
        EXPECT_EQ(c.Number(c.Get(first, "leftPeak")), 0);
    });
    ExpectLevels(c.sink.Levels(1)[0], 0, 0, "stopped");

    // Played to its end: "soundComplete" once the player delivers it; loops play it again.
    Atom second = 0, looped = 0;
    c.core()->callIntoScript([&] {
        Atom tone = c.New("Tone");
        second = c.Call(tone, "play");
        c.Listen(second, "soundComplete");
    });
    std::vector<std::pair<int, int>> levels = c.sink.Levels(3);
    ExpectLevels(levels[1], 1000, 1000, "second buffer");
    ExpectLevels(levels[2], 0, 0, "after the end");
    c.sink.Deliver();
    EXPECT_TRUE(Heard(c.m.lines, "heard soundComplete")) << Joined(c.m.lines);
    c.core()->callIntoScript([&] { EXPECT_NEAR(c.Number(c.Get(second, "position")), 2048 / 44.1, 1e-6); });

    c.core()->callIntoScript([&] { looped = c.Call(c.New("Tone"), "play", 2, c.Num(0), c.core()->intToAtom(2)); });
    levels = c.sink.Levels(5);
    for (int i = 0; i < 4; ++i) ExpectLevels(levels[size_t(i)], 1000, 1000, "loop buffer " + std::to_string(i));
    ExpectLevels(levels[4], 0, 0, "after two loops");
    c.sink.Deliver();
}

// A channel started part way in tells that point as its position before anything of it was
// mixed, and goes on from there.
TEST(ScriptSound, AChannelStartedPartWayInTellsItsStartAtOnce) {
    ScriptSoundCase c(ScriptToneBody(5, ScriptToneLevels(4096, 1000, 1000), true));
    Atom channel = 0;
    c.core()->callIntoScript([&] {
        channel = c.Call(c.New("Tone"), "play", 1, c.Num(10));
        ASSERT_TRUE(corvex::isObjectAtom(channel)) << Joined(c.m.lines);
        EXPECT_NEAR(c.Number(c.Get(channel, "position")), 10, 1e-6);
    });
    c.sink.Levels(1);
    c.core()->callIntoScript([&] { EXPECT_NEAR(c.Number(c.Get(channel, "position")), 10 + 1024 / 44.1, 1e-6); });
    c.sink.out.StopAllChannels();
    c.sink.Deliver();
}

// A looping channel's position starts again with each loop from file-format version 10 on;
// in older content it counts on through the loops.
TEST(ScriptSound, ALoopingChannelsPositionRestartsFromVersionTen) {
    for (const uint8_t version : {uint8_t(10), uint8_t(9)}) {
        SCOPED_TRACE(int(version));
        ScriptSoundCase c(ScriptToneBody(5, ScriptToneLevels(2048, 1000, 1000), true), version);
        Atom channel = 0;
        c.core()->callIntoScript(
            [&] { channel = c.Call(c.New("Tone"), "play", 2, c.Num(0), c.core()->intToAtom(3)); });
        ASSERT_TRUE(corvex::isObjectAtom(channel)) << Joined(c.m.lines);
        // Three buffers of 1024 frames: the second loop is half played.
        c.sink.Levels(3);
        const double expected = (version >= 10 ? 1024 : 3072) / 44.1;
        c.core()->callIntoScript([&] { EXPECT_NEAR(c.Number(c.Get(channel, "position")), expected, 1e-6); });
        c.sink.out.StopAllChannels();
        c.sink.Deliver();
    }
}

TEST(ScriptSound, StopAllSilencesEveryChannelAndTheMixerChecksItsArguments) {
    ScriptSoundCase c(ScriptToneBody(5, ScriptToneLevels(8192, 1000, 2000), true));
    Atom channel = 0, mixer = 0;
    c.core()->callIntoScript([&] {
        mixer = c.core()->findClassByName("kestrel.media.SoundMixer")->toAtom();
        channel = c.Call(c.New("Tone"), "play");
        c.Call(c.New("Tone"), "play");
    });
    ExpectLevels(c.sink.Levels(1)[0], 2000, 4000, "two channels");
    c.core()->callIntoScript([&] {
        c.Call(mixer, "stopAll");
        EXPECT_NEAR(c.Number(c.Get(channel, "position")), 1024 / 44.1, 1e-6);
        // The buffer time is the player's.
        EXPECT_EQ(c.Get(mixer, "bufferTime"), c.core()->intToAtom(5));
        c.Set(mixer, "bufferTime", c.core()->intToAtom(0));
        EXPECT_EQ(c.sink.bufferTime, 0);
        c.Set(mixer, "audioPlaybackMode", c.Name("voice"));
        EXPECT_TRUE(corvex::isNull(c.Get(mixer, "audioPlaybackMode")));
        EXPECT_EQ(c.Call(mixer, "areSoundsInaccessible"), corvex::falseAtom);
    });
    ExpectLevels(c.sink.Levels(1)[0], 0, 0, "after stopAll");
    EXPECT_EQ(c.Thrown([&] { c.Set(mixer, "bufferTime", c.core()->intToAtom(-1)); }), "RangeError 2027");
    EXPECT_EQ(c.Thrown([&] { c.Set(mixer, "soundTransform", corvex::nullObjectAtom); }), "TypeError 2007");
}

// A sound of content the movie may not read (a loaded movie's of another domain): the
// accessibility question and the spectrum of what was heard see it, and stopAll stops the
// movie's own sounds only.
TEST(ScriptSound, SoundsOfAnotherSandboxAreInaccessibleAndStopAllLeavesThem) {
    ScriptSoundCase c(ScriptToneBody(5, ScriptToneLevels(44100, 1000, 2000), true));
    SecurityConfiguration config;
    SecurityPlayerState state;
    SecurityContextTable table;
    table.Init(&config, &state);
    UrlResolution own, other;
    own.Set("http://a.example/doc.swf");
    other.Set("http://b.example/other.swf");
    c.m.movie.securityContext = table.CreateContext(own, 10, true, SecurityContextTable::kLoadNormal, &c.m.movie);
    int otherMovie = 0;
    std::shared_ptr<SecurityContext> foreign =
        table.CreateContext(other, 10, true, SecurityContextTable::kLoadNormal, &otherMovie);
    ASSERT_TRUE(c.m.movie.securityContext && foreign);
    Atom root = c.m.host.RootClip()->toAtom();
    c.core()->callIntoScript([&] {
        EXPECT_TRUE(corvex::isObjectAtom(c.Call(c.New("Tone"), "play")));
        EXPECT_EQ(c.Call(root, "soundsInaccessible"), corvex::falseAtom);
    });
    ExpectLevels(c.sink.Levels(1)[0], 1000, 2000, "the movie's own");
    EXPECT_EQ(c.Thrown([&] { c.Call(root, "spectrum", 1, c.Bytes()->toAtom()); }), "");

    ForeignSoundChannel theirs(&c.sink, &c.sink.out, foreign, 300);
    ASSERT_TRUE(theirs.Added());
    c.core()->callIntoScript([&] { EXPECT_EQ(c.Call(root, "soundsInaccessible"), corvex::trueAtom); });
    ExpectLevels(c.sink.Levels(1)[0], 1300, 2300, "both");
    EXPECT_EQ(c.Thrown([&] { c.Call(root, "spectrum", 1, c.Bytes()->toAtom()); }).rfind("SecurityError", 0), 0u);
    c.core()->callIntoScript([&] { c.Call(root, "stopAllSounds"); });
    ExpectLevels(c.sink.Levels(1)[0], 300, 300, "theirs plays on");
}

// The mixer plays at most 32 channels: a play beyond them gives no channel and no error.
TEST(ScriptSound, APlayTheMixerRefusesGivesNoChannel) {
    ScriptSoundCase c(ScriptToneBody(5, ScriptToneLevels(8192, 10, 10), true));
    std::vector<Atom> channels;
    EXPECT_EQ(c.Thrown([&] {
        Atom tone = c.New("Tone");
        for (int i = 0; i < 33; ++i) channels.push_back(c.Call(tone, "play"));
    }),
              "");
    ASSERT_EQ(channels.size(), 33u);
    for (int i = 0; i < 32; ++i) EXPECT_TRUE(corvex::isObjectAtom(channels[size_t(i)])) << i;
    EXPECT_EQ(channels[32], corvex::nullObjectAtom);
    ExpectLevels(c.sink.Levels(1)[0], 320, 320, "32 channels");
}

TEST(ScriptSound, ComputeSpectrumWritesTheLastMixAsWaveOrSpectrum) {
    ScriptSoundCase c(ScriptToneBody(5, ScriptToneLevels(8192, 1000, 2000), true));
    Atom mixer = 0;
    c.core()->callIntoScript([&] {
        mixer = c.core()->findClassByName("kestrel.media.SoundMixer")->toAtom();
        c.Call(c.New("Tone"), "play");
    });
    c.sink.Levels(1);
    corvex::ByteArrayObject* wave = nullptr;
    corvex::ByteArrayObject* spectrum = nullptr;
    corvex::ByteArrayObject* stretch1 = nullptr;
    corvex::ByteArrayObject* stretch2 = nullptr;
    c.core()->callIntoScript([&] {
        wave = c.Bytes();
        spectrum = c.Bytes();
        stretch1 = c.Bytes();
        stretch2 = c.Bytes();
        c.Call(mixer, "computeSpectrum", 1, wave->toAtom());
        c.Call(mixer, "computeSpectrum", 2, spectrum->toAtom(), corvex::trueAtom);
        c.Call(mixer, "computeSpectrum", 3, stretch1->toAtom(), corvex::falseAtom, c.core()->intToAtom(1));
        c.Call(mixer, "computeSpectrum", 3, stretch2->toAtom(), corvex::falseAtom, c.core()->intToAtom(2));
        ASSERT_EQ(wave->byteArray().getLength(), 2048u);
        EXPECT_EQ(wave->byteArray().position, 0u);
        EXPECT_FLOAT_EQ(FloatAt(wave, 0), 1000 / 32768.0f);
        EXPECT_FLOAT_EQ(FloatAt(wave, 255), 1000 / 32768.0f);
        EXPECT_FLOAT_EQ(FloatAt(wave, 256), 2000 / 32768.0f);
        // A level tone is all in bin 0: the sum of 512 samples.
        EXPECT_NEAR(FloatAt(spectrum, 0), std::log(512 * 1000 / 32768.0) * 0.25, 1e-4);
        EXPECT_NEAR(FloatAt(spectrum, 256), std::log(512 * 2000 / 32768.0) * 0.25, 1e-4);
        EXPECT_EQ(FloatAt(spectrum, 10), 0);
        for (uint32_t i = 0; i < 512; ++i) ASSERT_EQ(FloatAt(stretch1, i), FloatAt(stretch2, i)) << i;
    });
    EXPECT_EQ(c.Thrown([&] {
        c.Call(mixer, "computeSpectrum", 3, c.Bytes()->toAtom(), corvex::falseAtom, c.core()->intToAtom(-1));
    }),
              "RangeError 2027");
    EXPECT_EQ(c.Thrown([&] { c.Call(mixer, "computeSpectrum", 1, corvex::nullObjectAtom); }), "TypeError 2007");
}

// A stretch of 3 shows each of the first 128 samples twice; once the sounds stopped, the last
// mix is silence in both modes. The speakerphone setting reads false whatever is written.
TEST(ScriptSound, ComputeSpectrumStretchesAndShowsSilence) {
    std::vector<int16_t> ramp;
    for (int32_t i = 0; i < 8192; ++i) {
        ramp.push_back(int16_t((i % 1024) * 16));
        ramp.push_back(int16_t(-(i % 1024) * 16));
    }
    ScriptSoundCase c(ScriptToneBody(5, ramp, true));
    Atom mixer = 0;
    c.core()->callIntoScript([&] {
        mixer = c.core()->findClassByName("kestrel.media.SoundMixer")->toAtom();
        c.Call(c.New("Tone"), "play");
        c.Set(mixer, "useSpeakerphoneForVoice", corvex::trueAtom);
        EXPECT_EQ(c.Get(mixer, "useSpeakerphoneForVoice"), corvex::falseAtom);
    });
    c.sink.Levels(1);
    c.core()->callIntoScript([&] {
        corvex::ByteArrayObject* plain = c.Bytes();
        corvex::ByteArrayObject* stretched = c.Bytes();
        c.Call(mixer, "computeSpectrum", 3, plain->toAtom(), corvex::falseAtom, c.core()->intToAtom(1));
        c.Call(mixer, "computeSpectrum", 3, stretched->toAtom(), corvex::falseAtom, c.core()->intToAtom(3));
        for (uint32_t plane = 0; plane < 2; ++plane)
            for (uint32_t i = 0; i < 256; ++i)
                ASSERT_EQ(FloatAt(stretched, 256 * plane + i), FloatAt(plain, 256 * plane + i / 2)) << plane << " " << i;
        EXPECT_NE(FloatAt(plain, 1), FloatAt(plain, 2)) << "the ramp rises";
        c.Call(mixer, "stopAll");
    });
    c.sink.Levels(1);
    c.core()->callIntoScript([&] {
        for (const Atom mode : {corvex::falseAtom, corvex::trueAtom}) {
            corvex::ByteArrayObject* out = c.Bytes();
            c.Call(mixer, "computeSpectrum", 2, out->toAtom(), mode);
            ASSERT_EQ(out->byteArray().getLength(), 2048u);
            for (uint32_t i = 0; i < 512; ++i) ASSERT_EQ(FloatAt(out, i), 0) << i;
        }
    });
}

// A tone of sox in the case's folder, as 22.05 kHz mono samples.
TEST(ScriptSound, ExtractWritesTheDecodedSamplesAsFloatPairsAt44kHz) {
    ScratchFolder folder;
    const std::string raw = folder.path() + "/tone.raw";
    const std::string command =
        "sox -n -r 22050 -c 1 -b 16 -e signed-integer -L " + raw + " synth 0.2 sine 441 vol 0.5";
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "sox did not make the tone";
    std::ifstream in(raw, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    ASSERT_EQ(samples.size(), 4410u);
    ScriptSoundCase c(ScriptToneBody(5, samples, false, 2));
    c.core()->callIntoScript([&] {
        Atom tone = c.New("Tone");
        EXPECT_DOUBLE_EQ(c.Number(c.Get(tone, "length")), 200);
        corvex::ByteArrayObject* out = c.Bytes();
        EXPECT_EQ(c.Number(c.Call(tone, "extract", 2, out->toAtom(), c.Num(4410))), 4410);
        ASSERT_EQ(out->byteArray().getLength(), 4410u * 8);
        for (uint32_t k : {0u, 1u, 2u, 101u, 2000u, 4409u}) {
            const float want = samples[k / 2] / 32768.0f;
            EXPECT_FLOAT_EQ(FloatAt(out, 2 * k), want) << k;
            EXPECT_FLOAT_EQ(FloatAt(out, 2 * k + 1), want) << k;
        }
        // The next call goes on where this one ended; a start position goes back.
        corvex::ByteArrayObject* more = c.Bytes();
        EXPECT_EQ(c.Number(c.Call(tone, "extract", 2, more->toAtom(), c.Num(100))), 100);
        EXPECT_FLOAT_EQ(FloatAt(more, 0), samples[2205] / 32768.0f);
        corvex::ByteArrayObject* again = c.Bytes();
        EXPECT_EQ(c.Number(c.Call(tone, "extract", 3, again->toAtom(), c.Num(10), c.Num(40))), 10);
        EXPECT_FLOAT_EQ(FloatAt(again, 0), samples[20] / 32768.0f);
        // Past the end, and nothing asked for.
        EXPECT_EQ(c.Number(c.Call(tone, "extract", 3, again->toAtom(), c.Num(100), c.Num(8800))), 20);
        EXPECT_EQ(c.Number(c.Call(tone, "extract", 2, again->toAtom(), c.Num(0))), 0);
        EXPECT_EQ(c.Number(c.Call(tone, "extract", 2, corvex::nullObjectAtom, c.Num(10))), 0);
    });
}

TEST(ScriptSound, CompressedBytesPlayAndExtractAndDamagedOnesNeverCrash) {
    ScratchFolder folder;
    const std::vector<uint8_t> mp3 = SoundMp3(folder.path());
    if (mp3.empty()) GTEST_SKIP() << "ffmpeg did not encode the tone";
    ScriptSoundCase c;
    Atom sound = 0;
    c.core()->callIntoScript([&] {
        sound = c.New("kestrel.media.Sound");
        c.Listen(sound, "progress");
        c.Call(sound, "loadCompressedDataFromByteArray", 2, c.Bytes(mp3)->toAtom(),
               c.core()->uintToAtom(uint32_t(mp3.size())));
        const double frames = double(mp3tone::FrameStarts(mp3).size() - 1);
        EXPECT_NEAR(c.Number(c.Get(sound, "length")), frames * 1152 / 44.1, 0.01);
        EXPECT_EQ(c.Number(c.Get(sound, "bytesLoaded")), double(mp3.size()));
        corvex::ByteArrayObject* out = c.Bytes();
        const double got = c.Number(c.Call(sound, "extract", 2, out->toAtom(), c.Num(8192)));
        EXPECT_EQ(got, 8192);
        double sum = 0;
        for (uint32_t i = 4096; i < 8192; ++i) sum += double(FloatAt(out, 2 * i)) * FloatAt(out, 2 * i);
        EXPECT_NEAR(std::sqrt(sum / 4096), 8000 / 32768.0 / std::sqrt(2.0), 0.03);
        c.Call(sound, "play");
    });
    EXPECT_TRUE(Heard(c.m.lines, "heard progress")) << Joined(c.m.lines);
    std::vector<int16_t> mixed;
    for (int i = 0; i < 8; ++i) c.sink.out.Pull(mixed);
    EXPECT_GT(mp3tone::Rms(mixed, 4096, mixed.size()), 4000);

    // Damaged frames and bytes that are no MP3 at all: no crash, no sound from the garbage.
    std::vector<uint8_t> damaged = mp3;
    for (size_t i = 600; i < damaged.size(); i += 97) damaged[i] = uint8_t(damaged[i] * 31 + 7);
    std::vector<uint8_t> garbage(4096);
    uint32_t seed = 12345;
    for (uint8_t& b : garbage) {
        seed = seed * 1103515245 + 12345;
        b = uint8_t(seed >> 16);
    }
    for (const std::vector<uint8_t>* bytes : {&damaged, &garbage}) {
        Atom played = 0;
        double extracted = -1;
        c.core()->callIntoScript([&] {
            Atom s = c.New("kestrel.media.Sound");
            c.Call(s, "loadCompressedDataFromByteArray", 2, c.Bytes(*bytes)->toAtom(),
                   c.core()->uintToAtom(uint32_t(bytes->size())));
            extracted = c.Number(c.Call(s, "extract", 2, c.Bytes()->toAtom(), c.Num(44100)));
            played = c.Call(s, "play");
        });
        for (int i = 0; i < 50; ++i) c.sink.out.Pull(mixed);
        c.sink.Deliver();
        if (bytes == &garbage) {
            EXPECT_EQ(extracted, 0);
            EXPECT_EQ(played, corvex::nullObjectAtom);
        } else {
            EXPECT_GE(extracted, 0);
        }
    }
    corvex::ByteArrayObject* whole = nullptr;
    c.core()->callIntoScript([&] { whole = c.Bytes(mp3); });
    EXPECT_EQ(c.Thrown([&] {
        c.Call(c.New("kestrel.media.Sound"), "loadCompressedDataFromByteArray", 2, whole->toAtom(),
               c.core()->uintToAtom(0));
    }),
              "ArgumentError 2084");
    // The temporary vectors of the fixture go before the call that throws.
    corvex::ByteArrayObject* three = nullptr;
    c.core()->callIntoScript([&] { three = c.Bytes({1, 2, 3}); });
    EXPECT_EQ(c.Thrown([&] {
        c.Call(c.New("kestrel.media.Sound"), "loadCompressedDataFromByteArray", 2, three->toAtom(),
               c.core()->uintToAtom(4));
    }),
              "ArgumentError 2084");
    EXPECT_EQ(c.Thrown([&] {
        c.Call(c.New("kestrel.media.Sound"), "loadCompressedDataFromByteArray", 2, corvex::nullObjectAtom,
               c.core()->uintToAtom(4));
    }),
              "TypeError 2007");
}

TEST(ScriptSound, AnMp3WithAVersionOneTagTellsItsFields) {
    ScratchFolder folder;
    std::vector<uint8_t> mp3 = SoundMp3(folder.path(), 4410);
    if (mp3.empty()) GTEST_SKIP() << "ffmpeg did not encode the tone";
    std::vector<uint8_t> tag(128, 0);
    const std::string title = "Kestrel Tone  ", artist = "Helper";
    std::copy(std::begin("TAG"), std::begin("TAG") + 3, tag.begin());
    std::copy(title.begin(), title.end(), tag.begin() + 3);
    std::copy(artist.begin(), artist.end(), tag.begin() + 33);
    tag[126] = 7;
    tag[127] = 12;
    mp3.insert(mp3.end(), tag.begin(), tag.end());
    ScriptSoundCase c;
    c.core()->callIntoScript([&] {
        Atom sound = c.New("kestrel.media.Sound");
        c.Listen(sound, "id3");
        c.Call(sound, "loadCompressedDataFromByteArray", 2, c.Bytes(mp3)->toAtom(),
               c.core()->uintToAtom(uint32_t(mp3.size())));
        Atom id3 = c.Get(sound, "id3");
        EXPECT_EQ(Text(c.core(), c.Get(id3, "songName")), "Kestrel Tone");
        EXPECT_EQ(Text(c.core(), c.Get(id3, "artist")), "Helper");
        EXPECT_EQ(Text(c.core(), c.Get(id3, "track")), "7");
        EXPECT_EQ(Text(c.core(), c.Get(id3, "genre")), "12");
    });
    EXPECT_TRUE(Heard(c.m.lines, "heard id3")) << Joined(c.m.lines);

    // A version 2 tag ahead of the audio: its frames by their ids and by their names, over
    // what the first version said; comments in an array.
    const std::vector<uint8_t> head =
        id3test::Tag(3, 0,
                     {id3test::Frame("TIT2", id3test::Text(0, "Second Title ")),
                      id3test::Frame("COMM", id3test::Text(0, std::string("eng\0first", 9))),
                      id3test::Frame("COMM", id3test::Text(0, std::string("eng\0second", 10)))});
    std::vector<uint8_t> tagged = head;
    tagged.insert(tagged.end(), mp3.begin(), mp3.end());
    c.core()->callIntoScript([&] {
        Atom sound = c.New("kestrel.media.Sound");
        c.Call(sound, "loadCompressedDataFromByteArray", 2, c.Bytes(tagged)->toAtom(),
               c.core()->uintToAtom(uint32_t(tagged.size())));
        EXPECT_GT(c.Number(c.Get(sound, "length")), 0);
        Atom id3 = c.Get(sound, "id3");
        EXPECT_EQ(Text(c.core(), c.Get(id3, "songName")), "Second Title");
        EXPECT_EQ(Text(c.core(), c.Get(id3, "TIT2")), "Second Title");
        EXPECT_EQ(Text(c.core(), c.Get(id3, "artist")), "Helper");
        EXPECT_EQ(Text(c.core(), c.Get(id3, "comment")), "second");
        Atom comments = c.Get(id3, "COMM");
        EXPECT_EQ(Text(c.core(), comments), "first,second");
    });
}

// The "id3" event comes once for bytes that bring a tag of either version (a version 2 tag
// of version 2 is one whose frames are not read), also for a tag that came without sound, and
// not for bytes without one.
TEST(ScriptSound, EitherTagBringsTheId3Event) {
    ScratchFolder folder;
    const std::vector<uint8_t> mp3 = SoundMp3(folder.path(), 4410);
    if (mp3.empty()) GTEST_SKIP() << "ffmpeg did not encode the tone";
    std::vector<uint8_t> v1(128, 0);
    std::copy(std::begin("TAG"), std::begin("TAG") + 3, v1.begin());
    const auto v2 = [](int version) {
        return id3test::Tag(version, 0, {id3test::Frame("TIT2", id3test::Text(0, "Leading Title"))});
    };
    std::vector<uint8_t> named = v1;
    std::copy(std::begin("Only Tag"), std::begin("Only Tag") + 8, named.begin() + 3);
    struct Case {
        const char* name;
        std::vector<uint8_t> head, tail;
        size_t events;
        const char* title;
        bool sound;  // the tone between the tags; without it the bytes hold no sound
    } cases[] = {
        {"none", {}, {}, 0, "undefined", true},
        {"version 1 without sound", {}, named, 1, "Only Tag", false},
        {"version 1", {}, v1, 1, "", true},
        {"version 2.3", v2(3), {}, 1, "Leading Title", true},
        {"version 2.4", v2(4), {}, 1, "Leading Title", true},
        {"version 2.2", v2(2), {}, 0, "undefined", true},
        {"both", v2(3), v1, 1, "Leading Title", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<uint8_t> bytes = k.head;
        if (k.sound) bytes.insert(bytes.end(), mp3.begin(), mp3.end());
        bytes.insert(bytes.end(), k.tail.begin(), k.tail.end());
        ScriptSoundCase c;
        std::string title;
        double length = -1;
        c.core()->callIntoScript([&] {
            Atom sound = c.New("kestrel.media.Sound");
            c.Listen(sound, "id3");
            c.Call(sound, "loadCompressedDataFromByteArray", 2, c.Bytes(bytes)->toAtom(),
                   c.core()->uintToAtom(uint32_t(bytes.size())));
            title = Text(c.core(), c.Get(c.Get(sound, "id3"), "songName"));
            length = c.Number(c.Get(sound, "length"));
        });
        EXPECT_EQ(size_t(std::count(c.m.lines.begin(), c.m.lines.end(), "heard id3")), k.events) << Joined(c.m.lines);
        EXPECT_EQ(title, k.title);
        EXPECT_EQ(length > 0, k.sound);
    }
}

TEST(ScriptSound, PcmBytesBecome44kHzSamples) {
    ScriptSoundCase c;
    c.core()->callIntoScript([&] {
        // 100 float frames at 44.1 kHz come out 31 frames late.
        corvex::ByteArrayObject* in = c.Bytes();
        for (int i = 0; i < 100; ++i) {
            in->byteArray().writeFloat(0.5f);
            in->byteArray().writeFloat(-0.25f);
        }
        in->byteArray().position = 0;
        Atom sound = c.New("kestrel.media.Sound");
        c.Call(sound, "loadPCMFromByteArray", 2, in->toAtom(), c.core()->uintToAtom(100));
        EXPECT_NEAR(c.Number(c.Get(sound, "length")), 100 / 44.1, 1e-9);
        corvex::ByteArrayObject* out = c.Bytes();
        EXPECT_EQ(c.Number(c.Call(sound, "extract", 2, out->toAtom(), c.Num(100))), 100);
        EXPECT_EQ(FloatAt(out, 2 * 30), 0);
        EXPECT_FLOAT_EQ(FloatAt(out, 2 * 31), 16384 / 32768.0f);
        EXPECT_FLOAT_EQ(FloatAt(out, 2 * 31 + 1), -8192 / 32768.0f);

        // Mono shorts at 22.05 kHz: twice as many frames, the level kept.
        corvex::ByteArrayObject* shorts = c.Bytes();
        for (int i = 0; i < 2205; ++i) shorts->byteArray().writeU16(uint16_t(int16_t(-3000)));
        shorts->byteArray().position = 0;
        Atom slow = c.New("kestrel.media.Sound");
        c.Call(slow, "loadPCMFromByteArray", 5, shorts->toAtom(), c.core()->uintToAtom(2205), c.Name("short"),
               corvex::falseAtom, c.Num(22050));
        EXPECT_NEAR(c.Number(c.Get(slow, "length")), 100, 0.05);
        corvex::ByteArrayObject* level = c.Bytes();
        c.Call(slow, "extract", 3, level->toAtom(), c.Num(1), c.Num(2000));
        EXPECT_NEAR(FloatAt(level, 0), -3000 / 32768.0f, 0.002);
        EXPECT_NEAR(FloatAt(level, 1), -3000 / 32768.0f, 0.002);
    });
    auto load = [&](int bytes, uint32_t samples, const char* format, double rate) {
        return c.Thrown([&] {
            corvex::ByteArrayObject* in = c.Bytes();
            for (int i = 0; i < bytes; ++i) in->byteArray().writeU8(0);
            in->byteArray().position = 0;
            c.Call(c.New("kestrel.media.Sound"), "loadPCMFromByteArray", 5, in->toAtom(), c.core()->uintToAtom(samples),
                   c.Name(format), corvex::trueAtom, c.Num(rate));
        });
    };
    EXPECT_EQ(load(24, 3, "float", 44100), "");
    EXPECT_EQ(load(23, 3, "float", 44100), "ArgumentError 2084");
    EXPECT_EQ(load(24, 3, "float", 96000.5), "ArgumentError 2084");
    EXPECT_EQ(load(24, 3, "float", 1), "ArgumentError 2084");
    EXPECT_EQ(load(24, 0, "float", 44100), "ArgumentError 2084");
    EXPECT_EQ(load(24, 3, "int", 44100), "ArgumentError 2005");
}

// The frames loadPCMFromByteArray reads are consumed from the byte array: all of them when
// the output needs them, one less where the last output frame comes before the last input.
TEST(ScriptSound, PcmLoadsConsumeTheFramesTheyRead) {
    struct Case {
        uint32_t samples;
        const char* format;
        bool stereo;
        double rate;
        uint32_t start, consumed;
    } cases[] = {{100, "float", true, 44100, 0, 800},  {100, "short", false, 22050, 4, 200},
                 {100, "short", true, 11025, 0, 400}, {100, "float", false, 32000, 0, 396}};
    ScriptSoundCase c;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.rate);
        c.core()->callIntoScript([&] {
            corvex::ByteArrayObject* in = c.Bytes();
            for (uint32_t i = 0; i < k.start + 800; ++i) in->byteArray().writeU8(0);
            in->byteArray().position = k.start;
            c.Call(c.New("kestrel.media.Sound"), "loadPCMFromByteArray", 5, in->toAtom(),
                   c.core()->uintToAtom(k.samples), c.Name(k.format), k.stereo ? corvex::trueAtom : corvex::falseAtom,
                   c.Num(k.rate));
            EXPECT_EQ(in->byteArray().position, k.start + k.consumed);
        });
    }
}

// A child movie's sounds stop when its loader unloads it; the parent's play on.
TEST(ScriptSound, TheSoundsOfAnUnloadedMovieStop) {
    ScriptSoundCase c;
    // The child's document class Child makes Sounds for the case.
    const std::string clip = "\"kestrel.display\"::Sprite";
    MovieSpec spec;
    spec.mainClass = "Child";
    spec.source = "class Child extends " + clip +
                  " {\n    iinit () {\n        getlocal0\n        pushscope\n        getlocal0\n"
                  "        constructsuper 0\n        returnvoid\n    }\n    cinit {\n        returnvoid\n    }\n"
                  "    method make() : * {\n        getlocal0\n        pushscope\n"
                  "        findpropstrict \"kestrel.media\"::Sound\n        constructprop \"kestrel.media\"::Sound, 0\n"
                  "        returnvalue\n    }\n}\n"
                  "script {\n    init {\n        getlocal0\n        pushscope\n        getlocal0\n        getlex " +
                  clip + "\n        pushscope\n        getlex " + clip +
                  "\n        newclass Child\n        popscope\n        initproperty Child\n        returnvoid\n    }\n"
                  "    class Child\n}\n";
    const std::vector<uint8_t> child = BuildMovie(spec);
    // 8192 frames of one level, as PCM floats.
    auto level = [&](float v) {
        corvex::ByteArrayObject* in = c.Bytes();
        for (int i = 0; i < 2 * 8192; ++i) in->byteArray().writeFloat(v);
        in->byteArray().position = 0;
        return in->toAtom();
    };
    Atom loader = 0;
    ASSERT_TRUE(c.core()->callIntoScript([&] {
        loader = c.New("kestrel.display.Loader");
        c.Call(c.m.host.RootClip()->toAtom(), "addChild", 1, loader);
        c.Call(loader, "loadBytes", 1, c.Bytes(child)->toAtom());
    }));
    c.m.Frame();
    ASSERT_TRUE(c.core()->callIntoScript([&] {
        Atom content = c.Get(loader, "content");
        ASSERT_TRUE(corvex::isObjectAtom(content)) << Joined(c.m.lines);
        Atom theirs = c.Call(content, "make");
        c.Call(theirs, "loadPCMFromByteArray", 2, level(0.25f), c.core()->uintToAtom(8192));
        EXPECT_TRUE(corvex::isObjectAtom(c.Call(theirs, "play", 1, c.Num(0))));
        Atom ours = c.New("kestrel.media.Sound");
        c.Call(ours, "loadPCMFromByteArray", 2, level(0.125f), c.core()->uintToAtom(8192));
        EXPECT_TRUE(corvex::isObjectAtom(c.Call(ours, "play", 1, c.Num(0))));
    }));
    // Past the resampler's delay both sound.
    c.sink.Levels(1);
    ExpectLevels(c.sink.Levels(1)[0], 12287, 12287, "both");
    c.core()->callIntoScript([&] { c.Call(loader, "unload"); });
    ExpectLevels(c.sink.Levels(1)[0], 4096, 4096, "the parent's alone");
}

// The pan reads back from the left weight as it stands (1 - leftToLeft squared), not as it
// was set.
TEST(ScriptSound, ThePanIsReadFromTheLeftWeight) {
    ScriptSoundCase c;
    c.core()->callIntoScript([&] {
        for (double pan : {0.5, -0.3, 0.9}) {
            Atom t = c.New("kestrel.media.SoundTransform", 2, c.Num(1), c.Num(pan));
            const double left = c.Number(c.Get(t, "leftToLeft"));
            EXPECT_EQ(left, std::sqrt(1 - pan));
            EXPECT_EQ(c.Number(c.Get(t, "pan")), 1 - left * left) << pan;
        }
    });
}

// The 1800-second limit of PCM samples holds for the process once content of version 21 has
// loaded PCM: a later older movie over it is ignored, without the error newer content hears.
TEST(ScriptSound, TheLimitOfPcmSamplesStaysOnceNewContentSetIt) {
    // 1900 seconds at 44.1 kHz: past the limit; the empty byte array is checked after it.
    const uint32_t samples = 1900 * 44100;
    auto load = [&](uint8_t version) {
        ScriptSoundCase c({}, version);
        return c.Thrown([&] {
            c.Call(c.New("kestrel.media.Sound"), "loadPCMFromByteArray", 2, c.Bytes()->toAtom(),
                   c.core()->uintToAtom(samples));
        });
    };
    EXPECT_EQ(load(10), "ArgumentError 2084");
    EXPECT_EQ(load(21), "ArgumentError 3767");
    EXPECT_EQ(load(10), "");
}

TEST(ScriptSound, MisusedSoundsThrowTheirErrors) {
    ScriptSoundCase c(ScriptToneBody(5, ScriptToneLevels(1024, 1000, 1000), true));
    EXPECT_EQ(c.Thrown([&] { c.Call(c.New("kestrel.media.Sound"), "play"); }), "ArgumentError 2068");
    EXPECT_EQ(c.Thrown([&] { c.Call(c.New("kestrel.media.Sound"), "close"); }), "IOError 2029");
    EXPECT_EQ(c.Thrown([&] { c.Call(c.New("Tone"), "load", 1, corvex::nullObjectAtom); }),
              "IllegalOperationError 2037");
    // A sound made by no movie's code has nobody's data: its URL is inaccessible.
    c.core()->callIntoScript(
        [&] { EXPECT_EQ(c.Get(c.New("kestrel.media.Sound"), "isURLInaccessible"), corvex::trueAtom); });
    // A movie without a sandbox loads nothing, and hears of no failure.
    EXPECT_EQ(c.Thrown([&] {
        c.Call(c.m.host.RootClip()->toAtom(), "loadUrl", 1, c.Name("tone.mp3"));
    }),
              "");
    // Without the player's streams the movie's code cannot load a URL.
    SecurityConfiguration config;
    SecurityPlayerState state;
    SecurityContextTable table;
    table.Init(&config, &state);
    UrlResolution where;
    where.Set("http://g.example/doc.swf");
    c.m.movie.securityContext = table.CreateContext(where, 10, true, SecurityContextTable::kLoadNormal, &c.m.movie);
    ASSERT_TRUE(c.m.movie.securityContext);
    EXPECT_EQ(c.Thrown([&] { c.Call(c.m.host.RootClip()->toAtom(), "loadUrl", 1, c.Name("tone.mp3")); }),
              "IOError 2029");
}

// A sound that no sandbox loaded, read by code of no sandbox, tells its URL only as far as
// the origin (nothing for a URL without one); a sound never loaded has no URL.
TEST(ScriptSound, ASoundOfNoSandboxTellsOnlyItsUrlsOrigin) {
    struct Case {
        const char* url;
        const char* told;
    } cases[] = {
        {"http://h.example/dir/tone.mp3?x=1", "http://h.example/"},
        {"https://h.example:8443/tone.mp3", "https://h.example:8443/"},
        {nullptr, "null"},
    };
    for (const Case& k : cases) {
        ScriptSoundCase c({});
        std::string told;
        c.core()->callIntoScript([&] {
            corvex::Atom sound = c.New("kestrel.media.Sound");
            if (k.url) c.Call(sound, "load", 1, c.New("kestrel.net.URLRequest", 1, c.Name(k.url)));
            told = corvex::StringUTF8Buffer(c.core()->string(c.Get(sound, "url"))).c_str();
        });
        EXPECT_EQ(told, k.told) << (k.url ? k.url : "no load");
    }
}

// A sound without samples asks its "sampleData" listeners: enough frames keep it playing,
// fewer end it after them, none end it at once, and too many end it with an error.
TEST(ScriptSound, ADynamicSoundPlaysWhatItsListenersWrite) {
    struct Case {
        int frames;
        int playingBuffers;  // buffers of (0.5, -0.25) before silence; -1: still playing
        bool error;
    } cases[] = {{2048, -1, false}, {2047, 2, false}, {0, 0, false}, {8193, 0, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.frames);
        ScriptSoundCase c;
        Atom channel = 0;
        c.core()->callIntoScript([&] {
            c.Set(c.m.host.RootClip()->toAtom(), "frames", c.core()->intToAtom(k.frames));
            Atom sound = c.New("kestrel.media.Sound");
            c.Listen(sound, "sampleData", "fill");
            channel = c.Call(sound, "play");
            if (corvex::isObjectAtom(channel)) c.Listen(channel, "soundComplete");
        });
        ASSERT_TRUE(corvex::isObjectAtom(channel)) << Joined(c.m.lines);
        std::vector<std::pair<int, int>> levels = c.sink.Levels(8);
        const int playing = k.playingBuffers < 0 ? 8 : k.playingBuffers;
        for (int i = 0; i < 8; ++i) {
            if (i < playing)
                ExpectLevels(levels[size_t(i)], 16383, -8191, "buffer " + std::to_string(i));
            else
                ExpectLevels(levels[size_t(i)], 0, 0, "buffer " + std::to_string(i));
        }
        if (k.playingBuffers < 0) {
            // Asked again, the listeners keep it going.
            auto* object = static_cast<kestrel_api::SoundChannelObject*>(corvex::atomPtr(channel));
            c.core()->callIntoScript([&] { object->serviceSampleData(); });
            ExpectLevels(c.sink.Levels(1)[0], 16383, -8191, "after more were asked for");
        }
        c.sink.Deliver();
        EXPECT_EQ(Heard(c.m.lines, "heard soundComplete"), k.playingBuffers >= 0) << Joined(c.m.lines);
        bool reported = false;
        for (const std::string& l : c.m.lines)
            reported |= l.find("RangeError") != std::string::npos && l.find("2004") != std::string::npos;
        EXPECT_EQ(reported, k.error) << Joined(c.m.lines);
    }
}

// A dynamic sound asks for its listeners at every play: once they are gone, a play of it is
// refused as the first play of a sound without samples would be.
TEST(ScriptSound, ADynamicSoundWithoutListenersAnyMoreIsRefused) {
    ScriptSoundCase c;
    Atom sound = 0, again = 0;
    c.core()->callIntoScript([&] {
        sound = c.New("kestrel.media.Sound");
        c.Listen(sound, "sampleData", "fill");
        c.Call(c.Call(sound, "play"), "stop");
        again = c.Call(sound, "play");
        c.Call(again, "stop");
        c.Call(sound, "removeEventListener", 2, c.Name("sampleData"), c.Get(c.m.host.RootClip()->toAtom(), "fill"));
    });
    EXPECT_TRUE(corvex::isObjectAtom(again) && !corvex::isNull(again)) << Joined(c.m.lines);
    EXPECT_EQ(c.Thrown([&] { c.Call(sound, "play"); }), "ArgumentError 2068");
}

// A listener that moves the position past the bytes it wrote gets the error of a wrong count:
// bytes never written are not played.
TEST(ScriptSound, SampleDataPastWhatWasWrittenEndsTheSound) {
    ScriptSoundCase c;
    Atom channel = 0;
    c.core()->callIntoScript([&] {
        Atom sound = c.New("kestrel.media.Sound");
        c.Listen(sound, "sampleData", "skip");
        channel = c.Call(sound, "play");
    });
    ASSERT_TRUE(corvex::isObjectAtom(channel)) << Joined(c.m.lines);
    ExpectLevels(c.sink.Levels(1)[0], 0, 0, "nothing written");
    bool reported = false;
    for (const std::string& l : c.m.lines)
        reported |= l.find("RangeError") != std::string::npos && l.find("2004") != std::string::npos;
    EXPECT_TRUE(reported) << Joined(c.m.lines);
}

// A play and each ask for samples are logged in the sound category: the play at level 1, the
// asks (how many frames came, where the event and the channel stood) and the filling of a
// SoundTransform from the mixer's record at level 4 only.
TEST(ScriptSound, PlaysAsksForSamplesAndTransformsReadAreLogged) {
    ScratchFolder logs;
    ASSERT_TRUE(logs.made());
    const uint16_t category = CoreProfiler::RegisterLogCategory("AudioPlayback");
    ASSERT_NE(category, CoreProfiler::kUnknownCategory);
    CoreProfiler::SetLogEnabled(true);
    CoreProfiler::SetLogToFile(true);
    CoreProfiler::StartLog();
    const std::string ask =
        "Called DispatchSampleDataEvent. Filled 2047 samples. event.position = 0. soundChannel.position = 0. "
        "eventPos - SoundChannelPos = 0";
    struct Case {
        int32_t level;
        bool asks;
    } cases[] = {{4, true}, {1, false}};
    size_t seen = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.level);
        CoreProfiler::SetLogCategoryLevel(category, k.level);
        ScriptSoundCase c;
        // The player's ticks write the log as well: into the same file (its start named a
        // folder of its own).
        CoreProfiler::SetLogsFolder(logs.path().c_str());
        Atom channel = 0;
        c.core()->callIntoScript([&] {
            c.Set(c.m.host.RootClip()->toAtom(), "frames", c.core()->intToAtom(2047));
            Atom sound = c.New("kestrel.media.Sound");
            c.Listen(sound, "sampleData", "fill");
            channel = c.Call(sound, "play");
            c.Get(channel, "soundTransform");
        });
        EXPECT_TRUE(corvex::isObjectAtom(channel)) << Joined(c.m.lines);
        c.sink.out.StopAllChannels();
        c.sink.Deliver();
        CoreProfiler::FlushLog(logs.path().c_str());
        // The file grows: what this case added follows what was seen before.
        std::ifstream file(logs.path() + "/" + CoreProfiler::LogFileName(), std::ios::binary);
        const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const std::string added = all.substr(std::min(seen, all.size()));
        seen = all.size();
        EXPECT_NE(added.find("Adding a new SoundObject."), std::string::npos) << added;
        EXPECT_EQ(added.find(ask) != std::string::npos, k.asks) << added;
        EXPECT_EQ(added.find("Changing the Sound Transforms using SetSoundXForm()") != std::string::npos, k.asks)
            << added;
    }
    CoreProfiler::SetLogCategoryLevel(category, CoreProfiler::kLevelOff);
    CoreProfiler::SetLogToFile(false);
    CoreProfiler::SetLogsFolder(nullptr);
}
