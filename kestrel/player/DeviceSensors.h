#pragma once
// The process's managers of the device sensors that the script API's accelerometer and
// geolocation objects listen to: one per sensor, with its clients, the update interval they
// need together (the smallest one asked for) and the last reading. A platform with sensors
// supplies its managers through the factory hooks of DeviceServices; without, a manager with no
// hardware behind it is made where the sensor is allowed, and its readings stay not available
// (NaN).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct PlatformGlobals;
class DeviceServices;

struct AccelerometerReading {
    double timestamp, x, y, z;
    AccelerometerReading() { Reset(); }
    void Reset();
};

struct GeolocationReading {
    double timestamp, latitude, longitude, altitude, horizontalAccuracy, verticalAccuracy, speed, heading;
    GeolocationReading() { Reset(); }
    void Reset();
};

// A script object that listens to a sensor.
class SensorClient {
public:
    virtual ~SensorClient() = default;
    // Milliseconds between the updates it wants.
    virtual double RequestedInterval() const = 0;
};

class SensorManager {
public:
    // What no client asks for less than: one day.
    static constexpr double kNoInterval = 86400000.0;

    explicit SensorManager(DeviceServices& services) : services_(services) {}
    virtual ~SensorManager() = default;
    SensorManager(const SensorManager&) = delete;
    SensorManager& operator=(const SensorManager&) = delete;

    // The first client starts the manager at its interval.
    void AddClient(SensorClient* client);
    // The interval becomes the smallest the others ask for; the last one's leaving stops the
    // manager and gives it back to the device services, which destroy it: the caller must not
    // use it afterwards.
    void RemoveClient(SensorClient* client);
    // A client changed its interval.
    void RecomputeInterval();
    virtual bool IsMuted() = 0;
    double Interval() const { return interval_; }
    size_t ClientCount() const { return clients_.size(); }

protected:
    // The hardware's side; nothing without hardware.
    virtual void Start() {}
    virtual void SetInterval(double /*ms*/) {}
    virtual void Stop() {}
    // The platform's say on muting: false when it has none.
    virtual bool PlatformMuted(bool* /*muted*/) { return false; }

    DeviceServices& services_;

private:
    double SmallestRequested() const;
    std::vector<SensorClient*> clients_;
    double interval_ = kNoInterval;
};

class AccelerometerManager : public SensorManager {
public:
    using SensorManager::SensorManager;
    // The administrator's "MuteAccelerometer" when set; else muted unless the device services
    // allow the sensor (then the platform may still mute it).
    bool IsMuted() override;
    const AccelerometerReading& Reading() const { return reading_; }
    void CopyReading(AccelerometerReading* out) const { *out = reading_; }

protected:
    AccelerometerReading reading_;
};

class GeolocationManager : public SensorManager {
public:
    using SensorManager::SensorManager;
    // The platform's answer, else muted unless the device services allow the sensor.
    bool IsMuted() override;
    const GeolocationReading& Reading() const { return reading_; }
    void CopyReading(GeolocationReading* out) const { *out = reading_; }

protected:
    GeolocationReading reading_;
};

class DeviceServices {
public:
    explicit DeviceServices(PlatformGlobals* globals) : globals_(globals) {}
    virtual ~DeviceServices();
    DeviceServices(const DeviceServices&) = delete;
    DeviceServices& operator=(const DeviceServices&) = delete;

    virtual bool AccelerometerAllowed() { return accelerometerAllowed; }
    virtual bool GeolocationAllowed() { return geolocationAllowed; }
    // The screen's resolution in dots per inch: the configuration's "ScreenDPI", else 72.
    virtual int32_t ScreenDPI();
    // The manager of the sensor, made on first need: the platform's, else one without hardware
    // where the sensor is allowed; null otherwise.
    AccelerometerManager* GetAccelerometerManager();
    GeolocationManager* GetGeolocationManager();
    // Forgets the manager and destroys it.
    virtual void ReleaseManager(SensorManager* manager);
    PlatformGlobals* Globals() const { return globals_; }
    // Expires with the services and their managers: clients that may outlive them check it.
    std::weak_ptr<void> LifeToken() const { return life_; }

    bool accelerometerAllowed = false;
    bool geolocationAllowed = false;

protected:
    // A platform with sensors answers its managers here.
    virtual AccelerometerManager* CreateAccelerometerManager() { return nullptr; }
    virtual GeolocationManager* CreateGeolocationManager() { return nullptr; }

private:
    PlatformGlobals* globals_;
    std::shared_ptr<void> life_ = std::make_shared<char>(0);
    AccelerometerManager* accelerometer_ = nullptr;
    GeolocationManager* geolocation_ = nullptr;
};
