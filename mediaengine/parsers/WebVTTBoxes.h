#pragma once
// Timed text carried in ISO BMFF: a "wvtt" or "stpp" track of a movie header, and the movie
// fragments that hold its samples. A WebVTT sample holds "vttc" boxes, one per cue shown over the
// sample's time ("vtte" for a time without cues); a TTML sample is a whole TTML document, whose
// times count from the track's start and which is shown only over its sample's time. The cues
// are written out as a WebVTT document, so that one caption path serves them and plain WebVTT
// files. Bounds are checked against the bytes at hand; nothing is
// sized by what a box claims.
#include <cstddef>
#include <cstdint>
#include <string>

struct WebVTTTrackHeader {
    bool present = false;
    uint32_t trackId = 0;
    uint32_t timescale = 0;
    uint32_t defaultDuration = 0;  // the movie's default for the track's fragments
    bool ttml = false;             // "stpp": each sample a TTML document
};

// Whether the bytes begin with a box that opens an ISO BMFF file or segment.
bool LooksLikeIsoBmff(const uint8_t* data, size_t length);

// Whether the bytes hold a movie fragment.
bool HasMovieFragment(const uint8_t* data, size_t length);

// Reads the first "wvtt" or "stpp" track of the movie header in data into header; false when
// data holds no movie header with such a track (header is left as it was).
bool ReadWebVTTTrackHeader(const uint8_t* data, size_t length, WebVTTTrackHeader* header);

// The cues of the track's fragments in data, as a WebVTT document; false when a fragment is
// malformed or the header has no timescale.
bool WebVTTDocumentFromFragments(const uint8_t* data, size_t length, const WebVTTTrackHeader& header,
                                 std::string* document);
