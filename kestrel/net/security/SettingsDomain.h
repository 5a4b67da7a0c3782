#pragma once
// The settings domain of a piece of content: the name its per-domain settings are stored and
// shown under, as the settings dialogs pass it to their panels and to the platform's dialog.
#include <string>

class SecurityContext;

// Writes the context's settings domain into `out` ("local" for local files, else the host or
// its superdomain by the context's exact-settings choice, which this fixes); `out` comes back
// empty when the URL gives none. A context that inherits its parent's identity answers with the
// URL of the first ancestor that does not.
void GetSettingsDomainString(SecurityContext* context, std::string& out);
