// Accessibility, System.IME and showRedrawRegions, headless and in a view: a view answers
// isActive and takes the redraw outlines in the colour asked for, made opaque.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kestrel/avm1/tests/ClipMovie.h"
#include "kestrel/avm1/tests/FieldMovie.h"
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
                             help({N, B(true), U}), help({N, TracingObject("panel")})});
    std::vector<std::string> opened;
    MoviePlayer<> windowed(ScriptMovie(8, script), "", "", [&](MoviePlayer<>& p) {
        p.runner.onSettingsHelp = [&](const std::string& panel, const std::string& language) {
            opened.push_back(panel + "|" + language);
            return true;
        };
    });
    EXPECT_EQ(opened, (std::vector<std::string>{"2|fr", "privacy|en", "true|undefined"}));
    // An object's text is still taken when the count is wrong.
    EXPECT_EQ(windowed.out, "panel\n");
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

// A runner whose player reports a text-input target as the test says.
struct TextInputRunner : avm1::ActionRunner {
    using avm1::ActionRunner::ActionRunner;
    bool HasTextInputTarget() override { return target; }
    bool target = false;
};

// A composition string reaches the view only as a string and while text input has a target;
// a conversion request always does. Either way the result is the view's answer.
TEST(AccessibilityNatives, CompositionAndConversionGoToTheView) {
    struct Case {
        const char* name;
        bool target;
        bool viewAnswers;
        std::vector<Code> args;
        const char* expect;
        std::vector<std::string> composed;
    };
    const std::vector<Case> cases = {
        {"a string with a target", true, true, {S("ka")}, "true\n", {"ka"}},
        {"the view refuses", true, false, {S("ka")}, "false\n", {"ka"}},
        {"a number", true, true, {I(5)}, "false\n", {}},
        {"no argument", true, true, {}, "false\n", {}},
        {"no text-input target", false, true, {S("ka")}, "false\n", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> composed;
        auto before = [&](MoviePlayer<TextInputRunner>& p) {
            p.runner.target = c.target;
            p.runner.ime.setCompositionString = [&](const std::string& text) {
                return composed.push_back(text), c.viewAnswers;
            };
        };
        MoviePlayer<TextInputRunner> p(ScriptMovie(8, Out(Ime("setCompositionString", c.args))), "", "", before);
        EXPECT_EQ(p.out, c.expect) << c.name;
        EXPECT_EQ(composed, c.composed) << c.name;
    }
    for (const bool answer : {true, false}) {
        int asked = 0;
        auto before = [&](MoviePlayer<TextInputRunner>& p) {
            p.runner.ime.doConversion = [&] { return ++asked, answer; };
        };
        MoviePlayer<TextInputRunner> p(ScriptMovie(8, Out(Ime("doConversion"))), "", "", before);
        EXPECT_EQ(p.out, answer ? "true\n" : "false\n");
        EXPECT_EQ(asked, 1) << "asked without a text-input target";
    }
}

// The player's text-input target is an editable field with the keyboard focus: a field made
// dynamic, or the focus taken away, leaves none.
TEST(AccessibilityNatives, AFocusedInputFieldIsTheTextInputTarget) {
    const Code compose = Out(Ime("setCompositionString", {S("ka")}));
    swftest::ActionAssembler a;
    Seq({compose, Do(Call(Var("Selection"), "setFocus", {Var("fld")})), compose,
         Put(Var("fld"), S("type"), S("dynamic")), compose, Put(Var("fld"), S("type"), S("input")), compose,
         Do(Call(Var("Selection"), "setFocus", {[](swftest::ActionAssembler& x) { x.Null(); }})), compose})(a);
    std::vector<std::string> composed;
    auto before = [&](MoviePlayer<>& p) {
        p.runner.ime.setCompositionString = [&](const std::string& text) { return composed.push_back(text), true; };
    };
    MoviePlayer<> p(fieldtest::FieldMovie(a), "", "", before);
    EXPECT_EQ(p.out, "false\ntrue\nfalse\ntrue\nfalse\n");
    EXPECT_EQ(composed.size(), 2u);
}

TEST(AccessibilityNatives, TheInputMethodOfAViewWithoutOne) {
    auto ime = [](const char* m, std::vector<Code> args = {}) { return Ime(m, std::move(args)); };
    MoviePlayer<> p(ScriptMovie(8, Seq({Out(Get(Get(Var("System"), S("IME")), S("KOREAN"))),
                                        Out(ime("getConversionMode")), Out(ime("setEnabled", {I(1)})),
                                        Out(ime("getEnabled")), Out(TypeOf(Get(Get(Var("System"), S("IME")), S("addListener")))),
                                        Out(ime("setCompositionString", {S("ka")})), Out(ime("doConversion"))})));
    EXPECT_EQ(p.out, "KOREAN\nUNKNOWN\nfalse\nfalse\nfunction\nfalse\nfalse\n");
    MoviePlayer<> older(ScriptMovie(7, Out(TypeOf(Get(Var("System"), S("IME"))))));
    EXPECT_EQ(older.out, "undefined\n");
}

} // namespace
