// Objects that tell listeners of events (Stage, Key, Mouse, Selection, MovieClipLoader...): the
// methods AsBroadcaster gives every one of them, and the calls of one event's handler on every listener.
#include <string>
#include <vector>

#include "kestrel/avm1/natives/Listeners.h"
#include "kestrel/avm1/natives/NativeFunctions.h"
#include "kestrel/avm1/natives/NativeSupport.h"

namespace avm1 {

namespace natives {

namespace {

// A broadcaster's members are hidden, and unseen by movies before version 6.
constexpr uint16_t kBroadcasterFlags = kHidden | kVersion6;
// The built-in broadcastMessage: index 12 of class 101.
constexpr uint32_t kBroadcastMessageClass = 101;
constexpr int32_t kBroadcastMessageIndex = 12;

} // namespace

// broadcastMessage(name, args...): the named method of every listener, with the arguments.
ScriptAtom BroadcastMessage(NativeCall& c)
{
    Interpreter& in = c.interp;
    ScriptObject* self = c.thisValue.AsObject();
    ScriptObject* list = self ? in.GetMemberUtf8(self, kListenersMember).AsObject() : nullptr;
    if (!list || c.args.empty())
        return {};
    StringRep16* name = in.ToName(c.args[0]);
    if (name->IsEmpty())
        return {};
    const ArgList args = c.args.Drop(1);
    const int32_t count = in.ToInt32(in.GetMemberUtf8(list, "length"));
    // From version 7 the listeners as they stood when the broadcast began; older movies read
    // the live list, so a handler that changes it changes the rest of this broadcast.
    const bool snapshot = in.Version() >= 7;
    const AtomVector fixed = snapshot ? Listeners(in, self) : AtomVector();
    // True once a listener was told, whether or not it has the method; undefined for none.
    ScriptAtom told;
    for (int32_t i = 0; i < count && i < 0x10000; ++i) {
        const ScriptAtom l = snapshot ? (size_t(i) < fixed.size() ? fixed[size_t(i)] : ScriptAtom())
                                      : in.GetMemberUtf8(list, std::to_string(i).c_str());
        ScriptObject* listener = l.AsObject();
        if (!listener)
            continue;
        in.CallMethodByName(listener, name, l, args);
        told = ScriptAtom::Boolean(true);
    }
    return told;
}

bool Broadcast(Interpreter& in, const char* global, const char* handler, ArgList args, int32_t version)
{
    // Each domain's class (Key, Mouse, Stage...) has listeners of its own.
    return in.ForEachGlobal([&](ScriptObject* g) {
        ScriptObject* o = in.GetMemberUtf8(g, global).AsObject();
        return o ? BroadcastThrough(in, o, handler, args, version) : true;
    });
}

bool BroadcastThrough(Interpreter& in, ScriptObject* o, const char* handler, ArgList args, int32_t version)
{
    // The event goes through the object's broadcastMessage: one a script put in its place
    // hears it as a call of its own would, with the event's name first.
    ScriptObject* own = in.GetMemberUtf8(o, "broadcastMessage").AsObject();
    if (own && own->IsFunction() && !IsNativeFunction(in, own, kBroadcastMessageClass, kBroadcastMessageIndex)) {
        ArgBuffer named;
        named.push_back(ScriptAtom::Name(in.Name(handler)));
        for (const ScriptAtom& a : args)
            named.push_back(a);
        return in.CallHandler(o, "broadcastMessage", named.List(), version);
    }
    return BroadcastTo(in, o, handler, args, version);
}

bool BroadcastTo(Interpreter& in, ScriptObject* o, const char* handler, ArgList args, int32_t version)
{
    // The listeners as they stand when the event arrives; one removed by an earlier listener
    // before its turn is not told, one added is told from the next event on.
    // A movie may list anything; only objects have handlers to hear the event.
    for (const ScriptAtom& l : Listeners(in, o)) {
        if (!l.IsObject() || !Listed(in, o, l))
            continue;
        if (!in.CallHandler(l.AsObject(), handler, args, version))
            return false;
    }
    return true;
}

namespace {

// The list's index of the first listener equal to `listener` (loosely), or -1.
int32_t FindLooseListener(Interpreter& in, ScriptObject* list, const ScriptAtom& listener)
{
    const int32_t n = in.ToInt32(in.GetMemberUtf8(list, "length"));
    for (int32_t i = 0; i < n && i < 0x10000; ++i)
        if (in.AbstractEquals(in.GetMemberUtf8(list, std::to_string(i).c_str()), listener))
            return i;
    return -1;
}

// AsBroadcaster.initialize: `caster`'s three methods and an empty listener list on `o`.
void Initialize(Interpreter& in, ScriptObject* caster, ScriptObject* o)
{
    if (!o || !caster)
        return;
    for (const char* name : {"broadcastMessage", "addListener", "removeListener"})
        o->SetMemberByName(name, in.GetMemberUtf8(caster, name), kBroadcasterFlags);
    o->SetMemberByName(kListenersMember, ScriptAtom::Object(in.NewArray()), kBroadcasterFlags);
}

} // namespace

void InstallAsBroadcaster(Interpreter& in)
{
    ScriptObject* caster = in.NewNative([](NativeCall&) { return ScriptAtom(); });
    // initialize hands out its methods, whatever the script does to the global.
    in.AddRoot(caster);
    in.Global()->SetMemberByName("AsBroadcaster", ScriptAtom::Object(caster), kHidden);
    SetNatives(in, caster, kBroadcastMessageClass, "broadcastMessage", kBroadcastMessageIndex, kHidden);
    // A listener is held once: added again, it moves to the end.
    Method(in, caster, "addListener", [](NativeCall& c) -> ScriptAtom {
        Interpreter& in = c.interp;
        ScriptObject* self = c.thisValue.AsObject();
        if (!self)
            return ScriptAtom::Boolean(true);
        in.CallMethodByName(self, "removeListener", c.thisValue, {c.Arg(0)});
        if (ScriptObject* list = in.GetMemberUtf8(self, kListenersMember).AsObject())
            in.CallMethodByName(list, "push", ScriptAtom::Object(list), {c.Arg(0)});
        return ScriptAtom::Boolean(true);
    });
    Method(in, caster, "removeListener", [](NativeCall& c) -> ScriptAtom {
        Interpreter& in = c.interp;
        ScriptObject* self = c.thisValue.AsObject();
        ScriptObject* list = self ? in.GetMemberUtf8(self, kListenersMember).AsObject() : nullptr;
        const int32_t at = list ? FindLooseListener(in, list, c.Arg(0)) : -1;
        if (at < 0)
            return ScriptAtom::Boolean(false);
        in.CallMethodByName(list, "splice", ScriptAtom::Object(list), {ScriptAtom::Int(at), ScriptAtom::Int(1)});
        return ScriptAtom::Boolean(true);
    });
    Method(in, caster, "initialize", [caster](NativeCall& c) -> ScriptAtom {
        Initialize(c.interp, caster, c.Arg(0).AsObject());
        return {};
    });
}

void InitializeBroadcaster(Interpreter& in, ScriptObject* o)
{
    Initialize(in, in.GetMemberUtf8(in.Global(), "AsBroadcaster").AsObject(), o);
}

bool TellTextFieldListeners(Interpreter& in, ScriptObject* field, const char* handler, int32_t version)
{
    // The field's own list holds the field itself, so its own handler hears the event as one
    // listener among the others; taken off its list, it hears nothing more.
    return BroadcastTo(in, field, handler, {ScriptAtom::Object(field)}, version);
}

} // namespace natives
} // namespace avm1
