#pragma once
#include <cstdint>

#include "mediaengine/kernel/Array.h"
#include "mediaengine/kernel/IKernel.h"

class Event;
class Mutex;

// A typed message; data belongs to whoever agreed on the type.
class Message : public KernelObject {
public:
    Message(int32_t t, void* d, Event* r) : type(t), data(d), reply(r) {}
    virtual int32_t GetType() const { return type; }
    virtual void* GetData() const { return data; }

    int32_t type;
    void* data;
    Event* reply;  // set for a send-and-wait, null for a post
};

// Thread-safe queue of typed messages. Posting returns at once; sending
// blocks until the receiver calls Done on the message.
class MessageQueue : public KernelObject {
public:
    MessageQueue();
    ~MessageQueue() override;

    virtual void Lock();
    virtual void Unlock();
    // The four senders report false (queueing nothing, leaking nothing and not
    // waiting) when the queue is full.
    virtual bool SendAndWait(int32_t type, void* data);
    virtual bool Post(int32_t type, void* data);
    virtual bool SendAndWaitUrgent(int32_t type, void* data);
    virtual bool PostUrgent(int32_t type, void* data);
    virtual Message* Receive(const int64_t* timeoutNs);
    virtual void Done(Message* m);

    // Unlocked direct access; bracket with Lock and Unlock.
    virtual uint32_t GetCount();
    virtual Message* GetAt(uint32_t index);
    virtual void SetAt(uint32_t index, Message* m);
    virtual void RemoveAt(uint32_t index);
    virtual bool InsertAt(uint32_t index, Message* m);
    virtual bool Append(Message* m);
    virtual void Clear();

    Mutex* lock;
    Event* available;
    Array<Message*> messages;

private:
    bool Enqueue(int32_t type, void* data, bool wait, bool urgent);
};
