// Decoding the operands of one bytecode instruction, and its one-line listing for the
// verbose output of the verifier and the interpreter.
#include <cstdint>

#include "vm/core/AvmCore.h"
#include "vm/core/TextWriter.h"
#include "vm/core/Traits.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/Namespace.h"
#include "vm/exec/OpcodeInfo.h"
#include "vm/exec/PoolObject.h"

namespace corvex {

namespace {

// Walks code without ever touching a byte at or past its limit: such bytes read as 0,
// yet the position still moves, so a cut instruction ends past the limit and the
// caller can tell.
struct CodeBytes {
    uintptr_t pos;
    uintptr_t end;

    CodeBytes(const uint8_t* p, uintptr_t limit) : pos(reinterpret_cast<uintptr_t>(p)), end(limit) {}
    uint8_t peek() const { return pos < end ? *reinterpret_cast<const uint8_t*>(pos) : 0; }
    uint8_t next() {
        uint8_t b = peek();
        pos++;
        return b;
    }
    uint32_t u30() {
        uint32_t result = 0;
        for (int shift = 0; shift < 28; shift += 7) {
            uint8_t b = next();
            result |= uint32_t(b & 0x7F) << shift;
            if (!(b & 0x80)) return result;
        }
        // The fifth byte counts whole; what lands above bit 31 is lost.
        return result | uint32_t(next()) << 28;
    }
    int32_t s24() {
        uint32_t v = next();
        v |= uint32_t(next()) << 8;
        v |= uint32_t(next()) << 16;
        return int32_t(v << 8) >> 8;
    }
    bool fitsIn(uintptr_t limit) const { return pos <= limit; }
    const uint8_t* pointer() const { return reinterpret_cast<const uint8_t*>(pos); }
};

constexpr uintptr_t kNoLimit = UINTPTR_MAX;

void decodeOperands(CodeBytes& in, uint32_t* imm30, int32_t* imm24, uint32_t* imm30b, int32_t* imm8) {
    int opcode = in.next();
    int count = opcodeInfo[opcode].operandCount;
    *imm8 = in.peek();
    if (opcode == OP_pushbyte || opcode == OP_debug) {
        in.next();
        count--;
    }
    if (count <= 0) return;
    if (isBranchOpcode(opcode))
        *imm24 = in.s24();
    else
        *imm30 = in.u30();
    if (opcode == OP_debug) {
        *imm30b = in.next();
        in.u30();
    } else if (count >= 2 && opcode != OP_lookupswitch) {
        *imm30b = in.u30();
    }
}

}  // namespace

void AvmCore::readOperands(const uint8_t** pc, uint32_t* imm30, int32_t* imm24, uint32_t* imm30b, int32_t* imm8) {
    CodeBytes in(*pc, kNoLimit);
    decodeOperands(in, imm30, imm24, imm30b, imm8);
    *pc = in.pointer();
}

void AvmCore::readOperands(const uint8_t** pc, const uint8_t* end, uint32_t* imm30, int32_t* imm24, uint32_t* imm30b,
                           int32_t* imm8) {
    CodeBytes in(*pc, reinterpret_cast<uintptr_t>(end));
    decodeOperands(in, imm30, imm24, imm30b, imm8);
    *pc = in.pointer();
}

void AvmCore::printMultinameIndex(TextWriter& w, uint32_t index, PoolObject* pool) {
    if (index == 0 || index >= uint32_t(pool->multinameCount)) {
        w.write("invalid multiname index ").writeUInt(index);
        return;
    }
    Multiname m;
    pool->parseMultiname(m, index);
    m.print(w);
}

namespace {

bool isMultinameOperandOpcode(int opcode) {
    switch (opcode) {
        case OP_getsuper:
        case OP_setsuper:
        case OP_findpropstrict:
        case OP_findproperty:
        case OP_finddef:
        case OP_setproperty:
        case OP_getproperty:
        case OP_initproperty:
        case OP_deleteproperty:
        case OP_coerce:
        case OP_astype:
        case OP_istype:
            return true;
        default:
            return false;
    }
}

bool isPropertyCallOpcode(int opcode) {
    switch (opcode) {
        case OP_callsuper:
        case OP_callproperty:
        case OP_callproplex:
        case OP_callsupervoid:
        case OP_callpropvoid:
            return true;
        default:
            return false;
    }
}

bool validIndex(uint32_t index, int32_t count) { return index != 0 && index < uint32_t(count); }

// The forms that show what an operand names in the pool; false for other opcodes.
bool printPoolOperands(TextWriter& w, int opcode, uint32_t imm30, uint32_t imm30b, PoolObject* pool) {
    if (isMultinameOperandOpcode(opcode)) {
        w.writeChar(' ');
        AvmCore::printMultinameIndex(w, imm30, pool);
        return true;
    }
    if (isPropertyCallOpcode(opcode)) {
        w.writeChar(' ');
        AvmCore::printMultinameIndex(w, imm30, pool);
        w.writeChar(' ').writeUInt(imm30b);
        return true;
    }
    switch (opcode) {
        case OP_pushstring:
        case OP_debugfile:
            if (validIndex(imm30, pool->stringCount))
                w.write(" \"").writeString(pool->getString(int32_t(imm30))).writeChar('"');
            else
                w.write(" invalid string index=").writeUInt(imm30);
            return true;
        case OP_pushint:
            if (validIndex(imm30, pool->intCount))
                w.writeChar(' ').writeInt(pool->ints.get(imm30));
            else
                w.write(" invalid index=").writeUInt(imm30);
            return true;
        case OP_pushuint:
            if (validIndex(imm30, pool->uintCount))
                w.writeChar(' ').writeUInt(pool->uints.get(imm30));
            else
                w.write(" invalid index=").writeUInt(imm30);
            return true;
        case OP_pushdouble:
            if (validIndex(imm30, pool->doubleCount))
                w.writeChar(' ').writeDouble(*pool->doubles.get(imm30));
            else
                w.write(" invalid_index=").writeUInt(imm30);
            return true;
        case OP_pushnamespace:
            if (validIndex(imm30, pool->namespaceCount)) {
                Namespace* ns = pool->namespaces.get(imm30);
                w.writeChar(' ').writeString(ns ? ns->getURI() : nullptr);
            } else {
                w.write(" invalid index=").writeUInt(imm30);
            }
            return true;
        case OP_newfunction:
        case OP_callstatic: {
            const bool valid = imm30 < pool->methods.length();
            if (!valid) w.write(" invalid");
            w.write(" method_id=").writeUInt(imm30);
            if (opcode == OP_callstatic) w.write(" argc=").writeUInt(imm30b);
            if (valid) {
                MethodInfo* method = pool->methods.get(imm30);
                String* name = method ? method->getMethodName() : nullptr;
                if (name)
                    w.writeChar(' ').writeString(name);
                else
                    w.write(" null");
            }
            return true;
        }
        default:
            return false;
    }
}

}  // namespace

void AvmCore::printInstruction(TextWriter& w, const uint8_t* pc, const uint8_t* end, int opcode, int32_t offset,
                               PoolObject* pool) {
    opcode &= 0xFF;
    const OpcodeInfo& info = opcodeInfo[opcode];
    const uintptr_t limit = reinterpret_cast<uintptr_t>(end);

    if (opcode == OP_lookupswitch) {
        w.write(info.name);
        CodeBytes in(pc + 1, limit);
        int32_t defaultOffset = in.s24();
        uint32_t maxCase = in.u30() & 0x07FFFFFF;
        if (!in.fitsIn(limit)) {
            w.write(" invalid");
            return;
        }
        w.write(" default:").writeInt64(int64_t(offset) + defaultOffset);
        w.write(" maxcase:").writeUInt(maxCase);
        for (uint32_t i = 0; i <= maxCase; i++) {
            if (limit - in.pos < 3) {
                w.write(" invalid");
                return;
            }
            w.writeChar(' ').writeInt64(int64_t(offset) + in.s24());
        }
        return;
    }

    CodeBytes in(pc, limit);
    uint32_t imm30 = 0, imm30b = 0;
    int32_t imm24 = 0, imm8 = 0;
    decodeOperands(in, &imm30, &imm24, &imm30b, &imm8);
    if (!in.fitsIn(limit)) {
        w.write(info.name).write(" invalid");
        return;
    }
    if (pool && opcode == OP_newclass) {
        // A class the pool does not have leaves the line empty.
        if (imm30 >= pool->classes.length()) return;
        Traits* t = pool->classes.get(imm30);
        w.write(info.name).writeChar(' ');
        if (t)
            t->print(w);
        else
            w.write("null");
        return;
    }
    w.write(info.name);
    if (pool && printPoolOperands(w, opcode, imm30, imm30b, pool)) return;
    if (isBranchOpcode(opcode)) {
        // Relative to the end of the 3-byte offset.
        w.writeChar(' ').writeInt64(int64_t(offset) + 4 + imm24);
    } else if (opcode == OP_pushbyte) {
        w.writeChar(' ').writeInt(int8_t(imm8));
    } else if (info.operandCount == 1) {
        w.writeChar(' ').writeInt(int32_t(imm30));
    } else if (info.operandCount == 2) {
        w.writeChar(' ').writeUInt(imm30).writeChar(' ').writeUInt(imm30b);
    }
}

}  // namespace corvex
