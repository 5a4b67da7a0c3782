// What the compiler tells about the code it makes: a listener hears of every method
// compiled, with where its code lies and the source positions of its body; a method the
// back end cannot assemble says so on the console with the execution policy's word, and
// runs in the interpreter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vm/builtins/String.h"
#include "vm/core/TextWriter.h"
#include "vm/jit/tests/CompilingWorldTest.h"

namespace corvex {
namespace {

// Runs two small functions through the compiler and checks what a recording listener and a
// text-gathering console were told about them. Each test attaches its recorder to jit or core,
// runs a body through outcome, detaches the recorder and then reads it. The order matters because
// the recorders live on the test's stack while jit and core belong to the fixture. listenedSum is
// the function whose code and invokers are inspected; hugeFrame, which uses local 2044, is the one
// expected to fall back to the interpreter.
const char* const kListenedMethods = R"(
method @listenedSum (a:int, b:int) : int name "listenedSum" {
    debugfile "sum.as"
    debugline 11
    getlocal1
    getlocal2
    add_i
    debugline 12
    returnvalue
}
method @hugeFrame (a:int) : String name "hugeFrame" {
    .localcount 2045
    getlocal1
    setlocal 2044
    getlocal1
    iftrue next
    pushbyte 5
    setlocal 2044
next:
    getlocal 2044
    convert_s
    returnvalue
}
)";

// Copies what each event hands over, so the records can be read after the run. Methods and
// invokers go to separate lists, which lets a test compare each list's size with its own counter
// in jit.stats().
class RecordingListener : public JitListener {
public:
    struct Heard {
        std::string method;
        std::vector<CodeRange> code;
        std::vector<SourcePosition> positions;
    };
    void codeGenerated(MethodInfo* m, const std::vector<CodeRange>& code,
                       const std::vector<SourcePosition>& positions) override {
        // The UTF-8 buffer is a temporary that lasts until the end of this statement; the
        // std::string in Heard copies the characters before it goes.
        heard.push_back({StringUTF8Buffer(m->getMethodName()).c_str(), code, positions});
    }
    void invokerGenerated(MethodInfo* m, const std::vector<CodeRange>& code) override {
        invokers.push_back({StringUTF8Buffer(m->getMethodName()).c_str(), code, {}});
    }
    std::vector<Heard> heard;
    std::vector<Heard> invokers;
};

// Both forms of write append to one string, so a message that arrives in several pieces can still
// be searched as a whole.
class ListenerConsole : public OutputStream {
public:
    void write(const char* text) override { text_ += text; }
    void write(const char* text, size_t length) override { text_.append(text, length); }
    std::string text_;
};

class JitListenerTest : public testing::CompilingWorldTest {};

TEST_F(JitListenerTest, TheListenerHearsOfEachCompiledMethodWithItsCodeAndLines) {
    RecordingListener listener;
    jit.setListener(&listener);
    const char* body = "newfunction @listenedSum\npushnull\npushbyte 30\npushbyte 12\ncall 2";
    EXPECT_EQ(outcome(kListenedMethods, body, true), "42");
    jit.setListener(nullptr);
    const RecordingListener::Heard* sum = nullptr;
    // The pointer into heard stays valid because the listener is already detached and the vector
    // grows no more.
    for (const auto& h : listener.heard)
        if (h.method == "Function/listenedSum") sum = &h;
    ASSERT_NE(sum, nullptr);
    // One event for each compilation counted: a method reported twice, or left out, breaks this
    // equality.
    EXPECT_EQ(listener.heard.size(), size_t(jit.stats().compiled));
    ASSERT_FALSE(sum->code.empty());
    size_t bytes = 0;
    for (const auto& r : sum->code) {
        EXPECT_LT(r.start, r.end);
        bytes += size_t(r.end - r.start);
    }
    EXPECT_GT(bytes, 0u);
    // One position for each debugline in the body, 11 and 12, in the order of the code.
    ASSERT_EQ(sum->positions.size(), 2u);
    EXPECT_EQ(sum->positions[0].line, 11);
    EXPECT_EQ(sum->positions[1].line, 12);
    EXPECT_LT(sum->positions[0].offset, sum->positions[1].offset);
    ASSERT_NE(sum->positions[0].file, nullptr);
    EXPECT_EQ(text(sum->positions[0].file), "sum.as");
    EXPECT_EQ(sum->positions[1].file, sum->positions[0].file);
}

// Called through its closure again and again, a compiled method gets an invoker, whose code
// the listener hears of too.
TEST_F(JitListenerTest, TheListenerHearsOfEachInvokerWithItsCode) {
    RecordingListener listener;
    jit.setListener(&listener);
    std::string body;
    // Each turn makes a new closure of the same method and leaves 42 on the stack; the two adds
    // after the loop give 42 + 42 + 42 = 126.
    for (int i = 0; i < 3; i++) body += "newfunction @listenedSum\npushnull\npushbyte 30\npushbyte 12\ncall 2\n";
    body += "add\nadd";
    EXPECT_EQ(outcome(kListenedMethods, body, true), "126");
    jit.setListener(nullptr);
    // Without this check the equality below would also hold for 0 and 0.
    ASSERT_GT(jit.stats().invokers, 0u);
    EXPECT_EQ(listener.invokers.size(), size_t(jit.stats().invokers));
    const RecordingListener::Heard* sum = nullptr;
    for (const auto& h : listener.invokers)
        if (h.method == "Function/listenedSum") sum = &h;
    ASSERT_NE(sum, nullptr);
    ASSERT_FALSE(sum->code.empty());
    for (const auto& r : sum->code) EXPECT_LT(r.start, r.end);
    // Its code is not the method's own.
    for (const auto& h : listener.heard)
        if (h.method == "Function/listenedSum")
            for (const auto& own : h.code)
                for (const auto& r : sum->code) EXPECT_TRUE(r.end <= own.start || own.end <= r.start);
}

TEST_F(JitListenerTest, AMethodTheBackEndCannotAssembleRevertsToTheInterpreterAndSaysSo) {
    const char* body = "newfunction @hugeFrame\npushnull\npushbyte 5\ncall 1";
    const std::string reference = outcome(kListenedMethods, body, false);
    EXPECT_EQ(reference, "5");
    // The same run with the policy message asked for and with an empty mask: the result stays the
    // same and only the console text differs.
    for (const char* words : {"execpolicy", ""}) {
        SCOPED_TRACE(words);
        RecordingListener listener;
        jit.setListener(&listener);
        ListenerConsole console;
        const char* bad = nullptr;
        core->config.verbose = *words ? AvmCore::parseVerboseFlags(words, &bad) : 0;
        core->setConsoleStream(&console);
        EXPECT_EQ(outcome(kListenedMethods, body, true), reference);
        core->setConsoleStream(nullptr);
        core->config.verbose = 0;
        jit.setListener(nullptr);
        const size_t at = console.text_.find("execpolicy revert to interp (");
        EXPECT_EQ(at != std::string::npos, *words != 0) << console.text_;
        if (at != std::string::npos) {
            // The length takes in the newline. If there is none, npos + 1 wraps to 0 and 0 - at is
            // a huge count, which substr cuts off at the end of the text.
            const std::string line = console.text_.substr(at, console.text_.find('\n', at) + 1 - at);
            EXPECT_NE(line.find(") compiler error 1 \n"), std::string::npos) << line;
        }
        for (const auto& h : listener.heard) EXPECT_NE(h.method, "Function/hugeFrame");
    }
}

// A verbose-only rule limits the listings to the methods it names, but not the revert
// message, which the mask alone asks for.
TEST_F(JitListenerTest, TheRevertMessageIgnoresAVerboseOnlyRuleThatTheListingsFollow) {
    const char* body = "newfunction @hugeFrame\npushnull\npushbyte 5\ncall 1";
    ListenerConsole console;
    const char* bad = nullptr;
    core->config.verbose = AvmCore::parseVerboseFlags("execpolicy,lir", &bad);
    ASSERT_EQ(bad, nullptr);
    // The rule names a function this body does not call, so hugeFrame is outside it: its LIR must
    // stay out of the console while its revert message still appears.
    core->config.verboseOnly = "Function/listenedSum";
    core->setConsoleStream(&console);
    EXPECT_EQ(outcome(kListenedMethods, body, true), "5");
    core->setConsoleStream(nullptr);
    core->config.verbose = 0;
    core->config.verboseOnly = nullptr;
    EXPECT_NE(console.text_.find("execpolicy revert to interp ("), std::string::npos) << console.text_;
    EXPECT_EQ(console.text_.find("Final LIR Function/hugeFrame"), std::string::npos) << console.text_;
}

}  // namespace
}  // namespace corvex
