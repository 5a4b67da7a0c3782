/*
 * Keeps two ordered lists of stream pointers for each connection in one map shared by the whole
 * process, behind one mutex. The public functions only pick a list and hand on to AddTo,
 * RemoveFrom or ListOf, which take the lock themselves. The roster owns neither connections nor
 * streams, so a stream must be removed before it is destroyed or later lookups return a dangling
 * pointer.
 */
#include "kestrel/media/netstream/NetStreamRoster.h"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <mutex>

namespace {

struct Lists {
    std::vector<NetStream*> streams;
    std::vector<NetStream*> unconnected;
};

// Never destroyed: a stream that some other static object holds may go after them at exit.
std::mutex& RosterLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

std::map<NetConnection*, Lists>& Rosters() {
    static auto* rosters = new std::map<NetConnection*, Lists>;
    return *rosters;
}

// Drops a connection's entry once both its lists are empty, so that a connection made later at
// the same address starts with none.
void Prune(std::map<NetConnection*, Lists>::iterator it) {
    if (it->second.streams.empty() && it->second.unconnected.empty()) Rosters().erase(it);
}

using List = std::vector<NetStream*> Lists::*;

// The first add makes the connection's entry. A stream already in the list keeps its place, so
// adding A, B, A leaves A, B.
void AddTo(List list, NetConnection* connection, NetStream* stream) {
    if (!connection || !stream) return;
    std::lock_guard<std::mutex> hold(RosterLock());
    std::vector<NetStream*>& l = Rosters()[connection].*list;
    if (std::find(l.begin(), l.end(), stream) == l.end()) l.push_back(stream);
}

// All the named lists change under one hold of the lock, so no reader sees a stream gone from one
// and still in the other. Prune may erase the entry, so the iterator is not used after it.
void RemoveFrom(std::initializer_list<List> lists, NetConnection* connection, NetStream* stream) {
    std::lock_guard<std::mutex> hold(RosterLock());
    auto it = Rosters().find(connection);
    if (it == Rosters().end()) return;
    for (List list : lists) std::erase(it->second.*list, stream);
    Prune(it);
}

// The list is copied while the lock is held, so a caller may walk the result while streams enter
// or leave. The copy does not keep its streams alive.
std::vector<NetStream*> ListOf(List list, NetConnection* connection) {
    std::lock_guard<std::mutex> hold(RosterLock());
    auto it = Rosters().find(connection);
    return it == Rosters().end() ? std::vector<NetStream*>() : it->second.*list;
}

}  // namespace

namespace NetStreamRoster {

void Add(NetConnection* connection, NetStream* stream) { AddTo(&Lists::streams, connection, stream); }

void Remove(NetConnection* connection, NetStream* stream) {
    RemoveFrom({&Lists::streams, &Lists::unconnected}, connection, stream);
}

std::vector<NetStream*> StreamsOf(NetConnection* connection) { return ListOf(&Lists::streams, connection); }

void AddUnconnected(NetConnection* connection, NetStream* stream) { AddTo(&Lists::unconnected, connection, stream); }

void RemoveUnconnected(NetConnection* connection, NetStream* stream) {
    RemoveFrom({&Lists::unconnected}, connection, stream);
}

std::vector<NetStream*> UnconnectedOf(NetConnection* connection) { return ListOf(&Lists::unconnected, connection); }

}  // namespace NetStreamRoster
