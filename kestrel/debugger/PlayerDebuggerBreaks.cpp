// Stops of ActionScript 1/2 code: the break check the action loop asks, the stop's report, the
// hold in the player's break loop, and the step and break-reason requests.
#include <chrono>

#include "kestrel/avm1/interp/Interpreter.h"
#include "kestrel/debugger/PlayerDebugger.h"

namespace {

constexpr uint32_t kNoOffset = 0xFFFFFFFF;
constexpr uint64_t kNoFrame = ~uint64_t(0);
// Step commands of the movies' step state.
enum StepCommand : int32_t { kStepInto = 0, kStepOut = 1, kStepOver = 2, kStepContinue = 3, kStepResume = 4 };

}  // namespace

void PlayerDebugger::BeforeAction(const ActionFrameView& frame) {
    Follow(frame.interp);
    // The debugger's own evaluations run code too; they never stop.
    if (!connected_ || evaluating || stoppedFrame_) return;
    CheckAndHold(frame);
}

void PlayerDebugger::CheckAndHold(const ActionFrameView& frame) {
    MovieDebugInfo* info = frame.movie ? frame.movie->debugInfo.get() : nullptr;
    uint32_t location = 0;
    if (!info || !info->BreakCheck(frame.offset, frame.depth, stopReason, stepArmed, &location)) return;
    info->SetDebugPosition(MovieDebugInfo::PositionOf(location));
    SendBreakpointHit(frame.movie, location, frame);
    if (!player_) return;
    stoppedFrame_ = &frame;
    const auto stoppedAt = std::chrono::steady_clock::now();
    const bool goOn = player_->EnterBreak();
    stoppedFrame_ = nullptr;
    if (!frame.interp) return;
    frame.interp->DiscountStoppedTime(std::chrono::steady_clock::now() - stoppedAt);
    if (!goOn) frame.interp->StopActions();
}

void PlayerDebugger::ActionEvent(int32_t kind, const ActionFrameView& frame, const std::string& text) {
    faultFrame_ = &frame;
    if (kind == debugger::kEventTargetNotFound) {
        avm1::ClipHost* clips = frame.interp ? frame.interp->Clips() : nullptr;
        const std::string base = clips && frame.target ? TargetPath(clips, frame.target, '.') : "?";
        SendEvent(kind, ("Target not found: Target=\"" + text + "\" Base=\"" + base + "\"").c_str());
    } else {
        SendEvent(kind, nullptr);
    }
    faultFrame_ = nullptr;
}

void PlayerDebugger::SendBreakpointHit(ScriptPlayer* movie, uint32_t location, const ActionFrameView& frame) {
    stoppedMovie_ = movie ? movie->GetMovieHandle() : nullptr;
    const std::vector<ActionCallFrame> calls = frame.interp ? frame.interp->DebugCalls() : std::vector<ActionCallFrame>();
    auto thisId = [this](const avm1::ScriptAtom& value) {
        avm1::ScriptObject* o = value.AsObject();
        return o ? ObjectId(o) : kNoFrame;
    };
    std::string text;
    for (const ActionCallFrame& c : calls)
        if (!c.text.empty()) text += c.text + "\n";
    // ActionScript 1/2 locations travel narrow; the wide form has no place for them.
    auto writeLocation = [this](uint32_t at) {
        if (wideLineDebugger) {
            recorder_.WriteU32(0);
            recorder_.WriteU32(0);
        } else {
            recorder_.WriteU32(at);
        }
    };
    Begin(debugger::EvtBreakpointHit);
    writeLocation(location);
    recorder_.WriteU64(calls.empty() ? kNoFrame : thisId(frame.thisValue));
    recorder_.WriteString(text);
    // Both messages leave together: the call stack is written behind the hit's frame.
    const int32_t hitStart = messageStart_;
    recorder_.PatchU32(hitStart, uint32_t(recorder_.Length() - hitStart) - debugger::kFrameHeaderSize);
    messageStart_ = recorder_.Length();
    recorder_.WriteU32(0);
    recorder_.WriteU32(debugger::EvtCallStack);
    writeLocation(location);
    const std::vector<ActionCallFrame> shown = CallsWithLines(calls);
    recorder_.WriteU32(uint32_t(shown.size()));
    // A frame whose "this" is no object (a function called on nothing) is shown on the object
    // the frame within it was on; the innermost on its movie's main timeline.
    uint64_t inner = kNoFrame;
    for (const ActionCallFrame& c : shown) {
        writeLocation(LocationOfCall(c));
        uint64_t id = thisId(c.thisValue);
        if (id == kNoFrame) id = inner != kNoFrame ? inner : RootTimelineId(frame);
        recorder_.WriteU64(id);
        recorder_.WriteString(c.text);
        inner = id;
    }
    Finish();
}

uint64_t PlayerDebugger::RootTimelineId(const ActionFrameView& frame) {
    // Scripts that never reached the main timeline gave it no object: the first id stands for it.
    constexpr uint64_t kUnknownRoot = 1;
    avm1::ScriptObject* root = frame.interp && frame.movie ? frame.interp->ExistingClipObject(frame.movie) : nullptr;
    return root ? ObjectId(root) : kUnknownRoot;
}

void PlayerDebugger::ActionRunEnded() {
    // A stop let go without the debugger's resume (a detach) leaves nothing stopped: a later step
    // or break-reason request must not act on it. A stop asked for since, still to come (an armed
    // step or suspension, or the wait for the debugger to see new code), keeps its reason.
    if (!stoppedMovie_) return;
    stoppedMovie_ = nullptr;
    if (!stepArmed && !(player_ && player_->waitForDebugger)) stopReason = 0;
}

// ---- requests

void PlayerDebugger::ResumeAll(bool keepStep) {
    for (const Movie& m : movies_)
        if (ScriptPlayer* movie = m.Get(); movie && movie->debugInfo)
            movie->debugInfo->Step(keepStep ? kStepResume : kStepContinue, stopReason, stepArmed);
    stoppedMovie_ = nullptr;
    stopReason = 0;
}

void PlayerDebugger::HandleStepRequest(uint32_t type) {
    using namespace debugger;
    if (type == CmdContinue) {
        ResumeAll(false);
        stepArmed = false;
        if (player_) player_->ResumeFromBreak(true);
        return;
    }
    const int32_t command = type == CmdStepOver ? kStepOver : type == CmdStepInto ? kStepInto : type == CmdStepOut ? kStepOut : kStepResume;
    ScriptPlayer* movie = StoppedMovie();
    // A stop in the machine's code was stepped by its side before this.
    if (!movie) return;
    if (!movie->isScript3 && movie->debugInfo) movie->debugInfo->Step(command, stopReason, stepArmed);
    if (player_) player_->ResumeFromBreak(true);
}

void PlayerDebugger::SendBreakReason() {
    ScriptPlayer* movie = StoppedMovie();
    const int32_t swf = SwfIndexOf(movie);
    Begin(debugger::EvtBreakReason);
    recorder_.WriteU16(uint16_t(stopReason));
    recorder_.WriteU16(uint16_t(swf < 0 ? 0 : swf));
    const bool avm1Stop = movie && !movie->isScript3 && movie->debugInfo && stoppedFrame_;
    if (avm1Stop) {
        const int32_t offset = stoppedFrame_->offset;
        const int32_t before = movie->debugInfo->LineStartAtOrBefore(offset - 1);
        const int32_t after = movie->debugInfo->LineStartAtOrAfter(offset + 1);
        recorder_.WriteU32(uint32_t(offset));
        recorder_.WriteU32(before < 0 ? kNoOffset : uint32_t(before));
        recorder_.WriteU32(after < 0 ? kNoOffset : uint32_t(after));
    } else {
        recorder_.WriteU32(kNoOffset);
        recorder_.WriteU32(kNoOffset);
        recorder_.WriteU32(kNoOffset);
    }
    Finish();
}
