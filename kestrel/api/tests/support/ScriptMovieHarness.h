// A movie of the tests played on its own collector through the player's script host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gc/GC.h"
#include "gc/GCHeap.h"
#include "gc/GCHeapSettings.h"
#include "kestrel/api/PlayerScriptHost.h"
#include "kestrel/swf/ScriptPlayer.h"

namespace kestrel_api_test {

inline GCHeap* TestHeap()
{
    if (!GCHeap::instance())
        GCHeap::createInstance(GCHeapSettings());
    return GCHeap::instance();
}

// A movie on its own collector, its first frame placed and its trace output collected.
struct Movie {
    explicit Movie(const std::vector<uint8_t>& swf)
        : gc(TestHeap(), GCConfig()), host(&gc, [this](const std::string& l) { lines.push_back(l); }),
          movie(&host)
    {
        host.RegisterTimeline(&movie);
        movie.PushStreamData(swf.data(), int32_t(swf.size()));
        movie.FinishStreamData();
        movie.StreamComplete(true);
        if (!movie.started)
            movie.StartMovie();
        host.AfterFrame();
    }
    void Frame()
    {
        host.BeginFrame();
        host.AdvanceFrame();
        host.AfterFrame();
    }
    std::vector<std::string> lines;
    GC gc;
    PlayerScriptHost host;
    ScriptPlayer movie;
};

} // namespace kestrel_api_test
