// The YUV frame buffer: strides and planes of Reset, reuse of an allocation, attaching and
// copying pictures, the cached converter, and conversion of platform pictures; the row scaler
// and the YUV-to-RGB matrix.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kestrel/media/netstream/YUVToRGBMatrix.h"
#include "kestrel/media/video/YUVFrameBuffer.h"

namespace yuvbuffertest {
namespace {

using KestrelVideo::ScaleRow;
using KestrelVideo::SourcePicture;
using KestrelVideo::YUVFrameBuffer;

// With an alignment of 4, the luma stride goes from 641 to 644, and the chroma width of 321 goes
// to 324. Eleven rows need six chroma rows, so the planes lie back to back at 644 * 11 and then
// 324 * 6 bytes.
TEST(YUVFrameBufferTest, ResetRoundsStridesAndPlacesThePlanes) {
    YUVFrameBuffer b;
    ASSERT_TRUE(b.Reset(YUVFrameBuffer::kPlanar, 641, 11, 4, 0, 0, 0));
    const YUVFrameBuffer::Planes& p = b.Lock();
    EXPECT_EQ(p.strideY, 644);
    EXPECT_EQ(p.strideU, 324);
    EXPECT_EQ(p.strideV, 324);
    EXPECT_EQ(p.A, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p.Y) % 4, 0u);
    EXPECT_EQ(p.U, p.Y + 644 * 11);
    EXPECT_EQ(p.V, p.U + 324 * 6);
    EXPECT_EQ(b.lockCount, 1u);
}

// The alpha stride is rounded from the full width, 100 to 112 at an alignment of 16, and not from
// the halved chroma width. The plane follows V, whose five rows are half of the picture's ten.
TEST(YUVFrameBufferTest, AnAlphaFormatGetsAPlaneAsWideAsThePicture) {
    YUVFrameBuffer b;
    ASSERT_TRUE(b.Reset(YUVFrameBuffer::kPlanarAlpha, 100, 10, 16, 0, 0, 0));
    EXPECT_EQ(b.planes.strideA, 112);
    EXPECT_EQ(b.planes.A, b.planes.V + b.planes.strideU * 5);
}

TEST(YUVFrameBufferTest, ResettingToTheSameSizeKeepsTheAllocation) {
    YUVFrameBuffer b;
    ASSERT_TRUE(b.Reset(YUVFrameBuffer::kPlanar, 64, 32, 4, 0, 0, 0));
    uint8_t* first = b.allocation;
    ASSERT_TRUE(b.Reset(YUVFrameBuffer::kPlanar, 64, 32, 4, 0, 0, 0));
    EXPECT_EQ(b.allocation, first);
    EXPECT_EQ(b.format, YUVFrameBuffer::kPlanar);
    // A changed height is checked by the recorded size alone; whether the allocation moves is left
    // open here.
    ASSERT_TRUE(b.Reset(YUVFrameBuffer::kPlanar, 64, 48, 4, 0, 0, 0));
    EXPECT_EQ(b.height, 48u);
}

// An attached buffer shares the caller's memory, so the vectors must outlive it, while a copied
// one has planes of its own. Each plane is filled with a different value, so a plane copied to the
// wrong place shows up.
TEST(YUVFrameBufferTest, AttachPointsAtTheSourceAndCopyOwnsItsPlanes) {
    std::vector<uint8_t> y(16 * 4, 10), u(8 * 2, 20), v(8 * 2, 30), a(16 * 4, 40);
    uint8_t* planes[4] = {y.data(), u.data(), v.data(), a.data()};
    const SourcePicture source{16, 4, planes, 16, 8, 16};
    YUVFrameBuffer attached;
    attached.Attach(&source, 0, 0);
    EXPECT_EQ(attached.format, YUVFrameBuffer::kPlanarAlpha);
    EXPECT_EQ(attached.planes.Y, y.data());
    EXPECT_EQ(attached.planes.strideA, 16);
    EXPECT_FALSE(attached.owned);

    YUVFrameBuffer copied;
    copied.Copy(&source, 0, 0);
    ASSERT_TRUE(copied.owned);
    EXPECT_NE(copied.planes.Y, y.data());
    // Index 63 is the last byte of the 16x4 luma and index 15 the last of the 8x2 chroma, so these
    // reads also show that the copy reaches the end of the planes.
    EXPECT_EQ(copied.planes.Y[63], 10);
    EXPECT_EQ(copied.planes.V[15], 30);
    EXPECT_EQ(copied.planes.A[0], 40);
    uint8_t* first = copied.allocation;
    // A second copy of the same size must reuse the memory, as a stream of equal pictures would
    // otherwise allocate for each one.
    copied.Copy(&source, 0, 0);
    EXPECT_EQ(copied.allocation, first);
    copied.Copy(&source, 0, 0);

    YUVFrameBuffer empty;
    // A width of zero leaves no picture: the format becomes kNone and the luma pointer null,
    // although the source's plane pointers are valid.
    const SourcePicture none{0, 4, planes, 16, 8, 0};
    empty.Copy(&none, 0, 0);
    EXPECT_EQ(empty.format, YUVFrameBuffer::kNone);
    EXPECT_EQ(empty.planes.Y, nullptr);
}

// The settings -1 and 0 must count as the same colour, so going from one to the other keeps the
// converter that was already built.
TEST(YUVFrameBufferTest, AnUnchangedColourKeepsTheConverter) {
    YUVFrameBuffer b;
    b.SetColour(-1, false);
    auto* converter = b.GetConverter();
    ASSERT_NE(converter, nullptr);
    b.SetColour(0, false);
    EXPECT_EQ(b.GetConverter(), converter);
    b.SetColour(1, false);
    // Reads the field itself, because GetConverter would build a new converter and hide that the
    // old one was dropped. Comparing pointers would prove nothing either, as a new object may land
    // on the freed address.
    EXPECT_EQ(b.converter, nullptr);
    EXPECT_NE(b.GetConverter(), nullptr);
}

// Cropping 8 from each side of 1920x1088 leaves 1904x1072, exactly the buffer's size, so every
// output byte must equal a source byte.
TEST(YUVFrameBufferTest, ConvertFromCopiesACroppedPictureWithoutResampling) {
    constexpr int W = 1920, H = 1088;
    std::vector<uint8_t> y(W * H), u(W / 2 * H / 2), v(W / 2 * H / 2);
    for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c) y[r * W + c] = static_cast<uint8_t>(r * 7 + c);
    // Neighbouring samples differ in all the planes, so a crop that is off by one row or column
    // changes the values compared below.
    for (size_t i = 0; i < u.size(); ++i) u[i] = static_cast<uint8_t>(i), v[i] = static_cast<uint8_t>(i * 3);
    YUVFrameBuffer b;
    ASSERT_TRUE(b.Reset(YUVFrameBuffer::kPlanar, 1904, 1072, 4, 0, 0, 0));
    const uint8_t* planes[3] = {y.data(), u.data(), v.data()};
    const int32_t strides[3] = {W, W / 2, W / 2};
    const int32_t crop[4] = {8, 8, 8, 8};
    ASSERT_TRUE(b.ConvertFrom(planes, strides, crop, W, H, 1, 0));
    EXPECT_EQ(b.format, YUVFrameBuffer::kConverted);
    // Samples the first, a middle and the last row, and the first two and the last column, where a
    // wrong crop or stride would show.
    for (int r : {0, 500, 1071})
        for (int c : {0, 1, 1903}) EXPECT_EQ(b.planes.Y[r * b.planes.strideY + c], y[(r + 8) * W + c + 8]);
    // The crop of 8 luma pixels is 4 chroma samples. Row 3, column 5 therefore comes from row 7,
    // column 9 of the source, index 7 * 960 + 9 = 6729, which holds 73.
    EXPECT_EQ(b.planes.U[3 * b.planes.strideU + 5], u[(3 + 4) * (W / 2) + 5 + 4]);
}

// Both lines share one row of chroma, and it comes from the first line alone. The second line's
// chroma is 0, so averaging the two would give 50 for U[0] and not 100.
TEST(YUVFrameBufferTest, ConvertFromUnpacksUyvyInLinePairs) {
    // Two lines of 4 pixels: U Y V Y U Y V Y.
    const std::vector<uint8_t> packed = {100, 1, 200, 2, 110, 3, 210, 4, 0, 5, 0, 6, 0, 7, 0, 8};
    YUVFrameBuffer b;
    ASSERT_TRUE(b.Reset(YUVFrameBuffer::kPlanar, 4, 2, 4, 0, 0, 0));
    const uint8_t* planes[3] = {packed.data(), nullptr, nullptr};
    const int32_t strides[3] = {8, 0, 0};
    const int32_t crop[4] = {0, 0, 0, 0};
    ASSERT_TRUE(b.ConvertFrom(planes, strides, crop, 4, 2, YUVFrameBuffer::kSourceUYVY, 0));
    EXPECT_EQ(std::vector<uint8_t>(b.planes.Y, b.planes.Y + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(std::vector<uint8_t>(b.planes.Y + b.planes.strideY, b.planes.Y + b.planes.strideY + 4),
              (std::vector<uint8_t>{5, 6, 7, 8}));
    EXPECT_EQ(b.planes.U[0], 100);
    EXPECT_EQ(b.planes.U[1], 110);
    EXPECT_EQ(b.planes.V[1], 210);
}

TEST(YUVFrameBufferTest, ConvertFromSplitsBiPlanarChromaAndScalesToTheBuffer) {
    std::vector<uint8_t> y(8 * 2, 50), uv(8 * 1);
    // The interleaved row reads 10, 90, 11, 91 and so on: U at the even bytes, V at the odd ones.
    for (int i = 0; i < 4; ++i) uv[2 * i] = static_cast<uint8_t>(10 + i), uv[2 * i + 1] = static_cast<uint8_t>(90 + i);
    YUVFrameBuffer same;
    ASSERT_TRUE(same.Reset(YUVFrameBuffer::kPlanar, 8, 2, 4, 0, 0, 0));
    const uint8_t* planes[3] = {y.data(), uv.data(), nullptr};
    const int32_t strides[3] = {8, 8, 0};
    const int32_t crop[4] = {0, 0, 0, 0};
    ASSERT_TRUE(same.ConvertFrom(planes, strides, crop, 8, 2, YUVFrameBuffer::kSourceBiPlanar, 0));
    EXPECT_EQ(std::vector<uint8_t>(same.planes.U, same.planes.U + 4), (std::vector<uint8_t>{10, 11, 12, 13}));
    EXPECT_EQ(std::vector<uint8_t>(same.planes.V, same.planes.V + 4), (std::vector<uint8_t>{90, 91, 92, 93}));

    // The same 8-pixel source now fills a buffer of 16, which takes the conversion through the row
    // scaler.
    YUVFrameBuffer wide;
    ASSERT_TRUE(wide.Reset(YUVFrameBuffer::kPlanar, 16, 2, 4, 0, 0, 0));
    ASSERT_TRUE(wide.ConvertFrom(planes, strides, crop, 8, 2, YUVFrameBuffer::kSourceBiPlanar,
                                 YUVFrameBuffer::kScaleThroughLine));
    EXPECT_EQ(wide.planes.Y[15], 50);
    // An interpolated sample loses a little, since its weights add up to 255 and the sum is
    // divided by 256: 10 becomes 9. The tail is copied unweighted, so Y[15] stays 50 and U[7]
    // stays 13.
    EXPECT_EQ(wide.planes.U[0], (10 * 255) >> 8);
    EXPECT_EQ(wide.planes.U[7], 13);
}

// The luma rows hold 10, 20, 41 and 0. Averages round down: (10 + 20) / 2 = 15, (20 + 41) / 2 = 30
// and (41 + 0) / 2 = 20.
TEST(YUVFrameBufferTest, BlendingAveragesEachRowWithTheNext) {
    std::vector<uint8_t> y = {10, 10, 20, 20, 41, 41, 0, 0};
    std::vector<uint8_t> u = {0, 0}, v = {0, 0};
    YUVFrameBuffer b;
    ASSERT_TRUE(b.Reset(YUVFrameBuffer::kPlanar, 2, 4, 4, 0, 0, 0));
    const uint8_t* planes[3] = {y.data(), u.data(), v.data()};
    const int32_t strides[3] = {2, 1, 1};
    const int32_t crop[4] = {0, 0, 0, 0};
    ASSERT_TRUE(b.ConvertFrom(planes, strides, crop, 2, 4, 1, YUVFrameBuffer::kBlendLines));
    EXPECT_EQ(b.planes.Y[0], 15);
    EXPECT_EQ(b.planes.Y[b.planes.strideY], 30);
    EXPECT_EQ(b.planes.Y[2 * b.planes.strideY], 20);
}

// A platform picture taller than the buffer fills the buffer's rows and writes nothing past them.
TEST(YUVFrameBufferTest, ConvertFromNeverWritesPastTheBuffersRows) {
    // The source has 8 rows and the buffer 4. Rows are taken one for one from the top, with no
    // vertical scaling.
    std::vector<uint8_t> y(8 * 8), u(4 * 4, 60), v(4 * 4, 70);
    for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(i);
    YUVFrameBuffer b;
    ASSERT_TRUE(b.Reset(YUVFrameBuffer::kPlanar, 8, 4, 4, 0, 0, 0));
    const uint8_t* planes[3] = {y.data(), u.data(), v.data()};
    const int32_t strides[3] = {8, 4, 4};
    const int32_t crop[4] = {0, 0, 0, 0};
    ASSERT_TRUE(b.ConvertFrom(planes, strides, crop, 8, 8, 1, YUVFrameBuffer::kBlendLines));
    // Each luma byte holds its own index, so column 7 is 23 in row 2 and 31 in row 3. Blending row
    // 3 with the source's row 4, which ends in 39, would give 35.
    EXPECT_EQ(b.planes.Y[2 * b.planes.strideY + 7], (23 + 31) / 2);
    EXPECT_EQ(b.planes.Y[3 * b.planes.strideY + 7], 31);  // the last row has no row below it here
    EXPECT_EQ(b.planes.V[1 * b.planes.strideV + 3], 70);
}

TEST(ScaleRowTest, InterpolatesLinearlyAndFillsTheTail) {
    const uint8_t four[4] = {100, 50, 200, 0};
    uint8_t out[4] = {};
    // Narrowing 4 samples to 2 steps by two, so it reads samples 0 and 2. It runs without a
    // scratch row.
    ScaleRow(out, four, 2, 4, nullptr);
    EXPECT_EQ(out[0], (100 * 255) >> 8);
    EXPECT_EQ(out[1], (200 * 255) >> 8);
    const uint8_t two[2] = {100, 200};
    std::vector<uint8_t> scratch(2 + 32);
    ScaleRow(out, two, 4, 2, scratch.data());
    EXPECT_EQ(out[0], (100 * 255) >> 8);
    // The second output lies halfway between the inputs: (25600 + 12700) >> 8 = 149. The outputs
    // from position 1 onwards have no right-hand neighbour and repeat the last sample, 200.
    EXPECT_EQ(out[1], (200 * 128 + 100 * 127) >> 8);
    EXPECT_EQ(out[2], 200);
    EXPECT_EQ(out[3], 200);
}

TEST(YUVToRGBMatrixTest, ComposesTheBaseMatrixWithThePrimariesAndTheDisplay) {
    // BT.601 without primaries (an unknown index): the base matrix times XYZ-to-sRGB alone.
    float m[9];
    ComputeYUVToRGBMatrix(9, true, m);
    // With these weights cb is 1.772 and cr is 1.402. The base rows run blue, green, red, because
    // the first takes only Cb and the last only Cr.
    const double cb = 2 - 2 * 0.114, cr = 2 - 2 * 0.299, kg = 1 - 0.299 - 0.114;
    const double gb = -(0.114 * cb) / kg, gr = -(0.299 * cr) / kg;
    const double x[3][3] = {{3.2405, -1.5371, -0.4985}, {-0.9693, 1.876, 0.0416}, {0.0556, -0.204, 1.0572}};
    const double base[3][3] = {{1, cb, 0}, {1, gb, gr}, {1, 0, cr}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(m[i * 3 + j], base[i][0] * x[0][j] + base[i][1] * x[1][j] + base[i][2] * x[2][j], 1e-4)
                << i << "," << j;
    // Video range scales luma by 255/219 and chroma by 255/224 before the products.
    float video[9];
    ComputeYUVToRGBMatrix(9, false, video);
    // Element 2 is row 0 times column 2. Its third product is left out because the blue row has no
    // Cr part.
    EXPECT_NEAR(video[2], 1.1643835 * x[0][2] + 1.1383928571 * cb * x[1][2], 1e-4);
    // Indexes 0 to 3 put their primaries between; 2 and 3 share them but not their weights.
    float a[9], b[9], c[9];
    ComputeYUVToRGBMatrix(0, true, a);
    ComputeYUVToRGBMatrix(2, true, b);
    ComputeYUVToRGBMatrix(3, true, c);
    EXPECT_GT(std::fabs(a[0] - m[0]), 0.1f);
    // Element 1 carries the chroma weights, so two indexes with equal primaries still differ
    // there.
    EXPECT_GT(std::fabs(b[1] - c[1]), 0.01f);
}

TEST(YUVToRGBMatrixTest, GivesTheCoefficientsOfEachStandard) {
    // The base matrix times the primaries times XYZ-to-sRGB, worked out in double precision.
    struct Case {
        uint32_t index;
        bool fullRange;
        float expected[9];
    };
    const Case cases[] = {
        {1, true, {1.00016f, 1.85569f, 0.00006f, 1.00019f, -0.18737f, -0.46817f, 0.99986f, 0.00015f, 1.57476f}},
        {0, false, {1.32841f, 1.88925f, -0.02580f, 1.24225f, -0.46366f, -0.81493f, 1.23816f, -0.03434f, 1.56318f}},
        {3, false, {1.11293f, 2.01524f, 0.05493f, 1.07583f, -0.30746f, -0.79762f, 1.09397f, 0.02499f, 1.63213f}},
    };
    for (const Case& c : cases) {
        float m[9];
        ComputeYUVToRGBMatrix(c.index, c.fullRange, m);
        // The expected values are rounded to five decimals, so the tolerance leaves room for that
        // and for float arithmetic.
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(m[i], c.expected[i], 2e-5) << c.index << " [" << i << "]";
    }
}

}  // namespace
}  // namespace yuvbuffertest
