/*
 * Runs the script-facing security commands against the player state passed in. Domain grants and
 * policy-file requests act for the secondary context, while the sandbox query, domain escaping and
 * local file choice read the current one. Nothing is kept here between calls, and a command that
 * cannot run reports false, null or an empty optional.
 */
#include "kestrel/net/security/SecurityCommands.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "kestrel/net/IPAddress.h"
#include "kestrel/net/security/UrlTextChecks.h"

namespace securitycommands {

bool AllowDomain(SecurityPlayerState& player, const Arguments& domains, bool insecureCommand)
{
    // 1. Grants go to the context the script acts for.
    SecurityContext* context = player.secondary.get();
    if (!context) return false;
    // 2, 3. Old movies give insecure grants whatever they call.
    SecurityDomain* exact = context->exactDomain.get();
    if (!exact || domains.empty()) return false;
    // An unprivileged version 6 movie gets true here even with insecureCommand false; a version 7
    // one keeps the command's own choice.
    const bool insecure = insecureCommand || (!exact->privileged && context->swfVersion < 7);
    bool taken = false;
    for (const std::optional<std::string>& domain : domains) {
        // Null entries are skipped without counting, so a list holding nothing else returns false.
        if (!domain) continue;
        taken = true;
        if (*domain == "*") {
            context->AddWildcardGrant(insecure);
            continue;
        }
        std::string text = *domain;
        DomainToURL(text);
        UrlResolution url;
        url.Set(text);
        // From version 8 the grant stays with this context; below that it goes on the domain
        // records instead, the super domain's included when there is one.
        if (context->swfVersion >= 8) {
            context->grants.emplace_back(url, insecure);
        } else {
            exact->grants.emplace_back(url, insecure);
            if (context->superDomain) context->superDomain->grants.emplace_back(url, insecure);
        }
    }
    return taken;
}

bool LoadPolicyFile(SecurityPlayerState& player, const Arguments& args)
{
    if (args.empty() || !args[0] || args[0]->empty() || !player.loadPolicyFile) return false;
    std::string url = *args[0];
    DomainToURL(url);
    player.loadPolicyFile(url, player.secondary);
    // True means the request was handed over, not that a file was loaded.
    return true;
}

const char* SandboxType(const SecurityPlayerState& player)
{
    return player.current ? player.current->GetSandboxTypeString() : nullptr;
}

std::optional<std::string> EscapeDomain(const SecurityPlayerState& player, const Arguments& args)
{
    if (!player.current || !player.current->IsExactDomainForced() || args.empty() || !args[0]) return std::nullopt;
    const std::string& text = *args[0];
    std::string out;
    size_t rest = 0;
    // The scheme matches in any case but is written back in lower case: "HTTP:example.com" leaves
    // "http:" in out and "example.com" as the tail.
    for (const char* scheme : {"https:", "http:"})
        if (text.size() >= std::strlen(scheme) && SkipPrefixIgnoringCase(text.c_str(), scheme) == text.c_str() + std::strlen(scheme)) {
            out = scheme;
            rest = out.size();
            break;
        }
    const std::string tail = text.substr(rest);
    IPAddress address;
    // Bracketed text that does not parse as IPv6 falls through to the ordinary escaping.
    if (!tail.empty() && tail[0] == '[' && address.Parse(tail, IPAddress::kBracketed) &&
        address.family == IPAddress::kIPv6)
        return out + address.ToString();
    return out + EscapeDomainForURL(tail);
}

std::optional<std::vector<std::string>> ChooseLocalSwfPath(const SecurityPlayerState& player, const Arguments& args)
{
    if (!player.current || !player.current->IsExactDomainForced() || args.empty() || !player.chooseLocalPaths)
        return std::nullopt;
    const int32_t asked = args[0] ? int32_t(std::strtol(args[0]->c_str(), nullptr, 10)) : 0;
    // Null, non-numeric and other values become 0: "2" stays 2, "7" gives 0.
    const int32_t kind = asked == 1 || asked == 2 ? asked : 0;
    std::string folder;
    if (args.size() > 1 && args[1] && *args[1] != "null" && *args[1] != "undefined") folder = *args[1];
    return player.chooseLocalPaths(kind, folder);
}

}  // namespace securitycommands
