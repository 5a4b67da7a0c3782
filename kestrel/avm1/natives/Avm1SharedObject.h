#pragma once
// The native side of one ActionScript 1 and 2 SharedObject: its data object, the encoding of
// its members, status reports and, for a remote object, the server's messages applied to the
// data with their onSync reports.
#include <memory>
#include <string>
#include <vector>

#include "kestrel/avm1/interp/Interpreter.h"
#include "kestrel/avm1/natives/Amf0Values.h"
#include "kestrel/avm1/object/NativeCall.h"
#include "kestrel/avm1/object/ScriptHeap.h"
#include "kestrel/avm1/object/ScriptObject.h"
#include "kestrel/net/storage/SharedObjectCore.h"

namespace avm1 {

class Avm1SharedObject : public NativePeer,
                         public SharedObjectCore,
                         public SharedDataObserver {
public:
    Avm1SharedObject(SharedObjectList& list, Interpreter& in, ScriptObject* object, int32_t version)
        : SharedObjectCore(list), in_(in), object_(object), version_(version) {}
    // Collected with its object and data: the server still hears "release".
    ~Avm1SharedObject() override { ReleaseWithoutData(); }

    ScriptObject* Object() const { return object_; }
    ScriptObject* Data() const { return data_; }
    // The data object lives through the owner's "data" member; the peer's reference is
    // counted and traced with it.
    void Trace(corvex::GC* gc) const override {
        data_.Trace(gc);
        connectionObject_.Trace(gc);
    }

    // A new empty data object in place of the old one (what was kept unread goes too).
    void InitData();
    // Reads a local object's stored properties, in the older format (word 0) or in the other layer's
    // newer one (word 3); false when they are damaged. Members this layer has no value for
    // are kept and written back as they were; where even that cannot be done the stored file
    // is kept from being written over.
    bool ReadStoredProperties(const SolContents& contents);

    bool WriteProperties(std::vector<uint8_t>* out) override;
    ScriptLayerKind ScriptLayer() const override { return kActionScript2Layer; }
    bool ReadMemberValues(MemberValues* out) override;
    bool StoreMemberValue(const std::string& name, const std::vector<uint8_t>& value) override;
    void RemoveMember(const std::string& name) override;
    // A remote object's local copy keeps the server's version of its data, which the next
    // run's "use" names; a local object's word is 0.
    uint32_t PropertyWord() const override { return IsRemote() ? version : 0; }
    void SendStatus(const char* code, const char* level) override;
    // A remote object outlives its script object until the list has closed it: what changed
    // still goes to the server, then "release" (the slot is taken at creation, since this
    // runs inside the collector's work).
    void KeepAfterOwner() { keep_.Reserve(); }
    void OwnerGone(ScriptObject*) override;
    bool ScriptObjectGone() const override { return !object_ && keep_.get(); }
    void LeftList() override;

    // Remote objects.
    bool WriteChanges(std::vector<uint8_t>* events) override;
    void OnRemoteMessage(const SharedObjectMessage& message, bool complete) override;
    void ResendUnanswered() override;
    void SharedMemberChanged() override;
    bool KeepsTombstones() const override { return IsRemote() && !removing_; }
    // The NetConnection object connect() was given: its onStatus hears the errors the shared
    // object's own onStatus does not take.
    void SetConnectionObject(ScriptObject* o) { connectionObject_ = o; }

private:
    // A server's event: each adds its information objects to `list`; false when the event's
    // data are damaged.
    void ApplyChange(const std::vector<uint8_t>& data, ScriptObject* list);
    void ApplySuccess(const std::vector<uint8_t>& data, ScriptObject* list);
    void ApplyRemove(const std::vector<uint8_t>& data, ScriptObject* list);
    void CallFromServer(const std::vector<uint8_t>& data);
    ScriptObject* Info(ScriptObject* list, const std::string& name, const char* code);

    Interpreter& in_;
    ScriptObject* object_;
    ScriptObjectRef data_;
    ScriptObjectRef connectionObject_;
    heap::Rooted<Avm1SharedObject> keep_;
    amf0::KeptMembers kept_;
    int32_t version_;
    bool removing_ = false;
};

Avm1SharedObject* SharedObjectOf(const ScriptAtom& v);
// Who runs the code: the movie of its timeline, or the URL given for code outside one.
bool RunningStorageRequester(NativeCall& c, StorageRequester* out);
// The report of a shared object that could not be made, to System.onStatus (or the global
// object's own onStatus when System is not an object).
void ReportSharedObjectFailed(NativeCall& c);
// The running movie's frame interval in milliseconds: how often changes go by default.
double FrameIntervalOf(NativeCall& c);

namespace natives {
// getRemote, and the instance methods connect, send and setFps.
void InstallRemoteSharedObject(Interpreter& in, ScriptObject* ctor);
// connect, send and setFps, the methods of remote objects.
ScriptAtom ConnectRemoteSharedObject(NativeCall& c);
ScriptAtom SendRemoteSharedObject(NativeCall& c);
ScriptAtom SetRemoteSharedObjectFps(NativeCall& c);
}  // namespace natives

}  // namespace avm1
