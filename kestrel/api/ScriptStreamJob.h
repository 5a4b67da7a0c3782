// A URL load that a script object drives (a Loader, a URLLoader, a URLStream): the stream's
// notifications reach the owner inside its machine, as calls from the player's network queue.
// The owner lets go through Close (the transfer stops) or Forget; the player's sweep of its
// streams deletes the job.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "kestrel/api/DisplayNodeHost.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/swf/URLStream.h"
#include "vm/core/ScriptObject.h"

namespace kestrel_api {

// Runs f in the machine of `o` as a call from the player's network queue: the list's collector
// entered, an error f throws reported as uncaught. Nothing runs when no list shows the machine.
template <class F>
void RunAsPlayerCall(corvex::ScriptObject* o, F f) {
    auto* core = static_cast<PlayerAvmCore*>(o->core());
    DisplayNodeHost* host = core->nodeHost();
    if (!host) return;
    host->Enter([&] { core->callIntoScript([&] { f(); }); });
}

// Runs f in the machine at the player's next pass of its timers, as a call from the player,
// unless the machine goes first: for the events of a transfer that ended while the script
// that started it still runs. The id for CancelLater; 0 when the player runs no timers.
int32_t RunLater(PlayerAvmCore* core, std::function<void()> f);
void CancelLater(PlayerAvmCore* core, int32_t id);

// The objects of every machine that a transfer of theirs keeps alive, so that a machine that
// goes first can end their transfers.
class KeptTransfers {
public:
    // Kept by the machine (and listed) or let go.
    void Keep(corvex::ScriptObject* o, bool keep);
    // The object dies.
    void Forget(corvex::ScriptObject* o);
    std::vector<corvex::ScriptObject*> Of(const corvex::AvmCore* core);

private:
    std::mutex m_lock;
    std::vector<corvex::ScriptObject*> m_live;
};

// `Stream` is the URL stream the job's transfer runs on: a platform provider's, or the media
// engine's road.
template <class Owner, class Stream = URLStream>
class ScriptStreamJob : public Stream {
public:
    ScriptStreamJob(URLStreamHost* host, Owner* owner) : Stream(host), m_owner(owner) {}
    // The owner lets go: nothing more reaches it and the transfer stops.
    void Close() {
        m_owner = nullptr;
        if (this->Provider()) this->Provider()->Cancel();
    }
    void Forget() { m_owner = nullptr; }

    void ResolveTarget() override {}
    ScriptPlayer* GetTarget() override { return nullptr; }
    bool TargetsLevelZero() override { return false; }
    void PassResponseHeaders() override {}

protected:
    bool Live() const {
        return m_owner && this->Provider() && !this->Provider()->cancelled.load() &&
               !(this->Host() && this->Host()->StreamsEnding());
    }
    // Runs f with the owner, in its machine.
    template <class F>
    void Report(F f) {
        Owner* owner = m_owner;
        RunAsPlayerCall(owner, [&] { f(owner); });
    }

    Owner* m_owner;
    bool m_opened = false;
    bool m_ended = false;
};

}  // namespace kestrel_api
