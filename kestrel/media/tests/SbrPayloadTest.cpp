// SBR payloads through the element decoder: what a header, a missing header,
// a damaged payload and parametric stereo do to the element's state, its
// output and its channel count; and the Huffman books generated from the
// standard's tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "HeAacStreamWriter.h"
#include "kestrel/media/codecs/AacChannel.h"
#include "kestrel/media/codecs/PsData.h"
#include "kestrel/media/codecs/SbrBitstream.h"
#include "kestrel/media/codecs/SbrDecoder.h"
#include "kestrel/media/codecs/SbrHuffman.h"
#include "kestrel/media/codecs/SbrStandardTables.h"

using namespace codecs;

namespace sbrpayloadtest {

using heaac::Bits;

constexpr int kCoreRate = 22050;

// The tables of the default test header (start 5, stop 9) at 44.1 kHz.
SbrFrequencyTables Tables() {
    SbrFrequencyTables t;
    SbrHeader h;
    h.sampleRate = 2 * kCoreRate;
    h.startFreq = 5;
    h.stopFreq = 9;
    h.tables = &t;
    EXPECT_EQ(sbr::DeriveTables(h), 0);
    return t;
}

void PutCode(Bits& b, sbrdata::HuffmanBookId book, int value) {
    const sbrdata::HuffmanBook& k = sbrdata::kHuffmanBooks[book];
    const sbrdata::HuffmanCode& c = k.codes[value - k.codes[0].value];
    b.Put(c.code, c.length);
}

// Fields (value, bits) in order.
void PutFields(Bits& b, std::initializer_list<std::pair<uint32_t, int>> fields) {
    for (auto [value, bits] : fields) b.Put(value, bits);
}

void Header(Bits& b, int noiseBands = 2) {
    b.Put(1, 1);  // bs_amp_res
    b.Put(5, 4);
    b.Put(9, 4);
    b.Put(0, 3);
    b.Put(0, 2);
    b.Put(noiseBands != 2 ? 1 : 0, 1);
    b.Put(0, 1);
    if (noiseBands != 2) {
        b.Put(2, 2);
        b.Put(1, 1);
        b.Put(uint32_t(noiseBands), 2);
    }
}

// The grid, directions and inverse filtering of one channel of a FIXFIX frame
// with one envelope at high resolution, coded along the bands.
void ChannelData(Bits& b, const SbrFrequencyTables& t) {
    b.Put(0, 2);                                       // FIXFIX
    b.Put(0, 2);                                       // one envelope
    b.Put(1, 1);                                       // high resolution
    b.Put(0, 1);                                       // envelope coded along the bands
    b.Put(0, 1);                                       // noise coded along the bands
    for (int q = 0; q < t.numNoise; ++q) b.Put(2, 2);  // bs_invf_mode
}

// The envelope at `level` in every band (1.5 dB steps: one envelope), the noise floor at `noise`.
void Envelope(Bits& b, const SbrFrequencyTables& t, int level, int noise) {
    b.Put(uint32_t(level), 7);
    for (int k = 1; k < t.numHigh; ++k) PutCode(b, sbrdata::kEnvFreq15, 0);
    b.Put(uint32_t(noise), 5);
    for (int q = 1; q < t.numNoise; ++q) PutCode(b, sbrdata::kEnvFreq30, 0);
}

// bs_extended_data: none, or the extension in whole bytes.
void ExtendedData(Bits& b, const Bits* extension) {
    if (!extension) {
        b.Put(0, 1);
        return;
    }
    b.Put(1, 1);
    const size_t bytes = (extension->count + 7) / 8;
    b.Put(uint32_t(bytes), 4);
    b.Append(*extension);
    b.Put(0, int(bytes * 8 - extension->count));
}

// sbr_extension_data of a single element: header (optional), one channel, extension (optional).
Bits SingleElement(bool header, int level, int noise, const Bits* extension = nullptr) {
    const SbrFrequencyTables t = Tables();
    Bits b;
    b.Put(header ? 1 : 0, 1);
    if (header) Header(b);
    b.Put(0, 1);  // bs_data_extra
    ChannelData(b, t);
    Envelope(b, t, level, noise);
    b.Put(0, 1);  // no harmonics
    ExtendedData(b, extension);
    return b;
}

// A pair element: header and both channels, coupled or not.
Bits PairElement(bool header, bool coupled, const Bits* extension = nullptr) {
    const SbrFrequencyTables t = Tables();
    Bits b;
    b.Put(header ? 1 : 0, 1);
    if (header) Header(b);
    b.Put(0, 1);  // bs_data_extra
    b.Put(coupled ? 1 : 0, 1);
    b.Put(0, 2);
    b.Put(0, 2);
    b.Put(1, 1);  // left grid
    if (!coupled) {
        b.Put(0, 2);
        b.Put(0, 2);
        b.Put(1, 1);
    }
    b.Put(0, 2);  // directions of the left channel
    b.Put(0, 2);  // and the right
    for (int q = 0; q < t.numNoise; ++q) b.Put(2, 2);
    if (!coupled)
        for (int q = 0; q < t.numNoise; ++q) b.Put(1, 2);
    if (coupled) {
        Envelope(b, t, 40, 10);
        // The balance channel: centre balance, centre noise balance.
        b.Put(12, 6);
        for (int k = 1; k < t.numHigh; ++k) PutCode(b, sbrdata::kEnvBalanceFreq15, 0);
        b.Put(6, 5);
        for (int q = 1; q < t.numNoise; ++q) PutCode(b, sbrdata::kEnvBalanceFreq30, 0);
    } else {
        b.Put(40, 7);
        for (int k = 1; k < t.numHigh; ++k) PutCode(b, sbrdata::kEnvFreq15, 0);
        b.Put(30, 7);
        for (int k = 1; k < t.numHigh; ++k) PutCode(b, sbrdata::kEnvFreq15, 0);
        for (int c = 0; c < 2; ++c) {
            b.Put(10, 5);
            for (int q = 1; q < t.numNoise; ++q) PutCode(b, sbrdata::kEnvFreq30, 0);
        }
    }
    b.Put(0, 1);
    b.Put(0, 1);
    ExtendedData(b, extension);
    return b;
}

// ps_data() of one frame: header with 20 bands, one envelope, all deltas 0 (or iid mode as given).
Bits PsExtension(int iidMode = 1) {
    Bits b;
    b.Put(2, 2);  // bs_extension_id: parametric stereo
    b.Put(1, 1);  // header
    b.Put(1, 1);
    b.Put(uint32_t(iidMode), 3);
    b.Put(1, 1);
    b.Put(1, 3);
    b.Put(0, 1);  // no extension
    b.Put(0, 1);  // fixed borders
    b.Put(1, 2);  // one envelope
    const int bands = iidMode == 1 ? 20 : 10;
    b.Put(0, 1);
    for (int i = 0; i < bands; ++i) PutCode(b, sbrdata::kIidFreqDefault, 0);
    b.Put(0, 1);
    for (int i = 0; i < 20; ++i) PutCode(b, sbrdata::kIccFreq, 0);
    return b;
}

// A payload record as the raw data block parser leaves it.
SbrPayload Payload(const Bits& data, int elementId, int type = 13, int count = -1) {
    Bits all;
    all.Put(uint32_t(type), 4);
    all.Append(data);
    while (all.count % 8) all.Put(0, 1);
    SbrPayload p{};
    p.previousElementId = elementId;
    p.extensionType = type;
    p.count = count >= 0 ? count : int(all.count / 8);
    p.firstNibble = uint8_t(all.bytes[0] & 0x0F);
    for (size_t i = 1; i < all.bytes.size() && i <= 127; ++i) p.bytes[i - 1] = all.bytes[i];
    return p;
}

SbrPayload None() {
    SbrPayload p{};
    p.previousElementId = -1;
    p.extensionType = -1;
    return p;
}

struct Element {
    SbrElement* el = sbr::CreateSbrElement(kCoreRate, 1024);
    std::vector<float> in0 = Tone(0), in1 = Tone(1);
    std::vector<float> out = std::vector<float>(4096);
    ~Element() { sbr::DestroySbrElement(el); }

    static std::vector<float> Tone(int c) {
        std::vector<float> x(1024);
        for (int i = 0; i < 1024; ++i) x[size_t(i)] = float(3000 * std::sin(0.2 * i + c) + 1000 * std::sin(2.5 * i));
        return x;
    }
    // The output channel count, or 0 for no output.
    int Run(const SbrPayload& p, int channels = 1) {
        int32_t n = channels;
        const int32_t r = sbr::ProcessPayload(*el, p, in0.data(), channels == 2 ? in1.data() : nullptr, out.data(),
                                              out.data() + 2048, &n, false);
        return r == kSbrOutput ? n : 0;
    }
};

TEST(SbrElementPayloads, NothingBeforeTheFirstHeaderThenOutput) {
    Element e;
    ASSERT_NE(e.el, nullptr);
    EXPECT_EQ(e.Run(Payload(SingleElement(false, 40, 10), 0)), 0) << "no header yet";
    EXPECT_EQ(e.Run(Payload(SingleElement(false, 40, 10), 0)), 0) << "still none";
    EXPECT_EQ(e.el->header.state, 0);
    EXPECT_EQ(e.Run(Payload(SingleElement(true, 40, 10), 0)), 1);
    EXPECT_EQ(e.el->header.state, 2);
    EXPECT_EQ(e.el->header.errorFlag, 0);
    EXPECT_EQ(e.Run(Payload(SingleElement(false, 40, 10), 0)), 1) << "the header stays in force";
    EXPECT_EQ(e.el->header.state, 2);
}

TEST(SbrElementPayloads, AMissingPayloadDropsTheHighBandUntilTheNextHeader) {
    Element e;
    ASSERT_EQ(e.Run(Payload(SingleElement(true, 40, 10), 0)), 1);
    EXPECT_EQ(e.Run(None()), 1) << "the core's band, upsampled";
    EXPECT_EQ(e.el->header.state, 1);
    EXPECT_EQ(e.el->channels[0].synthesis.upperBand, 32);
    EXPECT_EQ(e.Run(Payload(SingleElement(false, 40, 10), 0)), 1);
    EXPECT_EQ(e.el->header.state, 1) << "a payload without a header does not restore it";
    EXPECT_EQ(e.Run(Payload(SingleElement(true, 40, 10), 0)), 1);
    EXPECT_EQ(e.el->header.state, 2);
}

TEST(SbrElementPayloads, AnElementThatNeverHadAPayloadPassesTheWholeCoreBand)
{
    // An element without SBR data of its own (beside others that have it) runs
    // the fall-back tables: no high band, and nothing of the core band cut off.
    Element e;
    for (int i = 0; i < 1024; ++i) e.in0[size_t(i)] = float(3000 * std::sin(2.7 * i));  // 9.5 kHz at 22.05 kHz
    double energy = 0;
    for (int frame = 0; frame < 4; ++frame) {
        for (int i = 0; i < 1024; ++i) e.in0[size_t(i)] = float(3000 * std::sin(2.7 * (i + 1024 * frame)));
        ASSERT_EQ(e.Run(None()), 1);
        if (frame == 3)
            for (int i = 0; i < 2048; ++i) energy += double(e.out[size_t(i)]) * e.out[size_t(i)];
    }
    EXPECT_EQ(e.el->header.state, 1);
    EXPECT_NEAR(std::sqrt(energy / 2048), 3000 / std::sqrt(2.0), 100.0) << "the tone comes through at its level";
}

TEST(SbrElementPayloads, DamagedPayloadsAreConcealedWithTheHeaderKept) {
    const Bits good = SingleElement(true, 40, 10);
    struct Damage {
        const char* name;
        SbrPayload payload;
    };
    // Cut at a field boundary: every field reads, the next find nothing left.
    Bits cut = good.Slice(0, good.count - 12);
    SbrPayload lying = Payload(good, 0);
    lying.count += 3;  // the fill element says more than the payload holds
    Bits withCrc;
    withCrc.Put(0x155, 10);
    withCrc.Append(good);
    const Damage cases[] = {
        {"cut", Payload(cut, 0)},
        {"count that lies", lying},
        {"crc mismatch", Payload(withCrc, 0, 14)},
        {"not after a channel element", Payload(good, 4)},
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.name);
        Element e;
        ASSERT_EQ(e.Run(Payload(good, 0)), 1);
        EXPECT_EQ(e.Run(d.payload), 1) << "the element still gives output";
        EXPECT_EQ(e.el->header.errorFlag, 1);
        EXPECT_EQ(e.el->header.state, 2);
        EXPECT_EQ(e.el->left.numEnvelopes, 1) << "concealed with one synthetic envelope";
        EXPECT_EQ(e.el->left.dfEnv[0], 1) << "decoded from the previous frame";
        EXPECT_GT(e.el->left.envelope[0], 0.0f);
        // A sound frame coded along the bands recovers.
        EXPECT_EQ(e.Run(Payload(SingleElement(false, 40, 10), 0)), 1);
        EXPECT_EQ(e.el->header.errorFlag, 0);
    }
}

TEST(SbrElementPayloads, DamageBeforeAnyHeaderGivesNothing) {
    Element e;
    Bits withCrc;
    withCrc.Put(0x155, 10);
    withCrc.Append(SingleElement(true, 40, 10));
    EXPECT_EQ(e.Run(Payload(withCrc, 0, 14)), 0);
    EXPECT_EQ(e.el->header.state, 0);
}

TEST(SbrElementPayloads, AnExtensionSizeBeyondThePayloadEndsTheFrame) {
    // bs_extension_size says 200 bytes; the payload ends long before. Reading must
    // stop there and the frame count as damaged.
    Bits b = SingleElement(true, 40, 10);
    b = b.Slice(0, b.count - 1);  // drop "no extended data"
    while (b.count % 8) b.Put(0, 1);
    Bits ext = b;
    ext.Put(1, 1);
    ext.Put(15, 4);
    ext.Put(200, 8);
    ext.Put(3, 2);
    while (ext.count % 8) ext.Put(0, 1);
    Element e;
    ASSERT_EQ(e.Run(Payload(SingleElement(true, 40, 10), 0)), 1);
    EXPECT_EQ(e.Run(Payload(ext, 0)), 1);
    EXPECT_EQ(e.el->header.errorFlag, 1);
}

TEST(SbrElementPayloads, ParametricStereoWidensASingleElement) {
    const Bits ps = PsExtension();
    Element e;
    EXPECT_EQ(e.Run(Payload(SingleElement(true, 40, 10), 0)), 1);
    // Found in two payloads in a row, as a stream that carries it has it in every one.
    EXPECT_EQ(e.Run(Payload(SingleElement(true, 40, 10, &ps), 0)), 1);
    EXPECT_EQ(e.Run(Payload(SingleElement(true, 40, 10, &ps), 0)), 2);
    EXPECT_EQ(e.el->header.channelMode, 3);
    // Frames without PS data keep the stereo output and the last parameters.
    EXPECT_EQ(e.Run(Payload(SingleElement(false, 40, 10), 0)), 2);
    // So do a damaged payload and a block without any payload.
    const Bits full = SingleElement(true, 40, 10, &ps);
    EXPECT_EQ(e.Run(Payload(full.Slice(0, full.count - 20), 0)), 2);
    EXPECT_EQ(e.Run(None()), 2);
    EXPECT_EQ(e.Run(Payload(SingleElement(true, 40, 10, &ps), 0)), 2);
    // Nor does a header without PS data: its extension may be what was lost.
    EXPECT_EQ(e.Run(Payload(SingleElement(true, 40, 10), 0)), 2);
}

TEST(SbrElementPayloads, DamageNeverTurnsParametricStereoOn) {
    // A payload whose damaged bits claim a PS extension is refused as a whole.
    const Bits ps = PsExtension();
    const Bits full = SingleElement(true, 40, 10, &ps);
    Element e;
    ASSERT_EQ(e.Run(Payload(SingleElement(true, 40, 10), 0)), 1);
    EXPECT_EQ(e.Run(Payload(full.Slice(0, full.count - 20), 0)), 1);
    EXPECT_NE(e.el->header.channelMode, 3);
}

TEST(SbrElementPayloads, ARefusedHeaderKeepsTheStereoOutput) {
    const Bits ps = PsExtension();
    Element e;
    ASSERT_EQ(e.Run(Payload(SingleElement(true, 40, 10, &ps), 0)), 1);
    ASSERT_EQ(e.Run(Payload(SingleElement(true, 40, 10, &ps), 0)), 2);
    // The highest start band with crossover band 7: no master table has that many bands.
    Bits refused = SingleElement(true, 40, 10, &ps);
    for (int i = 0; i < 4; ++i)
        if (!refused.Get(size_t(2 + i), 1)) refused.Flip(size_t(2 + i));
    for (int i = 0; i < 3; ++i)
        if (!refused.Get(size_t(10 + i), 1)) refused.Flip(size_t(10 + i));
    EXPECT_EQ(e.Run(Payload(refused, 0)), 2) << "the core band upsampled, in stereo";
    EXPECT_EQ(e.el->header.state, 1);
    EXPECT_EQ(e.Run(Payload(SingleElement(true, 40, 10, &ps), 0)), 2);
    EXPECT_EQ(e.el->header.state, 2);
}

TEST(SbrElementPayloads, ASinglePayloadWithStereoDataLeavesAMonoStreamMono) {
    // A damaged payload can parse as a sound one whose extension has the id of
    // parametric stereo. One such payload among mono ones changes nothing.
    const Bits ps = PsExtension();
    Element e;
    ASSERT_EQ(e.Run(Payload(SingleElement(true, 40, 10), 0)), 1);
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(e.Run(Payload(SingleElement(true, 40, 10, &ps), 0)), 1) << round;
        EXPECT_EQ(e.Run(Payload(SingleElement(true, 40, 10), 0)), 1) << round;
        EXPECT_EQ(e.Run(None()), 1) << round;
        EXPECT_EQ(e.Run(Payload(SingleElement(true, 40, 10, &ps), 0)), 1) << round;
        EXPECT_EQ(e.Run(None()), 1) << round;
    }
    EXPECT_NE(e.el->header.channelMode, 3);
    // The same as the first of a stereo stream's payloads: its parameters are kept
    // for the next payload's time deltas.
    EXPECT_EQ(e.Run(Payload(SingleElement(true, 40, 10, &ps), 0)), 1);
    EXPECT_EQ(e.Run(Payload(SingleElement(true, 40, 10, &ps), 0)), 2);
}

// The energy of one 2048-sample output plane over its second half (past the banks' delay).
double PlaneRms(const float* plane) {
    double e = 0;
    for (int i = 1024; i < 2048; ++i) e += double(plane[i]) * plane[i];
    return std::sqrt(e / 1024);
}

TEST(SbrDecoderElements, APairAndAnLfeFillThreePlanesFromTheirOwnEntries) {
    SbrDecoder dec(kCoreRate, 0, 3);
    const std::vector<float> left = Element::Tone(0), right = Element::Tone(1);
    std::vector<float> lfe(1024);
    for (int i = 0; i < 1024; ++i) lfe[size_t(i)] = float(2000 * std::sin(0.01 * i));
    SbrPayload lfePayload = None();
    lfePayload.previousElementId = 3;
    for (int frame = 0; frame < 3; ++frame) {
        dec.ResetForBlock();
        ASSERT_EQ(dec.Process(Payload(PairElement(true, false), 1), left.data(), right.data(), false), 0);
        ASSERT_EQ(dec.Process(lfePayload, lfe.data(), nullptr, true), 0);
        EXPECT_EQ(dec.outChannels, 3);
        EXPECT_EQ(dec.samplesWritten, 3 * 2048);
    }
    ASSERT_NE(dec.entries[0].element, nullptr);
    ASSERT_NE(dec.entries[1].element, nullptr);
    EXPECT_NE(dec.entries[0].element, dec.entries[1].element);
    EXPECT_EQ(dec.entries[0].element->header.state, 2);
    EXPECT_EQ(dec.entries[1].element->header.state, 1) << "the LFE is upsampled without a high band";
    // The LFE's plane follows the pair's two: its slow tone at its level (the
    // banks halve nothing), the pair's planes with their own signals.
    EXPECT_NEAR(PlaneRms(dec.output + 2 * 2048), 2000 / std::sqrt(2.0), 150.0);
    EXPECT_GT(PlaneRms(dec.output), 1000.0);
    EXPECT_GT(PlaneRms(dec.output + 2048), 1000.0);
}

TEST(SbrDecoderElements, TwoSingleElementsUseTwoEntriesAndFollowEachOther) {
    // Each element keeps its own state: the second one's plane is what a decoder
    // with that element alone gives.
    SbrDecoder dec(kCoreRate, 0, 2), alone(kCoreRate, 0, 1);
    std::vector<float> a(1024), b(1024);
    for (int frame = 0; frame < 3; ++frame) {
        for (int i = 0; i < 1024; ++i) {
            a[size_t(i)] = float(3000 * std::sin(0.2 * (i + 1024 * frame)));
            b[size_t(i)] = float(1000 * std::sin(0.05 * (i + 1024 * frame)));
        }
        dec.ResetForBlock();
        alone.ResetForBlock();
        ASSERT_EQ(dec.Process(Payload(SingleElement(true, 40, 10), 0), a.data(), nullptr, false), 0);
        ASSERT_EQ(dec.Process(Payload(SingleElement(true, 30, 12), 0), b.data(), nullptr, false), 0);
        ASSERT_EQ(alone.Process(Payload(SingleElement(true, 30, 12), 0), b.data(), nullptr, false), 0);
        EXPECT_EQ(dec.outChannels, 2);
        EXPECT_EQ(dec.samplesWritten, 2 * 2048);
        for (int i = 0; i < 2048; ++i) ASSERT_EQ(dec.output[2048 + i], alone.output[i]) << frame << " " << i;
    }
    EXPECT_NE(dec.entries[0].element, dec.entries[1].element);
    EXPECT_GT(PlaneRms(dec.output), 1500.0) << "the first element's output first";
}

TEST(SbrElementPayloads, PhaseModesAboveFiveMarkTheFrameInvalid) {
    // iid_mode 6: the rest of the PS bits are passed over exactly, the data is invalid.
    Bits ps;
    PutFields(ps, {{2, 2}, {1, 1}, {1, 1}, {6, 3}, {0, 1}, {0, 1}, {0, 1}, {1, 2}, {0x2A5, 12}});
    Element e;
    ASSERT_EQ(e.Run(Payload(SingleElement(true, 40, 10), 0)), 1);
    EXPECT_EQ(e.Run(Payload(SingleElement(true, 40, 10, &ps), 0)), 1);
    EXPECT_EQ(e.Run(Payload(SingleElement(true, 40, 10, &ps), 0)), 2);
    EXPECT_EQ(e.el->header.errorFlag, 0) << "the payload is sound";
    EXPECT_EQ(e.el->ps.numEnv, 1) << "the previous (identity) parameters stay";
}

TEST(SbrElementPayloads, APayloadWithAMatchingCrcIsDecoded) {
    // The CRC covers everything after it up to the end of the payload, fill bits included.
    Bits body = SingleElement(true, 40, 10);
    while ((4 + 10 + body.count) % 8) body.Put(0, 1);
    std::vector<uint8_t> bytes = body.bytes;
    bytes.resize(bytes.size() + 8, 0);
    SbrBitReader r;
    r.Init(bytes.data(), int64_t(body.count));
    Bits withCrc;
    withCrc.Put(sbr::SbrCrc(r, int64_t(body.count)), 10);
    withCrc.Append(body);
    Element e;
    EXPECT_EQ(e.Run(Payload(withCrc, 0, 14)), 1);
    EXPECT_EQ(e.el->header.state, 2);
    EXPECT_EQ(e.el->header.errorFlag, 0);
    EXPECT_EQ(e.el->left.numEnvelopes, 1);
    EXPECT_EQ(e.el->left.dfEnv[0], 0) << "the frame's own envelope, not a concealed one";
}

TEST(SbrElementPayloads, ASecondParametricStereoExtensionIsPassedOver) {
    // The second one would switch intensity and coherence off, were it read.
    Bits twice = PsExtension();
    // Header without intensity, coherence or extension; one fixed envelope.
    PutFields(twice, {{2, 2}, {1, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 2}});
    Element e;
    ASSERT_EQ(e.Run(Payload(SingleElement(true, 40, 10), 0)), 1);
    EXPECT_EQ(e.Run(Payload(SingleElement(false, 40, 10, &twice), 0)), 1);
    EXPECT_EQ(e.Run(Payload(SingleElement(false, 40, 10, &twice), 0)), 2);
    EXPECT_EQ(e.el->header.errorFlag, 0) << "the payload is sound";
    EXPECT_EQ(e.el->ps.enableIid, 1);
    EXPECT_EQ(e.el->ps.enableIcc, 1);
}

TEST(SbrElementPayloads, PairElements) {
    {
        Element e;
        EXPECT_EQ(e.Run(Payload(PairElement(true, false), 1), 2), 2);
        EXPECT_EQ(e.el->left.coupling, 0);
        EXPECT_EQ(e.el->header.state, 2);
    }
    {
        // Coupled: the right channel takes the left's grid and inversion modes;
        // centre balance gives both channels the level's energy.
        Element e;
        EXPECT_EQ(e.Run(Payload(PairElement(true, true), 1), 2), 2);
        EXPECT_EQ(e.el->left.coupling, 1);
        EXPECT_EQ(e.el->right.coupling, 2);
        EXPECT_EQ(e.el->right.numEnvelopes, e.el->left.numEnvelopes);
        EXPECT_EQ(e.el->right.invfMode[0], e.el->left.invfMode[0]);
        EXPECT_FLOAT_EQ(e.el->right.envelope[0], e.el->left.envelope[0]);
    }
    {
        // Parametric stereo inside a pair refuses the element.
        const Bits ps = PsExtension();
        Element e;
        ASSERT_EQ(e.Run(Payload(PairElement(true, false), 1), 2), 2);
        EXPECT_EQ(e.Run(Payload(PairElement(false, false, &ps), 1), 2), 2);
        EXPECT_EQ(e.el->header.errorFlag, 1);
    }
    {
        // A pair whose payload is missing still gives both channels.
        Element e;
        ASSERT_EQ(e.Run(Payload(PairElement(true, false), 1), 2), 2);
        EXPECT_EQ(e.Run(None(), 2), 2);
    }
}

TEST(SbrElementPayloads, AHeaderChangingTheLimiterBandsRebuildsTheLimiterTable) {
    Element e;
    ASSERT_EQ(e.Run(Payload(SingleElement(true, 40, 10), 0)), 1);
    const int before = e.el->tables.numLimiter;
    // Same header with bs_limiter_bands 0 (one band over the whole range): no reset, new table.
    const SbrFrequencyTables t = Tables();
    Bits b;
    b.Put(1, 1);
    b.Put(1, 1);
    b.Put(5, 4);
    b.Put(9, 4);
    b.Put(0, 3);
    b.Put(0, 2);
    b.Put(0, 1);
    b.Put(1, 1);
    b.Put(0, 2);  // bs_limiter_bands
    b.Put(2, 2);
    b.Put(1, 1);
    b.Put(1, 1);
    b.Put(0, 1);
    b.Put(0, 1);  // bs_data_extra
    ChannelData(b, t);
    Envelope(b, t, 40, 10);
    b.Put(0, 1);
    b.Put(0, 1);
    ASSERT_EQ(e.Run(Payload(b, 0)), 1);
    EXPECT_EQ(e.el->resetInPayload, 0);
    EXPECT_GT(before, 1);
    EXPECT_EQ(e.el->tables.numLimiter, 1);
}

TEST(SbrHuffmanBooks, EveryCodeDecodesToItsValue) {
    for (int id = 0; id < sbrdata::kHuffmanBookCount; ++id) {
        const sbrdata::HuffmanBook& book = sbrdata::kHuffmanBooks[id];
        ASSERT_GT(book.count, 0);
        double kraft = 0;
        for (int i = 0; i < book.count; ++i) {
            const sbrdata::HuffmanCode& c = book.codes[i];
            kraft += std::ldexp(1.0, -c.length);
            Bits b;
            b.Put(c.code, c.length);
            b.Put(0x5A, 8);
            std::vector<uint8_t> bytes = b.bytes;
            bytes.resize(bytes.size() + 8);
            SbrBitReader r;
            r.Init(bytes.data(), int64_t(b.count));
            EXPECT_EQ(sbr::DecodeSbrHuffman(sbrdata::HuffmanBookId(id), r), c.value) << "book " << id << " row " << i;
            EXPECT_EQ(r.BitsConsumed(), c.length);
        }
        EXPECT_DOUBLE_EQ(kraft, 1.0) << "book " << id;
    }
    // Past the end every book still ends at a leaf.
    SbrBitReader r;
    uint8_t none[4] = {};
    r.Init(none, 0);
    for (int id = 0; id < sbrdata::kHuffmanBookCount; ++id) sbr::DecodeSbrHuffman(sbrdata::HuffmanBookId(id), r);
}

TEST(SbrStandardTables, ShapesOfTheGeneratedTables) {
    // The window's symmetry with its four sign jumps, and the noise table's range.
    const float* c = sbrdata::kQmfWindow;
    EXPECT_EQ(c[0], 0.0f);
    for (int n = 1; n < 320; ++n) {
        if (n == 128 || n == 256)
            EXPECT_EQ(c[640 - n], -c[n]) << n;
        else
            EXPECT_EQ(c[640 - n], c[n]) << n;
    }
    double power = 0;
    for (const auto& v : sbrdata::kNoiseTable) {
        EXPECT_LE(std::fabs(v[0]), 1.0f);
        EXPECT_LE(std::fabs(v[1]), 1.0f);
        power += v[0] * v[0] + v[1] * v[1];
    }
    EXPECT_NEAR(power / 512, 1.0, 0.05);
    double sum = 0;
    for (float h : sbrdata::kHSmooth) sum += h;
    EXPECT_NEAR(sum, 1.0, 1e-6);
    EXPECT_EQ(sbrdata::kPsNumEnv[0][3], 4);
    EXPECT_EQ(sbrdata::kPsModeBands[2][0], 34);
    EXPECT_EQ(sbrdata::kIidDbFine[0], -50);
    EXPECT_EQ(sbrdata::kIidDbDefault[14], 25);
}

}  // namespace sbrpayloadtest
