// The value-naming classes, kestrel.system.System, fscommand, ExternalInterface and the
// reflection functions of kestrel.utils from script.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/KeptClipboard.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/InputDispatch.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/PlatformGlobals.h"
#include "kestrel/text/field/EditText.h"

namespace {

using namespace kestrel_api_test;

// Returns assembly text that leaves one value on the operand stack: getlex pushes the class and
// getproperty replaces it with the member's value. Two such snippets in a row therefore leave two
// operands for a comparison. `cls` is given in the assembler's own spelling, quoted package
// included.
std::string Member(const char* cls, const char* member)
{
    return std::string("        getlex ") + cls + "\n        getproperty " + member + "\n";
}

// Puts `body` into the document's constructor and loads the movie; the script runs within Load, so
// the traced lines are complete when it returns. The caller owns the movie so that it can set the
// host's hooks before the run and read the movie afterwards.
std::vector<std::string> RunSystemScript(const std::string& body, Movie& m)
{
    MovieSpec spec;
    spec.source = DocumentSource(body);
    m.Load(BuildMovie(spec));
    return m.lines;
}

TEST(SystemClass, ValueClassesNameTheirValues)
{
    // A row holds two pairs: first the class and member to read, then the expected text with null
    // filling the pair. The numeric constants are compared as text too, since trace writes
    // EventPhase.BUBBLING_PHASE as "3".
    const std::pair<const char*, const char*> members[][2] = {
        {{"\"kestrel.display\"::StageScaleMode", "NO_SCALE"}, {"noScale", nullptr}},
        {{"\"kestrel.display\"::StageAlign", "TOP_LEFT"}, {"TL", nullptr}},
        {{"\"kestrel.display\"::StageQuality", "HIGH_16X16_LINEAR"}, {"16x16linear", nullptr}},
        {{"\"kestrel.display\"::BlendMode", "HARDLIGHT"}, {"hardlight", nullptr}},
        {{"\"kestrel.display\"::InterpolationMethod", "LINEAR_RGB"}, {"linearRGB", nullptr}},
        {{"\"kestrel.display\"::ActionScriptVersion", "ACTIONSCRIPT3"}, {"3", nullptr}},
        {{"\"kestrel.text\"::TextFieldAutoSize", "CENTER"}, {"center", nullptr}},
        {{"\"kestrel.text\"::FontStyle", "BOLD_ITALIC"}, {"boldItalic", nullptr}},
        {{"\"kestrel.events\"::EventPhase", "BUBBLING_PHASE"}, {"3", nullptr}},
        {{"\"kestrel.ui\"::KeyLocation", "NUM_PAD"}, {"3", nullptr}},
        {{"\"kestrel.system\"::TouchscreenType", "NONE"}, {"none", nullptr}},
        {{"\"kestrel.filters\"::DisplacementMapFilterMode", "COLOR"}, {"color", nullptr}},
    };
    std::string body;
    // One trace for each row, in the table's order, so that line i of the output belongs to row i.
    for (const auto& m : members)
        body += Trace(Member(m[0].first, m[0].second));
    Movie movie;
    const std::vector<std::string> lines = RunSystemScript(body, movie);
    // An assertion and not an expectation: the loop below indexes the table by the number of
    // lines, and surplus lines would lead it past the table's end.
    ASSERT_EQ(lines.size(), std::size(members)) << Joined(lines);
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], members[i][1].first) << members[i][0].second;
}

TEST(SystemClass, MemoryFiguresAndTheCollector)
{
    const char* sys = "\"kestrel.system\"::System";
    // Each line compares two figures, so that the test says nothing of this machine's sizes.
    std::string body;
    // The comparison takes the value pushed first as its left side, so this asks totalMemory > 0.
    // The next two ask freeMemory <= totalMemoryNumber and privateMemory >= totalMemoryNumber.
    body += Trace(Member(sys, "totalMemory") + "        pushbyte 0\n        greaterthan\n");
    body += Trace(Member(sys, "freeMemory") + Member(sys, "totalMemoryNumber") + "        lessequals\n");
    body += Trace(Member(sys, "privateMemory") + Member(sys, "totalMemoryNumber") + "        greaterequals\n");
    // The two collector calls push no result and trace nothing. What shows that they returned is
    // the useCodePage line after them: had either thrown, the constructor would have ended with
    // three lines of results instead of four.
    body += std::string("        getlex ") + sys + "\n        callpropvoid gc, 0\n";
    body += std::string("        getlex ") + sys + "\n        pushdouble 2\n        callpropvoid pauseForGCIfCollectionImminent, 1\n";
    body += Trace(Member(sys, "useCodePage"));
    Movie movie;
    const std::vector<std::string> lines = RunSystemScript(body, movie);
    EXPECT_EQ(lines, (std::vector<std::string>{"true", "true", "true", "false"})) << Joined(lines);
}

TEST(SystemClass, CommandsReachThePlayer)
{
    Movie movie;
    std::vector<std::pair<std::string, std::string>> commands;
    // Set before the movie loads, because the script calls fscommand while it loads.
    movie.host.fsCommand = [&](const std::string& url, const std::string& argument) {
        commands.emplace_back(url, argument);
    };
    // findpropstrict pushes the object on which the function is found, and the call takes it as
    // its receiver below the arguments. The number after the name must match the strings pushed: 2
    // for the first call, 1 for the second.
    const std::string body = "        findpropstrict \"kestrel.system\"::fscommand\n" + Str("fullscreen") + Str("true") +
                             "        callpropvoid \"kestrel.system\"::fscommand, 2\n" +
                             "        findpropstrict \"kestrel.system\"::fscommand\n" + Str("quit") +
                             "        callpropvoid \"kestrel.system\"::fscommand, 1\n";
    RunSystemScript(body, movie);
    // The command's name arrives behind the prefix "FSCommand:", and an argument left out arrives
    // as an empty string.
    EXPECT_EQ(commands, (std::vector<std::pair<std::string, std::string>>{{"FSCommand:fullscreen", "true"},
                                                                          {"FSCommand:quit", ""}}))
        << Joined(movie.lines);
}

// The window's outline of repainted regions: red without a colour, and always opaque.
TEST(SystemClass, ShowRedrawRegionsReachesTheWindowInAnOpaqueColour)
{
    Movie movie;
    std::vector<std::pair<bool, uint32_t>> asked;
    movie.host.redrawRegions = [&](bool show, uint32_t colour) { asked.emplace_back(show, colour); };
    const std::string fn = "\"kestrel.profiler\"::showRedrawRegions";
    // Three calls: show without a colour, show with 65280, and hide with 2147483647. The hook is
    // called for the hiding as well and is still handed a colour.
    const std::string body = "        findpropstrict " + fn + "\n        pushtrue\n        callpropvoid " + fn + ", 1\n" +
                             "        findpropstrict " + fn + "\n        pushtrue\n        pushint 65280\n" +
                             "        callpropvoid " + fn + ", 2\n" + "        findpropstrict " + fn +
                             "\n        pushfalse\n        pushint 2147483647\n        callpropvoid " + fn + ", 2\n";
    RunSystemScript(body, movie);
    // The upper byte comes out as FF whatever the script gave: 65280 is 0x0000FF00 and becomes
    // 0xFF00FF00, while 2147483647 is 0x7FFFFFFF and becomes 0xFFFFFFFF.
    EXPECT_EQ(asked, (std::vector<std::pair<bool, uint32_t>>{{true, 0xFFFF0000u}, {true, 0xFF00FF00u},
                                                             {false, 0xFFFFFFFFu}}))
        << Joined(movie.lines);
}

TEST(SystemClass, NoPageHostsTheExternalInterface)
{
    const char* ext = "\"kestrel.external\"::ExternalInterface";
    {
        Movie movie;
        // These three properties can be read without a page and throw nothing; objectID is null,
        // which trace writes as "null".
        const std::vector<std::string> lines = RunSystemScript(Trace(Member(ext, "available")) + Trace(Member(ext, "objectID")) +
                                                       Trace(Member(ext, "marshallExceptions")),
                                                   movie);
        EXPECT_EQ(lines, (std::vector<std::string>{"false", "null", "false"})) << Joined(lines);
    }
    // Calls that need a page, in contrast to the plain reads above. The one passes a function name
    // and an argument, the other a name and the function trace as the callback.
    const std::string calls[] = {
        std::string("        getlex ") + ext + "\n" + Str("f") + "        pushbyte 1\n        callpropvoid call, 2\n",
        std::string("        getlex ") + ext + "\n" + Str("f") +
            "        getlex trace\n        callpropvoid addCallback, 2\n",
    };
    for (const std::string& call : calls) {
        // A movie for each call, since the error ends the constructor and a second call behind it
        // would not run.
        Movie movie;
        // The appended trace must stay absent from the output; that is how the check knows that
        // the call threw and did not merely return.
        RunSystemScript(call + kTraceNotReached, movie);
        ExpectThrewBeforeTheEnd(movie.lines, "Error #2067", call);
    }
}

TEST(SystemClass, ReflectionForwardsToTheMachine)
{
    // `value` is code that pushes the single argument. The answer stays on the stack, so the
    // snippet can be traced as it is or followed by further reads, as describeType is by its
    // attributes.
    auto call = [](const char* fn, const std::string& value) {
        return std::string("        findpropstrict \"kestrel.utils\"::") + fn + "\n" + value +
               "        callproperty \"kestrel.utils\"::" + fn + ", 1\n";
    };
    const std::string point = "        getlex \"kestrel.geom\"::Point\n        construct 0\n";
    // describeType answers XML, and a QNameA name reads an attribute of it, here the alias in the
    // unnamed package.
    const std::string aliasAttribute = "        getproperty QNameA(PackageNamespace(\"\"), \"alias\")\n";
    // The order matters twice. The alias is read once before registerClassAlias, giving "", and
    // again after it, giving "geom.point" for an instance and for the class itself. The lookup of
    // the unknown name comes last because its error ends the constructor.
    const std::string body =
        Trace(call("getQualifiedClassName", point)) + Trace(call("getQualifiedClassName", "        pushbyte 3\n")) +
        Trace(call("getQualifiedSuperclassName", "        getlex \"kestrel.geom\"::Point\n")) +
        Trace(call("describeType", point) + "        getproperty QNameA(PackageNamespace(\"\"), \"name\")\n") +
        Trace(call("describeType", point) + aliasAttribute) +
        "        findpropstrict \"kestrel.net\"::registerClassAlias\n" + Str("geom.point") +
        "        getlex \"kestrel.geom\"::Point\n        callpropvoid \"kestrel.net\"::registerClassAlias, 2\n" +
        Trace(call("describeType", point) + aliasAttribute) +
        Trace(call("describeType", "        getlex \"kestrel.geom\"::Point\n") + aliasAttribute) +
        Trace(call("getDefinitionByName", Str("kestrel.geom.Point")) + "        getlex \"kestrel.geom\"::Point\n" +
              "        strictequals\n") +
        Trace(call("getDefinitionByName", Str("kestrel.geom::Point")) + "        getlex \"kestrel.geom\"::Point\n" +
              "        strictequals\n") +
        Trace(call("getDefinitionByName", Str("Main")) + "        getlex Main\n        strictequals\n") +
        Trace(call("getDefinitionByName", Str("no.such.Thing")));
    Movie movie;
    const std::vector<std::string> lines = RunSystemScript(body, movie);
    ASSERT_GE(lines.size(), 11u) << Joined(lines);
    // getDefinitionByName takes the class after a dot as well as after "::", and strictequals
    // shows that both give the very class object getlex finds. The eleventh line is the error's
    // text, where no.such.Thing is written as no.such::Thing. Lines after the eleventh are not
    // compared.
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 11),
              (std::vector<std::string>{"kestrel.geom::Point", "int", "Object", "kestrel.geom::Point", "", "geom.point",
                                        "geom.point", "true", "true", "true",
                                        "ReferenceError: Error #1065: Variable no.such::Thing is not defined."}))
        << Joined(lines);
}

TEST(SystemClass, TheClipboardIsTheUsersToSet)
{
    // One clipboard serves all the blocks below, and its text carries over from one to the next.
    // Each block that may write therefore sets a text of its own, and the checks for an empty text
    // come before the first write that succeeds.
    KeptClipboard clipboard;
    auto set = [](const char* text) {
        return std::string("        getlex \"kestrel.system\"::System\n") + Str(text) +
               "        callpropvoid setClipboard, 1\n";
    };
    // Without the user's action a movie of version 10 may not.
    {
        Movie m;
        MovieSpec spec;
        spec.source = DocumentSource(set("early") + kTraceNotReached);
        m.Load(BuildMovie(spec));
        ExpectThrewBeforeTheEnd(m.lines, "SecurityError: Error #2176", "setClipboard in the constructor");
        EXPECT_EQ(clipboard.text, "");
    }
    // Inside a player, the administrator may waive the user's action: then the constructor may.
    for (const bool waived : {false, true}) {
        SCOPED_TRACE(waived ? "waived" : "not waived");
        PlatformGlobals globals;
        // Applied before the player is made from these globals and before the movie loads, so that
        // the setting is in place when the constructor calls setClipboard.
        if (waived) globals.ApplySetting("OverrideUserInvokedActions", "1");
        Movie m;
        CorePlayer player(&globals, &m.gc, nullptr);
        // The host must know the player before Load, since the script that asks runs there.
        m.host.SetStreamHost(&player);
        MovieSpec spec;
        spec.source = DocumentSource(set("waived"));
        m.Load(BuildMovie(spec));
        if (waived) {
            EXPECT_EQ(clipboard.text, "waived") << Joined(m.lines);
        } else {
            ExpectThrewBeforeTheEnd(m.lines, "SecurityError: Error #2176", "setClipboard in the constructor");
            EXPECT_EQ(clipboard.text, "");
        }
        // The player is declared after the movie and so destroyed before it; the host lets go of
        // its address first.
        m.host.SetStreamHost(nullptr);
        player.Shutdown();
    }
    // Older movies may at any time.
    {
        Movie m;
        MovieSpec spec;
        spec.version = 9;
        spec.source = DocumentSource(set("older"));
        m.Load(BuildMovie(spec));
        EXPECT_EQ(clipboard.text, "older") << Joined(m.lines);
    }
    // A document over (0, 0)-(100, 100), with `more` in its constructor, whose listener of
    // `event` sets the clipboard to `text`.
    auto listening = [&set](const char* event, const std::string& more, const char* text) {
        // The filled rectangle gives the pointer something to hit, as the document has no other
        // content. `more` runs before the listener is added.
        const std::string ctor = std::string("        getlocal0\n        getproperty graphics\n        pushuint 255\n"
                                             "        callpropvoid beginFill, 1\n        getlocal0\n"
                                             "        getproperty graphics\n        pushbyte 0\n        pushbyte 0\n"
                                             "        pushbyte 100\n        pushbyte 100\n"
                                             "        callpropvoid drawRect, 4\n") +
                                 more + "        getlocal0\n        pushstring \"" + event +
                                 "\"\n        getlocal0\n        getproperty heard\n"
                                 "        callpropvoid addEventListener, 2\n";
        const std::string members = "    method heard(e:*) : void {\n        getlocal0\n        pushscope\n" +
                                    set(text) + "        returnvoid\n    }\n";
        MovieSpec spec;
        spec.source = DocumentSource(ctor, members);
        return BuildMovie(spec);
    };
    // A press on the document is the user's.
    {
        Movie m;
        m.Load(listening("mouseDown", "", "pressed"));
        // (10, 10) lies inside the rectangle of 100 by 100, so the press reaches the document. Its
        // listener has run when DeliverPointer returns, and the clipboard can be read at once.
        kestrel_api::PointerInput press;
        press.kind = kestrel_api::PointerInput::kLeftDown;
        press.x = 10;
        press.y = 10;
        m.host.DeliverPointer(press);
        EXPECT_EQ(clipboard.text, "pressed") << Joined(m.lines);
    }
    // So is Copy chosen from the document's context menu (its clipboardMenu on).
    {
        // The new menu is kept in local 1 because it is needed twice: to turn clipboardMenu on and
        // to become the document's contextMenu.
        const std::string menu = "        findpropstrict \"kestrel.ui\"::ContextMenu\n"
                                 "        constructprop \"kestrel.ui\"::ContextMenu, 0\n        coerce_a\n        setlocal1\n"
                                 "        getlocal1\n        pushtrue\n        setproperty clipboardMenu\n"
                                 "        getlocal0\n        getlocal1\n        setproperty contextMenu\n";
        Movie m;
        m.Load(listening("copy", menu, "from the menu"));
        // The pointer is first brought over the document, so that the menu prepared next is the
        // one the document carries.
        kestrel_api::PointerInput move;
        move.x = 10;
        move.y = 10;
        m.host.DeliverPointer(move);
        // Without the clipboard entries there would be nothing to choose, so the test stops here
        // if they are missing.
        ASSERT_TRUE(m.host.PrepareContextMenu().clipboardMenu);
        EXPECT_TRUE(m.host.ChooseContextMenuClipboardCommand(1));
        EXPECT_EQ(clipboard.text, "from the menu") << Joined(m.lines);
    }
}

} // namespace
