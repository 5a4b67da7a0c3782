// kestrel.ui.GameInput, GameInputDevice and GameInputControl: the game controllers of the
// machine's player. The hub keeps the player's devices (HostGameInputManager) and, once a
// frame, announces the devices that came ("deviceAdded") and went ("deviceRemoved") to the
// live GameInput objects and publishes the controls' values ("change"). Device and control
// objects outlive their devices; their members then answer null, 0 or IOError 2037.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "kestrel/api/EventDispatcherObject.h"
#include "kestrel/api/NativeClassOf.h"
#include "kestrel/api/PlayerAvmCore.h"

class HostGameInputControl;
class HostGameInputDevice;
class HostGameInputManager;

namespace corvex {
class MethodEnv;
class String;
} // namespace corvex

namespace kestrel_api {

class GameInputObject;
class GameInputDeviceObject;
class GameInputControlObject;

class GameInputHub {
public:
    GameInputHub(PlayerAvmCore* core, std::unique_ptr<HostGameInputManager> manager);
    ~GameInputHub();
    // The machine's hub, made on first use; the host's frame updates it before enterFrame.
    static std::shared_ptr<GameInputHub> Of(PlayerAvmCore* core);

    bool Supported() const;
    // numDevices: none while no GameInput object lives.
    int32_t DeviceCount() const;
    // The devices announced, GameInput objects or not.
    int32_t AnnouncedCount() const;
    // The device's script object; null while no GameInput object lives for a device that came
    // without one (it gets its object on first use once one lives).
    GameInputDeviceObject* DeviceAt(int32_t index);
    GameInputControlObject* ControlObject(HostGameInputControl* control);
    void Listen(GameInputObject* o) { listeners_.push_back(o); }
    void Forget(GameInputObject* o);
    // The frame's work: arrivals, removals, then the values of enabled devices.
    void Update();
    // Samples of the devices that cache at an interval.
    void StartSampleTimer(HostGameInputDevice* device);
    void StopSampleTimer(HostGameInputDevice* device);

private:
    void Dispatch(const char* type, GameInputDeviceObject* device);
    void Bind(HostGameInputDevice* device);
    void Unbind(HostGameInputDevice* device);

    PlayerAvmCore* core_;
    std::unique_ptr<HostGameInputManager> manager_;
    std::vector<GameInputObject*> listeners_;
    std::map<HostGameInputDevice*, GameInputDeviceObject*> deviceObjects_;
    std::map<HostGameInputControl*, GameInputControlObject*> controlObjects_;
    std::map<HostGameInputDevice*, int32_t> sampleTimers_;
};

class GameInputObject : public EventDispatcherObject {
public:
    using EventDispatcherObject::EventDispatcherObject;
    ~GameInputObject() override;
    static void listen(corvex::MethodEnv* env, GameInputObject* self);

private:
    // The machine owns the hub; an object finalized after it has nothing to leave.
    std::weak_ptr<GameInputHub> hub_;
};

class GameInputClass : public NativeClassOf<GameInputObject> {
public:
    using NativeClassOf::NativeClassOf;
    static corvex::ClassClosure* create(corvex::VTable* cvtable)
    {
        return ::new (ClassClosure::allocClassObject(cvtable, sizeof(GameInputClass))) GameInputClass(cvtable);
    }
    static bool get_isSupported(corvex::MethodEnv* env, GameInputClass* self);
    static int32_t get_numDevices(corvex::MethodEnv* env, GameInputClass* self);
    static GameInputDeviceObject* getDeviceAt(corvex::MethodEnv* env, GameInputClass* self, int32_t index);
};

class GameInputDeviceObject : public EventDispatcherObject {
public:
    using EventDispatcherObject::EventDispatcherObject;

    static corvex::String* get_id(corvex::MethodEnv* env, GameInputDeviceObject* self);
    static corvex::String* get_name(corvex::MethodEnv* env, GameInputDeviceObject* self);
    static int32_t get_numControls(corvex::MethodEnv* env, GameInputDeviceObject* self);
    static GameInputControlObject* getControlAt(corvex::MethodEnv* env, GameInputDeviceObject* self, int32_t index);
    static bool get_enabled(corvex::MethodEnv* env, GameInputDeviceObject* self);
    static void set_enabled(corvex::MethodEnv* env, GameInputDeviceObject* self, bool value);
    static int32_t get_sampleInterval(corvex::MethodEnv* env, GameInputDeviceObject* self);
    static void set_sampleInterval(corvex::MethodEnv* env, GameInputDeviceObject* self, int32_t value);
    static void startCachingSamples(corvex::MethodEnv* env, GameInputDeviceObject* self, int32_t numSamples,
                                    corvex::ScriptObject* controls);
    static void stopCachingSamples(corvex::MethodEnv* env, GameInputDeviceObject* self);
    static int32_t getCachedSamples(corvex::MethodEnv* env, GameInputDeviceObject* self, corvex::ScriptObject* data,
                                    bool append);

    // Cleared by the hub when the device goes.
    HostGameInputDevice* device = nullptr;
    GameInputHub* hub = nullptr;
};

using GameInputDeviceClass = NativeClassOf<GameInputDeviceObject>;

class GameInputControlObject : public EventDispatcherObject {
public:
    using EventDispatcherObject::EventDispatcherObject;

    static double get_value(corvex::MethodEnv* env, GameInputControlObject* self);
    static double get_minValue(corvex::MethodEnv* env, GameInputControlObject* self);
    static double get_maxValue(corvex::MethodEnv* env, GameInputControlObject* self);
    static GameInputDeviceObject* get_device(corvex::MethodEnv* env, GameInputControlObject* self);
    static corvex::String* get_id(corvex::MethodEnv* env, GameInputControlObject* self);

    // Cleared by the hub when the device goes.
    HostGameInputControl* control = nullptr;
    GameInputDeviceObject* deviceObject = nullptr;
};

using GameInputControlClass = NativeClassOf<GameInputControlObject>;

} // namespace kestrel_api
