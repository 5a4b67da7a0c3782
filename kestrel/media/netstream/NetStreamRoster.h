#pragma once
// The streams made on each connection, in the order they were made, and the peer streams of
// each connection that wait for a publisher (far subscribers no direct publisher of the
// connection serves now). Streams enter when they are made or move to the connection, and
// leave when they go or move away. Main thread.
#include <vector>

class NetConnection;
class NetStream;

namespace NetStreamRoster {

void Add(NetConnection* connection, NetStream* stream);
// Also leaves the connection's unconnected peer streams.
void Remove(NetConnection* connection, NetStream* stream);
std::vector<NetStream*> StreamsOf(NetConnection* connection);

// At the end of the list unless it is there already.
void AddUnconnected(NetConnection* connection, NetStream* stream);
void RemoveUnconnected(NetConnection* connection, NetStream* stream);
std::vector<NetStream*> UnconnectedOf(NetConnection* connection);

}  // namespace NetStreamRoster
