#include "kestrel/api/UtilsNatives.h"

#include <cmath>

#include "gc/GC.h"
#include "kestrel/api/MachineTimer.h"
#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/DescribeTypeClass.h"
#include "vm/builtins/RandomDelay.h"
#include "vm/builtins/String.h"
#include "vm/builtins/XMLObject.h"
#include "vm/core/AvmCore.h"
#include "vm/core/CatchException.h"
#include "vm/core/ExceptionFrame.h"
#include "vm/core/ObjectKinds.h"
#include "vm/exec/Multiname.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"

using namespace corvex;

namespace kestrel_api {

namespace {

// A closure and its arguments, kept alive in one array by the machine while scheduled.
class ClosureTimer final : public MachineTimer {
public:
    ClosureTimer(IntervalMgr& mgr, PlayerAvmCore* core, double delay, bool repeat, ArrayObject* call)
        : MachineTimer(mgr, core, delay, repeat), m_call(call)
    {
        core->keepRunning(call, true);
    }
    ~ClosureTimer() override
    {
        if (MachineAlive())
            m_core->keepRunning(m_call, false);
    }

private:
    void Run() override
    {
        const uint32_t n = m_call->getLength();
        ScriptObject* fn = (atomKind(m_call->getUintProperty(0)) == kObjectType && !isNull(m_call->getUintProperty(0)))
                               ? static_cast<ScriptObject*>(atomPtr(m_call->getUintProperty(0)))
                               : nullptr;
        if (!fn)
            return;
        // On the collector's side stack, which a throw unwinds: a call that throws leaks nothing.
        GC::AllocaMark mark{nullptr, nullptr};
        auto* argv = static_cast<Atom*>(GC::allocaPush(m_core->getGC(), size_t(n) * sizeof(Atom), mark));
        argv[0] = nullObjectAtom;
        for (uint32_t i = 1; i < n; ++i)
            argv[i] = m_call->getUintProperty(i);
        // Called from an interval: its start is blurred by the event jitter, as a listener's.
        Exception* e = catchException(m_core, [&] { callJittered(fn, int32_t(n - 1), argv); });
        if (mark.gc)
            GC::allocaPopTo(mark.gc, mark.top);
        if (e && (e->flags & Exception::kUncatchable))
            m_core->throwException(e);
        // The closure's movie failed, even when the call itself did.
        if (e)
            m_core->handleUncaughtException(e, fn);
    }
    ArrayObject* m_call;
};

uint32_t Schedule(MethodEnv* env, ScriptObject* closure, double delay, bool repeat, int32_t restc, const Atom* restv)
{
    auto* core = static_cast<PlayerAvmCore*>(env->core());
    IntervalMgr* mgr = MachineTimer::IntervalsOf(core);
    if (!closure || !mgr)
        return 0;
    // A delay that is not a number or below zero runs at the next chance.
    if (!(delay >= 0) || std::isinf(delay))
        delay = 0;
    auto* arrays = static_cast<ArrayClass*>(env->toplevel()->builtinClass(Toplevel::kArrayClass));
    ArrayObject* call = arrays->newArray(0);
    Atom fn = closure->toAtom();
    call->push(&fn, 1);
    if (restc > 0)
        call->push(restv, restc);
    int32_t id = 0;
    if (!mgr->Add(std::make_unique<ClosureTimer>(*mgr, core, delay, repeat, call), &id))
        return 0;
    return uint32_t(id);
}

} // namespace

int32_t getTimer(MethodEnv* env, ScriptObject*)
{
    // The script timer is a clock scripts read, blurred like the current time of a Date.
    auto* core = static_cast<PlayerAvmCore*>(env->core());
    return corvex::readClockJittered(core->dateJitterMicros, [core] { return core->uptime(); });
}

uint32_t setTimeout(MethodEnv* env, ScriptObject*, ScriptObject* closure, double delay, int32_t restc, const Atom* restv)
{
    return Schedule(env, closure, delay, false, restc, restv);
}

uint32_t setInterval(MethodEnv* env, ScriptObject*, ScriptObject* closure, double delay, int32_t restc, const Atom* restv)
{
    return Schedule(env, closure, delay, true, restc, restv);
}

void clearTimeout(MethodEnv* env, ScriptObject*, uint32_t id)
{
    IntervalMgr* mgr = MachineTimer::IntervalsOf(static_cast<PlayerAvmCore*>(env->core()));
    if (!mgr || id > uint32_t(INT32_MAX))
        return;
    if (auto* timer = dynamic_cast<ClosureTimer*>(mgr->Find(int32_t(id))))
        timer->removed = true;
}

String* getQualifiedClassName(MethodEnv* env, ScriptObject* self, Atom value)
{
    return DescribeTypeClass::getQualifiedClassName(env, self, value);
}

String* getQualifiedSuperclassName(MethodEnv* env, ScriptObject* self, Atom value)
{
    return DescribeTypeClass::getQualifiedSuperclassName(env, self, value);
}

XMLObject* describeType(MethodEnv* env, ScriptObject* self, Atom value)
{
    // Every part of the description but the instance side of a class value.
    constexpr uint32_t kDescribeAll = 1535;
    XMLObject* xml = DescribeTypeClass::describeType(env, self, value, kDescribeAll);
    Traits* traits = DescribeTypeClass::traitsOf(env->toplevel(), value);
    if (!xml || !traits)
        return xml;
    // A class value names the alias of its instances.
    if (Traits* instances = traits->itraits())
        traits = instances;
    String* alias = env->toplevel()->aliasOfTraits(traits);
    if (alias && alias->length() > 0) {
        AvmCore* core = env->core();
        Multiname name(core->findPublicNamespace(), core->internConstantStringLatin1("alias"));
        name.flags |= Multiname::ATTR;
        env->toplevel()->setproperty(xml->toAtom(), &name, alias->toAtom(), xml->vtable());
    }
    return xml;
}

}  // namespace kestrel_api
