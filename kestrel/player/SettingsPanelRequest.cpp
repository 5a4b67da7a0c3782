/*
 * Counts a settings dialog request in its player's process globals from construction to
 * destruction; the globals are remembered at construction, so both ends change the same counter.
 */
#include "kestrel/player/SettingsPanelRequest.h"

#include <utility>

#include "kestrel/net/security/SecurityContext.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/PlatformGlobals.h"
#include "kestrel/player/URLRequest.h"

// countedIn_ is null without a player or when the player has no globals, and then neither end
// counts.
SettingsPanelRequest::SettingsPanelRequest(CorePlayer* owner, int32_t requestKind,
                                           std::shared_ptr<SecurityContext> requestContext)
    : player(owner), kind(requestKind), context(std::move(requestContext)),
      countedIn_(player ? player->Globals() : nullptr) {
    if (countedIn_) ++countedIn_->liveSettingsPanelRequests;
}

SettingsPanelRequest::~SettingsPanelRequest() {
    // The globals that counted it: the player may be taking itself off the process's list.
    if (countedIn_) --countedIn_->liveSettingsPanelRequests;
    request.reset();
    text1.clear();
    text2.clear();
    context.reset();
    data = nullptr;
}
