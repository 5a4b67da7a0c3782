#include "kestrel/avm1/object/ScriptObjectHandle.h"

#include "kestrel/avm1/interp/Interpreter.h"
#include "gc/GCRoot.h"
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
    // Plain access: a holder may come back to another movie's main timeline, as a path may.
    if (!skipCheck && player && !player->MayReach(o, 0))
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
    auto* target = static_cast<ScriptObject*>(ref_ ? ref_->get() : nullptr);
    if (!target || target->Destroying())
        return nullptr;
    return target->IsClipObject() && !target->GetSObject() ? nullptr : target;
}

ScriptObject* ScriptWeakHandle::Resolve(bool skipCheck) const
{
    auto* player = static_cast<Interpreter*>(corvex::GC::getGC(this)->getContextVariable(corvex::GC::kContextAvm1));
    return ResolveWith(player, Live(), path, byPath, skipCheck);
}

bool ScriptWeakHandle::gcTrace(corvex::GC* gc, size_t)
{
    gc->markItem(ref_);
    return false;
}

void ScriptWeakHandle::Attach(ScriptObject* object)
{
    corvex::GC* gc = corvex::GC::getGC(this);
    corvex::GC::writeBarrier(gc, this, &ref_, gc->getWeakReference(object));
}

void ScriptWeakHandle::Clear()
{
    // The shared empty reference, which never leads anywhere again. Every marking marks it,
    // so no barrier is needed (this also runs while the heap finalizes).
    ref_ = corvex::GC::getGC(this)->emptyWeakRef();
}

// One pin of a record by its interpreter, let go while that interpreter lives (after it the
// record goes with the heap, or is collected).
struct WeakHandleRef::Pin {
    ScriptWeakHandle* record = nullptr;
    Interpreter* owner = nullptr;
    std::weak_ptr<void> life;
    ~Pin()
    {
        if (!life.expired())
            owner->UnpinWeakHandle(record);
    }
};

WeakHandleRef::WeakHandleRef(ScriptWeakHandle* handle, Interpreter* owner)
{
    if (!handle || !owner)
        return;
    pin_ = std::make_shared<Pin>();
    pin_->record = handle;
    pin_->owner = owner;
    pin_->life = owner->LifeToken();
    owner->PinWeakHandle(handle);
}

ScriptWeakHandle* WeakHandleRef::Record() const { return pin_ ? pin_->record : nullptr; }

ScriptWeakHandle* WeakHandleRef::get() const { return pin_ && !pin_->life.expired() ? pin_->record : nullptr; }

ScriptObject* WeakHandleRef::Live() const
{
    ScriptWeakHandle* h = get();
    return h ? h->Live() : nullptr;
}

ScriptObject* WeakHandleRef::Resolve(bool skipCheck) const
{
    ScriptWeakHandle* h = get();
    return h ? h->Resolve(skipCheck) : nullptr;
}

} // namespace avm1
