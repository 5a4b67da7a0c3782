#include "kestrel/avm1/object/ScriptObjectHandle.h"

#include "kestrel/avm1/interp/Interpreter.h"
#include "kestrel/swf/ScriptPlayer.h"

namespace avm1 {

ScriptObject* ScriptObjectHandle::Live() const
{
    if (!target_)
        return nullptr;
    return target_->IsClip() && !target_->Clip() ? nullptr : target_;
}

ScriptObject* ScriptObjectHandle::Resolve(bool skipCheck) const
{
    ScriptObject* o = Live();
    if (!o && byPath && !path.empty() && owner_ && owner_->Clips()) {
        ScriptThread* root = owner_->Clips()->Root();
        if (root && root->rootObject) {
            const bool caseSensitive = root->movie && root->movie->version >= 7;
            ScriptThread* found = owner_->ResolvePathFrom(root, path, caseSensitive);
            return found ? owner_->ClipObject(found) : nullptr;
        }
    }
    if (!o)
        return nullptr;
    if (!skipCheck && owner_ && !CanReach(*owner_, o))
        return nullptr;
    return o;
}

bool CanReach(Interpreter& in, ScriptObject* o)
{
    const SecurityContext* c = in.CurrentSecurityContext();
    const SecurityContext* mine = o->GetSecurityContext();
    const bool same = c == mine || (c && mine && SecurityContext::SameDomain(*c, *mine));
    return same || (in.Clips() && in.Clips()->CanAccessObject(o, 0));
}

} // namespace avm1
