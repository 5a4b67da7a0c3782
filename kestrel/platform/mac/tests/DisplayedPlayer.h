#pragma once
// Test support: a standalone player of a test movie with the toolkit on an X server of the
// case's own; the case is skipped where no X server can be started.
#include <memory>

#include "kestrel/platform/host/PlayerWindow.h"
#include "kestrel/platform/mac/MacWindowController.h"
#include "kestrel/platform/mac/PlatformPlayer.h"
#include "kestrel/platform/mac/View.h"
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

// The player's view shown in a document window of its own (not shown on the screen yet).
class WindowedViewTest : public DisplayedPlayerTest {
protected:
    // `screen` (null: none) outlives the view.
    void MakeWindow(coreplayer::ViewScreen* screen)
    {
        view = std::make_unique<coreplayer::View>(player.get(), screen);
        player->SetView(view.get());
        controller = std::make_unique<MacWindowController>(player.get(), view.get());
        controller->Create(PlatformWindowOptions());
    }
    // The same for a movie of version 15 whose view presents in software, not through OpenGL.
    void MakeSoftwareWindow(coreplayer::ViewScreen* screen)
    {
        movie.version = 15;
        MakeWindow(screen);
        view->accelerationAllowed = false;
    }
    void TearDown() override
    {
        if (controller) controller->Close();
        controller.reset();
        if (player) player->SetView(nullptr);
        view.reset();
        DisplayedPlayerTest::TearDown();
    }
    static HostKeyEvent Key(uint32_t keysym, uint32_t character, uint32_t modifiers = 0)
    {
        HostKeyEvent k;
        k.keysym = k.baseKeysym = keysym;
        k.character = character;
        k.modifiers = modifiers;
        return k;
    }

    std::unique_ptr<coreplayer::View> view;
    std::unique_ptr<MacWindowController> controller;
};
