#include "kestrel/api/Avm1Values.h"

#include <utility>

#include "gc/GC.h"
#include "gc/RCObject.h"
#include "kestrel/api/DisplayObjectObject.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/TextFormatObject.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/avm1/interp/Interpreter.h"
#include "kestrel/avm1/natives/DateNatives.h"
#include "kestrel/avm1/object/ScriptAtom.h"
#include "kestrel/avm1/object/ScriptObject.h"
#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/Date.h"
#include "vm/builtins/DateClass.h"
#include "vm/builtins/DateObject.h"
#include "vm/builtins/String.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/Toplevel.h"

using namespace corvex;

namespace kestrel_api {

namespace {

constexpr size_t kFirstCapacity = 16;

// A sprite is its timeline's clip in the other world; null for other values and for a
// sprite without a timeline.
ScriptThread* SpriteTimeline(Toplevel* t, Atom value)
{
    if (!IsInstanceOfClass(value, static_cast<PlayerToplevel*>(t)->findClassByName("kestrel.display.Sprite")))
        return nullptr;
    return static_cast<DisplayObjectObject*>(atomPtr(value))->timeline;
}

avm1::ScriptAtom FromVMString(avm1::Interpreter& in, String* s)
{
    const std::u16string units = TextUnitsOf(s);
    // Every empty text of the other world is the interpreter's one empty string.
    if (units.empty() && in.EmptyString())
        return avm1::ScriptAtom::String(in.EmptyString());
    return avm1::ScriptAtom::String(StringRep16::FromUTF16N(in.Heap(), reinterpret_cast<const uint16_t*>(units.data()),
                                                            int32_t(units.size()), 6));
}

String* InternScriptString(AvmCore* core, StringRep16* s)
{
    if (!s)
        return core->internConstantStringLatin1("");
    return core->internStringUTF16(s->GetChars(), s->Length());
}

// The objects converted whose members are still to be copied.
using Pending = std::vector<std::pair<avm1::ScriptObject*, ScriptObject*>>;

Atom ConvertObject(Toplevel* t, avm1::ScriptObject* from, ScriptValueVisitedSet& visited, Pending& pending)
{
    Atom known = 0;
    if (visited.Find(from, &known))
        return known;
    // A date keeps only its time, clipped as this world's dates are; its members stay behind.
    if (double time = 0; avm1::date::TimeOf(from, &time)) {
        auto* dates = static_cast<DateClass*>(t->builtinClass(DateClass::kClassNumber));
        Atom made = dates->newDate(Date::timeClip(time))->toAtom();
        visited.Put(from, made);
        return made;
    }
    // A clip stands for a timeline of the other world, which has no value here (nor has a
    // clip's object whose clip went).
    if (from->IsClipObject())
        return undefinedAtom;
    if (ScriptObject* own = VMObjectOfPeer(from))
        return own->toAtom();
    ScriptObject* made = from->Kind() == avm1::ObjectKind::kArray
                             ? static_cast<ArrayClass*>(t->builtinClass(Toplevel::kArrayClass))->newArray(0)
                             : t->objectClass()->constructObject();
    visited.Put(from, made->toAtom());
    pending.emplace_back(from, made);
    return made->toAtom();
}

} // namespace

Atom ToVMAtomShallow(PlayerAvmCore* core, const avm1::ScriptAtom& value)
{
    switch (value.Kind()) {
    case avm1::AtomKind::kInteger:
        return core->intToAtom(value.AsInt());
    case avm1::AtomKind::kNumber:
        return core->doubleToAtom(value.AsNumber());
    case avm1::AtomKind::kString:
    case avm1::AtomKind::kName:
        return InternScriptString(core, value.AsString())->toAtom();
    case avm1::AtomKind::kNull:
        return nullObjectAtom;
    case avm1::AtomKind::kBoolean:
        return value.AsBool() ? trueAtom : falseAtom;
    default:
        return undefinedAtom;
    }
}

Atom ToVMAtomDeep(Toplevel* t, const avm1::ScriptAtom& value, ScriptValueVisitedSet& visited)
{
    auto* core = static_cast<PlayerAvmCore*>(t->core());
    // A clip value whose clip is gone has no object: it is undefined, as any clip is.
    avm1::ScriptObject* object = value.IsObject() ? value.AsObject() : nullptr;
    if (!object)
        return ToVMAtomShallow(core, value);
    // The members are copied from a list of objects still to fill rather than by recursion,
    // so that a long chain of objects cannot exhaust the stack.
    Pending pending;
    Atom result = ConvertObject(t, object, visited, pending);
    while (!pending.empty()) {
        auto [from, to] = pending.back();
        pending.pop_back();
        avm1::ScriptVariableIterator it(from, false);
        while (avm1::ScriptVariable* m = it.Next()) {
            if (from->IsAccessor(m) || (m->GetFlags() & avm1::kDontEnum))
                continue;
            const avm1::ScriptAtom v = m->value.Get();
            avm1::ScriptObject* member = v.IsObject() ? v.AsObject() : nullptr;
            if (member && member->IsFunction())
                continue;
            Atom converted = member ? ConvertObject(t, member, visited, pending) : ToVMAtomShallow(core, v);
            to->setAtomProperty(InternScriptString(core, m->Name())->toAtom(), converted);
        }
    }
    return result;
}

Atom ToVMAtom(Toplevel* t, const avm1::ScriptAtom& value)
{
    ScriptValueVisitedSet visited(t->core()->getGC());
    return ToVMAtomDeep(t, value, visited);
}

ScriptObject* VMObjectOfPeer(const avm1::ScriptObject* o)
{
    if (!o || o->Kind() != avm1::ObjectKind::kScript3Peer || !o->Aux())
        return nullptr;
    return static_cast<ScriptObject*>(o->GetNativeGCObject());
}

bool VMObjectVisitedSet::gcTrace(GC* gc, size_t)
{
    for (const auto& [from, to] : made_)
        gc->markItem(to);
    return false;
}

avm1::ScriptObject* VMObjectVisitedSet::Find(const ScriptObject* from) const
{
    auto it = made_.find(from);
    return it == made_.end() ? nullptr : it->second;
}

avm1::ScriptAtom FromVMAtom(avm1::Interpreter& in, Toplevel* t, Atom value, VMObjectVisitedSet* visited)
{
    switch (atomKind(value)) {
    case kStringType:
        return isNull(value) ? avm1::ScriptAtom::Null() : FromVMString(in, static_cast<String*>(atomPtr(value)));
    case kBooleanType:
        return avm1::ScriptAtom::Boolean(value == trueAtom);
    case kIntptrType:
    case kDoubleType:
        return avm1::ScriptAtom::Number(AvmCore::number(value));
    case kObjectType:
        if (isNull(value))
            return avm1::ScriptAtom::Null();
        break;
    default:
        // Undefined, namespaces and null in their other forms.
        return isNull(value) ? avm1::ScriptAtom::Null() : avm1::ScriptAtom();
    }
    auto* object = static_cast<ScriptObject*>(atomPtr(value));
    if (ScriptThread* timeline = SpriteTimeline(t, value))
        return avm1::ScriptAtom::Object(in.ClipObject(timeline));
    if (!visited) {
        avm1::ScriptObject* peer = in.NewObject();
        peer->SetNativeGCObject(object);
        return avm1::ScriptAtom::Object(peer);
    }
    // Members are copied from a list of objects still to fill rather than by recursion, so
    // that a long chain of objects cannot exhaust the stack; each object is recorded before
    // its members, so that cycles end.
    AvmCore* core = t->core();
    std::vector<std::pair<ScriptObject*, avm1::ScriptObject*>> pending;
    auto convert = [&](Atom v) -> avm1::ScriptAtom {
        if (!isObjectAtom(v) || SpriteTimeline(t, v))
            return FromVMAtom(in, t, v, visited);
        auto* from = static_cast<ScriptObject*>(atomPtr(v));
        if (avm1::ScriptObject* known = visited->Find(from))
            return avm1::ScriptAtom::Object(known);
        avm1::ScriptObject* made = in.NewObject();
        visited->Put(from, made);
        pending.emplace_back(from, made);
        return avm1::ScriptAtom::Object(made);
    };
    const avm1::ScriptAtom result = convert(value);
    while (!pending.empty()) {
        auto [from, to] = pending.back();
        pending.pop_back();
        for (int32_t i = from->nextNameIndex(0); i != 0; i = from->nextNameIndex(i)) {
            const std::string name = Utf8Text(core->string(from->nextName(i)));
            to->SetMemberByName(name.c_str(), convert(from->nextValue(i)));
        }
    }
    return result;
}

ScriptValueVisitedSet::ScriptValueVisitedSet(corvex::GC* gc) : corvex::GCRoot(gc, corvex::GCRoot::ExactTag()), slots_(kFirstCapacity) {}

ScriptValueVisitedSet::~ScriptValueVisitedSet() = default;

bool ScriptValueVisitedSet::gcTrace(corvex::GC* gc, size_t)
{
    for (const Slot& s : slots_)
        if (s.key && isObjectAtom(s.value))
            gc->markItem(atomPtr(s.value));
    return false;
}

size_t ScriptValueVisitedSet::Start(const avm1::ScriptObject* key) const
{
    return (slots_.size() - 1) & (reinterpret_cast<uintptr_t>(key) / 8);
}

void ScriptValueVisitedSet::Put(const avm1::ScriptObject* from, Atom to)
{
    if ((count_ + 1) * 2 > slots_.size())
        Grow();
    const size_t mask = slots_.size() - 1;
    size_t i = Start(from);
    for (size_t step = 1; slots_[i].key && slots_[i].key != from; ++step)
        i = (i + step) & mask;
    if (!slots_[i].key)
        ++count_;
    slots_[i] = {from, to};
}

bool ScriptValueVisitedSet::Find(const avm1::ScriptObject* from, Atom* to) const
{
    const size_t mask = slots_.size() - 1;
    size_t i = Start(from);
    for (size_t step = 1; slots_[i].key; ++step) {
        if (slots_[i].key == from) {
            *to = slots_[i].value;
            return true;
        }
        i = (i + step) & mask;
    }
    return false;
}

void ScriptValueVisitedSet::Grow()
{
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.size() * 2, Slot());
    count_ = 0;
    for (const Slot& s : old)
        if (s.key)
            Put(s.key, s.value);
}

} // namespace kestrel_api
