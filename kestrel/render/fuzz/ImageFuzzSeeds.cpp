// Writes a seed corpus for the image decoders' fuzz targets: small PNG files
// of every colour type and depth and GIF files of several layouts, written by
// the tests' fixture writers from our own pixels; for the bitmap tags' target,
// bodies of each tag around those, libjpeg's JPEGs and ImageMagick's
// (progressive, CMYK, other samplings), with zlib alpha and split tables.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "kestrel/render/tests/ImageFixtures.h"

namespace {

using fixtures::Bytes;

Bytes Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A JPEG file split as a movie stores it: the shared tables (quantisation and Huffman
// segments between their own start and end markers), and the image without them.
void SplitTables(const Bytes& file, Bytes* tables, Bytes* image) {
    *tables = {0xFF, 0xD8};
    *image = {0xFF, 0xD8};
    size_t at = 2;
    while (at + 4 <= file.size() && file[at] == 0xFF) {
        const uint8_t marker = file[at + 1];
        const size_t n = size_t(file[at + 2]) << 8 | file[at + 3];
        if (marker == 0xDA) break;
        Bytes& to = marker == 0xDB || marker == 0xC4 ? *tables : *image;
        to.insert(to.end(), file.begin() + long(at), file.begin() + long(std::min(file.size(), at + 2 + n)));
        at += 2 + n;
    }
    image->insert(image->end(), file.begin() + long(std::min(at, file.size())), file.end());
    tables->insert(tables->end(), {0xFF, 0xD9});
}

// ImageMagick's JPEG of its seeded plasma, or nothing when it is not installed.
Bytes Convert(const std::string& dir, const std::string& args) {
    const std::string path = dir + "/convert.tmp.jpg";
    const std::string command = "convert -seed 7 -size 19x13 plasma:red-blue " + args + " '" + path + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) return {};
    std::ifstream in(path, std::ios::binary);
    Bytes out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    return out;
}

// The target's mode byte: the tag code's index in its table, 8 for the reduced decode with
// the scale in the bits above.
enum Mode : uint8_t { kBits = 0, kJpeg2 = 1, kJpeg3 = 2, kJpeg4 = 3, kLossless = 4, kLossless2 = 5, kReduced = 8 };

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 64;
    std::string kind = argv[1], dir = argv[2];
    int n = 0;
    auto save = [&](const fixtures::Bytes& b) {
        std::string path = dir + "/seed" + std::to_string(n++);
        if (FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fwrite(b.data(), 1, b.size(), f);
            std::fclose(f);
        }
    };
    if (kind == "png") {
        const int layouts[][2] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                                  {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
        for (auto& l : layouts)
            for (bool interlaced : {false, true}) {
                fixtures::PngSpec s;
                s.colourType = l[0];
                s.depth = l[1];
                s.width = 11;
                s.height = 6;
                s.interlaced = interlaced;
                s.paletteSize = l[0] == 3 ? (1 << l[1]) : 0;
                s.transparentEntries = l[0] == 3 ? s.paletteSize / 2 : 0;
                s.colourKey = l[0] == 0 || l[0] == 2;
                save(fixtures::WritePng(s));
            }
    } else if (kind == "bitmap_tag") {
        auto seed = [&](uint8_t mode, const Bytes& body) {
            Bytes b{mode};
            b.insert(b.end(), body.begin(), body.end());
            save(b);
        };
        std::vector<Bytes> jpegs = {fixtures::WriteJpeg(13, 9, 1), fixtures::WriteJpeg(17, 11, 3),
                                    fixtures::WriteJpeg(9, 8, 4, 60), fixtures::WriteJpeg(24, 16, 3, 30, 5)};
        for (const char* args : {"-quality 85", "-quality 90 -sampling-factor 1x1", "-sampling-factor 2x1",
                                 "-interlace Plane", "-colorspace Gray -interlace Plane", "-colorspace CMYK",
                                 "-colorspace CMYK -interlace Plane"}) {
            Bytes j = Convert(dir, args);
            if (!j.empty()) jpegs.push_back(j);
        }
        for (const Bytes& j : jpegs) {
            seed(kJpeg2, j);
            seed(kReduced | kJpeg2, j);
            // The older erroneous header some movies carry before the image.
            seed(kJpeg2, Cat({{0xFF, 0xD9, 0xFF, 0xD8}, j}));
            Bytes tables, image;
            SplitTables(j, &tables, &image);
            seed(kBits, Cat({{uint8_t(tables.size()), uint8_t(tables.size() >> 8)}, tables, image}));
        }
        // Alpha behind the first two JPEGs, one byte a pixel, deflated.
        for (int i = 0; i < 2; ++i) {
            const Bytes& j = jpegs[size_t(i)];
            const int w = i == 0 ? 13 : 17, h = i == 0 ? 9 : 11;
            Bytes alpha(size_t(w * h));
            for (size_t k = 0; k < alpha.size(); ++k) alpha[k] = uint8_t(k * 37);
            const Bytes z = fixtures::Deflate(alpha);
            seed(kJpeg3, Cat({Le32(uint32_t(j.size())), j, z}));
            seed(uint8_t(kReduced | kJpeg3 | 0x10), Cat({Le32(uint32_t(j.size())), j, z}));
            seed(kJpeg4, Cat({Le32(uint32_t(j.size())), {0x00, 0x01}, j, z}));
            seed(kJpeg4, Cat({Le32(uint32_t(j.size())), {0x80, 0x00}, j}));
        }
        // PNG and GIF data inside the JPEG family.
        fixtures::PngSpec png;
        png.colourType = 6;
        png.width = 7;
        png.height = 5;
        seed(kJpeg2, fixtures::WritePng(png));
        seed(kJpeg3, Cat({Le32(0), fixtures::WritePng(png)}));
        fixtures::GifSpec gif;
        seed(kJpeg2, fixtures::WriteGif(gif));
        // Lossless bodies of each format, with and without alpha.
        const Bytes rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        for (uint8_t mode : {uint8_t(kLossless), uint8_t(kLossless2), uint8_t(kReduced | kLossless)}) {
            seed(mode, fixtures::LosslessBody(3, 3, 2, {10, 20, 30, 40, 50, 60, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0}, 2));
            seed(mode, fixtures::LosslessBody(4, 2, 2, {0x7C, 0x00, 0x03, 0xE0, 0x00, 0x1F, 0xFF, 0xFF}));
            seed(mode, fixtures::LosslessBody(5, 2, 2, rgb));
        }
    } else {
        for (int bits : {1, 4, 8})
            for (bool interlaced : {false, true}) {
                fixtures::GifSpec s;
                s.colourBits = bits;
                s.interlaced = interlaced;
                s.screenWidth = 12;
                s.screenHeight = 9;
                s.width = 10;
                s.height = 7;
                s.left = 1;
                s.top = 1;
                s.transparent = 1;
                save(fixtures::WriteGif(s));
            }
    }
    return 0;
}
