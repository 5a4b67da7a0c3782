// ActionScript 1/2 values as the debugger sees them: the ids of objects it was told about, the
// variable record of a value, variable reports, and the value request of a stopped movie.
#include <strings.h>

#include <cstring>
#include <memory>
#include <optional>

#include "kestrel/avm1/interp/Interpreter.h"
#include "kestrel/avm1/object/ScriptFunctionObject.h"
#include "kestrel/avm1/object/ScriptObjectHandle.h"
#include "kestrel/debugger/DebuggerMessageReader.h"
#include "kestrel/debugger/PlayerDebugger.h"
#include "kestrel/net/security/SecurityScopes.h"

namespace {

using avm1::ObjectKind;
using avm1::ScriptAtom;
using avm1::ScriptObject;

enum TypeCodes : uint16_t { kTypeNumber = 0, kTypeBoolean = 1, kTypeString = 2, kTypeObject = 3, kTypeClip = 4, kTypeNull = 5, kTypeUndefined = 6 };
constexpr uint32_t kNoObject = 0xFFFFFFFF;
constexpr uint32_t kHasGetter = 1u << 19;
constexpr uint32_t kHasSetter = 1u << 20;
// Value request flags: read through getters, list the members.
constexpr uint32_t kThroughGetters = 1;
constexpr uint32_t kWithMembers = 2;

// The clip properties in their published order; reported with "_" before the name.
const char* const kClipPropertyNames[avm1::kPropCount] = {
    "x",     "y",       "xscale", "yscale",    "currentframe", "totalframes", "alpha",        "visible",
    "width", "height",  "rotation", "target",  "framesloaded", "name",        "droptarget",   "url",
    "highquality", "focusrect", "soundbuftime", "quality", "xmouse", "ymouse"};

// A clip value stays one when its clip is gone: the record then tells that it no longer exists.
bool IsClip(const ScriptAtom& v) { return v.IsClip() || (v.AsObject() && v.AsObject()->IsClip()); }

// A clip is a MovieClip; other objects go by the class name the player shows.
std::string ClassNameOf(ScriptObject* o) {
    if (o->IsClipObject()) return "MovieClip";
    const ScriptAtom name = o->GetCachedClassName();
    return name.IsString() ? name.AsString()->ToUTF8() : std::string("Object");
}

// A script function is named by its own name; other objects by their class.
std::string NameOf(ScriptObject* o) {
    if (dynamic_cast<avm1::ScriptFunctionObject*>(o)) {
        const ScriptAtom name = o->GetName();
        if (name.IsString() && !name.AsString()->IsEmpty()) return name.AsString()->ToUTF8();
    }
    return ClassNameOf(o);
}

// The network side acts for no movie while the debugger reads or stores: a getter, setter or
// watch the request runs may not load or connect as the stopped code would. Both players'
// states, when the object belongs to another one; the stopped code's context comes back after.
class NetworkContextClear {
public:
    NetworkContextClear(avm1::Interpreter* stopped, avm1::Interpreter* owner) {
        SecurityPlayerState* first = stopped ? stopped->securityState : nullptr;
        SecurityPlayerState* second = owner ? owner->securityState : nullptr;
        if (first) first_ = std::make_unique<SecurityContextClearScope>(first);
        if (second && second != first) second_ = std::make_unique<SecurityContextClearScope>(second);
    }

private:
    std::unique_ptr<SecurityContextClearScope> first_, second_;
};

std::string ValueText(avm1::Interpreter* interp, const ScriptAtom& v) {
    if (v.IsString()) return v.AsString() ? v.AsString()->ToUTF8() : std::string();
    if (v.IsNumeric()) return avm1::Interpreter::NumberToText(v.AsNumber());
    return interp ? interp->ToUtf8(v) : std::string();
}

}  // namespace

// ---- object ids

void PlayerDebugger::RegisterObject(ScriptObject* object, uint64_t id) {
    if (!object || id == 0) return;
    objects_[id] = object->GetWeakHandle();
    objectIds_[object] = id;
    if (id >= nextObjectId_) nextObjectId_ = id + 1;
}

uint64_t PlayerDebugger::ObjectId(ScriptObject* object) {
    if (!object) return 0;
    // An address may be reused by a later object: the id holds only while its handle agrees.
    if (auto it = objectIds_.find(object); it != objectIds_.end()) {
        auto known = objects_.find(it->second);
        if (known != objects_.end() && known->second.Live() == object) return it->second;
    }
    const uint64_t id = nextObjectId_;
    RegisterObject(object, id);
    return id;
}

ScriptObject* PlayerDebugger::ObjectById(uint64_t id) {
    auto it = objects_.find(id);
    return it == objects_.end() ? nullptr : it->second.Live();
}

// ---- records

uint16_t PlayerDebugger::TypeCode(const ScriptAtom& value) {
    if (value.IsNumeric()) return kTypeNumber;
    if (value.IsString()) return kTypeString;
    if (value.IsBoolean()) return kTypeBoolean;
    if (IsClip(value)) return kTypeClip;
    if (value.IsObject()) return kTypeObject;
    if (value.IsNull()) return kTypeNull;
    return kTypeUndefined;
}

void PlayerDebugger::WriteValue(DataRecorder& out, const ScriptAtom& value) {
    ScriptObject* o = value.AsObject();
    switch (TypeCode(value)) {
    case kTypeUndefined:
    case kTypeNull: return;
    case kTypeBoolean: out.WriteU8(value.AsBool() ? 1 : 0); return;
    case kTypeObject:
        if (!o) {
            out.WriteU32(kNoObject);
            return;
        }
        out.WriteU64(ObjectId(o));
        out.WriteU32(uint32_t(o->Kind()));
        out.WriteU16(o->IsFunction() ? 1 : 0);
        out.WriteU16(0);
        out.WriteString(NameOf(o));
        return;
    case kTypeClip:
        if (!o || !o->GetSObject()) {
            out.WriteU32(kNoObject);
            return;
        }
        out.WriteU64(ObjectId(o));
        out.WriteU32(uint32_t(o->Kind()));
        out.WriteU32(0);
        out.WriteString(ClassNameOf(o));
        return;
    default: out.WriteString(ValueText(o ? o->Player() : nullptr, value)); return;
    }
}

void PlayerDebugger::WriteRecord(DataRecorder& out, uint64_t parent, const std::string& name, const ScriptAtom& value,
                                 uint32_t flags) {
    out.WriteU64(parent);
    out.WriteString(name);
    out.WriteU16(TypeCode(value));
    out.WriteU32(flags);
    WriteValue(out, value);
}

void PlayerDebugger::SendVariable(uint64_t parent, const std::string& name, const ScriptAtom& value, uint32_t flags) {
    if (!connected_) return;
    if (quiet && name != "$version") return;
    if ((flags & avm1::kDontEnum) && !enumerateOverride) return;
    const uint16_t type = TypeCode(value);
    if (type == kTypeString) {
        Begin(debugger::EvtVariableText);
        recorder_.WriteU64(parent);
        recorder_.WriteString(name);
        recorder_.WriteU16(type);
        recorder_.WriteU32(flags);
        recorder_.WriteString(ValueText(nullptr, value));
        Finish();
        return;
    }
    Begin(debugger::EvtVariable);
    recorder_.WriteU64(parent);
    recorder_.WriteString(name);
    recorder_.WriteU16(type);
    recorder_.WriteU32(flags);
    if (type == kTypeNumber) {
        const double d = value.AsNumber();
        uint64_t bits = 0;
        std::memcpy(&bits, &d, sizeof bits);
        recorder_.WriteU64(bits);
    } else if (type == kTypeBoolean) {
        recorder_.WriteU8(value.AsBool() ? 1 : 0);
    } else if (type == kTypeObject) {
        recorder_.WriteU64(ObjectId(value.AsObject()));
    } else if (type == kTypeClip) {
        ScriptObject* clip = value.AsObject();
        recorder_.WriteU64(clip && clip->GetSObject() ? ObjectId(clip) : 0);
    }
    Finish();
}

void PlayerDebugger::WriteMemberRecords(DataRecorder& out, ScriptObject* object, uint64_t parent, bool getters) {
    avm1::Interpreter* interp = object->Player();
    // The slots first: a getter may change the member list.
    avm1::AtomVector names;
    avm1::ScriptVariableIterator it(object, false);
    while (avm1::ScriptVariable* m = it.Next())
        if (!(m->GetFlags() & avm1::kDontEnum) || enumerateOverride) names.push_back(ScriptAtom::Name(m->Name()));
    for (const ScriptAtom& key : names) {
        avm1::ScriptVariable* m = object->FindVariableFast(key.AsString());
        if (!m) continue;
        const std::string name = m->Name()->ToUTF8();
        const uint32_t memberFlags = m->GetFlags();
        if (!object->IsAccessor(m)) {
            WriteRecord(out, parent, name, m->value.Get(), memberFlags);
            continue;
        }
        avm1::ScriptPropertyRecord* r = object->FindPropertyRecord(key.AsString(), true);
        const ScriptAtom getter = r ? r->getter.Get() : ScriptAtom();
        const ScriptAtom setter = r ? r->setter.Get() : ScriptAtom();
        ScriptAtom read;
        if (!getter.IsUndefined() && getters && interp && interp->GetMember(object, key.AsString(), &read)) {
            WriteRecord(out, parent, name, read, memberFlags);
            continue;
        }
        const uint32_t flags = memberFlags | (getter.IsUndefined() ? 0 : kHasGetter) | (setter.IsUndefined() ? 0 : kHasSetter);
        WriteRecord(out, parent, name, getter.IsUndefined() ? setter : getter, flags);
    }
}

// ---- the value request

ScriptAtom* PlayerDebugger::StoppedRegister(const std::string& name) {
    const ActionFrameView* frame = stoppedFrame_;
    const MovieDebugInfo* info = frame && frame->movie ? frame->movie->debugInfo.get() : nullptr;
    const RegisterMap* map = info ? info->FunctionRegistersAt(frame->offset, frame->functionStart) : nullptr;
    const int32_t index = map ? map->IndexOf(name) : -1;
    if (index < 0 || map->RegisterAt(index) >= frame->registerCount) return nullptr;
    return &frame->registers[map->RegisterAt(index)];
}

avm1::Interpreter* PlayerDebugger::ValueInterpreter() {
    if (stoppedFrame_) return stoppedFrame_->interp;
    // Not stopped: the root movie's, the first the agent followed.
    return followed_.empty() ? nullptr : followed_.front();
}

bool PlayerDebugger::FindStoppedValue(const std::string& name, bool getters, ScriptAtom* out) {
    const ActionFrameView* frame = stoppedFrame_;
    avm1::Interpreter* interp = ValueInterpreter();
    if (!interp) return false;
    // A register named by the debug information at the stopped action.
    if (ScriptAtom* reg = StoppedRegister(name)) {
        *out = *reg;
        return true;
    }
    StringRep16* key = interp->Name(name.c_str());
    const avm1::NameRule rule = interp->Rule();
    auto memberOf = [&](ScriptObject* o, bool* found) {
        avm1::ScriptVariable* m = o ? o->FindVariable(key, rule.caseSensitive) : nullptr;
        if (!m || (o->IsAccessor(m) && !getters)) return false;
        *found = o->IsAccessor(m) ? interp->GetMember(o, key, out) : (*out = m->value.Get(), true);
        return true;
    };
    bool found = false;
    // The frame's variables, innermost scope first: a function's locals, then its clip's. Not
    // stopped, the root timeline's.
    ScriptThread* root = interp->Clips() ? interp->Clips()->Root() : nullptr;
    if (frame) {
        for (avm1::ScriptScopeNode* n = frame->scope; n; n = n->Next())
            if (memberOf(n->Object(), &found)) return found;
    } else if (root && memberOf(interp->ClipObject(root), &found)) {
        return found;
    }
    // A clip by its path from the stopped timeline, or from the root.
    if (ScriptThread* clip = interp->ResolvePathFrom(frame ? frame->target : root, name, rule.caseSensitive)) {
        *out = ScriptAtom::Object(interp->ClipObject(clip));
        return true;
    }
    return false;
}

void PlayerDebugger::GetValue(uint64_t id, const std::string& name, uint32_t flags) {
    const bool savedEvaluating = evaluating;
    evaluating = true;
    // The debugger sees every sandbox's values, whatever code it stopped in.
    ScriptObject* byId = id != 0 ? ObjectById(id) : nullptr;
    avm1::Interpreter::SecurityClearScope clearStopped(ValueInterpreter());
    avm1::Interpreter::SecurityClearScope clearOwner(byId && byId->Player() != ValueInterpreter() ? byId->Player() : nullptr);
    NetworkContextClear clearNetwork(ValueInterpreter(), byId ? byId->Player() : nullptr);
    DataRecorder records;
    const bool getters = flags & kThroughGetters;
    {
        ScriptAtom value;
        bool found = false;
        std::string reported = name;
        if (id != 0) {
            if (ScriptObject* o = byId) {
                if (name.empty()) {
                    value = ScriptAtom::Object(o);
                    reported = NameOf(o);
                    found = true;
                } else if (avm1::Interpreter* interp = o->Player()) {
                    StringRep16* key = interp->Name(name.c_str());
                    if (getters) found = interp->GetMember(o, key, &value);
                    if (!found) {
                        avm1::ScriptVariable* m = o->FindVariable(key, interp->Rule().caseSensitive);
                        if (m && !o->IsAccessor(m)) {
                            value = m->value.Get();
                            found = true;
                        }
                    }
                }
            }
        } else {
            found = FindStoppedValue(name, getters, &value);
        }
        if (found) {
            WriteRecord(records, id, reported, value, 0);
            ScriptObject* o = value.AsObject();
            if (o && (flags & kWithMembers)) {
                const uint64_t parent = ObjectId(o);
                WriteMemberRecords(records, o, parent, getters);
                ScriptThread* clip = o->IsClip() ? o->GetSObject() : nullptr;
                avm1::ClipHost* clips = o->Player() ? o->Player()->Clips() : nullptr;
                if (clip && clips) {
                    // The children scripts already reached, by instance name.
                    std::vector<int32_t> depths;
                    clips->ChildDepths(clip, &depths);
                    for (int32_t depth : depths) {
                        ScriptThread* child = nullptr;
                        ScriptObject* childObject = clips->ChildAtDepth(clip, depth, &child) && child
                                                        ? o->Player()->ExistingClipObject(child)
                                                        : nullptr;
                        if (!childObject) continue;
                        const ScriptAtom childName = clips->GetProperty(child, avm1::kPropName);
                        WriteRecord(records, parent, ValueText(o->Player(), childName), ScriptAtom::Object(childObject), 0);
                    }
                    for (int32_t p = 0; p < avm1::kPropCount; ++p)
                        WriteRecord(records, parent, std::string("_") + kClipPropertyNames[p], clips->GetProperty(clip, p), 0);
                    if (ScriptThread* up = clips->Parent(clip))
                        WriteRecord(records, parent, "_parent", ScriptAtom::Object(o->Player()->ClipObject(up)), 0);
                }
            }
        }
    }
    SendBody(debugger::EvtValue, records);
    evaluating = savedEvaluating;
}

void PlayerDebugger::HandleValueRequest(uint32_t type, DebuggerMessageReader& reader) {
    const uint64_t id = reader.ReadU64();
    std::optional<std::string> name = reader.ReadString();
    if (!name) return;
    if (type == debugger::CmdSetVariable) {
        std::optional<std::string> typeName = reader.ReadString();
        std::optional<std::string> text = typeName ? reader.ReadString() : std::nullopt;
        if (text) SetVariable(id, *name, *text, *typeName);
        return;
    }
    // The flags are optional: 2 when the message ends before them.
    uint32_t flags = reader.ReadOptionalU32(kWithMembers);
    if (type == debugger::CmdGetValueInvoke) flags |= kThroughGetters;
    GetValue(id, *name, flags);
}

// ---- changing values

ScriptAtom PlayerDebugger::ValueFromText(const std::string& text, const std::string& type) {
    auto is = [](const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; };
    if (is(type, "string")) return ScriptAtom::Utf8(text.c_str(), stoppedFrame_ && stoppedFrame_->interp ? stoppedFrame_->interp->Version() : 6);
    if (is(type, "number")) return ScriptAtom::Number(ScriptNumberOf(text));
    if (is(type, "boolean")) return ScriptAtom::Boolean(is(text, "true"));
    if (is(type, "null")) return ScriptAtom::Null();
    return ScriptAtom();
}

void PlayerDebugger::AsRootMovie(avm1::Interpreter* interp, const std::function<void()>& store) {
    avm1::Interpreter::SecurityScope sandbox(*interp);
    SecurityContextSwitch network(interp->securityState);
    if (sandbox.EnterForClip(interp->Clips() ? interp->Clips()->Root() : nullptr))
        network.Switch(std::const_pointer_cast<SecurityContext>(interp->CurrentSecurityContextRef()));
    store();
}

void PlayerDebugger::SetVariable(uint64_t id, const std::string& name, const std::string& text, const std::string& type) {
    const bool savedEvaluating = evaluating;
    if (invokeSetters) evaluating = true;
    // As for reads: a store from the debugger is no sandbox's code.
    ScriptObject* byId = id != 0 ? ObjectById(id) : nullptr;
    avm1::Interpreter::SecurityClearScope clearStopped(ValueInterpreter());
    avm1::Interpreter::SecurityClearScope clearOwner(byId && byId->Player() != ValueInterpreter() ? byId->Player() : nullptr);
    NetworkContextClear clearNetwork(ValueInterpreter(), byId ? byId->Player() : nullptr);
    const ScriptAtom value = ValueFromText(text, type);
    if (id != 0) {
        if (ScriptObject* o = byId; o && o->Player()) o->Player()->SetMemberByName(o, name.c_str(), value);
    } else if (ScriptAtom* reg = StoppedRegister(name)) {
        *reg = value;
        SendVariable(0, name, value, 0);
    } else if (avm1::Interpreter* interp = ValueInterpreter()) {
        // A path: the clip before the last separator, from the root; the variable after it.
        const size_t cut = name.find_last_of(".:/");
        ScriptThread* root = interp->Clips() ? interp->Clips()->Root() : nullptr;
        const std::string variable = cut == std::string::npos ? name : name.substr(cut + 1);
        AsRootMovie(interp, [&] {
            ScriptThread* clip = cut == std::string::npos
                                     ? root
                                     : interp->ResolvePathFrom(root, name.substr(0, cut), interp->Rule().caseSensitive);
            if (clip && !variable.empty()) interp->SetMemberByName(interp->ClipObject(clip), variable.c_str(), value);
        });
    }
    evaluating = savedEvaluating;
}
