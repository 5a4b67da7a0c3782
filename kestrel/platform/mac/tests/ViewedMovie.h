#pragma once
// Test support: a movie file played by a player whose view takes the input, as the window
// hands it over, without a window.
#include <functional>
#include <memory>
#include <string>

#include "kestrel/platform/mac/MoviePlayback.h"
#include "kestrel/platform/mac/PlatformPlayer.h"
#include "kestrel/platform/mac/ScriptedDisplayList.h"
#include "kestrel/platform/mac/View.h"
#include "kestrel/player/PlatformGlobals.h"

namespace shelltest {

struct ViewedMovie {
    std::unique_ptr<MoviePlayback> playback;
    std::unique_ptr<PlatformPlayer> player;
    std::unique_ptr<coreplayer::View> view;

    // Loads the movie at `path` (its scripts' lines go to `trace`); "" when it loaded, else why not.
    std::string Open(PlatformGlobals* globals, corvex::GC* gc, const std::string& path,
                     std::function<void(const std::string&)> trace) {
        // The list works on the process's workers, as the window's does.
        playback = std::make_unique<MoviePlayback>(std::move(trace), corvex::GCConfig{},
                                                   globals ? globals->Raster() : nullptr);
        std::string why = playback->Load(path, 64 * 1024, -1);
        if (!why.empty()) return why;
        player = std::make_unique<PlatformPlayer>(globals, gc, nullptr);
        player->SetRootMovie(playback->Movie());
        // The pointer is in the window.
        player->mouseOutsideWindow = false;
        view = std::make_unique<coreplayer::View>(player.get(), nullptr);
        view->displayList = playback->List();
        view->runActions = [this] { playback->Scripts().RunActions(); };
        return "";
    }
    void Close() {
        view.reset();
        if (player) player->Shutdown();
        player.reset();
        playback.reset();
    }
    ~ViewedMovie() { Close(); }
};

}  // namespace shelltest
