// The System object: the capabilities the player starts with and the code-page switch that
// XML parsing follows from version 6 on.
#include <gtest/gtest.h>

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

// A clipboard of the test's own that keeps what was set.
struct KeptClipboard : FieldClipboard {
    bool HasText() override { return false; }
    std::optional<std::string> GetText(int32_t) override { return std::nullopt; }
    void SetText(const std::string& bytes, int32_t) override { text += bytes + "|"; }
    std::string text;
};

// setClipboard takes the string form of its one argument; other counts do nothing.
TEST(SystemNatives, SetClipboardWritesTheStringFormOfItsOneArgument)
{
    KeptClipboard clipboard;
    FieldClipboard* before = FieldClipboard::Set(&clipboard);
    auto set = [](std::vector<Code> args) { return Do(Call(Var("System"), "setClipboard", std::move(args))); };
    RunCases({{"set", 6, Seq({set({S("caf\xC3\xA9")}), set({I(42)}), set({}), set({S("a"), S("b")})}), ""}});
    FieldClipboard::Set(before);
    EXPECT_EQ(clipboard.text, "caf\xC3\xA9|42|");
}

}  // namespace
