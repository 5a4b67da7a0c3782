// The render quality ActionScript 1 and 2 code reads and sets is the player's, which the
// window draws with and the menu and ActionScript 3's stage change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/avm1/interp/ActionCodes.h"
#include "kestrel/platform/mac/tests/LoadingPlayer.h"

namespace {

using ScriptQuality = LoadingPlayer;

TEST_F(ScriptQuality, TheMoviesQualityIsThePlayers) {
    constexpr int32_t kQuality = 19, kHighQuality = 16;
    swftest::ActionAssembler a;
    auto read = [&a](int32_t property) { a.Str("").Int(property).Op(avm1::kActionGetProperty).Trace(); };
    read(kQuality);
    read(kHighQuality);
    a.Str("").Int(kQuality).Str("autolow").Op(avm1::kActionSetProperty);
    scripts_.LinkSound(player_);  // as a run links its list with its player
    player_.SetQualityByName("BEST");  // as the menu or a stage would, before the frame runs
    Play(Parent(a));
    EXPECT_EQ(traces, (std::vector<std::string>{"BEST", "2"}));
    EXPECT_EQ(player_.quality, 0);
    EXPECT_TRUE(player_.autoQuality);
    EXPECT_FALSE(player_.qualityBest);
    EXPECT_STREQ(player_.GetQualityName(), "LOW");
}

}  // namespace
