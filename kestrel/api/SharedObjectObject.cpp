/*
 * Gives scripts local and remote shared objects: it opens new ones or finds those already open,
 * turns their data into AMF bytes for files and servers, and applies the events a server sends.
 * Each script object is paired with a native core that is entered in a list shared by the player,
 * and the list calls back into the core when it wants bytes or delivers messages. Changes to
 * remote data are found by comparing encoded values: Refresh records them, WriteChanges emits
 * them, and OnRemoteMessage settles or overrides them and raises the sync event. The settings and
 * the store hang off the PlayerAvmCore and are made on first use. SetSharedObjectStorage can
 * choose the folder just until the store exists, and CloseSharedObjects closes and frees the cores
 * before it drops the store.
 */
#include "kestrel/api/SharedObjectObject.h"

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "gc/GC.h"
#include "gc/GCRoot.h"
#include "gc/RCObject.h"
#include "kestrel/api/AmfBytes.h"
#include "kestrel/api/AmfValueAtoms.h"
#include "kestrel/api/NetConnectionObject.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerErrorIds.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/api/RequireNetworking.h"
#include "kestrel/net/rtmp/AMFByteStream.h"
#include "kestrel/net/rtmp/AMFValueReader.h"
#include "kestrel/api/DisplayNodeHost.h"
#include "kestrel/net/storage/SharedObjectCore.h"
#include "kestrel/net/storage/SharedObjectHome.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/net/security/SecurityContext.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/AmfFormat.h"
#include "vm/builtins/ObjectInput.h"
#include "vm/builtins/ObjectOutput.h"
#include "vm/builtins/String.h"
#include "vm/core/CatchException.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/ObjectKinds.h"
#include "vm/core/Toplevel.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/OperationHelpers.h"

using namespace corvex;

namespace kestrel_api {

namespace {

// Shared objects of this layer store their properties in AMF3.
constexpr uint32_t kSharedObjectEncoding = 3;

// The machine's shared objects: the local ones kept alive until it goes; remote ones live as
// long as scripts hold them, and the data of one that was collected stays until the list has
// sent what changed.
struct As3SharedObjectStore : public GCRoot {
    // The list is a reference into the home, so home must stay declared before list: members are
    // initialised in declaration order, and the shared pointer is what keeps the list alive.
    As3SharedObjectStore(GC* gc, std::shared_ptr<SharedObjectHome> h)
        : GCRoot(gc, GCRoot::ExactTag()), home(std::move(h)), list(home->List()) {}
    ~As3SharedObjectStore() override {
        // Gives back the count NewSharedObject took for each local object. This may run the
        // destructors of those objects, so CloseSharedObjects cuts their link to the native side
        // before it resets the store.
        for (SharedObjectObject* o : live) gcRelease(o);
    }
    bool gcTrace(GC* gc, size_t) override;
    std::vector<SharedObjectObject*> live;
    // The player's list, which its ActionScript 1 and 2 shares where the player gives both
    // the same home.
    std::shared_ptr<SharedObjectHome> home;
    SharedObjectList& list;
};

// What a PlayerAvmCore keeps for shared objects. The home and the movie's address can be set
// before any object is opened; the store follows with the first call that needs it.
struct As3SharedObjectSettings {
    std::shared_ptr<SharedObjectHome> home;
    std::string movieUrl;
    std::unique_ptr<As3SharedObjectStore> store;
};

// The filter for lookups in the list, which may also hold cores of the other script layer under
// the same identity. Without it a lookup could return a core that has no SharedObjectObject.
bool OfThisLayer(const SharedObjectCore* o) { return o->ScriptLayer() == SharedObjectCore::kActionScript3Layer; }

// Makes the settings when they are missing. Code that must not create them, such as
// DispatchSharedObjectMessage, tests core->sharedObjects before it calls this.
As3SharedObjectSettings& SettingsOf(PlayerAvmCore* core) {
    if (!core->sharedObjects) core->sharedObjects = std::make_shared<As3SharedObjectSettings>();
    return *static_cast<As3SharedObjectSettings*>(core->sharedObjects.get());
}

// The first call fixes the home for as long as the store lives. A home set by
// SetSharedObjectStorage comes first, then the one of the node host, and failing both a new one
// that belongs to this core alone.
As3SharedObjectStore& StoreOf(PlayerAvmCore* core) {
    As3SharedObjectSettings& s = SettingsOf(core);
    if (!s.store) {
        if (!s.home) {
            DisplayNodeHost* host = core->nodeHost();
            s.home = host && host->sharedObjects ? host->sharedObjects : std::make_shared<SharedObjectHome>();
        }
        s.store = std::make_unique<As3SharedObjectStore>(core->getGC(), s.home);
    }
    return *s.store;
}

}  // namespace

// The native side of one kestrel.net.SharedObject.
class As3SharedObjectCore : public SharedObjectCore {
public:
    // The toplevel is taken from the script object now and kept apart from it, because the data of
    // a collected remote object is still encoded after m_object has become null.
    As3SharedObjectCore(SharedObjectList& list, PlayerAvmCore* core, SharedObjectObject* object)
        : SharedObjectCore(list), m_core(core), m_object(object), m_top(object->toplevel()) {}
    ~As3SharedObjectCore() override {
        // Kept data was counted by ObjectGoing and is released here. While the whole heap is being
        // destroyed the count no longer matters and the object may already be gone, so it is left
        // alone.
        if (m_keptData && !GC::getGC(m_keptData)->isDestroying()) gcRelease(m_keptData);
    }

    SharedObjectObject* Object() const { return m_object; }
    // The data of the living script object, or what was kept from a collected one. Null means
    // there is nothing to read or write, and the methods that start from here return early on it.
    ScriptObject* Data() const { return m_object ? m_object->data() : m_keptData; }
    ScriptObject* KeptData() const { return m_keptData; }
    // The script object is collected. A remote object still listed whose data lives on (a
    // reap, or a sweep that keeps the data) waits for the list's next pass, which sends what
    // changed and "release" and then frees it; otherwise only "release" goes, and the native
    // side goes with the object.
    void ObjectGoing(ScriptObject* data) {
        GC* gc = GC::getGC(m_object);
        // During a sweep, unmarked data is about to be freed by that same sweep and cannot be
        // kept. Outside a sweep the dying object's own reference still counts the data, so a
        // non-null pointer is good.
        const bool dataLives = data && !gc->isDestroying() && !(gc->isSweeping() && !GC::isMarked(data));
        if (IsRemote() && Listed() && dataLives) {
            // From here on Data() answers with m_keptData, so WriteChanges can still encode the
            // last changes, while SendStatus and OnRemoteMessage see the null object and do
            // nothing.
            m_object = nullptr;
            m_keptData = data;
            gcRetain(data);
            return;
        }
        // The object is freed on the next line, so nothing may touch a member after this pair. The
        // destructor of the script object, which called in, clears its own pointer afterwards.
        ReleaseWithoutData();
        delete this;
    }
    bool ScriptObjectGone() const override { return !m_object; }
    // Ends the core, so whoever calls this must not use the pointer again.
    void LeftList() override { delete this; }

    uint32_t PropertyWord() const override { return kSharedObjectEncoding; }
    ScriptLayerKind ScriptLayer() const override { return kActionScript3Layer; }

    // The other layer's view reads the older format: each value alone in AMF0, as the
    // server's change events carry them.
    bool ReadMemberValues(MemberValues* out) override {
        out->clear();
        ScriptObject* data = Data();
        if (!data) return false;
        Exception* e = catchException(m_core, [&] {
            // Walks the dynamic properties by index; 0 both starts the walk and ends it. Functions
            // are skipped, as in WriteProperties and Refresh, so a member holding one does not
            // reach a file, a server or the other layer.
            for (int32_t i = data->nextNameIndex(0); i != 0; i = data->nextNameIndex(i)) {
                const Atom value = data->nextValue(i);
                if (isObjectAtom(value) && isFunction(static_cast<ScriptObject*>(atomPtr(value)))) continue;
                std::vector<uint8_t>& bytes = (*out)[Utf8Text(m_core->string(data->nextName(i)))];
                // A new writer for each member keeps the encodings independent: no value can refer
                // back to an object written for another member, and each can be decoded alone by
                // StoreMemberValue.
                AmfBytesOutput writer(m_top, bytes, 0);
                writer.writeAmf0Value(value);
            }
        });
        return e == nullptr;
    }
    bool StoreMemberValue(const std::string& name, const std::vector<uint8_t>& value) override {
        ScriptObject* data = Data();
        if (!data) return false;
        // The value is decoded in full before the property is set, so damaged bytes leave the old
        // value in place and give false.
        Exception* e = catchException(m_core, [&] {
            AmfBytesInput reader(m_top, value.data(), value.size(), 0);
            const Atom v = reader.readAmf0Value();
            data->setAtomProperty(NameAtom(name), v);
        });
        return e == nullptr;
    }
    void RemoveMember(const std::string& name) override {
        if (ScriptObject* data = Data()) catchException(m_core, [&] { data->deleteAtomProperty(NameAtom(name)); });
    }

    bool WriteProperties(std::vector<uint8_t>* out) override {
        ScriptObject* data = Data();
        if (!data) return false;
        bool wrote = false;
        // One writer serves all the properties, so AMF3 references may run from one property to an
        // earlier one. ReadProperties therefore also uses a single reader, and the order of the
        // properties must be kept.
        AmfBytesOutput writer(m_top, *out, kSharedObjectEncoding);
        for (int32_t i = data->nextNameIndex(0); i != 0; i = data->nextNameIndex(i)) {
            const Atom name = data->nextName(i);
            const Atom value = data->nextValue(i);
            if (isObjectAtom(value) && isFunction(static_cast<ScriptObject*>(atomPtr(value)))) continue;
            writer.writeAmf3String(m_core->string(name));
            writer.writeAmf3Value(value);
            // A zero byte closes each property. ReadProperties consumes it after each value;
            // without that step the next name would be read one byte too early.
            writer.writeU8(0);
            wrote = true;
        }
        // False stands for "no properties written", which is also the answer when the data holds
        // nothing but functions.
        return wrote;
    }

    // Properties read from a file into the data object; false when they were damaged.
    // Files of the other script layer (encoding 0) are read in AMF0.
    bool ReadProperties(const std::vector<uint8_t>& bytes, uint32_t encoding) {
        // Goes straight to m_object, so it may be called only while the script object lives, as
        // LoadStoredProperties does right after making it.
        ScriptObject* data = m_object->data();
        // What the file holds becomes objects of the shared object's world.
        AmfBytesInput reader(m_object->toplevel(), bytes.data(), bytes.size(), kSharedObjectEncoding);
        const bool amf0 = encoding == 0;
        // The other layer writes its data object as the first of its references.
        if (amf0) reader.addAmf0Object(data->toAtom());
        Exception* e = catchException(m_core, [&] {
            // Properties are set as they are read, so a failure in the middle leaves the earlier
            // ones on the data. The caller must replace the data object when this gives false.
            while (reader.available() > 0) {
                String* name = amf0 ? reader.readUTF() : reader.readAmf3String();
                const Atom value = amf0 ? reader.readAmf0Value() : reader.readAmf3Value();
                reader.readU8();
                data->setAtomProperty(m_core->internString(name)->toAtom(), value);
            }
        });
        return e == nullptr;
    }

    void SendStatus(const char* code, const char* level) override {
        PlayerAvmCore* core = m_core;
        SharedObjectObject* target = m_object;
        // A core that outlives its script object has nobody to tell, so the status is dropped.
        if (!target) return;
        core->callIntoScript([&] {
            ScriptObject* info = target->toplevel()->objectClass()->constructObject();
            info->setAtomProperty(core->internConstantStringLatin1("code")->toAtom(),
                                  core->newStringUTF8(code)->toAtom());
            info->setAtomProperty(core->internConstantStringLatin1("level")->toAtom(),
                                  core->newStringUTF8(level)->toAtom());
            String* type = core->internConstantStringLatin1("netStatus");
            // An error nobody here takes is the connection's to report.
            NetConnectionObject* connection = target->connectionObject();
            // All four conditions are needed for the detour: a connection object, a live
            // connection, the level "error" and no netStatus listener on the shared object. A
            // "status" level event goes to the shared object even when nobody listens there.
            if (connection && Connection() && SameTextIgnoringCase(level, "error") && !target->hasListenersOfInterned(type))
                connection->DispatchNetStatusEvent("netStatus", false, false, info);
            else
                target->DispatchNetStatusEvent("netStatus", false, false, info);
        });
    }

    // Remote objects. The data cannot report its own changes: each member's encoded value is
    // kept as last in step with the server, and a member whose value now encodes otherwise (or
    // that went) counts as changed.
    uint32_t ObjectEncoding() const override { return m_encoding; }
    void SetEncoding(uint32_t encoding) { m_encoding = encoding; }
    void Refresh();
    // What the server was last told of each member: nothing, as after clear.
    void ForgetMembers() { m_members.clear(); }
    // Forces a member out even though its bytes are the same. A name without a record gets one; if
    // the data has no such property either, the next Refresh marks it gone and a removal is sent.
    void MarkMemberChanged(const std::string& name) {
        Member& m = m_members[name];
        // Keeps the "sent" bit and adds the "changed" bit: 0 becomes 1, and 2 becomes 3, so a
        // change made while a request is unanswered is not lost.
        m.state = uint8_t((m.state & 2) | 1);
        MarkRemoteDirty();
    }
    bool WriteChanges(std::vector<uint8_t>* events) override;
    void ResendUnanswered() override {
        // States 2 and 3 both fall back to 1. The earlier request counts as not received, and one
        // new request with the current image covers both the old change and any later one.
        for (auto& [name, m] : m_members)
            if (m.state & 2) m.state = 1;
    }
    void OnRemoteMessage(const SharedObjectMessage& message, bool complete) override;
    // The value as the server's events carry it: AMF0, or the switch to AMF3 for the newer format.
    std::vector<uint8_t> Encode(Atom value) {
        std::vector<uint8_t> out;
        AmfBytesOutput writer(m_top, out, m_encoding >= 3 ? 3 : 0);
        if (m_encoding >= 3) {
            writer.writeU8(kAmf0SwitchToAmf3);
            writer.writeAmf3Value(value);
        } else {
            writer.writeAmf0Value(value);
        }
        return out;
    }

    // The data in a form that changes are seen against; a damaged value ends the writing.
    bool SafeSerialize(std::vector<uint8_t>* image) {
        // Serialize also reports whether there was anything to write; that answer is not needed
        // here, just whether the writing got through without an exception.
        bool empty = false;
        Exception* e = catchException(m_core, [&] { *image = Serialize(&empty); });
        return e == nullptr;
    }

private:
    // What is known of one member of a remote object. A record outlives its property: after a
    // deletion it stays until the server confirms, so that the removal can be sent and matched to
    // its answer.
    struct Member {
        std::vector<uint8_t> image;
        // Bit 1 says a local change waits to be sent, bit 2 that a request is out and unanswered.
        // So 0 is in step, 1 is to be sent, 2 is sent, and 3 is sent but changed again since.
        uint8_t state = 0;
        // Deleted here: sent as a removal, forgotten once the server confirms it.
        bool gone = false;
        // The property exists but holds null or undefined. It is sent as a removal like a deleted
        // one, yet its record stays after the confirmation; were it erased, the next Refresh would
        // take the null for a new value and send the removal again.
        bool cleared = false;
    };
    Atom NameAtom(const std::string& name) {
        return m_core->internStringUTF8(name.data(), int32_t(name.size()))->toAtom();
    }
    ScriptObject* Info(ArrayObject* list, const std::string& name, const char* code);

    PlayerAvmCore* m_core;
    // Null once the script object was collected while the core still had changes to deliver;
    // m_keptData is set in that case.
    SharedObjectObject* m_object;
    Toplevel* m_top;
    // The data of a collected remote object, held (counted and traced by the store) until the
    // list has closed it.
    ScriptObject* m_keptData = nullptr;
    // The encoding of the values sent to the server, taken from the connection at connect. Files
    // do not depend on it: WriteProperties uses the fixed constant.
    uint32_t m_encoding = kSharedObjectEncoding;
    std::map<std::string, Member> m_members;
};

// Brings the records in line with the data in two passes: the first finds new and altered members,
// the second those that vanished. Calling it again without a change in the data does nothing, so
// it can run each frame and again before writing.
void As3SharedObjectCore::Refresh() {
    ScriptObject* data = Data();
    if (!data) return;
    std::set<std::string> present;
    Exception* e = catchException(m_core, [&] {
        for (int32_t i = data->nextNameIndex(0); i != 0; i = data->nextNameIndex(i)) {
            const Atom value = data->nextValue(i);
            if (isObjectAtom(value) && isFunction(static_cast<ScriptObject*>(atomPtr(value)))) continue;
            const std::string name = Utf8Text(m_core->string(data->nextName(i)));
            // Noted before the comparison, so unchanged members count as present too. A member
            // overwritten with a function is not noted and so turns into a removal.
            present.insert(name);
            std::vector<uint8_t> image = Encode(value);
            auto it = m_members.find(name);
            // The gone test matters for a member that was deleted and then set to its former
            // value: the bytes match, but a removal is on record and must be replaced by a change.
            if (it != m_members.end() && !it->second.gone && it->second.image == image) continue;
            Member& m = m_members[name];
            m.image = std::move(image);
            m.gone = false;
            m.cleared = isNullOrUndefined(value);
            // For example, a member set to 5 and sent is in state 2; set to 6 before the answer it
            // becomes 3, and the success for 5 will take it back to 1 so that 6 goes out.
            m.state = uint8_t((m.state & 2) | 1);
            MarkRemoteDirty();
        }
    });
    // After a failed walk the set of present names is incomplete. Going on would mark each member
    // that was not reached as deleted and remove it from the server.
    if (e) return;
    for (auto& [name, m] : m_members) {
        // A record already marked gone is passed over, so one deletion is not announced again at
        // each Refresh.
        if (m.gone || present.count(name)) continue;
        m.gone = true;
        m.state = uint8_t((m.state & 2) | 1);
        MarkRemoteDirty();
    }
}

bool As3SharedObjectCore::WriteChanges(std::vector<uint8_t>* events) {
    // Picks up what scripts changed since the last pass, and is the way the data of a collected
    // object gets its last look.
    Refresh();
    bool wrote = false;
    for (auto& [name, m] : m_members) {
        // Sends just state 1. A member in state 2 or 3 waits for the answer to its earlier
        // request, so each member has at most one request under way and an answer can be matched
        // by name alone.
        if ((m.state & 3) != 1) continue;
        m.state = 2;
        const bool removal = m.gone || m.cleared;
        AMFByteStream out;
        out.BeginTag(removal ? kSoRequestRemove : kSoRequestChange);
        out.WriteUTF(name);
        // A removal carries the name alone; a change carries the name followed by the image
        // Refresh stored, without encoding the value again.
        if (!removal) out.WriteBytes(m.image.data(), m.image.size());
        out.EndTag();
        const std::vector<uint8_t> bytes = out.Release();
        events->insert(events->end(), bytes.begin(), bytes.end());
        wrote = true;
    }
    return wrote;
}

ScriptObject* As3SharedObjectCore::Info(ArrayObject* list, const std::string& name, const char* code) {
    ScriptObject* info = m_top->objectClass()->constructObject();
    info->setAtomProperty(m_core->internConstantStringLatin1("code")->toAtom(), m_core->newStringUTF8(code)->toAtom());
    // The name is left out for events about the whole object: the "clear" entry passes an empty
    // one.
    if (!name.empty()) info->setAtomProperty(m_core->internConstantStringLatin1("name")->toAtom(), NameAtom(name));
    const Atom a = info->toAtom();
    list->push(&a, 1);
    return info;
}

void As3SharedObjectCore::OnRemoteMessage(const SharedObjectMessage& message, bool complete) {
    // A core kept for its last changes takes no more events, as there is no script object to
    // update or notify.
    if (!m_object) return;
    // The script object (and with it this) stays while its handlers run, whatever they let go.
    struct Held {
        // A handler may drop the last reference to the shared object. Its destructor would then
        // delete this core in the middle of the loop, so a count is held until the method is left.
        explicit Held(SharedObjectObject* o) : object(o) { gcRetain(o); }
        ~Held() { gcRelease(object); }
        SharedObjectObject* object;
    } held(m_object);
    ScriptObject* data = m_object->data();
    if (!data) return;
    Toplevel* top = m_object->toplevel();
    auto* arrays = static_cast<ArrayClass*>(top->builtinClass(Toplevel::kArrayClass));
    ArrayObject* list = arrays->newArray(0);
    bool sync = false;
    for (const SharedObjectMessage::Event& e : message.events) {
        // Until the server has accepted the use of the object, its other events are skipped rather
        // than applied to data that is not yet shared.
        if (WaitingForUse() && e.type != kSoUseSuccess) continue;
        AMFByteStream in(e.data.data(), e.data.size());
        switch (e.type) {
            case kSoChange: {
                const std::string name = in.ReadUTF();
                // Leaves the switch, not the loop: an event with an unreadable or empty name is
                // dropped and the following events are still handled.
                if (in.Failed() || name.empty()) break;
                Atom value = undefinedAtom;
                AmfBytesInput reader(top, e.data.data() + in.Position(), e.data.size() - in.Position(), 0);
                if (catchException(m_core, [&] { value = reader.readAmf0Value(); })) break;
                // Fetched again because an earlier event may have replaced the data object, as the
                // clear event does; the pointer from before the loop would then lead to the old
                // one.
                data = m_object->data();
                auto it = m_members.find(name);
                const Atom key = NameAtom(name);
                if (it != m_members.end() && !it->second.gone) {
                    // Any unsettled local change means the server's value wins over the script's,
                    // which is reported as "reject". If the script's 5 is on record and the server
                    // sends 7, the entry has oldValue 5, the data becomes 7 and the state returns
                    // to 0.
                    ScriptObject* info = Info(list, name, it->second.state ? "reject" : "change");
                    // Must come before the new value is stored below, or oldValue would show the
                    // new one.
                    info->setAtomProperty(m_core->internConstantStringLatin1("oldValue")->toAtom(),
                                          data->getAtomProperty(key));
                    if (it->second.state & 2) EndAwaitingAck();
                } else {
                    Info(list, name, "change");
                }
                data->setAtomProperty(key, value);
                Member& m = m_members[name];
                // Records the received value as the one in step. Without this the next Refresh
                // would take it for a local change and send it back to the server.
                m.image = Encode(value);
                m.state = 0;
                m.gone = false;
                m.cleared = isNullOrUndefined(value);
                MarkDirty();
                break;
            }
            case kSoSuccess:
                // One event can confirm several members, so names are read until its bytes run
                // out. Names without a record are passed over.
                while (!in.AtEnd()) {
                    const std::string name = in.ReadUTF();
                    if (in.Failed()) break;
                    auto it = m_members.find(name);
                    if (it == m_members.end()) continue;
                    // Confirmed and not changed since: a deleted member loses its record, another
                    // one returns to 0. The state 3 below gets no "success" entry, because a newer
                    // value still has to be sent.
                    if (it->second.state == 2) {
                        Info(list, name, "success");
                        if (it->second.gone)
                            m_members.erase(it);
                        else
                            it->second.state = 0;
                    } else if (it->second.state == 3) {
                        it->second.state = 1;
                        MarkRemoteDirty();
                    }
                }
                EndAwaitingAck();
                MarkDirty();
                sync = true;
                break;
            case kSoSendMessage: {
                AMFByteStream values(e.data.data(), e.data.size());
                std::vector<AMFValue> call;
                AMFValueReader(values).ReadAllAmf0(&call);
                // The first value names the handler and must be a string; the rest become its
                // arguments. For "move", 3, 4 the handler move is called with 3 and 4.
                if (call.empty() || !call[0].IsString()) break;
                const std::string handler = call[0].text;
                call.erase(call.begin());
                const bool was = InCallback();
                // While this is set, close only notes the wish in closePending instead of tearing
                // down the connection under the running loop. The former value is put back so that
                // nested calls keep the flag.
                SetInCallback(true);
                // Handlers are looked up on the client object when the script has set one, else on
                // the shared object itself.
                NetConnectionObject::CallClient(m_object->client() ? m_object->client() : m_object, handler, call);
                SetInCallback(was);
                break;
            }
            case kSoStatus: {
                const std::string code = in.ReadUTF();
                const std::string level = in.ReadUTF();
                EndAwaitingAck();
                if (!in.Failed()) SendStatus(code.c_str(), level.c_str());
                break;
            }
            case kSoClear:
                // A new object replaces the old one instead of emptying it, so a script still
                // holding the former data keeps its contents but no longer changes the shared
                // object.
                m_object->setData(top->objectClass()->constructObject());
                // The records go together with the data; left behind, they would make the next
                // Refresh send a removal for each former member.
                m_members.clear();
                Info(list, "", "clear");
                MarkDirty();
                EndAwaitingAck();
                sync = true;
                break;
            case kSoRemove: {
                const std::string name = in.ReadUTF();
                if (in.Failed()) break;
                auto it = m_members.find(name);
                if (it == m_members.end()) break;
                // Read before the erase on the next line, which makes the iterator invalid.
                if (it->second.state & 2) EndAwaitingAck();
                m_members.erase(it);
                m_object->data()->deleteAtomProperty(NameAtom(name));
                Info(list, name, "delete");
                MarkDirty();
                break;
            }
            case kSoUseSuccess:
                UseSucceeded();
                sync = true;
                break;
            default:
                break;
        }
    }
    if (!complete) return;
    // Success, clear and use events raise sync even with an empty list, which is how a script
    // learns that a new remote object is ready. Messages and status events alone do not raise it.
    if (sync || list->getLength() > 0) {
        const bool was = InCallback();
        SetInCallback(true);
        m_object->DispatchSyncEvent("sync", false, false, list);
        SetInCallback(was);
        // Handlers may have changed the data, so an object with a local copy is marked for writing
        // once more after they ran.
        if (Flags() & kSharedObjectInLocalFile) MarkDirty();
    }
}

// Like the other two reference setters, stores through the barrier that keeps the reference counts
// right and tells the collector of the new pointer. A plain assignment would leave the target
// uncounted.
void SharedObjectObject::setClient(ScriptObject* client) { GC::writeBarrierRC(&m_client, client); }

void SharedObjectObject::setConnectionObject(NetConnectionObject* connection) {
    GC::writeBarrierRC(&m_connection, connection);
}

SharedObjectObject::~SharedObjectObject() {
    // Hands over the data pointer while it is still set. The core either deletes itself or stays
    // behind with the data, so in both cases this object must forget it.
    if (m_storage) m_storage->ObjectGoing(m_data);
    m_storage = nullptr;
}

// Marks the local objects, which scripts may no longer refer to, and the data kept from collected
// remote objects, which has no other owner to trace it.
bool As3SharedObjectStore::gcTrace(GC* gc, size_t) {
    for (SharedObjectObject* o : live) gc->markItem(o);
    // The list also holds the settings store's own objects.
    for (SharedObjectCore* each : list.Objects())
        if (auto* storage = dynamic_cast<As3SharedObjectCore*>(each); storage && storage->KeptData())
            gc->markItem(storage->KeptData());
    return false;
}

void SharedObjectObject::setData(ScriptObject* data) { GC::writeBarrierRC(&m_data, data); }

bool SharedObjectObject::gcTrace(GC* gc, size_t cursor) {
    // The object's own references are marked on the first call alone; later calls with a higher
    // cursor belong to the base class.
    if (cursor == 0 && m_data) gc->markItem(m_data);
    if (cursor == 0 && m_client) gc->markItem(m_client);
    if (cursor == 0 && m_connection) gc->markItem(m_connection);
    return EventDispatcherObject::gcTrace(gc, cursor);
}

namespace {

// Describes the movie that asks for storage: its address, version and sandbox. Without a root
// movie, or when that has no address, the address given to SetSharedObjectStorage is used; without
// either nothing can be opened. Version 10 and sandbox -1 stand in where the movie gives none.
bool As3Requester(PlayerAvmCore* core, StorageRequester* out)
{
    std::string url;
    int32_t version = 10;
    int32_t sandbox = -1;
    if (ScriptPlayer* movie = core->rootMovie()) {
        url = movie->url;
        if (movie->version > 0) version = movie->version;
        if (movie->AssignSecurityContext() && movie->securityContext) sandbox = movie->securityContext->GetSandboxType();
    }
    if (url.empty()) url = SettingsOf(core).movieUrl;
    if (url.empty()) return false;
    *out = MovieStorageRequester(url, version, sandbox);
    return true;
}

// Throws when the native side is missing, as after CloseSharedObjects, so the script methods below
// can use the result without a test of their own.
As3SharedObjectCore* StorageOf(MethodEnv* env, SharedObjectObject* self) {
    if (!self || !self->storage()) CallerTop(env)->throwError(PlayerErrorId::kSharedObjectCreate);
    return self->storage();
}

// A data object of the shared object's world.
ScriptObject* NewSharedData(ScriptObject* owner) { return owner->toplevel()->objectClass()->constructObject(); }

// The flag chooses between deleting and measuring the storage of an address. An empty address, an
// unknown requester or a domain that is not the requester's own gives 0 instead of an error.
int32_t UsageOf(MethodEnv* env, String* urlText, bool deleteFirst) {
    PlayerAvmCore* core = Core(env);
    const std::string url = Utf8Text(urlText);
    StorageRequester who;
    if (url.empty() || !As3Requester(core, &who) || !IsOwnStorageDomain(who, url)) return 0;
    SharedObjectList& list = StoreOf(core).list;
    return deleteFirst ? list.DeleteAll(nullptr, url) : list.DiskUsage(nullptr, url);
}

}  // namespace

namespace {

// A new shared object with its native side; a local one is kept until the machine goes.
SharedObjectObject* NewSharedObject(SharedObjectClass* self, PlayerAvmCore* core, As3SharedObjectStore& store,
                                    const SharedObjectPaths& paths, const std::string& name, uint16_t flags,
                                    const StorageRequester& who) {
    auto* made = static_cast<SharedObjectObject*>(self->constructObject());
    // The script object gets its data and its core before Attach, so the core has both when it
    // joins the stored record.
    made->setData(NewSharedData(made));
    auto* storage = new As3SharedObjectCore(store.list, core, made);
    made->setStorage(storage);
    // Only objects with the local flag are held here. Remote ones lack it and so can be collected
    // when scripts let go of them.
    if (flags & kSharedObjectLocal) {
        gcRetain(made);
        store.live.push_back(made);
    }
    storage->Attach(paths, name, flags, false, who);
    return made;
}

// What the object's file holds, read once at its making.
void LoadStoredProperties(SharedObjectObject* made) {
    As3SharedObjectCore* storage = made->storage();
    SolContents contents;
    SharedObjectLoad loaded = storage->Load(&contents);
    // Word 0 is read as AMF0 and 3 as AMF3. Any other, say 1, is not read at all and ends like
    // damaged properties; the new data object also discards what a failed read had already set.
    if (loaded == SharedObjectLoad::kLoaded && ((contents.word != 0 && contents.word != kSharedObjectEncoding) ||
                                                !storage->ReadProperties(contents.properties, contents.word))) {
        // Damaged properties, or an encoding of neither form: the object starts empty, the
        // file stays.
        made->setData(NewSharedData(made));
        loaded = SharedObjectLoad::kDamaged;
    }
    storage->FinishLoad(loaded);
}

// The live or a new shared object, or null when it cannot be made. Everything with a destructor
// ends here, before getLocal raises its error.
SharedObjectObject* OpenSharedObject(MethodEnv* env, SharedObjectClass* self, String* nameText, String* localPathText,
                                     bool secure) {
    PlayerAvmCore* core = Core(env);
    const std::string name = Utf8Text(nameText);
    std::string localPath;
    const std::string* localPathArg = nullptr;
    if (localPathText) {
        localPath = Utf8Text(localPathText);
        localPathArg = &localPath;
    }
    StorageRequester who;
    As3SharedObjectStore& store = StoreOf(core);
    SharedObjectPaths paths;
    // The order counts: As3Requester fills in who, which the test for a secure address then reads.
    bool refused = !nameText || !As3Requester(core, &who) || (secure && !IsSecureStorageUrl(who.url));
    SharedObjectCore* other = nullptr;
    // These paths are used for their identity, to look for an object already open. A failure here
    // refuses nothing; the second call below decides that.
    if (!refused && BuildSharedObjectPaths(store.list.Roots(), &who, std::string(), localPathArg, name, false, secure,
                                           false, false, &paths)) {
        SharedObjectCore* found = store.list.Find(paths.identity, secure, OfThisLayer);
        // Opening the same name and path twice gives the same script object, so all holders see
        // one set of data.
        for (SharedObjectObject* o : store.live)
            if (found && o->storage() == found) return o;
        // The same stored object open in the other language: this one is another view of it.
        other = store.list.Find(paths.identity, secure, [](const SharedObjectCore* o) {
            return o->ScriptLayer() == SharedObjectCore::kActionScript2Layer;
        });
    }
    refused = refused || !BuildSharedObjectPaths(store.list.Roots(), &who, std::string(), localPathArg, name, true,
                                                 secure, true, true, &paths);
    if (refused) return nullptr;
    uint16_t flags = kSharedObjectInLocalFile | kSharedObjectLocal;
    if (secure) flags |= kSharedObjectSecure;
    SharedObjectObject* made = NewSharedObject(self, core, store, paths, name, flags, who);
    if (other) {
        // The data comes from the record of the view already open, which may be newer than the
        // file, so the file is not read.
        made->storage()->JoinRecord(other);
        made->storage()->FinishLoad(SharedObjectLoad::kNothing);
    } else {
        LoadStoredProperties(made);
    }
    return made;
}

}  // namespace

SharedObjectObject* SharedObjectClass::getLocal(MethodEnv* env, SharedObjectClass* self, String* nameText,
                                                String* localPathText, bool secure) {
    RequireNetworking(env, "SharedObject.getLocal");
    SharedObjectObject* made = OpenSharedObject(env, self, nameText, localPathText, secure);
    if (!made) CallerTop(env)->throwError(PlayerErrorId::kSharedObjectCreate);
    return made;
}

int32_t SharedObjectClass::deleteAll(MethodEnv* env, SharedObjectClass*, String* url) {
    return UsageOf(env, url, true);
}

int32_t SharedObjectClass::getDiskUsage(MethodEnv* env, SharedObjectClass*, String* url) {
    return UsageOf(env, url, false);
}

Atom SharedObjectClass::get_data(MethodEnv*, SharedObjectObject* self) {
    return self->data() ? self->data()->toAtom() : nullObjectAtom;
}

String* SharedObjectClass::flush(MethodEnv* env, SharedObjectObject* self, int32_t minDiskSpace) {
    As3SharedObjectCore* storage = StorageOf(env, self);
    // A negative amount of space counts as 0. The script gets "pending" or "flushed"; any other
    // result becomes an error.
    const int32_t result = storage->Flush(true, false, minDiskSpace > 0 ? minDiskSpace : 0);
    if (result == kFlushPending) return env->core()->newStringLatin1("pending");
    if (result != kFlushDone) CallerTop(env)->throwError(PlayerErrorId::kSharedObjectFlush);
    return env->core()->newStringLatin1("flushed");
}

void SharedObjectClass::clear(MethodEnv* env, SharedObjectObject* self) {
    As3SharedObjectCore* storage = StorageOf(env, self);
    // A remote object lets go of its server first, through the script's own close: emptied
    // here, its data is not removed from the server.
    if (storage->IsRemote()) {
        Toplevel* top = self->toplevel();
        Multiname close(env->core()->findPublicNamespace(), env->core()->internConstantStringLatin1("close"));
        Atom argv[1] = {self->toAtom()};
        // Bound by name at run time, so a close overridden in a script subclass runs too.
        callPropertyByBinding(top, self->toAtom(), &close, 0, argv, self->vtable(),
                              getBinding(top, self->traits(), &close));
        // Script code may have run in the call above, so the core is looked up again instead of
        // trusting the earlier pointer.
        storage = StorageOf(env, self);
        // Must precede the new data object: with the old records in place, each missing member
        // would be sent to the server as a removal at the next connection.
        storage->ForgetMembers();
        storage->version = 0;
    }
    self->setData(NewSharedData(self));
    storage->MarkDirty();
    storage->Flush(false, true, 0);
}

void SharedObjectClass::close(MethodEnv* env, SharedObjectObject* self) {
    As3SharedObjectCore* storage = StorageOf(env, self);
    if (storage->InCallback())
        storage->closePending = true;
    else
        storage->Close(true);
}

uint32_t SharedObjectClass::get_size(MethodEnv* env, SharedObjectObject* self) {
    As3SharedObjectCore* storage = StorageOf(env, self);
    bool empty = false;
    const std::vector<uint8_t> image = storage->Serialize(&empty);
    // The size in bytes of the serialised object, worked out anew at each call; an object without
    // properties reports 0 rather than the length of its header.
    return empty ? 0 : uint32_t(image.size());
}

// A fixed 3, also for a remote object whose connection carries AMF0.
uint32_t SharedObjectClass::get_objectEncoding(MethodEnv*, SharedObjectObject*) { return kSharedObjectEncoding; }

namespace {

// The live remote object or a new one, null when it cannot be made.
SharedObjectObject* OpenRemoteSharedObject(MethodEnv* env, SharedObjectClass* self, String* nameText, String* remoteText,
                                           Atom persistence, bool secure) {
    PlayerAvmCore* core = Core(env);
    // Without networking none is made.
    if (CorePlayer* player = core->streamPlayer(); player && player->networkingMode == 2) return nullptr;
    if (!nameText || !remoteText) return nullptr;
    const std::string name = Utf8Text(nameText);
    const std::string uri = StripRtmpQuery(Utf8Text(remoteText));
    // A string persistence is the local copy's path: the object persists on the server and here.
    const bool localCopy = atomKind(persistence) == kStringType && !isNull(persistence);
    // A path such as "/" gives a copy here and on the server, true gives one on the server alone,
    // and false or null gives a temporary object. A null of string type is not a path, hence the
    // extra test above.
    const bool persistent = localCopy || persistence == trueAtom;
    const std::string localPath = localCopy ? Utf8Text(core->string(persistence)) : std::string();
    StorageRequester who;
    As3SharedObjectStore& store = StoreOf(core);
    if (!As3Requester(core, &who) || (secure && !IsSecureStorageUrl(who.url))) return nullptr;
    SharedObjectPaths paths;
    if (BuildSharedObjectPaths(store.list.Roots(), &who, std::string(), nullptr, name, false, secure, false, false,
                               &paths, &uri)) {
        SharedObjectCore* found = store.list.FindRemote(paths.identity, uri, persistent, secure, OfThisLayer);
        if (found) {
            // One whose script object nobody holds any more goes now, and a new one is made.
            core->getGC()->zct.reap(true);
            store.list.ReleaseUnreachable();
            // Looked up once more, as the cleaning may have freed the core that found pointed to.
            found = store.list.FindRemote(paths.identity, uri, persistent, secure, OfThisLayer);
        }
        auto* storage = dynamic_cast<As3SharedObjectCore*>(found);
        if (SharedObjectObject* o = storage ? storage->Object() : nullptr) {
            // The lookup compares just whether the object persists on the server, so one opened
            // with true is also found for the path "/". The script is told of the mismatch but
            // still receives the existing object.
            if (bool(found->Flags() & kSharedObjectInLocalFile) != localCopy)
                found->SendStatus("SharedObject.BadPersistence", "error");
            return o;
        }
    }
    const std::string origin = who.originUrl.empty() ? who.url : who.originUrl;
    if (name.empty() || !IsValidRemoteURI(uri, origin) ||
        !BuildSharedObjectPaths(store.list.Roots(), &who, std::string(), localCopy ? &localPath : nullptr, name,
                                localCopy, secure, localCopy, localCopy, &paths, &uri))
        return nullptr;
    // The local flag stays off, which keeps NewSharedObject from holding the object for the life
    // of the machine.
    uint16_t flags = secure ? kSharedObjectSecure : 0;
    if (persistent) flags |= kSharedObjectPersistentOnServer;
    if (localCopy) flags |= kSharedObjectInLocalFile;
    SharedObjectObject* made = NewSharedObject(self, core, store, paths, name, flags, who);
    As3SharedObjectCore* storage = made->storage();
    storage->remoteUri = uri;
    const double rate = core->rootMovie() ? core->rootMovie()->frameRate : 0;
    // Milliseconds between sends, one for each frame: a movie at 25 frames a second gives 40.
    // Without a root movie or a positive rate, 12 a second is assumed, about 83 ms.
    storage->defaultSendInterval = storage->sendInterval = rate > 0 ? 1000.0 / rate : 1000.0 / 12;
    if (localCopy) LoadStoredProperties(made);
    return made;
}

}  // namespace

SharedObjectObject* SharedObjectClass::getRemote(MethodEnv* env, SharedObjectClass* self, String* name,
                                                 String* remotePath, Atom persistence, bool secure) {
    RequireNetworking(env, "SharedObject.getRemote");
    SharedObjectObject* made = OpenRemoteSharedObject(env, self, name, remotePath, persistence, secure);
    if (!made) CallerTop(env)->throwError(PlayerErrorId::kSharedObjectCreate);
    return made;
}

void SharedObjectClass::connect(MethodEnv* env, SharedObjectObject* self, NetConnectionObject* connection,
                                String* params) {
    As3SharedObjectCore* storage = StorageOf(env, self);
    // An earlier connection is let go first.
    storage->Close(true);
    // Passing null is thus a way to disconnect: the close above has run and nothing new is opened.
    if (!connection || !connection->Engine() || !storage->IsRemote()) return;
    NetConnection* engine = connection->Engine().get();
    if (!storage->MatchesConnectionUri(connection->Uri())) return;
    // Nothing can be told to a server the connection does not reach (yet).
    if (!engine->IsConnected() || engine->IsProgressive()) return;
    // Set before ConnectRemote, so that the first values sent are already encoded the way the
    // server expects.
    storage->SetEncoding(connection->ObjectEncoding());
    self->setConnectionObject(connection);
    std::string parameters;
    if (params) parameters = Utf8Text(params);
    // A null pointer tells the callee that no parameters were given, as distinct from an empty
    // text.
    storage->ConnectRemote(engine, params ? &parameters : nullptr);
}

void SharedObjectClass::send(MethodEnv* env, SharedObjectObject* self, int32_t restc, const Atom* restv) {
    As3SharedObjectCore* storage = StorageOf(env, self);
    if (!storage->Connection() || restc < 1 || storage->closePending) return;
    std::vector<uint8_t> call;
    AmfBytesOutput writer(self->toplevel(), call, 0);
    // The first argument is the name of the handler. AMF0 is used whatever the connection's
    // encoding, matching the way OnRemoteMessage reads such calls.
    for (int32_t i = 0; i < restc; ++i) writer.writeAmf0Value(restv[i]);
    storage->SendHandlerMessage(std::move(call));
}

void SharedObjectClass::setProperty(MethodEnv* env, SharedObjectObject* self, String* name, Atom value) {
    As3SharedObjectCore* storage = StorageOf(env, self);
    if (!name || !self->data()) return;
    const Atom key = Core(env)->internString(name)->toAtom();
    // Null and undefined delete the property, so the Refresh below records a removal for a member
    // that was known.
    if (isNullOrUndefined(value))
        self->data()->deleteAtomProperty(key);
    else
        self->data()->setAtomProperty(key, value);
    storage->Refresh();
}

void SharedObjectClass::setDirty(MethodEnv* env, SharedObjectObject* self, String* name) {
    As3SharedObjectCore* storage = StorageOf(env, self);
    // Needed where a script wants a member sent although its encoded value is unchanged, which
    // Refresh alone would not notice.
    if (name) storage->MarkMemberChanged(Utf8Text(name));
    // The script says the data changed: a local object writes at its next flush, whatever the
    // data now looks like.
    if (storage->Flags() & kSharedObjectInLocalFile) storage->MarkDirty();
}

void SharedObjectClass::set_fps(MethodEnv* env, SharedObjectObject* self, double rate) {
    As3SharedObjectCore* storage = StorageOf(env, self);
    // Records pending changes first, so they are on the books when the new rate takes effect.
    storage->Refresh();
    storage->SetSendRate(rate);
}

Atom SharedObjectClass::get_client(MethodEnv*, SharedObjectObject* self) {
    // Without a client set, the shared object is its own client, the same fallback OnRemoteMessage
    // uses.
    return self->client() ? self->client()->toAtom() : self->toAtom();
}

void SharedObjectClass::set_client(MethodEnv* env, SharedObjectObject* self, Atom value) {
    self->setClient(ClientObject(env, value));
}

void DispatchSharedObjectMessage(PlayerAvmCore* core, const RtmpMessage& message, NetConnection* connection,
                                 const std::string& uri, bool amf3) {
    // A message alone creates neither settings nor store: when no shared object was opened there
    // is nobody to receive it, and it is dropped.
    if (!core->sharedObjects) return;
    As3SharedObjectSettings& s = SettingsOf(core);
    StorageRequester who;
    if (!s.store || !As3Requester(core, &who)) return;
    s.store->list.DispatchMessage(message, connection, who, uri, amf3);
}

void SetSharedObjectStorage(PlayerAvmCore* core, const std::string& storageFolder, const std::string& movieUrl) {
    As3SharedObjectSettings& s = SettingsOf(core);
    // Ignored once a store exists, because the store and its cores refer to the list of the
    // present home. The movie's address below can still change.
    if (!s.store) s.home = std::make_shared<SharedObjectHome>(storageFolder);
    s.movieUrl = movieUrl;
}

void ServiceSharedObjects(PlayerAvmCore* core) {
    if (!core->sharedObjects) return;
    As3SharedObjectSettings& s = SettingsOf(core);
    if (!s.store) return;
    // What scripts changed in the data of remote objects since the last frame.
    const std::vector<SharedObjectCore*> all = s.store->list.Objects();
    // Goes over its own copy of the list. Collected objects are skipped, since WriteChanges
    // refreshes their kept data itself.
    for (SharedObjectCore* each : all)
        if (auto* storage = dynamic_cast<As3SharedObjectCore*>(each); storage && storage->IsRemote() && storage->Object())
            storage->Refresh();
    s.store->list.Service(false, true);
}

void CloseSharedObjects(PlayerAvmCore* core) {
    if (!core->sharedObjects) return;
    As3SharedObjectSettings& s = SettingsOf(core);
    if (!s.store) return;
    // A value that cannot be written ends that object's write quietly; the rest still write.
    // The settings store's own objects in the list are its to close.
    std::vector<As3SharedObjectCore*> all;
    for (SharedObjectCore* each : s.store->list.Objects())
        if (auto* storage = dynamic_cast<As3SharedObjectCore*>(each)) all.push_back(storage);
    for (As3SharedObjectCore* storage : all) {
        std::vector<uint8_t> probe;
        // The bytes are thrown away; the trial just shows whether the data can be written. An
        // object that fails is not closed here but is still deleted below.
        if (storage->SafeSerialize(&probe)) storage->Close(false);
    }
    // A second pass, so that all the cores still exist while each is being closed.
    for (As3SharedObjectCore* storage : all) {
        // Cuts the link first; the script object may live on, and its destructor would otherwise
        // call into the deleted core. Later script calls on it end in the error of StorageOf.
        if (SharedObjectObject* o = storage->Object()) o->setStorage(nullptr);
        delete storage;
    }
    // Comes last because the cores use the list that the store keeps alive through its home. The
    // settings remain, so a later open would build a new store on the same home.
    s.store.reset();
}

}  // namespace kestrel_api
