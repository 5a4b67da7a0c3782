// The classes scripts register for library symbols (Object.registerClass), and their
// constructors run on the clips placed from those symbols.
#include "kestrel/avm1/interp/Interpreter.h"
#include "kestrel/swf/ScriptThread.h"

namespace avm1 {

bool Interpreter::RegisterClass(StringRep16* name, ScriptObject* classFunction)
{
    if (!name || name->IsEmpty())
        return false;
    ScriptObject*& registry = classRegistries_[currentContext_];
    if (!registry) {
        registry = NewObject();
        Hold(registry);
    }
    const bool caseSensitive = version_ >= 7;
    // The old entry goes first, and its class forgets the name.
    if (ScriptVariable* old = registry->FindVariable(name, caseSensitive)) {
        if (ScriptObject* oldClass = old->value.Get().AsObject())
            oldClass->SetRegisteredName(nullptr);
        registry->DeleteMember(old->Name());
    }
    if (!classFunction)
        return true;
    if (!registry->SetMember(name, ScriptAtom::Object(classFunction)))
        return false;
    classFunction->SetRegisteredName(name->ToUTF8().c_str());
    return true;
}

ScriptObject* Interpreter::RegisteredClass(StringRep16* name)
{
    auto it = classRegistries_.find(currentContext_);
    if (it == classRegistries_.end() || !name)
        return nullptr;
    ScriptVariable* s = it->second->FindVariable(name, version_ >= 7);
    return s ? s->value.Get().AsObject() : nullptr;
}

bool Interpreter::BindClipClass(ScriptThread* clip)
{
    if (abort_ || !clip || clip->closed || !clips_)
        return !abort_;
    // A placed field's object, made now, finds the properties of TextField.prototype there
    // before the frame's scripts look.
    if (clips_->IsTextField(clip)) {
        Entry entry(gc_);
        ClipObject(clip);
        return true;
    }
    if (classRegistries_.empty())
        return true;
    // Only clips of a registered symbol get a script object here; the others stay as they are.
    const std::string exportName = clips_->ExportName(clip);
    if (exportName.empty())
        return true;
    if (auto* existing = static_cast<ScriptClipObject*>(ExistingClipObject(clip)); existing && existing->ClassBound())
        return true;
    Entry entry(gc_);
    RunState s = BeginRun(clip);
    const int32_t version = clips_->MovieVersion(clip);
    version_ = version;
    Exit e = Exit::kEnd;
    ScriptObject* cls = RegisteredClass(names_->MakeName(exportName.c_str(), version));
    auto* o = cls && cls->IsFunction() ? static_cast<ScriptClipObject*>(ClipObject(clip)) : nullptr;
    if (o && !o->ClassBound()) {
        o->SetClassBound();
        // The clip is the instance: the class's prototype and constructor, then the
        // constructor's body with the clip as this.
        ScriptAtom proto;
        if (GetMember(cls, presets_.prototype, &proto) && proto.AsObject())
            o->SetProto(proto);
        if (!Rule().caseSensitive)
            o->SetMember(presets_.constructor, ScriptAtom::Object(cls), kDontEnum | kNotOwn);
        o->SetMember(presets_.dunderConstructor, ScriptAtom::Object(cls), kDontEnum | kVersion6);
        ScriptAtom ignored;
        e = CallFunctionObject(cls, ScriptAtom::Object(o), ArgList(), false, &ignored);
    }
    EndRun(s, e, version);
    return !abort_;
}

} // namespace avm1
