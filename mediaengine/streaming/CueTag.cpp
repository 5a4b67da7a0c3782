/*
 * Carries a reference-counted playlist tag inside a sample's buffer: MakeEvent stores the pointer
 * of a new CueTag in the data word, and Of casts it back to reach the tag, which is held until the
 * wrapper's last Release.
 */
#include "mediaengine/streaming/CueTag.h"

#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/manifests/Metadata.h"

CueTag::CueTag(Metadata* t) : tag(t) {
    if (tag) tag->AddRef();
}

CueTag::~CueTag() {
    if (tag) tag->Release();
}

int32_t CueTag::Release() {
    const int32_t left = --refs;
    if (left == 0) delete this;
    return left;
}

Metadata* CueTag::Of(const MediaSample* event) {
    if (!event || event->sampleType != kSampleMetadataObject || !event->buffer || !event->buffer->data) return nullptr;
    auto* object = reinterpret_cast<MediaRefCounted*>(event->buffer->data);
    auto* cue = dynamic_cast<CueTag*>(object);
    return cue ? cue->Tag() : nullptr;
}

MediaSample* CueTag::MakeEvent(Metadata* tag, int64_t time) {
    auto* s = new MediaSample;
    s->kind = kMediaData;
    s->sampleType = kSampleMetadataObject;
    s->time = time;
    s->buffer = new MediaBuffer;
    // Cast to the base first, because Of reads the word back as a MediaRefCounted pointer.
    s->buffer->data = reinterpret_cast<uint8_t*>(static_cast<MediaRefCounted*>(new CueTag(tag)));
    return s;
}
