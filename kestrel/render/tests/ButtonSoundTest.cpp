// Button sounds: the transition's entry of DefineButtonSound plays through the mixer.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/tests/CoreHeapFixture.h"
#include "kestrel/media/codecs/SoundDecompressor.h"
#include "kestrel/media/netstream/sound/SoundDecompressorFactory.h"
#include "kestrel/media/sound/CaptureSoundOutput.h"
#include "kestrel/media/sound/SoundPlayerLink.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

using swftest::ButtonRecord;
using swftest::SwfBuilder;
using swftest::Writer;

namespace {

// A display list whose movies' sounds go to a capture sink.
class SoundingList : public DisplayList, public SoundPlayerLink {
public:
    SoundingList() { out.Init(); }
    ~SoundingList() override { out.Shutdown(); }
    CSoundMixer* GetSoundMixer() override { return &out; }
    SoundPlayerLink* GetSoundPlayer() override { return this; }
    SoundDecompressor* CreateSoundDecoder(int32_t codec) override { return CreateBuiltinSoundDecompressor(codec, nullptr); }
    bool IsSoundPaused() override { return false; }
    const SoundXform* GlobalSoundTransform() override { return &xf; }
    void AdjustSoundCount(bool) override {}
    void QueueCompletedChannel(CSoundChannel*) override {}
    void RequestFrameNow() override {}
    CaptureSoundOutput out;
    SoundXform xf;
};

std::vector<uint8_t> Tone(uint16_t id, int16_t level)
{
    Writer w;
    w.U16(id).U8(0x3E).U32(2048);
    for (int i = 0; i < 2048; ++i)
        w.U16(uint16_t(level));
    return w.bytes;
}

class ButtonSounds : public CoreHeapFixture {};

}  // namespace

TEST_F(ButtonSounds, EachTransitionPlaysItsEntry)
{
    SwfBuilder b(10);
    b.DefineShape(1, {0, 20, 0, 20}).DefineShape(4, {0, 20, 0, 20});
    b.Tag(stagDefineSound, Tone(7, 1000), true).Tag(stagDefineSound, Tone(8, 2000), true);
    b.DefineButton2(20, false, {{0x1, 1, 1, {}}, {0x8, 4, 4, {}}}, {});
    // Over to idle: none; idle to over: sound 8; press: sound 7 looped twice; release: none.
    Writer sounds;
    sounds.U16(20).U16(0).U16(8).U8(0).U16(7).U8(0x04).U16(2).U16(0);
    b.Tag(stagDefineButtonSound, sounds.bytes);
    b.PlaceObject2(10, 20).ShowFrame().End();
    auto bytes = b.Build();

    SoundingList list;
    auto movie = std::make_unique<ScriptPlayer>(&list);
    list.RegisterTimeline(movie.get());
    movie->PushStreamData(bytes.data(), int32_t(bytes.size()));
    movie->FinishStreamData();
    movie->StreamComplete(true);
    SObject* button = list.Root()->firstChild->ChildAtDepth(10);
    ASSERT_NE(button, nullptr);

    std::vector<int16_t> mixed;
    list.TrackButton(button, false);  // roll over
    ASSERT_TRUE(list.out.Pull(mixed));
    EXPECT_EQ(mixed[2 * 10], 2000);
    list.TrackButton(button, true);  // press: both play
    ASSERT_TRUE(list.out.Pull(mixed));
    EXPECT_EQ(mixed[2 * (1024 + 10)], 3000);
    list.TrackButton(button, false);  // release: nothing new
    list.out.StopAllChannels();
    movie.reset();
}

// An entry's envelope may hold more points than a channel keeps: all of them are read, so the
// entries after it are found where they are.
TEST_F(ButtonSounds, AnEnvelopeOfMoreThanEightPointsKeepsTheLaterEntries)
{
    SwfBuilder b(10);
    b.DefineShape(1, {0, 20, 0, 20}).DefineShape(4, {0, 20, 0, 20});
    b.Tag(stagDefineSound, Tone(7, 1000), true).Tag(stagDefineSound, Tone(8, 2000), true);
    b.DefineButton2(20, false, {{0x1, 1, 1, {}}, {0x8, 4, 4, {}}}, {});
    // Idle to over: sound 8 with nine envelope points at full level; press: sound 7.
    Writer sounds;
    sounds.U16(20).U16(0).U16(8).U8(0x08).U8(9);
    for (uint32_t i = 0; i < 9; ++i)
        sounds.U32(100 * i).U16(32768).U16(32768);
    sounds.U16(7).U8(0).U16(0);
    b.Tag(stagDefineButtonSound, sounds.bytes);
    b.PlaceObject2(10, 20).ShowFrame().End();
    auto bytes = b.Build();

    SoundingList list;
    auto movie = std::make_unique<ScriptPlayer>(&list);
    list.RegisterTimeline(movie.get());
    movie->PushStreamData(bytes.data(), int32_t(bytes.size()));
    movie->FinishStreamData();
    movie->StreamComplete(true);
    SObject* button = list.Root()->firstChild->ChildAtDepth(10);
    ASSERT_NE(button, nullptr);

    std::vector<int16_t> mixed;
    list.TrackButton(button, false);  // roll over
    ASSERT_NE(list.out.channels, nullptr);
    EXPECT_EQ(list.out.channels->envelope.count, 8);
    ASSERT_TRUE(list.out.Pull(mixed));
    EXPECT_EQ(mixed[2 * 10], 2000);
    list.TrackButton(button, true);  // press: sound 7 joins
    ASSERT_TRUE(list.out.Pull(mixed));
    EXPECT_EQ(mixed[2 * (1024 + 10)], 3000);
    list.TrackButton(button, false);
    list.out.StopAllChannels();
    movie.reset();
}
