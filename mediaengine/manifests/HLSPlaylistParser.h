#pragma once
// Reads one HLS playlist, master or media, line by line and delivers what it
// finds to the manifest's playlist sink. One parser per playlist text.
#include <cstdint>
#include <string>
#include <vector>

#include "mediaengine/engine/RecordHashTable.h"
#include "mediaengine/kernel/UTF8String.h"

class HLSPlaylistSink;
class IEngine;

enum HLSTagCode : int32_t {
    kHLSUri = 0,
    kHLSExtM3U = 2,
    kHLSStreamInf = 3,
    kHLSIFrameStreamInf = 4,
    kHLSEndList = 5,
    kHLSTargetDuration = 6,
    kHLSMediaSequence = 7,
    kHLSExtInf = 8,
    kHLSDiscontinuity = 9,
    kHLSKeyTag = 13,
    kHLSCue = 14,
    kHLSComment = 15,
    kHLSIFramesOnly = 16,
    kHLSVersion = 17,
    kHLSMedia = 18,
    kHLSByteRange = 19,
    kHLSMarker = 21,
    kHLSMap = 22,
    kHLSPlaylistType = 23,
    kHLSProgramDateTime = 24,
    kHLSMediaTime = 25,
    kHLSStart = 26,
    kHLSOtherTag = 27,
};

// The tag names the application wants: read as cues, or reported line by line.
struct HLSTagSubscriptions {
    std::vector<std::string> cueTags;
    std::vector<std::string> subscribedTags;
};

struct HLSStartInfo {
    double timeOffset = 0;  // seconds
    uint8_t precise = 0;
    uint8_t present = 0;
};

class HLSPlaylistParser {
public:
    HLSPlaylistParser(IEngine* engine, HLSPlaylistSink* sink, const char* bytes, int64_t length,
                      const HLSTagSubscriptions* subscriptions, bool keepQuery);
    HLSPlaylistParser(const HLSPlaylistParser&) = delete;
    HLSPlaylistParser& operator=(const HLSPlaylistParser&) = delete;
    ~HLSPlaylistParser();

    // 0, 12, or the failure of a sink operation.
    int32_t Parse(const UTF8String& playlistURL, bool masterAllowed, int32_t renditionType);
    HLSTagCode ClassifyLine(const UTF8String& line, bool* subscribed) const;
    UTF8String GetAttribute(const UTF8String& line, const char* name) const;

    int64_t prerollStart = -1;
    HLSStartInfo start;

private:
    // Records of the name tables: the name's sum and its tag code.
    struct Slot {
        uint32_t key;
        int32_t code;
    };
    using Table = RecordHashTable;
    static void Insert(Table& table, uint32_t key, int32_t code);
    static const Slot* Find(const Table& table, uint32_t key);
    bool NextLine(UTF8String* line);

    uint8_t prerollPending_ = 0;
    uint8_t keepQuery_;
    Table tagTable_;
    Table subscribedTags_;
    Table cueTags_;
    std::string text_;
    int64_t position_ = 0;
    int64_t textLength_ = 0;
    int64_t lineLength_ = 0;
    int64_t nextRangeOffset_ = 0;
    HLSPlaylistSink* sink_;
    const HLSTagSubscriptions* subscriptions_;

    struct ParseState;
    int32_t HandleLine(ParseState& st, HLSTagCode code, const UTF8String& line);
    int32_t HandleSegmentURI(ParseState& st, const UTF8String& line);
    int32_t HandleKey(ParseState& st, const UTF8String& line);
    int32_t HandleByteRange(ParseState& st, const UTF8String& line);
    int32_t HandleVariant(ParseState& st, HLSTagCode code, const UTF8String& line);
};
