// Watches of ActionScript 1/2 members and objects: set by the debugger, checked on the reads
// and writes the followed interpreters report.
#include "kestrel/avm1/interp/Interpreter.h"
#include "kestrel/debugger/PlayerDebugger.h"

using avm1::ScriptAtom;
using avm1::ScriptObject;

void PlayerDebugger::MemberAccessed(ScriptObject::Member* member, const ScriptAtom& value, uint16_t kind) {
    // An object value (a clip's too) carries its own watch; otherwise the member's counts.
    if (!connected_) return;
    ScriptObject* o = value.AsObject();
    const uint16_t watch = o ? o->debugWatch : member ? member->debugWatch : 0;
    if (!(watch & kind)) return;
    stopReason = 2;
    stepArmed = true;
}

ScriptWatchResult PlayerDebugger::SetWatch(uint64_t id, const std::string& name, uint16_t kind, uint16_t tag) {
    ScriptWatchResult r;
    ScriptObject* holder = ObjectById(id);
    avm1::Interpreter* interp = holder ? holder->owner : nullptr;
    ScriptObject::Member* member = interp ? holder->Slot(holder->Find(interp->Name(name.c_str()).get(), interp->Rule())) : nullptr;
    if (!member) return r;
    ScriptObject* o = member->IsProperty() ? nullptr : member->value.AsObject();
    uint16_t& watch = o ? o->debugWatch : member->debugWatch;
    uint16_t& watchTag = o ? o->debugWatchTag : member->debugWatchTag;
    r.handled = true;
    r.result = 1;
    r.previousKind = watch;
    r.previousTag = watchTag;
    watchCount_ += (kind != 0) - (watch != 0);
    watch = kind;
    watchTag = tag;
    for (avm1::Interpreter* followed : followed_) followed->SetDebugWatches(watchCount_ > 0);
    return r;
}
