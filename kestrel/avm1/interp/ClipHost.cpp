/*
 * Turns clip property names into their indices and sorts getURL requests into print jobs, player
 * commands and loads. Prints and commands go through RunWhenServed, which may delay them, while
 * loads go straight to LoadMovie.
 */
#include "kestrel/avm1/interp/ClipHost.h"

#include <cctype>
#include <cstring>
#include <strings.h>

namespace avm1 {

int32_t ClipPropertyIndex(const std::string& name, bool caseSensitive)
{
    // The position here is the index returned, so the order must match ClipProperty; a missing
    // entry would leave a null pointer for the comparison.
    static const char* const kNames[kPropCount] = {
        "_x",       "_y",         "_xscale",   "_yscale", "_currentframe", "_totalframes", "_alpha",     "_visible",
        "_width",   "_height",    "_rotation", "_target", "_framesloaded", "_name",        "_droptarget", "_url",
        "_highquality", "_focusrect", "_soundbuftime", "_quality", "_xmouse", "_ymouse"};
    for (int32_t i = 0; i < kPropCount; ++i)
        if ((caseSensitive ? strcmp(name.c_str(), kNames[i]) : strcasecmp(name.c_str(), kNames[i])) == 0)
            return i;
    return -1;
}

bool IsPrintURL(const std::string& url, bool* asBitmap, std::string* rest)
{
    size_t at = 0;
    while (at < url.size() && std::isspace(static_cast<unsigned char>(url[at])))
        ++at;
    // The colon keeps the prefixes apart: "PrintAsBitmap:" fails against "Print:" at its sixth
    // character.
    for (const char* prefix : {"Print:", "PrintAsBitmap:"}) {
        const size_t n = std::strlen(prefix);
        if (url.size() - at >= n && strncasecmp(url.c_str() + at, prefix, n) == 0) {
            // Index 5 is ':' in "Print:" and 'A' in "PrintAsBitmap:". Both outputs stay untouched
            // when nothing matches.
            if (asBitmap)
                *asBitmap = prefix[5] == 'A';
            if (rest)
                *rest = url.substr(at + n);
            return true;
        }
    }
    return false;
}

void ClipHost::GetURL(ScriptThread* from, const std::string& url, const std::string& window, uint8_t flags)
{
    constexpr char kCommandPrefix[] = "FSCommand:";
    if (IsPrintURL(url)) {
        // The texts are captured by copy because the run may come after this call has returned;
        // `asker` is used since `from` may be gone by then.
        RunWhenServed(from, [this, url, window](ScriptThread* asker) { PrintURL(asker, url, window); });
        return;
    }
    // Leading blanks do not make a command a page to open.
    size_t at = 0;
    while (at < url.size() && std::isspace(static_cast<unsigned char>(url[at])))
        ++at;
    // The array's size counts its NUL, so 11 - 1 = 10 characters are compared.
    if (url.size() - at >= sizeof kCommandPrefix - 1 &&
        strncasecmp(url.c_str() + at, kCommandPrefix, sizeof kCommandPrefix - 1) == 0)
        RunWhenServed(from, [this, url, window](ScriptThread*) { FSCommand(url, window); });
    else
        LoadMovie(from, url, window, flags);
}

} // namespace avm1
