// Watches of ActionScript 1/2 members and objects: set by the debugger, checked on the reads
// and writes the followed interpreters report.
#include "kestrel/avm1/interp/Interpreter.h"
#include "kestrel/debugger/PlayerDebugger.h"

using avm1::ScriptAtom;
using avm1::ScriptObject;

void PlayerDebugger::MemberAccessed(avm1::ScriptVariable* member, const ScriptAtom& value, uint16_t kind) {
    // An object value (a clip's too) carries its own watch; otherwise the member's counts.
    if (!connected_) return;
    uint16_t watch = 0;
    if (ScriptObject* o = value.AsObject()) {
        if (auto it = objectWatches_.find(o); it != objectWatches_.end()) watch = it->second.first;
    } else if (member) {
        watch = member->debugIds[0];
    }
    if (!(watch & kind)) return;
    stopReason = 2;
    stepArmed = true;
}

ScriptWatchResult PlayerDebugger::SetWatch(uint64_t id, const std::string& name, uint16_t kind, uint16_t tag) {
    ScriptWatchResult r;
    ScriptObject* holder = ObjectById(id);
    avm1::Interpreter* interp = holder ? holder->Player() : nullptr;
    avm1::ScriptVariable* member = interp ? holder->FindVariable(interp->Name(name.c_str()), interp->Rule().caseSensitive) : nullptr;
    if (!member) return r;
    ScriptObject* o = holder->IsAccessor(member) ? nullptr : member->value.Get().AsObject();
    // An object's watch is kept here (by the object, forgotten when it goes); a member's in
    // the slot's debugger identifiers.
    std::pair<uint16_t, uint16_t> none{0, 0};
    std::pair<uint16_t, uint16_t>& objectWatch = o ? objectWatches_[o] : none;
    uint16_t& watch = o ? objectWatch.first : member->debugIds[0];
    uint16_t& watchTag = o ? objectWatch.second : member->debugIds[1];
    r.handled = true;
    r.result = 1;
    r.previousKind = watch;
    r.previousTag = watchTag;
    watchCount_ += (kind != 0) - (watch != 0);
    watch = kind;
    watchTag = tag;
    if (o && kind == 0) objectWatches_.erase(o);
    for (avm1::Interpreter* followed : followed_) followed->SetDebugWatches(watchCount_ > 0);
    return r;
}
