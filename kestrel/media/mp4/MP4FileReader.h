#pragma once
// The player's reader of MP4 and F4V files for progressive playback. The box tree up to the end
// of the movie box is read by the media engine's box reader (mediaengine/mp4), which fills the
// track tables; this reader adds what the player's stream engine needs on top of them: which
// tracks it plays, the samples of those tracks one after another in decode-time order (with the
// codec configuration records and the end of an AVC sequence among them, as an FLV file carries
// them), and how many there will be. Media data is never read: samples are fetched later by file
// offset. Movie fragments are not played.
//
// Every Parse starts from scratch on the bytes available so far; call it again as more arrive,
// until it returns true (the movie box is read) or Failed() (the file cannot be played). Calls on
// one reader must not overlap; the caller holds the store's lock around each.
#include <cstdint>
#include <memory>
#include <vector>

#include "mediaengine/mp4/MP4BoxParser.h"

class MediaDataStore;

// What a sample record carries, by the format of its sample description.
enum MP4SampleKind : uint32_t {
    kMP4KindSkipped = 0,  // never yielded: the reader drops such samples
    kMP4KindAmf0 = 1,
    kMP4KindAmf3 = 2,
    kMP4KindVP6 = 3,
    kMP4KindVP6Alpha = 4,
    kMP4KindAvc = 5,        // length-prefixed NAL units
    kMP4KindAvcConfig = 6,  // the 'avcC' payload
    kMP4KindAvcEnd = 7,     // no bytes
    kMP4KindMP3 = 8,
    kMP4KindAacConfig = 9,  // the AudioSpecificConfig
    kMP4KindAac = 10,       // one raw AAC frame
    kMP4KindText = 11,      // a 3GPP timed-text sample (BuildOnTextData)
    kMP4KindImage = 12,     // a GIF, PNG or JPEG picture (BuildOnImageData)
};

enum MP4FrameType : uint8_t { kMP4FrameUnmarked = 0, kMP4FrameKey = 1, kMP4FrameOther = 2 };

struct MP4SampleRecord {
    uint64_t offset = 0;            // file offset of the bytes
    uint32_t size = 0;              // capped at the file length (or 16 MiB when it is unknown)
    int32_t time = 0;               // decode time, milliseconds
    int32_t compositionOffset = 0;  // presentation minus decode time, milliseconds
    MP4SampleKind kind = kMP4KindSkipped;
    uint8_t track = 0;
    uint8_t frameType = kMP4FrameUnmarked;
};

class MP4FileReader {
public:
    // The most samples a file may deliver in all; a file with more is reported as failed.
    static constexpr uint64_t kMaxSamples = 0xFFFFFF;

    MP4FileReader();
    virtual ~MP4FileReader();
    MP4FileReader(const MP4FileReader&) = delete;
    MP4FileReader& operator=(const MP4FileReader&) = delete;

    // Forgets everything read, including a failure.
    void Reset();
    // Reads the file from offset 0 up to the end of the movie box. fileLength: the whole file's
    // length when known, else negative. abort: the caller's closing flag, checked at every box and
    // table entry. True when the movie box has been read; false with Failed() clear means not yet.
    virtual bool Parse(MediaDataStore* store, const volatile uint8_t* abort, int64_t fileLength);
    // The next sample of the played tracks in decode-time order; false when none is left. The
    // caller takes all records once, right after Parse returned true.
    bool NextSample(MP4SampleRecord* out);

    bool Failed() const { return failed_; }
    bool MoovComplete() const { return moovComplete_; }
    // How many records NextSample will yield.
    uint64_t SampleCount() const { return sampleCount_; }
    // The offset just after the movie box's header; 0 while none was met.
    int64_t MoovPosition() const;
    int64_t FileLength() const { return fileLength_; }

    // What was read. Tracks are in file order; the reader holds at most 64.
    const MP4BoxParser& Tables() const { return *tables_; }
    uint32_t TrackCount() const { return static_cast<uint32_t>(tables_->tracks.size()); }
    const MP4Track& Track(uint32_t index) const { return tables_->tracks[index]; }
    // A track is complete when its six required tables were read, and selected when the player
    // plays it; only complete, selected tracks deliver samples.
    bool IsComplete(uint32_t track) const;
    bool IsSelected(uint32_t track) const { return track < selected_.size() && selected_[track]; }
    int32_t VideoTrack() const { return tables_->videoTrack; }
    int32_t AudioTrack() const { return tables_->audioTrack; }
    // 0 none chosen, 8 MP3, 10 AAC.
    int32_t AudioKind() const { return audioKind_; }
    bool HasAVC() const { return hasAVC_; }
    bool HasData() const { return hasData_; }
    bool HasText() const { return hasText_; }
    bool HasImages() const { return hasImages_; }
    // From the track's codec configuration: AVCProfileIndication and AVCLevelIndication of its
    // 'avcC', the audio object type of its AudioSpecificConfig (0 when there is none).
    int32_t AvcProfile(uint32_t track) const;
    int32_t AvcLevel(uint32_t track) const;
    int32_t AacObjectType(uint32_t track) const;

private:
    // Where each played track stands in its tables (NextSample).
    struct Cursor {
        int64_t decodeTime = 0;  // track units
        uint64_t byteOffset = 0;
        uint32_t chunkIndex = 0, sampleInChunk = 0, sampleNumber = 0;
        uint32_t chunkMapIndex = 0;
        uint32_t compositionIndex = 0, compositionUsed = 0;
        uint32_t syncIndex = 0;
        uint32_t timeToSampleIndex = 0, timeToSampleUsed = 0;
        uint32_t samplesPerChunk = 0;
        int64_t lastDescription = -1;
        MP4SampleKind currentKind = kMP4KindSkipped;
        bool keyFrameTrack = false;
    };

    void ClearResults();
    void SelectTracks();
    void CountSamples();
    bool Delivers(uint32_t track) const;
    bool Exhausted(uint32_t track) const;
    int32_t Milliseconds(int64_t time, uint32_t timescale) const;
    uint32_t CapSize(uint64_t size) const;
    // Steps of NextSample.
    bool EnterChunk(uint32_t track, MP4SampleRecord* out, bool* yielded);
    bool EndOfSequence(MP4SampleRecord* out);

    std::unique_ptr<MP4BoxParser> tables_;
    std::vector<Cursor> cursors_;
    std::vector<bool> selected_;
    int64_t fileLength_ = -1;
    uint64_t sampleCount_ = 0;
    int32_t audioKind_ = 0;
    bool failed_ = false;
    bool moovComplete_ = false;
    bool hasAVC_ = false, hasData_ = false, hasText_ = false, hasImages_ = false;
};
