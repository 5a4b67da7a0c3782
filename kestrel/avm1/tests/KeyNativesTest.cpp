/*
 * Builds small ActionScript blocks, runs them on an interpreter with key events delivered between
 * them, and compares the traced text with what the Key object should report. Most cases are step
 * lists that one loop plays in order on a single interpreter, so held keys, the last key, toggles,
 * listeners and script variables carry over from step to step but not from case to case. The
 * sandbox and platform keyboard tests set interpreter state by hand around the key delivery, and
 * the last test goes through a whole movie player.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "kestrel/avm1/natives/KeyEvents.h"
#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/avm1/tests/TestSecurityContexts.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace {

using namespace avm1test;

// One step of a case: a script block, or a key going down or up.
struct Step {
    // The kind decides which fields count: a script step uses only code, a key step only keyCode
    // and ascii.
    enum Kind { kScript, kDown, kUp } kind;
    // Empty for key steps, so it must not be called unless kind is kScript.
    Code code;
    int32_t keyCode = 0;
    int32_t ascii = 0;
};
Step Script(Code c) { return {Step::kScript, std::move(c)}; }
// The character defaults to 0, which getAscii then reports for the key, as for an arrow.
Step Down(int32_t code, int32_t ascii = 0) { return {Step::kDown, nullptr, code, ascii}; }
Step Up(int32_t code, int32_t ascii = 0) { return {Step::kUp, nullptr, code, ascii}; }

struct KeyCase {
    const char* name;
    std::vector<Step> steps;
    // The whole trace of all steps together, with a newline after each traced line; the results of
    // addListener and removeListener are part of it.
    const char* expect;
};

void RunKeyCases(const std::vector<KeyCase>& cases)
{
    for (const KeyCase& c : cases) {
        std::string out;
        // The trace callback writes to out by reference, so out is declared first and outlives the
        // interpreter.
        avm1::Interpreter in([&](const std::string& line) { out += line + "\n"; });
        for (const Step& s : c.steps) {
            if (s.kind == Step::kScript) {
                ActionAssembler a;
                s.code(a);
                // Blocks run without a movie; variables set by one block are still found by
                // handlers that a later key step calls.
                EXPECT_TRUE(in.RunBlock(a.Bytes().data(), int32_t(a.Bytes().size()), 10, nullptr)) << c.name;
            } else {
                EXPECT_TRUE(avm1::DeliverKey(in, s.kind == Step::kDown, s.keyCode, s.ascii, 10)) << c.name;
            }
        }
        EXPECT_EQ(out, c.expect) << c.name;
    }
}

Code Key(const char* method, std::vector<Code> args = {}) { return Call(Var("Key"), method, std::move(args)); }
Code IsDown(Code code) { return Out(Key("isDown", {code})); }
// A listener whose handlers trace its name and the event.
Code Text(std::string s)
{
    // The string is captured by value because the code is assembled later, when the caller's
    // temporary is gone.
    return [s](ActionAssembler& a) { a.Str(s); };
}
// The extra code runs inside onKeyDown only, after the name was traced. With Remove("b") as the
// extra, a key down traces "a down" and then the result of the removal.
Code Listener(const char* name, Code extra = [](ActionAssembler&) {})
{
    return Let(name, Obj({{"onKeyDown", Fn({}, Seq({Out(Text(std::string(name) + " down")), extra}))},
                          {"onKeyUp", Fn({}, Out(Text(std::string(name) + " up")))}}));
}
// Traces the result too, which is true even for an object that is already listed.
Code Add(const char* name) { return Out(Key("addListener", {Var(name)})); }
Code Remove(const char* name) { return Out(Key("removeListener", {Var(name)})); }

TEST(KeyNatives, DownKeysAndLastKey)
{
    // The caps lock case counts a repeated down without an up between as one press: the first
    // press turns it on, the next down turns it off, and the second down of that press changes
    // nothing, hence false. Were repeats counted, it would end true.
    RunKeyCases({
        {"isDown before, while and after", {Script(IsDown(I(37))), Down(37), Script(Seq({IsDown(I(37)), IsDown(I(38))})),
                                            Up(37), Script(IsDown(I(37)))},
         "false\ntrue\nfalse\nfalse\n"},
        {"two keys held", {Down(37), Down(38), Up(37), Script(Seq({IsDown(I(37)), IsDown(I(38))}))}, "false\ntrue\n"},
        {"nothing yet", {Script(Seq({Out(Key("getCode")), Out(Key("getAscii"))}))}, "0\n0\n"},
        {"last of two keys", {Down(65, 97), Down(27, 27), Script(Seq({Out(Key("getCode")), Out(Key("getAscii"))}))},
         "27\n27\n"},
        {"a key going up is the last key", {Down(27, 27), Down(65, 97), Up(27, 27),
                                            Script(Seq({Out(Key("getCode")), Out(Key("getAscii"))}))},
         "27\n27\n"},
        {"arrow has no character", {Down(37, 0), Script(Out(Key("getAscii")))}, "0\n"},
        {"caps lock toggles as it goes down", {Script(Out(Key("isToggled", {I(20)}))), Down(20), Up(20),
                                               Script(Out(Key("isToggled", {I(20)}))), Down(20), Down(20), Up(20),
                                               Script(Out(Key("isToggled", {I(20)})))},
         "false\ntrue\nfalse\n"},
        {"isAccessible", {Script(Out(Key("isAccessible")))}, "true\n"},
    });
}

// Key tells nothing of an event that went to an object of a sandbox the running code may not
// reach; of one that went to its own sandbox, or to nobody's, everything.
TEST(KeyNatives, AKeyEventOfAnotherSandboxIsNotRead)
{
    TestSecurityContexts contexts;
    const auto mine = contexts.Remote("a.example"), theirs = contexts.Remote("b.example");
    Code all = Seq({Out(Key("getCode")), Out(Key("getAscii")), IsDown(I(65)), Out(Key("isAccessible"))});
    ActionAssembler a;
    // Assembled once; the same bytes then run on a fresh interpreter for each row.
    all(a);
    for (const auto& [name, receiver, expect] :
         {std::tuple{"another sandbox", theirs, "0\n0\nfalse\nfalse\n"},
          std::tuple{"its own sandbox", mine, "65\n97\ntrue\ntrue\n"},
          std::tuple{"nobody's", std::shared_ptr<SecurityContext>(), "65\n97\ntrue\ntrue\n"}}) {
        SCOPED_TRACE(name);
        std::string out;
        avm1::Interpreter in([&](const std::string& line) { out += line + "\n"; });
        // The running code belongs to the same sandbox in all three rows; only the receiver of the
        // event changes.
        in.SetCurrentSecurityContext(mine);
        // Set before the key is delivered, and delivery must leave it as it is: the first row
        // expects zeros and false although 65 really is down.
        in.Keys().eventContext = receiver;
        ASSERT_TRUE(avm1::DeliverKey(in, true, 65, 97, 10));
        EXPECT_TRUE(in.RunBlock(a.Bytes().data(), int32_t(a.Bytes().size()), 10, nullptr));
        EXPECT_EQ(out, expect);
    }
}

// With a platform keyboard, isDown and isToggled ask it, whatever key events the interpreter
// was given (a key let go while the window had no focus is not held), and not at all for code
// that may not read the last key event.
TEST(KeyNatives, ThePlatformKeyboardAnswersIsDownAndIsToggled)
{
    TestSecurityContexts contexts;
    const auto mine = contexts.Remote("a.example"), theirs = contexts.Remote("b.example");
    // An object that converts to 65, so its call shows that the argument is made a number before
    // the platform is asked.
    Code valueOf65 = Obj({{"valueOf", Fn({}, Return(I(65)))}});
    ActionAssembler a;
    Seq({Out(Key("isDown", {I(65)})), Out(Key("isDown", {I(66)})), Out(Key("isToggled", {I(20)})),
         Out(Key("isDown", {valueOf65})), Out(Key("isDown"))})(a);
    // The last column lists the codes the platform was asked for, in call order, with "t" before a
    // toggle query. A missing argument asks for code 0. For the other sandbox it stays empty, so
    // the refusal comes before any query.
    for (const auto& [name, receiver, expect, asked] :
         {std::tuple{"its own sandbox", mine, "false\ntrue\ntrue\nfalse\nfalse\n", "65 66 t20 65 0 "},
          std::tuple{"another sandbox", theirs, "false\nfalse\nfalse\nfalse\nfalse\n", ""}}) {
        SCOPED_TRACE(name);
        std::string out, seen;
        avm1::Interpreter in([&](const std::string& line) { out += line + "\n"; });
        in.SetCurrentSecurityContext(mine);
        // Only 66 is held here, the opposite of what the key events say, so the two sources cannot
        // be confused in the result.
        in.platformKeyDown = [&](int32_t code) {
            seen += std::to_string(code) + " ";
            return code == 66;
        };
        in.platformKeyToggled = [&](int32_t code) {
            seen += "t" + std::to_string(code) + " ";
            return code == 20;
        };
        // The interpreter heard of 65 going down and never of 66 or caps lock.
        ASSERT_TRUE(avm1::DeliverKey(in, true, 65, 97, 10));
        in.Keys().eventContext = receiver;
        EXPECT_TRUE(in.RunBlock(a.Bytes().data(), int32_t(a.Bytes().size()), 10, nullptr));
        EXPECT_EQ(out, expect);
        EXPECT_EQ(seen, asked);
    }
}

TEST(KeyNatives, NonNumericArguments)
{
    Code valueOf37 = Obj({{"valueOf", Fn({}, Return(I(37)))}});
    // With 37 down, "37", 37.9 (cut to 37) and the object all find it; the other arguments do not.
    // Codes -5, 300 and 0 are delivered successfully but never show as held, while getCode still
    // gives 300.
    RunKeyCases({
        {"arguments of isDown", {Down(37), Script(Seq({IsDown(S("37")), IsDown(S("abc")), Out(Key("isDown")), IsDown(N), IsDown(U),
                                                      IsDown(D(37.9)), IsDown(valueOf37), IsDown(B(true))}))},
         "true\nfalse\nfalse\nfalse\nfalse\ntrue\ntrue\nfalse\n"},
        {"codes out of range", {Down(-5), Down(300), Down(0),
                                Script(Seq({IsDown(I(-5)), IsDown(I(300)), IsDown(I(0)), IsDown(I(256 + 37))}))},
         "false\nfalse\nfalse\nfalse\n"},
        {"a code out of range is still the last key", {Down(300, 0), Script(Out(Key("getCode")))}, "300\n"},
    });
}

TEST(KeyNatives, Constants)
{
    struct Constant {
        const char* name;
        const char* value;
    } constants[] = {{"BACKSPACE", "8"}, {"CAPSLOCK", "20"}, {"CONTROL", "17"}, {"DELETEKEY", "46"}, {"DOWN", "40"},
                     {"END", "35"},      {"ENTER", "13"},    {"ESCAPE", "27"},  {"HOME", "36"},      {"INSERT", "45"},
                     {"LEFT", "37"},     {"PGDN", "34"},     {"PGUP", "33"},    {"RIGHT", "39"},     {"SHIFT", "16"},
                     {"SPACE", "32"},    {"TAB", "9"},       {"UP", "38"},      {"ALT", "18"}};
    std::vector<Case> cases;
    std::vector<std::string> expects;
    // The cases keep pointers into these strings. Without the reserve, a growing vector would move
    // them, and the pointers taken earlier would dangle.
    expects.reserve(std::size(constants));
    for (const Constant& k : constants) {
        expects.push_back(std::string(k.value) + "\n");
        const char* name = k.name;
        cases.push_back({k.name, 10, Out(Get(Var("Key"), S(name))), expects.back().c_str()});
    }
    RunCases(cases);
}

// Adding b, a, b leaves the order a, b. Changes made by a handler count for the key being told in
// one direction only: a removed listener is skipped at once, an added one waits for the next key.
// So when a removes b, the first key traces true and the second false, as b is gone by then.
TEST(KeyNatives, Listeners)
{
    RunKeyCases({
        // One added again moves to the end.
        {"in the order added, each once",
         {Script(Seq({Listener("a"), Listener("b"), Add("b"), Add("a"), Add("b")})), Down(37), Up(37)},
         "true\ntrue\ntrue\na down\nb down\na up\nb up\n"},
        {"the key is current in the handler",
         {Script(Seq({Listener("a", Out(Key("getCode"))), Add("a")})), Down(39), Down(40)},
         "true\na down\n39\na down\n40\n"},
        {"removed before its turn",
         {Script(Seq({Listener("a", Remove("b")), Listener("b"), Listener("c"), Add("a"), Add("b"), Add("c")})), Down(37),
          Down(38)},
         "true\ntrue\ntrue\na down\ntrue\nc down\na down\nfalse\nc down\n"},
        {"removing itself",
         {Script(Seq({Listener("a", Remove("a")), Listener("b"), Add("a"), Add("b")})), Down(37), Down(38)},
         "true\ntrue\na down\ntrue\nb down\nb down\n"},
        {"added during a key is told from the next",
         {Script(Seq({Listener("b"), Listener("a", Add("b")), Add("a")})), Down(37), Up(37)},
         "true\na down\ntrue\na up\nb up\n"},
        // A number is listed too, and has no handler to call.
        {"removed and not listed",
         {Script(Seq({Listener("a"), Remove("a"), Add("a"), Remove("a"), Out(Key("addListener", {I(3)}))})), Down(37)},
         "false\ntrue\ntrue\ntrue\n"},
        {"a handler that throws leaves the others",
         {Script(Seq({Let("a", Obj({{"onKeyDown", Fn({}, [](ActionAssembler& x) { x.Str("boom").Op(kActionThrow); })}})),
                      Listener("b"), Add("a"), Add("b")})),
          Down(37)},
         "true\ntrue\nError: uncaught exception: boom\nb down\n"},
        {"a listener without handlers", {Script(Seq({Let("a", Obj({})), Listener("b"), Add("a"), Add("b")})), Down(37)},
         "true\ntrue\nb down\n"},
    });
}

TEST(KeyNatives, AListenerStoppedByALimitLeavesTheNextKeys)
{
    // a recurses without end; the limit stops it and the runner goes on with the next key.
    Code setup = Seq({Let("a", Obj({{"onKeyDown", Fn({}, Do(Call(Var("this"), "onKeyDown")))}})), Listener("b"),
                      Do(Key("addListener", {Var("a")})), Do(Key("addListener", {Var("b")}))});
    ActionAssembler frame;
    setup(frame);
    swftest::SwfBuilder swf(6);
    swf.DoAction(frame.Bytes()).ShowFrame();
    // The setup script is on the first frame, which runs as the player is built, so both listeners
    // are in place before the first key.
    MoviePlayer<> p(swf.Build());
    p.runner.DeliverKey(true, 37, 0, 6);
    // One abort for the whole key: unlike a thrown error, which still lets b hear the event, the
    // limit ends the delivery, so b is not told.
    EXPECT_EQ(p.runner.Aborts(), 1);
    EXPECT_NE(p.out.find("256 levels of recursion"), std::string::npos) << p.out;
    EXPECT_EQ(p.out.find("b down"), std::string::npos) << "the limit stops every running action";
    // Cleared so that the exact comparison below sees only the key going up.
    p.out.clear();
    ActionAssembler drop;
    Do(Key("removeListener", {Var("a")}))(drop);
    // Runs against the movie, where the frame script left a.
    ASSERT_TRUE(p.runner.Interp().RunBlock(drop.Bytes().data(), int32_t(drop.Bytes().size()), 6, p.movie.get()));
    p.runner.DeliverKey(false, 37, 0, 6);
    EXPECT_EQ(p.out, "b up\n");
    // Still 1, so the second key ran without another abort.
    EXPECT_EQ(p.runner.Aborts(), 1);
    // The key going up clears the held state even though the delivery of its key down was cut
    // short.
    EXPECT_FALSE(p.runner.Interp().Keys().down[37]);
}

} // namespace
