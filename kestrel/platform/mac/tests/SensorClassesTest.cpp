// kestrel.sensors.Accelerometer and Geolocation in a player of this platform, which has no sensor
// hardware: where the device services allow a sensor, its manager exists without readings; the
// objects are its clients, ask for their intervals and hear when the muting changes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/platform/mac/tests/LoadingPlayer.h"
#include "kestrel/player/DeviceSensors.h"

namespace sensortest {

// Builds small ActionScript 3 movies around one sensor object, plays them and compares the lines
// they trace. PlaySensor writes the movie's assembler text and plays it, so a case first sets the
// permissions on the device services and then reads `traces`. Later changes, whether of a
// permission or of a reading, are followed by FirstFrameDone, which brings the script's listeners
// their events. The update cases swap in services whose managers take readings from the test, and
// follow each reading from Feed through a frame to the event text the script traces.
class SensorClasses : public LoadingPlayer {
protected:
    // Looked up at each call, so after SetDeviceServices it gives the new services and not the
    // replaced ones.
    DeviceServices& Services() { return *globals_.GetDeviceServices(); }
    // A movie whose document object keeps a new `sensor` in `s`, listens for its "status" and
    // runs `then`; it traces whether the class is supported and whether the sensor is muted.
    void PlaySensor(const std::string& sensor, const std::string& then = "", const std::string& members = "")
    {
        // The quoted namespace and the class name form one qualified name, for example
        // "kestrel.sensors"::Geolocation, which getlex, findpropstrict and constructprop all take.
        const std::string cls = "\"kestrel.sensors\"::" + sensor;
        kestrel_api_test::MovieSpec spec;
        // The support line is traced before the object is made and the muted line after it, so
        // `traces` starts with those two in that order. `then` comes last: by then `s` is set and
        // its "status" listener added, and an error thrown there leaves both lines in place.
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
)" + members);
        Play(kestrel_api_test::BuildMovie(spec));
    }
};

// Neither permission is set here. The object can still be constructed and asked: "false" is
// isSupported, "true" is muted.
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
    // Set before the movie plays, because the script reads isSupported and muted while PlaySensor
    // runs.
    Services().accelerometerAllowed = true;
    PlaySensor("Accelerometer", R"(        getlocal0
        getproperty s
        pushbyte 50
        callpropvoid setRequestedUpdateInterval, 1
)");
    EXPECT_EQ(traces, (std::vector<std::string>{"true", "false"}));
    AccelerometerManager* manager = Services().GetAccelerometerManager();
    ASSERT_NE(manager, nullptr);
    // The one client is the object the movie keeps in `s`; the 50 is what the script passed to
    // setRequestedUpdateInterval.
    EXPECT_EQ(manager->ClientCount(), 1u);
    EXPECT_EQ(manager->Interval(), 50);
    // The services no longer allow it: the next frame tells the object.
    Services().accelerometerAllowed = false;
    scripts_.FirstFrameDone();
    // Each change gets a frame of its own. Without the frame in between, the permission would be
    // back to true before the object had a chance to see it gone.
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
    // The script asked for no interval here, so 100 is what the manager holds without a request.
    EXPECT_EQ(manager->Interval(), 100);
}

// Managers whose readings the case gives, as a platform with sensors would.
struct FedAccelerometer : AccelerometerManager {
    using AccelerometerManager::AccelerometerManager;
    // Only stores the reading; no listener is called from here. The z value follows the timestamp
    // (1000 gives 1, 2000 gives 2), so the traced events show which reading they carry.
    void Feed(double timestamp)
    {
        reading_.timestamp = timestamp;
        reading_.x = 0.25;
        reading_.y = -1;
        reading_.z = timestamp / 1000;
    }
};

struct FedGeolocation : GeolocationManager {
    using GeolocationManager::GeolocationManager;
    void Feed(double timestamp)
    {
        reading_.timestamp = timestamp;
        reading_.latitude = 51.5;
        reading_.longitude = -0.25;
        reading_.altitude = 35;
        reading_.horizontalAccuracy = 8;
        reading_.verticalAccuracy = 12;
        reading_.speed = 1.5;
        // Varies with the reading as the accelerometer's z does: 1000 gives 100 and 2000 gives
        // 200.
        reading_.heading = timestamp / 10;
    }
};

struct FedServices : DeviceServices {
    using DeviceServices::DeviceServices;
    // The pointer is kept as well as returned, so that Feed can reach the manager later. This
    // struct never deletes it.
    AccelerometerManager* CreateAccelerometerManager() override { return accelerometer = new FedAccelerometer(*this); }
    GeolocationManager* CreateGeolocationManager() override { return geolocation = new FedGeolocation(*this); }
    void Feed(double timestamp)
    {
        // Each pointer is null until its Create method has run, and a reading fed before that is
        // dropped.
        if (accelerometer) accelerometer->Feed(timestamp);
        if (geolocation) geolocation->Feed(timestamp);
    }
    FedAccelerometer* accelerometer = nullptr;
    FedGeolocation* geolocation = nullptr;
};

// Each new reading of a manager reaches the object's "update" listener, once; a frame without a
// newer reading brings none.
class SensorUpdates : public SensorClasses {
protected:
    void ExpectUpdates(const std::string& sensor, const std::vector<std::string>& heard)
    {
        auto services = std::make_unique<FedServices>(&globals_);
        // Taken before the move below, which leaves `services` empty; the readings are fed through
        // this pointer afterwards.
        FedServices* fed = services.get();
        fed->accelerometerAllowed = fed->geolocationAllowed = true;
        // Must come before PlaySensor, so that the movie's object finds these services and the
        // manager they create.
        globals_.SetDeviceServices(std::move(services));
        PlaySensor(sensor, R"(        getlocal0
        getproperty s
        pushbyte 0
        callpropvoid setRequestedUpdateInterval, 1
        getlocal0
        getproperty s
        pushstring "update"
        getlocal0
        getproperty onUpdate
        callpropvoid addEventListener, 2
)",
                   R"(    method onUpdate(e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        getlocal1
        callproperty toString, 0
        callpropvoid trace, 1
        returnvoid
    }
)");
        // No event may have come before the first reading. A failure here ends only this helper,
        // which each case calls as its last step.
        ASSERT_EQ(traces, (std::vector<std::string>{"true", "false"}));
        fed->Feed(1000);
        scripts_.FirstFrameDone();
        // The second frame has no newer reading. Were the first one sent again, its line would
        // appear twice and the comparison at the end would fail.
        scripts_.FirstFrameDone();
        fed->Feed(2000);
        scripts_.FirstFrameDone();
        std::vector<std::string> expected = {"true", "false"};
        expected.insert(expected.end(), heard.begin(), heard.end());
        EXPECT_EQ(traces, expected);
    }
};

TEST_F(SensorUpdates, Accelerometer)
{
    // Phase 2 is the at-target phase, as the listener sits on the sensor object itself.
    ExpectUpdates("Accelerometer",
                  {"[AccelerometerEvent type=\"update\" bubbles=false cancelable=false eventPhase=2 timestamp=1000 "
                   "accelerationX=0.25 accelerationY=-1 accelerationZ=1]",
                   "[AccelerometerEvent type=\"update\" bubbles=false cancelable=false eventPhase=2 timestamp=2000 "
                   "accelerationX=0.25 accelerationY=-1 accelerationZ=2]"});
}

TEST_F(SensorUpdates, Geolocation)
{
    ExpectUpdates("Geolocation",
                  {"[GeolocationEvent type=\"update\" bubbles=false cancelable=false eventPhase=2 timestamp=1000 "
                   "latitude=51.5 longitude=-0.25 altitude=35 horizontalAccuracy=8 verticalAccuracy=12 speed=1.5 "
                   "heading=100]",
                   "[GeolocationEvent type=\"update\" bubbles=false cancelable=false eventPhase=2 timestamp=2000 "
                   "latitude=51.5 longitude=-0.25 altitude=35 horizontalAccuracy=8 verticalAccuracy=12 speed=1.5 "
                   "heading=200]"});
}

TEST_F(SensorClasses, ANegativeIntervalIsRefused)
{
    Services().accelerometerAllowed = true;
    // The error leaves the constructor code at the interval call, so the trace after it doesn't
    // run.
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
    // Needed beside the check above, which would also pass if the movie had traced nothing at all.
    // The lines are joined so that the error is found wherever it stands in the output.
    EXPECT_NE(all.find("ArgumentError: Error #2004"), std::string::npos) << all;
}

}  // namespace sensortest
