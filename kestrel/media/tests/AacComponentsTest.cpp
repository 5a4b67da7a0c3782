// The AAC decoder's parts on hand-made input: bit reader, configuration,
// raw data block elements, spectral tools, filter bank and output formatter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "kestrel/media/codecs/AacBitReader.h"
#include "kestrel/media/codecs/AacChannelStreamSyntax.h"
#include "kestrel/media/codecs/AacDecoder.h"
#include "kestrel/media/codecs/AacDecoderState.h"
#include "kestrel/media/codecs/AacFilterBank.h"
#include "kestrel/media/codecs/AacMemory.h"
#include "kestrel/media/codecs/AacOutputFormatter.h"
#include "kestrel/media/codecs/AacRawDataBlockParser.h"
#include "kestrel/media/codecs/AacSpectralTools.h"
#include "kestrel/media/codecs/AacTables.h"
#include "kestrel/media/codecs/AacTransportReader.h"

using namespace codecs;

namespace {

// MSB-first bit writer for hand-made blocks.
struct BitWriter {
    std::vector<uint8_t> bytes;
    size_t bits = 0;
    void Put(uint32_t value, int n)
    {
        for (int i = n - 1; i >= 0; --i) {
            if (bits % 8 == 0) bytes.push_back(0);
            if ((value >> i) & 1u) bytes.back() |= static_cast<uint8_t>(0x80u >> (bits % 8));
            ++bits;
        }
    }
};

TEST(AacBitReader, EndOfDataAndPositions)
{
    const uint8_t data[] = {0xA5, 0x3C, 0xF0};
    AacBitReader r;
    ASSERT_EQ(r.Init(data, 3), 0);
    EXPECT_EQ(r.Init(nullptr, 3), -2);
    EXPECT_EQ(r.ReadBits(17), 0x14A79u);
    EXPECT_EQ(r.BytesConsumed(), 3);
    EXPECT_EQ(r.BytesLeft(), 1);
    EXPECT_EQ(r.ReadBits(3), 7u);
    // 4 bits left: a wider read fails without moving, and so does the next one.
    EXPECT_EQ(r.ReadBits(5), 0u);
    EXPECT_TRUE(r.HasOverrun());
    EXPECT_EQ(r.BitsLeft(), 4);
    EXPECT_EQ(r.ReadBits(3), 0u);
    // ReadBit still takes real bits, then gives 1 at the end.
    EXPECT_EQ(r.ReadBit(), 0u);
    for (int i = 0; i < 3; ++i) r.ReadBit();
    EXPECT_EQ(r.ReadBit(), 1u);
    EXPECT_EQ(r.BytesConsumed(), 3);

    r.Init(data, 3);
    r.ReadBits(2);
    r.SkipBytes(-5);
    EXPECT_EQ(r.BitsLeft(), 24);
    EXPECT_FALSE(r.HasOverrun());
    r.SkipBytes(9);
    EXPECT_TRUE(r.HasOverrun());
    EXPECT_EQ(r.BitsLeft(), 0);
}

TEST(AacBitReader, PeekKeepsPositionAndOverrun)
{
    const uint8_t data[] = {0x12, 0x34, 0x56, 0x78, 0x9A};
    AacBitReader r;
    r.Init(data, 5);
    r.ReadBits(3);
    EXPECT_EQ(r.PeekBits32(), 0x91A2B3C4u);
    EXPECT_EQ(r.BitsLeft(), 37);
    r.Init(data, 3);
    r.ReadBits(4);
    EXPECT_EQ(r.PeekBits32(), 0u);
    EXPECT_FALSE(r.HasOverrun());
}

TEST(AacBitReader, CrcLimitPadsWithZeros)
{
    std::vector<uint8_t> data(40);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37 + 11);
    AacBitReader a;
    a.Init(data.data(), 40);
    a.ResetCrc();
    a.StartCrc(192);
    for (int i = 0; i < 10; ++i) a.ReadBits(10);
    a.FinishCrc();

    std::vector<uint8_t> padded(data.begin(), data.end());
    // the first 100 bits followed by 92 zero bits
    for (size_t bit = 100; bit < 192; ++bit) padded[bit / 8] &= static_cast<uint8_t>(~(0x80u >> (bit % 8)));
    AacBitReader b;
    b.Init(padded.data(), 40);
    b.ResetCrc();
    b.StartCrc(0);
    for (int i = 0; i < 6; ++i) b.ReadBits(32);
    b.FinishCrc();
    EXPECT_EQ(a.GetCrc(), b.GetCrc());
}

TEST(AacConfiguration, AudioSpecificConfigs)
{
    struct Case {
        std::vector<uint8_t> bytes;
        int32_t result, type, rate, channels, sbr, extType, extRate;
    };
    const Case cases[] = {
        {{0x12, 0x10}, 0, 2, 44100, 2, -1, 0, 44100},
        {{0x12, 0x10, 0x56, 0xE5, 0x98}, 0, 2, 44100, 2, 1, 5, 48000},
        // explicit SBR first: type 5, index 6 (24 kHz), stereo, extension index 3, core type 2
        {{0x2B, 0x11, 0x88, 0x00}, 0, 2, 24000, 2, 1, 5, 48000},
        // index 15 carries the frequency in 24 bits: 7350 Hz
        {{0x17, 0x80, 0x0E, 0x5B, 0x08}, 0, 2, 7350, 1, -1, 0, 7350},
        // an ADTS header in place of a configuration
        {{0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC}, 0, 2, 44100, 2, -1, 2, 44100},
    };
    for (const Case& c : cases) {
        AacConfig config{};
        config.data = c.bytes.data();
        config.dataLength = static_cast<int32_t>(c.bytes.size());
        ASSERT_EQ(ParseAudioSpecificConfig(&config), c.result) << c.bytes.size();
        EXPECT_EQ(config.marker, 0xFF00);
        EXPECT_EQ(config.audioObjectType, c.type);
        EXPECT_EQ(config.samplingFrequency, c.rate);
        EXPECT_EQ(config.channelConfiguration, c.channels);
        EXPECT_EQ(config.sbrPresent, c.sbr);
        EXPECT_EQ(config.extensionAudioObjectType, c.extType);
        EXPECT_EQ(config.extensionSamplingFrequency, c.extRate);
    }
}

TEST(AacConfiguration, DecoderRefusesWhatItCannotDecode)
{
    AacDecoder dec;
    const uint8_t lc[] = {0x12, 0x10};
    const uint8_t ltp[] = {0x22, 0x10};  // object type 4
    const uint8_t ssr[] = {0x1A, 0x10};  // object type 3
    AacConfig good{};
    good.data = lc;
    good.dataLength = 2;
    ASSERT_EQ(dec.SetConfig(&good), 0);
    for (const uint8_t* bad : {ltp, ssr}) {
        AacConfig c{};
        c.data = bad;
        c.dataLength = 2;
        EXPECT_EQ(ParseAudioSpecificConfig(&c), 0);
        c.marker = 0;
        EXPECT_EQ(dec.CheckConfig(&c), kAacUnsupported);
        EXPECT_EQ(dec.SetConfig(&c), kAacUnsupported);
    }
    AacConfig empty{};
    empty.data = lc;
    EXPECT_EQ(dec.SetConfig(&empty), kAacUnsupported);
    EXPECT_EQ(dec.state->config.audioObjectType, 2);  // the previous configuration stays
    EXPECT_EQ(dec.SetConfig(nullptr), kAacNullArgument);

    for (int mode : {1, 3, 6}) {
        AacRawParameters p{mode, 2, 44100, 2};
        EXPECT_EQ(dec.SetRawParameters(&p), kAacUnsupported) << mode;
    }
    AacOptions o{8, 2, 1, 0};
    EXPECT_EQ(dec.SetOptions(&o), kAacUnsupported);
    o = {6, -5, 1, 0};
    EXPECT_EQ(dec.SetOptions(&o), 0);
    EXPECT_EQ(dec.state->options.outputChannels, 0);

    EXPECT_EQ(AacSampleRateIndex(7350), 11);
    EXPECT_EQ(AacSampleRateIndex(48000), 3);
    EXPECT_EQ(AacSampleRateIndex(46009), 3);
    EXPECT_EQ(AacSampleRateIndex(46008), 4);
    EXPECT_EQ(AacSampleRateIndex(0), 11);

    AacInputBuffer in{nullptr, 0, 0, 0};
    AacFrameInfo fi{};
    EXPECT_EQ(dec.ParseFrame(&in, &fi), kAacNullArgument);
}

// A handle whose state could not be allocated answers -3 to everything, even
// before it looks at its arguments, and its destruction frees nothing.
TEST(AacConfiguration, HandleWithoutStateRefusesEveryCall)
{
    AacDecoder dec;
    AacDelete(dec.state);
    dec.state = nullptr;
    const uint8_t lc[] = {0x12, 0x10};
    AacConfig config{};
    config.data = lc;
    config.dataLength = 2;
    AacOptions options{6, 2, 1, 0};
    AacRawParameters params{2, 2, 44100, 2};
    uint8_t bytes[16] = {};
    AacInputBuffer in{bytes, 0, 16, 16};
    AacFrameInfo frameInfo{};
    AacOutputBuffer out{bytes, 0, 16};
    AacOutputInfo outputInfo{};
    struct Case {
        const char* name;
        int32_t result;
    };
    const Case cases[] = {
        {"CheckConfig", dec.CheckConfig(&config)},
        {"CheckConfig null", dec.CheckConfig(nullptr)},
        {"SetConfig", dec.SetConfig(&config)},
        {"SetOptions", dec.SetOptions(&options)},
        {"SetOptions null", dec.SetOptions(nullptr)},
        {"SetRawParameters", dec.SetRawParameters(&params)},
        {"ParseFrame", dec.ParseFrame(&in, &frameInfo)},
        {"ParseFrame null", dec.ParseFrame(nullptr, nullptr)},
        {"DecodeFrame", dec.DecodeFrame(&out, &outputInfo)},
        {"DecodeFrame null", dec.DecodeFrame(nullptr, nullptr)},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, kAacNoMemory) << c.name;
    EXPECT_EQ(in.position, 0);
    EXPECT_EQ(out.used, 0);
    EXPECT_EQ(dec.state, nullptr);
}

// A decoder state set up for parsing raw blocks by hand.
struct ParserFixture {
    AacDecoderState state;
    RawDataBlockParser parser{&state};
    ParserFixture()
    {
        state.objectType = 2;
        state.samplingFrequencyIndex = 4;
        state.rawParameters.transportMode = 2;
    }
    int32_t Parse(const BitWriter& w)
    {
        AacBitReader r;
        r.Init(w.bytes.data(), static_cast<int32_t>(w.bytes.size()));
        return parser.Parse(r);
    }
};

// A silent single channel stream: global gain, long window, max_sfb 0.
void PutSilentChannel(BitWriter& w)
{
    w.Put(100, 8);   // global_gain
    w.Put(0, 1);     // ics_reserved_bit
    w.Put(0, 2);     // ONLY_LONG
    w.Put(0, 1);     // sine
    w.Put(0, 6);     // max_sfb
    w.Put(0, 1);     // predictor_data_present
    w.Put(0, 3);     // pulse, tns, gain control
}

TEST(AacRawDataBlock, ElementLoop)
{
    {
        ParserFixture f;
        BitWriter w;
        w.Put(7, 3);
        EXPECT_EQ(f.Parse(w), kAacInvalid);
    }
    {
        ParserFixture f;
        BitWriter w;
        w.Put(4, 3);  // DSE, no bytes
        w.Put(0, 4);
        w.Put(0, 1);
        w.Put(0, 8);
        w.Put(7, 3);
        EXPECT_EQ(f.Parse(w), kAacInvalid);
    }
    {
        ParserFixture f;
        BitWriter w;
        w.Put(0, 3);  // SCE
        w.Put(0, 4);
        PutSilentChannel(w);
        w.Put(6, 3);  // FIL with an SBR payload of 20 bytes
        w.Put(15, 4);
        w.Put(20 - 14, 8);
        w.Put(13, 4);
        for (int i = 0; i < 20 * 8 - 4; ++i) w.Put(i & 1, 1);
        w.Put(7, 3);
        ASSERT_EQ(f.Parse(w), 0);
        EXPECT_EQ(f.parser.channelCount, 1);
        EXPECT_EQ(f.parser.sbrPresent, 1);
        const SbrPayload* p = f.parser.records[0]->channel->sbrPayload;
        EXPECT_EQ(p->previousElementId, 0);
        EXPECT_EQ(p->extensionType, 13);
        EXPECT_EQ(p->count, 20);
    }
    {
        // A coupling element is unsupported; in detect mode the decoder turns to ADTS.
        ParserFixture f;
        BitWriter w;
        w.Put(2, 3);
        w.Put(0, 29);
        EXPECT_EQ(f.Parse(w), kAacUnsupported);
        f.state.rawParameters.transportMode = 5;
        EXPECT_EQ(f.Parse(w), 1);
        EXPECT_EQ(f.state.rawParameters.transportMode, 0);
    }
    {
        // 33 pairs need 66 records: the block is refused, nothing overflows.
        ParserFixture f;
        BitWriter w;
        for (int i = 0; i < 33; ++i) {
            w.Put(1, 3);
            w.Put(0, 4);
            w.Put(0, 1);  // no common window
            PutSilentChannel(w);
            PutSilentChannel(w);
        }
        w.Put(7, 3);
        EXPECT_EQ(f.Parse(w), 1);
        EXPECT_EQ(f.parser.recordsAllocated, 64);
    }
}

// A fill element of `count` bytes with extension `type`, its payload bits alternating; the
// count is escaped past 14, or when asked.
void PutFill(BitWriter& w, int count, int type, bool escape = false)
{
    w.Put(6, 3);
    if (escape || count > 14) {
        w.Put(15, 4);
        w.Put(static_cast<uint32_t>(count - 14), 8);
    } else {
        w.Put(static_cast<uint32_t>(count), 4);
    }
    w.Put(static_cast<uint32_t>(type), 4);
    for (int i = 0; i < count * 8 - 4; ++i) w.Put(i & 1, 1);
}

void PutSce(BitWriter& w)
{
    w.Put(0, 3);
    w.Put(0, 4);
    PutSilentChannel(w);
}

// An SBR payload is kept only from a fill element right after a single or pair element, and
// only up to the 127 bytes its record holds.
TEST(AacRawDataBlock, FillElementsCarrySbrOnlyRightAfterAChannelElement)
{
    struct Case {
        const char* name;
        void (*write)(BitWriter&);
        int32_t sbrPresent;
        int32_t payloadCount;
    };
    const Case cases[] = {
        {"after a data stream element",
         [](BitWriter& w) {
             w.Put(1, 3);  // CPE without a common window
             w.Put(0, 4);
             w.Put(0, 1);
             PutSilentChannel(w);
             PutSilentChannel(w);
             w.Put(4, 3);  // DSE of no bytes
             w.Put(0, 4);
             w.Put(0, 1);
             w.Put(0, 8);
             PutFill(w, 20, 13);
         },
         0, 0},
        {"escape 0: fourteen bytes", [](BitWriter& w) {
             PutSce(w);
             PutFill(w, 14 + 0, 13, true);
         }, 1, 14},
        {"escape 114: too long to keep", [](BitWriter& w) {
             PutSce(w);
             PutFill(w, 14 + 114, 13);
         }, 0, 0},
        {"after another fill element",
         [](BitWriter& w) {
             PutSce(w);
             PutFill(w, 3, 0);
             PutFill(w, 20, 14);
         },
         0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParserFixture f;
        BitWriter w;
        c.write(w);
        w.Put(7, 3);
        ASSERT_EQ(f.Parse(w), 0);
        EXPECT_EQ(f.parser.sbrPresent, c.sbrPresent);
        EXPECT_EQ(f.parser.records[0]->channel->sbrPayload->count, c.payloadCount);
    }
}

// Records stay with their channel position: a block with fewer channels leaves the others as
// they were.
TEST(AacRawDataBlock, AShorterBlockLeavesTheSurplusRecordsUntouched)
{
    ParserFixture f;
    BitWriter pair;
    pair.Put(1, 3);
    pair.Put(0, 4);
    pair.Put(0, 1);
    PutSilentChannel(pair);
    PutSilentChannel(pair);
    pair.Put(7, 3);
    ASSERT_EQ(f.Parse(pair), 0);
    ASSERT_EQ(f.parser.recordsAllocated, 2);
    AacChannelStream* right = f.parser.records[1];
    right->globalGain = 77;
    BitWriter single;
    PutSce(single);
    single.Put(7, 3);
    ASSERT_EQ(f.Parse(single), 0);
    EXPECT_EQ(f.parser.channelCount, 1);
    EXPECT_EQ(f.parser.recordsAllocated, 2);
    EXPECT_EQ(f.parser.records[1], right);
    EXPECT_EQ(right->globalGain, 77);
}

TEST(AacChannelStream, IntensityOnlyInTheRightChannelAndBandLimits)
{
    // max_sfb 50 is beyond the 49 bands of 48 kHz but within the 51 of 32 kHz.
    for (int sfIndex : {3, 5}) {
        ParserFixture f;
        f.state.samplingFrequencyIndex = sfIndex;
        BitWriter w;
        w.Put(0, 3);
        w.Put(0, 4);
        w.Put(100, 8);
        w.Put(0, 4);
        w.Put(50, 6);
        w.Put(0, 1);
        // one section of codebook 0 over 50 bands: 31 + 19
        w.Put(0, 4);
        w.Put(31, 5);
        w.Put(19, 5);
        w.Put(0, 3);
        w.Put(7, 3);
        EXPECT_EQ(f.Parse(w), sfIndex == 3 ? kAacInvalid : 0) << sfIndex;
    }
    ParserFixture f;
    BitWriter w;
    w.Put(0, 3);
    w.Put(0, 4);
    w.Put(100, 8);
    w.Put(0, 4);
    w.Put(1, 6);
    w.Put(0, 1);
    w.Put(15, 4);  // intensity codebook in a single channel
    w.Put(1, 5);
    w.Put(7, 3);
    EXPECT_EQ(f.Parse(w), kAacInvalid);
}

// A single channel element with one long band of codebook cb and scale factor
// 100; the caller writes the pulse flag onwards.
void PutOneBandChannel(BitWriter& w, int cb)
{
    w.Put(0, 3);    // SCE
    w.Put(0, 4);
    w.Put(100, 8);  // global_gain
    w.Put(0, 4);    // reserved, ONLY_LONG, sine
    w.Put(1, 6);    // max_sfb
    w.Put(0, 1);    // no predictor data
    w.Put(cb, 4);
    w.Put(1, 5);
    w.Put(0, 1);    // scale factor difference 0
}

void PutCode(BitWriter& w, int book, int symbol)
{
    uint32_t code;
    int32_t length;
    ASSERT_TRUE(AacHuffmanCode(book, symbol, &code, &length));
    w.Put(code, length);
}

TEST(AacChannelStream, PulsesAddToTheQuantizedValues)
{
    ParserFixture f;
    BitWriter w;
    PutOneBandChannel(w, 1);
    w.Put(1, 1);  // pulse data: three pulses from band 0
    w.Put(2, 2);
    w.Put(0, 6);
    w.Put(1, 5), w.Put(5, 4);  // k = 1: 0 becomes -5
    w.Put(2, 5), w.Put(2, 4);  // k = 3: 1 becomes 3
    w.Put(0, 5), w.Put(1, 4);  // k = 3 again: 4
    w.Put(0, 2);               // no TNS, no gain control
    PutCode(w, 1, 41);         // (0, 0, 0, 1)
    w.Put(7, 3);
    ASSERT_EQ(f.Parse(w), 0);
    const int32_t* q = f.parser.records[0]->spectrum;
    EXPECT_EQ(q[0], 0);
    EXPECT_EQ(q[1], -5);
    EXPECT_EQ(q[2], 0);
    EXPECT_EQ(q[3], 4);
}

TEST(AacChannelStream, EscapesOfCodebook11)
{
    for (int prefix : {8, 9}) {
        ParserFixture f;
        BitWriter w;
        PutOneBandChannel(w, 11);
        w.Put(0, 3);           // no pulse, TNS or gain control
        PutCode(w, 11, 16 * 17);  // (16, 0)
        w.Put(1, 1);           // negative
        for (int i = 0; i < prefix; ++i) w.Put(1, 1);
        w.Put(0, 1);
        w.Put(0xABC, 12);
        PutCode(w, 11, 0);
        w.Put(7, 3);
        if (prefix == 8) {
            ASSERT_EQ(f.Parse(w), 0);
            EXPECT_EQ(f.parser.records[0]->spectrum[0], -(4096 + 0xABC));
        } else {
            EXPECT_EQ(f.Parse(w), kAacInvalid);
        }
    }
}

// Noise energies: the stream's first noise band reads 9 bits from global_gain - 346,
// the later ones add Huffman-coded differences; they are not range-checked (a
// scale factor outside 0-255 would be refused).
TEST(AacChannelStream, NoiseEnergiesStartFromNineBitsThenAddDifferences)
{
    ParserFixture f;
    BitWriter w;
    w.Put(0, 3);  // SCE
    w.Put(0, 4);
    w.Put(100, 8);  // global_gain
    w.Put(0, 4);    // reserved, ONLY_LONG, sine
    w.Put(3, 6);    // max_sfb
    w.Put(0, 1);    // no predictor data
    w.Put(13, 4);   // one noise section over the three bands
    w.Put(3, 5);
    w.Put(5, 9);        // 100 - 346 + 5 = -241
    PutCode(w, 0, 60 + 7);   // +7
    PutCode(w, 0, 60 - 20);  // -20
    w.Put(0, 3);  // no pulse, TNS or gain control
    w.Put(7, 3);
    ASSERT_EQ(f.Parse(w), 0);
    const AacSection* s = f.parser.records[0]->channel->sectionInfo;
    EXPECT_EQ(s[0].value, -241);
    EXPECT_EQ(s[1].value, -234);
    EXPECT_EQ(s[2].value, -254);
    for (int b = 0; b < 3; ++b) EXPECT_EQ(s[b].codebook, 13);
}

// An LC stream's predictor_data_present bit introduces long-term prediction data,
// which is read (and not applied) rather than taken for Main prediction.
TEST(AacChannelStream, PredictorBitOfAnLcStreamIsReadAsLtpData)
{
    ParserFixture f;
    BitWriter w;
    w.Put(0, 3);  // SCE
    w.Put(0, 4);
    w.Put(100, 8);
    w.Put(0, 4);
    w.Put(2, 6);     // max_sfb
    w.Put(1, 1);     // predictor_data_present
    w.Put(1, 1);     // ltp_data_present
    w.Put(1234, 11); // ltp_lag
    w.Put(5, 3);     // ltp_coef
    w.Put(1, 1), w.Put(0, 1);  // ltp_long_used of the two bands
    w.Put(0, 4);     // one section of codebook 0
    w.Put(2, 5);
    w.Put(0, 3);
    w.Put(7, 3);
    ASSERT_EQ(f.Parse(w), 0);
    const AacChannel* c = f.parser.records[0]->channel;
    ASSERT_NE(c->ltp, nullptr);
    EXPECT_EQ(c->prediction, nullptr);
    EXPECT_EQ(c->ltp->present, 1);
    EXPECT_EQ(c->ltp->lag, 1234);
    EXPECT_EQ(c->ltp->coef, 5);
    EXPECT_EQ(c->ltp->lastBand, 2);
    EXPECT_EQ(c->ltp->longUsed[0], 1);
    EXPECT_EQ(c->ltp->longUsed[1], 0);
}

TEST(AacChannelStream, TnsFiltersAreStoredAsCoded)
{
    ParserFixture f;
    BitWriter w;
    PutOneBandChannel(w, 1);
    w.Put(0, 1);   // no pulses
    w.Put(1, 1);   // TNS: three filters, the last of order 31
    w.Put(3, 2);
    w.Put(1, 1);   // coef_res: 4-bit coefficients
    for (int filter = 0; filter < 3; ++filter) {
        w.Put(10, 6);
        w.Put(filter == 2 ? 31 : 1, 5);
        w.Put(0, 1);  // direction
        w.Put(0, 1);  // no compression
        for (int i = 0; i < (filter == 2 ? 31 : 1); ++i) w.Put(0xF, 4);  // -1
    }
    w.Put(0, 1);
    PutCode(w, 1, 40);
    w.Put(7, 3);
    ASSERT_EQ(f.Parse(w), 0);
    const TnsData* t = f.parser.records[0]->channel->tns;
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->nFilt[0], 3);
    EXPECT_EQ(t->order[0][2], 31);
    EXPECT_EQ(t->coef[0][2][30], 49);
    EXPECT_EQ(t->maxOrder, 12);
}

TEST(AacBitReader, SbrReaderEnds)
{
    const uint8_t data[] = {0xDE, 0xAD, 0xBE, 0xEF, 0x55};
    SbrBitReader r;
    r.Init(data, 16);
    EXPECT_EQ(r.ReadBits(12), 0xDEAu);
    // 4 bits before the end: those 4, then 12 bits that follow the payload
    EXPECT_EQ(r.ReadBits(16), 0xDBEEu);
    EXPECT_EQ(r.BitsConsumed(), 28);
    EXPECT_EQ(r.BitsLeft(), -12);
    EXPECT_EQ(r.ReadBits(4), 15);
    EXPECT_EQ(r.ReadBits(16), 0xFFFF);
    EXPECT_EQ(r.BitsConsumed(), 28);
}

AacChannel* MakeChannel(std::vector<float>& storage)
{
    auto* c = new AacChannel();
    storage.assign(3 * 1024, 0.0f);
    c->timeSignal = nullptr;
    c->spectrumValues = storage.data() + 1024;
    c->windowGroupLength[0] = 1;
    c->swbWidth = AacLongBands(4).width;
    c->numSwb = AacLongBands(4).count;
    return c;
}

TEST(AacSpectralTools, NoiseIntensityAndMidSide)
{
    AacBuildSpectralTables();
    std::vector<float> ls, rs;
    AacChannel* l = MakeChannel(ls);
    AacChannel* r = MakeChannel(rs);
    l->maxSfb = r->maxSfb = 1;  // one band of width 4
    l->jointStereo = AacNew<JointStereoData>();
    l->sectionInfo[0] = {13, 0};
    r->sectionInfo[0] = {13, 8};
    uint32_t noise = kAacNoiseSeed;
    ApplyNoise(l, noise);
    for (int i = 0; i < 4; ++i) EXPECT_LT(std::fabs(l->spectrumValues[i]), 0.5f * 1.7314841f);

    // Noise in both channels of an all-bands M/S pair: the same noise, scaled 2^(8/4) apart.
    l->jointStereo->msMaskPresent = 2;
    ApplyNoisePair(l, r, noise);
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(r->spectrumValues[i], 4.0f * l->spectrumValues[i]);

    // Codebook 14 with msUsed inverts the sign back: +0.5^(p/4).
    l->sectionInfo[0] = {1, 100};
    r->sectionInfo[0] = {14, 4};
    l->jointStereo->msMaskPresent = 1;
    l->jointStereo->msUsed[0] = 1;
    for (int i = 0; i < 4; ++i) l->spectrumValues[i] = float(i + 1);
    ApplyIntensity(l, r);
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(r->spectrumValues[i], 0.5f * float(i + 1));

    r->sectionInfo[0] = {1, 100};
    for (int i = 0; i < 4; ++i) r->spectrumValues[i] = 1.0f;
    ApplyMidSide(l, r);
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(l->spectrumValues[i], float(i + 2));
        EXPECT_FLOAT_EQ(r->spectrumValues[i], float(i));
    }
    l->timeSignal = r->timeSignal = nullptr;
    delete l;
    delete r;
}

// A noise band in both channels of a pair gets the left noise on the right
// only where the band is M/S-coded; the per-band flags count only under a
// per-band mask (they stay from the last block that sent one).
TEST(AacSpectralTools, PairSharesNoiseOnlyInMidSideBands)
{
    AacBuildSpectralTables();
    struct Case {
        int32_t msMaskPresent;
        int32_t msUsed;
        bool shared;
    };
    const Case cases[] = {{2, 0, true}, {1, 1, true}, {1, 0, false}, {0, 1, false}, {0, 0, false}};
    for (const Case& k : cases) {
        std::vector<float> ls, rs;
        AacChannel* l = MakeChannel(ls);
        AacChannel* r = MakeChannel(rs);
        l->maxSfb = r->maxSfb = 1;
        l->jointStereo = AacNew<JointStereoData>();
        l->jointStereo->msMaskPresent = k.msMaskPresent;
        l->jointStereo->msUsed[0] = k.msUsed;
        l->sectionInfo[0] = {13, 0};
        r->sectionInfo[0] = {13, 0};
        uint32_t noise = kAacNoiseSeed;
        ASSERT_EQ(ApplyNoisePair(l, r, noise), 0);
        bool same = true;
        for (int i = 0; i < 4; ++i) same = same && r->spectrumValues[i] == l->spectrumValues[i];
        EXPECT_EQ(same, k.shared) << "msMaskPresent " << k.msMaskPresent << " msUsed " << k.msUsed;
        l->timeSignal = r->timeSignal = nullptr;
        delete l;
        delete r;
    }
}

// Noise is generated several steps at a time; it must stay the plain recurrence.
TEST(AacSpectralTools, NoiseFollowsTheRecurrence)
{
    AacBuildSpectralTables();
    std::vector<float> storage;
    AacChannel* c = MakeChannel(storage);
    c->maxSfb = 6;
    for (int b = 0; b < c->maxSfb; ++b) c->sectionInfo[b] = {13, 0};
    const float scale = static_cast<float>(0.99967277 * std::sqrt(3.0 / (c->swbWidth[0] / 4)));
    for (uint32_t start : {0x3FE53259u, 0x3F812345u, 0x3FFFFFFFu, 0x3F801000u}) {
        uint32_t noise = start;
        ApplyNoise(c, noise);
        uint32_t s = start;
        int offset = 0;
        for (int b = 0; b < c->maxSfb; ++b) {
            ASSERT_EQ(c->swbWidth[b], c->swbWidth[0]);
            for (int i = 0; i < c->swbWidth[b]; ++i, ++offset) {
                s = (s & 0xFF800000u) | (((s >> 1) & 0x3FFFFFu) ^ ((s & 0x1000u) ? 0x50B779u : 0x2CA2B6u));
                float f;
                std::memcpy(&f, &s, sizeof(f));
                ASSERT_EQ(c->spectrumValues[offset], (f - 1.4998753f) * scale) << std::hex << start << " " << offset;
            }
        }
        EXPECT_EQ(noise, s);
    }
    c->timeSignal = nullptr;
    delete c;
}

TEST(AacFilterBank, ImpulseAndOverlap)
{
    AacBuildWindowTables();
    ImdctSetup setup;
    ASSERT_EQ(ImdctInit(&setup, 2048, nullptr), 0);
    std::vector<float> spectrum(1024, 0.0f);
    spectrum[0] = 1.0f;
    ASSERT_EQ(Imdct(spectrum.data(), &setup), 0);
    for (int n = 0; n < 2048; n += 7)
        EXPECT_NEAR(setup.work[n], (2.0 / 2048) * std::cos((2 * M_PI / 2048) * (n + 512.5) / 2), 1e-6) << n;

    std::vector<float> time(1024), overlap(1024, 0.0f);
    WindowLong(setup.work, time.data(), overlap.data(), 0, 0);
    std::vector<float> saved = overlap;
    std::fill(spectrum.begin(), spectrum.end(), 0.0f);
    ASSERT_EQ(Imdct(spectrum.data(), &setup), 0);
    for (int n = 0; n < 2048; ++n) ASSERT_EQ(setup.work[n], 0.0f);
    WindowLong(setup.work, time.data(), overlap.data(), 0, 0);
    EXPECT_EQ(time, saved);
    EXPECT_EQ(Imdct(nullptr, &setup), -1);
    ImdctRelease(&setup);
}

TEST(AacFilterBank, OnePassLongWindowMatchesTransformThenWindow)
{
    AacBuildWindowTables();
    ImdctSetup setup;
    ASSERT_EQ(ImdctInit(&setup, 2048, nullptr), 0);
    std::vector<float> spectrum(1024);
    for (int k = 0; k < 1024; ++k) spectrum[k] = static_cast<float>((k * 37 % 101) - 50) / (1 + k % 13);
    for (int shapes : {0, 1, 2, 3}) {
        const int shape = shapes & 1, previous = shapes >> 1;
        std::vector<float> time(1024), overlap(1024);
        for (int n = 0; n < 1024; ++n) overlap[n] = static_cast<float>(n % 17) - 8.0f;
        std::vector<float> expectedTime(1024), expectedOverlap = overlap;
        ASSERT_EQ(Imdct(spectrum.data(), &setup), 0);
        WindowLong(setup.work, expectedTime.data(), expectedOverlap.data(), shape, previous);
        ASSERT_EQ(ImdctWindowLong(spectrum.data(), &setup, time.data(), overlap.data(), shape, previous), 0);
        EXPECT_EQ(time, expectedTime) << shapes;
        EXPECT_EQ(overlap, expectedOverlap) << shapes;
    }
    ImdctRelease(&setup);
}

// Both transform sizes against the definition written out: one long transform, and eight
// short ones each from its own 128 coefficients into its own 256 samples.
TEST(AacFilterBank, BothSizesFollowTheDefinition)
{
    AacBuildWindowTables();
    ImdctSetup longSetup, shortSetup;
    ASSERT_EQ(ImdctInit(&longSetup, 2048, nullptr), 0);
    ASSERT_EQ(ImdctInit(&shortSetup, 256, &longSetup), 0);
    std::vector<float> spectrum(1024);
    for (int k = 0; k < 1024; ++k) spectrum[size_t(k)] = static_cast<float>(std::sin(k * 1.7) * 100 / (1 + k % 29));
    for (ImdctSetup* setup : {&longSetup, &shortSetup}) {
        const int n = setup->size;
        ASSERT_EQ(Imdct(spectrum.data(), setup), 0);
        for (int w = 0; w < 2048 / n; ++w) {
            const float* x = spectrum.data() + (n / 2) * w;
            double peak = 0;
            std::vector<double> expected(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i) {
                double sum = 0;
                for (int k = 0; k < n / 2; ++k)
                    sum += x[k] * std::cos((2 * M_PI / n) * (i + (n / 2 + 1) / 2.0) * (k + 0.5));
                expected[size_t(i)] = 2.0 / n * sum;
                peak = std::max(peak, std::fabs(expected[size_t(i)]));
            }
            for (int i = 0; i < n; ++i)
                ASSERT_NEAR(longSetup.work[n * w + i], expected[size_t(i)], 1e-5 * peak) << n << " window " << w << " at " << i;
        }
    }
    ImdctRelease(&shortSetup);
    ImdctRelease(&longSetup);
}

// The Kaiser-Bessel-derived windows: the running sums of the Bessel terms, rooted.
TEST(AacFilterBank, KaiserBesselWindowsAreTheRunningSums)
{
    AacBuildWindowTables();
    auto i0 = [](double x) {
        double sum = 0, term = 1;
        for (int k = 1; k < 200; ++k) {
            sum += term;
            term *= (x / 2) * (x / 2) / (double(k) * k);
        }
        return sum;
    };
    struct Case {
        int n;
        double alpha;
        const float* table;
    } cases[] = {{2048, 4, AacLongWindow(1)}, {256, 6, AacShortWindow(1)}};
    for (const Case& c : cases) {
        std::vector<double> running(static_cast<size_t>(c.n / 2 + 1));
        double total = 0;
        for (int j = 0; j <= c.n / 2; ++j) {
            const double t = 4.0 * j / c.n - 1;
            total += i0(M_PI * c.alpha * std::sqrt(1 - t * t));
            running[size_t(j)] = total;
        }
        for (int i = 0; i < c.n / 2; ++i)
            ASSERT_NEAR(c.table[i], std::sqrt(running[size_t(i)] / total), 1e-6) << c.n << " at " << i;
    }
}

// Block switching reconstructs the signal: a sine sent through long, start, eight short,
// stop and long blocks comes back one block late, with either shape and across a change
// of shape, whose falling half is the new shape's and rising half the old one's.
TEST(AacFilterBank, BlockSwitchingReconstructsAStationarySine)
{
    AacBuildWindowTables();
    enum Sequence { kLong, kStart, kShort, kStop };
    const Sequence sequences[] = {kLong, kLong, kStart, kShort, kShort, kStop, kLong, kStart, kShort, kStop, kLong};
    const int blocks = int(sizeof(sequences) / sizeof(sequences[0]));
    struct Case {
        const char* name;
        int shapes[11];
    } cases[] = {
        {"sine", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"KBD", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {"changing", {0, 1, 1, 0, 1, 0, 0, 1, 0, 1, 0}},
    };
    std::vector<double> input(size_t(1024 * (blocks + 1)));
    for (size_t t = 0; t < input.size(); ++t) input[t] = 1000 * std::sin(0.0371 * double(t) + 0.3);
    auto forward = [](const std::vector<double>& z, int n, float* out) {  // the standard's analysis
        for (int k = 0; k < n / 2; ++k) {
            double sum = 0;
            for (int i = 0; i < n; ++i) sum += z[size_t(i)] * std::cos((2 * M_PI / n) * (i + (n / 2 + 1) / 2.0) * (k + 0.5));
            out[k] = static_cast<float>(2 * sum);
        }
    };
    for (const Case& c : cases) {
        ImdctSetup longSetup, shortSetup;
        ASSERT_EQ(ImdctInit(&longSetup, 2048, nullptr), 0);
        ASSERT_EQ(ImdctInit(&shortSetup, 256, &longSetup), 0);
        std::vector<float> time(1024), overlap(1024, 0.0f), spectrum(1024);
        int previous = c.shapes[0];
        for (int b = 0; b < blocks; ++b) {
            const int shape = c.shapes[b];
            const float* riseLong = AacLongWindow(previous);
            const float* riseShort = AacShortWindow(previous);
            const float* fallLong = AacLongWindow(shape);
            const float* fallShort = AacShortWindow(shape);
            const double* x = input.data() + 1024 * b;  // this block's 2048 samples
            if (sequences[b] == kShort) {
                for (int w = 0; w < 8; ++w) {
                    std::vector<double> z(256);
                    const float* rise = w == 0 ? riseShort : AacShortWindow(shape);
                    for (int i = 0; i < 128; ++i) {
                        z[size_t(i)] = x[448 + 128 * w + i] * rise[i];
                        z[size_t(128 + i)] = x[448 + 128 * w + 128 + i] * fallShort[127 - i];
                    }
                    forward(z, 256, spectrum.data() + 128 * w);
                }
            } else {
                std::vector<double> z(2048, 0.0);
                for (int i = 0; i < 1024; ++i) {
                    if (sequences[b] == kStop)
                        z[size_t(i)] = i < 448 ? 0 : i < 576 ? x[i] * riseShort[i - 448] : x[i];
                    else
                        z[size_t(i)] = x[i] * riseLong[i];
                    if (sequences[b] == kStart)
                        z[size_t(1024 + i)] = i < 448 ? x[1024 + i] : i < 576 ? x[1024 + i] * fallShort[127 - (i - 448)] : 0;
                    else
                        z[size_t(1024 + i)] = x[1024 + i] * fallLong[1023 - i];
                }
                forward(z, 2048, spectrum.data());
            }
            ASSERT_EQ(Imdct(spectrum.data(), sequences[b] == kShort ? &shortSetup : &longSetup), 0);
            switch (sequences[b]) {
            case kLong: WindowLong(longSetup.work, time.data(), overlap.data(), shape, previous); break;
            case kStart: WindowLongStart(longSetup.work, time.data(), overlap.data(), shape, previous); break;
            case kShort: WindowEightShort(longSetup.work, time.data(), overlap.data(), shape, previous); break;
            case kStop: WindowLongStop(longSetup.work, time.data(), overlap.data(), shape, previous); break;
            }
            previous = shape;
            if (b == 0) continue;  // its first half had nothing to overlap
            for (int i = 0; i < 1024; ++i)
                ASSERT_NEAR(time[size_t(i)], x[i], 0.05) << c.name << " block " << b << " at " << i;
        }
        ImdctRelease(&shortSetup);
        ImdctRelease(&longSetup);
    }
}

TEST(AacOutputFormatter, ChannelOrderAndDownMix)
{
    AacDecoderState state;
    const int n = 4;
    std::vector<std::vector<float>> ch(6, std::vector<float>(n));
    const float base[6] = {1000, 200, 30, 4, 0.5f, 0.06f};  // C, L, R, Ls, Rs, LFE
    for (int c = 0; c < 6; ++c)
        for (int i = 0; i < n; ++i) ch[c][i] = base[c] * (i + 1);
    const float* ptrs[6];
    for (int c = 0; c < 6; ++c) ptrs[c] = ch[c].data();
    std::vector<float> out(n * 6);
    auto write = [&](int limit, int decoded) {
        AacOutputFormatter fmt(&state, limit);
        AacOutputBuffer ob{reinterpret_cast<uint8_t*>(out.data()), 0, static_cast<int32_t>(out.size() * 4)};
        AacOutputInfo info{};
        fmt.SetOutput(&ob);
        EXPECT_EQ(fmt.WriteFrame(ptrs, n, decoded, &info, false), 0);
        return info.channels;
    };
    ASSERT_EQ(write(6, 6), 6);
    const float order[6] = {200, 30, 1000, 0.06f, 4, 0.5f};  // L, R, C, LFE, Ls, Rs
    for (int c = 0; c < 6; ++c) EXPECT_FLOAT_EQ(out[c], order[c]);

    ASSERT_EQ(write(2, 6), 2);
    EXPECT_NEAR(out[0], (0.7071f * 1000 + 200 + 0.5f * 4 + 0.35355341f * 0.06f) / 2.5606534f, 1e-3);
    EXPECT_NEAR(out[1], (0.7071f * 1000 + 30 + 0.5f * 0.5f + 0.35355341f * 0.06f) / 2.5606534f, 1e-3);

    ASSERT_EQ(write(1, 5), 1);
    EXPECT_NEAR(out[0], (0.7071f * 1000 + 200 + 30 + 0.5f * 4 + 0.5f * 0.5f) / 3.7071f, 1e-3);

    ASSERT_EQ(write(2, 3), 2);
    EXPECT_NEAR(out[0], (0.7071f * 1000 + 200) / 1.7071f, 1e-3);

    ASSERT_EQ(write(2, 1), 1);  // mono stays mono
    EXPECT_FLOAT_EQ(out[1], 2000);
}

TEST(AacOutputFormatter, ShortBufferHoldsTheRest)
{
    AacDecoderState state;
    std::vector<float> l(1024, 1.0f), r(1024, 2.0f);
    const float* ptrs[2] = {l.data(), r.data()};
    std::vector<uint8_t> out(4000);
    AacOutputFormatter fmt(&state, 2);
    AacOutputBuffer ob{out.data(), 0, 4000};
    AacOutputInfo info{};
    fmt.SetOutput(&ob);
    ASSERT_EQ(fmt.WriteFrame(ptrs, 1024, 2, &info, false), 0);
    EXPECT_EQ(ob.used, 4000);
    EXPECT_EQ(info.samplesPerChannel, 1024);
    ob.used = 0;
    ASSERT_EQ(fmt.WriteFrame(nullptr, 0, 2, nullptr, false), 0);
    EXPECT_EQ(ob.used, 4000);
    EXPECT_EQ(reinterpret_cast<const float*>(out.data())[0], 1.0f);  // sample 500, left
    ob.used = 0;
    ASSERT_EQ(fmt.WriteFrame(nullptr, 0, 2, nullptr, false), 0);
    EXPECT_EQ(ob.used, 1024 * 2 * 4 - 8000);
    EXPECT_EQ(fmt.WriteFrame(nullptr, 0, 2, nullptr, false), 1);
}

// With the SBR switch off, an SBR payload after the core's element is carried
// but skipped: the core decodes exactly as without it, at the core rate.
TEST(AacDecoderFrames, SbrPayloadIsSkippedCleanlyWithTheSwitchOff)
{
    BitWriter plain, withSbr;
    for (BitWriter* w : {&plain, &withSbr}) {
        w->Put(0, 3);
        w->Put(0, 4);
        w->Put(100, 8);
        w->Put(0, 4);
        w->Put(1, 6);  // max_sfb 1
        w->Put(0, 1);
        w->Put(1, 4);  // codebook 1 over band 0
        w->Put(1, 5);
        // scale factor difference 0 is the 1-bit code 0
        w->Put(0, 1);
        w->Put(0, 3);
        // spectral data of band 0 (4 values): codeword of index 41 (0,0,0,1)
        w->Put(0x14, 5);
        if (w == &withSbr) {
            w->Put(6, 3);
            w->Put(4, 4);
            w->Put(13, 4);
            w->Put(0xABCDEF, 28);
        }
        w->Put(7, 3);
    }
    auto run = [](const BitWriter& w, AacOutputInfo* last) {
        AacDecoder dec;
        AacOptions o{6, 2, 0, 0};
        dec.SetOptions(&o);
        AacRawParameters p{2, 2, 44100, 1};
        dec.SetRawParameters(&p);
        std::vector<float> all;
        std::vector<uint8_t> out(1 << 14);
        for (int i = 0; i < 3; ++i) {
            AacInputBuffer in{w.bytes.data(), 0, static_cast<int32_t>(w.bytes.size()),
                              static_cast<int32_t>(w.bytes.size())};
            AacFrameInfo fi{};
            EXPECT_EQ(dec.ParseFrame(&in, &fi), 0);
            AacOutputBuffer ob{out.data(), 0, static_cast<int32_t>(out.size())};
            EXPECT_EQ(dec.DecodeFrame(&ob, last), 0);
            EXPECT_EQ(ob.used, i == 0 ? 0 : 1024 * 4);  // the first block only primes
            const float* f = reinterpret_cast<const float*>(out.data());
            all.insert(all.end(), f, f + ob.used / 4);
        }
        return all;
    };
    AacOutputInfo a{}, b{};
    std::vector<float> pa = run(plain, &a);
    std::vector<float> pb = run(withSbr, &b);
    EXPECT_EQ(pa, pb);
    EXPECT_EQ(b.sampleRate, 44100);
    float peak = 0;
    for (float v : pa) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.0f);
}

}  // namespace

// TNS runs from the filter's bottom band up to the smallest of its top, max_sfb
// and the band limit of the rate; an order of 0 filters nothing.
TEST(AacSpectralTools, TnsStopsAtTheBandLimitAndOrderZeroFiltersNothing)
{
    AacBuildSpectralTables();
    for (int order : {0, 1}) {
        std::vector<float> storage;
        AacChannel* c = MakeChannel(storage);  // 44.1 kHz, long window
        c->maxSfb = c->numSwb;
        c->tns = AacNew<TnsData>();
        TnsData* t = c->tns;
        t->present = 1;
        t->maxOrder = 12;
        t->maxBands = AacTnsMaxBands(4, false, 2);
        t->nFilt[0] = 1;
        t->coefRes[0] = 0;     // 3-bit coefficients
        t->length[0][0] = 63;  // longer than the whole window
        t->order[0][0] = order;
        t->coef[0][0][0] = 50 + 1;
        for (int i = 0; i < 1024; ++i) c->spectrumValues[i] = 1.0f;
        ASSERT_EQ(ApplyTns(c), 0);
        const int limit = AacLongBands(4).offset[t->maxBands];
        ASSERT_LT(limit, 1024);
        if (order == 0) {
            for (int i = 0; i < 1024; ++i) ASSERT_EQ(c->spectrumValues[i], 1.0f) << i;
        } else {
            // y[n] = x[n] - k y[n - 1] with k = sin(pi / 7), from a zero state.
            const float k = static_cast<float>(std::sin(M_PI / 7.0));
            EXPECT_EQ(c->spectrumValues[0], 1.0f);
            EXPECT_NEAR(c->spectrumValues[1], 1.0f - k, 1e-6f);
            EXPECT_NE(c->spectrumValues[limit - 1], 1.0f);
            for (int i = limit; i < 1024; ++i) ASSERT_EQ(c->spectrumValues[i], 1.0f) << i;
        }
        c->timeSignal = nullptr;
        delete c;
    }
}

// A long-window AAC Main channel whose prediction is used in its first `bands` bands.
AacChannel* MakePredictedChannel(std::vector<float>& storage, int bands)
{
    AacChannel* c = MakeChannel(storage);
    c->maxSfb = bands;
    c->prediction = AacNew<PredictionData>();
    c->prediction->sfbLimit = bands;
    c->prediction->present = 1;
    for (int b = 0; b < bands; ++b) c->prediction->used[b] = 1;
    return c;
}

// A block of eight short windows in an AAC Main stream resets every predictor and
// predicts nothing.
TEST(AacSpectralTools, EightShortWindowsResetEveryPredictor)
{
    AacBuildSpectralTables();
    std::vector<float> storage;
    AacChannel* c = MakePredictedChannel(storage, 40);
    const PredictionData* p = c->prediction;
    for (int block = 0; block < 3; ++block) {
        for (int i = 0; i < 1024; ++i) c->spectrumValues[i] = 100.0f * float(i % 7 + 1);
        ASSERT_EQ(ApplyPrediction(c), 0);
    }
    c->windowSequence = kEightShort;
    for (int i = 0; i < 1024; ++i) c->spectrumValues[i] = 3.0f;
    ASSERT_EQ(ApplyPrediction(c), 0);
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(c->spectrumValues[i], 3.0f);
    for (int i = 0; i < kAacPredictors; ++i) {
        ASSERT_EQ(p->state.r0[i], 0.0f) << i;
        ASSERT_EQ(p->state.r1[i], 0.0f) << i;
        ASSERT_EQ(p->state.corr0[i], 0.0f) << i;
        ASSERT_EQ(p->state.corr1[i], 0.0f) << i;
        ASSERT_EQ(p->state.energy0[i], 1.0f) << i;
        ASSERT_EQ(p->state.energy1[i], 1.0f) << i;
    }
    c->timeSignal = nullptr;
    delete c;
}

// A Main stream's predictors decay through digital silence; after about a thousand
// silent blocks their energies leave the normal floats, and the predictors must then
// predict nothing rather than turn the state, and every later block, into NaN.
TEST(AacSpectralTools, PredictionStaysFiniteThroughLongSilence)
{
    AacBuildSpectralTables();
    std::vector<float> storage;
    AacChannel* c = MakePredictedChannel(storage, 1);
    const PredictionData* p = c->prediction;
    for (int i = 0; i < 4; ++i) c->spectrumValues[i] = 1000.0f;
    ASSERT_EQ(ApplyPrediction(c), 0);
    for (int block = 0; block < 1500; ++block) {
        for (int i = 0; i < 4; ++i) c->spectrumValues[i] = 0.0f;
        ASSERT_EQ(ApplyPrediction(c), 0);
        for (int i = 0; i < 4; ++i) ASSERT_TRUE(std::isfinite(c->spectrumValues[i])) << "block " << block;
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(std::isfinite(p->state.energy0[i]) && std::isfinite(p->state.corr0[i]) &&
                    std::isfinite(p->state.energy1[i]) && std::isfinite(p->state.corr1[i]));
    }
    // The signal that follows comes through unchanged by a prediction from nothing.
    for (int i = 0; i < 4; ++i) c->spectrumValues[i] = 500.0f;
    ASSERT_EQ(ApplyPrediction(c), 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(c->spectrumValues[i], 500.0f);
    c->timeSignal = nullptr;
    delete c;
}

// In a CRC-protected pair element the check takes 192 bits from the element's tag
// on, reading ahead into the right channel stream (then rewound), and then the
// right stream's first 128 bits: the register must equal a plain CRC-16 of
// exactly those bits, zero-filled where a stream is shorter.
TEST(AacRawDataBlock, CrcOfAPairReadsTheRightStreamAheadThenAgain)
{
    // A right stream of 184 bits: long window, max_sfb 49, 18 sections of codebook 0.
    auto putRight = [](BitWriter& w) {
        w.Put(100, 8);
        w.Put(0, 1);
        w.Put(0, 2);
        w.Put(0, 1);
        w.Put(49, 6);
        w.Put(0, 1);
        for (int s = 0; s < 18; ++s) {
            w.Put(0, 4);
            w.Put(s < 17 ? 2 : 15, 5);
        }
        w.Put(0, 3);
    };
    BitWriter block;
    block.Put(1, 3);  // CPE
    block.Put(0, 4);
    block.Put(0, 1);  // no common window
    PutSilentChannel(block);
    const size_t leftEnd = block.bits;
    putRight(block);
    block.Put(7, 3);
    BitWriter right;
    putRight(right);
    auto bitAt = [](const BitWriter& w, size_t i) -> uint32_t {
        if (i >= w.bits) return 0;
        return (w.bytes[i / 8] >> (7 - i % 8)) & 1u;
    };
    std::vector<uint32_t> fed;
    for (size_t i = 3; i < leftEnd; ++i) fed.push_back(bitAt(block, i));
    for (size_t i = 0; fed.size() < 192; ++i) fed.push_back(bitAt(right, i));
    for (size_t i = 0; i < 128; ++i) fed.push_back(bitAt(right, i));
    uint32_t crc = 0xFFFF;
    for (uint32_t bit : fed) {
        uint32_t fb = ((crc >> 15) & 1u) ^ bit;
        crc = ((crc << 1) ^ (fb ? 0x8005u : 0u)) & 0xFFFFu;
    }
    ParserFixture f;
    f.state.crcPresent = 1;
    AacBitReader r;
    r.Init(block.bytes.data(), static_cast<int32_t>(block.bytes.size()));
    r.ResetCrc();
    ASSERT_EQ(f.parser.Parse(r), 0);
    ASSERT_GE(right.bits, 192 - (leftEnd - 3));  // the read-ahead is real data, not fill
    EXPECT_EQ(static_cast<uint32_t>(r.GetCrc()), crc);
}
