// The System object: the capabilities the player starts with and the code-page switch that
// XML parsing follows from version 6 on.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "kestrel/avm1/tests/ClipMovie.h"
#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/text/field/EditText.h"

namespace {

using namespace avm1test;

Code Caps(const char* name) { return Get(Get(Var("System"), S("capabilities")), S(name)); }
// The length of the text a character reference of the code point 321 gives.
Code ReferenceLength()
{
    return Out(Length(Get(Get(Get(New("XML", {S("<a>&#321;</a>")}), S("firstChild")), S("firstChild")), S("nodeValue"))));
}

TEST(SystemNatives, CapabilitiesAndCodepage)
{
    RunCases({
        // The player's own answers; the platform adds its values once the interpreter runs in
        // a player.
        {"capabilities", 8,
         Seq({Out(Caps("hasAudio")), Out(Caps("hasTLS")), Out(Caps("hasAccessibility")), Out(Caps("playerType")),
              Out(Caps("version")), Out(Caps("screenDPI")), Out(Caps("serverString"))}),
         "true\ntrue\nfalse\nStandAlone\nMAC 32,0,0,371\n72\n"
         "A=t&SA=t&SV=t&EV=t&MP3=t&AE=t&VE=t&ACC=f&PR=t&SP=f&SB=f&DEB=t&V=MAC%2032%2C0%2C0%2C371&PT=StandAlone"
         "&AVD=f&LFD=f&WD=t&TLS=t&ML=5.1&DP=72\n"},
        // What the platform adds replaces these.
        {"the screen a platform tells nothing of", 8,
         Seq({Out(Caps("screenResolutionX")), Out(Caps("screenResolutionY")), Out(Caps("pixelAspectRatio")),
              Out(Caps("screenColor"))}),
         "800\n600\n1\ncolor\n"},
        {"useCodepage reads back as a boolean", 8,
         Seq({Out(Get(Var("System"), S("useCodepage"))), Put(Var("System"), S("useCodepage"), I(1)),
              Out(Get(Var("System"), S("useCodepage"))), Put(Var("System"), S("useCodepage"), S("")),
              Out(Get(Var("System"), S("useCodepage")))}),
         "false\ntrue\nfalse\n"},
        {"references as Unicode", 6, ReferenceLength(), "1\n"},
        {"references in the code page", 6, Seq({Put(Var("System"), S("useCodepage"), B(true)), ReferenceLength()}),
         "2\n"},
        {"privateBytes: the process's private memory, read only", 8,
         Seq({Out(TypeOf(Get(Var("System"), S("privateBytes")))),
              Out(Op2(Get(Var("System"), S("privateBytes")), I(4096), kActionGreater)),
              Put(Var("System"), S("privateBytes"), I(1)),
              Out(Op2(Get(Var("System"), S("privateBytes")), I(4096), kActionGreater))}),
         "number\ntrue\ntrue\n"},
        {"version 5 has no code page", 5, Seq({Put(Var("System"), S("useCodepage"), B(true)), ReferenceLength()}),
         "1\n"},
    });
}

// capabilities._internal is the platform's unsigned number as a number (0 without a platform),
// hidden from for-in; a store leaves it, and the native table hands out its getter.
TEST(SystemNatives, InternalCapabilityIsThePlatformsNumber)
{
    struct Case {
        const char* name;
        std::optional<uint32_t> value;
        const char* out;
    };
    const Case cases[] = {
        {"no platform value", std::nullopt, "number\n0\n0\n0\nfalse\n"},
        {"the platform's value", 7u, "number\n7\n7\n7\nfalse\n"},
        {"read unsigned", 0xFFFFFFFFu, "number\n4294967295\n4294967295\n4294967295\nfalse\n"},
    };
    const Code caps = Get(Var("System"), S("capabilities"));
    const Code script = Seq({Out(TypeOf(Caps("_internal"))), Out(Caps("_internal")),
                             Put(caps, S("_internal"), I(3)), Out(Caps("_internal")),
                             Out(Call(Global("ASnative", {I(11), I(1)}), "call", {caps})),
                             Out(Call(caps, "isPropertyEnumerable", {S("_internal")}))});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t value = c.value.value_or(0);
        MoviePlayer<> p(ScriptMovie(8, script, 1));
        if (c.value)
            p.runner.Interp().capabilitiesInternal = &value;
        p.Frames(1);
        EXPECT_EQ(p.out, c.out);
    }
}

// A clipboard of the test's own that keeps what was set.
struct KeptClipboard : FieldClipboard {
    bool HasText() override { return false; }
    std::optional<std::string> GetText(int32_t) override { return std::nullopt; }
    void SetText(const std::string& bytes, int32_t) override { text += bytes + "|"; }
    std::string text;
};

// setClipboard takes the string form of its one argument; other counts do nothing, though an
// object's text is still taken first.
TEST(SystemNatives, SetClipboardWritesTheStringFormOfItsOneArgument)
{
    KeptClipboard clipboard;
    FieldClipboard* before = FieldClipboard::Set(&clipboard);
    auto set = [](std::vector<Code> args) { return Do(Call(Var("System"), "setClipboard", std::move(args))); };
    const Code named = Obj({{"toString", Fn({}, Seq({Let("log", S("t")), Return(S("o"))}))}});
    RunCases({{"set", 6,
               Seq({set({S("caf\xC3\xA9")}), set({I(42)}), set({}), set({S("a"), S("b")}), Let("log", S("")),
                    set({named, S("b")}), Out(Var("log"))}),
               "t\n"}});
    FieldClipboard::Set(before);
    EXPECT_EQ(clipboard.text, "caf\xC3\xA9|42|");
}

}  // namespace
