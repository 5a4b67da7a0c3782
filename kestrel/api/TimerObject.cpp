/*
 * Runs a script timer on the player's interval manager. Starting registers a TimerTick there,
 * whose Run() comes back to tick(), which counts and dispatches the events. The two are tied by
 * m_id, nonzero while a tick is registered and zero when stopped. Stops of a running timer go
 * through stopTicking(), which undoes both the registration and the keepRunning mark.
 */
#include "kestrel/api/TimerObject.h"

#include <cmath>

#include "kestrel/api/MachineTimer.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerErrorIds.h"
#include "vm/builtins/String.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Toplevel.h"

using namespace corvex;

namespace kestrel_api {

namespace {

// The running period of one Timer.
class TimerTick final : public MachineTimer {
public:
    TimerTick(IntervalMgr& mgr, TimerObject* timer, PlayerAvmCore* core, double delay)
        : MachineTimer(mgr, core, delay, true), m_timer(timer)
    {
    }

private:
    void Run() override { m_timer->tick(); }
    TimerObject* m_timer;
};

} // namespace

void TimerObject::checkDelay(MethodEnv* env, double delay)
{
    // Written as a negated comparison so that NaN is refused along with negative delays; 0 passes.
    // Callers check before storing, so a refused delay leaves the old one in place.
    if (!(delay >= 0) || std::isinf(delay)) CallerTop(env)->throwRangeError(PlayerErrorId::kTimerDelayOutOfRange);
}

void TimerObject::ctor(MethodEnv* env, TimerObject* self, double delay, int32_t repeatCount)
{
    checkDelay(env, delay);
    self->m_delay = delay;
    self->m_repeatCount = repeatCount;
}

double TimerObject::get_delay(MethodEnv*, TimerObject* self) { return self->m_delay; }

void TimerObject::set_delay(MethodEnv* env, TimerObject* self, double delay)
{
    checkDelay(env, delay);
    self->m_delay = delay;
    // A running timer starts its period again with the new delay; the count stays.
    if (self->m_id) {
        // Stopping comes first because startTicking() overwrites m_id without looking at it, and
        // the old entry could then no longer be found.
        self->stopTicking();
        self->startTicking();
    }
}

int32_t TimerObject::get_repeatCount(MethodEnv*, TimerObject* self) { return self->m_repeatCount; }

void TimerObject::set_repeatCount(MethodEnv*, TimerObject* self, int32_t count)
{
    self->m_repeatCount = count;
    // A count already reached stops the timer without a "timerComplete".
    if (self->m_id && count > 0 && self->m_currentCount >= count)
        self->stopTicking();
}

int32_t TimerObject::get_currentCount(MethodEnv*, TimerObject* self) { return self->m_currentCount; }

bool TimerObject::get_running(MethodEnv*, TimerObject* self) { return self->m_id != 0; }

void TimerObject::start(MethodEnv*, TimerObject* self)
{
    if (!self->m_id)
        self->startTicking();
}

void TimerObject::stop(MethodEnv*, TimerObject* self) { self->stopTicking(); }

void TimerObject::reset(MethodEnv*, TimerObject* self)
{
    self->stopTicking();
    self->m_currentCount = 0;
}

bool TimerObject::startTicking()
{
    auto* core = static_cast<PlayerAvmCore*>(this->core());
    IntervalMgr* mgr = MachineTimer::IntervalsOf(core);
    if (!mgr)
        return false;
    int32_t id = 0;
    // On failure m_id stays 0, so the timer still reads as stopped.
    if (!mgr->Add(std::make_unique<TimerTick>(*mgr, this, core, m_delay), &id))
        return false;
    m_id = id;
    core->keepRunning(this, true);
    return true;
}

void TimerObject::stopTicking()
{
    if (!m_id)
        return;
    // The entry is only flagged, not destroyed here: this can be reached from inside its own
    // Run(), by way of tick().
    auto* core = static_cast<PlayerAvmCore*>(this->core());
    if (IntervalMgr* mgr = MachineTimer::IntervalsOf(core))
        if (IntervalTimer* t = mgr->Find(m_id))
            t->removed = true;
    m_id = 0;
    core->keepRunning(this, false);
}

void TimerObject::tick()
{
    if (!m_id)
        return;
    const int32_t running = m_id;
    // Counted before dispatch, so listeners see this tick included: with a repeatCount of 3, the
    // third "timer" event reads 3 and "timerComplete" follows. A repeatCount of 0 or less sets no
    // limit.
    ++m_currentCount;
    DispatchTimerEvent("timer");
    // A listener may have stopped, reset or restarted the timer meanwhile.
    if (m_id == running && m_repeatCount > 0 && m_currentCount >= m_repeatCount) {
        // Stopped before the event, so a "timerComplete" listener sees the timer not running and
        // can start it again.
        stopTicking();
        DispatchTimerEvent("timerComplete");
    }
}

}  // namespace kestrel_api
