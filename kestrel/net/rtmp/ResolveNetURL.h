#pragma once
// Completes a network URL that lacks its host against the URL of the content that names it, as
// connections and remote shared objects do: "rtmp:/app" and "rtmp::1936/app" take the
// content's host ("localhost" for local content); a relative path takes the content URL's
// directory, except for the streaming schemes and local content. A text without a scheme is
// taken as "http:".
#include "kestrel/net/security/UrlResolution.h"

// False when the URL cannot be completed (nothing after the scheme, a relative streaming URL,
// a relative URL against local content); url is left as it was then.
bool ResolveNetURL(UrlResolution& url, const UrlResolution& base);
