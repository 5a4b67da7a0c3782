/*
 * Builds synthetic HE-AAC test streams: an AAC-LC core made by running ffmpeg, plus SBR and
 * parametric-stereo payloads written here bit by bit. Encode halves the input's rate for the core,
 * analyses the full-rate signal in 64 QMF bands and, for each core block, lays out a time grid,
 * measures and quantizes the signal on it, picks delta directions and writes the payload. The
 * memories mirror what a decoder keeps between frames, so blocks must be made in order. Stream
 * then joins cores and payloads and wraps them as ADTS or MP4.
 */
#include "HeAacStreamWriter.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "kestrel/media/codecs/SbrFrequencyTables.h"
#include "kestrel/media/codecs/SbrStandardTables.h"

namespace heaac {

namespace {

constexpr double kWriterPi = 3.14159265358979323846;
using Complex = std::complex<float>;

}  // namespace

// Writes the low n bits of value, highest bit first, opening a new zero byte whenever count
// reaches a multiple of 8. Put(5, 3) on an empty buffer gives the byte 0xA0 and a count of 3. The
// unused bits of the last byte stay zero.
void Bits::Put(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
        if ((count & 7) == 0) bytes.push_back(0);
        if ((value >> i) & 1) bytes.back() |= uint8_t(0x80 >> (count & 7));
        ++count;
    }
}

void Bits::Append(const Bits& other) {
    for (size_t i = 0; i < other.count; ++i) Put(other.Get(i, 1), 1);
}

// Positions at or past count read as zero bits instead of failing, so a parser walking a shortened
// payload gets zeros and not an out-of-range access.
uint32_t Bits::Get(size_t pos, int n) const {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
        const size_t p = pos + i;
        const uint32_t bit = p < count ? (bytes[p >> 3] >> (7 - (p & 7))) & 1 : 0;
        v = (v << 1) | bit;
    }
    return v;
}

void Bits::Flip(size_t pos) {
    if (pos < count) bytes[pos >> 3] ^= uint8_t(0x80 >> (pos & 7));
}

// Stops at the end of the data, so the result can hold fewer than n bits. The copy is realigned:
// bit `from` becomes bit 0 of the new buffer.
Bits Bits::Slice(size_t from, size_t n) const {
    Bits b;
    for (size_t i = 0; i < n && from + i < count; ++i) b.Put(Get(from + i, 1), 1);
    return b;
}

namespace {

// ---------------------------------------------------------------- Huffman books

// Bits of the code of `value` in a book, and the code itself.
int CodeLength(codecs::sbrdata::HuffmanBookId book, int value) {
    const codecs::sbrdata::HuffmanBook& b = codecs::sbrdata::kHuffmanBooks[book];
    // The rows are taken to run in steps of one from the lowest value, so a value's row is its
    // distance from the first row's value. In a book that starts at -10, the value 3 sits in row
    // 13.
    const int offset = -b.codes[0].value;
    const int row = value + offset;
    // A value the book cannot code gets a cost far above any real code, so the direction that
    // needs it loses the comparison unless the other one is out of range too.
    if (row < 0 || row >= b.count) return 1000;
    return b.codes[row].length;
}

void PutCode(Bits& w, codecs::sbrdata::HuffmanBookId book, int value) {
    const codecs::sbrdata::HuffmanBook& b = codecs::sbrdata::kHuffmanBooks[book];
    const int offset = -b.codes[0].value;
    // Values beyond the book are written as its nearest end. For envelopes and noise
    // ChooseDirections has already limited the deltas, so that what is written is also what the
    // memory holds.
    const int row = std::clamp(value + offset, 0, b.count - 1);
    w.Put(b.codes[row].code, b.codes[row].length);
}

// The largest step a book can code, read off its first row and used as a symmetric limit in both
// directions.
int BookLimit(codecs::sbrdata::HuffmanBookId book) { return -codecs::sbrdata::kHuffmanBooks[book].codes[0].value; }

// ---------------------------------------------------------------- signal processing

// The 64-band complex QMF analysis at the full rate, at the scale of the
// bitstream's envelope energies. Slot j ends with input sample 64 (j + 1) - 1.
std::vector<std::vector<Complex>> Analyze64(const std::vector<float>& x) {
    // The modulation factors are computed once and kept for later calls, 128 for each of the 64
    // bands, band k starting at index 128 k.
    static std::vector<Complex> modulation = [] {
        std::vector<Complex> m(64 * 128);
        for (int k = 0; k < 64; ++k)
            for (int n = 0; n < 128; ++n)
                m[k * 128 + n] = std::polar(1.0f, float(kWriterPi / 128 * (k + 0.5) * (2 * n - 1)));
        return m;
    }();
    const float* c = codecs::sbrdata::kQmfWindow;
    // Only whole slots of 64 samples are analysed; a shorter rest at the end of the input is
    // dropped.
    const size_t slots = x.size() / 64;
    std::vector<std::vector<Complex>> out(slots, std::vector<Complex>(64));
    for (size_t j = 0; j < slots; ++j) {
        // The 640-tap window reaches back from the slot's newest sample and is folded into 128
        // sums, five taps each, before the modulation. Slot 0 has only 64 samples behind it;
        // indices below zero are skipped, which amounts to silence before the start.
        const long newest = long(64 * (j + 1)) - 1;
        float u[128];
        for (int n = 0; n < 128; ++n) {
            float s = 0.0f;
            for (int i = 0; i < 5; ++i) {
                const long idx = newest - (n + 128 * i);
                if (idx >= 0) s += x[size_t(idx)] * c[n + 128 * i];
            }
            u[n] = s;
        }
        for (int k = 0; k < 64; ++k) {
            const Complex* m = &modulation[k * 128];
            float re = 0, im = 0;
            for (int n = 0; n < 128; ++n) {
                re += u[n] * m[n].real();
                im += u[n] * m[n].imag();
            }
            out[j][k] = Complex(re, im);
        }
    }
    return out;
}

// Halves the rate with a linear-phase low-pass whose delay is taken out.
std::vector<float> Halve(const std::vector<float>& x, int channels) {
    // The filter has 97 taps, 48 on each side of the centre, and each output sample m is centred
    // on input sample 2m. That symmetry is what leaves no delay between the core's input and the
    // full-rate analysis.
    constexpr int kHalf = 48;
    static std::vector<float> taps = [] {
        std::vector<float> t(2 * kHalf + 1);
        for (int i = -kHalf; i <= kHalf; ++i) {
            const double w =
                0.42 + 0.5 * std::cos(kWriterPi * i / (kHalf + 1)) + 0.08 * std::cos(2 * kWriterPi * i / (kHalf + 1));
            // A windowed sinc that cuts at 0.46 of the input's half rate, a little under the new
            // half rate. At 44100 Hz that is about 10143 Hz against 11025 Hz. The centre tap is
            // the sinc's limit value, since the formula would divide by zero there.
            const double s = i == 0 ? 0.46 : std::sin(kWriterPi * 0.46 * i) / (kWriterPi * i);
            t[size_t(i + kHalf)] = float(s * w);
        }
        return t;
    }();
    const size_t frames = x.size() / size_t(channels);
    std::vector<float> out((frames / 2) * size_t(channels));
    for (size_t m = 0; m < frames / 2; ++m) {
        for (int c = 0; c < channels; ++c) {
            double s = 0;
            for (int i = -kHalf; i <= kHalf; ++i) {
                // Works on interleaved frames. Neighbours before the first or after the last frame
                // count as zero, so the edges fade instead of reading outside the input.
                const long idx = long(2 * m) + i;
                if (idx >= 0 && size_t(idx) < frames) s += taps[size_t(i + kHalf)] * x[size_t(idx) * channels + c];
            }
            out[m * channels + c] = float(s);
        }
    }
    return out;
}

std::vector<float> Channel(const std::vector<float>& x, int channels, int c) {
    std::vector<float> out(x.size() / size_t(channels));
    for (size_t i = 0; i < out.size(); ++i) out[i] = x[i * channels + c];
    return out;
}

// ---------------------------------------------------------------- the core

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The raw data blocks of an ADTS stream, each cut before its end element.
std::vector<Bits> CoreElements(const std::vector<uint8_t>& adts) {
    std::vector<Bits> out;
    size_t pos = 0;
    while (pos + 7 <= adts.size()) {
        // Parsing ends at the first header without the sync word or with a length that does not
        // fit the data. The blocks found up to there are still returned.
        if (adts[pos] != 0xFF || (adts[pos + 1] & 0xF0) != 0xF0) break;
        const bool crc = (adts[pos + 1] & 1) == 0;
        // The 13-bit frame length covers the header too, which is why anything below 7 is refused;
        // it would also keep the loop from moving on properly.
        const size_t len = ((adts[pos + 3] & 3u) << 11) | (size_t(adts[pos + 4]) << 3) | (adts[pos + 5] >> 5);
        if (len < 7 || pos + len > adts.size()) break;
        const size_t head = crc ? 9 : 7;
        Bits block;
        for (size_t i = pos + head; i < pos + len; ++i) block.Put(adts[i], 8);
        // The end element's three one bits are the last ones set: padding follows as zeros.
        size_t last = block.count;
        while (last > 0 && block.Get(last - 1, 1) == 0) --last;
        // Dropping the end element leaves the block open, so that Unit can add a fill element
        // behind the core's elements and close it again. A block with fewer than three bits up to
        // its last one bit comes out empty.
        out.push_back(block.Slice(0, last >= 3 ? last - 3 : 0));
        pos += len;
    }
    return out;
}

// The sampling frequency index of MPEG-4 audio: 44100 gives 4 and 22050 gives 7. A rate outside
// the list gives 15.
int RateIndex(int rate) {
    static const int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
    for (int i = 0; i < 12; ++i)
        if (kRates[i] == rate) return i;
    return 15;
}

// ---------------------------------------------------------------- SBR analysis helpers

struct Tables {
    // DeriveTables fills t through a pointer into this struct. kx and usb are copies of its first
    // SBR band and of the band just past the SBR range, so the range is [kx, usb).
    codecs::SbrFrequencyTables t;
    int kx = 0, usb = 0;
};

// Derives the band tables from the same settings that WriteHeader puts into the stream. Both must
// agree, since a reader works out its number of envelope and noise values from the header. Returns
// false when the settings give no usable tables, and Encode then gives up.
bool MakeTables(const Settings& s, Tables* out) {
    codecs::SbrHeader h;
    h.sampleRate = s.outputRate;
    h.startFreq = uint8_t(s.startFreq);
    h.stopFreq = uint8_t(s.stopFreq);
    h.xoverBand = uint8_t(s.xoverBand);
    h.freqScale = uint8_t(s.freqScale);
    h.alterScale = uint8_t(s.alterScale);
    h.noiseBands = uint8_t(s.noiseBands);
    h.tables = &out->t;
    if (codecs::sbr::DeriveTables(h) != 0) return false;
    out->kx = out->t.kx;
    out->usb = out->t.k2;
    return true;
}

// Mean energy over slots [j0, j1) and bands [k0, k1) of an analysis (slots before 0 are silent).
double Energy(const std::vector<std::vector<Complex>>& X, long j0, long j1, int k0, int k1) {
    double e = 0;
    // Every cell of the rectangle counts in n, also those outside the analysis, so silence before
    // the start or after the end pulls the mean down. An empty rectangle gives 0, which the
    // sinusoid search relies on at the edges of the band.
    long n = 0;
    for (long j = j0; j < j1; ++j) {
        for (int k = k0; k < k1; ++k, ++n)
            if (j >= 0 && size_t(j) < X.size()) e += std::norm(X[size_t(j)][size_t(k)]);
    }
    return n > 0 ? e / double(n) : 0.0;
}

// How predictable a band is from one slot to the next: 1 for a steady tone, near 0 for noise.
double Predictability(const std::vector<std::vector<Complex>>& X, long j0, long j1, int k0, int k1) {
    // Each band's lag-one correlation enters by its magnitude, so tones turning at different
    // speeds in neighbouring bands cannot cancel each other.
    std::complex<double> r1 = 0;
    double r0 = 0;
    for (int k = k0; k < k1; ++k) {
        std::complex<double> c = 0;
        for (long j = std::max(j0, 1L); j < j1 && size_t(j) < X.size(); ++j) {
            c += std::complex<double>(X[size_t(j)][size_t(k)]) *
                 std::conj(std::complex<double>(X[size_t(j - 1)][size_t(k)]));
            r0 += std::norm(X[size_t(j)][size_t(k)]);
        }
        r1 += std::abs(c);
    }
    // The ratio can pass 1 for a decaying signal and is therefore cut. If each slot has half the
    // amplitude of the one before, the correlation is 0.5 and the energy 0.25 of the earlier
    // slot's energy, a ratio of 2. Silence gives 0.
    return r0 > 0 ? std::min(1.0, std::abs(r1) / r0) : 0.0;
}

// ---------------------------------------------------------------- the time grid

enum FrameClass { kFixFix = 0, kFixVar = 1, kVarFix = 2, kVarVar = 3 };

// The time layout of one frame. Borders count in time slots of two QMF slots each, so 16 is the
// nominal end of the frame and 17 to 19 reach into the next. Envelope e covers borders[e] to
// borders[e + 1], and the arrays hold up to five envelopes. The rel values are codes: v stands for
// a distance of 2v + 2 slots.
struct Grid {
    int cls = kFixFix;
    int numEnv = 1;
    int borders[6] = {0, 16};
    int freqRes[5] = {1};
    int transient = -1;
    int pointer = 0;
    int fixTmp = 0;
    int varBord0 = 0, varBord1 = 0;
    int numRel0 = 0, numRel1 = 0;
    int rel0[4] = {}, rel1[4] = {};
    int numNoise = 1;
    int noiseBorders[3] = {0, 16};
};

// The pointer has to hold 0 to numEnv, so its width grows with the envelopes: 1 bit for one
// envelope, 2 for two or three, 3 for four or five.
int PointerBits(int numEnv) { return int(std::ceil(std::log2(double(numEnv + 1)))); }

// The standard's transient envelope and noise borders of a grid.
void Derive(Grid& g) {
    if (g.cls == kFixFix) {
        g.transient = -1;
    } else if (g.cls == kVarFix) {
        g.transient = g.pointer <= 1 ? -1 : g.pointer - 1;
    } else {
        // In frames with a variable end the pointer counts back from the end. With three envelopes
        // and a pointer of 2 the transient envelope is 3 + 1 - 2 = 2, the last one.
        g.transient = g.pointer == 0 ? -1 : g.numEnv + 1 - g.pointer;
    }
    // A single envelope has one noise floor over the whole frame. With more, two floors meet at a
    // border chosen below, which is the start of the transient envelope when the pointer names
    // one.
    g.numNoise = g.numEnv > 1 ? 2 : 1;
    g.noiseBorders[0] = g.borders[0];
    if (g.numEnv == 1) {
        g.noiseBorders[1] = g.borders[1];
        return;
    }
    int middle;
    if (g.cls == kFixFix)
        middle = g.numEnv / 2;
    else if (g.cls == kVarFix)
        middle = g.pointer == 0 ? 1 : g.pointer == 1 ? g.numEnv - 1 : g.pointer - 1;
    else
        middle = g.pointer > 1 ? g.numEnv + 1 - g.pointer : g.numEnv - 1;
    g.noiseBorders[1] = g.borders[middle];
    g.noiseBorders[2] = g.borders[g.numEnv];
}

// Picks the envelope of a grid that starts at the transient slot, or -1.
int EnvelopeStartingAt(const Grid& g, int slot) {
    for (int e = 0; e < g.numEnv; ++e)
        if (g.borders[e] == slot) return e;
    return -1;
}

// The grid of block n: the class follows the cycle FIXFIX, FIXVAR, VARVAR, VARFIX so that
// each frame starts where the previous one ended; borders go to the transient when one is seen.
Grid MakeGrid(int n, int start, int transientSlot) {
    // Works in four steps: choose wanted inner borders, turn them into coded distances from the
    // two ends, rebuild the borders from those codes, and point at the transient if a border
    // landed on it. Rebuilding matters because the codes reach only even distances of 2 to 8
    // slots, and analysis and bitstream must share the same borders.
    Grid g;
    static constexpr int kCycle[4] = {kFixFix, kFixVar, kVarVar, kVarFix};
    g.cls = kCycle[n % 4];
    // The round stays the same through one cycle of four classes, so both variable ends in a cycle
    // use the same overrun.
    const int round = n / 4;
    const int endOverrun = (round % 3) + 1;  // 1..3 slots into the next frame for the VAR ends
    // Turns a distance in slots into its 2-bit code, rounding odd distances down and limiting the
    // rest. A distance of 5 gives code 1, which is 4 slots; anything from 8 up gives code 3, which
    // is 8 slots.
    auto rel = [](int v) { return std::clamp((v - 2) / 2, 0, 3); };
    if (g.cls == kFixFix) {
        g.fixTmp = round % 3;
        // One, two or four equal envelopes by turns. They all get the same frequency resolution
        // because this class has a single resolution bit for the frame.
        g.numEnv = 1 << g.fixTmp;
        for (int e = 0; e <= g.numEnv; ++e) g.borders[e] = e * 16 / g.numEnv;
        for (int e = 0; e < g.numEnv; ++e) g.freqRes[e] = (round & 1) ? 0 : 1;
    } else {
        // FIXVAR follows a frame that ended at 16, so it starts at 0. The other two classes start
        // where the overrun of the previous frame left off, which the caller passes as start.
        int lead = g.cls == kFixVar ? 0 : start;
        int trail = g.cls == kVarFix ? 16 : 16 + endOverrun;
        g.varBord0 = lead;
        g.varBord1 = trail - 16;
        std::vector<int> inner;
        // A border at the transient when it lies inside, then one more in the longest gap.
        if (transientSlot > lead + 1 && transientSlot < trail - 1) inner.push_back(transientSlot);
        if (inner.empty()) inner.push_back((lead + trail) / 2);
        // Every second round splits the stretch between the lead and the first inner border, if it
        // is at least 4 slots long, so that frames with more envelopes also occur.
        if (round % 2 == 1) {
            const int a = lead, b = inner[0];
            if (b - a >= 4) inner.push_back(a + (b - a) / 2);
        }
        std::sort(inner.begin(), inner.end());
        // Relative borders: leading ones from the start, trailing ones back from the end.
        std::vector<int> leading, trailing;
        for (int b : inner) {
            if (g.cls == kFixVar)
                trailing.push_back(b);
            else if (g.cls == kVarFix)
                leading.push_back(b);
            else
                (b - lead <= trail - b ? leading : trailing).push_back(b);
        }
        // Each relative border is 2, 4, 6 or 8 slots from the one before.
        std::vector<int> lb, tb;
        // Walks forward from the lead. Distances are measured from the border as rebuilt and not
        // from the one wished for, so rounding does not add up. It stops before the frame's end or
        // at three borders, the most a 2-bit count can tell.
        int at = lead;
        for (int b : leading) {
            const int v = rel(b - at);
            const int next = at + 2 * v + 2;
            if (next >= trail - 1 || int(lb.size()) >= 3) break;
            lb.push_back(v);
            at = next;
        }
        // Walks backward from the trail in the same way and keeps at least 2 slots to the last
        // leading border, so that the two runs never cross. In a VARVAR frame from 1 to 17 with a
        // transient at 12, the distance 5 is coded as 4 and the border lands on 13.
        int back = trail;
        std::sort(trailing.rbegin(), trailing.rend());
        for (int b : trailing) {
            const int v = rel(back - b);
            const int next = back - (2 * v + 2);
            if (next <= at + 1 || int(tb.size()) >= 3 || int(lb.size() + tb.size()) >= 4) break;
            tb.push_back(v);
            back = next;
        }
        g.numRel0 = int(lb.size());
        g.numRel1 = int(tb.size());
        for (int i = 0; i < g.numRel0; ++i) g.rel0[i] = lb[size_t(i)];
        for (int i = 0; i < g.numRel1; ++i) g.rel1[i] = tb[size_t(i)];
        g.numEnv = g.numRel0 + g.numRel1 + 1;
        g.borders[0] = lead;
        for (int l = 1; l <= g.numRel0; ++l) g.borders[l] = g.borders[l - 1] + 2 * g.rel0[l - 1] + 2;
        g.borders[g.numEnv] = trail;
        // rel1[0] belongs to the border nearest the end, so the trailing borders are filled in
        // from the last one down. The gap between the two runs becomes an envelope of its own,
        // which is the extra one in numEnv.
        for (int l = g.numEnv - 1; l > g.numRel0; --l)
            g.borders[l] = g.borders[l + 1] - (2 * g.rel1[g.numEnv - 1 - l] + 2);
        for (int e = 0; e < g.numEnv; ++e) g.freqRes[e] = (e + round) & 1;
        // The transient envelope, where the syntax can point at it.
        const int tr = EnvelopeStartingAt(g, transientSlot);
        // Zero means no transient envelope. It stays zero when rounding moved the border off the
        // transient slot, or when the transient falls on the frame's first border. For borders 0,
        // 11, 17 and a transient at 11, tr is 1 and the pointer 2 + 1 - 1 = 2, which Derive turns
        // back into envelope 1.
        g.pointer = 0;
        if (tr >= 1) {
            if (g.cls == kVarFix && tr + 1 <= g.numEnv) g.pointer = tr + 1;
            if (g.cls != kVarFix) g.pointer = g.numEnv + 1 - tr;
        }
    }
    Derive(g);
    return g;
}

// Puts the class first and then the fields that class has, in the order a decoder reads them. Only
// relative codes, counts and the pointer travel; the borders themselves are rebuilt on the other
// side.
void WriteGrid(Bits& w, const Grid& g) {
    w.Put(uint32_t(g.cls), 2);
    switch (g.cls) {
        case kFixFix:
            w.Put(uint32_t(g.fixTmp), 2);
            w.Put(uint32_t(g.freqRes[0]), 1);
            return;
        case kFixVar:
            w.Put(uint32_t(g.varBord1), 2);
            w.Put(uint32_t(g.numRel1), 2);
            for (int i = 0; i < g.numRel1; ++i) w.Put(uint32_t(g.rel1[i]), 2);
            w.Put(uint32_t(g.pointer), PointerBits(g.numEnv));
            // In this class the resolutions go out from the last envelope to the first, unlike in
            // the two classes below. Writing them forward would swap the band counts of the
            // envelopes and derail all reading after it.
            for (int e = 0; e < g.numEnv; ++e) w.Put(uint32_t(g.freqRes[g.numEnv - 1 - e]), 1);
            return;
        case kVarFix:
            w.Put(uint32_t(g.varBord0), 2);
            w.Put(uint32_t(g.numRel0), 2);
            for (int i = 0; i < g.numRel0; ++i) w.Put(uint32_t(g.rel0[i]), 2);
            w.Put(uint32_t(g.pointer), PointerBits(g.numEnv));
            for (int e = 0; e < g.numEnv; ++e) w.Put(uint32_t(g.freqRes[e]), 1);
            return;
        default:
            w.Put(uint32_t(g.varBord0), 2);
            w.Put(uint32_t(g.varBord1), 2);
            w.Put(uint32_t(g.numRel0), 2);
            w.Put(uint32_t(g.numRel1), 2);
            for (int i = 0; i < g.numRel0; ++i) w.Put(uint32_t(g.rel0[i]), 2);
            for (int i = 0; i < g.numRel1; ++i) w.Put(uint32_t(g.rel1[i]), 2);
            w.Put(uint32_t(g.pointer), PointerBits(g.numEnv));
            for (int e = 0; e < g.numEnv; ++e) w.Put(uint32_t(g.freqRes[e]), 1);
            return;
    }
}

// ---------------------------------------------------------------- one channel's frame data

// What a channel's decoder remembers between frames, mirrored to code time deltas.
struct ChannelMemory {
    int prevEnvelope[48] = {};  // last envelope at high resolution, in coded units
    int prevNoise[5] = {};
    int prevInvf[5] = {};
    bool prevHarmonic[64] = {};
    int coupling = 0;
    bool fresh = true;  // nothing to refer to yet (start, header reset, coupling change)
};

// The coded values of one channel in one frame. The quantizers fill it with the wanted values,
// ChooseDirections replaces these with what the delta codes can reach and sets the direction flags
// (1 for time), and the writers then only read it.
struct ChannelFrame {
    int dfEnv[5] = {};
    int dfNoise[2] = {};
    int invf[5] = {};
    std::vector<int> envelope[5];  // values per envelope in coded units (balance not doubled)
    std::vector<int> noise[2];
    bool addHarmonicFlag = false;
    std::vector<int> harmonics;
};

// The first high-resolution band inside low-resolution band k. Low bands cover two high ones each,
// except that the first covers a single one when numHigh is odd: with 7 high bands the starts are
// 0, 1, 3 and 5.
int HighIndexOfLow(int k, int numHigh) { return k == 0 ? 0 : 2 * k - (numHigh & 1); }

// Chooses the direction of each envelope and noise floor by their cost and updates the memory.
void ChooseDirections(const Tables& tb, const Grid& g, int ampRes, bool balance, ChannelFrame& f, ChannelMemory& mem,
                      Coverage& cov) {
    using namespace codecs::sbrdata;
    // The book depends on the amplitude step and on whether the values are a balance.
    // WriteEnvelope repeats this choice and the two must stay alike, because the limits applied
    // here hold only for the books used there.
    const HuffmanBookId tBook =
        ampRes == 0 ? (balance ? kEnvBalanceTime15 : kEnvTime15) : (balance ? kEnvBalanceTime30 : kEnvTime30);
    const HuffmanBookId fBook =
        ampRes == 0 ? (balance ? kEnvBalanceFreq15 : kEnvFreq15) : (balance ? kEnvBalanceFreq30 : kEnvFreq30);
    const int numHigh = tb.t.numHigh;
    for (int e = 0; e < g.numEnv; ++e) {
        const bool high = g.freqRes[e] != 0;
        std::vector<int>& v = f.envelope[e];
        const int n = int(v.size());
        // The 7 stands for the start value that frequency coding sends in plain bits before its
        // first delta. Costs are compared on the wanted values, before any limiting.
        int costT = 0, costF = 7;
        for (int k = 0; k < n; ++k) {
            const int ref = mem.prevEnvelope[high ? k : HighIndexOfLow(k, numHigh)];
            costT += CodeLength(tBook, v[size_t(k)] - ref);
            if (k > 0) costF += CodeLength(fBook, v[size_t(k)] - v[size_t(k - 1)]);
        }
        // Only the first envelope is barred from time coding after a fresh start, since later ones
        // can refer to the envelope before them in the same frame. Equal costs go to frequency
        // coding.
        const bool time = !(mem.fresh && e == 0) && costT < costF;
        f.dfEnv[e] = time ? 1 : 0;
        (time ? cov.timeDeltas : cov.freqDeltas)++;
        // The coded values, as the decoder rebuilds them within the books' ranges.
        if (time) {
            for (int k = 0; k < n; ++k) {
                const int ref = mem.prevEnvelope[high ? k : HighIndexOfLow(k, numHigh)];
                v[size_t(k)] = ref + std::clamp(v[size_t(k)] - ref, -BookLimit(tBook), BookLimit(tBook));
            }
        } else {
            // Each step starts from the value just rebuilt, so a jump that is too large is caught
            // up in later bands. With a limit of 10, the values 0, 15, 15 become 0, 10, 15.
            for (int k = 1; k < n; ++k)
                v[size_t(k)] =
                    v[size_t(k - 1)] + std::clamp(v[size_t(k)] - v[size_t(k - 1)], -BookLimit(fBook), BookLimit(fBook));
        }
        if (high) {
            for (int k = 0; k < n; ++k) mem.prevEnvelope[k] = v[size_t(k)];
        } else {
            // A low-resolution value is spread over the high bands it covers. The memory is thus
            // kept at high resolution, and the next envelope can refer to it whatever its own
            // resolution.
            for (int k = 0; k < n; ++k) {
                const int end = k + 1 < n ? HighIndexOfLow(k + 1, numHigh) : numHigh;
                for (int h = HighIndexOfLow(k, numHigh); h < end; ++h) mem.prevEnvelope[h] = v[size_t(k)];
            }
        }
    }
    const HuffmanBookId ntBook = balance ? kNoiseBalanceTime30 : kNoiseTime30;
    // Noise floors have no frequency books of their own here; the envelope books of the coarser
    // amplitude step serve for them.
    const HuffmanBookId nfBook = balance ? kEnvBalanceFreq30 : kEnvFreq30;
    for (int l = 0; l < g.numNoise; ++l) {
        std::vector<int>& v = f.noise[l];
        const int n = int(v.size());
        // The first floor refers to the last floor of the previous frame, the second to the first
        // one of this frame, which has already been replaced by its reachable values.
        const int* ref = l == 0 ? mem.prevNoise : f.noise[0].data();
        int costT = 0, costF = 5;
        for (int k = 0; k < n; ++k) {
            costT += CodeLength(ntBook, v[size_t(k)] - ref[k]);
            if (k > 0) costF += CodeLength(nfBook, v[size_t(k)] - v[size_t(k - 1)]);
        }
        const bool time = !(mem.fresh && l == 0) && costT < costF;
        f.dfNoise[l] = time ? 1 : 0;
        if (time) {
            for (int k = 0; k < n; ++k)
                v[size_t(k)] = ref[k] + std::clamp(v[size_t(k)] - ref[k], -BookLimit(ntBook), BookLimit(ntBook));
        } else {
            for (int k = 1; k < n; ++k)
                v[size_t(k)] = v[size_t(k - 1)] +
                               std::clamp(v[size_t(k)] - v[size_t(k - 1)], -BookLimit(nfBook), BookLimit(nfBook));
        }
    }
    for (int k = 0; k < int(f.noise[g.numNoise - 1].size()); ++k) mem.prevNoise[k] = f.noise[g.numNoise - 1][size_t(k)];
    // Must come last: both loops above test the flag for their first entry, so clearing it earlier
    // would let the first noise floor refer to values the decoder does not have.
    mem.fresh = false;
}

void WriteDirections(Bits& w, const Grid& g, const ChannelFrame& f) {
    for (int e = 0; e < g.numEnv; ++e) w.Put(uint32_t(f.dfEnv[e]), 1);
    for (int l = 0; l < g.numNoise; ++l) w.Put(uint32_t(f.dfNoise[l]), 1);
}

void WriteInvf(Bits& w, const Tables& tb, const ChannelFrame& f) {
    for (int k = 0; k < tb.t.numNoise; ++k) w.Put(uint32_t(f.invf[k]), 2);
}

// Repeats the walk of ChooseDirections over the finished values to turn them into codes. It needs
// the memory as it was before that call, because the call has already moved the channel's memory
// on to the end of this frame.
void WriteEnvelope(Bits& w, const Tables& tb, const Grid& g, int ampRes, bool balance, const ChannelFrame& f,
                   const ChannelMemory& before) {
    using namespace codecs::sbrdata;
    const HuffmanBookId tBook =
        ampRes == 0 ? (balance ? kEnvBalanceTime15 : kEnvTime15) : (balance ? kEnvBalanceTime30 : kEnvTime30);
    const HuffmanBookId fBook =
        ampRes == 0 ? (balance ? kEnvBalanceFreq15 : kEnvFreq15) : (balance ? kEnvBalanceFreq30 : kEnvFreq30);
    // The start value's width follows its range: a level reaches 70 in fine steps and needs 7
    // bits, or 35 in coarse steps and needs 6. A balance reaches at most 24 or 12 and takes one
    // bit less each time.
    const int startBits = ampRes == 0 ? (balance ? 6 : 7) : (balance ? 5 : 6);
    const int numHigh = tb.t.numHigh;
    int prev[48];
    std::copy(before.prevEnvelope, before.prevEnvelope + 48, prev);
    for (int e = 0; e < g.numEnv; ++e) {
        const bool high = g.freqRes[e] != 0;
        const std::vector<int>& v = f.envelope[e];
        const int n = int(v.size());
        if (f.dfEnv[e]) {
            for (int k = 0; k < n; ++k) PutCode(w, tBook, v[size_t(k)] - prev[high ? k : HighIndexOfLow(k, numHigh)]);
        } else {
            w.Put(uint32_t(v[0]), startBits);
            for (int k = 1; k < n; ++k) PutCode(w, fBook, v[size_t(k)] - v[size_t(k - 1)]);
        }
        if (high) {
            for (int k = 0; k < n; ++k) prev[k] = v[size_t(k)];
        } else {
            for (int k = 0; k < n; ++k) {
                const int end = k + 1 < n ? HighIndexOfLow(k + 1, numHigh) : numHigh;
                for (int h = HighIndexOfLow(k, numHigh); h < end; ++h) prev[h] = v[size_t(k)];
            }
        }
    }
}

void WriteNoise(Bits& w, const Grid& g, bool balance, const ChannelFrame& f, const ChannelMemory& before) {
    using namespace codecs::sbrdata;
    const HuffmanBookId ntBook = balance ? kNoiseBalanceTime30 : kNoiseTime30;
    const HuffmanBookId nfBook = balance ? kEnvBalanceFreq30 : kEnvFreq30;
    for (int l = 0; l < g.numNoise; ++l) {
        const std::vector<int>& v = f.noise[l];
        const int* ref = l == 0 ? before.prevNoise : f.noise[0].data();
        if (f.dfNoise[l]) {
            for (size_t k = 0; k < v.size(); ++k) PutCode(w, ntBook, v[k] - ref[k]);
        } else {
            // Noise values lie between 0 and 30, so the start value fits 5 bits; a balance reaches
            // at most 12.
            w.Put(uint32_t(v[0]), 5);
            for (size_t k = 1; k < v.size(); ++k) PutCode(w, nfBook, v[k] - v[k - 1]);
        }
    }
}

void WriteHarmonics(Bits& w, const Tables& tb, const ChannelFrame& f) {
    // The flag alone is sent when no band has a sinusoid. Otherwise one bit follows for each
    // high-resolution band, also in frames whose envelopes are at low resolution.
    w.Put(f.addHarmonicFlag ? 1 : 0, 1);
    if (f.addHarmonicFlag)
        for (int k = 0; k < tb.t.numHigh; ++k) w.Put(uint32_t(f.harmonics[size_t(k)]), 1);
}

// ---------------------------------------------------------------- the analysis of a frame

struct FrameAnalysis {
    std::vector<double> envelope[5];  // energies per envelope band
    std::vector<double> noiseQ[2];    // noise-to-tone ratio per noise band
    int invf[5] = {};
    std::vector<int> harmonics;
    bool anyHarmonic = false;
};

// Slot j of the analysis that matrix slot l of block n shows: the core is one
// block late, and the matrix starts six slots before the block.
long SlotOf(int n, int l) { return 32L * (n - 1) + l - 6; }

FrameAnalysis AnalyzeFrame(const std::vector<std::vector<Complex>>& X, const Tables& tb, const Grid& g, int n) {
    FrameAnalysis a;
    const codecs::SbrFrequencyTables& t = tb.t;
    for (int e = 0; e < g.numEnv; ++e) {
        const uint8_t* bands = g.freqRes[e] ? t.highTable : t.lowTable;
        const int nb = g.freqRes[e] ? t.numHigh : t.numLow;
        // Grid borders count in pairs of QMF slots, hence the doubling before they are mapped to
        // the analysis.
        const long j0 = SlotOf(n, 2 * g.borders[e]), j1 = SlotOf(n, 2 * g.borders[e + 1]);
        for (int p = 0; p < nb; ++p) a.envelope[e].push_back(Energy(X, j0, j1, bands[p], bands[p + 1]));
    }
    const long f0 = SlotOf(n, 2 * g.borders[0]), f1 = SlotOf(n, 2 * g.borders[g.numEnv]);
    for (int l = 0; l < g.numNoise; ++l) {
        const long j0 = SlotOf(n, 2 * g.noiseBorders[l]), j1 = SlotOf(n, 2 * g.noiseBorders[l + 1]);
        for (int q = 0; q < t.numNoise; ++q) {
            const double r = Predictability(X, j0, j1, t.noiseTable[q], t.noiseTable[q + 1]);
            // Reads r * r as the tonal share of the energy and the rest as noise. A steady tone
            // gives a ratio of 0 and pure noise gives 10000, where the floor of 1e-4 stops the
            // division from running away.
            a.noiseQ[l].push_back((1.0 - r * r) / std::max(r * r, 1e-4));
        }
    }
    // Inverse filtering: strong where the band to fill is much less tonal than the low band it comes from.
    for (int q = 0; q < t.numNoise; ++q) {
        const int lo = t.noiseTable[q], hi = t.noiseTable[q + 1];
        const int width = hi - lo;
        // The comparison band is the stretch of equal width just below the SBR start, never going
        // below band 1. It stands in for the patch the decoder copies from.
        const int srcLo = std::max(1, tb.kx - width), srcHi = tb.kx;
        const double target = Predictability(X, f0, f1, lo, hi);
        const double source = Predictability(X, f0, f1, srcLo, srcHi);
        // Maps the difference in tonality onto the four filter levels. A source at 0.9 and a
        // target at 0.65 give 0.25 * 8 = 2. A target at least as tonal as its source gives 0.
        a.invf[q] = std::clamp(int(std::lround((source - target) * 8.0)), 0, 3);
    }
    // Sinusoids: a steady tone standing out of its high-resolution band.
    a.harmonics.assign(size_t(t.numHigh), 0);
    for (int i = 0; i < t.numHigh; ++i) {
        const int lo = t.highTable[i], hi = t.highTable[i + 1];
        const double r = Predictability(X, f0, f1, lo, hi);
        const double e = Energy(X, f0, f1, lo, hi);
        // The two QMF bands on either side serve as the surroundings. At the SBR start and at band
        // 64 one side is empty and counts as 0, which makes the test easier to pass there.
        const double around =
            0.5 * (Energy(X, f0, f1, std::max(lo - 2, tb.kx), lo) + Energy(X, f0, f1, hi, std::min(hi + 2, 64)));
        if (r > 0.97 && e > 8 * around && e > 1e4) {
            a.harmonics[size_t(i)] = 1;
            a.anyHarmonic = true;
        }
    }
    return a;
}

int EnvelopeValue(double energy, int ampRes, bool balance) {
    (void)balance;
    const double a = ampRes ? 1.0 : 2.0;
    // The value counts doublings of energy above 64, in whole steps of 3 dB when ampRes is set and
    // half steps of 1.5 dB when not. An energy of 65536 is 64 * 2^10 and becomes 10 or 20.
    // Energies up to 64 become 0.
    const double v = energy > 64.0 ? a * std::log2(energy / 64.0) : 0.0;
    return std::clamp(int(std::lround(v)), 0, ampRes ? 35 : 70);
}

// A higher value means less noise: a ratio of 1 gives 6, a ratio of 4 gives 4. The lower bound on
// q keeps the logarithm finite for a pure tone, which ends at the limit of 30.
int NoiseValue(double q) { return std::clamp(int(std::lround(6.0 - std::log2(std::max(q, 1e-9)))), 0, 30); }

// The values of one channel, or of the level and balance channels of a coupled pair.
void Quantize(const FrameAnalysis& a, const Grid& g, int ampRes, ChannelFrame& f) {
    for (int e = 0; e < g.numEnv; ++e) {
        f.envelope[e].clear();
        for (double x : a.envelope[e]) f.envelope[e].push_back(EnvelopeValue(x, ampRes, false));
    }
    for (int l = 0; l < g.numNoise; ++l) {
        f.noise[l].clear();
        for (double q : a.noiseQ[l]) f.noise[l].push_back(NoiseValue(q));
    }
    for (int q = 0; q < 5; ++q) f.invf[q] = a.invf[q];
    f.harmonics = a.harmonics;
    f.addHarmonicFlag = a.anyHarmonic;
}

// Turns a channel pair into the mean energy of both and their ratio. The results go through the
// same ChannelFrame steps as separate channels, the second one with the balance books.
void QuantizeCoupled(const FrameAnalysis& l, const FrameAnalysis& r, const Grid& g, int ampRes, ChannelFrame& level,
                     ChannelFrame& balance) {
    const double a = ampRes ? 1.0 : 2.0;
    // The balance of two equal channels: 12 / 2 = 6 in coarse steps, 12 in fine ones. A left
    // channel with four times the energy gives (12 + 2) / 2 = 7, or 14 in fine steps. The added
    // 1.0 keeps silent channels from dividing by zero.
    const int centre = ampRes ? 6 : 12;
    for (int e = 0; e < g.numEnv; ++e) {
        level.envelope[e].clear();
        balance.envelope[e].clear();
        for (size_t p = 0; p < l.envelope[e].size(); ++p) {
            const double el = l.envelope[e][p], er = r.envelope[e][p];
            level.envelope[e].push_back(EnvelopeValue(0.5 * (el + er), ampRes, false));
            const double ratio = (el + 1.0) / (er + 1.0);
            balance.envelope[e].push_back(
                std::clamp(int(std::lround(a * (12.0 + std::log2(ratio)) / 2.0)), 0, 2 * centre));
        }
    }
    for (int n = 0; n < g.numNoise; ++n) {
        level.noise[n].clear();
        balance.noise[n].clear();
        for (size_t q = 0; q < l.noiseQ[n].size(); ++q) {
            // The ratios are quantized and turned back first, so the level and balance are formed
            // from values a noise floor can really take.
            const double ql = std::pow(2.0, 6 - NoiseValue(l.noiseQ[n][q])),
                         qr = std::pow(2.0, 6 - NoiseValue(r.noiseQ[n][q]));
            level.noise[n].push_back(NoiseValue(0.5 * (ql + qr)));
            balance.noise[n].push_back(std::clamp(int(std::lround((12.0 + std::log2(ql / qr)) / 2.0)), 0, 12));
        }
    }
    // A coupled pair sends one set of filter levels, so both channels take the first one's.
    // Sinusoids stay separate, as their flags are sent for each channel even when coupled.
    for (int q = 0; q < 5; ++q) level.invf[q] = balance.invf[q] = l.invf[q];
    level.harmonics = l.harmonics;
    level.addHarmonicFlag = l.anyHarmonic;
    balance.harmonics = r.harmonics;
    balance.addHarmonicFlag = r.anyHarmonic;
}

// ---------------------------------------------------------------- parametric stereo

struct PsMemory {
    // Holds the indices of the last envelope written, the reference for the next frame's first
    // envelope. The mode of -1 makes the first frame count as a change of mode.
    int iid[34] = {}, icc[34] = {}, ipd[17] = {}, opd[17] = {};
    int mode = -1;
    bool fresh = true;
};

// Parameter band of each 64-band QMF band, by number of bands (10, 20 or 34).
int ParameterBand(int k, int bands) {
    using namespace codecs::sbrdata;
    if (bands == 34) {
        // The low QMF bands are not split here, so each counts as a whole towards one parameter
        // band. A parameter band that no QMF band maps to collects no energy and ends up with a
        // level difference of 0 dB and the coherence step nearest 0.
        if (k < 5) return std::min(k * 3, 33);  // the bands the hybrid filter splits, roughly
        return kPsBandToParameter34[std::min(k - 5 + 32, 90)];
    }
    const int b20 = k < 3 ? (k == 0 ? 1 : (k == 1 ? 4 : 6)) : kPsBandToParameter20[std::min(k - 3 + 10, 70)];
    // Ten bands are the twenty taken in pairs, so parameter band 7 of 20 becomes band 3 of 10.
    return bands == 20 ? b20 : b20 / 2;
}

int Nearest(const float* grid, int n, double x) {
    int best = 0;
    for (int i = 1; i < n; ++i)
        if (std::fabs(grid[i] - x) < std::fabs(grid[best] - x)) best = i;
    return best;
}

// Measures the level difference, coherence and, when asked for, phases between the two channels
// for each envelope and parameter band, then writes them as one parametric-stereo payload. The
// frame number drives the header and the envelope layout, so a long enough stream goes through
// both kinds of layout.
void WritePs(Bits& w, const Settings& s, int n, const std::vector<std::vector<Complex>>& L,
             const std::vector<std::vector<Complex>>& R, PsMemory& mem, Coverage& cov) {
    using namespace codecs::sbrdata;
    const int iidBands = kPsModeBands[s.psMode][0];
    const int phaseBands = kPsModeBands[s.psMode][2];
    // Every fourth frame repeats the header, and the first one must have it. Frames in between
    // rely on the reader having kept the modes.
    const bool header = n % 4 == 0 || mem.fresh;
    w.Put(header ? 1 : 0, 1);
    if (header) {
        w.Put(1, 1);  // enable_iid
        // One field carries both choices: the band count is the mode modulo 3, and the upper half
        // of the values means fine steps. Mode 1 in fine steps is sent as 4.
        w.Put(uint32_t(s.psMode + (s.psFine ? 3 : 0)), 3);
        w.Put(1, 1);  // enable_icc
        w.Put(uint32_t(s.psMode), 3);
        w.Put(s.psPhase ? 1 : 0, 1);  // enable_ext
    }
    // Envelopes: fixed 1, 2 or 4, or variable borders.
    const bool variable = n % 3 == 2;
    int numEnv, borders[6];
    w.Put(variable ? 1 : 0, 1);
    if (variable) {
        numEnv = 2;
        w.Put(uint32_t(numEnv - 1), 2);
        borders[0] = 0;
        // Moves the inner border between slots 12 and 18 from frame to frame. Borders are sent as
        // the slot before them, so 32 goes out as 31 and fits 5 bits.
        borders[1] = 12 + (n % 7);
        borders[2] = 32;
        w.Put(uint32_t(borders[1] - 1), 5);
        w.Put(31, 5);
        cov.psVariableFrames++;
    } else {
        static constexpr int kIdx[3] = {1, 2, 3};
        const int idx = kIdx[n % 3];
        numEnv = kPsNumEnv[0][idx];
        w.Put(uint32_t(idx), 2);
        for (int e = 0; e <= numEnv; ++e) borders[e] = e * 32 / numEnv;
    }
    const bool modeChanged = mem.mode != s.psMode;
    mem.mode = s.psMode;
    const float* iidGrid;
    static float fine[31], coarse[15], icc[8];
    for (int i = 0; i < 31; ++i) fine[i] = kIidDbFine[i];
    for (int i = 0; i < 15; ++i) coarse[i] = kIidDbDefault[i];
    for (int i = 0; i < 8; ++i) icc[i] = kIccRho[i];
    iidGrid = s.psFine ? fine : coarse;
    const int iidSteps = s.psFine ? 31 : 15, iidHalf = iidSteps / 2;
    const size_t envelopes = static_cast<size_t>(numEnv);
    std::vector<std::vector<int>> iid(envelopes), coh(envelopes), ipd(envelopes), opd(envelopes);
    for (int e = 0; e < numEnv; ++e) {
        const long j0 = SlotOf(n, borders[e]), j1 = SlotOf(n, borders[e + 1]);
        std::vector<double> el(34), er(34);
        std::vector<std::complex<double>> cross(34), crossM(34);
        for (long j = j0; j < j1; ++j) {
            // The slots of the first blocks lie before the signal and those of the last may lie
            // past its end. Both are left out and so count as silence.
            if (j < 0 || size_t(j) >= L.size()) continue;
            for (int k = 0; k < 64; ++k) {
                const int b = ParameterBand(k, iidBands);
                const std::complex<double> l = L[size_t(j)][size_t(k)], r = R[size_t(j)][size_t(k)];
                el[size_t(b)] += std::norm(l);
                er[size_t(b)] += std::norm(r);
                cross[size_t(b)] += l * std::conj(r);
                crossM[size_t(b)] += l * std::conj(l + r);
            }
        }
        for (int b = 0; b < iidBands; ++b) {
            const double db = 10 * std::log10((el[size_t(b)] + 1) / (er[size_t(b)] + 1));
            // The grid index is shifted so that the middle entry becomes 0: indices run from -7 to
            // 7 in coarse steps and from -15 to 15 in fine ones.
            iid[size_t(e)].push_back(Nearest(iidGrid, iidSteps, db) - iidHalf);
            const double rho = std::real(cross[size_t(b)]) / std::sqrt((el[size_t(b)] + 1) * (er[size_t(b)] + 1));
            coh[size_t(e)].push_back(Nearest(icc, 8, rho));
            // Rounds the angle to eighths of a turn and wraps it to 0 to 7, so -45 degrees becomes
            // -1 & 7 = 7.
            auto phase = [](std::complex<double> c) { return int(std::lround(std::arg(c) / (kWriterPi / 4))) & 7; };
            if (b < phaseBands) {
                // The first phase is that of left against right, the second that of left against
                // the sum of both, which is the mono signal the core carries.
                ipd[size_t(e)].push_back(phase(cross[size_t(b)]));
                opd[size_t(e)].push_back(phase(crossM[size_t(b)]));
            }
        }
    }
    // Deltas against the envelope before, or along the bands: the cheaper, never across a change of mode.
    const HuffmanBookId iidF = s.psFine ? kIidFreqFine : kIidFreqDefault,
                        iidT = s.psFine ? kIidTimeFine : kIidTimeDefault;
    // Codes all envelopes of one parameter into a buffer of its own: a direction bit, then one
    // delta for each band. Along the bands the first delta counts from 0, as there is no plain
    // start value. Equal costs go to time coding here, unlike for the SBR envelopes.
    auto code = [&](std::vector<std::vector<int>>& rows, int* last, int bands, HuffmanBookId fb, HuffmanBookId tbk,
                    int modulo, bool allowTime) {
        Bits body;
        for (int e = 0; e < numEnv; ++e) {
            std::vector<int>& v = rows[size_t(e)];
            const int* prev = e == 0 ? last : rows[size_t(e - 1)].data();
            int costT = 0, costF = 0;
            for (int b = 0; b < bands; ++b) {
                const int dt = v[size_t(b)] - prev[b], df = v[size_t(b)] - (b ? v[size_t(b - 1)] : 0);
                costT += CodeLength(tbk, modulo ? (dt & 7) : dt);
                costF += CodeLength(fb, modulo ? (df & 7) : df);
            }
            const bool time = allowTime && !(e == 0 && (mem.fresh || modeChanged)) && costT <= costF;
            body.Put(time ? 1 : 0, 1);
            for (int b = 0; b < bands; ++b) {
                const int d = time ? v[size_t(b)] - prev[b] : v[size_t(b)] - (b ? v[size_t(b - 1)] : 0);
                PutCode(body, time ? tbk : fb, modulo ? (d & 7) : d);
            }
        }
        // Done only after all rows are coded, because the first row still reads its references
        // from last.
        for (int b = 0; b < bands; ++b) last[b] = rows[size_t(numEnv - 1)][size_t(b)];
        return body;
    };
    (void)iidHalf;
    w.Append(code(iid, mem.iid, iidBands, iidF, iidT, 0, true));
    w.Append(code(coh, mem.icc, iidBands, kIccFreq, kIccTime, 0, true));
    if (s.psPhase) {
        Bits ext;
        ext.Put(0, 2);  // ps_extension_id: phase parameters
        ext.Put(1, 1);  // enable_ipdopd
        for (int e = 0; e < numEnv; ++e) {
            std::vector<std::vector<int>> one = {ipd[size_t(e)]}, two = {opd[size_t(e)]};
            (void)one;
            (void)two;
        }
        // IPD and OPD interleave per envelope: ipd_dt, ipd data, opd_dt, opd data.
        for (int e = 0; e < numEnv; ++e) {
            for (int which = 0; which < 2; ++which) {
                std::vector<int>& v = which == 0 ? ipd[size_t(e)] : opd[size_t(e)];
                int* last = which == 0 ? mem.ipd : mem.opd;
                const int* prev = e == 0 ? last : (which == 0 ? ipd[size_t(e - 1)].data() : opd[size_t(e - 1)].data());
                const HuffmanBookId fb = which == 0 ? kIpdFreq : kOpdFreq, tbk = which == 0 ? kIpdTime : kOpdTime;
                // Phases always use time deltas once there is something to refer to; costs are not
                // compared.
                const bool time = !(e == 0 && (mem.fresh || modeChanged));
                ext.Put(time ? 1 : 0, 1);
                for (int b = 0; b < phaseBands; ++b) {
                    const int d = time ? v[size_t(b)] - prev[b] : v[size_t(b)] - (b ? v[size_t(b - 1)] : 0);
                    // Phases wrap around, so only the difference modulo 8 is sent. Going from 7 to
                    // 1 is -6 & 7 = 2, two steps forward.
                    PutCode(ext, time ? tbk : fb, d & 7);
                }
            }
        }
        for (int b = 0; b < phaseBands; ++b) {
            mem.ipd[b] = ipd[size_t(numEnv - 1)][size_t(b)];
            mem.opd[b] = opd[size_t(numEnv - 1)][size_t(b)];
        }
        ext.Put(0, 1);  // reserved_ps
        while (ext.count % 8) ext.Put(0, 1);
        const size_t bytes = ext.count / 8;
        // The extension's size counts whole bytes, hence the padding above. Sizes from 15 up are
        // sent as 15 and the remainder in 8 more bits: 20 bytes become 15 and 5.
        if (bytes >= 15) {
            w.Put(15, 4);
            w.Put(uint32_t(bytes - 15), 8);
        } else {
            w.Put(uint32_t(bytes), 4);
        }
        w.Append(ext);
        cov.psPhaseFrames++;
    }
    cov.psFrames++;
    // Cleared last, since the header, the level and coherence codes and the phases of this frame
    // all test it.
    mem.fresh = false;
}

// ---------------------------------------------------------------- payload assembly

uint32_t Crc10(const Bits& b, size_t from) {
    // A bitwise CRC with a 10-bit register that starts at 0 and takes the bits in stream order.
    // Feeding a single one bit leaves 0x233.
    uint32_t crc = 0;
    for (size_t i = from; i < b.count; ++i) {
        const uint32_t feedback = ((crc >> 9) ^ b.Get(i, 1)) & 1u;
        crc = (crc << 1) & 0x3FFu;
        if (feedback) crc ^= 0x233u;
    }
    return crc;
}

void WriteHeader(Bits& w, const Settings& s) {
    w.Put(uint32_t(s.ampRes), 1);
    w.Put(uint32_t(s.startFreq), 4);
    w.Put(uint32_t(s.stopFreq), 4);
    w.Put(uint32_t(s.xoverBand), 3);
    w.Put(0, 2);
    // Each optional group is left out when all its fields hold the values a reader assumes without
    // it. One differing field sends the whole group: limiterGains of 1 alone adds all 6 bits of
    // the second group.
    const bool extra1 = s.freqScale != 2 || s.alterScale != 1 || s.noiseBands != 2;
    const bool extra2 = s.limiterBands != 2 || s.limiterGains != 2 || s.interpolFreq != 1 || s.smoothingMode != 1;
    w.Put(extra1 ? 1 : 0, 1);
    w.Put(extra2 ? 1 : 0, 1);
    if (extra1) {
        w.Put(uint32_t(s.freqScale), 2);
        w.Put(uint32_t(s.alterScale), 1);
        w.Put(uint32_t(s.noiseBands), 2);
    }
    if (extra2) {
        w.Put(uint32_t(s.limiterBands), 2);
        w.Put(uint32_t(s.limiterGains), 2);
        w.Put(uint32_t(s.interpolFreq), 1);
        w.Put(uint32_t(s.smoothingMode), 1);
    }
}

// The transient slot (0..15) of block n from the high band's energy, or -1.
int TransientSlot(const std::vector<std::vector<Complex>>& X, const Tables& tb, int n) {
    // Compares each time slot with the one before it, so slot 0 is never reported. The mean is
    // taken over the whole SBR range.
    double prev = Energy(X, SlotOf(n, 0), SlotOf(n, 2), tb.kx, tb.usb);
    int best = -1;
    double bestRatio = 2.5;
    for (int t = 1; t < 16; ++t) {
        const double e = Energy(X, SlotOf(n, 2 * t), SlotOf(n, 2 * t + 2), tb.kx, tb.usb);
        // A jump counts only from 2.5 times the previous energy and above an absolute floor, which
        // keeps ripples in near silence out. Raising bestRatio with each hit leaves the steepest
        // onset of the block as the result.
        if (e > 1e5 && e > bestRatio * (prev + 1.0)) {
            bestRatio = e / (prev + 1.0);
            best = t;
        }
        prev = e;
    }
    return best;
}

}  // namespace

// ---------------------------------------------------------------- the stream

std::vector<uint8_t> Stream::Unit(size_t i, const Bits& payload, int count) const {
    Bits b = coreElements[i];
    if (payload.count > 0) {
        const int bytes = count >= 0 ? count : int(payload.count / 8);
        b.Put(6, 3);  // fill element
        if (bytes >= 15) {
            b.Put(15, 4);
            // The escape for fill elements is off by one from the usual kind: the size is 15 +
            // extra - 1, so 20 bytes are sent as 15 and 6. The parametric-stereo sizes in this
            // code subtract 15 instead.
            b.Put(uint32_t(bytes - 14), 8);
        } else {
            b.Put(uint32_t(bytes), 4);
        }
        b.Append(payload);
    }
    b.Put(7, 3);  // end
    while (b.count % 8) b.Put(0, 1);
    return b.bytes;
}

std::vector<uint8_t> Stream::AdtsOf(const std::vector<std::vector<uint8_t>>& units) const {
    std::vector<uint8_t> out;
    const int index = RateIndex(coreRate);
    for (const std::vector<uint8_t>& u : units) {
        // The length field includes the 7 header bytes and has 13 bits, so a frame must stay below
        // 8192 bytes.
        const size_t len = u.size() + 7;
        Bits h;
        h.Put(0xFFF, 12);
        h.Put(0, 1);
        h.Put(0, 2);
        h.Put(1, 1);  // no CRC
        h.Put(1, 2);  // LC
        // The header tells the core's rate and channel count and the plain LC profile. A player
        // learns of SBR only from the payloads inside the frames.
        h.Put(uint32_t(index), 4);
        h.Put(0, 1);
        h.Put(uint32_t(coreChannels), 3);
        h.Put(0, 4);
        h.Put(uint32_t(len), 13);
        h.Put(0x7FF, 11);
        h.Put(0, 2);
        out.insert(out.end(), h.bytes.begin(), h.bytes.end());
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

std::vector<uint8_t> Stream::Adts() const {
    std::vector<std::vector<uint8_t>> units;
    for (size_t i = 0; i < coreElements.size(); ++i) units.push_back(Unit(i));
    return AdtsOf(units);
}

std::vector<uint8_t> Stream::ImplicitConfig() const {
    Bits b;
    // Object type 2 is AAC-LC, followed by the core's rate index and channels and three zero bits
    // of decoder settings, 16 bits in all. A 22050 Hz mono core gives 0x13 0x88.
    b.Put(2, 5);
    b.Put(uint32_t(RateIndex(coreRate)), 4);
    b.Put(uint32_t(coreChannels), 4);
    b.Put(0, 3);
    return b.bytes;
}

std::vector<uint8_t> Stream::ExplicitConfig() const {
    Bits b;
    // Object type 5, SBR, comes first, then the core's rate and channels, the output rate, and
    // only then the core's own type 2. A parser that does not know type 5 cannot use this form.
    // The 25 bits are padded to 4 bytes.
    b.Put(5, 5);
    b.Put(uint32_t(RateIndex(coreRate)), 4);
    b.Put(uint32_t(coreChannels), 4);
    b.Put(uint32_t(RateIndex(outputRate)), 4);
    b.Put(2, 5);
    b.Put(0, 3);
    while (b.count % 8) b.Put(0, 1);
    return b.bytes;
}

std::vector<uint8_t> Stream::BackwardCompatibleConfig() const {
    Bits b;
    b.Put(2, 5);
    b.Put(uint32_t(RateIndex(coreRate)), 4);
    b.Put(uint32_t(coreChannels), 4);
    b.Put(0, 3);
    // The first 16 bits equal the implicit form, so a plain AAC-LC reader can stop there. The sync
    // value 0x2B7 opens the SBR extension with its output rate.
    b.Put(0x2B7, 11);
    b.Put(5, 5);
    b.Put(1, 1);
    b.Put(uint32_t(RateIndex(outputRate)), 4);
    // Output from one core channel to two means parametric stereo, announced by a second sync
    // value and a flag. This makes the configuration 7 bytes long, against 5 without it.
    if (outputChannels > coreChannels) {
        b.Put(0x548, 11);
        b.Put(1, 1);
    }
    while (b.count % 8) b.Put(0, 1);
    return b.bytes;
}

namespace {

void Be32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 3; i >= 0; --i) v.push_back(uint8_t(x >> (8 * i)));
}
void Be16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(uint8_t(x >> 8));
    v.push_back(uint8_t(x));
}
void Tag(std::vector<uint8_t>& v, const char* t) { v.insert(v.end(), t, t + 4); }

std::vector<uint8_t> Box(const char* type, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> b;
    // A box's size includes its own 8 bytes of size and type.
    Be32(b, uint32_t(body.size() + 8));
    Tag(b, type);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

std::vector<uint8_t> FullBox(const char* type, uint32_t versionFlags, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> b;
    Be32(b, versionFlags);
    b.insert(b.end(), body.begin(), body.end());
    return Box(type, b);
}

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<uint8_t> Descriptor(uint8_t tag, const std::vector<uint8_t>& body) {
    // The size is written in the four-byte form, 7 bits to a byte with the top bit marking that
    // more follow. Only the last byte carries a value, so a body must stay below 128 bytes; the
    // nested descriptors built in Mp4 do.
    std::vector<uint8_t> d = {tag, 0x80, 0x80, 0x80, uint8_t(body.size())};
    d.insert(d.end(), body.begin(), body.end());
    return d;
}

}  // namespace

std::vector<uint8_t> Stream::Mp4(const std::vector<uint8_t>& config) const {
    std::vector<std::vector<uint8_t>> samples;
    for (size_t i = 0; i < coreElements.size(); ++i) samples.push_back(Unit(i));
    const uint32_t count = uint32_t(samples.size());
    // Time counts in core samples, so each block lasts 1024 units whatever rate the SBR output
    // has.
    const uint32_t timescale = uint32_t(coreRate);
    const uint32_t duration = count * 1024;

    std::vector<uint8_t> esBody = {0, 1, 0};  // ES_ID, flags
    // Object type 0x40 is MPEG-4 audio and 0x15 marks an audio stream. A three-byte buffer size
    // and two bit rates follow, then the audio configuration under test as a descriptor inside
    // this one.
    std::vector<uint8_t> dcd = {0x40, 0x15, 0, 0x18, 0};
    Be32(dcd, 128000);
    Be32(dcd, 64000);
    dcd = Cat({dcd, Descriptor(5, config)});
    esBody = Cat({esBody, Descriptor(4, dcd), Descriptor(6, {2})});
    const std::vector<uint8_t> esds = FullBox("esds", 0, Descriptor(3, esBody));
    std::vector<uint8_t> entry = {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    Be16(entry, uint32_t(coreChannels));
    Be16(entry, 16);
    Be16(entry, 0);
    Be16(entry, 0);
    // The sample entry states the core's rate as a 16.16 fixed-point number, which holds for rates
    // below 65536. The output rate shows up only in the configuration, if its form has one.
    Be32(entry, timescale << 16);
    entry = Box("mp4a", Cat({entry, esds}));
    std::vector<uint8_t> stsd;
    Be32(stsd, 1);
    stsd = FullBox("stsd", 0, Cat({stsd, entry}));
    std::vector<uint8_t> stts;
    Be32(stts, 1);
    Be32(stts, count);
    Be32(stts, 1024);
    // All samples lie in one chunk: a single entry says that from chunk 1 on each chunk holds
    // count samples of description 1. One chunk offset is therefore enough to find the data.
    std::vector<uint8_t> stsc;
    Be32(stsc, 1);
    Be32(stsc, 1);
    Be32(stsc, count);
    Be32(stsc, 1);
    std::vector<uint8_t> stsz;
    Be32(stsz, 0);
    Be32(stsz, count);
    for (const auto& s : samples) Be32(stsz, uint32_t(s.size()));
    std::vector<uint8_t> ftyp;
    Tag(ftyp, "M4A ");
    Be32(ftyp, 0);
    Tag(ftyp, "M4A ");
    Tag(ftyp, "mp42");
    Tag(ftyp, "isom");
    ftyp = Box("ftyp", ftyp);

    // Builds the whole movie box for a given data offset. The offset always takes four bytes, so
    // the box has the same size whatever the value.
    auto moovWith = [&](uint32_t mdatOffset) {
        std::vector<uint8_t> stco;
        Be32(stco, 1);
        Be32(stco, mdatOffset);
        const std::vector<uint8_t> stbl = Box("stbl", Cat({stsd, FullBox("stts", 0, stts), FullBox("stsc", 0, stsc),
                                                           FullBox("stsz", 0, stsz), FullBox("stco", 0, stco)}));
        std::vector<uint8_t> dref;
        Be32(dref, 1);
        dref = FullBox("dref", 0, Cat({dref, FullBox("url ", 1, {})}));
        const std::vector<uint8_t> minf = Box("minf", Cat({FullBox("smhd", 0, {0, 0, 0, 0}), Box("dinf", dref), stbl}));
        std::vector<uint8_t> hdlr;
        Be32(hdlr, 0);
        Tag(hdlr, "soun");
        for (int i = 0; i < 12; ++i) hdlr.push_back(0);
        hdlr.push_back(0);
        std::vector<uint8_t> mdhd;
        Be32(mdhd, 0);
        Be32(mdhd, 0);
        Be32(mdhd, timescale);
        Be32(mdhd, duration);
        Be16(mdhd, 0x55C4);  // "und"
        Be16(mdhd, 0);
        const std::vector<uint8_t> mdia = Box("mdia", Cat({FullBox("mdhd", 0, mdhd), FullBox("hdlr", 0, hdlr), minf}));
        std::vector<uint8_t> tkhd;
        Be32(tkhd, 0);
        Be32(tkhd, 0);
        Be32(tkhd, 1);
        Be32(tkhd, 0);
        Be32(tkhd, duration);
        for (int i = 0; i < 8; ++i) tkhd.push_back(0);
        Be16(tkhd, 0);
        Be16(tkhd, 0);
        Be16(tkhd, 0x0100);
        Be16(tkhd, 0);
        static const uint32_t kMatrix[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
        for (uint32_t m : kMatrix) Be32(tkhd, m);
        Be32(tkhd, 0);
        Be32(tkhd, 0);
        const std::vector<uint8_t> trak = Box("trak", Cat({FullBox("tkhd", 7, tkhd), mdia}));
        std::vector<uint8_t> mvhd;
        Be32(mvhd, 0);
        Be32(mvhd, 0);
        Be32(mvhd, timescale);
        Be32(mvhd, duration);
        Be32(mvhd, 0x10000);
        Be16(mvhd, 0x0100);
        for (int i = 0; i < 10; ++i) mvhd.push_back(0);
        for (uint32_t m : kMatrix) Be32(mvhd, m);
        for (int i = 0; i < 24; ++i) mvhd.push_back(0);
        Be32(mvhd, 2);
        return Box("moov", Cat({FullBox("mvhd", 0, mvhd), trak}));
    };
    // The offset depends on the size of the box that contains it, so the box is built once with 0
    // to be measured and once more with the true value. The 8 skips the header of the data box.
    const size_t moovSize = moovWith(0).size();
    const uint32_t mdatOffset = uint32_t(ftyp.size() + moovSize + 8);
    std::vector<uint8_t> data;
    for (const auto& s : samples) data.insert(data.end(), s.begin(), s.end());
    return Cat({ftyp, moovWith(mdatOffset), Box("mdat", data)});
}

std::vector<float> TestSignal(int rate, int channels, double seconds) {
    const size_t frames = size_t(seconds * rate);
    std::vector<float> out(frames * size_t(channels));
    static const double kNotes[8] = {220, 277.18, 329.63, 440, 392, 349.23, 293.66, 261.63};
    // A fixed seed and a shift-register generator make the signal the same on every run, so test
    // thresholds meet the same input each time.
    uint32_t seed = 0x2545F491u;
    auto noise = [&] {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return double(int32_t(seed)) / 2147483648.0;
    };
    double hp[2] = {}, lastNoise[2] = {};
    std::vector<double> delay(4096);
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        const int note = int(t / 0.25) % 8;
        const double nt = std::fmod(t, 0.25);
        const double f0 = kNotes[note] * (1 + 0.004 * std::sin(2 * kWriterPi * 5 * t));
        const double env = std::min(1.0, nt / 0.01) * std::exp(-nt * 3);
        // The second channel hears the melody 0.6 ms later: phase differences in the low band.
        double melody = 0, late = 0;
        // Harmonics stop 500 Hz short of half the rate, so that none folds back. Their level falls
        // as 1/h.
        for (int h = 1; h <= 24 && f0 * h < rate / 2 - 500; ++h) {
            melody += std::sin(2 * kWriterPi * f0 * h * t + h) / h;
            late += std::sin(2 * kWriterPi * f0 * h * (t - 0.0006) + h) / h;
        }
        melody *= 5000 * env;
        late *= 5000 * env;
        // Noise bursts with sharp onsets every 125 ms, and two steady high tones.
        const double bt = std::fmod(t, 0.125);
        const double burst = bt < 0.06 ? std::exp(-bt * 60) : 0.0;
        // At 44100 Hz the tones lie near 10584 Hz and 13671 Hz. The first sounds only during every
        // second note, the second all the time, which gives the sinusoid search both changing and
        // steady bands.
        const double tones = 900 * std::sin(2 * kWriterPi * 0.24 * rate * t) * (note % 2 ? 1.0 : 0.0) +
                             600 * std::sin(2 * kWriterPi * 0.31 * rate * t);
        const double n0 = noise();
        delay[i % delay.size()] = n0;
        for (int c = 0; c < channels; ++c) {
            // The second channel's noise is mostly the first one's from 37 samples earlier, mixed
            // with some of its own, so the channels are partly coherent. The buffer starts out as
            // zeros, which covers the first 37 samples.
            const double raw = c == 0 ? n0 : delay[(i + delay.size() - 37) % delay.size()] * 0.7 + noise() * 0.3;
            // A one-pole high-pass with its own state for each channel takes the low end out of
            // the bursts. The state arrays allow for at most two channels.
            hp[c] = 0.7 * (hp[c] + raw - lastNoise[c]);
            lastNoise[c] = raw;
            const double pan = channels == 1 ? 1.0 : (c == 0 ? 0.9 : 0.5);
            double v = (c == 0 ? melody : late) * pan + 6000 * burst * hp[c] * (c == 0 ? 1.0 : 0.6) +
                       tones * (c == 0 ? 1.0 : 0.4);
            out[i * size_t(channels) + size_t(c)] = float(std::clamp(v, -30000.0, 30000.0));
        }
    }
    return out;
}

// When the band tables or ffmpeg fail, the stream comes back without core elements, and callers
// must test for that. On success payloads and extensionSizeAt have one entry for each core
// element, as Unit needs.
Stream Encode(const std::vector<float>& input, const Settings& s, const std::string& workDir) {
    Stream st;
    st.outputRate = s.outputRate;
    st.coreRate = s.outputRate / 2;
    st.coreChannels = s.ps ? 1 : s.channels;
    st.outputChannels = s.ps ? 2 : s.channels;
    Tables tb;
    if (!MakeTables(s, &tb)) return st;
    // The 64 QMF bands share half the output rate, so a band is outputRate / 128 wide, about 344.5
    // Hz at 44100 Hz.
    st.sbrStartHz = tb.kx * s.outputRate / 128;
    st.sbrStopHz = tb.usb * s.outputRate / 128;

    // The signals the SBR data describes: each channel, or for parametric stereo the mono mix.
    std::vector<std::vector<float>> full;
    if (s.ps) {
        std::vector<float> mono(input.size() / 2);
        for (size_t i = 0; i < mono.size(); ++i) mono[i] = 0.5f * (input[2 * i] + input[2 * i + 1]);
        full.push_back(mono);
    } else {
        for (int c = 0; c < s.channels; ++c) full.push_back(Channel(input, s.channels, c));
    }
    std::vector<float> coreInput;
    {
        std::vector<float> inter(full[0].size() * full.size());
        for (size_t i = 0; i < full[0].size(); ++i)
            for (size_t c = 0; c < full.size(); ++c) inter[i * full.size() + c] = full[c][i];
        coreInput = Halve(inter, int(full.size()));
    }
    // The core: ffmpeg's AAC-LC encoder at the core rate, band-limited to the SBR start.
    const std::string tag = std::to_string(std::rand()) + std::to_string(s.outputRate) + (s.ps ? "ps" : "");
    const std::string raw = workDir + "/core_" + tag + ".s16", adts = workDir + "/core_" + tag + ".aac";
    {
        std::ofstream f(raw, std::ios::binary);
        for (float v : coreInput) {
            // Samples are rounded and limited to 16 bits. They are written in the machine's byte
            // order while ffmpeg is told little-endian, so the host has to be little-endian.
            const int16_t x = int16_t(std::clamp(std::lround(v), -32768L, 32767L));
            f.write(reinterpret_cast<const char*>(&x), 2);
        }
    }
    // The cutoff ends the core where the SBR range begins. Perceptual noise substitution is turned
    // off, as noise made up by each decoder would spoil the comparison of waveforms.
    const std::string cmd = "ffmpeg -v error -y -f s16le -ar " + std::to_string(st.coreRate) + " -ac " +
                            std::to_string(st.coreChannels) + " -i '" + raw + "' -c:a aac -profile:a aac_low -b:a " +
                            std::to_string(s.coreBitrate) + " -cutoff " + std::to_string(st.sbrStartHz) +
                            " -aac_pns 0 -flags +bitexact -f adts '" + adts + "'";
    if (std::system(cmd.c_str()) != 0) return st;
    st.coreElements = CoreElements(ReadAll(adts));
    std::remove(raw.c_str());
    std::remove(adts.c_str());

    std::vector<std::vector<std::vector<Complex>>> X;
    for (const auto& ch : full) X.push_back(Analyze64(ch));
    std::vector<std::vector<Complex>> psL, psR;
    if (s.ps) {
        // The level, coherence and phase measurements need the two original channels, while the
        // SBR data above describes their mono mix.
        psL = Analyze64(Channel(input, 2, 0));
        psR = Analyze64(Channel(input, 2, 1));
    }

    ChannelMemory mem[2];
    PsMemory psMem;
    int start = 0;
    int previousCoupling = -1;
    const int coreCh = int(full.size());
    for (size_t n = 0; n < st.coreElements.size(); ++n) {
        const int frame = int(n);
        const int transient = TransientSlot(X[0], tb, frame);
        // One grid serves both channels of a pair, with the transient taken from the first one.
        const Grid g = MakeGrid(frame, start, transient);
        // Carries the overrun to the next frame: a grid ending at 18 makes the next variable start
        // 2. Without it the envelopes of neighbouring frames would overlap or leave a gap.
        start = g.borders[g.numEnv] - 16;
        st.coverage.frameClasses |= 1u << (g.cls == kFixFix ? 0 : g.cls == kFixVar ? 1 : g.cls == kVarFix ? 2 : 3);
        if (g.transient >= 0) st.coverage.transients++;
        if (g.numNoise == 2) st.coverage.noiseFloorsTwo++;
        for (int e = 0; e < g.numEnv; ++e)
            (g.freqRes[e] ? st.coverage.highResEnvelopes : st.coverage.lowResEnvelopes)++;
        // A FIXFIX frame with a single envelope always uses the fine steps, whatever the header
        // says. Quantizer and writers must all get this value and not the one from the settings.
        const int ampRes = (g.cls == kFixFix && g.numEnv == 1) ? 0 : s.ampRes;
        (ampRes ? st.coverage.ampRes30Frames : st.coverage.ampRes15Frames)++;

        const bool header = frame % s.headerEvery == 0;
        Bits w;
        w.Put(header ? 1 : 0, 1);
        if (header) WriteHeader(w, s);
        size_t extensionSizeAt = 0;
        if (coreCh == 1) {
            FrameAnalysis a = AnalyzeFrame(X[0], tb, g, frame);
            ChannelFrame f;
            Quantize(a, g, ampRes, f);
            // Copied before ChooseDirections moves the memory on, because the writers need the
            // same references the decoder still holds at this point.
            const ChannelMemory before = mem[0];
            ChooseDirections(tb, g, ampRes, false, f, mem[0], st.coverage);
            w.Put(0, 1);  // bs_data_extra
            WriteGrid(w, g);
            WriteDirections(w, g, f);
            WriteInvf(w, tb, f);
            WriteEnvelope(w, tb, g, ampRes, false, f, before);
            WriteNoise(w, g, false, f, before);
            WriteHarmonics(w, tb, f);
            for (int q = 0; q < tb.t.numNoise; ++q) st.coverage.invfModes |= 1u << f.invf[q];
            for (int h : f.harmonics) st.coverage.sinusoids += h;
            if (s.ps) {
                Bits ps;
                ps.Put(2, 2);  // bs_extension_id: parametric stereo
                WritePs(ps, s, frame, psL, psR, psMem, st.coverage);
                while (ps.count % 8) ps.Put(0, 1);
                w.Put(1, 1);  // bs_extended_data
                const size_t bytes = ps.count / 8;
                // Remembers where the extension's size field begins within w. The damage tests
                // flip a bit there, and 0 stands for a frame without an extension.
                extensionSizeAt = w.count;
                if (bytes >= 15) {
                    w.Put(15, 4);
                    w.Put(uint32_t(bytes - 15), 8);
                } else {
                    w.Put(uint32_t(bytes), 4);
                }
                w.Append(ps);
            } else {
                w.Put(0, 1);
            }
        } else {
            FrameAnalysis a[2] = {AnalyzeFrame(X[0], tb, g, frame), AnalyzeFrame(X[1], tb, g, frame)};
            // Coupled where the channels' envelopes are alike.
            double diff = 0;
            int count = 0;
            for (int e = 0; e < g.numEnv; ++e)
                for (size_t p = 0; p < a[0].envelope[e].size(); ++p, ++count)
                    diff += std::fabs(std::log2((a[0].envelope[e][p] + 1) / (a[1].envelope[e][p] + 1)));
            // With a negative setting the pair is coupled when the envelopes differ by less than
            // 1.5 doublings, about 4.5 dB, on average. Every fifth frame is kept uncoupled in that
            // mode, so that switching between the two forms takes place.
            bool coupled = s.coupling == 1 || (s.coupling < 0 && (count == 0 || diff / count < 1.5) && frame % 5 != 4);
            if (s.coupling == 0) coupled = false;
            (coupled ? st.coverage.coupledFrames : st.coverage.uncoupledFrames)++;
            // After a switch the memories hold left and right where level and balance are now
            // coded, or the reverse. Marking them fresh forces the first envelope and noise floor
            // to be coded without them.
            if (previousCoupling >= 0 && previousCoupling != int(coupled)) mem[0].fresh = mem[1].fresh = true;
            previousCoupling = int(coupled);
            ChannelFrame f[2];
            if (coupled)
                QuantizeCoupled(a[0], a[1], g, ampRes, f[0], f[1]);
            else
                for (int c = 0; c < 2; ++c) Quantize(a[c], g, ampRes, f[c]);
            const ChannelMemory before[2] = {mem[0], mem[1]};
            for (int c = 0; c < 2; ++c) ChooseDirections(tb, g, ampRes, coupled && c == 1, f[c], mem[c], st.coverage);
            w.Put(0, 1);  // bs_data_extra
            w.Put(coupled ? 1 : 0, 1);
            WriteGrid(w, g);
            // Without coupling each channel carries its own grid, here the same one twice. A
            // coupled pair sends it once.
            if (!coupled) WriteGrid(w, g);
            WriteDirections(w, g, f[0]);
            WriteDirections(w, g, f[1]);
            WriteInvf(w, tb, f[0]);
            if (!coupled) WriteInvf(w, tb, f[1]);
            if (coupled) {
                // A coupled pair sends everything of the level before the balance; separate
                // channels send both envelopes and then both noise floors. The order is part of
                // the syntax, so swapping it makes the rest of the payload unreadable.
                WriteEnvelope(w, tb, g, ampRes, false, f[0], before[0]);
                WriteNoise(w, g, false, f[0], before[0]);
                WriteEnvelope(w, tb, g, ampRes, true, f[1], before[1]);
                WriteNoise(w, g, true, f[1], before[1]);
            } else {
                WriteEnvelope(w, tb, g, ampRes, false, f[0], before[0]);
                WriteEnvelope(w, tb, g, ampRes, false, f[1], before[1]);
                WriteNoise(w, g, false, f[0], before[0]);
                WriteNoise(w, g, false, f[1], before[1]);
            }
            WriteHarmonics(w, tb, f[0]);
            WriteHarmonics(w, tb, f[1]);
            for (int c = 0; c < 2; ++c) {
                for (int q = 0; q < tb.t.numNoise; ++q) st.coverage.invfModes |= 1u << f[c].invf[q];
                for (int h : f[c].harmonics) st.coverage.sinusoids += h;
            }
            w.Put(0, 1);  // bs_extended_data
        }
        // The fill payload: extension type, CRC, the data, fill bits to whole bytes.
        Bits p;
        // The extension type: 14 announces a 10-bit CRC before the data, 13 goes straight to the
        // data.
        p.Put(s.crc ? 14 : 13, 4);
        const size_t crcAt = p.count;
        if (s.crc) p.Put(0, 10);
        const size_t dataAt = p.count;
        p.Append(w);
        while (p.count % 8) p.Put(0, 1);
        if (s.crc) {
            // Taken after the padding, so the checksum covers the fill bits as well as the data.
            // Bits cannot overwrite a field, so the 10 zero bits reserved above are flipped
            // wherever the CRC has a one.
            const uint32_t crc = Crc10(p, dataAt);
            for (int i = 0; i < 10; ++i)
                if (((crc >> (9 - i)) & 1) != p.Get(crcAt + size_t(i), 1)) p.Flip(crcAt + size_t(i));
        }
        // Shifts the position from w to the finished payload, past the 4 type bits and the 10 CRC
        // bits if there are any.
        st.extensionSizeAt.push_back(extensionSizeAt ? extensionSizeAt + dataAt : 0);
        st.coverage.largestPayload = std::max(st.coverage.largestPayload, int(p.count / 8));
        st.payloads.push_back(p);
    }
    return st;
}

}  // namespace heaac
