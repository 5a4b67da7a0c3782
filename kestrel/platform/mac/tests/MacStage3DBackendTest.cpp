// The desktop player's answer to a Stage3D layer's request for a hardware back end: none while
// its view has no presenter (the request then waits), none for the software mode, and the
// watcher of the layers' planes registered with the player's media components.
#include <gtest/gtest.h>

#include <memory>

#include "kestrel/platform/mac/PlatformPlayer.h"
#include "kestrel/player/tests/PlayerTestSupport.h"

namespace {

class MacStage3DBackend : public PlayerTest {};

TEST_F(MacStage3DBackend, APlayerWithoutAPresenterAsksTheLayerToWait)
{
    TestMovie movie(24);
    auto player = std::make_unique<PlatformPlayer>(globals.get(), gc.get(), nullptr);
    player->SetRootMovie(&movie);
    const size_t before = player->mediaComponents.Count();
    bool retry = false;
    EXPECT_EQ(player->CreateContext3DBackend(nullptr, 0, 1, &retry, 0), nullptr);
    EXPECT_TRUE(retry);
    EXPECT_EQ(player->CreateContext3DBackend(nullptr, 1, 1, &retry, 0), nullptr);
    EXPECT_FALSE(retry);
    // One watcher, however many requests.
    EXPECT_EQ(player->mediaComponents.Count(), before + 1);
    player->Shutdown();
    player.reset();
}

}  // namespace
