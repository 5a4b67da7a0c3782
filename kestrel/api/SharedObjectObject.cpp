#include "kestrel/api/SharedObjectObject.h"

#include <cstring>
#include <memory>
#include <vector>

#include "gc/GC.h"
#include "gc/GCRoot.h"
#include "gc/RCObject.h"
#include "kestrel/api/AmfBytes.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerErrorIds.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/net/storage/ConfigFiles.h"
#include "kestrel/net/storage/SettingsStore.h"
#include "kestrel/net/storage/SharedObjectCore.h"
#include "kestrel/platform/host/UserFolders.h"
#include "kestrel/net/security/SecurityContext.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "vm/builtins/ObjectInput.h"
#include "vm/builtins/ObjectOutput.h"
#include "vm/builtins/String.h"
#include "vm/core/CatchException.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/ObjectKinds.h"
#include "vm/core/Toplevel.h"

using namespace corvex;

namespace kestrel_api {

namespace {

// Shared objects of this layer store their properties in AMF3.
constexpr uint32_t kSharedObjectEncoding = 3;

// The machine's live shared objects, kept alive until it goes.
struct As3SharedObjectStore : public GCRoot {
    As3SharedObjectStore(GC* gc, const std::string& folder) : GCRoot(gc, GCRoot::ExactTag()), list(folder) {}
    ~As3SharedObjectStore() override {
        for (SharedObjectObject* o : live) gcRelease(o);
    }
    bool gcTrace(GC* gc, size_t) override {
        for (SharedObjectObject* o : live) gc->markItem(o);
        return false;
    }
    std::vector<SharedObjectObject*> live;
    SharedObjectList list;
    // The user's settings, whose per-domain kilobytes limit what each domain stores.
    SettingsStore settings{list};
};

struct As3SharedObjectSettings {
    std::string storageFolder;
    std::string movieUrl;
    std::unique_ptr<As3SharedObjectStore> store;
};

As3SharedObjectSettings& SettingsOf(PlayerAvmCore* core) {
    if (!core->sharedObjects) core->sharedObjects = std::make_shared<As3SharedObjectSettings>();
    return *static_cast<As3SharedObjectSettings*>(core->sharedObjects.get());
}

As3SharedObjectStore& StoreOf(PlayerAvmCore* core) {
    As3SharedObjectSettings& s = SettingsOf(core);
    if (!s.store) {
        s.store = std::make_unique<As3SharedObjectStore>(
            core->getGC(), s.storageFolder.empty() ? PlayerStorageFolder() : s.storageFolder);
        s.store->list.administratorStep = s.storageFolder.empty() ? ProcessConfiguration().LocalStorageLimit() : 0;
        LimitBySettings(s.store->list, s.store->settings);
    }
    return *s.store;
}

}  // namespace

// The native side of one kestrel.net.SharedObject.
class As3SharedObjectCore : public SharedObjectCore {
public:
    As3SharedObjectCore(SharedObjectList& list, PlayerAvmCore* core, SharedObjectObject* object)
        : SharedObjectCore(list), m_core(core), m_object(object) {}

    uint32_t PropertyWord() const override { return kSharedObjectEncoding; }

    bool WriteProperties(std::vector<uint8_t>* out) override {
        ScriptObject* data = m_object->data();
        if (!data) return false;
        bool wrote = false;
        AmfBytesOutput writer(m_object->toplevel(), *out, kSharedObjectEncoding);
        for (int32_t i = data->nextNameIndex(0); i != 0; i = data->nextNameIndex(i)) {
            const Atom name = data->nextName(i);
            const Atom value = data->nextValue(i);
            if (isObjectAtom(value) && isFunction(static_cast<ScriptObject*>(atomPtr(value)))) continue;
            writer.writeAmf3String(m_core->string(name));
            writer.writeAmf3Value(value);
            writer.writeU8(0);
            wrote = true;
        }
        return wrote;
    }

    // Properties read from a file into the data object; false when they were damaged.
    // Files of the other script layer (encoding 0) are read in AMF0.
    bool ReadProperties(const std::vector<uint8_t>& bytes, uint32_t encoding) {
        ScriptObject* data = m_object->data();
        // What the file holds becomes objects of the shared object's world.
        AmfBytesInput reader(m_object->toplevel(), bytes.data(), bytes.size(), kSharedObjectEncoding);
        const bool amf0 = encoding == 0;
        Exception* e = catchException(m_core, [&] {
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
        core->callIntoScript([&] {
            ScriptObject* info = target->toplevel()->objectClass()->constructObject();
            info->setAtomProperty(core->internConstantStringLatin1("code")->toAtom(),
                                  core->newStringUTF8(code)->toAtom());
            info->setAtomProperty(core->internConstantStringLatin1("level")->toAtom(),
                                  core->newStringUTF8(level)->toAtom());
            target->DispatchNetStatusEvent("netStatus", false, false, info);
        });
    }

    // The data in a form that changes are seen against; a damaged value ends the writing.
    bool SafeSerialize(std::vector<uint8_t>* image) {
        bool empty = false;
        Exception* e = catchException(m_core, [&] { *image = Serialize(&empty); });
        return e == nullptr;
    }

private:
    PlayerAvmCore* m_core;
    SharedObjectObject* m_object;
};

SharedObjectObject::~SharedObjectObject() {
    delete m_storage;
    m_storage = nullptr;
}

void SharedObjectObject::setData(ScriptObject* data) { GC::writeBarrierRC(&m_data, data); }

bool SharedObjectObject::gcTrace(GC* gc, size_t cursor) {
    if (cursor == 0 && m_data) gc->markItem(m_data);
    return EventDispatcherObject::gcTrace(gc, cursor);
}

namespace {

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

As3SharedObjectCore* StorageOf(MethodEnv* env, SharedObjectObject* self) {
    if (!self || !self->storage()) CallerTop(env)->throwError(PlayerErrorId::kSharedObjectCreate);
    return self->storage();
}

// A data object of the shared object's world.
ScriptObject* NewSharedData(ScriptObject* owner) { return owner->toplevel()->objectClass()->constructObject(); }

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
    bool refused = !nameText || !As3Requester(core, &who) || (secure && !IsSecureStorageUrl(who.url));
    if (!refused && BuildSharedObjectPaths(store.list.Roots(), &who, std::string(), localPathArg, name, false, secure,
                                           false, false, &paths)) {
        for (SharedObjectObject* o : store.live)
            if (o->storage() && store.list.Find(paths.identity, secure) == o->storage()) return o;
    }
    refused = refused || !BuildSharedObjectPaths(store.list.Roots(), &who, std::string(), localPathArg, name, true,
                                                 secure, true, true, &paths);
    if (refused) return nullptr;
    auto* made = static_cast<SharedObjectObject*>(self->constructObject());
    made->setData(NewSharedData(made));
    auto* storage = new As3SharedObjectCore(store.list, core, made);
    made->setStorage(storage);
    gcRetain(made);
    store.live.push_back(made);
    uint16_t flags = kSharedObjectInLocalFile | kSharedObjectLocal;
    if (secure) flags |= kSharedObjectSecure;
    storage->Attach(paths, name, flags, false, who);
    SolContents contents;
    SharedObjectLoad loaded = storage->Load(&contents);
    if (loaded == SharedObjectLoad::kLoaded && ((contents.word != 0 && contents.word != kSharedObjectEncoding) ||
                                                !storage->ReadProperties(contents.properties, contents.word))) {
        // Damaged properties, or an encoding of neither form: the object starts empty, the
        // file stays.
        made->setData(NewSharedData(made));
        loaded = SharedObjectLoad::kDamaged;
    }
    storage->FinishLoad(loaded);
    return made;
}

}  // namespace

SharedObjectObject* SharedObjectClass::getLocal(MethodEnv* env, SharedObjectClass* self, String* nameText,
                                                String* localPathText, bool secure) {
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
    const int32_t result = storage->Flush(true, false, minDiskSpace > 0 ? minDiskSpace : 0);
    if (result == kFlushPending) return env->core()->newStringLatin1("pending");
    if (result != kFlushDone) CallerTop(env)->throwError(PlayerErrorId::kSharedObjectFlush);
    return env->core()->newStringLatin1("flushed");
}

void SharedObjectClass::clear(MethodEnv* env, SharedObjectObject* self) {
    As3SharedObjectCore* storage = StorageOf(env, self);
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
    return empty ? 0 : uint32_t(image.size());
}

uint32_t SharedObjectClass::get_objectEncoding(MethodEnv*, SharedObjectObject*) { return kSharedObjectEncoding; }

void SetSharedObjectStorage(PlayerAvmCore* core, const std::string& storageFolder, const std::string& movieUrl) {
    As3SharedObjectSettings& s = SettingsOf(core);
    s.storageFolder = storageFolder;
    s.movieUrl = movieUrl;
}

void ServiceSharedObjects(PlayerAvmCore* core) {
    if (!core->sharedObjects) return;
    As3SharedObjectSettings& s = SettingsOf(core);
    if (s.store) s.store->list.Service(false, true);
}

void CloseSharedObjects(PlayerAvmCore* core) {
    if (!core->sharedObjects) return;
    As3SharedObjectSettings& s = SettingsOf(core);
    if (!s.store) return;
    // A value that cannot be written ends that object's write quietly; the rest still write.
    for (SharedObjectObject* o : s.store->live) {
        if (As3SharedObjectCore* storage = o->storage()) {
            std::vector<uint8_t> probe;
            if (storage->SafeSerialize(&probe)) storage->Close(false);
        }
    }
    for (SharedObjectObject* o : s.store->live) {
        delete o->storage();
        o->setStorage(nullptr);
    }
    s.store.reset();
}

}  // namespace kestrel_api
