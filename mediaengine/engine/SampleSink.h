#pragma once
// The consumer a parser delivers its samples to (the streamer's input side).
#include <cstdint>

class IMediaSource;
class MediaSample;
struct MediaFormat;
struct TrackDescriptionSet;

class ISampleSink {
public:
    // Takes the sample: the caller keeps no reference after the call.
    virtual int32_t OnSample(MediaSample* sample, int32_t reserved) = 0;
    // The parser that now feeds the sink; null when disconnected.
    virtual void SetSource(IMediaSource* source) = 0;
    // A parse or source error, as an engine status.
    virtual void OnError(int32_t status) = 0;
    // A seek of the MP4 parser reached the presentation time of the sample it starts from.
    virtual int32_t OnSeekDone(int64_t timeNs, int32_t mode) {
        (void)timeNs;
        (void)mode;
        return 0;
    }
    virtual void OnEndOfStream(int32_t reserved) = 0;
    // The data the sink received of the current segment cannot be used as it
    // is: the owner fetches the segment again.
    virtual void RequestRedownload() {}
    // The MP4 parser indexed the fragment that starts the segment index entry at
    // position; it pauses until asked for more.
    virtual int32_t OnSegmentReached(int64_t position, uint32_t segmentIndex) {
        (void)position;
        (void)segmentIndex;
        return 0;
    }
    // The MP4 parser's stream description after its opening pass, with the result of
    // adding the video entry to its track list.
    virtual int32_t OnMediaFormat(MediaFormat& format, bool videoEntryAdded) {
        (void)format;
        (void)videoEntryAdded;
        return 0;
    }

protected:
    ~ISampleSink() = default;
};
