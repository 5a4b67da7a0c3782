#include "kestrel/avm1/object/SharedObjectData.h"

#include <unordered_set>
#include <utility>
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

// Changed since it was last sent (bit 0); one sent and still awaiting its answer keeps that
// mark (bit 1), so the answer sends it again. The data itself tells its shared object.
void MarkChanged(ScriptObject* o, ScriptVariable* slot)
{
    o->SetVariableState(slot, uint8_t((ScriptObject::VariableState(slot) & 2) | 1));
    if (o->Kind() == ObjectKind::kSharedObjectData)
        if (SharedDataObserver* observer = o->GetSharedDataObserver())
            observer->SharedMemberChanged();
}

bool LinkedTo(const ScriptObject* o, const ScriptObject* owner)
{
    for (uint32_t i = 0; i < o->SharedDataLinkCount(); ++i)
        if (o->SharedDataLink(i) == owner)
            return true;
    return false;
}

// The objects held by enumerable members of `o`, each with `o` as their holder.
void PushHeld(ScriptObject* o, std::vector<std::pair<ScriptObject*, ScriptObject*>>* work)
{
    for (uint32_t i = 0; i < o->SlotCount(); ++i) {
        ScriptVariable* s = o->Slot(i);
        if (s->IsHole() || (s->GetFlags() & kDontEnum))
            continue;
        if (ScriptObject* held = LinkableObject(s->value.Get()); held && held != o)
            work->push_back({held, o});
    }
}

// `o` lost its last holder: what it holds lets go of it, and so on down. Walked with a list of
// its own, as data may nest deeper than the native stack allows.
void DetachBelow(ScriptObject* o)
{
    std::vector<ScriptObject*> work{o};
    while (!work.empty()) {
        ScriptObject* x = work.back();
        work.pop_back();
        for (uint32_t i = 0; i < x->SlotCount(); ++i) {
            ScriptVariable* s = x->Slot(i);
            ScriptObject* held = s->IsHole() ? nullptr : LinkableObject(s->value.Get());
            if (!held || held == x || !LinkedTo(held, x))
                continue;
            held->RemoveSharedDataLink(x);
            if (held->SharedDataLinkCount() == 0 && held->Kind() != ObjectKind::kSharedObjectData)
                work.push_back(held);
        }
    }
}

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
    if (!o || !owner || o == owner)
        return;
    // The whole tree below joins; an object already linked to its holder was linked with
    // everything below it, which also ends a cycle.
    std::vector<std::pair<ScriptObject*, ScriptObject*>> work{{o, owner}};
    while (!work.empty()) {
        auto [child, holder] = work.back();
        work.pop_back();
        if (LinkedTo(child, holder))
            continue;
        child->AddSharedDataLink(holder);
        PushHeld(child, &work);
    }
}

void SharedObjectData::LinkMembers(ScriptObject* o)
{
    if (!o)
        return;
    std::vector<std::pair<ScriptObject*, ScriptObject*>> held;
    PushHeld(o, &held);
    for (auto& [child, holder] : held)
        LinkValue(ScriptAtom::Object(child), holder);
}

void SharedObjectData::UnlinkValue(const ScriptAtom& old, ScriptObject* owner, const ScriptVariable* except)
{
    ScriptObject* o = LinkableObject(old);
    if (!o || !owner || HoldsElsewhere(owner, o, except) || !LinkedTo(o, owner))
        return;
    o->RemoveSharedDataLink(owner);
    if (o->SharedDataLinkCount() == 0)
        DetachBelow(o);
}

void SharedObjectData::DetachTree(ScriptObject* root)
{
    if (root)
        DetachBelow(root);
}

void SharedObjectData::UnlinkLost(ScriptObject* o, const std::vector<ScriptObject*>& heldBefore)
{
    for (ScriptObject* old : heldBefore)
        UnlinkValue(ScriptAtom::Object(old), o);
    LinkMembers(o);
}

std::vector<ScriptObject*> SharedObjectData::HeldObjects(ScriptObject* o)
{
    std::vector<std::pair<ScriptObject*, ScriptObject*>> held;
    PushHeld(o, &held);
    std::vector<ScriptObject*> out;
    for (auto& h : held)
        out.push_back(h.first);
    return out;
}

void SharedObjectData::NoteObjectChanged(ScriptObject* o)
{
    // Up through the holders, each object once (links may form cycles).
    std::unordered_set<ScriptObject*> seen{o};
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
            if (seen.insert(owner).second)
                work.push_back(owner);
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
