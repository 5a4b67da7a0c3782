/*
 * Answers the streamer's questions about one stream by looking up its segment through At and
 * reading the answer from that record. A missing segment gives an empty string, null, false or 0,
 * and the byte range outputs are then left untouched.
 */
#include "mediaengine/manifests/HLSSegmentSet.h"

#include "mediaengine/engine/EngineComponent.h"

UTF8String HLSSegmentSet::GetURL(int32_t stream) const {
    HLSSegment* s = At(stream);
    return s ? s->GetURL() : UTF8String("");
}

// Without a segment, offset and length keep whatever the caller put there.
UTF8String HLSSegmentSet::GetInitURL(int32_t stream, int64_t* offset, int64_t* length) const {
    HLSSegment* s = At(stream);
    return s ? s->GetInitSection(offset, length) : UTF8String("");
}

DecryptionInfo* HLSSegmentSet::GetDecryptionInfo(int32_t stream, bool forInitSection) {
    HLSSegment* s = At(stream);
    if (!s) return nullptr;
    DecryptionInfo* key = forInitSection ? s->initKey : s->key;
    if (!key) return nullptr;
    // The key object is shared between segments: it describes the latest asked.
    if (forInitSection) {
        // An earlier request may have left a segment's skip and pad on this same object, so they
        // are cleared and not assumed to be zero.
        key->SetLeadingIVBlock(false);
        key->SetTrim(0, 0);
    } else {
        key->SetLeadingIVBlock(s->leadingIVBlock != 0);
        key->SetTrim(s->skip, s->pad);
    }
    // No reference is added here, and the next request may change the trim values.
    return key;
}

void HLSSegmentSet::GetByteRange(int32_t stream, int64_t* offset, int64_t* length) const {
    if (HLSSegment* s = At(stream)) s->GetByteRange(offset, length);
}

bool HLSSegmentSet::IsDiscontinuity(int32_t stream) const {
    HLSSegment* s = At(stream);
    return s && s->discontinuity;
}

int32_t HLSSegmentSet::GetParserType(int32_t) const { return kDemuxDispatcher; }

int64_t HLSSegmentSet::GetProgramDateTime(int32_t stream) const {
    HLSSegment* s = At(stream);
    return s ? s->programDateTime : 0;
}

bool HLSSegmentSet::EndsResource(int32_t stream) const {
    HLSSegment* s = At(stream);
    return s && s->EndsItsResource();
}

// Points into the segment itself, so a tag removed through it is gone from the segment.
KernelArray<Metadata*>* HLSSegmentSet::GetTags(int32_t stream) const {
    HLSSegment* s = At(stream);
    return s ? &s->tags : nullptr;
}

int32_t HLSTextSegmentSet::GetParserType(int32_t) const { return kWebVTTParser; }
