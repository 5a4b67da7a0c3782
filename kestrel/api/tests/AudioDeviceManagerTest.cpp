// kestrel.media.AudioDeviceManager as a movie's script uses it, over a device list the test
// sets in the player's globals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/media/tests/FakeAudioOutputDevices.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/PlatformGlobals.h"

using namespace kestrel_api_test;

namespace {

// Runs scripts against kestrel.media.AudioDeviceManager and compares the lines they trace with
// what a fake device list should give. A test joins snippets of assembly text into a constructor
// body and an `attempt` body; DeviceRun sets up the globals, the player and the fake list, then
// loads the movie, which runs both. By the time a DeviceRun exists its script has finished, so
// tests read m.lines at once. Afterwards they may drive the fake directly, and its changes travel
// through the player's callback and the host back to the script's listener.
const char kManager[] = "        getlex \"kestrel.media\"::AudioDeviceManager\n";

// Main keeps the instance in `devices`, traces the events it hears, and has `attempt`, which
// calls `body` and traces the error it throws.
std::string DeviceMembers(const std::string& body) {
    // The line from kTraceNotReached follows `body` inside the guarded range, so a body that does
    // not throw shows up as "not reached" instead of passing unnoticed. An exception empties the
    // operand and scope stacks, so the handler pushes `this` as scope again before it looks up
    // trace.
    return std::string(
               "    var devices\n"
               "    method heard(e:*) : void {\n        getlocal0\n        pushscope\n"
               "        findpropstrict trace\n        getlocal1\n        getproperty type\n"
               "        getlocal1\n        getproperty reason\n        callpropvoid trace, 2\n"
               "        returnvoid\n    }\n"
               "    method attempt() : void {\n        getlocal0\n        pushscope\n    from:\n") +
           body + kTraceNotReached +
           "    to:\n        returnvoid\n    caught:\n        getlocal0\n        pushscope\n        setlocal1\n"
           "        findpropstrict trace\n        getlocal1\n        callproperty toString, 0\n"
           "        callpropvoid trace, 1\n        returnvoid\n        .try from from to to target caught\n    }\n";
}

struct DeviceRun {
    // The movie runs inside the user's input unless `userInput` is false.
    DeviceRun(const std::string& ctor, const std::string& attempt, bool supported = true, bool anyDevice = true,
              bool userInput = true, bool waived = false)
        : player(&globals, &m.gc, nullptr) {
        // Everything down to SetStreamHost must come before m.Load, which runs the script: a depth
        // or flag set later would not be seen by it.
        player.userInputDepth = userInput ? 1 : 0;
        globals.userActionsWaived = waived;
        devices = new FakeAudioOutputDevices;  // the globals own it
        // Without this call the fake keeps an empty list; with it, the default is index 1, device
        // B.
        if (anyDevice)
            devices->Set({"A", "B", "C"}, 1);
        devices->SetEnabled(supported, AudioOutputDeviceManager::kSupported, nullptr);
        globals.audioDevices = devices;
        // Carries the manager's reason to the host, which dispatches the event to `heard`. The
        // lambda captures `this`, so it is good only while this DeviceRun stays where it was
        // built.
        player.onAudioOutputChange = [this](const char* reason) { m.host.AudioOutputChanged(reason); };
        m.host.SetStreamHost(&player);
        MovieSpec spec;
        spec.source =
            DocumentSource(ctor + "        getlocal0\n        callpropvoid attempt, 0\n", DeviceMembers(attempt));
        m.Load(BuildMovie(spec));
    }
    // Members are destroyed in reverse order, player before m, so the host must let go of its
    // pointer to player first.
    ~DeviceRun() { m.host.SetStreamHost(nullptr); }
    // Order matters: player is constructed from the addresses of globals and m.gc, so both have to
    // be declared before it.
    PlatformGlobals globals;
    Movie m;
    CorePlayer player;
    // Not owned here; valid as long as globals is.
    FakeAudioOutputDevices* devices;
};

// Main's devices (on the stack) with its listener of "audioOutputChange".
const char kListen[] =
    "        getlocal0\n        getlex \"kestrel.media\"::AudioDeviceManager\n"
    "        callproperty getInstance, 0\n        setproperty devices\n"
    "        getlocal0\n        getproperty devices\n        pushstring \"audioOutputChange\"\n"
    "        getlocal0\n        getproperty heard\n        callpropvoid addEventListener, 2\n";
// Leaves the manager on the stack as the receiver of the property access that follows.
const char kDevices[] = "        getlocal0\n        getproperty devices\n";

// Traces one line, the names joined by commas, a space and the index: "A,B,C 1".
std::string TraceDevices() {
    return std::string("        findpropstrict trace\n") + kDevices + "        getproperty deviceNames\n" + kDevices +
           "        getproperty selectedDeviceIndex\n        callpropvoid trace, 2\n";
}

// pushbyte carries a single signed byte, so the index must lie within -128 to 127.
std::string SelectIndex(int index) {
    return kDevices + std::string("        pushbyte ") + std::to_string(index) +
           "\n        setproperty selectedDeviceIndex\n";
}

}  // namespace

TEST(AudioDeviceManagerClass, OneInstanceListsSelectsAndTellsOfChanges) {
    TestHeap();
    // strictequals turns the two instances into one boolean; isSupported is the second argument of
    // the same trace, hence "true true".
    const std::string sameAndSupported = std::string("        findpropstrict trace\n") + kManager +
                                         "        callproperty getInstance, 0\n" + kManager +
                                         "        callproperty getInstance, 0\n        strictequals\n" + kManager +
                                         "        getproperty isSupported\n        callpropvoid trace, 2\n";
    // Index 2 is set twice but one event is expected. The attempt then sets 3, one past the last
    // index of a list of three.
    DeviceRun run(sameAndSupported + kListen + TraceDevices() + SelectIndex(2) + SelectIndex(2) + TraceDevices(),
                  SelectIndex(3));
    EXPECT_EQ(run.m.lines, (std::vector<std::string>{
                               "true true",
                               "A,B,C 1",  // the system default, chosen on first use
                               "audioOutputChange userSelection",
                               "A,B,C 2",  // choosing it again changed nothing
                               "RangeError: Error #1125: The index 3 is out of range 3.",
                           }));
    EXPECT_EQ(run.globals.audioDevices->GetSelectedDeviceUID(), "uid-C");
    // The selected device is unplugged: nothing is read before the platform tells of it (or
    // the interval passes); then the default takes over on the next frame's check.
    run.m.lines.clear();
    // The list loses C between the watches at 0 and 10. The second falls inside the interval, so
    // HandlePendingChange has nothing to deliver.
    run.devices->WatchDevices(0);
    run.devices->Set({"A", "B"}, 0);
    run.devices->WatchDevices(10);
    run.devices->HandlePendingChange(&run.player);
    EXPECT_TRUE(run.m.lines.empty());
    // The note makes the watch at 20 read the list without waiting for the interval. C is found
    // missing, and index 0 of the new list, A, is the default.
    run.devices->NoteDeviceListChanged();
    run.devices->WatchDevices(20);
    run.devices->HandlePendingChange(&run.player);
    EXPECT_EQ(run.m.lines, std::vector<std::string>{"audioOutputChange deviceChange"});
    EXPECT_EQ(run.devices->GetSelectedDeviceName(), "A");
}

// An empty list joins to an empty string, so the line is a space and the index 0. That 0 names no
// device: the UID is null, and setting index 0 is out of a range of 0.
TEST(AudioDeviceManagerClass, WithoutAnyOutputDeviceNothingIsListedOrSelected) {
    TestHeap();
    DeviceRun run(std::string(kListen) + TraceDevices(), SelectIndex(0), true, false);
    EXPECT_EQ(run.m.lines, (std::vector<std::string>{
                               " 0",
                               "RangeError: Error #1125: The index 0 is out of range 0.",
                           }));
    EXPECT_FALSE(run.devices->GetSelectedDeviceUID());
    EXPECT_TRUE(run.devices->IsEnabled(AudioOutputDeviceManager::kTracking));
}

// getInstance, addEventListener and isSupported still work here, since kListen runs unguarded in
// the constructor; the refusal comes with deviceNames, before tracking is turned on.
TEST(AudioDeviceManagerClass, MembersThrowWhileTheFeatureIsUnavailable) {
    TestHeap();
    DeviceRun run(std::string(kListen) + "        findpropstrict trace\n" + kManager +
                      "        getproperty isSupported\n        callpropvoid trace, 1\n",
                  std::string("        findpropstrict trace\n") + kDevices +
                      "        getproperty deviceNames\n        callpropvoid trace, 1\n",
                  false);
    EXPECT_EQ(run.m.lines, (std::vector<std::string>{
                               "false",
                               "IllegalOperationError: Error #2014: Feature is not available at this time.",
                           }));
    EXPECT_FALSE(run.devices->IsEnabled(AudioOutputDeviceManager::kTracking));
}

TEST(AudioDeviceManagerClass, MembersNeedTheUsersInputUnlessWaived) {
    TestHeap();
    const std::string names = std::string("        findpropstrict trace\n") + kDevices +
                              "        getproperty deviceNames\n        callpropvoid trace, 1\n";
    {
        DeviceRun run(kListen, names, true, true, false);
        EXPECT_EQ(run.m.lines, std::vector<std::string>{
                                   "IllegalOperationError: Error #2176: Certain actions, such as those that display "
                                   "a pop-up window, may only be invoked upon user interaction, for example by a "
                                   "mouse click or button press."});
        // Nothing was tracked or chosen by the refused call.
        EXPECT_FALSE(run.devices->IsEnabled(AudioOutputDeviceManager::kTracking));
        EXPECT_FALSE(run.devices->GetSelectedDeviceUID());
    }
    // Still outside the user's input, but waived: the names are read and, as nothing is thrown,
    // "not reached" follows them.
    DeviceRun waived(kListen, names, true, true, false, true);
    EXPECT_EQ(waived.m.lines, (std::vector<std::string>{"A,B,C", "not reached"}));
}
