#pragma once
// The connection a policy-file manager asks a socket policy server over: a threaded socket
// (TLS for "tlssocket://" locations) whose worker's events wait in an inbox until the manager
// delivers them to its reader on the player's thread.
#include <cstdint>
#include <memory>
#include <string>

#include "kestrel/net/security/PolicyFileManager.h"

class CorePlayer;

// Connects to host:port for `reader`, at the server's numeric `address` when it is known
// (the connection keeps `host` as its name, which a secure handshake checks); null when no
// connect could be started.
std::unique_ptr<PolicySocketLink> OpenPolicySocket(CorePlayer* player, PolicySocketReader& reader,
                                                   const std::string& address, const std::string& host, int32_t port,
                                                   bool tls);
