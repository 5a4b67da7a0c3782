// What the outputs of a stream play, as the engine asks before a play starts: the video codecs
// of the display-object decoders and the sound formats of the sound source's codec.
#include <gtest/gtest.h>

#include "kestrel/player/StreamSoundOutput.h"
#include "kestrel/player/StreamVideoOutput.h"
#include "kestrel/player/tests/PlayerTestSupport.h"

namespace {

// The decoders' memory is the collector's page heap.
class StreamOutputFormats : public PlayerTest {};

TEST_F(StreamOutputFormats, TheVideoCodecsAndSoundFormatsTheOutputsPlay) {
    StreamSoundOutput sound(nullptr);
    StreamVideoOutput video;
    video.SetAudioSink(&sound);
    const std::pair<int32_t, bool> codecs[] = {{2, true},  {3, true},  {4, true},  {5, true}, {7, true},
                                               {0, false}, {1, false}, {8, false}, {15, false}};
    for (auto [codec, plays] : codecs) EXPECT_EQ(video.PlaysVideoCodec(codec), plays) << "codec " << codec;
    // Format byte: the sound format in the high four bits, rate, size and channels below.
    const std::pair<uint8_t, bool> sounds[] = {{0x2E, true}, {0xAF, true}, {0x1A, true}, {0x3E, true},
                                               {0x6A, true}, {0x72, true}, {0x82, true}, {0xB2, true},
                                               {0x9E, false}, {0xFE, false}};
    for (auto [format, plays] : sounds) EXPECT_EQ(video.PlaysSound(format), plays) << "format " << int(format);
    video.SetAudioSink(nullptr);
}

}  // namespace
