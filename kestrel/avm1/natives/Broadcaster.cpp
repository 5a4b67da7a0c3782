// Objects that tell listeners of events (Key, Mouse): the listener list and its two methods,
// and the calls of one event's handler on every listener.
#include <string>
#include <vector>

#include "kestrel/avm1/natives/NativeSupport.h"

namespace avm1 {

namespace {

constexpr const char* kListeners = "_listeners";

std::vector<ScriptAtom> Listeners(Interpreter& in, ScriptObject* o)
{
    std::vector<ScriptAtom> out;
    ScriptObject* list = in.GetMemberUtf8(o, kListeners).AsObject();
    if (!list)
        return out;
    int32_t n = in.ToInt32(in.GetMemberUtf8(list, "length"));
    for (int32_t i = 0; i < n && i < 0x10000; ++i)
        out.push_back(in.GetMemberUtf8(list, std::to_string(i).c_str()));
    return out;
}

bool Listed(Interpreter& in, ScriptObject* o, const ScriptAtom& l)
{
    for (const ScriptAtom& x : Listeners(in, o))
        if (in.StrictEquals(x, l))
            return true;
    return false;
}

} // namespace

namespace natives {

void MakeBroadcaster(Interpreter& in, ScriptObject* o)
{
    o->PutUtf8(kListeners, ScriptAtom::Object(in.NewArray()), kHidden);
    // Listeners are kept once each, in the order they were added.
    Method(in, o, "addListener", [](NativeCall& c) {
        ScriptObject* self = c.thisValue.AsObject();
        if (!self || !c.Arg(0).IsObject())
            return ScriptAtom::Boolean(false);
        if (!Listed(c.interp, self, c.Arg(0))) {
            std::vector<ScriptAtom> list = Listeners(c.interp, self);
            list.push_back(c.Arg(0));
            self->PutUtf8(kListeners, ScriptAtom::Object(c.interp.NewArray(list)), kHidden);
        }
        return ScriptAtom::Boolean(true);
    });
    Method(in, o, "removeListener", [](NativeCall& c) {
        ScriptObject* self = c.thisValue.AsObject();
        if (!self)
            return ScriptAtom::Boolean(false);
        std::vector<ScriptAtom> list = Listeners(c.interp, self);
        std::vector<ScriptAtom> kept;
        for (const ScriptAtom& l : list)
            if (!c.interp.StrictEquals(l, c.Arg(0)))
                kept.push_back(l);
        if (kept.size() == list.size())
            return ScriptAtom::Boolean(false);
        self->PutUtf8(kListeners, ScriptAtom::Object(c.interp.NewArray(kept)), kHidden);
        return ScriptAtom::Boolean(true);
    });
}

bool Broadcast(Interpreter& in, const char* global, const char* handler, const std::vector<ScriptAtom>& args,
               int32_t version)
{
    ScriptObject* o = in.GetMemberUtf8(in.Global(), global).AsObject();
    if (!o)
        return true;
    // The listeners as they stand when the event arrives; one removed by an earlier listener
    // before its turn is not told, one added is told from the next event on.
    for (const ScriptAtom& l : Listeners(in, o)) {
        if (!Listed(in, o, l))
            continue;
        if (!in.CallHandler(l.AsObject(), handler, args, version))
            return false;
    }
    return true;
}

} // namespace natives
} // namespace avm1
