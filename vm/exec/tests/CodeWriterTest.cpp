/*
 * Checks that a CodeWriter hands on, unchanged, the operations its subclass leaves alone. A driver
 * function makes one fixed series of calls on whatever writer it is given, and a recording writer
 * at the end of a chain turns them into lines of text. The first test sends the series straight
 * into one recorder and through a middle writer into another, then compares the two lists. The
 * second test sends it through a plain CodeWriter into an EmptyWriter, where reaching the end is
 * the whole check.
 */
#include "vm/exec/CodeWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvex {
namespace {

// Records every call with its arguments, as the last writer of a chain.
class Recorder : public EmptyWriter {
public:
    void write(const FrameState* s, const uint8_t* pc, uint32_t op, Traits* t) override {
        log("write", s, pc, op, 0, 0, t);
    }
    void writeWithOperand(const FrameState* s, const uint8_t* pc, uint32_t op, uint32_t a, Traits* t) override {
        log("operand", s, pc, op, a, 0, t);
    }
    void writeWithTwoOperands(const FrameState* s, const uint8_t* pc, uint32_t op, uint32_t a, uint32_t b,
                              Traits* t) override {
        log("two", s, pc, op, a, b, t);
    }
    void writeDirectCall(const FrameState* s, const uint8_t* pc, uint32_t op, MethodInfo* m, int32_t id,
                         uint32_t argc, Traits* t) override {
        // The callee has no place in the line of text, so it is kept in a field and the test has
        // to compare it separately.
        log("call", s, pc, op, uint32_t(id), argc, t);
        callee = m;
    }
    void writeDropUnder(const FrameState* s, const uint8_t* pc, uint32_t n) override { log("drop", s, pc, 0, n, 0, nullptr); }
    void writeNullCheck(const FrameState* s, uint32_t i) override { log("null", s, nullptr, 0, i, 0, nullptr); }
    void writeCoercion(const FrameState* s, uint32_t i, Traits* t) override { log("coerce", s, nullptr, 0, i, 0, t); }
    void writeExtra1() override { calls.push_back("extra1"); }
    void writeExtra2() override { calls.push_back("extra2"); }
    void writePrologue(const FrameState* s, const uint8_t* pc, VerifierInfo* v) override {
        log("prologue", s, pc, 0, 0, 0, nullptr);
        verifier = v;
    }
    void writeEpilogue(const FrameState* s) override { log("epilogue", s, nullptr, 0, 0, 0, nullptr); }
    void beginBlock(const FrameState* s) override { log("block", s, nullptr, 0, 0, 0, nullptr); }
    void instructionVerified(const FrameState* s, const uint8_t* pc, uint32_t op) override {
        log("verified", s, pc, op, 0, 0, nullptr);
    }
    void beforeInstruction(const FrameState* s, const uint8_t* pc) override { log("before", s, pc, 0, 0, 0, nullptr); }
    void cleanup() override { calls.push_back("cleanup"); }

    // Pointers are written as plain numbers and not followed, which is what lets the driver pass
    // made-up addresses. The driver's write call gives "write 256 512 29 0 0 768": 0x100, 0x200,
    // opcode 0x1d, two unused operands and 0x300.
    void log(const char* what, const FrameState* s, const uint8_t* pc, uint32_t op, uint32_t a, uint32_t b,
             const Traits* t) {
        calls.push_back(std::string(what) + " " + std::to_string(reinterpret_cast<uintptr_t>(s)) + " " +
                        std::to_string(reinterpret_cast<uintptr_t>(pc)) + " " + std::to_string(op) + " " +
                        std::to_string(a) + " " + std::to_string(b) + " " +
                        std::to_string(reinterpret_cast<uintptr_t>(t)));
    }
    std::vector<std::string> calls;
    MethodInfo* callee = nullptr;
    VerifierInfo* verifier = nullptr;
};

// Handles write itself and forwards everything else.
class WriteCounter : public CodeWriter {
public:
    using CodeWriter::CodeWriter;
    // Does not call the base method, so write stops here and the next writer in the chain does not
    // see it.
    void write(const FrameState*, const uint8_t*, uint32_t, Traits*) override { writes++; }
    int writes = 0;
};

void driveEveryOperation(CodeWriter& w) {
    // The addresses are invented and differ from each other, so a mixed-up argument shows in the
    // log. A writer driven by this function must not dereference them.
    auto* s = reinterpret_cast<const FrameState*>(uintptr_t(0x100));
    auto* pc = reinterpret_cast<const uint8_t*>(uintptr_t(0x200));
    auto* t = reinterpret_cast<Traits*>(uintptr_t(0x300));
    auto* m = reinterpret_cast<MethodInfo*>(uintptr_t(0x400));
    auto* v = reinterpret_cast<VerifierInfo*>(uintptr_t(0x500));
    w.writePrologue(s, pc, v);
    w.beginBlock(s);
    w.beforeInstruction(s, pc);
    w.writeNullCheck(s, 3);
    w.writeCoercion(s, 4, t);
    w.write(s, pc, 0x1d, t);
    w.writeWithOperand(s, pc, 0x62, 7, t);
    // The two operands differ (8 and 2, and 5 and 1 in the call below), so passing them in the
    // wrong order would change the recorded line.
    w.writeWithTwoOperands(s, pc, 0x46, 8, 2, t);
    w.writeDirectCall(s, pc, 0x43, m, 5, 1, t);
    w.writeDropUnder(s, pc, 2);
    w.instructionVerified(s, pc, 0x1d);
    w.writeExtra1();
    w.writeExtra2();
    w.writeEpilogue(s);
    w.cleanup();
}

TEST(CodeWriter, ForwardsWhatItDoesNotHandleUnchanged) {
    Recorder direct;
    driveEveryOperation(direct);

    Recorder tail;
    WriteCounter middle(&tail);
    driveEveryOperation(middle);

    EXPECT_EQ(middle.writes, 1);
    std::vector<std::string> expected;
    // Of the 15 recorded calls the one that starts with "write " is left out, since the middle
    // writer kept it; the other 14 must arrive in the same order with the same arguments.
    for (const std::string& c : direct.calls)
        if (c.rfind("write ", 0) != 0) expected.push_back(c);
    EXPECT_EQ(tail.calls, expected);
    EXPECT_EQ(tail.callee, reinterpret_cast<MethodInfo*>(uintptr_t(0x400)));
    EXPECT_EQ(tail.verifier, reinterpret_cast<VerifierInfo*>(uintptr_t(0x500)));
}

TEST(CodeWriter, EmptyWriterEndsTheChain) {
    EmptyWriter empty;
    CodeWriter head(&empty);
    // There is nothing to compare here: the test fails if the run crashes.
    driveEveryOperation(head);  // reaches the empty writer and stops there
    SUCCEED();
}

}  // namespace
}  // namespace corvex
