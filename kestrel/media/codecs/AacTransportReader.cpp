/*
 * Turns codec configuration bytes into decoder settings and finds the next access unit in the
 * input. The configuration side parses an AudioSpecificConfig, or an ADTS header standing in for
 * one, and stamps the result with marker 0xFF00 so that validation need not parse it again. The
 * framing side runs in the order Attach, FindFrame, Advance: Attach lays the bit reader over the
 * input from its current position, FindFrame leaves the reader on the raw data block and records
 * header and CRC state in the shared decoder state, and Advance moves the input position by what
 * the reader consumed.
 */
#include "kestrel/media/codecs/AacTransportReader.h"

#include "kestrel/media/codecs/AacDecoder.h"
#include "kestrel/media/codecs/AacDecoderState.h"
#include "kestrel/media/codecs/AacRawDataBlockParser.h"
#include "kestrel/media/codecs/AacTables.h"

namespace codecs {

namespace {

// Whether 32 bits start an ADTS header this decoder accepts.
bool IsAdtsHeader(uint32_t w)
{
    const uint32_t sync = w >> 20;
    const uint32_t id = (w >> 19) & 1;
    const uint32_t layer = (w >> 17) & 3;
    const uint32_t profile = (w >> 14) & 3;
    const uint32_t sfIndex = (w >> 10) & 15;
    // Twelve sync bits alone turn up by chance in audio data, so the other fields must be
    // plausible too. 0xFFF15080 passes: layer 0, id 0, profile 1, rate index 4. Profile 3 is
    // refused only when id is 1.
    return sync == 0xFFF && layer == 0 && sfIndex <= 11 && !(id == 1 && profile == 3);
}

int32_t ReadFrequency(AacBitReader& r)
{
    // Index 15 is an escape: the rate follows as a plain 24-bit number instead of a table index.
    const uint32_t index = r.ReadBits(4);
    if (index == 15) return static_cast<int32_t>(r.ReadBits(24));
    return kAacSampleRates[index];
}

}  // namespace

// Needs audioObjectType and channelConfiguration already set, since both decide which fields are
// present. Returns 0, or -4 when the last extension flag is set.
int32_t ParseGaSpecificConfig(AacBitReader& r, AacConfig* config)
{
    config->frameLengthFlag = static_cast<int32_t>(r.ReadBit());
    if (r.ReadBit()) r.ReadBits(14);  // coreCoderDelay
    const bool extensionFlag = r.ReadBit() != 0;
    // Channel configuration 0 means the layout is spelled out in a program config element at this
    // point. It has to be read here to keep the following bits aligned, and its element count then
    // replaces the 0.
    if (config->channelConfiguration == 0) {
        int32_t elements = 0;
        ParseProgramConfig(r, &elements);
        config->channelConfiguration = elements;
    }
    const int type = config->audioObjectType;
    if (type == 6 || type == 20) r.ReadBits(3);  // layerNr
    if (extensionFlag) {
        if (type == 22) {
            config->numOfSubFrame = static_cast<int32_t>(r.ReadBits(5));
            config->layerLength = static_cast<int32_t>(r.ReadBits(11));
        }
        if (type == 17 || type == 19 || type == 20 || type == 23) {
            // These three flags are read only to step over them; their values are not kept.
            r.ReadBit();
            r.ReadBit();
            r.ReadBit();
        }
        if (r.ReadBit()) return -4;  // extensionFlag3
    }
    return 0;
}

// Returns 0 on success, 1 when there is no data and -4 for a configuration that is refused or too
// short. The marker is cleared first and set only at the very end, so a failed parse never leaves
// a config that looks parsed.
int32_t ParseAudioSpecificConfig(AacConfig* config)
{
    config->marker = 0;
    config->frameLengthFlag = 0;
    config->numOfSubFrame = 0;
    config->layerLength = 0;
    if (!config->data || config->dataLength <= 0) return 1;
    AacBitReader r;
    r.Init(config->data, config->dataLength);

    const uint32_t first = r.PeekBits32();
    if (r.BitsLeft() >= 32 && IsAdtsHeader(first)) {
        // An ADTS header given in place of a configuration.
        r.SkipBits(16);
        // The 16 bits just skipped are sync, id, layer and the protection flag. ADTS stores the
        // object type less one, so profile 1 gives object type 2.
        config->audioObjectType = static_cast<int32_t>(r.ReadBits(2)) + 1;
        config->samplingFrequency = kAacSampleRates[r.ReadBits(4)];
        r.SkipBits(1);
        config->channelConfiguration = static_cast<int32_t>(r.ReadBits(3));
        config->sbrPresent = -1;
        config->extensionAudioObjectType = config->audioObjectType;
        config->extensionSamplingFrequency = config->samplingFrequency;
    } else {
        config->audioObjectType = static_cast<int32_t>(r.ReadBits(5));
        config->samplingFrequency = ReadFrequency(r);
        config->extensionSamplingFrequency = config->samplingFrequency;
        config->channelConfiguration = static_cast<int32_t>(r.ReadBits(4));
        // -1 means the configuration has not said whether SBR is used; the branches below replace
        // it with 1 or with the bit they read.
        config->sbrPresent = -1;
        // Type 5 wraps another configuration: the SBR output rate comes next, then the object type
        // of the core, which replaces the 5. The switch below therefore sees the core type.
        if (config->audioObjectType == 5) {
            config->sbrPresent = 1;
            config->extensionAudioObjectType = 5;
            config->extensionSamplingFrequency = ReadFrequency(r);
            config->audioObjectType = static_cast<int32_t>(r.ReadBits(5));
        } else {
            config->extensionAudioObjectType = 0;
        }
        const int type = config->audioObjectType;
        switch (type) {
        case 1: case 2: case 3: case 4: case 6: case 7: {
            int32_t result = ParseGaSpecificConfig(r, config);
            if (result < 0) return result;
            break;
        }
        case 8: case 9: case 12: case 13: case 14: case 15: case 16:
        case 24: case 25: case 26: case 27: case 28:
            return -4;
        case 17: case 19: case 20: case 21: case 22: case 23: {
            int32_t result = ParseGaSpecificConfig(r, config);
            if (result < 0) return result;
            const uint32_t ep = r.ReadBits(2);
            if (ep == 2 || ep == 3) return -4;
            break;
        }
        default:
            break;
        }
        // SBR may also be announced after the core configuration, behind the 11-bit sync word
        // 0x2B7. The 16 bits asked for are that word plus the 5-bit object type. A copy of the
        // reader looks first, so that r stays put when the word is absent.
        if (config->extensionAudioObjectType != 5 && r.BitsLeft() >= 16) {
            AacBitReader probe = r;
            if (probe.ReadBits(11) == 0x2B7) {
                r.ReadBits(11);
                config->extensionAudioObjectType = static_cast<int32_t>(r.ReadBits(5));
                if (config->extensionAudioObjectType == 5) {
                    config->sbrPresent = static_cast<int32_t>(r.ReadBit());
                    if (config->sbrPresent) config->extensionSamplingFrequency = ReadFrequency(r);
                }
            }
        }
    }
    // The reads above are not checked one by one; this single test rejects a configuration that
    // ended early.
    if (r.HasOverrun()) return -4;
    config->marker = 0xFF00;
    return 0;
}

// Parses only when the marker shows it has not been done, and turns any parse failure, including
// the 1 for missing data, into -4.
int32_t AacValidateConfig(AacConfig* config)
{
    if (config->marker != 0xFF00 && ParseAudioSpecificConfig(config) != 0) return -4;
    const int type = config->audioObjectType;
    // Judged after parsing, so a configuration that wraps its core in type 5 is accepted or
    // refused by its core type.
    if (type != 1 && type != 2 && type != 5) return -4;
    if (config->samplingFrequency < 0) return -4;
    if (config->channelConfiguration < 0 || config->channelConfiguration > 64) return -4;
    return 0;
}

// The reader covers the bytes from position to end. input is stored only once everything has
// succeeded, so a refused buffer does not replace the previous one.
int32_t AacTransportReader::Attach(AacInputBuffer* in)
{
    if (!in || !in->data) return -2;
    const int32_t length = in->end - in->position;
    if (length < 0 || in->position < 0) return -2;
    if (reader.Init(in->data + in->position, length) != 0) return -2;
    input = in;
    return 0;
}

int32_t AacTransportReader::FindFrame(AacBitReader** out)
{
    if (!state || !input) return -1;
    state->crcPresent = 0;
    state->concealPending = 0;
    *out = &reader;
    AdtsHeader& h = state->adtsHeader;
    // Until a header is accepted, the shared one holds no sync word and a length of 1; the new
    // header is built in a local and copied over only on success.
    h.syncword = 0;
    h.frameLength = 1;
    const int32_t left = reader.BytesLeft();
    // Without ADTS framing there is nothing to search for: the input itself is the access unit,
    // and it only has to hold at least 4 bytes.
    if (state->rawParameters.transportMode != 0) {
        reader.SaveMark();
        return left >= 4 ? 0 : 1;
    }
    // Too few bytes for a header: wait for more rather than guess.
    if (left < kAdtsFixedHeaderBytes) return 1;
    // Bytes of this frame that the input holds from the reader's start.
    const int32_t available = input->length - input->position;
    int32_t i = 0;
    for (; left - i >= kAdtsFixedHeaderBytes; ++i) {
        if (!IsAdtsHeader(reader.PeekBits32())) {
            reader.SkipBytes(1);
            continue;
        }
        reader.SaveMark();
        reader.ResetCrc();
        // Must start before the first field is read. The 56 bits are the whole header below: 16 up
        // to protectionAbsent, 12 up to home and 28 for the rest.
        reader.StartCrc(56);
        AdtsHeader f{};
        f.syncword = static_cast<int32_t>(reader.ReadBits(12));
        f.id = static_cast<int32_t>(reader.ReadBits(1));
        f.layer = static_cast<int32_t>(reader.ReadBits(2));
        f.protectionAbsent = static_cast<int32_t>(reader.ReadBits(1));
        f.profile = static_cast<int32_t>(reader.ReadBits(2));
        f.samplingFrequencyIndex = static_cast<int32_t>(reader.ReadBits(4));
        f.privateBit = static_cast<int32_t>(reader.ReadBits(1));
        f.channelConfiguration = static_cast<int32_t>(reader.ReadBits(3));
        f.originFlag = static_cast<int32_t>(reader.ReadBits(1));
        f.home = static_cast<int32_t>(reader.ReadBits(1));
        state->crcPresent = 1 - f.protectionAbsent;
        if (f.protectionAbsent) reader.FinishCrc();
        f.identificationBit = static_cast<int32_t>(reader.ReadBits(1));
        f.identificationStart = static_cast<int32_t>(reader.ReadBits(1));
        f.frameLength = static_cast<int32_t>(reader.ReadBits(13));
        f.bufferFullness = static_cast<int32_t>(reader.ReadBits(11));
        f.numberOfRawDataBlocks = static_cast<int32_t>(reader.ReadBits(2));
        // Once a stream has decoded, a header with another rate or channel
        // configuration is damage or a false sync, not a new format.
        const bool foreign = state->lockedSamplingFrequencyIndex >= 0 &&
                             (f.samplingFrequencyIndex != state->lockedSamplingFrequencyIndex ||
                              f.channelConfiguration != state->lockedChannelConfiguration);
        // A length under 8 leaves no payload after the 7 header bytes. The search resumes just one
        // byte after the false start, because a real header may begin inside the bytes just read.
        if (f.frameLength < 8 || foreign) {
            reader.RestoreMark();
            reader.SkipBytes(1);
            state->crcPresent = 0;
            continue;
        }
        // The header is good but its frame is not all here. With 100 bytes left, a header at i =
        // 20 and length 90, 110 exceeds 100. The reader goes back to the header so that it can be
        // read again when more input arrives.
        if (f.frameLength > available - i || f.frameLength + i > left) {
            reader.RestoreMark();
            state->crcPresent = 0;
            return 1;
        }
        if (state->crcPresent) {
            // With several raw data blocks the header carries their positions and its own CRC,
            // checked at once; the field is 2 bits wide, so at most 3 positions are stored. With a
            // single block the check word is only saved here, and the CRC is paused so that the
            // word does not enter its own sum.
            if (f.numberOfRawDataBlocks > 0) {
                for (int b = 0; b < f.numberOfRawDataBlocks; ++b)
                    f.rawDataBlockPosition[b] = static_cast<int32_t>(reader.ReadBits(16));
                reader.FinishCrc();
                f.crcCheck = static_cast<int32_t>(reader.ReadBits(16));
                if (f.crcCheck != reader.GetCrc()) return -1;
                reader.ResetCrc();
            } else {
                reader.PauseCrc();
                f.crcCheck = static_cast<int32_t>(reader.ReadBits(16));
                reader.ResumeCrc();
            }
        }
        rawBlockIndex = 0;
        if (state->crcPresent) reader.FinishCrc();
        h = f;
        return 0;
    }
    // No header here: the searched bytes go, the tail that may start one stays.
    return 1;
}

int32_t AacTransportReader::Advance()
{
    if (!input) return -1;
    // The reader was started at the old position, so its consumed count is exactly the distance to
    // move.
    input->position += reader.BytesConsumed();
    return 0;
}

}  // namespace codecs
