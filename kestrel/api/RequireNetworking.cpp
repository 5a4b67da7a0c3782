/*
 * Stops a native with a security error when the player's networkingMode is 2, so it has to be
 * called before the guarded work begins.
 */
#include "kestrel/api/RequireNetworking.h"

#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerErrorIds.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/net/security/SecurityContext.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/swf/ScriptPlayer.h"

using namespace corvex;

namespace kestrel_api {

void RequireNetworking(MethodEnv* env, const char* operation) {
    CorePlayer* player = Core(env)->streamPlayer();
    // Having no player counts as allowed, like the other modes.
    if (!player || player->networkingMode != 2) return;
    PlayerToplevel* top = CallerTop(env);
    ScriptPlayer* movie = top->callerMovie();
    SecurityContext* caller = top->currentSecurityContext();
    // The caller's security context supplies the URL first, then the calling movie; with neither
    // it is null.
    String* url = caller ? top->urlOf(caller) : movie ? Core(env)->newStringUTF8(movie->url.c_str()) : nullptr;
    top->throwSecurityError(PlayerErrorId::kLocalUntrustedCall, url, Core(env)->newStringUTF8(operation));
}

}  // namespace kestrel_api
