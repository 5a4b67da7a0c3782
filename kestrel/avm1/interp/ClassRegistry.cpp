// The classes scripts register for library symbols (Object.registerClass), and their
// constructors run on the clips placed from those symbols.
#include "kestrel/avm1/interp/Interpreter.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/MovieHost.h"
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

void Interpreter::AttachClass(ScriptObject* o, const char* className, bool hidden)
{
    if (!o || !global_)
        return;
    // The class is looked up as the object's own code would see it, on the global object of
    // the object's domain.
    std::shared_ptr<const SecurityContext> saved = currentContext_;
    const size_t savedRealm = activeRealm_;
    ++realmScopes_;
    if (o->HasSecurityContext() && o->GetSecurityContext() != currentContext_.get())
        SwitchContext(o->SecurityContextRef());
    ScriptAtom cls;
    if (GetMember(global_, names_->MakeName(className, version_), &cls) && cls.AsObject()) {
        o->SetMember(presets_.constructor, cls, kDontEnum | kDontDelete);
        ScriptAtom proto;
        if (GetMember(cls.AsObject(), presets_.prototype, &proto) && proto.AsObject())
            o->SetProto(proto, hidden ? kVersion6 : 0);
    }
    currentContext_ = std::move(saved);
    ActivateRealm(savedRealm);
    --realmScopes_;
}

bool Interpreter::BindClipClass(ScriptThread* clip)
{
    if (abort_ || !clip || clip->closed || !clips_)
        return !abort_;
    if (auto* existing = static_cast<ScriptClipObject*>(ExistingClipObject(clip)); existing && existing->ClassBound())
        return true;
    const int32_t kind = clips_->CharacterKind(clip);
    const char* builtIn = kind == kCharButton     ? "Button"
                          : kind == kCharEditText ? "TextField"
                          : kind == kCharVideo    ? "Video"
                                                  : nullptr;
    // A host that cannot tell the kind places sprites.
    const bool sprite = kind == kCharSprite || kind == kCharSpriteExternal || kind == -1;
    if (!builtIn && !sprite)
        return true;
    if (OpensHostRun())
        return InHostRun([&] { return BindClipClass(clip); });
    Entry entry(gc_);
    // A placed field's object, made now, finds the properties of TextField.prototype there
    // before the frame's scripts look.
    auto* o = static_cast<ScriptClipObject*>(ClipObject(clip));
    if (!o)
        return true;
    RunState s = BeginRun(clip);
    const int32_t version = clips_->MovieVersion(clip);
    version_ = version;
    Exit e = Exit::kEnd;
    ScriptObject* cls = nullptr;
    if (builtIn) {
        // Only a named one: script cannot reach the others.
        ScriptAtom found;
        if (clips_->HasInstanceName(clip) && global_ && GetMember(global_, names_->MakeName(builtIn, version), &found))
            cls = found.AsObject();
    } else {
        const std::string exportName = clips_->ExportName(clip);
        if (!exportName.empty())
            cls = RegisteredClass(names_->MakeName(exportName.c_str(), version));
        if (!cls || !cls->IsFunction()) {
            // Once only: a second bind (attachMovie binds at once, the placement's queued
            // one follows) must not undo what the frame's scripts changed in between.
            cls = nullptr;
            o->SetClassBound();
            AttachClass(o, "MovieClip", false);
        }
    }
    if (cls && cls->IsFunction()) {
        o->SetClassBound();
        // A registered sprite is the instance: the class's prototype and constructor, then
        // the constructor's body with the clip as this.
        if (sprite) {
            ScriptAtom proto;
            if (GetMember(cls, presets_.prototype, &proto) && proto.AsObject())
                o->SetProto(proto);
            if (!Rule().caseSensitive)
                o->SetMember(presets_.constructor, ScriptAtom::Object(cls), kDontEnum | kNotOwn);
            o->SetMember(presets_.dunderConstructor, ScriptAtom::Object(cls), kDontEnum | kVersion6);
        }
        ScriptAtom ignored;
        e = CallFunctionObject(cls, ScriptAtom::Object(o), ArgList(), false, &ignored);
        // The load event went by before the class gave the clip its handler: a clip without
        // clip actions of its own hears it now, after the frame's scripts. The constructor
        // may have removed the clip: its object tells.
        const bool alive = e != Exit::kAbort && !abort_ && o->GetSObject() == clip && !clip->closed;
        if (sprite && alive && clip->host && clip->rootObject && !clip->GetClipActions() &&
            (ClipHandlerMask(clip) & kClipLoad))
            clip->host->QueueClipEvent(clip, __builtin_ctz(uint32_t(kClipLoad)), false);
    }
    EndRun(s, e, version);
    return !abort_;
}

} // namespace avm1
