// The image files of ActionScript 1 and 2 text fields: each loads into the clip the field made
// for it, through the player core's queue and its sandbox checks as a loadMovie does; one whose
// tag asks for the policy file waits for the target's policy file first.
#include <memory>
#include <string>

#include "kestrel/avm1/ActionRunner.h"
#include "kestrel/avm1/object/ClipRef.h"
#include "kestrel/net/security/SecurityContext.h"
#include "kestrel/net/security/UrlPermissionRequest.h"
#include "kestrel/swf/LoadUrl.h"
#include "kestrel/swf/MovieHost.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/ScriptThread.h"

namespace avm1 {

void ActionRunner::LoadInlineImage(SObject* content, const std::string& url, bool checkPolicyFile)
{
    ScriptThread* clip = ThreadOf(content);
    ScriptPlayer* movie = clip ? clip->movie : nullptr;
    if (!clip || !movie || !onLoadMovie || url.empty())
        return;
    SecurityContextTable* table = movie->host ? movie->host->securityTable : nullptr;
    if (checkPolicyFile && table)
        movie->AssignSecurityContext();
    const std::shared_ptr<SecurityContext> context = checkPolicyFile && table ? movie->securityContext : nullptr;
    // Without the flag, or without a sandbox to ask, the image loads at once.
    if (!context) {
        onLoadMovie(movie, url, LoadTarget::Path(TargetPath(clip, false)), kGetUrlTargetIsClip, std::string());
        return;
    }
    const std::string target = loadurl::Resolve(movie->url, url);
    // The clip may go before the verdict (its text deleted): nothing is then loaded for it.
    std::weak_ptr<int> alive = alive_;
    ClipRef held(clip);
    auto ask = std::make_unique<UrlPermissionRequest>(
        interp_.securityState, context,
        [this, alive, held, url](UrlPermissionRequest&, bool /*allowed*/) {
            ScriptThread* into = held.get();
            if (alive.expired() || !into || !into->movie || !onLoadMovie)
                return;
            onLoadMovie(into->movie, url, LoadTarget::Path(TargetPath(into, false)), kGetUrlTargetIsClip,
                        std::string());
        },
        context->GetURL().url, target, context->GetOriginURLString(), target, UrlPermissionRequest::kMatchExact, true,
        false);
    ResolveRequestURL(*table, std::move(ask));
}

}  // namespace avm1
