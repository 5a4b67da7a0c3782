/*
 * Fetches the settings domain of a security context and turns it into a script string for the
 * given movie version.
 */
#include "kestrel/avm1/natives/SettingsDomainValue.h"

#include <string>

#include "kestrel/net/security/SettingsDomain.h"

namespace avm1 {

void GetSettingsDomainValue(int32_t movieVersion, SecurityContext* context, ScriptAtom& out)
{
    std::string domain;
    GetSettingsDomainString(context, domain);
    out = ScriptAtom::Utf8(domain.c_str(), movieVersion);
}

}  // namespace avm1
