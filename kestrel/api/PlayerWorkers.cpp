#include "kestrel/api/PlayerWorkers.h"

#include <string>

#include "gc/GC.h"
#include "gc/GCHeap.h"
#include "kestrel/api/PlayerScriptHost.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/swf/ScriptBuffer.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "vm/builtins/ByteArrayObject.h"
#include "gc/FixedMalloc.h"
#include "vm/builtins/CrossIsolateValue.h"
#include "vm/builtins/MutexObject.h"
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

class ChannelValue : public CrossIsolateValue {
public:
    explicit ChannelValue(ChannelState* c) : channel(c) {}
    Atom toAtom(Toplevel* t) override { return MessageChannelClass::objectFor(t, channel.get())->toAtom(); }
    FixedHeapRef<ChannelState> channel;
};

class WorkerValue : public CrossIsolateValue {
public:
    explicit WorkerValue(Isolate* i) : isolate(i) {}
    Atom toAtom(Toplevel* t) override
    {
        WorkerObject* o = WorkerClass::objectFor(t, isolate.get());
        return o ? o->toAtom() : nullObjectAtom;
    }
    FixedHeapRef<Isolate> isolate;
};

} // namespace

// ---- isolates

PlayerIsolate::PlayerIsolate(int32_t id, int32_t parentId, Aggregate* aggregate,
                             std::shared_ptr<SharedTraceOutput> output)
    : Isolate(id, parentId, aggregate), output_(std::move(output))
{
}

bool PlayerIsolate::hasEnded() { return ended_.load() || Isolate::hasEnded(); }

ScriptObject* PlayerIsolate::workerObject(Toplevel* t) { return WorkerClass::objectFor(t, this); }

CrossIsolateValue* PlayerIsolate::toCrossIsolateValue(Toplevel* t, Atom value)
{
    if (isObjectAtom(value)) {
        auto* o = static_cast<ScriptObject*>(atomPtr(value));
        if (auto* c = dynamic_cast<MessageChannelObject*>(o))
            return c->channel() ? newFixed<ChannelValue>(c->channel()) : nullptr;
        if (auto* w = dynamic_cast<WorkerObject*>(o))
            return w->isolate() ? newFixed<WorkerValue>(w->isolate()) : nullptr;
    }
    return Isolate::toCrossIsolateValue(t, value);
}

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
        PlayerAvmCore* core = host.core();
        if (!core || !core->playerToplevel() || host.IsHalted() || core->halted()) {
            // Bytes that are no script movie, or a movie whose scripts could not start.
            ended_.store(true);
            aggregate()->stateTransition(this, kException);
        } else {
            WaitForStop(waitInterrupt());
        }
        aggregate()->detachCore(this);
        host.UnregisterTimeline(&movie);
    }
    ended_.store(true);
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

void WorkerClass::start(MethodEnv* env, WorkerObject* self)
{
    Isolate* isolate = self->isolate();
    // A worker made while the player shuts down has nothing to start.
    if (!isolate)
        return;
    Isolate* caller = env->core()->isolate();
    int32_t state = isolate->aggregate()->getState(isolate);
    if (state == Isolate::kFailed || state == Isolate::kException)
        env->toplevel()->throwError(1512);
    if (state != Isolate::kNew)
        env->toplevel()->throwError(1511);
    if (!caller || caller->id() != isolate->parentId())
        env->toplevel()->throwError(1521);
    isolate->aggregate()->startIsolate(isolate);
}

bool WorkerClass::terminate(MethodEnv* env, WorkerObject* self)
{
    Isolate* isolate = self->isolate();
    // The primordial worker is the player's main movie: it ends with the player.
    if (!isolate || isolate->aggregate()->isPrimordial(isolate))
        return false;
    return isolate->aggregate()->terminateIsolate(isolate->id(), env->toplevel());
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

ScriptObject* WorkerClass::loaderInfoBytes(MethodEnv* env, ScriptObject*)
{
    ClassClosure* cls = env->toplevel()->builtinClass(Toplevel::kByteArrayClass);
    auto* made = static_cast<ByteArrayObject*>(cls->constructObject());
    ScriptPlayer* movie = static_cast<PlayerAvmCore*>(env->core())->rootMovie();
    if (movie && movie->Buffer() && movie->ImageComplete()) {
        made->byteArray().write(movie->Buffer()->data, uint32_t(movie->tagsEnd));
        made->byteArray().position = 0;
    }
    return made;
}

// ---- message channels

void ChannelState::destroy()
{
    this->~ChannelState();
    FixedMalloc::freeInPartition(this, FixedMalloc::kDefault);
}

MessageChannelObject::~MessageChannelObject()
{
    if (registeredIn_)
        SharedWrapperTable::remove(registeredIn_, channel_.get(), this);
    channel_.set(nullptr);
}

void MessageChannelObject::bind(ChannelState* channel)
{
    channel_.set(channel);
    registeredIn_ = toplevel();
}

MessageChannelClass::MessageChannelClass(VTable* cvtable) : ClassClosure(cvtable, createInstance)
{
    createDefaultPrototype();
}

ClassClosure* MessageChannelClass::create(VTable* cvtable)
{
    return ::new (ClassClosure::allocClassObject(cvtable, sizeof(MessageChannelClass))) MessageChannelClass(cvtable);
}

ScriptObject* MessageChannelClass::createInstance(ClassClosure* cls)
{
    return ::new (ClassClosure::allocInstance(cls->ivtable(), sizeof(MessageChannelObject)))
        MessageChannelObject(cls->ivtable(), cls->prototypePtr());
}

MessageChannelObject* MessageChannelClass::objectFor(Toplevel* t, ChannelState* channel)
{
    if (ScriptObject* o = SharedWrapperTable::find(t, channel))
        return static_cast<MessageChannelObject*>(o);
    ClassClosure* cls = static_cast<PlayerAvmCore*>(t->core())->playerClass(PlayerAvmCore::kMessageChannelClass);
    auto* made = static_cast<MessageChannelObject*>(createInstance(cls));
    made->bind(channel);
    return static_cast<MessageChannelObject*>(SharedWrapperTable::findOrAdd(t, channel, made));
}

bool MessageChannelClass::get_messageAvailable(MethodEnv*, MessageChannelObject* self)
{
    ChannelState* c = self->channel();
    if (!c)
        return false;
    c->waiters.lock();
    bool available = !c->queue.isEmpty();
    c->waiters.unlock();
    return available;
}

String* MessageChannelClass::get_state(MethodEnv* env, MessageChannelObject* self)
{
    ChannelState* c = self->channel();
    bool open = false;
    if (c) {
        c->waiters.lock();
        open = c->state == ChannelState::kOpen;
        c->waiters.unlock();
    }
    return env->core()->internConstantStringLatin1(open ? "open" : "closed");
}

void MessageChannelClass::send(MethodEnv* env, MessageChannelObject* self, Atom arg, int32_t)
{
    ChannelState* c = self->channel();
    Isolate* caller = env->core()->isolate();
    if (!c || !caller)
        return;
    // Made before the queue is touched: a value that cannot travel throws first.
    CrossIsolateValue* value = caller->toCrossIsolateValue(env->toplevel(), arg);
    c->waiters.lock();
    if (c->state != ChannelState::kOpen) {
        c->waiters.unlock();
        delete value;
        return;
    }
    c->queue.enqueue(value);
    c->waiters.notifyAll();
    c->waiters.unlock();
}

Atom MessageChannelClass::receive(MethodEnv* env, MessageChannelObject* self, bool blockUntilReceived)
{
    ChannelState* c = self->channel();
    if (!c)
        return undefinedAtom;
    WaitInterrupt* interrupt = currentWaitInterrupt(env->core());
    CrossIsolateValue* value = nullptr;
    bool got = false;
    bool interrupted = false;
    {
        WaitRecord record;
        c->waiters.enter(&record, interrupt);
        for (;;) {
            got = c->queue.dequeue(&value);
            if (got || !blockUntilReceived || c->state != ChannelState::kOpen)
                break;
            if (c->waiters.wait(&record, interrupt)) {
                interrupted = true;
                break;
            }
        }
        c->waiters.leave(&record, interrupt);
    }
    if (interrupted) {
        handleInterruptedWait(env->toplevel());
        return undefinedAtom;
    }
    if (!value)
        return undefinedAtom;
    std::unique_ptr<CrossIsolateValue> held(value);
    return held->toAtom(env->toplevel());
}

void MessageChannelClass::close(MethodEnv*, MessageChannelObject* self)
{
    ChannelState* c = self->channel();
    if (!c)
        return;
    c->waiters.lock();
    c->state = ChannelState::kClosed;
    // Receivers that wait give up.
    c->waiters.notifyAll();
    c->waiters.unlock();
}

MessageChannelObject* MessageChannelClass::createMessageChannel(MethodEnv* env, WorkerObject*, ScriptObject* receiver)
{
    static_cast<PlayerToplevel*>(env->toplevel())->checkNull(receiver, "receiver");
    FixedHeapRef<ChannelState> channel(newFixed<ChannelState>());
    return objectFor(env->toplevel(), channel.get());
}

} // namespace kestrel_api
