#pragma once
// The state of one running block or call, shared by the interpreter's source files. Frames
// live on the machine stack, where the collector's stack scan finds the values they hold;
// those of calls switched in the action loop live in the interpreter's list of them, with
// the values only they hold (function, this) in the register file.
#include <algorithm>

#include "kestrel/avm1/interp/DecodedActions.h"
#include "kestrel/avm1/interp/Interpreter.h"
#include "kestrel/render/displaylist/ActionContext.h"

class MovieDebugInfo;
class ScriptPlayer;

namespace avm1 {

// The context a running block or call stands for on the player's stack of runs: linked in
// while it runs. A frame made afresh over a used one (a reused call's) keeps its own.
struct Interpreter::FrameContext : ActionContext {
    FrameContext() = default;
    FrameContext(const FrameContext&) : ActionContext() {}
    FrameContext& operator=(const FrameContext&) { return *this; }
};

// A context's record of its code's version, which it keeps in a byte (0: not known).
inline uint8_t ContextVersion(int32_t version) { return uint8_t(std::clamp(version, 0, 255)); }

// One running block or call: its code, registers, scope chain and targets.
struct Interpreter::Frame {
    const uint8_t* code = nullptr;
    int32_t length = 0;
    int32_t version = 10;
    ClipRef target;
    ClipRef setTarget;
    bool setTargetActive = false;
    bool isFunction = false;
    ScriptObject* activation = nullptr;
    ScriptFunctionObject* callee = nullptr;
    ScriptAtom thisValue;
    ScriptConstantPool* pool = nullptr;
    // The code's decoded form (null: the code runs from its bytes alone).
    const DecodedActions* decoded = nullptr;
    // The innermost scope first; the global object's node last.
    ScriptScopeNode* scope = nullptr;
    // The frame's window of the register file.
    size_t registerBase = 0;
    uint32_t registerCount = 0;
    int32_t argumentCount = 0;
    // The call's arguments, and the arguments object the activation's `arguments` property
    // made of them on first read (or the value a script stored there).
    ArgList args;
    PeerAtom argumentsValue;
    bool argumentsMade = false;
    // Where the code lies in its movie's file (-1: not in one), and the debug tables of a
    // movie a debugger watches (null otherwise: the action loop's one test).
    int32_t origin = -1;
    ScriptPlayer* movie = nullptr;
    MovieDebugInfo* debug = nullptr;
    // The last action the debugger was asked about.
    int32_t debugPc = 0;
    FrameContext context;
    // The form's serial and whether texts are read as before version 6, in the one word the
    // pushed texts' cache keeps beside each string (DecodedActions::TextStamp); set with
    // `decoded`.
    uint64_t textStamp = 0;
    // Called once `version` holds the code's version.
    void UseDecoded(const DecodedActions* form)
    {
        decoded = form;
        textStamp = form ? DecodedActions::TextStamp(form->serial, version) : 0;
    }
    // A function's body, whose stamp the function keeps.
    void UseBodyOf(ScriptFunctionObject* code)
    {
        decoded = code->Decoded();
        textStamp = code->DecodedTextStamp();
    }
    // What a call of `fn` takes from the function alone: its body (decoded with
    // `decodedForm`), version and pool. Functions of the second kind have registers of their
    // own; the others share the run's four local registers with the code that called them.
    void TakeFunction(ScriptFunctionObject* fn, bool decodedForm)
    {
        code = fn->Body();
        length = fn->BodyLength();
        version = fn->Version();
        isFunction = true;
        callee = fn;
        // A call's context keeps its code's version too: the function's movie's, which
        // governs its conversions whatever movie's code called it.
        context.version = ContextVersion(version);
        context.countsFrame = 1;
        pool = fn->Pool();
        if (decodedForm)
            UseBodyOf(fn);
        else
            UseDecoded(nullptr);
        registerCount = fn->CallRegisterCount();
    }
};

// A call the action loop runs in place of nesting: the callee's frame and what its end gives
// back (the caller's place in the loop, the state the call saved).
struct Interpreter::SwitchedCall {
    Frame frame;
    // Where the caller goes on: its frame and decoded form, the place after its call operation
    // (and the operation there), and the range its loop runs.
    struct Resume {
        Frame* frame = nullptr;
        const DecodedActions* decoded = nullptr;
        int32_t pc = 0;
        int32_t op = -1;
        int32_t start = 0;
        int32_t limit = 0;
        // Where the operation `op` mostly lies (the one after the call's), which the loop
        // goes to without waiting for the load of `decoded`'s operations: checked against
        // them before it is taken.
        const DecodedActions::Op* likely = nullptr;
    };
    Resume caller;
    int32_t savedVersion = 0;
    size_t stackBase = 0;
};

// Attributes that keep a store off the quick path: what the general store checks or changes.
constexpr uint16_t kSpecialStoreFlags =
    kReadOnly | kHasPropertyRecord | kNotOwn | kVersion6 | kVersion7 | kVersion8 | kVersion9 | kVersion10;

// Whether the running code may reach `p`: objects of its own context pass at once.
inline bool Reachable(Interpreter& interp, ScriptObject* p)
{
    return !p->HasSecurityContext() || p->GetSecurityContext() == interp.CurrentSecurityContext() ||
           interp.MayReach(p, 1);
}

// The member of `p` a movie of `version` sees, after the security check. Exact names go
// through the object's one-entry cache, which remembers the slot for the next read or store.
// Inline here, with the two below, so that the action loop's member sites make no calls
// on their quick path.
// The member of `p` a movie of `version` 7 or later sees, once its access was decided.
inline ScriptVariable* FindMemberUnchecked(ScriptObject* p, StringRep16* name, int32_t version)
{
    ScriptVariable* s = p->FindVariableFast(name);
    return s && ScriptObject::VisibleTo(s->GetFlags(), version) ? s : nullptr;
}

inline ScriptVariable* FindMember(Interpreter& interp, ScriptObject* p, StringRep16* name, int32_t version)
{
    if (version < 7)
        return p->FindVisible(name, version);
    if (!Reachable(interp, p))
        return nullptr;
    return FindMemberUnchecked(p, name, version);
}

// The slots a plain store or read finds when the site's slot number does not name it (null:
// the general rules apply): out of line, so that the action loop's member sites hold only
// the rest.
ScriptVariable* PlainStoreSlot(Interpreter& interp, ScriptObject* o, StringRep16* name, uint32_t* hint);
ScriptVariable* PlainReadSlot(Interpreter& interp, ScriptObject* o, StringRep16* name, uint32_t* hint);

// Whether a store to `name` may be a plain one: no prototype link, resolver, empty name or
// event handler (a name starting "on"), which the general store treats apart.
inline bool PlainStoreName(const Interpreter::Presets& preset, StringRep16* name)
{
    return name != preset.proto && name != preset.resolve && !name->IsEmpty() &&
           !(name->Length() > 2 && name->GetChars()[0] == 'o' && name->GetChars()[1] == 'n');
}

// A new value for an existing plain member of a plain object, when nothing of the general
// store's rules applies (no clip, shared data, array length, property, watch, read-only or
// version attribute, special name, owner to note or local mark to give); false otherwise,
// with nothing done. `plainName`: PlainStoreName holds for `name`, found before.
[[gnu::always_inline]] inline bool StorePlainMember(Interpreter& interp, ScriptObject* o, StringRep16* name, const ScriptAtom& value,
                             uint32_t* hint = nullptr, bool plainName = false)
{
    if (interp.Version() < 7 || !o->PlainStores() || value.GetTag() == ScriptAtom::kTagObject || value.IsBound())
        return false;
    if (!plainName && !PlainStoreName(interp.Preset(), name))
        return false;
    if (o->HasSecurityContext() && o->GetSecurityContext() != interp.CurrentSecurityContext())
        return false;
    // A slot without attributes passes the checks of PlainStoreSlot but the activation's.
    ScriptVariable* slot = hint && !o->IsActivation() ? o->BareSlotAt(name, *hint) : nullptr;
    if (!slot) [[unlikely]] {
        slot = PlainStoreSlot(interp, o, name, hint);
        if (!slot)
            return false;
    }
    // The value is no bound one: only the slot's may be.
    if (slot->value.Get().IsBound()) [[unlikely]]
        o->SetValue(slot, value);
    else
        slot->value.Set(o, value);
    if (interp.NoticeSink() && !interp.BuildingGlobals()) [[unlikely]]
        interp.MemberStored(o, slot, value);
    return true;
}

// The value of an object's own plain member (no getter, no clip, no watcher told), or false
// with nothing read. `plainName`: `name` is known to be no prototype link.
[[gnu::always_inline]] inline bool ReadPlainMember(Interpreter& interp, ScriptObject* o, StringRep16* name, ScriptAtom* out,
                            uint32_t* hint = nullptr, bool plainName = false)
{
    if (interp.Version() < 7 || interp.NoticeSink() || !o->PlainReads() || (!plainName && name == interp.Preset().proto))
        return false;
    // Objects of no context are tested here: the action loop, too large for the inliner,
    // would call Reachable for every read.
    if (o->HasSecurityContext() && !Reachable(interp, o))
        return false;
    // `hint`: the slot a site of code found last (ScriptObject::FindVariableFast). A slot
    // without attributes is visible to every version and has no property record; its name
    // is interned, as every slot's.
    ScriptVariable* m = hint ? o->BareSlotAt(name, *hint) : nullptr;
    if (!m) [[unlikely]] {
        m = PlainReadSlot(interp, o, name, hint);
        if (!m)
            return false;
    }
    // The test inline: the action loop would call Resolved for every read.
    const ScriptAtom v = m->value.Get();
    *out = v.IsBound() ? v.Resolved() : v;
    return true;
}

// Whether both quick rules take reads and stores of `o`'s plain members, for a read and a
// store of one object in a row: what ReadPlainMember and StorePlainMember ask of the object
// and the interpreter, asked once (a plain store implies a plain read, and the store's
// security test the read's; no activation, whose own members the store treats apart).
[[gnu::always_inline]] inline bool PlainRowObject(Interpreter& interp, ScriptObject* o)
{
    return interp.Version() >= 7 && !interp.NoticeSink() && o->PlainRows() &&
           (!o->HasSecurityContext() || o->GetSecurityContext() == interp.CurrentSecurityContext());
}

// A call's window of the register file, from the top of the windows in use; emptied again
// when the call ends, so that the words above the top keep nothing.
struct Interpreter::RegisterWindow {
    Interpreter& in;
    size_t base;
    size_t top;
    RegisterWindow(Interpreter& interp, Frame& f)
        : in(interp), base(interp.registerTop_), top(interp.registerTop_ + f.registerCount)
    {
        f.registerBase = base;
        if (top > in.registerFile_.size())
            in.registerFile_.resize(top);
        in.registerTop_ = top;
    }
    ~RegisterWindow()
    {
        for (size_t i = base; i < top && i < in.registerFile_.size(); ++i)
            in.registerFile_[i] = ScriptAtom();
        in.registerTop_ = base;
    }
    RegisterWindow(const RegisterWindow&) = delete;
    RegisterWindow& operator=(const RegisterWindow&) = delete;
};

// Inline: the action loop ends each call it switched into here.
[[gnu::always_inline]] inline void Interpreter::EndSwitchedCall(const ScriptAtom* result)
{
    // A call leaves nothing of its own on the operand stack.
    if (const size_t base = switchedCalls_[switchedInUse_ - 1]->stackBase; stack_.size() > base)
        stack_.resize(base);
    EndSwitchedFrame();
    if (result)
        Push(*result);
}

[[gnu::always_inline]] inline void Interpreter::EndSwitchedFrame()
{
    SwitchedCall& call = *switchedCalls_[--switchedInUse_];
    Frame& f = call.frame;
    LeaveFrame(f);
    version_ = call.savedVersion;
    // Nor in the register file, whose windows in use end at registerTop_ (never past its size):
    // the call's window is the top one.
    ScriptAtom* const file = registerFile_.data();
    for (ScriptAtom *p = file + f.registerBase, *end = file + registerTop_; p < end; ++p)
        *p = ScriptAtom();
    registerTop_ = f.registerBase;
    --depth_;
    // What the next call's set-up does not set again goes back to its default. The target's
    // handle stays for the next call at this depth, which sets it again (ReleaseIdleCalls
    // lets it go): a weak reference, it keeps no clip.
    f.thisValue = ScriptAtom();
    // A SetTarget's clip held counts even once the clip is gone: its handle goes too.
    if (f.setTargetActive || f.setTarget.Held() || f.argumentsMade || f.activation) [[unlikely]]
        ClearSwitchedFrame(f);
}

// A frame runs: it is the innermost of the interpreter's and the current context of the
// player's runs.
[[gnu::always_inline]] inline void Interpreter::EnterFrame(Frame& f)
{
    frames_.push_back(&f);
    runs_->Link(f.context);
}

[[gnu::always_inline]] inline void Interpreter::LeaveFrame(Frame& f)
{
    frames_.pop_back();
    runs_->Unlink(f.context);
}

// Inline: the quick call asks it at every call from a timeline.
inline bool Interpreter::LegacyContext() const
{
    // Timeline code of version 4 and below: the oldest rules for numbers and booleans.
    return !frames_.empty() && frames_.back()->version <= 4 && !frames_.back()->isFunction;
}

inline ScriptThread* Interpreter::EffectiveTarget(const Frame& f) const
{
    return f.setTargetActive ? f.setTarget.get() : f.target.get();
}

inline ScriptFunctionObject* Interpreter::BareCallee(ScriptObject* fn, bool construct) const
{
    ScriptFunctionObject* code = construct ? nullptr : ScriptFunctionObject::Of(fn);
    // Only a definition makes a function bare, and it gives the function its body first.
    return code && code->BareCall() && !code->Aux()->nativeProc ? code : nullptr;
}

// Inline everywhere: a call from the action loop makes it save the registers it keeps.
[[gnu::always_inline]] inline ScriptAtom* Interpreter::Register(const Frame& f, uint32_t n)
{
    if (n < f.registerCount)
        return &registerFile_[f.registerBase + n];
    return n < 4 ? &localRegisters_[n] : nullptr;
}

} // namespace avm1
