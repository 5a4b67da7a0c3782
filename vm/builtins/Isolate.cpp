/*
 * Carries a worker from its thread's start to its end and holds the values it shares with other
 * workers. The thread keeps the record alive through a counted reference, while state changes go
 * through the aggregate. Shared properties sit in a map guarded by its own mutex, which reads,
 * writes, counting and clearing take.
 */
#include "vm/builtins/Isolate.h"

#include "vm/builtins/Aggregate.h"
#include "vm/builtins/ByteArrayTransferItem.h"
#include "vm/builtins/CrossIsolateValue.h"
#include "vm/builtins/MutexObject.h"
#include "vm/builtins/MutexState.h"
#include "vm/builtins/SafepointManager.h"
#include "vm/builtins/VMPlatform.h"
#include "vm/core/CatchException.h"
#include "vm/core/Toplevel.h"

namespace corvex {

Isolate::Isolate(int32_t id, int32_t parentId, Aggregate* aggregate) : m_id(id), m_parentId(parentId) {
    platformRecursiveMutexInit(&m_propertiesMutex);
    m_aggregate.set(aggregate);
}

Isolate::~Isolate() {
    // The aggregate is told first, because dropping the reference may destroy it. The properties
    // go before the mutex, since clearing them locks it.
    if (Aggregate* a = m_aggregate.get()) a->releaseThreadOf(m_id);
    m_aggregate.set(nullptr);
    clearSharedProperties();
    pthread_mutex_destroy(&m_propertiesMutex);
}

void Isolate::destroy() { deleteFixed(this); }

void Isolate::run() {
    // The reference that start took for the thread passes to this frame.
    FixedHeapRef<Isolate> self(this);
    // The frame's reference must exist before the thread's is dropped. With the thread as sole
    // owner the count goes 1, 2, 1 and reaches 0 when run returns; the other order would destroy
    // the worker here.
    decRef();
    Aggregate* a = m_aggregate.get();
    // A stop asked for before the start leads straight to kTerminated, and doRun is not called.
    if (isInterrupted()) {
        a->stateTransition(this, kTerminated);
    } else {
        a->stateTransition(this, kStarting);
        doRun();
        // Locks its script did not give back are freed with the worker, not kept by a
        // thread that runs no script any more.
        MutexState::releaseHeldByCurrentThread();
    }
}

// Null bytes leave an earlier movie in place.
void Isolate::setSwfBytes(const uint8_t* bytes, uint32_t length) {
    if (bytes) m_swfBytes.assign(bytes, bytes + length);
}

// Relies on the order of the State values: kTerminated, kFailed, kAborted and kException, 6 to 9,
// count as ended, while kFinishing, 5, does not.
bool Isolate::hasEnded() { return m_aggregate->getState(this) > kFinishing; }

void Isolate::interrupt() {
    clearSharedProperties();
    m_waitInterrupt.interrupt();
}

// Tries the forms from cheapest to most general, and the first that accepts the value wins. The
// null result for undefined deletes the key when passed to setSharedProperty.
CrossIsolateValue* Isolate::toCrossIsolateValue(Toplevel* t, Atom value) {
    if (value == undefinedAtom) return nullptr;
    if (CrossIsolateValue* v = CrossIsolateValue::fromPrimitive(value)) return v;
    if (CrossIsolateValue* v = ByteArrayTransferItem::fromValue(value)) return v;
    if (CrossIsolateValue* v = sharedObjectToCrossIsolateValue(value)) return v;
    // Strings, null, plain objects and everything else travel serialized.
    return CrossIsolateValue::serialized(t, value);
}

void Isolate::clearSharedProperties() {
    gcSafeLock(&m_propertiesMutex);
    for (auto& entry : m_sharedProperties) delete entry.second;
    m_sharedProperties.clear();
    pthread_mutex_unlock(&m_propertiesMutex);
}

void Isolate::setSharedProperty(const uint8_t* key, int32_t length, CrossIsolateValue* value) {
    std::string k(reinterpret_cast<const char*>(key), size_t(length));
    gcSafeLock(&m_propertiesMutex);
    auto found = m_sharedProperties.find(k);
    // The old value is deleted and its entry erased first, because emplace leaves an existing key
    // unchanged.
    if (found != m_sharedProperties.end()) {
        delete found->second;
        m_sharedProperties.erase(found);
    }
    if (value) m_sharedProperties.emplace(std::move(k), value);
    pthread_mutex_unlock(&m_propertiesMutex);
}

Atom Isolate::getSharedProperty(const uint8_t* key, int32_t length, Toplevel* t) {
    std::string k(reinterpret_cast<const char*>(key), size_t(length));
    gcSafeLock(&m_propertiesMutex);
    Atom result = undefinedAtom;
    // The lock stays held during the conversion, so no other thread can delete the value
    // meanwhile. An exception is caught and thrown again only after the unlock, or the mutex would
    // stay locked.
    Exception* thrown = catchException(t->core(), [&] {
        auto found = m_sharedProperties.find(k);
        if (found != m_sharedProperties.end()) result = found->second->toAtom(t);
    }, 3);
    pthread_mutex_unlock(&m_propertiesMutex);
    if (thrown) t->core()->throwException(thrown);
    return result;
}

int32_t Isolate::sharedPropertyCount() {
    gcSafeLock(&m_propertiesMutex);
    int32_t n = int32_t(m_sharedProperties.size());
    pthread_mutex_unlock(&m_propertiesMutex);
    return n;
}

}  // namespace corvex
