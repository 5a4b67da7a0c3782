#pragma once
// The class object of a Stage3D type that only the player makes (layers, contexts and their
// resources): a script's `new` raises ArgumentError 2012, since an object without its back-end
// resource would have nothing behind its methods.
#include <new>

#include "kestrel/api/NativeEnv.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/ErrorIds.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/VTable.h"

namespace kestrel_stage3d {

// Set while the player makes one of them (on the thread of its machine), until the instance is made.
inline thread_local bool t_playerMakes = false;

template <class O> class PlayerMadeClass : public corvex::ClassClosure {
public:
    explicit PlayerMadeClass(corvex::VTable* cvtable) : ClassClosure(cvtable, createInstance)
    {
        createDefaultPrototype();
    }
    static corvex::ClassClosure* create(corvex::VTable* cvtable)
    {
        return ::new (ClassClosure::allocClassObject(cvtable, sizeof(PlayerMadeClass))) PlayerMadeClass(cvtable);
    }
    static corvex::ScriptObject* createInstance(corvex::ClassClosure* cls)
    {
        if (!t_playerMakes)
            cls->toplevel()->throwArgumentError1(corvex::ErrorId::kClassCannotBeInstantiated,
                                                 cls->ivtable()->traits->name());
        // Used up by the one instance (a raise while it is made cannot leave it set).
        t_playerMakes = false;
        return ::new (ClassClosure::allocInstance(cls->ivtable(), sizeof(O))) O(cls->ivtable(), cls->prototypePtr());
    }
};

// An instance of the named class, made by the player (null when the class is not found).
template <class O> O* MakeByPlayer(PlayerToplevel* toplevel, const char* className)
{
    corvex::ClassClosure* cls = toplevel->findClassByName(className);
    if (!cls)
        return nullptr;
    t_playerMakes = true;
    return static_cast<O*>(cls->constructObject());
}

}  // namespace kestrel_stage3d
