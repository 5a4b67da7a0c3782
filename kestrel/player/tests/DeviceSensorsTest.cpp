/*
 * Checks the sensor managers a device hands out and the screen resolution it reports. Recording
 * subclasses stand in for the hardware: the services create a manager on request, clients join it
 * with the interval they want, and the manager's start, stop and interval calls are noted. Other
 * cases use the plain classes to see what is read without hardware, and how settings and the
 * device's permissions decide muting. The fixture makes sure a heap exists before any globals are
 * created.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "gc/GCHeap.h"
#include "kestrel/player/Capabilities.h"
#include "kestrel/player/DeviceSensors.h"
#include "kestrel/player/PlatformGlobals.h"

namespace {

// The globals allocate from the player's heap: a case makes one when the process has none, and
// takes it away again, so that it does not hang on what an earlier case left.
class DeviceSensors : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A heap that was already there is used as it is. madeHeap_ then stays false, and TearDown
        // leaves that heap alone.
        if (corvex::GCHeap::instance())
            return;
        corvex::GCHeapSettings settings;
        settings.initialSize = 64;
        corvex::GCHeap::createInstance(settings);
        madeHeap_ = true;
    }
    void TearDown() override
    {
        if (madeHeap_)
            corvex::GCHeap::destroyInstance();
    }

private:
    bool madeHeap_ = false;
};

struct Client : SensorClient {
    explicit Client(double ms) : ms(ms) {}
    double RequestedInterval() const override { return ms; }
    double ms;
};

// A manager that records what the hardware would be told.
struct RecordingAccelerometer : AccelerometerManager {
    using AccelerometerManager::AccelerometerManager;
    // These overrides only take notes and do not call the base class, so the counts show exactly
    // what the manager was asked to do.
    void Start() override { ++starts; }
    void Stop() override { ++stops; }
    void SetInterval(double ms) override { told = ms; }
    int starts = 0, stops = 0;
    double told = 0;
};

struct RecordingServices : DeviceServices {
    using DeviceServices::DeviceServices;
    AccelerometerManager* CreateAccelerometerManager() override
    {
        ++made;
        // Kept for the test to look into. It is not cleared on release, so after that it still
        // points at the released manager.
        last = new RecordingAccelerometer(*this);
        return last;
    }
    void ReleaseManager(SensorManager* manager) override
    {
        ++released;
        DeviceServices::ReleaseManager(manager);
    }
    RecordingAccelerometer* last = nullptr;
    int made = 0, released = 0;
};

TEST_F(DeviceSensors, TheIntervalIsTheSmallestTheClientsAsk)
{
    RecordingServices services(nullptr);
    AccelerometerManager* m = services.GetAccelerometerManager();
    ASSERT_EQ(services.last, m);
    // With 100 alone the manager is told 100. Adding 50 changes nothing until the recount takes
    // the smaller, 50. Removing the 50 client brings back 100 without a recount being asked for.
    Client slow(100), fast(50);
    m->AddClient(&slow);
    EXPECT_EQ(1, services.last->starts);
    EXPECT_EQ(100, services.last->told);
    // A later client waits for the next recount.
    m->AddClient(&fast);
    EXPECT_EQ(100, m->Interval());
    m->RecomputeInterval();
    EXPECT_EQ(50, services.last->told);
    m->RemoveClient(&fast);
    EXPECT_EQ(100, services.last->told);
    // The last one's leaving stops the manager and gives it back; the next need makes another.
    m->RemoveClient(&slow);
    EXPECT_EQ(1, services.released);
    // The condition runs first, so made is read after the new manager exists. A null manager would
    // give 0 and fail against 2.
    EXPECT_EQ(2, services.GetAccelerometerManager() ? services.made : 0);
}

TEST_F(DeviceSensors, WithoutHardwareAnAllowedSensorReadsNothing)
{
    DeviceServices services(nullptr);
    // Neither sensor is allowed yet, so no manager is given out.
    EXPECT_EQ(nullptr, services.GetAccelerometerManager());
    EXPECT_EQ(nullptr, services.GetGeolocationManager());
    services.accelerometerAllowed = services.geolocationAllowed = true;
    AccelerometerManager* a = services.GetAccelerometerManager();
    GeolocationManager* g = services.GetGeolocationManager();
    ASSERT_TRUE(a && g);
    EXPECT_EQ(a, services.GetAccelerometerManager());
    const AccelerometerReading& r = a->Reading();
    // NaN is not equal even to itself, so these need isnan and not a comparison.
    EXPECT_TRUE(std::isnan(r.timestamp) && std::isnan(r.x) && std::isnan(r.y) && std::isnan(r.z));
    GeolocationReading copy;
    // A real number put in first shows that CopyReading overwrites the field.
    copy.latitude = 1;
    g->CopyReading(&copy);
    EXPECT_TRUE(std::isnan(copy.latitude) && std::isnan(copy.heading) && std::isnan(copy.timestamp));
    Client c(10);
    a->AddClient(&c);
    // A null client is ignored, so the count stays at 1.
    a->AddClient(nullptr);
    EXPECT_EQ(1u, a->ClientCount());
    EXPECT_EQ(10, a->Interval());
    Client stranger(1);
    // Removing a client that was never added must leave the real one in place.
    a->RemoveClient(&stranger);
    EXPECT_EQ(1u, a->ClientCount());
}

TEST_F(DeviceSensors, MutingFollowsTheSettingThenWhatTheDeviceAllows)
{
    PlatformGlobals globals;
    DeviceServices* services = globals.GetDeviceServices();
    ASSERT_NE(nullptr, services);
    services->accelerometerAllowed = true;
    services->geolocationAllowed = true;
    AccelerometerManager* a = services->GetAccelerometerManager();
    GeolocationManager* g = services->GetGeolocationManager();
    ASSERT_TRUE(a && g);
    EXPECT_FALSE(a->IsMuted());
    EXPECT_FALSE(g->IsMuted());
    // The managers exist already, so this shows that muting is worked out when asked and not fixed
    // at creation.
    services->accelerometerAllowed = false;
    services->geolocationAllowed = false;
    EXPECT_TRUE(a->IsMuted());
    EXPECT_TRUE(g->IsMuted());
    // The administrator's word is the last.
    globals.ApplySetting("MuteAccelerometer", "false");
    // The setting wins both ways: "false" unmutes a sensor the device does not allow, and "true"
    // below mutes one it does.
    EXPECT_FALSE(a->IsMuted());
    services->accelerometerAllowed = true;
    globals.ApplySetting("MuteAccelerometer", "true");
    EXPECT_TRUE(a->IsMuted());
}

// The screen's resolution movies are told is the configuration's "ScreenDPI", 72 without one;
// a platform's own resolution goes before it.
TEST_F(DeviceSensors, TheScreenResolutionIsTheConfigurationsElse72)
{
    // Zero, a negative number and text that is no number all fall back to 72, as if nothing were
    // set.
    struct Case {
        const char* setting;  // null: not set
        int32_t dpi;
    } cases[] = {{nullptr, 72}, {"96", 96}, {"144", 144}, {"0", 72}, {"-5", 72}, {"wide", 72}};
    for (const Case& c : cases) {
        // New globals for each case, so that one case's setting cannot reach the next.
        PlatformGlobals globals;
        if (c.setting) globals.ApplySetting("ScreenDPI", c.setting);
        DeviceServices* services = globals.GetDeviceServices();
        ASSERT_NE(nullptr, services);
        EXPECT_EQ(c.dpi, services->ScreenDPI()) << (c.setting ? c.setting : "(not set)");
        EXPECT_EQ(c.dpi, CapabilitiesRecord::Make(&globals, 0).screenDPI) << (c.setting ? c.setting : "(not set)");
        // A resolution passed in wins over every setting in the table, while 0 above means there
        // is none.
        EXPECT_EQ(110, CapabilitiesRecord::Make(&globals, 110).screenDPI);
    }
    // Without globals there is no configuration to ask, and the default still holds.
    EXPECT_EQ(72, CapabilitiesRecord::Make(nullptr, 0).screenDPI);
}

} // namespace
