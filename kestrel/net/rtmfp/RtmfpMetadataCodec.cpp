/*
 * Maps flow metadata objects to short byte strings and back: two letters name the kind, and the
 * stream and group kinds can add a variable-length number. Encoding and decoding must stay mirror
 * images of each other. Ownership passes to the caller both ways, as a malloc block or as an
 * object reference. The connectionFlows_ switch limits decoding only; encoding does not look at
 * it.
 */
#include "kestrel/net/rtmfp/RtmfpMetadataCodec.h"

#include <cstdlib>
#include <cstring>

#include "kestrel/net/rtmfp/RtmfpBuffer.h"
#include "kestrel/net/rtmfp/RtmfpFlowMetadata.h"

bool RtmfpMetadataCodec::EncodeMetadata(const void* object, uint8_t** bytes, uint32_t* length)
{
    if (!object || !bytes || !length) return false;
    auto* m = static_cast<const RtmfpFlowMetadata*>(object);
    uint8_t out[3 + kRtmfpMaxVluLength];
    uint32_t n = 0;
    uint64_t value = 0;
    bool present = m->Value(&value);
    switch (m->Kind()) {
    case RtmfpFlowMetadata::kKindStream:
        out[0] = 'T', out[1] = 'C';
        // Bit 4 says that a number follows and bit 1 carries the stream flag: number 5 with flag 1
        // gives T, C, 5 and then the encoded number, while neither gives T, C, 0.
        out[2] = static_cast<uint8_t>((present ? 4 : 0) | (m->StreamFlag() == 1 ? 1 : 0));
        n = 3;
        if (present) n += static_cast<uint32_t>(RtmfpWriteVlu(value, out + 3));
        break;
    case RtmfpFlowMetadata::kKindServerChannel:
        out[0] = 'G', out[1] = 'C', n = 2;
        break;
    case RtmfpFlowMetadata::kKindControl:
        out[0] = 'F', out[1] = 'C', n = 2;
        break;
    case RtmfpFlowMetadata::kKindData:
        out[0] = 'F', out[1] = 'D', n = 2;
        break;
    case RtmfpFlowMetadata::kKindGroup:
        out[0] = 'G', out[1] = 'R';
        // The group form has no presence bit, so the number is written whatever Value returned.
        n = 2 + static_cast<uint32_t>(RtmfpWriteVlu(value, out + 2));
        break;
    default:
        return false;
    }
    auto* block = static_cast<uint8_t*>(std::malloc(n));
    if (!block) return false;
    std::memcpy(block, out, n);
    *bytes = block;
    *length = n;
    return true;
}

namespace {
RtmfpFlowMetadata* OfKind(int32_t kind)
{
    RtmfpFlowMetadata* m = RtmfpFlowMetadata::MakeEmptyMetadata();
    m->SetKind(kind);
    return m;
}
} // namespace

bool RtmfpMetadataCodec::DecodeMetadata(const uint8_t* bytes, uint32_t length, void** object)
{
    // Two bytes are the least a form has, which makes bytes[1] readable in the cases below; those
    // that need a third byte check for it.
    if (!bytes || length < 2 || !object) return false;
    const uint8_t* end = bytes + length;
    uint64_t value = 0;
    switch (bytes[0]) {
    case 'T': {
        if (length < 3 || bytes[1] != 'C') return false;
        uint8_t flags = bytes[2];
        bool present = (flags & 4) != 0;
        if (present && !RtmfpReadVlu(bytes + 3, &value, end)) return false;
        *object = RtmfpFlowMetadata::Make(RtmfpFlowMetadata::kKindStream, value, flags & 1, present);
        return true;
    }
    case 'G':
        // Without connection flows, GC fails here and then fails the R test below, so it is
        // refused like an unknown form.
        if (bytes[1] == 'C' && connectionFlows_) {
            *object = OfKind(RtmfpFlowMetadata::kKindServerChannel);
            return true;
        }
        if (length < 3 || bytes[1] != 'R' || !RtmfpReadVlu(bytes + 2, &value, end)) return false;
        // The virtual call lets a derived codec that overrides only MakeGroupMetadata supply its
        // own object here.
        return MakeGroupMetadata(value, object);
    case 'F':
        if (!connectionFlows_ || (bytes[1] != 'D' && bytes[1] != 'C')) return false;
        *object = OfKind(bytes[1] == 'D' ? RtmfpFlowMetadata::kKindData : RtmfpFlowMetadata::kKindControl);
        return true;
    default:
        return false;
    }
}

void RtmfpMetadataCodec::ReleaseMetadata(void* object)
{
    if (object) static_cast<RtmfpFlowMetadata*>(object)->Release();
}

bool RtmfpMetadataCodec::GroupIndex(const void* object, uint64_t* index)
{
    auto* m = static_cast<const RtmfpFlowMetadata*>(object);
    if (!m || m->Kind() != RtmfpFlowMetadata::kKindGroup) return false;
    uint64_t value = 0;
    m->Value(&value);
    // A null index turns the call into a plain test of the kind.
    if (index) *index = value;
    return true;
}

bool RtmfpMetadataCodec::MakeGroupMetadata(uint64_t index, void** object)
{
    if (!object) return false;
    *object = RtmfpFlowMetadata::MakeGroupMetadata(index);
    return true;
}
