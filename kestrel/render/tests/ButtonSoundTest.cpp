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

// A movie of one button (at depth 10) with sounds 7 (level 1000) and 8 (level 2000) and the
// button sound record `sounds`, loaded into the list.
std::unique_ptr<ScriptPlayer> ButtonMovie(SoundingList& list, const Writer& sounds)
{
    SwfBuilder b(10);
    b.DefineShape(1, {0, 20, 0, 20}).DefineShape(4, {0, 20, 0, 20});
    b.Tag(stagDefineSound, Tone(7, 1000), true).Tag(stagDefineSound, Tone(8, 2000), true);
    b.DefineButton2(20, false, {{0x1, 1, 1, {}}, {0x8, 4, 4, {}}}, {});
    b.Tag(stagDefineButtonSound, sounds.bytes);
    b.PlaceObject2(10, 20).ShowFrame().End();
    auto bytes = b.Build();
    auto movie = std::make_unique<ScriptPlayer>(&list);
    list.RegisterTimeline(movie.get());
    movie->PushStreamData(bytes.data(), int32_t(bytes.size()));
    movie->FinishStreamData();
    movie->StreamComplete(true);
    return movie;
}

// Moves the mouse over the button, pressed or not, and mixes the next buffer: its left sample
// at frame 10, or -1 when nothing could be mixed.
int32_t HeardAfter(SoundingList& list, SObject* button, bool down)
{
    list.TrackButton(button, down);
    std::vector<int16_t> mixed;
    return list.out.Pull(mixed) ? mixed[2 * 10] : -1;
}

class ButtonSounds : public CoreHeapFixture {};

}  // namespace

TEST_F(ButtonSounds, EachTransitionPlaysItsEntry)
{
    // Over to idle: none; idle to over: sound 8; press: sound 7 looped twice; release: none.
    Writer sounds;
    sounds.U16(20).U16(0).U16(8).U8(0).U16(7).U8(0x04).U16(2).U16(0);
    SoundingList list;
    auto movie = ButtonMovie(list, sounds);
    SObject* button = list.Root()->firstChild->ChildAtDepth(10);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(HeardAfter(list, button, false), 2000);  // roll over
    EXPECT_EQ(HeardAfter(list, button, true), 3000);   // press: both play
    list.TrackButton(button, false);                   // release: nothing new
    list.out.StopAllChannels();
    movie.reset();
}

// An entry's envelope may hold more points than a channel keeps: all of them are read, so the
// entries after it are found where they are.
TEST_F(ButtonSounds, AnEnvelopeOfMoreThanEightPointsKeepsTheLaterEntries)
{
    // Idle to over: sound 8 with nine envelope points at full level; press: sound 7.
    Writer sounds;
    sounds.U16(20).U16(0).U16(8).U8(0x08).U8(9);
    for (uint32_t i = 0; i < 9; ++i)
        sounds.U32(100 * i).U16(32768).U16(32768);
    sounds.U16(7).U8(0).U16(0);
    SoundingList list;
    auto movie = ButtonMovie(list, sounds);
    SObject* button = list.Root()->firstChild->ChildAtDepth(10);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(HeardAfter(list, button, false), 2000);  // roll over
    ASSERT_NE(list.out.channels, nullptr);
    EXPECT_EQ(list.out.channels->envelope.count, 8);
    EXPECT_EQ(HeardAfter(list, button, true), 3000);  // press: sound 7 joins
    list.out.StopAllChannels();
    movie.reset();
}
