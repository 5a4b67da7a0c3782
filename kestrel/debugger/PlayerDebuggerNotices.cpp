// The notices of ActionScript 1/2 objects the agent sends without being asked: objects made,
// deleted and stored into, while a debugger is connected and not quiet; and their replay when
// a debugger connects.
#include <algorithm>

#include "kestrel/avm1/interp/Interpreter.h"
#include "kestrel/debugger/PlayerDebugger.h"
#include "kestrel/swf/CharacterDef.h"

using avm1::ScriptAtom;
using avm1::ScriptObject;

void PlayerDebugger::Follow(avm1::Interpreter* interp) {
    if (!interp || interp->NoticeSink() == this) return;
    // One agent follows an interpreter; another's hold ends.
    if (ActionNoticeSink* other = interp->NoticeSink()) other->InterpreterGone(interp);
    interp->SetNoticeSink(this);
    interp->SetDebugWatches(watchCount_ > 0);
    followed_.push_back(interp);
    // The debugger names the global object by a fixed id.
    if (ScriptObject* global = interp->Global()) NameGlobal(global);
    // Placed clips have their objects from their placement on, and the connect reports
    // covered only interpreters followed then.
    if (connected_) ReportDisplayTrees(interp, false);
}

void PlayerDebugger::NameGlobal(ScriptObject* global) {
    // The id leaves the object it named before.
    if (auto known = objects_.find(kGlobalObjectId); known != objects_.end())
        if (ScriptObject* old = known->second.Live(); old && old != global) objectIds_.erase(old);
    objects_[kGlobalObjectId] = global->GetWeakHandle();
    objectIds_[global] = kGlobalObjectId;
}

void PlayerDebugger::GlobalsChanged(ScriptObject* global) {
    NameGlobal(global);
    if (!connected_ || RunsScript3()) return;
    Begin(debugger::EvtPlaceObject);
    recorder_.WriteU32(uint32_t(kGlobalObjectId));
    recorder_.WriteString("_global");
    Finish();
    // Its getters are not asked: the build may come in the middle of running code.
    ReportMembers(global);
}

void PlayerDebugger::StopFollowing() {
    for (avm1::Interpreter* interp : followed_)
        if (interp->NoticeSink() == this) {
            interp->SetNoticeSink(nullptr);
            interp->SetDebugWatches(false);
        }
    followed_.clear();
}

void PlayerDebugger::InterpreterGone(avm1::Interpreter* interp) {
    std::erase(followed_, interp);
    if (stoppedFrame_ && stoppedFrame_->interp == interp) stoppedFrame_ = nullptr;
    // The reported values may lie in the memory of the interpreter's heap.
    avm1::AtomVector().swap(focusValues_);
}

bool PlayerDebugger::Noticing() { return connected_ && !quiet; }

void PlayerDebugger::ScopeEntered(ScriptObject* scope) {
    if (!Noticing()) return;
    scopeObject_ = scope ? ObjectId(scope) : kNoScope;
    Begin(debugger::EvtScopeObject);
    recorder_.WriteU64(scopeObject_);
    Finish();
}

void PlayerDebugger::FunctionNamed(ScriptObject* function, const std::string& name) {
    if (!Noticing()) return;
    Begin(debugger::EvtObjectName);
    recorder_.WriteU64(ObjectId(function));
    recorder_.WriteString(name);
    Finish();
}

void PlayerDebugger::ObjectMade(ScriptObject* object) {
    if (Noticing()) ObjectCreated(ObjectId(object));
}

void PlayerDebugger::ObjectGone(ScriptObject* object) {
    if (!objectWatches_.empty() && objectWatches_.erase(object)) --watchCount_;
    auto it = objectIds_.find(object);
    if (it == objectIds_.end()) return;
    // The id is the object's only while its entry holds this object's own handle (read, not
    // made: the collector may be freeing the object).
    auto known = objects_.find(it->second);
    const avm1::ScriptObjectAux* aux = object->Aux();
    if (known == objects_.end() || !aux || !(known->second == aux->weakHandle)) {
        objectIds_.erase(it);
        return;
    }
    ObjectDeleted(it->second);
}

void PlayerDebugger::ReplayObjects() {
    // What the debugger knew before, announced again.
    std::vector<ScriptObject*> known;
    for (const auto& [id, handle] : objects_)
        if (ScriptObject* o = handle.Live(); o && !o->IsClip() && id != kGlobalObjectId) known.push_back(o);
    for (ScriptObject* o : known) {
        ObjectCreated(ObjectId(o));
        ReportObjectMembers(o);
    }
    for (avm1::Interpreter* interp : std::vector<avm1::Interpreter*>(followed_)) {
        ReportDisplayTrees(interp, true);
        ReportObjectMembers(interp->Global());
    }
}

void PlayerDebugger::ReportDisplayTrees(avm1::Interpreter* interp, bool connecting) {
    if (RunsScript3()) return;
    if (avm1::ClipHost* clips = interp->Clips()) {
        std::vector<ScriptThread*> levels;
        clips->Levels(&levels);
        // A level's root is no placed clip: only the connect reports name it.
        for (ScriptThread* level : levels) ReportDisplayTree(interp, level, connecting, connecting);
    }
}

void PlayerDebugger::ReportDisplayTree(avm1::Interpreter* interp, ScriptThread* clip, bool connecting, bool self) {
    avm1::ClipHost* clips = interp->Clips();
    if (!clip || !clips) return;
    // Only level roots and movie clips are placed; a clip scripts never reached gets its
    // object now, which reports it as it is made.
    const int32_t kind = clips->CharacterKind(clip);
    if (self && (kind == kCharRoot || kind == kCharSprite)) {
        if (ScriptObject* o = interp->ExistingClipObject(clip))
            ClipObjectMade(o);
        else if (connecting)
            interp->ClipObject(clip);
    }
    std::vector<ScriptThread*> children;
    clips->ChildClips(clip, &children);
    for (ScriptThread* child : children) ReportDisplayTree(interp, child, connecting, true);
    // The timeline's members once more, as the children's reports may have changed them.
    if (ScriptObject* o = connecting ? interp->ExistingClipObject(clip) : nullptr) ReportMembers(o);
}

std::string PlayerDebugger::TargetPath(avm1::ClipHost* clips, ScriptThread* clip, char separator) {
    constexpr size_t kMostClips = 256;
    std::vector<ScriptThread*> chain;
    int32_t level = -1;
    for (ScriptThread* t = clip; t && chain.size() < kMostClips; t = clips->Parent(t)) {
        chain.push_back(t);
        if ((level = clips->LevelNumber(t)) >= 0) break;
    }
    std::string out;
    // The level's main timeline names the level, not itself.
    if (level >= 0) {
        out = "_level" + std::to_string(level);
        chain.pop_back();
    }
    for (size_t i = chain.size(); i-- > 0;) {
        const ScriptAtom name = clips->GetProperty(chain[i], avm1::kPropName);
        StringRep16* text = name.IsString() ? name.AsString() : nullptr;
        out += separator;
        out += text && !text->IsEmpty() ? text->ToUTF8() : std::string("?");
    }
    return out;
}

void PlayerDebugger::ClipObjectMade(ScriptObject* object) {
    ScriptThread* clip = object ? object->GetSObject() : nullptr;
    avm1::ClipHost* clips = object && object->Player() ? object->Player()->Clips() : nullptr;
    if (!connected_ || !clip || !clips || RunsScript3()) return;
    const std::string path = clips->TargetPath(clip, false);
    if (path.empty()) return;
    // A movie that insists on its exact domain keeps its clips from the debugger.
    if (const SecurityContext* context = object->GetSecurityContext(); context && context->IsExactDomainForced()) return;
    Begin(debugger::EvtPlaceObject);
    recorder_.WriteU64(ObjectId(object));
    recorder_.WriteString(path);
    Finish();
    ReportObjectMembers(object);
}

void PlayerDebugger::MemberStored(ScriptObject* object, const std::string& name, const ScriptAtom& value, uint32_t flags) {
    // While quiet only "$version" is reported: no object needs an id for the others.
    if (!connected_ || (quiet && name != "$version")) return;
    SendVariable(ObjectId(object), name, value, flags);
}

void PlayerDebugger::ObjectCreated(uint64_t id) {
    if (!Noticing()) return;
    Begin(debugger::EvtObjectCreated);
    recorder_.WriteU64(id);
    Finish();
}

void PlayerDebugger::ObjectDeleted(uint64_t id) {
    // The id is forgotten all the same, or the table would keep every object ever named.
    if (Noticing() && !RunsScript3()) {
        Begin(debugger::EvtObjectDeleted);
        recorder_.WriteU64(id);
        Finish();
    }
    if (auto it = objects_.find(id); it != objects_.end()) {
        if (ScriptObject* o = it->second.Live()) objectIds_.erase(o);
        objects_.erase(it);
    }
}

void PlayerDebugger::ReportObjectMembers(ScriptObject* object) {
    if (!object || !connected_) return;
    ReportMembers(object);
    ReportGetterProperties(object);
}

void PlayerDebugger::ReportMembers(ScriptObject* object) {
    if (!object || !connected_) return;
    const uint64_t id = ObjectId(object);
    avm1::ScriptVariableIterator it(object, false);
    while (avm1::ScriptVariable* m = it.Next())
        if (!object->IsAccessor(m)) SendVariable(id, m->Name()->ToUTF8(), m->value.Get(), m->GetFlags());
}

void PlayerDebugger::ReportGetterProperties(ScriptObject* object) {
    avm1::Interpreter* interp = object ? object->Player() : nullptr;
    if (!interp || !Noticing() || std::find(reportingGetters_.begin(), reportingGetters_.end(), object) != reportingGetters_.end())
        return;
    // A getter that touches the object does not report it again; other objects it does.
    reportingGetters_.push_back(object);
    const uint64_t id = ObjectId(object);
    int32_t levels = 0;
    for (ScriptObject* p = object; p && levels <= avm1::Interpreter::kMaxProtoSteps; p = p->GetProto(), ++levels) {
        // The names first: a getter may change the member list.
        avm1::AtomVector names;
        avm1::ScriptVariableIterator it(p, false);
        while (avm1::ScriptVariable* m = it.Next())
            if (p->IsAccessor(m)) names.push_back(ScriptAtom::Name(m->Name()));
        for (const ScriptAtom& name : names) {
            avm1::ScriptPropertyRecord* r = p->FindPropertyRecord(name.AsString(), true);
            if (!r || r->getter.Get().IsUndefined()) continue;
            const ScriptAtom value = interp->CallForHost(r->getter.Get(), ScriptAtom::Object(object), {});
            if (avm1::ScriptVariable* m = p->FindVariableFast(name.AsString()))
                SendVariable(id, m->Name()->ToUTF8(), value, m->GetFlags());
        }
    }
    reportingGetters_.pop_back();
}
