// JPEG and GIF files as another program writes them (ImageMagick: progressive and CMYK JPEGs,
// interlaced, transparent and animated GIFs with offset frames and odd disposal), decoded by
// our decoders and compared with libjpeg's and giflib's decode of the same bytes; every cut of
// each file ends cleanly.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "kestrel/render/bitmap/GifDecoder.h"
#include "kestrel/render/bitmap/JpegDecoder.h"
#include "kestrel/render/tests/ImageFixtures.h"
#include "kestrel/swf/SParser.h"

namespace {

using fixtures::Bytes;

// A scratch folder of the test's own, removed at the end.
class Scratch {
public:
    Scratch() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrel-images-XXXXXX").string();
        if (mkdtemp(pattern.data())) dir_ = pattern;
    }
    ~Scratch() {
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

private:
    std::filesystem::path dir_;
};

// Runs ImageMagick's convert with `args` (already quoted where needed) and reads `out` back.
Bytes Convert(const Scratch& s, const std::string& args, const std::string& out) {
    const std::string path = s.Path(out);
    const std::string command = "convert " + args + " '" + path + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) return {};
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct JpegResult {
    bool begun = false, ok = false;
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
};

JpegResult DecodeJpeg(const Bytes& file) {
    JpegResult r;
    SParser p;
    p.Attach(file.data(), 0, int32_t(file.size()));
    JpegDecoder dec;
    bool fatal = false;
    r.begun = dec.Begin(&p, &fatal);
    if (!r.begun) return r;
    PixelBuffer b;
    r.ok = dec.Decode(&b, &fatal, 0, 1);
    r.width = b.Width();
    r.height = b.Height();
    r.pixels = fixtures::Pixels32(b);
    return r;
}

// Pixels from our GIF decoder: the screen's colours through the image's table.
struct GifResult {
    bool header = false, ok = false, hasAlpha = false;
    std::vector<uint8_t> indices;
    std::vector<uint32_t> table;
};

GifResult DecodeGif(const Bytes& file) {
    GifResult r;
    PixelBuffer b;
    GifDecoder dec(file.data(), file.size(), &b);
    r.header = dec.ReadHeader();
    if (r.header) r.ok = dec.DecodeFirstImage();
    r.hasAlpha = b.HasAlpha();
    if (const uint8_t* bits = b.GetBits()) {
        for (int32_t y = 0; y < b.Height(); ++y)
            r.indices.insert(r.indices.end(), bits + int64_t(y) * b.RowBytes(),
                             bits + int64_t(y) * b.RowBytes() + b.Width());
        r.table.assign(b.ColourTable(), b.ColourTable() + 256);
    }
    return r;
}

// The source picture: ImageMagick's fractal plasma, fixed by its seed.
const char* kPlasma = "-seed 7 -size 45x29 plasma:red-blue";

TEST(ToolMadeImages, JpegLayoutsMatchLibjpeg) {
    Scratch s;
    struct Case {
        const char* name;
        std::string args;
    };
    const Case cases[] = {
        {"baseline 4:2:0", std::string(kPlasma) + " -quality 85"},
        {"baseline 4:4:4", std::string(kPlasma) + " -quality 90 -sampling-factor 1x1"},
        {"progressive", std::string(kPlasma) + " -quality 80 -interlace Plane"},
        {"progressive grey", std::string(kPlasma) + " -colorspace Gray -interlace Plane"},
        {"grey", std::string(kPlasma) + " -colorspace Gray"},
        {"CMYK (inverted, with the APP14 marker)", std::string(kPlasma) + " -colorspace CMYK"},
        {"progressive CMYK", std::string(kPlasma) + " -colorspace CMYK -interlace Plane"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = Convert(s, c.args, "image.jpg");
        ASSERT_FALSE(file.empty()) << "ImageMagick made no file";
        int w = 0, h = 0;
        const std::vector<uint32_t> want = fixtures::ReferenceJpeg(file, 1, &w, &h);
        JpegResult got = DecodeJpeg(file);
        ASSERT_TRUE(got.ok);
        EXPECT_EQ(45, got.width);
        EXPECT_EQ(29, got.height);
        EXPECT_EQ(want, got.pixels);
        // Every cut ends cleanly; a cut inside the scan still gives the whole picture size.
        for (size_t n = 0; n < file.size(); n += 7) {
            JpegResult cut = DecodeJpeg(Bytes(file.begin(), file.begin() + long(n)));
            if (cut.ok) {
                EXPECT_EQ(45, cut.width) << n;
                EXPECT_EQ(29, cut.height) << n;
            }
        }
    }
}

TEST(ToolMadeImages, CmykJpegsComeOutInTheirOwnColours) {
    // White, black and pure primaries written as CMYK: the inverted values of the APP14 marker
    // multiply back to the same colours.
    Scratch s;
    Bytes file = Convert(s,
                         "-size 32x8 xc:white -fill black -draw 'rectangle 8,0 15,7' -fill red -draw "
                         "'rectangle 16,0 23,7' -fill '#0000FF' -draw 'rectangle 24,0 31,7' -colorspace CMYK "
                         "-quality 100 -sampling-factor 1x1",
                         "cmyk.jpg");
    ASSERT_FALSE(file.empty());
    JpegResult got = DecodeJpeg(file);
    ASSERT_TRUE(got.ok);
    ASSERT_EQ(size_t(32 * 8), got.pixels.size());
    auto near = [](uint32_t a, uint32_t b) {
        for (int s = 0; s < 32; s += 8)
            if (std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)) > 3) return false;
        return true;
    };
    const uint32_t want[4] = {0xFFFFFFFF, 0xFF000000, 0xFFFF0000, 0xFF0000FF};
    for (int k = 0; k < 4; ++k) {
        const uint32_t p = got.pixels[size_t(4 * 32 + 8 * k + 4)];
        EXPECT_TRUE(near(want[k], p)) << k << ": " << std::hex << p;
    }
}

TEST(ToolMadeImages, GifLayoutsMatchGiflib) {
    Scratch s;
    struct Case {
        const char* name;
        std::string args;
        bool transparent;
    };
    const std::string frame2 = "\\( -size 20x12 xc:yellow \\)";
    const std::string frame3 = "\\( -size 9x30 xc:green \\)";
    const Case cases[] = {
        {"plain, 64 colours", std::string(kPlasma) + " -colors 64", false},
        {"interlaced", std::string(kPlasma) + " -colors 50 -interlace GIF", false},
        {"two colours", std::string(kPlasma) + " -monochrome", false},
        {"transparent", std::string(kPlasma) + " -colors 30 -fuzz 20% -transparent red", true},
        // The first frame smaller than the screen and placed inside it, later frames with
        // background and previous disposal, one reaching past the screen.
        {"animated, offset first frame",
         "-dispose Background -page 60x40+7+5 " + std::string(kPlasma) + " -dispose Previous -page +30+20 " + frame2 +
             " -dispose None -page +55+0 " + frame3 + " -loop 0",
         false},
        {"animated, interlaced and transparent",
         "-dispose Previous \\( " + std::string(kPlasma) + " -colors 20 -fuzz 20% -transparent red \\) -dispose Background " +
             frame2 + " -interlace GIF",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = Convert(s, c.args, "image.gif");
        ASSERT_FALSE(file.empty()) << "ImageMagick made no file";
        int w = 0, h = 0;
        const std::vector<uint8_t> want = fixtures::ReferenceGif(file, &w, &h);
        ASSERT_FALSE(want.empty());
        GifResult got = DecodeGif(file);
        ASSERT_TRUE(got.ok);
        EXPECT_EQ(want, got.indices);
        EXPECT_EQ(c.transparent, got.hasAlpha);
        if (c.transparent) {
            // The transparent entry reads as nothing, the others opaque.
            size_t zeros = 0;
            for (uint8_t i : got.indices) zeros += got.table[i] == 0;
            EXPECT_GT(zeros, 0u);
        }
        // Every cut ends cleanly, keeping what was decoded before it.
        for (size_t n = 0; n < file.size(); n += 5) {
            GifResult cut = DecodeGif(Bytes(file.begin(), file.begin() + long(n)));
            if (cut.ok) EXPECT_EQ(want, cut.indices) << n;
        }
    }
}

}  // namespace
