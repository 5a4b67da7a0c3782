#pragma once
// LocalConnection: movies of this and other players on the machine call each other's methods
// through the shared local-connection segment. The interpreter keeps a manager per scope (the
// machine's and the user's), made on first use, and runs their frame's work after each
// frame's blocks.
#include <functional>
#include <memory>

class LocalConnectionManager;
class LocalConnectionMemory;

namespace avm1 {

class Interpreter;

// Makes the segment of a scope (per user, or the machine's); the platform's by default.
using LocalConnectionMemoryFactory = std::function<std::unique_ptr<LocalConnectionMemory>(bool perUser)>;
// Where the interpreter's local connections meet from now on (tests give a channel of their
// own); managers made before keep their segments.
void SetLocalConnectionMemory(Interpreter& in, LocalConnectionMemoryFactory factory);
// The interpreter's manager of the scope, made when `create` is set and there is none; null
// when there is none.
LocalConnectionManager* GetLocalConnectionManager(Interpreter& in, bool perUser, bool create);
// The machine's scope when it was made, else the user's: the one the frame timer watches.
LocalConnectionManager* FirstLocalConnectionManager(Interpreter& in);
// Both managers go (the player's reset): their names are given up and their queued messages
// dropped; they are made again on next use.
void ReleaseLocalConnections(Interpreter& in);
// The player's service of the interpreter's local connections: the machine's scope, then the
// user's. False when the interpreter made no manager (nothing was served).
bool IdleLocalConnections(Interpreter& in);

namespace natives {
void InstallLocalConnection(Interpreter& in);
}  // namespace natives

}  // namespace avm1
