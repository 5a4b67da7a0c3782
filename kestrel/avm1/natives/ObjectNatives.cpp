// Class 101 of the native table: the methods of Object.prototype, Object.registerClass, the
// constructor the globals Object and Function share, and call and apply of functions.
#include <string>
#include <utility>

#include "kestrel/avm1/interp/ActionDebugAgent.h"
#include "kestrel/avm1/natives/Listeners.h"
#include "kestrel/avm1/natives/NativeFunctions.h"
#include "kestrel/avm1/natives/NativeSupport.h"

namespace avm1 {
namespace natives {

namespace {

// Object and Function: an object as it is, a primitive's wrapper, a new object for nothing,
// undefined or null. Under new the object that new made (of the called class's prototype)
// stands unless an argument takes its place.
ScriptAtom ObjectOf(NativeCall& c) {
    if (c.construct) {
        ScriptObject* self = c.thisValue.AsObject();
        const bool fresh = self && self->Kind() == ObjectKind::kPlain && !self->GetNativePeer() && !self->IsFunction();
        if (fresh && !c.Arg(0).IsNullish())
            if (ScriptObject* o = c.interp.ToObject(c.Arg(0))) c.thisValue = ScriptAtom::Object(o);
        return ScriptAtom();
    }
    ScriptObject* o = c.interp.ToObject(c.Arg(0));
    return ScriptAtom::Object(o ? o : c.interp.NewObject());
}

// Own members that count as own (not the constructor that new stored), and those of them that
// enumerate.
bool OwnMember(NativeCall& c, uint16_t excluded) {
    ScriptObject* o = c.thisValue.AsObject();
    if (!o || c.args.empty()) return false;
    StringRep16* name = c.interp.ToName(c.Arg(0));
    ScriptVariable* s = o->FindVariable(name, c.interp.Version() >= 7);
    // A string's wrapper made without its constructor keeps its length in its text; that
    // length is its own, hidden member all the same.
    if (!s && o->Kind() == ObjectKind::kString && name == c.interp.Preset().length)
        return !(kHidden & excluded);
    return s && !(s->GetFlags() & excluded);
}

ScriptAtom IsPrototypeOf(NativeCall& c) {
    ScriptObject* self = c.thisValue.AsObject();
    // A primitive stands for its wrapper, whose prototype is its class's.
    ScriptObject* o = c.Arg(0).IsNullish() ? nullptr : c.interp.ToObject(c.Arg(0));
    int steps = 0;
    for (ScriptObject* p = o ? o->GetProto() : nullptr; p && steps < Interpreter::kMaxProtoSteps; p = p->GetProto(), ++steps)
        if (p == self) return ScriptAtom::Boolean(true);
    return ScriptAtom::Boolean(false);
}

ScriptAtom Watch(NativeCall& c) {
    ScriptObject* o = c.thisValue.AsObject();
    if (!o || c.args.size() < 2) return ScriptAtom::Boolean(false);
    // Names are case-sensitive when the root movie is of version 7 or later.
    ClipHost* clips = c.interp.Clips();
    ScriptThread* root = clips ? clips->Root() : nullptr;
    const bool caseSensitive = root ? clips->MovieVersion(root) >= 7 : c.interp.Version() >= 7;
    return ScriptAtom::Boolean(o->Watch(c.interp.ToName(c.Arg(0)), c.Arg(1), c.Arg(2), caseSensitive));
}

ScriptAtom AddProperty(NativeCall& c) {
    ScriptObject* o = c.thisValue.AsObject();
    if (!o || c.args.size() < 3) return ScriptAtom::Boolean(false);
    const bool added = o->AddProperty(c.interp.ToName(c.Arg(0)), c.Arg(1), c.Arg(2), 0);
    if (ActionNoticeSink* notices = c.interp.NoticeSink(); added && notices) notices->GetterPropertyAdded(o);
    return ScriptAtom::Boolean(added);
}

// registerClass(symbol, class): the class constructed on clips of that export name; null or
// undefined removes the name's class. Anything else is refused.
ScriptAtom RegisterClass(NativeCall& c) {
    if (c.args.size() < 2) return ScriptAtom::Boolean(false);
    ScriptObject* cls = c.Arg(1).AsObject();
    if (!c.Arg(1).IsNullish() && !(cls && cls->IsFunction())) return ScriptAtom::Boolean(false);
    return ScriptAtom::Boolean(c.interp.RegisterClass(c.interp.ToName(c.Arg(0)), cls));
}

// The receiver of call and apply: the first argument's object (a primitive's wrapper), the
// global object without one. Code may not call a function on an object of a domain it cannot
// reach: that would hand the foreign object's members to the caller's function.
ScriptObject* CallTarget(NativeCall& c) {
    ScriptObject* f = c.thisValue.AsObject();
    if (!f || !f->IsFunction()) return nullptr;
    ScriptObject* o = c.args.empty() ? nullptr : c.interp.ToObject(c.args[0]);
    if (!o) o = c.interp.Global();
    return c.interp.MayReach(o, 1) ? o : nullptr;
}

ScriptAtom CallFunction(NativeCall& c) {
    ScriptObject* self = CallTarget(c);
    if (!self) return ScriptAtom();
    AtomVector rest(c.args.size() > 1 ? c.args.begin() + 1 : c.args.end(), c.args.end());
    return c.interp.Call(c.thisValue, ScriptAtom::Object(self), std::move(rest));
}

ScriptAtom ApplyFunction(NativeCall& c) {
    ScriptObject* self = CallTarget(c);
    if (!self) return ScriptAtom();
    AtomVector rest;
    // A primitive list stands for its wrapper: a string passes as many (undefined) arguments
    // as it has characters.
    ScriptObject* a = c.args.size() >= 2 && !c.args[1].IsNullish() ? c.interp.ToObject(c.args[1]) : nullptr;
    // The arguments are the list's own elements; what its prototype holds is not passed.
    if (a) {
        const int32_t n = a->GetLength();
        for (int32_t i = 0; i < n && i < 0x10000; ++i) {
            ScriptAtom v;
            a->GetElementAt(i, &v);
            rest.push_back(v);
        }
    }
    return c.interp.Call(c.thisValue, ScriptAtom::Object(self), std::move(rest));
}

} // namespace

ScriptAtom ObjectNativeProc(NativeCall& c) {
    switch (MethodIndex(c)) {
        case 0:
            return Watch(c);
        case 1: {
            ScriptObject* o = c.thisValue.AsObject();
            if (!o || c.args.empty()) return ScriptAtom::Boolean(false);
            return ScriptAtom::Boolean(o->Unwatch(c.interp.ToName(c.Arg(0))));
        }
        case 2:
            return AddProperty(c);
        case 3:
            return c.thisValue;
        case 4: {
            ScriptObject* o = c.thisValue.AsObject();
            return ScriptAtom::Utf8(o && o->IsFunction() ? "[type Function]" : "[object Object]");
        }
        case 5:
            return ScriptAtom::Boolean(OwnMember(c, kNotOwn));
        case 6:
            return IsPrototypeOf(c);
        case 7:
            return ScriptAtom::Boolean(OwnMember(c, kDontEnum));
        case 8:
            return RegisterClass(c);
        case 9:
            return ObjectOf(c);
        case 10:
            return CallFunction(c);
        case 11:
            return ApplyFunction(c);
        case 12:
            return BroadcastMessage(c);
        default:
            return ScriptAtom();
    }
}

} // namespace natives
} // namespace avm1
