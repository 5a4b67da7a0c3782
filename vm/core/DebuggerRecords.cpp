// The debugger's records of loaded blocks, filled by walking the method bodies' debug
// instructions, and its views of live frames.
#include <cstdint>

#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/CallStackEntry.h"
#include "vm/core/DebugAbcRecord.h"
#include "vm/core/DebugFrameView.h"
#include "vm/core/Debugger.h"
#include "vm/exec/CodeBuffer.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/OpcodeInfo.h"
#include "vm/exec/PoolObject.h"

namespace corvex {

namespace {

constexpr uint32_t kMaxSwitchCases = 0x3FFFFFFF;
constexpr uint8_t kDebugLocalName = 1;

// An ABC variable-length number that must end before end; false when it does not.
bool readU30(const uint8_t*& p, const uint8_t* end, uint32_t* out) {
    uint32_t v = 0;
    for (int i = 0; i < 5; i++) {
        if (p >= end) return false;
        const uint8_t b = *p++;
        v |= uint32_t(b & 0x7F) << (7 * i);
        if (!(b & 0x80)) {
            *out = v;
            return true;
        }
    }
    *out = v;
    return true;
}

String* poolString(PoolObject* pool, uint32_t index) {
    return index > 0 && index < uint32_t(pool->stringCount) ? pool->getString(int32_t(index)) : nullptr;
}

}  // namespace

void Debugger::registerAbc(PoolObject* pool, CodeBuffer* code, String* name) {
    const uint8_t* start = code ? code->data() : nullptr;
    const uint8_t* end = code ? code->end() : nullptr;
    const size_t length = code ? code->length() : 0;
    DebugAbcRecord* record = DebugAbcRecord::create(m_core, name, length > INT32_MAX ? INT32_MAX : int32_t(length));
    for (uint32_t i = 0; i < pool->methods.length(); i++) {
        MethodInfo* m = pool->methods.get(i);
        if (m && !m->isNative() && m->bodyPosition) scanMethod(record, m, start, end);
    }
    ScriptValueVisitedSet::Put(&m_poolIndex, reinterpret_cast<uintptr_t>(pool), m_abcRecords.length());
    m_abcRecords.add(record);
}

// Anything the walk cannot read ends it quietly: the records then cover what was read.
void Debugger::scanMethod(DebugAbcRecord* record, MethodInfo* method, const uint8_t* start, const uint8_t* end) {
    const uint8_t* p = method->bodyPosition;
    if (!start || p < start || p >= end) return;
    uint32_t skipped = 0;
    for (int i = 0; i < 4; i++)
        if (!readU30(p, end, &skipped)) return;
    uint32_t codeLength = 0;
    if (!readU30(p, end, &codeLength) || codeLength > uint32_t(end - p)) return;
    PoolObject* pool = method->pool();
    const uint8_t* codeStart = p;
    const uint8_t* codeEnd = p + codeLength;
    DebugSourceRecord* current = nullptr;
    for (const uint8_t* pc = codeStart; pc < codeEnd;) {
        const uint8_t* at = pc;
        const int opcode = *pc;
        if (opcodeInfo[opcode].operandCount < 0 && opcode != OP_lookupswitch) return;
        uint32_t imm30 = 0, imm30b = 0;
        int32_t imm24 = 0, imm8 = 0;
        AvmCore::readOperands(&pc, codeEnd, &imm30, &imm24, &imm30b, &imm8);
        if (pc > codeEnd) return;
        if (opcode == OP_lookupswitch) {
            uint32_t cases = 0;
            if (!readU30(pc, codeEnd, &cases) || cases > kMaxSwitchCases) return;
            const uint64_t offsets = (uint64_t(cases) + 1) * 3;
            if (offsets > uint64_t(codeEnd - pc)) return;
            pc += offsets;
            continue;
        }
        switch (opcode) {
            case OP_debug:
                if (imm8 == kDebugLocalName)
                    if (String* s = poolString(pool, imm30)) method->setLocalName(int32_t(imm30b), s);
                break;
            case OP_debugfile:
                if (String* s = poolString(pool, imm30)) current = record->fileRecord(s);
                break;
            case OP_debugline:
                if (current && imm30 <= uint32_t(INT32_MAX)) {
                    const int32_t line = int32_t(imm30);
                    current->addMethod(method);
                    // The breakpoint check of the line hook finds the file through this.
                    method->setSourceFile(record);
                    method->widenLineRange(line, int32_t(at - codeStart));
                    current->addLineWithCode(line);
                }
                break;
            default:
                break;
        }
    }
}

// ---- records and frames

DebugAbcRecord* Debugger::fileRecordAt(int32_t index) const {
    if (index < 0 || uint32_t(index) >= m_abcRecords.length()) return nullptr;
    return m_abcRecords.get(uint32_t(index));
}

DebugAbcRecord* Debugger::recordOf(PoolObject* pool) const {
    const ScriptValueVisitedSet::Slot* slot = m_poolIndex.find(reinterpret_cast<uintptr_t>(pool));
    return slot ? fileRecordAt(int32_t(slot->value)) : nullptr;
}

bool Debugger::setBreakpointIn(DebugSourceRecord* file, int32_t line) { return file && file->setBreakpoint(line); }

bool Debugger::clearBreakpointIn(DebugSourceRecord* file, int32_t line) {
    return file && file->clearBreakpoint(line);
}

DebugFrameView* Debugger::getFrame(int32_t index) {
    if (index < 0) return nullptr;
    CallStackEntry* entry = m_core->callStack;
    for (int32_t i = 0; entry && i < index; i++) entry = entry->next;
    return entry ? DebugFrameView::create(this, entry, index) : nullptr;
}

int32_t Debugger::countFrames() const {
    int32_t n = 0;
    for (CallStackEntry* e = m_core->callStack; e && n < kMaxFrames; e = e->next) n++;
    return n;
}

}  // namespace corvex
