// The kestrel.net.SharedObject class: local shared objects of ActionScript 3 (getLocal, data,
// flush, clear, size, close, the "netStatus" events), over the same storage as those of
// ActionScript 1 and 2, their properties stored in AMF3. Live shared objects stay until the
// machine goes, when they write what changed.
#pragma once

#include <cstdint>
#include <string>

#include "kestrel/api/EventDispatcherObject.h"
#include "kestrel/api/NativeClassOf.h"
#include "vm/core/Atom.h"

class PlayerAvmCore;
class SharedObjectList;

namespace corvex {
class GC;
class MethodEnv;
class String;
}  // namespace corvex

namespace kestrel_api {

class As3SharedObjectCore;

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

private:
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
};

// Where a machine's shared objects are stored (the player's storage folder unless set) and the
// URL that stands for its movie's when it has no root movie. Set before the first getLocal.
void SetSharedObjectStorage(PlayerAvmCore* core, const std::string& storageFolder, const std::string& movieUrl = "");
// Once per frame: storage answers and the closes asked for inside a status handler.
void ServiceSharedObjects(PlayerAvmCore* core);
// The machine goes: every shared object writes what changed, and the list is freed.
void CloseSharedObjects(PlayerAvmCore* core);

}  // namespace kestrel_api
