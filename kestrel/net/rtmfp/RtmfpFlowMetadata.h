#pragma once
// What a flow is for, as the far side reads it from the flow's metadata: a media stream (with
// its stream id), one of the connection's own flows, or a group flow (with its signature index).
#include <cstdint>

#include "kestrel/net/rtmfp/RtmfpRefObject.h"

class RtmfpFlowMetadata : public RtmfpRefObject {
public:
    static constexpr int32_t kKindNone = 0;
    static constexpr int32_t kKindStream = 1;          // "TC"
    static constexpr int32_t kKindServerChannel = 2;   // "GC"
    static constexpr int32_t kKindControl = 3;         // "FC"
    static constexpr int32_t kKindData = 4;            // "FD"
    static constexpr int32_t kKindGroup = -1;          // "GR"

    // New objects, one reference held by the caller.
    static RtmfpFlowMetadata* MakeStreamMetadata(uint64_t value, int32_t streamFlag);
    static RtmfpFlowMetadata* MakeEmptyMetadata();
    static RtmfpFlowMetadata* MakeGroupMetadata(uint64_t index);

    // Stream kinds come only from MakeStreamMetadata, and a kind once set stays.
    bool SetKind(int32_t kind);
    int32_t Kind() const { return kind_; }
    int32_t StreamFlag() const { return streamFlag_; }
    bool Value(uint64_t* out) const;

private:
    friend class RtmfpMetadataCodec;
    static constexpr uint8_t kValuePresent = 1;
    // Also a stream flow whose id the far side leaves out, which only decoding makes.
    static RtmfpFlowMetadata* Make(int32_t kind, uint64_t value, int32_t streamFlag, bool present);

    int32_t kind_ = kKindNone;
    uint64_t value_ = 0;
    int32_t streamFlag_ = 0;
    uint8_t flags_ = 0;
};
