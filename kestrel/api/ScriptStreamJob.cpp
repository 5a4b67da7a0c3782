/*
 * Puts off a callback to the player's next timer pass, and tracks the script objects that a
 * transfer keeps alive. The callback is wrapped in a timer owned by the machine's interval
 * manager, and the id handed back is what cancels it. The list of kept objects holds those of
 * every machine, so each access to it takes the lock.
 */
#include "kestrel/api/ScriptStreamJob.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "kestrel/api/MachineTimer.h"

using namespace corvex;

namespace kestrel_api {

namespace {

class LaterCall final : public MachineTimer {
public:
    LaterCall(IntervalMgr& mgr, PlayerAvmCore* core, std::function<void()> f)
        : MachineTimer(mgr, core, 0, false), m_f(std::move(f)) {}

private:
    void Run() override { m_f(); }
    std::function<void()> m_f;
};

}  // namespace

int32_t RunLater(PlayerAvmCore* core, std::function<void()> f) {
    IntervalMgr* mgr = MachineTimer::IntervalsOf(core);
    int32_t id = 0;
    if (!mgr || !mgr->Add(std::make_unique<LaterCall>(*mgr, core, std::move(f)), &id)) return 0;
    return id;
}

void CancelLater(PlayerAvmCore* core, int32_t id) {
    if (!id) return;
    // The timer is only marked here, not deleted; an id that is no longer found is ignored.
    if (IntervalMgr* mgr = MachineTimer::IntervalsOf(core))
        if (IntervalTimer* t = mgr->Find(id)) t->removed = true;
}

void KeptTransfers::Keep(ScriptObject* o, bool keep) {
    static_cast<PlayerAvmCore*>(o->core())->keepRunning(o, keep);
    std::lock_guard<std::mutex> hold(m_lock);
    // Adding does not look for duplicates, while letting go removes every entry of the object.
    if (keep)
        m_live.push_back(o);
    else
        m_live.erase(std::remove(m_live.begin(), m_live.end(), o), m_live.end());
}

void KeptTransfers::Forget(ScriptObject* o) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_live.erase(std::remove(m_live.begin(), m_live.end(), o), m_live.end());
}

std::vector<ScriptObject*> KeptTransfers::Of(const AvmCore* core) {
    std::vector<ScriptObject*> mine;
    std::lock_guard<std::mutex> hold(m_lock);
    for (ScriptObject* o : m_live)
        if (o->core() == core) mine.push_back(o);
    return mine;
}

}  // namespace kestrel_api
