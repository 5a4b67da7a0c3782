#include "kestrel/media/codecs/AacDecoder.h"

#include <cstring>
#include <mutex>

#include "kestrel/media/codecs/AacDecoderState.h"
#include "kestrel/media/codecs/AacFilterBank.h"
#include "kestrel/media/codecs/AacMemory.h"
#include "kestrel/media/codecs/AacOutputFormatter.h"
#include "kestrel/media/codecs/AacRawDataBlockParser.h"
#include "kestrel/media/codecs/AacSpectralTools.h"
#include "kestrel/media/codecs/AacTables.h"
#include "kestrel/media/codecs/AacTransportReader.h"
#include "kestrel/media/codecs/SbrDecoder.h"

namespace codecs {

namespace {

// Build options: "he", the SBR stage may run.
const struct {
    const char name[12];
    int32_t value;
} kBuildOptions[] = {{"he", 1}, {"maxchan", kAacMaxOutputChannels}};

// Output samples dropped at the start of an SBR stream (after its first block),
// and the further ones when parametric stereo widens a single channel.
constexpr int32_t kSbrStartDelay = 1069;
constexpr int32_t kPsStartDelay = 853;

int32_t BuildOption(const char* name)
{
    for (const auto& o : kBuildOptions)
        if (std::strcmp(o.name, name) == 0) return o.value;
    return 0;
}

void BuildProcessTables()
{
    static std::once_flag once;
    std::call_once(once, [] {
        AacBuildSpectralTables();
        AacBuildWindowTables();
        AacLongBands(0);
        for (int b = 0; b < 12; ++b) AacHuffmanBookFor(b);
    });
}

// Channels of an MPEG-4 channel configuration (0: given by a program config element).
int32_t ChannelsOfConfiguration(int32_t configuration)
{
    if (configuration >= 1 && configuration <= 6) return configuration;
    return configuration == 7 ? 8 : 0;
}

const float kSilence[2048] = {};

// The block's channels in the order the formatter lays out and mixes down:
// centre, left, right, then the rest. A program configuration may start with a
// pair (2.1, quad, ...); a silent centre goes in front of it, or its left channel
// would be taken for the centre and its right one for the left.
int32_t FormatterOrder(const float* const* channels, int32_t count, bool startsWithPair, const float** out)
{
    int32_t n = 0;
    if (startsWithPair && count > 2) out[n++] = kSilence;
    for (int32_t i = 0; i < count && n < 64; ++i) out[n++] = channels[i];
    return n;
}

bool StartsWithPair(const RawDataBlockParser* parser)
{
    return parser->channelCount > 0 && parser->recordsAllocated > 0 &&
           parser->records[0]->channel->elementKind == kPairLeft;
}

// The SBR stage over the block's channel elements, then its output with the
// stream's start-up delay taken off.
int32_t RunSbr(AacDecoderState* st, RawDataBlockParser* parser, int32_t coreRate, int32_t nch, AacOutputInfo* info)
{
    if (st->sbr && st->sbr->ConfigurationDiffers(coreRate, nch)) {
        AacDelete(st->sbr);
        st->sbr = nullptr;
    }
    if (!st->sbr) {
        void* p = AacAllocate(sizeof(SbrDecoder));
        if (!p) return kAacNoMemory;
        st->sbr = new (p) SbrDecoder(coreRate, 0, nch);
    }
    SbrDecoder* sbr = st->sbr;
    sbr->ResetForBlock();
    parser->ResetCursor();
    for (;;) {
        AacChannel* first = nullptr;
        if (parser->NextChannel(&first) != 0) break;
        AacChannel* second = nullptr;
        if (first->elementKind == kPairLeft && parser->NextChannel(&second) != 0) break;
        sbr->Process(*first->sbrPayload, first->timeSignal, second ? second->timeSignal : nullptr,
                     first->elementKind == kLfe);
    }
    parser->ResetCursor();
    info->sampleRate *= 2;
    AacOutputFormatter* formatter = st->formatter;
    const int32_t length = sbr->frameLength;
    if (st->frameCounter <= 0) {
        st->sbrSkip = kSbrStartDelay;
        return 0;
    }
    if (st->sbrSkip > 0 && sbr->outChannels > nch) st->sbrSkip += kPsStartDelay;
    const int32_t skip = st->sbrSkip;
    const int32_t rem = length - skip;
    if (rem <= 0) {
        st->sbrSkip = -rem;
        return 0;
    }
    const float* planes[64];
    const int n = sbr->outChannels < 64 ? sbr->outChannels : 64;
    for (int c = 0; c < n; ++c) planes[c] = sbr->output + static_cast<size_t>(c) * length + skip;
    const float* ptrs[64];
    const int32_t count = FormatterOrder(planes, n, n == nch && StartsWithPair(parser), ptrs);
    st->sbrSkip = 0;
    const int32_t result = formatter->WriteFrame(ptrs, rem, count, info, false);
    return result > 0 ? 0 : result;
}

void ClearChannelBuffers(RawDataBlockParser* parser)
{
    for (int i = 0; i < parser->channelCount && i < parser->recordsAllocated; ++i) {
        AacChannel* c = parser->records[i]->channel;
        std::memset(c->timeSignal, 0, 3 * 1024 * sizeof(float));
    }
}

}  // namespace

AacDecoderState::AacDecoderState()
{
    ImdctInit(&longTransform, 2048, nullptr);
    ImdctInit(&shortTransform, 256, &longTransform);
}

AacDecoderState::~AacDecoderState()
{
    AacDelete(transportReader);
    AacDelete(formatter);
    AacDelete(parser);
    AacDelete(sbr);
    ImdctRelease(&shortTransform);
    ImdctRelease(&longTransform);
}

AacDecoder::AacDecoder()
{
    state = AacNew<AacDecoderState>();
}

AacDecoder::~AacDecoder()
{
    AacDelete(state);
    state = nullptr;
}

int32_t AacDecoder::CheckConfig(AacConfig* config)
{
    if (!state) return kAacNoMemory;
    if (!config) return kAacNullArgument;
    AacConfig copy = *config;
    int32_t result = AacValidateConfig(&copy);
    if (result == 0) *config = copy;
    return result;
}

int32_t AacDecoder::SetConfig(AacConfig* config)
{
    if (!state) return kAacNoMemory;
    if (!config) return kAacNullArgument;
    AacConfig copy = *config;
    int32_t result = AacValidateConfig(&copy);
    if (result != 0) return result;
    *config = copy;
    state->config = copy;
    return 0;
}

int32_t AacDecoder::SetRawParameters(const AacRawParameters* p)
{
    if (!state) return kAacNoMemory;
    if (!p) return kAacNullArgument;
    const int32_t m = p->transportMode;
    if (m != 0 && m != 2 && m != 4 && m != 5) return kAacUnsupported;
    const int32_t t = p->audioObjectType;
    if (t != 1 && t != 2 && t != 5) return kAacUnsupported;
    if (p->samplingFrequency < 0 || p->channelCount < 0 || p->channelCount > 64) return kAacUnsupported;
    state->rawParameters = *p;
    return 0;
}

int32_t AacDecoder::SetOptions(const AacOptions* o)
{
    if (!state) return kAacNoMemory;
    if (!o) return kAacNullArgument;
    if (o->option0 < 0 || o->option0 > 7 || o->outputChannels > 64) return kAacUnsupported;
    state->options = *o;
    if (state->options.outputChannels < 0) state->options.outputChannels = 0;
    state->options.sbrEnabled = (o->sbrEnabled && BuildOption("he")) ? 1 : 0;
    state->frameCounter = 0;
    state->sbrSkip = 0;
    state->lastOutputChannels = 0;
    state->lockedSamplingFrequencyIndex = -1;
    state->lockedChannelConfiguration = -1;
    AacDelete(state->transportReader);
    AacDelete(state->formatter);
    state->transportReader = nullptr;
    state->formatter = nullptr;
    void* t = AacAllocate(sizeof(AacTransportReader));
    void* f = AacAllocate(sizeof(AacOutputFormatter));
    if (!t || !f) {
        AacRelease(t);
        AacRelease(f);
        return kAacNoMemory;
    }
    const int32_t limit = state->options.outputChannels < BuildOption("maxchan") ? state->options.outputChannels
                                                                                 : BuildOption("maxchan");
    state->transportReader = new (t) AacTransportReader(state);
    state->formatter = new (f) AacOutputFormatter(state, limit);
    if (state->parser) ClearChannelBuffers(state->parser);
    return 0;
}

int32_t AacDecoder::ParseFrame(AacInputBuffer* input, AacFrameInfo* info)
{
    if (!state) return kAacNoMemory;
    if (!input || !info || !input->data) return kAacNullArgument;
    AacDecoderState* st = state;
    if (!st->transportReader) return kAacCrcOrInput;
    if (!st->parser) {
        void* p = AacAllocate(sizeof(RawDataBlockParser));
        if (!p) return kAacNoMemory;
        st->parser = new (p) RawDataBlockParser(st);
        BuildProcessTables();
    }
    AacTransportReader* transport = st->transportReader;
    int32_t result = transport->Attach(input);
    if (result != 0) return result;
    AacBitReader* reader = nullptr;
    result = transport->FindFrame(&reader);
    if (result != 0) {
        // Bytes that cannot start a frame go; a partial frame waits for the rest.
        if (result == 1 && st->rawParameters.transportMode == 0) transport->Advance();
        if (result < 0 && st->rawParameters.transportMode == 0) {
            // A frame that failed its CRC must not hold the stream: searching resumes after its header.
            reader->RestoreMark();
            reader->SkipBytes(reader->BytesLeft() > 0 ? 1 : 0);
            transport->Advance();
        }
        return result;
    }
    const bool adts = st->rawParameters.transportMode == 0 && st->adtsHeader.syncword == 0xFFF;
    if (adts) {
        if (!(st->config.marker == 0xFF00 && st->objectType >= 5)) st->objectType = st->adtsHeader.profile + 1;
        else st->objectType = st->config.audioObjectType;
        st->samplingFrequencyIndex = st->adtsHeader.samplingFrequencyIndex;
        st->channelConfiguration = st->adtsHeader.channelConfiguration;
        info->mpegVersionId = st->adtsHeader.id;
        info->samplingFrequency = kAacSampleRates[st->samplingFrequencyIndex];
    } else {
        int32_t frequency;
        if (st->config.marker == 0xFF00) {
            st->objectType = st->config.audioObjectType;
            frequency = st->config.samplingFrequency;
            st->channelConfiguration = st->config.channelConfiguration;
        } else {
            st->objectType = st->rawParameters.audioObjectType;
            frequency = st->rawParameters.samplingFrequency;
            st->channelConfiguration = st->rawParameters.channelCount;
        }
        st->samplingFrequencyIndex = AacSampleRateIndex(frequency);
        info->mpegVersionId = 0;
        info->samplingFrequency = frequency;
    }

    result = st->parser->Parse(*reader);
    const bool adtsMode = st->rawParameters.transportMode == 0;
    bool overran = reader->HasOverrun() != 0;
    // A raw unit is whole by definition: one that runs out of data is damaged,
    // and with concealment on it is concealed like bad syntax, not dropped.
    const bool rawUnit = st->rawParameters.transportMode == 2 || st->rawParameters.transportMode == 4;
    if (overran && rawUnit && st->options.concealErrors) {
        overran = false;
        result = kAacInvalid;
    }
    // Until an ADTS stream has decoded a frame its headers are unconfirmed: a
    // frame that fails then is most likely a false sync, not one to conceal.
    const bool mayConceal = st->options.concealErrors && (!adtsMode || st->lockedSamplingFrequencyIndex >= 0);
    if (result > 0 || overran || (result < 0 && !mayConceal)) {
        // In an ADTS stream a unit that does not decode must not hold the
        // stream. A frame with bad syntax is passed over whole; one whose data
        // ran out had a false or damaged header, so the search resumes right
        // after that header.
        if (adtsMode) {
            reader->RestoreMark();
            if (result < 0 && !overran)
                reader->SkipBytes(st->adtsHeader.frameLength);
            else
                reader->SkipBytes(1);
            transport->Advance();
        }
        return result > 0 || overran ? kAacNothing : result;
    }
    if (adtsMode && st->adtsHeader.frameLength > 0) {
        reader->RestoreMark();
        reader->SkipBytes(st->adtsHeader.frameLength);
    }
    if (result < 0) {
        st->concealPending = 1;
    } else if (adtsMode && st->lockedSamplingFrequencyIndex < 0) {
        st->lockedSamplingFrequencyIndex = st->adtsHeader.samplingFrequencyIndex;
        st->lockedChannelConfiguration = st->adtsHeader.channelConfiguration;
    }
    info->audioObjectType = st->objectType;
    info->channelCount = st->parser->channelCount;
    info->bytesConsumed = reader->BytesConsumed();
    info->sbrPresent = st->parser->sbrPresent;
    return transport->Advance();
}

int32_t AacDecoder::DecodeFrame(AacOutputBuffer* output, AacOutputInfo* info)
{
    if (!state) return kAacNoMemory;
    if (!output || !info || !output->data) return kAacNullArgument;
    AacDecoderState* st = state;
    RawDataBlockParser* parser = st->parser;
    AacOutputFormatter* formatter = st->formatter;
    if (!parser || !formatter) return kAacCrcOrInput;
    const int32_t sfIndex = st->samplingFrequencyIndex;
    *info = AacOutputInfo{0, (sfIndex >= 0 && sfIndex < 16) ? kAacSampleRates[sfIndex] : 0, 0, 1024};

    if (st->concealPending) {
        formatter->SetOutput(output);
        // The stream's format: what it decoded to, else what its header or configuration says.
        int32_t n = st->lastOutputChannels;
        if (n == 0) n = ChannelsOfConfiguration(st->channelConfiguration);
        if (n == 0) n = st->rawParameters.channelCount;
        // A block of an SBR stream lasts 2048 samples at the doubled rate: the
        // silence in its place lasts as long.
        int32_t samples = 1024;
        if ((parser->sbrPresent || st->sbr) && st->options.sbrEnabled) {
            info->sampleRate *= 2;
            samples = 2048;
        }
        const float* ptrs[64];
        if (n > 64) n = 64;
        for (int i = 0; i < n; ++i) ptrs[i] = kSilence;
        int32_t result = formatter->WriteFrame(n > 0 ? ptrs : nullptr, samples, n, info, true);
        if (result < 0) return result;
        info->byteCount = info->samplesPerChannel * info->channels * st->bytesPerSample;
        return 0;
    }

    parser->ResetCursor();
    const float* signals[64];
    int nsignals = 0;
    for (;;) {
        AacChannel* first = nullptr;
        int32_t r = parser->NextChannel(&first);
        if (r == 1) break;
        if (r < 0) return r;
        AacChannel* element[2] = {first, nullptr};
        int count = 1;
        if (first->elementKind == kPairLeft) {
            AacChannel* second = nullptr;
            r = parser->NextChannel(&second);
            if (r != 0) return r < 0 ? r : kAacCrcOrInput;
            element[1] = second;
            count = 2;
            if (first->jointStereo && first->jointStereo->msMaskPresent) {
                r = ApplyMidSide(first, second);
                if (r < 0) return r;
            }
            r = ApplyNoisePair(first, second, st->noiseState);
            if (r < 0) return r;
        } else {
            ApplyNoise(first, st->noiseState);
        }
        if (st->objectType == 1)
            for (int i = 0; i < count; ++i) ApplyPrediction(element[i]);
        if (count == 2) {
            r = ApplyIntensity(element[0], element[1]);
            if (r < 0) return r;
        }
        for (int i = 0; i < count; ++i) {
            AacChannel* c = element[i];
            ApplyTns(c);
            if (c->previousWindowShape < 0) c->previousWindowShape = c->windowShape;
            const bool isShort = c->windowSequence == kEightShort;
            if (c->windowSequence == kOnlyLong) {
                r = ImdctWindowLong(c->spectrumValues, &st->longTransform, c->timeSignal, c->overlap, c->windowShape,
                                    c->previousWindowShape);
            } else {
                r = Imdct(c->spectrumValues, isShort ? &st->shortTransform : &st->longTransform);
            }
            if (r < 0) return r;
            const float* work = st->longTransform.work;
            switch (c->windowSequence) {
            case kOnlyLong:
                break;  // windowed by its transform
            case kLongStart:
                WindowLongStart(work, c->timeSignal, c->overlap, c->windowShape, c->previousWindowShape);
                break;
            case kEightShort:
                WindowEightShort(work, c->timeSignal, c->overlap, c->windowShape, c->previousWindowShape);
                break;
            default:
                WindowLongStop(work, c->timeSignal, c->overlap, c->windowShape, c->previousWindowShape);
                break;
            }
            c->previousWindowShape = c->windowShape;
            if (nsignals < 64) signals[nsignals++] = c->timeSignal;
        }
    }
    const int32_t nch = parser->channelCount;
    parser->ResetCursor();
    formatter->SetOutput(output);
    const int32_t coreRate = info->sampleRate;
    // Once a stream runs SBR, a block that lost its payloads still goes through
    // the SBR stage (without high band), so that rate and channels stay.
    const bool sbrRun = st->options.sbrEnabled &&
                        (parser->sbrPresent || (st->sbr && !st->sbr->ConfigurationDiffers(coreRate, nch)));
    if (sbrRun) {
        int32_t result = RunSbr(st, parser, coreRate, nch, info);
        if (result < 0) return result;
    } else if (st->frameCounter > 0) {
        const float* ordered[64];
        const int32_t count = FormatterOrder(signals, nsignals, StartsWithPair(parser), ordered);
        int32_t result = formatter->WriteFrame(ordered, 1024, count, info, false);
        if (result < 0) return result;
    }
    info->byteCount = info->channels * info->samplesPerChannel * st->bytesPerSample;
    st->frameCounter += 1;
    st->lastOutputChannels = info->channels;
    return 0;
}

}  // namespace codecs
