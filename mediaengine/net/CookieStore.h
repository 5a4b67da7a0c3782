#pragma once
#include <string>

#include "mediaengine/kernel/Latin1String.h"
#include "mediaengine/kernel/UTF8String.h"
#include "mediaengine/net/HashedMap.h"

// Cookies are kept as "name=value" pairs joined by ";", the form a Cookie
// request header carries them in.

// The pairs of update merged into current: a pair whose key ("name=", with
// whatever precedes it back to the previous ";") occurs in current replaces
// the pair there, any other pair is appended.
Latin1String MergeCookieStrings(const Latin1String& current, const Latin1String& update);

// Cookie strings by host (the percent-decoded host of the request URL, case
// kept). Lives in memory only; no lock of its own.
class CookieStore {
public:
    Latin1String GetCookies(const UTF8String& host) const;
    void SetCookies(const UTF8String& host, const Latin1String& cookies);
    // Sets the host's cookies to exactly these (SetCookies merges).
    void ReplaceCookies(const UTF8String& host, const Latin1String& cookies);

private:
    HashedMap<Latin1String> byHost_;
};
