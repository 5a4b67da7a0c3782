#pragma once
// The security context of script objects: the movie's sandbox and the domain it was loaded
// from. Code reaches objects of its own context, and of others on the same domain, freely;
// anything else needs the player's permission.
#include <string>

namespace avm1 {

struct SecurityContext {
    std::string domain;
    int32_t sandbox = 0;

    static bool SameDomain(const SecurityContext& a, const SecurityContext& b) { return a.domain == b.domain; }
};

} // namespace avm1
