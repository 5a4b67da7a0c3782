// The warnings a debugging player writes to its console about names that found nothing: a
// variable or member spelt with another case, an enumerated variable that does not exist,
// a member of a value that is no object. They cost nothing unless the console listens, and
// stay out of line so that the action loop's frame does not grow with them.
#include "kestrel/avm1/interp/ActionCodes.h"
#include "kestrel/avm1/interp/Frame.h"

namespace avm1 {

namespace {

// Whether `o` or its prototypes have a member of that name in any case (no getter runs).
bool HasMemberIgnoringCase(ScriptObject* o, StringRep16* name)
{
    int32_t steps = 0;
    for (ScriptObject* p = o; p && steps <= Interpreter::kMaxProtoSteps; p = p->GetProto(), ++steps)
        if (ScriptVariable* s = p->FindVariable(name, false); s && !s->IsHole())
            return true;
    return false;
}

} // namespace

[[gnu::noinline]] void Interpreter::VariableAction(Frame& f, StringRep16* name, ScriptAtom* out, int32_t next)
{
    if (GetVariable(f, name, out, true) || !consoleMessage) [[likely]] {
        if (consoleMessage) [[unlikely]]
            RememberVariable(f, name, next);
        return;
    }
    if (!buildingGlobals_ && EffectiveTarget(f)) {
        consoleMessage(kMsgUndeclaredVariable, name->ToUTF8(), {});
        // A movie where case matters: a name that only differs in case is told of.
        for (ScriptScopeNode* n = f.scope; version_ >= 7 && n; n = n->Next()) {
            if (ScriptObject* o = ScopeObject(f, n); o && HasMemberIgnoringCase(o, name)) {
                consoleMessage(kMsgCase, {}, {});
                break;
            }
        }
    }
    RememberVariable(f, name, next);
}

[[gnu::noinline]] void Interpreter::MemberAction(const Frame& f, ScriptObject* o, const ScriptAtom& name, ScriptAtom* out)
{
    if (!o) {
        if (consoleMessage) [[unlikely]]
            WarnNoProperty(f, ToName(name), true);
        return;
    }
    StringRep16* n = ToName(name);
    if (GetMember(o, n, out) || ResolveMissingMember(o, n, out) || !consoleMessage || version_ < 7 ||
        !HasMemberIgnoringCase(o, n)) [[likely]]
        return;
    consoleMessage(kMsgUndeclaredProperty, n->ToUTF8(), {});
    consoleMessage(kMsgCase, {}, {});
}

[[gnu::noinline]] void Interpreter::NoMemberStore(const Frame& f, const ScriptAtom& value, StringRep16* name)
{
    if (consoleMessage && value.IsNullish())
        WarnNoProperty(f, name, false);
}

[[gnu::noinline]] void Interpreter::WarnNotDefined(StringRep16* name)
{
    if (consoleMessage && !buildingGlobals_)
        consoleMessage(kMsgNotDefined, name->ToUTF8(), {});
}

void Interpreter::RememberVariable(const Frame& f, StringRep16* name, int32_t next)
{
    remembered_.text = name->ToUTF8();
    remembered_.code = f.code;
    remembered_.after = next;
    remembered_.countdown = timeCountdown_;
}

[[gnu::noinline]] void Interpreter::WarnNoProperty(const Frame& f, StringRep16* member, bool read)
{
    if (!remembered_.code || !names_->IsInterned(member))
        return;
    // The name holds while only pushes and member reads ran since the variable was read: the
    // actions counted since then must be the records that follow the read, pushes and member
    // reads but for this one (a jump or a call among them would have been one of them).
    const uint32_t counted = (remembered_.countdown + kActionsPerTimeCheck - timeCountdown_) % kActionsPerTimeCheck;
    bool holds = remembered_.code == f.code && counted > 0;
    int32_t at = remembered_.after;
    for (uint32_t i = 0; holds && i < counted; ++i) {
        const uint8_t code = at < f.length ? f.code[at] : uint8_t(kActionEnd);
        const bool last = i + 1 == counted;
        holds = last ? code == (read ? kActionGetMember : kActionSetMember)
                     : code == kActionPush || code == kActionGetMember;
        at = code >= 0x80 && at + 3 <= f.length ? at + 3 + (f.code[at + 1] | (f.code[at + 2] << 8)) : at + 1;
    }
    if (!holds) {
        remembered_.code = nullptr;
        return;
    }
    std::string text = member->ToUTF8();
    consoleMessage(kMsgNoProperty, remembered_.text, text);
    // A read goes on with its member's name; the records walked stay valid for the next.
    if (read)
        remembered_.text = std::move(text);
}

} // namespace avm1
