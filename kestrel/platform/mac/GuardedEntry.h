#pragma once
// The entry every desktop callback into a player goes through: a player that is being aborted
// is deleted and the call dropped, and the work runs in an entry frame, so that an out-of-memory
// abort ends the callback rather than the process.
#include "host/RunInEntryFrame.h"
#include "kestrel/platform/mac/MacCorePlayer.h"
#include "kestrel/player/CorePlayer.h"

// True when the work ran to its end; false when the call was dropped or an abort cut it short
// (the player may then be gone: the caller touches nothing of it). With a player the work runs
// with its collector entered, as its frames do: a collection while a script of a mouse or key
// event runs must see what that script holds on the stack.
template <class Work> bool RunGuardedEntry(CorePlayer* player, Work&& work) {
    if (auto* mac = dynamic_cast<MacCorePlayer*>(player)) return mac->GuardedEntry([&] { work(); });
    if (player && player->ShouldAbort()) {
        player->AbortAndDelete();
        return false;
    }
    return RunInEntryFrame(work);
}
