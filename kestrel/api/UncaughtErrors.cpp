#include "kestrel/api/UncaughtErrors.h"

#include <vector>

#include "kestrel/api/DisplayObjectObject.h"
#include "kestrel/api/EventDispatcherObject.h"
#include "kestrel/api/LoaderObject.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerCodeContext.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/net/security/SecurityContext.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/String.h"
#include "vm/core/CatchException.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/ExceptionFrame.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/StackTrace.h"
#include "vm/exec/MethodInfo.h"

using namespace corvex;

namespace kestrel_api {

namespace {

// The "uncaughtError" dispatcher of a LoaderInfo or a Loader, when it has listeners.
EventDispatcherObject* UncaughtListenersOf(PlayerAvmCore* core, ScriptObject* owner, String* type) {
    if (!owner) return nullptr;
    Atom errors = core->playerToplevel()->getpublicproperty(owner->toAtom(),
                                                            core->internConstantStringLatin1("uncaughtErrorEvents"));
    if (!isObjectAtom(errors)) return nullptr;
    auto* d = static_cast<EventDispatcherObject*>(atomPtr(errors));
    return d->hasListeners(type) ? d : nullptr;
}

// Movies without a security context are the player's own world: nothing separates them.
bool UncaughtMayReach(const ScriptPlayer* listenerMovie, const ScriptPlayer* failing) {
    const SecurityContext* from = listenerMovie ? listenerMovie->securityContext.get() : nullptr;
    const SecurityContext* to = failing ? failing->securityContext.get() : nullptr;
    return !from || !to || from == to || from->CanAccess(to, true);
}

}  // namespace

ScriptPlayer* FailingMovieOf(PlayerAvmCore* core, Exception* e, const ScriptObject* called) {
    const StackTrace* trace = e ? e->stackTrace : nullptr;
    // A called function of a movie that never ran (its call failed) is where it went wrong,
    // not the code that had the player call it.
    const MethodEnv* env = called ? called->getCallMethodEnv() : nullptr;
    const MethodInfo* calledMethod = env ? env->method() : nullptr;
    ScriptPlayer* calledMovie = calledMethod ? core->movieOfPool(calledMethod->pool()) : nullptr;
    for (int32_t i = 0; calledMovie && trace && i < trace->depth(); ++i)
        if (trace->element(i).method() == calledMethod) calledMovie = nullptr;
    if (calledMovie) return calledMovie;
    for (int32_t i = 0; trace && i < trace->depth(); ++i)
        if (MethodInfo* m = trace->element(i).method())
            if (ScriptPlayer* movie = core->movieOfPool(m->pool())) return movie;
    return core->rootMovie();
}

bool OfferUncaughtError(PlayerAvmCore* core, Exception* e, const ScriptObject* called) {
    if (!core->playerToplevel() || !e) return false;
    return OfferUncaughtErrorValue(core, e->atom, FailingMovieOf(core, e, called));
}

bool OfferUnhandledError(EventDispatcherObject* dispatcher, EventObject* errorEvent) {
    auto* core = static_cast<PlayerAvmCore*>(dispatcher->core());
    if (!core->playerToplevel() || !errorEvent) return true;
    // The movie the dispatcher belongs to: a display object's own, else that of the code that
    // made it, else the running code's.
    ScriptPlayer* movie = nullptr;
    if (dispatcher->isDisplayObject())
        movie = MovieOfDisplayObject(core, static_cast<DisplayObjectObject*>(dispatcher));
    if (!movie && dispatcher->creationContext()) movie = dispatcher->creationContext()->movie();
    if (!movie) movie = core->playerToplevel()->callerMovie();
    if (!movie) movie = core->rootMovie();
    return !OfferUncaughtErrorValue(core, errorEvent->toAtom(), movie);
}

bool OfferUncaughtErrorValue(PlayerAvmCore* core, Atom error, ScriptPlayer* failing) {
    PlayerToplevel* top = core->playerToplevel();
    // Nobody listens for uncaught errors anywhere: no chain to walk.
    if (!top || !failing || !core->hasUncaughtErrorListeners()) return false;
    bool handled = false;
    catchException(core, [&] {
        String* type = core->internConstantStringLatin1("uncaughtError");
        LoaderInfoObject* target = LoaderInfoOfMovie(core, failing);
        // The chain: (LoaderInfo, Loader) pairs from the failing movie outwards, kept in a
        // collected array (info, loader, info, loader, ...) while listeners run.
        ArrayClass* arrays = static_cast<ArrayClass*>(top->builtinClass(Toplevel::kArrayClass));
        ArrayObject* chain = arrays->newArray(0);
        bool anyListener = UncaughtListenersOf(core, target, type) != nullptr;
        ScriptPlayer* movie = failing;
        LoaderInfoObject* info = target;
        for (int guard = 0; info && guard < 64; ++guard) {
            auto* loader = static_cast<LoaderObject*>(core->loaderOfMovie(movie));
            // The movie that holds the loader: the nearest movie root above it.
            ScriptPlayer* outer = loader ? MovieOfDisplayObject(core, loader->parent()) : nullptr;
            if (loader && !UncaughtMayReach(outer ? outer : core->rootMovie(), failing)) loader = nullptr;
            if (!UncaughtMayReach(movie, failing)) info = nullptr;
            Atom pair[2] = {info && info != target ? info->toAtom() : nullObjectAtom,
                            loader ? loader->toAtom() : nullObjectAtom};
            chain->push(pair, 2);
            anyListener |= (info && info != target && UncaughtListenersOf(core, info, type)) ||
                           (loader && UncaughtListenersOf(core, loader, type));
            if (!loader || !outer) break;
            movie = outer;
            info = LoaderInfoOfMovie(core, outer);
        }
        if (!anyListener) return;
        // The event is of the world of the movie whose loaderInfo it is told to.
        PlayerToplevel* world = core->getToplevelForMovie(failing);
        ClassClosure* cls = (world ? world : top)->findClassByName("kestrel.events.UncaughtErrorEvent");
        Atom argv[5] = {nullObjectAtom, type->toAtom(), trueAtom, trueAtom, error};
        auto* event = static_cast<EventObject*>(atomPtr(cls->construct(4, argv)));
        event->setTarget(target);
        const uint32_t pairs = chain->getLength() / 2;
        // One member of a pair: its listeners for the event's phase; true when the walk stops.
        auto visit = [&](uint32_t index) {
            Atom a = chain->getUintProperty(index);
            if (!isObjectAtom(a)) return false;
            auto* owner = static_cast<ScriptObject*>(atomPtr(a));
            if (EventDispatcherObject* d = UncaughtListenersOf(core, owner, type)) {
                event->setCurrentTarget(owner);
                d->invokeListeners(event, true);
            }
            // A Loader ends its pair's visit: propagation stops there too.
            return event->stopImmediate || (index % 2 == 1 && event->stopPropagation);
        };
        bool stopped = false;
        event->phase = EventObject::kCapturing;
        for (uint32_t p = pairs; p > 0 && !stopped; --p) stopped = visit(2 * (p - 1)) || visit(2 * (p - 1) + 1);
        if (!stopped) {
            event->phase = EventObject::kAtTarget;
            if (EventDispatcherObject* d = UncaughtListenersOf(core, target, type)) {
                event->setCurrentTarget(target);
                d->invokeListeners(event, true);
            }
            if (!event->stopImmediate && !event->stopPropagation) {
                event->phase = EventObject::kBubbling;
                for (uint32_t p = 0; p < pairs && !stopped; ++p) stopped = visit(2 * p) || visit(2 * p + 1);
            }
        }
        handled = event->defaultPrevented;
    });
    return handled;
}

}  // namespace kestrel_api
