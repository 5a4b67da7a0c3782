/*
 * Encodes x64 instructions from high addresses to low, so the one emitted last runs first. An
 * emitter fills an Encoding, mostly through rr(), rm() or rmIndexed(), and hands it to put(),
 * which makes room, lays the bytes out below m_code and lists them when verbose logging is on.
 * When a chunk runs out, ensureRoom() opens another and joins the two with a jump. Since m_code
 * can move to another chunk there, code that measures a distance from m_code makes its room first.
 * finish() returns the entry address, or null after an error.
 */
#include "vm/jit/x64/Assembler.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/DebugAssert.h"

namespace corvex {

namespace {

// The name tables are indexed by register number, the same number the encoders split into ModRM
// and REX bits. The spellings go into listing text and have no effect on the bytes.
constexpr const char* kNames32[16] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi",
                                      "r8d", "r9d", "r10d", "r11d", "r12d", "r13d", "r14d", "r15d"};
constexpr const char* kNames16[16] = {"ax", "cx", "dx", "bx", "spx", "bpx", "six", "dix",
                                      "r8x", "r9x", "r10x", "r11x", "r12x", "r13x", "r14x", "r15x"};
constexpr const char* kNames8[16] = {"al", "cl", "dl", "bl", "spl", "bpl", "sil", "dil",
                                     "r8l", "r9l", "r10l", "r11l", "r12l", "r13l", "r14l", "r15l"};
constexpr const char* kNamesHigh8[4] = {"ah", "ch", "dh", "bh"};
// General registers are 0-15 and xmm registers 16-31. The encoders look at bits 0-3 alone, so xmm9
// (25) encodes as 9.
constexpr const char* kNames64[32] = {
    "rax",  "rcx",  "rdx",  "rbx",  "rsp",  "rbp",   "rsi",   "rdi",   "r8",    "r9",    "r10",
    "r11",  "r12",  "r13",  "r14",  "r15",  "xmm0",  "xmm1",  "xmm2",  "xmm3",  "xmm4",  "xmm5",
    "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15"};

constexpr uint8_t kRexW = 0x48;
// A REX byte with no bit set. put() leaves it out unless keepRex asks for it, so emitters can
// start from it whether or not the instruction ends up needing a prefix.
constexpr uint8_t kRex = 0x40;
constexpr uint8_t kModDisp8 = 0x40;
constexpr uint8_t kModDisp32 = 0x80;
constexpr uint8_t kModReg = 0xC0;
// ModRM mode 00 with rm 101: a 32-bit displacement from the end of the instruction.
constexpr uint8_t kModRip = 0x05;
// Room every chunk keeps for the jump that joins it to the code above.
constexpr size_t kJoinJumpBytes = 14;
// A jump asks for the room of one template store before its reach is tested; the absolute
// form asks for its literal and its instruction.
constexpr size_t kRoomJump = 8;
// The absolute form takes 14 bytes: 8 of literal and 6 of instruction.
constexpr size_t kRoomFarJump = 16;
// The room a memory form asks for before it is written. A register-memory form is at most
// REX, opcode, ModRM, SIB and a 32-bit displacement; the forms with a prefix or a two-byte
// opcode ask for room by the width of their displacement. Asking for more would start a new
// chunk while the instruction still fits.
constexpr size_t kRoomRegMem = 8;
// The longest such form with a short displacement is prefix, REX, two opcode bytes, ModRM, SIB and
// one byte, 7 in all; with a 32-bit displacement it is 10.
size_t roomDispFirst(int32_t disp) { return fitsInt8(disp) ? 9 : 12; }

// A register number is split in two: the low three bits go into ModRM, SIB or the opcode, the
// fourth into REX. For r13 that is 5 and 1.
int lowBits(int r) { return r & 7; }
int extBit(int r) { return (r >> 3) & 1; }

const char* condName(X64Cond c) {
    switch (c) {
        case X64Cond::O: return "o";
        case X64Cond::NO: return "no";
        case X64Cond::B: return "b";
        case X64Cond::AE: return "ae";
        case X64Cond::E: return "e";
        case X64Cond::NE: return "ne";
        case X64Cond::BE: return "be";
        case X64Cond::A: return "a";
        case X64Cond::P: return "p";
        case X64Cond::NP: return "np";
        case X64Cond::L: return "l";
        case X64Cond::GE: return "ge";
        case X64Cond::LE: return "le";
        case X64Cond::G: return "g";
    }
    return "?";
}

// The names of the negated conditions as the cmov listing spells them.
const char* notCondName(X64Cond c) {
    // These are second spellings of the same condition codes: "nl" here and "ge" from condName()
    // stand for one opcode. Conditions without a spelling of their own fall through to the plain
    // name of the inverse.
    switch (c) {
        case X64Cond::E: return "ne";
        case X64Cond::L: return "nl";
        case X64Cond::LE: return "nle";
        case X64Cond::G: return "ng";
        case X64Cond::GE: return "nge";
        case X64Cond::B: return "nb";
        case X64Cond::BE: return "nbe";
        case X64Cond::A: return "na";
        case X64Cond::AE: return "nae";
        default: return condName(invert(c));
    }
}

// The listing's name of a jump on cond; the parity jumps have a second blank.
std::string jumpName(X64Cond cond, JumpSpelling spelling) {
    const bool parity = cond == X64Cond::P || cond == X64Cond::NP;
    // Only the text depends on the spelling; the opcode comes from cond. For GE, WhenFalse inverts
    // to L and spells that negated, giving "jnl", while the other spellings give "jge".
    return std::string("j") + (spelling == JumpSpelling::WhenFalse ? notCondName(invert(cond)) : condName(cond)) +
           (parity ? " " : "");
}

// Needed where jcc() emits the inverted branch: turning both the condition and the spelling keeps
// the listed name in step. A "jnl" (GE, WhenFalse) turns into "jl" (L, WhenTrue).
JumpSpelling opposite(JumpSpelling spelling) {
    switch (spelling) {
        case JumpSpelling::WhenTrue: return JumpSpelling::WhenFalse;
        case JumpSpelling::WhenFalse: return JumpSpelling::WhenTrue;
        case JumpSpelling::Flags: break;
    }
    return JumpSpelling::Flags;
}

// These are the forms whose destination is the ModRM reg field and whose source is r/m. The table
// is indexed by the enumerator's value, as is the one in aluName(), so both must be kept in the
// enum's order.
uint8_t aluRegOpcode(X64Alu op) {
    static constexpr uint8_t kOps[] = {0x03, 0x2B, 0x1B, 0x23, 0x0B, 0x33, 0x3B, 0x8B};
    return kOps[int(op)];
}
const char* aluName(X64Alu op) {
    static constexpr const char* kNamesAlu[] = {"add", "sub", "sbb", "and", "or", "xor", "cmp", "mov"};
    return kNamesAlu[int(op)];
}
// The /digit of the immediate forms (81 and 83).
uint8_t aluImmDigit(X64Alu op) {
    // The digit takes the place of a register in the ModRM reg field and tells the operations
    // sharing one opcode apart. Sbb and Mov must not be passed.
    switch (op) {
        case X64Alu::Add: return 0;
        case X64Alu::Or: return 1;
        case X64Alu::And: return 4;
        case X64Alu::Sub: return 5;
        case X64Alu::Xor: return 6;
        case X64Alu::Cmp: return 7;
        default: KESTREL_DEBUG_ASSERT(!"no immediate form"); return 0;
    }
}
// Anything that is neither Shr nor Sar is taken as a left shift, in the digit and in the name
// alike.
uint8_t shiftDigit(X64Shift op) { return op == X64Shift::Shr ? 5 : op == X64Shift::Sar ? 7 : 4; }
const char* shiftName(X64Shift op) { return op == X64Shift::Shr ? "shr" : op == X64Shift::Sar ? "sar" : "shl"; }
uint8_t sseOpcode(X64Sse op) {
    // The byte after 0F. The operand type is chosen by the prefix the caller adds: F2 for a
    // double, F3 for a float, none for the packed form. The order must match the enum and
    // sseName().
    static constexpr uint8_t kOps[] = {0x5E, 0x59, 0x58, 0x5C, 0x5D, 0x5F, 0x51, 0x54, 0x55, 0x56};
    return kOps[int(op)];
}
const char* sseName(X64Sse op) {
    static constexpr const char* kOps[] = {"div", "mul", "add", "sub", "min", "max", "sqrt", "and", "andn", "or"};
    return kOps[int(op)];
}
// The bitwise forms exist only packed.
bool isBitwise(X64Sse op) { return op == X64Sse::And || op == X64Sse::AndNot || op == X64Sse::Or; }
const char* cmppsName(uint8_t predicate) {
    static constexpr const char* kNames[] = {"eq", "lt", "le", "unord", "neq", "nlt", "nle", "ord"};
    // The mask keeps the index inside the eight names; cmpps() encodes the predicate byte as
    // given.
    return kNames[predicate & 7];
}

}  // namespace

// x64 condition codes come in pairs that differ in bit 0, such as E (4) and NE (5) or L (12) and
// GE (13). The enumerators must keep these hardware values, because the emitters also OR them
// straight into opcodes.
X64Cond invert(X64Cond c) { return X64Cond(uint8_t(c) ^ 1); }

const char* x64Name64(int r) { return r >= 0 && r < 32 ? kNames64[r] : "?"; }
// Numbers from 16 up fall through to the 64-bit table, so an xmm register still gets its own name
// at this width. A number outside both tables shows as "?".
const char* x64Name32(int r) { return r >= 0 && r < 16 ? kNames32[r] : x64Name64(r); }
const char* x64Name16(int r) { return r >= 0 && r < 16 ? kNames16[r] : x64Name64(r); }
const char* x64Name8(int r) { return r >= 0 && r < 16 ? kNames8[r] : x64Name64(r); }
const char* x64NameHigh8(int r) { return r >= 0 && r < 4 ? kNamesHigh8[r] : "?"; }

// No code memory is taken here; ensureCodeChunk() gets the first chunk when something needs room.
Assembler::Assembler(JitCodeMemory* memory, JitLog* log, uint32_t logFlags, size_t chunkLimit)
    : m_memory(memory), m_log(log), m_logFlags(logFlags), m_chunkLimit(chunkLimit) {
    m_regs.init(this);
}

// The processor counts a relative displacement from the end of the instruction, so from must be
// that end and not the start. A distance of 0x7FFFFFFF survives the round trip through 32 bits,
// 0x80000000 does not.
bool Assembler::fitsRel32(const uint8_t* from, const uint8_t* to) {
    int64_t d = int64_t(reinterpret_cast<uintptr_t>(to)) - int64_t(reinterpret_cast<uintptr_t>(from));
    return d == int32_t(d);
}

void Assembler::ensureCodeChunk() {
    if (!m_code) newCodeChunk();
}

// Makes a chunk with room for need bytes current. An older chunk is first put on the code list,
// and a jump to its code becomes the first thing written in the new one. Without a limit, a need
// of 16 asks for 16 + 14 + 16 = 46 bytes, so that the joining jump finds its room here and does
// not open yet another chunk.
void Assembler::newCodeChunk(size_t need) {
    // Blocks too small for what comes next and the joining jump are handed back afterwards.
    std::vector<std::pair<uint8_t*, uint8_t*>> tooSmall;
    uint8_t *start, *end;
    // Chunks of a set limit never hold more than it: asking for more would never end.
    size_t wanted = std::max(need, kJoinJumpBytes) + kJoinJumpBytes + 16;
    if (m_chunkLimit) wanted = std::min(wanted, m_chunkLimit);
    for (;;) {
        m_memory->alloc(start, end, m_chunkLimit);
        if (size_t(end - start) >= wanted) break;
        // Held until the loop is over: a block freed at once could be handed out again by the next
        // alloc, and the search would not get on.
        tooSmall.emplace_back(start, end);
    }
    for (auto [s, e] : tooSmall) m_memory->free(s, e);
    // Taken before m_code moves: it is both the end of the old chunk's hole and the target of the
    // joining jump.
    uint8_t* oldCode = m_code;
    // Has to come before the chunk fields are overwritten, since it reads the old chunk's bounds
    // from them.
    if (oldCode) keepChunk(m_chunkStart, m_chunkEnd, m_chunkFloor, oldCode);
    m_chunkStart = start;
    m_chunkFloor = start;
    m_chunkEnd = end;
    // The cold area lay in the old chunk, so its pointers mean nothing in the new one.
    m_coldCode = m_coldLow = nullptr;
    // Writing starts at the top, as m_code moves down.
    m_code = end;
    // The mark moves along, or the next listed line would take its bytes from a range that spans
    // two chunks.
    m_verboseMark = end;
    // The code below falls through into the code already written, in the old chunk.
    if (oldCode) jmp(oldCode);
}

void Assembler::keepChunk(uint8_t* start, uint8_t* end, uint8_t* floor, uint8_t* code) {
    // What lies below the floor stays with the code.
    uint8_t* holeStart = std::min(floor, code);
    // Code fills a chunk from the top, so the unused hole lies between the floor and m_code. With
    // a chunk at 0x1000-0x2000, a floor of 0x1040 and code down to 0x1800, the hole is
    // 0x1040-0x1800. The minimum above makes the hole empty, not negative, if code lies below the
    // floor.
    m_memory->addRemainder(m_codeList, start, end, holeStart, code);
}

// Guarantees n free bytes below m_code. The call may replace the chunk and with it m_code, so an
// address or displacement derived from m_code holds only if it is taken afterwards. A request for
// 0 bytes never changes the chunk once one exists.
void Assembler::ensureRoom(size_t n) {
    ensureCodeChunk();
    // A cold path never outgrows the room its portion was checked to have.
    const uint8_t* low = m_inCold ? m_coldLow : m_chunkFloor;
    KESTREL_DEBUG_ASSERT(!m_inCold || size_t(m_code - low) >= n);
    // An exact fit is enough: the floor itself is the lowest byte that may be written.
    if (size_t(m_code - low) >= n) return;
    if (m_logFlags & kLogVerbose) {
        char line[64];
        std::snprintf(line, sizeof line, "newpage %p:", static_cast<void*>(m_code));
        outputLine(line);
    }
    newCodeChunk(n);
}

void Assembler::writeBytes(const uint8_t* bytes, size_t n) {
    // The room was made (ensureRoom) before: nothing is written below the area's floor.
    KESTREL_DEBUG_ASSERT(m_code >= (m_inCold ? m_coldLow : m_chunkFloor) &&
                         size_t(m_code - (m_inCold ? m_coldLow : m_chunkFloor)) >= n);
    // The pointer moves first and the bytes are copied upwards from it, so they keep their order
    // within the instruction and m_code ends up at its first byte.
    m_code -= n;
    std::memcpy(m_code, bytes, n);
}

// Builds an instruction with a ModRM byte: reg goes into the reg field and REX.R, rmReg into the
// r/m field and REX.B. Adding eax to r9d (03, reg 9, rm 0) gives REX 44 and ModRM C8, so 44 03 C8.
// Forms with an opcode digit pass 0 for reg and have the digit already shifted into modrm.
Assembler::Encoding Assembler::rr(uint8_t prefix, uint8_t rex, std::initializer_list<uint8_t> op, uint8_t modrm, int reg,
                                  int rmReg) {
    Encoding e;
    e.prefix = prefix;
    e.rex = uint8_t(rex | extBit(reg) << 2 | extBit(rmReg));
    for (uint8_t b : op) e.op[e.opCount++] = b;
    e.hasModrm = true;
    e.modrm = uint8_t(modrm | lowBits(reg) << 3 | lowBits(rmReg));
    return e;
}

Assembler::Encoding Assembler::rm(uint8_t prefix, uint8_t rex, std::initializer_list<uint8_t> op, int reg, int32_t disp,
                                  int base) {
    // A displacement is always present, even when it is 0. Mode 00 is avoided because with rbp or
    // r13 as the base it would mean a rip-relative address. Loading rax from 8(rsp) gives 48 8B 44
    // 24 08.
    Encoding e = rr(prefix, rex, op, fitsInt8(disp) ? kModDisp8 : kModDisp32, reg, base);
    e.dispBytes = fitsInt8(disp) ? 1 : 4;
    e.disp = disp;
    // rsp and r12 as a base take a SIB byte (no index, that base): the outgoing
    // argument area is addressed from rsp.
    if (lowBits(base) == 4) {
        e.hasSib = true;
        e.sib = 0x24;
    }
    return e;
}

// Lays the parts out in the order the processor expects: prefix, REX, opcode, ModRM, SIB,
// displacement, immediate. A caller whose displacement was computed from m_code makes the room
// itself and passes 0 here, because a change of chunk at this point would leave the displacement
// wrong.
void Assembler::put(const Encoding& e, size_t room, const char* fmt, ...) {
    ensureRoom(room);
    uint8_t bytes[24];
    size_t n = 0;
    if (e.prefix) bytes[n++] = e.prefix;
    // The REX byte must stand directly before the opcode; after a prefix such as F2 or 66, not
    // ahead of it.
    if (e.rex != kRex || e.keepRex) bytes[n++] = e.rex;
    for (int i = 0; i < e.opCount; ++i) bytes[n++] = e.op[i];
    if (e.hasModrm) bytes[n++] = e.modrm;
    if (e.hasSib) bytes[n++] = e.sib;
    // Low byte first. The cast to unsigned lets negative values through bit by bit: -8 becomes F8
    // in one byte and F8 FF FF FF in four.
    for (int i = 0; i < e.dispBytes; ++i) bytes[n++] = uint8_t(uint32_t(e.disp) >> (8 * i));
    for (int i = 0; i < e.immBytes; ++i) bytes[n++] = uint8_t(e.imm >> (8 * i));
    writeBytes(bytes, n);
    // Listed after the write, when m_code is the address of the new instruction.
    if (m_logFlags & kLogVerbose) {
        char text[256];
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(text, sizeof text, fmt, ap);
        va_end(ap);
        verboseLine(text);
    }
}

void Assembler::outputLine(const std::string& text) {
    // Notes queued since the last line go with the next one, whatever it says.
    std::string line = text + m_notes;
    m_notes.clear();
    // The limit applies to text and notes together, so long notes are what gets cut.
    if (line.size() > kLineChars) line.resize(kLineChars);
    if (m_outputList)
        m_outputList->insert(m_outputList->begin(), line);
    else
        m_log->printf("%s\n", line.c_str());
}

// Lists what was written since the previous line: the bytes from m_code up to m_verboseMark. An
// absolute jump therefore shows its literal on the same line, although the literal was written
// separately.
void Assembler::verboseLine(const char* text) {
    std::string line;
    char head[64];
    std::snprintf(head, sizeof head, "%p  ", static_cast<void*>(m_code));
    line += head;
    if (m_logFlags & kLogBytes) {
        // The text starts in one column on every line: long byte runs are cut short.
        for (uint8_t* p = m_code; p < m_verboseMark && line.size() < kBytesColumn; ++p) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02x ", *p);
            line += hex;
        }
        // Pads a short run with blanks and trims one whose last byte went past the column.
        line.resize(kBytesColumn, ' ');
    }
    line += text;
    // The next instruction will end here, so its bytes stop at this mark.
    m_verboseMark = m_code;
    outputLine(line);
}

// Ends the assembly. The entry point is m_code, since the instruction written last is the first to
// run. Null means that nothing was emitted or that an error was recorded, such as a patched branch
// out of range.
uint8_t* Assembler::finish() {
    if (!m_code) return nullptr;
    if (m_error != 0) {
        m_memory->freeList(m_codeList);
        // The current chunk is not on the code list yet, so freeing the list does not cover it.
        m_memory->free(m_chunkStart, m_chunkEnd);
        m_memory->markAllExec();
        m_code = nullptr;
        return nullptr;
    }
    // The last chunk has to join the list before markExec() is given that list.
    keepChunk(m_chunkStart, m_chunkEnd, m_chunkFloor, m_code);
    m_memory->markExec(m_codeList);
    return m_code;
}

// ---- Emitters -------------------------------------------------------------------------------

void Assembler::push(int r) {
    Encoding e;
    // The register sits in the opcode's low three bits, with its fourth bit in REX.B. Push and pop
    // are 64-bit without REX.W, so push r12 is 41 54.
    e.rex = uint8_t(kRex | extBit(r));
    e.op[e.opCount++] = uint8_t(0x50 | lowBits(r));
    put(e, 8, "push %s", x64Name64(r));
}

void Assembler::pop(int r) {
    Encoding e;
    e.rex = uint8_t(kRex | extBit(r));
    e.op[e.opCount++] = uint8_t(0x58 | lowBits(r));
    put(e, 8, "pop %s", x64Name64(r));
}

// The three F7 forms differ in the digit within ModRM: D0 is C0 with /2, D8 with /3 and F8 with
// /7.
void Assembler::notl(int r) { put(rr(0, kRex, {0xF7}, 0xD0, 0, r), 8, "notl %s", x64Name32(r)); }
void Assembler::negl(int r) { put(rr(0, kRex, {0xF7}, 0xD8, 0, r), 8, "negl %s", x64Name32(r)); }
// Divides edx:eax and leaves the quotient in eax and the remainder in edx. The code that runs
// before it must have set edx, for a signed 32-bit dividend to its sign.
void Assembler::idivl(int r) { put(rr(0, kRex, {0xF7}, 0xF8, 0, r), 8, "idivl edx:eax, %s", x64Name32(r)); }

// The count comes from cl, of which the processor uses the low 5 bits, or 6 in the quad form. A
// 32-bit shift by 33 thus shifts by 1.
void Assembler::shiftByCl(X64Shift op, bool quad, int r) {
    Encoding e = rr(0, quad ? kRexW : kRex, {0xD3}, uint8_t(kModReg | shiftDigit(op) << 3), 0, r);
    put(e, 8, "%s%c %s, ecx", shiftName(op), quad ? 'q' : 'l', quad ? x64Name64(r) : x64Name32(r));
}

void Assembler::shiftByImm(X64Shift op, bool quad, int r, int count) {
    Encoding e = rr(0, quad ? kRexW : kRex, {0xC1}, uint8_t(kModReg | shiftDigit(op) << 3), 0, r);
    e.immBytes = 1;
    e.imm = uint8_t(count);
    put(e, 8, "%s%c %s, %d", shiftName(op), quad ? 'q' : 'l', quad ? x64Name64(r) : x64Name32(r), count);
}

// Writes one byte and leaves the rest of the register as it was; movzx8() widens the result where
// a full 0 or 1 is needed.
void Assembler::setcc(X64Cond cond, int r) {
    Encoding e = rr(0, kRex, {0x0F, uint8_t(0x90 | uint8_t(cond))}, kModReg, 0, r);
    e.keepRex = r >= 4 && r <= 7;  // spl, bpl, sil, dil exist only with a REX prefix
    put(e, 8, "set%s %s", condName(cond), x64Name8(r));
}

// The high bytes are ModRM codes 4-7 without a REX prefix (with one those are spl..dil).
void Assembler::setnpHigh(int r) {
    KESTREL_DEBUG_ASSERT(r >= RAX && r <= RBX);
    put(rr(0, kRex, {0x0F, uint8_t(0x90 | uint8_t(X64Cond::NP))}, kModReg, 0, r + 4), 8, "setnp %s", x64NameHigh8(r));
}

// Joins two conditions without a second register: one set in the low byte by setcc(), the other in
// the high byte by setnpHigh(). After a floating-point compare, E and NP together mean equal and
// not NaN.
void Assembler::andbLowHigh(int r) {
    KESTREL_DEBUG_ASSERT(r >= RAX && r <= RBX);
    put(rr(0, kRex, {0x22}, kModReg, r, r + 4), 8, "andb %s, %s", x64Name8(r), x64NameHigh8(r));
}

// r1 is the left operand and the destination, except that Cmp sets the flags alone. A 32-bit
// result clears the upper half of r1.
void Assembler::alu32(X64Alu op, int r1, int r2) {
    put(rr(0, kRex, {aluRegOpcode(op)}, kModReg, r1, r2), 8, "%sl %s, %s", aluName(op), x64Name32(r1), x64Name32(r2));
}

void Assembler::alu64(X64Alu op, int r1, int r2) {
    // The borrowing subtraction is offered in its 32-bit form alone.
    KESTREL_DEBUG_ASSERT(op != X64Alu::Sbb);
    put(rr(0, kRexW, {aluRegOpcode(op)}, kModReg, r1, r2), 8, "%sq %s, %s", aluName(op), x64Name64(r1), x64Name64(r2));
}

void Assembler::imull(int r1, int r2) {
    put(rr(0, kRex, {0x0F, 0xAF}, kModReg, r1, r2), 8, "imull %s, %s", x64Name32(r1), x64Name32(r2));
}

void Assembler::movaps(int r1, int r2) {
    put(rr(0, kRex, {0x0F, 0x28}, kModReg, r1, r2), 8, "movaps %s, %s", x64Name64(r1), x64Name64(r2));
}

void Assembler::unpcklps(int r1, int r2) {
    put(rr(0, kRex, {0x0F, 0x14}, kModReg, r1, r2), 8, "unpcklps %s, %s", x64Name64(r1), x64Name64(r2));
}

// Moves r2 into r1 when cond does not hold, so r1 already has to contain the value for the case
// that it does. For L (12) the opcode is 4D, the move on GE, listed as "cmovlnl". The upper half
// of r1 is cleared even when nothing is moved.
void Assembler::cmovNot32(X64Cond cond, int r1, int r2) {
    put(rr(0, kRex, {0x0F, uint8_t(0x40 | uint8_t(invert(cond)))}, kModReg, r1, r2), 8, "cmovl%s %s, %s",
        notCondName(cond), x64Name32(r1), x64Name32(r2));
}

void Assembler::cmovNot64(X64Cond cond, int r1, int r2) {
    put(rr(0, kRexW, {0x0F, uint8_t(0x40 | uint8_t(invert(cond)))}, kModReg, r1, r2), 8, "cmovq%s %s, %s",
        notCondName(cond), x64Name64(r1), x64Name64(r2));
}

void Assembler::movsxd(int r1, int r2) {
    put(rr(0, kRexW, {0x63}, kModReg, r1, r2), 8, "movsxd %s, %s", x64Name64(r1), x64Name32(r2));
}

// The operation is 32 bits wide, but writing a 32-bit register clears its upper half, so the whole
// of r1 holds the byte, as the listed 64-bit name says.
void Assembler::movzx8(int r1, int r2) {
    Encoding e = rr(0, kRex, {0x0F, 0xB6}, kModReg, r1, r2);
    e.keepRex = r2 >= 4 && r2 <= 7;
    put(e, 8, "movzx %s, %s", x64Name64(r1), x64Name8(r2));
}

// Zeroes the whole register, whatever it held before.
void Assembler::xorps(int r) {
    put(rr(0, kRex, {0x0F, 0x57}, kModReg, r, r), 8, "xorps %s, %s", x64Name64(r), x64Name64(r));
}

void Assembler::xorps(int r1, int r2) {
    put(rr(0, kRex, {0x0F, 0x57}, kModReg, r1, r2), 8, "xorps %s, %s", x64Name64(r1), x64Name64(r2));
}

// Works on the low lane and leaves the upper half of r1 alone. The bitwise operations have no
// scalar encoding and go through ssePacked().
void Assembler::sseDouble(X64Sse op, int r1, int r2) {
    KESTREL_DEBUG_ASSERT(!isBitwise(op));
    put(rr(0xF2, kRex, {0x0F, sseOpcode(op)}, kModReg, r1, r2), 8, "%ssd %s, %s", sseName(op), x64Name64(r1),
        x64Name64(r2));
}

void Assembler::sseFloat(X64Sse op, int r1, int r2) {
    KESTREL_DEBUG_ASSERT(!isBitwise(op));
    put(rr(0xF3, kRex, {0x0F, sseOpcode(op)}, kModReg, r1, r2), 8, "%sss %s, %s", sseName(op), x64Name64(r1),
        x64Name64(r2));
}

// Acts on all 128 bits. AndNot complements r1, not r2: the result is ~r1 & r2, so the mask to
// clear belongs in r1.
void Assembler::ssePacked(X64Sse op, int r1, int r2) {
    put(rr(0, kRex, {0x0F, sseOpcode(op)}, kModReg, r1, r2), 8, "%sps %s, %s", sseName(op), x64Name64(r1),
        x64Name64(r2));
}

// REX.W makes the source a signed 64-bit integer. A zero-extended unsigned 32-bit value therefore
// converts correctly here, while cvtsi2sd() would read 0xFFFFFFFF as -1.
void Assembler::cvtsq2sd(int x, int r) {
    put(rr(0xF2, kRexW, {0x0F, 0x2A}, kModReg, x, r), 8, "cvtsq2sd %s, %s", x64Name64(x), x64Name64(r));
}
void Assembler::cvtsq2ss(int x, int r) {
    put(rr(0xF3, kRexW, {0x0F, 0x2A}, kModReg, x, r), 8, "cvtsq2ss %s, %s", x64Name64(x), x64Name64(r));
}
void Assembler::cvtsi2sd(int x, int r) {
    put(rr(0xF2, kRex, {0x0F, 0x2A}, kModReg, x, r), 8, "cvtsi2sd %s, %s", x64Name64(x), x64Name32(r));
}
void Assembler::cvtsi2ss(int x, int r) {
    put(rr(0xF3, kRex, {0x0F, 0x2A}, kModReg, x, r), 8, "cvtsi2ss %s, %s", x64Name64(x), x64Name32(r));
}
void Assembler::cvtss2sd(int r1, int r2) {
    put(rr(0xF3, kRex, {0x0F, 0x5A}, kModReg, r1, r2), 8, "cvtss2sd %s, %s", x64Name64(r1), x64Name64(r2));
}
void Assembler::cvtsd2ss(int r1, int r2) {
    put(rr(0xF2, kRex, {0x0F, 0x5A}, kModReg, r1, r2), 8, "cvtsd2ss %s, %s", x64Name64(r1), x64Name64(r2));
}
// Truncates toward zero. A NaN or a value outside the int32 range gives 0x80000000, which looks
// the same as a genuine -2147483648, so code that must tell them apart needs a further test. The
// same holds for cvttsd2si().
void Assembler::cvttss2si(int r, int x) {
    put(rr(0xF3, kRex, {0x0F, 0x2C}, kModReg, r, x), 8, "cvttss2si %s, %s", x64Name32(r), x64Name64(x));
}
void Assembler::cvttsd2si(int r, int x) {
    put(rr(0xF2, kRex, {0x0F, 0x2C}, kModReg, r, x), 8, "cvttsd2si %s, %s", x64Name32(r), x64Name64(x));
}
// Sets the flags as an unsigned compare would, so the conditions that fit are A, AE, B and BE, not
// G or L. A NaN operand sets zero, carry and parity together: E, B and BE then hold as well, and P
// is what tells the case apart.
void Assembler::ucomiss(int r1, int r2) {
    put(rr(0, kRex, {0x0F, 0x2E}, kModReg, r1, r2), 8, "ucomiss %s, %s", x64Name64(r1), x64Name64(r2));
}
void Assembler::ucomisd(int r1, int r2) {
    put(rr(0x66, kRex, {0x0F, 0x2E}, kModReg, r1, r2), 8, "ucomisd %s, %s", x64Name64(r1), x64Name64(r2));
}
// Opcode 7E has its xmm operand in the reg field and the general register in r/m, though the
// general one is the destination. Hence x comes before r here, as it does in the opposite move.
void Assembler::movqFromXmm(int r, int x) {
    put(rr(0x66, kRexW, {0x0F, 0x7E}, kModReg, x, r), 8, "movq %s, %s", x64Name64(r), x64Name64(x));
}
void Assembler::movqToXmm(int x, int r) {
    put(rr(0x66, kRexW, {0x0F, 0x6E}, kModReg, x, r), 8, "movq %s, %s", x64Name64(x), x64Name64(r));
}
void Assembler::movdToXmm(int x, int r) {
    put(rr(0x66, kRex, {0x0F, 0x6E}, kModReg, x, r), 8, "movd %s, %s", x64Name64(x), x64Name64(r));
}
// Collects the top bit of each of the 16 bytes into r. After cmpneqps() the result is 0 when all
// four lanes compared equal.
void Assembler::pmovmskb(int r, int x) {
    put(rr(0x66, kRex, {0x0F, 0xD7}, kModReg, r, x), 8, "pmovmskb %s, %s", x64Name64(r), x64Name64(x));
}

void Assembler::cmpneqps(int r1, int r2) { cmpps(r1, r2, 4); }

void Assembler::cmpps(int r1, int r2, uint8_t predicate) {
    Encoding e = rr(0, kRex, {0x0F, 0xC2}, kModReg, r1, r2);
    e.immBytes = 1;
    e.imm = predicate;
    put(e, 9, "cmp%sps %s, %s", cmppsName(predicate), x64Name64(r1), x64Name64(r2));
}

void Assembler::movlhps(int r1, int r2) {
    put(rr(0, kRex, {0x0F, 0x16}, kModReg, r1, r2), 8, "movlhps %s, %s", x64Name64(r1), x64Name64(r2));
}

// The DD forms share one opcode and differ in the digit passed as reg: 0 loads a double, 3 stores
// it and pops, 7 stores the 16-bit status word.
void Assembler::fldq(int32_t disp, int base) {
    put(rm(0, kRex, {0xDD}, 0, disp, base), 12, "fldq %d(%s)", disp, x64Name64(base));
}
void Assembler::fstpq(int32_t disp, int base) {
    put(rm(0, kRex, {0xDD}, 3, disp, base), 12, "fstpq %d(%s)", disp, x64Name64(base));
}
void Assembler::fnstsw(int32_t disp, int base) {
    put(rm(0, kRex, {0xDD}, 7, disp, base), 12, "fnstsw %d(%s)", disp, x64Name64(base));
}
// Copies the top of the x87 stack over the entry below and pops, which drops that lower entry and
// keeps the top value.
void Assembler::fstpSt1() {
    Encoding e;
    e.op[e.opCount++] = 0xDD;
    e.op[e.opCount++] = 0xD9;
    put(e, 8, "fstp st1");
}
// One step of the remainder of st0 by st1. For operands far apart in size it may be incomplete,
// which the processor reports in status bit 10. Once fnstsw() has stored the word, that is mask 4
// in its second byte, and the step has to be repeated while the bit is set.
void Assembler::fprem() {
    Encoding e;
    e.op[e.opCount++] = 0xD9;
    e.op[e.opCount++] = 0xF8;
    put(e, 8, "fprem");
}
void Assembler::testbMemImm(int32_t disp, int base, uint8_t imm) {
    Encoding e = rm(0, kRex, {0xF6}, 0, disp, base);
    e.immBytes = 1;
    e.imm = imm;
    put(e, 13, "testb %d(%s), %d", disp, x64Name64(base), imm);
}
void Assembler::addqMemImm8(int32_t disp, int base, int8_t imm) {
    Encoding e = rm(0, kRexW, {0x83}, aluImmDigit(X64Alu::Add), disp, base);
    e.immBytes = 1;
    e.imm = uint8_t(imm);
    put(e, 13, "addq %d(%s), %d", disp, x64Name64(base), imm);
}
void Assembler::aluMemImm(X64Alu op, bool quad, int32_t disp, int base, int32_t imm) {
    // The short form is sign-extended by the processor, so it covers -128 to 127. 127 takes one
    // byte; 128 takes four, because 80 alone would be read as -128.
    const bool small = fitsInt8(imm);
    Encoding e = rm(0, quad ? kRexW : kRex, {uint8_t(small ? 0x83 : 0x81)}, aluImmDigit(op), disp, base);
    e.immBytes = small ? 1 : 4;
    e.imm = small ? uint8_t(imm) : uint32_t(imm);
    put(e, 16, "%s%c %d(%s), %d", aluName(op), quad ? 'q' : 'l', disp, x64Name64(base), imm);
}
// Memory is the destination here. The opcode falls back to that of add, so op has to be Add, Or,
// And, Sub or Xor.
void Assembler::aluMemReg(X64Alu op, bool quad, int32_t disp, int base, int r) {
    // The r/m, r forms: add 01, or 09, and 21, sub 29, xor 31.
    const uint8_t code = op == X64Alu::Or    ? 0x09
                         : op == X64Alu::And ? 0x21
                         : op == X64Alu::Sub ? 0x29
                         : op == X64Alu::Xor ? 0x31
                                             : 0x01;
    put(rm(0, quad ? kRexW : kRex, {code}, r, disp, base), 12, "%s%c %d(%s), %s", aluName(op), quad ? 'q' : 'l', disp,
        x64Name64(base), quad ? x64Name64(r) : x64Name32(r));
}
// Jumps to the address at the top of the stack without popping it, so unlike a return it leaves
// rsp unchanged.
void Assembler::jmpStackTop() {
    // FF /4 with mode 00 and a SIB byte naming rsp alone.
    Encoding e;
    e.op[e.opCount++] = 0xFF;
    e.hasModrm = true;
    e.modrm = 0x24;
    e.hasSib = true;
    e.sib = 0x24;
    put(e, 8, "jmp [rsp]");
}
// Jumps through entry index of a table of 8-byte addresses. No bound is tested: the index must
// already be within the table, with its upper bits clear.
void Assembler::jmpTable(int index, const uint8_t* table) {
    // FF /4, mode 00 with a SIB byte of scale 8 and no base: a 32-bit displacement follows.
    Encoding e;
    e.rex = uint8_t(kRex | extBit(index) << 1);
    e.op[e.opCount++] = 0xFF;
    e.hasModrm = true;
    e.modrm = 0x24;
    e.hasSib = true;
    e.sib = uint8_t(0xC5 | lowBits(index) << 3);
    e.dispBytes = 4;
    // The table's absolute address is the displacement. The processor sign-extends it from 32
    // bits, so the table has to lie where that yields its full address.
    e.disp = int32_t(reinterpret_cast<intptr_t>(table));
    put(e, 12, "jmpq [%s*8 + %p]", x64Name64(index), static_cast<const void*>(table));
}
void Assembler::jmpTable(int index, int base) {
    // In mode 00 a SIB base of 5 means a 32-bit displacement and no base, so rbp and r13 cannot be
    // used. With rax as the base and rdx as the index the bytes are FF 24 D0.
    KESTREL_DEBUG_ASSERT(lowBits(base) != lowBits(RBP));
    Encoding e;
    e.rex = uint8_t(kRex | extBit(index) << 1 | extBit(base));
    e.op[e.opCount++] = 0xFF;
    e.hasModrm = true;
    e.modrm = 0x24;
    e.hasSib = true;
    e.sib = uint8_t(0xC0 | lowBits(index) << 3 | lowBits(base));
    put(e, 8, "jmp [%s*8 + %s]", x64Name64(index), x64Name64(base));
}
// Pushes the address of the instruction that follows and goes on there. The 8 bytes stay on the
// stack until later code removes them.
void Assembler::callNext() {
    Encoding e;
    e.op[e.opCount++] = 0xE8;
    e.immBytes = 4;
    e.imm = 0;
    put(e, 12, "call +0");
}

// Each lane of r1 picks its source lane by two bits of shuffle, lowest lane first: E4 (11 10 01
// 00) keeps the order, 00 copies lane 0 to all four.
void Assembler::pshufd(int r1, int r2, uint8_t shuffle) {
    Encoding e = rr(0x66, kRex, {0x0F, 0x70}, kModReg, r1, r2);
    e.immBytes = 1;
    e.imm = shuffle;
    put(e, 9, "pshufd  %s, %s, %x", x64Name64(r1), x64Name64(r2), shuffle);
}

// Leaves the flags alone, so it can stand between a compare and the jump that uses it. The upper
// half of r is cleared.
void Assembler::movlImm(int r, int32_t imm) {
    Encoding e;
    e.rex = uint8_t(kRex | extBit(r));
    e.op[e.opCount++] = uint8_t(0xB8 | lowBits(r));
    e.immBytes = 4;
    e.imm = uint32_t(imm);
    put(e, 12, "movl %s, %d", x64Name32(r), imm);
}

// Always the form with four immediate bytes, even for a small value; a caller that knows the value
// fits in a signed byte uses alu32Imm8().
void Assembler::alu32Imm(X64Alu op, int r, int32_t imm) {
    Encoding e = rr(0, kRex, {0x81}, uint8_t(kModReg | aluImmDigit(op) << 3), 0, r);
    e.immBytes = 4;
    e.imm = uint32_t(imm);
    put(e, 12, "%sl %s, %d", aluName(op), x64Name32(r), imm);
}

void Assembler::testlImm(int r, int32_t imm) {
    Encoding e = rr(0, kRex, {0xF7}, kModReg, 0, r);
    e.immBytes = 4;
    e.imm = uint32_t(imm);
    put(e, 12, "testl %s, %d", x64Name32(r), imm);
}

// The immediate is sign-extended to 64 bits: an And with -1 keeps all 64 bits and cannot serve as
// a mask for the low 32.
void Assembler::alu64Imm(X64Alu op, int r, int32_t imm) {
    Encoding e = rr(0, kRexW, {0x81}, uint8_t(kModReg | aluImmDigit(op) << 3), 0, r);
    e.immBytes = 4;
    e.imm = uint32_t(imm);
    put(e, 12, "%sq %s, %d", aluName(op), x64Name64(r), imm);
}

void Assembler::alu32Imm8(X64Alu op, int r, int8_t imm) {
    Encoding e = rr(0, kRex, {0x83}, uint8_t(kModReg | aluImmDigit(op) << 3), 0, r);
    e.immBytes = 1;
    e.imm = uint8_t(imm);
    put(e, 8, "%sl %s, %d", aluName(op), x64Name32(r), imm);
}

void Assembler::alu64Imm8(X64Alu op, int r, int8_t imm) {
    Encoding e = rr(0, kRexW, {0x83}, uint8_t(kModReg | aluImmDigit(op) << 3), 0, r);
    e.immBytes = 1;
    e.imm = uint8_t(imm);
    put(e, 8, "%sq %s, %d", aluName(op), x64Name64(r), imm);
}

// Sign-extends, unlike movlImm(): -1 gives 64 one bits here and 0x00000000FFFFFFFF there.
void Assembler::movqImm32(int r, int32_t imm) {
    Encoding e = rr(0, kRexW, {0xC7}, kModReg, 0, r);
    e.immBytes = 4;
    e.imm = uint32_t(imm);
    put(e, 12, "movqi32 %s, %d", x64Name64(r), imm);
}

void Assembler::imuli(int r1, int r2, int32_t imm) {
    Encoding e = rr(0, kRex, {0x69}, kModReg, r1, r2);
    e.immBytes = 4;
    e.imm = uint32_t(imm);
    put(e, 12, "imuli %s, %s, %d", x64Name32(r1), x64Name32(r2), imm);
}

void Assembler::imulqi(int r1, int r2, int32_t imm) {
    Encoding e = rr(0, kRexW, {0x69}, kModReg, r1, r2);
    e.immBytes = 4;
    e.imm = uint32_t(imm);
    put(e, 12, "imulqi %s, %s, %d", x64Name64(r1), x64Name64(r2), imm);
}

// Carries all 8 bytes, for values the sign-extended form cannot express; the instruction is 10
// bytes long.
void Assembler::movqImm64(int r, uint64_t imm) {
    Encoding e;
    e.rex = uint8_t(kRexW | extBit(r));
    e.op[e.opCount++] = uint8_t(0xB8 | lowBits(r));
    e.immBytes = 8;
    e.imm = imm;
    put(e, 16, "movq %s, %p", x64Name64(r), reinterpret_cast<void*>(imm));
}

// disp is a ready distance from the end of this instruction, not a target address; the caller does
// the subtraction.
void Assembler::leaRip(int r, int32_t disp) {
    Encoding e = rr(0, kRexW, {0x8D}, 0x05, r, 0);
    e.rex = uint8_t(kRexW | extBit(r) << 2);
    e.modrm = uint8_t(0x05 | lowBits(r) << 3);
    e.dispBytes = 4;
    e.disp = disp;
    put(e, kRoomRegMem, "lea %s, %d(rip)", x64Name64(r), disp);
}

// Adds without touching the flags and wraps at 32 bits, clearing the upper half of r.
void Assembler::leal(int r, int32_t disp, int base) {
    put(rm(0, kRex, {0x8D}, r, disp, base), kRoomRegMem, "leal %s, %d(%s)", x64Name32(r), disp, x64Name64(base));
}
void Assembler::leaq(int r, int32_t disp, int base) {
    put(rm(0, kRexW, {0x8D}, r, disp, base), kRoomRegMem, "leaq %s, %d(%s)", x64Name64(r), disp, x64Name64(base));
}
void Assembler::movlLoad(int r, int32_t disp, int base) {
    put(rm(0, kRex, {0x8B}, r, disp, base), kRoomRegMem, "movl %s, %d(%s)", x64Name32(r), disp, x64Name64(base));
}
void Assembler::movqLoad(int r, int32_t disp, int base) {
    put(rm(0, kRexW, {0x8B}, r, disp, base), kRoomRegMem, "movq %s, %d(%s)", x64Name64(r), disp, x64Name64(base));
}

void Assembler::movbStore(int32_t disp, int base, int value) {
    Encoding e = rm(0, kRex, {0x88}, value, disp, base);
    // A byte register numbered 4-7 means spl..dil only with a REX prefix (ah..bh without).
    e.keepRex = (base >= 4 && base <= 7) || (value >= 4 && value <= 7);
    put(e, kRoomRegMem, "movb %d(%s), %s", disp, x64Name64(base), x64Name8(value));
}

void Assembler::movsStore(int32_t disp, int base, int value) {
    put(rm(0x66, kRex, {0x89}, value, disp, base), roomDispFirst(disp), "movs %d(%s), %s", disp, x64Name64(base), x64Name16(value));
}
void Assembler::movlStore(int32_t disp, int base, int value) {
    put(rm(0, kRex, {0x89}, value, disp, base), kRoomRegMem, "movl %d(%s), %s", disp, x64Name64(base), x64Name32(value));
}
void Assembler::movqStore(int32_t disp, int base, int value) {
    put(rm(0, kRexW, {0x89}, value, disp, base), kRoomRegMem, "movq %d(%s), %s", disp, x64Name64(base), x64Name64(value));
}
// A constant of immBytes bytes stored at base + disp (written as its low bytes).
void Assembler::storeImm(uint8_t prefix, uint8_t rex, uint8_t op, int immBytes, const char* name, int32_t disp,
                         int base, int32_t imm) {
    Encoding e = rm(prefix, rex, {op}, 0, disp, base);
    // put() writes the low immBytes bytes of the value. The count must match what the opcode and
    // prefix imply, or the processor would decode the next instruction from the wrong byte: C7
    // takes 4, but 2 after a 66 prefix, and C6 takes 1.
    e.immBytes = immBytes;
    e.imm = uint32_t(imm);
    // The immediate's bytes beside the displacement's and the template's store.
    put(e, size_t(12 + immBytes), "%s %d(%s), %d", name, disp, x64Name64(base), imm);
}
void Assembler::movlStoreImm(int32_t disp, int base, int32_t imm) { storeImm(0, kRex, 0xC7, 4, "movl", disp, base, imm); }
void Assembler::movsStoreImm(int32_t disp, int base, int16_t imm) {
    storeImm(0x66, kRex, 0xC7, 2, "movs", disp, base, imm);
}
void Assembler::movbStoreImm(int32_t disp, int base, int8_t imm) { storeImm(0, kRex, 0xC6, 1, "movb", disp, base, imm); }
// Stores 8 bytes from a 4-byte constant that the processor sign-extends, so -1 fills all 8 with
// FF.
void Assembler::movqStoreImm32(int32_t disp, int base, int32_t imm) {
    storeImm(0, kRexW, 0xC7, 4, "movq", disp, base, imm);
}

void Assembler::cmplMemImm(int32_t disp, int base, int32_t imm) {
    const bool small = fitsInt8(imm);
    Encoding e = rm(0, kRex, {uint8_t(small ? 0x83 : 0x81)}, aluImmDigit(X64Alu::Cmp), disp, base);
    e.immBytes = small ? 1 : 4;
    e.imm = small ? uint8_t(imm) : uint32_t(imm);
    put(e, 16, "cmpl %d(%s), %d", disp, x64Name64(base), imm);
}
// Compares the register with memory, while cmpMemReg() compares memory with the register. The
// operand order decides which side L, G, B and A refer to, so swapping the two needs the mirrored
// condition.
void Assembler::cmpRegMem(bool quad, int r, int32_t disp, int base) {
    put(rm(0, quad ? kRexW : kRex, {0x3B}, r, disp, base), 12, "cmp%c %s, %d(%s)", quad ? 'q' : 'l',
        quad ? x64Name64(r) : x64Name32(r), disp, x64Name64(base));
}
void Assembler::cmpMemReg(bool quad, int32_t disp, int base, int r) {
    put(rm(0, quad ? kRexW : kRex, {0x39}, r, disp, base), 12, "cmp%c %d(%s), %s", quad ? 'q' : 'l', disp,
        x64Name64(base), quad ? x64Name64(r) : x64Name32(r));
}
void Assembler::cmpqMemImm(int32_t disp, int base, int32_t imm) {
    const bool small = fitsInt8(imm);
    Encoding e = rm(0, kRexW, {uint8_t(small ? 0x83 : 0x81)}, aluImmDigit(X64Alu::Cmp), disp, base);
    e.immBytes = small ? 1 : 4;
    e.imm = small ? uint8_t(imm) : uint32_t(imm);
    put(e, 16, "cmpq %d(%s), %d", disp, x64Name64(base), imm);
}

// Extends to 32 bits, and the upper half of r is then zero even for the sign-extending kinds: a
// byte of FF read with movsxb leaves 0x00000000FFFFFFFF. Both tables are indexed by kind and must
// keep the enum's order.
void Assembler::loadExtend(X64Extend kind, int r, int32_t disp, int base) {
    static constexpr uint8_t kOps[] = {0xB6, 0xB7, 0xBE, 0xBF};
    static constexpr const char* kText[] = {"movzxb", "movzxs", "movsxb", "movsxs"};
    put(rm(0, kRex, {0x0F, kOps[int(kind)]}, r, disp, base), roomDispFirst(disp), "%s %s, %d(%s)", kText[int(kind)], x64Name32(r), disp,
        x64Name64(base));
}

Assembler::Encoding Assembler::rmIndexed(uint8_t prefix, uint8_t rex, std::initializer_list<uint8_t> op, int reg,
                                         int32_t disp, int base, int index, int shift) {
    // An r/m value of 4 announces the SIB byte. Its extension bit is 0, which leaves REX.B free
    // for the real base in the next line.
    Encoding e = rr(prefix, rex, op, fitsInt8(disp) ? kModDisp8 : kModDisp32, reg, 4);
    e.rex = uint8_t(e.rex | extBit(index) << 1 | extBit(base));
    e.dispBytes = fitsInt8(disp) ? 1 : 4;
    e.disp = disp;
    e.hasSib = true;
    // shift runs from 0 to 3 for scales 1 to 8. The index must not be rsp, whose code means no
    // index; r12 works thanks to REX.X. Loading the address 16(rbx,r9,8) into rax gives 4A 8D 44
    // CB 10.
    e.sib = uint8_t(shift << 6 | lowBits(index) << 3 | lowBits(base));
    return e;
}

void Assembler::leaqIndexed(int r, int32_t disp, int base, int index, int shift) {
    put(rmIndexed(0, kRexW, {0x8D}, r, disp, base, index, shift), 12, "leaq %s, %d(%s,%s,%d)", x64Name64(r), disp,
        x64Name64(base), x64Name64(index), 1 << shift);
}

void Assembler::leaqScaled(int r, int32_t disp, int index, int shift) {
    // No base: mod 00 with the SIB's base field 101 takes a 32-bit displacement alone.
    Encoding e = rr(0, kRexW, {0x8D}, 0, r, 4);
    e.rex = uint8_t(e.rex | extBit(index) << 1);
    e.dispBytes = 4;
    e.disp = disp;
    e.hasSib = true;
    e.sib = uint8_t(shift << 6 | lowBits(index) << 3 | 5);
    put(e, 12, "leaq %s, %d(,%s,%d)", x64Name64(r), disp, x64Name64(index), 1 << shift);
}

void Assembler::loadIndexed(LirOpcode op, int r, int32_t disp, int base, int index, int shift) {
    const int scale = 1 << shift;
    switch (op) {
        case LIR_ldi:
            put(rmIndexed(0, kRex, {0x8B}, r, disp, base, index, shift), 12, "movl %s, %d(%s,%s,%d)", x64Name32(r),
                disp, x64Name64(base), x64Name64(index), scale);
            break;
        case LIR_ldq:
            put(rmIndexed(0, kRexW, {0x8B}, r, disp, base, index, shift), 12, "movq %s, %d(%s,%s,%d)", x64Name64(r),
                disp, x64Name64(base), x64Name64(index), scale);
            break;
        default:
            // Every other opcode is taken as a load of a double, so r must then be an xmm
            // register.
            put(rmIndexed(0xF2, kRex, {0x0F, 0x10}, r, disp, base, index, shift), 12, "movsd %s, %d(%s,%s,%d)",
                x64Name64(r), disp, x64Name64(base), x64Name64(index), scale);
            break;
    }
}

void Assembler::storeIndexed(LirOpcode op, int32_t disp, int base, int index, int shift, int value) {
    const int scale = 1 << shift;
    switch (op) {
        case LIR_sti:
            put(rmIndexed(0, kRex, {0x89}, value, disp, base, index, shift), 12, "movl %d(%s,%s,%d), %s", disp,
                x64Name64(base), x64Name64(index), scale, x64Name32(value));
            break;
        case LIR_stq:
            put(rmIndexed(0, kRexW, {0x89}, value, disp, base, index, shift), 12, "movq %d(%s,%s,%d), %s", disp,
                x64Name64(base), x64Name64(index), scale, x64Name64(value));
            break;
        case LIR_sti2c: {
            Encoding e = rmIndexed(0, kRex, {0x88}, value, disp, base, index, shift);
            // spl..dil need a REX prefix (ah..bh without).
            e.keepRex = value >= 4 && value <= 7;
            put(e, 12, "movb %d(%s,%s,%d), %s", disp, x64Name64(base), x64Name64(index), scale, x64Name8(value));
            break;
        }
        default:
            // As in loadIndexed(), whatever is not listed above is stored as a double from an xmm
            // register.
            put(rmIndexed(0xF2, kRex, {0x0F, 0x11}, value, disp, base, index, shift), 12, "movsd %d(%s,%s,%d), %s",
                disp, x64Name64(base), x64Name64(index), scale, x64Name64(value));
            break;
    }
}

// Loading from memory clears the rest of the register, here and in movssLoad(), unlike the scalar
// arithmetic, which keeps it.
void Assembler::movsdLoad(int x, int32_t disp, int base) {
    put(rm(0xF2, kRex, {0x0F, 0x10}, x, disp, base), roomDispFirst(disp), "movsd %s, %d(%s)", x64Name64(x), disp, x64Name64(base));
}
void Assembler::movsdStore(int32_t disp, int base, int x) {
    put(rm(0xF2, kRex, {0x0F, 0x11}, x, disp, base), roomDispFirst(disp), "movsd %d(%s), %s", disp, x64Name64(base), x64Name64(x));
}
void Assembler::movssLoad(int x, int32_t disp, int base) {
    put(rm(0xF3, kRex, {0x0F, 0x10}, x, disp, base), roomDispFirst(disp), "movss %s, %d(%s)", x64Name64(x), disp, x64Name64(base));
}
void Assembler::movssStore(int32_t disp, int base, int x) {
    put(rm(0xF3, kRex, {0x0F, 0x11}, x, disp, base), roomDispFirst(disp), "movss %d(%s), %s", disp, x64Name64(base), x64Name64(x));
}
// Puts no alignment demand on the address, unlike movaps.
void Assembler::movupsLoad(int x, int32_t disp, int base) {
    put(rm(0, kRex, {0x0F, 0x10}, x, disp, base), roomDispFirst(disp), "movups %s, %d(%s)", x64Name64(x), disp, x64Name64(base));
}
void Assembler::movupsStore(int32_t disp, int base, int x) {
    put(rm(0, kRex, {0x0F, 0x11}, x, disp, base), roomDispFirst(disp), "movups %d(%s), %s", disp, x64Name64(base), x64Name64(x));
}

// The outgoing area's float arguments: always with REX.W, the SIB byte naming rsp alone.
void Assembler::sseStoreRsp(uint8_t prefix, const char* name, int32_t disp, int x) {
    Encoding e = rm(prefix, kRexW, {0x0F, 0x11}, x, disp, RSP);
    put(e, roomDispFirst(disp), "%s %s, %d(RSP)", name, x64Name64(x), disp);
}
void Assembler::movsdStoreRsp(int32_t disp, int x) { sseStoreRsp(0xF2, "movsd", disp, x); }
void Assembler::movssStoreRsp(int32_t disp, int x) { sseStoreRsp(0xF3, "movss", disp, x); }

Assembler::Encoding Assembler::ripOperand(uint8_t prefix, uint8_t rex, uint8_t op, int xmm, const uint8_t* constant) {
    // Must come before the displacement is computed, as a new chunk would move m_code. The callers
    // then write with a room of 0 and must emit nothing in between.
    ensureRoom(12);
    Encoding e;
    e.prefix = prefix;
    e.rex = uint8_t(rex | extBit(xmm) << 2);
    e.op[e.opCount++] = 0x0F;
    e.op[e.opCount++] = op;
    e.hasModrm = true;
    e.modrm = uint8_t(kModRip | lowBits(xmm) << 3);
    e.dispBytes = 4;
    // The instruction ends where the code pointer is now.
    e.disp = int32_t(constant - m_code);
    return e;
}

void Assembler::loadRip(uint8_t prefix, uint8_t rex, uint8_t op, const char* name, int x, const uint8_t* c) {
    const Encoding e = ripOperand(prefix, rex, op, x, c);
    put(e, 0, "%s %s, %d(rip)", name, x64Name64(x), e.disp);
}
void Assembler::movsdLoadRip(int x, const uint8_t* c) { loadRip(0xF2, kRex, 0x10, "movsd", x, c); }
void Assembler::movssLoadRip(int x, const uint8_t* c) { loadRip(0xF3, kRex, 0x10, "movss", x, c); }
void Assembler::movupsLoadRip(int x, const uint8_t* c) { loadRip(0, kRexW, 0x10, "movups", x, c); }
// The constant must be 16-byte aligned, or the instruction faults; movupsLoadRip() has no such
// demand.
void Assembler::movapsLoadRip(int x, const uint8_t* c) { loadRip(0, kRexW, 0x28, "movaps", x, c); }
// A packed operation reads 16 bytes from memory and needs them 16-byte aligned; this holds for
// andpsRip() too.
void Assembler::xorpsRip(int x, const uint8_t* c) {
    put(ripOperand(0, kRex, 0x57, x, c), 0, "xorps %s, (%p)", x64Name64(x), static_cast<const void*>(c));
}
void Assembler::andpsRip(int x, const uint8_t* c) {
    put(ripOperand(0, kRex, 0x54, x, c), 0, "andps %s, (%p)", x64Name64(x), static_cast<const void*>(c));
}

// ---- Jumps --------------------------------------------------------------------------------

void Assembler::farJump(uint8_t* target, const char* what) {
    // JMP [rip+0] followed by the 8-byte target, which can be patched later: the literal's 8
    // bytes and then the instruction's.
    ensureRoom(kRoomFarJump);
    Encoding e;
    e.op[e.opCount++] = 0xFF;
    e.hasModrm = true;
    e.modrm = 0x25;
    e.dispBytes = 4;
    // A displacement of 0 from the end of the instruction points at the literal right behind it.
    e.disp = 0;
    uint64_t t = reinterpret_cast<uint64_t>(target);
    uint8_t literal[8];
    std::memcpy(literal, &t, 8);
    // Written first so that it ends up after the instruction in memory. The room for both was made
    // together, since a change of chunk in between would separate them.
    writeBytes(literal, 8);
    put(e, 0, "%s %p", what, static_cast<void*>(target));
}

// Picks the shortest form that reaches: 2 bytes, then 5, then 14 for the absolute one. The reach
// is measured from m_code, which is where the jump will end.
void Assembler::jmp(uint8_t* target) {
    ensureRoom(kRoomJump);
    if (!reachesRel8(target)) return jumpToPatchable(target);
    Encoding e;
    e.op[e.opCount++] = 0xEB;
    e.immBytes = 1;
    e.imm = uint8_t(int8_t(target - m_code));
    put(e, 0, "jmp %p", static_cast<void*>(target));
}

// Leaves out the 2-byte form, whose single displacement byte patchBranch() does not handle. Used
// directly, it always gives a jump that can be pointed elsewhere later.
void Assembler::jumpToPatchable(uint8_t* target) {
    ensureRoom(kRoomJump);
    if (!reachesRel32(target)) return farJump(target, "jmp");
    Encoding e;
    e.op[e.opCount++] = 0xE9;
    e.immBytes = 4;
    e.imm = uint32_t(int32_t(target - m_code));
    put(e, 0, "jmp %p", static_cast<void*>(target));
}

void Assembler::jcc(X64Cond cond, uint8_t* target, JumpSpelling spelling) {
    ensureRoom(kRoomJump);
    if (reachesRel8(target)) {
        Encoding e;
        // The condition code is the low half of the opcode byte: NE (5) gives 75 in the short form
        // and 0F 85 in the long one.
        e.op[e.opCount++] = uint8_t(0x70 | uint8_t(cond));
        e.immBytes = 1;
        e.imm = uint8_t(int8_t(target - m_code));
        put(e, 0, "%s %p", jumpName(cond, spelling).c_str(), static_cast<void*>(target));
    } else if (reachesRel32(target)) {
        Encoding e;
        e.op[e.opCount++] = 0x0F;
        e.op[e.opCount++] = uint8_t(0x80 | uint8_t(cond));
        e.immBytes = 4;
        e.imm = uint32_t(int32_t(target - m_code));
        put(e, 0, "%s %p", jumpName(cond, spelling).c_str(), static_cast<void*>(target));
    } else {
        // The branch of the opposite sense skips the absolute jump: both on one page, with
        // the room of the absolute jump and of the short one's template.
        ensureRoom(kRoomFarJump + kRoomJump - 2);
        // The address behind the absolute jump, where execution goes on when cond does not hold.
        uint8_t* past = m_code;
        farJump(target, "jmp");
        Encoding e;
        e.op[e.opCount++] = uint8_t(0x70 | uint8_t(invert(cond)));
        e.immBytes = 1;
        // Exactly the length of the absolute jump being skipped. The absolute jump therefore
        // begins 2 bytes after the start of this branch.
        e.imm = kJoinJumpBytes;
        put(e, 0, "%s %p", jumpName(invert(cond), opposite(spelling)).c_str(), static_cast<void*>(past));
    }
}

// Points an already written jump at a new target without changing its length. It handles the
// absolute jump, the 5-byte jmp and the 6-byte jcc; at must be the first byte of one of them.
void Assembler::patchBranch(uint8_t* at, uint8_t* target) {
    if (at[0] == 0xFF && at[1] == 0x25) {
        const uint64_t t = reinterpret_cast<uint64_t>(target);
        // The literal follows the 6 instruction bytes, and any address fits.
        std::memcpy(at + 6, &t, 8);
        return;
    }
    // The displacement is the last 4 bytes of the jump, counted from its end.
    size_t length = 0;
    if (at[0] == 0x0F && (at[1] & 0xF0) == 0x80)
        length = 6;
    else if (at[0] == 0xE9)
        length = 5;
    if (!length || !fitsRel32(at + length, target)) {
        // Also reached for an opcode not recognized above. The jump stays as it was, and finish()
        // then discards the code and returns null.
        m_error = kErrorBranchRange;
        return;
    }
    // For a jmp at 0x1000 (length 5) and a target of 0x1100 this is 0x1100 - 0x1005 = 0xFB.
    const int32_t rel = int32_t(target - (at + length));
    std::memcpy(at + length - 4, &rel, 4);
}

void Assembler::call(uint8_t* target) {
    // The room of the call itself (the load of an out-of-reach target makes its own): the
    // return address listed and the reach tested are where the call is written.
    ensureRoom(kRoomJump);
    if (m_logFlags & kLogVerbose) {
        // Where the call returns to.
        char line[64];
        // A call returns to the byte after it, which is m_code before the call is written.
        std::snprintf(line, sizeof line, "        %p:", static_cast<void*>(m_code));
        outputLine(line);
    }
    if (reachesRel32(target)) {
        Encoding e;
        e.op[e.opCount++] = 0xE8;
        e.immBytes = 4;
        e.imm = uint32_t(int32_t(target - m_code));
        put(e, 0, "call %p", static_cast<void*>(target));
        return;
    }
    // Out of reach: through rax, which no argument uses and the call's result replaces.
    put(rr(0, kRex, {0xFF}, 0xD0, 0, RAX), 0, "call (%s)", x64Name64(RAX));
    // Emitted after the call and so executed before it. Should the load open a new chunk, the
    // joining jump uses no register and rax still reaches the call.
    loadImm64(RAX, reinterpret_cast<uint64_t>(target), true);
}

void Assembler::ret() {
    Encoding e;
    e.op[e.opCount++] = 0xC3;
    put(e, 8, "ret");
}

void Assembler::lfence() {
    Encoding e;
    e.op[e.opCount++] = 0x0F;
    e.op[e.opCount++] = 0xAE;
    e.hasModrm = true;
    // Mode 11 with digit 5, which makes 0F AE the load fence: later instructions do not start
    // until the earlier ones have completed.
    e.modrm = 0xE8;
    // Listed like every other instruction: a listing that left it out would not match the
    // bytes, and the fence is what a reader of speculation-sensitive code looks for.
    put(e, 8, "lfence");
}

}  // namespace corvex
