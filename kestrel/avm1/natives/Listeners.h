#pragma once
// The "_listeners" array of the objects that tell others of events (Key, MovieClipLoader...),
// as a movie may have left it: read afresh at each event.
#include <string>
#include <vector>

#include "kestrel/avm1/interp/Interpreter.h"

namespace avm1::natives {

constexpr const char* kListenersMember = "_listeners";
// broadcastMessage(name, args...), index 12 of class 101: the named method of every listener.
ScriptAtom BroadcastMessage(NativeCall& c);

inline AtomVector Listeners(Interpreter& in, ScriptObject* on) {
    AtomVector out;
    ScriptObject* list = in.GetMemberUtf8(on, kListenersMember).AsObject();
    if (!list) return out;
    int32_t n = in.ToInt32(in.GetMemberUtf8(list, "length"));
    for (int32_t i = 0; i < n && i < 0x10000; ++i) out.push_back(in.GetMemberUtf8(list, std::to_string(i).c_str()));
    return out;
}

inline bool Listed(Interpreter& in, ScriptObject* on, const ScriptAtom& o) {
    for (const ScriptAtom& l : Listeners(in, on))
        if (in.StrictEquals(l, o)) return true;
    return false;
}

}  // namespace avm1::natives
