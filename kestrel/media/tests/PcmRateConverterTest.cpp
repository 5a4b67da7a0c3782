// The rate converter the catch-up of mono sound uses: made, asked for more room than given,
// given a new ratio with its held block kept, followed by a second converter's join, released
// and made again.
#include "kestrel/media/sound/PcmRateConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

std::vector<int16_t> Tone(int32_t count)
{
    std::vector<int16_t> s(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        s[size_t(i)] = int16_t(9000 * std::sin(2 * M_PI * 350 * i / 8000.0));
    return s;
}

TEST(PcmRateConverter, ConvertsWholeBlocksAndHoldsTheRest)
{
    PcmRateConverter c;
    std::vector<int16_t> out(2000);
    int32_t room = 2000, state = -1;
    EXPECT_FALSE(c.Process(out.data(), 10, out.data(), &room, &state)) << "not made yet";
    EXPECT_FALSE(c.SetRatio(1.5));
    EXPECT_FALSE(c.Init(8000, 3.0)) << "faster than the modifier goes";
    EXPECT_EQ(c.HeldCount(), 0);

    ASSERT_TRUE(c.Init(8000, 16.0 / 15.0));  // blocks of 288 made into 270
    const std::vector<int16_t> in = Tone(1000);
    room = 500;
    EXPECT_FALSE(c.Process(in.data(), 1000, out.data(), &room, &state));
    EXPECT_EQ(room, 3 * 270) << "the room needed";
    EXPECT_EQ(c.HeldCount(), 0) << "nothing taken";
    room = 2000;
    ASSERT_TRUE(c.Process(in.data(), 1000, out.data(), &room, &state));
    EXPECT_EQ(room, 3 * 270);
    ASSERT_EQ(c.HeldCount(), 1000 - 3 * 288);
    EXPECT_EQ(c.HeldSamples()[0], in[3 * 288]);
    c.DropHeld(6);
    EXPECT_EQ(c.HeldCount(), 1000 - 3 * 288 - 6);
    EXPECT_EQ(c.HeldSamples()[0], in[3 * 288 + 6]);

    // A new ratio keeps what is held: 130 held and 140 new make a block of 270 at speed 1.
    ASSERT_TRUE(c.SetRatio(1.0));
    room = 2000;
    state = -1;
    ASSERT_TRUE(c.Process(in.data(), 140, out.data(), &room, &state));
    EXPECT_EQ(room, 270);
    EXPECT_EQ(c.HeldCount(), 0);

    // A second converter beside the first follows the join the first chose for its held block.
    PcmRateConverter mid, side;
    ASSERT_TRUE(mid.Init(8000, 1.5));
    ASSERT_TRUE(side.Init(8000, 1.5));
    int moved = 0;
    for (int pass = 0; pass < 8; ++pass) {
        room = 2000;
        int32_t shared = -1, sideRoom = 2000;
        ASSERT_TRUE(mid.Process(in.data(), 300, out.data(), &room, &shared));
        const int32_t chosen = shared;
        std::vector<int16_t> quiet(300, 0), sideOut(2000);
        ASSERT_TRUE(side.Process(quiet.data(), 300, sideOut.data(), &sideRoom, &shared));
        EXPECT_EQ(sideRoom, room);
        if (pass > 0 && room > 0) {
            EXPECT_GE(chosen, 0) << "a held block was completed";
        }
        EXPECT_EQ(shared, chosen) << "the side went where the mid went";
        moved += chosen > 0;
    }
    EXPECT_GT(moved, 0) << "on its own the silent side would always join at 0";

    c.Release();
    EXPECT_EQ(c.HeldCount(), 0);
    room = 2000;
    EXPECT_FALSE(c.Process(in.data(), 10, out.data(), &room, &state));
    ASSERT_TRUE(c.Init(11025, 1.0));
    room = 2000;
    ASSERT_TRUE(c.Process(in.data(), 400, out.data(), &room, &state));
    EXPECT_EQ(room, 360);
    EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + 360), std::vector<int16_t>(in.begin(), in.begin() + 360));
}

}  // namespace
