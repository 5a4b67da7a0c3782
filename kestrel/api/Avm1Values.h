// Values of the ActionScript 1 and 2 world as values of the ActionScript 3 machine: the
// shallow form for primitives (what a debugger shows of a value), and the deep form that
// copies objects member by member.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "gc/GCRoot.h"
#include "vm/core/Atom.h"

class PlayerAvmCore;

namespace avm1 {
class Interpreter;
class ScriptAtom;
class ScriptObject;
}

namespace corvex {
class ScriptObject;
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

// As the shallow form, and objects too: arrays become Arrays, clips undefined, an object that
// stands for an object of this machine (FromVMAtom) that object, any other object a plain
// Object; each member is copied by name except functions and members hidden from enumeration.
corvex::Atom ToVMAtomDeep(corvex::Toplevel* t, const avm1::ScriptAtom& value, ScriptValueVisitedSet& visited);
// The same with a visited set of its own.
corvex::Atom ToVMAtom(corvex::Toplevel* t, const avm1::ScriptAtom& value);

// The other way: the objects of this machine already converted, with the objects made for
// them; it keeps those alive while it lives.
class VMObjectVisitedSet : public corvex::GCRoot {
public:
    explicit VMObjectVisitedSet(corvex::GC* gc) : corvex::GCRoot(gc, corvex::GCRoot::ExactTag()) {}
    bool gcTrace(corvex::GC* gc, size_t cursor) override;
    void Put(const corvex::ScriptObject* from, avm1::ScriptObject* to) { made_[from] = to; }
    // Null when `from` was not converted yet.
    avm1::ScriptObject* Find(const corvex::ScriptObject* from) const;

private:
    std::unordered_map<const corvex::ScriptObject*, avm1::ScriptObject*> made_;
};

// A value of this machine as a value of the ActionScript 1 and 2 world `in`: null, strings,
// booleans and numbers as they are, undefined and namespaces undefined; a Sprite with a
// timeline the clip value of its timeline. Any other object, without a visited set, an object
// of kind kScript3Peer standing for it (so that ToVMAtomDeep gives the same object back);
// with one, a plain object with its dynamic members copied by name (an Array's elements
// named by their indexes), objects reached twice or in cycles converted once.
avm1::ScriptAtom FromVMAtom(avm1::Interpreter& in, corvex::Toplevel* t, corvex::Atom value,
                            VMObjectVisitedSet* visited);
// The object of this machine that an object made by FromVMAtom stands for; null for others.
corvex::ScriptObject* VMObjectOfPeer(const avm1::ScriptObject* o);

} // namespace kestrel_api
