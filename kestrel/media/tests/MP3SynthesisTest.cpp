// The vector synthesis kernels against the filter written out directly in double
// precision: a 64-value matrixing per slot into a 1024-value history, then the
// 512-tap window.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "kestrel/media/codecs/MP3Synthesis.h"
#include "kestrel/media/codecs/MP3SynthesisWindow.h"

using namespace codecs;

namespace {

// Reference filter for one channel. v_ keeps the last 16 matrixed slots, newest first, so slots
// must be given in time order.
class DirectSynthesis {
public:
    void Slot(const float* s, int16_t* out) {
        // Runs downwards so that each value is moved before its place is overwritten.
        for (int i = 1023; i >= 64; --i) v_[i] = v_[i - 64];
        for (int i = 0; i < 64; ++i) {
            double sum = 0;
            for (int k = 0; k < 32; ++k) sum += std::cos((16 + i) * (2 * k + 1) * M_PI / 64) * s[k];
            v_[i] = sum;
        }
        for (int j = 0; j < 32; ++j) {
            double sum = 0;
            // Each output takes 16 taps, two from every 128 history values: at j = 0 these are
            // v_[0], v_[96], v_[128], v_[224] and so on.
            for (int i = 0; i < 8; ++i)
                sum += v_[128 * i + j] * Window(64 * i + j) + v_[128 * i + 96 + j] * Window(64 * i + 32 + j);
            // The cast cuts towards zero after clipping, so a tiny difference near a whole number
            // can change the result by one.
            out[j] = static_cast<int16_t>(std::fmax(-32767.0, std::fmin(32767.0, sum)));
        }
    }

private:
    // The table holds taps 0 to 256 and the rest mirror them; every odd block of 64 is negated.
    // Tap 300 reads entry 212 and keeps its sign, tap 100 reads entry 100 and changes it.
    static double Window(int i) {
        const int32_t tap = i <= 256 ? kMP3SynthesisWindowHalf[i] : kMP3SynthesisWindowHalf[512 - i];
        return (((i >> 6) & 1) ? -tap : tap) / 65536.0;
    }
    double v_[1024] = {};
};

TEST(MP3Synthesis, KernelsMatchTheDirectFilter) {
    MP3Synthesis::PrepareTables();
    std::vector<MP3Synthesis::Kernel> kernels = {MP3Synthesis::Kernel::kPortable};
    if (MP3Synthesis::Best() == MP3Synthesis::Kernel::kAvx2) kernels.push_back(MP3Synthesis::Kernel::kAvx2);
    for (MP3Synthesis::Kernel kernel : kernels) {
        std::mt19937 random(7);
        // Loud enough to clip now and then, and quiet granules between.
        std::normal_distribution<float> sample(0.0f, 3000.0f);
        MP3Synthesis ours;
        // Reset once per kernel, not per granule: the history must run on, as it does in the
        // reference.
        ours.Reset();
        DirectSynthesis direct;
        int32_t differing = 0;
        for (int granule = 0; granule < 12; ++granule) {
            // Granules 3, 7 and 11 are silent on input, so their output comes from the history
            // alone at first.
            const float gain = granule % 4 == 3 ? 0.0f : 1.0f;
            std::vector<float> rows(32 * MP3Synthesis::kRowStride, 0.0f);
            for (int sb = 0; sb < 32; ++sb)
                for (int t = 0; t < 18; ++t) rows[sb * MP3Synthesis::kRowStride + t] = gain * sample(random);
            int16_t pcm[576];
            ours.Run(kernel, rows.data(), pcm);
            for (int t = 0; t < 18; ++t) {
                float slot[32];
                // Rows are stored by subband, so one slot is a column across all 32 rows.
                for (int sb = 0; sb < 32; ++sb) slot[sb] = rows[sb * MP3Synthesis::kRowStride + t];
                int16_t expected[32];
                direct.Slot(slot, expected);
                for (int j = 0; j < 32; ++j) {
                    const int32_t got = pcm[32 * t + j];
                    ASSERT_LE(std::abs(got - expected[j]), 1) << "granule " << granule << " slot " << t << " sample " << j;
                    differing += got != expected[j];
                }
            }
        }
        // The limit is 138 of 6912 samples, about 2 percent; a steady bias of one would pass the
        // check above but fail here.
        EXPECT_LT(differing, 12 * 576 / 50);  // only where rounding tips the truncation
    }
}

}  // namespace
