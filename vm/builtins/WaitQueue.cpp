#include "vm/builtins/WaitQueue.h"

#include "vm/builtins/VMPlatform.h"

namespace corvex {

WaitRecord::WaitRecord() : thread(pthread_self()) { pthread_cond_init(&wake, nullptr); }
WaitRecord::~WaitRecord() { pthread_cond_destroy(&wake); }

WaitInterrupt::WaitInterrupt() { pthread_mutex_init(&m_lock, nullptr); }
WaitInterrupt::~WaitInterrupt() { pthread_mutex_destroy(&m_lock); }

void WaitInterrupt::interrupt() {
    pthread_mutex_lock(&m_lock);
    m_interrupted.store(true);
    if (m_queue) {
        // The waiter tests the request under the queue's lock, so it either sees it or
        // is already blocked and gets this signal.
        m_queue->lock();
        pthread_cond_signal(&m_record->wake);
        m_queue->unlock();
    }
    pthread_mutex_unlock(&m_lock);
}

WaitQueue::WaitQueue() { pthread_mutex_init(&m_lock, nullptr); }
WaitQueue::~WaitQueue() { pthread_mutex_destroy(&m_lock); }

void WaitQueue::enter(WaitRecord* record, WaitInterrupt* interrupt) {
    pthread_mutex_lock(&interrupt->m_lock);
    interrupt->m_queue = this;
    interrupt->m_record = record;
    pthread_mutex_unlock(&interrupt->m_lock);
    lock();
    if (m_tail) {
        m_tail->next = record;
    } else {
        m_head = record;
    }
    m_tail = record;
}

void WaitQueue::leave(WaitRecord* record, WaitInterrupt* interrupt) {
    bool wasHead = m_head == record;
    remove(record);
    if (wasHead) notifyAll();
    unlock();
    pthread_mutex_lock(&interrupt->m_lock);
    interrupt->m_queue = nullptr;
    interrupt->m_record = nullptr;
    pthread_mutex_unlock(&interrupt->m_lock);
}

void WaitQueue::remove(WaitRecord* record) {
    WaitRecord* previous = nullptr;
    for (WaitRecord* r = m_head; r; previous = r, r = r->next) {
        if (r != record) continue;
        (previous ? previous->next : m_head) = r->next;
        if (m_tail == r) m_tail = previous;
        r->next = nullptr;
        return;
    }
}

struct BlockingWaitArgs {
    WaitQueue* queue;
    WaitRecord* record;
    WaitInterrupt* interrupt;
    pthread_mutex_t* lock;
};

void* WaitQueue::blockingWait(void*, void* arg, void*) {
    auto* a = static_cast<BlockingWaitArgs*>(arg);
    while (!a->record->notified && !a->interrupt->isInterrupted()) platformCondWait(&a->record->wake, a->lock);
    return nullptr;
}

bool WaitQueue::wait(WaitRecord* record, WaitInterrupt* interrupt) {
    BlockingWaitArgs args{this, record, interrupt, &m_lock};
    callWithRegistersSaved(blockingWait, &args);
    record->notified = false;
    return interrupt->isInterrupted();
}

void WaitQueue::notifyAll() {
    for (WaitRecord* r = m_head; r; r = r->next) {
        r->notified = true;
        pthread_cond_signal(&r->wake);
    }
}

int32_t WaitQueue::countForTesting() {
    lock();
    int32_t n = 0;
    for (WaitRecord* r = m_head; r; r = r->next) n++;
    unlock();
    return n;
}

}  // namespace corvex
