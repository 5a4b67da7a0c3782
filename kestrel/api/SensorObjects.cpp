/*
 * Connects a script sensor object to the device's sensor manager and turns the manager's state
 * into script events. Construction registers the object as a client and adds a frame pump; each
 * pump call polls the manager for a change of muting and a new reading. The manager belongs to the
 * device services, so its pointer is used only after m_services shows they still live. A shared
 * flag tells the pump when the object itself is gone.
 */
#include "kestrel/api/SensorObjects.h"

#include <cmath>

#include "kestrel/api/DisplayNodeHost.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/api/ScriptStreamJob.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/PlatformGlobals.h"
#include "vm/core/ErrorIds.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Toplevel.h"

using namespace corvex;

namespace kestrel_api {

namespace {

// The manager of the sensor, made on first need; null when the player has none.
SensorManager* ManagerOf(PlayerAvmCore* core, int32_t kind, std::weak_ptr<void>* servicesLife = nullptr)
{
    CorePlayer* player = core->streamPlayer();
    PlatformGlobals* globals = player ? player->Globals() : nullptr;
    DeviceServices* services = globals ? globals->GetDeviceServices() : nullptr;
    if (!services) return nullptr;
    // Callers that keep the manager pointer take this token too, since it is how they later learn
    // that the pointer has gone stale.
    if (servicesLife) *servicesLife = services->LifeToken();
    if (kind == SensorObject::kGeolocation) return services->GetGeolocationManager();
    return services->GetAccelerometerManager();
}

const char* StatusCode(int32_t kind, bool muted)
{
    if (kind == SensorObject::kGeolocation) return muted ? "Geolocation.Muted" : "Geolocation.Unmuted";
    return muted ? "Accelerometer.Muted" : "Accelerometer.Unmuted";
}

} // namespace

// The frame pump holds its own share of m_alive, so it can still read the flag after this object
// is destroyed and stop without touching it.
SensorObject::~SensorObject()
{
    *m_alive = false;
    // The last client's leaving destroys the manager.
    if (m_manager && !m_services.expired()) m_manager->RemoveClient(this);
    m_manager = nullptr;
}

bool SensorObject::isSupported(MethodEnv* env, ClassClosure*, int32_t kind)
{
    return ManagerOf(Core(env), kind) != nullptr;
}

void SensorObject::ctor(MethodEnv* env, SensorObject* self, int32_t kind)
{
    self->m_kind = kind;
    PlayerAvmCore* core = Core(env);
    self->m_manager = ManagerOf(core, kind, &self->m_services);
    // Without a manager no pump is added: the object stays silent and get_muted answers true.
    if (!self->m_manager) return;
    self->m_manager->AddClient(self);
    // Recorded now so that the first poll reports just a change made since construction.
    self->m_muted = self->m_manager->IsMuted();
    // Each frame looks at the manager while the object lives.
    if (DisplayNodeHost* host = core->nodeHost()) {
        std::shared_ptr<bool> alive = self->m_alive;
        host->AddFramePump([self, alive] {
            if (!*alive) return false;
            bool more = false;
            RunAsPlayerCall(self, [&] { more = self->poll(); });
            // Handlers run inside poll, so the flag is read again through the captured pointer,
            // not through self.
            return more && *alive;
        });
    }
}

bool SensorObject::get_muted(MethodEnv*, SensorObject* self)
{
    return self->m_manager && !self->m_services.expired() ? self->m_manager->IsMuted() : true;
}

void SensorObject::setRequestedUpdateInterval(MethodEnv* env, SensorObject* self, double interval)
{
    // Written as a negated test so that NaN is refused along with negative numbers; 0 is accepted.
    if (!(interval >= 0)) Top(env)->throwArgumentError(ErrorId::kInvalidParam);
    self->m_interval = interval;
    // Follows the store, because RequestedInterval hands out m_interval.
    if (self->m_manager && !self->m_services.expired()) self->m_manager->RecomputeInterval();
}

bool SensorObject::takeUpdate(double timestamp)
{
    // A reading that is not available, or not newer, is no update; nor is one before the
    // interval the object asked for has passed.
    if (std::isnan(timestamp) || timestamp == m_lastReading) return false;
    const double now = static_cast<PlayerAvmCore*>(core())->uptime();
    // The starting -1 lets the first reading through at once. With an interval of 100 and the last
    // update at 1000, a reading seen at 1060 is refused before m_lastReading changes, so the same
    // reading can still be taken at 1100.
    if (m_lastUpdate >= 0 && now - m_lastUpdate < m_interval) return false;
    m_lastReading = timestamp;
    m_lastUpdate = now;
    return true;
}

bool SensorObject::poll()
{
    if (!m_manager || m_services.expired()) return false;
    const bool muted = m_manager->IsMuted();
    if (muted != m_muted) {
        m_muted = muted;
        AvmCore* c = core();
        DispatchStatusEvent("status", false, false, c->newConstantStringLatin1(StatusCode(m_kind, muted)),
                            c->newConstantStringLatin1("status"));
    }
    // True keeps the pump going while muted, so that a later unmuting is noticed.
    if (muted) return true;
    if (m_kind == kGeolocation) {
        GeolocationReading r;
        // The cast holds because ctor chose the manager by the same kind it stored in m_kind.
        static_cast<GeolocationManager*>(m_manager)->CopyReading(&r);
        if (takeUpdate(r.timestamp)) DispatchGeolocationEvent("update", false, false, r);
    } else {
        AccelerometerReading r;
        static_cast<AccelerometerManager*>(m_manager)->CopyReading(&r);
        if (takeUpdate(r.timestamp)) DispatchAccelerometerEvent("update", false, false, r.x, r.y, r.z, r.timestamp);
    }
    return true;
}

} // namespace kestrel_api
