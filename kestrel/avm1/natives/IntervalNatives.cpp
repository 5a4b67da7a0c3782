#include "kestrel/avm1/natives/IntervalNatives.h"

#include "kestrel/avm1/natives/NativeSupport.h"
#include "kestrel/avm1/object/ScriptObjectHandle.h"
#include "kestrel/player/IntervalMgr.h"
#include "kestrel/swf/ScriptThread.h"

namespace avm1 {

namespace {

using namespace natives;

// A timer that calls a function, or a named method of an object, with the arguments it was
// made with.
class ScriptInterval final : public IntervalTimer {
public:
    ScriptInterval(Interpreter& in, IntervalMgr& mgr, bool repeat, const void* owner, double interval,
                   ScriptObject* target, StringRef method, std::vector<ScriptAtom> args)
        : IntervalTimer(repeat, mgr.Clock(), owner, interval, mgr.Limit60()), in_(in), life_(in.LifeToken()),
          target_(target->GetHandle()), method_(std::move(method)), args_(std::move(args))
    {
        // Held here, a timer's function or arguments stay alive with nothing else holding them.
        Root(true);
        if (in.Version() >= 8 && in.CurrentSecurityContext())
            context_ = in.CurrentSecurityContextRef();
    }
    ~ScriptInterval() override
    {
        if (!life_.expired())
            Root(false);
    }

    void Prepare() override
    {
        if (life_.expired() || !target_->Live())
            removed = true;
    }

    void Fire() override
    {
        ScriptObject* target = life_.expired() ? nullptr : target_->Live();
        if (!target) {
            removed = true;
            return;
        }
        ScriptAtom fn = ScriptAtom::Object(target);
        ScriptAtom self;
        if (method_) {
            fn = in_.GetMemberUtf8(target, method_->ToUTF8().c_str());
            self = ScriptAtom::Object(target);
        }
        std::shared_ptr<const SecurityContext> saved;
        if (context_) {
            saved = in_.CurrentSecurityContextRef();
            in_.SetCurrentSecurityContext(context_);
        }
        in_.Call(fn, self, args_);
        if (context_)
            in_.SetCurrentSecurityContext(std::move(saved));
    }

    const std::shared_ptr<const SecurityContext>& Context() const { return context_; }

private:
    void Root(bool add)
    {
        auto each = [&](ScriptObject* o) {
            if (!o)
                return;
            if (add)
                in_.AddRoot(o);
            else
                in_.RemoveRoot(o);
        };
        if (add)
            rooted_ = target_->Live();
        each(rooted_);
        for (const ScriptAtom& a : args_)
            each(a.AsObject());
    }

    Interpreter& in_;
    std::weak_ptr<void> life_;
    std::shared_ptr<ScriptObjectHandle> target_;
    StringRef method_;
    std::vector<ScriptAtom> args_;
    std::shared_ptr<const SecurityContext> context_;
    ScriptObject* rooted_ = nullptr;
};

ScriptAtom StartTimer(NativeCall& c, bool repeat)
{
    Interpreter& in = c.interp;
    std::vector<ScriptAtom>& a = c.args;
    if (a.size() < 2 || a[1].IsUndefined())
        return {};
    ScriptObject* target = a[0].AsObject();
    if (!target)
        return {};
    const bool functionForm = target->IsFunction();
    const size_t intervalAt = functionForm ? 1 : 2;
    if (!functionForm && (a.size() < 3 || a[2].IsUndefined()))
        return {};
    // An interval or a method name given as an object is converted once, now.
    if (a[intervalAt].IsObject())
        a[intervalAt] = ScriptAtom::Number(in.ToNumber(a[intervalAt]));
    StringRef method;
    if (!functionForm)
        method = in.ToString(a[1]);
    const int32_t interval = in.ToInt32(a[intervalAt]);
    if (!in.MayReach(target) || !in.intervals)
        return {};
    std::vector<ScriptAtom> extra(a.begin() + ptrdiff_t(intervalAt + 1), a.end());
    ScriptThread* running = in.RunningTimeline();
    const void* owner = running ? static_cast<const void*>(running->movie) : nullptr;
    int32_t id = 0;
    auto timer = std::make_unique<ScriptInterval>(in, *in.intervals, repeat, owner, double(interval), target,
                                                  std::move(method), std::move(extra));
    if (!in.intervals->Add(std::move(timer), &id))
        return {};
    return ScriptAtom::Int(id);
}

} // namespace

void InstallIntervals(Interpreter& in)
{
    ScriptObject* g = in.Global();
    g->PutUtf8("setInterval", ScriptAtom::Object(in.NewNative([](NativeCall& c) { return StartTimer(c, true); })), kHidden);
    g->PutUtf8("setTimeout", ScriptAtom::Object(in.NewNative([](NativeCall& c) { return StartTimer(c, false); })), kHidden);
    // clearInterval and clearTimeout are one function.
    ScriptObject* clear = in.NewNative([](NativeCall& c) -> ScriptAtom {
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
    });
    g->PutUtf8("clearInterval", ScriptAtom::Object(clear), kHidden);
    g->PutUtf8("clearTimeout", ScriptAtom::Object(clear), kHidden);
}

} // namespace avm1
