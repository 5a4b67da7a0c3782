// A machine-wide helper object's work once a frame.
#pragma once

#include <memory>

#include "kestrel/api/DisplayNodeHost.h"
#include "kestrel/api/PlayerAvmCore.h"

namespace kestrel_api {

// Runs the helper's Update after every frame of the machine's host while both the machine and
// the helper live.
template <class Helper> void UpdateEachFrame(PlayerAvmCore* core, const std::shared_ptr<Helper>& helper)
{
    DisplayNodeHost* host = core->nodeHost();
    if (!host)
        return;
    std::weak_ptr<Helper> weak = helper;
    std::weak_ptr<void> life = core->lifeToken();
    host->AddFramePump([weak, life] {
        std::shared_ptr<Helper> h = weak.lock();
        if (!h || life.expired())
            return false;
        h->Update();
        return true;
    });
}

} // namespace kestrel_api
