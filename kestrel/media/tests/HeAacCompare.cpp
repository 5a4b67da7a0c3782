/*
 * Scores one decode of an HE-AAC stream against ffmpeg's decode of the same file. ReferenceDecode
 * runs the external tools and loads their output into a Signal; Compare finds the lag between the
 * two by correlating their low-passed first channels, then measures waveform error in the core
 * band and energy differences per block and 1 kHz band. Describe turns the result into one line of
 * text. Failures are not thrown: a failed tool run gives a Signal with no channels, and Compare
 * answers mismatched formats with a default Comparison, recognisable by its frame count of 0.
 */
#include "HeAacCompare.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace heaac {

namespace {

constexpr double kComparePi = 3.14159265358979323846;
using Cx = std::complex<double>;

// In-place radix-2 transform. The length must be a power of two, which the callers ensure by
// padding or by using 2048. The inverse divides by n, so forward and then inverse gives the input
// back.
void Fft(std::vector<Cx>& a, bool inverse) {
    const size_t n = a.size();
    // Bit-reversed reordering: j counts upwards with its carry running from the top bit down. For
    // n = 8, i = 1, 2, 3 gives j = 4, 2, 6. Swapping only when i < j keeps a pair from being
    // swapped back.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const Cx w = std::polar(1.0, (inverse ? 2 : -2) * kComparePi / double(len));
        for (size_t i = 0; i < n; i += len) {
            Cx wk = 1;
            for (size_t j = 0; j < len / 2; ++j) {
                const Cx u = a[i + j], v = a[i + j + len / 2] * wk;
                a[i + j] = u + v;
                a[i + j + len / 2] = u - v;
                wk *= w;
            }
        }
    }
    if (inverse)
        for (Cx& x : a) x /= double(n);
}

std::vector<double> Take(const Signal& s, int c) {
    // The channel count must not be 0. An incomplete last group of samples is dropped by the
    // division.
    std::vector<double> out(s.samples.size() / size_t(s.channels));
    for (size_t i = 0; i < out.size(); ++i) out[i] = s.samples[i * size_t(s.channels) + size_t(c)];
    return out;
}

// x limited to frequencies below cutoff (Hz), by zeroing the spectrum above it.
std::vector<double> LowPass(const std::vector<double>& x, int rate, double cutoff) {
    size_t n = 1;
    while (n < x.size()) n <<= 1;
    std::vector<Cx> a(n);
    for (size_t i = 0; i < x.size(); ++i) a[i] = x[i];
    Fft(a, false);
    // The first bin to clear: 12000 Hz at a rate of 48000 with n = 65536 gives 16384.
    const size_t limit = size_t(cutoff / rate * double(n));
    // Clears the mirrored negative frequencies too, here bins 16384 to 49152, so that the result
    // stays real. A cutoff above half the rate clears nothing; k < n keeps a cutoff of 0 inside
    // the array.
    for (size_t k = limit; k <= n - limit && k < n; ++k) a[k] = 0;
    Fft(a, true);
    std::vector<double> out(x.size());
    for (size_t i = 0; i < x.size(); ++i) out[i] = a[i].real();
    return out;
}

// The lag that best lines a up with b (a[n] ~ b[n + lag]).
long BestLag(const std::vector<double>& a, const std::vector<double>& b, long range) {
    // Room for both lengths together keeps the circular correlation from folding one end of the
    // signals onto the other.
    size_t n = 1;
    while (n < a.size() + b.size()) n <<= 1;
    std::vector<Cx> fa(n), fb(n);
    for (size_t i = 0; i < a.size(); ++i) fa[i] = a[i];
    for (size_t i = 0; i < b.size(); ++i) fb[i] = b[i];
    Fft(fa, false);
    Fft(fb, false);
    // Conjugating a's spectrum makes entry lag of the inverse the sum of a[i] * b[i + lag].
    for (size_t i = 0; i < n; ++i) fa[i] = std::conj(fa[i]) * fb[i];
    Fft(fa, true);
    long best = 0;
    double bestValue = -1e300;
    for (long lag = -range; lag <= range; ++lag) {
        // Negative lags lie at the end of the array: -5 is found at n - 5. The range must not
        // exceed n.
        const double v = fa[size_t((lag + long(n)) % long(n))].real();
        if (v > bestValue) {
            bestValue = v;
            best = lag;
        }
    }
    return best;
}

}  // namespace

Signal ReferenceDecode(const std::string& file, const std::string& workDir, int channels) {
    Signal s;
    const std::string probe = workDir + "/probe.txt";
    const std::string cmd =
        "ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,channels -of "
        "default=nw=1:nk=1 '" +
        file + "' > '" + probe + "'";
    if (std::system(cmd.c_str()) != 0) return s;
    std::ifstream p(probe);
    // Relies on ffprobe printing the sample rate before the channel count, one bare value per
    // line.
    p >> s.rate >> s.channels;
    const std::string raw = file + ".ref.f32";
    const std::string dec = "ffmpeg -v error -y -i '" + file + "' -f f32le -c:a pcm_f32le '" + raw + "'";
    // A fresh Signal, because s already has its rate and channels and would pass Compare's format
    // check without any samples.
    if (std::system(dec.c_str()) != 0) return Signal{};
    std::ifstream f(raw, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    s.samples.resize(bytes.size() / 4);
    for (size_t i = 0; i < s.samples.size(); ++i) {
        float v;
        // Copied byte by byte, since the char buffer need not be aligned for a float. The file is
        // little-endian, so the host must be as well.
        std::copy(bytes.begin() + long(4 * i), bytes.begin() + long(4 * i + 4), reinterpret_cast<char*>(&v));
        s.samples[i] = v * 32768.0f;
    }
    // Its two channels of a single-channel stream are the same: the first stands for both.
    if (channels == 1 && s.channels == 2) {
        std::vector<float> mono(s.samples.size() / 2);
        for (size_t i = 0; i < mono.size(); ++i) mono[i] = s.samples[2 * i];
        s.samples = mono;
        s.channels = 1;
    }
    return s;
}

Comparison Compare(const Signal& ours, const Signal& reference, int coreHz, int sbrStopHz) {
    Comparison c;
    if (ours.channels <= 0 || ours.channels != reference.channels || ours.rate != reference.rate) return c;
    const int rate = ours.rate;
    // Alignment from the first channel's core band.
    const std::vector<double> o0 = LowPass(Take(ours, 0), rate, coreHz);
    const std::vector<double> r0 = LowPass(Take(reference, 0), rate, coreHz);
    // Searches 16384 samples, eight blocks of 2048, in each direction.
    c.lag = BestLag(o0, r0, 16384);
    const long n = long(o0.size()), m = long(r0.size());
    // The span both cover, less a frame at each end.
    const long from = std::max(0L, -c.lag) + 2048, to = std::min(n, m - c.lag) - 2048;
    double signal = 0, noise = 0;
    std::vector<double> diffs;
    // Only whole 1 kHz bands count, and a stop frequency at or below coreHz gives none.
    const int bands = std::max(0, (sbrStopHz - coreHz) / 1000);
    std::vector<double> bandSum(static_cast<size_t>(bands)), bandCount(static_cast<size_t>(bands));
    struct Cell {
        double ours, ref;
        int band;
    };
    std::vector<Cell> cells;
    std::vector<double> window(2048);
    // A Hann window, which keeps the loud core band from leaking into the weaker bands above it.
    for (int i = 0; i < 2048; ++i) window[size_t(i)] = 0.5 - 0.5 * std::cos(2 * kComparePi * i / 2048);
    for (int ch = 0; ch < ours.channels; ++ch) {
        const std::vector<double> o = Take(ours, ch), r = Take(reference, ch);
        const std::vector<double> ol = ch == 0 ? o0 : LowPass(o, rate, coreHz);
        const std::vector<double> rl = ch == 0 ? r0 : LowPass(r, rate, coreHz);
        for (long i = from; i < to; ++i) {
            const double d = ol[size_t(i)] - rl[size_t(i + c.lag)];
            signal += rl[size_t(i + c.lag)] * rl[size_t(i + c.lag)];
            noise += d * d;
        }
        for (long start = from; start + 2048 <= to; start += 2048) {
            std::vector<Cx> fo(2048), fr(2048);
            for (int i = 0; i < 2048; ++i) {
                fo[size_t(i)] = o[size_t(start + i)] * window[size_t(i)];
                fr[size_t(i)] = r[size_t(start + i + c.lag)] * window[size_t(i)];
            }
            Fft(fo, false);
            Fft(fr, false);
            // Bands of 1 kHz: the SBR range from coreHz up, and below it the core band (band -1 - i).
            const int coreBands = coreHz / 1000;
            for (int b = -coreBands; b < bands; ++b) {
                const double lo = b < 0 ? 1000.0 * (b + coreBands) : coreHz + 1000.0 * b;
                // A band's end is the next one's start, so no bin counts twice: 12000 to 13000 Hz
                // at 48000 covers bins 512 to 553. Bin 0, the constant offset, is left out.
                const int k0 = std::max(1, int(lo * 2048 / rate)), k1 = int((lo + 1000.0) * 2048 / rate);
                double eo = 0, er = 0;
                for (int k = k0; k < k1; ++k) {
                    eo += std::norm(fo[size_t(k)]);
                    er += std::norm(fr[size_t(k)]);
                }
                // Cells are kept and judged later because the threshold depends on the loudest SBR
                // cell of all blocks and channels.
                cells.push_back({eo, er, b});
            }
            if (ch == 0) ++c.frames;
        }
    }
    // 200 stands for no difference at all. An empty span gives it too, so read it together with
    // frames.
    c.coreSnrDb = noise > 0 ? 10 * std::log10(signal / noise) : 200.0;
    double peak = 0;
    for (const Cell& x : cells)
        if (x.band >= 0) peak = std::max(peak, x.ref);
    double sumAbs = 0, coreSumAbs = 0;
    for (const Cell& x : cells) {
        // Cells 60 dB below the SBR band's loudest carry no signal to speak of.
        if (x.ref < peak * 1e-6) continue;
        // The small constant keeps the logarithm finite for silent cells. These are energies, so
        // twice the reference is +3.01 dB and just misses the 3 dB count.
        const double d = 10 * std::log10((x.ours + 1e-9) / (x.ref + 1e-9));
        if (x.band < 0) {
            ++c.coreCells;
            if (std::fabs(d) <= 1.0) ++c.coreWithin1Db;
            coreSumAbs += std::fabs(d);
            continue;
        }
        ++c.cells;
        if (std::fabs(d) <= 1.0) ++c.within1Db;
        if (std::fabs(d) <= 3.0) ++c.within3Db;
        c.worstDb = std::max(c.worstDb, std::fabs(d));
        sumAbs += std::fabs(d);
        // Summed with its sign, so a steady bias in a band remains visible while random scatter
        // cancels out.
        bandSum[size_t(x.band)] += d;
        bandCount[size_t(x.band)] += 1;
    }
    c.meanAbsDb = c.cells ? sumAbs / c.cells : 0;
    c.coreMeanAbsDb = c.coreCells ? coreSumAbs / c.coreCells : 0;
    for (int b = 0; b < bands; ++b)
        c.bandMeanDb.push_back(bandCount[size_t(b)] ? bandSum[size_t(b)] / bandCount[size_t(b)] : 0);
    return c;
}

std::vector<double> LowBand(const Signal& s, int channel, double cutoffHz) {
    return LowPass(Take(s, channel), s.rate, cutoffHz);
}

std::string Describe(const Comparison& c) {
    char line[256];
    std::snprintf(line, sizeof(line),
                  "lag %ld, core SNR %.1f dB (band energies %.1f%% within 1 dB, mean |d| %.2f dB), SBR cells %d: "
                  "%.1f%% within 1 dB, %.1f%% within 3 dB, mean |d| %.2f dB, worst %.2f dB",
                  c.lag, c.coreSnrDb, c.coreCells ? 100.0 * c.coreWithin1Db / c.coreCells : 0.0, c.coreMeanAbsDb,
                  c.cells, c.cells ? 100.0 * c.within1Db / c.cells : 0.0, c.cells ? 100.0 * c.within3Db / c.cells : 0.0,
                  c.meanAbsDb, c.worstDb);
    std::string s = line;
    s += "; per band:";
    for (double d : c.bandMeanDb) {
        // Each band is appended separately, so the number of bands is not bound by the size of the
        // buffer.
        std::snprintf(line, sizeof(line), " %+.2f", d);
        s += line;
    }
    return s;
}

}  // namespace heaac
