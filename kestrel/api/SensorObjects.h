// kestrel.sensors.Accelerometer and kestrel.sensors.Geolocation: clients of the process's sensor
// managers (DeviceSensors.h). An object listens from its construction; it hears "status" when
// the sensor's muting changes and "update" with each new reading at the interval it asked for
// (the smallest interval any client asks for drives the manager).
#pragma once

#include <cstdint>
#include <memory>

#include "kestrel/api/EventDispatcherObject.h"
#include "kestrel/api/NativeClassOf.h"
#include "kestrel/player/DeviceSensors.h"

namespace kestrel_api {

class SensorObject : public EventDispatcherObject, public SensorClient {
public:
    enum Kind : int32_t { kAccelerometer = 0, kGeolocation = 1 };
    // What a new object asks for until it says otherwise.
    static constexpr double kDefaultInterval = 100;

    SensorObject(corvex::VTable* vtable, corvex::ScriptObject* delegate) : EventDispatcherObject(vtable, delegate) {}
    ~SensorObject() override;

    double RequestedInterval() const override { return m_interval; }

    static void ctor(corvex::MethodEnv* env, SensorObject* self, int32_t kind);
    static bool get_muted(corvex::MethodEnv* env, SensorObject* self);
    static void setRequestedUpdateInterval(corvex::MethodEnv* env, SensorObject* self, double interval);
    // Whether the player has a manager of that sensor.
    static bool isSupported(corvex::MethodEnv* env, corvex::ClassClosure* cls, int32_t kind);

private:
    // The frame's look at the manager: the muting and a new reading.
    bool poll();
    // Whether the reading taken at `timestamp` is an update the object is to hear now; it is
    // then the last one heard.
    bool takeUpdate(double timestamp);

    SensorManager* m_manager = nullptr;
    // The device services' life: their managers go with them.
    std::weak_ptr<void> m_services;
    int32_t m_kind = kAccelerometer;
    double m_interval = kDefaultInterval;
    bool m_muted = true;
    double m_lastReading = -1;
    double m_lastUpdate = -1;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

using SensorClass = NativeClassOf<SensorObject>;

}  // namespace kestrel_api
