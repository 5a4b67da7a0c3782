#include <gtest/gtest.h>

#include <memory>

#include "gc/GC.h"
#include "gc/GCHeap.h"
#include "kestrel/render/raster/PathData.h"
#include "kestrel/render/shape/DrawCommands.h"

namespace {

TEST(PathData, ArrayGrowth) {
    PathData p;
    EXPECT_EQ(160u, p.commands.capacity);
    int32_t first, end;
    ASSERT_NE(nullptr, p.AppendCommands(150, &first, &end));
    EXPECT_EQ(160u, p.commands.capacity);
    EXPECT_EQ(0, first);
    EXPECT_EQ(150, end);
    p.Clear();
    ASSERT_NE(nullptr, p.AppendCommands(200, &first, &end));
    EXPECT_EQ(250u, p.commands.capacity);
    EXPECT_EQ(nullptr, p.AppendCommands(-1, &first, &end));
    std::unique_ptr<PathData> c(p.Copy(nullptr));
    EXPECT_EQ(200, c->commands.count);
}

TEST(PathData, ArraysAreBookedWithTheOwnersCollector) {
    corvex::GCHeap::enterLockAcquire();
    if (!corvex::GCHeap::instance()) corvex::GCHeap::createInstance(corvex::GCHeapSettings());
    corvex::GCHeap::enterLockRelease();
    corvex::GC gc(corvex::GCHeap::instance(), corvex::GCConfig());
    const uint64_t before = gc.getDependentBytes(0);
    auto booked = [&] { return gc.getDependentBytes(0) - before; };
    {
        // Three fresh arrays of 160 four-byte elements.
        PathData p(&gc);
        EXPECT_EQ(3u * 160 * 4, booked());
        int32_t first, end;
        // Growing to 250 books the new buffer and withdraws the old one.
        ASSERT_NE(nullptr, p.AppendValues(200, &first, &end));
        EXPECT_EQ((2u * 160 + 250) * 4, booked());
        // Clearing keeps the buffers and their booking.
        p.Clear();
        EXPECT_EQ((2u * 160 + 250) * 4, booked());
        {
            std::unique_ptr<PathData> copy(p.Copy(&gc));
            EXPECT_EQ((2u * 160 + 250 + 3u * 160) * 4, booked());
        }
        EXPECT_EQ((2u * 160 + 250) * 4, booked());
    }
    EXPECT_EQ(0u, booked());
    {
        // A drawing list books the paths drawn into it with its owner's collector, and its
        // copies with the same one.
        kshape::DrawCommandList list;
        list.SetCollector(&gc);
        const int32_t commands[] = {kPathMoveTo, kPathLineTo, kPathLineTo};
        const double coords[] = {0, 0, 10, 0, 10, 10};
        list.DrawPath(commands, 3, coords, 6, kshape::DrawCommandList::kNonZero);
        EXPECT_EQ(3u * 160 * 4, booked());
        std::unique_ptr<kshape::DrawCommandList> copy = list.Copy(list.Version());
        EXPECT_EQ(6u * 160 * 4, booked());
    }
    EXPECT_EQ(0u, booked());
}

struct BoundsCase {
    const char* name;
    std::vector<int32_t> commands;
    std::vector<float> values;
    int32_t version;
    SRECT fill;
    PenPosition pen;
};

TEST(PathData, PathBounds) {
    const BoundsCase cases[] = {
        {"square", {1, 2, 2, 2}, {0, 0, 10, 0, 10, 10, 0, 10}, 10, SRECT::Make(0, 10, 0, 10), {0, 10}},
        // The quadratic's extremum, not its control point, bounds it.
        {"curve", {1, 3}, {0, 0, 10, 20, 20, 0}, 10, SRECT::Make(0, 20, 0, 10), {20, 0}},
        // The extremum is found as the curve measures it: t in 16.16 and the value by the
        // curve's own rounded steps (248, where the exact extremum 248.6 would round to 249).
        {"curve_extremum_rounding", {1, 3}, {-322, 0, 1085, 0, -978, 0}, 10, SRECT::Make(-978, 248, 0, 0), {-978, 0}},
        // Cubics before version 13 are skipped: the pen stays.
        {"cubic_old", {1, 6, 2}, {0, 0, 5, 5, 6, 6, 7, 7, 3, 4}, 12, SRECT::Make(0, 3, 0, 4), {3, 4}},
        {"cubic", {1, 6}, {0, 0, 0, 30, 30, 30, 30, 0}, 13, SRECT::Make(0, 30, 0, 22), {30, 0}},  // 22.5 rounds to even
        // A command without its coordinates ends the walk.
        {"short", {1, 2, 2}, {0, 0, 4, 4, 9}, 10, SRECT::Make(0, 4, 0, 4), {4, 4}},
        {"bad_code", {1, 2, 9, 2}, {0, 0, 1, 1, 5, 5}, 10, SRECT::Make(0, 1, 0, 1), {1, 1}},
        {"wide", {4, 5}, {99, 99, 1, 2, 99, 99, 3, 4}, 10, SRECT::Make(1, 3, 2, 4), {3, 4}},
    };
    for (const BoundsCase& c : cases) {
        SCOPED_TRACE(c.name);
        PathData p;
        int32_t fc, ec, fv, ev;
        std::copy(c.commands.begin(), c.commands.end(), p.AppendCommands(int32_t(c.commands.size()), &fc, &ec));
        std::copy(c.values.begin(), c.values.end(), p.AppendValues(int32_t(c.values.size()), &fv, &ev));
        SRECT fill, stroke;
        PenPosition pen = p.PathBounds({fc, ec, fv, ev}, 4, 0, c.version, &fill, &stroke, {});
        EXPECT_EQ(c.fill, fill);
        EXPECT_EQ(c.pen.x, pen.x);
        EXPECT_EQ(c.pen.y, pen.y);
        SRECT grown = SRECT::Make(c.fill.xmin - 2, c.fill.xmax + 2, c.fill.ymin - 2, c.fill.ymax + 2);
        EXPECT_EQ(grown, stroke);
    }
}

TEST(PathData, StrokeOutsetAndMeshBounds) {
    EXPECT_EQ(3, StrokeOutset(5, 0));
    EXPECT_EQ(20, StrokeOutset(20, 256));  // 20 * 512 / 512 = 20 > 10
    EXPECT_EQ(10, StrokeOutset(20, -1));
    float v[6] = {0.5f, 1.5f, 10.4f, -3.6f, 2, 2};
    SRECT fill, stroke;
    PathData::MeshBounds(v, 0, 6, 2, 0, &fill, &stroke);
    EXPECT_EQ(SRECT::Make(0, 10, -4, 2), fill);  // 0.5 and 1.5 round to even
    EXPECT_EQ(SRECT::Make(-1, 11, -5, 3), stroke);
    SRECT e1, e2;
    PathData::MeshBounds(v, 0, 0, 2, 0, &e1, &e2);
    EXPECT_TRUE(e2.IsEmpty());
}

}  // namespace
