#pragma once
// A list of messages linked through their own next and previous pointers, by its head and
// tail: the lists of the stream's queues, which own what they hold.
#include "kestrel/net/rtmp/RtmpMessage.h"

namespace messagelist {

inline void Append(RtmpMessage*& head, RtmpMessage*& tail, RtmpMessage* m) {
    m->next = nullptr;
    m->prev = tail;
    if (tail)
        tail->next = m;
    else
        head = m;
    tail = m;
}

// The head taken off, unlinked; null for an empty list.
inline RtmpMessage* PopHead(RtmpMessage*& head, RtmpMessage*& tail) {
    RtmpMessage* m = head;
    if (!m) return nullptr;
    head = m->next;
    if (head)
        head->prev = nullptr;
    else
        tail = nullptr;
    m->next = m->prev = nullptr;
    return m;
}

inline void DeleteAll(RtmpMessage*& head, RtmpMessage*& tail) {
    for (RtmpMessage* m = head; m;) {
        RtmpMessage* next = m->next;
        delete m;
        m = next;
    }
    head = tail = nullptr;
}

}  // namespace messagelist
