/*
 * Derives the coefficients from a standard's red and blue luma weights, combines them with the
 * colour tables and writes them out row by row.
 */
#include "kestrel/media/netstream/YUVToRGBMatrix.h"

namespace {

using Matrix = float[3][3];

// RGB to XYZ of each standard's primaries.
constexpr float kPrimaries[3][3][3] = {
    {{0.4306f, 0.3415f, 0.1783f}, {0.2220f, 0.7066f, 0.0713f}, {0.0202f, 0.1296f, 0.9391f}},
    {{0.4125f, 0.3576f, 0.1804f}, {0.2127f, 0.7152f, 0.0722f}, {0.0193f, 0.1192f, 0.9503f}},
    {{0.3936f, 0.3652f, 0.1916f}, {0.2124f, 0.7010f, 0.0865f}, {0.0187f, 0.1119f, 0.9582f}},
};
constexpr float kXyzToSrgb[3][3] = {
    {3.2405f, -1.5371f, -0.4985f}, {-0.9693f, 1.876f, 0.0416f}, {0.0556f, -0.204f, 1.0572f}};

// The product is built in r because callers pass m as both an input and out; writing straight to
// out would overwrite values still to be read.
void Multiply(const Matrix& a, const float (&b)[3][3], Matrix& out) {
    Matrix r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out[i][j] = r[i][j];
}

}  // namespace

void ComputeYUVToRGBMatrix(uint32_t index, bool fullRange, float out[9]) {
    float kr = 0.299f, kb = 0.114f;
    switch (index) {
        case 1:
            kr = 0.2126f, kb = 0.0722f;
            break;
        case 2:
            kr = 0.212f, kb = 0.087f;
            break;
        case 3:
            kr = 0.30f, kb = 0.11f;
            break;
        default:
            break;
    }
    // The three luma weights add up to 1. At full range the default weights give kg 0.587, cb
    // 1.772, cr 1.402, gb about -0.344 and gr about -0.714.
    const float kg = 1.0f - kr - kb;
    const float ys = fullRange ? 1.0f : 1.1643835f;
    const double cs = fullRange ? 1.0 : 1.1383928571428572;
    const float cb = static_cast<float>(cs * (2.0 - 2.0 * double{kb}));
    const float cr = static_cast<float>(cs * (2.0 - 2.0 * double{kr}));
    const float gb = kg != 0.0f ? -(kb * cb) / kg : 0.0f;
    const float gr = kg != 0.0f ? -(kr * cr) / kg : 0.0f;
    Matrix m = {{ys, cb, 0.0f}, {ys, gb, gr}, {ys, 0.0f, cr}};
    // Indexes 0 and 1 pick their own table and 2 and 3 share the third, so the subscript stays
    // within the three.
    if (index <= 3) Multiply(m, kPrimaries[index < 2 ? index : 2], m);
    Multiply(m, kXyzToSrgb, m);
    for (int i = 0; i < 9; ++i) out[i] = m[i / 3][i % 3];
}
