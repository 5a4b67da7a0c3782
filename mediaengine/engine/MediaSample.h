#pragma once
#include <cstdint>

#include "mediaengine/kernel/Array.h"

class MediaBuffer;
class MediaBufferPool;
class MediaRefCounted;

enum MediaKind : int32_t { kMediaAudio = 1, kMediaVideo = 2, kMediaData = 3 };

enum SampleType : int32_t {
    kSampleScriptData = 0,
    kSampleTimedMetadata = 1,
    kSampleAudioFrame = 2,
    kSampleKeyFrame = 4,
    kSampleFrame = 5,
    kSampleCaptionData = 7,
    kSampleAVCConfig = 9,
    kSampleHEVCConfig = 10,
    kSampleAACConfig = 11,
    kSampleEndOfSequence = 12,
    kSampleStreamTiming = 16,
    kSampleProfileSwitch = 17,
    kSampleMediaInfo = 18,  // a StreamMediaInfo record of what the stream carries now
    kSampleWebVTTDocument = 19,
    kSampleDuration = 20,
    kSampleTimingMarker = 21,  // the clock jumps by the offset before the presenter's position
    kSampleAudioFormatChange = 23,
    kSampleVideoFormatChange = 24,
    kSampleMetadataObject = 25,
};

// The codec of a sample or a stream.
enum CodecId : int32_t {
    kCodecUnknown = 0,  // not determined yet
    kCodecNone = 1,     // the stream has no track of this kind
    kCodecMP3 = 5,
    kCodecH264 = 7,
    kCodecHEVC = 8,
    kCodecAAC = 11,
    kCodecAC3 = 13,
    kCodecEAC3 = 14,
    kCodecDTSC = 15,
    kCodecDTSE = 16,
    kCodecDTSH = 17,
    kCodecDTSL = 18,
};

// Set by the streamer on what an audio-only profile delivers, so that the
// presenter does not wait for pictures.
constexpr int32_t kSampleFlagAudioOnly = 1;
constexpr int32_t kSampleFlagEncrypted = 4;

// One encrypted range of a payload: its byte offset and length first. The
// common-encryption subsample map also fills the clear and protected counts of
// the subsample; the transport stream parser leaves them 0.
struct SampleRange {
    uint32_t offset;
    uint32_t length;
    uint32_t clearBytes;
    uint32_t protectedBytes;
};

// One timed unit of a stream, pointing into a MediaBuffer.
class MediaSample {
public:
    MediaSample();
    virtual int32_t AddRef();
    virtual int32_t Release();
    virtual ~MediaSample();
    void Destroy() { delete this; }

    int32_t kind = 0;
    int32_t sampleType = 0;
    int64_t time = 0;
    int64_t duration = 0;
    // The decoding time where the container carries one apart from the
    // presentation time (transport stream DTS, MP4 decode time, FLV tag time);
    // the decoders go by time alone.
    int64_t decodeTime = 0;
    uint8_t* data = nullptr;
    int32_t size = 0;
    int32_t flags = 0;
    int32_t audioCodec = 0;
    int32_t videoCodec = 0;
    int64_t extra = 0;
    int64_t extra2 = 0;  // a WebVTT document's discontinuity number, set by the streamer
    MediaRefCounted* keyObject = nullptr;
    uint8_t* ivBytes = nullptr;
    int32_t ivLength = 0;
    uint8_t keyId[16] = {};
    int32_t keyIdLength = 0;
    Array<SampleRange> ranges;
    int32_t refCount = 1;
    MediaBuffer* buffer = nullptr;
};

// An independent copy of source: its kind, type, codecs, duration and ranges,
// its payload in a buffer of its own (from the pool); time, decode time,
// flags and every key field start cleared, so the copy carries no key.
MediaSample* CloneMediaSample(MediaBufferPool* pool, const MediaSample& source);

// A new sample whose payload is a copy of size bytes in a buffer from the pool
// (none for size 0). Null when size is negative.
MediaSample* CreateMediaSample(MediaBufferPool* pool, int32_t kind, int32_t sampleType, int64_t time,
                               const uint8_t* payload, int32_t size);
