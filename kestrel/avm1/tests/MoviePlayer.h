#pragma once
// A movie on a display list with its ActionScript 1 and 2 blocks run after every frame, as
// the player does; `Runner` may be a test's own runner, `List` a display list of the test's own
// (one with sound, say).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/avm1/ActionRunner.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/render/SObject.h"
#include "kestrel/swf/ScriptPlayer.h"

template <class Runner = avm1::ActionRunner, class List = DisplayList> struct MoviePlayer {
    List list;
    std::string out;
    // What traces write is kept up to this many bytes.
    size_t outKept = SIZE_MAX;
    // Told of each line as the script writes it.
    std::function<void(const std::string& line)> traced;
    Runner runner{list, nullptr, [this](const std::string& line) {
                      if (traced)
                          traced(line);
                      if (out.size() < outKept)
                          out += line + "\n";
                  }};
    std::unique_ptr<ScriptPlayer> movie;

    // `pageVariables`: the variables the player was given for its movie; `before` runs before
    // the first frame's blocks (to set the script limits, say).
    explicit MoviePlayer(const std::vector<uint8_t>& bytes, const std::string& url = "",
                         const std::string& pageVariables = "",
                         const std::function<void(MoviePlayer&)>& before = nullptr)
    {
        if (before)
            before(*this);
        list.pageVariables = pageVariables;
        movie = std::make_unique<ScriptPlayer>(&list);
        movie->url = url;
        list.RegisterTimeline(movie.get());
        movie->PushStreamData(bytes.data(), int32_t(bytes.size()));
        movie->FinishStreamData();
        movie->StreamComplete(true);
        runner.SetRoot(movie.get());
        runner.RunQueued();
    }
    // Each a frame, then the service of the player that follows it (at the next tick when a
    // local connection has work): the local connections.
    void Frames(int n)
    {
        for (int i = 0; i < n; ++i) {
            list.AdvanceFrame();
            runner.RunQueued();
            list.ServiceLocalConnections(0);
        }
    }
    // The root clip's child at a display depth, and a clip of the root by name.
    SObject* At(int32_t depth) { return movie->rootObject->ChildAtDepth(depth); }
    ScriptThread* Clip(const char* name) { return runner.Child(movie.get(), name, false); }
};
