// kestrel.media.AudioDeviceManager: the one instance per machine through which content reads
// the sound output devices' names and which of them is in use, chooses another, and hears
// "audioOutputChange" when the choice or the system's devices change. It keeps no state: the
// process's device manager (PlatformGlobals) holds the list and the selection.
#pragma once

#include <cstdint>

#include "kestrel/api/EventDispatcherObject.h"
#include "kestrel/api/NativeClassOf.h"

namespace corvex {
class ArrayObject;
class MethodEnv;
}  // namespace corvex

namespace kestrel_api {

class AudioDeviceManagerObject : public EventDispatcherObject {
public:
    using EventDispatcherObject::EventDispatcherObject;

    static corvex::ArrayObject* get_deviceNames(corvex::MethodEnv* env, AudioDeviceManagerObject* self);
    static int32_t get_selectedDeviceIndex(corvex::MethodEnv* env, AudioDeviceManagerObject* self);
    static void set_selectedDeviceIndex(corvex::MethodEnv* env, AudioDeviceManagerObject* self, int32_t index);
};

class AudioDeviceManagerClass : public NativeClassOf<AudioDeviceManagerObject> {
public:
    using NativeClassOf::NativeClassOf;
    static corvex::ClassClosure* create(corvex::VTable* cvtable) {
        return ::new (ClassClosure::allocClassObject(cvtable, sizeof(AudioDeviceManagerClass)))
            AudioDeviceManagerClass(cvtable);
    }

    // The machine's instance, made on the first call.
    static AudioDeviceManagerObject* getInstance(corvex::MethodEnv* env, AudioDeviceManagerClass* self);
    static bool get_isSupported(corvex::MethodEnv* env, AudioDeviceManagerClass* self);
};

}  // namespace kestrel_api
