#pragma once
// The XMLSocket connections of a movie's ActionScript 1 and 2 over the player's threaded TCP
// sockets: the worker's events wait in an inbox that the script side empties when it delivers
// its events, so that the object hears of them on the script thread.
#include <cstdint>
#include <memory>
#include <string>

#include "kestrel/avm1/XMLSocketLink.h"

class CorePlayer;
class SecurityContext;

// A connection to host:port for `listener` on behalf of the movie of context `requester`; null
// when none can be started or the movie may not connect (then `*refused`, when given, is set).
// Every connection is made by host name.
std::unique_ptr<avm1::XMLSocketChannel> ConnectXMLSocket(CorePlayer& player, const SecurityContext* requester,
                                                         const std::string& host, int32_t port,
                                                         std::shared_ptr<avm1::XMLSocketListener> listener,
                                                         bool* refused = nullptr);
// The same over TLS ("tlssocket://" in the sandbox's terms); the channel's SecureResult is the
// connect's TLS result once it is known.
// A script's certificates for building the server's chain go with `chain`, when given.
std::unique_ptr<avm1::XMLSocketChannel> ConnectSecureXMLSocket(CorePlayer& player, const SecurityContext* requester,
                                                               const std::string& host, int32_t port,
                                                               std::shared_ptr<avm1::XMLSocketListener> listener,
                                                               bool* refused = nullptr,
                                                               const avm1::ChainCertificates* chain = nullptr);
// Tells the listeners what arrived since the last call (the script thread calls it before it
// delivers its other events).
void DeliverXMLSocketEvents();
// The connections of `player` close (quietly): it goes.
void CloseXMLSockets(CorePlayer& player);
