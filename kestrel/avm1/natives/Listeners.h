#pragma once
// The "_listeners" array of the objects that tell others of events (Key, MovieClipLoader):
// each listener once, in the order added.
#include <string>
#include <vector>

#include "kestrel/avm1/interp/Interpreter.h"

namespace avm1::natives {

constexpr const char* kListenersMember = "_listeners";

inline std::vector<ScriptAtom> Listeners(Interpreter& in, ScriptObject* on) {
    std::vector<ScriptAtom> out;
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
        std::vector<ScriptAtom> list = Listeners(in, on);
        list.push_back(listener);
        on->PutUtf8(kListenersMember, ScriptAtom::Object(in.NewArray(list)), kDontEnum | kDontDelete);
    }
    return true;
}

// removeListener: false when it was not listed.
inline bool RemoveListener(Interpreter& in, ScriptObject* on, const ScriptAtom& listener) {
    if (!on) return false;
    std::vector<ScriptAtom> list = Listeners(in, on);
    std::vector<ScriptAtom> kept;
    for (const ScriptAtom& l : list)
        if (!in.StrictEquals(l, listener)) kept.push_back(l);
    if (kept.size() == list.size()) return false;
    on->PutUtf8(kListenersMember, ScriptAtom::Object(in.NewArray(kept)), kDontEnum | kDontDelete);
    return true;
}

// Calls `handler` on each listener as they stand now, as handlers of a movie of `version`; a
// listener removed by an earlier one before its turn is not told, one added is told from the
// next event on. False when one stopped every running action.
inline bool Broadcast(Interpreter& in, ScriptObject* on, const char* handler, int32_t version) {
    for (const ScriptAtom& l : Listeners(in, on)) {
        if (!Listed(in, on, l)) continue;
        if (!in.CallHandler(l.AsObject(), handler, {}, version)) return false;
    }
    return true;
}

}  // namespace avm1::natives
