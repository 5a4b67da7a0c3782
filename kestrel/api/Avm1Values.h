// Values of the ActionScript 1 and 2 world as values of the ActionScript 3 machine: the
// shallow form for primitives (what a debugger shows of a value), and the deep form that
// copies objects member by member.
#pragma once

#include <cstdint>
#include <vector>

#include "gc/GCRoot.h"
#include "vm/core/Atom.h"

class PlayerAvmCore;

namespace avm1 {
class ScriptAtom;
class ScriptObject;
}

namespace corvex {
class Toplevel;
}

namespace kestrel_api {

// Numbers, strings (interned), null and booleans; undefined for everything else.
corvex::Atom ToVMAtomShallow(PlayerAvmCore* core, const avm1::ScriptAtom& value);

// What each object of the other world was converted to, so that objects reached twice and
// cycles convert into the same shape. It keeps the converted values alive while it lives.
class ScriptValueVisitedSet : public corvex::GCRoot {
public:
    explicit ScriptValueVisitedSet(corvex::GC* gc);
    ~ScriptValueVisitedSet() override;
    bool gcTrace(corvex::GC* gc, size_t cursor) override;

    void Put(const avm1::ScriptObject* from, corvex::Atom to);
    // False when `from` was not converted yet.
    bool Find(const avm1::ScriptObject* from, corvex::Atom* to) const;

private:
    struct Slot {
        const avm1::ScriptObject* key = nullptr;
        corvex::Atom value = 0;
    };
    size_t Start(const avm1::ScriptObject* key) const;
    void Grow();

    std::vector<Slot> slots_;
    size_t count_ = 0;
};

// As the shallow form, and objects too: arrays become Arrays, clips undefined, any other
// object a plain Object; each member is copied by name except functions and members hidden
// from enumeration.
corvex::Atom ToVMAtomDeep(corvex::Toplevel* t, const avm1::ScriptAtom& value, ScriptValueVisitedSet& visited);

} // namespace kestrel_api
