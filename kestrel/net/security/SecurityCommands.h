#pragma once
// The commands scripts manage their sandbox with, for both script languages: allowDomain and
// allowInsecureDomain (let other domains script this content), loadPolicyFile, the sandbox
// type, and the domain text and file chooser of the player's own settings movies. Arguments arrive as texts,
// an empty optional for a null value. They act on the player's secondary context (grants) or
// its current context (questions).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestrel/net/security/SecurityContextTable.h"

namespace securitycommands {

// The method numbers of the script-facing "security" class.
enum Method : int32_t {
    kAllowDomain = 0,
    kAllowInsecureDomain = 1,
    kLoadPolicyFile = 2,
    kChooseLocalSwfPath = 3,
    kEscapeDomain = 4,
    kSandboxType = 5,
};

using Arguments = std::vector<std::optional<std::string>>;

// True when at least one argument was taken.
bool AllowDomain(SecurityPlayerState& player, const Arguments& domains, bool insecureCommand);
// Hands the URL of a bare host or URL to the player's policy-file manager; false without one
// or without a non-empty argument.
bool LoadPolicyFile(SecurityPlayerState& player, const Arguments& args);
// The current context's sandbox name; null without a current context.
const char* SandboxType(const SecurityPlayerState& player);
// The display text of a domain, for code of the privileged system context only.
std::optional<std::string> EscapeDomain(const SecurityPlayerState& player, const Arguments& args);
// The player's open chooser, for code of the privileged system context only: the chooser kind
// (1 and 2 files, else a folder) and, optionally, the folder it opens in ("null" and
// "undefined" name none). The chosen paths; none when nothing was chosen or nothing was shown.
std::optional<std::vector<std::string>> ChooseLocalSwfPath(const SecurityPlayerState& player, const Arguments& args);

}  // namespace securitycommands
