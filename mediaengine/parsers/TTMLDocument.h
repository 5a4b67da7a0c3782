#pragma once
// TTML documents (the subtitle files of a DASH text representation): their timed paragraphs
// written out as a WebVTT document, so that one caption path serves both. What is kept is the
// timing (begin, end and dur on body, div, p and span, par and seq containers, clock and
// offset times with the document's frame, sub-frame and tick rates), the text with its line
// breaks, and italic, bold and underlined runs (inline or through referenced styles); regions
// and layout are left to the caption defaults. Nothing is sized by what the document claims.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Whether the bytes hold an XML document whose root element is TTML's "tt".
bool LooksLikeTTML(const uint8_t* data, size_t length);

// One cue of a document: ns from the document's time zero, its text in WebVTT's markup.
struct TTMLCue {
    int64_t begin, end;
    std::string text;
};

// The document's cues in order of their beginnings; false when the bytes are no well-formed
// TTML document (a paragraph without a known end gives no cue).
bool ReadTTMLCues(const uint8_t* data, size_t length, std::vector<TTMLCue>* cues);

// The cue as a WebVTT cue block, appended to document.
void AppendWebVTTCue(const TTMLCue& cue, std::string* document);

// The document's cues as a WebVTT document; false as for ReadTTMLCues.
bool WebVTTDocumentFromTTML(const uint8_t* data, size_t length, std::string* document);

// A TTML time expression (clock time or offset time) in ns; false when malformed.
bool ParseTTMLTime(const char* text, double frameRate, double subFrameRate, double tickRate, int64_t* ns);
