#pragma once
// Turns a flow's user object into the metadata bytes of an outgoing flow, and the metadata of an
// incoming flow back into an object. This codec's objects are RtmfpFlowMetadata; a host whose
// flows carry other objects derives its own codec and overrides the operations.
#include <cstdint>

#include "kestrel/net/rtmfp/RtmfpRefObject.h"

class RtmfpMetadataCodec : public RtmfpRefObject {
public:
    // Without connection flows, the connection's own kinds ("GC", "FC", "FD") do not decode.
    explicit RtmfpMetadataCodec(bool connectionFlows = false) : connectionFlows_(connectionFlows ? 1 : 0) {}
    ~RtmfpMetadataCodec() override {}

    // On success *bytes is a new std::malloc block of exactly *length bytes that the caller
    // frees with std::free (null for no bytes).
    virtual bool EncodeMetadata(const void* object, uint8_t** bytes, uint32_t* length);
    // On success *object holds one reference for the caller, dropped with ReleaseMetadata.
    // Bytes after a complete form are ignored.
    virtual bool DecodeMetadata(const uint8_t* bytes, uint32_t length, void** object);
    virtual void ReleaseMetadata(void* object);
    // True only for a group flow's metadata, giving its signature index.
    virtual bool GroupIndex(const void* object, uint64_t* index);
    virtual bool MakeGroupMetadata(uint64_t index, void** object);
    // For holders that keep only the codec and an object to drop.
    virtual void DropMetadata(void* object) { ReleaseMetadata(object); }

    bool ConnectionFlows() const { return connectionFlows_ != 0; }

private:
    uint8_t connectionFlows_;
};
