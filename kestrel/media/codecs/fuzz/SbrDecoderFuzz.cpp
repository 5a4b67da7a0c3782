// libFuzzer target of the SBR stage, through the whole AAC decoder: raw data
// blocks of a small core element (a single element, a pair, two single
// elements, or a pair and an LFE) each followed by a fill element with an SBR
// payload, decoded block after block. The first byte chooses the core rate,
// the layout, concealment, the CRC form and how payloads are made: taken from
// the input as they are, or written from the input by a small generator of
// well-formed payloads (headers of every band setting, every grid class,
// envelopes, noise floors, sinusoids, coupling, parametric stereo) that the
// fuzzer's mutations then reach deep into. Every output sample must be finite,
// the output must stay within its buffer and within two channels.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kestrel/media/codecs/AacDecoder.h"
#include "kestrel/media/codecs/SbrFrequencyTables.h"
#include "kestrel/media/codecs/SbrStandardTables.h"
#include "kestrel/media/tests/HeAacStreamWriter.h"

using namespace codecs;

namespace {

// Payloads and blocks are written with the tests' bit writer.
using Writer = heaac::Bits;

// The input, read a byte at a time; zeros once it runs out.
struct Source {
    const uint8_t* data;
    size_t size, at;
    uint32_t Byte() { return at < size ? data[at++] : 0; }
    uint32_t Bits(int n) { return Byte() & ((1u << n) - 1); }
    bool Done() const { return at >= size; }
};

void PutCode(Writer& w, sbrdata::HuffmanBookId book, int value) {
    const sbrdata::HuffmanBook& b = sbrdata::kHuffmanBooks[book];
    int row = value - b.codes[0].value;
    row = row < 0 ? 0 : (row >= b.count ? b.count - 1 : row);
    w.Put(b.codes[row].code, b.codes[row].length);
}

// A small deterministic core element: global gain, one long window, one
// band of codebook 1 whose four lines the input picks.
void CoreChannelStream(Writer& w, Source& s, bool commonWindowDone) {
    w.Put(100 + s.Bits(5), 8);  // global_gain
    if (!commonWindowDone) {
        w.Put(0, 1);  // ics_reserved_bit
        w.Put(0, 2);  // only long
        w.Put(0, 1);
        w.Put(1, 6);  // max_sfb 1
        w.Put(0, 1);
    }
    w.Put(1, 4);  // section: codebook 1
    w.Put(1, 5);  // over one band
    w.Put(0, 1);  // scale factor difference 0
    w.Put(0, 3);  // no pulse, TNS or gain control
    static constexpr uint8_t kCodes[4][2] = {{0x14, 5}, {0x00, 1}, {0x11, 5}, {0x17, 5}};
    const uint8_t* c = kCodes[s.Bits(2)];
    w.Put(c[0], c[1]);
}

void SingleElement(Writer& w, Source& s, int id, int tag) {
    w.Put(uint32_t(id), 3);
    w.Put(uint32_t(tag), 4);
    CoreChannelStream(w, s, false);
}

void PairElement(Writer& w, Source& s) {
    w.Put(1, 3);
    w.Put(0, 4);
    w.Put(0, 1);  // no common window
    CoreChannelStream(w, s, false);
    CoreChannelStream(w, s, false);
}

struct Header {
    int ampRes, start, stop, xover, freqScale, alterScale, noiseBands;
};

// One channel's sbr_grid from the input: its envelope count, resolutions and noise floor count.
void Grid(Writer& w, Source& s, int* numEnvOut, int* freqRes, int* numNoiseOut) {
    const int cls = int(s.Bits(2));
    w.Put(uint32_t(cls), 2);
    int numEnv;
    if (cls == 0) {
        const int tmp = int(s.Bits(2)) % 3;
        numEnv = 1 << tmp;
        const int res = int(s.Bits(1));
        w.Put(uint32_t(tmp), 2);
        w.Put(uint32_t(res), 1);
        for (int e = 0; e < numEnv; ++e) freqRes[e] = res;
    } else {
        // FIXVAR: bs_var_bord_1; VARFIX: bs_var_bord_0; VARVAR: both.
        w.Put(s.Bits(2), 2);
        if (cls == 3) w.Put(s.Bits(2), 2);
        int rel0 = cls == 1 ? 0 : int(s.Bits(2));
        int rel1 = cls == 2 ? 0 : int(s.Bits(2));
        if (rel0 + rel1 > 4) rel1 = 4 - rel0;
        if (cls != 1) w.Put(uint32_t(rel0), 2);
        if (cls != 2) w.Put(uint32_t(rel1), 2);
        for (int i = 0; i < rel0 + rel1; ++i) w.Put(s.Bits(2), 2);
        numEnv = rel0 + rel1 + 1;
        const int pointerBits = int(std::ceil(std::log2(double(numEnv + 1))));
        w.Put(s.Bits(pointerBits) % uint32_t(numEnv + 1), pointerBits);
        for (int e = 0; e < numEnv; ++e) {
            freqRes[e] = int(s.Bits(1));
            w.Put(uint32_t(freqRes[e]), 1);
        }
    }
    *numEnvOut = numEnv;
    *numNoiseOut = numEnv > 1 ? 2 : 1;
}

void DirectionsAndInvf(Writer& w, Source& s, int numEnv, int numNoise, int* dfEnv, int* dfNoise) {
    for (int e = 0; e < numEnv; ++e) {
        dfEnv[e] = int(s.Bits(1));
        w.Put(uint32_t(dfEnv[e]), 1);
    }
    for (int l = 0; l < numNoise; ++l) {
        dfNoise[l] = int(s.Bits(1));
        w.Put(uint32_t(dfNoise[l]), 1);
    }
}

void Envelopes(Writer& w, Source& s, const SbrFrequencyTables& t, bool balance, int ampRes, int numEnv,
               const int* freqRes, const int* dfEnv) {
    using namespace sbrdata;
    const HuffmanBookId tb =
        ampRes == 0 ? (balance ? kEnvBalanceTime15 : kEnvTime15) : (balance ? kEnvBalanceTime30 : kEnvTime30);
    const HuffmanBookId fb =
        ampRes == 0 ? (balance ? kEnvBalanceFreq15 : kEnvFreq15) : (balance ? kEnvBalanceFreq30 : kEnvFreq30);
    const int startBits = ampRes == 0 ? (balance ? 6 : 7) : (balance ? 5 : 6);
    for (int e = 0; e < numEnv; ++e) {
        const int n = freqRes[e] ? t.numHigh : t.numLow;
        for (int k = 0; k < n; ++k) {
            const int delta = int(int8_t(s.Byte())) / 16;
            if (k == 0 && !dfEnv[e])
                w.Put(s.Bits(startBits), startBits);
            else
                PutCode(w, dfEnv[e] ? tb : fb, delta);
        }
    }
}

void Noise(Writer& w, Source& s, const SbrFrequencyTables& t, bool balance, int numNoise, const int* dfNoise) {
    using namespace sbrdata;
    for (int l = 0; l < numNoise; ++l) {
        for (int k = 0; k < t.numNoise; ++k) {
            const int delta = int(int8_t(s.Byte())) / 16;
            if (k == 0 && !dfNoise[l])
                w.Put(s.Bits(5), 5);
            else
                PutCode(w,
                        dfNoise[l] ? (balance ? kNoiseBalanceTime30 : kNoiseTime30)
                                   : (balance ? kEnvBalanceFreq30 : kEnvFreq30),
                        delta);
        }
    }
}

void Harmonics(Writer& w, Source& s, const SbrFrequencyTables& t) {
    const bool on = s.Bits(1);
    w.Put(on ? 1 : 0, 1);
    if (on)
        for (int k = 0; k < t.numHigh; ++k) w.Put(s.Bits(1), 1);
}

void Ps(Writer& w, Source& s) {
    using namespace sbrdata;
    Writer p;
    p.Put(2, 2);
    const bool header = s.Bits(1);
    p.Put(header ? 1 : 0, 1);
    int iidMode = 1, iccMode = 1;
    bool ext = false;
    if (header) {
        p.Put(1, 1);
        iidMode = int(s.Bits(3));
        p.Put(uint32_t(iidMode), 3);
        p.Put(1, 1);
        iccMode = int(s.Bits(3));
        p.Put(uint32_t(iccMode), 3);
        ext = s.Bits(1);
        p.Put(ext ? 1 : 0, 1);
    }
    const int cls = int(s.Bits(1)), idx = int(s.Bits(2));
    p.Put(uint32_t(cls), 1);
    p.Put(uint32_t(idx), 2);
    const int numEnv = kPsNumEnv[cls][idx];
    if (cls)
        for (int e = 0; e < numEnv; ++e) p.Put(s.Bits(5), 5);
    const bool fine = iidMode >= 3;
    const int bands = kPsModeBands[iidMode % 6 > 5 ? 0 : iidMode % 6][0];
    for (int e = 0; e < numEnv; ++e) {
        const bool dt = s.Bits(1);
        p.Put(dt ? 1 : 0, 1);
        for (int b = 0; b < bands; ++b)
            PutCode(p, fine ? (dt ? kIidTimeFine : kIidFreqFine) : (dt ? kIidTimeDefault : kIidFreqDefault),
                    int(int8_t(s.Byte())) / 8);
    }
    for (int e = 0; e < numEnv; ++e) {
        const bool dt = s.Bits(1);
        p.Put(dt ? 1 : 0, 1);
        for (int b = 0; b < kPsModeBands[iccMode % 6][1]; ++b)
            PutCode(p, dt ? kIccTime : kIccFreq, int(int8_t(s.Byte())) / 16);
    }
    if (ext) {
        const int n = int(s.Bits(3));
        p.Put(uint32_t(n), 4);
        for (int i = 0; i < n; ++i) p.Put(s.Byte(), 8);
    }
    while (p.count % 8) p.Put(0, 1);
    const size_t bytes = p.count / 8;
    w.Put(1, 1);
    if (bytes >= 15) {
        w.Put(15, 4);
        w.Put(uint32_t(bytes - 15), 8);
    } else {
        w.Put(uint32_t(bytes), 4);
    }
    w.Append(p);
}

// A well-formed payload (after its extension type) from the input.
Writer MakePayload(Source& s, int coreRate, bool pair, bool ps) {
    Writer w;
    Header h{int(s.Bits(1)), int(s.Bits(4)), int(s.Bits(4)), int(s.Bits(3)) % 2,
             int(s.Bits(2)), int(s.Bits(1)), int(s.Bits(2))};
    SbrFrequencyTables t;
    SbrHeader sh;
    sh.sampleRate = coreRate <= 24000 ? 2 * coreRate : coreRate;
    sh.startFreq = uint8_t(h.start);
    sh.stopFreq = uint8_t(h.stop);
    sh.xoverBand = uint8_t(h.xover);
    sh.freqScale = uint8_t(h.freqScale);
    sh.alterScale = uint8_t(h.alterScale);
    sh.noiseBands = uint8_t(h.noiseBands);
    sh.tables = &t;
    if (sbr::DeriveTables(sh) != 0) {
        // Tables this header cannot give: the default header's instead.
        h = Header{1, 5, 9, 0, 2, 1, 2};
        sh.startFreq = 5;
        sh.stopFreq = 9;
        sh.xoverBand = 0;
        sh.freqScale = 2;
        sh.alterScale = 1;
        sh.noiseBands = 2;
        if (sbr::DeriveTables(sh) != 0) return w;
    }
    w.Put(1, 1);  // header
    w.Put(uint32_t(h.ampRes), 1);
    w.Put(uint32_t(h.start), 4);
    w.Put(uint32_t(h.stop), 4);
    w.Put(uint32_t(h.xover), 3);
    w.Put(0, 2);
    w.Put(1, 1);
    const bool extra2 = s.Bits(1);
    w.Put(extra2 ? 1 : 0, 1);
    w.Put(uint32_t(h.freqScale), 2);
    w.Put(uint32_t(h.alterScale), 1);
    w.Put(uint32_t(h.noiseBands), 2);
    if (extra2) w.Put(s.Bits(6), 6);
    w.Put(0, 1);  // bs_data_extra
    int numEnv[2] = {1, 1}, numNoise[2] = {1, 1}, freqRes[2][5] = {}, dfEnv[2][5] = {}, dfNoise[2][2] = {};
    const bool coupled = pair && s.Bits(1);
    if (pair) w.Put(coupled ? 1 : 0, 1);
    const int channels = pair ? 2 : 1;
    for (int c = 0; c < channels; ++c) {
        if (c == 1 && coupled) {
            numEnv[1] = numEnv[0];
            numNoise[1] = numNoise[0];
            for (int e = 0; e < 5; ++e) freqRes[1][e] = freqRes[0][e];
            continue;
        }
        Grid(w, s, &numEnv[c], freqRes[c], &numNoise[c]);
    }
    for (int c = 0; c < channels; ++c) DirectionsAndInvf(w, s, numEnv[c], numNoise[c], dfEnv[c], dfNoise[c]);
    for (int c = 0; c < channels; ++c) {
        if (c == 1 && coupled) continue;
        for (int q = 0; q < t.numNoise; ++q) w.Put(s.Bits(2), 2);
    }
    for (int c = 0; c < channels; ++c) {
        const bool balance = coupled && c == 1;
        // A single envelope is mostly a FIXFIX one, coded at 1.5 dB; now and then the guess is wrong.
        const int ampRes = numEnv[c] == 1 && s.Bits(1) ? 0 : h.ampRes;
        Envelopes(w, s, t, balance, ampRes, numEnv[c], freqRes[c], dfEnv[c]);
        if (coupled || !pair) Noise(w, s, t, balance, numNoise[c], dfNoise[c]);
    }
    if (pair && !coupled)
        for (int c = 0; c < 2; ++c) Noise(w, s, t, false, numNoise[c], dfNoise[c]);
    for (int c = 0; c < channels; ++c) Harmonics(w, s, t);
    if (ps && !pair)
        Ps(w, s);
    else
        w.Put(0, 1);
    return w;
}

void Fill(Writer& w, const Writer& payload, int type) {
    Writer p;
    p.Put(uint32_t(type), 4);
    if (type == 14) p.Put(0x155, 10);  // a CRC that seldom matches: the mismatch path
    p.Append(payload);
    while (p.count % 8) p.Put(0, 1);
    size_t bytes = p.count / 8;
    if (bytes > 200) bytes = 200;
    w.Put(6, 3);
    if (bytes >= 15) {
        w.Put(15, 4);
        w.Put(uint32_t(bytes - 14), 8);
    } else {
        w.Put(uint32_t(bytes), 4);
    }
    for (size_t i = 0; i < bytes; ++i) w.Put(p.bytes[i], 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static constexpr int32_t kRates[8] = {8000, 11025, 16000, 22050, 24000, 32000, 44100, 96000};
    const uint8_t flags = data[0];
    const int32_t rate = kRates[flags & 7];
    const int layout = (flags >> 3) & 3;
    const bool conceal = flags & 0x20;
    const bool structured = flags & 0x40;
    const int type = (flags & 0x80) ? 14 : 13;
    Source s{data, size, 1};
    const bool ps = structured && (data[1] & 1);

    AacDecoder dec;
    const AacOptions options{6, 2, 1, conceal ? 1 : 0};
    dec.SetOptions(&options);
    const int channels = layout == 0 ? 1 : layout == 2 ? 2 : (layout == 1 ? 2 : 3);
    AacRawParameters raw{2, 2, rate, channels};
    dec.SetRawParameters(&raw);
    std::vector<uint8_t> out(1 << 16);
    for (int block = 0; block < 64 && !s.Done(); ++block) {
        Writer w;
        auto payloadFor = [&](bool pair) {
            if (structured) return MakePayload(s, rate, pair, ps);
            Writer p;
            const uint32_t n = s.Byte() % 127;
            for (uint32_t i = 0; i < n; ++i) p.Put(s.Byte(), 8);
            return p;
        };
        switch (layout) {
            case 0:
                SingleElement(w, s, 0, 0);
                Fill(w, payloadFor(false), type);
                break;
            case 1:
                PairElement(w, s);
                Fill(w, payloadFor(true), type);
                break;
            case 2:
                SingleElement(w, s, 0, 0);
                Fill(w, payloadFor(false), type);
                SingleElement(w, s, 0, 1);
                Fill(w, payloadFor(false), type);
                break;
            default:
                PairElement(w, s);
                Fill(w, payloadFor(true), type);
                SingleElement(w, s, 3, 0);  // LFE
                break;
        }
        w.Put(7, 3);
        while (w.count % 8) w.Put(0, 1);
        // An exact-size copy, so that a read past the unit is caught.
        std::vector<uint8_t> unit(w.bytes);
        AacInputBuffer in{unit.data(), 0, int32_t(unit.size()), int32_t(unit.size())};
        AacFrameInfo fi{};
        if (dec.ParseFrame(&in, &fi) != 0) continue;
        AacOutputBuffer ob{out.data(), 0, int32_t(out.size())};
        AacOutputInfo oi{};
        if (dec.DecodeFrame(&ob, &oi) != 0) continue;
        if (ob.used > ob.capacity || oi.channels > 2 || oi.channels < 0) __builtin_trap();
        const float* f = reinterpret_cast<const float*>(out.data());
        for (int32_t i = 0; i < ob.used / 4; ++i)
            if (!std::isfinite(f[i])) __builtin_trap();
    }
    return 0;
}
