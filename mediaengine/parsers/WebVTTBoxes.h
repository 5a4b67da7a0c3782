#pragma once
// WebVTT cues carried in ISO BMFF: a "wvtt" track of a movie header, and the movie fragments
// that hold its samples ("vttc" boxes, one per cue shown over the sample's time; "vtte" for a
// time without cues). The cues are written out as a WebVTT document, so that one caption path
// serves them and plain WebVTT files. Bounds are checked against the bytes at hand; nothing is
// sized by what a box claims.
#include <cstddef>
#include <cstdint>
#include <string>

struct WebVTTTrackHeader {
    bool present = false;
    uint32_t trackId = 0;
    uint32_t timescale = 0;
    uint32_t defaultDuration = 0;  // the movie's default for the track's fragments
};

// Whether the bytes begin with a box that opens an ISO BMFF file or segment.
bool LooksLikeIsoBmff(const uint8_t* data, size_t length);

// Whether the bytes hold a movie fragment.
bool HasMovieFragment(const uint8_t* data, size_t length);

// Reads the first "wvtt" track of the movie header in data into header; false when data holds
// no movie header with such a track (header is left as it was).
bool ReadWebVTTTrackHeader(const uint8_t* data, size_t length, WebVTTTrackHeader* header);

// The cues of the track's fragments in data, as a WebVTT document; false when a fragment is
// malformed or the header has no timescale.
bool WebVTTDocumentFromFragments(const uint8_t* data, size_t length, const WebVTTTrackHeader& header,
                                 std::string* document);
