/*
 * Pins the bytes and text of the x64 assembler by emitting one instruction form at a time and
 * comparing three views of it: the raw bytes, the assembler's own listing, and what Capstone reads
 * in those bytes. Most tests are tables of callbacks that check() passes to emitOne(), which gives
 * each a new assembler; the later tests loop by themselves where a target address exists only at
 * run time. The assembler writes towards lower addresses, so the code pointer read before an
 * emission is the end of the instruction and the one read after it is the start. The emitted code
 * is only read here, not run.
 */
#include <gtest/gtest.h>

#include <capstone/capstone.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "gc/tests/HeapFixture.h"
#include "vm/jit/x64/Assembler.h"

namespace corvex {
namespace {

using AssemblerEmitterTest = HeapFixture;

// What an independent disassembler reads in the bytes, as "mnemonic operands; ...".
std::string disassemble(const uint8_t* code, size_t n) {
    csh handle;
    // A failed open returns a text that equals no expected decoding, so the comparison fails
    // instead of passing without a disassembler.
    if (cs_open(CS_ARCH_X86, CS_MODE_64, &handle) != CS_ERR_OK) return "<no disassembler>";
    cs_insn* insn = nullptr;
    // The bytes are decoded as if they lay at 0x1000, not at their real address, so relative
    // targets read the same in each run: a five-byte call with offset 0 gives "call 0x1005". The
    // count of 0 asks for as many instructions as can be decoded.
    size_t count = cs_disasm(handle, code, n, 0x1000, 0, &insn);
    std::string text;
    size_t decoded = 0;
    for (size_t i = 0; i < count; ++i) {
        if (!text.empty()) text += "; ";
        text += insn[i].mnemonic;
        // An instruction without operands, such as ret, has an empty operand string and must not
        // get a trailing space.
        if (insn[i].op_str[0]) text += std::string(" ") + insn[i].op_str;
        decoded += insn[i].size;
    }
    // Capstone stops at the first bytes it cannot decode and still returns what came before.
    // Comparing the summed sizes with n keeps a good instruction followed by stray bytes from
    // passing as a full decoding.
    if (decoded != n) text += " <undecoded bytes>";
    cs_free(insn, count);
    cs_close(&handle);
    return text;
}

// Writes two upper-case digits for each byte with one space between bytes and none at the ends, so
// 0x03, 0xC1 becomes "03 C1". The tables must spell their expected bytes the same way. With n of 0
// the result is empty.
std::string hex(const uint8_t* p, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        // Room for the space, two digits and the terminating null.
        char b[4];
        std::snprintf(b, sizeof b, "%s%02X", i ? " " : "", p[i]);
        s += b;
    }
    return s;
}

// The three views of one emission, held as strings so that they outlive the assembler, log and
// code memory they were taken from.
struct Emitted {
    std::string bytes;
    std::string listing;  // the verbose text, without the address
    std::string decoded;
};

// Runs emit against an assembler of its own, so no case sees bytes or log lines left by another.
// The callback must log exactly one line: the listing is cut from the whole log, and further lines
// would stay in it with their addresses.
Emitted emitOne(const std::function<void(Assembler&)>& emit) {
    JitCodeMemory memory;
    StringJitLog log;
    Assembler a(&memory, &log, Assembler::kLogVerbose);
    // The chunk is requested before the code pointer is read, so that end lies in the memory the
    // instruction is written to.
    a.ensureCodeChunk();
    uint8_t* end = a.codePointer();
    emit(a);
    // The code pointer has moved down by the length of the instruction. For "03 C1" it is now end
    // - 2, so n is 2 and the bytes start at the new pointer.
    size_t n = size_t(end - a.codePointer());
    Emitted e{hex(a.codePointer(), n), "", disassemble(a.codePointer(), n)};
    std::string text = log.text();
    // A log line is an address, two spaces, the text and a newline. The first pair of spaces ends
    // the address; a later pair, as in "pshufd  xmm0", belongs to the text and is kept. If cut is
    // 10 in a line of 23 characters, the 10 characters from position 12 remain and the newline at
    // 22 is dropped.
    size_t cut = text.find("  ");
    e.listing = text.substr(cut + 2, text.size() - cut - 3);
    a.finish();
    return e;
}

// One table row: an emission and the exact text expected in each view. The listing and the
// decoding are separate columns because the two spell things differently, such as "setbe r10l"
// against "setbe r10b".
struct Case {
    std::function<void(Assembler&)> emit;
    const char* bytes;
    const char* listing;
    const char* decoded;
};

// Uses EXPECT, not ASSERT, so a wrong row does not hide the rows after it, and the trace names the
// row by its listing. The expected texts are char pointers, but the other side is a std::string,
// so contents are compared.
void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        Emitted e = emitOne(c.emit);
        SCOPED_TRACE(c.listing);
        EXPECT_EQ(e.bytes, c.bytes);
        EXPECT_EQ(e.listing, c.listing);
        EXPECT_EQ(e.decoded, c.decoded);
    }
}

// In the alu, imul, cmov and movsxd forms the destination stands in the reg field of the ModRM
// byte and the source in r/m: in "03 C1", C1 is 11 000 001, eax and ecx. Registers 8 to 15 get
// their fourth bit from the REX prefix. So "cmpq r15, r9" needs 48 for the 64-bit width, plus 4
// for reg, plus 1 for r/m, which gives 4D.
TEST_F(AssemblerEmitterTest, RegisterForms) {
    // Byte register codes 4 to 7 mean ah, ch, dh and bh without a REX prefix, but spl, bpl, sil
    // and dil with one. So "sete sil" carries a bare 40, while setnpHigh and andbLowHigh must have
    // no REX to reach ah or dh. The cmovNot forms take the condition under which nothing is moved:
    // E encodes cmovne (45), which the listing calls "cmovlne", with the width letter before the
    // negated condition.
    check({
        {[](Assembler& a) { a.alu32(X64Alu::Add, RAX, RCX); }, "03 C1", "addl eax, ecx", "add eax, ecx"},
        {[](Assembler& a) { a.alu32(X64Alu::Add, R8, RCX); }, "44 03 C1", "addl r8d, ecx", "add r8d, ecx"},
        {[](Assembler& a) { a.alu64(X64Alu::Add, RAX, RCX); }, "48 03 C1", "addq rax, rcx", "add rax, rcx"},
        {[](Assembler& a) { a.alu64(X64Alu::Cmp, R15, R9); }, "4D 3B F9", "cmpq r15, r9", "cmp r15, r9"},
        {[](Assembler& a) { a.alu32(X64Alu::Sbb, RDX, RBX); }, "1B D3", "sbbl edx, ebx", "sbb edx, ebx"},
        {[](Assembler& a) { a.alu64(X64Alu::Mov, RDI, R12); }, "49 8B FC", "movq rdi, r12", "mov rdi, r12"},
        {[](Assembler& a) { a.setcc(X64Cond::E, RSI); }, "40 0F 94 C6", "sete sil", "sete sil"},
        {[](Assembler& a) { a.setcc(X64Cond::E, RAX); }, "0F 94 C0", "sete al", "sete al"},
        {[](Assembler& a) { a.setcc(X64Cond::BE, R10); }, "41 0F 96 C2", "setbe r10l", "setbe r10b"},
        {[](Assembler& a) { a.setcc(X64Cond::NP, RDI); }, "40 0F 9B C7", "setnp dil", "setnp dil"},
        {[](Assembler& a) { a.setnpHigh(RAX); }, "0F 9B C4", "setnp ah", "setnp ah"},
        {[](Assembler& a) { a.setnpHigh(RBX); }, "0F 9B C7", "setnp bh", "setnp bh"},
        {[](Assembler& a) { a.andbLowHigh(RAX); }, "22 C4", "andb al, ah", "and al, ah"},
        {[](Assembler& a) { a.andbLowHigh(RDX); }, "22 D6", "andb dl, dh", "and dl, dh"},
        {[](Assembler& a) { a.push(RBP); }, "55", "push rbp", "push rbp"},
        {[](Assembler& a) { a.push(R12); }, "41 54", "push r12", "push r12"},
        {[](Assembler& a) { a.pop(R15); }, "41 5F", "pop r15", "pop r15"},
        {[](Assembler& a) { a.notl(R9); }, "41 F7 D1", "notl r9d", "not r9d"},
        {[](Assembler& a) { a.negl(RBX); }, "F7 DB", "negl ebx", "neg ebx"},
        {[](Assembler& a) { a.idivl(RCX); }, "F7 F9", "idivl edx:eax, ecx", "idiv ecx"},
        {[](Assembler& a) { a.shiftByCl(X64Shift::Sar, false, RDX); }, "D3 FA", "sarl edx, ecx", "sar edx, cl"},
        {[](Assembler& a) { a.shiftByCl(X64Shift::Shl, true, R11); }, "49 D3 E3", "shlq r11, ecx", "shl r11, cl"},
        {[](Assembler& a) { a.shiftByImm(X64Shift::Shr, false, R8, 3); }, "41 C1 E8 03", "shrl r8d, 3", "shr r8d, 3"},
        {[](Assembler& a) { a.shiftByImm(X64Shift::Sar, true, RAX, 63); }, "48 C1 F8 3F", "sarq rax, 63",
         "sar rax, 0x3f"},
        {[](Assembler& a) { a.imull(RAX, R13); }, "41 0F AF C5", "imull eax, r13d", "imul eax, r13d"},
        {[](Assembler& a) { a.cmovNot32(X64Cond::E, RAX, RCX); }, "0F 45 C1", "cmovlne eax, ecx", "cmovne eax, ecx"},
        {[](Assembler& a) { a.cmovNot64(X64Cond::L, R8, RDX); }, "4C 0F 4D C2", "cmovqnl r8, rdx", "cmovge r8, rdx"},
        {[](Assembler& a) { a.cmovNot32(X64Cond::AE, RBX, RBX); }, "0F 42 DB", "cmovlnae ebx, ebx", "cmovb ebx, ebx"},
        {[](Assembler& a) { a.movsxd(RAX, R9); }, "49 63 C1", "movsxd rax, r9d", "movsxd rax, r9d"},
        {[](Assembler& a) { a.movzx8(RAX, RDI); }, "40 0F B6 C7", "movzx rax, dil", "movzx eax, dil"},
    });
}

// The mandatory prefix selects the operand type in the arithmetic forms: F2 for scalar double, F3
// for scalar float, none for packed float. A REX byte must follow it and stand directly before the
// 0F opcode, or the processor ignores it; hence F2 44 0F 5E C8 for "divsd xmm9, xmm0". In
// conversions from an integer, the W bit of REX tells a 64-bit source (cvtsq2sd, 49) from a 32-bit
// one (cvtsi2sd, no REX).
TEST_F(AssemblerEmitterTest, SseForms) {
    // movqFromXmm keeps the xmm register in the reg field although it is the source: D0 is 11 010
    // 000, xmm2 to rax. The cmpps predicate is a trailing byte that both texts fold into the
    // mnemonic: 0 is eq, 1 is lt, 2 is le, and cmpneqps writes 4. The listing prints the pshufd
    // control byte in hex without a 0x, and names the full register in "movd xmm1, rdx" where the
    // disassembler says edx.
    check({
        {[](Assembler& a) { a.sseDouble(X64Sse::Add, XMM1, XMM2); }, "F2 0F 58 CA", "addsd xmm1, xmm2",
         "addsd xmm1, xmm2"},
        {[](Assembler& a) { a.sseDouble(X64Sse::Div, XMM9, XMM0); }, "F2 44 0F 5E C8", "divsd xmm9, xmm0",
         "divsd xmm9, xmm0"},
        {[](Assembler& a) { a.sseFloat(X64Sse::Mul, XMM3, XMM15); }, "F3 41 0F 59 DF", "mulss xmm3, xmm15",
         "mulss xmm3, xmm15"},
        {[](Assembler& a) { a.ssePacked(X64Sse::Sub, XMM4, XMM5); }, "0F 5C E5", "subps xmm4, xmm5", "subps xmm4, xmm5"},
        {[](Assembler& a) { a.movaps(XMM0, XMM8); }, "41 0F 28 C0", "movaps xmm0, xmm8", "movaps xmm0, xmm8"},
        {[](Assembler& a) { a.unpcklps(XMM2, XMM3); }, "0F 14 D3", "unpcklps xmm2, xmm3", "unpcklps xmm2, xmm3"},
        {[](Assembler& a) { a.xorps(XMM7); }, "0F 57 FF", "xorps xmm7, xmm7", "xorps xmm7, xmm7"},
        {[](Assembler& a) { a.cvtsi2sd(XMM0, RCX); }, "F2 0F 2A C1", "cvtsi2sd xmm0, ecx", "cvtsi2sd xmm0, ecx"},
        {[](Assembler& a) { a.cvtsq2sd(XMM1, R10); }, "F2 49 0F 2A CA", "cvtsq2sd xmm1, r10", "cvtsi2sd xmm1, r10"},
        {[](Assembler& a) { a.cvtsq2ss(XMM12, RAX); }, "F3 4C 0F 2A E0", "cvtsq2ss xmm12, rax",
         "cvtsi2ss xmm12, rax"},
        {[](Assembler& a) { a.cvtsi2ss(XMM2, RBX); }, "F3 0F 2A D3", "cvtsi2ss xmm2, ebx", "cvtsi2ss xmm2, ebx"},
        {[](Assembler& a) { a.cvtss2sd(XMM1, XMM1); }, "F3 0F 5A C9", "cvtss2sd xmm1, xmm1", "cvtss2sd xmm1, xmm1"},
        {[](Assembler& a) { a.cvtsd2ss(XMM1, XMM10); }, "F2 41 0F 5A CA", "cvtsd2ss xmm1, xmm10",
         "cvtsd2ss xmm1, xmm10"},
        {[](Assembler& a) { a.cvttsd2si(RAX, XMM3); }, "F2 0F 2C C3", "cvttsd2si eax, xmm3", "cvttsd2si eax, xmm3"},
        {[](Assembler& a) { a.cvttss2si(R14, XMM0); }, "F3 44 0F 2C F0", "cvttss2si r14d, xmm0",
         "cvttss2si r14d, xmm0"},
        {[](Assembler& a) { a.ucomisd(XMM0, XMM1); }, "66 0F 2E C1", "ucomisd xmm0, xmm1", "ucomisd xmm0, xmm1"},
        {[](Assembler& a) { a.ucomiss(XMM8, XMM1); }, "44 0F 2E C1", "ucomiss xmm8, xmm1", "ucomiss xmm8, xmm1"},
        {[](Assembler& a) { a.movqFromXmm(RAX, XMM2); }, "66 48 0F 7E D0", "movq rax, xmm2", "movq rax, xmm2"},
        {[](Assembler& a) { a.movqToXmm(XMM9, R12); }, "66 4D 0F 6E CC", "movq xmm9, r12", "movq xmm9, r12"},
        {[](Assembler& a) { a.movdToXmm(XMM1, RDX); }, "66 0F 6E CA", "movd xmm1, rdx", "movd xmm1, edx"},
        {[](Assembler& a) { a.pmovmskb(RCX, XMM4); }, "66 0F D7 CC", "pmovmskb rcx, xmm4", "pmovmskb ecx, xmm4"},
        {[](Assembler& a) { a.cmpneqps(XMM1, XMM2); }, "0F C2 CA 04", "cmpneqps xmm1, xmm2", "cmpneqps xmm1, xmm2"},
        {[](Assembler& a) { a.pshufd(XMM0, XMM11, 0x1B); }, "66 41 0F 70 C3 1B", "pshufd  xmm0, xmm11, 1b",
         "pshufd xmm0, xmm11, 0x1b"},
        {[](Assembler& a) { a.sseDouble(X64Sse::Sqrt, XMM1, XMM9); }, "F2 41 0F 51 C9", "sqrtsd xmm1, xmm9",
         "sqrtsd xmm1, xmm9"},
        {[](Assembler& a) { a.sseFloat(X64Sse::Sqrt, XMM2, XMM2); }, "F3 0F 51 D2", "sqrtss xmm2, xmm2",
         "sqrtss xmm2, xmm2"},
        {[](Assembler& a) { a.ssePacked(X64Sse::Sqrt, XMM10, XMM3); }, "44 0F 51 D3", "sqrtps xmm10, xmm3",
         "sqrtps xmm10, xmm3"},
        {[](Assembler& a) { a.sseFloat(X64Sse::Min, XMM0, XMM1); }, "F3 0F 5D C1", "minss xmm0, xmm1",
         "minss xmm0, xmm1"},
        {[](Assembler& a) { a.sseFloat(X64Sse::Max, XMM4, XMM12); }, "F3 41 0F 5F E4", "maxss xmm4, xmm12",
         "maxss xmm4, xmm12"},
        {[](Assembler& a) { a.ssePacked(X64Sse::Min, XMM5, XMM6); }, "0F 5D EE", "minps xmm5, xmm6", "minps xmm5, xmm6"},
        {[](Assembler& a) { a.ssePacked(X64Sse::Max, XMM15, XMM8); }, "45 0F 5F F8", "maxps xmm15, xmm8",
         "maxps xmm15, xmm8"},
        {[](Assembler& a) { a.ssePacked(X64Sse::And, XMM1, XMM2); }, "0F 54 CA", "andps xmm1, xmm2", "andps xmm1, xmm2"},
        {[](Assembler& a) { a.ssePacked(X64Sse::AndNot, XMM1, XMM2); }, "0F 55 CA", "andnps xmm1, xmm2",
         "andnps xmm1, xmm2"},
        {[](Assembler& a) { a.ssePacked(X64Sse::Or, XMM9, XMM2); }, "44 0F 56 CA", "orps xmm9, xmm2", "orps xmm9, xmm2"},
        {[](Assembler& a) { a.cmpps(XMM1, XMM2, 0); }, "0F C2 CA 00", "cmpeqps xmm1, xmm2", "cmpeqps xmm1, xmm2"},
        {[](Assembler& a) { a.cmpps(XMM3, XMM11, 1); }, "41 0F C2 DB 01", "cmpltps xmm3, xmm11", "cmpltps xmm3, xmm11"},
        {[](Assembler& a) { a.cmpps(XMM8, XMM0, 2); }, "44 0F C2 C0 02", "cmpleps xmm8, xmm0", "cmpleps xmm8, xmm0"},
        {[](Assembler& a) { a.movlhps(XMM0, XMM7); }, "0F 16 C7", "movlhps xmm0, xmm7", "movlhps xmm0, xmm7"},
        {[](Assembler& a) { a.movlhps(XMM13, XMM1); }, "44 0F 16 E9", "movlhps xmm13, xmm1", "movlhps xmm13, xmm1"},
    });
}

// The displacement takes the shortest size that holds it: -8 fits one signed byte (F8), -200 needs
// four (38 FF FF FF). With rsp as the base a SIB byte, 24, is required. "addq 0(rsp), 16" still
// spends a byte on its zero displacement, while jmpStackTop encodes [rsp] with none.
TEST_F(AssemblerEmitterTest, X87AndStackForms) {
    // The jump table index is scaled by 8, the size of an address. At a fixed address the SIB byte
    // CD, 11 001 101, means scale 8, index rcx and no base, and the address follows in four bytes.
    // The processor sign-extends these, so 0x7ffffff8 is the last aligned slot below 2 GiB. With a
    // base register the SIB byte names it instead: C8, 11 001 000, is rcx*8 + rax. callNext has
    // offset 0 from the end of its five bytes, so it calls the very next instruction.
    check({
        {[](Assembler& a) { a.fldq(-8, RBP); }, "DD 45 F8", "fldq -8(rbp)", "fld qword ptr [rbp - 8]"},
        {[](Assembler& a) { a.fldq(-200, RBP); }, "DD 85 38 FF FF FF", "fldq -200(rbp)", "fld qword ptr [rbp - 0xc8]"},
        {[](Assembler& a) { a.fstpq(-16, RBP); }, "DD 5D F0", "fstpq -16(rbp)", "fstp qword ptr [rbp - 0x10]"},
        // The disassembler names the 16-bit status word operand "dword".
        {[](Assembler& a) { a.fnstsw(-8, RBP); }, "DD 7D F8", "fnstsw -8(rbp)", "fnstsw dword ptr [rbp - 8]"},
        {[](Assembler& a) { a.fstpSt1(); }, "DD D9", "fstp st1", "fstp st(1)"},
        {[](Assembler& a) { a.fprem(); }, "D9 F8", "fprem", "fprem"},
        {[](Assembler& a) { a.testbMemImm(-7, RBP, 4); }, "F6 45 F9 04", "testb -7(rbp), 4",
         "test byte ptr [rbp - 7], 4"},
        {[](Assembler& a) { a.testbMemImm(-300, R13, 4); }, "41 F6 85 D4 FE FF FF 04", "testb -300(r13), 4",
         "test byte ptr [r13 - 0x12c], 4"},
        {[](Assembler& a) { a.addqMemImm8(0, RSP, 16); }, "48 83 44 24 00 10", "addq 0(rsp), 16",
         "add qword ptr [rsp], 0x10"},
        {[](Assembler& a) { a.jmpStackTop(); }, "FF 24 24", "jmp [rsp]", "jmp qword ptr [rsp]"},
        // Jumps through a table: at a 32-bit address (SIB without a base), or from a base.
        {[](Assembler& a) { a.jmpTable(RCX, reinterpret_cast<const uint8_t*>(0x1000)); }, "FF 24 CD 00 10 00 00",
         "jmpq [rcx*8 + 0x1000]", "jmp qword ptr [rcx*8 + 0x1000]"},
        {[](Assembler& a) { a.jmpTable(R9, reinterpret_cast<const uint8_t*>(0x7ffffff8)); }, "42 FF 24 CD F8 FF FF 7F",
         "jmpq [r9*8 + 0x7ffffff8]", "jmp qword ptr [r9*8 + 0x7ffffff8]"},
        {[](Assembler& a) { a.jmpTable(RCX, RAX); }, "FF 24 C8", "jmp [rcx*8 + rax]", "jmp qword ptr [rax + rcx*8]"},
        {[](Assembler& a) { a.jmpTable(R9, R12); }, "43 FF 24 CC", "jmp [r9*8 + r12]", "jmp qword ptr [r12 + r9*8]"},
        {[](Assembler& a) { a.jmpTable(RBP, R11); }, "41 FF 24 EB", "jmp [rbp*8 + r11]", "jmp qword ptr [r11 + rbp*8]"},
        {[](Assembler& a) { a.callNext(); }, "E8 00 00 00 00", "call +0", "call 0x1005"},
    });
}

// A 32-bit immediate is sign-extended in the 64-bit forms: 0x7fffffff is the largest positive
// value alu64Imm can carry, and movqImm32 with -2 sets all the upper bits. movlImm writes the
// 32-bit register, which clears the upper half, so -1 leaves 0x00000000ffffffff in r9. Other
// 64-bit values need movqImm64, ten bytes with the whole value, lowest byte first.
TEST_F(AssemblerEmitterTest, ImmediateForms) {
    // The caller picks the immediate size by the method. alu32Imm writes four bytes after opcode
    // 81; alu32Imm8 writes one sign-extended byte after 83 and so can express only -128 to 127.
    // The operation itself sits in the reg field of ModRM: E9 is 11 101 001, sub (5) on ecx, and
    // FA is 11 111 010, cmp (7) on edx.
    check({
        {[](Assembler& a) { a.movlImm(RAX, 42); }, "B8 2A 00 00 00", "movl eax, 42", "mov eax, 0x2a"},
        {[](Assembler& a) { a.movlImm(R9, -1); }, "41 B9 FF FF FF FF", "movl r9d, -1", "mov r9d, 0xffffffff"},
        {[](Assembler& a) { a.alu32Imm(X64Alu::Sub, RCX, 1000); }, "81 E9 E8 03 00 00", "subl ecx, 1000",
         "sub ecx, 0x3e8"},
        {[](Assembler& a) { a.alu64Imm(X64Alu::And, R8, 0x7fffffff); }, "49 81 E0 FF FF FF 7F",
         "andq r8, 2147483647", "and r8, 0x7fffffff"},
        {[](Assembler& a) { a.alu32Imm8(X64Alu::Cmp, RDX, -3); }, "83 FA FD", "cmpl edx, -3", "cmp edx, -3"},
        {[](Assembler& a) { a.alu64Imm8(X64Alu::Add, RSP, 8); }, "48 83 C4 08", "addq rsp, 8", "add rsp, 8"},
        {[](Assembler& a) { a.alu32Imm8(X64Alu::Xor, R13, 1); }, "41 83 F5 01", "xorl r13d, 1", "xor r13d, 1"},
        {[](Assembler& a) { a.movqImm32(RAX, -2); }, "48 C7 C0 FE FF FF FF", "movqi32 rax, -2",
         "mov rax, -2"},
        {[](Assembler& a) { a.imuli(RAX, RBX, 100); }, "69 C3 64 00 00 00", "imuli eax, ebx, 100",
         "imul eax, ebx, 0x64"},
        {[](Assembler& a) { a.movqImm64(R10, 0x123456789abcdef0ull); }, "49 BA F0 DE BC 9A 78 56 34 12",
         "movq r10, 0x123456789abcdef0", "movabs r10, 0x123456789abcdef0"},
    });
}

// Bases rbp and r13 cannot be encoded without a displacement, since that pattern means "no base",
// so "movq rax, 0(r13)" ends in an explicit 00. The other bases in this table get the same 00
// byte, as in "movups 0(rcx), xmm15". In the indexed forms the scale is passed as a power of two:
// 2 is listed as 4, and 3 as 8. leaqScaled has no base register, an encoding that always takes a
// four-byte displacement, even for 6.
TEST_F(AssemblerEmitterTest, MemoryForms) {
    // Displacement and immediate sizes are chosen independently. "cmpq 200(r13), -1" has four
    // bytes and one, "cmpq 16(rbp), 128" one and four, because a single byte 80 would be
    // sign-extended to -128. Byte stores from a register carry a REX even for cl, where it changes
    // nothing; without it the code of sil would mean dh. aluMemReg writes to memory, so its
    // opcodes have r/m as the destination: 09 for or, not 0B. movsStoreImm has a two-byte
    // immediate, so -300 is D4 FE.
    check({
        {[](Assembler& a) { a.movlLoad(RAX, 8, RBX); }, "8B 43 08", "movl eax, 8(rbx)", "mov eax, dword ptr [rbx + 8]"},
        {[](Assembler& a) { a.movlLoad(RAX, 128, RBX); }, "8B 83 80 00 00 00", "movl eax, 128(rbx)",
         "mov eax, dword ptr [rbx + 0x80]"},
        {[](Assembler& a) { a.movqLoad(R9, -8, RBP); }, "4C 8B 4D F8", "movq r9, -8(rbp)", "mov r9, qword ptr [rbp - 8]"},
        {[](Assembler& a) { a.movqLoad(RAX, 0, R13); }, "49 8B 45 00", "movq rax, 0(r13)",
         "mov rax, qword ptr [r13]"},
        {[](Assembler& a) { a.movsdLoad(XMM1, 16, RBP); }, "F2 0F 10 4D 10", "movsd xmm1, 16(rbp)",
         "movsd xmm1, qword ptr [rbp + 0x10]"},
        {[](Assembler& a) { a.movsdLoad(XMM9, 16, RBP); }, "F2 44 0F 10 4D 10", "movsd xmm9, 16(rbp)",
         "movsd xmm9, qword ptr [rbp + 0x10]"},
        {[](Assembler& a) { a.movsdStore(-16, RDI, XMM2); }, "F2 0F 11 57 F0", "movsd -16(rdi), xmm2",
         "movsd qword ptr [rdi - 0x10], xmm2"},
        {[](Assembler& a) { a.movssLoad(XMM3, 4, RSI); }, "F3 0F 10 5E 04", "movss xmm3, 4(rsi)",
         "movss xmm3, dword ptr [rsi + 4]"},
        {[](Assembler& a) { a.movssStore(4, R8, XMM3); }, "F3 41 0F 11 58 04", "movss 4(r8), xmm3",
         "movss dword ptr [r8 + 4], xmm3"},
        {[](Assembler& a) { a.movupsLoad(XMM0, 32, RAX); }, "0F 10 40 20", "movups xmm0, 32(rax)",
         "movups xmm0, xmmword ptr [rax + 0x20]"},
        {[](Assembler& a) { a.movupsStore(0, RCX, XMM15); }, "44 0F 11 79 00", "movups 0(rcx), xmm15",
         "movups xmmword ptr [rcx], xmm15"},
        {[](Assembler& a) { a.leaq(RAX, -4, RBP); }, "48 8D 45 FC", "leaq rax, -4(rbp)", "lea rax, [rbp - 4]"},
        {[](Assembler& a) { a.leal(R11, 1000, RSI); }, "44 8D 9E E8 03 00 00", "leal r11d, 1000(rsi)",
         "lea r11d, [rsi + 0x3e8]"},
        {[](Assembler& a) { a.leaRip(RDX, 64); }, "48 8D 15 40 00 00 00", "lea rdx, 64(rip)",
         "lea rdx, [rip + 0x40]"},
        {[](Assembler& a) { a.movbStore(3, RDI, RCX); }, "40 88 4F 03", "movb 3(rdi), cl", "mov byte ptr [rdi + 3], cl"},
        {[](Assembler& a) { a.movbStore(3, RAX, RSI); }, "40 88 70 03", "movb 3(rax), sil",
         "mov byte ptr [rax + 3], sil"},
        {[](Assembler& a) { a.movbStore(0, R9, R10); }, "45 88 51 00", "movb 0(r9), r10l",
         "mov byte ptr [r9], r10b"},
        {[](Assembler& a) { a.movsStore(2, RBX, RAX); }, "66 89 43 02", "movs 2(rbx), ax", "mov word ptr [rbx + 2], ax"},
        {[](Assembler& a) { a.movlStore(-200, RBP, R12); }, "44 89 A5 38 FF FF FF", "movl -200(rbp), r12d",
         "mov dword ptr [rbp - 0xc8], r12d"},
        {[](Assembler& a) { a.movqStore(8, RAX, RDX); }, "48 89 50 08", "movq 8(rax), rdx",
         "mov qword ptr [rax + 8], rdx"},
        // rsp and r12 as bases need a SIB byte (the outgoing argument area is at rsp).
        {[](Assembler& a) { a.movqStore(8, RSP, RDI); }, "48 89 7C 24 08", "movq 8(rsp), rdi",
         "mov qword ptr [rsp + 8], rdi"},
        {[](Assembler& a) { a.movsdStore(0, RSP, XMM1); }, "F2 0F 11 4C 24 00", "movsd 0(rsp), xmm1",
         "movsd qword ptr [rsp], xmm1"},
        // The outgoing area's float arguments carry REX.W and list the register first.
        {[](Assembler& a) { a.movsdStoreRsp(8, XMM0); }, "F2 48 0F 11 44 24 08", "movsd xmm0, 8(RSP)",
         "movsd qword ptr [rsp + 8], xmm0"},
        {[](Assembler& a) { a.movssStoreRsp(16, XMM9); }, "F3 4C 0F 11 4C 24 10", "movss xmm9, 16(RSP)",
         "movss dword ptr [rsp + 0x10], xmm9"},
        {[](Assembler& a) { a.movqLoad(RAX, 256, R12); }, "49 8B 84 24 00 01 00 00", "movq rax, 256(r12)",
         "mov rax, qword ptr [r12 + 0x100]"},
        {[](Assembler& a) { a.loadExtend(X64Extend::ZeroByte, RAX, 1, RCX); }, "0F B6 41 01", "movzxb eax, 1(rcx)",
         "movzx eax, byte ptr [rcx + 1]"},
        {[](Assembler& a) { a.loadExtend(X64Extend::SignShort, R8, 2, RCX); }, "44 0F BF 41 02",
         "movsxs r8d, 2(rcx)", "movsx r8d, word ptr [rcx + 2]"},
        {[](Assembler& a) { a.loadExtend(X64Extend::SignByte, RDX, 0, R15); }, "41 0F BE 57 00",
         "movsxb edx, 0(r15)", "movsx edx, byte ptr [r15]"},
        {[](Assembler& a) { a.loadExtend(X64Extend::ZeroShort, RDX, -1, RBX); }, "0F B7 53 FF",
         "movzxs edx, -1(rbx)", "movzx edx, word ptr [rbx - 1]"},
        {[](Assembler& a) { a.movlStoreImm(-32, RBP, 0); }, "C7 45 E0 00 00 00 00", "movl -32(rbp), 0",
         "mov dword ptr [rbp - 0x20], 0"},
        {[](Assembler& a) { a.movsStoreImm(-2, RBP, -300); }, "66 C7 45 FE D4 FE", "movs -2(rbp), -300",
         "mov word ptr [rbp - 2], 0xfed4"},
        {[](Assembler& a) { a.movbStoreImm(200, R9, 7); }, "41 C6 81 C8 00 00 00 07", "movb 200(r9), 7",
         "mov byte ptr [r9 + 0xc8], 7"},
        {[](Assembler& a) { a.movbStoreImm(3, RSI, -1); }, "C6 46 03 FF", "movb 3(rsi), -1",
         "mov byte ptr [rsi + 3], 0xff"},
        {[](Assembler& a) { a.movqStoreImm32(8, R12, -1); }, "49 C7 44 24 08 FF FF FF FF", "movq 8(r12), -1",
         "mov qword ptr [r12 + 8], -1"},
        {[](Assembler& a) { a.movqStoreImm32(0, RAX, 1000); }, "48 C7 40 00 E8 03 00 00", "movq 0(rax), 1000",
         "mov qword ptr [rax], 0x3e8"},
        {[](Assembler& a) { a.cmplMemImm(0, RAX, 0); }, "83 78 00 00", "cmpl 0(rax), 0", "cmp dword ptr [rax], 0"},
        {[](Assembler& a) { a.cmplMemImm(-8, R12, 1000); }, "41 81 7C 24 F8 E8 03 00 00", "cmpl -8(r12), 1000",
         "cmp dword ptr [r12 - 8], 0x3e8"},
        {[](Assembler& a) { a.cmpqMemImm(200, R13, -1); }, "49 83 BD C8 00 00 00 FF", "cmpq 200(r13), -1",
         "cmp qword ptr [r13 + 0xc8], -1"},
        {[](Assembler& a) { a.cmpqMemImm(16, RBP, 128); }, "48 81 7D 10 80 00 00 00", "cmpq 16(rbp), 128",
         "cmp qword ptr [rbp + 0x10], 0x80"},
        {[](Assembler& a) { a.loadIndexed(LIR_ldi, RAX, 4, RBX, R12, 2); }, "42 8B 44 A3 04", "movl eax, 4(rbx,r12,4)",
         "mov eax, dword ptr [rbx + r12*4 + 4]"},
        {[](Assembler& a) { a.loadIndexed(LIR_ldq, R9, 16, R13, RCX, 3); }, "4D 8B 4C CD 10",
         "movq r9, 16(r13,rcx,8)", "mov r9, qword ptr [r13 + rcx*8 + 0x10]"},
        {[](Assembler& a) { a.loadIndexed(LIR_ldd, XMM1, 0, RAX, RDX, 3); }, "F2 0F 10 4C D0 00",
         "movsd xmm1, 0(rax,rdx,8)", "movsd xmm1, qword ptr [rax + rdx*8]"},
        {[](Assembler& a) { a.storeIndexed(LIR_sti, 8, RSI, R8, 2, RAX); }, "42 89 44 86 08",
         "movl 8(rsi,r8,4), eax", "mov dword ptr [rsi + r8*4 + 8], eax"},
        {[](Assembler& a) { a.storeIndexed(LIR_stq, 200, RDI, RBX, 3, R10); }, "4C 89 94 DF C8 00 00 00",
         "movq 200(rdi,rbx,8), r10", "mov qword ptr [rdi + rbx*8 + 0xc8], r10"},
        {[](Assembler& a) { a.storeIndexed(LIR_std, 0, RCX, RAX, 0, XMM2); }, "F2 0F 11 54 01 00",
         "movsd 0(rcx,rax,1), xmm2", "movsd qword ptr [rcx + rax], xmm2"},
        {[](Assembler& a) { a.storeIndexed(LIR_sti2c, 3, RSI, R12, 0, R9); }, "46 88 4C 26 03",
         "movb 3(rsi,r12,1), r9l", "mov byte ptr [rsi + r12 + 3], r9b"},
        {[](Assembler& a) { a.storeIndexed(LIR_sti2c, 0, RAX, RCX, 0, RSI); }, "40 88 74 08 00",
         "movb 0(rax,rcx,1), sil", "mov byte ptr [rax + rcx], sil"},
        {[](Assembler& a) { a.leaqIndexed(R15, 0, R12, R13, 2); }, "4F 8D 7C AC 00", "leaq r15, 0(r12,r13,4)",
         "lea r15, [r12 + r13*4]"},
        {[](Assembler& a) { a.leaqIndexed(RAX, 0, RBP, RCX, 3); }, "48 8D 44 CD 00", "leaq rax, 0(rbp,rcx,8)",
         "lea rax, [rbp + rcx*8]"},
        {[](Assembler& a) { a.leaqScaled(RAX, 6, RCX, 3); }, "48 8D 04 CD 06 00 00 00", "leaq rax, 6(,rcx,8)",
         "lea rax, [rcx*8 + 6]"},
        {[](Assembler& a) { a.leaqScaled(R14, -2, R13, 1); }, "4E 8D 34 6D FE FF FF FF", "leaq r14, -2(,r13,2)",
         "lea r14, [r13*2 - 2]"},
        {[](Assembler& a) { a.aluMemReg(X64Alu::Or, true, -96, RBP, RDI); }, "48 09 7D A0", "orq -96(rbp), rdi",
         "or qword ptr [rbp - 0x60], rdi"},
        {[](Assembler& a) { a.aluMemReg(X64Alu::Add, false, 8, R12, R9); }, "45 01 4C 24 08", "addl 8(r12), r9d",
         "add dword ptr [r12 + 8], r9d"},
        {[](Assembler& a) { a.aluMemReg(X64Alu::Sub, true, 0, RAX, RDX); }, "48 29 50 00", "subq 0(rax), rdx",
         "sub qword ptr [rax], rdx"},
        {[](Assembler& a) { a.aluMemReg(X64Alu::And, true, -8, RBP, RAX); }, "48 21 45 F8", "andq -8(rbp), rax",
         "and qword ptr [rbp - 8], rax"},
        {[](Assembler& a) { a.aluMemReg(X64Alu::Xor, true, 300, RBX, R15); }, "4C 31 BB 2C 01 00 00",
         "xorq 300(rbx), r15", "xor qword ptr [rbx + 0x12c], r15"},
        {[](Assembler& a) { a.ret(); }, "C3", "ret", "ret"},
        {[](Assembler& a) { a.lfence(); }, "0F AE E8", "lfence", "lfence"},
    });
}

// The SSE forms that read a constant from memory, and the short jumps, to 64 bytes past the
// end of the instruction (the listing shows the address where it gives one: %p below).
TEST_F(AssemblerEmitterTest, ConstantAndJumpForms) {
    // Like Case, but the emission also receives the address to refer to, which is known only once
    // there is a code chunk. A "%p" in the listing stands for that address.
    struct ConstantCase {
        std::function<void(Assembler&, const uint8_t*)> emit;
        const char* bytes;
        const char* listing;
        const char* decoded;
    };
    // The rip-relative rows end in 40 00 00 00 whatever their length, because the offset counts
    // from the end of the instruction. The movups and movaps loads carry a REX with the W bit (48,
    // or 4C for xmm12), which does not change what they do; xorps has a REX only in the xmm15 row.
    const ConstantCase cases[] = {
        {[](Assembler& a, const uint8_t* c) { a.movsdLoadRip(XMM1, c); }, "F2 0F 10 0D 40 00 00 00",
         "movsd xmm1, 64(rip)", "movsd xmm1, qword ptr [rip + 0x40]"},
        {[](Assembler& a, const uint8_t* c) { a.movsdLoadRip(XMM9, c); }, "F2 44 0F 10 0D 40 00 00 00",
         "movsd xmm9, 64(rip)", "movsd xmm9, qword ptr [rip + 0x40]"},
        {[](Assembler& a, const uint8_t* c) { a.movssLoadRip(XMM2, c); }, "F3 0F 10 15 40 00 00 00",
         "movss xmm2, 64(rip)", "movss xmm2, dword ptr [rip + 0x40]"},
        {[](Assembler& a, const uint8_t* c) { a.movupsLoadRip(XMM0, c); }, "48 0F 10 05 40 00 00 00",
         "movups xmm0, 64(rip)", "movups xmm0, xmmword ptr [rip + 0x40]"},
        {[](Assembler& a, const uint8_t* c) { a.movupsLoadRip(XMM12, c); }, "4C 0F 10 25 40 00 00 00",
         "movups xmm12, 64(rip)", "movups xmm12, xmmword ptr [rip + 0x40]"},
        {[](Assembler& a, const uint8_t* c) { a.movapsLoadRip(XMM3, c); }, "48 0F 28 1D 40 00 00 00",
         "movaps xmm3, 64(rip)", "movaps xmm3, xmmword ptr [rip + 0x40]"},
        {[](Assembler& a, const uint8_t* c) { a.xorpsRip(XMM1, c); }, "0F 57 0D 40 00 00 00", "xorps xmm1, (%p)",
         "xorps xmm1, xmmword ptr [rip + 0x40]"},
        {[](Assembler& a, const uint8_t* c) { a.xorpsRip(XMM15, c); }, "44 0F 57 3D 40 00 00 00",
         "xorps xmm15, (%p)", "xorps xmm15, xmmword ptr [rip + 0x40]"},
        {[](Assembler& a, const uint8_t* c) { a.andpsRip(XMM4, c); }, "0F 54 25 40 00 00 00", "andps xmm4, (%p)",
         "andps xmm4, xmmword ptr [rip + 0x40]"},
        {[](Assembler& a, const uint8_t* c) { a.jmp(const_cast<uint8_t*>(c)); }, "EB 40", "jmp %p", "jmp 0x1042"},
        {[](Assembler& a, const uint8_t* c) { a.jcc(X64Cond::L, const_cast<uint8_t*>(c)); }, "7C 40", "jl %p",
         "jl 0x1042"},
        {[](Assembler& a, const uint8_t* c) { a.jcc(X64Cond::P, const_cast<uint8_t*>(c)); }, "7A 40", "jp  %p",
         "jp 0x1042"},
        {[](Assembler& a, const uint8_t* c) { a.jcc(X64Cond::NP, const_cast<uint8_t*>(c)); }, "7B 40", "jnp  %p",
         "jnp 0x1042"},
    };
    for (const ConstantCase& c : cases) {
        SCOPED_TRACE(c.listing);
        // Assigned inside the callback, since the address depends on the chunk emitOne() has just
        // obtained, and read afterwards to complete the expected listing.
        const uint8_t* constant = nullptr;
        Emitted e = emitOne([&](Assembler& a) {
            // Nothing is emitted yet, so the code pointer is where the instruction will end, the
            // point from which the processor counts. The encoded offset is therefore 0x40 for a
            // two-byte jump and a nine-byte load alike. Decoded at 0x1000, the jump goes to 0x1000
            // + 2 + 0x40 = 0x1042.
            constant = a.codePointer() + 0x40;
            c.emit(a, constant);
        });
        std::string listing = c.listing;
        // The address differs from run to run, so it is put into the expected text here. Rows that
        // list an offset, such as "64(rip)", have no placeholder and are compared as they stand.
        const size_t at = listing.find("%p");
        if (at != std::string::npos) {
            char address[32];
            std::snprintf(address, sizeof address, "%p", static_cast<const void*>(constant));
            listing.replace(at, 2, address);
        }
        EXPECT_EQ(e.bytes, c.bytes);
        EXPECT_EQ(e.listing, listing);
        EXPECT_EQ(e.decoded, c.decoded);
    }
}

// Displacements and jump reaches at the edges of their short forms: 8 bits reach -128..127
// past the end of the instruction; a jump to a target not yet known, and every jump under
// the long-branch switch, is the 14-byte absolute form (16 with the skip of a conditional).
TEST_F(AssemblerEmitterTest, ShortFormsReachToTheirEdges) {
    // The rows lie on both sides of each limit: 127 and -128 are the single bytes 7F and 80, while
    // 128 and -129 become 80 00 00 00 and 7F FF FF FF.
    check({
        {[](Assembler& a) { a.movqLoad(RAX, 127, RBX); }, "48 8B 43 7F", "movq rax, 127(rbx)",
         "mov rax, qword ptr [rbx + 0x7f]"},
        {[](Assembler& a) { a.movqLoad(RAX, 128, RBX); }, "48 8B 83 80 00 00 00", "movq rax, 128(rbx)",
         "mov rax, qword ptr [rbx + 0x80]"},
        {[](Assembler& a) { a.movqLoad(RAX, -128, RBX); }, "48 8B 43 80", "movq rax, -128(rbx)",
         "mov rax, qword ptr [rbx - 0x80]"},
        {[](Assembler& a) { a.movqLoad(RAX, -129, RBX); }, "48 8B 83 7F FF FF FF", "movq rax, -129(rbx)",
         "mov rax, qword ptr [rbx - 0x81]"},
        // The mandatory prefix stands where the REX would, which only xmm8-xmm15 need.
        {[](Assembler& a) { a.movsdStore(8, RAX, XMM0); }, "F2 0F 11 40 08", "movsd 8(rax), xmm0",
         "movsd qword ptr [rax + 8], xmm0"},
        {[](Assembler& a) { a.movsdStore(8, RAX, XMM8); }, "F2 44 0F 11 40 08", "movsd 8(rax), xmm8",
         "movsd qword ptr [rax + 8], xmm8"},
    });
    // A jump described by its reach, for which only the total length is checked.
    struct Reach {
        const char* name;
        bool conditional;
        bool longBranches;
        std::ptrdiff_t distance;  // of the target from the end of the jump; 0: no target yet
        size_t bytes;
    };
    // A short jump is an opcode byte and an 8-bit offset, 2 bytes. With a 32-bit offset jmp takes
    // 5 bytes and jcc 6, as its opcode is two bytes long. The 16 bytes of a far conditional are a
    // 2-byte skip and the 14-byte jump. The "long" rows use +127, which would fit the 2-byte form,
    // so their length shows that the switch overrides the distance.
    const Reach reaches[] = {
        {"jmp +127", false, false, 127, 2},   {"jmp +128", false, false, 128, 5},
        {"jmp -128", false, false, -128, 2},  {"jmp -129", false, false, -129, 5},
        {"jmp unknown", false, false, 0, 14}, {"jmp +127 long", false, true, 127, 14},
        {"jl +127", true, false, 127, 2},     {"jl +128", true, false, 128, 6},
        {"jl unknown", true, false, 0, 16},   {"jl +127 long", true, true, 127, 16},
    };
    for (const Reach& r : reaches) {
        SCOPED_TRACE(r.name);
        JitCodeMemory memory;
        StringJitLog log;
        // No verbose listing is asked for, since the length is taken from the code pointer alone.
        Assembler a(&memory, &log, 0);
        a.setLongBranches(r.longBranches);
        a.ensureCodeChunk();
        // Only the distance counts: the target is never run.
        uint8_t* end = a.codePointer();
        // end is where the jump will end, so the distance is exact whichever form is chosen;
        // measured from the start it would vary with the length. A distance of 0 becomes a null
        // target, meaning not yet known, so this table cannot describe a real distance of 0.
        uint8_t* target = r.distance ? end + r.distance : nullptr;
        r.conditional ? a.jcc(X64Cond::L, target) : a.jmp(target);
        EXPECT_EQ(size_t(end - a.codePointer()), r.bytes);
        a.finish();
    }
}

// A jump taken when an integer compare fails is listed by the compare ("jnl"), in both its
// near form and as the skip over the absolute jump of a branch taken when it holds; the
// disassembler names the same bytes by their flags.
TEST_F(AssemblerEmitterTest, JumpsOnAFailedCompareAreListedByTheCompare) {
    // The listing's name -> the disassembler's name of the same encoding.
    static const std::map<std::string, std::string> kAliases = {
        {"jnl", "jge"}, {"jng", "jle"}, {"jnle", "jg"}, {"jnge", "jl"},
        {"jnb", "jae"}, {"jna", "jbe"}, {"jnbe", "ja"}, {"jnae", "jb"},
    };
    // A name missing from the map, here jne, is spelled alike by both sides and is returned
    // unchanged.
    auto decodedName = [](const std::string& listed) {
        auto it = kAliases.find(listed);
        return it == kAliases.end() ? listed : it->second;
    };
    // holds is the condition that makes the compare succeed; onFalse is the listing's name for a
    // jump taken when it does not.
    struct Named {
        X64Cond holds;
        const char* onFalse;
    };
    const Named cases[] = {
        {X64Cond::E, "jne"}, {X64Cond::L, "jnl"}, {X64Cond::G, "jng"},   {X64Cond::LE, "jnle"}, {X64Cond::GE, "jnge"},
        {X64Cond::B, "jnb"}, {X64Cond::A, "jna"}, {X64Cond::BE, "jnbe"}, {X64Cond::AE, "jnae"},
    };
    for (const Named& c : cases) {
        SCOPED_TRACE(c.onFalse);
        // Near: to 64 bytes past its end.
        uint8_t* target = nullptr;
        Emitted near = emitOne([&](Assembler& a) {
            target = a.codePointer() + 0x40;
            // The encoding uses the opposite condition, and WhenFalse makes the listing name the
            // compare that failed. For L the jump is taken on GE, is listed as "jnl" and decodes
            // as "jge".
            a.jcc(invert(c.holds), target, JumpSpelling::WhenFalse);
        });
        char address[32];
        std::snprintf(address, sizeof address, "%p", static_cast<void*>(target));
        // The code memory went away with emitOne()'s locals; target is only printed here, not read
        // through.
        EXPECT_EQ(near.listing, std::string(c.onFalse) + " " + address);
        EXPECT_EQ(near.decoded, decodedName(c.onFalse) + " 0x1042");
        // Far, to a target not yet known: the skip lands on the instruction after the jump.
        JitCodeMemory memory;
        StringJitLog log;
        // Set up by hand instead of through emitOne(), because this check looks for one line in
        // the log and decodes only the first of the two jumps.
        Assembler a(&memory, &log, Assembler::kLogVerbose);
        a.ensureCodeChunk();
        // The address just after the whole branch, where execution continues when the compare
        // fails.
        uint8_t* past = a.codePointer();
        // The null target forces the 16-byte form. The branch itself is to be taken when the
        // condition holds, hence WhenTrue, so the skip in front of the absolute jump must test the
        // opposite and is the one that gets the onFalse name.
        a.jcc(c.holds, nullptr, JumpSpelling::WhenTrue);
        std::snprintf(address, sizeof address, "%p", static_cast<void*>(past));
        // The two leading spaces and the newline tie the match to the full text of one log line.
        // On a mismatch the whole log is printed.
        EXPECT_NE(log.text().find(std::string("  ") + c.onFalse + " " + address + "\n"), std::string::npos)
            << log.text();
        // The skip is at the lowest address, where the code pointer now stands. Two bytes are
        // enough to decode it, and it must clear the 14 bytes after it: 0x1000 + 2 + 14 = 0x1010.
        EXPECT_EQ(disassemble(a.codePointer(), 2), decodedName(c.onFalse) + " 0x1010");
        a.finish();
    }
}

}  // namespace
}  // namespace corvex
