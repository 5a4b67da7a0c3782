// Movies that use the game controller classes, fed by a source of the test's own: devices
// announced to the GameInput objects between frames, the controls' ids and values, "change"
// once a frame, the samples cached for the movie, and the errors of each member when the
// device is not enabled or has gone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/platform/host/tests/support/FedGameInput.h"

namespace {

using namespace kestrel_api_test;
using gameinputtest::FedGameInput;
using gameinputtest::GamePad;

// `target` (code that pushes it) calls `method` of the document object on `type`.
std::string Listen(const std::string& target, const char* type, const char* method)
{
    // Reading the method from local 0 gives a closure bound to the document, so local 0 inside the
    // handler is the document again and its fields can be reached. `target` must leave exactly one
    // object; callpropvoid takes that object and both arguments off, so the stack ends as it
    // began.
    return target + "        pushstring \"" + type + "\"\n        getlocal0\n        getproperty " + method +
           "\n        callpropvoid addEventListener, 2\n";
}

// Leaves one value, the document's pad, on the stack. It reads local 0, so it belongs only in code
// of the document object; before `added` has run the value is undefined.
const std::string kPad = "        getlocal0\n        getproperty pad\n";

// Leaves the control at index i on the stack. pushbyte takes a signed byte, so i cannot go above
// 127. Once the device has gone the same call gives null, which the "removed" line relies on.
std::string Control(int i) { return kPad + "        pushbyte " + std::to_string(i) + "\n        callproperty getControlAt, 1\n"; }

// A vector of strings with the ids given.
std::string IdVector(const std::vector<std::string>& ids)
{
    // Builds a Vector.<String> in local 2, so a method using this must keep nothing else there;
    // local 1 holds the handler's event. Callers have already pushed the pad and the sample count,
    // so the code in between must leave those two untouched.
    std::string s = "        getlex \"__AS3__.vec\"::Vector\n        getlex String\n        applytype 1\n"
                    "        construct 0\n        coerce_a\n        setlocal2\n";
    // The order of ids matters: cached values are written in the order of this vector, not in the
    // order of the pad's controls.
    for (const std::string& id : ids)
        s += "        getlocal2\n        pushstring \"" + id + "\"\n        callpropvoid push, 1\n";
    // The vector is pushed last, as the second argument of startCachingSamples.
    return s + "        getlocal2\n";
}

// The movie, its controllers fed by `feed`'s source.
struct FedMovie {
    // Loads the movie with a source the test can still reach afterwards. The script has to ask for
    // game input while it loads: the source is handed over on that request, and one never asked
    // for would be destroyed when this constructor returns, leaving `feed` pointing at nothing.
    explicit FedMovie(const std::string& source)
    {
        auto made = std::make_unique<FedGameInput>();
        // The plain pointer has to be taken before the factory moves the object out, since `made`
        // is empty from then on.
        feed = made.get();
        // Set before Load, because the document's constructor already reads isSupported. The
        // factory can give its source away once; a second call would return null.
        m.host.openGameInput = [&made]() -> std::unique_ptr<GameInputSource> { return std::move(made); };
        MovieSpec spec;
        spec.source = source;
        m.Load(BuildMovie(spec));
        // The factory holds a reference to the local `made`, so it must be gone before this
        // constructor returns.
        m.host.openGameInput = nullptr;
    }
    // Not owned: the source belongs to whoever called the factory, and the pointer is good only as
    // long as that owner keeps it.
    FedGameInput* feed;
    Movie m;
};

// Each frame while the pad is enabled: the samples cached since the last frame, and the first
// row's values.
const std::string kTick = R"(    method tick(e:*) : void {
        getlocal0
        pushscope
        getlocal0
        getproperty pad
        iffalse DONE
        getlocal0
        getproperty pad
        getproperty enabled
        iffalse DONE
)" + TraceLabelled("samples",
                   kPad + "        getlocal0\n        getproperty bytes\n        callproperty getCachedSamples, 1\n"
                          "        getlocal0\n        getproperty bytes\n        getproperty length\n"
                          "        getlocal0\n        getproperty bytes\n        getproperty position\n",
                   3) +
                          R"(        getlocal0
        getproperty bytes
        getproperty length
        pushbyte 16
        iflt DONE
)" + TraceLabelled("values",
                   "        getlocal0\n        getproperty bytes\n        callproperty readDouble, 0\n"
                   "        getlocal0\n        getproperty bytes\n        callproperty readDouble, 0\n",
                   2) +
                          R"(DONE:
        returnvoid
    }
)";

// `added` runs nine numbered probes around one switch: 1 and 2 use the pad before `enabled` is
// set, 3 to 9 after it. Probes 3 and 4 stand on both sides of the buffer limit: four controls at 8
// bytes each make 1000 samples 32000 bytes, the value of MAX_BUFFER_SIZE, and 1001 samples 32032.
// Probe 9 must come last, since its successful call replaces the caching begun by probe 4 and
// decides what `tick` reads: BUTTON_6 first, then AXIS_0.
const std::string kMembers = R"(    var gi
    var pad
    var bytes
    method added(e:*) : void {
        getlocal0
        pushscope
        getlocal0
        getlocal1
        getproperty device
        setproperty pad
)" + TraceLabelled("added",
                   kPad + "        getproperty name\n" + kPad + "        getproperty numControls\n" + Control(0) +
                       "        getproperty id\n" + Control(0) + "        getproperty minValue\n" + Control(7) +
                       "        getproperty id\n" + Control(7) + "        getproperty device\n" + kPad +
                       "        strictequals\n" + kPad + "        getproperty enabled\n",
                   7) +
                                 TryErrorText(1, Control(0) + "        getproperty value\n        pop\n") +
                                 TryErrorText(2, kPad + "        pushbyte 5\n        setproperty sampleInterval\n") + R"(        getlocal0
        getproperty pad
        pushtrue
        setproperty enabled
)" + TryErrorText(3, kPad + "        pushshort 1001\n" + IdVector({"AXIS_0", "AXIS_1", "BUTTON_2", "BUTTON_3"}) +
                              "        callpropvoid startCachingSamples, 2\n") +
                                 TryErrorText(4, kPad + "        pushshort 1000\n" +
                                                     IdVector({"AXIS_0", "AXIS_1", "BUTTON_2", "BUTTON_3"}) +
                                                     "        callpropvoid startCachingSamples, 2\n") +
                                 TryErrorText(5, kPad + "        pushbyte 2\n        pushnull\n"
                                                        "        callpropvoid startCachingSamples, 2\n") +
                                 TryErrorText(6, kPad + "        pushbyte 2\n" + IdVector({"AXIS_0", "AXIS_9"}) +
                                                     "        callpropvoid startCachingSamples, 2\n") +
                                 TryErrorText(7, kPad + "        pushbyte 0\n" + IdVector({"AXIS_0"}) +
                                                     "        callpropvoid startCachingSamples, 2\n") +
                                 TryErrorText(8, kPad + "        pushbyte -1\n        setproperty sampleInterval\n") +
                                 TryErrorText(9, kPad + "        pushbyte 2\n" + IdVector({"BUTTON_6", "AXIS_0"}) +
                                                     "        callpropvoid startCachingSamples, 2\n") +
                                 Listen(Control(0), "change", "changed") + Listen(Control(6), "change", "changed") +
                                 R"(        returnvoid
    }
    method removed(e:*) : void {
        getlocal0
        pushscope
)" + TraceLabelled("removed",
                   "        getlocal1\n        getproperty device\n" + kPad + "        strictequals\n" + kPad +
                       "        getproperty name\n" + kPad + "        getproperty numControls\n" + Control(0) +
                       kPad + "        getproperty enabled\n",
                   5) +
                                 TryErrorText(1, kPad + "        getlocal0\n        getproperty bytes\n"
                                                        "        callpropvoid getCachedSamples, 1\n") +
                                 R"(        returnvoid
    }
    method changed(e:*) : void {
        getlocal0
        pushscope
)" + TraceLabelled("change", "        getlocal1\n        getproperty target\n        getproperty id\n"
                             "        getlocal1\n        getproperty target\n        getproperty value\n",
                   2) +
                                 R"(        returnvoid
    }
)";

// The byte array is made first because `tick` and `removed` pass it to getCachedSamples. The
// GameInput object is kept in a field, and both device listeners are on it before any frame can
// announce a device. `tick` may run from the start: it returns at once while pad is unset.
const std::string kCtor = R"(        getlocal0
        findpropstrict "kestrel.utils"::ByteArray
        constructprop "kestrel.utils"::ByteArray, 0
        setproperty bytes
        getlocal0
        findpropstrict "kestrel.ui"::GameInput
        constructprop "kestrel.ui"::GameInput, 0
        setproperty gi
)" + Listen("        getlocal0\n        getproperty gi\n", "deviceAdded", "added") +
                          Listen("        getlocal0\n        getproperty gi\n", "deviceRemoved", "removed") +
                          Listen("        getlocal0\n", "enterFrame", "tick") +
                          TraceLabelled("supported", "        getlex \"kestrel.ui\"::GameInput\n        getproperty isSupported\n"
                                                     "        getlex \"kestrel.ui\"::GameInput\n        getproperty numDevices\n",
                                        2);

// Expected where a member needs an enabled device: for probes 1 and 2 of `added`, and for
// getCachedSamples after the pad has gone.
const char kOutOfSequence[] =
    "IOError: Error #2037: Functions called in incorrect sequence, or earlier call was unsuccessful.";

// Follows one pad through five frames: arrival, two frames with values, removal and a quiet frame.
// The lines are cleared before each step, so every comparison covers just what that step traced.
TEST(GameInputScript, APadIsAnnouncedReadAndTakenAway)
{
    FedMovie f(DocumentSource(kCtor, kMembers + kTick));
    // Only the constructor's line is there: game input is supported, no device is counted yet, and
    // `tick` has traced nothing.
    EXPECT_EQ(f.m.lines, std::vector<std::string>{"supported true 0"}) << Joined(f.m.lines);
    f.m.lines.clear();
    f.feed->Arrive(GamePad(1));
    // The arrival reaches the script in this frame, as deviceAdded.
    f.m.Frame();
    // The first line shows that a control's `device` is the very object the event carried and that
    // a new pad starts disabled. The next nine lines answer the probes in order, and a rejected
    // call leaves the pad usable for the next one. The 16 bytes are two doubles, so probe 9's two
    // controls are cached and not the four of probe 4.
    const std::vector<std::string> added = {
        "added Test Pad 8 AXIS_0 -1 BUTTON_7 true false",
        kOutOfSequence,
        kOutOfSequence,
        "MemoryError: Error #2006: The supplied index is out of bounds.",
        "no error",
        "ArgumentError: Error #1508: The value specified for argument controls is invalid.",
        "ArgumentError: Error #1508: The value specified for argument controls is invalid.",
        "RangeError: Error #1125: The index 0 is out of range 0.",
        "RangeError: Error #1125: The index -1 is out of range 0.",
        "no error",
        // The frame's enterFrame comes after the announcement, with the arrival's sample.
        "samples 1 16 0",
        "values 0 0",
    };
    EXPECT_EQ(f.m.lines, added) << Joined(f.m.lines);
    f.m.lines.clear();
    // Values of one frame are published together, the latest of each, before the frame's
    // enterFrame; each frame records one sample of the cached controls (the frame of the arrival
    // too, before any value came), which that enterFrame reads.
    f.feed->Value(1, gameinputtest::kPadX, 0);
    // Replaces the 0 fed just before, so the script gets one change event with 1 and never sees
    // the -1 that 0 would have given: raw values 0 to 255 are scaled to -1 to 1.
    f.feed->Value(1, gameinputtest::kPadX, 255);
    f.feed->Value(1, gameinputtest::kPadButton1, 1);
    // Leaves no line, because `added` listens only to controls 0 and 6.
    f.feed->Value(1, gameinputtest::kPadY, 100);
    f.m.Frame();
    // The length is 16 again and the position 0, although the last `tick` read up to byte 16:
    // getCachedSamples replaces the array's content and rewinds it.
    EXPECT_EQ(f.m.lines, (std::vector<std::string>{"change AXIS_0 1", "change BUTTON_6 1", "samples 1 16 0", "values 1 1"}))
        << Joined(f.m.lines);
    f.m.lines.clear();
    f.feed->Value(1, gameinputtest::kPadX, 0);
    f.m.Frame();
    // The button did not change, so it has no event, but its value 1 is still in the sample; a
    // sample holds current values and not just changes.
    EXPECT_EQ(f.m.lines, (std::vector<std::string>{"change AXIS_0 -1", "samples 1 16 0", "values 1 -1"}))
        << Joined(f.m.lines);
    f.m.lines.clear();
    // Unplugged: the objects stay, answering for a device that is not there; the frame's
    // enterFrame finds the pad no longer enabled.
    f.feed->Remove(1);
    f.m.Frame();
    // The event carries the same object as before, now with a null name, no controls and `enabled`
    // false. No "samples" line follows, since `tick` stops at `enabled`.
    EXPECT_EQ(f.m.lines, (std::vector<std::string>{"removed true null 0 null false", kOutOfSequence}))
        << Joined(f.m.lines);
    f.m.lines.clear();
    // The removal is announced once; a further frame must stay silent.
    f.m.Frame();
    EXPECT_TRUE(f.m.lines.empty()) << Joined(f.m.lines);
}

// The constructor asks before any GameInput object lives; the first frame makes one.
const std::string kLateMembers = R"(    var gi
    method tick(e:*) : void {
        getlocal0
        pushscope
        getlocal0
        getproperty gi
        iftrue DONE
)" + TryErrorText(3, "        getlex \"kestrel.ui\"::GameInput\n        pushbyte 0\n"
                     "        callproperty getDeviceAt, 1\n        pop\n") +
                                  R"(        getlocal0
        findpropstrict "kestrel.ui"::GameInput
        constructprop "kestrel.ui"::GameInput, 0
        setproperty gi
)" + TraceLabelled("devices", "        getlex \"kestrel.ui\"::GameInput\n        getproperty numDevices\n"
                              "        getlex \"kestrel.ui\"::GameInput\n        pushbyte 0\n        callproperty getDeviceAt, 1\n",
                   2) +
                                  TryErrorText(1, "        getlex \"kestrel.ui\"::GameInput\n        pushbyte 1\n"
                                                  "        callproperty getDeviceAt, 1\n        pop\n") +
                                  TryErrorText(2, "        getlex \"kestrel.ui\"::GameInput\n        pushbyte -1\n"
                                                  "        callproperty getDeviceAt, 1\n        pop\n") +
                                  R"(DONE:
        returnvoid
    }
)";

// `tick` does its work only in the first enterFrame: it stores the GameInput object in gi and
// returns early from then on.
TEST(GameInputScript, ADeviceThatCameWhileNoGameInputLivedGetsItsObjectOnceOneLives)
{
    // Reading the static members alone must not count as having a GameInput object, so numDevices
    // is still 0 here.
    const std::string ctor =
        TraceLabelled("before", "        getlex \"kestrel.ui\"::GameInput\n        getproperty isSupported\n"
                                "        getlex \"kestrel.ui\"::GameInput\n        getproperty numDevices\n",
                      2) +
        Listen("        getlocal0\n", "enterFrame", "tick");
    // FedMovie does not fit here, as the pad has to arrive before the movie loads. `made` is
    // declared before `m` and so outlives it, which lets the factory keep its reference without
    // being reset.
    auto made = std::make_unique<FedGameInput>();
    made->Arrive(GamePad(1));
    Movie m;
    m.host.openGameInput = [&made]() -> std::unique_ptr<GameInputSource> { return std::move(made); };
    MovieSpec spec;
    spec.source = DocumentSource(ctor, kLateMembers);
    m.Load(BuildMovie(spec));
    // With one device, index 0 is the only valid one; the probes with 1 and -1 go just past each
    // end of the range.
    m.Frame();
    // Before any GameInput object the device counts for getDeviceAt (which has no object for
    // it yet), though not for numDevices; a pad plugged in before the movie made its GameInput
    // object is then reached like one that came later.
    EXPECT_EQ(m.lines, (std::vector<std::string>{"before true 0", "no error", "devices 1 [object GameInputDevice]",
                                                 "RangeError: Error #1506: The specified range is invalid.",
                                                 "RangeError: Error #1506: The specified range is invalid."}))
        << Joined(m.lines);
}

// Without a source the static members still answer and do not throw.
TEST(GameInputScript, WithoutASourceNothingIsSupported)
{
    Movie m;
    // The factory is present but returns null, which is how a host says that it has no game input.
    m.host.openGameInput = [] { return std::unique_ptr<GameInputSource>(); };
    MovieSpec spec;
    spec.source = DocumentSource(
        TraceLabelled("game input", "        getlex \"kestrel.ui\"::GameInput\n        getproperty isSupported\n"
                                    "        getlex \"kestrel.ui\"::GameInput\n        getproperty numDevices\n"
                                    "        getlex \"kestrel.ui\"::GameInputDevice\n        getproperty MAX_BUFFER_SIZE\n",
                      3));
    m.Load(BuildMovie(spec));
    // MAX_BUFFER_SIZE is a constant of the class and can be read without any device.
    EXPECT_EQ(m.lines, std::vector<std::string>{"game input false 0 32000"}) << Joined(m.lines);
}

} // namespace
