/*
 * Finds the profiler's canvas and display root afresh on each request, through the player's
 * display host, and hands both lookups to the server as plain function pointers.
 */
#include "kestrel/platform/mac/ProfilerSources.h"

#include "kestrel/debugger/profiler/ProfilerServer.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/render/displaylist/RenderTarget.h"

namespace {

// Null for a null player or a display host of another type, so callers must test it.
DisplayList* ProfiledListOf(CorePlayer* player) { return player ? dynamic_cast<DisplayList*>(player->DisplayHost()) : nullptr; }

}  // namespace

Canvas* ProfilerStageCanvas(CorePlayer* player) {
    DisplayList* list = ProfiledListOf(player);
    RenderTarget* target = list ? list->GetRenderTarget() : nullptr;
    return target ? target->canvas : nullptr;
}

const SObject* ProfilerDisplayRoot(CorePlayer* player) {
    DisplayList* list = ProfiledListOf(player);
    return list ? list->Root() : nullptr;
}

void InstallProfilerSources() {
    ProfilerServer& server = ProfilerServer::Instance();
    server.SetScreenSource(&ProfilerStageCanvas);
    server.SetDisplayRootSource(&ProfilerDisplayRoot);
}
