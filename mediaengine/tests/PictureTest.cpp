#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "mediaengine/decode/PictureFactory.h"
#include "mediaengine/decode/SoftwareVideoFrame.h"
#include "mediaengine/engine/MediaUtilities.h"

namespace {

bool Aligned32(const void* p) { return reinterpret_cast<uintptr_t>(p) % 32 == 0; }

// Decoder-side planes in vectors of their own, filled with a pattern per plane.
struct SourcePlanes {
    std::vector<uint8_t> y, cb, cr;
    PicturePlanes record;

    SourcePlanes(int32_t lumaStride, int32_t chromaStride, int32_t rows)
        : y(static_cast<size_t>(lumaStride) * rows),
          cb(static_cast<size_t>(chromaStride) * ((rows + 1) / 2)),
          cr(cb.size()) {
        for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(i * 7 + 1);
        for (size_t i = 0; i < cb.size(); ++i) cb[i] = static_cast<uint8_t>(i * 3 + 50);
        for (size_t i = 0; i < cr.size(); ++i) cr[i] = static_cast<uint8_t>(i * 5 + 90);
        record.y = y.data();
        record.cb = cb.data();
        record.cr = cr.data();
        record.lumaStride = lumaStride;
        record.chromaStride = chromaStride;
        record.rows = 0;  // the hand-over sets it
        record.colorStandard = 1;
    }
};

// Rows of width bytes of a plane, stride apart: what a picture shows of it.
std::vector<uint8_t> Rows(const uint8_t* plane, int32_t stride, int32_t width, int32_t rows) {
    std::vector<uint8_t> out;
    for (int32_t r = 0; r < rows; ++r) out.insert(out.end(), plane + r * stride, plane + r * stride + width);
    return out;
}

TEST(PictureTest, PlanesAreAlignedAndHoldOddSizes) {
    SoftwarePictureFactory factory;
    struct {
        int32_t width, height, format;
    } cases[] = {{1, 1, 3}, {2, 2, 3}, {3, 5, 3}, {17, 9, 3}, {33, 31, 3}, {64, 2, 1}, {1281, 721, 3}, {5, 3, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " format " << c.format);
        std::unique_ptr<VideoBuffer> picture = factory.CreatePicture(c.width, c.height, c.format, 32, 0);
        ASSERT_NE(picture, nullptr);
        const PicturePlanes* p = picture->Lock();
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(Aligned32(p->y) && Aligned32(p->cb) && Aligned32(p->cr));
        EXPECT_EQ(p->lumaStride % 32, 0);
        EXPECT_EQ(p->chromaStride % 32, 0);
        EXPECT_GE(p->lumaStride, c.width);
        EXPECT_GE(p->chromaStride, (c.width + 1) / 2);
        EXPECT_EQ(p->rows, c.height);
        const bool alpha = c.format == 2;
        EXPECT_EQ(p->alpha != nullptr, alpha);
        // Every sample of every plane is writable (the sanitizer build checks the bounds).
        for (int32_t r = 0; r < c.height; ++r) std::memset(p->y + r * p->lumaStride, 0x11, c.width);
        for (int32_t r = 0; r < (c.height + 1) / 2; ++r) {
            std::memset(p->cb + r * p->chromaStride, 0x22, (c.width + 1) / 2);
            std::memset(p->cr + r * p->chromaStride, 0x33, (c.width + 1) / 2);
        }
        if (alpha) {
            EXPECT_TRUE(Aligned32(p->alpha));
            for (int32_t r = 0; r < c.height; ++r) std::memset(p->alpha + r * p->alphaStride, 0x44, c.width);
        }
        // Planes do not overlap: the last luma row still holds what was written there.
        EXPECT_EQ(p->y[(c.height - 1) * p->lumaStride + c.width - 1], 0x11);
        EXPECT_EQ(p->cb[0], 0x22);
        picture->Unlock();
    }
}

TEST(PictureTest, FactoryRefusesWhatItCannotMake) {
    SoftwarePictureFactory factory;
    struct {
        int32_t width, height, format, alignment;
    } cases[] = {{0, 4, 3, 32}, {4, 0, 3, 32}, {-2, 4, 3, 32}, {4, 4, 0, 32}, {4, 4, 5, 32}, {4, 4, 3, 24}, {4, 4, 3, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(factory.CreatePicture(c.width, c.height, c.format, c.alignment, 0), nullptr)
            << c.width << "x" << c.height << " format " << c.format << " alignment " << c.alignment;
    }
    // Too large to allocate: a picture, but no planes.
    std::unique_ptr<VideoBuffer> huge = factory.CreatePicture(1 << 30, 1 << 30, 3, 32, 0);
    ASSERT_NE(huge, nullptr);
    EXPECT_EQ(huge->Lock(), nullptr);
    // Made directly with an alignment no rows can have.
    SoftwareVideoFrame unaligned(4, 4, 3, 0);
    EXPECT_EQ(unaligned.Lock(), nullptr);
}

TEST(PictureTest, CopiedPicturesOutliveThePlanesAttachedOnesShowThem) {
    SoftwarePictureFactory factory;
    struct {
        int32_t width, height, lumaStride, chromaStride;
        bool copy;
    } cases[] = {{7, 5, 9, 5, true}, {7, 5, 9, 5, false}, {16, 4, 16, 8, true}, {1, 1, 1, 1, false}, {1, 1, 3, 2, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << (c.copy ? " copied" : " attached"));
        auto source = std::make_unique<SourcePlanes>(c.lumaStride, c.chromaStride, c.height);
        const int32_t chromaWidth = (c.width + 1) / 2, chromaRows = (c.height + 1) / 2;
        const auto y = Rows(source->y.data(), c.lumaStride, c.width, c.height);
        const auto cb = Rows(source->cb.data(), c.chromaStride, chromaWidth, chromaRows);
        const auto cr = Rows(source->cr.data(), c.chromaStride, chromaWidth, chromaRows);

        std::unique_ptr<VideoBuffer> picture =
            AttachDecodedPicture(source->record, &factory, c.width, c.height, c.copy);
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(source->record.rows, c.height);
        const PicturePlanes* p = picture->Lock();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->rows, c.height);
        EXPECT_EQ(p->colorStandard, 1);
        if (c.copy) {
            EXPECT_NE(p->y, source->y.data());
            EXPECT_TRUE(Aligned32(p->y) && Aligned32(p->cb) && Aligned32(p->cr));
            // Changed and then freed at the source: the copy keeps what it was given.
            std::fill(source->y.begin(), source->y.end(), 0);
            source.reset();
        } else {
            EXPECT_EQ(p->y, source->y.data());
            EXPECT_EQ(p->cb, source->cb.data());
            EXPECT_EQ(p->cr, source->cr.data());
            EXPECT_EQ(p->lumaStride, c.lumaStride);
            // What the decoder writes afterwards is what the picture shows.
            source->y[0] ^= 0xFF;
            EXPECT_EQ(p->y[0], source->y[0]);
            source->y[0] ^= 0xFF;
        }
        EXPECT_EQ(Rows(p->y, p->lumaStride, c.width, c.height), y);
        EXPECT_EQ(Rows(p->cb, p->chromaStride, chromaWidth, chromaRows), cb);
        EXPECT_EQ(Rows(p->cr, p->chromaStride, chromaWidth, chromaRows), cr);
        picture->Unlock();
    }
}

// Gives out no picture at all, like an output that has run out of them.
class EmptyFactory final : public PictureFactory {
public:
    std::unique_ptr<VideoBuffer> CreatePicture(int32_t, int32_t, int32_t, int32_t, int32_t) override {
        ++asked;
        return nullptr;
    }
    int asked = 0;
};

TEST(PictureTest, NoPictureWithoutAFactoryOrPlanes) {
    SourcePlanes source(8, 4, 4);
    EmptyFactory empty;
    for (bool copy : {true, false}) {
        EXPECT_EQ(AttachDecodedPicture(source.record, &empty, 8, 4, copy), nullptr);
        EXPECT_EQ(AttachDecodedPicture(source.record, nullptr, 8, 4, copy), nullptr);
    }
    EXPECT_EQ(empty.asked, 2);
    EXPECT_EQ(source.record.rows, 0);  // untouched when no picture came

    // Planes a picture cannot take give no picture rather than one of stale memory.
    SoftwarePictureFactory factory;
    struct {
        const char* what;
        void (*spoil)(PicturePlanes&);
    } bad[] = {{"no luma", [](PicturePlanes& p) { p.y = nullptr; }},
               {"no chroma", [](PicturePlanes& p) { p.cr = nullptr; }},
               {"no luma stride", [](PicturePlanes& p) { p.lumaStride = 0; }},
               {"negative chroma stride", [](PicturePlanes& p) { p.chromaStride = -4; }}};
    for (const auto& b : bad) {
        for (bool copy : {true, false}) {
            PicturePlanes planes = source.record;
            b.spoil(planes);
            EXPECT_EQ(AttachDecodedPicture(planes, &factory, 8, 4, copy), nullptr) << b.what << (copy ? " copied" : "");
        }
    }
    // A decoder picture with no rows gives no picture either.
    PicturePlanes planes = source.record;
    EXPECT_EQ(AttachDecodedPicture(planes, &factory, 8, 0, true), nullptr);
}

TEST(PictureTest, CopyReadsNoFurtherThanTheSourceStride) {
    // A source whose rows are narrower than the picture: only a stride's worth per row.
    SourcePlanes source(4, 2, 3);
    SoftwareVideoFrame picture(7, 3, 3, 32);
    source.record.rows = 3;
    ASSERT_TRUE(picture.CopyPlanes(source.record));
    EXPECT_EQ(picture.GetWidth(), 4);
    const PicturePlanes* p = picture.Lock();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Rows(p->y, p->lumaStride, 4, 3), Rows(source.y.data(), 4, 4, 3));
    EXPECT_EQ(Rows(p->cb, p->chromaStride, 2, 2), Rows(source.cb.data(), 2, 2, 2));
    picture.Unlock();
    // Copying again over owned storage of the same shape reuses it.
    const uint8_t* before = p->y;
    ASSERT_TRUE(picture.CopyPlanes(source.record));
    EXPECT_EQ(picture.Lock()->y, before);
    picture.Unlock();
}

// Shrinking in place: exact halvings (both sides by 2x2 averages, one side by pairs, rounded
// up 16 output bytes at a time and truncated past the last whole block), then bilinear to the
// size; sizes it cannot reach leave the picture as it was. Each plane is checked against the
// same arithmetic done on an untouched copy of the source.
struct PlaneImage {
    int32_t width, height;
    std::vector<uint8_t> samples;
    uint8_t At(int32_t x, int32_t y) const { return samples[size_t(y) * size_t(width) + size_t(x)]; }
};

PlaneImage BoxHalf(const PlaneImage& p, int32_t w, int32_t h) {
    PlaneImage out{w, h, std::vector<uint8_t>(size_t(w) * size_t(h))};
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            out.samples[size_t(y) * size_t(w) + size_t(x)] =
                uint8_t((p.At(2 * x, 2 * y) + p.At(2 * x + 1, 2 * y) + p.At(2 * x, 2 * y + 1) + p.At(2 * x + 1, 2 * y + 1)) >> 2);
    return out;
}

PlaneImage PairHalf(const PlaneImage& p, int32_t w) {
    PlaneImage out{w, p.height, std::vector<uint8_t>(size_t(w) * size_t(p.height))};
    for (int32_t y = 0; y < p.height; ++y)
        for (int32_t x = 0; x < w; ++x)
            out.samples[size_t(y) * size_t(w) + size_t(x)] =
                uint8_t((p.At(2 * x, y) + p.At(2 * x + 1, y) + (x < w / 16 * 16 ? 1 : 0)) >> 1);
    return out;
}

PlaneImage Bilinear(const PlaneImage& p, int32_t w, int32_t h) {
    PlaneImage out{w, h, std::vector<uint8_t>(size_t(w) * size_t(h))};
    const int64_t sx = (int64_t(p.width - 1) << 16) / w, sy = (int64_t(p.height - 1) << 16) / h;
    for (int32_t i = 0; i < h; ++i)
        for (int32_t j = 0; j < w; ++j) {
            const int32_t y0 = int32_t(sy * i >> 16), wy = int32_t(sy * i >> 8 & 0xFF);
            const int32_t x0 = int32_t(sx * j >> 16), wx = int32_t(sx * j >> 8 & 0xFF);
            const int32_t x1 = std::min(x0 + 1, p.width - 1), y1 = std::min(y0 + 1, p.height - 1);
            const int32_t top = p.At(x0, y0) * (256 - wx) + p.At(x1, y0) * wx;
            const int32_t bottom = p.At(x0, y1) * (256 - wx) + p.At(x1, y1) * wx;
            out.samples[size_t(i) * size_t(w) + size_t(j)] =
                uint8_t(wy == 0 ? top >> 8 : (top * (256 - wy) + bottom * wy) >> 16);
        }
    return out;
}

struct ResizeCase {
    const char* name;
    int32_t width, height, toWidth, toHeight;
    // What a plane of the source becomes (luma size, then each chroma plane at half of it).
    PlaneImage (*expected)(const PlaneImage&, int32_t, int32_t);
};

TEST(PictureTest, ResizeHalvesExactlyThenStepsBilinearlyToTheSize) {
    const ResizeCase cases[] = {
        {"both halved", 64, 48, 32, 24, [](const PlaneImage& p, int32_t w, int32_t h) { return BoxHalf(p, w, h); }},
        // 20 bytes a row: the first 16 round up, the last 4 truncate; chroma rows (10) truncate.
        {"width halved", 40, 8, 20, 8, [](const PlaneImage& p, int32_t w, int32_t) { return PairHalf(p, w); }},
        // The height stays: its step is under a row, which an in-place pass would read back
        // after writing it.
        {"narrower only", 64, 48, 62, 48, [](const PlaneImage& p, int32_t w, int32_t h) { return Bilinear(p, w, h); }},
        {"halved then stepped", 64, 48, 30, 22,
         [](const PlaneImage& p, int32_t w, int32_t h) {
             return Bilinear(BoxHalf(p, p.width / 2 & ~1, p.height / 2 & ~1), w, h);
         }},
    };
    for (const ResizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        SoftwareVideoFrame picture(c.width, c.height, 3, 32);
        SourcePlanes source(c.width, (c.width + 1) / 2, c.height);
        source.record.rows = c.height;
        ASSERT_TRUE(picture.CopyPlanes(source.record));
        const int32_t cw = (c.width + 1) / 2, ch = (c.height + 1) / 2;
        const PlaneImage before[3] = {{c.width, c.height, source.y}, {cw, ch, source.cb}, {cw, ch, source.cr}};
        ASSERT_TRUE(picture.Resize(c.toWidth, c.toHeight));
        EXPECT_EQ(picture.GetWidth(), c.toWidth);
        EXPECT_EQ(picture.GetHeight(), c.toHeight);
        EXPECT_EQ(picture.GetDisplayWidth(), c.toWidth);
        EXPECT_EQ(picture.LockCount(), 0);
        const PicturePlanes* p = picture.Lock();
        ASSERT_NE(p, nullptr);
        const uint8_t* planes[3] = {p->y, p->cb, p->cr};
        const int32_t strides[3] = {p->lumaStride, p->chromaStride, p->chromaStride};
        for (int i = 0; i < 3; ++i) {
            const int32_t w = i ? c.toWidth / 2 : c.toWidth, h = i ? c.toHeight / 2 : c.toHeight;
            EXPECT_EQ(Rows(planes[i], strides[i], w, h), c.expected(before[i], w, h).samples) << "plane " << i;
        }
        picture.Unlock();
    }
}

TEST(PictureTest, ResizeRefusesSizesItCannotReachAndEmptiesAtZero) {
    const struct {
        int32_t width, height;
    } refused[] = {{-2, 4}, {4, -2}, {66, 48}, {64, 50}, {31, 24}, {32, 23}};
    SourcePlanes source(64, 32, 48);
    source.record.rows = 48;
    for (const auto& r : refused) {
        SCOPED_TRACE(testing::Message() << r.width << "x" << r.height);
        SoftwareVideoFrame picture(64, 48, 3, 32);
        ASSERT_TRUE(picture.CopyPlanes(source.record));
        EXPECT_FALSE(picture.Resize(r.width, r.height));
        EXPECT_EQ(picture.GetWidth(), 64);
        EXPECT_EQ(picture.GetHeight(), 48);
        const PicturePlanes* p = picture.Lock();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(Rows(p->y, p->lumaStride, 64, 48), source.y);
        picture.Unlock();
    }
    SoftwareVideoFrame same(64, 48, 3, 32);
    ASSERT_TRUE(same.CopyPlanes(source.record));
    EXPECT_TRUE(same.Resize(64, 48));
    const PicturePlanes* p = same.Lock();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Rows(p->y, p->lumaStride, 64, 48), source.y) << "a picture of the size asked for stays as it is";
    same.Unlock();
    SoftwareVideoFrame emptied(64, 48, 3, 32);
    ASSERT_TRUE(emptied.CopyPlanes(source.record));
    EXPECT_TRUE(emptied.Resize(0, 48));
    EXPECT_EQ(emptied.GetWidth(), 0);
    EXPECT_EQ(emptied.GetHeight(), 0);
    // Planes a decoder attached stay as it made them.
    SoftwareVideoFrame attached(64, 48, 3, 32);
    ASSERT_TRUE(attached.AttachPlanes(source.record));
    EXPECT_FALSE(attached.Resize(32, 24));
    EXPECT_EQ(source.y[1], uint8_t(1 * 7 + 1));
}

}  // namespace
