// The agent's side of ActionScript 3 debugging: the requests it hands to the script
// machine's debugger, and the stops and source files that side reports.
#include "kestrel/debugger/DebuggerMessageReader.h"
#include "kestrel/debugger/PlayerDebugger.h"
#include "kestrel/debugger/ScriptDebugRequests.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

namespace {

// A location of a frame without an announced file.
constexpr uint32_t kNoLocation = 0xFFFFFFFF;
// The identifier ActionScript 3 frames carry where older frames carry their "this".
constexpr uint64_t kScriptFrameThis = 1;
// CmdGetValue without its flag word lists the value's members.
constexpr uint32_t kDefaultValueFlags = 2;
constexpr uint32_t kRunGetters = 1;
// Type codes of the variable report after a set.
constexpr uint16_t kNumberType = 0, kBooleanType = 1, kStringType = 2, kNullType = 5, kUndefinedType = 6;

// A value of a request: its type name, then its text.
bool ReadTyped(DebuggerMessageReader& reader, ScriptTypedText& out) {
    std::optional<std::string> type = reader.ReadString();
    std::optional<std::string> text = reader.ReadString();
    if (!type || !text) return false;
    out.type = std::move(*type);
    out.text = std::move(*text);
    return true;
}

// Keeps the agent's evaluating flag set while the debugger's request runs script code.
class EvaluatingScope {
public:
    explicit EvaluatingScope(bool& flag) : flag_(flag), was_(flag) { flag_ = true; }
    ~EvaluatingScope() { flag_ = was_; }
    EvaluatingScope(const EvaluatingScope&) = delete;
    EvaluatingScope& operator=(const EvaluatingScope&) = delete;

private:
    bool& flag_;
    bool was_;
};

uint32_t NarrowLocation(const ScriptStackFrame& f) {
    if (f.file < 0) return kNoLocation;
    return static_cast<uint32_t>(f.line) << 16 | (static_cast<uint32_t>(f.file) & 0xFFFF);
}

}  // namespace

void PlayerDebugger::SetScriptRequests(ScriptDebugRequests* requests) {
    script_ = requests;
    if (script_ && connected_) script_->DebuggerConnected();
}

void PlayerDebugger::WriteScriptLocation(const ScriptStackFrame* frame) {
    if (!wideLineDebugger) {
        recorder_.WriteU32(frame ? NarrowLocation(*frame) : 0);
        return;
    }
    const bool known = frame && frame->file >= 0;
    recorder_.WriteU32(known ? static_cast<uint32_t>(frame->file) : (frame ? kNoLocation : 0));
    recorder_.WriteU32(known ? static_cast<uint32_t>(frame->line) : (frame ? kNoLocation : 0));
}

void PlayerDebugger::ScriptBreakpointHit(const std::vector<ScriptStackFrame>& frames) {
    if (stopReason == 0) stopReason = 1;
    if (!connected_) return;
    const ScriptStackFrame* top = frames.empty() ? nullptr : &frames.front();
    std::string text;
    for (const ScriptStackFrame& f : frames)
        if (!f.name.empty()) text += f.name + "()\n";
    // Both go out together, as one stop.
    Begin(debugger::EvtBreakpointHit);
    WriteScriptLocation(top);
    recorder_.WriteU64(top ? kScriptFrameThis : ~uint64_t(0));
    recorder_.WriteString(text);
    Begin(debugger::EvtCallStack);
    WriteScriptLocation(top);
    recorder_.WriteU32(static_cast<uint32_t>(frames.size()));
    for (const ScriptStackFrame& f : frames) {
        WriteScriptLocation(&f);
        recorder_.WriteU64(kScriptFrameThis);
        recorder_.WriteString(f.name + "()");
    }
    Finish();
}

void PlayerDebugger::ScriptFilesLoaded(const std::vector<ScriptSourceFile>& files, bool stopBeforeRun,
                                       bool complete) {
    if (!connected_ || files.empty()) return;
    if (stopBeforeRun) {
        stopReason = 7;
        if (player_) player_->SetWaitForDebugger();
    }
    // Each movie's files are told with its swf index; files of no movie as swf 0.
    std::vector<ScriptPlayer*> owners;
    for (const ScriptSourceFile& f : files) {
        if (std::find(owners.begin(), owners.end(), f.movie) != owners.end()) continue;
        owners.push_back(f.movie);
        if (f.movie) RegisterMovie(f.movie);
    }
    for (ScriptPlayer* owner : owners) {
        const uint32_t swf = owner ? uint32_t(SwfIndexOf(owner)) : 0;
        Begin(debugger::EvtScriptCount);
        recorder_.WriteU32(uint32_t(std::count_if(files.begin(), files.end(),
                                                  [&](const ScriptSourceFile& f) { return f.movie == owner; })));
        recorder_.WriteU32(swf);
        for (const ScriptSourceFile& f : files) {
            if (f.movie != owner) continue;
            Begin(debugger::EvtScript);
            recorder_.WriteU32(f.id);
            recorder_.WriteU32(0);
            recorder_.WriteString(f.name);
            recorder_.WriteString("");
            recorder_.WriteU32(swf);
        }
    }
    if (complete) Begin(debugger::EvtScriptsDone);
    Finish();
    // A movie's first code is its debug information arriving: the debugger hears it is ready.
    if (complete) {
        debugInfoReadySent_ = false;
        SendDebugInfoReady();
    }
}

void PlayerDebugger::ReportMethods(uint32_t file, uint32_t line) {
    std::vector<ScriptMethodLines> methods;
    for (const Movie& listed : swfList_) {
        ScriptPlayer* movie = listed.Get();
        if (!movie) continue;
        std::vector<ScriptMethodLines> found;
        const bool script3 = script_ && script_->FileMethods(movie, file, found);
        const bool older = movie->debugInfo && movie->debugInfo->scripts.count(static_cast<int32_t>(file)) > 0;
        if (!script3 && !older) continue;
        if (movie->isScript3) methods = std::move(found);
        break;
    }
    // A line asks for the method that starts on it; a debugger that sends -1 means all.
    if (static_cast<int32_t>(line) >= 1) {
        auto starts = std::find_if(methods.begin(), methods.end(),
                                   [&](const ScriptMethodLines& m) { return m.firstLine == line; });
        methods = starts == methods.end() ? std::vector<ScriptMethodLines>{} : std::vector<ScriptMethodLines>{*starts};
    }
    Begin(debugger::EvtFunctionNames);
    recorder_.WriteU32(file);
    recorder_.WriteU32(static_cast<uint32_t>(methods.size()));
    for (const ScriptMethodLines& m : methods) {
        recorder_.WriteU32(m.offset);
        recorder_.WriteU32(m.firstLine);
        recorder_.WriteU32(m.lastLine);
        recorder_.WriteString(m.name);
    }
    Finish();
}

bool PlayerDebugger::OlderScriptsStopped() const { return stoppedFrame_ && !(script_ && script_->Stopped()); }

bool PlayerDebugger::HandleScriptRequest(uint32_t type, DebuggerMessageReader& reader) {
    using namespace debugger;
    if (!script_) return false;
    switch (type) {
    case CmdSetBreakpoint:
    case CmdClearBreakpoint: {
        reader.Skip(4);
        ScriptStackFrame at;
        uint32_t narrow = 0;
        if (wideLineDebugger) {
            at.file = static_cast<int32_t>(reader.ReadU32());
            at.line = static_cast<int32_t>(reader.ReadU32());
        } else {
            narrow = reader.ReadU32();
            at.file = static_cast<int32_t>(narrow & 0xFFFF);
            at.line = static_cast<int32_t>(narrow >> 16);
        }
        if (reader.Failed()) return false;
        const uint32_t file = static_cast<uint32_t>(at.file), line = static_cast<uint32_t>(at.line);
        if (type == CmdClearBreakpoint) {
            script_->ClearBreakpoint(file, line);
            return false;  // the movies of the older scripts clear theirs too
        }
        // Not the machine's: the older scripts' movies are asked.
        if (!script_->SetBreakpoint(file, line)) return false;
        SendBreakpointSet(file, line, narrow);
        return true;
    }
    case CmdStepInto:
    case CmdStepOver:
    case CmdStepOut:
    case CmdStepResume: {
        const ScriptDebugRequests::StepKind step = type == CmdStepInto   ? ScriptDebugRequests::kStepInto
                                                   : type == CmdStepOver ? ScriptDebugRequests::kStepOver
                                                   : type == CmdStepOut  ? ScriptDebugRequests::kStepOut
                                                                         : ScriptDebugRequests::kStepResume;
        if (!script_->TakeStep(step)) return false;
        stopReason = 0;
        stepArmed = step != ScriptDebugRequests::kStepResume;
        if (player_) player_->ResumeFromBreak(true);
        return true;
    }
    case CmdGetValue:
    case CmdGetValueInvoke: {
        if (OlderScriptsStopped()) return false;
        const uint64_t parent = reader.ReadU64();
        std::optional<std::string> name = reader.ReadString();
        if (!name) return false;
        uint32_t flags = reader.ReadOptionalU32(kDefaultValueFlags);
        if (type == CmdGetValueInvoke) flags |= kRunGetters;
        EvaluatingScope scope(evaluating);
        // Getters run as the body is written: what they send must not land inside it.
        DataRecorder body;
        script_->GetValue(parent, *name, flags, body);
        SendBody(EvtValue, body);
        return true;
    }
    case CmdGetFrame: {
        if (OlderScriptsStopped()) return false;
        const uint32_t index = reader.ReadU32();
        DataRecorder body;
        script_->GetFrame(index, body);
        SendBody(EvtFrame, body);
        return true;
    }
    case CmdAddWatch:
    case CmdRemoveWatch:
    case CmdAddWatchWide:
    case CmdRemoveWatchWide: {
        const bool wide = type == CmdAddWatchWide || type == CmdRemoveWatchWide;
        const bool adding = type == CmdAddWatch || type == CmdAddWatchWide;
        const uint64_t object = wide ? reader.ReadU64() : reader.ReadU16();
        std::optional<std::string> name = reader.ReadString();
        if (!name) return false;
        const uint16_t kind = adding ? reader.ReadU16() : 0;
        const uint16_t tag = adding ? reader.ReadU16() : 0;
        const ScriptWatchResult r = script_->SetWatch(object, *name, kind, tag);
        if (!r.handled) return false;
        Begin(wide ? EvtWatchWide : EvtWatch);
        recorder_.WriteU16(r.result);
        recorder_.WriteU16(r.previousKind);
        recorder_.WriteU16(r.previousTag);
        recorder_.WriteU16(kind);
        recorder_.WriteU16(tag);
        if (wide)
            recorder_.WriteU64(object);
        else
            recorder_.WriteU16(static_cast<uint16_t>(object));
        recorder_.WriteString(*name);
        Finish();
        return true;
    }
    case CmdSetVariable: {
        if (OlderScriptsStopped()) return false;
        const uint64_t parent = reader.ReadU64();
        std::optional<std::string> name = reader.ReadString();
        ScriptTypedText value;
        if (!name || !ReadTyped(reader, value)) return false;
        {
            // Setters run only as the option allows them to stop the player.
            EvaluatingScope scope(evaluating);
            if (!invokeSetters) evaluating = false;
            script_->SetVariable(parent, *name, value);
        }
        ReportSetVariable(parent, *name, value);
        return true;
    }
    case CmdCallFunction: {
        const bool construct = (reader.ReadU32() & 1) != 0;
        const uint32_t frame = reader.ReadU32();
        ScriptTypedText target;
        std::optional<std::string> name;
        if (!ReadTyped(reader, target) || !(name = reader.ReadString())) return false;
        uint32_t count = reader.ReadU32();
        std::vector<ScriptTypedText> args;
        // Each argument takes at least its two zero bytes: a count the message cannot hold
        // is read as far as it goes.
        while (count-- > 0 && !reader.Failed() && reader.Remaining() >= 2) {
            ScriptTypedText arg;
            if (!ReadTyped(reader, arg)) break;
            args.push_back(std::move(arg));
        }
        EvaluatingScope scope(evaluating);
        DataRecorder body;
        script_->CallFunction(construct, frame, target, *name, args, body);
        SendBody(EvtCallFunctionResult, body);
        return true;
    }
    case CmdBreakOnAllExceptions: {
        const bool on = reader.ReadU8() != 0;
        Begin(EvtBreakOnAllExceptions);
        recorder_.WriteU8(script_->ReportCaughtExceptions(on) ? 1 : 0);
        Finish();
        return true;
    }
    case CmdEvaluate: {
        const uint32_t request = reader.ReadU32();
        const uint8_t op = reader.ReadU8();
        ScriptTypedText left, right;
        if (!ReadTyped(reader, left) || !ReadTyped(reader, right)) return false;
        EvaluatingScope scope(evaluating);
        DataRecorder body;
        body.WriteU32(request);
        script_->Evaluate(op, left, right, body);
        SendBody(EvtEvaluateResult, body);
        return true;
    }
    default:
        return false;
    }
}

void PlayerDebugger::ReportSetVariable(uint64_t parent, const std::string& name, const ScriptTypedText& value) {
    if (!connected_ || (quiet && name != "$version")) return;
    const bool text = ScriptTypeIs(value, "string");
    Begin(text ? debugger::EvtVariableText : debugger::EvtVariable);
    recorder_.WriteU64(parent);
    recorder_.WriteString(name);
    if (text) {
        recorder_.WriteU16(kStringType);
        recorder_.WriteU32(0);
        recorder_.WriteString(value.text);
    } else if (ScriptTypeIs(value, "number")) {
        const double d = ScriptNumberOf(value.text);
        uint64_t bits = 0;
        std::memcpy(&bits, &d, sizeof d);
        recorder_.WriteU16(kNumberType);
        recorder_.WriteU32(0);
        recorder_.WriteU64(bits);
    } else if (ScriptTypeIs(value, "boolean")) {
        recorder_.WriteU16(kBooleanType);
        recorder_.WriteU32(0);
        recorder_.WriteU8(strcasecmp(value.text.c_str(), "true") == 0 ? 1 : 0);
    } else {
        recorder_.WriteU16(ScriptTypeIs(value, "null") ? kNullType : kUndefinedType);
        recorder_.WriteU32(0);
    }
    Finish();
}
