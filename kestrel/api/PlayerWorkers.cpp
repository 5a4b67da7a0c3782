#include "kestrel/api/PlayerWorkers.h"

#include <string>

#include "gc/GC.h"
#include "gc/GCHeap.h"
#include "kestrel/api/PlayerScriptHost.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "vm/builtins/ByteArrayObject.h"
#include "vm/builtins/CrossIsolateValue.h"
#include "vm/builtins/SharedWrapperTable.h"
#include "vm/builtins/String.h"
#include "vm/builtins/VectorObject.h"
#include "vm/builtins/WaitQueue.h"
#include "vm/core/MethodEnv.h"

using namespace corvex;

namespace kestrel_api {

namespace {

// Blocks the calling worker's thread until the worker is asked to stop.
void WaitForStop(WaitInterrupt* interrupt)
{
    WaitQueue idle;
    WaitRecord record;
    idle.enter(&record, interrupt);
    while (!idle.wait(&record, interrupt)) {
    }
    idle.leave(&record, interrupt);
}

} // namespace

// ---- isolates

PlayerIsolate::PlayerIsolate(int32_t id, int32_t parentId, Aggregate* aggregate,
                             std::shared_ptr<SharedTraceOutput> output)
    : Isolate(id, parentId, aggregate), output_(std::move(output))
{
}

ScriptObject* PlayerIsolate::workerObject(Toplevel* t) { return WorkerClass::objectFor(t, this); }

void PlayerIsolate::doRun()
{
    {
        std::shared_ptr<SharedTraceOutput> output = output_;
        GC gc(GCHeap::instance(), GCConfig());
        PlayerScriptHost host(&gc, [output](const std::string& line) { output->Write(line); });
        host.SetWorkerIsolate(this);
        ScriptPlayer movie(&host);
        host.RegisterTimeline(&movie);
        const std::vector<uint8_t>& bytes = swfBytes();
        movie.PushStreamData(bytes.data(), int32_t(bytes.size()));
        movie.FinishStreamData();
        movie.StreamComplete(true);
        if (!movie.started)
            movie.StartMovie();
        host.AfterFrame();
        // A movie that is not a script movie (or not a movie) has nothing to wait for.
        if (host.core() && !host.core()->halted())
            WaitForStop(waitInterrupt());
        aggregate()->detachCore(this);
        host.UnregisterTimeline(&movie);
    }
    aggregate()->isolateExit(this);
}

// ---- the group

WorkerGroup::WorkerGroup(PlayerAvmCore* primordialCore, std::shared_ptr<SharedTraceOutput> output)
    : output_(std::move(output))
{
    aggregate_.set(newFixed<Aggregate>(this));
    primordial_.set(aggregate_->newIsolate(nullptr));
    if (primordial_.get()) {
        aggregate_->attachCoreUnlocked(primordialCore, primordial_.get());
        aggregate_->stateTransition(primordial_.get(), Isolate::kRunning);
    }
}

WorkerGroup::~WorkerGroup()
{
    aggregate_->requestShutdown();
    if (primordial_.get()) {
        aggregate_->detachCore(primordial_.get());
        aggregate_->isolateExit(primordial_.get());
    }
    aggregate_->waitAllDone();
}

Isolate* WorkerGroup::newIsolate(int32_t id, int32_t parentId, Aggregate* aggregate)
{
    return newFixed<PlayerIsolate>(id, parentId, aggregate, output_);
}

// ---- script objects

WorkerObject::~WorkerObject()
{
    if (registeredIn_)
        SharedWrapperTable::remove(registeredIn_, isolate_.get(), this);
    isolate_.set(nullptr);
}

void WorkerObject::bind(Isolate* isolate)
{
    isolate_.set(isolate);
    registeredIn_ = toplevel();
}

WorkerClass::WorkerClass(VTable* cvtable) : ClassClosure(cvtable, createInstance) { createDefaultPrototype(); }

ClassClosure* WorkerClass::create(VTable* cvtable)
{
    return ::new (ClassClosure::allocClassObject(cvtable, sizeof(WorkerClass))) WorkerClass(cvtable);
}

ScriptObject* WorkerClass::createInstance(ClassClosure* cls)
{
    return ::new (ClassClosure::allocInstance(cls->ivtable(), sizeof(WorkerObject)))
        WorkerObject(cls->ivtable(), cls->prototypePtr());
}

WorkerObject* WorkerClass::objectFor(Toplevel* t, Isolate* isolate)
{
    if (ScriptObject* o = SharedWrapperTable::find(t, isolate))
        return static_cast<WorkerObject*>(o);
    ClassClosure* cls = t->workerClassObject();
    if (!cls)
        return nullptr;
    auto* made = static_cast<WorkerObject*>(createInstance(cls));
    made->bind(isolate);
    return static_cast<WorkerObject*>(SharedWrapperTable::findOrAdd(t, isolate, made));
}

bool WorkerClass::get_isSupported(MethodEnv* env, ClassClosure*) { return env->core()->workersSupported; }

WorkerObject* WorkerClass::get_current(MethodEnv* env, WorkerClass*)
{
    Isolate* isolate = env->core()->isolate();
    return isolate ? objectFor(env->toplevel(), isolate) : nullptr;
}

bool WorkerClass::get_isPrimordial(MethodEnv*, WorkerObject* self)
{
    Isolate* isolate = self->isolate();
    return isolate && isolate->aggregate()->isPrimordial(isolate);
}

String* WorkerClass::get_state(MethodEnv* env, WorkerObject* self)
{
    Isolate* isolate = self->isolate();
    int32_t state = isolate ? isolate->aggregate()->getState(isolate) : Isolate::kTerminated;
    // Scripts see three states: not started yet, running, and ended in any way.
    const char* name = state < Isolate::kRunning ? "new" : state == Isolate::kRunning ? "running" : "terminated";
    return env->core()->internConstantStringLatin1(name);
}

void WorkerClass::start(MethodEnv*, WorkerObject* self)
{
    Isolate* isolate = self->isolate();
    // A worker starts once; the primordial worker is running already.
    if (isolate && isolate->aggregate()->getState(isolate) == Isolate::kNew)
        isolate->aggregate()->startIsolate(isolate);
}

bool WorkerClass::terminate(MethodEnv* env, WorkerObject* self)
{
    Isolate* isolate = self->isolate();
    return isolate && isolate->aggregate()->terminateIsolate(isolate->id(), env->toplevel());
}

void WorkerClass::setSharedProperty(MethodEnv* env, WorkerObject* self, String* key, Atom value)
{
    Isolate* isolate = self->isolate();
    if (!isolate)
        return;
    StringUTF8Buffer k(key ? key : env->core()->internConstantStringLatin1("null"));
    // Made before the table is touched: a value that cannot travel throws first.
    CrossIsolateValue* v = isolate->toCrossIsolateValue(env->toplevel(), value);
    isolate->setSharedProperty(reinterpret_cast<const uint8_t*>(k.c_str()), k.length(), v);
}

Atom WorkerClass::getSharedProperty(MethodEnv* env, WorkerObject* self, String* key)
{
    Isolate* isolate = self->isolate();
    if (!isolate)
        return undefinedAtom;
    StringUTF8Buffer k(key ? key : env->core()->internConstantStringLatin1("null"));
    return isolate->getSharedProperty(reinterpret_cast<const uint8_t*>(k.c_str()), k.length(), env->toplevel());
}

WorkerObject* WorkerClass::createWorker(MethodEnv* env, ScriptObject*, ScriptObject* swf, bool)
{
    auto* t = static_cast<PlayerToplevel*>(env->toplevel());
    t->checkNull(swf, "swf");
    ClassClosure* cls = t->workerClassObject();
    auto* worker = static_cast<WorkerObject*>(cls->constructObject());
    Isolate* creator = env->core()->isolate();
    Isolate* isolate = creator ? creator->aggregate()->newIsolate(creator) : nullptr;
    if (isolate) {
        ByteArray& bytes = static_cast<ByteArrayObject*>(swf)->byteArray();
        isolate->setSwfBytes(bytes.readableBytes(), bytes.getLength());
        worker->bind(isolate);
        SharedWrapperTable::findOrAdd(t, isolate, worker);
    }
    return worker;
}

Atom WorkerClass::listWorkers(MethodEnv* env, ScriptObject*)
{
    Isolate* isolate = env->core()->isolate();
    if (!isolate)
        return nullObjectAtom;
    return isolate->aggregate()->listRunning(env->toplevel())->toAtom();
}

} // namespace kestrel_api
