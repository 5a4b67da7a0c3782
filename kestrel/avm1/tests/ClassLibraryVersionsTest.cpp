// Which members of the built-in classes a movie sees, by its version: each one is hidden from
// movies older than the version it came with.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "kestrel/avm1/tests/ScriptCode.h"

namespace {

using namespace avm1test;

// The value at a dotted path from the global scope ("MovieClip.prototype.attachMovie").
Code PathValue(const std::string& path)
{
    // The path is copied into the closure, because the Code returned can run after the caller's
    // string is gone; holding the reference instead could leave it dangling. Running the closure
    // emits the actions that leave a single value on the stack. "MovieClip.prototype.attachMovie"
    // becomes a variable read of MovieClip, then the name "prototype" with a member read, then the
    // name "attachMovie" with another member read.
    return [path](ActionAssembler& a) {
        // The stream is built on each run of the closure and not captured, so the same Code can be
        // applied more than once and starts from the first name each time.
        std::stringstream parts(path);
        std::string part;
        bool first = true;
        // Splitting takes the names from left to right, as each member read needs the object found
        // by the names before it. An empty path would emit no action at all and leave nothing for
        // TypeOf to work on, so a path needs at least one name.
        while (std::getline(parts, part, '.')) {
            // The first name has no object under it and is looked up as a variable. Each later
            // name is pushed on top of the value so far, and the member read takes both and leaves
            // the member's value, so the stack holds one value again after each part.
            if (first)
                a.GetVar(part.c_str());
            else
                a.Str(part.c_str()).Op(kActionGetMember);
            first = false;
        }
    };
}

// One row of a visibility table. The path is a bare pointer that the row doesn't own; the tables
// here point at string literals, which outlive any run.
struct Member {
    const char* path;
    // The bound is inclusive: 8 means hidden in versions 5 to 7 and seen from 8 on. A row with 5
    // is expected in each version that ExpectVisibility runs, so it checks presence alone and no
    // hiding.
    int since; // the first version that sees it
};

// typeof of each path, one line each, in a movie of `version`.
std::string Seen(const std::vector<Member>& members, int version)
{
    // The whole table goes into one program, so a version costs one run however many rows there
    // are.
    ActionAssembler a;
    // The statements are appended in table order, which is what ties an output line to its row:
    // the third line traced belongs to the third member. ExpectVisibility relies on this when it
    // pairs lines with names. A name whose parent is hidden too, such as System.IME.getEnabled in
    // version 7, must still yield its one line, "undefined", and let the program go on.
    for (const Member& m : members)
        Out(TypeOf(PathValue(m.path)))(a);
    return RunProgram(a, version);
}

// Builds the expected text from the table itself and compares it with what Seen returns. One
// `kind` serves all the rows, so members whose typeof differs need a call of their own, as the
// functions and the numbers have below. Only the type is compared: a member that is present but
// does the wrong thing passes here.
void ExpectVisibility(const std::vector<Member>& members, const char* kind)
{
    // Each version is run, not just the ones named in the table, so both sides of each step are
    // checked. A row with 7 must read "undefined" at 5 and 6 and `kind` at 7, 8, 9 and 10; showing
    // up too early fails just as being absent does.
    for (int version = 5; version <= 10; ++version) {
        std::string expect;
        // The comparison binds tighter than the conditional, and the whole conditional is what
        // gets appended. The std::string around `kind` is needed because two character pointers
        // can't be added. For rows with 5 and 8 and the kind "function", version 6 gives
        // "function\nundefined\n".
        for (const Member& m : members)
            expect += version >= m.since ? std::string(kind) + "\n" : "undefined\n";
        const std::string got = Seen(members, version);
        // The usual case ends with this single comparison; the texts are split into lines only
        // when something differs.
        if (got == expect)
            continue;
        // Name the members that differ.
        std::stringstream g(got), e(expect);
        // These live outside the loop, and a read past the end of the output leaves `gl` empty
        // when the last line was ended by a newline. A program that stopped early therefore fails
        // for each remaining row instead of seeming to match.
        std::string gl, el;
        // Both streams move on by one line per row, so they stay in step with the table. Were a
        // line missing in the middle of the output, the rows after it would be compared with their
        // neighbour's line; the first member reported is the one to look at first.
        for (const Member& m : members) {
            std::getline(g, gl);
            std::getline(e, el);
            // EXPECT_EQ doesn't leave the function, so one run reports all the differing rows of a
            // version and still goes on to the later versions.
            EXPECT_EQ(gl, el) << m.path << " in a version " << version << " movie";
        }
    }
}

// Classes stand in this table beside methods, since typeof gives "function" for a constructor as
// well: TextField.StyleSheet and kestrel.geom.Rectangle are such rows. Members of one object can
// step in at different versions, so hiding the parent is not enough: in version 6
// System.security.allowDomain must be there while allowInsecureDomain is not.
TEST(ClassLibraryVersions, MethodsAppearWithTheirVersion)
{
    // Row order is free, as the program and the expected text come from the same vector. The step
    // from version 8 to 9 rests on the areSoundsInaccessible row alone.
    ExpectVisibility(
        {
            {"Object.prototype.watch", 6},
            {"Object.prototype.unwatch", 6},
            {"Object.prototype.addProperty", 6},
            {"Object.prototype.valueOf", 5},
            {"Object.prototype.toString", 5},
            {"Object.prototype.hasOwnProperty", 6},
            {"Object.prototype.isPrototypeOf", 6},
            {"Object.prototype.isPropertyEnumerable", 6},
            {"Object.registerClass", 5},
            {"Function.prototype.call", 6},
            {"Function.prototype.apply", 6},
            {"Sound.prototype.attachSound", 5},
            {"Sound.prototype.getDuration", 6},
            {"Sound.prototype.setDuration", 6},
            {"Sound.prototype.getPosition", 6},
            {"Sound.prototype.setPosition", 6},
            {"Sound.prototype.loadSound", 6},
            {"Sound.prototype.getBytesLoaded", 6},
            {"Sound.prototype.getBytesTotal", 6},
            {"Sound.prototype.areSoundsInaccessible", 9},
            {"MovieClip.prototype.attachMovie", 5},
            {"MovieClip.prototype.attachAudio", 6},
            {"MovieClip.prototype.attachVideo", 6},
            {"MovieClip.prototype.getDepth", 6},
            {"MovieClip.prototype.setMask", 6},
            {"MovieClip.prototype.getNextHighestDepth", 7},
            {"MovieClip.prototype.getInstanceAtDepth", 7},
            {"MovieClip.prototype.getSWFVersion", 5},
            {"MovieClip.prototype.attachBitmap", 8},
            {"MovieClip.prototype.getRect", 8},
            {"MovieClip.prototype.createEmptyMovieClip", 6},
            {"MovieClip.prototype.beginFill", 6},
            {"MovieClip.prototype.beginGradientFill", 6},
            {"MovieClip.prototype.moveTo", 6},
            {"MovieClip.prototype.lineTo", 6},
            {"MovieClip.prototype.curveTo", 6},
            {"MovieClip.prototype.lineStyle", 6},
            {"MovieClip.prototype.endFill", 6},
            {"MovieClip.prototype.clear", 6},
            {"MovieClip.prototype.lineGradientStyle", 8},
            {"MovieClip.prototype.beginBitmapFill", 8},
            {"MovieClip.prototype.createTextField", 5},
            {"TextField.prototype.replaceSel", 6},
            {"TextField.prototype.getTextFormat", 6},
            {"TextField.prototype.setTextFormat", 6},
            {"TextField.prototype.removeTextField", 6},
            {"TextField.prototype.getNewTextFormat", 6},
            {"TextField.prototype.setNewTextFormat", 6},
            {"TextField.prototype.getDepth", 6},
            {"TextField.prototype.replaceText", 7},
            {"TextField.getFontList", 6},
            {"TextField.StyleSheet", 7},
            {"Video.prototype.attachVideo", 6},
            {"Video.prototype.clear", 6},
            {"Accessibility.isActive", 6},
            {"Accessibility.sendEvent", 6},
            {"Accessibility.updateProperties", 6},
            {"NetConnection.prototype.connect", 6},
            {"NetConnection.prototype.close", 6},
            {"NetConnection.prototype.call", 6},
            {"NetStream.prototype.close", 6},
            {"NetStream.prototype.attachAudio", 6},
            {"NetStream.prototype.setBufferTime", 6},
            {"NetStream.prototype.getInfo", 10},
            {"Camera.prototype.setMode", 6},
            {"Camera.prototype.setQuality", 6},
            {"Microphone.prototype.setSilenceLevel", 6},
            {"Microphone.prototype.setRate", 6},
            {"Microphone.prototype.setCodec", 10},
            {"Microphone.prototype.setFramesPerPacket", 10},
            {"Microphone.prototype.setEncodeQuality", 10},
            {"SharedObject.prototype.flush", 6},
            {"SharedObject.prototype.getSize", 6},
            {"SharedObject.prototype.clear", 6},
            {"System.security.allowDomain", 5},
            {"System.security.allowInsecureDomain", 7},
            {"System.IME.getEnabled", 8},
            {"System.IME.setEnabled", 8},
            {"System.IME.doConversion", 8},
            {"LocalConnection.prototype.connect", 6},
            {"LocalConnection.prototype.send", 6},
            {"LocalConnection.prototype.domain", 6},
            {"MovieClipLoader.prototype.loadClip", 7},
            {"MovieClipLoader.prototype.getProgress", 7},
            {"MovieClipLoader.prototype.unloadClip", 7},
            {"PrintJob.prototype.start", 7},
            {"PrintJob.prototype.addPage", 7},
            {"PrintJob.prototype.send", 7},
            {"TextSnapshot.prototype.getCount", 6},
            {"TextSnapshot.prototype.findText", 6},
            {"TextSnapshot.prototype.getTextRunInfo", 6},
            {"kestrel.geom.Rectangle", 8},
            {"kestrel.display.BitmapData", 8},
            {"kestrel.filters.BlurFilter", 8},
            {"kestrel.text.TextRenderer.setAdvancedAntialiasingTable", 8},
            {"NetStream.prototype.play2", 5},
        },
        "function");
}

// Properties read on a prototype, where no stream stands behind them.
TEST(ClassLibraryVersions, PropertiesAppearWithTheirVersion)
{
    // A property that answers undefined without a stream could not be told from a hidden one by
    // its typeof, so this table can hold only properties that still read as a number there.
    ExpectVisibility({{"NetStream.prototype.maxPauseBufferTime", 10}, {"NetStream.prototype.backBufferTime", 10}},
                     "number");
}

} // namespace

namespace {

using namespace avm1test;

// Members the library writes in script: what they store and answer.
TEST(ClassLibraryScriptMembers, ConstructorsAndHelpers)
{
    // This is code that reads the variable i whenever it runs, not a value fixed here, so one
    // `item` serves several cases. A case must store its object with Let("i", ...) before using
    // it; `menu` works the same way with m.
    const Code item = Var("i");
    const Code menu = Var("m");
    // Each row holds a name, a movie version, the code and the exact text it must trace. The same
    // XMLSocket read gives 20000 at version 10 and undefined at 9. Context menu items keep
    // arguments as given, so a separator of 0 reads back 0, not false; defaults fill in only what
    // is left out. Request headers go in steps of two: {"a", "1", "b"} stores a|1 and drops the
    // unpaired "b", and in the nested case "x" is dropped because it shares its step with the
    // inner array.
    RunCases({
        {"XMLSocket timeout v10", 10, Out(Get(New("XMLSocket", {}), S("timeout"))), "20000\n"},
        // A stream without a connection measures nothing: every meter is 0.
        {"NetStream getInfo", 10,
         Seq({Let("i", Call(New("NetStream", {New("NetConnection", {})}), "getInfo")),
              Out(Get(Var("i"), S("byteCount"))), Out(Get(Var("i"), S("videoBufferLength"))),
              Out(Get(Var("i"), S("videoLossRate"))),
              Out(Get(Call(Global("ASnative", {I(2101), I(343)}), "call", {New("NetStream", {New("NetConnection", {})})}),
                      S("dataByteCount")))}),
         "0\n0\n0\n0\n"},
        // Its read-only properties: the buffer's have nothing to tell, the others read 0; each is
        // the class's procedure at its index too.
        {"NetStream getters without a stream", 10,
         Seq({Let("s", New("NetStream", {New("NetConnection", {})})),
              Out(Get(Var("s"), S("time"))), Out(Get(Var("s"), S("bufferTime"))), Out(Get(Var("s"), S("bufferLength"))),
              Out(Get(Var("s"), S("liveDelay"))), Out(Get(Var("s"), S("decodedFrames"))),
              Out(Get(Var("s"), S("videocodec"))), Out(Get(Var("s"), S("audiocodec"))),
              Out(Call(Global("ASnative", {I(2101), I(302)}), "call", {Var("s")})),
              Out(Call(Global("ASnative", {I(2101), I(307)}), "call", {Var("s")})),
              Out(Call(Global("ASnative", {I(2101), I(313)}), "call", {Var("s")}))}),
         "0\nundefined\nundefined\nundefined\n0\n0\n0\nundefined\n0\n0\n"},
        {"XMLSocket timeout v9", 9, Out(Get(New("XMLSocket", {}), S("timeout"))), "undefined\n"},
        {"XMLSocket getTimeout", 9,
         Seq({Let("x", New("XMLSocket", {})), Do(Call(Var("x"), "setTimeout", {I(5)})), Out(Call(Var("x"), "getTimeout"))}),
         "5\n"},
        {"ContextMenuItem defaults", 8,
         Seq({Let("i", New("ContextMenuItem", {S("c"), N})), Out(Get(item, S("caption"))), Out(Get(item, S("separatorBefore"))),
              Out(Get(item, S("enabled"))), Out(Get(item, S("visible")))}),
         "c\nfalse\ntrue\ntrue\n"},
        {"ContextMenuItem given", 8,
         Seq({Let("i", New("ContextMenuItem", {S("c"), N, I(0), B(false), S("v")})), Out(Get(item, S("separatorBefore"))),
              Out(Get(item, S("enabled"))), Out(Get(item, S("visible")))}),
         "0\nfalse\nv\n"},
        {"ContextMenuItem copy", 8,
         Seq({Let("i", Call(New("ContextMenuItem", {S("c"), N, B(true)}), "copy")), Out(Get(item, S("caption"))),
              Out(Get(item, S("separatorBefore")))}),
         "c\ntrue\n"},
        {"ContextMenu built-in items", 8,
         Seq({Let("m", New("ContextMenu", {})), Out(Get(Get(menu, S("builtInItems")), S("zoom"))),
              Out(Length(Get(menu, S("customItems")))), Do(Call(menu, "hideBuiltInItems")),
              Out(Get(Get(menu, S("builtInItems")), S("save")))}),
         "true\n0\nfalse\n"},
        {"ContextMenu copy shares built-in items", 8,
         Seq({Let("m", New("ContextMenu", {})), Let("c", Call(menu, "copy")),
              Out(Op2(Get(menu, S("builtInItems")), Get(Var("c"), S("builtInItems")), kActionStrictEquals)),
              Out(Op2(Get(menu, S("customItems")), Get(Var("c"), S("customItems")), kActionStrictEquals))}),
         "true\nfalse\n"},
        {"Error message", 7,
         Seq({Out(Get(New("Error", {}), S("message"))), Out(Call(New("Error", {S("boom")}), "toString")),
              Out(Get(New("Error", {U}), S("message")))}),
         "Error\nboom\nError\n"},
        {"error classes", 7,
         Seq({Let("e", New("TypeError", {S("m")})), Out(Get(Var("e"), S("name"))), Out(Get(Var("e"), S("message"))),
              Out(Op2(Var("e"), Var("Error"), kActionInstanceOf)), Out(Get(New("URIError", {}), S("message"))),
              Out(Get(Get(Var("SyntaxError"), S("prototype")), S("message")))}),
         // a subclass stores whatever it is given as its message
         "TypeError\nm\ntrue\nundefined\nSyntaxError\n"},
        {"AsSetupError", 7,
         Seq({Do(Global("AsSetupError", {S("FirstError,,SecondError")})), Let("e", New("SecondError", {S("m")})),
              Out(Get(Var("e"), S("name"))), Out(Get(Var("e"), S("message"))), Out(Op2(Var("e"), Var("Error"), kActionInstanceOf)),
              Out(Get(New("FirstError", {}), S("message")))}),
         "SecondError\nm\ntrue\nundefined\n"},
        {"globals hidden from for-in", 8,
         Seq({Out(Call(Var("_global"), "isPropertyEnumerable", {S("ASnative")})),
              Out(Call(Var("_global"), "isPropertyEnumerable", {S("ASconstructor")})),
              Out(Call(Var("_global"), "isPropertyEnumerable", {S("Math")})), Let("mine", I(1)),
              Put(Var("_global"), S("own"), I(2)), Out(Call(Var("_global"), "isPropertyEnumerable", {S("own")}))}),
         "false\nfalse\nfalse\ntrue\n"},
        {"toLocaleString", 7, Out(Call(Obj({}), "toLocaleString")), "[object Object]\n"},
        {"meth", 7,
         Seq({Out(Call(Get(Var("MovieClip"), S("prototype")), "meth", {S("GET")})),
              Out(Call(Get(Var("MovieClip"), S("prototype")), "meth", {S("Post")})),
              Out(Call(Get(Var("MovieClip"), S("prototype")), "meth", {S("x")}))}),
         "1\n2\n0\n"},
        {"listener added twice", 7,
         Seq({Let("b", Obj({})), Do(Call(Var("AsBroadcaster"), "initialize", {Var("b")})), Let("l", Obj({})),
              Do(Call(Var("b"), "addListener", {Var("l")})), Do(Call(Var("b"), "addListener", {Obj({})})),
              Out(Call(Var("b"), "addListener", {Var("l")})), Out(Length(Get(Var("b"), S("_listeners")))),
              Out(Op2(Get(Get(Var("b"), S("_listeners")), I(1)), Var("l"), kActionStrictEquals)),
              Out(Call(Var("b"), "removeListener", {Var("l")})), Out(Call(Var("b"), "removeListener", {Var("l")}))}),
         "true\n2\ntrue\ntrue\nfalse\n"},
        {"global request headers", 7,
         Seq({Do(Global("addRequestHeader", {Arr({S("a"), S("1"), S("b")})})),
              Out(Call(Get(Var("_global"), S("_customHeaders")), "join", {S("|")})),
              Do(Global("clearRequestHeaders", {})), Out(TypeOf(Get(Var("_global"), S("_customHeaders"))))}),
         "a|1\nundefined\n"},
        // Each pair of an array goes to the list owner's own addRequestHeader: arrays of arrays
        // are walked too, and a replaced method sees the pairs.
        {"request headers in nested arrays", 7,
         Seq({Do(Global("addRequestHeader", {Arr({Arr({S("a"), S("1")}), S("x"), S("b"), S("2")})})),
              Out(Call(Get(Var("_global"), S("_customHeaders")), "join", {S("|")})), Let("v", New("LoadVars", {})),
              Put(Var("v"), S("addRequestHeader"), Fn({"k", "w"}, Out(Op2(Var("k"), Var("w"), kActionAdd2)))),
              Do(Call(Get(Get(Var("LoadVars"), S("prototype")), S("addRequestHeader")), "call",
                      {Var("v"), Arr({S("c"), S("3")})}))}),
         "a|1|b|2\nc3\n"},
        // An array that holds itself ends as any too deep recursion does.
        {"request headers in an array holding itself", 7,
         Seq({Let("a", Arr({S("x"), S("y")})), Put(Var("a"), S("0"), Var("a")), Do(Global("addRequestHeader", {Var("a")})),
              Out(S("after"))}),
         "Error: 256 levels of recursion were exceeded in one action list; all running actions were stopped.\n"},
        {"LoadVars text", 7,
         Seq({Let("v", New("LoadVars", {})), Put(Var("v"), S("a b"), S("x&y")), Put(Var("v"), S("c"), I(1)),
              Out(Call(Var("v"), "toString"))}),
         // in the order for-in meets them: the newest first
         "c=1&a%20b=x%26y\n"},
        {"small objects", 10,
         Seq({Out(Get(Var("SoundCodec"), S("SPEEX"))), Out(Get(Var("SoundCodec"), S("NELLYMOSER"))),
              Out(Call(Var("Mouse"), "setTrailer", {I(1)})), Out(Call(Get(Var("NetStream"), S("prototype")), "onPeerConnect"))}),
         "Speex\nNellyMoser\nundefined\ntrue\n"},
        // null equals undefined: no text, a failed load.
        {"onData of null", 8,
         Seq({Let("x", New("XML", {})), Put(Var("x"), S("onLoad"), Fn({"ok"}, Out(Var("ok")))),
              Do(Call(Var("x"), "onData", {N})), Out(Get(Var("x"), S("loaded"))), Let("v", New("LoadVars", {})),
              Put(Var("v"), S("onLoad"), Fn({"ok"}, Out(Var("ok")))), Do(Call(Var("v"), "onData", {N})),
              Out(Get(Var("v"), S("loaded")))}),
         "false\nundefined\nfalse\nundefined\n"},
        {"FileReferenceList file list", 8,
         Seq({Let("l", New("kestrel.net.FileReferenceList", {})), Out(TypeOf(Get(Var("l"), S("fileList")))),
              Out(Length(Get(Var("l"), S("fileList"))))}),
         "object\n0\n"},
        // A Color's target is hidden, kept and read only.
        {"Color target", 8,
         Seq({Let("c", New("Color", {S("mc")})), Put(Var("c"), S("target"), S("other")), Out(Get(Var("c"), S("target"))),
              Out(Call(Var("c"), "isPropertyEnumerable", {S("target")})),
              [](ActionAssembler& a) { a.GetVar("c").Str("target").Op(kActionDelete).Op(kActionPop); },
              Out(Get(Var("c"), S("target")))}),
         "mc\nfalse\nmc\n"},
        // transform reads the font and the colour through the sheet's own parsers.
        {"StyleSheet transform parsers", 8,
         Seq({Let("s", [](ActionAssembler& a) { a.Int(0).GetVar("TextField").Str("StyleSheet").Op(kActionNewMethod); }),
              Let("plain", Call(Var("s"), "transform", {Obj({{"color", S("#0000FF")}, {"fontFamily", S("serif")}})})),
              Out(Get(Var("plain"), S("color"))), Out(Get(Var("plain"), S("font"))),
              Put(Var("s"), S("parseColor"), Fn({"t"}, Return(I(16711680)))),
              Put(Var("s"), S("parseCSSFontFamily"), Fn({"t"}, Return(S("Mine")))),
              Let("f", Call(Var("s"), "transform", {Obj({{"color", S("#0000FF")}, {"fontFamily", S("serif")}})})),
              Out(Get(Var("f"), S("color"))), Out(Get(Var("f"), S("font")))}),
         "255\n_serif\n16711680\nMine\n"},
        {"StyleSheet parse is parseCSS", 8,
         Out(Op2(Get(Get(Get(Var("TextField"), S("StyleSheet")), S("prototype")), S("parse")),
                 Get(Get(Get(Var("TextField"), S("StyleSheet")), S("prototype")), S("parseCSS")), kActionStrictEquals)),
         "true\n"},
        {"ColorTransform text", 8,
         Out(Call(New("kestrel.geom.ColorTransform", {D(0.5), I(1), I(1), I(1), I(16), I(0), I(0), I(0)}), "toString")),
         "(redMultiplier=0.5, greenMultiplier=1, blueMultiplier=1, alphaMultiplier=1, redOffset=16, greenOffset=0, "
         "blueOffset=0, alphaOffset=0)\n"},
    });
}

// LoadVars and XML loads take the texts they read (the URL, send's window and method,
// sendAndLoad's method) from objects in argument order before they check anything; a
// sendAndLoad whose target is no object still converts them, then answers false.
TEST(ClassLibraryScriptMembers, LoadsConvertTheirTextsFirst)
{
    // Makes a fresh LoadVars for each case, calls one method on it and traces the answer. The
    // answer can be traced only after the call returns, so the texts converted during the call
    // come first and the final "false" last.
    auto lv = [](const char* method, std::vector<Code> args) {
        // The arguments were taken by value and aren't used again, so they can be moved into the
        // call. The Let has to stand before the Out, which reads v.
        return Seq({Let("v", New("LoadVars", {})), Out(Call(Var("v"), method, std::move(args)))});
    };
    // The order of the traced lines is the point of these cases. In sendAndLoad the target is a
    // plain text and so no object, yet "url" and "method" appear before "false"; checking the
    // target first would leave "false" alone. Swapping the conversions would show as "method"
    // before "url". The target itself adds no line, because it is not a tracing object.
    RunCases({
        {"send", 8, lv("send", {TracingObject("url"), TracingObject("window"), TracingObject("method")}),
         "url\nwindow\nmethod\nfalse\n"},
        {"sendAndLoad to a text", 8, lv("sendAndLoad", {TracingObject("url"), S("target"), TracingObject("method")}),
         "url\nmethod\nfalse\n"},
        {"load", 8, lv("load", {TracingObject("url")}), "url\nfalse\n"},
    });
}

} // namespace
