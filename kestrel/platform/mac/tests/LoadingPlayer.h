#pragma once
// A headless player whose movie's scripts load through the platform's transfers, for the
// cases that load files from their scratch folder and data from a loopback server.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/testing/ScratchFolder.h"
#include "kestrel/platform/mac/MovieFile.h"
#include "kestrel/platform/mac/ScriptedDisplayList.h"
#include "kestrel/player/HeadlessPlayer.h"
#include "kestrel/player/PlatformGlobals.h"
#include "kestrel/render/SObject.h"
#include "kestrel/swf/tests/support/ActionAssembler.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

// A movie that traces `text` on its first frame and shows one shape.
inline std::vector<uint8_t> ChildMovie(const std::string& text) {
    swftest::SwfBuilder b(8, {0, 2000, 0, 2000});
    b.DefineShape(1, {0, 400, 0, 400}).PlaceObject2(1, 1);
    b.DoAction(swftest::ActionAssembler().Str(text).Trace().Bytes());
    b.ShowFrame().End();
    return b.Build();
}

// `Player` is the headless player or a subclass that watches what the platform is asked.
template <class Player = HeadlessPlayer>
class LoadingPlayerOf : public ::testing::Test {
protected:
    // The movies are a user's trusted local movies unless the case says otherwise: the loads
    // they make reach the case's loopback servers (what the other sandboxes reach is the
    // sandbox table's business).
    explicit LoadingPlayerOf(bool trusted = true)
        : scripts_([this](const std::string& line) { traces.push_back(line); }),
          player_(&globals_, scripts_.Collector()),
          file_(&scripts_.List(), &player_) {
        player_.SetDisplayHost(&scripts_.List());
        scripts_.LinkLoads(player_);
        if (trusted) TrustCaseFolder();
    }
    ~LoadingPlayerOf() override {
        player_.SetRootMovie(nullptr);
        player_.Shutdown();
    }

    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream(folder_ / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return "file://" + folder_ / name;
    }
    // Local movies of the case's folder run local-trusted, as a trust file of the machine's
    // makes them; asked before the first movie plays.
    void TrustCaseFolder() {
        const std::string trust = folder_ / "trust";
        std::filesystem::create_directories(trust);
        std::ofstream(trust + "/case.cfg") << folder_.path() << "\n";
        globals_.systemTrustFolder = trust;
    }
    // Plays the movie's first frame: its actions start their loads. With `remoteUrl` the movie
    // plays as though it had come from there.
    void Play(const std::vector<uint8_t>& movie, const std::string& remoteUrl = "") {
        ASSERT_EQ("", LoadMovieFile(Write("parent.swf", movie), file_, 0));
        if (!remoteUrl.empty()) {
            file_.movie.url = remoteUrl;
            file_.movie.securityContext.reset();
            ASSERT_TRUE(file_.movie.AssignSecurityContext());
        }
        // As a run does: the player's version rules read the root movie.
        player_.SetRootMovie(&rootLink_);
        scripts_.FirstFrameDone();
        // The frame's end serves what its scripts asked to load.
        player_.ProcessURLQueue(false);
    }
    // Serves the player's network queue (and runs the scripts it queued) until `done`; a
    // bound only against a hang, far above what any machine needs.
    void ServeUntil(const std::function<bool()>& done) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done() && std::chrono::steady_clock::now() < giveUp) {
            player_.PumpNetworkMessages(1000);
            scripts_.FirstFrameDone();
            player_.ProcessURLQueue(false);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(done());
    }
    SObject* Named(const std::string& name) {
        for (SObject* level = scripts_.List().Root()->firstChild; level; level = level->nextSibling)
            for (SObject* c = level->firstChild; c; c = c->nextSibling)
                if (c->name == name) return c;
        return nullptr;
    }

    kestrel::testing::ScratchFolder folder_;
    std::vector<std::string> traces;
    ScriptedDisplayList scripts_;
    PlatformGlobals globals_;
    Player player_;
    MovieFile file_;
    MovieLink rootLink_{file_.movie, "parent.swf"};
};
using LoadingPlayer = LoadingPlayerOf<>;

// The parent: an empty clip "holder" and frame actions that load into it and into a level.
inline std::vector<uint8_t> Parent(const swftest::ActionAssembler& actions, int version = 8) {
    swftest::SwfBuilder sprite(version);
    sprite.ShowFrame().End();
    swftest::SwfBuilder b(version, {0, 4000, 0, 4000});
    const std::string holder = "holder";
    b.DefineSprite(2, sprite).PlaceObject2(1, 2, nullptr, &holder);
    b.DoAction(actions.Bytes());
    b.ShowFrame().End();
    return b.Build();
}
