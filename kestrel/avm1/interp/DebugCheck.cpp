// The action loop's side of debugging: frames of a movie a debugger watches carry its debug
// tables, and only those frames ask the debugger before each action.
#include "kestrel/avm1/interp/ActionDebugAgent.h"
#include "kestrel/avm1/interp/Frame.h"
#include "kestrel/swf/ScriptBuffer.h"
#include "kestrel/swf/ScriptPlayer.h"

namespace avm1 {

void Interpreter::AttachDebug(Frame& f, ScriptThread* timeline, int32_t origin)
{
    ScriptPlayer* movie = timeline ? timeline->movie : nullptr;
    if (!movie || origin < 0)
        return;
    f.origin = origin;
    f.movie = movie;
    if (movie->debugInfo && movie->debugInfo->agent)
        f.debug = movie->debugInfo.get();
}

void Interpreter::AttachDebug(Frame& f, ScriptThread* timeline, const uint8_t* code)
{
    ScriptPlayer* movie = timeline ? timeline->movie : nullptr;
    const ScriptBuffer* buffer = movie ? movie->Buffer() : nullptr;
    if (!buffer || !buffer->data || code < buffer->data || code >= buffer->data + buffer->length)
        return;
    AttachDebug(f, timeline, int32_t(code - buffer->data));
}

void Interpreter::DebugBeforeAction(Frame& f, int32_t pc)
{
    // The debugger may have let the movie go since the frame began.
    MovieDebugAgent* agent = f.movie && f.movie->debugInfo.get() == f.debug ? f.debug->agent : nullptr;
    if (!agent) {
        f.debug = nullptr;
        return;
    }
    f.debugPc = pc;
    // The context the code stands in: the frame's own, or the run of the frame it belongs to.
    if (ActionContext* c = runs_->Current())
        c->actionOffset = f.origin + pc;
    agent->BeforeAction(DebugView(f));
}

int32_t Interpreter::FrameDepth() const
{
    // Counted from the stack of runs when asked (only a debugger asks before each action):
    // calls keep no count of their own.
    int32_t depth = runDepth_;
    for (const ActionContext* c = runs_->Current(); c; c = c->next)
        depth += c->countsFrame;
    return depth;
}

void Interpreter::DebugStopRequested(Frame& f)
{
    // Only the debugger that watches the running code's movie hears of it.
    if (f.movie && f.movie->debugInfo && f.movie->debugInfo->agent)
        f.movie->debugInfo->agent->SteppingRequested(kDebugStepStopAction);
}

ActionFrameView Interpreter::DebugView(Frame& f)
{
    ActionFrameView view;
    view.interp = this;
    view.movie = f.movie;
    view.target = EffectiveTarget(f);
    view.scope = f.scope;
    view.registers = f.registerCount ? &registerFile_[f.registerBase] : localRegisters_;
    view.registerCount = f.registerCount ? f.registerCount : 4;
    view.thisValue = f.thisValue;
    view.offset = f.origin + f.debugPc;
    view.depth = FrameDepth();
    view.functionStart = f.isFunction ? f.origin : -1;
    return view;
}

void Interpreter::DebugEvent(int32_t kind, const std::string& text)
{
    if (frames_.empty())
        return;
    Frame& f = *frames_.back();
    if (f.debug && f.movie && f.movie->debugInfo.get() == f.debug && f.debug->agent)
        f.debug->agent->ActionEvent(kind, DebugView(f), text);
}

std::vector<ActionCallFrame> Interpreter::DebugCalls() const
{
    std::vector<ActionCallFrame> calls;
    for (size_t i = frames_.size(); i-- > 0;) {
        const Frame& f = *frames_[i];
        ActionCallFrame c;
        c.movie = f.movie;
        c.offset = f.origin >= 0 ? f.origin + f.debugPc : -1;
        c.thisValue = f.thisValue;
        const ScriptFunctionObject* code = f.callee;
        c.activation = f.activation;
        c.code = code;
        c.registers = f.registerCount ? &registerFile_[f.registerBase] : localRegisters_;
        c.registerCount = f.registerCount ? f.registerCount : 4;
        c.argumentCount = f.argumentCount;
        c.pool = f.pool;
        if (code && code->GetName().IsNonEmptyName()) {
            // A method stored on a named function (its class) is told as "Class::method".
            const ScriptAtom owner = code->OwnerClassName();
            if (owner.IsNonEmptyName())
                c.text = owner.AsString()->ToUTF8() + "::";
            c.text += code->GetName().AsString()->ToUTF8() + "(";
            for (uint32_t p = 0; p < code->ParamCount(); ++p) {
                if (p)
                    c.text += ", ";
                if (StringRep16* name = code->ParamAt(p).name)
                    c.text += name->ToUTF8();
            }
            c.text += ")";
        }
        calls.push_back(std::move(c));
    }
    return calls;
}

} // namespace avm1
