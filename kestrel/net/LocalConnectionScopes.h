#pragma once
// The two local-connection managers of one player (the machine's scope and the user's), made on
// first need over the segments their factory gives. The script classes of both machines reach
// their scopes through this one object; each service of the player runs the machine's scope
// first.
#include <functional>
#include <memory>

#include "kestrel/net/LocalConnectionManager.h"

class LocalConnectionScopes {
public:
    using MemoryFactory = std::function<std::unique_ptr<LocalConnectionMemory>(bool perUser)>;

    // The platform's segments, until a factory of the caller's own replaces them.
    LocalConnectionScopes();
    ~LocalConnectionScopes();
    LocalConnectionScopes(const LocalConnectionScopes&) = delete;
    LocalConnectionScopes& operator=(const LocalConnectionScopes&) = delete;

    // The manager of the scope; made when `create` asks and none exists. Null when the factory
    // gives no memory. `attachFailed` (when given) tells that the new manager could not map its
    // segment for lack of descriptors: it is kept all the same, without a segment.
    LocalConnectionManager* Get(bool perUser, bool create, bool* attachFailed = nullptr);
    // The machine's scope when it was made, else the user's (null: neither): the one the frame
    // timer watches.
    LocalConnectionManager* First() const;
    // The service's work of the machine's scope, then the user's.
    void Idle();
    // Both managers go: their names are given up and their queued messages dropped.
    void Reset();

    MemoryFactory factory;
    // Told of every manager made, before it is used.
    std::function<void(LocalConnectionManager&)> onCreate;

private:
    std::unique_ptr<LocalConnectionManager> managers_[2];
};
