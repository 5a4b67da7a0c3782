// kestrel.net.NetMonitor: a movie's window onto the streams its player's scripts make. Every
// live NetMonitor hears "netStreamCreate" with each new script NetStream its sandbox may
// script, and lists the player's live streams on request.
#pragma once

#include <cstddef>
#include <memory>

#include "gc/GCRoot.h"
#include "kestrel/api/EventDispatcherObject.h"
#include "kestrel/api/NativeClassOf.h"
#include "vm/core/ListImpl.h"

class PlayerAvmCore;
class ScriptPlayer;
class SecurityContext;

namespace corvex {
class GC;
class MethodEnv;
} // namespace corvex

namespace kestrel_api {

class NetMonitorObject;

// The sandbox of the movie (made now when it was not yet); null without a movie or for one
// the player keeps none for.
std::shared_ptr<SecurityContext> SandboxOfMovie(ScriptPlayer* movie);

// The machine's monitors, held weakly: a monitor the movie dropped is not kept alive by
// being told of streams, and its entry reads null once it is collected.
class NetMonitorList final : public corvex::GCRoot {
public:
    explicit NetMonitorList(PlayerAvmCore* core);
    ~NetMonitorList() override;
    NetMonitorList(const NetMonitorList&) = delete;
    NetMonitorList& operator=(const NetMonitorList&) = delete;

    // The machine's, made with its first monitor.
    static std::shared_ptr<NetMonitorList> Of(PlayerAvmCore* core);
    void Add(NetMonitorObject* monitor);
    // The script made `stream` in the sandbox `streamContext` (null: the player's own): each
    // monitor that may script that sandbox hears "netStreamCreate".
    static void NotifyStreamCreated(PlayerAvmCore* core, corvex::ScriptObject* stream, SecurityContext* streamContext);

    bool gcTrace(corvex::GC* gc, size_t cursor) override;

private:
    void dispatch(corvex::ScriptObject* stream, SecurityContext* streamContext);

    PlayerAvmCore* core_;
    corvex::WeakRefList<NetMonitorObject*> monitors_;
};

class NetMonitorObject : public EventDispatcherObject {
public:
    using EventDispatcherObject::EventDispatcherObject;
    // The constructor's: the monitor joins its machine's list.
    static void listen(corvex::MethodEnv* env, NetMonitorObject* self);
    // A Vector.<NetStream> of the player's live script streams, in the order they were made.
    static corvex::ScriptObject* listStreams(corvex::MethodEnv* env, NetMonitorObject* self);

    // The sandbox of the movie that made the monitor; null for the player's own, which may
    // hear of every stream.
    std::shared_ptr<SecurityContext> Context() const { return m_context.lock(); }

private:
    std::weak_ptr<SecurityContext> m_context;
};
using NetMonitorClass = NativeClassOf<NetMonitorObject>;

} // namespace kestrel_api
