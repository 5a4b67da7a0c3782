// Assembler text of a movie's script block with one document class, for the tests and
// benchmarks that write movies of the player API.
#pragma once

#include <string>
#include <vector>

namespace kestrel_api_test {

// `script` (more top-level definitions), then class Main extending `base` whose constructor
// runs `ctor` after the super call, with more `members`, and the script that defines Main.
inline std::string DocumentSource(const std::string& ctor, const std::string& members = "",
                                  const std::string& script = "",
                                  const std::string& base = "\"kestrel.display\"::MovieClip")
{
    return script + "class Main extends " + base + " {\n    iinit () {\n        getlocal0\n        pushscope\n" +
           "        getlocal0\n        constructsuper 0\n" + ctor + "        returnvoid\n    }\n" +
           "    cinit {\n        returnvoid\n    }\n" + members + "}\n" +
           "script {\n    init {\n        getlocal0\n        pushscope\n        getlocal0\n" +
           "        getlex " + base + "\n        pushscope\n        getlex " + base + "\n" +
           "        newclass Main\n        popscope\n        initproperty Main\n        returnvoid\n    }\n" +
           "    class Main\n}\n";
}

// The script of class Pic, a subclass of `base` whose constructor takes `params` and passes
// the `argc` values that `superArgs` pushes on to its base's.
inline std::string PicScript(const std::string& base, const std::string& params = "",
                             const std::string& superArgs = "", int argc = 0)
{
    return "class Pic extends " + base + " {\n    iinit (" + params + ") {\n        getlocal0\n" + superArgs +
           "        constructsuper " + std::to_string(argc) +
           "\n        returnvoid\n    }\n    cinit {\n        returnvoid\n    }\n}\n"
           "script {\n    init {\n        getlocal0\n        pushscope\n        getlocal0\n"
           "        getlex " + base + "\n        pushscope\n        getlex " + base +
           "\n        newclass Pic\n        popscope\n        initproperty Pic\n"
           "        returnvoid\n    }\n    class Pic\n}\n";
}

// Constructor code that makes a Timer of `delay` ms and `repeat` ticks (0: no end) in local 1,
// with the document's method onTick listening to its "timer" events; not started.
inline std::string TimerWithTickListener(int delay, int repeat)
{
    return "        findpropstrict \"kestrel.utils\"::Timer\n        pushbyte " + std::to_string(delay) +
           "\n        pushbyte " + std::to_string(repeat) +
           "\n        constructprop \"kestrel.utils\"::Timer, 2\n        coerce_a\n        setlocal1\n"
           "        getlocal1\n        pushstring \"timer\"\n        getlocal0\n        getproperty onTick\n"
           "        callpropvoid addEventListener, 2\n";
}

// Constructor code that nests `levels` new sprites below the document object, each added to
// the one made before it; leaves the deepest (or the document object) in local 1 and uses
// locals 2 and 3.
inline std::string NestedSprites(int levels) {
    return "        getlocal0\n        coerce_a\n        setlocal1\n        pushint 0\n        setlocal2\n"
           "        jump NESTTEST\nNESTLOOP:\n        label\n"
           "        findpropstrict \"kestrel.display\"::Sprite\n        constructprop \"kestrel.display\"::Sprite, 0\n"
           "        coerce_a\n        setlocal3\n        getlocal1\n        getlocal3\n        callpropvoid addChild, "
           "1\n"
           "        getlocal3\n        setlocal1\n        inclocal_i 2\nNESTTEST:\n        getlocal2\n        "
           "pushint " +
           std::to_string(levels) + "\n        iflt NESTLOOP\n";
}

// Members of a document class: `n` and a "ping" listener `again` that counts in `n` and
// dispatches "ping" on the object again; when that throws, it traces the error id and the
// count, then runs `afterError`.
inline std::string RedispatchingListener(const std::string& afterError = "") {
    return R"(    var n
    method again(e:*) : void {
        getlocal0
        pushscope
        getlocal0
        getlocal0
        getproperty n
        increment_i
        setproperty n
    s:
        getlocal0
        findpropstrict "kestrel.events"::Event
        pushstring "ping"
        constructprop "kestrel.events"::Event, 1
        callpropvoid dispatchEvent, 1
        jump d
    e:
    h:
        getproperty errorID
        setlocal2
        getlocal0
        pushscope
        findpropstrict trace
        getlocal2
        getlocal0
        getproperty n
        callpropvoid trace, 2
)" + afterError +
           R"(    d:
        returnvoid
        .try from s to e target h
    }
)";
}

// A member method `recurse` that calls itself without end.
inline const std::string kRecursingMethod = R"(    method recurse() : * {
        getlocal0
        pushscope
        getlocal0
        callproperty recurse, 0
        returnvalue
    }
)";

// Script text that pushes a string.
inline std::string Str(const char* s) { return std::string("        pushstring \"") + s + "\"\n"; }

// Script text that fills (0, 0)-(100, 100) of the document's graphics in blue: the document
// then takes the pointer there.
inline std::string FilledSquare()
{
    return R"(        getlocal0
        getproperty graphics
        pushuint 255
        callpropvoid beginFill, 1
        getlocal0
        getproperty graphics
        pushbyte 0
        pushbyte 0
        pushbyte 100
        pushbyte 100
        callpropvoid drawRect, 4
)";
}

// Script text that traces the value `pushValue` leaves on the stack.
inline std::string Trace(const std::string& pushValue)
{
    return "        findpropstrict trace\n" + pushValue + "        callpropvoid trace, 1\n";
}

// Script text that traces `label` and the `count` values that `pushValues` leaves on the stack.
inline std::string TraceLabelled(const std::string& label, const std::string& pushValues, int count)
{
    return "        findpropstrict trace\n" + Str(label.c_str()) + pushValues + "        callpropvoid trace, " +
           std::to_string(count + 1) + "\n";
}

// One try block (labels numbered n): `ops` leave nothing on the stack; a caught error traces
// what `read` makes of it (through local 1), no error traces "no error".
inline std::string TryError(int n, const std::string& ops, const std::string& read)
{
    std::string s = std::to_string(n);
    return "    s" + s + ":\n" + ops + Trace(Str("no error")) + "        jump d" + s + "\n    e" + s + ":\n    h" + s +
           ":\n" + read + "        setlocal1\n        getlocal0\n        pushscope\n"
           "        findpropstrict trace\n        getlocal1\n        callpropvoid trace, 1\n    d" + s +
           ":\n        .try from s" + s + " to e" + s + " target h" + s + "\n";
}

// The caught error's id.
inline std::string TryErrorId(int n, const std::string& ops) { return TryError(n, ops, "        getproperty errorID\n"); }

// The caught error as its text: class, id and message.
inline std::string TryErrorText(int n, const std::string& ops) { return TryError(n, ops, ""); }

// A listener method `name` that traces `label` and the `count` values that `pushValues` (code
// with the event in register 1) leaves on the stack.
inline std::string TracingListener(const std::string& name, const std::string& label, const std::string& pushValues,
                                   int count)
{
    return "    method " + name + "(e:*) : void {\n        getlocal0\n        pushscope\n" +
           TraceLabelled(label, pushValues, count) + "        returnvoid\n    }\n";
}

// Trace or command lines, one per line, for failure messages.
inline std::string Joined(const std::vector<std::string>& lines)
{
    std::string s;
    for (const std::string& l : lines)
        s += l + "\n";
    return s;
}

} // namespace kestrel_api_test
