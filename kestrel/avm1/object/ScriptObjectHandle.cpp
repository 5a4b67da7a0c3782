#include "kestrel/avm1/object/ScriptObjectHandle.h"

#include "kestrel/avm1/interp/Interpreter.h"
#include "kestrel/swf/ScriptPlayer.h"

namespace avm1 {

ScriptObject* ScriptObjectHandle::Live() const
{
    if (!target_ || target_->Destroying())
        return nullptr;
    // A clip's object stands for its clip while the clip is on the display list.
    return target_->IsClipObject() && !target_->GetSObject() ? nullptr : target_;
}

namespace {

// A dead clip found again at its path, when the holder allows it; the security check.
ScriptObject* ResolveWith(Interpreter* player, ScriptObject* o, const std::string& path, bool byPath, bool skipCheck)
{
    if (!o && byPath && !path.empty() && player && player->Clips()) {
        ScriptThread* root = player->Clips()->Root();
        if (root && root->rootObject) {
            const bool caseSensitive = root->movie && root->movie->version >= 7;
            ScriptThread* found = player->ResolvePathFrom(root, path, caseSensitive);
            return found ? player->ClipObject(found) : nullptr;
        }
    }
    if (!o)
        return nullptr;
    if (!skipCheck && player && !player->MayReach(o))
        return nullptr;
    return o;
}

} // namespace

ScriptObject* ScriptObjectHandle::Resolve(bool skipCheck) const
{
    auto* player = static_cast<Interpreter*>(corvex::GC::getGC(this)->getContextVariable(corvex::GC::kContextAvm1));
    return ResolveWith(player, Live(), path, byPath, skipCheck);
}

ScriptObject* ScriptWeakHandle::Live() const
{
    if (!target_ || target_->Destroying())
        return nullptr;
    return target_->IsClipObject() && !target_->GetSObject() ? nullptr : target_;
}

ScriptObject* ScriptWeakHandle::Resolve(bool skipCheck) const
{
    Interpreter* player = life_.expired() ? nullptr : owner_;
    return ResolveWith(player, Live(), path, byPath && player, skipCheck);
}

} // namespace avm1
