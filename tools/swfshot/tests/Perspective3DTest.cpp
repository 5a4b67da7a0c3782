// Display objects turned in 3D by script (rotationX, rotationY, rotationZ, z) are drawn through a surface
// projected in perspective onto the stage. The expected frames are drawn by cairo: each
// quadrant of the object, a flat square, projects to a straight-edged quadrilateral, whose
// corners are projected here with the stage's perspective (55 degrees, viewer at the stage
// centre). Interior pixels must match within 8 per channel; outlines, where anti-aliasing and
// the sampling of the surface differ, are not compared.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kestrel/api/tests/support/BitmapScript.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/render/RenderWalk.h"
#include "kestrel/render/SObject.h"
#include "tools/swfshot/SwfShot.h"
#include "tools/swfshot/tests/ScriptFrames.h"

using kestrel_api_test::BuildMovie;
using kestrel_api_test::DocumentSource;
using kestrel_api_test::MovieSpec;

namespace {

using kestrel_api_test::bitmap_script::kDegrees;
const uint32_t kQuadrantColours[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00}; // TL, TR, BL, BR

struct Pose {
    const char* what;
    double x, y, z, rotationX, rotationY;
    double rotationZ = 0, scaleZ = 1;
    double scaleX = 1, scaleY = 1;
};

std::string Number(double v) { return "        pushdouble " + std::to_string(v) + "\n"; }
// Every digit: the script's number is the test's.
std::string Exact(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "        pushdouble %.17g\n", v);
    return text;
}

// An 80 by 80 pixel shape of four coloured quadrants, placed and turned as `pose` says (after
// a turn of 30 degrees about y with `turnedBefore`). With `later`, a second frame's script
// turns it on to that pose.
// `more` runs last in the document's constructor.
MovieSpec PoseMovie(const Pose& pose, bool turnedBefore = false, const Pose* later = nullptr,
                    const std::string& more = "")
{
    std::string ctor = "        findpropstrict \"kestrel.display\"::Shape\n"
                       "        constructprop \"kestrel.display\"::Shape, 0\n        setlocal1\n";
    for (int q = 0; q < 4; ++q) {
        const int x = q % 2 * 40, y = q / 2 * 40;
        ctor += "        getlocal1\n        getproperty graphics\n        pushint " +
                std::to_string(kQuadrantColours[q]) + "\n        callpropvoid beginFill, 1\n" +
                "        getlocal1\n        getproperty graphics\n        pushint " + std::to_string(x) +
                "\n        pushint " + std::to_string(y) + "\n        pushint 40\n        pushint 40\n" +
                "        callpropvoid drawRect, 4\n";
    }
    const std::pair<const char*, double> props[] = {
        {"x", pose.x},
        {"y", pose.y},
        {"z", pose.z},
        {"rotationX", pose.rotationX},
        {"rotationY", pose.rotationY},
        {"rotationZ", pose.rotationZ},
        {"scaleZ", pose.scaleZ},
        {"scaleX", pose.scaleX},
        {"scaleY", pose.scaleY}};
    if (turnedBefore)
        ctor += "        getlocal1\n" + Number(30) + "        setproperty rotationY\n";
    for (auto [name, value] : props)
        ctor += "        getlocal1\n" + Number(value) + "        setproperty " + name + "\n";
    ctor += "        getlocal0\n        getlocal1\n        callpropvoid addChild, 1\n" + more;
    MovieSpec spec;
    if (!later) {
        spec.source = DocumentSource(ctor);
        return spec;
    }
    ctor += "        getlocal0\n        getlocal1\n        setproperty box\n"
            "        getlocal0\n        pushbyte 1\n        getlocal0\n        getproperty frame2\n"
            "        callpropvoid addFrameScript, 2\n";
    std::string frame2 = "        getlocal0\n        getproperty box\n        setlocal1\n";
    const std::pair<const char*, double> next[] = {{"x", later->x},
                                                   {"y", later->y},
                                                   {"z", later->z},
                                                   {"rotationX", later->rotationX},
                                                   {"rotationY", later->rotationY}};
    for (auto [name, value] : next)
        frame2 += "        getlocal1\n" + Number(value) + "        setproperty " + name + "\n";
    spec.source = DocumentSource(ctor, "    var box:\"kestrel.display\"::Shape\n    method frame2() : void {\n"
                                       "        getlocal0\n        pushscope\n" +
                                           frame2 + "        returnvoid\n    }\n");
    spec.frames = 2;
    return spec;
}

// Where the viewer looks from: the centre of the projection (stage pixels) and the focal
// length (pixels); by default the stage's centre and 55 degrees across its width.
struct Viewer {
    double cx = kStageWidth / 2.0, cy = kStageHeight / 2.0;
    double focal = std::cos(55 * kDegrees / 2) / std::sin(55 * kDegrees / 2) * kStageWidth / 2.0;
};

// A local point of the shape (pixels) on the stage, seen in perspective.
void ProjectPose(const Pose& pose, double px, double py, double* sx, double* sy, const Viewer& viewer = {})
{
    const double cx = viewer.cx, cy = viewer.cy, focal = viewer.focal;
    // Scaled, then about x, then about y, then about z, then back by z (a flat square has no
    // depth to scale).
    const double ax = pose.rotationX * kDegrees, ay = pose.rotationY * kDegrees, az = pose.rotationZ * kDegrees;
    px *= pose.scaleX;
    py *= pose.scaleY;
    double x = px, y = py * std::cos(ax), z = py * std::sin(ax);
    const double x2 = x * std::cos(ay) + z * std::sin(ay), z2 = -x * std::sin(ay) + z * std::cos(ay);
    x = x2 * std::cos(az) - y * std::sin(az);
    y = x2 * std::sin(az) + y * std::cos(az);
    x = x + pose.x - cx;
    y = y + pose.y - cy;
    z = z2 + pose.z + focal;
    *sx = cx + x * focal / z;
    *sy = cy + y * focal / z;
}

// A local point of the shape (pixels) to the stage: its place on the stage.
using Projector = std::function<void(double px, double py, double* sx, double* sy)>;

std::vector<uint32_t> Reference(const Projector& project);

std::vector<uint32_t> Reference(const Pose& pose, const Viewer& viewer = {}) {
    return Reference([&](double px, double py, double* sx, double* sy) { ProjectPose(pose, px, py, sx, sy, viewer); });
}

std::vector<uint32_t> Reference(const Projector& project) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kStageWidth, kStageHeight);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    for (int q = 0; q < 4; ++q) {
        const double x0 = q % 2 * 40, y0 = q / 2 * 40;
        const double corners[4][2] = {{x0, y0}, {x0 + 40, y0}, {x0 + 40, y0 + 40}, {x0, y0 + 40}};
        cairo_new_path(cr);
        for (const auto& c : corners) {
            double sx, sy;
            project(c[0], c[1], &sx, &sy);
            cairo_line_to(cr, sx, sy);
        }
        cairo_close_path(cr);
        const uint32_t rgb = kQuadrantColours[q];
        cairo_set_source_rgb(cr, (rgb >> 16 & 0xFF) / 255.0, (rgb >> 8 & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
        cairo_fill(cr);
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    std::vector<uint32_t> out(size_t(kStageWidth) * kStageHeight);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < kStageHeight; ++y)
        std::memcpy(&out[size_t(y) * kStageWidth], data + size_t(y) * stride, size_t(kStageWidth) * 4);
    cairo_surface_destroy(surface);
    return out;
}

int32_t Diff(uint32_t a, uint32_t b)
{
    int32_t m = 0;
    for (int s = 0; s < 32; s += 8)
        m = std::max(m, std::abs(int32_t(a >> s & 0xFF) - int32_t(b >> s & 0xFF)));
    return m;
}

// The first pixel of `p`'s frame off the reference by more than 8, on pixels whose 5 by 5
// neighbourhood in the reference is flat and not the white stage; "" when none is, and the
// number of pixels compared.
std::string QuadrantDifference(swfshot::FramePlayer& p, const std::vector<uint32_t>& ref, int* compared);

TEST(Perspective3D, TurnedObjectsMatchTheirProjectedQuadrants)
{
    const Pose poses[] = {
        {"turned about y", 200, 100, 0, 0, 40},
        {"turned about x and pushed back", 240, 160, 120, 35, 0},
        {"turned both ways and brought near", 150, 120, -60, -25, -30},
        {"turned all three ways", 260, 140, 40, 30, -20, 35},
        {"turned about z alone", 240, 150, 0, 0, 0, -50},
        {"turned about y and scaled in depth", 200, 100, 0, 0, 40, 0, 3},
        // The x and y scales stretch the square before it turns out of the plane.
        {"scaled unevenly and turned all three ways", 230, 130, 30, 35, -50, 20, 1, 1.8, 0.6},
    };
    for (const Pose& pose : poses) {
        swfshot::FramePlayer p;
        std::string error;
        ASSERT_TRUE(p.Load(BuildMovie(PoseMovie(pose)), 1.0, &error)) << pose.what << ": " << error;
        p.Render();
        ASSERT_TRUE(p.Trace().empty()) << pose.what << ": " << p.Trace().front();
        int compared = 0;
        EXPECT_EQ(QuadrantDifference(p, Reference(pose), &compared), "") << pose.what;
        EXPECT_GT(compared, 1000) << pose.what;
        // Outside the object the stage stays white.
        double sx, sy;
        ProjectPose(pose, -30, 40, &sx, &sy);
        EXPECT_EQ(p.Pixel(int(sx), int(sy)), 0xFFFFFFFFu) << pose.what;
    }
}

// A whole 3D matrix: scaled in x and y, turned about x, y and z in that order, and placed;
// points as row vectors.
struct MatrixPose {
    const char* what;
    double scaleX, scaleY, rotationX, rotationY, rotationZ, x, y, z;
};

std::vector<double> PoseMatrix(const MatrixPose& pose) {
    auto mul = [](const std::vector<double>& a, const std::vector<double>& b) {
        std::vector<double> r(16, 0);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                for (int k = 0; k < 4; ++k) r[size_t(4 * i + j)] += a[size_t(4 * i + k)] * b[size_t(4 * k + j)];
        return r;
    };
    const double ax = pose.rotationX * kDegrees, ay = pose.rotationY * kDegrees, az = pose.rotationZ * kDegrees;
    const std::vector<double> scale = {pose.scaleX, 0, 0, 0, 0, pose.scaleY, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const std::vector<double> rx = {1, 0, 0, 0, 0, std::cos(ax), std::sin(ax), 0, 0, -std::sin(ax), std::cos(ax),
                                    0, 0, 0, 0, 1};
    const std::vector<double> ry = {std::cos(ay), 0, -std::sin(ay), 0, 0, 1, 0, 0,
                                    std::sin(ay), 0, std::cos(ay),  0, 0, 0, 0, 1};
    const std::vector<double> rz = {
        std::cos(az), std::sin(az), 0, 0, -std::sin(az), std::cos(az), 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const std::vector<double> place = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, pose.x, pose.y, pose.z, 1};
    return mul(mul(mul(mul(scale, rx), ry), rz), place);
}

// A whole 3D transform given by script as 16 numbers (transform.matrix3D) draws the object as
// those numbers place it, the same frame as the numbers given to its node from here; the
// object's 3D points map to the stage and back by the same numbers.
TEST(Perspective3D, AMatrix3DGivenByScriptDrawsAsItsNumbers) {
    const MatrixPose poses[] = {
        {"scaled evenly, turned three ways", 1.1, 1.1, 35, -25, 20, 230, 150, 60},
        {"scaled unevenly, turned three ways", 1.4, 0.7, 35, -25, 20, 230, 150, 60},
        // Scan lines of these begin on the surface's last row, which a smoothed quad samples
        // with the row past it.
        {"narrow and tall, turned three ways", 0.61192, 1.30715, -10.3918, 6.85017, 45.0222, 199.249, 166.898,
         -4.29631},
        {"wide and short, turned three ways and brought near", 1.31366, 0.85538, -24.9165, 19.3128, 52.1306, 162.076,
         195.455, -61.599},
    };
    for (const MatrixPose& pose : poses) {
        const std::vector<double> m = PoseMatrix(pose);
        const Viewer viewer;
        const Projector project = [&](double px, double py, double* sx, double* sy) {
            const double x = px * m[0] + py * m[4] + m[12], y = px * m[1] + py * m[5] + m[13];
            const double z = px * m[2] + py * m[6] + m[14];
            *sx = viewer.cx + (x - viewer.cx) * viewer.focal / (z + viewer.focal);
            *sy = viewer.cy + (y - viewer.cy) * viewer.focal / (z + viewer.focal);
        };
        std::string more =
            "        getlocal1\n        getproperty transform\n"
            "        findpropstrict \"kestrel.geom\"::Matrix3D\n"
            "        getlex \"__AS3__.vec\"::Vector\n        getlex Number\n        applytype 1\n"
            "        pushbyte 0\n        construct 1\n";
        for (size_t i = 0; i < 16; ++i)
            more += "        dup\n        pushint " + std::to_string(i) + "\n" + Exact(m[i]) +
                    "        setproperty MultinameL([PackageNamespace(\"\")])\n";
        more +=
            "        constructprop \"kestrel.geom\"::Matrix3D, 1\n        setproperty matrix3D\n"
            // A point of the object on the stage, and back.
            "        getlocal1\n        findpropstrict \"kestrel.geom\"::Vector3D\n        pushbyte 30\n"
            "        pushbyte 20\n        constructprop \"kestrel.geom\"::Vector3D, 2\n"
            "        callproperty local3DToGlobal, 1\n        setlocal2\n"
            "        findpropstrict trace\n        getlocal2\n        getproperty x\n        getlocal2\n"
            "        getproperty y\n        callpropvoid trace, 2\n"
            "        getlocal1\n        getlocal2\n        callproperty globalToLocal3D, 1\n        setlocal3\n"
            "        findpropstrict trace\n        getlocal3\n        getproperty x\n        getlocal3\n"
            "        getproperty y\n        callpropvoid trace, 2\n";
        const Pose flat{"flat", 0, 0, 0, 0, 0};
        swfshot::FramePlayer p;
        std::string error;
        ASSERT_TRUE(p.Load(BuildMovie(PoseMovie(flat, false, nullptr, more)), 1.0, &error))
            << pose.what << ": " << error;
        p.RenderAll();
        ASSERT_EQ(p.Trace().size(), 2u) << pose.what << ": " << (p.Trace().empty() ? "" : p.Trace().front());
        int compared = 0;
        EXPECT_EQ(QuadrantDifference(p, Reference(project), &compared), "") << pose.what;
        EXPECT_GT(compared, 1000) << pose.what;
        double sx, sy;
        project(30, 20, &sx, &sy);
        double gx, gy, lx, ly;
        ASSERT_EQ(std::sscanf(p.Trace()[0].c_str(), "%lf %lf", &gx, &gy), 2) << p.Trace()[0];
        ASSERT_EQ(std::sscanf(p.Trace()[1].c_str(), "%lf %lf", &lx, &ly), 2) << p.Trace()[1];
        EXPECT_NEAR(gx, sx, 1e-3) << pose.what;
        EXPECT_NEAR(gy, sy, 1e-3) << pose.what;
        // Back from whole twips: within a twentieth of a pixel on the stage.
        EXPECT_NEAR(lx, 30, 0.1) << pose.what;
        EXPECT_NEAR(ly, 20, 0.1) << pose.what;

        swfshot::FramePlayer direct;
        ASSERT_TRUE(direct.Load(BuildMovie(PoseMovie(flat)), 1.0, &error)) << error;
        SObject* document = direct.List().Root()->firstChild;
        ASSERT_NE(document, nullptr);
        ASSERT_NE(document->firstChild, nullptr);
        Matrix44 given;
        given.SetFromDoubles(m.data());
        direct.List().SetMatrix3D(document->firstChild, &given);
        direct.RenderAll();
        EXPECT_TRUE(direct.Pixels() == p.Pixels()) << pose.what;
    }
}

// The document's node sees its children from `viewer`; false when the movie has no document.
bool GiveDocumentProjection(swfshot::FramePlayer& p, const Viewer& viewer)
{
    SObject* document = p.List().Root()->firstChild;
    if (!document)
        return false;
    PerspectiveProjection* own = document->EnsureProjection();
    own->centerX = float(viewer.cx * 20);
    own->centerY = float(viewer.cy * 20);
    own->focalLength = float(viewer.focal);
    document->Modify(SObject::kChanged);
    return true;
}

// A perspective of the object's parent's own: its centre (in the parent's space) is where the
// lines of sight meet and its focal length how strongly depth shrinks; the quadrants project
// to the corners seen from there.
TEST(Perspective3D, AParentsOwnProjectionIsTheOneSeenThrough)
{
    const Pose pose{"turned about y", 200, 100, 0, 0, 40};
    swfshot::FramePlayer p;
    std::string error;
    ASSERT_TRUE(p.Load(BuildMovie(PoseMovie(pose)), 1.0, &error)) << error;
    Viewer viewer;
    viewer.cx = 120;
    viewer.cy = 300;
    viewer.focal = 250;
    ASSERT_TRUE(GiveDocumentProjection(p, viewer));
    p.RenderAll();
    int compared = 0;
    EXPECT_EQ(QuadrantDifference(p, Reference(pose, viewer), &compared), "");
    EXPECT_GT(compared, 1000);
    // Not where the stage's own perspective would put it.
    double sx, sy, dx, dy;
    ProjectPose(pose, 78, 40, &sx, &sy, viewer);
    ProjectPose(pose, 78, 40, &dx, &dy);
    EXPECT_GT(std::abs(sx - dx) + std::abs(sy - dy), 3);
}

// The same, with the perspective given by the document's script: a new PerspectiveProjection
// of 70 degrees centred on (120, 300) set as the document's transform.perspectiveProjection.
TEST(Perspective3D, AProjectionSetByScriptIsTheOneSeenThrough)
{
    const Pose pose{"turned about y", 200, 100, 0, 0, 40};
    const std::string more = "        findpropstrict \"kestrel.geom\"::PerspectiveProjection\n"
                             "        constructprop \"kestrel.geom\"::PerspectiveProjection, 0\n        setlocal2\n"
                             "        getlocal2\n        pushdouble 70\n        setproperty fieldOfView\n"
                             "        getlocal2\n        findpropstrict \"kestrel.geom\"::Point\n"
                             "        pushdouble 120\n        pushdouble 300\n"
                             "        constructprop \"kestrel.geom\"::Point, 2\n        setproperty projectionCenter\n"
                             "        getlocal0\n        getproperty transform\n        getlocal2\n"
                             "        setproperty perspectiveProjection\n";
    swfshot::FramePlayer p;
    std::string error;
    ASSERT_TRUE(p.Load(BuildMovie(PoseMovie(pose, false, nullptr, more)), 1.0, &error)) << error;
    p.RenderAll();
    ASSERT_TRUE(p.Trace().empty()) << p.Trace().front();
    // 70 degrees across the stage's width.
    const SRECT& stage = p.List().stageRect;
    const double half = stage.IsEmpty() ? 250 : (stage.xmax - stage.xmin) / 40.0;
    Viewer viewer;
    viewer.cx = 120;
    viewer.cy = 300;
    viewer.focal = half / std::tan(35 * kDegrees);
    int compared = 0;
    EXPECT_EQ(QuadrantDifference(p, Reference(pose, viewer), &compared), "");
    EXPECT_GT(compared, 1000);
    // The same numbers given to the node from here draw the same frame.
    swfshot::FramePlayer direct;
    ASSERT_TRUE(direct.Load(BuildMovie(PoseMovie(pose)), 1.0, &error)) << error;
    ASSERT_TRUE(GiveDocumentProjection(direct, viewer));
    direct.RenderAll();
    EXPECT_TRUE(direct.Pixels() == p.Pixels());
}

std::string QuadrantDifference(swfshot::FramePlayer& p, const std::vector<uint32_t>& ref, int* compared)
{
    const std::vector<uint32_t> ours = p.Pixels();
    if (ours.size() != ref.size())
        return "sizes differ";
    std::string first;
    for (int y = 2; y < kStageHeight - 2; ++y) {
        for (int x = 2; x < kStageWidth - 2; ++x) {
            const uint32_t r = ref[size_t(y) * kStageWidth + x];
            bool flat = true;
            for (int dy = -2; dy <= 2 && flat; ++dy)
                for (int dx = -2; dx <= 2 && flat; ++dx)
                    flat = ref[size_t(y + dy) * kStageWidth + x + dx] == r;
            if (!flat || r == 0xFFFFFFFFu)
                continue;
            ++*compared;
            const uint32_t o = ours[size_t(y) * kStageWidth + x];
            if (Diff(o, r) > 8 && first.empty())
                first = "(" + std::to_string(x) + ", " + std::to_string(y) + ") ours " + std::to_string(o) +
                        " against " + std::to_string(r);
        }
    }
    return first;
}

// Taking the 3D part away draws the object flat again.
TEST(Perspective3D, BackToFlat)
{
    Pose pose{"flat", 200, 100, 0, 0, 0};
    swfshot::FramePlayer p;
    std::string error;
    ASSERT_TRUE(p.Load(BuildMovie(PoseMovie(pose, true)), 1.0, &error)) << error;
    p.Render();
    EXPECT_EQ(p.Pixel(220, 120), 0xFFFF0000u);
    EXPECT_EQ(p.Pixel(260, 160), 0xFFFFFF00u);
    EXPECT_EQ(p.Pixel(199, 120), 0xFFFFFFFFu);
    EXPECT_EQ(p.Pixel(281, 120), 0xFFFFFFFFu);
}

// Turned further and moved by a later frame: the frame repainted where it changed equals a
// whole repaint.
TEST(Perspective3D, ALaterTurnRepaintsLikeAWholeRedraw)
{
    const Pose first{"first", 200, 100, 0, 0, 40}, second{"second", 260, 140, 50, 20, -35};
    const std::vector<uint8_t> bytes = BuildMovie(PoseMovie(first, false, &second));
    swfshot::FramePlayer dirty, whole;
    std::string error;
    ASSERT_TRUE(dirty.Load(bytes, 1.0, &error)) << error;
    ASSERT_TRUE(whole.Load(bytes, 1.0, &error)) << error;
    dirty.Render();
    whole.RenderAll();
    ASSERT_TRUE(dirty.Pixels() == whole.Pixels());
    ASSERT_TRUE(dirty.NextFrame());
    ASSERT_TRUE(whole.NextFrame());
    dirty.Render();
    whole.RenderAll();
    ASSERT_TRUE(dirty.Trace().empty()) << dirty.Trace().front();
    EXPECT_TRUE(dirty.Pixels() == whole.Pixels());
    // The first pose's red corner is gone, the second's is there.
    double sx, sy;
    ProjectPose(first, 5, 5, &sx, &sy);
    EXPECT_EQ(dirty.Pixel(int(sx), int(sy)), 0xFFFFFFFFu);
    ProjectPose(second, 20, 20, &sx, &sy);
    EXPECT_EQ(dirty.Pixel(int(sx), int(sy)), 0xFFFF0000u);
}

// Points are tested against where the quad shows, and carried back onto the surface; the
// object's bounds in the list are the quad's.
TEST(Perspective3D, HitsBoundsAndSurfacePointsFollowTheQuad)
{
    const Pose pose{"turned about y", 200, 100, 0, 0, 40};
    swfshot::FramePlayer p;
    std::string error;
    ASSERT_TRUE(p.Load(BuildMovie(PoseMovie(pose)), 1.0, &error)) << error;
    p.Render();
    SObject* document = p.List().Root()->firstChild;
    ASSERT_NE(document, nullptr);
    SObject* shape = document->firstChild;
    ASSERT_NE(shape, nullptr);
    ASSERT_TRUE(shape->HasProjectedSurface());
    const int32_t f = p.List().GetSubpixelFactor();
    auto hit = [&](double x, double y) {
        render::RenderState s;
        s.matrix = p.List().camera;
        SObject* found = nullptr;
        SObject::HitTestPoint(document, &found, &s, SPOINT{int32_t(x * f), int32_t(y * f)}, false, false);
        return found == shape;
    };
    double sx, sy;
    ProjectPose(pose, 20, 60, &sx, &sy);
    EXPECT_TRUE(hit(sx, sy));
    ProjectPose(pose, 76, 40, &sx, &sy);
    EXPECT_TRUE(hit(sx, sy));
    // Inside where the flat square would be, past the turned quad's right edge.
    ProjectPose(pose, 80, 40, &sx, &sy);
    EXPECT_LT(sx, 272);
    EXPECT_FALSE(hit(276, sy));

    // Bounds: the quad's corners, out to whole pixels, with the surface's two spare pixels
    // (larger on the near side).
    const SRECT b = shape->GetBounds(true, false);
    double left, top, right, bottom, unused;
    ProjectPose(pose, 0, 0, &left, &top);
    ProjectPose(pose, 80, 80, &right, &bottom);
    ProjectPose(pose, 80, 0, &unused, &top);
    EXPECT_NEAR(b.xmin / double(f), left - 2, 1.5);
    EXPECT_NEAR(b.xmax / double(f), right + 2, 1.5);
    EXPECT_NEAR(b.ymin / double(f), top - 2.2, 1.5);

    // A stage pixel over the quad maps to the surface pixel it shows (two spare pixels around).
    ProjectPose(pose, 30.5, 50.5, &sx, &sy);
    SPOINT at{int32_t(sx), int32_t(sy)};
    shape->MapPointToSurface(at);
    EXPECT_NEAR(at.x, 32, 1);
    EXPECT_NEAR(at.y, 52, 1);
}

} // namespace
