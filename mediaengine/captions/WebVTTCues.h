#pragma once
// The text side of WebVTT: a document split into cues with their timing and
// settings, and a cue's text read into a node tree.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct WebVTTCueList;

struct WebVTTCue {
    std::string identifier;
    uint8_t vertical = 0;     // 0 horizontal, 1 "rl", 2 "lr"
    uint8_t snapToLines = 1;  // line is a line number (else a percentage)
    uint8_t lineAuto = 1;
    int32_t line = 0;
    int32_t position = -1;      // percent, -1 auto
    int32_t size = -1;          // percent, -1 auto
    uint8_t align = 0;          // 0 middle, 1 start, 2 end, 3 left, 4 right
    std::string text;           // payload lines joined with LF
    double start = 0, end = 0;  // seconds
    int64_t timestampState = 0;
    WebVTTCueList* owner = nullptr;
};

struct WebVTTCueList {
    std::vector<std::unique_ptr<WebVTTCue>> cues;
    double timeOffset = 0;  // seconds, from the header's X-TIMESTAMP-MAP
};

// Splits a whole document (changed in place: NULs removed, CR LF and CR made LF).
std::unique_ptr<WebVTTCueList> ParseWebVTTDocument(std::string document);

// A timestamp at *p in text: true with seconds; at the end of text true without
// a value (seconds untouched). *p moves past what was read.
bool ParseWebVTTTimestamp(const std::string& text, size_t* p, double* seconds);

// LOCAL - MPEGTS / 90000 seconds of an X-TIMESTAMP-MAP header line, else 0.
double ParseTimestampMap(const std::string& line);

// The timing line and settings into the cue; false when the line is not one.
bool ParseTimingLine(const std::string& line, WebVTTCue* cue);

enum WebVTTNodeType : uint8_t {
    kVttRoot = 0,
    kVttClass = 1,
    kVttItalic = 2,
    kVttBold = 3,
    kVttUnderline = 4,
    kVttRuby = 5,
    kVttRubyText = 6,
    kVttVoice = 7,
    kVttText = 8,
    kVttTimestamp = 9,
};

struct WebVTTNode {
    uint8_t type = kVttRoot;
    std::string text;  // a text node's text, a voice node's annotation
    double time = 0;   // a timestamp node's
    WebVTTNode* parent = nullptr;
    std::vector<std::unique_ptr<WebVTTNode>> children;
};

std::unique_ptr<WebVTTNode> ParseCueText(const std::string& text);
