#pragma once
// Small MP4 files written box by box for the reader's rules that real writers seldom exercise:
// one track per description, its samples in one chunk of the media data, which comes first.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace mp4test {

using Bytes = std::vector<uint8_t>;

Bytes U16(uint32_t v);
Bytes U32(uint32_t v);
Bytes U64(uint64_t v);
Bytes Cat(std::initializer_list<Bytes> parts);
Bytes Text(const std::string& text);
Bytes Box(const char* type, const Bytes& payload);
Bytes FullBox(const char* type, uint8_t version, const Bytes& payload);
// The uuid box of an XMP packet.
Bytes XmpBox(const std::string& packet);

// Sample entries.
Bytes VisualEntry(const char* format, uint16_t width, uint16_t height, const Bytes& children, uint16_t frames = 1);
Bytes AvcC(uint8_t version = 1, uint8_t profile = 66, uint8_t level = 30);
Bytes AudioEntry(const char* format, uint16_t channels, uint32_t rate, const Bytes& children);
Bytes Esds(const Bytes& audioSpecificConfig);
Bytes TextEntry();

struct TrackSpec {
    Bytes entry;                  // the sample entries, one after another
    uint32_t entryCount = 1;
    std::vector<uint32_t> sizes;  // sample sizes; the samples' bytes are zeros
    uint32_t delta = 1000;        // every sample's duration
    uint32_t timescale = 1000;
    Bytes tables;                 // more sample-table boxes (stss, ctts)
    std::vector<int32_t> matrix;  // the track header's, when given
    bool withoutSizes = false;    // leave out the stsz box
    Bytes stsc;                   // a sample-to-chunk box of its own, when given
    Bytes stts;                   // a time-to-sample box of its own, when given
};

Bytes Stss(std::initializer_list<uint32_t> numbers);

// An H.264 track of 64x48 whose samples have these sizes.
TrackSpec Avc(std::vector<uint32_t> sizes = {10, 11, 12});
// `t` with one chunk of `count` samples of one byte each, in a few bytes of tables.
TrackSpec OfUniformSamples(TrackSpec t, uint32_t count);

// ftyp, mdat (the samples of every track, track after track), moov (mvhd, the tracks, then
// `movieExtra` inside the movie box, `beforeTracks` before the first track).
Bytes Movie(const std::vector<TrackSpec>& tracks, const Bytes& movieExtra = {}, const Bytes& beforeTracks = {},
            uint32_t movieTimescale = 1000);

}  // namespace mp4test
