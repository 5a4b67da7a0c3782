// The kestrel.net.SharedObject class: local shared objects of ActionScript 3 (getLocal, data,
// flush, clear, size, close, the "netStatus" events), over the same storage as those of
// ActionScript 1 and 2, their properties stored in AMF3; and remote ones (getRemote, connect,
// send, setProperty, setDirty, fps, client, the "sync" events) that a streaming server keeps
// for all its clients. Live shared objects stay until the machine goes, when they write what
// changed.
#pragma once

#include <cstdint>
#include <string>

#include "kestrel/api/EventDispatcherObject.h"
#include "kestrel/api/NativeClassOf.h"
#include "vm/core/Atom.h"

class NetConnection;
class PlayerAvmCore;
class RtmpMessage;
class SharedObjectList;

namespace corvex {
class GC;
class MethodEnv;
class String;
}  // namespace corvex

namespace kestrel_api {

class As3SharedObjectCore;
class NetConnectionObject;

class SharedObjectObject : public EventDispatcherObject {
public:
    SharedObjectObject(corvex::VTable* vtable, corvex::ScriptObject* delegate)
        : EventDispatcherObject(vtable, delegate) {}
    ~SharedObjectObject() override;
    bool gcTrace(corvex::GC* gc, size_t cursor) override;

    corvex::ScriptObject* data() const { return m_data; }
    void setData(corvex::ScriptObject* data);
    As3SharedObjectCore* storage() const { return m_storage; }
    void setStorage(As3SharedObjectCore* storage) { m_storage = storage; }
    // The object the server's handler messages call (the shared object itself when null).
    corvex::ScriptObject* client() const { return m_client; }
    void setClient(corvex::ScriptObject* client);
    // The NetConnection the object was last connected through: an error status that no
    // listener of the object takes goes on to it.
    NetConnectionObject* connectionObject() const { return m_connection; }
    void setConnectionObject(NetConnectionObject* connection);

private:
    corvex::ScriptObject* m_client = nullptr;
    NetConnectionObject* m_connection = nullptr;
    corvex::ScriptObject* m_data = nullptr;
    As3SharedObjectCore* m_storage = nullptr;
};

class SharedObjectClass : public NativeClassOf<SharedObjectObject> {
public:
    using NativeClassOf::NativeClassOf;
    static corvex::ClassClosure* create(corvex::VTable* cvtable) {
        return ::new (ClassClosure::allocClassObject(cvtable, sizeof(SharedObjectClass))) SharedObjectClass(cvtable);
    }

    static SharedObjectObject* getLocal(corvex::MethodEnv* env, SharedObjectClass* self, corvex::String* name,
                                        corvex::String* localPath, bool secure);
    static int32_t deleteAll(corvex::MethodEnv* env, SharedObjectClass* self, corvex::String* url);
    static int32_t getDiskUsage(corvex::MethodEnv* env, SharedObjectClass* self, corvex::String* url);
    static corvex::Atom get_data(corvex::MethodEnv* env, SharedObjectObject* self);
    static corvex::String* flush(corvex::MethodEnv* env, SharedObjectObject* self, int32_t minDiskSpace);
    static void clear(corvex::MethodEnv* env, SharedObjectObject* self);
    static void close(corvex::MethodEnv* env, SharedObjectObject* self);
    static uint32_t get_size(corvex::MethodEnv* env, SharedObjectObject* self);
    static uint32_t get_objectEncoding(corvex::MethodEnv* env, SharedObjectObject* self);

    static SharedObjectObject* getRemote(corvex::MethodEnv* env, SharedObjectClass* self, corvex::String* name,
                                         corvex::String* remotePath, corvex::Atom persistence, bool secure);
    static void connect(corvex::MethodEnv* env, SharedObjectObject* self, NetConnectionObject* connection,
                        corvex::String* params);
    static void send(corvex::MethodEnv* env, SharedObjectObject* self, int32_t restc, const corvex::Atom* restv);
    static void setProperty(corvex::MethodEnv* env, SharedObjectObject* self, corvex::String* name,
                            corvex::Atom value);
    static void setDirty(corvex::MethodEnv* env, SharedObjectObject* self, corvex::String* name);
    static void set_fps(corvex::MethodEnv* env, SharedObjectObject* self, double rate);
    static corvex::Atom get_client(corvex::MethodEnv* env, SharedObjectObject* self);
    static void set_client(corvex::MethodEnv* env, SharedObjectObject* self, corvex::Atom value);
};

// Where a machine's shared objects are stored (the player's storage folder unless set) and the
// URL that stands for its movie's when it has no root movie. Set before the first getLocal.
void SetSharedObjectStorage(PlayerAvmCore* core, const std::string& storageFolder, const std::string& movieUrl = "");
// Once per frame: storage answers and the closes asked for inside a status handler.
void ServiceSharedObjects(PlayerAvmCore* core);
// A shared-object message on a connection of the machine's (its NetConnection object's URI
// and whether that object reads the newer value format).
void DispatchSharedObjectMessage(PlayerAvmCore* core, const RtmpMessage& message, NetConnection* connection,
                                 const std::string& uri, bool amf3);
// The machine goes: every shared object writes what changed, and the list is freed.
void CloseSharedObjects(PlayerAvmCore* core);

}  // namespace kestrel_api
