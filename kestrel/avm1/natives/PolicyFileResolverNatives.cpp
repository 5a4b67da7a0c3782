// System.security.PolicyFileResolver: asks the sandbox whether the resolver's content may read
// data at a URL (the target's policy file is loaded first when the rules leave it open) and
// tells the object's listeners "onResolveSuccess" or "onResolveFailure" with the URL.
#include <memory>
#include <string>
#include <vector>

#include "kestrel/avm1/natives/Listeners.h"
#include "kestrel/avm1/natives/NativeFunctions.h"
#include "kestrel/avm1/natives/NativeSupport.h"
#include "kestrel/avm1/object/ScriptObjectHandle.h"
#include "kestrel/net/security/SecurityContext.h"
#include "kestrel/net/security/SecurityScopes.h"
#include "kestrel/net/security/UrlPermissionRequest.h"
#include "kestrel/swf/MovieHost.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/ScriptThread.h"

namespace avm1 {

namespace {

// Key of the interpreter's extension slot that owns the ResolverWorld; resolve requests and the
// frame service meet in the queue kept there.
constexpr char kResolverKey[] = "PolicyFileResolver";

// One answered request, copied out so that it stands on its own until delivery. The resolver is
// held weakly, so a waiting verdict does not keep it alive; its security context is held strongly.
struct Verdict {
    WeakHandleRef object;
    std::shared_ptr<SecurityContext> context;
    std::string url;
    bool allowed;
};

// Verdicts wait for the frame's services: a policy file may arrive while no script runs.
struct ResolverWorld {
    std::vector<Verdict> verdicts;
};

void Deliver(Interpreter& in, const Verdict& v)
{
    // A resolver that died while its verdict waited gets no event.
    ScriptObject* o = v.object.Resolve(true);
    if (!o)
        return;
    // The listeners run as the resolver's content.
    SecurityPlayerState alone;
    // `alone` stands in when the interpreter has no security state, and is declared first so that
    // it outlives the switch that uses it.
    SecurityContextSwitch running(in.securityState ? in.securityState : &alone, v.context);
    Interpreter::SecurityScope content(in);
    content.Enter(v.context);
    const int32_t version = in.Version();
    natives::BroadcastThrough(in, o, v.allowed ? "onResolveSuccess" : "onResolveFailure",
                         {ScriptAtom::Utf8(v.url.c_str(), version)}, version);
}

std::shared_ptr<ResolverWorld> WorldOf(Interpreter& in)
{
    // A reference, so the assignment below stores the world in the interpreter itself. Later calls
    // find the slot filled and skip the block, which keeps the frame service registered once.
    std::shared_ptr<void>& slot = in.Extension(kResolverKey);
    if (!slot) {
        auto world = std::make_shared<ResolverWorld>();
        slot = world;
        Interpreter* interp = &in;
        std::weak_ptr<ResolverWorld> weak = world;
        in.AddFrameService([interp, weak] {
            std::shared_ptr<ResolverWorld> w = weak.lock();
            if (!w || w->verdicts.empty())
                return;
            std::vector<Verdict> ready;
            // Emptied before delivery because a listener may call resolve again, and a push into
            // the vector being walked could invalidate the loop. With two verdicts queued, a third
            // that arrives during the first's event waits in `verdicts` for the service's next
            // run.
            ready.swap(w->verdicts);
            for (const Verdict& v : ready)
                Deliver(*interp, v);
        });
    }
    return std::static_pointer_cast<ResolverWorld>(slot);
}

ScriptAtom Resolve(NativeCall& c)
{
    ScriptObject* self = c.thisValue.AsObject();
    // The argument is not converted: resolve(5) returns undefined and no event follows.
    if (!self || c.args.empty() || !c.Arg(0).IsString())
        return ScriptAtom();
    ScriptThread* running = c.interp.RunningTimeline();
    ScriptPlayer* movie = running ? running->movie : nullptr;
    SecurityContextTable* table = movie && movie->host ? movie->host->securityTable : nullptr;
    // The resolver object's own context is judged, not that of the calling code.
    auto context = std::const_pointer_cast<SecurityContext>(self->SecurityContextRef());
    // Without the player's sandbox nobody can decide.
    if (!table || !context)
        return ScriptAtom();
    const std::string url = c.interp.ToUtf8(c.Arg(0));
    std::weak_ptr<ResolverWorld> world = WorldOf(c.interp);
    WeakHandleRef handle = self->GetWeakHandle();
    auto request = std::make_unique<UrlPermissionRequest>(
        c.interp.securityState, context,
        [world, handle](UrlPermissionRequest& r, bool allowed) {
            // Runs no script, just queues the answer; once the world is gone, the answer is
            // dropped.
            if (std::shared_ptr<ResolverWorld> w = world.lock())
                w->verdicts.push_back(Verdict{handle, r.requesterContext, r.targetURL, allowed});
        },
        context->GetURL().url, url, context->GetOriginURLString(), url, UrlPermissionRequest::kMatchExact, true, false);
    ResolveRequestURL(*table, std::move(request));
    return ScriptAtom();
}

}  // namespace

namespace natives {

// System.security.PolicyFileResolver.prototype.resolve (0).
ScriptAtom PolicyFileResolverNativeProc(NativeCall& c) { return MethodIndex(c) == 0 ? Resolve(c) : ScriptAtom(); }

void InstallPolicyFileResolver(Interpreter& in, ScriptObject* security)
{
    ScriptObject* proto = in.NewObject();
    ClassIn(in, security, "PolicyFileResolver", proto, [](NativeCall&) { return ScriptAtom(); }, false);
    // Index 0 is the one PolicyFileResolverNativeProc sends to Resolve.
    SetNatives(in, proto, 15, "resolve", 0, kHidden);
    InitializeBroadcaster(in, proto);
}

}  // namespace natives

}  // namespace avm1
