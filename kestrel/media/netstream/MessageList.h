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

// m goes in front of at (at the end for a null at).
inline void InsertBefore(RtmpMessage*& head, RtmpMessage*& tail, RtmpMessage* at, RtmpMessage* m) {
    if (!at) {
        Append(head, tail, m);
        return;
    }
    m->next = at;
    m->prev = at->prev;
    if (at->prev)
        at->prev->next = m;
    else
        head = m;
    at->prev = m;
}

// Takes m out of the list, wherever it is.
inline void Unlink(RtmpMessage*& head, RtmpMessage*& tail, RtmpMessage* m) {
    if (m->prev)
        m->prev->next = m->next;
    else
        head = m->next;
    if (m->next)
        m->next->prev = m->prev;
    else
        tail = m->prev;
    m->next = m->prev = nullptr;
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
