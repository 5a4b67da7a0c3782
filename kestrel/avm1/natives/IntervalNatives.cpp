#include "kestrel/avm1/natives/IntervalNatives.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestrel/avm1/interp/HeldValues.h"
#include "kestrel/avm1/natives/NativeFunctions.h"
#include "kestrel/avm1/natives/NativeSupport.h"
#include "kestrel/avm1/object/ScriptObjectHandle.h"
#include "gc/Telemetry.h"
#include "kestrel/player/IntervalMgr.h"
#include "kestrel/swf/ScriptThread.h"

namespace avm1 {

namespace {

using namespace natives;

// A timer that calls a function, or a named method of an object, with the arguments it was
// made with; the target, the method's name and the arguments are held for it.
class ScriptInterval final : public IntervalTimer {
public:
    ScriptInterval(Interpreter& in, IntervalMgr& mgr, bool repeat, const void* owner, double interval,
                   ScriptObject* target, StringRep16* method, ArgList args)
        : IntervalTimer(repeat, mgr.Clock(), owner, interval, mgr.Limit60()), in_(in), held_(in),
          argCount_(uint32_t(args.size()))
    {
        held_.Set(kTarget, ScriptAtom::Object(target));
        if (method)
            held_.Set(kMethod, ScriptAtom::Name(method));
        for (uint32_t i = 0; i < argCount_; ++i)
            held_.Set(kArgs + i, args[i]);
        if (in.Version() >= 8 && in.CurrentSecurityContext())
            context_ = in.CurrentSecurityContextRef();
        version_ = in.Version();
    }

    void Prepare() override
    {
        if (!held_.Alive() || !held_.Get(kTarget).AsObject())
            removed = true;
    }

    void Fire() override
    {
        ScriptObject* target = held_.Alive() ? held_.Get(kTarget).AsObject() : nullptr;
        if (!target) {
            removed = true;
            return;
        }
        ScriptAtom fn = ScriptAtom::Object(target);
        ScriptAtom self;
        const ScriptAtom method = held_.Get(kMethod);
        if (in_.RunsElsewhere()) {
            DeferUntilTheRunEnds(fn, method);
            return;
        }
        // The callback runs where the player runs its scripts: on its action thread while a
        // debugger may stop them. A stop there hands the run back before the callback ends,
        // and the timer (a timeout, say) may be gone by the time it does: what the callback's
        // end needs is copied here, and the rest of the firing waits for that end.
        struct Firing {
            bool finished = false;
            bool handedBack = false;
        };
        auto firing = std::make_shared<Firing>();
        Interpreter& in = in_;
        const std::weak_ptr<int> alive = alive_;
        auto work = [this, &in, firing, alive, target, fn, self, method]() mutable {
            if (alive.expired())
                return;
            // A method the object inherits takes its super from the prototype that holds it.
            ScriptObject* holder = nullptr;
            if (method.IsName()) {
                in.GetMember(target, method.AsString(), &fn, &holder);
                self = ScriptAtom::Object(target);
            }
            AtomVector args;
            for (uint32_t i = 0; i < argCount_; ++i)
                args.push_back(held_.Get(kArgs + i));
            std::optional<Interpreter::SecurityScope> sandbox;
            if (context_) {
                sandbox.emplace(in);
                sandbox->Enter(context_);
            }
            in.TakeUpdateAfterEvent();
            // Blocks of the frame that still wait run after the frame's timers, with what this
            // callback queues; between frames what it queues runs as soon as it returns.
            ClipHost* clips = in.Clips();
            const bool framePending = clips && clips->HasQueuedActions();
            // When the callback starts is blurred by a random part of the player's jitter.
            in.WaitEventJitter();
            in.Call(fn, self, args, holder);
            sandbox.reset();
            if (clips && !framePending && in.Clips() == clips)
                clips->DoActions();
            firing->finished = true;
            // Handed back at a stop: the firing ends here, the interval counting from now.
            if (firing->handedBack && !alive.expired() && !in.Aborted()) {
                ShowUpdateAfterEvent();
                Restart();
            }
        };
        if (!clock.RunScript(work)) {
            // A script of another movie waits at a stop: the callback waits with the calls
            // that arrive meanwhile.
            DeferUntilTheRunEnds(fn, method);
            return;
        }
        if (!firing->finished) {
            firing->handedBack = true;
            return;
        }
        ShowUpdateAfterEvent();
    }

    // While code is held on another thread (a debugger's stop) the callback waits for it to
    // end; the interval then counts from when the callback was made. Nothing of the heap is
    // made here: that thread holds it.
    void DeferUntilTheRunEnds(const ScriptAtom& fn, const ScriptAtom& method)
    {
        std::vector<ScriptAtom> values;
        for (uint32_t i = 0; i < argCount_; ++i)
            values.push_back(held_.Get(kArgs + i));
        const std::string name = method.IsName() ? method.AsString()->ToUTF8() : std::string();
        in_.DeferTimerCall(fn, method.IsName() ? fn : ScriptAtom(), method.IsName() ? name.c_str() : nullptr,
                           ArgList(values.data(), values.size()), version_,
                           [this, alive = std::weak_ptr<int>(alive_)] {
                               if (alive.expired())
                                   return;
                               ShowUpdateAfterEvent();
                               Restart();
                           });
    }

    // The callback's change is shown now, outside the frame's drawing.
    void ShowUpdateAfterEvent()
    {
        if (in_.TakeUpdateAfterEvent()) {
            corvex::TelemetrySpan span(clock.TelemetrySession(), ".rend.forceUpdate");
            clock.RedrawViews();
        }
    }

    const std::shared_ptr<const SecurityContext>& Context() const { return context_; }

private:
    enum Slot : uint32_t { kTarget = 0, kMethod = 1, kArgs = 2 };

    Interpreter& in_;
    HeldValues held_;
    uint32_t argCount_;
    std::shared_ptr<const SecurityContext> context_;
    int32_t version_ = 0;
    // Expires with the timer: a deferred callback's end finds it gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

ScriptAtom StartTimer(NativeCall& c, bool repeat)
{
    Interpreter& in = c.interp;
    ArgList a = c.args;
    ScriptObject* target = a.size() > 0 ? a[0].AsObject() : nullptr;
    const bool functionForm = target && target->IsFunction();
    const size_t intervalAt = functionForm ? 1 : 2;
    // An interval or a method name given as an object is converted once, before anything
    // is checked: even a target that is refused below sees its valueOf and toString run.
    if (intervalAt < a.size() && a[intervalAt].IsObject())
        a[intervalAt] = ScriptAtom::Number(in.ToNumber(a[intervalAt]));
    StringRep16* method = nullptr;
    if (!functionForm && a.size() > 1 && (target || a[1].IsObject()))
        method = in.ToName(a[1]);
    if (a.size() < 2 || a[1].IsUndefined() || !target)
        return {};
    if (!functionForm && (a.size() < 3 || a[2].IsUndefined()))
        return {};
    const int32_t interval = in.ToInt32(a[intervalAt]);
    if (!in.MayReach(target) || !in.intervals)
        return {};
    const ArgList extra = a.Drop(intervalAt + 1);
    ScriptThread* running = in.RunningTimeline();
    const void* owner = running ? static_cast<const void*>(running->movie) : nullptr;
    int32_t id = 0;
    auto timer = std::make_unique<ScriptInterval>(in, *in.intervals, repeat, owner, double(interval), target,
                                                  method, extra);
    if (!in.intervals->Add(std::move(timer), &id))
        return {};
    return ScriptAtom::Int(id);
}

// Stops the timer of the id the first argument gives.
ScriptAtom ClearTimer(NativeCall& c)
{
    Interpreter& in = c.interp;
    if (c.args.empty() || c.args[0].IsUndefined() || !in.intervals)
        return {};
    ScriptAtom idValue = c.args[0];
    if (idValue.IsObject())
        idValue = ScriptAtom::Number(in.ToNumber(idValue));
    auto* timer = dynamic_cast<ScriptInterval*>(in.intervals->Find(in.ToInt32(idValue)));
    if (!timer || timer->removed)
        return {};
    // A timer of another security context is not the caller's to stop.
    if (const auto& context = timer->Context(); context && in.CurrentSecurityContext() &&
                                                in.CurrentSecurityContext() != context.get() &&
                                                !in.CurrentSecurityContext()->CanAccess(context.get(), true))
        return {};
    timer->removed = true;
    return {};
}

} // namespace

void InstallIntervals(Interpreter& in)
{
    ScriptObject* g = in.Global();
    SetNatives(in, g, 250, "setInterval,clearInterval,setTimeout", 0, kHidden);
    // clearInterval and clearTimeout are one function.
    g->SetMemberByName("clearTimeout", in.GetMemberUtf8(g, "clearInterval"), kHidden);
    SetNatives(in, g, 9, "updateAfterEvent", 0, kHidden);
}

namespace natives {

// setInterval (0), clearInterval and clearTimeout (1), setTimeout (2).
ScriptAtom IntervalNativeProc(NativeCall& c)
{
    switch (MethodIndex(c)) {
    case 0:
        return StartTimer(c, true);
    case 1:
        return ClearTimer(c);
    case 2:
        return StartTimer(c, false);
    default:
        return {};
    }
}

// Asks whoever runs the callback (a timer) to draw the views as soon as it returns.
ScriptAtom UpdateAfterEventNativeProc(NativeCall& c)
{
    if (MethodIndex(c) == 0)
        c.interp.RequestUpdateAfterEvent();
    return {};
}

} // namespace natives

} // namespace avm1
