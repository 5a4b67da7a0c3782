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
    kSampleWebVTTDocument = 19,
    kSampleDuration = 20,
    kSampleAudioFormatChange = 23,
    kSampleVideoFormatChange = 24,
    kSampleMetadataObject = 25,
};

constexpr int32_t kSampleFlagEncrypted = 4;

// One encrypted range of a payload; producers decide how they fill it.
struct SampleRange {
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
    uint8_t* data = nullptr;
    int32_t size = 0;
    int32_t flags = 0;
    int32_t audioCodec = 0;
    int32_t videoCodec = 0;
    int64_t extra = 0;
    MediaRefCounted* keyObject = nullptr;
    uint8_t* ivBytes = nullptr;
    int32_t ivLength = 0;
    Array<SampleRange> ranges;
    int32_t refCount = 1;
    MediaBuffer* buffer = nullptr;
};

// A new sample whose payload is a copy of size bytes in a buffer from the pool
// (none for size 0). Null when size is negative.
MediaSample* CreateMediaSample(MediaBufferPool* pool, int32_t kind, int32_t sampleType, int64_t time,
                               const uint8_t* payload, int32_t size);
