/*
 * Turns LIR instructions into lines of text. formatIns picks a layout by opcode and formats each
 * operand through formatRef, which takes its name from lookupName. Names and their counters live
 * in m_names and are handed out on first use, so the order in which instructions are formatted
 * decides their numbers. Immediates that look like addresses go through AddrNameMap, a binary
 * search tree of named ranges. listProgram drives it all, collecting a program backwards and
 * formatting it forwards.
 */
#include "vm/jit/lir/LirPrinter.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "vm/jit/lir/LirBuffer.h"

namespace corvex {

namespace {

constexpr const char* kRegionNames[] = {"v", "t", "o"};
constexpr const char* kArgRegisters[] = {"rdi", "rsi", "rdx", "rcx", "r8", "r9"};
constexpr const char* kSavedRegisters[] = {"rbx", "r12", "r13", "r14", "r15"};
// The low 29 bits of a range's word hold its size in bytes and the top three its element shift, so
// a shift must lie in 0 to 7.
constexpr uint32_t kRangeSizeMask = 0x1FFFFFFF;
constexpr int kRangeShiftBit = 29;
// Longer names are cut here, which keeps a plain name well inside a kRefBufSize buffer.
constexpr int kMaxNameChars = 99;

// Appends formatted text to a fixed buffer; pieces that do not fit are left out whole.
class Appender {
public:
    // Terminated at once, so a buffer to which nothing is added reads as an empty string. The size
    // must be at least 1.
    Appender(char* buf, size_t size) : m_buf(buf), m_size(size) { m_buf[0] = 0; }
    bool add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        va_list ap;
        va_start(ap, fmt);
        int n = std::vsnprintf(m_buf + m_used, m_size - m_used, fmt, ap);
        va_end(ap);
        // vsnprintf returns the length without the terminator, so a piece equal to the room left
        // does not fit: with 10 bytes left, 9 characters go in and 10 do not. Putting the
        // terminator back at m_used drops the partial text, and m_used stays below m_size.
        if (n < 0 || size_t(n) >= m_size - m_used) {
            m_buf[m_used] = 0;
            m_full = true;
            return false;
        }
        m_used += size_t(n);
        return true;
    }
    // A shorter piece could still fit after a longer one was dropped, so loops test this to avoid
    // a line with a gap in the middle.
    bool full() const { return m_full; }

private:
    char* m_buf;
    size_t m_size;
    size_t m_used = 0;
    bool m_full = false;
};

// Integers in this range print in decimal, wider ones in hexadecimal or as an address.
bool isSmall(int64_t v) { return v >= -9999 && v <= 9999; }

}  // namespace

// The tree is keyed by start address and never rebalanced. A second range with the same start is
// ignored, so the first name stays.
void AddrNameMap::addAddrRange(const void* start, size_t count, int shift, const char* name) {
    uintptr_t key = reinterpret_cast<uintptr_t>(start);
    // Holding the link rather than the node lets the new node be hung in place the same way for an
    // empty tree and for a leaf.
    Node** link = &m_root;
    while (*link) {
        if ((*link)->key == key) return;
        link = key < (*link)->key ? &(*link)->left : &(*link)->right;
    }
    size_t n = std::strlen(name) + 1;
    // The name is copied into the arena, so the caller's string need not outlive the call.
    char* copy = static_cast<char*>(m_arena->allocate(n));
    std::memcpy(copy, name, n);
    // Ten elements with shift 3 take 80 bytes and give the word 0x60000050: 3 in the top bits, 80
    // in the low ones.
    uint32_t word = (uint32_t(shift) << kRangeShiftBit) | (uint32_t(count << shift) & kRangeSizeMask);
    *link = m_arena->make<Node>(Node{key, copy, word, nullptr, nullptr});
}

char* AddrNameMap::formatAddr(char* buf, size_t size, const void* address) const {
    uintptr_t a = reinterpret_cast<uintptr_t>(address);
    // 1. The range with the greatest start at or below the address. (Stopping where the path
    // runs out on the left would miss a range whose later neighbour was added after it.)
    const Node* candidate = nullptr;
    for (const Node* n = m_root; n;) {
        if (n->key == a) {
            candidate = n;
            break;
        }
        if (a < n->key) {
            n = n->left;
        } else {
            candidate = n;
            n = n->right;
        }
    }
    // 2-3. Outside every range: the bare address.
    if (!candidate || candidate->key == 0 || !candidate->name) {
        std::snprintf(buf, size, "%p", address);
        return buf;
    }
    int offset = 0;
    // An exact hit on the start skips the size test, so even a range of no elements names its own
    // start address.
    if (candidate->key != a) {
        uint32_t rangeBytes = candidate->sizeAndShift & kRangeSizeMask;
        // The end is exclusive: a range of 80 bytes at 0x1000 covers 0x104F but not 0x1050.
        if (a >= candidate->key + rangeBytes) {
            std::snprintf(buf, size, "%p", address);
            return buf;
        }
        // The offset counts elements, not bytes. With shift 3, an address 20 bytes in gives 2, and
        // one 5 bytes in gives 0, which prints like the start itself.
        offset = int((a - candidate->key) >> (candidate->sizeAndShift >> kRangeShiftBit));
    }
    // 4. Name and offset.
    if (offset != 0)
        std::snprintf(buf, size, "%p %s+%d", address, candidate->name, offset);
    else
        std::snprintf(buf, size, "%p %s", address, candidate->name);
    return buf;
}

LirNameMap::LirNameMap(Arena* arena)
    : names(makeArenaMap<decltype(names)>(arena)),
      opcodeCounts(makeArenaMap<decltype(opcodeCounts)>(arena)),
      callCounts(makeArenaMap<decltype(callCounts)>(arena)),
      textCounts(makeArenaMap<decltype(textCounts)>(arena)) {}

LirPrinter::LirPrinter(Arena* arena, int regionCount)
    : m_arena(arena), m_regionCount(regionCount), m_addrNames(arena), m_names(arena) {}

// Uses find rather than indexing, so that asking for a name does not create an empty entry that
// would later pass for a recorded one.
const char* LirPrinter::nameOf(const LirIns* ins) const {
    auto it = m_names.names.find(ins);
    return it == m_names.names.end() ? nullptr : it->second;
}

// Joins base and number and records the result, replacing any entry; both callers check first that
// there is none. With bareFirst the first use has no number: env, then env2. A base ending in a
// digit gets an underscore, so a second r8 becomes r8_2 and not r82.
void LirPrinter::setName(const LirIns* ins, const char* base, int n, bool bareFirst) {
    char text[kMaxNameChars + 1];
    size_t len = std::strlen(base);
    if (n == 1 && bareFirst)
        std::snprintf(text, sizeof text, "%s", base);
    else if (len > 0 && base[len - 1] >= '0' && base[len - 1] <= '9')
        std::snprintf(text, sizeof text, "%s_%d", base, n);
    else
        std::snprintf(text, sizeof text, "%s%d", base, n);
    // Measured after formatting, so a name that was cut is copied at its cut length.
    size_t size = std::strlen(text) + 1;
    char* copy = static_cast<char*>(m_arena->allocate(size));
    std::memcpy(copy, text, size);
    m_names.names[ins] = copy;
}

// A recorded name is returned unchanged; otherwise one is made. Calls are counted per call
// descriptor and other instructions per opcode. A counter missing from its map starts at zero, so
// the first number is 1.
const char* LirPrinter::lookupName(const LirIns* ins) {
    if (const char* name = nameOf(ins)) return name;
    const char* base;
    int n;
    if (isCallOpcode(ins->opcode())) {
        base = ins->callInfo()->name ? ins->callInfo()->name : "call";
        n = ++m_names.callCounts[ins->callInfo()];
    } else {
        base = lirName(ins->opcode());
        n = ++m_names.opcodeCounts[ins->opcode()];
    }
    setName(ins, base, n, false);
    return nameOf(ins);
}

void LirPrinter::addName(const LirIns* ins, const char* text) {
    if (nameOf(ins)) return;
    size_t size = std::strlen(text) + 1;
    // The copy comes before the count because textCounts keeps a string_view as its key: the
    // characters must live as long as the map, which the caller's text may not.
    char* copy = static_cast<char*>(m_arena->allocate(size));
    std::memcpy(copy, text, size);
    int n = ++m_names.textCounts[std::string_view(copy, size - 1)];
    setName(ins, copy, n, true);
}

// The address case writes through a formatter that assumes kRefBufSize bytes whatever size says,
// so buf must be at least that long, as it is in both callers.
void LirPrinter::immText(char* buf, size_t size, const LirIns* ins) {
    switch (ins->opcode()) {
        case LIR_immi: {
            int32_t v = ins->immI();
            // 70000 prints as 0x11170, and -10000 as its 32-bit pattern 0xffffd8f0.
            if (isSmall(v))
                std::snprintf(buf, size, "%d", v);
            else
                std::snprintf(buf, size, "0x%x", uint32_t(v));
            break;
        }
        case LIR_immq: {
            int64_t v = int64_t(ins->immQ());
            // Wide 64-bit values are treated as addresses, so a constant pointing into a
            // registered range shows that range's name.
            if (isSmall(v))
                std::snprintf(buf, size, "%dLL", int(v));
            else
                formatAddr(buf, reinterpret_cast<const void*>(ins->immQ()));
            break;
        }
        case LIR_immd: std::snprintf(buf, size, "%g", ins->immD()); break;
        case LIR_immf: std::snprintf(buf, size, "%g", double(ins->immF())); break;
        default: {
            float l[4];
            ins->immF4(l);
            std::snprintf(buf, size, "%g,%g,%g,%g", double(l[0]), double(l[1]), double(l[2]), double(l[3]));
            break;
        }
    }
}

// With showImm, an immediate's value follows its name between C comment marks. Looking up the name
// may assign it, so formatting a reference can change the numbers given later.
char* LirPrinter::formatRef(char* buf, const LirIns* ins, bool showImm) {
    const char* name = lookupName(ins);
    if (showImm && ins->isImm()) {
        char value[kRefBufSize];
        immText(value, sizeof value, ins);
        Appender(buf, kRefBufSize).add("%s/*%s*/%s", name, value, ins->isBlind() ? " !" : "");
    } else {
        Appender(buf, kRefBufSize).add("%s", name);
    }
    return buf;
}

// The test against 3 keeps the index inside kRegionNames even when there are more regions; such a
// region prints no suffix.
void LirPrinter::accessText(char* buf, size_t size, uint8_t compact) const {
    if (compact == kCompactAccessMultiple)
        std::snprintf(buf, size, ".all");
    else if (compact < m_regionCount && compact < 3)
        std::snprintf(buf, size, ".%s", kRegionNames[compact]);
    else
        buf[0] = 0;
}

// The full and the empty set have words of their own; any other set lists its regions. With three
// regions, bits 0 and 2 give .v.o.
void LirPrinter::callAccessText(char* buf, size_t size, AccessSet set) const {
    if (set == kAccessAll) {
        std::snprintf(buf, size, ".all");
        return;
    }
    if (set == 0) {
        std::snprintf(buf, size, ".none");
        return;
    }
    Appender out(buf, size);
    for (int r = 0; r < m_regionCount && r < 3; ++r)
        if (set & (1u << r)) out.add(".%s", kRegionNames[r]);
}

// Returns buf holding one line without a newline, or an empty string for opcodes that have no text
// of their own. A line too long for the buffer loses whole pieces rather than being cut inside a
// name.
char* LirPrinter::formatIns(char* buf, const LirIns* ins) {
    Appender out(buf, kInsBufSize);
    LirOpcode op = ins->opcode();
    const char* name = lirName(op);
    // Each operand needs its own buffer because all of them are read together when the line is put
    // together.
    char r1[kRefBufSize], r2[kRefBufSize], r3[kRefBufSize], r4[kRefBufSize], own[kRefBufSize];
    auto target = [&](char* b, const LirIns* t) -> const char* { return t ? formatRef(b, t) : "unpatched"; };
    // Names are given on first use: the instruction's own first, then its operands in order,
    // so every reference is formatted in its own statement.

    switch (op) {
        case LIR_start: case LIR_regfence: case LIR_unreachable: case LIR_safe: case LIR_endsafe: case LIR_memfence:
        case LIR_restorepc: case LIR_pushstate: case LIR_popstate: case LIR_specfence:
            out.add("%s", name);
            return buf;
        case LIR_paramq: {
            // The index bounds match the lengths of the register tables. An index past them, or
            // another kind, prints without a register.
            int index = ins->paramIndex(), kind = ins->paramKind();
            formatRef(own, ins);
            if (kind == 0 && index <= 5)
                out.add("%s = %s %d %s", own, name, index, kArgRegisters[index]);
            else if (kind == 1 && index <= 4)
                out.add("%s = %s %d %s", own, name, index, kSavedRegisters[index]);
            else if (kind == LirIns::kParamFloatArgument && index <= 7)
                out.add("%s = %s %d xmm%d", own, name, index, index);
            else
                out.add("%s = %s %d", own, name, index);
            return buf;
        }
        case LIR_allocp:
            formatRef(own, ins);
            // Sizes are kept in 4-byte words and shown in bytes: 6 words print as 24.
            out.add("%s = %s %d", own, name, ins->allocWords() * 4);
            return buf;
        case LIR_comment:
            out.add("------------------------------ # %s", ins->commentText());
            return buf;
        case LIR_j:
            out.add("%s -> %s", name, target(r1, ins->branchTarget()));
            return buf;
        case LIR_jt: case LIR_jf: case LIR_brsavpc:
            formatRef(r1, ins->condition());
            out.add("%s %s -> %s", name, r1, target(r2, ins->branchTarget()));
            return buf;
        case LIR_jtbl: {
            formatRef(r1, ins->oprnd1());
            out.add("%s %s [ ", name, r1);
            // One buffer serves all targets because add copies the text at once. The loop ends
            // when the line is full, and the missing closing bracket then shows that the list was
            // cut.
            for (uint32_t i = 0; i < ins->jumpTableSize() && !out.full(); ++i)
                out.add("%s ", target(r2, ins->jumpTargets()[i]));
            if (!out.full()) out.add("]");
            return buf;
        }
        case LIR_label:
            formatRef(own, ins);
            out.add("%s:", own);
            return buf;
        case LIR_immi: case LIR_immq: case LIR_immd: case LIR_immf: case LIR_immf4: {
            char value[kRefBufSize];
            immText(value, sizeof value, ins);
            // Takes the bare name, since formatRef would add the value that this line already
            // shows.
            out.add("%s = %s %s%s", lookupName(ins), name, value, ins->isBlind() ? " !" : "");
            return buf;
        }
        case LIR_cmovi: case LIR_cmovq: case LIR_cmovd: case LIR_cmovf: case LIR_cmovf4:
            // The comma operator runs left to right, so names are numbered in operand order; the
            // order of function arguments would not guarantee that.
            formatRef(own, ins), formatRef(r1, ins->oprnd1()), formatRef(r2, ins->oprnd2()), formatRef(r3, ins->oprnd3());
            out.add("%s = %s %s ? %s : %s", own, name, r1, r2, r3);
            return buf;
        case LIR_ffff2f4:
            formatRef(own, ins), formatRef(r1, ins->oprnd1()), formatRef(r2, ins->oprnd2()), formatRef(r3, ins->oprnd3()),
                formatRef(r4, ins->oprnd(4));
            out.add("%s =(%s)= %s %s %s %s", own, name, r1, r2, r3, r4);
            return buf;
        case LIR_swzf4: {
            // The byte holds four 2-bit lane numbers, lowest first: 0x1B prints as 3|2|1|0.
            uint8_t s = ins->swizzle();
            formatRef(r1, ins->oprnd1());
            out.add("%s %s, %d|%d|%d|%d", name, r1, s & 3, (s >> 2) & 3, (s >> 4) & 3, (s >> 6) & 3);
            return buf;
        }
        case LIR_addjovi: case LIR_subjovi: case LIR_muljovi: case LIR_addjovq: case LIR_subjovq:
            formatRef(own, ins), formatRef(r1, ins->oprnd1()), formatRef(r2, ins->oprnd2());
            out.add("%s = %s %s, %s ; ovf -> %s", own, name, r1, r2, target(r3, ins->branchTarget()));
            return buf;
        case LIR_x: case LIR_xt: case LIR_xf: case LIR_xbarrier: case LIR_addxovi: case LIR_subxovi: case LIR_mulxovi:
            // Guards are described by the code generator's own hook, which adds nothing here.
            return buf;
        case LIR_skip: case LIR_file: case LIR_line: case LIR_pc:
            return buf;
        default:
            break;
    }
    // From here the tests go from the special to the general, and whatever passes them all is
    // printed with two operands. An opcode of another shape must be caught earlier, or operands it
    // does not have would be read.
    if (isPlaceholderOpcode(op)) return buf;
    // These yield no value, so only the operand is shown. The range test relies on the live
    // opcodes being contiguous in the enumeration.
    if (isRetOpcode(op) || (op >= LIR_livei && op <= LIR_livef4)) {
        formatRef(r1, ins->oprnd1());
        out.add("%s %s", name, r1);
        return buf;
    }
    if (isLoadOpcode(op)) {
        // Indexed by the load qualifier; the mask keeps the index within the four entries.
        static constexpr const char* kSuffix[] = {"/c", "", "/v", "/?"};
        char acc[16];
        accessText(acc, sizeof acc, ins->compactAccess());
        formatRef(own, ins), formatRef(r1, ins->loadBase());
        out.add("%s = %s%s%s %s[%d]", own, name, acc, kSuffix[uint8_t(ins->loadQualifier()) & 3], r1, ins->disp());
        return buf;
    }
    if (isStoreOpcode(op)) {
        char acc[16];
        accessText(acc, sizeof acc, ins->compactAccess());
        formatRef(r1, ins->storeBase()), formatRef(r2, ins->storeValue());
        out.add("%s%s %s[%d] = %s", name, acc, r1, ins->disp(), r2);
        return buf;
    }
    if (isCallOpcode(op)) {
        const CallDescriptor* ci = ins->callInfo();
        char acc[32];
        callAccessText(acc, sizeof acc, ci->storeSet);
        // Arguments are stored last first, so they are printed from the highest index down. An
        // indirect call keeps its target in the highest slot, shown in brackets and left out of
        // the list: with n = 3, a direct call prints args 2, 1, 0 and an indirect one prints
        // target 2, then 1, 0.
        int n = ci->argArrayLength();
        LirIns** args = ins->callArgs();
        int last;
        if (ci->isIndirect() && n > 0) {
            formatRef(own, ins), formatRef(r1, args[n - 1]);
            out.add("%s = %s%s [%s] ( ", own, name, acc, r1);
            last = n - 2;
        } else {
            formatRef(own, ins);
            out.add("%s = %s%s #%s ( ", own, name, acc, ci->name ? ci->name : "?");
            last = n - 1;
        }
        for (int i = last; i >= 0 && !out.full(); --i) {
            formatRef(r2, args[i]);
            out.add("%s ", r2);
        }
        if (!out.full()) out.add(")");
        return buf;
    }
    if (lirOperandKind(op) == LirOperandKind::Op1) {
        formatRef(own, ins), formatRef(r1, ins->oprnd1());
        out.add("%s = %s %s", own, name, r1);
        return buf;
    }
    formatRef(own, ins), formatRef(r1, ins->oprnd1()), formatRef(r2, ins->oprnd2());
    out.add("%s = %s %s, %s", own, name, r1, r2);
    return buf;
}

// Reading runs backwards from last and stops only after LIR_start has been collected, so the chain
// must lead to one.
std::string listProgram(LirPrinter* printer, LirIns* last) {
    std::vector<LirIns*> all;
    LirBufferReader reader(last);
    for (LirIns* i = reader.read();; i = reader.read()) {
        all.push_back(i);
        if (i->isop(LIR_start)) break;
    }
    std::string lines;
    char buf[LirPrinter::kInsBufSize];
    // Formatting waits until everything is collected: names are numbered on first use, and going
    // forwards makes the numbers rise in program order.
    for (auto it = all.rbegin(); it != all.rend(); ++it) lines += std::string(printer->formatIns(buf, *it)) + "\n";
    return lines;
}

}  // namespace corvex
