// The context that the player runs script code in on behalf of one movie. The player
// makes one per domain environment; the core only asks it for its behaviour fixes.
#pragma once

namespace corvex {

class BugCompatibility;
class DomainEnv;

class CodeContext {
public:
    virtual ~CodeContext() = default;
    // The behaviour fixes chosen for the movie's content version.
    virtual BugCompatibility* bugCompatibility() const = 0;
    // The domain environment the movie's code runs in; null for a context that has none.
    virtual DomainEnv* domainEnv() const { return nullptr; }
};

}  // namespace corvex
