#include "kestrel/api/PlayerWorkers.h"

#include <algorithm>
#include <chrono>
#include <climits>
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
#include "vm/core/ErrorIds.h"

using namespace corvex;

namespace kestrel_api {

namespace {

// Error ids of the player's worker glue.
constexpr int32_t kPrimordialWorker = 3732;
constexpr int32_t kNotChannelSender = 3733;
constexpr int32_t kNotChannelReceiver = 3734;

// How often a channel's wait looks whether the worker at the other end is gone.
constexpr int32_t kEndWatchMs = 50;

// The rates a worker's movie plays at: a movie without one plays at 12 frames a second.
constexpr double kDefaultFrameRate = 12;
constexpr double kMinFrameRate = 0.01;
constexpr double kMaxFrameRate = 1000;

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Plays the worker's movie: each frame's turn advances its timelines with their frame
// events, and notices from other workers are dispatched (and local connections served) as
// they come; until the run loop is stopped. A movie whose scripts halted only waits for that.
void PlayFrames(PlayerIsolate* self, PlayerScriptHost* host, const std::atomic<bool>& stopped)
{
    double rate = host->RootFrameRate() > 0 ? host->RootFrameRate() : kDefaultFrameRate;
    rate = std::min(std::max(rate, kMinFrameRate), kMaxFrameRate);
    const int64_t interval = std::max<int64_t>(1, int64_t(1000.0 / rate));
    int64_t next = NowMs() + interval;
    while (!stopped.load()) {
        int64_t now = NowMs();
        if (next > now)
            self->waitForWork(int32_t(std::min<int64_t>(next - now, INT32_MAX)));
        if (stopped.load())
            break;
        host->DeliverWorkerNotices();
        host->ServiceLocalConnections(1);
        now = NowMs();
        if (now < next)
            continue;
        host->AdvanceFrame();
        host->FrameAdvanced();
        host->AfterFrame();
        host->ServiceSharedObjects();
        next += interval;
        // A frame that took longer than its turn does not make the next ones hurry.
        if (next <= now)
            next = now + interval;
    }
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

// A worker asked to stop ends at its next call into the worker API instead of running on
// with what is being torn down (its shared properties, its channels): until its script
// reaches a point where the interrupt is seen, it would read those as undefined.
void EndIfTerminating(MethodEnv* env)
{
    Isolate* own = env->core()->isolate();
    if (own && own->aggregate() && own->isInterrupted())
        own->aggregate()->throwWorkerTerminated(env->toplevel());
}

} // namespace

// ---- isolates

PlayerIsolate::PlayerIsolate(int32_t id, int32_t parentId, Aggregate* aggregate,
                             std::shared_ptr<SharedTraceOutput> output)
    : Isolate(id, parentId, aggregate),
      output_(std::move(output)),
      runLoop_([this] {
          wake_.lock();
          wake_.notifyAll();
          wake_.unlock();
      }),
      announced_(visibleStateName(kNew))
{
}

void PlayerIsolate::stopRequested() { runLoop_.Stop(); }

void PlayerIsolate::interrupt()
{
    Isolate::interrupt();
    runLoop_.Stop();
}

const char* PlayerIsolate::visibleStateName(int32_t state)
{
    return state < kRunning ? "new" : state == kRunning ? "running" : "terminated";
}

void PlayerIsolate::stateChanged(int32_t newState)
{
    // Under the aggregate's state monitor, so announcements keep the order of the states.
    const char* name = visibleStateName(newState);
    if (name == announced_)
        return;
    announced_ = name;
    for (FixedHeapRef<Isolate>& other : aggregate()->runningIsolates()) {
        auto* receiver = dynamic_cast<PlayerIsolate*>(other.get());
        if (!receiver || receiver == this)
            continue;
        WorkerNotice notice;
        notice.type = "workerState";
        notice.key = static_cast<Isolate*>(this);
        notice.isolate.set(this);
        receiver->post(notice);
    }
}

bool PlayerIsolate::post(WorkerNotice notice)
{
    {
        std::lock_guard<std::mutex> lock(noticeLock_);
        if (noticesClosed_)
            return false;
        notices_.push_back(notice);
    }
    wake_.lock();
    wake_.notifyAll();
    wake_.unlock();
    return true;
}

std::vector<WorkerNotice> PlayerIsolate::takeNotices()
{
    std::lock_guard<std::mutex> lock(noticeLock_);
    std::vector<WorkerNotice> taken;
    taken.swap(notices_);
    return taken;
}

void PlayerIsolate::closeNotices()
{
    std::vector<WorkerNotice> dropped;
    {
        std::lock_guard<std::mutex> lock(noticeLock_);
        noticesClosed_ = true;
        dropped.swap(notices_);
    }
    // The references go outside the lock: the last one may take a worker down.
}

void PlayerIsolate::waitForWork(int32_t ms)
{
    WaitRecord record;
    wake_.enter(&record, waitInterrupt());
    bool queued = false;
    {
        std::lock_guard<std::mutex> lock(noticeLock_);
        queued = !notices_.empty();
    }
    // A notice posted or a stop of the run loop from here on finds this record in the queue
    // and wakes it.
    if (!queued && !isInterrupted() && !runLoop_.StopRequested())
        wake_.waitForNotification(&record, waitInterrupt(), ms);
    wake_.leave(&record, waitInterrupt());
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
        corvex::GC gc(corvex::GCHeap::instance(), corvex::GCConfig());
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
            runLoop_.Run([&](const std::atomic<bool>& stopped) { PlayFrames(this, &host, stopped); });
        }
        closeNotices();
        aggregate()->detachCore(this);
        host.UnregisterTimeline(&movie);
    }
    ended_.store(true);
    aggregate()->isolateExit(this);
}

void DeliverWorkerNotices(PlayerAvmCore* core)
{
    auto* self = dynamic_cast<PlayerIsolate*>(core->isolate());
    if (!self)
        return;
    // Taken also when nothing can run any more, so that they do not pile up.
    std::vector<WorkerNotice> notices = self->takeNotices();
    PlayerToplevel* t = core->playerToplevel();
    if (!t)
        return;
    for (const WorkerNotice& notice : notices) {
        if (core->halted())
            break;
        // A world that never made an object for the worker or channel has no one to tell.
        auto* target = dynamic_cast<EventDispatcherObject*>(SharedWrapperTable::find(t, notice.key));
        if (!target)
            continue;
        if (!target->hasListeners(core->internConstantStringLatin1(notice.type)))
            continue;
        core->callIntoScript([&] { target->DispatchSimpleEvent(notice.type); });
    }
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
    if (auto* primordial = static_cast<PlayerIsolate*>(primordial_.get())) {
        primordial->closeNotices();
        aggregate_->detachCore(primordial);
        aggregate_->isolateExit(primordial);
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
    return env->core()->internConstantStringLatin1(PlayerIsolate::visibleStateName(state));
}

void WorkerClass::start(MethodEnv* env, WorkerObject* self)
{
    Isolate* isolate = self->isolate();
    // A worker made while the player shuts down has nothing to start.
    if (!isolate)
        return;
    if (static_cast<PlayerAvmCore*>(env->core())->workersDisabled)
        env->toplevel()->throwError(ErrorId::kWorkerStartDisabled);
    Isolate* caller = env->core()->isolate();
    int32_t state = isolate->aggregate()->getState(isolate);
    if (state == Isolate::kFailed || state == Isolate::kException)
        env->toplevel()->throwError(ErrorId::kWorkerFailedStart);
    if (state != Isolate::kNew)
        env->toplevel()->throwError(ErrorId::kWorkerAlreadyStarted);
    if (!caller || caller->id() != isolate->parentId())
        env->toplevel()->throwError(ErrorId::kWorkerStartNotParent);
    isolate->aggregate()->startIsolate(isolate);
}

bool WorkerClass::terminate(MethodEnv* env, WorkerObject* self)
{
    Isolate* isolate = self->isolate();
    if (!isolate)
        return false;
    // The primordial worker is the player's main movie: it ends with the player.
    if (isolate->aggregate()->isPrimordial(isolate))
        static_cast<PlayerToplevel*>(env->toplevel())
            ->throwPlayerError(PlayerAvmCore::kIllegalOperationErrorClass, kPrimordialWorker);
    return isolate->aggregate()->terminateIsolate(isolate->id(), env->toplevel());
}

void WorkerClass::setSharedProperty(MethodEnv* env, WorkerObject* self, String* key, Atom value)
{
    EndIfTerminating(env);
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
    EndIfTerminating(env);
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

// ---- message channels

void ChannelState::destroy()
{
    this->~ChannelState();
    corvex::FixedMalloc::freeInPartition(this, corvex::FixedMalloc::kDefault);
}

void ChannelState::notify(int32_t isolateId, const char* type)
{
    if (!aggregate.get())
        return;
    FixedHeapRef<Isolate> target = aggregate->isolateRef(isolateId);
    if (auto* receiver = dynamic_cast<PlayerIsolate*>(target.get())) {
        WorkerNotice notice;
        notice.type = type;
        notice.key = this;
        notice.channel.set(this);
        receiver->post(notice);
    }
}

FixedHeapRef<PlayerIsolate> ChannelState::end(int32_t isolateId)
{
    FixedHeapRef<Isolate> found = aggregate.get() ? aggregate->isolateRef(isolateId) : FixedHeapRef<Isolate>();
    return FixedHeapRef<PlayerIsolate>(dynamic_cast<PlayerIsolate*>(found.get()));
}

void ChannelState::notifyEnds(const char* type)
{
    notify(senderId, type);
    if (receiverId != senderId)
        notify(receiverId, type);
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
    int32_t state = ChannelState::kClosed;
    if (c) {
        c->waiters.lock();
        state = c->state;
        c->waiters.unlock();
    }
    const char* name = state == ChannelState::kOpen ? "open" : state == ChannelState::kClosing ? "closing" : "closed";
    return env->core()->internConstantStringLatin1(name);
}

namespace {

// The calling worker's id; 0 for a machine that runs no worker.
int32_t CallerId(MethodEnv* env)
{
    Isolate* caller = env->core()->isolate();
    return caller ? caller->id() : 0;
}

// Under the channel's lock: a closing channel that was emptied is closed now.
bool FinishClosing(ChannelState* c)
{
    if (c->state != ChannelState::kClosing || !c->queue.isEmpty())
        return false;
    c->state = ChannelState::kClosed;
    return true;
}

} // namespace

void MessageChannelClass::send(MethodEnv* env, MessageChannelObject* self, Atom arg, int32_t queueLimit)
{
    EndIfTerminating(env);
    ChannelState* c = self->channel();
    Isolate* caller = env->core()->isolate();
    if (!c || !caller)
        return;
    if (caller->id() != c->senderId)
        static_cast<PlayerToplevel*>(env->toplevel())
            ->throwPlayerError(PlayerAvmCore::kIllegalOperationErrorClass, kNotChannelSender);
    // Made before the queue is touched: a value that cannot travel throws first.
    CrossIsolateValue* value = caller->toCrossIsolateValue(env->toplevel(), arg);
    // A sender that receives on the channel itself could never make room by waiting.
    const bool limited = queueLimit > 0 && c->receiverId != c->senderId;
    bool queued = false;
    bool interrupted = false;
    {
        WaitInterrupt* interrupt = currentWaitInterrupt(env->core());
        FixedHeapRef<PlayerIsolate> receiver = limited ? c->end(c->receiverId) : FixedHeapRef<PlayerIsolate>();
        WaitRecord record;
        c->waiters.enter(&record, interrupt);
        // A full queue holds the sender back until the receiver has taken enough, the
        // channel is no longer open or the receiver's movie is gone (it takes nothing more).
        while (limited && c->state == ChannelState::kOpen && c->queue.size() >= queueLimit &&
               receiver.get() && !receiver->movieEnded()) {
            if (c->waiters.waitForNotification(&record, interrupt, kEndWatchMs).interrupted) {
                interrupted = true;
                break;
            }
        }
        if (!interrupted && c->state == ChannelState::kOpen) {
            c->queue.enqueue(value);
            queued = true;
            c->waiters.notifyAll();
        }
        c->waiters.leave(&record, interrupt);
    }
    if (!queued)
        delete value;
    if (interrupted) {
        handleInterruptedWait(env->toplevel());
        return;
    }
    if (queued)
        c->notify(c->receiverId, "channelMessage");
}

Atom MessageChannelClass::receive(MethodEnv* env, MessageChannelObject* self, bool blockUntilReceived)
{
    EndIfTerminating(env);
    ChannelState* c = self->channel();
    if (!c)
        return undefinedAtom;
    if (CallerId(env) != c->receiverId)
        static_cast<PlayerToplevel*>(env->toplevel())
            ->throwPlayerError(PlayerAvmCore::kIllegalOperationErrorClass, kNotChannelReceiver);
    WaitInterrupt* interrupt = currentWaitInterrupt(env->core());
    CrossIsolateValue* value = nullptr;
    bool got = false;
    bool interrupted = false;
    bool closed = false;
    {
        // A sender whose movie is gone sends nothing more: the wait ends with the queue empty.
        FixedHeapRef<PlayerIsolate> sender =
            blockUntilReceived && c->senderId != c->receiverId ? c->end(c->senderId) : FixedHeapRef<PlayerIsolate>();
        WaitRecord record;
        c->waiters.enter(&record, interrupt);
        for (;;) {
            got = c->queue.dequeue(&value);
            if (got || !blockUntilReceived || c->state != ChannelState::kOpen ||
                (c->senderId != c->receiverId && (!sender.get() || sender->movieEnded())))
                break;
            if (c->waiters.waitForNotification(&record, interrupt, kEndWatchMs).interrupted) {
                interrupted = true;
                break;
            }
        }
        if (got) {
            // Senders held back by the queue's limit look again.
            c->waiters.notifyAll();
            closed = FinishClosing(c);
        }
        c->waiters.leave(&record, interrupt);
    }
    if (closed)
        c->notifyEnds("channelState");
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
    const bool changed = c->state == ChannelState::kOpen;
    if (changed) {
        // What is queued can still be received; the channel is closed once it is empty.
        c->state = ChannelState::kClosing;
        FinishClosing(c);
    }
    // Receivers that wait give up, senders that wait for room too.
    c->waiters.notifyAll();
    c->waiters.unlock();
    if (changed)
        c->notifyEnds("channelState");
}

MessageChannelObject* MessageChannelClass::createMessageChannel(MethodEnv* env, WorkerObject* self, ScriptObject* receiver)
{
    PlayerToplevel::checkNullArgumentOf(self, receiver, "receiver");
    // Messages go from the worker this is called on to the receiver.
    Isolate* from = self->isolate();
    Isolate* to = static_cast<WorkerObject*>(receiver)->isolate();
    FixedHeapRef<ChannelState> channel(newFixed<ChannelState>(from ? from->aggregate() : nullptr,
                                                              from ? from->id() : 0, to ? to->id() : 0));
    return objectFor(env->toplevel(), channel.get());
}

} // namespace kestrel_api
