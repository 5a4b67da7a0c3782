// The events the player itself sends to scripts: what each one carries as its listeners see
// it, who hears it, and what is reported when an error event finds nobody.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kestrel/api/DisplayObjectObject.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/api/TextEventObject.h"
#include "kestrel/api/TextFieldEvents.h"
#include "kestrel/player/DeviceSensors.h"
#include "kestrel/render/SObject.h"
#include "kestrel/text/field/EditText.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/String.h"
#include "vm/core/CatchException.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/ObjectKinds.h"
#include "vm/core/Toplevel.h"

using namespace kestrel_api_test;
using kestrel_api::DisplayObjectObject;

namespace {

// Code that leaves the event's property `name` on the stack (the event is in register 1).
std::string SentField(const std::string& name) { return "        getlocal1\n        getproperty " + name + "\n"; }

// Code that leaves whether the event is of the class (a dotted name's package and name).
std::string SentIs(const std::string& package, const std::string& name)
{
    // istypelate takes both the event and the class off the stack and leaves one Boolean, so a
    // SentIs counts as one value in a row's field count. An instance of a subclass answers true as
    // well, which is why the two-finger row also asks about TransformGestureEvent and expects
    // false.
    return "        getlocal1\n        getlex \"" + package + "\"::" + name + "\n        istypelate\n";
}

// Code that leaves whether the event's `name` property is Main itself.
std::string SentFieldIsMain(const std::string& name) { return SentField(name) + "        getlocal0\n        strictequals\n"; }

// What every event shows first: type, bubbles, cancelable, phase, and whether Main is its target.
std::string SentBasics()
{
    // This leaves exactly five values, and the listeners built on it pass 5 plus their own count.
    // Adding a value here means changing that 5 in SentHeardByMain and in the response status
    // test, and each expected line too. The rows send at Main itself, so the phase they read is 2,
    // at the target.
    return SentField("type") + SentField("bubbles") + SentField("cancelable") + SentField("eventPhase") +
           SentFieldIsMain("target");
}

using SentCall = std::function<bool(DisplayObjectObject* root, PlayerAvmCore* core)>;

// The string is made on the movie's heap, so call this while the movie is alive and its heap is
// entered, as the send callbacks are.
corvex::String* SentText(PlayerAvmCore* core, const char* text) { return core->newStringUTF8(text); }

// A new Error with the message.
corvex::Atom SentError(PlayerAvmCore* core, const char* message) {
    // Slot 0 is the receiver and is not counted in the argument count given to construct, so one
    // message means an array of two atoms and a count of 1.
    corvex::Atom argv[2] = {corvex::nullObjectAtom, SentText(core, message)->toAtom()};
    // Going through the toplevel's own Error class gives an object that prints as scripts expect:
    // the message "bad" comes out as "Error: bad" in the async error row.
    return core->playerToplevel()->builtinClass(corvex::Toplevel::kErrorClass)->construct(1, argv);
}

// An Array of one plain object.
corvex::ScriptObject* SentArrayOfOne(PlayerAvmCore* core) {
    // builtinClass answers with the general closure type. The cast holds because the index asked
    // for is the Array class itself, so the index and the cast must be changed together.
    auto* arrays =
        static_cast<corvex::ArrayClass*>(core->playerToplevel()->builtinClass(corvex::Toplevel::kArrayClass));
    // The 0 leaves the array's length at 0, so the push below makes it 1, the length that the sync
    // and shader rows read back.
    corvex::ArrayObject* list = arrays->newArray(0);
    // The element is an empty plain object. The rows look at the array's length and not at what is
    // in it.
    corvex::Atom one = core->playerToplevel()->objectClass()->constructObject()->toAtom();
    list->push(&one, 1);
    return list;
}

// A new, empty Dictionary.
corvex::ScriptObject* SentDictionary(PlayerAvmCore* core) {
    // The class is looked up by its dotted name, where Error and Array are taken by a builtin
    // index. The rows that carry the result see it print as "[object Dictionary]".
    return core->findClassByName("kestrel.utils.Dictionary")->constructObject();
}

// One helper call and the single line its listener must trace. The listener is registered for
// `type`, so that name has to be the one `call` really sends; otherwise the trace stays empty and
// the comparison fails. `what` is used just to name the row in a failure message.
struct SentRow {
    const char* what;
    const char* type;
    std::string fields; // pushes after the basics
    // The number of values that `fields` leaves on the stack, not the number of instructions. A
    // getproperty that follows a SentField replaces the value instead of adding one: reading info
    // and then its code, after a SentIs, makes 2.
    int fieldCount;
    // Answers whether a listener prevented the default. Helpers that give no answer are wrapped in
    // a lambda that returns false, so that the same check fits each row.
    SentCall call;
    // The values as trace prints them, parted by spaces: the label, the five basics, then the
    // row's own fields in the order they were pushed.
    std::string expected;
};

// Plays a movie of the document class (constructor code, members), then runs `send` on the
// document object as one script run; the trace of it all.
std::vector<std::string> SentPlay(const std::string& ctor, const std::string& members,
                                  const std::function<void(DisplayObjectObject*, PlayerAvmCore*)>& send,
                                  const std::function<void(Movie&)>& prepare = {})
{
    // The movie lives on this function's stack, so objects that `send` lets out through captured
    // pointers are gone once it returns. Callers may compare such pointers afterwards but must not
    // follow them.
    MovieSpec spec;
    spec.version = 10; // some rows read fields that only newer content sees
    spec.source = DocumentSource(ctor, members);
    TestHeap();
    // Making the Movie already plays it: the document's constructor has run and its listeners are
    // in place when this line is done. What the constructor traces therefore comes first in the
    // returned lines.
    Movie m(BuildMovie(spec));
    // `prepare` comes after the constructor and before `send`, and also before this function
    // enters the heap. A callback that allocates or collects here has to enter the heap itself, as
    // the sweep test at the end does.
    if (prepare) prepare(m);
    // The scope stays open for the rest of the function, so it covers the strings, events and
    // objects made inside `send`.
    corvex::GCEnterScope entered(&m.gc);
    DisplayObjectObject* root = m.host.RootClip();
    EXPECT_NE(root, nullptr);
    // The function returns a value, and gtest's ASSERT macros work only in void functions. So the
    // failure is recorded with EXPECT, and this test keeps a null root from being handed to
    // `send`.
    if (!root)
        return {};
    // A true answer means the run came to its end without an exception getting out. A test that
    // provokes one must catch it inside `send`, as the ended-run tests do with catchException, or
    // this expectation fails.
    EXPECT_TRUE(m.host.core()->callIntoScript([&] { send(root, m.host.core()); }));
    return m.lines;
}

// The document class listens on itself for the row's type with a listener that traces the
// event; the row's helper runs on the document object.
std::vector<std::string> SentHeardByMain(const SentRow& row, bool* answer)
{
    // The count has to match what the code pushes. For the row with the mouse's point and keys it
    // is 5 + 6 = 11 values, which are the eleven words after "heard" in its expected line.
    const std::string listener =
        TracingListener("onEvent", "heard", SentBasics() + row.fields, 5 + row.fieldCount);
    // Main listens on itself, so sending at the document object reaches the listener at the
    // target. Reading onEvent as a property gives the method bound to Main, so register 0 is Main
    // in the listener too.
    std::string ctor = "        getlocal0\n        pushstring \"" + std::string(row.type) +
                       "\"\n        getlocal0\n        getproperty onEvent\n        callpropvoid addEventListener, 2\n";
    // The answer goes out through the pointer while the movie still lives. If the root were
    // missing the pointer would not be written, and the caller's starting value of true would then
    // fail its check.
    return SentPlay(ctor, listener, [&](DisplayObjectObject* r, PlayerAvmCore* c) { *answer = row.call(r, c); });
}

// Shared by two rows that read different halves of the same event, so a change to a value here
// shows in both expected lines. altKey is left unset and reads back as false.
bool SentMouseDown(DisplayObjectObject* r, PlayerAvmCore*)
{
    // Positions go in as twips, 20 to a pixel, and scripts read pixels: 200 becomes 10 and 410
    // becomes 20.5. The second value is no multiple of 20, so a conversion that dropped the
    // fraction would be caught.
    kestrel_api::EventDispatcherObject::PointerState p;
    p.stageTwipsX = 200;
    p.stageTwipsY = 410;
    p.ctrlKey = true;
    p.shiftKey = true;
    p.buttonDown = true;
    p.delta = -3;
    p.movementX = 4;
    p.movementY = -5;
    // The two flags are bubbles and cancelable, in that order, and the null is the related object,
    // which the listener reads as null.
    return r->DispatchMouseEvent("mouseDown", true, false, nullptr, p);
}

// One contact used for touchBegin, touchEnd and touchTap. Fields left at their defaults are part
// of the test: the unset sizeY reads as NaN, altKey and shiftKey as false.
kestrel_api::EventDispatcherObject::TouchPoint SentContact()
{
    kestrel_api::EventDispatcherObject::TouchPoint t;
    t.id = 7;
    t.primary = true;
    // In pixels the contact is at 10 and 20.5, from 200 / 20 and 410 / 20. Main lies at the
    // stage's origin in these rows, so localX and localY show the same numbers.
    t.stageTwipsX = 200;
    t.stageTwipsY = 410;
    t.sizeX = 4;
    t.pressure = 0.5;
    // ctrlKey and commandKey are set while the control key's own field is left alone. The touchEnd
    // row reads all three and expects true, true and false, so mixing them up would show.
    t.ctrlKey = true;
    t.commandKey = true;
    t.timestamp = 1500;
    t.intent = "pen";
    return t;
}

// One state serves three kinds of gesture event, and each row reads the part its class offers. The
// unset scaleY reads back as 1, not 0, as a gesture that does not stretch that axis should show.
kestrel_api::EventDispatcherObject::GestureState SentGesture()
{
    kestrel_api::EventDispatcherObject::GestureState g;
    g.phase = "update";
    // In pixels the gesture is at 100 / 20 = 5 and 60 / 20 = 3.
    g.stageTwipsX = 100;
    g.stageTwipsY = 60;
    g.scaleX = 1.5;
    g.rotation = 30;
    g.offsetY = -2;
    g.velocity = 0.25;
    // The tap has a point of its own, apart from the gesture's: 40 and 80 twips read as tapLocalX
    // 2 and tapLocalY 4, where the gesture itself is at 5 and 3.
    g.tapStageTwipsX = 40;
    g.tapStageTwipsY = 80;
    g.shiftKey = true;
    return g;
}

// A table test: each row plays a movie of its own, sends one event at Main and compares the whole
// trace. Many argument values differ from their neighbours so that two swapped fields change the
// line.
TEST(PlayerEventHelpers, EachHelperSendsItsEventWithItsFields)
{
    // A new row needs four things that agree: the type in the second column, the type its call
    // sends, the count of values its field code leaves, and the words of the expected line in the
    // same order.
    const std::vector<SentRow> rows = {
        {"simple", "ping", SentIs("kestrel.events", "Event"), 1,
         [](DisplayObjectObject* r, PlayerAvmCore*) { return r->DispatchSimpleEvent("ping", true, true); },
         "heard ping true true 2 true true"},
        {"timer", "timer", SentIs("kestrel.events", "TimerEvent"), 1,
         [](DisplayObjectObject* r, PlayerAvmCore*) { return r->DispatchTimerEvent("timer"); },
         "heard timer false false 2 true true"},
        {"mouse, its point and keys", "mouseDown",
         SentIs("kestrel.events", "MouseEvent") + SentField("localX") + SentField("localY") +
             SentField("relatedObject") + SentField("ctrlKey") + SentField("altKey"),
         6, SentMouseDown, "heard mouseDown true false 2 true true 10 20.5 null true false"},
        {"mouse, the rest", "mouseDown",
         SentField("shiftKey") + SentField("buttonDown") + SentField("delta") + SentField("movementX") +
             SentField("movementY"),
         5, SentMouseDown, "heard mouseDown true false 2 true true true -3 4 -5"},
        {"touch, its contact", "touchBegin",
         SentIs("kestrel.events", "TouchEvent") + SentField("touchPointID") + SentField("isPrimaryTouchPoint") +
             SentField("localX") + SentField("localY") + SentField("sizeX") + SentField("sizeY") +
             SentField("pressure") + SentField("touchIntent") + SentField("isTouchPointCanceled"),
         10,
         [](DisplayObjectObject* r, PlayerAvmCore*) {
             // No related object and the shared contact. touchIntent comes from the "pen" set
             // there, and the cancelled flag, which the contact does not set, reads false.
             return r->DispatchTouchEvent("touchBegin", true, false, nullptr, SentContact());
         },
         "heard touchBegin true false 2 true true 7 true 10 20.5 4 NaN 0.5 pen false"},
        {"touch, its keys", "touchEnd",
         SentField("ctrlKey") + SentField("altKey") + SentField("shiftKey") + SentField("commandKey") +
             SentField("controlKey") + SentField("timestamp") + SentFieldIsMain("relatedObject"),
         7,
         [](DisplayObjectObject* r, PlayerAvmCore*) {
             // Main is handed in as the related object, so the last field checks that the listener
             // gets that very object back and not a copy or a null.
             return r->DispatchTouchEvent("touchEnd", true, false, r, SentContact());
         },
         "heard touchEnd true false 2 true true false false true false 1500 true"},
        {"transform gesture", "gestureZoom",
         SentIs("kestrel.events", "TransformGestureEvent") + SentField("phase") + SentField("localX") +
             SentField("localY") + SentField("scaleX") + SentField("scaleY") + SentField("rotation") +
             SentField("offsetY") + SentField("velocity") + SentField("shiftKey"),
         10,
         [](DisplayObjectObject* r, PlayerAvmCore*) {
             // The type name decides the event's class: this same helper makes a
             // TransformGestureEvent for "gestureZoom", a PressAndTapGestureEvent for
             // "gesturePressAndTap" and a plain GestureEvent for "gestureTwoFingerTap".
             return r->DispatchGestureEvent("gestureZoom", true, false, SentGesture());
         },
         "heard gestureZoom true false 2 true true update 5 3 1.5 1 30 -2 0.25 true"},
        {"press and tap gesture", "gesturePressAndTap",
         SentIs("kestrel.events", "PressAndTapGestureEvent") + SentField("tapLocalX") + SentField("tapLocalY") +
             SentField("tapStageX") + SentField("controlKey"),
         5,
         [](DisplayObjectObject* r, PlayerAvmCore*) {
             // Reads the tap's point and not the gesture's. tapStageX is 40 / 20 = 2, the same as
             // tapLocalX, because Main sits at the origin.
             return r->DispatchGestureEvent("gesturePressAndTap", true, false, SentGesture());
         },
         "heard gesturePressAndTap true false 2 true true 2 4 2 false"},
        {"two-finger tap", "gestureTwoFingerTap",
         SentIs("kestrel.events", "GestureEvent") + SentIs("kestrel.events", "TransformGestureEvent") +
             SentField("phase") + SentField("stageX"),
         4,
         [](DisplayObjectObject* r, PlayerAvmCore*) {
             // The event is a GestureEvent but no TransformGestureEvent, hence true then false.
             // Its phase and stage position still come from the shared state: "update" and 5.
             return r->DispatchGestureEvent("gestureTwoFingerTap", true, false, SentGesture());
         },
         "heard gestureTwoFingerTap true false 2 true true false update 5"},
        {"keyboard", "keyDown",
         SentIs("kestrel.events", "KeyboardEvent") + SentField("charCode") + SentField("keyCode") +
             SentField("keyLocation") + SentField("ctrlKey") + SentField("altKey") + SentField("shiftKey"),
         7,
         [](DisplayObjectObject* r, PlayerAvmCore*) {
             // After the two flags come charCode 97, keyCode 65 and key location 1, then ctrl, alt
             // and shift. Only alt is true, so a shift in the order of the three keys would be
             // seen.
             return r->DispatchKeyboardEvent("keyDown", true, false, 97, 65, 1, false, true, false);
         },
         "heard keyDown true false 2 true true 97 65 1 false true false"},
        {"context menu", "menuSelect",
         SentIs("kestrel.events", "ContextMenuEvent") + SentFieldIsMain("mouseTarget") +
             SentFieldIsMain("contextMenuOwner"),
         3,
         [](DisplayObjectObject* r, PlayerAvmCore*) {
             // Main is both the object under the mouse and the owner of the menu, so both
             // comparisons with Main give true.
             return r->DispatchContextMenuEvent("menuSelect", false, false, r, r);
         },
         "heard menuSelect false false 2 true true true true"},
        {"progress", "progress",
         SentIs("kestrel.events", "ProgressEvent") + SentField("bytesLoaded") + SentField("bytesTotal"), 3,
         [](DisplayObjectObject* r, PlayerAvmCore*) { return r->DispatchProgressEvent("progress", 7, 9, true); },
         "heard progress true false 2 true true 7 9"},
        {"progress counts held to 0 and 2147483647", "progress",
         SentIs("kestrel.events", "ProgressEvent") + SentField("bytesLoaded") + SentField("bytesTotal"), 3,
         [](DisplayObjectObject* r, PlayerAvmCore*) {
             // The counts are held to what a signed 32-bit number can show: -1 becomes 0 and
             // 5000000000 becomes 2147483647. The flag left out here is bubbles, which then reads
             // false, where the row above passes true as the last argument.
             return r->DispatchProgressEvent("progress", -1, int64_t(5000000000));
         },
         "heard progress false false 2 true true 0 2147483647"},
        {"full screen", "fullScreen",
         SentIs("kestrel.events", "FullScreenEvent") + SentField("fullScreen") + SentField("interactive"), 3,
         [](DisplayObjectObject* r, PlayerAvmCore*) {
             // After bubbles and cancelable come the full screen state and the interactive state.
             // They are given opposite values so that a swap would turn "true false" into "false
             // true".
             return r->DispatchFullScreenEvent("fullScreen", false, false, true, false);
         },
         "heard fullScreen false false 2 true true true false"},
        {"text", "link", SentIs("kestrel.events", "TextEvent") + SentField("text"), 2,
         [](DisplayObjectObject* r, PlayerAvmCore* c) {
             return r->DispatchTextEvent("link", true, false, SentText(c, "go"));
         },
         "heard link true false 2 true true go"},
        {"data", "data", SentIs("kestrel.events", "DataEvent") + SentField("data"), 2,
         [](DisplayObjectObject* r, PlayerAvmCore* c) {
             return r->DispatchDataEvent("data", false, false, SentText(c, "<a/>"));
         },
         "heard data false false 2 true true <a/>"},
        {"sample data", "sampleData",
         SentIs("kestrel.events", "SampleDataEvent") + SentField("position") + SentField("data"), 3,
         [](DisplayObjectObject* r, PlayerAvmCore*) {
             // A null buffer is allowed and reaches the listener as null, while the position 8192
             // goes through unchanged.
             return r->DispatchSampleDataEvent("sampleData", false, false, 8192, nullptr);
         },
         "heard sampleData false false 2 true true 8192 null"},
        {"http status, redirected", "httpStatus",
         SentIs("kestrel.events", "HTTPStatusEvent") + SentField("status") + SentField("redirected") +
             SentField("responseURL"),
         4,
         [](DisplayObjectObject* r, PlayerAvmCore* c) {
             // There is no argument for `redirected`: the helper works it out from the two URLs.
             // Here the path changes from /x to /y, so it is true, and responseURL is the second
             // URL with its query kept.
             return r->DispatchHTTPStatusEvent("httpStatus", false, false, 301, SentText(c, "http://a.test/x?1"),
                                               SentText(c, "http://a.test/y?1"));
         },
         "heard httpStatus false false 2 true true 301 true http://a.test/y?1"},
        {"http status, only the query differs", "httpStatus", SentField("status") + SentField("redirected"), 2,
         [](DisplayObjectObject* r, PlayerAvmCore* c) {
             // Both URLs have the path /x and differ just in ?1 and ?2. That does not count as a
             // redirect, so the comparison has to leave the query aside.
             return r->DispatchHTTPStatusEvent("httpStatus", false, false, 200, SentText(c, "http://a.test/x?1"),
                                               SentText(c, "http://a.test/x?2"));
         },
         "heard httpStatus false false 2 true 200 false"},
        {"error", "error", SentIs("kestrel.events", "ErrorEvent") + SentField("text") + SentField("errorID"), 3,
         [](DisplayObjectObject* r, PlayerAvmCore* c) {
             // Text and id are given separately and reach the listener as they are: no "Error #7"
             // is put in front of "boom". The row by id below is the one whose text is made from
             // the number.
             return r->DispatchErrorEvent("error", false, false, SentText(c, "boom"), 7);
         },
         "heard error false false 2 true true boom 7"},
        {"error by id", "error", SentField("text") + SentField("errorID"), 2,
         [](DisplayObjectObject* r, PlayerAvmCore*) { return r->DispatchErrorEventById("error", false, false, 2032); },
         "heard error false false 2 true Error #2032: Stream Error. 2032"},
        {"io error with its URL", "ioError",
         SentIs("kestrel.events", "IOErrorEvent") + SentField("text") + SentField("errorID"), 3,
         [](DisplayObjectObject* r, PlayerAvmCore* c) {
             // The text is built from the message of error 2032 with the URL added behind it. The
             // last 2032 in the expected line is the errorID field and not a part of the text.
             return r->DispatchIOErrorEvent("ioError", false, false, 2032, SentText(c, "http://a.test/f"));
         },
         "heard ioError false false 2 true true Error #2032: Stream Error. URL: http://a.test/f 2032"},
        {"io error without a URL", "ioError", SentField("text"), 1,
         [](DisplayObjectObject* r, PlayerAvmCore*) {
             // With a null URL the text ends after the message: there is no empty "URL:" part left
             // hanging.
             return r->DispatchIOErrorEvent("ioError", false, false, 2035, nullptr);
         },
         "heard ioError false false 2 true Error #2035: URL Not Found."},
        {"security error", "securityError",
         SentIs("kestrel.events", "SecurityErrorEvent") + SentField("text") + SentField("errorID"), 3,
         [](DisplayObjectObject* r, PlayerAvmCore* c) {
             // This helper takes neither a type nor flags. It sends "securityError", not bubbling
             // and not cancelable, and puts the two URLs into the message of error 2048 in the
             // order given: who asked, then what was refused.
             return r->DispatchSecurityErrorEvent(2048, SentText(c, "http://a.test/m.swf"),
                                                  SentText(c, "http://b.test/d"));
         },
         "heard securityError false false 2 true true Error #2048: Security sandbox violation: "
         "http://a.test/m.swf cannot load data from http://b.test/d. 2048"},
        {"net status", "netStatus",
         SentIs("kestrel.events", "NetStatusEvent") + SentField("info") + "        getproperty code\n", 2,
         [](DisplayObjectObject* r, PlayerAvmCore* c) {
             // The info is a plain script object, so the listener can read any property set on it.
             // Here that is `code` alone; with a listener present the missing `level` does not
             // matter.
             corvex::ScriptObject* info = c->playerToplevel()->objectClass()->constructObject();
             info->setAtomProperty(c->internConstantStringLatin1("code")->toAtom(),
                                   SentText(c, "SharedObject.Flush.Success")->toAtom());
             return r->DispatchNetStatusEvent("netStatus", false, false, info);
         },
         "heard netStatus false false 2 true true SharedObject.Flush.Success"},
        {"throttle, at the target", "throttle",
         SentIs("kestrel.events", "ThrottleEvent") + SentField("state") + SentField("targetFrameRate"), 3,
         [](DisplayObjectObject* r, PlayerAvmCore*) {
             // The helper gives no answer about the default, so the lambda returns false itself to
             // satisfy the check that is the same for all rows.
             r->DispatchThrottleEvent("throttle", "pause", 8);
             return false;
         },
         "heard throttle false false 2 true true pause 8"},
        {"status", "status", SentIs("kestrel.events", "StatusEvent") + SentField("code") + SentField("level"), 3,
         [](DisplayObjectObject* r, PlayerAvmCore* c) {
             // The code comes before the level, and both are free text: the listener sees them as
             // they were passed.
             return r->DispatchStatusEvent("status", false, false, SentText(c, "Microphone.Muted"),
                                           SentText(c, "status"));
         },
         "heard status false false 2 true true Microphone.Muted status"},
        {"async error", "asyncError",
         SentIs("kestrel.events", "AsyncErrorEvent") + SentField("text") + SentField("error") + SentField("errorID"), 4,
         [](DisplayObjectObject* r, PlayerAvmCore* c) {
             // The error is passed by address, so it needs a named local that lives through the
             // call. A null address is the way to say that there is no error, as one of the
             // unheard rows does.
             const corvex::Atom error = SentError(c, "bad");
             return r->DispatchAsyncErrorEvent("asyncError", false, false, SentText(c, "late"), &error);
         },
         "heard asyncError false false 2 true true late Error: bad 0"},
        {"activity", "activity", SentIs("kestrel.events", "ActivityEvent") + SentField("activating"), 2,
         [](DisplayObjectObject* r, PlayerAvmCore*) {
             return r->DispatchActivityEvent("activity", false, false, true);
         },
         "heard activity false false 2 true true true"},
        {"output progress", "outputProgress",
         SentIs("kestrel.events", "OutputProgressEvent") + SentField("bytesPending") + SentField("bytesTotal"), 3,
         [](DisplayObjectObject* r, PlayerAvmCore*) { return r->DispatchProgressEvent("outputProgress", -4, 9); },
         "heard outputProgress false false 2 true true 0 9"},
        {"sync", "sync",
         SentIs("kestrel.events", "SyncEvent") + SentField("changeList") + "        getproperty length\n", 2,
         [](DisplayObjectObject* r, PlayerAvmCore* c) {
             // The listener reads the length of changeList, which is 1 if the array arrived with
             // its single entry.
             return r->DispatchSyncEvent("sync", false, false, SentArrayOfOne(c));
         },
         "heard sync false false 2 true true 1"},
        {"shader", "complete",
         SentIs("kestrel.events", "ShaderEvent") + SentField("bitmapData") + SentField("byteArray") +
             SentField("vector") + "        getproperty length\n",
         4,
         [](DisplayObjectObject* r, PlayerAvmCore* c) {
             // The event's type is "complete", yet its class is ShaderEvent, since the helper and
             // not the type name picks it. Two of the three result slots stay null, and the array
             // in the third shows its length 1.
             return r->DispatchShaderEvent("complete", false, false, nullptr, nullptr, SentArrayOfOne(c));
         },
         "heard complete false false 2 true true null null 1"},
        {"game input", "deviceAdded", SentIs("kestrel.events", "GameInputEvent") + SentFieldIsMain("device"), 2,
         [](DisplayObjectObject* r, PlayerAvmCore*) {
             // Main stands in the place of a device. The row checks that the object handed over is
             // the one the listener reads, so any object that can be recognised will do.
             return r->DispatchGameInputEvent("deviceAdded", false, false, r);
         },
         "heard deviceAdded false false 2 true true true"},
        {"video, its codec kept from older movies", "renderState",
         SentIs("kestrel.events", "VideoEvent") + SentField("status") + SentField("codecInfo"), 3,
         [](DisplayObjectObject* r, PlayerAvmCore*) {
             // The codec "avc1" is passed in but read as null, because SentPlay makes a movie of
             // version 10. The test of versions further down sends the same call to a version 13
             // movie and gets "avc1".
             return r->DispatchVideoEvent("renderState", false, false, "software", "avc1");
         },
         "heard renderState false false 2 true true software null"},
        {"stage video", "renderState",
         SentIs("kestrel.events", "StageVideoEvent") + SentField("status") + SentField("colorSpace") +
             SentField("codecInfo"),
         4,
         [](DisplayObjectObject* r, PlayerAvmCore*) {
             // The codec is null from the start here, so the version plays no part in the last
             // word of this row.
             return r->DispatchStageVideoEvent("renderState", false, false, "accelerated", "BT.709", nullptr);
         },
         "heard renderState false false 2 true true accelerated BT.709 null"},
        {"stage video availability", "stageVideoAvailability",
         SentIs("kestrel.events", "StageVideoAvailabilityEvent") + SentField("availability") + SentField("reason"), 3,
         [](DisplayObjectObject* r, PlayerAvmCore*) {
             // No type is passed: the helper names the event itself. At version 10 the reason
             // "userDisabled" is withheld and reads as null, though the availability is told.
             return r->DispatchStageVideoAvailabilityEvent("unavailable", "userDisabled", "software");
         },
         "heard stageVideoAvailability false false 2 true true unavailable null"},
        {"media status", "avStatus",
         SentIs("kestrel.events", "AVStatusEvent") + SentField("notificationType") + SentField("result") +
             "        getproperty result\n" + SentField("description"),
         4,
         [](DisplayObjectObject* r, PlayerAvmCore* c) {
             // The number 2 is found one level down: the event's `result` is an object with a
             // `result` of its own, which is why the field code reads the property twice.
             return r->DispatchAVStatusEvent("avStatus", false, false, "BufferState", 2, SentText(c, "Low"));
         },
         "heard avStatus false false 2 true true BufferState 2 Low"},
        {"media http status", "avHttpResponseStatus",
         SentIs("kestrel.events", "AVHTTPStatusEvent") + SentField("status") + SentField("responseURL") +
             SentField("responseHeaders"),
         4,
         [](DisplayObjectObject* r, PlayerAvmCore* c) {
             // The header list may be null, and the listener then reads null and not an empty
             // array.
             return r->DispatchAVHTTPStatusEvent("avHttpResponseStatus", false, false, 302,
                                                 SentText(c, "http://a.test/b.m3u8"), nullptr);
         },
         "heard avHttpResponseStatus false false 2 true true 302 http://a.test/b.m3u8 null"},
        {"media play state", "avPlayState",
         SentIs("kestrel.events", "AVPlayStateEvent") + SentField("playState") + "        getproperty state\n", 2,
         [](DisplayObjectObject* r, PlayerAvmCore*) {
             // The state 3 sits inside the playState object, so the field code takes two steps to
             // reach it and still leaves one value.
             return r->DispatchAVPlayStateEvent("avPlayState", false, false, 3);
         },
         "heard avPlayState false false 2 true true 3"},
        {"media stream switch", "avStreamSwitch",
         SentIs("kestrel.events", "AVStreamSwitchEvent") + SentField("time") + SentField("switchType") +
             SentField("bitrate") + SentField("description") + SentField("userData"),
         6,
         [](DisplayObjectObject* r, PlayerAvmCore*) {
             // The arguments after the flags are time, switch type, bitrate, description and user
             // data, read back in that order. The description is a C string here, not a script
             // string.
             return r->DispatchAVStreamSwitchEvent("avStreamSwitch", false, false, 12.5, 0, 1500000, "to 1.5M", 4);
         },
         "heard avStreamSwitch false false 2 true true 12.5 0 1500000 to 1.5M 4"},
        {"media stream switch without a description", "avStreamSwitch",
         SentField("description") + "        getproperty length\n", 1,
         [](DisplayObjectObject* r, PlayerAvmCore*) {
             // A null description becomes an empty string, not null: reading its length gives 0,
             // where a null would have made the listener throw.
             return r->DispatchAVStreamSwitchEvent("avStreamSwitch", false, false, 1, 1, 0, nullptr, 0);
         },
         "heard avStreamSwitch false false 2 true 0"},
        {"media stream switch whose description is no UTF-8", "avStreamSwitch", SentField("description"), 1,
         [](DisplayObjectObject* r, PlayerAvmCore*) {
             // The bytes FF and FE cannot occur in UTF-8. The whole description is then dropped
             // and reads as null, the good "a" before them included, so this case differs from a
             // null pointer, which gives an empty string.
             return r->DispatchAVStreamSwitchEvent("avStreamSwitch", false, false, 1, 1, 0, "a\xff\xfe", 0);
         },
         "heard avStreamSwitch false false 2 true null"},
        {"media dictionary data", "avDictionaryData",
         SentIs("kestrel.events", "AVDictionaryDataEvent") + SentField("dictionary") + SentField("time"), 3,
         [](DisplayObjectObject* r, PlayerAvmCore* c) {
             return r->DispatchAVDictionaryDataEvent("avDictionaryData", false, false, SentDictionary(c), 3.25);
         },
         "heard avDictionaryData false false 2 true true [object Dictionary] 3.25"},
        {"media pause at a period's end", "avPauseAtPeriodEnd",
         SentIs("kestrel.events", "AVPauseAtPeriodEndEvent") + SentField("userData"), 2,
         [](DisplayObjectObject* r, PlayerAvmCore*) {
             return r->DispatchAVPauseAtPeriodEndEvent("avPauseAtPeriodEnd", false, false, 11);
         },
         "heard avPauseAtPeriodEnd false false 2 true true 11"},
        {"media manifest load", "avManifestLoad",
         SentIs("kestrel.events", "AVManifestLoadEvent") + SentField("result") + "        getproperty result\n" +
             SentField("userData") + SentField("handle") + SentField("duration"),
         5,
         [](DisplayObjectObject* r, PlayerAvmCore*) {
             // The arguments run result 33, user data 5, duration 120.5, handle 3, while the row
             // reads the handle before the duration. So the expected line ends in "3 120.5", which
             // is no mistake in the order.
             return r->DispatchAVManifestLoadEvent("avManifestLoad", false, false, 33, 5, 120.5, 3);
         },
         "heard avManifestLoad false false 2 true true 33 5 3 120.5"},
        {"media load info", "avLoadInfo", SentIs("kestrel.events", "AVLoadInfoEvent") + SentField("loadInfo"), 2,
         [](DisplayObjectObject* r, PlayerAvmCore* c) {
             return r->DispatchAVLoadInfoEvent("avLoadInfo", false, false, SentDictionary(c));
         },
         "heard avLoadInfo false false 2 true true [object Dictionary]"},
        {"net data", "mediaTypeData",
         SentIs("kestrel.events", "NetDataEvent") + SentField("timestamp") + SentField("info") +
             "        getproperty handler\n",
         3,
         [](DisplayObjectObject* r, PlayerAvmCore* c) {
             // As with the net status, the info is a plain object. Its `handler` property is read
             // in place of the object itself, because an object would print without its contents.
             corvex::ScriptObject* info = c->playerToplevel()->objectClass()->constructObject();
             info->setAtomProperty(c->internConstantStringLatin1("handler")->toAtom(),
                                   SentText(c, "onCuePoint")->toAtom());
             return r->DispatchNetDataEvent("mediaTypeData", false, false, 1.5, info);
         },
         "heard mediaTypeData false false 2 true true 1.5 onCuePoint"},
        {"video texture, its codec told to every movie", "renderState",
         SentIs("kestrel.events", "VideoTextureEvent") + SentField("status") + SentField("colorSpace") +
             SentField("codecInfo"),
         4,
         [](DisplayObjectObject* r, PlayerAvmCore*) {
             // The same codec argument as in the video row, under the same version 10, but this
             // class shows it: the version test belongs to the video and stage video events and
             // not to this one.
             return r->DispatchVideoTextureEvent("renderState", false, false, "accelerated", "BT.709", "avc1");
         },
         "heard renderState false false 2 true true accelerated BT.709 avc1"},
        {"audio output change", "audioOutputChange",
         SentIs("kestrel.events", "AudioOutputChangeEvent") + SentField("reason"), 2,
         [](DisplayObjectObject* r, PlayerAvmCore*) {
             return r->DispatchAudioOutputChangeEvent("audioOutputChange", false, false, "deviceChange");
         },
         "heard audioOutputChange false false 2 true true deviceChange"},
        {"focus", "keyFocusChange",
         SentIs("kestrel.events", "FocusEvent") + SentFieldIsMain("relatedObject") + SentField("shiftKey") +
             SentField("keyCode") + SentField("isRelatedObjectInaccessible"),
         5,
         [](DisplayObjectObject* r, PlayerAvmCore*) {
             // The arguments behind the flags are the related object, the shift key and the key
             // code. Main can be reached by its own listener, so isRelatedObjectInaccessible reads
             // false.
             return r->DispatchFocusEvent("keyFocusChange", true, true, r, true, 9);
         },
         "heard keyFocusChange true true 2 true true true true 9 false"},
        {"net monitor", "netStreamCreate", SentIs("kestrel.events", "NetMonitorEvent") + SentFieldIsMain("netStream"),
         2,
         [](DisplayObjectObject* r, PlayerAvmCore*) {
             return r->DispatchNetMonitorEvent("netStreamCreate", false, false, r);
         },
         "heard netStreamCreate false false 2 true true true"},
        {"stage capture", "capture",
         SentIs("kestrel.events", "StageCaptureEvent") + SentField("url") + SentField("checksum") + SentField("pts"), 4,
         [](DisplayObjectObject* r, PlayerAvmCore* c) {
             // The checksum is the largest unsigned 32-bit number. A path that treated it as
             // signed would trace -1 in place of 4294967295.
             return r->DispatchStageCaptureEvent("capture", false, false, SentText(c, "file:///tmp/f1.png"),
                                                 4294967295u, 41.5);
         },
         "heard capture false false 2 true true file:///tmp/f1.png 4294967295 41.5"},
        {"accelerometer, its time first", "update",
         SentIs("kestrel.events", "AccelerometerEvent") + SentField("timestamp") + SentField("accelerationX") +
             SentField("accelerationY") + SentField("accelerationZ"),
         5,
         [](DisplayObjectObject* r, PlayerAvmCore*) {
             // The time is the last argument here but the first field read, so 1200 stands ahead
             // of the three axes in the expected line. Each axis has its own value and one is
             // negative.
             return r->DispatchAccelerometerEvent("update", false, false, 0.25, -0.5, 1, 1200);
         },
         "heard update false false 2 true true 1200 0.25 -0.5 1"},
        {"geolocation, its time first", "update",
         SentIs("kestrel.events", "GeolocationEvent") + SentField("timestamp") + SentField("latitude") +
             SentField("longitude") + SentField("altitude") + SentField("horizontalAccuracy") +
             SentField("verticalAccuracy") + SentField("speed") + SentField("heading"),
         9,
         [](DisplayObjectObject* r, PlayerAvmCore*) {
             // All eight members get different values, so a helper that mixed up two of them, such
             // as the two accuracies, would change the line.
             GeolocationReading g;
             g.timestamp = 1300;
             g.latitude = 48.25;
             g.longitude = 2.5;
             g.altitude = 40;
             g.horizontalAccuracy = 10;
             g.verticalAccuracy = 20;
             g.speed = 0.5;
             g.heading = 90;
             return r->DispatchGeolocationEvent("update", false, false, g);
         },
         "heard update false false 2 true true 1300 48.25 2.5 40 10 20 0.5 90"},
        {"target event", "render", SentIs("kestrel.events", "Event") + SentFieldIsMain("currentTarget"), 2,
         [](DisplayObjectObject* r, PlayerAvmCore*) {
             // Like the throttle helper this one gives no answer. It takes just a type, and the
             // event it makes neither bubbles nor can be cancelled.
             r->DispatchTargetEvent("render");
             return false;
         },
         "heard render false false 2 true true true"},
    };
    for (const SentRow& row : rows) {
        // Starts as true, the opposite of what is expected, so a row whose call did not happen
        // fails here as well as on its lines.
        bool answer = true;
        const std::vector<std::string> lines = SentHeardByMain(row, &answer);
        // The whole vector is compared, not just its first line, so an event heard twice or an
        // added error report fails the row too.
        EXPECT_EQ(lines, std::vector<std::string>{row.expected}) << row.what << "\n" << Joined(lines);
        // Nobody prevented the default.
        EXPECT_FALSE(answer) << row.what;
    }
}

// The words of a text event's input record (its closing null word too), or none.
std::vector<uintptr_t> SentRecord(corvex::Atom event)
{
    // The cast is unchecked: the atom must hold a TextEvent. The callers meet this because their
    // listener stores the event of a text dispatch and its clone.
    auto* e = static_cast<kestrel_api::TextEventObject*>(corvex::atomPtr(event));
    // A null pointer means that the event was sent without a record. It is told apart from a
    // record of zeros, which would give four words.
    if (!e->nativeData())
        return {};
    // A record is three words and a closing null, so four are read. Words 2, 5 and 9 come back as
    // {2, 5, 9, 0}, which also checks the end mark.
    return std::vector<uintptr_t>(e->nativeData(), e->nativeData() + 4);
}

// The record given with a text event rides on it and on its clone (a block of its own); the
// short form gives none. The player's "textInput" of a field records the field's selection.
TEST(PlayerEventHelpers, ATextEventCarriesItsInputRecordIntoItsClone)
{
    // The listener clones the event while it is being dispatched and keeps both in variables of
    // Main, which holds them alive and lets the native code read them after the dispatch.
    const std::string members = "    var heard:*\n    var copy:*\n    var field:*\n"
                                "    method onEvent(e:*) : void {\n        getlocal0\n        getlocal1\n"
                                "        setproperty heard\n        getlocal0\n        getlocal1\n"
                                "        callproperty clone, 0\n        setproperty copy\n        returnvoid\n    }\n";
    // The field is made and given six characters but is not added to the display list. The text
    // has to be there first, because the selection set later needs positions up to 4.
    const std::string ctor = "        getlocal0\n        findpropstrict \"kestrel.text\"::TextField\n"
                             "        constructprop \"kestrel.text\"::TextField, 0\n        setproperty field\n"
                             "        getlocal0\n        getproperty field\n        pushstring \"abcdef\"\n"
                             "        setproperty text\n        getlocal0\n        pushstring \"textInput\"\n        getlocal0\n"
                             "        getproperty onEvent\n        callpropvoid addEventListener, 2\n";
    SentPlay(ctor, members, [](DisplayObjectObject* root, PlayerAvmCore* core) {
        corvex::Toplevel* top = core->playerToplevel();
        // Reads the variable anew at each use. That matters after the second dispatch, when heard
        // and copy hold other events than before.
        auto member = [&](const char* name) {
            return top->getpublicproperty(root->toAtom(), core->internConstantStringLatin1(name));
        };
        // Three different numbers, so that a word copied to the wrong place is noticed. The record
        // is a local: what is read afterwards from the events has to be their own copy or this
        // block, and it is alive in both cases.
        kestrel_api::TextInputRecord record;
        record.words[0] = 2;
        record.words[1] = 5;
        record.words[2] = 9;
        // The event can be cancelled, but the listener does not prevent the default, so the answer
        // is false.
        EXPECT_FALSE(root->DispatchTextEvent("textInput", true, true, SentText(core, "ka"), &record));
        const std::vector<uintptr_t> expected = {2, 5, 9, 0};
        EXPECT_EQ(SentRecord(member("heard")), expected);
        EXPECT_EQ(SentRecord(member("copy")), expected);
        // The clone has to be another event, and its words have to lie in another block. With a
        // shared block the values would still match, so the addresses are compared as well.
        EXPECT_NE(corvex::atomPtr(member("copy")), corvex::atomPtr(member("heard")));
        EXPECT_NE(static_cast<kestrel_api::TextEventObject*>(corvex::atomPtr(member("copy")))->nativeData(),
                  static_cast<kestrel_api::TextEventObject*>(corvex::atomPtr(member("heard")))->nativeData());

        // The record argument is left out. The listener overwrites both variables, so the two
        // checks below see the new event and its clone, and neither has inherited the words of the
        // first.
        root->DispatchTextEvent("textInput", true, true, SentText(core, "x"));
        EXPECT_TRUE(SentRecord(member("heard")).empty());
        EXPECT_TRUE(SentRecord(member("copy")).empty());

        const corvex::Atom field = member("field");
        // Inside a lambda ASSERT leaves just the lambda, and SentPlay then finishes in the
        // ordinary way. These checks keep the casts and pointers below from being used on
        // something that is no text field.
        ASSERT_TRUE(corvex::isObjectAtom(field));
        auto* fieldObject = static_cast<DisplayObjectObject*>(corvex::atomPtr(field));
        ASSERT_TRUE(fieldObject->node && fieldObject->node->TextField());
        // The selection is set backwards, from 4 to 1. The record lists the smaller position
        // first, so the words after the source are 1 and 4.
        fieldObject->node->TextField()->SetSelection(4, 1);
        const kestrel_api::TextInputRecord typed =
            kestrel_api::TextInputRecordFor(fieldObject, kestrel_api::TextInputSource::kField);
        EXPECT_EQ(std::vector<uintptr_t>(typed.words, typed.words + 3), (std::vector<uintptr_t>{1, 1, 4}));
        // The root is no text field and so has no selection: both positions are 0. The first word
        // depends on the source, 1 for kField above and 3 for kImeConfirmed.
        const kestrel_api::TextInputRecord confirmed =
            kestrel_api::TextInputRecordFor(root, kestrel_api::TextInputSource::kImeConfirmed);
        EXPECT_EQ(std::vector<uintptr_t>(confirmed.words, confirmed.words + 3), (std::vector<uintptr_t>{3, 0, 0}));
    });
}

// The header pair i's field of the event in register 1.
std::string SentHeaderField(int i, const std::string& field)
{
    // MultinameL takes the property's name from the stack, so the pushed number picks the array
    // element. Array and index are replaced by the pair and the pair by its field, which leaves
    // one value. pushbyte holds a signed byte, so i may go up to 127.
    return SentField("responseHeaders") + "        pushbyte " + std::to_string(i) +
           "\n        getproperty MultinameL([PackageNamespace(\"\")])\n        getproperty " + field + "\n";
}

// Here a script function of the kestrel.events package sends the event, not a native helper. It
// gets the status, the redirect flag, the URL and the headers as one text, and has to split that
// text into name and value pairs.
TEST(PlayerEventHelpers, AScriptSendsAResponseStatusWithItsHeaderLines)
{
    // Eleven values: the class check, status, redirected, URL and the length of the list make
    // five, and the name and value of three pairs make six. That is the 11 in the listener's
    // count.
    const std::string fields = SentIs("kestrel.events", "HTTPStatusEvent") + SentField("status") +
                               SentField("redirected") + SentField("responseURL") +
                               SentField("responseHeaders") + "        getproperty length\n" +
                               SentHeaderField(0, "name") + SentHeaderField(0, "value") +
                               SentHeaderField(1, "name") + SentHeaderField(1, "value") +
                               SentHeaderField(2, "name") + SentHeaderField(2, "value");
    const std::string listener = TracingListener("onEvent", "heard", SentBasics() + fields, 5 + 11);
    // Lines without a colon are skipped; only the value is trimmed.
    const std::string ctor = "        getlocal0\n        pushstring \"httpResponseStatus\"\n        getlocal0\n"
                             "        getproperty onEvent\n        callpropvoid addEventListener, 2\n";
    // The doubled backslashes leave escapes for the assembler to turn into line ends and a tab. Of
    // the four lines, "A: 1" gives A and 1, "B :\t two " gives "B " and "two", "nocolon" gives
    // nothing, and "C:x:y" is split at its first colon into C and x:y.
    const std::string send = "    method send() : void {\n        getlocal0\n        pushscope\n"
                             "        getlocal0\n        pushshort 404\n        pushtrue\n"
                             "        pushstring \"http://a.test/z\"\n"
                             "        pushstring \"A: 1\\r\\nB :\\t two \\r\\nnocolon\\r\\nC:x:y\"\n"
                             "        callpropvoid \"kestrel.events\"::dispatchHttpStatusEvent, 4\n"
                             "        returnvoid\n    }\n";
    const std::vector<std::string> lines =
        SentPlay(ctor, listener + send, [](DisplayObjectObject* root, PlayerAvmCore* core) {
            corvex::Toplevel* top = core->playerToplevel();
            // The receiver sits in slot 0 and the argument count passed below is 0, so `send` runs
            // with Main as its register 0.
            corvex::Atom argv[1] = {root->toAtom()};
            corvex::callFunctionJittered(
                top, top->getpublicproperty(root->toAtom(), core->internConstantStringLatin1("send")), 0, argv);
        });
    // The two spaces after B are meant: one belongs to the untrimmed name "B " and one is trace's
    // separator. The 3 is the number of pairs, one fewer than the header lines sent.
    EXPECT_EQ(lines, std::vector<std::string>{"heard httpResponseStatus false false 2 true true 404 true "
                                              "http://a.test/z 3 A 1 B  two C x:y"})
        << Joined(lines);
}

// The same listener hears a cancelable and a non-cancelable event, and a third event has no
// listener. Together they show that the answer needs both a call of preventDefault and an event
// that allows it.
TEST(PlayerEventHelpers, TheAnswerIsWhetherAListenerPreventedTheDefault)
{
    const std::string prevent = "    method onEvent(e:*) : void {\n        getlocal1\n"
                                "        callpropvoid preventDefault, 0\n        returnvoid\n    }\n";
    const std::string ctor = "        getlocal0\n        pushstring \"ping\"\n        getlocal0\n"
                             "        getproperty onEvent\n        callpropvoid addEventListener, 2\n";
    // Each flag starts as the opposite of what is expected, so a dispatch that was skipped fails
    // its check.
    bool cancelable = false, notCancelable = true, unheard = true;
    SentPlay(ctor, prevent, [&](DisplayObjectObject* root, PlayerAvmCore*) {
        // The first flag is bubbles and the second cancelable. This call and the next differ in
        // the second alone, so the change in the answer comes from there.
        cancelable = root->DispatchSimpleEvent("ping", false, true);
        notCancelable = root->DispatchSimpleEvent("ping", false, false);
        // Main listens for "ping" and not for "pong". With nobody to prevent the default the
        // answer is false, even though the event could be cancelled.
        unheard = root->DispatchSimpleEvent("pong", false, true);
    });
    EXPECT_TRUE(cancelable);
    EXPECT_FALSE(notCancelable);
    EXPECT_FALSE(unheard);
}

// Main > a > b, built in the constructor, with a capture listener of Main for `type` that
// traces the target's name and the phase.
std::vector<std::string> SentCapturedByMain(const char* type, const std::string& afterTree,
                                        const std::function<void(DisplayObjectObject* b)>& send)
{
    // The two sprites are kept in variables of Main so that the constructor can reach them by
    // name, also in the code handed in as `afterTree`.
    const std::string slots = "    var a\n    var b\n";
    // The line shows where the event was sent and not who heard it: for an event sent at b it
    // reads "captured ping b 1", where 1 is the capture phase.
    const std::string listener =
        TracingListener("onEvent", "captured", SentField("type") + SentField("target") +
                                                   "        getproperty name\n" + SentField("eventPhase"),
                        3);
    // Makes a sprite, stores it in the slot and then sets its display name. The name is what the
    // trace prints, so the two strings for slot and name are kept the same by the calls below.
    auto sprite = [](const char* slot, const char* name) {
        return std::string("        getlocal0\n        findpropstrict \"kestrel.display\"::Sprite\n"
                           "        constructprop \"kestrel.display\"::Sprite, 0\n        setproperty ") +
               slot + "\n        getlocal0\n        getproperty " + slot + "\n        pushstring \"" + name +
               "\"\n        setproperty name\n";
    };
    // b is put into a here, but a is not yet put into Main; that is left to `afterTree`. The
    // listener, registered with true for capture, is thus in place before a joins the tree, which
    // the addedToStage test relies on.
    const std::string ctor = sprite("a", "a") + sprite("b", "b") +
                             "        getlocal0\n        getproperty a\n        getlocal0\n        getproperty b\n"
                             "        callpropvoid addChild, 1\n"
                             "        getlocal0\n        pushstring \"" + std::string(type) +
                             "\"\n        getlocal0\n        getproperty onEvent\n        pushtrue\n"
                             "        callpropvoid addEventListener, 3\n" + afterTree;
    MovieSpec spec;
    spec.source = DocumentSource(ctor, slots + listener);
    TestHeap();
    Movie m(BuildMovie(spec));
    // Without `send` nothing is dispatched from native code, and the lines are what happened while
    // the constructor ran.
    if (send) {
        corvex::GCEnterScope entered(&m.gc);
        DisplayObjectObject* root = m.host.RootClip();
        EXPECT_NE(root, nullptr);
        if (!root)
            return m.lines;
        // Goes down by first children, from the root to a and from a to b. Either step may find no
        // child, and b is then null and reported below instead of being followed.
        DisplayObjectObject* b = root->numChildren() ? root->childAt(0) : nullptr;
        b = b && b->numChildren() ? b->childAt(0) : nullptr;
        EXPECT_NE(b, nullptr);
        // The expectation above does not stop the function, so this test keeps `send` from getting
        // a null object.
        if (b) {
            EXPECT_TRUE(m.host.core()->callIntoScript([&] { send(b); }));
        }
    }
    return m.lines;
}

TEST(PlayerEventHelpers, AnAncestorsCaptureListenerHearsWhatIsSentBelowIt)
{
    // The helper's listener test covers the whole way of the event, not the target alone.
    const std::string addA = "        getlocal0\n        getlocal0\n        getproperty a\n        callpropvoid addChild, 1\n";
    // b has no listener and neither has a. A helper that asked just the target whether anybody
    // listens would send nothing, and the trace would be empty.
    std::vector<std::string> lines =
        SentCapturedByMain("ping", addA, [](DisplayObjectObject* b) { b->DispatchSimpleEvent("ping"); });
    EXPECT_EQ(lines, std::vector<std::string>{"captured ping b 1"}) << Joined(lines);
}

TEST(PlayerEventHelpers, ATouchOrAGestureTravelsThroughTheDisplayList)
{
    // Main > a > b, a on the stage: Main's capture listener hears what is sent at b.
    const std::string addA = "        getlocal0\n        getlocal0\n        getproperty a\n        callpropvoid addChild, 1\n";
    std::vector<std::string> lines = SentCapturedByMain("touchTap", addA, [](DisplayObjectObject* b) {
        // The event can be cancelled, but the capture listener does not prevent the default, so
        // the answer is false although the event was heard.
        EXPECT_FALSE(b->DispatchTouchEvent("touchTap", true, true, nullptr, SentContact()));
    });
    EXPECT_EQ(lines, std::vector<std::string>{"captured touchTap b 1"}) << Joined(lines);
    // A second movie is played for the gesture, because the listener is registered for one type at
    // a time.
    lines = SentCapturedByMain("gestureSwipe", addA, [](DisplayObjectObject* b) {
        EXPECT_FALSE(b->DispatchGestureEvent("gestureSwipe", true, true, SentGesture()));
    });
    EXPECT_EQ(lines, std::vector<std::string>{"captured gestureSwipe b 1"}) << Joined(lines);
}

TEST(PlayerEventHelpers, TheStageEventsOfASubtreeReachTheCaptureListenersAbove)
{
    // Adding a (with b inside) to Main, which is on the stage: each object of the subtree gets
    // its "addedToStage", parents first, and Main's capture listener hears both, though
    // neither a nor b listens itself.
    const std::string addA = "        getlocal0\n        getlocal0\n        getproperty a\n        callpropvoid addChild, 1\n";
    // No callback is needed: the addChild in the constructor is what sends the events, and Main's
    // listener is registered before that line.
    std::vector<std::string> lines = SentCapturedByMain("addedToStage", addA, nullptr);
    // The order is part of the check, a before its child b. Both lines show phase 1, since Main
    // hears them on the way down and not at a target.
    EXPECT_EQ(lines, (std::vector<std::string>{"captured addedToStage a 1", "captured addedToStage b 1"}))
        << Joined(lines);
}

// A dispatch that finds no listener, and the lines the player must write for it. An empty report
// means that the event has to pass in silence.
struct SentUnheardRow {
    const char* what;
    std::function<void(DisplayObjectObject* root, PlayerAvmCore* core)> send;
    std::vector<std::string> report;
};

// The row's callback already has the shape SentPlay wants. Constructor code and members are passed
// through, so that the uncaught error test can use the same rows with a listener added.
std::vector<std::string> SentPlayUnheard(const SentUnheardRow& row, const std::string& ctor, const std::string& members)
{
    return SentPlay(ctor, members, row.send);
}

// Builds what a net status event carries as its info. The level decides whether an unheard status
// is reported: the rows use "error", which is, and "warning", which is not.
corvex::ScriptObject* SentStatusInfo(PlayerAvmCore* c, const char* code, const char* level)
{
    corvex::ScriptObject* info = c->playerToplevel()->objectClass()->constructObject();
    info->setAtomProperty(c->internConstantStringLatin1("code")->toAtom(), SentText(c, code)->toAtom());
    info->setAtomProperty(c->internConstantStringLatin1("level")->toAtom(), SentText(c, level)->toAtom());
    return info;
}

// The table is built once, at the first call, and shared by reference. The uncaught error test
// takes row 0 by its number and expects the io error there, so new rows belong behind it.
const std::vector<SentUnheardRow>& SentUnheardRows()
{
    static const std::vector<SentUnheardRow> rows = {
        {"io error",
         [](DisplayObjectObject* r, PlayerAvmCore* c) {
             // A listener would see the URL in this event's text, as the earlier io error row
             // shows. The report stops after "Stream Error." and leaves the URL out.
             r->DispatchIOErrorEvent("ioError", false, false, 2032, SentText(c, "http://a.test/f"));
         },
         {"Error #2044: Unhandled IOErrorEvent:. text=Error #2032: Stream Error."}},
        {"security error",
         [](DisplayObjectObject* r, PlayerAvmCore* c) {
             // Unlike the io error, this report keeps both URLs, because they are inside the
             // message itself. The id is not repeated at the end.
             r->DispatchSecurityErrorEvent(2048, SentText(c, "http://a.test/m.swf"), SentText(c, "http://b.test/d"));
         },
         {"Error #2044: Unhandled SecurityErrorEvent:. text=Error #2048: Security sandbox violation: "
          "http://a.test/m.swf cannot load data from http://b.test/d."}},
        {"error event",
         [](DisplayObjectObject* r, PlayerAvmCore* c) {
             // The text "boom" is reported as it is, and the id 1 does not appear in the report.
             r->DispatchErrorEvent("error", false, false, SentText(c, "boom"), 1);
         },
         {"Error #2044: Unhandled ErrorEvent:. text=boom"}},
        {"net status of level error",
         [](DisplayObjectObject* r, PlayerAvmCore* c) {
             // Status events have no text, so the report names level and code, with the level
             // first.
             r->DispatchNetStatusEvent("netStatus", false, false, SentStatusInfo(c, "SharedObject.Flush.Failed", "error"));
         },
         {"Error #2044: Unhandled NetStatusEvent:. level=error, code=SharedObject.Flush.Failed"}},
        {"net status of level warning",
         [](DisplayObjectObject* r, PlayerAvmCore* c) {
             // The same call with the level "warning": no failure, hence no report.
             r->DispatchNetStatusEvent("netStatus", false, false, SentStatusInfo(c, "NetStream.Buffer.Full", "warning"));
         },
         {}},
        {"status of level error",
         [](DisplayObjectObject* r, PlayerAvmCore* c) {
             // A StatusEvent follows the same rule as a NetStatusEvent, but it holds code and
             // level itself and not in an info object.
             r->DispatchStatusEvent("status", false, false, SentText(c, "Camera.Failed"), SentText(c, "error"));
         },
         {"Error #2044: Unhandled StatusEvent:. level=error, code=Camera.Failed"}},
        {"status of level warning",
         [](DisplayObjectObject* r, PlayerAvmCore* c) {
             r->DispatchStatusEvent("status", false, false, SentText(c, "Camera.Slow"), SentText(c, "warning"));
         },
         {}},
        {"async error",
         [](DisplayObjectObject* r, PlayerAvmCore* c) {
             // The report shows the text and then the error's own string, "Error: bad". Making
             // that string runs script code, and the test of a failing toString below covers what
             // happens when it throws.
             const corvex::Atom error = SentError(c, "bad");
             r->DispatchAsyncErrorEvent("asyncError", false, false, SentText(c, "late"), &error);
         },
         {"Error #2044: Unhandled AsyncErrorEvent:. text=late error=Error: bad"}},
        {"async error without an error",
         [](DisplayObjectObject* r, PlayerAvmCore* c) {
             // With a null error nothing is reported, though there is a text. So an async error is
             // reported on account of its error and not of its text.
             r->DispatchAsyncErrorEvent("asyncError", false, false, SentText(c, "late"), nullptr);
         },
         {}},
        {"a plain event", [](DisplayObjectObject* r, PlayerAvmCore*) { r->DispatchSimpleEvent("error"); }, {}},
    };
    return rows;
}

// The last row sends a plain Event whose type is "error" and expects silence: what counts is the
// event's class and not its type's name.
TEST(PlayerEventHelpers, AnErrorEventNobodyHearsIsReportedOnce)
{
    for (const SentUnheardRow& row : SentUnheardRows()) {
        const std::vector<std::string> lines = SentPlayUnheard(row, "", "");
        // Comparing the complete list checks the "once" as well: a report written twice would make
        // the list longer.
        EXPECT_EQ(lines, row.report) << row.what << "\n" << Joined(lines);
    }
}

TEST(PlayerEventHelpers, AnUncaughtErrorListenerThatPreventsTheDefaultTakesTheReportsPlace)
{
    // The listener sees the error event itself as the error, and its preventDefault stops the
    // report; without preventDefault the report still follows.
    auto on = [](bool prevent) {
        // The listener reads the type of what it finds in `error`. That prints "ioError", which
        // shows that the unheard event itself is given there and not an Error object or its text.
        const std::string members =
            "    method onUncaught(e:*) : void {\n        getlocal0\n        pushscope\n"
            "        findpropstrict trace\n        pushstring \"uncaught\"\n" +
            SentField("error") + "        getproperty type\n        callpropvoid trace, 2\n" +
            (prevent ? "        getlocal1\n        callpropvoid preventDefault, 0\n" : "") +
            "        returnvoid\n    }\n";
        // The listener hangs on the movie's uncaughtErrorEvents and not on Main. For Main the io
        // error therefore still has no listener, which is what starts the reporting.
        const std::string ctor = "        getlocal0\n        getproperty loaderInfo\n        getproperty uncaughtErrorEvents\n"
                                 "        pushstring \"uncaughtError\"\n        getlocal0\n        getproperty onUncaught\n"
                                 "        callpropvoid addEventListener, 2\n";
        // Row 0 is the io error; the expected lines below depend on it.
        return SentPlayUnheard(SentUnheardRows()[0], ctor, members);
    };
    std::vector<std::string> prevented = on(true);
    EXPECT_EQ(prevented, std::vector<std::string>{"uncaught ioError"}) << Joined(prevented);
    // The listener is heard first and the report follows. The player has to wait for the
    // listener's decision before it writes anything.
    std::vector<std::string> notPrevented = on(false);
    EXPECT_EQ(notPrevented, (std::vector<std::string>{"uncaught ioError",
                                                      "Error #2044: Unhandled IOErrorEvent:. text=Error #2032: Stream Error."}))
        << Joined(notPrevented);
}

} // namespace

namespace {

// A script dispatches an event on a new EventDispatcher (`listen`: with a listener for its
// type that traces "heard"); the trace of the run.
std::vector<std::string> SentByScript(const std::string& type, const std::string& makeEvent, bool listen)
{
    // The listener traces a fixed word and nothing of the event, since these rows ask just whether
    // it was heard.
    const std::string members = "    method onEvent(e:*) : void {\n        findpropstrict trace\n"
                                "        pushstring \"heard\"\n        callpropvoid trace, 1\n        returnvoid\n    }\n";
    // The new dispatcher stays on the stack as the receiver of the dispatchEvent call that is
    // added at the end.
    std::string ctor = "        findpropstrict \"kestrel.events\"::EventDispatcher\n"
                       "        constructprop \"kestrel.events\"::EventDispatcher, 0\n";
    // The dup matters: addEventListener uses up its receiver, and without a second copy there
    // would be no dispatcher left for dispatchEvent.
    if (listen)
        ctor += "        dup\n        pushstring \"" + type +
                "\"\n        getlocal0\n        getproperty onEvent\n        callpropvoid addEventListener, 2\n";
    // makeEvent has to leave exactly one value, the event, on top of the dispatcher, because the
    // call takes one argument and its receiver.
    ctor += makeEvent + "        callpropvoid dispatchEvent, 1\n";
    MovieSpec spec;
    spec.source = DocumentSource(ctor, members);
    TestHeap();
    // The dispatch is part of the document's constructor, so playing the movie is the whole test
    // and no native call follows.
    Movie m(BuildMovie(spec));
    return m.lines;
}

// `count` must be the number of values that `args` pushes, since constructprop takes that many off
// the stack and expects the object it constructs from right below them.
std::string SentNewEvent(const std::string& cls, const std::string& args, int count)
{
    return "        findpropstrict \"kestrel.events\"::" + cls + "\n" + args + "        constructprop \"kestrel.events\"::" +
           cls + ", " + std::to_string(count) + "\n";
}

// newobject 2 takes two pairs of name and value, four pushes in all, and leaves a single object.
// It therefore counts as one argument of the NetStatusEvent.
std::string SentStatusInfoCode(const char* level)
{
    return std::string("        pushstring \"level\"\n        pushstring \"") + level +
           "\"\n        pushstring \"code\"\n        pushstring \"SharedObject.Flush.Failed\"\n        newobject 2\n";
}

TEST(PlayerEventHelpers, AnErrorEventAScriptDispatchesToNobodyIsReported)
{
    // Four arguments: the type, two flags and the text "broken". No error id is given.
    const std::string ioError =
        SentNewEvent("IOErrorEvent", "        pushstring \"ioError\"\n        pushfalse\n        pushfalse\n"
                                     "        pushstring \"broken\"\n", 4);
    // The info object is the fourth argument. Only the level changes between the two rows that use
    // this, so the difference in their outcome comes from it.
    auto status = [](const char* level) {
        return SentNewEvent("NetStatusEvent", "        pushstring \"netStatus\"\n        pushfalse\n        pushfalse\n" +
                                                  SentStatusInfoCode(level), 4);
    };
    const std::string plain = SentNewEvent("Event", "        pushstring \"error\"\n", 1);
    auto statusEvent = [](const char* level) {
        return SentNewEvent("StatusEvent",
                            "        pushstring \"status\"\n        pushfalse\n        pushfalse\n"
                            "        pushstring \"Camera.Failed\"\n        pushstring \"" +
                                std::string(level) + "\"\n",
                            5);
    };
    // The listener is registered for `type`, which must match the type inside `make` for the row
    // that listens. `lines` holds the whole trace, so it is either "heard", a report, or nothing.
    struct Row {
        const char* what;
        std::string type;
        std::string make;
        bool listen;
        std::vector<std::string> lines;
    } rows[] = {
        {"io error, nobody", "ioError", ioError, false, {"Error #2044: Unhandled ioError:. text=broken"}},
        {"io error, heard", "ioError", ioError, true, {"heard"}},
        {"status of level error",
         "netStatus",
         status("error"),
         false,
         {"Error #2044: Unhandled NetStatusEvent:. level=error, code=SharedObject.Flush.Failed"}},
        {"status of level status", "netStatus", status("status"), false, {}},
        {"a plain event", "error", plain, false, {}},
        {"status event of level error",
         "status",
         statusEvent("error"),
         false,
         {"Error #2044: Unhandled StatusEvent:. level=error, code=Camera.Failed"}},
        {"status event of level status", "status", statusEvent("status"), false, {}},
    };
    // For an io error sent by a script the report names the event's type, "ioError", where the
    // same kind of error sent by the player is reported as "IOErrorEvent". The two status classes
    // are named by their class in both cases.
    for (const Row& r : rows) {
        const std::vector<std::string> lines = SentByScript(r.type, r.make, r.listen);
        EXPECT_EQ(lines, r.lines) << r.what << "\n" << Joined(lines);
    }
}

// The report of an error nobody heard at an object whose failures come later (a URLLoader)
// ends with the calls that made it, whether the player or a script sent the error; a plain
// dispatcher keeps no calls.
TEST(PlayerEventHelpers, AnUnheardErrorsReportEndsWithTheCallsThatMadeItsDispatcher) {
    // The loader and the plain dispatcher are made in make(), which the constructor calls. So the
    // calls that made the loader are Main/make() and, outside it, Main(). fail() later dispatches
    // at the loader from another method.
    const std::string members =
        "    var loader:*\n    var plain:*\n"
        "    method make() : void {\n        getlocal0\n        pushscope\n        getlocal0\n"
        "        findpropstrict \"kestrel.net\"::URLLoader\n        constructprop \"kestrel.net\"::URLLoader, 0\n"
        "        setproperty loader\n        getlocal0\n        findpropstrict \"kestrel.events\"::EventDispatcher\n"
        "        constructprop \"kestrel.events\"::EventDispatcher, 0\n        setproperty plain\n"
        "        returnvoid\n    }\n"
        "    method fail() : void {\n        getlocal0\n        pushscope\n        getlocal0\n"
        "        getproperty loader\n" +
        SentNewEvent("IOErrorEvent",
                     "        pushstring \"ioError\"\n        pushfalse\n        pushfalse\n"
                     "        pushstring \"broken\"\n",
                     4) +
        "        callpropvoid dispatchEvent, 1\n        returnvoid\n    }\n";
    const std::vector<std::string> lines = SentPlay(
        "        getlocal0\n        callpropvoid make, 0\n", members, [](DisplayObjectObject* r, PlayerAvmCore* c) {
            // Fetches one of Main's variables as a native dispatcher. The cast is unchecked and
            // relies on make() having filled both variables with event dispatchers.
            auto field = [&](const char* name) {
                const corvex::Atom a =
                    c->playerToplevel()->getpublicproperty(r->toAtom(), c->internConstantStringLatin1(name));
                return static_cast<kestrel_api::EventDispatcherObject*>(corvex::atomPtr(a));
            };
            // Sent by the player, with no script on the call stack at this moment. The two "at"
            // lines below the report can thus only come from what the loader kept when it was
            // made.
            field("loader")->DispatchIOErrorEvent("ioError", false, false, 2032, nullptr);
            // The same error at the plain dispatcher gives the same first line with no calls after
            // it.
            field("plain")->DispatchIOErrorEvent("ioError", false, false, 2032, nullptr);
            corvex::Atom argv[1] = {r->toAtom()};
            const corvex::Atom fail =
                c->playerToplevel()->getpublicproperty(r->toAtom(), c->internConstantStringLatin1("fail"));
            // The script dispatches from inside fail(), yet the report lists make() and Main()
            // again. The calls shown are those that made the object, not those that sent the
            // error.
            static_cast<corvex::ScriptObject*>(corvex::atomPtr(fail))->call(0, argv);
        });
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Error #2044: Unhandled IOErrorEvent:. text=Error #2032: Stream Error.", "\tat Main/make()",
                         "\tat Main()", "Error #2044: Unhandled IOErrorEvent:. text=Error #2032: Stream Error.",
                         "Error #2044: Unhandled ioError:. text=broken", "\tat Main/make()", "\tat Main()"}))
        << Joined(lines);
}

} // namespace

namespace {

// A non-object thrown where no script could catch it leaves a state no listener can make
// sense of: the player stops.
TEST(PlayerEventHelpers, AnAsyncErrorThatIsNoObjectHaltsThePlayer) {
    // Run with and without a listener, since the outcome has to be the same: the player halts, and
    // the listener is not called.
    for (bool listened : {false, true}) {
        MovieSpec spec;
        // Would trace "heard" if it ran, so the empty list at the end proves that it did not, also
        // in the round where it is registered.
        const std::string listener = TracingListener("onEvent", "heard", "", 0);
        const std::string ctor = listened ? "        getlocal0\n        pushstring \"asyncError\"\n        getlocal0\n"
                                            "        getproperty onEvent\n        callpropvoid addEventListener, 2\n"
                                          : "";
        spec.source = DocumentSource(ctor, listener);
        TestHeap();
        // The movie is kept in the test itself, because the core has to be asked for its halted
        // state after the dispatch.
        Movie m(BuildMovie(spec));
        corvex::GCEnterScope entered(&m.gc);
        DisplayObjectObject* root = m.host.RootClip();
        ASSERT_NE(root, nullptr);
        PlayerAvmCore* core = m.host.core();
        // An integer atom holds its value in itself and points to no object, which makes it the
        // kind of thrown value this test is about.
        const corvex::Atom number = core->intToAtom(5);
        // The call returns false and does not throw: halting is a state of the core that the next
        // line reads.
        EXPECT_FALSE(root->DispatchAsyncErrorEvent("asyncError", false, false, SentText(core, "late"), &number));
        EXPECT_TRUE(core->halted()) << listened;
        EXPECT_EQ(m.lines, std::vector<std::string>{}) << Joined(m.lines);
    }
}

// The codec, the reason and the driver are told to movies of the versions that know them.
TEST(PlayerEventHelpers, TheVideoEventsTellWhatTheRootMoviesVersionKnows) {
    // One event sent to a movie of a given version. The version sets what the event's getters
    // show, while the arguments in `send` are complete in each row.
    struct Row {
        uint8_t version;
        const char* type;
        std::string fields;
        int count;
        std::function<void(DisplayObjectObject*)> send;
        const char* expected;
    };
    // Read with the version 10 rows above: at 10 the codec and the reason are null, at 13 the
    // codec is told, at 20 the reason is told but the driver is still null, and at 26 the driver
    // is told too.
    const std::vector<Row> rows = {
        {13, "renderState", SentField("codecInfo"), 1,
         [](DisplayObjectObject* r) { r->DispatchVideoEvent("renderState", false, false, "software", "avc1"); },
         "heard avc1"},
        {13, "renderState", SentField("codecInfo") + SentField("colorSpace"), 2,
         [](DisplayObjectObject* r) {
             r->DispatchStageVideoEvent("renderState", false, false, "accelerated", "BT.601", "vp6");
         },
         "heard vp6 BT.601"},
        {20, "stageVideoAvailability", SentField("availability") + SentField("reason") + SentField("driver"), 3,
         [](DisplayObjectObject* r) {
             // The driver "software" is passed but reads as null at version 20, while the reason
             // comes through. The next row is the same helper at version 26, where all three are
             // seen.
             r->DispatchStageVideoAvailabilityEvent("unavailable", "userDisabled", "software");
         },
         "heard unavailable userDisabled null"},
        {26, "stageVideoAvailability", SentField("availability") + SentField("reason") + SentField("driver"), 3,
         [](DisplayObjectObject* r) { r->DispatchStageVideoAvailabilityEvent("available", "noError", "hardware"); },
         "heard available noError hardware"},
    };
    for (const Row& row : rows) {
        MovieSpec spec;
        // This is the value under test. SentPlay sets version 10 for its movies, so it cannot be
        // used here and the playing is spelled out.
        spec.version = row.version;
        const std::string listener = TracingListener("onEvent", "heard", row.fields, row.count);
        const std::string ctor = "        getlocal0\n        pushstring \"" + std::string(row.type) +
                                 "\"\n        getlocal0\n        getproperty onEvent\n"
                                 "        callpropvoid addEventListener, 2\n";
        spec.source = DocumentSource(ctor, listener);
        TestHeap();
        Movie m(BuildMovie(spec));
        corvex::GCEnterScope entered(&m.gc);
        DisplayObjectObject* root = m.host.RootClip();
        ASSERT_NE(root, nullptr);
        EXPECT_TRUE(m.host.core()->callIntoScript([&] { row.send(root); }));
        // The version is an 8-bit number, and a stream would print it as a character; int() makes
        // it a readable number in the failure message.
        EXPECT_EQ(m.lines, std::vector<std::string>{row.expected}) << int(row.version) << "\n" << Joined(m.lines);
    }
}

// A listener of "imeStartComposition" hands over the client of the composition.
TEST(PlayerEventHelpers, TheClientAListenerGivesTheCompositionIsTheAnswer) {
    // The listener writes Main into the event's imeClient property. The helper reads that property
    // after the dispatch, which is how a script's choice gets back to the player.
    const std::string members =
        "    method onEvent(e:*) : void {\n        getlocal1\n        getlocal0\n"
        "        setproperty imeClient\n        returnvoid\n    }\n";
    const std::string ctor =
        "        getlocal0\n        pushstring \"imeStartComposition\"\n        getlocal0\n"
        "        getproperty onEvent\n        callpropvoid addEventListener, 2\n";
    corvex::ScriptObject* client = nullptr;
    DisplayObjectObject* main = nullptr;
    // The pointer value 1 is a mark and is not followed. It differs from null, so the check at the
    // end can tell an answer of null from a call that did not happen.
    corvex::ScriptObject* unheard = reinterpret_cast<corvex::ScriptObject*>(1);
    SentPlay(ctor, members, [&](DisplayObjectObject* root, PlayerAvmCore*) {
        main = root;
        // The document has the listener, so the answer is the client it set, which is Main.
        client = root->DispatchIMEStartComposition();
        // The stage's own listeners: none.
        unheard = root->stage()->DispatchIMEStartComposition();
    });
    // The movie is gone by now, and both pointers are compared without being followed.
    EXPECT_EQ(client, main);
    EXPECT_EQ(unheard, nullptr);
}

}  // namespace

namespace {

// The focus and keyboard events are for objects that take input: a Shape hears none of them,
// though it hears a plain event of the same type.
TEST(PlayerEventHelpers, TheInputHelpersSendNothingToAnObjectThatTakesNoInput) {
    // The shape is kept in a variable, both to let the native code find it and because it is not
    // added to the display list.
    const std::string members = "    var shape:*\n" + TracingListener("onEvent", "heard", SentField("type"), 1);
    std::string ctor = "        getlocal0\n        findpropstrict \"kestrel.display\"::Shape\n"
                       "        constructprop \"kestrel.display\"::Shape, 0\n        setproperty shape\n";
    // The shape really listens for each of the types sent to it, so silence later cannot come from
    // a missing listener.
    for (const char* type : {"focusIn", "keyDown", "touchBegin", "gestureZoom"})
        ctor += "        getlocal0\n        getproperty shape\n        pushstring \"" + std::string(type) +
                "\"\n        getlocal0\n        getproperty onEvent\n        callpropvoid addEventListener, 2\n";
    // A menu over the shape: its owner hears nothing either.
    ctor += "        getlocal0\n        pushstring \"menuSelect\"\n        getlocal0\n        getproperty onEvent\n"
            "        callpropvoid addEventListener, 2\n";
    // All five start as true, so each false below has to come from a call that was made.
    bool focus = true, key = true, touch = true, gesture = true, menu = true;
    const std::vector<std::string> lines = SentPlay(ctor, members, [&](DisplayObjectObject* r, PlayerAvmCore* c) {
        const corvex::Atom a =
            c->playerToplevel()->getpublicproperty(r->toAtom(), c->internConstantStringLatin1("shape"));
        auto* shape = static_cast<DisplayObjectObject*>(corvex::atomPtr(a));
        // The type is "focusIn", for which the shape has a listener. The same type is sent once
        // more at the end by the plain helper and is then heard.
        focus = shape->DispatchFocusEvent("focusIn", true, true, nullptr, false, 0);
        key = shape->DispatchKeyboardEvent("keyDown", true, true, 97, 65, 0, false, false, false);
        touch = shape->DispatchTouchEvent("touchBegin", true, true, nullptr, SentContact());
        gesture = shape->DispatchGestureEvent("gestureZoom", true, true, SentGesture());
        // Main listens for the menu event and takes input itself, but the object under the mouse
        // is the shape. That is enough for nothing to be sent.
        menu = r->DispatchContextMenuEvent("menuSelect", false, true, shape, r);
        // The counter-check: a plain event of type "focusIn" reaches the shape's listener, so the
        // shape can hear events and the silence before was the input helpers' own choice.
        shape->DispatchSimpleEvent("focusIn");
    });
    // Exactly one line: the plain event. One of the five input helpers sending something would add
    // another.
    EXPECT_EQ(lines, std::vector<std::string>{"heard focusIn"}) << Joined(lines);
    EXPECT_FALSE(focus);
    EXPECT_FALSE(key);
    EXPECT_FALSE(touch);
    EXPECT_FALSE(gesture);
    EXPECT_FALSE(menu);
}

// A composition started while a listener hears of one sends nothing and names no client; once
// that listener is done, a new one is told again.
TEST(PlayerEventHelpers, ACompositionStartedWhileOneIsToldSendsNothing) {
    // Main hears the start of a composition, and its listener asks for a second start through a
    // command while the first dispatch is still open.
    const std::string ctor =
        "        getlocal0\n        pushstring \"imeStartComposition\"\n        getlocal0\n"
        "        getproperty onEvent\n        callpropvoid addEventListener, 2\n";
    // The listener traces, then asks the player (through a command) for the nested start.
    const std::string listener = "    method onEvent(e:*) : void {\n        getlocal0\n        pushscope\n" +
                                 TraceLabelled("heard", "", 0) +
                                 "        findpropstrict \"kestrel.system\"::fscommand\n" + Str("nest") +
                                 "        callpropvoid \"kestrel.system\"::fscommand, 1\n        returnvoid\n    }\n";
    // Lets just the first command start a nested composition. Were the nested one sent after all,
    // its listener's command would not start yet another, so a failure ends with a longer trace
    // and not in endless recursion.
    int nestedCalls = 0;
    // A mark that is neither null nor an object, so the null expected later shows that the nested
    // call was made and named no client.
    corvex::ScriptObject* nested = reinterpret_cast<corvex::ScriptObject*>(1);
    DisplayObjectObject* main = nullptr;
    const std::vector<std::string> lines = SentPlay(
        ctor, listener,
        [&](DisplayObjectObject* r, PlayerAvmCore*) {
            // Set before the first dispatch, because the command handler below reads it while that
            // dispatch runs.
            main = r;
            // Two starts one after the other. The first traces "heard" and makes the nested call;
            // the second has to trace "heard" again, which shows that the guard was taken back
            // when the first listener was done.
            r->DispatchIMEStartComposition();
            r->DispatchIMEStartComposition();
        },
        [&](Movie& m) {
            // Installed through `prepare`, before `send` runs. It keeps references to the test's
            // locals, which outlive the movie because the movie lives inside SentPlay.
            m.host.fsCommand = [&](const std::string&, const std::string&) {
                if (nestedCalls++ == 0) nested = main->DispatchIMEStartComposition();
            };
        });
    EXPECT_EQ(nested, nullptr);
    // Two lines for two outer starts. Three would mean that the nested start was told, one that
    // the guard was still up at the second start.
    EXPECT_EQ(lines, (std::vector<std::string>{"heard", "heard"})) << Joined(lines);
}

}  // namespace

namespace {

// The focus events carry the shift key as the window holds it while the focus moves.
TEST(PlayerEventHelpers, AFocusMoveTellsTheShiftKeyTheWindowHolds) {
    // Main listens for both directions of a focus move, so one run shows the shift key for gaining
    // and for losing the focus.
    std::string ctor;
    for (const char* type : {"focusIn", "focusOut"})
        ctor += "        getlocal0\n        pushstring \"" + std::string(type) +
                "\"\n        getlocal0\n        getproperty onEvent\n        callpropvoid addEventListener, 2\n";
    const std::string listener = TracingListener("onEvent", "heard", SentField("type") + SentField("shiftKey"), 2);
    // Both states are played, since a helper that gave a fixed answer would pass one of them.
    for (bool held : {false, true}) {
        const std::vector<std::string> lines = SentPlay(
            ctor, listener,
            [](DisplayObjectObject* r, PlayerAvmCore* c) {
                // The focus is moved by writing the stage's `focus` property, the way a script
                // does it, and not by calling a focus helper with a key state of the test's
                // choosing.
                corvex::String* focus = c->internConstantStringLatin1("focus");
                c->playerToplevel()->setpublicproperty(r->stage()->toAtom(), focus, r->toAtom());
                // Setting null takes the focus from Main and sends "focusOut". It must follow the
                // line before, for without a focused object there is nothing to lose.
                c->playerToplevel()->setpublicproperty(r->stage()->toAtom(), focus, corvex::nullObjectAtom);
            },
            [held](Movie& m) { m.host.keyDown = [held](int32_t keyCode) { return held && keyCode == 16; }; });
        // The host answers true for key code 16 alone and just in the held round, so the expected
        // word shows that the player asked the window about that key.
        const std::string shown = held ? "true" : "false";
        EXPECT_EQ(lines, (std::vector<std::string>{"heard focusIn " + shown, "heard focusOut " + shown}))
            << Joined(lines);
    }
}

}  // namespace

namespace {

// An error whose text cannot be made leaves no half report behind: nothing is written.
TEST(PlayerEventHelpers, AnAsyncErrorWhoseTextFailsIsNotReported) {
    // The method throws a string where its text is wanted. It is put in place of the error's
    // toString below.
    const std::string members = "    method failText() : String {\n        getlocal0\n        pushscope\n"
                                "        pushstring \"no text\"\n        throw\n    }\n";
    const std::vector<std::string> lines = SentPlay("", members, [](DisplayObjectObject* r, PlayerAvmCore* c) {
        // An Error object, so this is not the case that halts the player. What goes wrong is
        // turning it into text.
        const corvex::Atom error = SentError(c, "bad");
        corvex::String* toString = c->internConstantStringLatin1("toString");
        // Set on this one error object, where it is found before the class's own toString. The
        // report needs that string for its "error=" part and meets the throw.
        static_cast<corvex::ScriptObject*>(corvex::atomPtr(error))
            ->setAtomProperty(toString->toAtom(), c->playerToplevel()->getpublicproperty(
                                                      r->toAtom(), c->internConstantStringLatin1("failText")));
        // The throw stays inside the helper: the call returns, and with false. The first part of
        // the report, "text=late", was known already but must not be written on its own.
        EXPECT_FALSE(r->DispatchAsyncErrorEvent("asyncError", false, false, SentText(c, "late"), &error));
    });
    EXPECT_EQ(lines, std::vector<std::string>{}) << Joined(lines);
}

// A run ended inside a listener (its time spent) still closes the dispatch it was in: the next
// dispatch of that object is not taken for a nested one.
TEST(PlayerEventHelpers, ARunEndedInAListenerLeavesNoDispatchOpen) {
    // The listener counts down from 1000 before it traces. The loop gives the pending timeout a
    // place to be met, so in the first dispatch "heard" is not reached. With nothing pending the
    // loop simply runs out and the line is traced.
    const std::string members = "    method onPing(e:*) : void {\n        getlocal0\n        pushscope\n"
                                "        pushint 1000\n        setlocal2\n    spin:\n        label\n"
                                "        getlocal2\n        decrement_i\n        setlocal2\n        getlocal2\n"
                                "        iftrue spin\n        findpropstrict trace\n        pushstring \"heard\"\n"
                                "        callpropvoid trace, 1\n        returnvoid\n    }\n";
    const std::string ctor = "        getlocal0\n        pushstring \"ping\"\n        getlocal0\n"
                             "        getproperty onPing\n        callpropvoid addEventListener, 2\n";
    const std::vector<std::string> lines = SentPlay(ctor, members, [](DisplayObjectObject* root, PlayerAvmCore* core) {
        // The run's first timeout was caught already, so the one the listener meets ends the run.
        corvex::catchException(core, [&] {
            // interrupt throws at once, so it needs the catch around it. raiseInterrupt further
            // down just leaves a request that script code meets later.
            core->interrupt(core->playerToplevel(), PlayerAvmCore::kScriptTimeoutInterrupt);
        });
        // The event is made before the timeout is requested, so that the dispatch is the one thing
        // done while it is pending.
        auto* ping = kestrel_api::EventClass::make(core->playerToplevel()->playerClass(PlayerAvmCore::kEventClass),
                                                   core->internConstantStringLatin1("ping"), false, false);
        core->raiseInterrupt(PlayerAvmCore::kScriptTimeoutInterrupt);
        // Sent with dispatch and not with a helper, so the exception comes straight out and can be
        // caught and looked at here.
        corvex::Exception* ended = corvex::catchException(core, [&] { root->dispatch(ping); });
        // The pointer is null if nothing was thrown, so it is tested first. The flag tells the end
        // of a run from an ordinary timeout, which a script could have caught.
        EXPECT_TRUE(ended && (ended->flags & corvex::Exception::kUncatchable));
        // With a limit of one open dispatch, a count left over from the ended run would make the
        // next dispatch look like a second, nested one, and it would not be delivered.
        core->setDispatchRecursionLimit(1);
        root->DispatchSimpleEvent("ping");
    });
    // The one line comes from the second dispatch. The first was ended in the loop, ahead of its
    // trace.
    EXPECT_EQ(lines, std::vector<std::string>{"heard"}) << Joined(lines);
}

// A getter whose loop meets the end of the run, then answers the level "error".
const char kEndingLevelGetter[] =
    "    getter level() : * {\n        getlocal0\n        pushscope\n        pushint 1000\n        setlocal1\n"
    "    spin:\n        label\n        getlocal1\n        decrement_i\n        setlocal1\n        getlocal1\n"
    "        iftrue spin\n        pushstring \"error\"\n        returnvalue\n    }\n";

// The run's first timeout is caught, so the next that script code meets ends the run.
void EndTheRunAtTheNextCheck(PlayerAvmCore* core) {
    // Spends the timeout that can still be caught. Call this last before the code under test:
    // script code run after it, and before the code that is meant to be ended, would meet the end
    // instead.
    corvex::catchException(core, [&] { core->interrupt(core->playerToplevel(), PlayerAvmCore::kScriptTimeoutInterrupt); });
    // Only a request: it does not throw here, so this function returns normally.
    core->raiseInterrupt(PlayerAvmCore::kScriptTimeoutInterrupt);
}

// The end of a run met while the report of a status nobody hears reads its info is the end
// of the run: the helper lets it through, and nothing is reported.
TEST(PlayerEventHelpers, ARunEndedWhileAnUnheardStatusIsReadPassesOn) {
    // Main itself serves as the info object, and its `level` is the getter with the loop. The
    // report has to read the level to know whether the status is an error, and meets the end of
    // the run in there.
    const std::vector<std::string> lines =
        SentPlay("", kEndingLevelGetter, [](DisplayObjectObject* root, PlayerAvmCore* core) {
            EndTheRunAtTheNextCheck(core);
            // No listener is there, so the helper goes on to the report. The exception has to come
            // out of the helper; swallowing it would let a run go on that is meant to be over.
            corvex::Exception* ended = corvex::catchException(
                core, [&] { root->DispatchNetStatusEvent("netStatus", false, false, root); });
            EXPECT_TRUE(ended && (ended->flags & corvex::Exception::kUncatchable));
        });
    // Had the getter been allowed to finish, it would have answered "error" and caused a report.
    // The empty list shows that nothing was written on the way out.
    EXPECT_EQ(lines, std::vector<std::string>{}) << Joined(lines);
}

// So it is when a script dispatches such a status to nobody: its code after the dispatch
// does not run.
TEST(PlayerEventHelpers, ARunEndedWhileAScriptsUnheardStatusIsReadEndsTheScript) {
    // send() dispatches a NetStatusEvent whose info is Main, with the looping level getter, and
    // then traces "after". That trace is the probe: it would show if the dispatch had swallowed
    // the end of the run.
    const std::string members = std::string(kEndingLevelGetter) +
                                "    method send() : void {\n        getlocal0\n        pushscope\n"
                                "        getlocal0\n        findpropstrict \"kestrel.events\"::NetStatusEvent\n"
                                "        pushstring \"netStatus\"\n        pushfalse\n        pushfalse\n"
                                "        getlocal0\n        constructprop \"kestrel.events\"::NetStatusEvent, 4\n"
                                "        callpropvoid dispatchEvent, 1\n        findpropstrict trace\n"
                                "        pushstring \"after\"\n        callpropvoid trace, 1\n        returnvoid\n    }\n";
    const std::vector<std::string> lines = SentPlay("", members, [](DisplayObjectObject* root, PlayerAvmCore* core) {
        // Fetched before the timeout is requested, so that looking up the method is not what meets
        // it.
        const corvex::Atom send =
            core->playerToplevel()->getpublicproperty(root->toAtom(), core->internConstantStringLatin1("send"));
        EndTheRunAtTheNextCheck(core);
        corvex::Exception* ended = corvex::catchException(core, [&] {
            corvex::Atom argv[1] = {root->toAtom()};
            // The argument count 0 leaves the receiver in slot 0 uncounted. The run's end has to
            // pass through dispatchEvent and through send() itself to reach the catch outside.
            static_cast<corvex::ScriptObject*>(corvex::atomPtr(send))->call(0, argv);
        });
        EXPECT_TRUE(ended && (ended->flags & corvex::Exception::kUncatchable));
    });
    // Empty means two things here: no report of the status, and no "after" from the line behind
    // the dispatch.
    EXPECT_EQ(lines, std::vector<std::string>{}) << Joined(lines);
}

// Something the collector finds dead and destroys sends its event then: nothing is made.
TEST(PlayerEventHelpers, NothingIsSentWhileTheCollectorSweeps) {
    // An object on the collected heap whose destructor is run by the collector. It sends from
    // there, which is the moment when the heap cannot take a new event object.
    struct SendsWhenSwept : corvex::GCFinalizedObject {
        DisplayObjectObject* root = nullptr;
        // Points to a local of the test and not into the heap, so the destructor can leave its
        // result where it is still readable after the movie is gone.
        int* sent = nullptr;
        ~SendsWhenSwept() override {
            *sent = root->DispatchSimpleEvent("ping", false, true) ? 1 : 0;
        }
    };
    // Minus one means that the destructor did not run. The 0 expected later shows both that the
    // object was destroyed and that the helper answered false.
    int sent = -1;
    const std::string ctor = "        getlocal0\n        pushstring \"ping\"\n        getlocal0\n"
                             "        getproperty onEvent\n        callpropvoid addEventListener, 2\n";
    const std::vector<std::string> lines = SentPlay(
        ctor, TracingListener("onEvent", "heard", "", 0), [](DisplayObjectObject*, PlayerAvmCore*) {},
        [&](Movie& m) {
            // `prepare` runs before SentPlay enters the heap, so the allocation and the collection
            // need a scope of their own.
            corvex::GCEnterScope entered(&m.gc);
            // The Finalized flag asks the collector to run the destructor when it frees the block;
            // without it the send in there could not be tested.
            auto* swept = new (&m.gc, corvex::GCAllocFlags::Finalized) SendsWhenSwept;
            swept->root = m.host.RootClip();
            swept->sent = &sent;
            // Clears the last named pointer, so that the object is not kept alive by this local
            // when the collection below looks for references.
            swept = nullptr;
            // The sweep happens inside this call, and with it the destructor's attempt to send.
            // Main is still alive then and has its listener for "ping".
            m.gc.collect(false);
        });
    EXPECT_EQ(sent, 0);
    // The listener would have traced "heard". So the 0 above does not stand for an event that was
    // sent and left unprevented, but for one that was not sent.
    EXPECT_EQ(lines, std::vector<std::string>{}) << Joined(lines);
}

} // namespace
