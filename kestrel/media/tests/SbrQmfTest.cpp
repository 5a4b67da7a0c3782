// The SBR QMF banks and their transforms: each transform against its defining
// sum, analysis followed by synthesis as an interpolation by two, and the
// banks' edge cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "kestrel/media/codecs/SbrQmf.h"
#include "kestrel/media/codecs/SbrStandardTables.h"

using namespace codecs;

namespace sbrqmftest {

constexpr double kQmfTestPi = 3.14159265358979323846;

// Deterministic pseudo-random samples, not a rising line. The unsigned state wraps on overflow by
// definition, and the shift by 8 leaves 24 bits, so the cast never turns negative. The remainder
// lies in 0 to 2000, which gives values from -1 to 1 in steps of 0.001. The same n and seed repeat
// the same signal, so a failure can be reproduced.
std::vector<float> Ramp(int n, int seed) {
    std::vector<float> x(n);
    uint32_t s = 0x12345u + seed;
    for (float& v : x) {
        s = s * 1664525u + 1013904223u;
        v = float(int32_t(s >> 8) % 2001 - 1000) / 1000.0f;
    }
    return x;
}

// Both banks with the state memory they work on. The arrays have no initialiser, so the tests rely
// on the two init calls to clear them: EdgeCases reads history as zeros straight after
// construction. Tests set kx, upperBand and slotCount afterwards, before the first frame runs.
struct Banks {
    float history[sbr::kQmfAnalysisHistory];
    float overlap[sbr::kQmfSynthesisOverlap];
    QmfBank analysis, synthesis;
    Banks() {
        sbr::InitAnalysisBank(analysis, history);
        sbr::InitSynthesisBank(synthesis, overlap);
    }
};

// A frame of 32 slots with every real and imaginary value 1.
struct OnesSlots {
    // Each slot takes 128 floats, 64 real then 64 imaginary: slot 1 has its real part at 128 to
    // 191 and its imaginary part at 192 to 255. The pointers lead into this object's own vector,
    // so a copy of the struct would still point at the source's values.
    std::vector<float> values = std::vector<float>(32 * 128, 1.0f);
    float* re[32];
    float* im[32];
    OnesSlots() {
        for (int s = 0; s < 32; ++s) {
            re[s] = values.data() + 128 * s;
            im[s] = re[s] + 64;
        }
    }
};

// The largest absolute error divided by the largest wanted magnitude, so one limit serves
// transforms of any size and gain. Wanted {0, 2} against {0.001, 2} gives 0.001 / 2 = 0.0005. The
// floor of 1e-9 keeps an all-zero expectation from dividing by zero. got must hold at least
// want.size() values.
double MaxError(const std::vector<double>& want, const float* got) {
    double e = 0, peak = 1e-9;
    for (size_t i = 0; i < want.size(); ++i) {
        e = std::max(e, std::fabs(want[i] - got[i]));
        peak = std::max(peak, std::fabs(want[i]));
    }
    return e / peak;
}

TEST(SbrQmfTransforms, MatchTheirDefiningSums) {
    Banks b;
    for (int n : {2, 4, 8, 16, 32, 64}) {
        const std::vector<float> x = Ramp(n, n);
        std::vector<double> dct2(n), dct3(n), dct4(n), dst4(n);
        for (int k = 0; k < n; ++k) {
            for (int i = 0; i < n; ++i) {
                dct2[k] += x[i] * std::cos(kQmfTestPi / n * (i + 0.5) * k);
                // The i = 0 term counts in full here, where some definitions of the DCT-III halve
                // it. No sum in this loop has a scale factor, so the transforms are held to the
                // unnormalised forms.
                dct3[k] += x[i] * std::cos(kQmfTestPi / n * i * (k + 0.5));
                dct4[k] += x[i] * std::cos(kQmfTestPi / n * (i + 0.5) * (k + 0.5));
                dst4[k] += x[i] * std::sin(kQmfTestPi / n * (i + 0.5) * (k + 0.5));
            }
        }
        // The transforms work in place, so y is filled from x again before each one.
        std::vector<float> y = x;
        sbr::DctII(y.data(), n, b.synthesis);
        EXPECT_LT(MaxError(dct2, y.data()), 1e-5) << "DCT-II " << n;
        y = x;
        sbr::DctIII(y.data(), n, b.synthesis);
        EXPECT_LT(MaxError(dct3, y.data()), 1e-5) << "DCT-III " << n;
        if (n <= 32) {
            y = x;
            sbr::DctIVSmall(y.data(), n, b.synthesis);
            EXPECT_LT(MaxError(dct4, y.data()), 1e-5) << "small DCT-IV " << n;
        }
        // DctIV and DstIV take no length argument, only the bank. Each bank is therefore tested
        // just at the n that equals its bandCount, and the other sizes skip it.
        for (QmfBank* bank : {&b.analysis, &b.synthesis}) {
            if (bank->bandCount != n) continue;
            y = x;
            sbr::DctIV(y.data(), *bank);
            EXPECT_LT(MaxError(dct4, y.data()), 1e-5) << "DCT-IV " << n;
            y = x;
            sbr::DstIV(y.data(), *bank);
            EXPECT_LT(MaxError(dst4, y.data()), 1e-5) << "DST-IV " << n;
        }
    }
    // Here n counts complex values, stored as real and imaginary pairs, hence 2 * n floats. The
    // exponent is negative and nothing is scaled: for n = 4, an input of 1 at i = 1 contributes
    // cos(-pi/2) = 0 and sin(-pi/2) = -1 to output k = 1.
    for (int n : {4, 8, 16, 32}) {
        const std::vector<float> x = Ramp(2 * n, n);
        std::vector<double> want(2 * n);
        for (int k = 0; k < n; ++k) {
            for (int i = 0; i < n; ++i) {
                const double a = -2 * kQmfTestPi * k * i / n;
                want[2 * k] += x[2 * i] * std::cos(a) - x[2 * i + 1] * std::sin(a);
                want[2 * k + 1] += x[2 * i] * std::sin(a) + x[2 * i + 1] * std::cos(a);
            }
        }
        std::vector<float> y = x;
        sbr::ComplexFft(y.data(), n);
        EXPECT_LT(MaxError(want, y.data()), 1e-5) << "FFT " << n;
    }
    // Twelve is not a power of two; the call must leave such a buffer exactly as it was.
    std::vector<float> twelve = Ramp(24, 1), same = twelve;
    sbr::ComplexFft(twelve.data(), 12);
    EXPECT_EQ(twelve, same);
}

// Runs frames of a signal through analysis and synthesis with every band passed.
std::vector<float> RoundTrip(const std::vector<float>& in, bool lowPower) {
    // One pair of banks serves the whole signal, because the history and overlap carry each frame
    // into the next. Making them inside the loop would break the signal at every frame border.
    Banks b;
    b.analysis.kx = b.synthesis.kx = 32;
    b.analysis.upperBand = b.synthesis.upperBand = 64;
    std::vector<float> out;
    std::vector<float> slots(32 * 128);
    float* re[32];
    float* im[32];
    for (int s = 0; s < 32; ++s) {
        re[s] = slots.data() + 128 * s;
        im[s] = re[s] + 64;
    }
    // Only whole frames of 1024 are run, and a shorter tail is dropped. Each frame gives 2048
    // samples, so 12288 in become 24576 out.
    for (size_t f = 0; f + 1024 <= in.size(); f += 1024) {
        // Synthesis reads all 64 bands here, while the core signal has only 32. Clearing the slots
        // first keeps the upper half silent.
        std::fill(slots.begin(), slots.end(), 0.0f);
        sbr::QmfAnalysis(in.data() + f, re, im, b.analysis, lowPower);
        std::vector<float> frame(2048);
        sbr::QmfSynthesis(re, im, frame.data(), b.synthesis, lowPower, nullptr, false);
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

TEST(SbrQmfBanks, AnalysisThenSynthesisInterpolatesByTwo) {
    // A tone at a quarter of the core band, at the core rate, comes back at twice the rate, 578 samples late.
    const double f = 0.05;  // cycles per core sample
    std::vector<float> in(1024 * 12);
    for (size_t i = 0; i < in.size(); ++i) in[i] = float(1000 * std::sin(2 * kQmfTestPi * f * i));
    for (bool lowPower : {false, true}) {
        const std::vector<float> out = RoundTrip(in, lowPower);
        double err = 0, sig = 0;
        // The first two output frames are left out of the measure, which keeps the banks' start-up
        // from counting as error.
        for (size_t n = 4096; n < out.size(); ++n) {
            // The frequency is halved because n counts output samples: 0.05 cycles per core sample
            // are 0.025 per output sample, a period of 40 instead of 20.
            const double want = 1000 * std::sin(2 * kQmfTestPi * f / 2 * (double(n) - 578));
            err += (out[n] - want) * (out[n] - want);
            sig += want * want;
        }
        // More than 40 dB means the error energy stays below a ten-thousandth of the tone's, about
        // 1 percent in amplitude.
        EXPECT_GT(10 * std::log10(sig / err), 40.0) << (lowPower ? "low power" : "high quality");
    }
}

// Both banks over two frames, in both forms, against the sums that define them: the analysis
// with its history (half the standard's complex values), the synthesis with its overlap.
TEST(SbrQmfBanks, MatchTheirDefiningSumsAcrossFrames) {
    const float* c = sbrdata::kQmfWindow;
    for (bool lowPower : {false, true}) {
        SCOPED_TRACE(lowPower ? "low power" : "high quality");
        Banks b;
        b.analysis.kx = 32;
        // The slots are later filled in all 64 bands, so an upper band of 40 also checks that
        // bands 40 to 63 add nothing to the output.
        b.synthesis.upperBand = 40;
        const std::vector<float> in = Ramp(2048, 11);
        // The zeros stand for a fresh bank's empty history. The sums reach back 63 + 64 * 4 = 319
        // samples; the first slot's newest sample is at 351, so the lowest index read is 32.
        std::vector<double> history(320 + 2048, 0.0);  // the input in time order after 320 zeros
        for (size_t i = 0; i < in.size(); ++i) history[320 + i] = in[i];
        std::vector<std::vector<double>> vs;  // every slot's 128 values v, oldest first
        for (int frame = 0; frame < 2; ++frame) {
            std::vector<float> slots(32 * 128, 0.0f);
            float *re[32], *im[32];
            for (int s = 0; s < 32; ++s) re[s] = slots.data() + 128 * s, im[s] = re[s] + 64;
            sbr::QmfAnalysis(in.data() + 1024 * frame, re, im, b.analysis, lowPower);
            std::vector<double> wantRe, wantIm, gotRe, gotIm;
            for (int s = 0; s < 32; ++s) {
                // x(0) is the slot's newest sample.
                const size_t newest = 320 + size_t(1024 * frame + 32 * s + 31);
                double u[64];
                for (int n = 0; n < 64; ++n) {
                    u[n] = 0;
                    // The analysis uses every second coefficient of the 640-tap window, up to
                    // index 2 * 319 = 638.
                    for (int j = 0; j < 5; ++j) u[n] += history[newest - size_t(n + 64 * j)] * c[2 * (n + 64 * j)];
                }
                for (int k = 0; k < 32; ++k) {
                    double r = 0, i = 0;
                    for (int n = 0; n < 64; ++n) {
                        if (lowPower) {
                            r += u[n] * std::cos(kQmfTestPi / 64 * (k + 0.5) * (2 * n - 96));
                        } else {
                            const double a = kQmfTestPi / 64 * (k + 0.5) * (2 * n - 0.5);
                            r += u[n] * std::cos(a);
                            i += u[n] * std::sin(a);
                        }
                    }
                    wantRe.push_back(r), gotRe.push_back(re[s][k]);
                    if (!lowPower) wantIm.push_back(i), gotIm.push_back(im[s][k]);
                }
            }
            std::vector<float> gotReF(gotRe.begin(), gotRe.end()), gotImF(gotIm.begin(), gotIm.end());
            EXPECT_LT(MaxError(wantRe, gotReF.data()), 1e-4) << "analysis, frame " << frame;
            if (!lowPower) EXPECT_LT(MaxError(wantIm, gotImF.data()), 1e-4) << "analysis, frame " << frame;
            // The synthesis of random subband samples.
            const std::vector<float> sub = Ramp(32 * 128, 20 + frame);
            // Random subbands replace the analysis result, so an analysis error cannot show up as
            // a synthesis one. The seed changes with the frame, which makes the overlap between
            // frames matter.
            std::memcpy(slots.data(), sub.data(), sub.size() * sizeof(float));
            std::vector<double> wantOut;
            for (int s = 0; s < 32; ++s) {
                std::vector<double> v(128, 0.0);
                for (int k = 0; k < 128; ++k) {
                    for (int n = 0; n < b.synthesis.upperBand; ++n) {
                        if (lowPower) {
                            v[k] += re[s][n] * std::cos(kQmfTestPi / 128 * (n + 0.5) * (2 * k - 64)) / 16;
                        } else {
                            const double a = kQmfTestPi / 128 * (n + 0.5) * (2 * k - 255);
                            v[k] += (re[s][n] * std::cos(a) - im[s][n] * std::sin(a)) / 32;
                        }
                    }
                }
                vs.push_back(v);
                const size_t now = vs.size() - 1;
                for (int k = 0; k < 64; ++k) {
                    double sum = 0;
                    // Each step of j goes one slot further back and alternates between the lower
                    // and upper half of that slot's v. Slots before the first count as zero, as in
                    // a fresh overlap. Since vs outlives the frame loop, the first slot of frame 1
                    // (now = 32) reaches back to slot 23 and so depends on the overlap kept from
                    // frame 0.
                    for (int j = 0; j < 10 && size_t(j) <= now; ++j) sum += vs[now - size_t(j)][size_t(k + 64 * (j % 2))] * c[64 * j + k];
                    wantOut.push_back(sum);
                }
            }
            std::vector<float> out(2048);
            sbr::QmfSynthesis(re, im, out.data(), b.synthesis, lowPower, nullptr, false);
            EXPECT_LT(MaxError(wantOut, out.data()), 1e-4) << "synthesis, frame " << frame;
        }
    }
}

TEST(SbrQmfBanks, EdgeCases) {
    Banks b;
    OnesSlots slots;
    float* const* re = slots.re;
    float* const* im = slots.im;
    // No slots: nothing changes.
    b.analysis.slotCount = 0;
    // The input is not zero, so a bank that still took in samples would leave a trace in the
    // history.
    std::vector<float> in = Ramp(1024, 3);
    sbr::QmfAnalysis(in.data(), re, im, b.analysis, false);
    for (float v : b.history) EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(slots.values[0], 1.0f);
    // upperBand 0: every band taken as zero, so a fresh bank outputs silence.
    b.synthesis.upperBand = 0;
    // The filler of 5 proves that the zeros are written by the call and were not there before. The
    // slots still hold ones, so silence also shows that no band was summed.
    std::vector<float> out(2048, 5.0f);
    sbr::QmfSynthesis(re, im, out.data(), b.synthesis, false, nullptr, false);
    for (float v : out) EXPECT_EQ(v, 0.0f);
}

// The slots start as ones so that a cleared band can be told from an untouched one. In the real
// form only the imaginary array is checked.
TEST(SbrQmfBanks, SynthesisClearsBandsFromUpperBandInTheComplexForm) {
    for (bool lowPower : {false, true}) {
        SCOPED_TRACE(lowPower ? "low power" : "high quality");
        Banks b;
        b.synthesis.upperBand = 40;
        OnesSlots slots;
        float* const* re = slots.re;
        float* const* im = slots.im;
        std::vector<float> out(2048);
        sbr::QmfSynthesis(re, im, out.data(), b.synthesis, lowPower, nullptr, false);
        for (int s = 0; s < 32; ++s) {
            for (int k = 40; k < 64; ++k) {
                // The real form neither reads nor writes the imaginary array.
                if (!lowPower) EXPECT_EQ(re[s][k], 0.0f) << "slot " << s << " band " << k;
                EXPECT_EQ(im[s][k], lowPower ? 1.0f : 0.0f) << "slot " << s << " band " << k;
            }
        }
    }
}

// The same input goes through two banks that differ only in kx. Below band 10 the outputs must
// agree; from band 10 on, turning the rotated value by t must give the unrotated one.
TEST(SbrQmfBanks, BandsAboveKxAreLeftUnrotated) {
    Banks all, part;
    all.analysis.kx = 32;
    part.analysis.kx = 10;
    std::vector<float> in = Ramp(1024, 7);
    std::vector<float> a(32 * 128), p(32 * 128);
    float *ar[32], *ai[32], *pr[32], *pi[32];
    for (int s = 0; s < 32; ++s) {
        ar[s] = a.data() + 128 * s, ai[s] = ar[s] + 64;
        pr[s] = p.data() + 128 * s, pi[s] = pr[s] + 64;
    }
    sbr::QmfAnalysis(in.data(), ar, ai, all.analysis, false);
    sbr::QmfAnalysis(in.data(), pr, pi, part.analysis, false);
    for (int s = 0; s < 32; ++s) {
        for (int k = 0; k < 32; ++k) {
            double wr = ar[s][k], wi = ai[s][k];
            if (k >= 10) {
                // This angle moves the phase factor from 2n - 0.5, as in the analysis sum above,
                // to 2n + 1. For k = 10 it is 63 * pi / 256, about 0.77 radians.
                const double t = 3 * kQmfTestPi * (2 * k + 1) / 256;
                // r is held apart because the next line still needs the old wr.
                const double r = wr * std::cos(t) - wi * std::sin(t);
                wi = wr * std::sin(t) + wi * std::cos(t);
                wr = r;
            }
            // The 1 in the tolerance gives values near zero an absolute margin of 1e-3; larger
            // values get a relative one.
            EXPECT_NEAR(pr[s][k], wr, 1e-3 * (1 + std::fabs(wr)));
            EXPECT_NEAR(pi[s][k], wi, 1e-3 * (1 + std::fabs(wi)));
        }
    }
}

}  // namespace sbrqmftest
