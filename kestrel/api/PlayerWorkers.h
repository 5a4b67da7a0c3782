// Workers started by a movie. Each worker is an isolate of the virtual machine that runs a
// movie of its own, from the bytes it was made with, in a background player of its own: its
// own collector, machine and thread, without a window. The player's main movie is the
// primordial worker. Worker and WorkerDomain are the script side: a Worker object stands for
// one isolate in one movie's world.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "kestrel/api/EventDispatcherObject.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/WorkerRunLoop.h"
#include "vm/builtins/Aggregate.h"
#include "vm/builtins/ItemQueue.h"
#include "vm/builtins/WaitQueue.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/ScriptObject.h"

namespace corvex {
class ByteArrayObject;
class String;
}

namespace kestrel_api {

// The trace output that every worker of one player writes to, one line at a time.
class SharedTraceOutput {
public:
    explicit SharedTraceOutput(PlayerAvmCore::TraceOutput out) : out_(std::move(out)) {}
    void Write(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (out_)
            out_(line);
    }

private:
    std::mutex lock_;
    PlayerAvmCore::TraceOutput out_;
};

class PlayerIsolate;

// The queue of one message channel and whether it is open, shared by the channel's objects
// in the sending and the receiving worker. The wait list's lock guards the queue and the
// state; receivers waiting for a message and senders waiting for room both wait on it.
class ChannelState : public corvex::FixedHeapRefCounted {
public:
    // A closing channel still hands out what it holds, and is closed once it is empty.
    enum State : int32_t { kOpen = 0, kClosing = 1, kClosed = 2 };
    ChannelState(corvex::Aggregate* group, int32_t sender, int32_t receiver)
        : aggregate(group), senderId(sender), receiverId(receiver)
    {
    }
    void destroy() override;
    // Queues an event for the objects of this channel in that worker.
    void notify(int32_t isolateId, const char* type);
    // The same for the objects in the sender and in the receiver.
    void notifyEnds(const char* type);
    // A counted reference to the worker at that end, to watch while waiting on it; empty
    // when it is gone already. Not to be asked under the wait list's lock.
    corvex::FixedHeapRef<PlayerIsolate> end(int32_t isolateId);

    corvex::WaitQueue waiters;
    corvex::ItemQueue queue;
    int32_t state = kOpen;
    // Null for a channel made while the player shut down: it carries nothing.
    corvex::FixedHeapRef<corvex::Aggregate> aggregate;
    // Only the sender sends and only the receiver receives.
    const int32_t senderId;
    const int32_t receiverId;
};

// An event for the objects that one worker's world has of a worker or a channel, made on
// any thread and dispatched on that worker's own thread.
struct WorkerNotice {
    const char* type = nullptr;
    // The shared record whose objects get the event; the references keep it alive.
    const void* key = nullptr;
    corvex::FixedHeapRef<corvex::Isolate> isolate;
    corvex::FixedHeapRef<ChannelState> channel;
};

// A worker of the player: its thread plays the worker's movie at the movie's frame rate on
// its run loop until the worker is asked to stop, then takes the movie down.
class PlayerIsolate : public corvex::Isolate {
public:
    PlayerIsolate(int32_t id, int32_t parentId, corvex::Aggregate* aggregate,
                  std::shared_ptr<SharedTraceOutput> output);
    corvex::ScriptObject* workerObject(corvex::Toplevel* t) override;
    void doRun() override;
    // Also once its movie is gone or could not run.
    bool hasEnded() override;
    // Only whether its movie is gone: takes no lock, so a channel's waits can ask.
    bool movieEnded() const { return ended_.load(); }
    // Channels and workers travel as the shared things they stand for.
    corvex::CrossIsolateValue* toCrossIsolateValue(corvex::Toplevel* t, corvex::Atom value) override;
    // The running workers learn when the state their scripts see changes.
    void stateChanged(int32_t newState) override;
    // Either ends the run loop, or keeps it from running at all.
    void stopRequested() override;
    void interrupt() override;

    // Queues an event for this worker's thread and wakes it; refused (false) once the
    // worker takes no more.
    bool post(WorkerNotice notice);
    std::vector<WorkerNotice> takeNotices();
    // Drops what is queued and refuses what comes later: the worker's world is going.
    void closeNotices();
    // Blocks until ms have passed, a notice is queued, the run loop is stopped or the
    // worker is asked to stop.
    void waitForWork(int32_t ms);

    // The state scripts see: "new" before running, then "running", then "terminated".
    static const char* visibleStateName(int32_t state);

private:
    std::shared_ptr<SharedTraceOutput> output_;
    std::atomic<bool> ended_{false};
    std::mutex noticeLock_;
    std::vector<WorkerNotice> notices_;
    bool noticesClosed_ = false;
    corvex::WaitQueue wake_;
    WorkerRunLoop runLoop_;
    // The visible state last announced, guarded by the aggregate's state monitor.
    const char* announced_ = nullptr;
};

// Dispatches the notices queued for the worker that core runs to its objects that listen.
void DeliverWorkerNotices(PlayerAvmCore* core);

// The workers of one player, made with its main movie's machine, which becomes the
// primordial worker. Destroying it stops every worker and waits until each has ended.
class WorkerGroup : public corvex::Aggregate::IsolateFactory {
public:
    WorkerGroup(PlayerAvmCore* primordialCore, std::shared_ptr<SharedTraceOutput> output);
    ~WorkerGroup() override;
    corvex::Isolate* newIsolate(int32_t id, int32_t parentId, corvex::Aggregate* aggregate) override;
    corvex::Aggregate* aggregate() const { return aggregate_.get(); }

private:
    std::shared_ptr<SharedTraceOutput> output_;
    corvex::FixedHeapRef<corvex::Aggregate> aggregate_;
    corvex::FixedHeapRef<corvex::Isolate> primordial_;
};

class WorkerObject : public EventDispatcherObject {
public:
    WorkerObject(corvex::VTable* vtable, corvex::ScriptObject* delegate) : EventDispatcherObject(vtable, delegate) {}
    ~WorkerObject() override;

    corvex::Isolate* isolate() const { return isolate_.get(); }
    // This object stands for `isolate` in its own world from now on.
    void bind(corvex::Isolate* isolate);

private:
    corvex::FixedHeapRef<corvex::Isolate> isolate_;
    // Where this object is registered as the isolate's object; never dereferenced.
    corvex::Toplevel* registeredIn_ = nullptr;
};

class WorkerClass : public corvex::ClassClosure {
public:
    explicit WorkerClass(corvex::VTable* cvtable);
    static corvex::ClassClosure* create(corvex::VTable* cvtable);
    static corvex::ScriptObject* createInstance(corvex::ClassClosure* cls);

    // The object of `isolate` in t's world, made when t has none yet.
    static WorkerObject* objectFor(corvex::Toplevel* t, corvex::Isolate* isolate);

    static bool get_isSupported(corvex::MethodEnv* env, corvex::ClassClosure* self);
    static WorkerObject* get_current(corvex::MethodEnv* env, WorkerClass* self);
    static bool get_isPrimordial(corvex::MethodEnv* env, WorkerObject* self);
    static corvex::String* get_state(corvex::MethodEnv* env, WorkerObject* self);
    static void start(corvex::MethodEnv* env, WorkerObject* self);
    static bool terminate(corvex::MethodEnv* env, WorkerObject* self);
    static void setSharedProperty(corvex::MethodEnv* env, WorkerObject* self, corvex::String* key, corvex::Atom value);
    static corvex::Atom getSharedProperty(corvex::MethodEnv* env, WorkerObject* self, corvex::String* key);
    // Members of WorkerDomain.
    static WorkerObject* createWorker(corvex::MethodEnv* env, corvex::ScriptObject* self, corvex::ScriptObject* swf,
                                      bool giveAppPrivileges);
    static corvex::Atom listWorkers(corvex::MethodEnv* env, corvex::ScriptObject* self);
};

class MessageChannelObject : public EventDispatcherObject {
public:
    MessageChannelObject(corvex::VTable* vtable, corvex::ScriptObject* delegate)
        : EventDispatcherObject(vtable, delegate)
    {
    }
    ~MessageChannelObject() override;

    ChannelState* channel() const { return channel_.get(); }
    void bind(ChannelState* channel);

private:
    corvex::FixedHeapRef<ChannelState> channel_;
    corvex::Toplevel* registeredIn_ = nullptr;
};

class MessageChannelClass : public corvex::ClassClosure {
public:
    explicit MessageChannelClass(corvex::VTable* cvtable);
    static corvex::ClassClosure* create(corvex::VTable* cvtable);
    static corvex::ScriptObject* createInstance(corvex::ClassClosure* cls);
    // The object of `channel` in t's world, made when t has none yet.
    static MessageChannelObject* objectFor(corvex::Toplevel* t, ChannelState* channel);

    static bool get_messageAvailable(corvex::MethodEnv* env, MessageChannelObject* self);
    static corvex::String* get_state(corvex::MethodEnv* env, MessageChannelObject* self);
    static void send(corvex::MethodEnv* env, MessageChannelObject* self, corvex::Atom arg, int32_t queueLimit);
    // Undefined when nothing is queued and the caller does not wait, or the channel closed.
    static corvex::Atom receive(corvex::MethodEnv* env, MessageChannelObject* self, bool blockUntilReceived);
    static void close(corvex::MethodEnv* env, MessageChannelObject* self);
    // Worker.createMessageChannel: a new open channel.
    static MessageChannelObject* createMessageChannel(corvex::MethodEnv* env, WorkerObject* self,
                                                      corvex::ScriptObject* receiver);
};

} // namespace kestrel_api
