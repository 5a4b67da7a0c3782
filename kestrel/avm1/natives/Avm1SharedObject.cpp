/*
 * Keeps one shared object's data tree in step with what a server sends and with the bytes it is
 * stored as. getRemote builds the script object and its peer, connect hands the peer to a
 * connection, and OnRemoteMessage then applies the server's events to the data members and reports
 * them through onSync. The steps share a two-bit state on each data member: 0 in step, 1 changed
 * and still to be sent, 2 sent and awaiting an answer, 3 changed again while awaiting. InitData
 * has to run first, because there is no data object to read or write until then.
 */
#include "kestrel/avm1/natives/Avm1SharedObject.h"

#include <algorithm>

#include "kestrel/avm1/ScriptLoads.h"
#include "kestrel/avm1/interp/ClipHost.h"
#include "kestrel/avm1/natives/Amf0Values.h"
#include "kestrel/avm1/natives/NativeSupport.h"
#include "kestrel/avm1/natives/NetStreamNatives.h"
#include "kestrel/avm1/natives/SharedObjectNatives.h"
#include "kestrel/avm1/object/SharedObjectData.h"
#include "kestrel/net/rtmp/AMFByteStream.h"
#include "kestrel/net/rtmp/AMFValueReader.h"
#include "kestrel/net/storage/Amf3Properties.h"

namespace avm1 {

namespace {

using corvex::kAmf0SwitchToAmf3;

// The data member cannot be deleted or replaced.
constexpr uint16_t kDataFlags = kDontDelete | kReadOnly;

}  // namespace

// Runs when the object is made, when a local copy turns out damaged and when the server clears the
// object, so it has to work with and without an earlier data object.
void Avm1SharedObject::InitData() {
    // The data replaced is no shared object's any more: what scripts still hold of it changes
    // nothing here.
    if (ScriptObject* old = data_) {
        // The old tree is taken apart while the old object still has its shared-data kind and
        // observer; both are dropped only afterwards.
        SharedObjectData::DetachTree(old);
        old->SetSharedDataObserver(nullptr);
        old->SetKind(ObjectKind::kPlain);
    }
    // Kept members belong to the old data. Left in place, the next WriteProperties would write
    // them beside the new, empty tree.
    kept_.clear();
    ScriptObject* fresh = in_.NewObject(ObjectKind::kPlain, in_.ObjectPrototype());
    fresh->SetKind(ObjectKind::kSharedObjectData);
    fresh->SetSharedDataObserver(this);
    data_ = fresh;
    if (!object_) return;
    StringRep16* name = in_.Name("data");
    // The first run finds no "data" member and creates it with kDataFlags. Later runs store into
    // the slot they find, so the flags given at the start stay as they are.
    if (ScriptVariable* m = object_->FindVariable(name, true))
        object_->SetValue(m, ScriptAtom::Object(data_));
    else
        object_->SetMember(name, ScriptAtom::Object(data_), kDataFlags);
}

// The file's word picks the route. Word 0 is decoded directly, kSolAmf3Encoding is first converted
// to AMF0 so that one reader serves both, and any other word is refused before the data is
// touched.
bool Avm1SharedObject::ReadStoredProperties(const SolContents& contents) {
    // Points at the bytes to decode, so the AMF0 route needs no copy. `converted` is declared out
    // here because the pointer may refer to it after the branch ends.
    const std::vector<uint8_t>* properties = &contents.properties;
    std::vector<uint8_t> converted;
    bool lost = false;
    if (contents.word == kSolAmf3Encoding) {
        const Amf3PropertiesRead read =
            Amf3PropertiesToAmf0(contents.properties.data(), contents.properties.size(), &converted);
        if (read == Amf3PropertiesRead::kDamaged) return false;
        // A partial conversion still loads what it could. The flag is handed on to ReadProperties
        // by address, so losses from either step end in the same place.
        lost = read == Amf3PropertiesRead::kPartly;
        properties = &converted;
    } else if (contents.word != 0) {
        return false;
    }
    // Typed objects stored by the other layer keep their class names: it may have the class.
    if (!amf0::ReadProperties(in_, data_, properties->data(), properties->size(), &kept_, &lost,
                              contents.word == kSolAmf3Encoding))
        return false;
    // Set from this load alone: a complete read also clears a flag that an earlier, partial one
    // left.
    keepStoredFile = lost;
    return true;
}

bool Avm1SharedObject::WriteProperties(std::vector<uint8_t>* out) {
    if (!data_) return false;
    // The copy of a remote object keeps each member's sending state.
    uint32_t amf3Values = 0;
    // `wrote` is saved before the kept members are written, since the count of AMF3 values
    // gathered here is an input of the next call.
    const bool wrote = amf0::WriteProperties(data_, out, !IsRemote(), &amf3Values);
    // WriteKeptMembers stands on the left of || on purpose: with the operands swapped it would be
    // skipped whenever ordinary members had been written, and the kept ones would be lost from the
    // output.
    return amf0::WriteKeptMembers(in_, data_, &kept_, out, amf3Values) || wrote;
}

bool Avm1SharedObject::ReadMemberValues(MemberValues* out) {
    out->clear();
    if (!data_ || !amf0::WriteMemberValues(data_, out)) return false;
    // What is kept goes to the other view as it came, behind the switch marker, unless a
    // script's own value took its name.
    for (const auto& [name, bytes] : kept_) {
        if (out->count(name)) continue;
        std::vector<uint8_t>& value = (*out)[name];
        // One marker byte goes in front, so three kept bytes travel as four. StoreMemberValue
        // takes the same byte off again, and the value survives the round trip unchanged.
        value.assign(1, kAmf0SwitchToAmf3);
        value.insert(value.end(), bytes.begin(), bytes.end());
    }
    return true;
}

// The counterpart of ReadMemberValues for a single member. The new value is checked or decoded
// before the old one is touched, so bytes that cannot be read leave the member as it was.
bool Avm1SharedObject::StoreMemberValue(const std::string& name, const std::vector<uint8_t>& value) {
    if (!data_ || name.empty()) return false;
    // A value of the other layer's own (a byte array, a vector, a dictionary) is kept as it is,
    // in place of what the data held under its name.
    if (!value.empty() && value[0] == kAmf0SwitchToAmf3) {
        // AMF3 can refer back to strings and objects met earlier in its stream. These bytes are
        // later written out on their own, where such references would point at nothing, so only a
        // value complete in itself is accepted.
        if (!AMFValueReader::SelfContainedAmf3(value.data() + 1, value.size() - 1)) return false;
        // Clears both a data member and an earlier kept entry of this name, so storing a value
        // twice does not leave two entries.
        RemoveMember(name);
        kept_.emplace_back(name, std::vector<uint8_t>(value.begin() + 1, value.end()));
        return true;
    }
    AtomVector values;
    // Exactly one value has to come out: an empty buffer or one holding two values is refused.
    if (!amf0::ReadValues(in_, value.data(), value.size(), &values) || values.size() != 1) return false;
    StringRep16* key = in_.Name(name.c_str());
    // The old value is unlinked while the slot still holds it; after SetMember it could no longer
    // be reached from here.
    if (ScriptVariable* slot = data_->FindVariable(key, true); slot && !slot->IsHole())
        SharedObjectData::UnlinkValue(slot->value.Get(), data_, slot);
    if (!data_->SetMember(key, values[0])) return false;
    SharedObjectData::LinkValue(values[0], data_);
    return true;
}

// A member can live in the kept list or in the data tree, so the name is taken out of both.
void Avm1SharedObject::RemoveMember(const std::string& name) {
    if (!data_) return;
    kept_.erase(std::remove_if(kept_.begin(), kept_.end(), [&](const auto& k) { return k.first == name; }),
                kept_.end());
    StringRep16* key = in_.Name(name.c_str());
    ScriptVariable* slot = data_->FindVariable(key, true);
    if (!slot || slot->IsHole()) return;
    SharedObjectData::UnlinkValue(slot->value.Get(), data_, slot);
    // While this is set KeepsTombstones answers false and the delete is a real one. Otherwise a
    // remote object would keep a tombstone for a member that no script deleted.
    removing_ = true;
    data_->DeleteMember(key);
    removing_ = false;
}

void Avm1SharedObject::SendStatus(const char* code, const char* level) {
    if (!object_) return;
    ScriptObject* info = in_.NewObject(ObjectKind::kPlain, in_.ObjectPrototype());
    info->SetMemberByName("code", ScriptAtom::Utf8(code));
    info->SetMemberByName("level", ScriptAtom::Utf8(level));
    // The earlier value is put back at the end instead of false, so a status sent from inside
    // another handler does not end the outer callback's mark too soon.
    const bool was = InCallback();
    SetInCallback(true);
    bool found = false;
    const ScriptAtom arg = ScriptAtom::Object(info);
    in_.CallHandler(object_, "onStatus", ArgList(&arg, 1), version_, nullptr, &found);
    // An error nobody here takes is the connection's to report.
    if (!found && SameTextIgnoringCase(level, "error") && Connection() && connectionObject_)
        in_.CallHandler(connectionObject_, "onStatus", ArgList(&arg, 1), version_);
    SetInCallback(was);
}

bool Avm1SharedObject::WriteChanges(std::vector<uint8_t>* events) { return data_ && amf0::WriteChanges(data_, events); }

void Avm1SharedObject::OwnerGone(ScriptObject*) {
    object_ = nullptr;
    if (IsRemote()) keep_.Set(this);
}

// keep_ is cleared last, because it may be the only thing holding this object once the script
// object has gone.
void Avm1SharedObject::LeftList() {
    data_ = nullptr;
    connectionObject_ = nullptr;
    keep_.Set(nullptr);
}

// What was sent over a closed connection will get no answer there. States 2 and 3 therefore both
// fall back to 1, changed, and go out again; states 0 and 1 are left alone.
void Avm1SharedObject::ResendUnanswered() {
    // A connection that closes while the collector frees this object and its data.
    if (!data_ || !Alive()) return;
    for (uint32_t i = 0; i < data_->SlotCount(); ++i) {
        ScriptVariable* slot = data_->Slot(i);
        if (slot && !slot->IsHole() && (ScriptObject::VariableState(slot) & 2)) data_->SetVariableState(slot, 1);
    }
}

void Avm1SharedObject::SharedMemberChanged() {
    if (IsRemote()) MarkRemoteDirty();
}

// The list's current length is the next index, so entries stay in the order of events: the first
// goes in at 0, the second at 1. The entry is returned so that the caller can add members to it.
ScriptObject* Avm1SharedObject::Info(ScriptObject* list, const std::string& name, const char* code) {
    ScriptObject* info = in_.NewObject(ObjectKind::kPlain, in_.ObjectPrototype());
    if (!name.empty()) info->SetMemberByName("name", ScriptAtom::Utf8(name.c_str()));
    info->SetMemberByName("code", ScriptAtom::Utf8(code));
    list->SetMember(in_.IntName(list->GetLength()), ScriptAtom::Object(info));
    return info;
}

// The event holds a name and then one AMF0 value. The server's value wins over a local change: a
// member in state 2 that holds 5, when 7 arrives, is reported as "reject" with oldValue 5 and ends
// as 7 in state 0.
void Avm1SharedObject::ApplyChange(const std::vector<uint8_t>& data, ScriptObject* list) {
    AMFByteStream in(data.data(), data.size());
    const std::string name = in.ReadUTF();
    if (in.Failed() || name.empty()) return;
    AtomVector values;
    // Decoding starts where the name ended. The name "ab" takes two length bytes and two of text,
    // so its value begins at offset 4.
    amf0::ReadValues(in_, data.data() + in.Position(), data.size() - in.Position(), &values);
    // A value that is missing or cannot be read becomes undefined; the change itself still counts.
    const ScriptAtom value = values.empty() ? ScriptAtom() : values[0];
    StringRep16* key = in_.Name(name.c_str());
    ScriptVariable* slot = data_->FindVariable(key, true);
    if (slot && !slot->IsHole()) {
        const uint8_t state = ScriptObject::VariableState(slot);
        ScriptObject* info = Info(list, name, state ? "reject" : "change");
        info->SetMemberByName("oldValue", slot->value.Get().Resolved());
        // Only states 2 and 3 have something outstanding. A member in state 1 was not sent yet, so
        // rejecting it ends no wait.
        if (state & 2) EndAwaitingAck();
        SharedObjectData::UnlinkValue(slot->value.Get(), data_, slot);
    } else {
        Info(list, name, "change");
    }
    if (ScriptVariable* stored = data_->SetMember(key, value)) {
        // The server's value: in step, and no longer a tombstone.
        data_->ClearVariableFlags(stored, kDontEnum);
        data_->SetVariableState(stored, 0);
        SharedObjectData::LinkValue(value, data_);
    }
    MarkDirty();
}

// The event is a run of names without values. Unknown names are passed over, and a name cut short
// ends the loop with the earlier ones already applied.
void Avm1SharedObject::ApplySuccess(const std::vector<uint8_t>& data, ScriptObject* list) {
    AMFByteStream in(data.data(), data.size());
    while (!in.AtEnd()) {
        const std::string name = in.ReadUTF();
        if (in.Failed()) break;
        StringRep16* key = in_.Name(name.c_str());
        ScriptVariable* slot = data_->FindVariable(key, true);
        if (!slot || slot->IsHole()) continue;
        const uint8_t state = ScriptObject::VariableState(slot);
        if (state == 2) {
            Info(list, name, "success");
            // A hidden member whose value is undefined is a tombstone. The server has now
            // confirmed the deletion, so the slot can really go.
            if ((slot->GetFlags() & kDontEnum) && slot->value.Get().IsUndefined()) {
                removing_ = true;
                data_->DeleteMember(key);
                removing_ = false;
            } else {
                data_->SetVariableState(slot, 0);
            }
        } else if (state == 3) {
            // Changed again meanwhile: it goes once more.
            data_->SetVariableState(slot, 1);
            MarkRemoteDirty();
        }
    }
    // Called once after the loop, since one success event answers for all the names it carries.
    EndAwaitingAck();
    MarkDirty();
}

void Avm1SharedObject::ApplyRemove(const std::vector<uint8_t>& data, ScriptObject* list) {
    AMFByteStream in(data.data(), data.size());
    const std::string name = in.ReadUTF();
    if (in.Failed()) return;
    StringRep16* key = in_.Name(name.c_str());
    ScriptVariable* slot = data_->FindVariable(key, true);
    if (slot && !slot->IsHole()) {
        // State and value are both read before the delete, as the slot cannot be relied on after
        // it.
        const bool awaited = ScriptObject::VariableState(slot) & 2;
        const ScriptAtom old = slot->value.Get();
        removing_ = true;
        const bool removed = data_->DeleteMember(key);
        removing_ = false;
        // A member the movie keeps (it cannot be deleted) still holds its object for the server.
        if (removed) {
            SharedObjectData::UnlinkValue(old, data_);
            Info(list, name, "delete");
        }
        // The wait ends even if the member could not be deleted, because the server has answered
        // either way.
        if (awaited) EndAwaitingAck();
    }
    MarkDirty();
}

// The first value names the handler and the rest are its arguments: "move", 3, 4 calls move(3, 4).
// An empty list returns early, which also keeps the size minus one from wrapping round.
void Avm1SharedObject::CallFromServer(const std::vector<uint8_t>& data) {
    AtomVector values;
    amf0::ReadValues(in_, data.data(), data.size(), &values);
    if (values.empty() || !object_) return;
    const std::string handler = in_.ToUtf8(values[0]);
    const bool was = InCallback();
    SetInCallback(true);
    in_.CallHandler(object_, handler.c_str(), ArgList(values.data() + 1, values.size() - 1), version_);
    SetInCallback(was);
}

void Avm1SharedObject::OnRemoteMessage(const SharedObjectMessage& message, bool complete) {
    if (!object_ || !data_) return;
    // The script object stays while its handlers run.
    ScriptObjectRef self(object_);
    ScriptObjectRef list(in_.NewArray());
    bool sync = false;
    for (const SharedObjectMessage::Event& e : message.events) {
        // Checked again for each event, since a handler run for the one before may have left the
        // object without its script object or data.
        if (!object_ || !data_) return;
        // Until the server says the object is in use, nothing else it sends counts.
        if (WaitingForUse() && e.type != kSoUseSuccess) continue;
        switch (e.type) {
            case kSoChange:
                ApplyChange(e.data, list);
                break;
            case kSoSuccess:
                ApplySuccess(e.data, list);
                sync = true;
                break;
            case kSoSendMessage:
                CallFromServer(e.data);
                break;
            case kSoStatus: {
                AMFByteStream in(e.data.data(), e.data.size());
                const std::string code = in.ReadUTF();
                const std::string level = in.ReadUTF();
                // The wait ends even when the two strings are cut short; only the report needs
                // both of them.
                EndAwaitingAck();
                if (!in.Failed()) SendStatus(code.c_str(), level.c_str());
                break;
            }
            case kSoClear:
                InitData();
                Info(list, "", "clear");
                MarkDirty();
                EndAwaitingAck();
                sync = true;
                break;
            case kSoRemove:
                ApplyRemove(e.data, list);
                break;
            case kSoUseSuccess:
                UseSucceeded();
                sync = true;
                break;
            default:
                break;
        }
    }
    // A message cut short inside an event reports nothing.
    if (!complete || !object_) return;
    // Success, clear and use events cause an onSync even with an empty list. A message with
    // nothing but a handler call or a status causes none.
    if (sync || list->GetLength() > 0) {
        const ScriptAtom arg = ScriptAtom::Object(list);
        const bool was = InCallback();
        SetInCallback(true);
        in_.CallHandler(object_, "onSync", ArgList(&arg, 1), version_);
        SetInCallback(was);
        if (Flags() & kSharedObjectInLocalFile) MarkDirty();
    }
}

namespace {

// Arguments are name, URI, persistence and secure. A live object with the same identity, URI,
// persistence and security is returned again; otherwise a new one is made. Failures answer null.
ScriptAtom GetRemote(NativeCall& c) {
    Interpreter& in = c.interp;
    // Without networking nothing is looked up, and none is made.
    if (NetworkingNone(in)) {
        ReportSharedObjectFailed(c);
        return ScriptAtom::Null();
    }
    if (c.args.size() < 2) return ScriptAtom::Null();
    // A URI given that is no text names no server: nothing can be made.
    if (!c.Arg(1).IsString()) {
        ReportSharedObjectFailed(c);
        return ScriptAtom::Null();
    }
    const std::string name = in.ToUtf8(c.Arg(0));
    const std::string uri = StripRtmpQuery(in.ToUtf8(c.Arg(1)));
    // A string persistence is the local copy's path: the object persists on the server and
    // here; a boolean gives the server's persistence alone.
    const bool localCopy = c.Arg(2).IsString();
    // A path text gives a local copy and server persistence, true gives server persistence alone,
    // and false or no argument gives neither.
    const bool persistent = localCopy || (c.Arg(2).IsBoolean() && c.Arg(2).AsBool());
    const bool secure = c.Arg(3).IsBoolean() && c.Arg(3).AsBool();
    std::string localPathText = localCopy ? in.ToUtf8(c.Arg(2)) : std::string();
    StorageRequester who;
    SharedObjectList& list = SharedObjectsOf(in);
    if (!RunningStorageRequester(c, &who) || (secure && !IsSecureStorageUrl(who.url))) {
        ReportSharedObjectFailed(c);
        return ScriptAtom::Null();
    }
    SharedObjectPaths paths;
    // This first call serves the lookup and passes no local path. The paths the new object uses
    // are built again below, with the local path and its flags.
    if (BuildSharedObjectPaths(list.Roots(), &who, std::string(), nullptr, name, false, secure, false, false, &paths,
                               &uri)) {
        SharedObjectCore* found = list.FindRemote(paths.identity, uri, persistent, secure);
        if (found) {
            // One whose script object nobody holds any more goes now, and a new one is made.
            in.Heap()->zct.reap(true);
            list.ReleaseUnreachable();
            // Looked up a second time because ReleaseUnreachable may have freed the object the
            // first pointer named.
            found = list.FindRemote(paths.identity, uri, persistent, secure);
        }
        auto* live = dynamic_cast<Avm1SharedObject*>(found);
        if (live && live->Object()) {
            // An object found keeps the local-copy setting it was made with. A different request
            // is reported to its onStatus, yet the same object is still returned.
            if (bool(live->Flags() & kSharedObjectInLocalFile) != localCopy)
                live->SendStatus("SharedObject.BadPersistence", "error");
            return ScriptAtom::Object(live->Object());
        }
    }
    const std::string origin = who.originUrl.empty() ? who.url : who.originUrl;
    if (name.empty() || !IsValidRemoteURI(uri, origin) ||
        !BuildSharedObjectPaths(list.Roots(), &who, std::string(), localCopy ? &localPathText : nullptr, name, localCopy,
                                secure, localCopy, localCopy, &paths, &uri)) {
        ReportSharedObjectFailed(c);
        return ScriptAtom::Null();
    }
    ScriptObject* proto = in.GetMemberUtf8(in.GetMemberUtf8(in.Global(), "SharedObject").AsObject(), "prototype").AsObject();
    ScriptObject* o = in.NewObject(ObjectKind::kPlain, proto ? proto : in.ObjectPrototype());
    auto* core = NewPeer<Avm1SharedObject>(in.Heap(), list, in, o, in.Version());
    core->defaultSendInterval = core->sendInterval = FrameIntervalOf(c);
    core->KeepAfterOwner();
    o->SetKind(ObjectKind::kSharedObject);
    o->SetNativePeer(core);
    uint16_t flags = secure ? kSharedObjectSecure : 0;
    if (localCopy) flags |= kSharedObjectInLocalFile | kSharedObjectPersistentOnServer;
    if (persistent) flags |= kSharedObjectPersistentOnServer;
    core->Attach(paths, name, flags, who.systemContext, who);
    core->remoteUri = uri;
    // The data object has to exist before the local copy is loaded, since the stored properties
    // are read into it.
    core->InitData();
    if (localCopy) {
        SolContents contents;
        SharedObjectLoad loaded = core->Load(&contents);
        // A decode that fails midway may leave some members behind. Starting over with InitData
        // drops them, and the load then counts as damaged.
        if (loaded == SharedObjectLoad::kLoaded &&
            !amf0::ReadProperties(in, core->Data(), contents.properties.data(), contents.properties.size())) {
            core->InitData();
            loaded = SharedObjectLoad::kDamaged;
        }
        if (loaded == SharedObjectLoad::kLoaded) core->version = contents.word;
        // Members the copy kept as changed go to the server after the connect.
        core->MarkRemoteDirty();
        core->FinishLoad(loaded);
    }
    return ScriptAtom::Object(o);
}

ScriptAtom Connect(NativeCall& c) {
    Avm1SharedObject* so = SharedObjectOf(c.thisValue);
    if (!so || c.args.empty()) return ScriptAtom::Boolean(false);
    // An earlier connection is let go first.
    so->Close(true);
    std::string connectionUri;
    ScriptObject* connectionObject = c.Arg(0).AsObject();
    NetConnection* connection = natives::NetConnectionOfObject(connectionObject, &connectionUri);
    if (!connection || !so->IsRemote()) return ScriptAtom::Boolean(false);
    if (!so->MatchesConnectionUri(connectionUri)) return ScriptAtom::Boolean(false);
    // Nothing can be told to a server the connection does not reach (yet).
    if (!connection->IsConnected() || connection->IsProgressive()) return ScriptAtom::Boolean(false);
    std::string parameters;
    // With a null or undefined argument a null pointer is passed on, which stays distinct from an
    // empty text.
    const bool hasParameters = c.args.size() > 1 && !c.Arg(1).IsNullish();
    if (hasParameters) parameters = c.interp.ToUtf8(c.Arg(1));
    so->SetConnectionObject(connectionObject);
    so->ConnectRemote(connection, hasParameters ? &parameters : nullptr);
    return ScriptAtom::Boolean(true);
}

ScriptAtom Send(NativeCall& c) {
    Avm1SharedObject* so = SharedObjectOf(c.thisValue);
    // Nothing is sent without a script object and a connection, or once a close is pending.
    if (!so || !so->Object() || !so->Connection() || c.args.empty() || so->closePending) return ScriptAtom();
    std::vector<uint8_t> call;
    // The arguments are written as one run of values, handler name first, which is the layout
    // CallFromServer takes apart.
    amf0::WriteValues(ArgList(c.args.data(), c.args.size()), &call);
    so->SendHandlerMessage(std::move(call));
    return ScriptAtom();
}

ScriptAtom SetFps(NativeCall& c) {
    Avm1SharedObject* so = SharedObjectOf(c.thisValue);
    if (!so || c.args.empty()) return ScriptAtom();
    so->SetSendRate(c.interp.ToNumber(c.Arg(0)));
    return ScriptAtom();
}

}  // namespace

namespace natives {

void InstallRemoteSharedObject(Interpreter& in, ScriptObject* ctor) { Method(in, ctor, "getRemote", GetRemote); }

ScriptAtom ConnectRemoteSharedObject(NativeCall& c) { return Connect(c); }
ScriptAtom SendRemoteSharedObject(NativeCall& c) { return Send(c); }
ScriptAtom SetRemoteSharedObjectFps(NativeCall& c) { return SetFps(c); }

}  // namespace natives
}  // namespace avm1
