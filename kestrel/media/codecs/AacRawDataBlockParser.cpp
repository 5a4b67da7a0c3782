/*
 * Walks a raw data block by its 3-bit element ids up to the end id. Audio elements take records
 * through TakeRecord in order of appearance and are parsed by ParseSingleChannel or
 * ParseChannelPair; data, configuration and fill elements are consumed here, and a fill payload
 * may be kept on the preceding channel. One cursor serves twice: Parse advances it while filling
 * records and rewinds it on success, then NextChannel walks it up to channelCount.
 */
#include "kestrel/media/codecs/AacRawDataBlockParser.h"

#include "kestrel/media/codecs/AacBitReader.h"
#include "kestrel/media/codecs/AacChannelStreamSyntax.h"
#include "kestrel/media/codecs/AacDecoderState.h"
#include "kestrel/media/codecs/AacMemory.h"
#include "kestrel/media/codecs/AacSpectralTools.h"

namespace codecs {

namespace {

enum ElementId { kSce = 0, kCpe = 1, kCce = 2, kLfeId = 3, kDse = 4, kPce = 5, kFil = 6, kEnd = 7 };

// Records are reused, so the payload of the previous block has to be marked absent; the bytes
// themselves stay.
void ClearPayload(AacChannelStream* s)
{
    SbrPayload* p = s->channel->sbrPayload;
    p->previousElementId = -1;
    p->extensionType = -1;
    p->count = 0;
}

int32_t ParseDataStream(AacBitReader& r)
{
    r.ReadBits(4);
    const bool align = r.ReadBit() != 0;
    int32_t count = static_cast<int32_t>(r.ReadBits(8));
    // 255 is an escape: a second byte of 10 makes the count 265, and 510 is the most.
    if (count == 255) count += static_cast<int32_t>(r.ReadBits(8));
    if (align) r.ByteAlign();
    for (int i = 0; i < count && !r.HasOverrun(); ++i) r.ReadBits(8);
    return 0;
}

// Keeps a payload only when it directly follows a single channel or a pair, so a second fill in a
// row is skipped. A pair's payload goes to its left channel.
int32_t ParseFill(AacBitReader& r, AacChannelStream* last, int previousId)
{
    int32_t count = static_cast<int32_t>(r.ReadBits(4));
    // The escape adds to 14, not 15: a second field of 20 gives 34 bytes.
    if (count == 15) count = 14 + static_cast<int32_t>(r.ReadBits(8));
    if (count == 0) return 0;
    const int32_t type = static_cast<int32_t>(r.ReadBits(4));
    if ((previousId != kSce && previousId != kCpe) || count > 127 || (type != 13 && type != 14) || !last) {
        // count includes the type nibble already read: 3 bytes leave 20 bits.
        r.SkipBits(count * 8 - 4);
        return 0;
    }
    SbrPayload* p = last->channel->sbrPayload;
    p->previousElementId = previousId;
    p->firstNibble = static_cast<uint8_t>(r.ReadBits(4));
    for (int i = 0; i < count - 1; ++i) p->bytes[i] = static_cast<uint8_t>(r.ReadBits(8));
    p->extensionType = type;
    p->count = count;
    return 0;
}

}  // namespace

int32_t ParseProgramConfig(AacBitReader& r, int32_t* elementCount)
{
    r.ReadBits(4);  // element_instance_tag
    r.ReadBits(2);  // object_type
    r.ReadBits(4);  // sampling_frequency_index
    const int front = static_cast<int>(r.ReadBits(4));
    const int side = static_cast<int>(r.ReadBits(4));
    const int back = static_cast<int>(r.ReadBits(4));
    const int lfe = static_cast<int>(r.ReadBits(2));
    const int assoc = static_cast<int>(r.ReadBits(3));
    const int cc = static_cast<int>(r.ReadBits(4));
    if (r.ReadBit()) r.ReadBits(4);
    if (r.ReadBit()) r.ReadBits(4);
    if (r.ReadBit()) {
        r.ReadBits(2);
        r.ReadBit();
    }
    for (int i = 0; i < front + side + back; ++i) {
        r.ReadBit();
        r.ReadBits(4);
    }
    for (int i = 0; i < lfe + assoc; ++i) r.ReadBits(4);
    for (int i = 0; i < cc; ++i) {
        r.ReadBit();
        r.ReadBits(4);
    }
    r.ByteAlign();
    const int comment = static_cast<int>(r.ReadBits(8));
    for (int i = 0; i < comment && !r.HasOverrun(); ++i) r.ReadBits(8);
    // Counts elements, not channels, and leaves out the assoc and cc entries.
    if (elementCount) *elementCount = front + side + back + lfe;
    return 0;
}

RawDataBlockParser::RawDataBlockParser(AacDecoderState* owner) : state(owner) {}

RawDataBlockParser::~RawDataBlockParser()
{
    for (int i = 0; i < recordsAllocated; ++i) {
        if (!records[i]) continue;
        // AacNew constructed the channel, so its destructor has to run; the record is plain zeroed
        // memory and is only released.
        AacDelete(records[i]->channel);
        AacRelease(records[i]);
    }
}

int32_t RawDataBlockParser::TakeRecord(AacChannelStream** out)
{
    if (cursor < recordsAllocated) {
        *out = records[cursor++];
        return 0;
    }
    if (cursor >= kAacMaxChannelRecords) return 1;
    auto* s = static_cast<AacChannelStream*>(AacAllocate(sizeof(AacChannelStream)));
    AacChannel* c = AacNew<AacChannel>();
    // Either pointer may be null here, which both release calls accept. recordsAllocated is
    // untouched, so a later block tries again.
    if (!s || !c || !c->Init(state)) {
        AacDelete(c);
        AacRelease(s);
        return -3;
    }
    s->channel = c;
    records[recordsAllocated++] = s;
    ++cursor;
    *out = s;
    return 0;
}

int32_t RawDataBlockParser::Parse(AacBitReader& r)
{
    ResetCursor();
    channelCount = 0;
    sbrPresent = 0;
    int previousId = kEnd;
    AacChannelStream* last = nullptr;
    const bool crc = state && state->crcPresent;
    // Mode 5 tries a block out: success settles it at 2, a parse error at 0 with 1 returned in
    // place of the error. Running out of data leaves it at 5.
    const bool detect = state && state->rawParameters.transportMode == 5;
    int id = static_cast<int>(r.ReadBits(3));
    if (id == kEnd) return -5;
    int32_t result = 0;
    while (id != kEnd) {
        if (r.HasOverrun()) return 1;
        int channels = 0;
        switch (id) {
        case kSce:
        case kLfeId: {
            if (crc) r.StartCrc(192);
            AacChannelStream* s = nullptr;
            if (TakeRecord(&s) != 0) return 1;
            ClearPayload(s);
            last = s;
            result = ParseSingleChannel(r, s, id == kLfeId);
            channels = 1;
            break;
        }
        case kCpe: {
            if (crc) r.StartCrc(192);
            AacChannelStream* left = nullptr;
            AacChannelStream* right = nullptr;
            if (TakeRecord(&left) != 0 || TakeRecord(&right) != 0) return 1;
            ClearPayload(left);
            ClearPayload(right);
            last = left;
            result = ParseChannelPair(r, left, right, crc);
            channels = 2;
            break;
        }
        case kCce:
            // No syntax for this element is read here, so the next id cannot be found and the
            // block ends with -4.
            result = -4;
            break;
        case kDse:
            if (crc) r.StartCrc(0);
            result = ParseDataStream(r);
            break;
        case kPce:
            if (crc) r.StartCrc(0);
            result = ParseProgramConfig(r, nullptr);
            break;
        case kFil:
            result = ParseFill(r, last, previousId);
            if ((previousId == kSce || previousId == kCpe) && last && last->channel->sbrPayload->count > 0)
                sbrPresent = 1;
            break;
        default:
            break;
        }
        // These two cases start no CRC region, so there is none to finish.
        if (crc && id != kCce && id != kFil) r.FinishCrc();
        // Tested before result, so a truncated element reports 1 instead of whatever error its
        // missing bits caused.
        if (r.HasOverrun()) return 1;
        if (result < 0) {
            if (detect) {
                state->rawParameters.transportMode = 0;
                return 1;
            }
            return result;
        }
        channelCount += channels;
        previousId = id;
        id = static_cast<int>(r.ReadBits(3));
    }
    if (channelCount == 0) return -5;
    if (detect) state->rawParameters.transportMode = 2;
    ResetCursor();
    return 0;
}

AacChannel* RawDataBlockParser::CurrentChannel()
{
    return cursor < recordsAllocated ? records[cursor]->channel : nullptr;
}

int32_t RawDataBlockParser::NextChannel(AacChannel** out)
{
    // Bounded by channelCount, not recordsAllocated, because records from a wider earlier block
    // stay allocated.
    if (cursor >= channelCount) return 1;
    AacChannel* c = CurrentChannel();
    if (!c) return -3;
    *out = c;
    ++cursor;
    return 0;
}

}  // namespace codecs
