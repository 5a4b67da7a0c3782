#include "mediaengine/engine/MediaSample.h"

#include <cstdlib>
#include <cstring>

#include "mediaengine/engine/MediaBuffer.h"
#include "mediaengine/kernel/Atomic.h"

MediaSample::MediaSample() : ranges(8) {}

int32_t MediaSample::AddRef() { return AtomicIncrement(&refCount); }

int32_t MediaSample::Release() {
    int32_t n = AtomicDecrement(&refCount);
    if (n == 0) Destroy();
    return n;
}

MediaSample::~MediaSample() {
    free(ivBytes);
    ivBytes = nullptr;
    if (sampleType == kSampleMetadataObject && buffer && buffer->data) {
        // The buffer's data word holds the metadata object, not bytes.
        reinterpret_cast<MediaRefCounted*>(buffer->data)->Release();
        buffer->data = nullptr;
    }
    if (buffer) {
        buffer->Release();
        buffer = nullptr;
    }
    if (keyObject) keyObject->Release();
}

MediaSample* CreateMediaSample(MediaBufferPool* pool, int32_t kind, int32_t sampleType, int64_t time,
                               const uint8_t* payload, int32_t size) {
    if (size < 0) return nullptr;
    auto* s = new MediaSample;
    s->kind = kind;
    s->sampleType = sampleType;
    s->time = time;
    if (size > 0) {
        s->buffer = AllocateMediaBuffer(pool, size);
        s->buffer->length = size;
        if (payload) memcpy(s->buffer->data, payload, static_cast<size_t>(size));
        s->data = s->buffer->data;
        s->size = size;
    }
    return s;
}

MediaSample* CloneMediaSample(MediaBufferPool* pool, const MediaSample& from) {
    MediaSample* s = CreateMediaSample(pool, from.kind, from.sampleType, 0, from.data, from.data ? from.size : 0);
    if (!s) return nullptr;
    s->duration = from.duration;
    s->audioCodec = from.audioCodec;
    s->videoCodec = from.videoCodec;
    for (uint32_t i = 0; i < from.ranges.count; ++i) s->ranges.Append(from.ranges.data[i]);
    return s;
}
