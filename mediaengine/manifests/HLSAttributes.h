#pragma once
// The small readers of HLS tag lines: attribute lists, RESOLUTION, program date
// and time, and the resolution of playlist URIs (which the DASH side and the
// streamer share).
#include <cstdint>

#include "mediaengine/kernel/UTF8String.h"

// The value of the attribute name in an attribute-list tag line (the first match;
// names compare byte for byte); empty when there is none.
UTF8String FindAttribute(const UTF8String& line, const char* name);

// Reads the NAME=VALUE pair after the delimiter at position (the tag's ':' or a
// ','); returns the position of the next delimiter, or -1 when no pair follows.
int64_t ParseAttributeList(const UTF8String& line, int64_t position, UTF8String* name, UTF8String* value);

// WIDTHxHEIGHT: 0, or 12 (the width is stored even when the height fails).
int32_t ParseResolution(const UTF8String& text, int32_t* width, int32_t* height);

// An ISO 8601 calendar date with optional time and zone: 0 and whole seconds
// since 1970 UTC, or 12 with seconds untouched.
int32_t ParseProgramDateTime(const UTF8String& text, int64_t* seconds);

// 2 absolute (a scheme or a drive path), 1 a path with a directory separator,
// 0 a bare name.
int32_t ClassifyURL(const UTF8String& url);

// The absolute URL of uri against the playlist's URL; keepQuery gives a uri
// without a query the base's query.
UTF8String ResolvePlaylistURL(const UTF8String& uri, const UTF8String& baseURL, bool keepQuery);
