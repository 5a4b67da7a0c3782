/*
 * Builds flow descriptions through a few factories that differ in kind and in whether a value is
 * present.
 */
#include "kestrel/net/rtmfp/RtmfpFlowMetadata.h"

RtmfpFlowMetadata* RtmfpFlowMetadata::Make(int32_t kind, uint64_t value, int32_t streamFlag, bool present)
{
    auto* m = new RtmfpFlowMetadata;
    m->kind_ = kind;
    m->value_ = value;
    // The wire has one bit for it.
    m->streamFlag_ = streamFlag ? 1 : 0;
    m->flags_ = present ? kValuePresent : 0;
    return m;
}

RtmfpFlowMetadata* RtmfpFlowMetadata::MakeStreamMetadata(uint64_t value, int32_t streamFlag)
{
    return Make(kKindStream, value, streamFlag, true);
}

RtmfpFlowMetadata* RtmfpFlowMetadata::MakeEmptyMetadata() { return new RtmfpFlowMetadata; }

RtmfpFlowMetadata* RtmfpFlowMetadata::MakeGroupMetadata(uint64_t index) { return Make(kKindGroup, index, 0, true); }

// Works once: the kind can leave kKindNone but not change afterwards.
bool RtmfpFlowMetadata::SetKind(int32_t kind)
{
    if (kind == kKindStream || kind_ != kKindNone) return false;
    kind_ = kind;
    return true;
}

// Without a value it returns false and leaves out untouched; a null out just asks whether one is
// present.
bool RtmfpFlowMetadata::Value(uint64_t* out) const
{
    if (!(flags_ & kValuePresent)) return false;
    if (out) *out = value_;
    return true;
}
