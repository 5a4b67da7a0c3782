#pragma once
// The "_listeners" array of the objects that tell others of events (Key, MovieClipLoader):
// each listener once, in the order added.
#include <string>
#include <vector>

#include "kestrel/avm1/interp/Interpreter.h"

namespace avm1::natives {

constexpr const char* kListenersMember = "_listeners";
// broadcastMessage(name, args...), index 12 of class 101: the named method of every listener.
ScriptAtom BroadcastMessage(NativeCall& c);
// A list is replaced rather than changed in place (a broadcast under way keeps the old one), so
// its member is written even where the class made it read-only.
constexpr uint16_t kListenersFlags = kDontEnum | kDontDelete | kWriteReadOnly;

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

// addListener: false unless the listener is an object; a listed one stays where it is.
inline bool AddListener(Interpreter& in, ScriptObject* on, const ScriptAtom& listener) {
    if (!on || !listener.IsObject()) return false;
    if (!Listed(in, on, listener)) {
        AtomVector list = Listeners(in, on);
        list.push_back(listener);
        on->SetMemberByName(kListenersMember, ScriptAtom::Object(in.NewArray(list)), kListenersFlags);
    }
    return true;
}

// removeListener: false when it was not listed.
inline bool RemoveListener(Interpreter& in, ScriptObject* on, const ScriptAtom& listener) {
    if (!on) return false;
    AtomVector list = Listeners(in, on);
    AtomVector kept;
    for (const ScriptAtom& l : list)
        if (!in.StrictEquals(l, listener)) kept.push_back(l);
    if (kept.size() == list.size()) return false;
    on->SetMemberByName(kListenersMember, ScriptAtom::Object(in.NewArray(kept)), kListenersFlags);
    return true;
}

}  // namespace avm1::natives
