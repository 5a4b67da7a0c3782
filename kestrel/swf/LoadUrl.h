#pragma once
// The URL texts of loads: resolving a movie's relative URL against the movie's own, the tests
// that refuse a load before any byte is fetched (script pseudo-URLs, paths that climb above
// their root), and the local path of a file: URL.
#include <cstdint>
#include <string>

namespace loadurl {

// A script pseudo-URL: after any leading "pcast:", "feed:", "jar:", "mhtml:" or "blob:"
// wrappers, a scheme (the text before the first colon, letters and digits only) longer than
// five characters that ends in "script", or one that begins with "data" or "fscommand".
bool IsScriptUrl(const std::string& url);
// The path of the URL (after its scheme and host, before its query) has ".." segments, plain
// or percent-encoded, that climb above its root.
bool ClimbsAboveRoot(const std::string& url);
// "file:" URLs.
bool IsLocalFile(const std::string& url);
// The lowercase scheme without its colon; "" when the text has none.
std::string Scheme(const std::string& url);
// `relative` read against `base` by the player's URL resolution: absolute URLs are kept, a
// path that starts with "/" replaces the base's path, anything else its last segment (leading
// "../" take more, never above the root); the query of the base is dropped.
std::string Resolve(const std::string& base, const std::string& relative);
// The local path of a file: URL: escapes decoded, the query and fragment dropped; "" for
// another scheme, a host other than "localhost", or an escaped NUL.
std::string FilePath(const std::string& url);
// "_level" followed by decimal digits only: the level number goes to `level`.
bool ParseLevelName(const std::string& name, int32_t* level);
// A level as a movie's code names one: "_level" or the older "_kestrel" (ASCII case ignored
// unless `caseSensitive`), then an optional '-' and digits with at most one '.', and at most a
// trailing '/'. The number read up to its first non-digit (none: 0) goes to `level`; a negative
// one names no level.
bool ParseLevelReference(const std::string& name, bool caseSensitive, int32_t* level);
// The text before the first '?' and the text from it (empty without one).
void SplitQuery(const std::string& url, std::string* beforeQuery, std::string* query);
// `url` with `query` added to its query, after "?" or, when it has a query already, "&", and
// ahead of its fragment; the URL as it is for an empty query. With `rootPath` a URL whose
// authority has no path first gets the path "/".
std::string AppendQuery(const std::string& url, const std::string& query, bool rootPath);
// A movie's variables sent with its URL: after "?" when the text before the fragment holds no
// '?', '&' or '=' yet, else after "&" (pairs are there already); the authority's path as for
// AppendQuery with `rootPath`.
std::string AppendVariables(const std::string& url, const std::string& pairs);
// What local-with-file content may ask for by a URL: a "print:" URL (ASCII case ignored) as it
// is, any other without its query and fragment. False (nothing to ask for) when the URL begins
// with '?' or, that cut, with '#'.
bool StripLocalURL(const std::string& url, std::string* out);

} // namespace loadurl
