#pragma once
// Checks over URL texts that let the sandbox, the loaders and the storage code compare URLs
// safely: file paths of "file:" URLs, ".." segments (also behind percent escapes), explicit
// default ports, non-ASCII bytes, and the normal form of a local getURL. Stateless; any thread.
#include <string>

// A file-system path for a "file:" URL (host dropped, escapes decoded with `decode`) or for a
// colon-separated local path; false for an empty text.
bool ConvertURLToFilePath(const std::string& text, std::string& out, bool lowerCase, bool decode);
// The URL with its ".." segments resolved; false when one would remove the host, for more than
// 98 segments, or for a text without "://".
bool CollapseDotDotSegments(const std::string& url, std::string& out);
// Only %2E and %2F (either case) decoded.
std::string DecodeDotAndSlashEscapes(const std::string& text);
// A ".." segment, plain or escaped, that matters: strict takes any before the query (the one
// the query ends included); otherwise only one that climbs above the first real segment counts.
bool HasDotDotSegment(const std::string& text, bool strict);
// The URL without an explicit default port (":80" of http, ":443" of https).
std::string NormalizeURLFileString(const std::string& url);
// A byte of 0x80 or above before the first '?'.
bool HasNonASCIIBeforeQuery(const std::string& url);
// The form local getURL requests are compared in: query and fragment dropped, a lower-case
// file prefix, escaped and repeated separators as one.
bool NormalizeLocalURL(const std::string& url, std::string& out);
// Every byte but ASCII letters, digits, '-' and '.' as "%XX" (upper-case digits).
std::string EscapeDomainForURL(const std::string& text);
// A web or ftp URL (also behind "pcast:", "feed:" and "jar:") whose authority holds a control
// character or an escaped ':', '/', '?', '#', '[', ']' or '@': parsers would disagree on its host.
bool HasUnsafeAuthority(const std::string& url);
