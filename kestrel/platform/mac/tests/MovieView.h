#pragma once
// Test support: a movie played by a standalone player whose view follows the pointer as the
// window hands it over, without a window; the cursor shapes the window is asked for are kept.
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/testing/ScratchFolder.h"
#include "kestrel/platform/mac/MoviePlayback.h"
#include "kestrel/platform/mac/PlatformPlayer.h"
#include "kestrel/platform/mac/ScriptedDisplayList.h"
#include "kestrel/platform/mac/View.h"
#include "kestrel/player/tests/PlayerTestSupport.h"

class MovieViewTest : public PlayerTest {
protected:
    // Writes the movie into the case's folder and plays it.
    void OpenMovie(const std::vector<uint8_t>& bytes, const std::string& name) {
        ASSERT_TRUE(dir_.made());
        std::ofstream(dir_ / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        playback_ = std::make_unique<MoviePlayback>();
        ASSERT_EQ(playback_->Load(dir_ / name, 64 * 1024, -1), "");
        player_ = std::make_unique<PlatformPlayer>(globals.get(), gc.get(), nullptr);
        player_->SetRootMovie(playback_->Movie());
        player_->cursorShape = [this](int type) { shapes_.push_back(type); };
        // The pointer is in the window.
        player_->mouseOutsideWindow = false;
        view_ = std::make_unique<coreplayer::View>(player_.get(), nullptr);
        view_->displayList = playback_->List();
        view_->runActions = [this] { playback_->Scripts().RunActions(); };
    }
    void TearDown() override {
        view_.reset();
        if (player_) {
            player_->cursorShape = nullptr;
            player_->Shutdown();
        }
        player_.reset();
        playback_.reset();
        PlayerTest::TearDown();
    }

    kestrel::testing::ScratchFolder dir_;
    std::unique_ptr<MoviePlayback> playback_;
    std::unique_ptr<PlatformPlayer> player_;
    std::unique_ptr<coreplayer::View> view_;
    std::vector<int> shapes_;  // the cursor shapes the window was asked for
};
