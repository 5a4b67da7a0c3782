#pragma once
#include <cstdint>

#include "mediaengine/engine/EngineStatus.h"

class UTF8String;

// Where the tag reader puts its entries. The engine cannot see the SDK's
// metadata dictionary, so the dictionary implements this and is handed in.
class MetadataSink {
public:
    virtual ~MetadataSink() = default;
    virtual bool Add(const UTF8String& name, const UTF8String& value) = 0;
};

// Reads one whole ID3v2.3/2.4 tag and adds one (name, value) entry per frame
// in frame order. Entries added before a failure stay in the sink.
//   kSuccess          every frame read cleanly
//   kId3ParseError    not a tag, damaged header, cut-short or malformed frame
//   kIncompatibleVersion  major version other than 3 or 4
//   kParseError       an extended-header size byte with its top bit set
EngineStatus ReadID3Tag(MetadataSink* dictionary, const uint8_t* data, int32_t length);
