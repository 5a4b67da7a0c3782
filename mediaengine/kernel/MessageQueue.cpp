/*
 * Passes messages between threads through one locked list and an event that tells receivers the
 * list has entries. A sender inserts under the lock; a receiver waits on the event, takes the
 * first entry and must finish it with Done. Done either deletes a posted message or wakes the
 * sender, which then deletes its own.
 */
#include "mediaengine/kernel/MessageQueue.h"

#include "mediaengine/kernel/Event.h"
#include "mediaengine/kernel/Mutex.h"

MessageQueue::MessageQueue() : lock(new Mutex), available(new Event) {
    lock->Init();
    available->Init(false);
}

MessageQueue::~MessageQueue() {
    // Whatever is still queued is released: posted messages are deleted and
    // senders still waiting are let go, so nothing leaks and nobody hangs.
    lock->Lock();
    for (uint32_t i = 0; i < messages.count; ++i) Done(messages.data[i]);
    messages.Clear();
    lock->Unlock();
    lock->Destroy();
    delete lock;
    available->Destroy();
    delete available;
}

// The mutex is recursive, so a holder may still post. A waiting send made while holding it would
// block, because the receiver needs the same lock.
void MessageQueue::Lock() { lock->Lock(); }
void MessageQueue::Unlock() { lock->Unlock(); }

bool MessageQueue::Enqueue(int32_t type, void* data, bool wait, bool urgent) {
    Event* reply = nullptr;
    if (wait) {
        reply = new Event;
        reply->Init(true);
    }
    Message* m = new Message(type, data, reply);
    lock->Lock();
    // Urgent messages go to the front, so the newest comes out first: A, B followed by urgent X,
    // then Y, is received as Y, X, A, B.
    bool queued = InsertAt(urgent ? 0 : messages.count, m);
    lock->Unlock();
    // The wait happens after unlocking, since Receive has to take the lock to fetch the message.
    if (queued && wait) reply->Wait(&kWaitForever);
    if (reply) {
        reply->Destroy();
        delete reply;
    }
    // A queued post now belongs to the receiver and must not be touched here.
    if (!queued || wait) delete m;
    return queued;
}

bool MessageQueue::SendAndWait(int32_t type, void* data) { return Enqueue(type, data, true, false); }
bool MessageQueue::Post(int32_t type, void* data) { return Enqueue(type, data, false, false); }
bool MessageQueue::SendAndWaitUrgent(int32_t type, void* data) { return Enqueue(type, data, true, true); }
bool MessageQueue::PostUrgent(int32_t type, void* data) { return Enqueue(type, data, false, true); }

Message* MessageQueue::Receive(const int64_t* timeoutNs) {
    if (!available->Wait(timeoutNs)) return nullptr;
    lock->Lock();
    Message* m = nullptr;
    // Another receiver may have emptied the list between the wait and the lock, so null does not
    // prove that the timeout ran out.
    if (messages.count == 0) {
        available->Reset();
    } else {
        m = messages.data[0];
        messages.RemoveAt(0);
        if (messages.count == 0) available->Reset();
    }
    lock->Unlock();
    return m;
}

void MessageQueue::Done(Message* m) {
    if (!m) return;
    // After the signal the sender may delete the message, so the receiver must not use it any
    // more.
    if (m->reply) m->reply->Signal();
    else delete m;
}

uint32_t MessageQueue::GetCount() { return messages.count; }
Message* MessageQueue::GetAt(uint32_t index) { return messages.data[index]; }

void MessageQueue::SetAt(uint32_t index, Message* m) {
    messages.SetAt(index, m);
    if (messages.count == 0) available->Signal();
}

void MessageQueue::RemoveAt(uint32_t index) {
    messages.RemoveAt(index);
    if (messages.count == 0) available->Reset();
}

bool MessageQueue::InsertAt(uint32_t index, Message* m) {
    if (!messages.InsertAt(index, m)) return false;
    // Only the step from empty to one entry needs a signal; with more entries the event is already
    // set.
    if (messages.count == 1) available->Signal();
    return true;
}

bool MessageQueue::Append(Message* m) { return InsertAt(messages.count, m); }

void MessageQueue::Clear() {
    if (messages.count != 0) available->Reset();
    messages.Clear();
}
