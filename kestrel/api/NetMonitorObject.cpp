#include "kestrel/api/NetMonitorObject.h"

#include <cstdint>
#include <memory>

#include "gc/GC.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/NetStreamObject.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/net/security/SecurityContext.h"
#include "kestrel/player/PlayerNetStreams.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "vm/builtins/VectorClass.h"
#include "vm/builtins/VectorObject.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Toplevel.h"

using namespace corvex;

namespace kestrel_api {

namespace {

// Room for the monitors a movie usually makes before the list first grows.
constexpr uint32_t kInitialMonitors = 128;

} // namespace

std::shared_ptr<SecurityContext> SandboxOfMovie(ScriptPlayer* movie)
{
    if (!movie)
        return nullptr;
    movie->AssignSecurityContext();
    return movie->securityContext;
}

NetMonitorList::NetMonitorList(PlayerAvmCore* core)
    : GCRoot(core->getGC(), GCRoot::ExactTag()), core_(core), monitors_(core->getGC(), kInitialMonitors)
{
}

NetMonitorList::~NetMonitorList() { monitors_.destroy(); }

std::shared_ptr<NetMonitorList> NetMonitorList::Of(PlayerAvmCore* core)
{
    if (!core->netMonitors)
        // Through the root's own allocator: the collector expects its roots there.
        core->netMonitors = std::shared_ptr<NetMonitorList>(new NetMonitorList(core));
    return core->netMonitors;
}

void NetMonitorList::Add(NetMonitorObject* monitor)
{
    // The list keeps weak references, not the monitors themselves.
    if (monitors_.indexOf(monitor) >= 0)
        return;
    if (monitors_.length() == monitors_.capacity())
        monitors_.removeCollectedItems();
    monitors_.add(monitor);
}

bool NetMonitorList::gcTrace(GC* gc, size_t)
{
    monitors_.gcTrace(gc);
    return false;
}

void NetMonitorList::NotifyStreamCreated(PlayerAvmCore* core, ScriptObject* stream, SecurityContext* streamContext)
{
    // No monitor was ever made: nobody listens.
    if (!stream || !core->netMonitors)
        return;
    // A listener may drop the last monitor and with it the machine's list.
    std::shared_ptr<NetMonitorList> list = core->netMonitors;
    list->dispatch(stream, streamContext);
}

void NetMonitorList::dispatch(ScriptObject* stream, SecurityContext* streamContext)
{
    // Listeners may make or drop monitors: those alive now are told, held by a traced list
    // while the events run.
    GC* gc = core_->getGC();
    GCList<NetMonitorObject*> told(gc, monitors_.length() ? monitors_.length() : 1);
    for (uint32_t i = 0; i < monitors_.length(); ++i)
        if (NetMonitorObject* m = monitors_.get(i))
            told.add(m);
    for (uint32_t i = 0; i < told.length(); ++i) {
        NetMonitorObject* monitor = told.get(i);
        const std::shared_ptr<SecurityContext> monitorContext = monitor->Context();
        // A monitor in a sandbox that may not script the stream's never hears of it.
        if (monitorContext && streamContext && monitorContext.get() != streamContext &&
            !monitorContext->CanAccess(streamContext, true))
            continue;
        monitor->DispatchNetMonitorEvent("netStreamCreate", false, false, stream);
    }
    told.destroy();
}

void NetMonitorObject::listen(MethodEnv* env, NetMonitorObject* self)
{
    self->m_context = SandboxOfMovie(Top(env)->callerMovie());
    NetMonitorList::Of(Core(env))->Add(self);
}

ScriptObject* NetMonitorObject::listStreams(MethodEnv* env, NetMonitorObject*)
{
    ClassClosure* streamClass = Top(env)->findClassByName("kestrel.net.NetStream");
    auto* vectors = static_cast<VectorClass*>(env->toplevel()->builtinClass(Toplevel::kVectorClass));
    TypedVectorObject* out = vectors->newVector(streamClass ? streamClass : env->toplevel()->objectClass(), 0);
    std::shared_ptr<PlayerNetStreams> streams = PlayerNetStreams::Of(Core(env)->streamPlayer());
    if (!streams)
        return out;
    // Streams a collection finalizes while the list grows are skipped by the walk.
    streams->EachStream([&](NetStream* s) {
        if (auto* o = dynamic_cast<NetStreamObject*>(s->Client()))
            out->setUintProperty(out->getLengthProperty(), o->toAtom());
    });
    return out;
}

} // namespace kestrel_api
