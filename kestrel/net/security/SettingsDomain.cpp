/*
 * Resolves the context's inherited URL afresh on each call and asks the result for its settings
 * domain.
 */
#include "kestrel/net/security/SettingsDomain.h"

#include "kestrel/net/security/SecurityContext.h"
#include "kestrel/net/security/UrlResolution.h"

void GetSettingsDomainString(SecurityContext* context, std::string& out)
{
    out.clear();
    if (!context) return;
    UrlResolution own;
    own.Assign(context->GetInheritedURL());
    own.GetSettingsDomain(out, context, false);
}
