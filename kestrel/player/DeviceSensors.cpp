/*
 * Keeps each sensor's update interval in step with its clients, and makes and deletes the managers
 * that do so. The first client starts a manager; the last one's removal stops it and passes it to
 * DeviceServices for deletion. Muting is decided per sensor, as the two rank platform and
 * permission differently.
 */
#include "kestrel/player/DeviceSensors.h"

#include <algorithm>
#include <cmath>

#include "kestrel/player/PlatformGlobals.h"

void AccelerometerReading::Reset() { timestamp = x = y = z = NAN; }

void GeolocationReading::Reset()
{
    timestamp = latitude = longitude = altitude = horizontalAccuracy = verticalAccuracy = speed = heading = NAN;
}

double SensorManager::SmallestRequested() const
{
    // Starting at kNoInterval caps the result: no clients, or one asking for 90000000, gives
    // 86400000.
    double ms = kNoInterval;
    for (const SensorClient* c : clients_)
        ms = std::min(ms, c->RequestedInterval());
    return ms;
}

void SensorManager::AddClient(SensorClient* client)
{
    if (!client)
        return;
    clients_.push_back(client);
    // A later client's interval is not looked at until RecomputeInterval or a removal.
    if (clients_.size() != 1)
        return;
    interval_ = std::min(client->RequestedInterval(), kNoInterval);
    SetInterval(interval_);
    Start();
}

void SensorManager::RemoveClient(SensorClient* client)
{
    auto it = std::find(clients_.begin(), clients_.end(), client);
    if (it == clients_.end())
        return;
    clients_.erase(it);
    interval_ = SmallestRequested();
    SetInterval(interval_);
    if (!clients_.empty())
        return;
    Stop();
    // This may delete the object, so no member may be used after it.
    services_.ReleaseManager(this);
}

void SensorManager::RecomputeInterval()
{
    interval_ = SmallestRequested();
    SetInterval(interval_);
}

bool AccelerometerManager::IsMuted()
{
    // Negative means unset; 0 unmutes even where the sensor is not allowed.
    if (const PlatformGlobals* g = services_.Globals(); g && g->muteAccelerometer >= 0)
        return g->muteAccelerometer != 0;
    if (!services_.AccelerometerAllowed())
        return true;
    bool muted = false;
    return PlatformMuted(&muted) ? muted : false;
}

bool GeolocationManager::IsMuted()
{
    bool muted = false;
    if (PlatformMuted(&muted))
        return muted;
    return !services_.GeolocationAllowed();
}

DeviceServices::~DeviceServices()
{
    delete accelerometer_;
    delete geolocation_;
}

int32_t DeviceServices::ScreenDPI()
{
    return globals_ ? globals_->screenDPI : PlatformGlobals::kDefaultScreenDPI;
}

AccelerometerManager* DeviceServices::GetAccelerometerManager()
{
    if (!accelerometer_)
        accelerometer_ = CreateAccelerometerManager();
    // A null outcome is not remembered: the next call tries both ways again.
    if (!accelerometer_ && AccelerometerAllowed())
        accelerometer_ = new AccelerometerManager(*this);
    return accelerometer_;
}

GeolocationManager* DeviceServices::GetGeolocationManager()
{
    if (!geolocation_)
        geolocation_ = CreateGeolocationManager();
    if (!geolocation_ && GeolocationAllowed())
        geolocation_ = new GeolocationManager(*this);
    return geolocation_;
}

void DeviceServices::ReleaseManager(SensorManager* manager)
{
    if (!manager)
        return;
    // Clearing the slot lets the next request build a new manager; one in neither slot is not
    // deleted.
    if (manager == accelerometer_)
        accelerometer_ = nullptr;
    else if (manager == geolocation_)
        geolocation_ = nullptr;
    else
        return;
    delete manager;
}
