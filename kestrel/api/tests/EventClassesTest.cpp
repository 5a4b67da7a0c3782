// The event classes of statuses, errors, texts, devices, media, shader jobs, composition and
// shared data as scripts use them: made with their arguments and defaults, read back, cloned,
// shown by toString, dispatched to a listener; their constants and those of the touch and
// gesture events.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"

using namespace kestrel_api_test;

namespace {

// Plays small generated movies whose scripts make event objects, and compares the lines those
// scripts trace with expected text. For the table-driven test, EventClassPlay turns one
// EventClassRow into assembly for Main's constructor and for an onEvent method; the two meet only
// when the constructor dispatches the event on Main itself. No frame is stepped, because the
// traces come while the movie is being built. Two further tests open the result and state objects,
// whose text does not show their codes, and the last reads constants straight from their classes.
struct EventClassRow {
    // Goes between quotes in the qualified name, so it holds the bare package, such as
    // kestrel.events, with no quotes of its own.
    const char* package;
    // Completes the qualified name and also labels a failed row. It need not be unique in the
    // table: StatusEvent has one row with five arguments and another with one.
    const char* name;
    // The type the listener is registered for. It must equal the type the event really carries, or
    // onEvent does not run and the third traced line is absent. Where args is empty, this is how
    // the class's own default type gets checked.
    const char* type;
    // The code must leave exactly argCount values on the operand stack, in the constructor's
    // order. Each number needs an instruction wide enough for it: pushbyte holds a signed byte, so
    // 12 fits, while 404 is pushed with pushshort and 800000 with pushint.
    std::string args;  // code that pushes the constructor's arguments
    // Counts values, not instructions. Basics gives three, and an object built by several
    // instructions still counts as one: the SyncEvent row pushes a name and a value, folds them
    // into an object and then into an array, and so has 3 + 1 = 4.
    int argCount;
    // Compared three times: for the new event, for its clone and for the event inside the
    // listener. A property that the clone lost or changed therefore shows up here, provided
    // toString prints it.
    std::string shown;                // toString of the new event (phase 2 until dispatched)
    // Useful above all for properties that toString leaves out, such as codecInfo, imeClient or
    // responseHeaders, and for a second name of the same value, as data and text of DataEvent.
    std::vector<std::string> fields;  // more properties traced after the dispatch
    // The values of fields in the same order, parted by single spaces as trace joins its
    // arguments. It is empty exactly when fields is empty. For the ErrorEvent row, text and
    // errorID give bad 7.
    std::string fieldValues;
};

// Writes the name as the assembler source spells it, the package in quotes and then the class:
// kestrel.events and TextEvent give "kestrel.events"::TextEvent. The same text serves
// findpropstrict, constructprop and getlex.
std::string EventClassQName(const EventClassRow& row) { return std::string("\"") + row.package + "\"::" + row.name; }

// Main makes the row's event in its constructor, traces its toString, a clone's toString and
// class, then listens on itself for the event's type and dispatches the event there.
std::vector<std::string> EventClassPlay(const EventClassRow& row) {
    // Used for making the event and for both class checks, so the object is tested against the
    // very class it was made from.
    const std::string q = EventClassQName(row);
    // findpropstrict puts the object that holds the class under the arguments; constructprop then
    // takes argCount values and that object, and leaves the event, which goes to register 1. With
    // an argCount smaller than the number of pushed values, an argument would be taken for the
    // holder of the class. For the link row of TextEvent, Basics pushes three values and the text
    // a fourth, matching its count of 4.
    const std::string make = "        findpropstrict " + q + "\n" + row.args + "        constructprop " + q + ", " +
                             std::to_string(row.argCount) + "\n        setlocal1\n";
    // Code that reads the extra properties from register 1, one value left on the stack for each
    // name. It stays empty for a row without fields, and the listener then traces its four fixed
    // values alone.
    std::string fields;
    // Register 1 here is the listener's parameter e, not the constructor's register 1: each method
    // has its own registers, and this text is pasted only into onEvent.
    for (const std::string& f : row.fields) fields += "        getlocal1\n        getproperty " + f + "\n";
    // The listener traces four fixed values before the row's fields: the word heard, the event's
    // text, whether it is of the row's class, and whether its target is Main, which is register 0.
    // The argument count is therefore 4 plus the number of fields; the TextEvent row with one
    // field calls trace with 5. Pushing another fixed value means raising that 4 as well. Both
    // checks should read true.
    const std::string listener =
        "    method onEvent(e:*) : void {\n        getlocal0\n        pushscope\n        findpropstrict trace\n" +
        Str("heard") + "        getlocal1\n        callproperty toString, 0\n        getlocal1\n        getlex " + q +
        "\n        istypelate\n        getlocal1\n        getproperty target\n        getlocal0\n"
        "        strictequals\n" +
        fields + "        callpropvoid trace, " + std::to_string(4 + row.fields.size()) +
        "\n        returnvoid\n    }\n";
    // The order matters: the event must be in register 1 before anything reads it, and the
    // listener must be added before dispatchEvent, which calls it at once. The clone line calls
    // clone three times, so its text, its class and its identity are each taken from a fresh copy.
    // The strictequals against the original must give false, which shows that clone returns
    // another object and not the event itself.
    const std::string ctor =
        make + Trace("        getlocal1\n        callproperty toString, 0\n") + "        findpropstrict trace\n" +
        Str("clone") +
        "        getlocal1\n        callproperty clone, 0\n        callproperty toString, 0\n"
        "        getlocal1\n        callproperty clone, 0\n        getlex " +
        q +
        "\n        istypelate\n        getlocal1\n        callproperty clone, 0\n        getlocal1\n"
        "        strictequals\n        callpropvoid trace, 4\n"
        "        getlocal0\n" +
        Str(row.type) +
        "        getlocal0\n        getproperty onEvent\n        callpropvoid addEventListener, 2\n"
        "        getlocal0\n        getlocal1\n        callpropvoid dispatchEvent, 1\n";
    // The constructor code and the onEvent method go into one document class, so getlocal0 with
    // getproperty onEvent finds the listener on Main.
    MovieSpec spec;
    spec.source = DocumentSource(ctor, listener);
    // Called before the Movie is made, the order that the other tests of these classes keep too.
    TestHeap();
    // Building the Movie already runs Main's constructor, and the dispatch inside it runs the
    // listener. The lines are therefore complete here without a call to Frame.
    Movie m(BuildMovie(spec));
    // Returned by value, because the Movie that owns the lines ends with this function.
    return m.lines;
}

// Gives a std::string, so a row can go on adding plain literals with +; two bare literals cannot
// be added that way in C++.
std::string PushStr(const char* s) { return Str(s); }
// Each of these constants pushes exactly one value, so each counts as one in argCount. They are
// whole source lines with their line break, and can be chained with + in any order the constructor
// asks for.
const std::string kPushFalse = "        pushfalse\n";
// Serves as the cancelable argument in Basics, which differs from the default of false, so a full
// row shows that the argument was really taken. The ActivityEvent row also uses it as the
// activating value.
const std::string kPushTrue = "        pushtrue\n";
// Stands for an object argument given as null, as bitmapData of ShaderEvent or the headers of
// AVHTTPStatusEvent. It reads back as the text null.
const std::string kPushNull = "        pushnull\n";

// (type, false, true) and the rest.
std::string Basics(const char* type) { return PushStr(type) + kPushFalse + kPushTrue; }

// Runs one movie for each row, so no event, listener or trace line carries over from one class to
// the next. A new event class with these abilities needs only a new row.
TEST(EventClasses, EachIsMadeReadClonedShownAndDispatched) {
    // An Error as an argument value. Error sits in no package and is named without quotes. The
    // event prints it through its own toString, hence error=Error: bad in the expected text.
    const std::string newError =
        "        findpropstrict Error\n        pushstring \"bad\"\n        constructprop Error, 1\n";
    // newobject 1 takes one name and one value off the stack and leaves a single object, so this
    // adds 1 to argCount although it pushes two strings. The object shows as [object Object],
    // which tells that some object was kept but not which one.
    const std::string newObject = "        pushstring \"id\"\n        pushstring \"pad\"\n        newobject 1\n";
    // An empty Dictionary, made without arguments, which leaves one value on the stack. It shows
    // as [object Dictionary], unlike the plain object above, so its class is visible in the
    // event's text.
    const std::string newDictionary =
        "        findpropstrict \"kestrel.utils\"::Dictionary\n"
        "        constructprop \"kestrel.utils\"::Dictionary, 0\n";
    // Full rows pass arguments and check that they come back; short rows pass the type alone or
    // nothing and check the defaults, such as cancelable=false, empty texts, 0 and null. Some
    // values are edge cases: the checksum 4294967295 is the largest unsigned 32-bit number and
    // would read as -1 if it went through a signed int. The fractions, such as 0.25 and 900.5, are
    // exact in binary, so their printed text has no rounding in it.
    const std::vector<EventClassRow> rows = {
        {"kestrel.events",
         "StatusEvent",
         "status",
         Basics("status") + PushStr("Camera.Muted") + PushStr("status"),
         5,
         "[StatusEvent type=\"status\" bubbles=false cancelable=true eventPhase=2 code=\"Camera.Muted\" "
         "level=\"status\"]",
         {"code", "level"},
         "Camera.Muted status"},
        {"kestrel.events",
         "StatusEvent",
         "status",
         PushStr("status"),
         1,
         "[StatusEvent type=\"status\" bubbles=false cancelable=false eventPhase=2 code=\"\" level=\"\"]",
         {},
         ""},
        {"kestrel.events",
         "AsyncErrorEvent",
         "asyncError",
         Basics("asyncError") + PushStr("late") + newError,
         5,
         "[AsyncErrorEvent type=\"asyncError\" bubbles=false cancelable=true eventPhase=2 text=\"late\" "
         "error=Error: bad]",
         {"text", "errorID", "error"},
         "late 0 Error: bad"},
        {"kestrel.events",
         "ActivityEvent",
         "activity",
         Basics("activity") + kPushTrue,
         4,
         "[ActivityEvent type=\"activity\" bubbles=false cancelable=true eventPhase=2 activating=true]",
         {"activating"},
         "true"},
        {"kestrel.events",
         "ActivityEvent",
         "activity",
         PushStr("activity"),
         1,
         "[ActivityEvent type=\"activity\" bubbles=false cancelable=false eventPhase=2 activating=false]",
         {},
         ""},
        {"kestrel.events",
         "IMEEvent",
         "imeComposition",
         Basics("imeComposition") + PushStr("ka") + newObject,
         5,
         "[IMEEvent type=\"imeComposition\" bubbles=false cancelable=true eventPhase=2 text=\"ka\"]",
         {"text", "imeClient"},
         "ka [object Object]"},
        {"kestrel.events",
         "VideoEvent",
         "renderState",
         Basics("renderState") + PushStr("software"),
         4,
         "[VideoEvent type=\"renderState\" bubbles=false cancelable=true eventPhase=2 status=\"software\"]",
         {"status", "codecInfo"},
         "software null"},
        {"kestrel.events",
         "StageVideoEvent",
         "renderState",
         Basics("renderState") + PushStr("accelerated") + PushStr("BT.709"),
         5,
         "[StageVideoEvent type=\"renderState\" bubbles=false cancelable=true eventPhase=2 status=\"accelerated\" "
         "colorSpace=\"BT.709\"]",
         {"status", "colorSpace", "codecInfo"},
         "accelerated BT.709 null"},
        {"kestrel.events",
         "StageVideoAvailabilityEvent",
         "stageVideoAvailability",
         Basics("stageVideoAvailability") + PushStr("unavailable"),
         4,
         "[StageVideoAvailabilityEvent type=\"stageVideoAvailability\" bubbles=false cancelable=true eventPhase=2 "
         "availability=\"unavailable\"]",
         {"availability", "reason", "driver"},
         "unavailable null null"},
        {"kestrel.events",
         "ShaderEvent",
         "complete",
         Basics("complete") + kPushNull +
             "        findpropstrict \"kestrel.utils\"::ByteArray\n"
             "        constructprop \"kestrel.utils\"::ByteArray, 0\n"
             "        pushbyte 1\n        pushbyte 2\n        newarray 2\n",
         6,
         // The empty ByteArray shows as nothing; the clone keeps it.
         "[ShaderEvent type=\"complete\" bubbles=false cancelable=true eventPhase=2 bitmapData=null byteArray= "
         "vector=1,2]",
         {"vector"},
         "1,2"},
        {"kestrel.events",
         "SampleDataEvent",
         "sampleData",
         Basics("sampleData") + "        pushdouble 2.5\n"
             "        findpropstrict \"kestrel.utils\"::ByteArray\n"
             "        constructprop \"kestrel.utils\"::ByteArray, 0\n",
         5,
         "[SampleDataEvent type=\"sampleData\" bubbles=false cancelable=true eventPhase=2 position=2.5 data=]",
         {"position"},
         "2.5"},
        {"kestrel.events",
         "SampleDataEvent",
         "sampleData",
         PushStr("sampleData"),
         1,
         "[SampleDataEvent type=\"sampleData\" bubbles=false cancelable=false eventPhase=2 position=0 data=null]",
         {},
         ""},
        {"kestrel.events",
         "GameInputEvent",
         "deviceAdded",
         Basics("deviceAdded") + newObject,
         4,
         "[GameInputEvent type=\"deviceAdded\" bubbles=false cancelable=true eventPhase=2 device=[object Object]]",
         {"device"},
         "[object Object]"},
        {"kestrel.events",
         "SyncEvent",
         "sync",
         Basics("sync") + "        pushstring \"code\"\n        pushstring \"change\"\n        newobject 1\n"
                          "        newarray 1\n",
         4,
         "[SyncEvent type=\"sync\" bubbles=false cancelable=true eventPhase=2 changeList=[object Object]]",
         {"changeList"},
         "[object Object]"},
        {"kestrel.events",
         "OutputProgressEvent",
         "outputProgress",
         Basics("outputProgress") + "        pushbyte 12\n        pushbyte 40\n",
         5,
         "[OutputProgressEvent type=\"outputProgress\" bubbles=false cancelable=true eventPhase=2 bytesPending=12 "
         "bytesTotal=40]",
         {"bytesPending", "bytesTotal"},
         "12 40"},
        {"kestrel.events",
         "AVStatusEvent",
         "avStatus",
         Basics("avStatus") + PushStr("BufferState") + "        pushbyte 17\n" + PushStr("Low"),
         6,
         "[AVStatusEvent type=\"avStatus\" bubbles=false cancelable=true eventPhase=2 notificationType=\"BufferState\" "
         "result=[object AVResult] description=\"Low\"]",
         {"result", "result"},
         "[object AVResult] [object AVResult]"},
        {"kestrel.events",
         "AVStatusEvent",
         "avStatus",
         "",
         0,
         "[AVStatusEvent type=\"avStatus\" bubbles=false cancelable=false eventPhase=2 notificationType=\"\" "
         "result=[object AVResult] description=\"\"]",
         {},
         ""},
        {"kestrel.events",
         "AVHTTPStatusEvent",
         "avHttpResponseStatus",
         Basics("avHttpResponseStatus") + "        pushshort 404\n" + PushStr("http://a.test/m3u8") + kPushNull,
         6,
         "[AVHTTPStatusEvent type=\"avHttpResponseStatus\" bubbles=false cancelable=true eventPhase=2 status=404 "
         "responseURL=\"http://a.test/m3u8\"]",
         {"status", "responseHeaders"},
         "404 null"},
        {"kestrel.events",
         "AVPlayStateEvent",
         "avPlayState",
         Basics("avPlayState") + "        pushbyte 3\n",
         4,
         "[AVPlayStateEvent type=\"avPlayState\" bubbles=false cancelable=true eventPhase=2 "
         "playState=[object AVPlayState]]",
         {},
         ""},
        {"kestrel.events",
         "AVPlayStateEvent",
         "avPlayState",
         "",
         0,
         "[AVPlayStateEvent type=\"avPlayState\" bubbles=false cancelable=false eventPhase=2 "
         "playState=[object AVPlayState]]",
         {},
         ""},
        {"kestrel.events",
         "AVStreamSwitchEvent",
         "avStreamSwitch",
         Basics("avStreamSwitch") + "        pushdouble 2.5\n        pushbyte 1\n        pushint 800000\n" +
             PushStr("up") + "        pushbyte 7\n",
         8,
         "[AVStreamSwitchEvent type=\"avStreamSwitch\" bubbles=false cancelable=true eventPhase=2 time=2.5 "
         "switchType=1 bitrate=800000 description=\"up\" userData=7]",
         {"time", "bitrate"},
         "2.5 800000"},
        {"kestrel.events",
         "AVStreamSwitchEvent",
         "avStreamSwitch",
         "",
         0,
         "[AVStreamSwitchEvent type=\"avStreamSwitch\" bubbles=false cancelable=false eventPhase=2 time=0 "
         "switchType=0 bitrate=0 description=\"\" userData=0]",
         {},
         ""},
        {"kestrel.events",
         "AVDictionaryDataEvent",
         "avDictionaryData",
         Basics("avDictionaryData") + newDictionary + "        pushdouble 1.5\n",
         5,
         "[AVDictionaryDataEvent type=\"avDictionaryData\" bubbles=false cancelable=true eventPhase=2 "
         "dictionary=[object Dictionary] time=1.5]",
         {"dictionary", "time"},
         "[object Dictionary] 1.5"},
        {"kestrel.events",
         "AVPauseAtPeriodEndEvent",
         "avPauseAtPeriodEnd",
         Basics("avPauseAtPeriodEnd") + "        pushbyte 9\n",
         4,
         "[AVPauseAtPeriodEndEvent type=\"avPauseAtPeriodEnd\" bubbles=false cancelable=true eventPhase=2 "
         "userData=9]",
         {"userData"},
         "9"},
        {"kestrel.events",
         "AVManifestLoadEvent",
         "avManifestLoad",
         Basics("avManifestLoad") + "        pushbyte 0\n        pushbyte 4\n        pushbyte 2\n"
                                    "        pushdouble 30.5\n",
         7,
         "[AVManifestLoadEvent type=\"avManifestLoad\" bubbles=false cancelable=true eventPhase=2 "
         "result=[object AVResult] userData=4 handle=2 duration=30.5]",
         {"userData", "handle", "duration"},
         "4 2 30.5"},
        {"kestrel.events",
         "AVManifestLoadEvent",
         "avManifestLoad",
         "",
         0,
         "[AVManifestLoadEvent type=\"avManifestLoad\" bubbles=false cancelable=false eventPhase=2 "
         "result=[object AVResult] userData=0 handle=0 duration=0]",
         {},
         ""},
        {"kestrel.events",
         "AVLoadInfoEvent",
         "avLoadInfo",
         Basics("avLoadInfo") + newDictionary,
         4,
         "[AVLoadInfoEvent type=\"avLoadInfo\" bubbles=false cancelable=true eventPhase=2 "
         "loadInfo=[object Dictionary]]",
         {"loadInfo"},
         "[object Dictionary]"},
        {"kestrel.events",
         "NetDataEvent",
         "mediaTypeData",
         Basics("mediaTypeData") + "        pushdouble 0.25\n" + newObject,
         5,
         "[NetDataEvent type=\"mediaTypeData\" bubbles=false cancelable=true eventPhase=2 timestamp=0.25 "
         "info=[object Object]]",
         {"timestamp", "info"},
         "0.25 [object Object]"},
        {"kestrel.events",
         "VideoTextureEvent",
         "renderState",
         Basics("renderState") + PushStr("software") + PushStr("BT.601"),
         5,
         "[VideoTextureEvent type=\"renderState\" bubbles=false cancelable=true eventPhase=2 status=\"software\" "
         "colorSpace=\"BT.601\"]",
         {"status", "colorSpace", "codecInfo"},
         "software BT.601 null"},
        {"kestrel.events",
         "AudioOutputChangeEvent",
         "audioOutputChange",
         Basics("audioOutputChange") + PushStr("userSelection"),
         4,
         "[AudioOutputChangeEvent type=\"audioOutputChange\" bubbles=false cancelable=true eventPhase=2 "
         "reason=\"userSelection\"]",
         {"reason"},
         "userSelection"},
        {"kestrel.events",
         "NetMonitorEvent",
         "netStreamCreate",
         Basics("netStreamCreate") + newObject,
         4,
         "[NetMonitorEvent type=\"netStreamCreate\" bubbles=false cancelable=true eventPhase=2 "
         "netStream=[object Object]]",
         {"netStream"},
         "[object Object]"},
        {"kestrel.events",
         "StageCaptureEvent",
         "capture",
         Basics("capture") + PushStr("file:///tmp/f1.png") + "        pushuint 4294967295\n        pushdouble 2.5\n",
         6,
         "[StageCaptureEvent type=\"capture\" bubbles=false cancelable=true eventPhase=2 "
         "url=\"file:///tmp/f1.png\" checksum=4294967295 pts=2.5]",
         {"url", "checksum", "pts"},
         "file:///tmp/f1.png 4294967295 2.5"},
        {"kestrel.events",
         "StageCaptureEvent",
         "capture",
         PushStr("capture"),
         1,
         "[StageCaptureEvent type=\"capture\" bubbles=false cancelable=false eventPhase=2 url=\"\" checksum=0 pts=0]",
         {},
         ""},
        {"kestrel.events",
         "AccelerometerEvent",
         "update",
         Basics("update") + "        pushdouble 900.5\n        pushdouble 0.25\n        pushdouble -1\n"
                            "        pushdouble 0.5\n",
         7,
         "[AccelerometerEvent type=\"update\" bubbles=false cancelable=true eventPhase=2 timestamp=900.5 "
         "accelerationX=0.25 accelerationY=-1 accelerationZ=0.5]",
         {"timestamp", "accelerationX", "accelerationY", "accelerationZ"},
         "900.5 0.25 -1 0.5"},
        {"kestrel.events",
         "GeolocationEvent",
         "update",
         Basics("update") + "        pushdouble 1200.5\n        pushdouble 51.5\n        pushdouble -0.25\n"
                            "        pushdouble 35\n        pushdouble 8\n        pushdouble 12\n"
                            "        pushdouble 1.5\n        pushdouble 270\n",
         11,
         "[GeolocationEvent type=\"update\" bubbles=false cancelable=true eventPhase=2 timestamp=1200.5 "
         "latitude=51.5 longitude=-0.25 altitude=35 horizontalAccuracy=8 verticalAccuracy=12 speed=1.5 heading=270]",
         {"timestamp", "latitude", "longitude", "altitude", "horizontalAccuracy", "verticalAccuracy", "speed",
          "heading"},
         "1200.5 51.5 -0.25 35 8 12 1.5 270"},
        {"kestrel.events",
         "NetDataEvent",
         "mediaTypeData",
         PushStr("mediaTypeData"),
         1,
         "[NetDataEvent type=\"mediaTypeData\" bubbles=false cancelable=false eventPhase=2 timestamp=0 info=null]",
         {},
         ""},
        {"kestrel.events",
         "TextEvent",
         "link",
         Basics("link") + PushStr("go"),
         4,
         "[TextEvent type=\"link\" bubbles=false cancelable=true eventPhase=2 text=\"go\"]",
         {"text"},
         "go"},
        {"kestrel.events",
         "TextEvent",
         "textInput",
         PushStr("textInput"),
         1,
         "[TextEvent type=\"textInput\" bubbles=false cancelable=false eventPhase=2 text=\"\"]",
         {},
         ""},
        {"kestrel.events",
         "ErrorEvent",
         "error",
         Basics("error") + PushStr("bad") + "        pushbyte 7\n",
         5,
         "[ErrorEvent type=\"error\" bubbles=false cancelable=true eventPhase=2 text=\"bad\" errorID=7]",
         {"text", "errorID"},
         "bad 7"},
        {"kestrel.events",
         "IOErrorEvent",
         "ioError",
         Basics("ioError") + PushStr("gone") + "        pushshort 2032\n",
         5,
         "[IOErrorEvent type=\"ioError\" bubbles=false cancelable=true eventPhase=2 text=\"gone\" errorID=2032]",
         {"text", "errorID"},
         "gone 2032"},
        {"kestrel.events",
         "SecurityErrorEvent",
         "securityError",
         Basics("securityError") + PushStr("no") + "        pushshort 2048\n",
         5,
         "[SecurityErrorEvent type=\"securityError\" bubbles=false cancelable=true eventPhase=2 text=\"no\" "
         "errorID=2048]",
         {"text", "errorID"},
         "no 2048"},
        {"kestrel.events",
         "DataEvent",
         "data",
         Basics("data") + PushStr("<a/>"),
         4,
         "[DataEvent type=\"data\" bubbles=false cancelable=true eventPhase=2 data=\"<a/>\"]",
         {"data", "text"},
         "<a/> <a/>"},
    };
    // Takes the rows in table order. Nothing is shared between the rounds but the constant table.
    for (const EventClassRow& row : rows) {
        // Three lines are expected, in this order: the new event, its clone, and the listener's
        // report. If the listener is not reached, only two come back and the comparison fails.
        const std::vector<std::string> lines = EventClassPlay(row);
        // The same text serves inside the listener because the phase does not change: it reads 2
        // on a new event, and 2 is also the phase at the target, where Main hears it.
        std::string heard = row.shown;
        // The listener sees the event at its target, which is Main.
        std::string extra = row.fieldValues.empty() ? "" : " " + row.fieldValues;
        // In the clone line, true says that the copy is of the row's class and false that it is
        // not the same object. In the heard line, the two trues are the class and the target. For
        // the TextEvent row of type link, the third line is thus heard, the event's text, true
        // true and then go; a row without field values ends after the second true, with no
        // trailing space.
        const std::vector<std::string> expected = {row.shown, "clone " + row.shown + " true false",
                                                   "heard " + heard + " true true" + extra};
        // A mismatch does not stop the loop, so one run reports each failing row. Since a class
        // name can occur in two rows, the joined lines tell which of them failed.
        EXPECT_EQ(lines, expected) << row.name << "\n" << Joined(lines);
    }
}

// The result of an AVStatusEvent is an AVResult of the code, and a clone keeps the code.
TEST(EventClasses, AnAVStatusEventsResultCarriesItsCode) {
    // The constructor takes the result as a plain number, here 33, and the event wraps it in an
    // object. The count is 3 from Basics plus the notification type, the code and the description,
    // 6 in all. Error is here only the text of the notification type, not the Error class.
    const std::string make = "        findpropstrict \"kestrel.events\"::AVStatusEvent\n" + Basics("avStatus") +
                             PushStr("Error") + "        pushbyte 33\n" + PushStr("down") +
                             "        constructprop \"kestrel.events\"::AVStatusEvent, 6\n        setlocal1\n";
    // getproperty result appears twice in a row on purpose: the first read gives the AVResult, the
    // second the number inside it. The table's rows stop at the first and so see [object AVResult]
    // whatever the code is. Seven values are pushed for the one trace call: the code of the event,
    // that of a clone, three AVResult constants, and the two texts.
    const std::string ctor = make +
                             "        findpropstrict trace\n        getlocal1\n        getproperty result\n"
                             "        getproperty result\n        getlocal1\n        callproperty clone, 0\n"
                             "        getproperty result\n        getproperty result\n"
                             "        getlex \"kestrel.media\"::AVResult\n        getproperty NETWORK_ERROR\n"
                             "        getlex \"kestrel.media\"::AVResult\n        getproperty END_OF_PERIOD\n"
                             "        getlex \"kestrel.media\"::AVResult\n        getproperty CRYPTO_ERROR_UNKNOWN\n"
                             "        getlocal1\n        getproperty notificationType\n        getlocal1\n"
                             "        getproperty description\n        callpropvoid trace, 7\n";
    MovieSpec spec;
    // No members are passed, since nothing is dispatched here and no listener is needed.
    spec.source = DocumentSource(ctor);
    TestHeap();
    Movie m(BuildMovie(spec));
    // The three 33s are the event's code, the clone's code and NETWORK_ERROR, so the event's
    // result can be compared with the constant. Then END_OF_PERIOD is -1, which shows that codes
    // may be negative, and CRYPTO_ERROR_UNKNOWN is 307.
    EXPECT_EQ(m.lines, std::vector<std::string>{"33 33 33 -1 307 Error down"}) << Joined(m.lines);
}

// The play state of an AVPlayStateEvent and the result of an AVManifestLoadEvent are objects of
// their codes, and clones keep the codes.
TEST(EventClasses, TheMediaStreamEventsCarryTheirStatesAndResultsAsObjects) {
    // Two events live side by side, the play state in register 1 and the manifest load in register
    // 2. Each gets its code as the fourth argument, 3 and 12; the manifest event's userData,
    // handle and duration are left to their defaults.
    const std::string make =
        "        findpropstrict \"kestrel.events\"::AVPlayStateEvent\n" + Basics("avPlayState") +
        "        pushbyte 3\n        constructprop \"kestrel.events\"::AVPlayStateEvent, 4\n        setlocal1\n"
        "        findpropstrict \"kestrel.events\"::AVManifestLoadEvent\n" +
        Basics("avManifestLoad") +
        "        pushbyte 12\n        constructprop \"kestrel.events\"::AVManifestLoadEvent, 4\n        setlocal2\n";
    // Each code is read through two properties, first the object and then its number: playState
    // and state for one event, result and result for the other. Both are read again from a clone,
    // which would give another number if clone dropped the code and fell back to a default.
    const std::string ctor = make +
                             "        findpropstrict trace\n        getlocal1\n        getproperty playState\n"
                             "        getproperty state\n        getlocal1\n        callproperty clone, 0\n"
                             "        getproperty playState\n        getproperty state\n"
                             "        getlex \"kestrel.media\"::AVPlayState\n        getproperty PLAYING\n"
                             "        getlex \"kestrel.media\"::AVPlayState\n        getproperty UNRECOVERABLE_ERROR\n"
                             "        getlocal2\n        getproperty result\n        getproperty result\n"
                             "        getlocal2\n        callproperty clone, 0\n        getproperty result\n"
                             "        getproperty result\n        callpropvoid trace, 6\n";
    MovieSpec spec;
    spec.source = DocumentSource(ctor);
    TestHeap();
    Movie m(BuildMovie(spec));
    // The first two values are the state of the event and of its clone, and the third is PLAYING,
    // also 3. The 8 is UNRECOVERABLE_ERROR, and the two 12s are the result of the manifest event
    // and of its clone.
    EXPECT_EQ(m.lines, std::vector<std::string>{"3 3 3 8 12 12"}) << Joined(m.lines);
}

// Reads static constants only, without making any event. The states PLAYING and
// UNRECOVERABLE_ERROR are not in the list, as the test of the play state event reads those two.
TEST(EventClasses, TheirConstantsNameTheirTypesAndStates) {
    // One constant to read, found by package, class and name. Its value is not kept here but in
    // the expected text further down, at the same position.
    struct Constant {
        const char* package;
        const char* cls;
        const char* name;
    };
    // The order of this list is the order of the words in the expected text. A constant added,
    // removed or moved here needs the same change there, or the words after it no longer line up.
    const std::vector<Constant> constants = {
        {"kestrel.events", "StatusEvent", "STATUS"},
        {"kestrel.events", "AsyncErrorEvent", "ASYNC_ERROR"},
        {"kestrel.events", "ActivityEvent", "ACTIVITY"},
        {"kestrel.events", "IMEEvent", "IME_COMPOSITION"},
        {"kestrel.events", "IMEEvent", "IME_START_COMPOSITION"},
        {"kestrel.events", "VideoEvent", "RENDER_STATE"},
        {"kestrel.events", "VideoEvent", "RENDER_STATUS_ACCELERATED"},
        {"kestrel.events", "StageVideoEvent", "RENDER_STATUS_SOFTWARE"},
        {"kestrel.events", "StageVideoEvent", "RENDER_STATUS_UNAVAILABLE"},
        {"kestrel.events", "StageVideoAvailabilityEvent", "STAGE_VIDEO_AVAILABILITY"},
        {"kestrel.media", "StageVideoAvailability", "AVAILABLE"},
        {"kestrel.media", "StageVideoAvailability", "UNAVAILABLE"},
        {"kestrel.events", "ShaderEvent", "COMPLETE"},
        {"kestrel.events", "GameInputEvent", "DEVICE_ADDED"},
        {"kestrel.events", "GameInputEvent", "DEVICE_REMOVED"},
        {"kestrel.events", "GameInputEvent", "DEVICE_UNUSABLE"},
        {"kestrel.events", "SyncEvent", "SYNC"},
        {"kestrel.events", "OutputProgressEvent", "OUTPUT_PROGRESS"},
        {"kestrel.events", "AVStatusEvent", "AV_STATUS"},
        {"kestrel.events", "AVStatusEvent", "BUFFER_STATE"},
        {"kestrel.events", "AVStatusEvent", "BACKGROUND_MANIFEST_WARNING"},
        {"kestrel.events", "AVHTTPStatusEvent", "AV_HTTP_RESPONSE_STATUS"},
        {"kestrel.events", "AVPlayStateEvent", "AV_PLAY_STATE"},
        {"kestrel.events", "AVStreamSwitchEvent", "AV_STREAM_SWITCH"},
        {"kestrel.events", "AVStreamSwitchEvent", "ABR_SWITCH"},
        {"kestrel.events", "AVStreamSwitchEvent", "PERIOD_SWITCH"},
        {"kestrel.events", "AVDictionaryDataEvent", "AV_DICTIONARY_DATA"},
        {"kestrel.events", "AVPauseAtPeriodEndEvent", "AV_PAUSE_AT_PERIOD_END"},
        {"kestrel.events", "AVManifestLoadEvent", "AV_MANIFEST_LOAD"},
        {"kestrel.events", "AVLoadInfoEvent", "AV_LOAD_INFO"},
        {"kestrel.events", "NetDataEvent", "MEDIA_TYPE_DATA"},
        {"kestrel.media", "AVPlayState", "UNINITIALIZED"},
        {"kestrel.media", "AVPlayState", "READY"},
        {"kestrel.media", "AVPlayState", "BUFFERING"},
        {"kestrel.media", "AVPlayState", "PAUSED"},
        {"kestrel.media", "AVPlayState", "EOF"},
        {"kestrel.media", "AVPlayState", "SUSPENDED"},
        {"kestrel.media", "AVPlayState", "TRICK_PLAY"},
        {"kestrel.events", "VideoTextureEvent", "RENDER_STATE"},
        {"kestrel.events", "AudioOutputChangeEvent", "AUDIO_OUTPUT_CHANGE"},
        {"kestrel.media", "AudioOutputChangeReason", "DEVICE_CHANGE"},
        {"kestrel.media", "AudioOutputChangeReason", "USER_SELECTION"},
        {"kestrel.events", "NetMonitorEvent", "NET_STREAM_CREATE"},
        {"kestrel.events", "StageCaptureEvent", "CAPTURE"},
        {"kestrel.events", "AccelerometerEvent", "UPDATE"},
        {"kestrel.events", "GeolocationEvent", "UPDATE"},
        {"kestrel.events", "TouchEvent", "TOUCH_BEGIN"},
        {"kestrel.events", "TouchEvent", "TOUCH_END"},
        {"kestrel.events", "TouchEvent", "TOUCH_MOVE"},
        {"kestrel.events", "TouchEvent", "TOUCH_OVER"},
        {"kestrel.events", "TouchEvent", "TOUCH_OUT"},
        {"kestrel.events", "TouchEvent", "TOUCH_ROLL_OVER"},
        {"kestrel.events", "TouchEvent", "TOUCH_ROLL_OUT"},
        {"kestrel.events", "TouchEvent", "TOUCH_TAP"},
        {"kestrel.events", "TouchEvent", "PROXIMITY_BEGIN"},
        {"kestrel.events", "TouchEvent", "PROXIMITY_END"},
        {"kestrel.events", "TouchEvent", "PROXIMITY_MOVE"},
        {"kestrel.events", "TouchEvent", "PROXIMITY_OUT"},
        {"kestrel.events", "TouchEvent", "PROXIMITY_OVER"},
        {"kestrel.events", "TouchEvent", "PROXIMITY_ROLL_OUT"},
        {"kestrel.events", "TouchEvent", "PROXIMITY_ROLL_OVER"},
        {"kestrel.events", "GestureEvent", "GESTURE_TWO_FINGER_TAP"},
        {"kestrel.events", "TransformGestureEvent", "GESTURE_PAN"},
        {"kestrel.events", "TransformGestureEvent", "GESTURE_ROTATE"},
        {"kestrel.events", "TransformGestureEvent", "GESTURE_SWIPE"},
        {"kestrel.events", "TransformGestureEvent", "GESTURE_ZOOM"},
        {"kestrel.events", "TransformGestureEvent", "GESTURE_DIRECTIONAL_TAP"},
        {"kestrel.events", "PressAndTapGestureEvent", "GESTURE_PRESS_AND_TAP"},
        {"kestrel.events", "GesturePhase", "ALL"},
        {"kestrel.events", "GesturePhase", "BEGIN"},
        {"kestrel.events", "GesturePhase", "UPDATE"},
        {"kestrel.events", "GesturePhase", "END"},
        {"kestrel.events", "TouchEventIntent", "ERASER"},
        {"kestrel.events", "TouchEventIntent", "PEN"},
        {"kestrel.events", "TouchEventIntent", "UNKNOWN"},
        {"kestrel.ui", "MultitouchInputMode", "GESTURE"},
        {"kestrel.ui", "MultitouchInputMode", "NONE"},
        {"kestrel.ui", "MultitouchInputMode", "TOUCH_POINT"},
        {"kestrel.events", "TextEvent", "LINK"},
        {"kestrel.events", "TextEvent", "TEXT_INPUT"},
    };
    // One receiver for one trace call. It lies under the whole list of values on the operand stack
    // until the call at the end takes them together.
    std::string ctor = "        findpropstrict trace\n";
    // Adds one value for each entry: getlex finds the class itself, and getproperty reads the
    // static constant from it. StatusEvent and STATUS, for example, leave the text status on the
    // stack.
    for (const Constant& c : constants)
        ctor +=
            std::string("        getlex \"") + c.package + "\"::" + c.cls + "\n        getproperty " + c.name + "\n";
    // The argument count comes from the list, so it still fits after an entry is added; only the
    // expected text has to follow.
    ctor += "        callpropvoid trace, " + std::to_string(constants.size()) + "\n";
    MovieSpec spec;
    spec.source = DocumentSource(ctor);
    TestHeap();
    Movie m(BuildMovie(spec));
    // The single trace call gives a single line, hence one string that the compiler joins from its
    // pieces; the space at the end of each piece keeps the words apart. Numbers stand where the
    // constants are numeric: 0 1 after avStreamSwitch are ABR_SWITCH and PERIOD_SWITCH, and 0 1 2
    // 4 5 6 7 after mediaTypeData are the play states from UNINITIALIZED to TRICK_PLAY, without
    // the 3 of PLAYING. The word update comes twice in a row, once from AccelerometerEvent and
    // once from GeolocationEvent.
    EXPECT_EQ(
        m.lines,
        std::vector<std::string>{
            "status asyncError activity imeComposition imeStartComposition renderState accelerated software "
            "unavailable stageVideoAvailability available unavailable complete deviceAdded deviceRemoved "
            "deviceUnusable sync outputProgress avStatus BufferState BackgroundManifestWarning "
            "avHttpResponseStatus avPlayState avStreamSwitch 0 1 avDictionaryData avPauseAtPeriodEnd avManifestLoad "
            "avLoadInfo mediaTypeData 0 1 2 4 5 6 7 renderState audioOutputChange deviceChange userSelection "
            "netStreamCreate capture update update touchBegin touchEnd touchMove touchOver touchOut touchRollOver "
            "touchRollOut touchTap proximityBegin proximityEnd proximityMove proximityOut proximityOver "
            "proximityRollOut proximityRollOver gestureTwoFingerTap gesturePan gestureRotate gestureSwipe gestureZoom "
            "gestureDirectionalTap gesturePressAndTap all begin update end eraser pen unknown gesture none "
            "touchPoint link textInput"})
        << Joined(m.lines);
}

}  // namespace
