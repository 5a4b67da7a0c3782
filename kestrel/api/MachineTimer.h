// A period of the player's interval manager that calls into the ActionScript 3 machine. It
// lives in the manager's table, which may outlive the machine, so it checks the machine is
// still there before every call.
#pragma once

#include <memory>

#include "kestrel/api/DisplayNodeHost.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/player/IntervalMgr.h"

namespace kestrel_api {

class MachineTimer : public IntervalTimer {
public:
    MachineTimer(IntervalMgr& mgr, PlayerAvmCore* core, double delay, bool repeat)
        : IntervalTimer(repeat, mgr.Clock(), core->rootMovie(), delay, mgr.Limit60()), m_core(core),
          m_life(core->lifeToken())
    {
    }
    void Prepare() override
    {
        if (m_life.expired())
            removed = true;
    }
    bool KeepsMachineTime() const override { return true; }
    void Fire() override
    {
        if (m_life.expired()) {
            removed = true;
            return;
        }
        if (DisplayNodeHost* host = m_core->nodeHost())
            host->Enter([&] { m_core->callIntoScript([&] { Run(); }); });
    }

    // The player's timers for the machine, null when it runs none.
    static IntervalMgr* IntervalsOf(PlayerAvmCore* core)
    {
        DisplayNodeHost* host = core->nodeHost();
        return host ? host->Intervals() : nullptr;
    }

protected:
    // Inside the machine, as one script run of the player.
    virtual void Run() = 0;
    bool MachineAlive() const { return !m_life.expired(); }
    PlayerAvmCore* m_core;

private:
    std::weak_ptr<void> m_life;
};

}  // namespace kestrel_api
