#include "vm/builtins/Aggregate.h"

#include <atomic>

#include "vm/builtins/ByteArray.h"
#include "vm/builtins/NativeThread.h"
#include "vm/builtins/String.h"
#include "vm/builtins/VectorClass.h"
#include "vm/builtins/VectorObject.h"
#include "vm/core/AvmCore.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/ExceptionFrame.h"
#include "vm/core/Toplevel.h"
#include "vm/core/ErrorIds.h"

namespace corvex {

namespace {
constexpr int32_t kWorkerTerminationInterrupt = 2;
constexpr int32_t kWorkerTerminatedError = ErrorId::kWorkerTerminated;

// How byte arrays shared between workers reach the safepoints of the calling thread's
// aggregate.
class WorkerSafepointGate : public SafepointGate {
public:
    bool runTask(SafepointTask& task) override {
        SafepointRecord* r = SafepointRecord::current();
        if (!r || !r->manager || !r->manager->aggregate()) return false;
        r->manager->aggregate()->runSafepointTask(task);
        return true;
    }
    void broadcastDomainMemory() override {
        SafepointRecord* r = SafepointRecord::current();
        if (!r || !r->manager || !r->manager->isRequester(pthread_self())) return;
        if (Aggregate* a = r->manager->aggregate()) a->refreshDomainMemory();
    }
};

WorkerSafepointGate gWorkerGate;
}  // namespace

Aggregate::Aggregate(IsolateFactory* factory) : m_factory(factory) {
    m_safepoints.setAggregate(this);
    SafepointGate::install(&gWorkerGate);
}

Aggregate::~Aggregate() {
    for (auto& entry : m_threads) {
        // The last reference may go on a worker's own thread, which cannot wait for
        // itself.
        if (entry.second == NativeThread::current()) entry.second->deleteWhenFinished();
        else delete entry.second;
    }
    m_threads.clear();
    m_isolates.clear();
}

void Aggregate::destroy() { deleteFixed(this); }

int32_t Aggregate::takeId() {
    m_idsWrapped = m_idsWrapped || m_nextId == kLastId;
    if (!m_idsWrapped) return m_nextId++;
    if (m_nextId == kLastId) m_nextId = 1;
    m_isolatesMonitor.lock();
    while (m_isolates.count(m_nextId)) m_nextId = m_nextId == kLastId - 1 ? 1 : m_nextId + 1;
    m_isolatesMonitor.unlock();
    int32_t id = m_nextId;
    m_nextId = id + 1;
    return id;
}

Isolate* Aggregate::newIsolate(Isolate* creator) {
    MonitorLocker locked(m_stateMonitor);
    if (m_shuttingDown) return nullptr;
    int32_t id = takeId();
    Isolate* isolate = m_factory->newIsolate(id, creator ? creator->id() : 0, this);
    if (!isolate) return nullptr;
    m_isolatesMonitor.lock();
    bool inserted = m_isolates.emplace(id, FixedHeapRef<Isolate>(isolate)).second;
    m_isolatesMonitor.unlock();
    if (inserted) m_activeCount++;
    if (!creator) m_primordialId = id;
    return isolate;
}

bool Aggregate::startIsolate(Isolate* isolate) {
    NativeThread* previous = nullptr;
    bool started;
    {
        MonitorLocker locked(m_stateMonitor);
        auto* thread = new NativeThread(isolate);
        isolate->incRef();  // the thread's, handed to run
        started = thread->start();
        if (started) {
            stateTransition(isolate, Isolate::kCanStart);
            // A thread that ran an isolate of the same id before is still to be joined.
            NativeThread*& slot = m_threads[isolate->id()];
            previous = slot;
            slot = thread;
        } else {
            isolate->decRef();
            stateTransition(isolate, Isolate::kFailed);
            delete thread;
        }
    }
    if (previous) {
        previous->join();
        delete previous;
    }
    return started;
}

void Aggregate::stateTransition(Isolate* isolate, int32_t to) {
    MonitorLocker locked(m_stateMonitor);
    int32_t from = isolate->m_state;
    isolate->m_state = to;
    // Each isolate leaves the active count once, however often an ending state is
    // entered (a worker stopped by the shutdown before its thread ran enters 6 twice).
    bool wasFinal = from == Isolate::kTerminated || from == Isolate::kFailed || from == Isolate::kException;
    switch (to) {
        case Isolate::kFinishing:
            if (from != Isolate::kFinishing) {
                isolate->markInterrupted();
                isolate->stopRequested();
            }
            break;
        case Isolate::kTerminated: isolate->markInterrupted(); break;
        case Isolate::kFailed: isolate->m_failed = true; break;
        case Isolate::kException:
            isolate->markInterrupted();
            isolate->stopRequested();
            break;
        default: break;
    }
    if (!wasFinal && (to == Isolate::kTerminated || to == Isolate::kFailed || to == Isolate::kException)) {
        m_activeCount--;
        m_stateMonitor.notifyAll();
    }
    isolate->stateChanged(to);
}

int32_t Aggregate::getState(Isolate* isolate) {
    MonitorLocker locked(m_stateMonitor);
    return isolate->m_state;
}

Isolate* Aggregate::getIsolate(int32_t id) {
    MonitorLocker locked(m_isolatesMonitor);
    auto found = m_isolates.find(id);
    return found == m_isolates.end() ? nullptr : found->second.get();
}

void Aggregate::attachCore(AvmCore* core, Isolate* isolate) {
    MonitorLocker locked(m_stateMonitor);
    attachCoreUnlocked(core, isolate);
}

void Aggregate::attachCoreUnlocked(AvmCore* core, Isolate* isolate) {
    isolate->m_core = core;
    core->setIsolate(isolate);
}

void Aggregate::detachCore(Isolate* isolate) {
    MonitorLocker locked(m_stateMonitor);
    if (AvmCore* core = isolate->m_core) {
        isolate->m_core = nullptr;
        core->setIsolate(nullptr);
    }
}

void Aggregate::finishHalted(Isolate* isolate) {
    MonitorLocker locked(m_stateMonitor);
    if (!isolate->isInterrupted()) stateTransition(isolate, Isolate::kFinishing);
}

void Aggregate::isolateExit(Isolate* isolate) {
    MonitorLocker locked(m_stateMonitor);
    int32_t state = isolate->m_state;
    if (state != Isolate::kFailed && state != Isolate::kException) stateTransition(isolate, Isolate::kTerminated);
    isolate->interrupt();
    isolate->m_core = nullptr;
}

void Aggregate::toplevelCreated(AvmCore* core) {
    Isolate* isolate = core->isolate();
    Aggregate* a = isolate ? isolate->aggregate() : nullptr;
    if (!a) return;
    MonitorLocker locked(a->m_stateMonitor);
    if (isolate->m_state == Isolate::kStarting) a->stateTransition(isolate, Isolate::kRunning);
}

void Aggregate::interruptCore(Isolate* isolate) {
    if (AvmCore* core = isolate->m_core) {
        core->raiseInterrupt(kWorkerTerminationInterrupt);
        std::atomic_thread_fence(std::memory_order_seq_cst);
    }
}

bool Aggregate::terminateIsolate(int32_t id, Toplevel* callerToplevel) {
    m_stateMonitor.lock();
    Isolate* isolate = getIsolate(id);
    if (!isolate) {
        m_stateMonitor.unlock();
        return false;
    }
    // The table's reference may go below.
    FixedHeapRef<Isolate> held(isolate);
    int32_t state = isolate->m_state;
    if (state >= Isolate::kCanStart && state <= Isolate::kRunning && !isolate->isInterrupted())
        stateTransition(isolate, Isolate::kFinishing);
    if (isolate->m_state >= Isolate::kStarting) {
        MonitorLocker map(m_isolatesMonitor);
        for (auto& entry : m_isolates) {
            if (entry.second->m_parentId == id) entry.second->m_parentId = 0;
        }
        m_isolates.erase(id);
    }
    state = isolate->m_state;
    if (state >= Isolate::kStarting && state <= Isolate::kFinishing) {
        if (callerToplevel && isolate->m_core && isolate->m_core == callerToplevel->core()) {
            m_stateMonitor.unlock();
            held.set(nullptr);
            throwWorkerTerminated(callerToplevel);
        }
        interruptCore(isolate);
        isolate->interrupt();
        m_stateMonitor.unlock();
        return true;
    }
    m_stateMonitor.unlock();
    return false;
}

void Aggregate::requestShutdown() {
    MonitorLocker locked(m_stateMonitor);
    m_shuttingDown = true;
    MonitorLocker map(m_isolatesMonitor);
    for (auto& entry : m_isolates) {
        Isolate* isolate = entry.second.get();
        if (isolate->isInterrupted()) continue;
        int32_t state = isolate->m_state;
        if (state <= Isolate::kCanStart) {
            stateTransition(isolate, Isolate::kTerminated);
        } else if (state <= Isolate::kTerminated) {
            interruptCore(isolate);
            if (!isolate->isInterrupted()) stateTransition(isolate, Isolate::kFinishing);
        }
    }
    for (auto& entry : m_isolates) entry.second->interrupt();
}

void Aggregate::waitAllDone() {
    m_stateMonitor.lock();
    while (m_activeCount > 0) m_stateMonitor.wait();
    std::map<int32_t, FixedHeapRef<Isolate>> isolates;
    m_isolatesMonitor.lock();
    isolates.swap(m_isolates);
    m_isolatesMonitor.unlock();
    std::map<int32_t, NativeThread*> threads;
    threads.swap(m_threads);
    m_stateMonitor.unlock();
    // Dropping the table's references may destroy isolates, which look for their
    // threads: those are already out of the table.
    isolates.clear();
    for (auto& entry : threads) {
        entry.second->join();
        delete entry.second;
    }
}

void Aggregate::releaseThreadOf(int32_t id) {
    m_stateMonitor.lock();
    auto found = m_threads.find(id);
    NativeThread* thread = nullptr;
    if (found != m_threads.end() && NativeThread::current() != found->second) {
        thread = found->second;
        m_threads.erase(found);
    }
    m_stateMonitor.unlock();
    if (thread) {
        thread->join();
        delete thread;
    }
}

int32_t Aggregate::activeCount() {
    MonitorLocker locked(m_stateMonitor);
    return m_activeCount;
}

bool Aggregate::isShuttingDown() {
    MonitorLocker locked(m_stateMonitor);
    return m_shuttingDown;
}

std::vector<int32_t> Aggregate::runningIds() {
    MonitorLocker locked(m_stateMonitor);
    MonitorLocker map(m_isolatesMonitor);
    std::vector<int32_t> ids;
    for (auto& entry : m_isolates) {
        if (entry.second->m_state == Isolate::kRunning) ids.push_back(entry.first);
    }
    return ids;
}

std::vector<FixedHeapRef<Isolate>> Aggregate::runningIsolates() {
    MonitorLocker locked(m_stateMonitor);
    MonitorLocker map(m_isolatesMonitor);
    std::vector<FixedHeapRef<Isolate>> running;
    for (auto& entry : m_isolates)
        if (entry.second->m_state == Isolate::kRunning) running.push_back(entry.second);
    return running;
}

FixedHeapRef<Isolate> Aggregate::isolateRef(int32_t id) {
    MonitorLocker map(m_isolatesMonitor);
    auto it = m_isolates.find(id);
    return it == m_isolates.end() ? FixedHeapRef<Isolate>() : it->second;
}

TypedVectorObject* Aggregate::listRunning(Toplevel* t) {
    // The running isolates are taken under the locks; their worker objects are made
    // after, since making one allocates and may run script.
    std::vector<FixedHeapRef<Isolate>> running = runningIsolates();
    ClassClosure* workerClass = t->workerClassObject();
    auto* vectors = static_cast<VectorClass*>(t->builtinClass(Toplevel::kVectorClass));
    TypedVectorObject* list = vectors->newVector(workerClass ? workerClass : t->objectClass(), 0);
    for (uint32_t i = 0; i < running.size(); i++) {
        ScriptObject* worker = running[i]->workerObject(t);
        list->setUintProperty(i, worker ? worker->toAtom() : nullObjectAtom);
    }
    return list;
}

void Aggregate::runSafepointTask(SafepointTask& task) {
    MonitorLocker map(m_isolatesMonitor);
    m_safepoints.requestSafepointTask(task);
}

// The task holds the isolate map's monitor already.
void Aggregate::refreshDomainMemory() {
    for (auto& entry : m_isolates) {
        Isolate* isolate = entry.second.get();
        if (isolate->m_state == Isolate::kRunning && isolate->m_core)
            ByteArray::notifyMemoryUsersOfHeap(isolate->m_core->getGC());
    }
}

void Aggregate::throwWorkerTerminated(Toplevel* t) {
    AvmCore* core = t->core();
    String* message = core->formatErrorMessage(kWorkerTerminatedError, nullptr, nullptr, nullptr);
    Atom argv[3] = {nullObjectAtom, message->toAtom(), core->intToAtom(kWorkerTerminatedError)};
    Atom error = t->builtinClass(Toplevel::kErrorClass)->construct(2, argv);
    Exception* e = Exception::create(core, error);
    e->flags |= Exception::kUncatchable | Exception::kSuppressTelemetry;
    core->throwException(e);
}

// ---- safepoint registration

SafepointScope::SafepointScope(AvmCore* core) {
    Isolate* isolate = core->isolate();
    if (!isolate || !isolate->aggregate()) return;
    m_aggregate.set(isolate->aggregate());
    m_record.interruptWord = core->interruptWord();
    m_record.isolateId = isolate->id();
    m_manager = &m_aggregate->safepoints();
    m_manager->registerRecord(&m_record);
    if (EnterFrame* f = EnterFrame::current()) f->addAbortUnwindObject(this);
}

SafepointScope::~SafepointScope() {
    leave();
    m_aggregate.set(nullptr);
}

void SafepointScope::leave() {
    if (!m_manager) return;
    m_manager->unregisterRecord(&m_record);
    m_manager = nullptr;
    m_record.interruptWord = nullptr;
    m_record.isolateId = 0;
}

}  // namespace corvex
