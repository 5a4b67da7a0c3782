#include "kestrel/avm1/object/SharedObjectData.h"

#include <vector>

#include "kestrel/avm1/interp/Interpreter.h"
#include "kestrel/avm1/object/ScriptObject.h"

namespace avm1 {

namespace {

// Objects and arrays are what shared data links; functions, clips and built-in class
// instances are not kept in it.
ScriptObject* LinkableObject(const ScriptAtom& v)
{
    if (v.GetTag() != ScriptAtom::kTagObject)
        return nullptr;
    ScriptObject* o = v.AsObject();
    if (!o || o->IsFunction() || o->IsClipObject())
        return nullptr;
    return o->Kind() == ObjectKind::kPlain || o->Kind() == ObjectKind::kArray ? o : nullptr;
}

// Changed since it was last sent (bit 0); a member that was sent loses that mark.
void MarkChanged(ScriptObject* o, ScriptVariable* slot) { o->SetVariableState(slot, 1); }

bool HoldsElsewhere(ScriptObject* owner, ScriptObject* value, const ScriptVariable* except)
{
    for (uint32_t i = 0; i < owner->SlotCount(); ++i) {
        ScriptVariable* s = owner->Slot(i);
        if (s != except && !s->IsHole() && s->value.Get().AsObject() == value &&
            s->value.Get().GetTag() == ScriptAtom::kTagObject)
            return true;
    }
    return false;
}

bool CaseRule(ScriptObject* o)
{
    Interpreter* player = o->Player();
    return !player || player->Version() >= 7;
}

} // namespace

bool SharedObjectData::IsSharedData(const ScriptObject* o)
{
    return o && (o->Kind() == ObjectKind::kSharedObjectData || o->SharedDataLinkCount() > 0);
}

void SharedObjectData::LinkValue(const ScriptAtom& value, ScriptObject* owner)
{
    ScriptObject* o = LinkableObject(value);
    if (o && owner && o != owner)
        o->AddSharedDataLink(owner);
}

void SharedObjectData::UnlinkValue(const ScriptAtom& old, ScriptObject* owner, const ScriptVariable* except)
{
    ScriptObject* o = LinkableObject(old);
    if (!o || !owner || HoldsElsewhere(owner, o, except))
        return;
    o->RemoveSharedDataLink(owner);
}

void SharedObjectData::NoteObjectChanged(ScriptObject* o)
{
    // Up through the holders, each object once (links may form cycles).
    std::vector<ScriptObject*> seen{o};
    std::vector<ScriptObject*> work{o};
    while (!work.empty()) {
        ScriptObject* child = work.back();
        work.pop_back();
        const uint32_t links = child->SharedDataLinkCount();
        for (uint32_t l = 0; l < links; ++l) {
            ScriptObject* owner = child->SharedDataLink(l);
            if (!owner || owner->Destroying())
                continue;
            for (uint32_t i = 0; i < owner->SlotCount(); ++i) {
                ScriptVariable* s = owner->Slot(i);
                if (!s->IsHole() && s->value.Get().GetTag() == ScriptAtom::kTagObject &&
                    s->value.Get().AsObject() == child)
                    MarkChanged(owner, s);
            }
            bool known = false;
            for (ScriptObject* k : seen)
                known = known || k == owner;
            if (!known) {
                seen.push_back(owner);
                work.push_back(owner);
            }
        }
    }
}

bool SharedObjectData::MemberChanges(ScriptObject* o, StringRep16* name, const ScriptAtom& value)
{
    ScriptVariable* slot = o ? o->FindVariable(name, CaseRule(o)) : nullptr;
    if (!slot)
        return true;
    const ScriptAtom old = slot->value.Get();
    auto sameType = [](const ScriptAtom& a, const ScriptAtom& b) {
        return (a.IsNumeric() && b.IsNumeric()) || (a.IsString() && b.IsString()) || a.Kind() == b.Kind();
    };
    if (!sameType(old, value)) {
        UnlinkValue(old, o, slot);
        return true;
    }
    if (old.GetTag() == ScriptAtom::kTagObject && !old.IsClip()) {
        if (old.AsObject() == value.AsObject())
            return false;
        UnlinkValue(old, o, slot);
        return true;
    }
    if (old.IsNullish())
        return false;
    if (old.IsNumeric())
        return old.AsNumber() != value.AsNumber();
    if (old.IsString())
        return !StringRep16::Equals(old.AsString(), value.AsString());
    if (old.IsClip())
        return old.AsClipHandle() != value.AsClipHandle();
    return !old.SameWord(value);
}

void SharedObjectData::NoteMemberChanged(ScriptObject* o, StringRep16* name)
{
    ScriptVariable* slot = o ? o->FindVariable(name, CaseRule(o)) : nullptr;
    if (!slot)
        return;
    MarkChanged(o, slot);
    LinkValue(slot->value.Get(), o);
    NoteObjectChanged(o);
}

bool SharedObjectData::IsRemovalTrace(const ScriptObject* o, const ScriptVariable* slot)
{
    return o && slot && o->Kind() != ObjectKind::kSharedObjectData && (slot->GetFlags() & kDontEnum) &&
           slot->value.Get().IsUndefined();
}

void SharedObjectData::StoredOver(ScriptObject* o, ScriptVariable* slot)
{
    if (o && slot)
        o->ClearVariableFlags(slot, kDontEnum);
}

bool SharedObjectData::RemoveMember(ScriptObject* o, StringRep16* name)
{
    ScriptVariable* slot = o ? o->FindVariable(name, CaseRule(o)) : nullptr;
    if (!slot)
        return false;
    const ScriptAtom old = slot->value.Get();
    if ((slot->GetFlags() & kDontEnum) && old.IsUndefined())
        return false;
    // The removal is a change the holders' synchronisation sends.
    MarkChanged(o, slot);
    NoteObjectChanged(o);
    UnlinkValue(old, o, slot);
    if (o->Kind() == ObjectKind::kSharedObjectData)
        return o->DeleteMember(name);
    // Other linked objects keep the name, undefined and hidden, so the removal is sent.
    StringRep16* slotName = slot->Name();
    ScriptVariable* cleared = o->SetMember(slotName, ScriptAtom(), 0);
    if (cleared) {
        o->SetVariableFlags(cleared, kDontEnum);
        MarkChanged(o, cleared);
    }
    return cleared != nullptr;
}

} // namespace avm1
