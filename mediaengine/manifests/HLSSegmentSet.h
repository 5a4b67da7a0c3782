/*
 * Presents HLS segment records to the streamer through the SegmentSet interface, forwarding most
 * questions to the HLSSegment behind a stream number. The main set has two slots and checks the
 * number before it reads an array; the subtitle set wraps one segment and ignores the number.
 * Neither set deletes its segments, so those must outlive the set.
 */
#pragma once
// The HLS sets: the main step of a period (media and alternate audio) and one
// subtitle segment.
#include "mediaengine/manifests/HLSRecords.h"
#include "mediaengine/manifests/SegmentSet.h"

class HLSSegmentSet : public SegmentSet {
public:
    UTF8String GetURL(int32_t stream) const override;
    UTF8String GetInitURL(int32_t stream, int64_t* offset, int64_t* length) const override;
    int32_t GetStreamCount() const override { return streamCount; }
    DecryptionInfo* GetDecryptionInfo(int32_t stream, bool forInitSection) override;
    void GetByteRange(int32_t stream, int64_t* offset, int64_t* length) const override;
    bool IsDiscontinuity(int32_t stream) const override;
    int32_t GetParserType(int32_t) const override;
    bool IsSkipped(int32_t stream) const override { return Valid(stream) && skipped[stream]; }
    int64_t GetProgramDateTime(int32_t stream) const override;
    bool EndsResource(int32_t stream) const override;
    KernelArray<Metadata*>* GetTags(int32_t stream) const override;
    int32_t GetStreamKind(int32_t stream) const override { return Valid(stream) ? streamKind[stream] : 0; }
    bool IsTrickPlay() const override { return fromIFramePlaylist; }

    // Borrowed pointers; null means that this step has nothing for the stream.
    HLSSegment* segments[2] = {};
    uint8_t skipped[2] = {};
    int32_t streamKind[2] = {};
    int32_t streamCount = 1;
    uint8_t fromIFramePlaylist = 0;

private:
    // Tests against the two slots and not against streamCount, so stream 1 may be asked for in a
    // one-stream set and finds null there unless its slot was filled.
    static bool Valid(int32_t stream) { return stream == 0 || stream == 1; }
    HLSSegment* At(int32_t stream) const { return Valid(stream) ? segments[stream] : nullptr; }
};

// The segment is used without a null check, so the constructor must be given a real one. The
// delivered mark is written to the segment and therefore outlasts this set.
class HLSTextSegmentSet : public SegmentSet {
public:
    explicit HLSTextSegmentSet(HLSSegment* s) : segment(s) {}
    UTF8String GetURL(int32_t) const override { return segment->GetURL(); }
    UTF8String GetInitURL(int32_t, int64_t* offset, int64_t* length) const override {
        return segment->GetInitSection(offset, length);
    }
    int32_t GetStreamCount() const override { return 1; }
    DecryptionInfo* GetDecryptionInfo(int32_t, bool) override { return segment->key; }
    void GetByteRange(int32_t, int64_t* offset, int64_t* length) const override {
        segment->GetByteRange(offset, length);
    }
    bool IsDiscontinuity(int32_t) const override { return segment->discontinuity; }
    int32_t GetParserType(int32_t) const override;
    int64_t GetProgramDateTime(int32_t) const override { return segment->programDateTime; }
    bool EndsResource(int32_t) const override { return segment->EndsItsResource(); }
    // A delivered subtitle segment is not offered again.
    void SetDelivered(bool on) override { segment->delivered = on ? 1 : 0; }

    HLSSegment* segment;
};
