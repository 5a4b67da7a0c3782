#pragma once
// The settings domain of a piece of content as a script string, for the arguments the settings
// dialogs hand to their panels.
#include <cstdint>

#include "kestrel/avm1/object/ScriptAtom.h"

class SecurityContext;

namespace avm1 {

// Writes into `out` a new string of the context's settings domain, made for `movieVersion` (the
// version of the movie the player is running); an empty string when the URL gives none.
void GetSettingsDomainValue(int32_t movieVersion, SecurityContext* context, ScriptAtom& out);

}  // namespace avm1
