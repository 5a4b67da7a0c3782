/*
 * Keeps the addresses a file came from in two extended attributes of the file itself, through the
 * Linux xattr calls; either one is enough for the file to count as marked.
 */
#include "kestrel/player/FileOriginMarks.h"

#include <sys/xattr.h>

#include <cerrno>

namespace {

constexpr char kOriginAttribute[] = "user.xdg.origin.url";
constexpr char kReferrerAttribute[] = "user.xdg.referrer.url";

bool HasAttribute(const std::string& file, const char* name)
{
    // With size 0 the call only reports the value's length, so an empty value still counts as
    // present.
    return getxattr(file.c_str(), name, nullptr, 0) >= 0;
}

bool SetAttribute(const std::string& file, const char* name, const std::string& value)
{
    return setxattr(file.c_str(), name, value.data(), value.size(), 0) == 0;
}

bool RemoveAttribute(const std::string& file, const char* name)
{
    // ENODATA means the attribute was not there, so clearing an unmarked file succeeds.
    return removexattr(file.c_str(), name) == 0 || errno == ENODATA;
}

} // namespace

bool MarkFileOrigin(const std::string& file, const std::string& dataURL, const std::string& originURL)
{
    const std::string& origin = dataURL.empty() ? originURL : dataURL;
    bool ok = SetAttribute(file, kOriginAttribute, origin);
    // If this second write fails, the answer is false though the first attribute stays written.
    if (ok && !originURL.empty()) ok = SetAttribute(file, kReferrerAttribute, originURL);
    return ok;
}

bool ClearFileOrigin(const std::string& file)
{
    return RemoveAttribute(file, kOriginAttribute) && RemoveAttribute(file, kReferrerAttribute);
}

bool HasFileOrigin(const std::string& file)
{
    return HasAttribute(file, kOriginAttribute) || HasAttribute(file, kReferrerAttribute);
}
