#pragma once
// Test support: a standalone player of a test movie with the toolkit on an X server of the
// case's own; the case is skipped where no X server can be started.
#include <memory>

#include "kestrel/platform/mac/PlatformPlayer.h"
#include "kestrel/platform/mac/tests/PrivateDisplay.h"
#include "kestrel/player/tests/PlayerTestSupport.h"

class DisplayedPlayerTest : public PlayerTest {
protected:
    void SetUp() override
    {
        PlayerTest::SetUp();
        if (!shelltest::PrivateDisplay::Installed()) GTEST_SKIP() << "Xvfb is not installed";
        display_ = std::make_unique<shelltest::PrivateDisplay>();
        ASSERT_TRUE(display_->Ready());
        player = std::make_unique<PlatformPlayer>(globals.get(), gc.get(), nullptr);
        player->SetRootMovie(&movie);
    }
    // Subclasses let go of what uses the player first.
    void TearDown() override
    {
        if (player) {
            player->SetView(nullptr);
            player->Shutdown();
        }
        player.reset();
        display_.reset();
        PlayerTest::TearDown();
    }

    std::unique_ptr<shelltest::PrivateDisplay> display_;
    TestMovie movie{30};
    std::unique_ptr<PlatformPlayer> player;
};
