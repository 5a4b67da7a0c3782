#pragma once
// The native side of a local shared object that both script languages share: its files, the
// image of its data last seen or written, loading, the flush with the domain's storage limit,
// closing, and the player's list of live shared objects. The script layer encodes and decodes
// the properties and reports status; what it stores is written through a temporary file that is
// renamed over the old one, so a failed write never damages what was stored.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/net/rtmp/NetConnection.h"
#include "kestrel/net/rtmp/SharedObjectMessage.h"
#include "kestrel/net/storage/SharedObjectPaths.h"
#include "kestrel/net/storage/SolFile.h"

class SharedObjectList;
struct SharedObjectRecord;

// Flags of a shared object.
enum SharedObjectFlags : uint16_t {
    kSharedObjectInLocalFile = 1,
    kSharedObjectPersistentOnServer = 2,
    kSharedObjectLocal = 4,
    kSharedObjectSecure = 8,
};

// Answers of Flush.
enum SharedObjectFlushResult : int32_t {
    kFlushFailed = 0,
    kFlushDone = 1,
    kFlushPending = -1,
};

// Storage limits: bytes, or one of these.
constexpr int32_t kStorageNever = -1;
constexpr int32_t kStorageUnlimited = -2;
// The kilobytes a domain may store until the user allows more.
constexpr int32_t kDefaultStorageKilobytes = 100;

// A domain's limit from the administrator's step (LocalStorageLimit 1 to 5; anything else
// sets none) and the domain's own kilobytes (positive values count 1024 bytes each, 0 and
// negative ones stay as they are); privileged contexts have only the administrator's limit.
int32_t StorageLimitFor(int32_t administratorStep, int32_t domainKilobytes, bool privileged);

// What loading found.
enum class SharedObjectLoad {
    // No file: the object starts empty.
    kNoFile,
    // A file whose properties belong to this object: the contents hold them.
    kLoaded,
    // A valid file without properties for it (too short, or another object's name).
    kNothing,
    // A damaged file: it is left as it is and the object starts empty.
    kDamaged,
};

// A remote shared object (no kSharedObjectLocal flag) mirrors one a server keeps for every
// client of an application: connect sends "use", the changes a script makes go to the server
// at most once per send interval and one batch at a time (the next waits for the server's
// answer), and the server's messages reach the script layer's OnRemoteMessage. Members carry
// a state byte: 0 in step, 1 changed here, 2 sent and awaiting the answer, 3 changed again
// while awaiting it.
class SharedObjectCore : public SharedObjectLink {
public:
    explicit SharedObjectCore(SharedObjectList& list);
    virtual ~SharedObjectCore();
    SharedObjectCore(const SharedObjectCore&) = delete;
    SharedObjectCore& operator=(const SharedObjectCore&) = delete;

    // The script layer: the encoded properties (true when at least one was written), the
    // 32-bit word stored in front of them, and a status report to the script object.
    virtual bool WriteProperties(std::vector<uint8_t>* out) = 0;
    virtual uint32_t PropertyWord() const { return 0; }
    virtual void SendStatus(const char* code, const char* level) = 0;

    // The remote protocol's script side: the change events of members marked changed (each is
    // marked sent), in their byte form; true when one was written.
    virtual bool WriteChanges(std::vector<uint8_t>* events) { (void)events; return false; }
    // The server's events for this object, read up to the first one cut short (`complete` is
    // false then: nothing is reported to the script for that message).
    virtual void OnRemoteMessage(const SharedObjectMessage& message, bool complete) { (void)message; (void)complete; }
    // Members sent and not answered count as changed again (state 1).
    virtual void ResendUnanswered() {}
    // Above 2: the server's messages use the newer value format (type 16).
    virtual uint32_t ObjectEncoding() const { return 0; }
    // The script object was collected while the object itself still has its data: the list
    // closes it at its next pass (SharedObjectList::ReleaseUnreachable), then lets it go.
    virtual bool ScriptObjectGone() const { return false; }
    virtual void LeftList() {}

    // The script layer whose object this is: kNoScriptLayer for the player's own objects.
    enum ScriptLayerKind : int32_t { kNoScriptLayer = 0, kActionScript2Layer = 2, kActionScript3Layer = 3 };
    virtual ScriptLayerKind ScriptLayer() const { return kNoScriptLayer; }
    // The data in the form both script layers read: each member's value as a value of the
    // older format (AMF0) by itself. False when the data cannot be read now.
    using MemberValues = std::map<std::string, std::vector<uint8_t>>;
    virtual bool ReadMemberValues(MemberValues* out) { (void)out; return false; }
    // One member from that form; false when this layer has no form for the value.
    virtual bool StoreMemberValue(const std::string& name, const std::vector<uint8_t>& value) {
        (void)name;
        (void)value;
        return false;
    }
    virtual void RemoveMember(const std::string& name) { (void)name; }

    // Scripts of both languages may open one stored object: each gets an object of its own
    // layer, and these are views of one record. `live` is the view already open; this one's
    // data becomes what that one holds. Before any view writes, and once a frame, what any
    // changed since the views last met goes into all of them (the writer's own changes win),
    // so no view's write drops what another stored.
    void JoinRecord(SharedObjectCore* live);
    void SyncRecord();
    // This view goes: the others stay views of the record.
    void LeaveRecord();

    // Takes the paths, name and flags of a new object.
    void Attach(const SharedObjectPaths& paths, const std::string& name, uint16_t flags, bool systemContext,
                const StorageRequester& requester);
    // Reads the stored file once, at creation; with kLoaded the caller decodes the contents'
    // properties and then calls FinishLoad.
    SharedObjectLoad Load(SolContents* contents);
    // After loading: a file found only at the older place is written at the new one and removed
    // from the old; the image of the data as loaded is kept, so that only changes are written.
    void FinishLoad(SharedObjectLoad result);

    // The file image: the whole file's bytes, and whether no property was written.
    std::vector<uint8_t> Serialize(bool* empty);
    // Writes when the data changed (or when `minimumBytes` asks for room): kFlushDone,
    // kFlushFailed, or kFlushPending while the storage request waits for an answer.
    int32_t Flush(bool allowPrompt, bool skipLimit, int32_t minimumBytes);
    bool WriteFile(const std::vector<uint8_t>& bytes, bool empty);
    // Flushes an object stored in a local file (nothing while the player goes away for good),
    // then releases a remote object.
    void Close(bool allowPrompt);

    // Remote objects.
    bool IsRemote() const { return !(flags_ & kSharedObjectLocal); }
    // The object's URI and the connection's name the same path; otherwise the object tells its
    // script "SharedObject.UriMismatch" and answers false.
    bool MatchesConnectionUri(const std::string& connectionUri);
    // Ties the object to the connection and sends "use" under the name, with "?" and the
    // parameters when given; the object then waits for the server's "use success".
    void ConnectRemote(NetConnection* connection, const std::string* parameters);
    NetConnection* Connection() const { return connection_; }
    // Sends the pending changes: at most once per send interval unless `force`, and never
    // while the last batch waits for its answer.
    void SendChanges(bool force);
    // The handler call of send(): the encoded name and arguments as event 6.
    bool SendHandlerMessage(std::vector<uint8_t> encodedCall);
    // setFps: a negative rate the default interval, 0 none (nothing sent by the frame service),
    // another rate 1000 / rate milliseconds; then the changes go at once.
    void SetSendRate(double rate);
    // The remote part of Close: what changed goes, then "release", then the connection.
    void Release();
    // The collector takes the object with what it holds: only "release" can still go, from
    // what the object itself keeps.
    void ReleaseWithoutData();
    void DetachFromConnection();
    void ConnectionClosing() override { DetachFromConnection(); }
    void MarkRemoteDirty() { remoteDirty_ = true; }
    // An answer from the server ends the wait before the next batch.
    void EndAwaitingAck() { awaitingAck_ = false; }
    bool AwaitingAck() const { return awaitingAck_; }
    bool WaitingForUse() const { return waitingForUse_; }
    void UseSucceeded() { waitingForUse_ = false; awaitingAck_ = false; }
    bool RemoteDirty() const { return remoteDirty_; }
    // The interval the frame service keeps between sends, ms (infinite: none).
    double sendInterval = 1000.0 / 12;
    double defaultSendInterval = 1000.0 / 12;
    std::string remoteUri;
    uint32_t version = 0;
    // The data must be written at the next flush, whatever it holds.
    void MarkDirty() { dirty_ = true; }
    // The image kept is dropped, as after clear: the next flush writes what the data holds.
    void ForgetImage() { image_.clear(); }

    // Still in its player's list (a collected object leaves it once closed).
    bool Listed() const { return list_ != nullptr; }
    const std::string& Identity() const { return paths_.identity; }
    const std::string& Name() const { return name_; }
    const SharedObjectPaths& Paths() const { return paths_; }
    const StorageRequester& Requester() const { return requester_; }
    uint16_t Flags() const { return flags_; }
    int32_t Id() const { return id_; }
    bool Dirty() const { return dirty_; }
    bool InCallback() const { return inCallback_; }
    void SetInCallback(bool on) { inCallback_ = on; }
    bool closePending = false;
    uint32_t headerWord = 0;
    // The stored file holds members this object could not read, nor keep to write back:
    // writing would lose them, so flushes fail and the file stays as it is (clear still
    // removes it, as asked).
    bool keepStoredFile = false;

private:
    friend class SharedObjectList;
    friend struct SharedObjectRecord;
    SharedObjectList* list_;
    std::shared_ptr<SharedObjectRecord> record_;
    SharedObjectPaths paths_;
    StorageRequester requester_;
    std::string name_;
    std::vector<uint8_t> image_;
    bool imageKnown_ = false;
    bool migrating_ = false;
    bool systemContext_ = false;
    bool dirty_ = false;
    bool inCallback_ = false;
    // Closed with its script layer: no service pass or storage answer reaches it again.
    bool closed_ = false;
    // Remote state.
    bool Send(SharedObjectMessage& message);
    NetConnection* connection_ = nullptr;
    double lastSendTime_ = 0;
    bool awaitingAck_ = false;
    bool waitingForUse_ = true;
    bool remoteDirty_ = false;
    uint16_t flags_ = 0;
    int32_t id_ = 0;
};

// The live shared objects of one player, newest first, the storage roots, and the storage
// requests waiting for the user's answer.
class SharedObjectList {
public:
    explicit SharedObjectList(std::string storageFolder);
    ~SharedObjectList();

    StorageRoots& Roots() { return roots_; }
    // The limit a requester's objects have; the administrator's step by default, with the
    // default kilobytes of a domain the user set nothing for.
    std::function<int32_t(const StorageRequester&)> storageLimit;
    int32_t administratorStep = 0;
    int32_t LimitFor(const StorageRequester& requester) const;

    // Objects of one script layer (the list holds both layers' and the settings store's).
    using Accept = std::function<bool(const SharedObjectCore*)>;
    // The live object of that identity and secure flag, or null; with `accept`, the newest
    // such object it accepts.
    SharedObjectCore* Find(const std::string& identity, bool secure, const Accept& accept = {}) const;
    // The live remote object of that identity and URI (both compared without ASCII case) whose
    // server persistence and secure flag match.
    SharedObjectCore* FindRemote(const std::string& identity, const std::string& uri, bool persistent,
                                 bool secure, const Accept& accept = {}) const;
    // A shared-object message arrived on `connection`, whose script object runs as `who`
    // with the URI `uri`: it goes to the object it names when that object is connected
    // through this connection; anything else is dropped. `amf3Peer`: the connection's script
    // layer reads the newer value format.
    void DispatchMessage(const RtmpMessage& message, NetConnection* connection, const StorageRequester& who,
                         const std::string& uri, bool amf3Peer);
    const std::vector<SharedObjectCore*>& Objects() const { return objects_; }

    // A flush needs more room than the limit leaves: the request waits for the user's answer.
    // Without a settings dialog to ask, the answer is the limit as it stands when the next
    // service pass looks at it.
    void RequestStorage(int32_t id, int32_t bytes);
    // Asks the user, at the service pass, whether the requester may store `bytes` for the
    // object `id`; true when the question was taken: its answer (now or later) raises the
    // requester's limit where it allows and then answers the request through AnswerFlushPrompt.
    // Not asked where the limit already holds them, where the domain may store nothing, or
    // where the administrator's limit is smaller than the request.
    std::function<bool(const StorageRequester& requester, int32_t bytes, int32_t id)> askStorage;
    // The answer to a storage request: the object flushes when the limit allows the bytes now,
    // and hears "SharedObject.Flush.Success" or "SharedObject.Flush.Failed". Nothing once the
    // list is closing.
    void AnswerFlushPrompt(int32_t id, int32_t bytes);
    // True while the requester's limit holds `bytes` or it may store nothing at all: a question
    // about them has nothing left to ask.
    bool StorageSettled(const StorageRequester& requester, int32_t bytes) const;
    // Lives as long as the list: answers that come later check it first.
    std::weak_ptr<void> Alive() const { return alive_; }
    // Once per frame: objects whose script objects were collected are closed and leave the
    // list, storage requests are answered and closes asked for inside a callback are carried
    // out. At reset (`reset`) every object stored in a local file flushes first.
    void Service(bool reset, bool allowPrompt);
    // Objects whose script objects the collector took: what they still had to send goes, a
    // remote one tells its server "release", and they leave the list (a later lookup of the
    // name makes a new object).
    void ReleaseUnreachable();
    // The player goes: every object writes what changed, without asking. With `accept`, one
    // script layer goes: its objects write and leave their records; the rest stay open.
    void CloseAll(const Accept& accept = {});

    // deleteAll: the domain's stored objects are deleted and open ones write again at their next
    // flush; the answer is the domain's usage left. getDiskUsage: the domain's usage.
    int32_t DeleteAll(const StorageRequester* requester, const std::string& url);
    int32_t DiskUsage(const StorageRequester* requester, const std::string& url);

private:
    friend class SharedObjectCore;
    bool AskForStorage(int32_t id, int32_t bytes);
    // Ids are unique within the list.
    SharedObjectCore* FindById(int32_t id) const;
    StorageRoots roots_;
    std::vector<SharedObjectCore*> objects_;
    std::deque<std::pair<int32_t, int32_t>> storageRequests_;
    int32_t nextId_ = 0;
    bool closing_ = false;
    std::shared_ptr<void> alive_ = std::make_shared<int>(0);
};
