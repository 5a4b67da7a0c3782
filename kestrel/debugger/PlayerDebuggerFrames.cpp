// The inspection replies about running ActionScript 1/2 code and the movies' bytes: the
// variables of a call frame, a movie's file, and the constant pool of the innermost frame.
#include <algorithm>

#include "kestrel/avm1/interp/Interpreter.h"
#include "kestrel/avm1/object/ScriptFunctionObject.h"
#include "kestrel/debugger/PlayerDebugger.h"
#include "kestrel/swf/ScriptBuffer.h"

namespace {

using avm1::ScriptAtom;
using avm1::ScriptObject;

constexpr uint32_t kNoSuchFrame = 0xFFFFFFFF;

struct NamedRegister {
    std::string name;
    uint8_t reg = 0;
};

}  // namespace

// Empty unless CheckAndHold is holding the player, since stoppedFrame_ is set just around that
// hold. Requests that arrive at other times therefore see no frames.
std::vector<ActionCallFrame> PlayerDebugger::RunningCalls() {
    if (!stoppedFrame_ || !stoppedFrame_->interp) return {};
    return CallsWithLines(stoppedFrame_->interp->DebugCalls());
}

// 0 means that the call has no known line: no movie, no debug information, or a negative offset.
// CallsWithLines drops outer calls by this value.
uint32_t PlayerDebugger::LocationOfCall(const ActionCallFrame& c) {
    const MovieDebugInfo* info = c.movie ? c.movie->debugInfo.get() : nullptr;
    return info && c.offset >= 0 ? info->LocationOf(c.offset) : 0;
}

// Keeps the innermost call even without a line and drops the outer calls that have none. With
// locations 0, 0 and 5 the first and third calls stay, so the debugger's frame 1 is the third
// call. SendBreakpointHit filters its call stack the same way, which keeps the two numberings
// equal.
std::vector<ActionCallFrame> PlayerDebugger::CallsWithLines(std::vector<ActionCallFrame> calls) {
    // The removal below starts at begin() + 1, which an empty list does not have.
    if (calls.empty()) return calls;
    calls.erase(std::remove_if(calls.begin() + 1, calls.end(), [](const ActionCallFrame& c) { return LocationOfCall(c) == 0; }),
                calls.end());
    return calls;
}

void PlayerDebugger::ReportFrame(uint32_t index) {
    const std::vector<ActionCallFrame> calls = RunningCalls();
    if (index >= calls.size()) {
        SendU32(debugger::EvtFrame, kNoSuchFrame);
        return;
    }
    const ActionCallFrame& c = calls[index];
    DataRecorder records;
    records.WriteU32(index);
    records.WriteU32(0);
    // Timeline code, and a function that keeps everything in registers, have no activation:
    // an empty object stands in for it (with the function's registers).
    ScriptObject* activation = c.activation ? c.activation : stoppedFrame_->interp->NewObject();
    const uint64_t id = ObjectId(activation);
    WriteRecord(records, id, "frame", ScriptAtom::Object(activation), 0);
    if (c.code) WriteCallRecords(records, id, c);
    SendBody(debugger::EvtFrame, records);
}

// Writes the variables in a fixed pattern: activation variables up to "arguments" or the first
// parameter, then the locals kept in registers, the "$arguments" count, the remaining variables,
// and last the parameters kept in registers. With variables x, arguments, a, a local register i
// and a parameter register p, the order is x, i, $arguments, a, p.
void PlayerDebugger::WriteCallRecords(DataRecorder& out, uint64_t parent, const ActionCallFrame& c) {
    const avm1::ScriptFunctionObject& code = *c.code;
    // The offset just behind the function's header: a header at 100 that is 20 long gives 120. It
    // is -1 when the header's place is not known.
    const int32_t origin = code.HeaderOffset() >= 0 ? code.HeaderOffset() + code.HeaderLength() : -1;
    // The registers the debug information names inside this function's body, split into the
    // parameters' and the other locals'.
    std::vector<NamedRegister> locals, params;
    const MovieDebugInfo* info = c.movie ? c.movie->debugInfo.get() : nullptr;
    const RegisterMap* map = info && c.offset >= 0 ? info->FunctionRegistersAt(c.offset, origin) : nullptr;
    if (map) {
        for (int32_t i = 0; i < map->Count(); ++i) {
            const uint8_t reg = map->RegisterAt(i);
            // The debug information may name registers this call does not have; reading those
            // would run past c.registers.
            if (reg >= c.registerCount) continue;
            bool isParam = false;
            // A parameter whose reg is 0 is not held in a register, so it must not claim a
            // variable named for register 0.
            for (uint32_t k = 0; k < code.ParamCount(); ++k) isParam = isParam || (code.ParamAt(k).reg != 0 && code.ParamAt(k).reg == reg);
            (isParam ? params : locals).push_back({map->names[size_t(i)], reg});
        }
    }
    auto writeRegisters = [&](const std::vector<NamedRegister>& regs) {
        for (const NamedRegister& r : regs) WriteRecord(out, parent, r.name, c.registers[r.reg], 0);
    };
    auto isParamName = [&](const std::string& name) {
        for (uint32_t k = 0; k < code.ParamCount(); ++k)
            if (code.ParamAt(k).name && code.ParamAt(k).name->ToUTF8() == name) return true;
        return false;
    };
    const ScriptAtom paramCount = ScriptAtom::Int(int32_t(code.ParamCount()));
    bool inserted = false;
    avm1::ScriptVariableIterator it(c.activation, false);
    while (avm1::ScriptVariable* m = it.Next()) {
        const std::string name = m->Name()->ToUTF8();
        if (!inserted && name == "arguments") {
            writeRegisters(locals);
            // The count the caller passed replaces the arguments variable itself. The other two
            // places write the declared count: a function with two parameters called with three
            // values reports 3 here and 2 there.
            WriteRecord(out, parent, "$arguments", ScriptAtom::Int(c.argumentCount), m->GetFlags());
            inserted = true;
            continue;
        }
        if (!inserted && isParamName(name)) {
            writeRegisters(locals);
            WriteRecord(out, parent, "$arguments", paramCount, 0);
            // No continue here: the parameter that marked the place is still written, just behind
            // the count.
            inserted = true;
        }
        WriteRecord(out, parent, name, m->value.Get(), m->GetFlags());
    }
    // Neither mark was met, as when the parameters are all in registers; the locals and the count
    // must still come before those parameters.
    if (!inserted) {
        writeRegisters(locals);
        WriteRecord(out, parent, "$arguments", paramCount, 0);
    }
    writeRegisters(params);
}

// An index that is not listed, a movie that is gone or one without bytes still gets its reply,
// with an empty body.
void PlayerDebugger::ReportSwf(uint16_t index) {
    ScriptPlayer* movie = index < swfList_.size() ? swfList_[index].Get() : nullptr;
    const ScriptBuffer* buffer = movie ? movie->Buffer() : nullptr;
    Begin(debugger::EvtSwf);
    if (buffer && buffer->data && buffer->length > 0) recorder_.WriteBytes(buffer->data, buffer->length);
    Finish();
}

void PlayerDebugger::ReportNoActions(uint16_t index) {
    Begin(debugger::EvtActions);
    recorder_.WriteU16(index);
    recorder_.WriteU16(0);
    recorder_.WriteU32(0);
    recorder_.WriteU32(0);
    Finish();
}

void PlayerDebugger::ReportConstantPool(uint16_t index) {
    // The pool is the innermost running frame's, whichever listed movie the index names.
    const std::vector<ActionCallFrame> calls = RunningCalls();
    // The index must be a listed one, though it does not choose the pool. Without a held frame the
    // reply has a count of 0.
    avm1::ScriptConstantPool* pool = index < swfList_.size() && !calls.empty() ? calls[0].pool : nullptr;
    DataRecorder records;
    const uint32_t count = pool ? uint32_t(pool->Count()) : 0;
    records.WriteU16(index);
    records.WriteU32(count);
    for (uint32_t i = 0; i < count; ++i) {
        ScriptAtom entry;
        pool->GetString(i, &entry);
        WriteRecord(records, i, "cp", entry, 0);
    }
    SendBody(debugger::EvtConstantPool, records);
}
