// The hybrid filter bank's long-block transform, on every kernel, against the
// IMDCT, window and overlap-add written out directly in double precision.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "kestrel/media/codecs/MP3FilterBank.h"

using namespace codecs;

namespace {

TEST(MP3FilterBank, LongBlocksMatchTheDirectTransform) {
    MP3FilterBank::PrepareTables();
    std::vector<MP3Synthesis::Kernel> kernels = {MP3Synthesis::Kernel::kPortable};
    if (MP3Synthesis::Best() == MP3Synthesis::Kernel::kAvx2) kernels.push_back(MP3Synthesis::Kernel::kAvx2);
    for (MP3Synthesis::Kernel kernel : kernels) {
        // Reseeding for each kernel gives every kernel the same three granules of lines.
        std::mt19937 random(11);
        std::normal_distribution<float> line(0.0f, 1000.0f);
        float overlap[576] = {};
        // Both overlaps start at zero and carry over from granule to granule, so a wrong saved
        // half shows up one granule later.
        std::vector<double> expectedOverlap(576, 0.0);
        for (int granule = 0; granule < 3; ++granule) {
            float x[576];
            for (float& v : x) v = line(random);
            std::vector<float> time(32 * MP3Synthesis::kRowStride, 0.0f);
            // Subbands from 30 on pass only their overlap.
            MP3FilterBank::Hybrid(x, overlap, 0, false, 0, 30, time.data(), kernel);
            for (int sb = 0; sb < 32; ++sb) {
                double y[36] = {};
                // Subbands 30 and 31 keep y at zero, although x holds lines there, so the test
                // fails if the kernel transforms them.
                for (int i = 0; i < 36 && sb < 30; ++i) {
                    for (int k = 0; k < 18; ++k)
                        y[i] += x[18 * sb + k] * std::cos(M_PI / 72 * (2 * i + 1 + 18) * (2 * k + 1));
                    y[i] *= std::sin(M_PI / 36 * (i + 0.5));
                }
                for (int i = 0; i < 18; ++i) {
                    double v = y[i] + expectedOverlap[18 * sb + i];
                    // Odd time slots of odd subbands change sign after the overlap is added. The
                    // half saved below stays unsigned by this step; negating it too would spoil
                    // the next granule.
                    if ((sb & 1) && (i & 1)) v = -v;
                    // The lines have a deviation of 1000, so 0.02 leaves room for single-precision
                    // rounding only.
                    EXPECT_NEAR(time[sb * MP3Synthesis::kRowStride + i], v, 0.02) << sb << " " << i;
                    expectedOverlap[18 * sb + i] = y[18 + i];
                }
            }
        }
    }
}

}  // namespace
