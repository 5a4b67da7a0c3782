#include "kestrel/player/PlatformProductManager.h"

namespace {

constexpr size_t kLongestProductName = 31;

bool IsAsciiLetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

bool IsValidProductName(const std::string& name)
{
    if (name.empty() || name.size() > kLongestProductName) return false;
    for (char c : name)
        if (!IsAsciiLetterOrDigit(c)) return false;
    return true;
}

bool IsLaunchRefusedProduct(const std::string& name)
{
    // In any letter case: the desktop's folders may not tell the cases apart.
    std::string lower = name;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return lower == "pagewell" || lower == "pagewellbeta";
}
