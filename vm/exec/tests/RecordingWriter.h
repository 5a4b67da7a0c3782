// A code writer for verifier tests: records, as text, every call the verifier makes on
// the chain with the types it passes, and what the verifier knows of its blocks at the
// end of the pass.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "vm/builtins/String.h"
#include "vm/core/Traits.h"
#include "vm/core/tests/TestErrorClasses.h"
#include "vm/exec/CodeWriter.h"
#include "vm/exec/FrameState.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/MethodSignature.h"
#include "vm/exec/OpcodeInfo.h"
#include "vm/exec/Verifier.h"

namespace corvex::test {

// Records the calls of the pass it is shown, with the types it is given.
class Recorder : public EmptyWriter {
public:
    void write(const FrameState*, const uint8_t* pc, uint32_t op, Traits* t) override {
        log("write", pc, op, t);
    }
    void writeWithOperand(const FrameState*, const uint8_t* pc, uint32_t op, uint32_t a, Traits* t) override {
        log("operand", pc, op, t, " " + std::to_string(a));
    }
    void writeWithTwoOperands(const FrameState*, const uint8_t* pc, uint32_t op, uint32_t a, uint32_t b,
                              Traits* t) override {
        log("two", pc, op, t, " " + std::to_string(a) + " " + std::to_string(b));
    }
    void writeDirectCall(const FrameState*, const uint8_t* pc, uint32_t op, MethodInfo*, int32_t id, uint32_t argc,
                         Traits* t) override {
        log("direct", pc, op, t, " " + std::to_string(id) + " " + std::to_string(argc));
    }
    void writeDropUnder(const FrameState*, const uint8_t* pc, uint32_t count) override {
        calls.push_back("dropunder " + std::to_string(pc - start) + " " + std::to_string(count));
    }
    void writeNullCheck(const FrameState*, uint32_t i) override { calls.push_back("nullcheck " + std::to_string(i)); }
    void writeCoercion(const FrameState*, uint32_t i, Traits* t) override {
        calls.push_back("coerce " + std::to_string(i) + " " + name(t));
    }
    void writePrologue(const FrameState*, const uint8_t* pc, VerifierInfo* v) override {
        start = pc;
        verifier = v;
        calls.push_back("prologue");
    }
    // The verifier lives only as long as its verification: what it knows of the blocks
    // is kept at the end of the pass.
    void writeEpilogue(const FrameState* s) override {
        calls.push_back("epilogue");
        blocks.clear();
        for (const uint8_t* p = start; p < s->pc; p++) {
            if (FrameState* f = verifier->getFrameState(p))
                blocks[int32_t(p - start)] = {std::vector<FrameValue>(f->values, f->values + f->frameSize),
                                              f->scopeDepth, f->stackDepth, f->targetOfBackwardsBranch,
                                              f->targetOfExceptionBranch};
        }
        blockCount = verifier->getBlockCount();
        reachableExceptions = verifier->hasReachableExceptions();
        tryFrom = verifier->getTryFrom() ? int32_t(verifier->getTryFrom() - start) : -1;
        tryTo = verifier->getTryTo() ? int32_t(verifier->getTryTo() - start) : -1;
    }
    void beginBlock(const FrameState* s) override {
        calls.push_back("begin " + std::to_string(s->pc - start));
        blockLocals.push_back(s->scopeBase > 1 ? s->value(1) : FrameValue{});
    }
    void instructionVerified(const FrameState*, const uint8_t* pc, uint32_t op) override {
        calls.push_back("verified " + std::to_string(pc - start) + " " + opcodeInfo[op].name);
    }
    void beforeInstruction(const FrameState* s, const uint8_t* pc) override {
        calls.push_back("before " + std::to_string(pc - start));
        if (s->stackDepth > 0) {
            const FrameValue& v = s->stackValue(s->stackDepth - 1);
            tops[int32_t(pc - start)] = name(v.traits) + (v.notNull ? "!" : "");
        }
    }
    void cleanup() override { calls.push_back("cleanup"); }

    static std::string name(const Traits* t) {
        if (!t) return "*";
        return t->name() ? std::string(StringUTF8Buffer(t->name()).c_str()) : "?";
    }
    void log(const char* what, const uint8_t* pc, uint32_t op, Traits* t, const std::string& extra = "") {
        calls.push_back(std::string(what) + " " + std::to_string(pc - start) + " " + opcodeInfo[op].name + extra +
                        (t ? " " + name(t) : ""));
    }
    // Only the calls of one kind, in order.
    std::vector<std::string> only(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& c : calls)
            if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
        return out;
    }

    struct Block {
        std::vector<FrameValue> values;
        int32_t scopeDepth, stackDepth;
        bool backward, exception;
    };
    std::vector<std::string> calls;
    // The type of the top of the stack before the instruction at each offset; "!" marks
    // a value known not to be null.
    std::map<int32_t, std::string> tops;
    std::vector<FrameValue> blockLocals;
    std::map<int32_t, Block> blocks;
    int32_t blockCount = -1, tryFrom = -1, tryTo = -1;
    bool reachableExceptions = false;
    const uint8_t* start = nullptr;
    VerifierInfo* verifier = nullptr;
};

// Verifies m through chain (an empty one when null): what it raised, if anything.
inline CaughtError runVerifier(AvmCore* core, Toplevel* toplevel, MethodInfo* m, CodeWriter* chain) {
    EmptyWriter empty;
    CodeWriter* c = chain ? chain : &empty;
    return catchScriptError(core, [&] {
        m->resolveSignature(toplevel);
        Verifier v(m, m->getMethodSignature(), toplevel, nullptr);
        v.verify(c);
    });
}

}  // namespace corvex::test
