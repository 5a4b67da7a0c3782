// kestrel.sensors.Accelerometer and Geolocation in a player of this platform, which has no sensor
// hardware: where the device services allow a sensor, its manager exists without readings; the
// objects are its clients, ask for their intervals and hear when the muting changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/platform/mac/tests/LoadingPlayer.h"
#include "kestrel/player/DeviceSensors.h"

namespace sensortest {

class SensorClasses : public LoadingPlayer {
protected:
    DeviceServices& Services() { return *globals_.GetDeviceServices(); }
    // A movie whose document object keeps a new `sensor` in `s`, listens for its "status" and
    // runs `then`; it traces whether the class is supported and whether the sensor is muted.
    void PlaySensor(const std::string& sensor, const std::string& then = "")
    {
        const std::string cls = "\"kestrel.sensors\"::" + sensor;
        kestrel_api_test::MovieSpec spec;
        spec.source = kestrel_api_test::DocumentSource(
            "        findpropstrict trace\n        getlex " + cls + "\n        getproperty isSupported\n"
            "        callpropvoid trace, 1\n        getlocal0\n        findpropstrict " + cls +
                "\n        constructprop " + cls + ", 0\n        setproperty s\n"
                "        getlocal0\n        getproperty s\n        pushstring \"status\"\n        getlocal0\n"
                "        getproperty onStatus\n        callpropvoid addEventListener, 2\n"
                "        findpropstrict trace\n        getlocal0\n        getproperty s\n        getproperty muted\n"
                "        callpropvoid trace, 1\n" +
                then,
            R"(    var s
    method onStatus(e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        getlocal1
        getproperty code
        callpropvoid trace, 1
        returnvoid
    }
)");
        Play(kestrel_api_test::BuildMovie(spec));
    }
};

TEST_F(SensorClasses, WithoutAManagerNoAccelerometerIsSupportedAndItIsMuted)
{
    PlaySensor("Accelerometer");
    EXPECT_EQ(traces, (std::vector<std::string>{"false", "true"}));
}

TEST_F(SensorClasses, WithoutAManagerNoGeolocationIsSupportedAndItIsMuted)
{
    PlaySensor("Geolocation");
    EXPECT_EQ(traces, (std::vector<std::string>{"false", "true"}));
}

TEST_F(SensorClasses, AnAllowedAccelerometerTakesTheIntervalsAndReportsItsMuting)
{
    Services().accelerometerAllowed = true;
    PlaySensor("Accelerometer", R"(        getlocal0
        getproperty s
        pushbyte 50
        callpropvoid setRequestedUpdateInterval, 1
)");
    EXPECT_EQ(traces, (std::vector<std::string>{"true", "false"}));
    AccelerometerManager* manager = Services().GetAccelerometerManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->ClientCount(), 1u);
    EXPECT_EQ(manager->Interval(), 50);
    // The services no longer allow it: the next frame tells the object.
    Services().accelerometerAllowed = false;
    scripts_.FirstFrameDone();
    Services().accelerometerAllowed = true;
    scripts_.FirstFrameDone();
    EXPECT_EQ(traces, (std::vector<std::string>{"true", "false", "Accelerometer.Muted", "Accelerometer.Unmuted"}));
}

TEST_F(SensorClasses, AnAllowedGeolocationIsNotMuted)
{
    Services().geolocationAllowed = true;
    PlaySensor("Geolocation");
    EXPECT_EQ(traces, (std::vector<std::string>{"true", "false"}));
    GeolocationManager* manager = Services().GetGeolocationManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->Interval(), 100);
}

TEST_F(SensorClasses, ANegativeIntervalIsRefused)
{
    Services().accelerometerAllowed = true;
    PlaySensor("Accelerometer", R"(        getlocal0
        getproperty s
        pushbyte -1
        callpropvoid setRequestedUpdateInterval, 1
        findpropstrict trace
        pushstring "not reached"
        callpropvoid trace, 1
)");
    std::string all;
    for (const std::string& l : traces) all += l + "\n";
    EXPECT_EQ(all.find("not reached"), std::string::npos) << all;
    EXPECT_NE(all.find("ArgumentError: Error #2004"), std::string::npos) << all;
}

}  // namespace sensortest
