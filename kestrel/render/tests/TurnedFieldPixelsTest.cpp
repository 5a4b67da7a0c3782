// A wrapping text field of DejaVu Sans letters under advanced anti-aliasing, turned by 30
// degrees on the stage, draws its lines where the same field drawn upright and turned by the
// same matrix afterwards (by ImageMagick) has them: the turned field lays its text out as its
// unfitted glyphs are drawn, which is how the upright one without grid fitting lays it out.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/render/SObject.h"
#include "kestrel/render/tests/BitmapDataFixtures.h"
#include "kestrel/render/tests/NodeFixtures.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/support/FontWriter.h"
#include "kestrel/text/field/EditText.h"
#include "kestrel/text/tests/DejaVuFont3.h"

using namespace swftest;

// Named, as the test files share translation units.
namespace turned_field_pixels_test {

constexpr int32_t W = 260, H = 220;
// The field's origin on the stage, pixels, and its turn.
constexpr double kOriginX = 80, kOriginY = 30, kDegrees = 30;
const char kText[] = "the quick brown fox jumps over the lazy dog while five wizards box quickly and pack "
                     "my bag with twelve dozen jugs";

// The stage's pixels as grey levels of ink (0 white paper, 255 full ink).
using Ink = std::vector<int32_t>;

struct Shown : bmptest::ShownMovie {
    using ShownMovie::ShownMovie;
    EditText* Field()
    {
        for (SObject* c = movie->rootObject ? movie->rootObject->firstChild : nullptr; c; c = c->nextSibling)
            if (c->TextField())
                return c->TextField();
        return nullptr;
    }
    Ink Pixels()
    {
        Ink out;
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) {
                const uint32_t c = bmptest::Px(&stage.screen, x, y);
                out.push_back(255 - int32_t(((c >> 16) & 0xFF) * 30 + ((c >> 8) & 0xFF) * 59 + (c & 0xFF) * 11) / 100);
            }
        return out;
    }
};

// The field at the origin, turned by `degrees`, with the grid fit asked (1 pixel, 0 none).
std::unique_ptr<Shown> ShowField(const dejavu::FreeTypeFace& ref, double degrees, uint8_t gridFit)
{
    SwfBuilder b(10, {0, W * 20, 0, H * 20});
    b.SetBackgroundColor(255, 255, 255);
    FontSpec f;
    if (!dejavu::LetterFont(ref, u" abcdefghijklmnopqrstuvwxyz", 1, "DejaVu", &f))
        return nullptr;
    b.Tag(stagDefineFont3, DefineFont2Body(f));
    EditTextSpec e;
    e.bounds = {0, 3080, 0, 1800};
    e.flags = 0x0100 | 0x0040 | 0x0020 | 0x0008; // outlines, word wrap, multiline, read-only
    e.fontId = 1;
    e.height = 300;
    e.rgba = 0x000000FF;
    e.text = kText;
    b.Tag(stagDefineEditText, DefineEditTextBody(e));
    // Advanced anti-aliasing with the grid fit asked.
    b.Tag(stagCSMSettings, {uint8_t(e.id & 0xFF), uint8_t(e.id >> 8), uint8_t(1 << 6 | gridFit << 3), 0, 0, 0, 0, 0,
                            0, 0, 0, 0});
    const double t = degrees * 3.14159265358979 / 180;
    swftest::Matrix at;
    at.hasScale = at.hasRotate = degrees != 0;
    at.scaleX = at.scaleY = int32_t(std::lround(std::cos(t) * 65536));
    at.rotate0 = int32_t(std::lround(std::sin(t) * 65536));
    at.rotate1 = -at.rotate0;
    at.tx = int32_t(kOriginX * 20);
    at.ty = int32_t(kOriginY * 20);
    b.PlaceObject2(1, e.id, &at);
    b.ShowFrame().End();
    auto s = std::make_unique<Shown>(W, H);
    if (!s->stage.ready)
        return nullptr;
    s->Load(b.Build());
    return s;
}

bool WritePgm(const std::string& path, const Ink& ink)
{
    std::ofstream out(path, std::ios::binary);
    out << "P5\n" << W << " " << H << "\n255\n";
    for (int32_t v : ink)
        out.put(char(255 - v));
    return bool(out);
}

bool ReadPgm(const std::string& path, Ink* ink)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int32_t w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    in.get();
    if (magic != "P5" || w != W || h != H || max != 255)
        return false;
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < size_t(W) * H)
        return false;
    ink->clear();
    for (size_t i = 0; i < size_t(W) * H; ++i)
        ink->push_back(255 - int32_t(uint8_t(bytes[i])));
    return true;
}

// The upright drawing turned about the field's origin by ImageMagick, moved by `shift` pixels
// down the field's lines; false when ImageMagick cannot be run.
bool TurnWithImageMagick(const Ink& upright, double shift, Ink* out)
{
    if (access("/usr/bin/convert", X_OK) != 0)
        return false;
    char dir[] = "/tmp/turned-field-XXXXXX";
    if (!mkdtemp(dir))
        return false;
    const std::string in = std::string(dir) + "/upright.pgm", turned = std::string(dir) + "/turned.pgm";
    const double t = kDegrees * 3.14159265358979 / 180, c = std::cos(t), s = std::sin(t);
    // x' = c x - s y + tx, y' = s x + c y + ty, about the origin, then down the turned lines.
    const double tx = kOriginX - c * kOriginX + s * kOriginY - s * shift;
    const double ty = kOriginY - s * kOriginX - c * kOriginY + c * shift;
    char args[256];
    std::snprintf(args, sizeof args, "%.6f,%.6f,%.6f,%.6f,%.6f,%.6f", c, s, -s, c, tx, ty);
    bool ok = WritePgm(in, upright);
    if (ok) {
        const std::string command = "/usr/bin/convert " + in + " -virtual-pixel white -distort AffineProjection '" +
                                    args + "' " + turned + " 2>/dev/null";
        ok = std::system(command.c_str()) == 0 && ReadPgm(turned, out);
    }
    std::remove(in.c_str());
    std::remove(turned.c_str());
    rmdir(dir);
    return ok;
}

// How far two drawings' ink lies apart: the ink of one not matched by the other within a
// pixel, over the ink of both (0 the same, 1 nothing in common).
double InkMismatch(const Ink& a, const Ink& b)
{
    auto near = [](const Ink& ink, int32_t x, int32_t y) {
        int32_t best = 0;
        for (int32_t dy = -1; dy <= 1; ++dy)
            for (int32_t dx = -1; dx <= 1; ++dx) {
                const int32_t u = x + dx, v = y + dy;
                if (u >= 0 && u < W && v >= 0 && v < H)
                    best = std::max(best, ink[size_t(v) * W + u]);
            }
        return best;
    };
    int64_t unmatched = 0, total = 0;
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            const int32_t p = a[size_t(y) * W + x], q = b[size_t(y) * W + x];
            total += p + q;
            unmatched += std::max(0, p - near(b, x, y)) + std::max(0, q - near(a, x, y));
        }
    return total ? double(unmatched) / double(total) : 1;
}

TEST(TurnedFieldPixels, ATurnedWrappedFieldDrawsItsLinesWhereTheUprightOneTurnedHasThem)
{
    dejavu::FreeTypeFace ref;
    if (!ref.face)
        GTEST_SKIP() << dejavu::kPath << " is not installed";
    auto upright = ShowField(ref, 0, 0);
    auto turned = ShowField(ref, kDegrees, 1);
    ASSERT_TRUE(upright && turned);
    EditText* a = upright->Field();
    EditText* b = turned->Field();
    ASSERT_TRUE(a && b);
    // The turned field took the transformed path when it was first drawn and broke its lines
    // as the upright field without fitting does.
    EXPECT_FALSE(a->TransformedTextPath());
    EXPECT_TRUE(b->TransformedTextPath());
    ASSERT_GE(a->LineCount(), 3);
    ASSERT_EQ(a->LineCount(), b->LineCount());
    for (int32_t i = 0; i < a->LineCount(); ++i)
        EXPECT_EQ(a->LineText(i), b->LineText(i)) << i;
    Ink reference, misplaced;
    if (!TurnWithImageMagick(upright->Pixels(), 0, &reference) || !TurnWithImageMagick(upright->Pixels(), 15, &misplaced))
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    const Ink drawn = turned->Pixels();
    int64_t ink = 0;
    for (int32_t v : drawn)
        ink += v;
    ASSERT_GT(ink, 255 * 300);
    // The lines lie where the turned reference has them; a line lower they would not.
    const double mismatch = InkMismatch(drawn, reference);
    EXPECT_LT(mismatch, 0.2);
    EXPECT_GT(InkMismatch(drawn, misplaced), 2 * mismatch);
}

} // namespace turned_field_pixels_test
