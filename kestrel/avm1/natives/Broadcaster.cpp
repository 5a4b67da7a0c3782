// Objects that tell listeners of events (Key, Mouse, MovieClipLoader): the listener list's two methods,
// and the calls of one event's handler on every listener.
#include <string>
#include <vector>

#include "kestrel/avm1/natives/Listeners.h"
#include "kestrel/avm1/natives/NativeSupport.h"

namespace avm1 {

namespace natives {

void ListenerMethods(Interpreter& in, ScriptObject* o)
{
    // Listeners are kept once each, in the order they were added.
    Method(in, o, "addListener",
           [](NativeCall& c) { return ScriptAtom::Boolean(AddListener(c.interp, c.thisValue.AsObject(), c.Arg(0))); });
    Method(in, o, "removeListener", [](NativeCall& c) {
        return ScriptAtom::Boolean(RemoveListener(c.interp, c.thisValue.AsObject(), c.Arg(0)));
    });
}

void MakeBroadcaster(Interpreter& in, ScriptObject* o)
{
    o->PutUtf8(kListenersMember, ScriptAtom::Object(in.NewArray()), kHidden);
    ListenerMethods(in, o);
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
