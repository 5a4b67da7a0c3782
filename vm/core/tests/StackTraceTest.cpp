/*
 * Exercises how call stack entries and method frames are linked, captured into stack traces,
 * printed as text and kept alive by the collector. Entries live on the C++ stack, so their order
 * of declaration is the call order, and a captured trace lists them in reverse. Some tests capture
 * through core->newStackTrace or a throw; others fill a trace by hand to control its depth, files
 * and kinds of frame.
 */
#include "vm/core/StackTrace.h"

#include <cstring>
#include <string>
#include <vector>

#include "gc/GCRoot.h"
#include "gc/tests/GCTestSupport.h"
#include "vm/core/CallStackEntry.h"
#include "vm/core/CodeContext.h"
#include "vm/core/DebugAbcRecord.h"
#include "vm/core/ExceptionFrame.h"
#include "vm/core/MethodFrame.h"
#include "vm/core/TextWriter.h"
#include "vm/core/tests/VMTestCore.h"
#include "vm/exec/CodeBuffer.h"
#include "vm/exec/MethodDebugInfo.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/PoolObject.h"

namespace corvex {
namespace {

// Answers with the compatibility set it was given, so a test can make older content current
// through a method frame.
class FixedCodeContext : public CodeContext {
public:
    explicit FixedCodeContext(BugCompatibility* b) : m_bugs(b) {}
    BugCompatibility* bugCompatibility() const override { return m_bugs; }

private:
    BugCompatibility* m_bugs;
};

class StackTraceTest : public VMTest {
protected:
    // A method of a pool without names: it prints as "MethodInfo-<id>()".
    MethodInfo* method(int32_t id) {
        static const uint8_t kNoBytes[1] = {};
        // Made on the first call and then shared, so the methods a test creates sit in the same
        // pool.
        if (!pool) pool = PoolObject::create(core, CodeBuffer::wrapStatic(gc.get(), kNoBytes, 0), kNoBytes, 0, 0);
        return MethodInfo::create(gc.get(), id, pool, nullptr, 0, nullptr);
    }
    // Not inlined, so that the plain pointer to the method stays in a frame that is gone when the
    // caller collects; a copy in the caller's own frame could keep the method alive.
    __attribute__((noinline)) GCWeakReference* unreachableMethod(int32_t id) {
        return gc->getWeakReference(method(id));
    }
    std::string formatted(StackTrace* t) { return text(t->format(core)); }
    // A trace of script frames of methods 0, 1, 2 ..., each on line 10 + i in file.
    StackTrace* scriptFrames(int32_t depth, String* file) {
        StackTrace* t = StackTrace::create(gc.get(), depth);
        for (int32_t i = 0; i < depth; i++) t->setScriptFrame(i, method(i), 10 + i, nullptr, file);
        return t;
    }

    PoolObject* pool = nullptr;
};

int count(const std::string& s, const std::string& part) {
    int n = 0;
    for (size_t p = s.find(part); p != std::string::npos; p = s.find(part, p + 1)) n++;
    return n;
}

TEST_F(StackTraceTest, MethodFramesLinkAsHeadsOfTheirMethodsCore) {
    CallStackEntry outer(core, str("[verify]"));
    MethodInfo* m = method(4);
    intptr_t offset = 0;
    uintptr_t locals[2] = {};
    const uint8_t kinds[2] = {1, 2};
    MethodEnv* env = reinterpret_cast<MethodEnv*>(uintptr_t(0x1000));
    CallStackEntry entry(core, nullptr);
    // Leftover values that initMethodFrame has to clear: file and line are expected as null and 0
    // below.
    entry.line = 7;
    entry.file = str("stale.as");
    entry.initMethodFrame(env, m, locals, kinds, &offset);
    EXPECT_EQ(core->callStack, &entry);
    EXPECT_EQ(entry.core, core);
    EXPECT_EQ(entry.next, &outer);
    EXPECT_EQ(entry.depth, outer.depth + 1);
    EXPECT_EQ(entry.env, env);
    EXPECT_EQ(entry.method, m);
    EXPECT_EQ(entry.frameValues, locals);
    EXPECT_EQ(entry.localKinds, kinds);
    EXPECT_EQ(entry.offsetCell, &offset);
    EXPECT_EQ(entry.functionId, 0u);
    EXPECT_EQ(entry.name, nullptr);
    EXPECT_EQ(entry.file, nullptr);
    EXPECT_EQ(entry.line, 0);
    EXPECT_TRUE(entry.exitIfLinked());
    EXPECT_EQ(core->callStack, &outer);
}

TEST_F(StackTraceTest, AMethodFrameEnteredAgainCarriesNoNamespaceOfItsLastUse) {
    MethodEnv* env = reinterpret_cast<MethodEnv*>(uintptr_t(0x1000));
    Namespace* ns = core->getPublicNamespace();
    MethodFrame* const head = core->currentMethodFrame;
    MethodFrame frame(MethodFrame::Unset{});
    frame.enterLinked(core->currentMethodFrame, env);
    frame.setDxns(ns);
    EXPECT_EQ(frame.dxns(), ns);
    EXPECT_EQ(frame.env(), env);
    frame.exitLinked(core->currentMethodFrame);
    EXPECT_EQ(core->currentMethodFrame, head);
    // The same record again, its namespace word left as the last use set it.
    frame.enterLinked(core->currentMethodFrame, env);
    EXPECT_EQ(core->currentMethodFrame, &frame);
    EXPECT_EQ(frame.next(), head);
    // Entering has to drop the namespace of the earlier use, while env must still read back
    // unchanged.
    EXPECT_FALSE(frame.carriesDxns());
    EXPECT_EQ(frame.dxns(), nullptr);
    EXPECT_EQ(frame.env(), env);
    frame.exitLinked(core->currentMethodFrame);
    EXPECT_EQ(core->currentMethodFrame, head);
}

TEST_F(StackTraceTest, CaptureCopiesEveryEntryNewestFirst) {
    // No entries and no method frames: current content gets an empty trace of its
    // method frames.
    ASSERT_TRUE(core->currentBugCompatibility()->isSet(BugCompatibility::kMethodFrameTraces));
    // Empty, not null: null is what older content gets when there are no entries, as the last test
    // shows.
    StackTrace* none = core->newStackTrace();
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->depth(), 0);

    String* file = str("Main.as");
    String* pseudo = str("[verify]");
    MethodInfo* outerMethod = method(1);
    MethodInfo* innerMethod = method(2);
    CallStackEntry root(core, pseudo);
    CallStackEntry outer(core, nullptr);
    outer.initMethodFrame(nullptr, outerMethod, nullptr, nullptr, nullptr);
    // Set after initMethodFrame, which resets file and line.
    outer.file = file;
    outer.line = 12;
    CallStackEntry native(core, str("Date"));
    // A function id other than 0 makes the entry a native frame; the trace then stores the id in
    // nameWord instead of the name "Date".
    native.functionId = 0xBEEF;
    native.line = 3;
    CallStackEntry inner(core, nullptr);
    inner.initMethodFrame(nullptr, innerMethod, nullptr, nullptr, nullptr);
    inner.line = 40;

    StackTrace* t = core->newStackTrace();
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->depth(), inner.depth);
    ASSERT_EQ(t->depth(), 4);
    // nameWord depends on the kind of frame: 0 for these script frames, the function id for the
    // native one and the String pointer for the pseudo one. methodWord tells the kinds apart.
    struct Want {
        uintptr_t methodWord;
        int32_t line;
        uintptr_t nameWord;
        String* file;
    } const want[] = {
        {uintptr_t(innerMethod), 40, 0, nullptr},
        {StackTrace::kNativeFrame, 3, 0xBEEF, nullptr},
        {uintptr_t(outerMethod), 12, 0, file},
        {StackTrace::kPseudoFrame, 0, uintptr_t(pseudo), nullptr},
    };
    for (int32_t i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        const StackTrace::Element& e = t->element(i);
        EXPECT_EQ(e.methodWord, want[i].methodWord);
        EXPECT_EQ(e.line, want[i].line);
        EXPECT_EQ(e.nameWord, want[i].nameWord);
        EXPECT_EQ(e.file, want[i].file);
    }
    EXPECT_EQ(formatted(t), "\tat MethodInfo-2()\n\tat MethodInfo-1()[Main.as:12]");
}

// A profiler without a debugger links its pseudo and native frames only: the trace is then of
// the method frames, as with no entries at all, not of frames that name no method.
TEST_F(StackTraceTest, EntriesWithoutScriptFramesLeaveTheTraceToTheMethodFrames) {
    CallStackEntry pseudo(core, str("[enterFrameEvent]"));
    CallStackEntry native(core, str("Date"));
    native.functionId = 0xBEEF;
    StackTrace* t = core->newStackTrace();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->depth(), 0);
}

TEST_F(StackTraceTest, FileNamesTakeTheSeparatorTheyUse) {
    // A semicolon becomes a separator: a backslash if the name has one anywhere, even after a
    // slash, else a slash. None is added where one was just written, so "src/;pkg" gives "src/pkg"
    // and "src;;A.as" gives "src/A.as". Separators already in the name stay as they are.
    struct Case {
        const char* file;
        const char* shown;
    } const cases[] = {
        {"C:\\dev\\game;com\\acme\\util;Tool.as", "C:\\dev\\game\\com\\acme\\util\\Tool.as"},
        {"src;pkg;A.as", "src/pkg/A.as"},
        {"src/;pkg;A.as", "src/pkg/A.as"},
        {"C:\\dev\\;A.as", "C:\\dev\\A.as"},
        {"src;;A.as", "src/A.as"},
        {"C:/mixed\\dir;A.as", "C:/mixed\\dir\\A.as"},
        {"A.as", "A.as"},
        {";A.as", "/A.as"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        StackTrace* t = StackTrace::create(gc.get(), 1);
        t->setScriptFrame(0, method(5), 77, nullptr, str(c.file));
        EXPECT_EQ(formatted(t), std::string("\tat MethodInfo-5()[") + c.shown + ":77]");
    }
}

TEST_F(StackTraceTest, MethodsWithDebuggerDataNameTheirBlock) {
    // Ids 0 to 2 are the indexes of the debug records added below. The first call also creates the
    // pool, which the loop needs.
    MethodInfo* plain = method(0);
    MethodInfo* filed = method(1);
    MethodInfo* unnamed = method(2);
    for (const char* block : {static_cast<const char*>(nullptr), "movie.swf", static_cast<const char*>(nullptr)}) {
        MethodDebugInfo* d = MethodDebugInfo::create(core, 0, 0, 0);
        // The list is empty in the first round, so method 0 gets a record without a file, method 1
        // one with "movie.swf" and method 2 one whose block name is null.
        if (pool->methodDebugInfos.length() > 0) d->setFile(DebugAbcRecord::create(core, block ? str(block) : nullptr, 0));
        pool->methodDebugInfos.add(d);
    }
    StackTrace* t = StackTrace::create(gc.get(), 3);
    t->setScriptFrame(0, plain, 3, nullptr, str("A.as"));
    t->setScriptFrame(1, filed, 4, nullptr, str("B.as"));
    t->setScriptFrame(2, unnamed, 5, nullptr, nullptr);
    EXPECT_EQ(formatted(t), "\tat MethodInfo-0()[A.as:3]\n\tat MethodInfo-1()[B.as:4] <movie.swf>\n\tat MethodInfo-2()");
}

TEST_F(StackTraceTest, FormatShowsTheNewest64ScriptFramesOnce) {
    // Frame 0 is the newest, so of 70 frames the text keeps methods 0 to 63 and drops the six
    // oldest.
    StackTrace* t = scriptFrames(70, nullptr);
    String* first = t->format(core);
    const std::string s = text(first);
    EXPECT_EQ(count(s, "\tat "), 64);
    EXPECT_EQ(s.find("\tat MethodInfo-0()\n\tat MethodInfo-1()\n"), 0u);
    EXPECT_NE(s.find("MethodInfo-63()"), std::string::npos);
    EXPECT_EQ(s.find("MethodInfo-64()"), std::string::npos);
    EXPECT_EQ(s.back(), ')');
    EXPECT_EQ(t->format(core), first) << "the text is made once";
    EXPECT_EQ(t->cachedText(), first);
    // Two format calls have returned this string, yet it has one counted reference: handing it out
    // adds none.
    EXPECT_EQ(first->refCount(), 1u);

    // Pseudo and native frames give no line, but count for the line feeds.
    StackTrace* mixed = StackTrace::create(gc.get(), 4);
    mixed->setScriptFrame(0, nullptr, 0, str("[verify]"), nullptr);
    mixed->setScriptFrame(1, method(8), 5, nullptr, str("B.as"));
    mixed->setNativeFrame(2, 0x44, 9);
    mixed->setScriptFrame(3, method(9), 6, nullptr, nullptr);
    // A line feed goes before a printed frame whose index is not 0. Method 8 at index 1 thus
    // starts with one, and the native frame at index 2 adds none of its own.
    EXPECT_EQ(formatted(mixed), "\n\tat MethodInfo-8()[B.as:5]\n\tat MethodInfo-9()");

    EXPECT_EQ(formatted(StackTrace::create(gc.get(), 0)), "");
}

TEST_F(StackTraceTest, LongTracesKeepEveryMethodAlive) {
    // Three full tracing steps and seven frames more, so the last method is reached only in a
    // fourth call.
    const int32_t depth = 3 * StackTrace::kTraceStep + 7;
    // The root holds the trace and the weak references; nothing else survives.
    void** held = new void*[4];
    GCRoot* root = new GCRoot(gc.get(), held, 4 * sizeof(void*));
    StackTrace* t = scriptFrames(depth, nullptr);
    held[0] = t;
    held[1] = gc->getWeakReference(t->element(0).method());
    held[2] = gc->getWeakReference(t->element(depth - 1).method());
    // The control case: this id is one past the last frame's, and if its method survived too, the
    // two checks before it would prove nothing.
    held[3] = unreachableMethod(depth);
    // The test's own pointers to the pool and the trace go, and clobberStack overwrites leftovers
    // on the stack, so that only the root decides what lives.
    pool = nullptr;
    t = nullptr;
    clobberStack();
    gc->collect(false);
    gc->collect(false);
    EXPECT_NE(static_cast<GCWeakReference*>(held[1])->get(), nullptr);
    EXPECT_NE(static_cast<GCWeakReference*>(held[2])->get(), nullptr);
    EXPECT_EQ(static_cast<GCWeakReference*>(held[3])->get(), nullptr) << "a method no trace holds is collected";
    // The root refers to the array, so it goes first.
    delete root;
    delete[] held;
}

// Traced 250 frames a call, the first ones with the fixed field: a trace of 250 frames is
// done in one call, one of 251 in two.
TEST_F(StackTraceTest, TracingTakesTwoHundredFiftyFramesACall) {
    const struct {
        int32_t depth;
        std::vector<bool> results;
    } cases[] = {
        {0, {false}},
        {1, {false}},
        {StackTrace::kTraceStep, {false}},
        {StackTrace::kTraceStep + 1, {true, false}},
        {600, {true, true, false}},
    };
    for (const auto& c : cases) {
        StackTrace* t = scriptFrames(c.depth, nullptr);
        std::vector<bool> results;
        // The cursor counts the calls from 0, and true asks for another one. Depth 600 takes 250,
        // 250 and 100 frames: true, true, false.
        for (size_t cursor = 0; cursor < c.results.size(); cursor++) results.push_back(t->gcTrace(gc.get(), cursor));
        EXPECT_EQ(results, c.results) << c.depth;
    }
}

TEST_F(StackTraceTest, WriterPrintsMethods) {
    StringBuilder sb(gc.get());
    TextWriter w(core);
    w.setSink(&sb);
    // Each call returns the writer, so the calls chain; a null method is written as "null".
    w.writeMethod(method(3)).writeChar(' ').writeMethod(nullptr);
    EXPECT_STREQ(sb.c_str(), "MethodInfo-3() null");
}

// A thrown string, caught; the stack holds a pseudo frame and a script frame whose
// strings nothing else keeps.
__attribute__((noinline)) void throwFromFrames(AvmCore* core, MethodInfo* m) {
    CallStackEntry pseudo(core, core->newStringLatin1("[newclass]"));
    CallStackEntry frame(core, nullptr);
    frame.initMethodFrame(nullptr, m, nullptr, nullptr, nullptr);
    frame.file = core->newStringLatin1("src;app;Main.as");
    frame.line = 21;
    ExceptionFrame ef;
    ef.beginTry(core);
    // fsetjmp returns 0 at first; the throw jumps back to it with another value, so the throw is
    // skipped and beginCatch runs. Both entries are still in scope then.
    if (fsetjmp(ef.jmpbuf) == 0) core->throwAtom(core->newStringLatin1("thrown")->toAtom());
    ef.beginCatch();
}

TEST_F(StackTraceTest, ThrownValuesKeepTheStackOfTheThrowThroughCollections) {
    MethodInfo* m = method(6);
    throwFromFrames(core, m);
    EXPECT_EQ(core->callStack, nullptr);
    clobberStack();
    // The reap deals with strings whose count is zero and the collections with objects that
    // tracing does not reach, so the trace has to hold its strings against both.
    gc->zct.reap(false);
    gc->collect(false);
    gc->collect(false);
    StackTrace* t = core->exceptionInFlight->stackTrace;
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->depth(), 2);
    EXPECT_EQ(text(reinterpret_cast<String*>(t->element(1).nameWord)), "[newclass]");
    EXPECT_EQ(formatted(t), "\tat MethodInfo-6()[src/app/Main.as:21]");

    // A rethrow keeps the record and its trace.
    Exception* e = core->exceptionInFlight;
    ExceptionFrame ef;
    ef.beginTry(core);
    if (fsetjmp(ef.jmpbuf) == 0) core->throwException(e);
    ef.beginCatch();
    EXPECT_EQ(core->exceptionInFlight->stackTrace, t);
}

TEST_F(StackTraceTest, NoCallStackAndOldContentGiveNoTrace) {
    BugCompatibility* old = core->createBugCompatibility(8);
    ASSERT_FALSE(old->isSet(1u << 19));
    FixedCodeContext cc(old);
    MethodFrame frame;
    // Entering with this context makes its set the current one, which is what newStackTrace goes
    // by. The context is declared before the frame and so outlives it.
    frame.enter(core, &cc);
    EXPECT_EQ(core->currentBugCompatibility(), old);
    Exception* e = Exception::create(core, core->intToAtom(5));
    EXPECT_EQ(e->stackTrace, nullptr);
    EXPECT_EQ(core->newStackTrace(), nullptr);
    frame.exit(core);
}

}  // namespace
}  // namespace corvex
