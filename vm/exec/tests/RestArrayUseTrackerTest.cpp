// The rest-array use analysis, driven the way the verifier drives it: each instruction
// is handed to the writer with the stack before it, then reported verified with the
// stack after it. The frame states are the test's own: the tracker only asks the
// verifier's reader for the frame index of the stack top.
#include "vm/exec/RestArrayUseTracker.h"

#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

#include "vm/core/tests/TestDebugger.h"
#include "vm/core/tests/VMTestCore.h"
#include "vm/exec/AbcParser.h"
#include "vm/exec/CodeBuffer.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/MethodSignature.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/OpcodeInfo.h"
#include "vm/exec/PoolObject.h"
#include "vm/exec/tests/AbcWriter.h"

namespace corvex {

class Debugger;

namespace {

using test::AbcWriter;

struct TestFrame {
    int32_t stackBase;
    int32_t depth;
};

int32_t testStackTop(const FrameState* state) {
    const TestFrame* f = reinterpret_cast<const TestFrame*>(state);
    return f->stackBase + f->depth - 1;
}

// Counts what reaches the end of the chain.
class CountingWriter : public EmptyWriter {
public:
    void write(const FrameState*, const uint8_t*, uint32_t, Traits*) override { calls++; }
    void writeWithOperand(const FrameState*, const uint8_t*, uint32_t, uint32_t, Traits*) override { calls++; }
    void writeWithTwoOperands(const FrameState*, const uint8_t*, uint32_t, uint32_t, uint32_t, Traits*) override {
        calls++;
    }
    void writeDirectCall(const FrameState*, const uint8_t*, uint32_t, MethodInfo*, int32_t, uint32_t,
                         Traits*) override {
        calls++;
    }
    void instructionVerified(const FrameState*, const uint8_t*, uint32_t) override { calls++; }
    void beginBlock(const FrameState*) override { calls++; }
    int calls = 0;
};

// Method 0 has one untyped parameter and a rest array in local 2; method 1 uses
// arguments (local 2) with one untyped parameter; method 2 has neither. Each body has
// 4 locals, scope depth 1 and 6 stack slots: the stack starts at frame index 5.
class RestArrayUseTrackerTest : public VMTest {
protected:
    static constexpr int32_t kStackBase = 5;

    void SetUp() override {
        VMTest::SetUp();
        AbcWriter w;
        const uint32_t length = w.addString("length");
        const uint32_t foo = w.addString("foo");
        const uint32_t pub = w.addNamespace(0x16, w.addString(""));
        const uint32_t priv = w.addNamespace(0x05, w.addString(""));
        const uint32_t set = w.addNamespaceSet({pub});
        lengthName = w.qname(pub, length);
        privateLengthName = w.qname(priv, length);
        fooName = w.qname(pub, foo);
        indexName = w.addMultiname(0x1B, {set});           // MultinameL: obj[i]
        attributeIndexName = w.addMultiname(0x1C, {set});  // MultinameLA: obj.@[i]
        attributeLengthName = w.addMultiname(0x0D, {pub, length});
        runtimeQualifiedName = w.addMultiname(0x11, {});   // RTQNameL: obj.ns::[i]
        for (uint8_t flags : {uint8_t(MethodInfo::NEED_REST), uint8_t(MethodInfo::NEED_ARGUMENTS), uint8_t(0)}) {
            AbcWriter::Method m;
            m.params = {0};
            m.flags = flags;
            const uint32_t index = w.addMethod(m);
            AbcWriter::Body body;
            body.method = index;
            body.maxStack = 6;
            body.localCount = 4;
            body.initScopeDepth = 0;
            body.maxScopeDepth = 1;
            w.addBody(body);
        }
        const std::vector<uint8_t> bytes = w.finish();
        CodeBuffer* code = CodeBuffer::copyOf(gc.get(), bytes.data(), bytes.size());
        pool = AbcParser::decodeAbc(core, code, nullptr, nullptr, nullptr, 0);
    }

    // A tracker over method i, ahead of the counting writer.
    RestArrayUseTracker* track(int32_t i) {
        MethodInfo* m = pool->methods.get(uint32_t(i));
        const MethodSignature* ms = m->getMethodSignature();
        trackers.emplace_back(&end, m, ms, testStackTop);
        frame = {kStackBase, 0};
        return &trackers.back();
    }
    const FrameState* state() const { return reinterpret_cast<const FrameState*>(&frame); }
    const uint8_t* keep(std::vector<uint8_t> code) {
        codes.push_back(std::move(code));
        return codes.back().data();
    }

    // One instruction emitted with write (operands read from the code).
    void op(RestArrayUseTracker* t, std::vector<uint8_t> code, int32_t pops, int32_t pushes) {
        const uint8_t* pc = keep(std::move(code));
        t->write(state(), pc, *pc, nullptr);
        finish(t, pc, pops, pushes);
    }
    void finish(RestArrayUseTracker* t, const uint8_t* pc, int32_t pops, int32_t pushes) {
        frame.depth += pushes - pops;
        t->instructionVerified(state(), pc, *pc);
    }
    // getproperty as the verifier handles it: the tracker is asked first.
    bool getproperty(RestArrayUseTracker* t, uint32_t name) {
        Multiname m;
        pool->parseMultiname(m, name);
        const int32_t n = 1 + ((m.flags & Multiname::RTNS) ? 1 : 0) + ((m.flags & Multiname::RTNAME) ? 1 : 0);
        const bool answer = t->isEnabled() && t->qualifies(state(), m, n);
        const uint8_t* pc = keep({OP_getproperty, uint8_t(name)});
        t->writeWithTwoOperands(state(), pc, OP_getproperty, name, uint32_t(n), nullptr);
        finish(t, pc, n, 1);
        return answer;
    }
    void getRest(RestArrayUseTracker* t) { op(t, {OP_getlocal2}, 0, 1); }

public:
    PoolObject* pool = nullptr;
    CountingWriter end;
    std::deque<RestArrayUseTracker> trackers;
    std::deque<std::vector<uint8_t>> codes;
    TestFrame frame = {kStackBase, 0};
    uint32_t lengthName = 0, privateLengthName = 0, fooName = 0, indexName = 0, attributeIndexName = 0,
             attributeLengthName = 0, runtimeQualifiedName = 0;
};

TEST_F(RestArrayUseTrackerTest, WhichMethodsAreAnalysed) {
    EXPECT_TRUE(track(0)->isEnabled()) << "a rest array";
    EXPECT_TRUE(track(1)->isEnabled()) << "arguments, every parameter untyped";
    EXPECT_FALSE(track(2)->isEnabled()) << "no array";

    // A typed parameter: signature parsing would leave ALL_UNTYPED clear.
    MethodInfo* withArguments = pool->methods.get(1);
    withArguments->flags &= ~MethodInfo::ALL_UNTYPED;
    EXPECT_FALSE(track(1)->isEnabled());
    EXPECT_TRUE(track(0)->isEnabled()) << "a rest array does not care about parameter types";

    core->debugger = TestDebugger::create(core);
    EXPECT_FALSE(track(0)->isEnabled()) << "a debugger shows the array";
    core->debugger = nullptr;
}

TEST_F(RestArrayUseTrackerTest, LengthAndIndexedReadsKeepTheAnalysis) {
    // rest.length
    RestArrayUseTracker* t = track(0);
    getRest(t);
    EXPECT_TRUE(getproperty(t, lengthName));
    op(t, {OP_returnvalue}, 1, 0);
    EXPECT_TRUE(t->isEnabled());

    // rest[rest.length - 1], with the long form of getlocal
    t = track(0);
    op(t, {OP_getlocal, 2}, 0, 1);
    getRest(t);
    EXPECT_TRUE(getproperty(t, lengthName));
    op(t, {OP_pushbyte, 1}, 0, 1);
    op(t, {OP_subtract}, 2, 1);
    EXPECT_TRUE(getproperty(t, indexName));
    op(t, {OP_returnvalue}, 1, 0);
    EXPECT_TRUE(t->isEnabled());

    // arguments[0] + arguments.length, across a branch that carries no array
    t = track(1);
    getRest(t);
    op(t, {OP_pushbyte, 0}, 0, 1);
    EXPECT_TRUE(getproperty(t, indexName));
    getRest(t);
    EXPECT_TRUE(getproperty(t, lengthName));
    op(t, {OP_add}, 2, 1);
    op(t, {OP_iftrue, 0, 0, 0}, 1, 0);
    t->beginBlock(state());
    op(t, {OP_returnvoid}, 0, 0);
    EXPECT_TRUE(t->isEnabled());

    // Reads of other values are no business of the tracker.
    t = track(0);
    op(t, {OP_getlocal1}, 0, 1);
    EXPECT_FALSE(getproperty(t, fooName));
    op(t, {OP_returnvalue}, 1, 0);
    EXPECT_TRUE(t->isEnabled());
}

// Each sequence uses the array some other way, or touches its local.
TEST_F(RestArrayUseTrackerTest, OtherUsesEndTheAnalysis) {
    struct Step {
        std::vector<uint8_t> code;
        int32_t pops, pushes;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    } const cases[] = {
        {"stored in another local", {{{OP_getlocal2}, 0, 1}, {{OP_setlocal, 3}, 1, 0}}},
        {"stored with setlocal3", {{{OP_getlocal2}, 0, 1}, {{OP_setlocal3}, 1, 0}}},
        {"duplicated", {{{OP_getlocal2}, 0, 1}, {{OP_dup}, 1, 2}}},
        {"passed to a call", {{{OP_getlocal0}, 0, 1}, {{OP_getlocal2}, 0, 1}, {{OP_callproperty, 1, 1}, 2, 1}}},
        {"receiver of a call", {{{OP_getlocal2}, 0, 1}, {{OP_callpropvoid, 1, 0}, 1, 0}}},
        {"an element of a new array", {{{OP_getlocal2}, 0, 1}, {{OP_newarray, 1}, 1, 1}}},
        {"returned", {{{OP_getlocal2}, 0, 1}, {{OP_returnvalue}, 1, 0}}},
        {"thrown", {{{OP_getlocal2}, 0, 1}, {{OP_throw}, 1, 0}}},
        {"tested", {{{OP_getlocal2}, 0, 1}, {{OP_iftrue, 0, 0, 0}, 1, 0}}},
        {"compared", {{{OP_getlocal2}, 0, 1}, {{OP_pushnull}, 0, 1}, {{OP_ifstricteq, 0, 0, 0}, 2, 0}}},
        {"converted", {{{OP_getlocal2}, 0, 1}, {{OP_coerce_a}, 1, 1}}},
        {"left on the stack at a jump", {{{OP_getlocal2}, 0, 1}, {{OP_jump, 0, 0, 0}, 0, 0}}},
        {"left on the stack at a return", {{{OP_getlocal2}, 0, 1}, {{OP_returnvoid}, 0, 0}}},
        {"popped", {{{OP_getlocal2}, 0, 1}, {{OP_pop}, 1, 0}}},
        {"rest local overwritten", {{{OP_pushnull}, 0, 1}, {{OP_setlocal2}, 1, 0}}},
        {"rest local overwritten, long form", {{{OP_pushnull}, 0, 1}, {{OP_setlocal, 2}, 1, 0}}},
        {"rest local killed", {{{OP_kill, 2}, 0, 0}}},
        {"rest local incremented", {{{OP_inclocal, 2}, 0, 0}}},
        {"rest local incremented as int", {{{OP_declocal_i, 2}, 0, 0}}},
        {"rest local as hasnext2 object", {{{OP_hasnext2, 2, 3}, 0, 1}}},
        {"rest local as hasnext2 index", {{{OP_hasnext2, 3, 2}, 0, 1}}},
    };
    for (const Case& c : cases) {
        RestArrayUseTracker* t = track(0);
        for (const Step& s : c.steps) op(t, s.code, s.pops, s.pushes);
        EXPECT_FALSE(t->isEnabled()) << c.what;
    }
    // Another local is fine to write.
    RestArrayUseTracker* t = track(0);
    op(t, {OP_pushnull}, 0, 1);
    op(t, {OP_setlocal, 3}, 1, 0);
    op(t, {OP_kill, 3}, 0, 0);
    op(t, {OP_returnvoid}, 0, 0);
    EXPECT_TRUE(t->isEnabled());
}

TEST_F(RestArrayUseTrackerTest, PropertyReadsThatDoNotQualify) {
    const struct {
        const char* what;
        uint32_t RestArrayUseTrackerTest::*name;
    } reads[] = {
        {"a public name other than length", &RestArrayUseTrackerTest::fooName},
        {"length in a private namespace", &RestArrayUseTrackerTest::privateLengthName},
        {"the attribute @length", &RestArrayUseTrackerTest::attributeLengthName},
    };
    for (const auto& r : reads) {
        RestArrayUseTracker* t = track(0);
        getRest(t);
        EXPECT_FALSE(getproperty(t, this->*r.name)) << r.what;
        EXPECT_FALSE(t->isEnabled()) << r.what;
    }
    const struct {
        const char* what;
        uint32_t RestArrayUseTrackerTest::*name;
        int32_t pushes;
    } indexed[] = {
        {"an indexed attribute read", &RestArrayUseTrackerTest::attributeIndexName, 1},
        {"a run-time namespace", &RestArrayUseTrackerTest::runtimeQualifiedName, 2},
    };
    for (const auto& r : indexed) {
        RestArrayUseTracker* t = track(0);
        getRest(t);
        for (int32_t i = 0; i < r.pushes; i++) op(t, {OP_pushnull}, 0, 1);
        EXPECT_FALSE(getproperty(t, this->*r.name)) << r.what;
        EXPECT_FALSE(t->isEnabled()) << r.what;
    }
    // The array as the index of another read: obj[rest]
    RestArrayUseTracker* t = track(0);
    op(t, {OP_getlocal1}, 0, 1);
    getRest(t);
    EXPECT_FALSE(getproperty(t, indexName));
    EXPECT_FALSE(t->isEnabled());
}

// A slot that held the array and was vacated must not pass the mark on to the next
// value pushed there, and the array must not flow into a block another path enters.
TEST_F(RestArrayUseTrackerTest, MarksDoNotOutliveTheArrayInTheirSlot) {
    // getlocal rest; pop; getlocal 1; getproperty length: local 1's length is no count
    // of the arguments.
    RestArrayUseTracker* t = track(0);
    getRest(t);
    op(t, {OP_pop}, 1, 0);
    op(t, {OP_getlocal1}, 0, 1);
    EXPECT_FALSE(getproperty(t, lengthName));
    EXPECT_FALSE(t->isEnabled());

    // (c ? other : rest).length: the rest path falls into the block that the other
    // path jumps to, so the read there sees either value.
    t = track(0);
    op(t, {OP_getlocal1}, 0, 1);
    op(t, {OP_iftrue, 0, 0, 0}, 1, 0);
    op(t, {OP_getlocal1}, 0, 1);
    op(t, {OP_jump, 0, 0, 0}, 0, 0);
    frame.depth = 0;
    t->beginBlock(state());
    getRest(t);
    frame.depth = 1;
    t->beginBlock(state());
    EXPECT_FALSE(t->isEnabled());
    EXPECT_FALSE(getproperty(t, lengthName));
}

// Instructions the verifier rewrote carry their own operands; the tracker counts the
// values they read from those.
TEST_F(RestArrayUseTrackerTest, RewrittenInstructions) {
    // callproperty bound to callmethod: receiver and one argument.
    RestArrayUseTracker* t = track(0);
    op(t, {OP_getlocal0}, 0, 1);
    getRest(t);
    const uint8_t* pc = keep({OP_callproperty, uint8_t(fooName), 1});
    t->writeDirectCall(state(), pc, OP_callmethod, nullptr, 7, 1, nullptr);
    EXPECT_FALSE(t->isEnabled());

    // The same call with the array below the receiver's operands is untouched.
    t = track(0);
    getRest(t);
    op(t, {OP_getlocal0}, 0, 1);
    op(t, {OP_getlocal1}, 0, 1);
    pc = keep({OP_callproperty, uint8_t(fooName), 1});
    t->writeDirectCall(state(), pc, OP_callmethod, nullptr, 7, 1, nullptr);
    finish(t, pc, 2, 1);
    EXPECT_TRUE(t->isEnabled());

    // newobject reads two values per property.
    t = track(0);
    getRest(t);
    op(t, {OP_pushnull}, 0, 1);
    op(t, {OP_pushnull}, 0, 1);
    op(t, {OP_pushnull}, 0, 1);
    op(t, {OP_newobject, 1}, 2, 1);
    EXPECT_TRUE(t->isEnabled()) << "the array lies below the two values read";
    op(t, {OP_newobject, 2}, 4, 1);
    EXPECT_FALSE(t->isEnabled());
}

TEST_F(RestArrayUseTrackerTest, ForwardsEverythingAndStartsTheEmitPassClean) {
    RestArrayUseTracker* t = track(0);
    getRest(t);
    EXPECT_TRUE(getproperty(t, lengthName));
    t->beginBlock(state());
    EXPECT_EQ(end.calls, 5) << "two writes, two verified, one block";

    // A mark left at the end of the first pass does not reach the second.
    getRest(t);
    CountingWriter emit;
    frame = {kStackBase, 0};
    t->startPass(&emit);
    EXPECT_TRUE(t->isEnabled());
    op(t, {OP_returnvoid}, 0, 0);
    EXPECT_TRUE(t->isEnabled());
    EXPECT_EQ(emit.calls, 2);
    EXPECT_EQ(end.calls, 7);

    // Disabled, it only forwards.
    RestArrayUseTracker* off = track(2);
    op(off, {OP_getlocal2}, 0, 1);
    op(off, {OP_dup}, 1, 2);
    EXPECT_EQ(end.calls, 11);
    EXPECT_FALSE(off->qualifies(state(), Multiname(), 1));
}

}  // namespace
}  // namespace corvex
