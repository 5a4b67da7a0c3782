// Accessibility, System.IME and showRedrawRegions, headless and in a view: a view answers
// isActive and takes the redraw outlines in the colour asked for, made opaque.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kestrel/avm1/tests/ClipMovie.h"
#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/avm1/tests/ScriptCode.h"

namespace {

using namespace avm1test;

struct Outlines {
    std::vector<std::pair<bool, uint32_t>> calls;
};

TEST(AccessibilityNatives, AViewAnswersAndTakesTheRedrawOutlines) {
    const Code script = Seq({Out(TypeOf(Call(Var("Accessibility"), "isActive"))),
                             Out(Call(Var("Accessibility"), "isActive")),
                             Do(Global("showRedrawRegions", {B(true), I(0x00FF00)})),
                             Do(Global("showRedrawRegions", {B(false)})), Do(Global("showRedrawRegions", {}))});
    {
        MoviePlayer<> headless(ScriptMovie(8, script));
        EXPECT_EQ(headless.out, "undefined\nundefined\n");
    }
    Outlines seen;
    MoviePlayer<> windowed(ScriptMovie(8, script), "", "", [&](MoviePlayer<>& p) {
        p.runner.ResizeView(550, 400, false);
        p.runner.onRedrawRegions = [&](bool show, uint32_t colour) { seen.calls.emplace_back(show, colour); };
    });
    EXPECT_EQ(windowed.out, "boolean\nfalse\n");
    EXPECT_EQ(seen.calls, (std::vector<std::pair<bool, uint32_t>>{{true, 0xFF00FF00u}, {false, 0xFFFF0000u}}));
}

// System.showSettings: the panel asked for reaches the player; the player's own notices (6, 7, 8)
// do not, numbers out of range ask for the panel last shown, and only -2 answers a script.
TEST(AccessibilityNatives, ShowSettingsPassesThePanelOn) {
    const Code script = Seq({Do(Call(Var("System"), "showSettings")), Do(Call(Var("System"), "showSettings", {I(1)})),
                             Do(Call(Var("System"), "showSettings", {I(7)})),
                             Do(Call(Var("System"), "showSettings", {I(20)})),
                             Do(Call(Var("System"), "showSettings", {I(-5)})),
                             Out(Call(Var("System"), "showSettings", {I(3)})),
                             Out(Call(Var("System"), "showSettings", {I(-2)}))});
    std::vector<int32_t> panels;
    MoviePlayer<> windowed(ScriptMovie(8, script), "", "", [&](MoviePlayer<>& p) {
        p.runner.onShowSettings = [&](int32_t panel) {
            panels.push_back(panel);
            return true;
        };
    });
    EXPECT_EQ(panels, (std::vector<int32_t>{-1, 1, -1, -1, 3, -2}));
    EXPECT_EQ(windowed.out, "undefined\ntrue\n");
}

// The settings help link (System native 99) takes exactly a panel and a language, each as its
// text; any other count opens nothing.
TEST(AccessibilityNatives, TheSettingsHelpLinkTakesAPanelAndALanguage) {
    const auto help = [](std::vector<Code> args) {
        return Do(Call(Global("ASnative", {I(2107), I(99)}), "call", std::move(args)));
    };
    const Code script = Seq({help({N, I(2), S("fr")}), help({N, S("privacy"), S("en")}),
                             help({N, I(1)}), help({N}), help({N, I(1), S("en"), S("x")}),
                             help({N, B(true), U})});
    std::vector<std::string> opened;
    MoviePlayer<> windowed(ScriptMovie(8, script), "", "", [&](MoviePlayer<>& p) {
        p.runner.onSettingsHelp = [&](const std::string& panel, const std::string& language) {
            opened.push_back(panel + "|" + language);
            return true;
        };
    });
    EXPECT_EQ(opened, (std::vector<std::string>{"2|fr", "privacy|en", "true|undefined"}));
}

Code Ime(const char* method, std::vector<Code> args = {}) {
    return Call(Get(Var("System"), S("IME")), method, std::move(args));
}

// The view's input method answers; switching takes booleans only and a mode texts only.
TEST(AccessibilityNatives, TheInputMethodOfAView) {
    bool on = true;
    std::string mode = "KOREAN";
    std::vector<std::string> modes;
    auto before = [&](MoviePlayer<>& p) {
        p.runner.ime.enabled = [&](bool* out) { return *out = on, true; };
        p.runner.ime.setEnabled = [&](bool value) { return on = value, true; };
        p.runner.ime.conversionMode = [&](std::string* out) { return *out = mode, true; };
        p.runner.ime.setConversionMode = [&](const std::string& m) { return modes.push_back(m), mode = m, true; };
    };
    MoviePlayer<> p(ScriptMovie(8, Seq({Out(Ime("getEnabled")), Out(Ime("setEnabled", {I(0)})),
                                        Out(Ime("setEnabled", {B(false)})), Out(Ime("getEnabled")),
                                        Out(Ime("getConversionMode")), Out(Ime("setConversionMode", {I(5)})),
                                        Out(Ime("setConversionMode", {S("CHINESE")})), Out(Ime("getConversionMode"))})),
                    "", "", before);
    EXPECT_EQ(p.out, "true\nfalse\ntrue\nfalse\nKOREAN\nfalse\ntrue\nCHINESE\n");
    EXPECT_EQ(modes, std::vector<std::string>{"CHINESE"});
}

TEST(AccessibilityNatives, TheInputMethodOfAViewWithoutOne) {
    auto ime = [](const char* m, std::vector<Code> args = {}) { return Ime(m, std::move(args)); };
    MoviePlayer<> p(ScriptMovie(8, Seq({Out(Get(Get(Var("System"), S("IME")), S("KOREAN"))),
                                        Out(ime("getConversionMode")), Out(ime("setEnabled", {I(1)})),
                                        Out(ime("getEnabled")), Out(TypeOf(Get(Get(Var("System"), S("IME")), S("addListener"))))})));
    EXPECT_EQ(p.out, "KOREAN\nUNKNOWN\nfalse\nfalse\nfunction\n");
    MoviePlayer<> older(ScriptMovie(7, Out(TypeOf(Get(Var("System"), S("IME"))))));
    EXPECT_EQ(older.out, "undefined\n");
}

} // namespace
