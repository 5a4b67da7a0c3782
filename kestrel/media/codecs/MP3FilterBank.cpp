/*
 * Turns the 576 frequency lines of a granule into 18 time samples for each of 32 subbands.
 * Short-block lines must pass through Reorder first, because Hybrid expects the three windows
 * interleaved; AliasReduce works in place on the same lines. Hybrid adds the first half of each
 * windowed transform to the overlap stored by the previous call and stores the second half, so
 * each channel needs its own overlap array, kept between granules. All of them read one set of
 * constant tables except Reorder, which needs none.
 */
#include "kestrel/media/codecs/MP3FilterBank.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kestrel/media/codecs/MP3Synthesis.h"

namespace codecs {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Four lanes: the 18 outputs take five vectors, or 20 columns, which the padded stride of 24
// covers.
typedef float Vec4 __attribute__((vector_size(16)));
inline Vec4 Madd(Vec4 acc, Vec4 a, Vec4 b) { return acc + a * b; }

}  // namespace

#define KESTREL_MP3_TARGET
}  // namespace codecs
#include "kestrel/media/codecs/MP3ImdctKernel.h"
namespace codecs {

// Built with AVX2 and FMA in its own file; called only where the processor has them.
void MP3ImdctProductsAvx2(const float* x, const float* m, int subbands, float* h);

namespace {

struct Tables {
    float cs[8];
    float ca[8];
    // Indexed by block type: 0 long, 1 start, 2 short (12 values used), 3 stop.
    float window[4][36];
    float imdct36[18][kMP3ImdctStride];  // [k][c]: outputs 0-8 and 18-26 (the others follow by symmetry), padded
    float imdct12[6][12];   // [k][i]

    Tables() {
        static const double c[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
        for (int i = 0; i < 8; ++i) {
            // Dividing by s makes cs² + ca² = 1, so each butterfly is a rotation and keeps the
            // energy of its pair. For -0.6, cs is about 0.857 and ca about -0.514.
            const double s = std::sqrt(1.0 + c[i] * c[i]);
            cs[i] = static_cast<float>(1.0 / s);
            ca[i] = static_cast<float>(c[i] / s);
        }
        for (int i = 0; i < 36; ++i) {
            const double longWin = std::sin(kPi / 36 * (i + 0.5));
            window[0][i] = static_cast<float>(longWin);
            // Start window: long rise, flat, short fall, zeros.
            double start = 0;
            if (i < 18) start = longWin;
            else if (i < 24) start = 1.0;
            else if (i < 30) start = std::sin(kPi / 12 * (i - 18 + 0.5));
            window[1][i] = static_cast<float>(start);
            // Stop window: zeros, short rise, flat, long fall.
            double stop = 0;
            if (i >= 18) stop = longWin;
            else if (i >= 12) stop = 1.0;
            else if (i >= 6) stop = std::sin(kPi / 12 * (i - 6 + 0.5));
            window[3][i] = static_cast<float>(stop);
            window[2][i] = i < 12 ? static_cast<float>(std::sin(kPi / 12 * (i + 0.5))) : 0.0f;
        }
        for (int k = 0; k < 18; ++k)
            for (int c = 0; c < kMP3ImdctStride; ++c) {
                if (c >= 18) {
                    imdct36[k][c] = 0.0f;
                    continue;
                }
                // Columns 0 to 8 hold outputs 0 to 8, and columns 9 to 17 hold outputs 18 to 26.
                const int i = c < 9 ? c : c + 9;
                imdct36[k][c] = static_cast<float>(std::cos(kPi / 72 * (2 * i + 1 + 18) * (2 * k + 1)));
            }
        for (int k = 0; k < 6; ++k)
            for (int i = 0; i < 12; ++i)
                imdct12[k][i] = static_cast<float>(std::cos(kPi / 24 * (2 * i + 1 + 6) * (2 * k + 1)));
    }
};

// Built on the first call; PrepareTables makes that call early, so the cost does not fall on the
// first granule.
const Tables& T() {
    static const Tables tables;
    return tables;
}

}  // namespace

namespace MP3FilterBank {

void PrepareTables() { T(); }

void Reorder(float* x, const int16_t* shortBands, int32_t first) {
    float tmp[576];
    for (int b = first; b < 13; ++b) {
        const int start = shortBands[b];
        const int width = shortBands[b + 1] - start;
        const int base = 3 * start;
        for (int w = 0; w < 3; ++w)
            for (int i = 0; i < width; ++i) tmp[3 * i + w] = x[base + w * width + i];
        std::memcpy(x + base, tmp, sizeof(float) * static_cast<size_t>(3 * width));
    }
}

void AliasReduce(float* x, int32_t boundaries) {
    const Tables& t = T();
    // Line i below a boundary pairs with line i above it. At most 31 boundaries fit in 576 lines.
    for (int sb = 1; sb <= boundaries; ++sb) {
        float* p = x + 18 * sb;
        for (int i = 0; i < 8; ++i) {
            const float a = p[-1 - i];
            const float b = p[i];
            p[-1 - i] = a * t.cs[i] - b * t.ca[i];
            p[i] = b * t.cs[i] + a * t.ca[i];
        }
    }
}

void Hybrid(const float* x, float* overlap, int32_t blockType, bool mixed, int32_t longSubbands,
            int32_t transformed, float* time, MP3Synthesis::Kernel kernel) {
    const Tables& t = T();
    // The long-block transforms of all subbands at once.
    const int32_t longCount = blockType != 2 ? transformed : (mixed ? std::min(longSubbands, transformed) : 0);
    // One row per subband, so transformed must not exceed 32.
    float products[32 * kMP3ImdctStride];
    // The caller's choice alone is not enough: the AVX2 code runs only if Best also names it.
    if (kernel == MP3Synthesis::Kernel::kAvx2 && MP3Synthesis::Best() == MP3Synthesis::Kernel::kAvx2)
        MP3ImdctProductsAvx2(x, &t.imdct36[0][0], longCount, products);
    else
        ImdctProducts<Vec4>(x, &t.imdct36[0][0], longCount, products);
    for (int sb = 0; sb < 32; ++sb) {
        const float* in = x + 18 * sb;
        float* ov = overlap + 18 * sb;
        float* row = time + MP3Synthesis::kRowStride * sb;
        // Odd subbands are frequency-inverted: every odd time sample negated.
        const float odd = (sb & 1) ? -1.0f : 1.0f;
        // These subbands count as silent: the stored overlap still has to sound once, and then
        // there is nothing left to carry over.
        if (sb >= transformed) {
            for (int i = 0; i < 18; ++i) row[i] = (i & 1) ? odd * ov[i] : ov[i];
            std::memset(ov, 0, sizeof(float) * 18);
        } else {
            const int type = (mixed && sb < longSubbands) ? 0 : blockType;
            float y[36];
            if (type != 2) {
                const float* h = products + sb * kMP3ImdctStride;
                // The cosines are antisymmetric in the first half and symmetric in the second, so
                // 18 products give all 36 outputs: y[17] is -y[0] and y[35] equals y[18].
                for (int i = 0; i < 9; ++i) {
                    y[i] = h[i];
                    y[17 - i] = -h[i];
                    y[18 + i] = h[9 + i];
                    y[35 - i] = h[9 + i];
                }
                const float* w = t.window[type];
                for (int i = 0; i < 36; ++i) y[i] *= w[i];
            } else {
                for (int i = 0; i < 36; ++i) y[i] = 0.0f;
                // The three 12-sample windows start at 6, 12 and 18 and overlap by half; samples 0
                // to 5 and 30 to 35 stay zero.
                for (int win = 0; win < 3; ++win) {
                    float z[12] = {};
                    for (int k = 0; k < 6; ++k) {
                        const float v = in[3 * k + win];
                        if (v == 0.0f) continue;
                        const float* c = t.imdct12[k];
                        for (int i = 0; i < 12; ++i) z[i] += v * c[i];
                    }
                    for (int i = 0; i < 12; ++i) y[6 + 6 * win + i] += z[i] * t.window[2][i];
                }
            }
            for (int i = 0; i < 18; ++i) {
                // Read the old overlap before the line below replaces it for the next granule.
                const float v = y[i] + ov[i];
                row[i] = (i & 1) ? odd * v : v;
                ov[i] = y[18 + i];
            }
        }
    }
}

}  // namespace MP3FilterBank

}  // namespace codecs
