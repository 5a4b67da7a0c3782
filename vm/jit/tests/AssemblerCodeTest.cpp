#include <gtest/gtest.h>

#include <capstone/capstone.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gc/tests/HeapFixture.h"
#include "vm/jit/x64/Assembler.h"

namespace corvex {
namespace {

using AssemblerCodeTest = HeapFixture;

using IntFn = int (*)(int);

// Code written backwards runs forwards: x -> ((x + 5) * 3) with a loop of decrements.
TEST_F(AssemblerCodeTest, GeneratedFunctionsRun) {
    JitCodeMemory memory;
    StringJitLog log;
    Assembler a(&memory, &log, 0);
    // In execution order: mov eax, edi; add eax, 5; imul eax, eax, 3; ret
    a.ret();
    a.imuli(RAX, RAX, 3);
    a.alu32Imm8(X64Alu::Add, RAX, 5);
    a.alu32(X64Alu::Mov, RAX, RDI);
    auto fn = reinterpret_cast<IntFn>(a.finish());
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(a.errorCode(), 0);
    for (int x : {0, 1, -5, 1000}) EXPECT_EQ(fn(x), (x + 5) * 3) << x;
    EXPECT_EQ(memory.writableChunkCount(), 0u);
}

TEST_F(AssemblerCodeTest, BranchesOfEveryReachLandOnTheirTargets) {
    struct Case {
        const char* name;
        size_t padding;  // bytes of code between the branch and its target
    };
    const Case cases[] = {{"short", 10}, {"near", 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JitCodeMemory memory;
        StringJitLog log;
        Assembler a(&memory, &log, 0);
        // f(x) = x < 0 ? -1 : x * 2, the taken path placed far below the padding.
        a.ret();
        a.movlImm(RAX, -1);
        uint8_t* negative = a.codePointer();
        // Padding never executed: a return above it.
        a.ret();
        while (size_t(negative - a.codePointer()) < c.padding) a.alu32Imm8(X64Alu::Add, RAX, 1);
        a.ret();
        a.alu32(X64Alu::Add, RAX, RAX);
        a.alu32(X64Alu::Mov, RAX, RDI);
        // Negative values branch over the doubling and the padding.
        a.jcc(X64Cond::L, negative);
        a.alu32Imm8(X64Alu::Cmp, RDI, 0);
        auto fn = reinterpret_cast<IntFn>(a.finish());
        ASSERT_NE(fn, nullptr);
        for (int x : {-7, 0, 21}) EXPECT_EQ(fn(x), x < 0 ? -1 : 2 * x) << x;
    }
}

int addSeven(int x) { return x + 7; }

// A call whose target a 32-bit displacement may not reach (all of them under the long-branch
// switch) loads the target into rax, which carries no argument, and calls through it.
TEST_F(AssemblerCodeTest, CallsOutOfReachGoThroughRax) {
    JitCodeMemory memory;
    StringJitLog log;
    Assembler a(&memory, &log, Assembler::kLogVerbose);
    a.setLongBranches(true);
    // In execution order: subq rsp, 8 (the callee's stack stays aligned); call; addq rsp, 8; ret
    a.ret();
    a.alu64Imm8(X64Alu::Add, RSP, 8);
    const uint8_t* afterCall = a.codePointer();
    const auto target = reinterpret_cast<uintptr_t>(&addSeven);
    a.call(reinterpret_cast<uint8_t*>(target));
    const uint8_t* load = a.codePointer();
    a.alu64Imm8(X64Alu::Sub, RSP, 8);
    // The load of the target (a 32-bit move below 4 GB, else the 64-bit one), then FF D0.
    const std::vector<uint8_t> bytes(load, afterCall);
    std::vector<uint8_t> expected =
        target > 0xFFFFFFFFu ? std::vector<uint8_t>{0x48, 0xB8} : std::vector<uint8_t>{0xB8};
    for (size_t i = 0; i < (target > 0xFFFFFFFFu ? 8u : 4u); ++i) expected.push_back(uint8_t(target >> (8 * i)));
    expected.push_back(0xFF);
    expected.push_back(0xD0);
    EXPECT_EQ(bytes, expected);
    EXPECT_NE(log.text().find("call (rax)\n"), std::string::npos) << log.text();
    auto fn = reinterpret_cast<IntFn>(a.finish());
    ASSERT_NE(fn, nullptr);
    for (int x : {0, -7, 1000}) EXPECT_EQ(fn(x), x + 7) << x;
}

TEST_F(AssemblerCodeTest, AFullChunkContinuesInANewOneThroughAJump) {
    JitCodeMemory memory;
    StringJitLog log;
    std::vector<std::string> lines;
    Assembler a(&memory, &log, Assembler::kLogVerbose | Assembler::kLogBytes, 64);
    a.setOutputList(&lines);
    a.ret();
    ASSERT_EQ(a.room(), 63u);  // a 64-byte block
    a.alu64Imm8(X64Alu::Add, RCX, 0);
    const int adds = 16;
    for (int i = 0; i < adds; ++i) a.alu32Imm8(X64Alu::Add, RAX, 1);
    ASSERT_EQ(a.room(), 11u);
    // A 32-bit immediate form needs 12 bytes of room.
    a.movlImm(RAX, 0);
    auto fn = reinterpret_cast<int (*)()>(a.finish());
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(fn(), adds);
    bool sawNewpage = false;
    for (const std::string& l : lines) sawNewpage |= l.rfind("newpage ", 0) == 0;
    EXPECT_TRUE(sawNewpage);
    EXPECT_EQ(memory.writableChunkCount(), 0u);
}

// Each form starts a new chunk only when its own room is missing: a register-memory form asks
// for 8 bytes, a prefixed or two-byte-opcode form for 9 with a one-byte displacement and 12
// with a four-byte one, a store of an immediate for 12 and the immediate's bytes, a jump or a
// call for 8 before its reach is tested, the absolute jump for 16 and a conditional one (a
// short jump of the opposite sense over the absolute jump) for 22.
TEST_F(AssemblerCodeTest, EachFormAsksForItsOwnRoom) {
    struct Case {
        const char* name;
        // top: the end of the chunk, code within reach of the short jumps.
        std::function<void(Assembler&, uint8_t* top)> emit;
        size_t room;
    };
    const std::vector<Case> cases = {
        {"movl load", [](Assembler& a, uint8_t*) { a.movlLoad(RAX, 128, RBX); }, 8},
        {"movq store", [](Assembler& a, uint8_t*) { a.movqStore(-256, RBP, R9); }, 8},
        {"leaq", [](Assembler& a, uint8_t*) { a.leaq(RCX, 4096, RDX); }, 8},
        {"lea rip", [](Assembler& a, uint8_t*) { a.leaRip(RAX, 64); }, 8},
        {"movb store", [](Assembler& a, uint8_t*) { a.movbStore(300, RSI, RAX); }, 8},
        {"movq outgoing argument", [](Assembler& a, uint8_t*) { a.movqStore(8, RSP, RAX); }, 8},
        {"movsd load, disp8", [](Assembler& a, uint8_t*) { a.movsdLoad(XMM9, 16, RBP); }, 9},
        {"movsd load, disp32", [](Assembler& a, uint8_t*) { a.movsdLoad(XMM1, 1024, RBP); }, 12},
        {"movzxb, disp8", [](Assembler& a, uint8_t*) { a.loadExtend(X64Extend::ZeroByte, RAX, 8, RBX); }, 9},
        {"movs store, disp32", [](Assembler& a, uint8_t*) { a.movsStore(512, RBX, RCX); }, 12},
        {"movsd store, disp8", [](Assembler& a, uint8_t*) { a.movsdStore(-8, RBP, XMM0); }, 9},
        {"movss load, disp32", [](Assembler& a, uint8_t*) { a.movssLoad(XMM2, 4096, RAX); }, 12},
        {"movups store, disp8", [](Assembler& a, uint8_t*) { a.movupsStore(16, RCX, XMM3); }, 9},
        {"movsd outgoing argument", [](Assembler& a, uint8_t*) { a.movsdStoreRsp(8, XMM1); }, 9},
        {"movb immediate", [](Assembler& a, uint8_t*) { a.movbStoreImm(8, RBX, 1); }, 13},
        {"movs immediate", [](Assembler& a, uint8_t*) { a.movsStoreImm(8, RBX, 300); }, 14},
        {"movl immediate", [](Assembler& a, uint8_t*) { a.movlStoreImm(8, RBX, 70000); }, 16},
        {"short jmp", [](Assembler& a, uint8_t* top) { a.jmp(top); }, 8},
        {"short jcc", [](Assembler& a, uint8_t* top) { a.jcc(X64Cond::E, top); }, 8},
        {"direct call", [](Assembler& a, uint8_t* top) { a.call(top); }, 8},
        {"absolute jmp", [](Assembler& a, uint8_t*) { a.jmp(nullptr); }, 16},
        {"absolute jcc", [](Assembler& a, uint8_t*) { a.jcc(X64Cond::NE, nullptr); }, 22},
    };
    for (const Case& c : cases) {
        for (size_t left : {c.room, c.room - 1}) {
            SCOPED_TRACE(std::string(c.name) + ", bytes left " + std::to_string(left));
            JitCodeMemory memory;
            StringJitLog log;
            Assembler a(&memory, &log, Assembler::kLogVerbose, 64);
            a.ret();
            uint8_t* top = a.codePointer();
            // Down to exactly `left` bytes with 3- and 2-byte moves.
            if ((a.room() - left) % 2) a.alu32Imm8(X64Alu::Add, RAX, 0);
            while (a.room() > left) a.alu32(X64Alu::Mov, RAX, RAX);
            ASSERT_EQ(a.room(), left);
            c.emit(a, top);
            const bool newChunk = log.text().find("newpage ") != std::string::npos;
            EXPECT_EQ(newChunk, left < c.room);
            a.finish();
        }
    }
}

// A 64-bit constant near the code is made by a lea from the code's address: its room is the
// lea's, so that with 8 bytes left it is written where the code is.
TEST_F(AssemblerCodeTest, AConstantNearTheCodeTakesTheLeasRoom) {
    for (size_t left : {8u, 7u}) {
        SCOPED_TRACE(left);
        JitCodeMemory memory;
        StringJitLog log;
        Assembler a(&memory, &log, Assembler::kLogVerbose, 64);
        a.ret();
        const uint64_t nearby = reinterpret_cast<uint64_t>(a.codePointer()) + 4096;
        if (nearby <= 0xFFFFFFFFu) GTEST_SKIP() << "code memory lies below 4 GB";
        if ((a.room() - left) % 2) a.alu32Imm8(X64Alu::Add, RAX, 0);
        while (a.room() > left) a.alu32(X64Alu::Mov, RAX, RAX);
        a.loadImm64(RCX, nearby, true);
        const std::string text = log.text();
        EXPECT_EQ(text.find("newpage ") != std::string::npos, left < 8) << text;
        EXPECT_NE(text.find("lea rcx, "), std::string::npos) << text;
        a.finish();
    }
}

TEST_F(AssemblerCodeTest, ListingShowsBytesInAFixedColumnAndComesInAddressOrder) {
    JitCodeMemory memory;
    StringJitLog log;
    std::vector<std::string> lines;
    Assembler a(&memory, &log, Assembler::kLogVerbose | Assembler::kLogBytes);
    a.setOutputList(&lines);
    a.ret();
    a.alu64(X64Alu::Add, RAX, RCX);
    a.movqImm64(RDX, 0x1122334455667788u);
    ASSERT_EQ(lines.size(), 3u);
    // Address, two blanks and the bytes fill the first 45 columns, the text follows; a long
    // run of bytes is cut there.
    const size_t bytes = lines[0].find("  ") + 2;
    ASSERT_LT(bytes, Assembler::kBytesColumn);
    EXPECT_EQ(lines[1].substr(bytes, 9), "48 03 c1 ");
    EXPECT_EQ(lines[0].substr(bytes, 8), "48 ba 88");
    EXPECT_EQ(lines[0].substr(Assembler::kBytesColumn), "movq rdx, 0x1122334455667788");
    EXPECT_EQ(lines[1].substr(Assembler::kBytesColumn), "addq rax, rcx");
    EXPECT_EQ(lines[2].substr(Assembler::kBytesColumn), "ret");
    EXPECT_TRUE(log.text().empty());

    // Without the list, lines go to the log at once, last instruction first.
    Assembler b(&memory, &log, Assembler::kLogVerbose);
    b.ret();
    b.push(RBP);
    EXPECT_NE(log.text().find("ret\n"), std::string::npos);
    EXPECT_LT(log.text().find("ret\n"), log.text().find("push rbp\n"));
    a.finish();
    b.finish();
}

TEST_F(AssemblerCodeTest, UnknownTargetsGetThePatchableAbsoluteForm) {
    JitCodeMemory memory;
    StringJitLog log;
    Assembler a(&memory, &log, 0);
    a.ensureCodeChunk();
    uint8_t* end = a.codePointer();
    a.jcc(X64Cond::E, nullptr);
    size_t n = size_t(end - a.codePointer());
    ASSERT_EQ(n, 16u);
    const uint8_t* p = a.codePointer();
    EXPECT_EQ(p[0], 0x75);  // jne over the absolute jump
    EXPECT_EQ(p[1], 14);
    EXPECT_EQ(p[2], 0xFF);
    EXPECT_EQ(p[3], 0x25);
    uint64_t literal;
    std::memcpy(&literal, p + 8, 8);
    EXPECT_EQ(literal, 0u);
    a.finish();
}

// Re-pointing a jump rewrites its displacement or its literal, and nothing else; a 2-byte
// jump or a target out of reach leaves the bytes as they were and records the range error.
TEST_F(AssemblerCodeTest, PatchBranchRepointsTheJumpsItKnows) {
    struct Case {
        const char* name;
        std::vector<uint8_t> jump;
        uint64_t distance;             // of the new target from the jump
        std::vector<uint8_t> patched;  // empty: left unchanged with the range error
    };
    const uint64_t far = 3ull << 30;
    const Case cases[] = {
        {"jne rel32", {0x0F, 0x85, 0, 0, 0, 0}, 0x100, {0x0F, 0x85, 0xFA, 0, 0, 0}},
        {"jmp rel32", {0xE9, 0, 0, 0, 0}, 0x100, {0xE9, 0xFB, 0, 0, 0}},
        {"jmp rel32 backwards", {0xE9, 0, 0, 0, 0}, uint64_t(-0x10), {0xE9, 0xEB, 0xFF, 0xFF, 0xFF}},
        {"jmp [rip]", {0xFF, 0x25, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}, far, {}},
        {"jmp rel32 beyond 2 GB", {0xE9, 1, 2, 3, 4}, far, {}},
        {"jne rel32 beyond 2 GB", {0x0F, 0x85, 1, 2, 3, 4}, far, {}},
        {"jmp rel8", {0xEB, 0x10}, 0x100, {}},
        {"ret", {0xC3}, 0x100, {}},
    };
    JitCodeMemory memory;
    StringJitLog log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Assembler a(&memory, &log, 0);
        uint8_t bytes[16] = {};
        std::memcpy(bytes, c.jump.data(), c.jump.size());
        uint8_t* target = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(bytes) + c.distance);
        a.patchBranch(bytes, target);
        std::vector<uint8_t> expected = c.patched.empty() ? c.jump : c.patched;
        const bool absolute = c.jump[0] == 0xFF;
        if (absolute) {
            // The literal behind the jump becomes the target.
            const uint64_t t = reinterpret_cast<uint64_t>(target);
            std::memcpy(expected.data() + 6, &t, 8);
        }
        EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + expected.size()), expected);
        const bool refused = c.patched.empty() && !absolute;
        EXPECT_EQ(a.errorCode(), refused ? Assembler::kErrorBranchRange : 0);
    }
}

}  // namespace
}  // namespace corvex
