#pragma once
// The security context of script objects is the player's own: the sandbox identity of the
// movie the object belongs to. Code reaches objects whose context its own may script.
#include "kestrel/net/security/SecurityContext.h"

namespace avm1 {

using SecurityContext = ::SecurityContext;

} // namespace avm1
